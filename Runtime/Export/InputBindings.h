#pragma once
// The hand-written bodies of the script class Input's key, button, axis and
// pointer calls. Key codes run 1 to 569 (0 is no key); mouse buttons 0 to 6
// are the key codes 323 to 329. A bad code or name records the script's
// argument exception before anything is read. Without an input manager
// every answer is false or 0. Main thread only.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

#include "Runtime/Input/DeviceInput.h"
#include "Runtime/Input/LocationService.h"
#include "Runtime/Input/TouchPhaseEmulation.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

namespace InputBindings
{
    bool GetKeyInt(int key, ScriptingExceptionRecord& exception);
    bool GetKeyDownInt(int key, ScriptingExceptionRecord& exception);
    bool GetKeyUpInt(int key, ScriptingExceptionRecord& exception);
    bool GetKeyString(ICallString name, ScriptingExceptionRecord& exception);
    bool GetKeyDownString(ICallString name, ScriptingExceptionRecord& exception);
    bool GetKeyUpString(ICallString name, ScriptingExceptionRecord& exception);
    bool GetMouseButton(int button, ScriptingExceptionRecord& exception);
    bool GetMouseButtonDown(int button, ScriptingExceptionRecord& exception);
    bool GetMouseButtonUp(int button, ScriptingExceptionRecord& exception);

    enum AxisQuery { kAxis, kAxisRaw };
    float GetAxis(ICallString name, AxisQuery query);
    enum ButtonQuery { kButton, kButtonDown, kButtonUp };
    bool GetButton(ICallString name, ButtonQuery query);

    bool GetAnyKey(bool thisFrameOnly);
    void ResetInputAxes();
    ScriptingStringPtr GetInputString();
    // The pointer position with z = 0.
    Vector3f GetMousePosition();
    Vector2f GetMouseScrollDelta();

    // The platform's joysticks, then the virtual ones.
    ScriptingArrayPtr GetJoystickNames();

    ScriptingStringPtr GetCompositionString();
    Vector2f GetCompositionCursorPos();
    void SetCompositionCursorPos(const Vector2f& position);
    bool GetIMEIsSelected();
    int GetIMECompositionMode();
    void SetIMECompositionMode(int mode);
    bool GetEatKeyPressOnTextFieldFocus();
    void SetEatKeyPressOnTextFieldFocus(bool on);
    bool GetSimulateMouseWithTouches();
    void SetSimulateMouseWithTouches(bool on);

    // This TV has no touch screen.
    const int kTouchCount = 0;
    // An index outside the touches (or acceleration events) of this frame
    // records "Index out of bounds." and leaves the record as it was.
    void GetTouch(int index, Touch& value, ScriptingExceptionRecord& exception);
    void GetAccelerationEvent(int index, Acceleration& value, ScriptingExceptionRecord& exception);

    void StartLocationUpdates(float desiredAccuracy, float distanceFilter);
    // The last location; while the service is not running it says so on the
    // console first.
    LocationInfo GetLastLocation();
}
