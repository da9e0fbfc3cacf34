#pragma once
// The TV's gamepad client library as the player calls it. The player opens
// the library at run time (dlopen) and resolves only the three C entry
// points below; everything else is reached through the manager and device
// interfaces they hand out.
//
// Threads: the manager may be called from any thread; a device is read by
// one thread at a time (its reader) while another thread may release it only
// after that reader has stopped. The callback may fire from any thread of
// the library's own when a pad comes or goes; it must return quickly.
//
// Results: 0 means success everywhere. ReadEvent returns 0 when it filled
// the event, kGamepadReadNoEvent when nothing arrived within its wait, and a
// negative value when the device cannot be read any more (unplugged or a
// read error).
#if defined(__GNUC__)
#define PIMGAMEPAD_API __attribute__((visibility("default")))
#else
#define PIMGAMEPAD_API
#endif

namespace PimGamepad
{
    enum { kGamepadNameLength = 128 };
    enum { kGamepadReadOk = 0, kGamepadReadNoEvent = 1, kGamepadReadError = -1, kGamepadReadGone = -2 };
    // Event kinds: a button; anything else is an axis.
    enum { kGamepadEventButton = 1, kGamepadEventAxis = 2 };

    // What the manager knows of the pad at one device index.
    struct GamepadInfo
    {
        int index;
        int identifier;
        char name[kGamepadNameLength];
    };

    struct GamepadEvent
    {
        int kind;
        int code;
        int value;
    };

    class IGamepadDevice
    {
    public:
        virtual int GetIdentifier() = 0;
        virtual int ReadEvent(GamepadEvent* event) = 0;
        virtual int GetAxisRange(int code, int* minimum, int* maximum) = 0;

    protected:
        virtual ~IGamepadDevice() {}
    };

    class IGamepadCallback
    {
    public:
        virtual ~IGamepadCallback() {}
        // A pad was connected or disconnected.
        virtual void OnDevicesChanged() = 0;
    };

    class IGamepadManager
    {
    public:
        // Fills info for the pad at the index; 0 when there is one.
        virtual int GetDeviceInfo(int index, GamepadInfo* info) = 0;
        // The device of an information block; null when it cannot be opened.
        virtual IGamepadDevice* OpenDevice(const GamepadInfo* info) = 0;
        virtual void ReleaseDevice(int identifier) = 0;
        virtual void RegisterCallback(IGamepadCallback* callback) = 0;
        virtual void UnregisterCallback(IGamepadCallback* callback) = 0;

    protected:
        virtual ~IGamepadManager() {}
    };
}

extern "C"
{
    PIMGAMEPAD_API bool Gamepad_Create();
    PIMGAMEPAD_API void Gamepad_Destroy();
    PIMGAMEPAD_API PimGamepad::IGamepadManager* Gamepad_GetManager();
}

// The C entry points' types, for callers that resolve them with dlsym.
typedef bool (*GamepadCreateFunction)();
typedef void (*GamepadDestroyFunction)();
typedef PimGamepad::IGamepadManager* (*GamepadGetManagerFunction)();
