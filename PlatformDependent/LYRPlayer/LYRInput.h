#pragma once
// The TV's input, delivered as SDL events, turned into the input manager's
// state: the remote's keys, the pointer of a motion remote, the touch pad (as
// joystick 1 or as the pointer), the two-hand tracker, and the GUI mouse
// events of the frame. The frame driver calls InputInit once before the frame
// loop, InputProcess once a frame right before the player loop, and
// InputShutdown at cleanup. Main thread only.
//
// The exit key and the window's quit event ask the player to quit; the
// home-menu key also turns the exit code into 100.
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/LYREvents.h"
#include "Runtime/Math/Vector2.h"

class InputEvent;

void InputInit();
void InputProcess();
void InputShutdown();
// Hands the TV script class the modes below, the language and the host's
// device answers (InputInit does; InputShutdown takes them back).
void RegisterTelvoraTVScriptFunctions(bool registered);
// Events polled since InputInit (tests and the desktop host's frame count).
unsigned GetProcessedInputEventCount();

// The remote key map; down is the key's new state.
void ProcessKey(const SDL_Event& event, bool down);

// The TV input modes that scripts switch.
class LYRInput
{
public:
    enum TouchPadMode { kTouchPadOff = 0, kTouchPadJoystick = 1, kTouchPadPointer = 2 };
    enum GestureMode { kGestureOff = 0, kGesturePointer = 1, kGestureEvents = 2 };
    enum GamePadMode { kGamePadOff = 0, kGamePadPointer = 1 };
    enum RemoteControllerType { kRemotePlain = 0, kRemoteTouchPad = 1, kRemoteMotion = 2 };

    static int GetTouchPadMode();
    // False when the remote cannot deliver the mode's events.
    static bool SetTouchPadMode(int mode);
    static int GetGestureMode();
    static void SetGestureMode(int mode);
    static int GetGamePadMode();
    static void SetGamePadMode(int mode);
    static int GetRemoteControllerType();
    static bool GetAirMouseConnected() { return GetRemoteControllerType() == kRemoteMotion; }
    static bool GetGestureWorking();
};

// The pointer in screen pixels, origin bottom left, and this frame's movement.
Vector2f GetPlatformPointerPosition();
Vector2f GetPlatformPointerDelta();
// Frames left in which pointer events are thrown away.
int GetInputDrainFrames();

void GetJoystickNames(std::vector<std::string>& names);
void ResetInput();
void ResetInputAfterPause();
void InputReadJoysticks();
std::string GetNiceKeyname(int key);
std::string GetJoystickAxisName(int joystick, int axis);
// No touch screen on this TV.
int GetTouchCount();
int GetActiveTouchCount();
bool IsMultiTouchEnabled();
void SetMultiTouchEnabled(bool enabled);
bool GetMousePresent();

// GUI event helpers of the engine's input code.
void CaptureEventMousePosition(int display, InputEvent& event);
void GenerateAndSendInputDownUpEvent(int display, int button, bool down);
void SimulateInputEvents(int display, const bool buttons[2]);
void SendGUIEvents(int display);
void SimulateMouseInput(int display);
void RestoreMouseState(const Vector2f& position, const bool buttons[3]);
