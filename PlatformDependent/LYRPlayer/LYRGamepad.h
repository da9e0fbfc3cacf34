#pragma once
// The TV's gamepads, read through the TV maker's gamepad client library,
// which is opened at run time. Up to three pads (device indices 0-2) are
// read, each by a reader thread of its own; the main thread hands what they
// read to the input manager once a frame (Update): button b of pad i as the
// engine keys 330 + 20 * (firstJoystick + i) + b and 330 + b (any joystick),
// and its axes as joystick firstJoystick + i and joystick 0.
//
// A pad that goes away (unplugged, unreadable, or stopped for a rescan)
// releases its held buttons and centres its axes at the next Update, so no
// key stays down. A pad whose reads fail is marked disconnected: its reader
// stops, and it comes back at the next rescan (the library reports every pad
// that comes or goes).
//
// Threads: the LYRGamepad object belongs to the main thread; the library's
// callback may come from any thread and only requests a rescan.
#include <atomic>
#include <string>
#include <vector>
#include "External/PimClientGamepad/PimClientGamepad.h"
#include "Runtime/Threads/Thread.h"

class Mutex;

// The client library is opened from this absolute path. By default it is
// "libPimClientGamepad.so" in the folder of the player library itself; a
// bare or relative name is refused, so that the library search path can
// never pick the file. Call before the first Gamepad_Create.
void SetGamepadLibraryPath(const char* absolutePath);
std::string GetGamepadLibraryPath();

class LYRGamepad
{
public:
    enum { kMaxGamepads = 3, kButtonCount = 20, kAxisCount = 28 };

    // Opens the library (Gamepad_Create) and registers for pads coming and going.
    LYRGamepad();
    virtual ~LYRGamepad();
    LYRGamepad(const LYRGamepad&) = delete;
    LYRGamepad& operator=(const LYRGamepad&) = delete;

    // Once a frame on the main thread.
    void Update(int firstJoystick);
    // Requests a rescan at the next Update; any thread.
    void Scan() { m_RescanRequested.store(true, std::memory_order_release); }
    // Stops every reader.
    void ResetAll();
    // Appends the names of the pads whose reader runs.
    void GetJoystickNames(std::vector<std::string>& names) const;
    bool HasManager() const { return m_Manager != nullptr; }

    class GamepadThread
    {
    public:
        GamepadThread();
        virtual ~GamepadThread();
        GamepadThread(const GamepadThread&) = delete;
        GamepadThread& operator=(const GamepadThread&) = delete;

        void Init(PimGamepad::IGamepadManager* manager, int deviceIndex);
        // Stops the reader, then opens the pad at this device index, if any,
        // takes its axis calibration and starts the reader.
        void Scan();
        // Stops the reader and releases the device.
        void Reset();
        // Hands the changes since the last call to the input manager.
        void Deliver(int firstJoystick);
        // The reader runs and the pad has not been found unreadable.
        bool IsActive() const;
        std::string GetName() const;

        // Calibration of one axis range: scale 2 / (|lo| + |hi|), offset
        // (|hi| - |lo|) / (|lo| + |hi|) in integers. False for an empty range.
        static bool Calibrate(int minimum, int maximum, float& scale, float& offset);

    private:
        static void* ReaderEntry(void* self);
        void ThreadUpdate();
        void HandleEvent(const PimGamepad::GamepadEvent& event);
        // Marks every held button released and every off-centre axis changed
        // to 0; the caller holds the mutex.
        void ReleaseAllLocked();

        PimGamepad::IGamepadDevice* m_Device;
        PimGamepad::IGamepadManager* m_Manager;
        int m_DeviceIndex;
        unsigned char m_Buttons[kButtonCount];
        float m_Axes[kAxisCount];
        std::string m_Name;
        uint32_t m_ChangedButtons;
        uint32_t m_ChangedAxes;
        float m_Scale[kAxisCount];
        float m_Offset[kAxisCount];
        Mutex* m_Mutex;
        Thread m_Thread;
        std::atomic<bool> m_Running;
        std::atomic<bool> m_Disconnected;
    };

private:
    class Callback;

    PimGamepad::IGamepadManager* m_Manager;
    Callback* m_Callback;
    std::atomic<bool> m_RescanRequested;
    GamepadThread m_Threads[kMaxGamepads];
};
