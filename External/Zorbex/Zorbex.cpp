// Our stand-in for the TV's host library: the "TV" state is a set of values
// the controls of ZorbexStandIn.h change, and every entry point the player
// calls leaves a line in the call log.
#include "External/Zorbex/ZorbexStandIn.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace
{
    // Plays the host library inside the process, so that the player can run and be tested without
    // a TV. One state object behind a single mutex holds what the library reports and what was
    // done to it. The interface classes hold no data of their own: their logging methods lock that
    // state, add a log line, then read or change it. The controls at the end take the same lock
    // but log nothing, so the log shows the player's calls alone. Changes therefore take effect at
    // once, even through an interface pointer fetched earlier.
    const unsigned kDefaultPlatformVersion = 1100;

    // One instance serves the whole process, and its fields are read and written only with the
    // mutex held. The initial values of the fields that ZorbexStandIn_Reset restores are repeated
    // there, so change both together.
    struct StandInState
    {
        // Not recursive: code that holds it must not call another entry point or control, or it
        // would deadlock.
        std::mutex mutex;
        unsigned platformVersion = kDefaultPlatformVersion;
        unsigned announcedVersion = 0;
        bool eventManagerAvailable = true;
        std::set<int> supportedEvents{kZXEventPointer, kZXEventGesture};
        std::set<int> enabledEvents;
        int gestureStatus = 0;
        std::string timeOnTV = "2026-01-01 00:00:00";
        std::string uid = "stand-in-uid";
        std::string duid = "stand-in-duid";
        int serverType = 0;
        // Backs the pointers the device information getters return; it has to outlive the call,
        // which a local string would not.
        std::string returnedString;
        // Blocks from ZorbexStandIn_AllocateUserEvent that are not freed yet. Membership here
        // decides whether ZX_FreeUserEvent may pass a pointer to free.
        std::set<void*> liveUserEvents;
        int freeCount = 0;
        std::string callLog;
    };

    // The local static is built on the first call, and once only even if several threads arrive
    // together, so callers need no set-up step.
    StandInState& State()
    {
        static StandInState s_State;
        return s_State;
    }

    // Appends one formatted line; the caller holds the mutex.
    void LogCallLocked(StandInState& state, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line longer than 255 characters is cut by vsnprintf, but the newline is added afterwards,
    // so each call still takes up exactly one line.
    void LogCallLocked(StandInState& state, const char* format, ...)
    {
        char line[256];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        state.callLog += line;
        state.callLog += '\n';
    }

    class StandInEventManager : public ZorbexEventManager::IZXEventManager
    {
    public:
        bool IsEventSupported(int kind) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "IsEventSupported(%d)", kind);
            return state.supportedEvents.count(kind) != 0;
        }
        void EnableEvent(int kind) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "EnableEvent(%d)", kind);
            // A set, not a counter: enabling a kind twice still needs just one DisableEvent. The
            // kind is not checked against supportedEvents.
            state.enabledEvents.insert(kind);
        }
        void DisableEvent(int kind) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "DisableEvent(%d)", kind);
            state.enabledEvents.erase(kind);
        }
        // The interface declares these pure virtual, so they need bodies for the class to be
        // instantiated. They neither log nor touch the state.
        void ReservedSlot0() override {}
        void ReservedSlot1() override {}
        void ActivatePointer() override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "ActivatePointer()");
        }
    };

    class StandInGestureRecognition : public ZorbexGestureRecognition::IZXGestureRecognition
    {
    public:
        void GetGestureStatus(int* status) override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "GetGestureStatus()");
            // With a null pointer the call is still logged, but nothing is written.
            if (status != nullptr)
                *status = state.gestureStatus;
        }
        // Only leaves a log line. The recogniser is a static object, so the pointer stays usable
        // and GetInstance gives the same one again.
        void ReleaseInstance() override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "IZXGestureRecognition::ReleaseInstance()");
        }
    };

    class StandInOpenAPI : public ZorbexOpenAPI::IZXOpenAPI
    {
    public:
        const char* GetTimeOnTV() override { return Return("GetTimeOnTV()", &StandInState::timeOnTV); }
        const char* GetUid() override { return Return("GetUid()", &StandInState::uid); }
        const char* GetDUid() override { return Return("GetDUid()", &StandInState::duid); }
        int GetServerType() override
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "GetServerType()");
            return state.serverType;
        }

    private:
        // Shared by the three string getters; the member pointer picks the field to report. The
        // text is copied while the lock is held, so a later ZorbexStandIn_SetDeviceInfo does not
        // alter what the caller was given, but the next string getter, whichever it is, overwrites
        // it.
        const char* Return(const char* call, std::string StandInState::*field)
        {
            StandInState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            LogCallLocked(state, "%s", call);
            state.returnedString = state.*field;
            return state.returnedString.c_str();
        }
    };

    // The instance functions below hand out these objects. They last as long as the process, so
    // callers do not own them, and the protected destructors of the interfaces keep callers from
    // deleting them.
    StandInEventManager s_EventManager;
    StandInGestureRecognition s_GestureRecognition;
    StandInOpenAPI s_OpenAPI;
}

unsigned Get_Zorbex_Platform_Version()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    LogCallLocked(state, "Get_Zorbex_Platform_Version()");
    return state.platformVersion;
}

void Set_USE_ZX_Pfm_VER(unsigned version)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    LogCallLocked(state, "Set_USE_ZX_Pfm_VER(%u)", version);
    state.announcedVersion = version;
}

void ZX_FreeUserEvent(void* data)
{
    StandInState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Logs a word instead of the address, which would differ from run to run and make logs
    // impossible to compare.
    LogCallLocked(state, "ZX_FreeUserEvent(%s)", data != nullptr ? "block" : "null");
    if (data == nullptr)
        return;
    // Only blocks this library handed out are freed: anything else would be
    // a fault of the caller, which the count then shows.
    if (state.liveUserEvents.erase(data) == 0)
        return;
    free(data);
    state.freeCount++;
}

ZorbexEventManager::IZXEventManager* ZorbexEventManager::IZXEventManager::ZX_GetInstance()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    LogCallLocked(state, "IZXEventManager::ZX_GetInstance()");
    // Availability affects only this lookup; a manager fetched earlier goes on working after it is
    // switched off.
    return state.eventManagerAvailable ? &s_EventManager : nullptr;
}

ZorbexGestureRecognition::IZXGestureRecognition* ZorbexGestureRecognition::IZXGestureRecognition::GetInstance()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    LogCallLocked(state, "IZXGestureRecognition::GetInstance()");
    return &s_GestureRecognition;
}

ZorbexOpenAPI::IZXOpenAPI* ZorbexOpenAPI::IZXOpenAPI::GetInstance()
{
    StandInState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    LogCallLocked(state, "IZXOpenAPI::GetInstance()");
    return &s_OpenAPI;
}

extern "C"
{
    void ZorbexStandIn_Reset()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.platformVersion = kDefaultPlatformVersion;
        state.announcedVersion = 0;
        state.eventManagerAvailable = true;
        state.supportedEvents = {kZXEventPointer, kZXEventGesture};
        state.enabledEvents.clear();
        state.gestureStatus = 0;
        // Blocks still live are released here, so pointers to them must not be used after a reset.
        // They do not enter the free count, which restarts at 0.
        for (void* block : state.liveUserEvents)
            free(block);
        state.liveUserEvents.clear();
        state.freeCount = 0;
        state.callLog.clear();
    }

    void ZorbexStandIn_SetPlatformVersion(unsigned version)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.platformVersion = version;
    }

    void ZorbexStandIn_SetEventManagerAvailable(bool available)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.eventManagerAvailable = available;
    }

    // Null kinds or a count of 0 or less leaves no kind supported. Kinds already enabled stay
    // enabled.
    void ZorbexStandIn_SetSupportedEvents(const int* kinds, int count)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.supportedEvents.clear();
        for (int i = 0; kinds != nullptr && i < count; i++)
            state.supportedEvents.insert(kinds[i]);
    }

    void ZorbexStandIn_SetGestureStatus(int status)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.gestureStatus = status;
    }

    void ZorbexStandIn_SetDeviceInfo(const char* timeOnTV, const char* uid, const char* duid, int serverType)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Null becomes an empty string, since a std::string must not be assigned from a null
        // pointer.
        state.timeOnTV = timeOnTV != nullptr ? timeOnTV : "";
        state.uid = uid != nullptr ? uid : "";
        state.duid = duid != nullptr ? duid : "";
        state.serverType = serverType;
    }

    unsigned ZorbexStandIn_GetAnnouncedVersion()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.announcedVersion;
    }

    bool ZorbexStandIn_IsEventEnabled(int kind)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.enabledEvents.count(kind) != 0;
    }

    void* ZorbexStandIn_AllocateUserEvent(unsigned size)
    {
        // Zero-filled. A size of 0 is raised to 1, because calloc may answer a zero-size request
        // with null, which callers would take for a failed allocation.
        void* block = calloc(1, size > 0 ? size : 1);
        if (block == nullptr)
            return nullptr;
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.liveUserEvents.insert(block);
        return block;
    }

    int ZorbexStandIn_GetLiveUserEventCount()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return static_cast<int>(state.liveUserEvents.size());
    }

    int ZorbexStandIn_GetFreeCount()
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.freeCount;
    }

    // Call with a null buffer first to learn the length, then with length + 1 bytes. The result
    // leaves out the terminator, so a result of size or more means the copy was cut.
    int ZorbexStandIn_CopyCallLog(char* buffer, int size)
    {
        StandInState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        const int length = static_cast<int>(state.callLog.size());
        if (buffer != nullptr && size > 0)
        {
            // Keeps one byte for the terminator: with a log of 30 characters and a size of 8, 7
            // are copied, buffer[7] becomes the terminator and 30 is returned.
            const int copied = length < size - 1 ? length : size - 1;
            memcpy(buffer, state.callLog.data(), static_cast<size_t>(copied));
            buffer[copied] = '\0';
        }
        return length;
    }
}
