// Our stand-in for the gamepad client library: pads are records the controls
// of PimClientGamepadStandIn.h plug in, fill with events and unplug; the
// manager and device interfaces read them as the player's readers expect.
#include "External/PimClientGamepad/PimClientGamepadStandIn.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
    using namespace PimGamepad;

    const int kStandInPadSlots = 8;
    // How long a read waits for an event before it reports none.
    const std::chrono::milliseconds kStandInReadWait(5);

    // Plug and Reset overwrite the whole record, so ranges, events, read count and the failure
    // flag never carry over to the next pad. Unplug clears only the plugged flag and the queue.
    struct StandInPad
    {
        bool plugged = false;
        bool failReads = false;
        // Stays 0 until a pad is plugged; handed out identifiers start at 1.
        int identifier = 0;
        std::string name;
        std::map<int, std::pair<int, int> > ranges;
        std::deque<GamepadEvent> events;
        int readCount = 0;
    };

    // The mutex guards the pads, the flags, the counters and the manager's device list;
    // callbackMutex guards only the callback list. A callback runs with callbackMutex held and may
    // then take mutex through the manager, so code must never take callbackMutex while holding
    // mutex.
    struct StandInState
    {
        std::mutex mutex;
        // Shared by the readers of all pads, so each waiter rechecks its own pad on waking.
        std::condition_variable changed;
        StandInPad pads[kStandInPadSlots];
        // Reset leaves this alone, so information blocks taken before a reset cannot match a pad
        // plugged after it.
        int nextIdentifier = 1;
        int openDevices = 0;
        bool createSucceeds = true;
        bool created = false;
        // Held while callbacks run, so that an unregistered callback is never
        // called after UnregisterCallback returned.
        std::mutex callbackMutex;
        std::vector<IGamepadCallback*> callbacks;
    };

    StandInState& State()
    {
        static StandInState s_State;
        return s_State;
    }

    // The caller holds state.mutex for as long as it uses the returned pointer. Indexes outside
    // 0-7 give null.
    StandInPad* PadAt(StandInState& state, int index)
    {
        return index >= 0 && index < kStandInPadSlots ? &state.pads[index] : nullptr;
    }

    // Call this without state.mutex held, or a callback that queries the manager would deadlock. A
    // callback must not register or unregister from inside OnDevicesChanged, because callbackMutex
    // is not recursive.
    void NotifyCallbacks()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.callbackMutex);
        for (IGamepadCallback* callback : state.callbacks)
            callback->OnDevicesChanged();
    }

    class StandInDevice : public IGamepadDevice
    {
    public:
        StandInDevice(int index, int identifier) : m_Index(index), m_Identifier(identifier) {}
        ~StandInDevice() override {}

        int GetIdentifier() override { return m_Identifier; }

        // The checks after the wait set the precedence: gone beats a read error, and a read error
        // beats queued events, which then stay in the queue undelivered.
        int ReadEvent(GamepadEvent* event) override
        {
            StandInState& state = State();
            std::unique_lock<std::mutex> lock(state.mutex);
            StandInPad& pad = state.pads[m_Index];
            // Counted before the wait, so reads that time out or fail count as well.
            pad.readCount++;
            // The wait gives up the mutex, which lets the controls change the pad meanwhile. The
            // reference stays valid because the pads sit in a fixed array and are assigned in
            // place.
            state.changed.wait_for(lock, kStandInReadWait, [&] { return !IsCurrent(pad) || pad.failReads || !pad.events.empty(); });
            if (!IsCurrent(pad))
                return kGamepadReadGone;
            if (pad.failReads)
                return kGamepadReadError;
            if (pad.events.empty())
                return kGamepadReadNoEvent;
            // A null event still takes the front entry off the queue.
            if (event != nullptr)
                *event = pad.events.front();
            pad.events.pop_front();
            return kGamepadReadOk;
        }

        // Answers at once from the scripted ranges. Either output may be null, and both are left
        // untouched on failure.
        int GetAxisRange(int code, int* minimum, int* maximum) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            StandInPad& pad = state.pads[m_Index];
            if (!IsCurrent(pad))
                return kGamepadReadGone;
            std::map<int, std::pair<int, int> >::const_iterator found = pad.ranges.find(code);
            if (found == pad.ranges.end())
                return kGamepadReadError;
            if (minimum != nullptr)
                *minimum = found->second.first;
            if (maximum != nullptr)
                *maximum = found->second.second;
            return kGamepadReadOk;
        }

    private:
        // The plugged flag alone is not enough: if pad 1 is unplugged and pad 2 is plugged at the
        // same index, a device opened for pad 1 must still report gone. Needs state.mutex held.
        bool IsCurrent(const StandInPad& pad) const { return pad.plugged && pad.identifier == m_Identifier; }

        int m_Index;
        int m_Identifier;
    };

    class StandInManager : public IGamepadManager
    {
    public:
        int GetDeviceInfo(int index, GamepadInfo* info) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            StandInPad* pad = PadAt(state, index);
            if (pad == nullptr || !pad->plugged || info == nullptr)
                return kGamepadReadError;
            // The zero fill supplies the terminator: strncpy copies at most 127 characters into
            // the 128 byte name, so a longer name is cut and still ends in a null.
            memset(info, 0, sizeof(*info));
            info->index = index;
            info->identifier = pad->identifier;
            strncpy(info->name, pad->name.c_str(), sizeof(info->name) - 1);
            return kGamepadReadOk;
        }

        // The identifier must still match, so a block read before a replug opens nothing. The
        // manager owns the device. Opening a pad twice gives two devices with one identifier that
        // draw from the same event queue.
        IGamepadDevice* OpenDevice(const GamepadInfo* info) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            StandInPad* pad = info != nullptr ? PadAt(state, info->index) : nullptr;
            if (pad == nullptr || !pad->plugged || pad->identifier != info->identifier)
                return nullptr;
            StandInDevice* device = new StandInDevice(info->index, info->identifier);
            m_Devices.push_back(device);
            state.openDevices++;
            return device;
        }

        // Frees one device per call, so a pad opened twice needs two releases. It looks only at
        // the manager's list, which is why it also works once the pad is unplugged; an unknown
        // identifier does nothing.
        void ReleaseDevice(int identifier) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            for (size_t i = 0; i < m_Devices.size(); i++)
            {
                if (m_Devices[i]->GetIdentifier() != identifier)
                    continue;
                delete m_Devices[i];
                m_Devices.erase(m_Devices.begin() + static_cast<long>(i));
                state.openDevices--;
                return;
            }
        }

        void RegisterCallback(IGamepadCallback* callback) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.callbackMutex);
            // A callback registered twice is stored once, so it gets one call per change and a
            // single unregister removes it.
            if (callback != nullptr && std::find(state.callbacks.begin(), state.callbacks.end(), callback) == state.callbacks.end())
                state.callbacks.push_back(callback);
        }

        void UnregisterCallback(IGamepadCallback* callback) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.callbackMutex);
            // Waits for a notification in progress, so the caller must not hold a lock that its
            // own OnDevicesChanged needs.
            state.callbacks.erase(std::remove(state.callbacks.begin(), state.callbacks.end(), callback), state.callbacks.end());
        }

        // Devices left open when the library is destroyed or reset.
        void ReleaseAllLocked(StandInState& state)
        {
            // The caller holds state.mutex. Pointers from OpenDevice dangle after this, so readers
            // must have stopped first.
            for (StandInDevice* device : m_Devices)
                delete device;
            state.openDevices -= static_cast<int>(m_Devices.size());
            m_Devices.clear();
        }

    private:
        std::vector<StandInDevice*> m_Devices;
    };

    StandInManager s_Manager;
}

extern "C"
{
    // Creates are not counted: one destroy undoes several. A refused create leaves the flag as it
    // was, so an earlier successful one still stands.
    bool Gamepad_Create()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.createSucceeds)
            return false;
        state.created = true;
        return true;
    }

    // Only the flag changes. Pads, callbacks and open devices stay, so the open device count still
    // shows what was not released.
    void Gamepad_Destroy()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.created = false;
    }

    PimGamepad::IGamepadManager* Gamepad_GetManager()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.created ? &s_Manager : nullptr;
    }

    void PimGamepadStandIn_Reset()
    {
        StandInState& state = State();
        {
            // This lock gets its own scope so that it is released before state.mutex is taken.
            std::lock_guard<std::mutex> lock(state.callbackMutex);
            state.callbacks.clear();
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        s_Manager.ReleaseAllLocked(state);
        for (StandInPad& pad : state.pads)
            pad = StandInPad();
        state.createSucceeds = true;
        state.created = false;
        state.changed.notify_all();
    }

    void PimGamepadStandIn_SetCreateResult(bool succeeds)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.createSucceeds = succeeds;
    }

    // Plugging over a plugged pad replaces it: devices of the old one report gone, and callbacks
    // run once, not twice. A bad index returns before any callback.
    void PimGamepadStandIn_Plug(int index, const char* name)
    {
        StandInState& state = State();
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            StandInPad* pad = PadAt(state, index);
            if (pad == nullptr)
                return;
            *pad = StandInPad();
            pad->plugged = true;
            pad->identifier = state.nextIdentifier++;
            pad->name = name != nullptr ? name : "";
            state.changed.notify_all();
        }
        NotifyCallbacks();
    }

    // An empty slot returns early without callbacks. The read count survives until the next plug
    // or reset.
    void PimGamepadStandIn_Unplug(int index)
    {
        StandInState& state = State();
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            StandInPad* pad = PadAt(state, index);
            if (pad == nullptr || !pad->plugged)
                return;
            pad->plugged = false;
            pad->events.clear();
            state.changed.notify_all();
        }
        NotifyCallbacks();
    }

    // Set ranges after plugging, since Plug discards those set before.
    void PimGamepadStandIn_SetAxisRange(int index, int code, int minimum, int maximum)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (StandInPad* pad = PadAt(state, index))
            pad->ranges[code] = std::make_pair(minimum, maximum);
    }

    // Events for an empty slot are dropped; kind and code are stored unchecked.
    void PimGamepadStandIn_QueueEvent(int index, int kind, int code, int value)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        StandInPad* pad = PadAt(state, index);
        if (pad == nullptr || !pad->plugged)
            return;
        GamepadEvent event;
        event.kind = kind;
        event.code = code;
        event.value = value;
        pad->events.push_back(event);
        // Waking just one waiter could pick another pad's reader, which would go back to sleep
        // while the right one waited out its time.
        state.changed.notify_all();
    }

    // Lasts until the slot is plugged again or reset.
    void PimGamepadStandIn_FailReads(int index)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (StandInPad* pad = PadAt(state, index))
            pad->failReads = true;
        state.changed.notify_all();
    }

    int PimGamepadStandIn_GetReadCount(int index)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        StandInPad* pad = PadAt(state, index);
        return pad != nullptr ? pad->readCount : 0;
    }

    int PimGamepadStandIn_GetQueuedEventCount(int index)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        StandInPad* pad = PadAt(state, index);
        return pad != nullptr ? static_cast<int>(pad->events.size()) : 0;
    }

    int PimGamepadStandIn_GetOpenDeviceCount()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.openDevices;
    }

    // Takes callbackMutex, so it must not be called from inside a callback.
    int PimGamepadStandIn_GetCallbackCount()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.callbackMutex);
        return static_cast<int>(state.callbacks.size());
    }

    bool PimGamepadStandIn_IsCreated()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.created;
    }
}
