/*
 * Feeds the TV remote, touch pad, hand gestures and gamepads into the engine's input manager.
 * InputProcess runs the frame: it empties the SDL queue, applying keys and buttons at once but
 * keeping just the last motion, touch-pad and two-hand event, then applies those, updates the pads
 * and queues mouse events for the GUI. The mode setters switch host event kinds on and off and
 * start a short drain of pointer events. All of this shares s_State, which has no lock, so the
 * functions belong on one thread. InputInit comes before the first frame, and InputShutdown
 * unhooks what it registered.
 */
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include "External/Zorbex/Zorbex.h"
#include "PlatformDependent/LYRPlayer/LYRGamepad.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "PlatformDependent/LYRPlayer/LYRSensors.h"
#include "PlatformDependent/LYRPlayer/LYRSystemInfo.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Export/TelvoraTVBindings.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/DeviceInput.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Input/VirtualJoystickManager.h"
#include "Runtime/Misc/InputEvent.h"

namespace
{
    // Engine key codes the remote produces.
    enum
    {
        kKeyReturn = 13,
        kKeyEscape = 27,
        kKeyUp = 273,
        kKeyDown = 274,
        kKeyRight = 275,
        kKeyLeft = 276,
        kKeyMouseLeft = 323,
        kKeyMouseRight = 324,
        // Joystick keys are 330 + 20 * joystick + button: 350 is joystick 1 button 0, and 371 is
        // 330 + 40 + 1, joystick 2 button 1.
        kKeyJoystick1Button0 = 350,
        kKeyJoystick2Button0 = 370,
        kKeyJoystick2Button1 = 371,
    };

    // Host event kinds.
    enum { kEventPointer = 3, kEventGesture = 6, kEventTouchPad = 7, kEventAccelerometer = 8, kEventGyroscope = 9 };

    // Frames in which pointer events are thrown away after a touch-pad mode change.
    const int kDrainFramesAfterModeChange = 10;
    // Touch-pad pointer speed per pixel of screen width and second.
    const float kTouchPadPointerSpeed = 30.0f;
    // Compared with the squared length of a movement, so the threshold is a length of 0.001
    // pixels.
    const float kPointerEpsilon = 1e-6f;

    // Hand states that count as a grab.
    const int kHandGrab = 2;
    const int kHandGrabAlternative = 4;

    // State kept between frames. InputInit replaces the whole struct with these defaults and
    // carries over just touchPadMode.
    struct PlatformInputState
    {
        // Time of the previous InputProcess; pointer speeds are scaled by the time since then.
        double lastProcessTime = 0.0;
        // In pixels with y growing upwards, so (0, 0) is the bottom left corner; SDL's y is
        // flipped before it is stored here.
        Vector2f pointer = Vector2f(0.0f, 0.0f);
        // Movement of the current frame, cleared at the start of each InputProcess.
        Vector2f pointerDelta = Vector2f(0.0f, 0.0f);
        int touchPadMode = LYRInput::kTouchPadOff;
        int drainFrames = 0;
        int gamePadMode = LYRInput::kGamePadOff;
        // Last finger position as a fraction of the pad, 0 to 1 with y upwards; the next move is
        // measured from it.
        Vector2f lastPad = Vector2f(0.0f, 0.0f);
        bool fingerOnPad = false;
        LYRGamepad* gamepads = nullptr;
        int gestureMode = LYRInput::kGestureOff;
        // Left button as ProcessMouseInput last saw it. previousButtons below is the separate
        // memory of SimulateInputEvents, so each path finds its own presses and releases.
        bool previousLeftButton = false;
        bool previousButtons[2] = {false, false};
        unsigned processedEvents = 0;
    };
    PlatformInputState s_State;

    // May be null, so the helpers below fetch it anew on each call and test it before use.
    ZorbexEventManager::IZXEventManager* EventManager()
    {
        return ZorbexEventManager::IZXEventManager::ZX_GetInstance();
    }

    // Without a host event manager each kind counts as unsupported, so modes that depend on one
    // are refused rather than half entered.
    bool IsEventSupported(int kind)
    {
        ZorbexEventManager::IZXEventManager* events = EventManager();
        return events != nullptr && events->IsEventSupported(kind);
    }

    void EnableEvent(int kind)
    {
        if (ZorbexEventManager::IZXEventManager* events = EventManager())
            events->EnableEvent(kind);
    }

    void DisableEvent(int kind)
    {
        if (ZorbexEventManager::IZXEventManager* events = EventManager())
            events->DisableEvent(kind);
    }

    void ActivatePointer()
    {
        if (ZorbexEventManager::IZXEventManager* events = EventManager())
            events->ActivatePointer();
    }

    void SensorsOff()
    {
        DisableEvent(kEventAccelerometer);
        DisableEvent(kEventGyroscope);
    }

    // Does nothing while there is no input manager, which lets the mode setters and shutdown call
    // it at any time.
    void SetKey(int key, bool down)
    {
        if (InputManager* input = GetInputManagerPtr())
            input->SetKeyState(key, down);
    }

    // Gives 0 by 0 without a screen manager; the pointer clamps then hold the pointer at the
    // origin instead of reading an unset size.
    void ScreenSize(float& width, float& height)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        width = screen != nullptr ? static_cast<float>(screen->GetWidth()) : 0.0f;
        height = screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
    }

    // Clamps the position to the screen but stores the movement unclamped: at x = 1275 on a 1280
    // wide screen, a step of 20 ends at 1280 and still reports a delta of 20, so pushing against
    // an edge still counts as motion.
    void MovePointer(const Vector2f& delta)
    {
        float width, height;
        ScreenSize(width, height);
        s_State.pointerDelta = delta;
        s_State.pointer.x = std::fmin(std::fmax(s_State.pointer.x + delta.x, 0.0f), width);
        s_State.pointer.y = std::fmin(std::fmax(s_State.pointer.y + delta.y, 0.0f), height);
    }

    // The event kinds dropped while draining. User events are among them, so a request to centre
    // the pointer is dropped too; keys, quit and sensor events are not.
    bool IsPointerEvent(int type)
    {
        return type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP ||
               type == kLYREventTwoHand || type == kLYREventTouchPad || type == kLYREventUser;
    }

    // Each hand drives two axes and one button of joystick 2: the first hand axes 2 and 3 and
    // button 0, the second axes 4 and 5 and button 1. A hand that is not valid is skipped, so its
    // axes and button keep their last state.
    void ApplyTwoHand(const LYRTwoHandEvent& hands)
    {
        InputManager* input = GetInputManagerPtr();
        if (input == nullptr)
            return;
        const LYRHand* handList[2] = {&hands.first, &hands.second};
        const bool valid[2] = {hands.firstValid != 0, hands.secondValid != 0};
        for (int i = 0; i < 2; i++)
        {
            if (!valid[i])
                continue;
            const LYRHand& hand = *handList[i];
            // Maps 0..width to -1..1: x = 0 gives -1, half the width gives 0 and the full width
            // gives 1.
            input->SetJoystickPosition(2, 2 + 2 * i, 2.0f * hand.x / kLYRTwoHandWidth - 1.0f);
            input->SetJoystickPosition(2, 3 + 2 * i, 2.0f * hand.y / kLYRTwoHandHeight - 1.0f);
            input->SetKeyState(i == 0 ? kKeyJoystick2Button0 : kKeyJoystick2Button1,
                               hand.state == kHandGrab || hand.state == kHandGrabAlternative);
        }
    }

    // In joystick mode the finger position becomes joystick 1's axes directly. Otherwise, unless
    // an air mouse is connected, the pad works like a laptop's: the pointer moves by how far the
    // finger travelled, not to where it is.
    void ApplyTouchPad(const LYRTouchPadEvent& pad, double now)
    {
        if (s_State.touchPadMode == LYRInput::kTouchPadJoystick)
        {
            if (InputManager* input = GetInputManagerPtr())
            {
                input->SetJoystickPosition(1, 0, 2.0f * pad.x / kLYRTouchPadRange - 1.0f);
                input->SetJoystickPosition(1, 1, 2.0f * pad.y / kLYRTouchPadRange - 1.0f);
            }
        }
        else if (!LYRInput::GetAirMouseConnected())
        {
            const Vector2f position(static_cast<float>(pad.x) / kLYRTouchPadRange, 1.0f - static_cast<float>(pad.y) / kLYRTouchPadRange);
            if (pad.action == kLYRTouchPadMove)
            {
                float width, height;
                ScreenSize(width, height);
                // The elapsed time since the last frame is part of the factor. At 1280 pixels and
                // 1/60 s it is 1280 / 60 * 30 = 640, so a finger crossing a tenth of the pad moves
                // the pointer 64 pixels. The width scales both directions.
                const float scale = static_cast<float>(width * (now - s_State.lastProcessTime) * kTouchPadPointerSpeed);
                MovePointer(Vector2f((position.x - s_State.lastPad.x) * scale, (position.y - s_State.lastPad.y) * scale));
            }
            // Stored for presses and releases as well as moves, so a new stroke is measured from
            // where the finger came down and the pointer does not jump.
            s_State.lastPad = position;
        }
        // Tracked in all modes; InputProcess lets joystick 1 spring back while this is false.
        s_State.fingerOnPad = pad.action != kLYRTouchPadRelease;
    }

    // Sets an absolute position, replacing what the touch pad did this frame. SDL counts y from
    // the top, so y = 100 on a 720 high screen becomes 620, and the vertical movement changes sign
    // with it.
    void ApplyMotion(const SDL_MouseMotionEvent& motion)
    {
        float width, height;
        ScreenSize(width, height);
        s_State.pointer.x = std::fmin(static_cast<float>(motion.x), width);
        s_State.pointer.y = height - std::fmin(static_cast<float>(motion.y), height);
        s_State.pointerDelta = Vector2f(static_cast<float>(motion.xrel), -static_cast<float>(motion.yrel));
    }

    // Joystick 1 springs back on its own while no finger is on the pad.
    void DecayTouchPadJoystick(InputManager& input)
    {
        TimeManager* time = GetTimeManagerPtr();
        const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
        // The speed comes from the input axes bound to joystick 1: each one with a gravity above
        // 0.001 takes a step. Two entries bound to the same axis therefore both pull it back,
        // while an axis without such an entry stays where the finger left it.
        for (InputAxis& axis : input.GetAxes())
        {
            if (axis.m_JoyNum != 1 || (axis.m_Axis != 0 && axis.m_Axis != 1) || std::fabs(axis.m_Gravity) <= 0.001f)
                continue;
            float value = input.GetJoystickPosition(1, axis.m_Axis);
            // With gravity 3 and a frame of 1/60 s the step is 0.05, so 0.5 becomes 0.45. A value
            // within one step of the centre is set to 0, so it cannot swing past to the other
            // side.
            const float step = std::fabs(axis.m_Gravity) * deltaTime;
            if (value > 0.0f)
                value = value > step ? value - step : 0.0f;
            else if (value < 0.0f)
                value = -value > step ? value + step : 0.0f;
            input.SetJoystickPosition(1, axis.m_Axis, value);
        }
    }

    // Lets the sticks move the pointer when nothing else has moved it this frame, so real pointer
    // motion takes precedence. Needs pointerDelta to be final for the other sources and the pads
    // to be updated already.
    void ApplyGamePadPointer(InputManager& input, double now)
    {
        const Vector2f& delta = s_State.pointerDelta;
        if (delta.x * delta.x + delta.y * delta.y <= kPointerEpsilon)
        {
            float width, height;
            ScreenSize(width, height);
            // A full stick crosses one screen width per second: 1280 pixels at 1/60 s is about 21
            // pixels a frame.
            const float scale = static_cast<float>(width * (now - s_State.lastProcessTime));
            MovePointer(Vector2f(input.GetAxis("Horizontal") * scale, input.GetAxis("Vertical") * scale));
        }
        // The first pad is joystick 2 while the touch pad occupies joystick 1. This must agree
        // with the number InputProcess passes to the pads' Update.
        const int button = s_State.touchPadMode == LYRInput::kTouchPadJoystick ? kKeyJoystick2Button0 : kKeyJoystick1Button0;
        // Acts on the press and the release, not on the held state, so an idle pad button does not
        // let go of a left button held by the remote.
        if (input.GetKeyDown(button))
            input.SetKeyState(kKeyMouseLeft, true);
        if (input.GetKeyUp(button))
            input.SetKeyState(kKeyMouseLeft, false);
    }

    // The type and button are set after the capture, because the capture initialises the event
    // first. The position comes from the input manager, so that must be up to date before the
    // call.
    void QueueMouseEvent(int display, int type, int button)
    {
        InputEvent event;
        CaptureEventMousePosition(display, event);
        event.type = type;
        event.button = button;
        GetGUIEventManager().QueueEvent(event);
    }

    void ProcessMouseInput(InputManager& input)
    {
        // Passed on before any event is queued, since QueueMouseEvent reads the position and
        // movement back from the input manager.
        input.SetMousePosition(s_State.pointer.x, s_State.pointer.y);
        input.SetMouseDelta(s_State.pointerDelta.x, s_State.pointerDelta.y);
        // This layer has no scroll source, so scrolling is held at zero.
        input.SetScrollDelta(0.0f, 0.0f);
        const bool left = input.GetKey(kKeyMouseLeft);
        const bool right = input.GetKey(kKeyMouseRight);
        const Vector2f& delta = s_State.pointerDelta;
        if (delta.x * delta.x + delta.y * delta.y > kPointerEpsilon)
        {
            // The left button wins when both are held. Motion is reported for either button, but
            // presses and releases are queued here just for the left one.
            if (left)
                QueueMouseEvent(0, InputEvent::kMouseDrag, 0);
            else if (right)
                QueueMouseEvent(0, InputEvent::kMouseDrag, 1);
            else
                QueueMouseEvent(0, InputEvent::kMouseMove, 0);
        }
        if (left != s_State.previousLeftButton)
        {
            QueueMouseEvent(0, left ? InputEvent::kMouseDown : InputEvent::kMouseUp, 0);
            s_State.previousLeftButton = left;
        }
    }
}

// Translates one remote key to engine keys or a quit request. Codes it does not know return early
// and so skip the arrow release at the end.
void ProcessKey(const SDL_Event& event, bool down)
{
    const int symbol = static_cast<int>(event.key.keysym.sym);
    switch (symbol)
    {
        case kLYRKeyUp: SetKey(kKeyUp, down); break;
        case kLYRKeyDown: SetKey(kKeyDown, down); break;
        case kLYRKeyRight: SetKey(kKeyRight, down); break;
        case kLYRKeyLeft: SetKey(kKeyLeft, down); break;
        case kLYRKeySelect:
        case kLYRKeySelectAlternative:
            // Select clicks in the pointer mode and is Return otherwise. Because the choice is
            // made anew for the release, SetTouchPadMode lets go of both keys when the mode
            // changes while select is held.
            SetKey(s_State.touchPadMode == LYRInput::kTouchPadPointer ? kKeyMouseLeft : kKeyReturn, down);
            break;
        case kLYRKeyEscape:
            SetKey(kKeyEscape, event.type == SDL_KEYDOWN);
            break;
        case kLYRKeyExit:
            if (down)
                RequestPlayerQuit();
            break;
        case kLYRKeyHome:
            if (down)
            {
                // Set before the quit is requested, so whoever handles the quit can already tell
                // home from exit.
                gIsQuelportButtonPushed.store(true, std::memory_order_release);
                RequestPlayerQuit();
            }
            break;
        default:
            return;
    }
    // The remote reports one arrow at a time: releasing any releases all.
    if (!down && symbol >= kLYRKeyUp && symbol <= kLYRKeyLeft)
    {
        // The test above relies on the up code being the lowest of the four arrows and the left
        // code the highest.
        SetKey(kKeyUp, false);
        SetKey(kKeyDown, false);
        SetKey(kKeyRight, false);
        SetKey(kKeyLeft, false);
    }
}

namespace
{
    Vector3f RemoteAcceleration() { return GetAcceleration(); }
    float RemoteGyroUpdateInterval() { return GetGyroUpdateInterval(); }
    void SetRemoteGyroUpdateInterval(float seconds) { SetGyroUpdateInterval(seconds); }
    bool RemoteGyroEnabled() { return IsGyroEnabled(); }

    // Filled by position, so the order here must match the order of the fields in SensorFunctions.
    // The same holds for kTelvoraTVFunctions below.
    const SensorFunctions kRemoteSensors = {
        &IsGyroAvailable, &RemoteGyroEnabled, &SetGyroEnabled, &RemoteGyroUpdateInterval, &SetRemoteGyroUpdateInterval,
        &GetAttitude, &GetGyroRotationRate, &GetGyroRotationRateUnbiased, &GetGravity, &GetUserAcceleration, &RemoteAcceleration,
    };

    // The host's device answers the TV script class reads, asked anew each time.
    ZorbexOpenAPI::IZXOpenAPI* OpenAPI() { return ZorbexOpenAPI::IZXOpenAPI::GetInstance(); }
    // Without the host's interface the answers are 0 here and null for the strings below, so
    // callers have to expect a null string.
    int OpenAPIServerType() { return OpenAPI() != nullptr ? OpenAPI()->GetServerType() : 0; }
    const char* OpenAPITimeOnTV() { return OpenAPI() != nullptr ? OpenAPI()->GetTimeOnTV() : nullptr; }
    const char* OpenAPIUid() { return OpenAPI() != nullptr ? OpenAPI()->GetUid() : nullptr; }
    const char* OpenAPIDUid() { return OpenAPI() != nullptr ? OpenAPI()->GetDUid() : nullptr; }

    const TelvoraTVFunctions kTelvoraTVFunctions = {
        &LYRInput::GetTouchPadMode, &LYRInput::SetTouchPadMode, &LYRInput::GetGestureMode, &LYRInput::SetGestureMode,
        &LYRInput::GetAirMouseConnected, &LYRInput::GetGestureWorking, &LYRInput::GetGamePadMode, &LYRInput::SetGamePadMode,
        &LYRSystemInfo::SetSystemLanguage, &OpenAPIServerType, &OpenAPITimeOnTV, &OpenAPIUid, &OpenAPIDUid,
    };
}

// Hands out the address of a static table, which stays valid for the life of the program; null
// withdraws it.
void RegisterTelvoraTVScriptFunctions(bool registered)
{
    SetTelvoraTVFunctions(registered ? &kTelvoraTVFunctions : nullptr);
}

// May be called again: pads of an earlier call are deleted before the state is overwritten, since
// their pointer would be lost otherwise.
void InputInit()
{
    // Kept across the reset so that a mode chosen before this call survives; the pads' numbering
    // and the joystick names depend on it.
    const int touchPadMode = s_State.touchPadMode;
    if (s_State.gamepads != nullptr)
        KORVI_DELETE(s_State.gamepads, kMemInput);
    s_State = PlatformInputState();
    s_State.touchPadMode = touchPadMode;
    // Without this the first frame would measure its time step from 0 and could throw the pointer
    // across the screen.
    s_State.lastProcessTime = GetTimeSinceStartup();
    s_State.gamepads = KORVI_NEW(LYRGamepad, kMemInput)();
    // Virtual joysticks are numbered after the joysticks this layer reports.
    GetVirtualJoystickManager().SetPhysicalJoystickNamesFunction(&GetJoystickNames);
    // The script sensors are the motion remote's.
    SetSensorFunctions(&kRemoteSensors);
    RegisterTelvoraTVScriptFunctions(true);
    if (LYRInput::GetAirMouseConnected())
    {
        LYRSensors::Init();
        // The sensors are set up, but the host's accelerometer and gyroscope events are left off
        // at start.
        SensorsOff();
    }
}

void InputProcess()
{
    // After a touch-pad mode change the pointer events of the old mode are
    // stale; keys, the quit request and sensor blocks are still handled, so
    // exit and home are never lost.
    const bool draining = s_State.drainFrames > 0;
    // Counted once per call, not per event: after a mode change sets 10, the next ten calls drain
    // and the eleventh takes pointer events again.
    if (draining)
        s_State.drainFrames--;

    // Otherwise a single movement would repeat each frame as a drag or move, and the gamepad
    // pointer, which needs a still pointer, would not run.
    s_State.pointerDelta = Vector2f(0.0f, 0.0f);

    SDL_Event event;
    bool haveMotion = false, havePad = false, haveTwoHand = false;
    // Left unset on purpose until haveMotion is true; read it under that flag alone.
    SDL_MouseMotionEvent motion;
    LYRTouchPadEvent pad = {};
    LYRTwoHandEvent twoHand = {};
    while (SDL_PollEvent(&event) == 1)
    {
        // Counts drained and unknown events too.
        s_State.processedEvents++;
        if (draining && IsPointerEvent(event.type))
            continue;
        switch (event.type)
        {
            case SDL_KEYDOWN:
                ProcessKey(event, true);
                break;
            case SDL_KEYUP:
                ProcessKey(event, false);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // The event's button number is not looked at: whichever button it names acts as
                // the left one.
                SetKey(kKeyMouseLeft, event.type == SDL_MOUSEBUTTONDOWN);
                break;
            case SDL_MOUSEMOTION:
                // A later motion replaces an earlier one in the same frame, so both position and
                // relative movement are those of the last event.
                motion = event.motion;
                haveMotion = true;
                break;
            case kLYREventTouchPad:
                // The host's own events arrive in the bytes of an SDL_Event. Their structs must
                // not be larger than SDL_Event, or this would read past its end.
                memcpy(&pad, &event, sizeof(pad));
                havePad = true;
                break;
            case kLYREventTwoHand:
                memcpy(&twoHand, &event, sizeof(twoHand));
                haveTwoHand = true;
                break;
            case kLYREventSensor:
                LYRSensors::ProcessSensors(event);
                break;
            case kLYREventUser:
                // Centring is turned into a motion event and applied with the others after the
                // loop; a real motion later in the queue replaces it.
                if (event.user.code == kLYRUserCodeCentrePointer)
                {
                    ScreenManager* screen = GetScreenManagerPtr();
                    const int centreX = screen != nullptr ? screen->GetWidth() / 2 : 0;
                    const int centreY = screen != nullptr ? screen->GetHeight() / 2 : 0;
                    memset(&motion, 0, sizeof(motion));
                    motion.type = SDL_MOUSEMOTION;
                    motion.x = static_cast<Uint16>(centreX);
                    motion.y = static_cast<Uint16>(centreY);
                    motion.xrel = static_cast<Sint16>(static_cast<int>(static_cast<unsigned>(s_State.pointer.x)) - centreX);
                    motion.yrel = static_cast<Sint16>(static_cast<int>(static_cast<unsigned>(s_State.pointer.y)) - centreY);
                    haveMotion = true;
                }
                break;
            case SDL_QUIT:
                RequestPlayerQuit();
                break;
            default:
                break;
        }
    }

    // Read once, so the touch pad, the gamepad pointer and the sensors work with the same time
    // step.
    const double now = GetTimeSinceStartup();
    if (haveTwoHand)
        ApplyTwoHand(twoHand);
    if (havePad)
        ApplyTouchPad(pad, now);
    if (haveMotion)
        ApplyMotion(motion);

    InputManager* input = GetInputManagerPtr();
    if (input != nullptr)
    {
        // Runs after this frame's touch-pad event, so a release starts the return in the same
        // frame.
        if (s_State.touchPadMode == LYRInput::kTouchPadJoystick && !s_State.fingerOnPad)
            DecayTouchPadJoystick(*input);
    }
    // The touch pad takes joystick 1 in its joystick mode; the pads follow it.
    if (s_State.gamepads != nullptr)
        s_State.gamepads->Update(s_State.touchPadMode == LYRInput::kTouchPadJoystick ? 2 : 1);
    if (input != nullptr)
    {
        // After the pads' Update, which delivers the button presses this looks for, and before
        // ProcessMouseInput, which reports the pointer and left button it may change.
        if (s_State.gamePadMode == LYRInput::kGamePadPointer)
            ApplyGamePadPointer(*input, now);
        ProcessMouseInput(*input);
    }
    LYRSensors::Update(now);
    // Last, because the steps above use the old value to get the length of the frame.
    s_State.lastProcessTime = now;
}

void InputShutdown()
{
    // InputInit carries this mode over, so it has to be cleared here for a later start to begin
    // with the touch pad off.
    s_State.touchPadMode = LYRInput::kTouchPadOff;
    s_State.gestureMode = LYRInput::kGestureOff;
    s_State.gamePadMode = LYRInput::kGamePadOff;
    SensorsOff();
    // The hooks are withdrawn before the pads are deleted: GetJoystickNames reads the gamepads
    // object.
    GetVirtualJoystickManager().SetPhysicalJoystickNamesFunction(nullptr);
    SetSensorFunctions(nullptr);
    RegisterTelvoraTVScriptFunctions(false);
    if (s_State.gamepads != nullptr)
        KORVI_DELETE(s_State.gamepads, kMemInput);
}

unsigned GetProcessedInputEventCount()
{
    return s_State.processedEvents;
}

int LYRInput::GetTouchPadMode()
{
    return s_State.touchPadMode;
}

// Returns whether the mode is now in force. Asking for the current mode succeeds at once, with no
// drain and no change to the host's events; an unsupported or unknown mode gives false.
bool LYRInput::SetTouchPadMode(int mode)
{
    if (mode == s_State.touchPadMode)
        return true;
    // The kinds used by the other modes go off first, so that the branches below enable just what
    // the new mode needs.
    SensorsOff();
    DisableEvent(kEventPointer);
    DisableEvent(kEventTouchPad);
    bool result = false;
    if (mode == kTouchPadOff)
    {
        s_State.touchPadMode = mode;
        result = true;
    }
    else if (mode == kTouchPadJoystick)
    {
        if (IsEventSupported(kEventTouchPad))
        {
            EnableEvent(kEventTouchPad);
            s_State.touchPadMode = mode;
            result = true;
        }
    }
    else if (mode == kTouchPadPointer)
    {
        if (IsEventSupported(kEventPointer))
        {
            EnableEvent(kEventPointer);
            ActivatePointer();
            s_State.touchPadMode = mode;
            result = true;
        }
        // A touch-pad remote may deliver pad events as well as, or instead of, pointer events, so
        // either kind is enough for the mode to succeed.
        if (GetRemoteControllerType() == kRemoteTouchPad && IsEventSupported(kEventTouchPad))
        {
            EnableEvent(kEventTouchPad);
            s_State.touchPadMode = mode;
            result = true;
        }
    }
    // Pointer events queued under the old mode may still arrive, so they are discarded for some
    // frames. A button release among them would be lost, which is why the keys below are let go
    // here.
    s_State.drainFrames = kDrainFramesAfterModeChange;
    SetKey(kKeyMouseLeft, false);
    SetKey(kKeyReturn, false);
    return result;
}

int LYRInput::GetGestureMode()
{
    return s_State.gestureMode;
}

// Changes the mode just when the host supports the event kind it needs; otherwise the previous
// mode stays.
void LYRInput::SetGestureMode(int mode)
{
    if (mode == s_State.gestureMode)
        return;
    SensorsOff();
    if (mode == kGesturePointer)
    {
        if (IsEventSupported(kEventPointer))
        {
            EnableEvent(kEventPointer);
            ActivatePointer();
            s_State.gestureMode = mode;
        }
    }
    else if (mode == kGestureEvents)
    {
        if (IsEventSupported(kEventGesture))
        {
            EnableEvent(kEventGesture);
            s_State.gestureMode = mode;
        }
    }
    else if (mode == kGestureOff)
    {
        // Pointer events are shared with the touch-pad pointer mode. With an air mouse in that
        // mode they must stay on, or ending gestures would also freeze the pointer.
        if (!(GetAirMouseConnected() && s_State.touchPadMode == kTouchPadPointer))
            DisableEvent(kEventPointer);
        DisableEvent(kEventGesture);
        s_State.gestureMode = mode;
    }
}

int LYRInput::GetGamePadMode()
{
    return s_State.gamePadMode;
}

void LYRInput::SetGamePadMode(int mode)
{
    s_State.gamePadMode = mode;
}

// A motion remote needs both sensors and is tested first, so a remote that has them and a touch
// pad counts as a motion remote.
int LYRInput::GetRemoteControllerType()
{
    if (IsEventSupported(kEventAccelerometer) && IsEventSupported(kEventGyroscope))
        return kRemoteMotion;
    return IsEventSupported(kEventTouchPad) ? kRemoteTouchPad : kRemotePlain;
}

bool LYRInput::GetGestureWorking()
{
    ZorbexGestureRecognition::IZXGestureRecognition* gestures = ZorbexGestureRecognition::IZXGestureRecognition::GetInstance();
    if (gestures == nullptr)
        return false;
    // Starts at 1, the value treated as not working, so a call that leaves it untouched gives
    // false.
    int status = 1;
    gestures->GetGestureStatus(&status);
    gestures->ReleaseInstance();
    return status != 1;
}

Vector2f GetPlatformPointerPosition()
{
    return s_State.pointer;
}

Vector2f GetPlatformPointerDelta()
{
    return s_State.pointerDelta;
}

int GetInputDrainFrames()
{
    return s_State.drainFrames;
}

// Replaces the list. The touch pad goes first because it is joystick 1 in its joystick mode, with
// the pads numbered after it.
void GetJoystickNames(std::vector<std::string>& names)
{
    names.clear();
    if (s_State.touchPadMode == LYRInput::kTouchPadJoystick)
        names.push_back("TelvoraTV Touchpad");
    if (s_State.gamepads != nullptr)
        s_State.gamepads->GetJoystickNames(names);
}

void ResetInput()
{
    if (InputManager* input = GetInputManagerPtr())
        input->ResetInputAxes();
}

void ResetInputAfterPause() {}
// Empty because InputProcess already delivers the joysticks through the pads' Update.
void InputReadJoysticks() {}
std::string GetNiceKeyname(int) { return std::string(); }
std::string GetJoystickAxisName(int, int) { return std::string(); }
// There is no touch screen, so touches are reported as absent; the remote's pointer stands in for
// the mouse, which is why GetMousePresent is true.
int GetTouchCount() { return 0; }
int GetActiveTouchCount() { return 0; }
bool IsMultiTouchEnabled() { return false; }
void SetMultiTouchEnabled(bool) {}
bool GetMousePresent() { return true; }

// Fills in a fresh event at the current mouse position. Without an input manager the position and
// movement stay as Init leaves them.
void CaptureEventMousePosition(int display, InputEvent& event)
{
    event.Init(display);
    float width, height;
    ScreenSize(width, height);
    if (InputManager* input = GetInputManagerPtr())
    {
        // GUI positions count y from the top, the input manager from the bottom: 620 on a 720 high
        // screen becomes 100.
        event.mousePosition = Vector2f(input->GetMousePosition(0), height - input->GetMousePosition(1));
        event.delta = Vector2f(input->GetMouseDelta(0), input->GetMouseDelta(1));
    }
    event.pressure = 1.0f;
    event.clickCount = 1;
}

// A press queues one event, a release two: first the real one at the pointer, so the control under
// it sees the click, then the one far away.
void GenerateAndSendInputDownUpEvent(int display, int button, bool down)
{
    QueueMouseEvent(display, down ? InputEvent::kMouseDown : InputEvent::kMouseUp, button);
    if (!down)
    {
        // A second release far outside every window ends any hot control.
        InputEvent away;
        CaptureEventMousePosition(display, away);
        away.type = InputEvent::kMouseUp;
        away.button = button;
        away.mousePosition = Vector2f(FLT_MAX, FLT_MAX);
        GetGUIEventManager().QueueEvent(away);
    }
}

// Compares the buttons with those of the previous call and queues what changed, motion first. The
// caller passes the current state on each call; a skipped call just delays the press or release.
void SimulateInputEvents(int display, const bool buttons[2])
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return;
    const float dx = input->GetMouseDelta(0), dy = input->GetMouseDelta(1);
    if (dx * dx + dy * dy > kPointerEpsilon)
    {
        // A drag needs a button held in this call and the previous one. On the call where the
        // button goes down, the motion still counts as a move, since its press is queued after it.
        const bool dragging = (buttons[0] && s_State.previousButtons[0]) || (buttons[1] && s_State.previousButtons[1]);
        QueueMouseEvent(display, dragging ? InputEvent::kMouseDrag : InputEvent::kMouseMove, buttons[0] ? 0 : (buttons[1] ? 1 : 0));
    }
    for (int button = 0; button < 2; button++)
    {
        if (buttons[button] != s_State.previousButtons[button])
            GenerateAndSendInputDownUpEvent(display, button, buttons[button]);
        s_State.previousButtons[button] = buttons[button];
    }
}

void SendGUIEvents(int display)
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return;
    const bool buttons[2] = {input->GetKey(kKeyMouseLeft), input->GetKey(kKeyMouseRight)};
    SimulateInputEvents(display, buttons);
}

void SimulateMouseInput(int)
{
    // Touches would press the mouse buttons here; this TV has no touch
    // screen, so no button was pressed by a touch and none is released.
}

// Sets the input manager alone. The platform pointer in s_State is unchanged, so the next
// InputProcess puts the mouse back to that position.
void RestoreMouseState(const Vector2f& position, const bool buttons[3])
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return;
    input->SetMousePosition(position.x, position.y);
    // The mouse keys are consecutive from 323, so button 2 is key 325.
    for (int button = 0; button < 3; button++)
        input->SetKeyState(kKeyMouseLeft + button, buttons[button]);
}
