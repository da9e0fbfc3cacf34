/*
 * Answers the input calls of scripts by asking the current input manager, which is looked up again
 * on each call and may be absent. Key codes, key names and mouse buttons are three ways into one
 * path: each has its own check, and all end in ReadKey with the held, down or up state wanted.
 * Axes, buttons, the pointer and the text-input settings go straight to the manager. Joystick
 * names, acceleration events and the location come from services of their own and work without an
 * input manager. Nothing is stored between calls.
 */
#include "Runtime/Export/InputBindings.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/VirtualJoystickManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/MonoUtility.h"

namespace InputBindings
{
    // The count includes code 0, so a count of 570 makes 569 the last code that is accepted.
    const int kLastKeyCode = kKeyCodeCount - 1;
    // Gives the indexes 0 to 6. It is unsigned to match the unsigned comparison in MouseButton.
    const unsigned kMouseButtonCount = 7;

    enum KeyState { kKeyHeld, kKeyDown, kKeyUp };

    // Expects a key its callers have already checked, because it tests no range itself. Every
    // held, down and up query on a key or mouse button ends here.
    static bool ReadKey(int key, KeyState state)
    {
        // Code 0 lies within the accepted range but stands for no key, so it reads as not pressed
        // and raises no exception.
        if (key == 0)
            return false;
        InputManager* input = GetInputManagerPtr();
        if (input == nullptr)
            return false;
        switch (state)
        {
            case kKeyDown: return input->GetKeyDown(key);
            case kKeyUp: return input->GetKeyUp(key);
            default: return input->GetKey(key);
        }
    }

    static bool KeyByCode(int key, KeyState state, ScriptingExceptionRecord& exception)
    {
        // Lets 0 through to ReadKey, which answers false; -1 and 570 are refused here and never
        // reach the manager.
        if (key < 0 || key > kLastKeyCode)
            return exception.Argument("Invalid KeyCode enum.");
        return ReadKey(key, state);
    }

    // Differs from KeyByCode in how it treats 0: there it is a harmless code, here it is the sign
    // from StringToKey that the name is unknown, so it raises the exception.
    static bool KeyByName(ICallString name, KeyState state, ScriptingExceptionRecord& exception)
    {
        // Held in a local because both the lookup and the exception message use the text.
        const std::string text = name.AsUTF8();
        const int key = InputManager::StringToKey(text);
        if (key == 0)
            return exception.Argument("Input Key named: %s is unknown", text.c_str());
        return ReadKey(key, state);
    }

    static bool MouseButton(int button, KeyState state, ScriptingExceptionRecord& exception)
    {
        // Tested unsigned: a negative button is out of range too.
        if (static_cast<unsigned>(button) >= kMouseButtonCount)
            return exception.Argument("Invalid mouse button index.");
        // Button 0 becomes key 323 and button 6 becomes 329. The check above has to come first:
        // button 7 would give 330, a valid code for some other key, and ReadKey would answer for
        // it without complaint.
        return ReadKey(kMouseButtonKeyBase + button, state);
    }

    bool GetKeyInt(int key, ScriptingExceptionRecord& exception) { return KeyByCode(key, kKeyHeld, exception); }
    bool GetKeyDownInt(int key, ScriptingExceptionRecord& exception) { return KeyByCode(key, kKeyDown, exception); }
    bool GetKeyUpInt(int key, ScriptingExceptionRecord& exception) { return KeyByCode(key, kKeyUp, exception); }
    bool GetKeyString(ICallString name, ScriptingExceptionRecord& exception) { return KeyByName(name, kKeyHeld, exception); }
    bool GetKeyDownString(ICallString name, ScriptingExceptionRecord& exception) { return KeyByName(name, kKeyDown, exception); }
    bool GetKeyUpString(ICallString name, ScriptingExceptionRecord& exception) { return KeyByName(name, kKeyUp, exception); }
    bool GetMouseButton(int button, ScriptingExceptionRecord& exception) { return MouseButton(button, kKeyHeld, exception); }
    bool GetMouseButtonDown(int button, ScriptingExceptionRecord& exception) { return MouseButton(button, kKeyDown, exception); }
    bool GetMouseButtonUp(int button, ScriptingExceptionRecord& exception) { return MouseButton(button, kKeyUp, exception); }

    // There is no exception record here, so unlike the key calls it cannot report a bad name to
    // the script itself. Any query other than kAxisRaw goes to GetAxis.
    float GetAxis(ICallString name, AxisQuery query)
    {
        InputManager* input = GetInputManagerPtr();
        if (input == nullptr)
            return 0.0F;
        const std::string text = name.AsUTF8();
        return query == kAxisRaw ? input->GetAxisRaw(text.c_str()) : input->GetAxis(text.c_str());
    }

    bool GetButton(ICallString name, ButtonQuery query)
    {
        InputManager* input = GetInputManagerPtr();
        if (input == nullptr)
            return false;
        const std::string text = name.AsUTF8();
        // kButton takes the default branch, so a value outside the enum also reads the held state.
        switch (query)
        {
            case kButtonDown: return input->GetButtonDown(text.c_str());
            case kButtonUp: return input->GetButtonUp(text.c_str());
            default: return input->GetButton(text.c_str());
        }
    }

    bool GetAnyKey(bool thisFrameOnly)
    {
        InputManager* input = GetInputManagerPtr();
        // The null test must stay on the left: it stops the evaluation before the manager is used.
        return input != nullptr && (thisFrameOnly ? input->GetAnyKeyThisFrame() : input->GetAnyKey());
    }

    void ResetInputAxes()
    {
        if (InputManager* input = GetInputManagerPtr())
            input->ResetInputAxes();
    }

    ScriptingStringPtr GetInputString()
    {
        InputManager* input = GetInputManagerPtr();
        // The text is turned into a script string within this one expression, so the c_str pointer
        // is needed only until the call returns.
        return scripting_string_new(input != nullptr ? input->GetInputString().c_str() : "");
    }

    Vector3f GetMousePosition()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr ? Vector3f(input->GetMousePosition(0), input->GetMousePosition(1), 0.0F) : Vector3f(0.0F, 0.0F, 0.0F);
    }

    Vector2f GetMouseScrollDelta()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr ? Vector2f(input->GetScrollDelta(0), input->GetScrollDelta(1)) : Vector2f(0.0F, 0.0F);
    }

    ScriptingArrayPtr GetJoystickNames()
    {
        std::vector<std::string> names;
        // The order of the names is settled by the joystick manager; they are handed to the script
        // as they come.
        GetVirtualJoystickManager().GetAllJoystickNames(names);
        return StringVectorToScripting(names);
    }

    ScriptingStringPtr GetCompositionString()
    {
        InputManager* input = GetInputManagerPtr();
        return scripting_string_new(input != nullptr ? input->GetCompositionString().c_str() : "");
    }

    Vector2f GetCompositionCursorPos()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr ? input->GetCompositionCursorPos() : Vector2f(0.0F, 0.0F);
    }

    void SetCompositionCursorPos(const Vector2f& position)
    {
        if (InputManager* input = GetInputManagerPtr())
            input->SetCompositionCursorPos(position.x, position.y);
    }

    bool GetIMEIsSelected()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr && input->GetIMEIsSelected();
    }

    int GetIMECompositionMode()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr ? input->GetIMECompositionMode() : 0;
    }

    // The mode is passed on as the plain number the script gave. Without a manager it is dropped,
    // and the getter goes on answering 0.
    void SetIMECompositionMode(int mode)
    {
        if (InputManager* input = GetInputManagerPtr())
            input->SetIMECompositionMode(mode);
    }

    bool GetEatKeyPressOnTextFieldFocus()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr && input->GetEatKeyPressOnTextFieldFocus();
    }

    void SetEatKeyPressOnTextFieldFocus(bool on)
    {
        if (InputManager* input = GetInputManagerPtr())
            input->SetEatKeyPressOnTextFieldFocus(on);
    }

    bool GetSimulateMouseWithTouches()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr && input->GetSimulateMouseWithTouches();
    }

    void SetSimulateMouseWithTouches(bool on)
    {
        if (InputManager* input = GetInputManagerPtr())
            input->SetSimulateMouseWithTouches(on);
    }

    void GetTouch(int index, Touch&, ScriptingExceptionRecord& exception)
    {
        // No touch is ever there to copy: every index is outside.
        if (index < 0 || index >= kTouchCount)
            exception.Argument("Index out of bounds.");
    }

    void GetAccelerationEvent(int index, Acceleration& value, ScriptingExceptionRecord& exception)
    {
        // The count is asked on each call. When it is 0 even index 0 is refused; when it is 2,
        // indexes 0 and 1 pass.
        if (index < 0 || index >= GetAccelerationCount())
        {
            exception.Argument("Index out of bounds.");
            return;
        }
        GetAcceleration(index, value);
    }

    // The accuracy and the distance filter are set before the start, so the service already has
    // them when updates begin.
    void StartLocationUpdates(float desiredAccuracy, float distanceFilter)
    {
        LocationService::SetDesiredAccuracy(desiredAccuracy);
        LocationService::SetDistanceFilter(distanceFilter);
        LocationService::StartUpdatingLocation();
    }

    LocationInfo GetLastLocation()
    {
        const int kLocationRunning = 2;
        // Only a message: whatever the status, the call goes on and returns the stored record, and
        // no exception is raised.
        if (LocationService::GetLocationStatus() != kLocationRunning)
            printf_console("Location service updates are not enabled. Check LocationService.status before querying last location.\n");
        return LocationService::GetLastLocation();
    }
}

