// The system: set-up, life cycle, memory callbacks, the error table, the
// recording fake's log, and the layer hooks.
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/KitInternal.h"
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace AudioKit
{
    // Turned on by FMOD_System_Create when it makes a recording system. Nothing here turns it off
    // again, so it stays true after that system is released.
    bool g_AnyRecorder = false;

    namespace
    {
        // The alloc and free callbacks are held in two separate atomics but belong together:
        // KitAlloc reads s_Free only after it has seen a callback in s_Alloc, so the order in
        // which FMOD_Memory_Initialize stores them matters.
        std::atomic<FMOD_MEMORY_ALLOCCALLBACK> s_Alloc{nullptr};
        std::atomic<FMOD_MEMORY_FREECALLBACK> s_Free{nullptr};
        // Bytes in live blocks, headers included, across all systems. KitAlloc adds and KitFree
        // subtracts the same header.bytes. Relaxed order is enough, because this is a plain count
        // that publishes no other data.
        std::atomic<size_t> s_LiveBytes{0};
        // The choice for systems still to be made. FMOD_System_Create reads it and does not reset
        // it, so it holds for every later system until SetNextSystem is called again.
        AudioKitLayer::Backend s_NextBackend = AudioKitLayer::Backend::Real;
        AudioKitLayer::OutputOverride s_NextOutput = AudioKitLayer::OutputOverride::None;
        // Ours: this layer's version number.
        const unsigned int kLayerVersion = 0x00044400;
        const unsigned int kMaxDSPBufferLength = 8192;

        // What a block remembers of its making, in front of it. The header's
        // room keeps the 16-byte alignment the engine's callbacks give.
        struct BlockHeader
        {
            FMOD_MEMORY_FREECALLBACK free; // null: the system heap
            uint32_t bytes;                // the whole block, header included
            FMOD_MEMORY_TYPE type;
        };
        // The fixed distance between the start of a block and the pointer the caller holds;
        // KitAlloc adds it and KitFree subtracts it. With 8-byte pointers the header fills it
        // exactly (8 + 4 + 4 = 16), so another field would need a larger room that is still a
        // multiple of 16.
        const size_t kBlockHeaderBytes = 16;
        static_assert(sizeof(BlockHeader) <= kBlockHeaderBytes, "the header fits its room");
        const char* const kSourceName = "audio kit layer";
    }

    // Gets size plus 16 bytes from the installed callback or from malloc, writes the header in
    // front and returns the address just behind it. A request for 100 bytes asks the allocator for
    // 116 and counts 116 as live. A request for 0 still gives a non-null pointer if the allocator
    // delivers. The result must go back through KitFree, since it is not the address the allocator
    // returned.
    void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type)
    {
        // The block length is kept in 32 bits, so the header must still fit below that limit. The
        // largest size let through is 4294967279, which makes a block of 4294967295 bytes; one
        // more would wrap to 0 in the cast below.
        if (size > 0xFFFFFFFFu - kBlockHeaderBytes)
            return nullptr;
        const uint32_t bytes = static_cast<uint32_t>(size + kBlockHeaderBytes);
        const FMOD_MEMORY_ALLOCCALLBACK alloc = s_Alloc.load(std::memory_order_acquire);
        // The free callback is picked now and stored with the block, so the block goes back to the
        // allocator it came from even if the callbacks are changed while it lives. Null stands for
        // malloc and free.
        const FMOD_MEMORY_FREECALLBACK release = alloc != nullptr ? s_Free.load(std::memory_order_acquire) : nullptr;
        void* block = alloc != nullptr ? alloc(bytes, type, kSourceName) : malloc(bytes);
        if (block == nullptr)
            return nullptr;
        BlockHeader header = {release, bytes, type};
        memcpy(block, &header, sizeof(header));
        s_LiveBytes.fetch_add(bytes, std::memory_order_relaxed);
        return static_cast<uint8_t*>(block) + kBlockHeaderBytes;
    }

    // Steps back 16 bytes to the real start of the block and releases it the way its header says,
    // not by the callbacks installed at present. A block malloc made before callbacks were
    // installed therefore still goes to free. Null is accepted and does nothing.
    void KitFree(void* pointer)
    {
        if (pointer == nullptr)
            return;
        void* block = static_cast<uint8_t*>(pointer) - kBlockHeaderBytes;
        BlockHeader header;
        // The header is copied out first, because the block that holds it is gone once the release
        // call returns.
        memcpy(&header, block, sizeof(header));
        s_LiveBytes.fetch_sub(header.bytes, std::memory_order_relaxed);
        if (header.free != nullptr)
            header.free(block, header.type, kSourceName);
        else
            free(block);
    }

    size_t KitLiveBytes() { return s_LiveBytes.load(std::memory_order_relaxed); }

    // Ends the process; control does not come back to the caller, so no code after the call has to
    // cope with a missing block.
    void KitOutOfMemory() { abort(); }

    // The owner must call Join before the object goes away. Destroying it with the thread still
    // marked as started ends the process.
    KitThread::~KitThread()
    {
        // A thread left running would outlive what it works on.
        if (m_Started)
            abort();
    }

    // Starts run(record) on a new thread. On success the record is left to the thread and discard
    // is not called; on failure discard gets the record and the process ends. One object holds one
    // thread at a time, but it can launch again after Join.
    void KitThread::Launch(void* (*run)(void*), void* record, void (*discard)(void*))
    {
        // m_Started is tested first so that a second launch never reaches pthread_create, which
        // would overwrite the handle of the thread that is already running.
        if (m_Started || pthread_create(&m_Thread, nullptr, run, record) != 0)
        {
            discard(record);
            abort();
        }
        m_Started = true;
    }

    // Waits for the thread to end. Without a started thread it returns at once, so calling it
    // twice is harmless. Clearing m_Started is what lets the destructor pass and allows another
    // Launch.
    void KitThread::Join()
    {
        if (!m_Started)
            return;
        pthread_join(m_Thread, nullptr);
        m_Started = false;
    }

    // Logs the call as name(args), then looks for a scripted answer. It returns true only when one
    // was queued for this name, and only then writes *result; on false the caller carries on with
    // its normal work. Systems without a recorder return false before anything is logged.
    bool RecordCall(SystemImpl* system, const char* name, const KitString& args, FMOD_RESULT* result)
    {
        if (system == nullptr || system->recorder == nullptr)
            return false;
        Recorder& r = *system->recorder;
        std::lock_guard<std::mutex> lock(r.lock);
        // Logged before the script is consulted, so calls answered by a scripted result show up in
        // the log too.
        r.log.push_back(KitString(name) + "(" + args + ")");
        auto it = r.scripted.find(name);
        if (it == r.scripted.end() || it->second.empty())
            return false;
        *result = it->second.front();
        // Each scripted result is used once, oldest first. If ScriptResult queued the same failure
        // twice for a name, the first two calls get it and the third finds the queue empty and
        // returns false.
        it->second.pop_front();
        return true;
    }

    // Turns a speaker mode into the number of output channels. Stereo and every other mode without
    // a case of its own come out as 2. init stores the answer in speakers, which in turn sizes the
    // blocks in RenderBlocks.
    int SpeakerCount(FMOD_SPEAKERMODE mode)
    {
        switch (mode)
        {
            case FMOD_SPEAKERMODE_MONO: return 1;
            case FMOD_SPEAKERMODE_QUAD: return 4;
            case FMOD_SPEAKERMODE_SURROUND: return 5;
            case FMOD_SPEAKERMODE_5POINT1: return 6;
            case FMOD_SPEAKERMODE_7POINT1: return 8;
            default: return 2;
        }
    }

    // Joins the two halves that getDSPClock hands out: hi = 1 and lo = 5 give 4294967301. The cast
    // has to come before the shift, since shifting a 32-bit value by 32 is undefined.
    uint64_t ClockFrom(unsigned int hi, unsigned int lo) { return (static_cast<uint64_t>(hi) << 32) | lo; }

    // Makes a unit and enters it in units, the list DestroyGraph walks and release checks for
    // emptiness. It takes no lock of its own; init calls it with mixLock held, because the list is
    // shared.
    UnitImpl* SystemImpl::NewUnit(UnitKind kind)
    {
        UnitImpl* unit = new UnitImpl();
        unit->system = this;
        unit->kind = kind;
        // Points the state back at its own unit, so code that is given only the state can reach
        // the unit.
        unit->state.instance = unit;
        units.push_back(unit);
        return unit;
    }

    // Makes a group together with its head unit. As with NewUnit, the caller sees to the locking.
    // The group is deleted by DestroyGraph, and its head goes there as one of the units. A null
    // name becomes an empty one.
    GroupImpl* SystemImpl::NewGroup(const char* name)
    {
        GroupImpl* group = new GroupImpl();
        group->system = this;
        group->name = name != nullptr ? name : "";
        group->head = NewUnit(UnitKind::Head);
        snprintf(group->head->description.name, sizeof(group->head->description.name), "%s", "ChannelGroup");
        // A new group has a single unit, which is head and tail at once. The tail unit points back
        // at its group through tailOf, so moving group->tail means moving that back pointer as
        // well.
        group->tail = group->head;
        group->head->tailOf = group;
        groups.push_back(group);
        return group;
    }

    // Takes the whole graph down in two passes: first every connection is cut, then units are
    // deleted or kept. Deleting in the first pass would leave connections of later units pointing
    // at freed ones. Both callers here, close and a failed init, hold mixLock. On an empty graph
    // it does nothing, so a repeated close is fine.
    void SystemImpl::DestroyGraph()
    {
        for (UnitImpl* unit : units)
        {
            // Walks a copy of the input list, because Disconnect takes connections out of the
            // graph while the loop is running.
            for (ConnectionImpl* c : KitVector<ConnectionImpl*>(unit->inputs))
                Disconnect(c);
            // The groups are deleted below while some units live on, so a kept unit must not go on
            // pointing at its group.
            unit->tailOf = nullptr;
        }
        // Units the caller made stay valid (disconnected) until it releases
        // them; the system's own go.
        KitVector<UnitImpl*> kept;
        for (UnitImpl* unit : units)
        {
            // The reverb is made with kind Effect and cannot be told from a caller's effect by its
            // kind, hence the comparison by pointer. This is also why reverbUnit may only be set
            // to null after this loop.
            if (unit->kind == UnitKind::Head || unit->kind == UnitKind::Output || unit == reverbUnit)
                delete unit;
            else
                kept.push_back(unit);
        }
        // The kept units stay registered with the system, and release looks at this list to decide
        // whether the system can go yet. The list swapped out holds plain pointers, so dropping it
        // deletes nothing.
        units.swap(kept);
        for (GroupImpl* g : groups)
            delete g;
        groups.clear();
        for (ReverbImpl* r : reverbs)
            delete r;
        reverbs.clear();
        channels.clear();
        events.clear();
        master = nullptr;
        outputUnit = nullptr;
        reverbUnit = nullptr;
    }
}

using namespace AudioKit;

// Sets the callbacks that KitAlloc uses from now on. Passing null for both goes back to the system
// heap; blocks made earlier are not touched.
FMOD_RESULT FMOD_Memory_Initialize(void* poolMemory, int poolLength, FMOD_MEMORY_ALLOCCALLBACK userAlloc, FMOD_MEMORY_REALLOCCALLBACK,
                                   FMOD_MEMORY_FREECALLBACK userFree, FMOD_MEMORY_TYPE)
{
    // A fixed pool is not offered; the engine always hands callbacks. The
    // layer never resizes a block, so the reallocation callback goes unused.
    if (poolMemory != nullptr || poolLength != 0)
        return FMOD_ERR_UNSUPPORTED;
    // Both callbacks or neither: a block from a user allocator given to free, or a malloc block
    // given to a user callback, would go to the wrong heap.
    if ((userAlloc == nullptr) != (userFree == nullptr))
        return FMOD_ERR_INVALID_PARAM;
    // Blocks already made keep the free call they were made with.
    s_Free.store(userFree, std::memory_order_release);
    // Stored after s_Free. When callbacks are first installed, a thread in KitAlloc that sees the
    // new alloc through its acquire load is then sure to see the matching free as well.
    s_Alloc.store(userAlloc, std::memory_order_release);
    return FMOD_OK;
}

// Makes a system that is not yet initialised, using the choices last given to SetNextSystem.
// System::release gives it back, perhaps with a delay while sounds or units are still held.
FMOD_RESULT FMOD_System_Create(FMOD::System** system)
{
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    SystemImpl* s = new SystemImpl();
    if (s_NextBackend == AudioKitLayer::Backend::Recording)
    {
        s->recording = true;
        s->recorder.reset(new Recorder());
        g_AnyRecorder = true;
    }
    // The value -1 is this layer's own mark for pull output, where no device or thread drives the
    // mix and RenderBlocks does. A recording system gets it whatever output was chosen. setOutput
    // leaves the mark alone and getOutput reports it as NOSOUND.
    s->outputType = s_NextOutput == AudioKitLayer::OutputOverride::Pull || s->recording ? -1 : FMOD_OUTPUTTYPE_AUTODETECT;
    *system = s;
    return FMOD_OK;
}

namespace
{
    // The kit has no debug output of its own; the level is kept for tests.
    std::atomic<unsigned int> s_DebugLevel{0};
}

FMOD_RESULT FMOD_Debug_SetLevel(FMOD_DEBUGLEVEL level)
{
    s_DebugLevel.store(static_cast<unsigned int>(level), std::memory_order_relaxed);
    return FMOD_OK;
}

unsigned int AudioKitLayer::GetDebugLevel()
{
    return s_DebugLevel.load(std::memory_order_relaxed);
}

namespace
{
    // One text per result code 0..95, indexed by the code. Every failure text
    // ends in one blank: the engine's log lines carry it as they are.
    const char* const kKitErrorTexts[] = {
        "No errors.",
        "The audio layer reported failure 1, which it has no use for. ",
        "The audio layer reported failure 2, which it has no use for. ",
        "The audio layer reported failure 3, which it has no use for. ",
        "The audio layer reported failure 4, which it has no use for. ",
        "The audio layer reported failure 5, which it has no use for. ",
        "The audio layer reported failure 6, which it has no use for. ",
        "The audio layer reported failure 7, which it has no use for. ",
        "The audio layer reported failure 8, which it has no use for. ",
        "The audio layer reported failure 9, which it has no use for. ",
        "No free channel was left to play the sound on. ",
        "The audio layer reported failure 11, which it has no use for. ",
        "The audio layer reported failure 12, which it has no use for. ",
        "The audio layer reported failure 13, which it has no use for. ",
        "The audio layer reported failure 14, which it has no use for. ",
        "The audio layer reported failure 15, which it has no use for. ",
        "The audio layer reported failure 16, which it has no use for. ",
        "The audio layer reported failure 17, which it has no use for. ",
        "The audio layer reported failure 18, which it has no use for. ",
        "The file could not be read or holds data it does not describe. ",
        "The file could not be positioned where the read needed it. ",
        "The audio layer reported failure 21, which it has no use for. ",
        "The file ended before the data its header announced. ",
        "The file was not found. ",
        "The audio layer reported failure 24, which it has no use for. ",
        "The data is in an unknown or damaged format. ",
        "The audio layer reported failure 26, which it has no use for. ",
        "The audio layer reported failure 27, which it has no use for. ",
        "The audio layer reported failure 28, which it has no use for. ",
        "The audio layer reported failure 29, which it has no use for. ",
        "The audio layer reported failure 30, which it has no use for. ",
        "The audio layer reported failure 31, which it has no use for. ",
        "The audio layer reported failure 32, which it has no use for. ",
        "The audio layer met an internal fault. ",
        "The audio layer reported failure 34, which it has no use for. ",
        "A number passed was not finite. ",
        "The object passed is no longer valid. ",
        "A parameter was out of range. ",
        "The audio layer reported failure 38, which it has no use for. ",
        "The audio layer reported failure 39, which it has no use for. ",
        "The audio layer reported failure 40, which it has no use for. ",
        "The audio layer reported failure 41, which it has no use for. ",
        "The audio layer reported failure 42, which it has no use for. ",
        "The audio layer ran out of memory. ",
        "The audio layer reported failure 44, which it has no use for. ",
        "The audio layer reported failure 45, which it has no use for. ",
        "The audio layer reported failure 46, which it has no use for. ",
        "The audio layer reported failure 47, which it has no use for. ",
        "The audio layer reported failure 48, which it has no use for. ",
        "The audio layer reported failure 49, which it has no use for. ",
        "The audio layer reported failure 50, which it has no use for. ",
        "The audio layer reported failure 51, which it has no use for. ",
        "The audio layer reported failure 52, which it has no use for. ",
        "The audio layer reported failure 53, which it has no use for. ",
        "The object is not ready yet. ",
        "The audio layer reported failure 55, which it has no use for. ",
        "The audio layer reported failure 56, which it has no use for. ",
        "The audio layer reported failure 57, which it has no use for. ",
        "The audio layer reported failure 58, which it has no use for. ",
        "The audio layer reported failure 59, which it has no use for. ",
        "The audio output could not be started. ",
        "The audio layer reported failure 61, which it has no use for. ",
        "The audio layer reported failure 62, which it has no use for. ",
        "The audio layer reported failure 63, which it has no use for. ",
        "The audio layer reported failure 64, which it has no use for. ",
        "The audio layer reported failure 65, which it has no use for. ",
        "The audio layer reported failure 66, which it has no use for. ",
        "The audio layer reported failure 67, which it has no use for. ",
        "The audio layer reported failure 68, which it has no use for. ",
        "The audio layer reported failure 69, which it has no use for. ",
        "The audio layer reported failure 70, which it has no use for. ",
        "The audio layer reported failure 71, which it has no use for. ",
        "The audio layer reported failure 72, which it has no use for. ",
        "The audio layer reported failure 73, which it has no use for. ",
        "The audio layer reported failure 74, which it has no use for. ",
        "The audio layer reported failure 75, which it has no use for. ",
        "The audio layer reported failure 76, which it has no use for. ",
        "The audio layer reported failure 77, which it has no use for. ",
        "The audio layer reported failure 78, which it has no use for. ",
        "The audio system is not initialised. ",
        "The operation is not supported here. ",
        "The audio layer reported failure 81, which it has no use for. ",
        "The audio layer reported failure 82, which it has no use for. ",
        "The audio layer reported failure 83, which it has no use for. ",
        "The audio layer reported failure 84, which it has no use for. ",
        "The audio layer reported failure 85, which it has no use for. ",
        "The audio layer reported failure 86, which it has no use for. ",
        "The audio layer reported failure 87, which it has no use for. ",
        "The audio layer reported failure 88, which it has no use for. ",
        "The audio layer reported failure 89, which it has no use for. ",
        "The audio layer reported failure 90, which it has no use for. ",
        "The audio layer reported failure 91, which it has no use for. ",
        "The audio layer reported failure 92, which it has no use for. ",
        "The audio layer reported failure 93, which it has no use for. ",
        "The audio layer reported failure 94, which it has no use for. ",
        "The audio layer reported failure 95, which it has no use for. ",
    };
    // The texts are found by position, so a line added or dropped would shift all later ones. This
    // catches a wrong count, but not two texts that have changed places.
    static_assert(sizeof(kKitErrorTexts) / sizeof(kKitErrorTexts[0]) == 96, "one text per result code 0..95");
}

// Looks the text up by code: 23 gives "The file was not found. ", while -1 and 96 fall outside the
// table and give "Unknown error.". The strings are static; the caller must not free them.
const char* FMOD_ErrorString(FMOD_RESULT result)
{
    const int count = static_cast<int>(sizeof(kKitErrorTexts) / sizeof(kKitErrorTexts[0]));
    return result >= 0 && result < count ? kKitErrorTexts[result] : "Unknown error.";
}

namespace FMOD
{
    // Closes the system, then deletes it if nothing the caller holds still refers to it. Sounds
    // count here as well as units: while either is left, the object stays alive with released set.
    FMOD_RESULT System::release()
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::release");
        close();
        // Worked out under the lock but acted on after it: mixLock is a member of the system, so
        // the guard has to let go before the delete.
        bool last;
        {
            MixGuard lock(s->mixLock);
            s->released = true;
            last = s->units.empty() && s->liveSounds == 0;
        }
        // Units still held by the caller keep the system until their release.
        if (last)
            delete s;
        return FMOD_OK;
    }

    // Takes effect at init, which picks the output object from this value, and is therefore
    // refused once initialised. Only automatic choice and no sound are accepted; other types
    // return FMOD_ERR_UNSUPPORTED.
    FMOD_RESULT System::setOutput(FMOD_OUTPUTTYPE output)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setOutput", output);
        if (s->initialised)
            return FMOD_ERR_UNSUPPORTED;
        if (output != FMOD_OUTPUTTYPE_AUTODETECT && output != FMOD_OUTPUTTYPE_NOSOUND)
            return FMOD_ERR_UNSUPPORTED;
        if (s->outputType != -1) // the pull output of a test stays
            s->outputType = output;
        return FMOD_OK;
    }

    FMOD_RESULT System::getOutput(FMOD_OUTPUTTYPE* output)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getOutput", output);
        if (output == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *output = s->outputType == -1 ? FMOD_OUTPUTTYPE_NOSOUND : s->outputType;
        return FMOD_OK;
    }

    // A recording system reports the list given to SetRecordingDrivers, a pull system has no
    // driver at all, and otherwise there is one driver or none, depending on whether SDL finds a
    // device.
    FMOD_RESULT System::getNumDrivers(int* numDrivers)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getNumDrivers", numDrivers);
        if (numDrivers == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if (s->recording)
            *numDrivers = static_cast<int>(s->recordingDrivers.size());
        else
            *numDrivers = s->outputType == -1 ? 0 : (SDLDeviceAvailable() ? 1 : 0);
        return FMOD_OK;
    }

    FMOD_RESULT System::getDriverInfo(int id, char* name, int nameLength, FMOD_GUID* guid)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getDriverInfo", id, name, nameLength, guid);
        // Starts at 0 so that every id is refused if the count cannot be had. The range check that
        // follows also protects the index into recordingDrivers further down.
        int count = 0;
        getNumDrivers(&count);
        if (id < 0 || id >= count)
            return FMOD_ERR_INVALID_PARAM;
        // snprintf cuts the name to fit and always ends it with a zero: a nameLength of 4 gives
        // "SDL".
        if (name != nullptr && nameLength > 0)
            snprintf(name, static_cast<size_t>(nameLength), "%s", "SDL audio device");
        if (guid != nullptr && s->recording)
            *guid = s->recordingDrivers[static_cast<size_t>(id)];
        else if (guid != nullptr)
            memset(guid, 0, sizeof(*guid)); // SDL 1.2 has no device identity
        return FMOD_OK;
    }

    // The answers are fixed and do not depend on the driver: no capability flags, a rate of 48000
    // and stereo. Null outputs are skipped.
    FMOD_RESULT System::getDriverCaps(int id, FMOD_CAPS* caps, int* controlPanelOutputRate, FMOD_SPEAKERMODE* speakerMode)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getDriverCaps", id, caps, controlPanelOutputRate, speakerMode);
        if (caps != nullptr)
            *caps = 0;
        if (controlPanelOutputRate != nullptr)
            *controlPanelOutputRate = 48000;
        if (speakerMode != nullptr)
            *speakerMode = FMOD_SPEAKERMODE_STEREO;
        return FMOD_OK;
    }

    FMOD_RESULT System::setDriver(int driver)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setDriver", driver);
        if (driver < -1)
            return FMOD_ERR_INVALID_PARAM;
        // -1 is accepted and stored as driver 0, so getDriver returns 0 after setDriver(-1).
        s->driver = driver < 0 ? 0 : driver;
        return FMOD_OK;
    }

    FMOD_RESULT System::getDriver(int* driver)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getDriver", driver);
        if (driver == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *driver = s->driver;
        return FMOD_OK;
    }

    // Unlike the format and buffer settings this may change while the system runs, so the value is
    // written under mixLock. 0 is allowed; 4096 is the upper limit.
    FMOD_RESULT System::setSoftwareChannels(int numSoftwareChannels)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setSoftwareChannels", numSoftwareChannels);
        if (numSoftwareChannels < 0 || numSoftwareChannels > 4096)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(s->mixLock);
        s->softwareChannels = numSoftwareChannels;
        return FMOD_OK;
    }

    FMOD_RESULT System::getSoftwareChannels(int* numSoftwareChannels)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getSoftwareChannels", numSoftwareChannels);
        if (numSoftwareChannels == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numSoftwareChannels = s->softwareChannels;
        return FMOD_OK;
    }

    // Fixed once init has run, since the mix is built on these values. The output channel count is
    // only checked for range here; the number in use comes from the speaker mode, which init turns
    // into speakers.
    FMOD_RESULT System::setSoftwareFormat(int sampleRate, FMOD_SOUND_FORMAT format, int numOutputChannels, int maxInputChannels,
                                          FMOD_DSP_RESAMPLER resampleMethod)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setSoftwareFormat", sampleRate, format, numOutputChannels, maxInputChannels, resampleMethod);
        if (s->initialised)
            return FMOD_ERR_UNSUPPORTED;
        if (sampleRate < 8000 || sampleRate > 192000 || maxInputChannels < 0 || maxInputChannels > 16 || numOutputChannels < 0 ||
            numOutputChannels > 8 || resampleMethod < FMOD_DSP_RESAMPLER_NOINTERP || resampleMethod > FMOD_DSP_RESAMPLER_SPLINE)
            return FMOD_ERR_INVALID_PARAM;
        // A size of 0 bytes per sample marks a format the layer cannot lay out in memory.
        if (BytesPerSample(format) == 0)
            return FMOD_ERR_INVALID_PARAM;
        s->rate = sampleRate;
        s->format = format;
        s->maxInputChannels = maxInputChannels;
        s->resampler = resampleMethod;
        return FMOD_OK;
    }

    // Any pointer may be null and is then skipped. The bits follow from the format, so 2 bytes per
    // sample are reported as 16. The channel count is the one init worked out from the speaker
    // mode.
    FMOD_RESULT System::getSoftwareFormat(int* sampleRate, FMOD_SOUND_FORMAT* format, int* numOutputChannels, int* maxInputChannels,
                                          FMOD_DSP_RESAMPLER* resampleMethod, int* bits)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getSoftwareFormat", sampleRate, format, numOutputChannels, maxInputChannels, resampleMethod, bits);
        if (sampleRate) *sampleRate = s->rate;
        if (format) *format = s->format;
        if (numOutputChannels) *numOutputChannels = s->speakers;
        if (maxInputChannels) *maxInputChannels = s->maxInputChannels;
        if (resampleMethod) *resampleMethod = s->resampler;
        if (bits) *bits = BytesPerSample(s->format) * 8;
        return FMOD_OK;
    }

    // Sets the block the mixer works in, from 16 to 8192 samples, and 2 to 16 buffers of it. A
    // length of 1024 with 4 buffers makes 4096 samples in all. It is refused after init, so
    // blockLength can be relied on not to change while blocks are rendered.
    FMOD_RESULT System::setDSPBufferSize(unsigned int bufferLength, int numBuffers)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setDSPBufferSize", bufferLength, numBuffers);
        if (s->initialised)
            return FMOD_ERR_UNSUPPORTED;
        if (bufferLength < 16 || bufferLength > kMaxDSPBufferLength || numBuffers < 2 || numBuffers > 16)
            return FMOD_ERR_INVALID_PARAM;
        s->blockLength = bufferLength;
        s->numBuffers = numBuffers;
        return FMOD_OK;
    }

    FMOD_RESULT System::getDSPBufferSize(unsigned int* bufferLength, int* numBuffers)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getDSPBufferSize", bufferLength, numBuffers);
        if (bufferLength) *bufferLength = s->blockLength;
        if (numBuffers) *numBuffers = s->numBuffers;
        return FMOD_OK;
    }

    FMOD_RESULT System::setFileSystem(FMOD_FILE_OPENCALLBACK userOpen, FMOD_FILE_CLOSECALLBACK userClose, FMOD_FILE_READCALLBACK userRead,
                                      FMOD_FILE_SEEKCALLBACK userSeek, FMOD_FILE_ASYNCREADCALLBACK userAsyncRead,
                                      FMOD_FILE_ASYNCCANCELCALLBACK userAsyncCancel, int blockAlign)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setFileSystem", (void*)userOpen, (void*)userClose, (void*)userRead, (void*)userSeek, (void*)userAsyncRead,
                   (void*)userAsyncCancel, blockAlign);
        if (userAsyncRead != nullptr || userAsyncCancel != nullptr)
            return FMOD_ERR_UNSUPPORTED;
        // An open callback needs close, read and seek beside it, because a file opened by the
        // user's code can only be handled by that same code. With a null open the other three are
        // optional, which is how the callbacks are taken out again.
        if (userOpen != nullptr && (userClose == nullptr || userRead == nullptr || userSeek == nullptr))
            return FMOD_ERR_INVALID_PARAM;
        s->fileOpen = userOpen;
        s->fileClose = userClose;
        s->fileRead = userRead;
        s->fileSeek = userSeek;
        return FMOD_OK;
    }

    // Must come before init, which reads the mode once to fix the number of speakers; a later
    // change would no longer match the blocks being rendered.
    FMOD_RESULT System::setSpeakerMode(FMOD_SPEAKERMODE speakerMode)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setSpeakerMode", speakerMode);
        if (s->initialised)
            return FMOD_ERR_UNSUPPORTED;
        if (speakerMode < FMOD_SPEAKERMODE_MONO || speakerMode > FMOD_SPEAKERMODE_PROLOGIC)
            return FMOD_ERR_INVALID_PARAM;
        s->speakerMode = speakerMode;
        return FMOD_OK;
    }

    FMOD_RESULT System::getSpeakerMode(FMOD_SPEAKERMODE* speakerMode)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getSpeakerMode", speakerMode);
        if (speakerMode == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *speakerMode = s->speakerMode;
        return FMOD_OK;
    }

    FMOD_RESULT System::setCallback(FMOD_SYSTEM_CALLBACK callback)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setCallback", (void*)callback);
        s->callback = callback;
        return FMOD_OK;
    }

    FMOD_RESULT System::setStreamBufferSize(unsigned int fileBufferSize, FMOD_TIMEUNIT fileBufferSizeType)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::setStreamBufferSize", fileBufferSize, fileBufferSizeType);
        // The upper limit, 64u << 20, is 67108864, or 64 MiB.
        if (fileBufferSize < 1024 || fileBufferSize > (64u << 20))
            return FMOD_ERR_INVALID_PARAM;
        s->streamBufferBytes = fileBufferSize;
        return FMOD_OK;
    }

    FMOD_RESULT System::getVersion(unsigned int* version)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getVersion", version);
        if (version == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *version = kLayerVersion;
        return FMOD_OK;
    }

    // Builds the graph and the channels, then starts the output that drives them. Locks are taken
    // in the order createLock, then mixLock, as in close; the reverse order elsewhere could
    // deadlock. If the output does not start, everything is undone and init may be tried again.
    FMOD_RESULT System::init(int maxChannels, FMOD_INITFLAGS flags, void* extraDriverData)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::init", maxChannels, flags, extraDriverData);
        if (maxChannels <= 0 || maxChannels > 4096)
            return FMOD_ERR_INVALID_PARAM;
        // Creation waits for a whole init, as it does for a whole close.
        std::lock_guard<std::mutex> create(s->createLock);
        if (s->initialised)
            return FMOD_ERR_UNSUPPORTED;
        {
            MixGuard lock(s->mixLock);
            // Has to be set before anything is rendered, since it gives the number of floats per
            // sample position in a block.
            s->speakers = SpeakerCount(s->speakerMode);
            s->clock = 0;
            s->blocks = 0;
            s->outputUnit = s->NewUnit(UnitKind::Output);
            snprintf(s->outputUnit->description.name, sizeof(s->outputUnit->description.name), "%s", "FMOD SoundCard Unit");
            s->master = s->NewGroup("FMOD master group");
            s->master->keepsWave = true;
            s->reverbUnit = s->NewUnit(UnitKind::Effect);
            s->reverbUnit->type = FMOD_DSP_TYPE_SFXREVERB;
            s->reverbUnit->effect = MakeEffect(FMOD_DSP_TYPE_SFXREVERB);
            snprintf(s->reverbUnit->description.name, sizeof(s->reverbUnit->description.name), "%s", "SFX Reverb");
            // The reverb reads the system's shared send buffer through this pointer. The buffer is
            // a member of the system, so the pointer holds as long as the unit does.
            s->reverbUnit->sendInput = &s->sendInput;
            // Fed by the channels' sends: its output is the wet part only.
            s->reverbUnit->effect->SetParameter(0, -10000.0f);
            // The output unit is fed from two sides, the master group's head and the reverb. The
            // reverb is joined to it directly and so does not run through the master group.
            Connect(s->outputUnit, s->master->head);
            Connect(s->outputUnit, s->reverbUnit);
            // Makes all channels up front, maxChannels of them, each with an index equal to its
            // place in the list: 32 channels get indices 0 to 31.
            for (int i = 0; i < maxChannels; i++)
            {
                s->channels.emplace_back(new ChannelImpl());
                s->channels.back()->system = s;
                s->channels.back()->index = i;
            }
            // Set while mixLock is still held and before the output starts, so an output that asks
            // for a block straight away finds a complete graph.
            s->initialised = true;
        }
        // s->output stays null for a pull system, and that is what RenderBlocks checks before it
        // agrees to render.
        if (s->outputType == -1)
        {
            WavTeeOpen(s); // pull: the test renders
            return FMOD_OK;
        }
        s->output = s->outputType == FMOD_OUTPUTTYPE_NOSOUND ? MakeNoSoundOutput() : MakeSDLOutput();
        WavTeeOpen(s);
        // Comes last, because from here on another thread may be rendering. The graph, the
        // channels and the wave tee have to be in place by now.
        FMOD_RESULT result = s->output->Start(s);
        if (result != FMOD_OK)
        {
            // Undoes init in the reverse direction: the output goes first so that nothing renders,
            // then the tee, then the graph under its lock. Clearing initialised opens the way for
            // another init or other settings.
            s->output.reset();
            WavTeeClose();
            MixGuard lock(s->mixLock);
            s->DestroyGraph();
            s->initialised = false;
        }
        return result;
    }

    // Returns the system to the state before init; its settings are kept, and it can be
    // initialised again. It also works on a system that was never initialised, which release
    // relies on. The group pointers handed out before are dead afterwards. The loader is stopped
    // only after createLock has been let go.
    FMOD_RESULT System::close()
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::close");
        {
            std::lock_guard<std::mutex> create(s->createLock);
            // The output is stopped before the graph is touched, so no block is mixed from units
            // that are being deleted. This happens before mixLock is taken, so a mix that is
            // waiting for that lock can still finish.
            if (s->output != nullptr)
                s->output->Stop();
            s->output.reset();
            WavTeeClose();
            MixGuard lock(s->mixLock);
            s->DestroyGraph();
            s->streamThread.reset(); // its voices went with the graph
            s->initialised = false;
            // Sounds made before this point are recognisably stale.
            s->generation.fetch_add(1);
        }
        // Background opens end with it: no more can be asked for now.
        StopLoader(s);
        return FMOD_OK;
    }

    FMOD_RESULT System::set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::set3DSettings", dopplerScale, distanceFactor, rolloffScale);
        // Checked before the ranges, because every comparison with NaN is false and a NaN would
        // slip through the test below. A distance factor of 0 is refused, while 0 is allowed for
        // the rolloff and Doppler scales.
        if (!std::isfinite(dopplerScale) || !std::isfinite(distanceFactor) || !std::isfinite(rolloffScale))
            return FMOD_ERR_INVALID_FLOAT;
        if (distanceFactor <= 0.0f || rolloffScale < 0.0f || dopplerScale < 0.0f)
            return FMOD_ERR_INVALID_PARAM;
        s->dopplerScale = dopplerScale;
        s->distanceFactor = distanceFactor;
        s->rolloffScale = rolloffScale;
        return FMOD_OK;
    }

    FMOD_RESULT System::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::set3DRolloffCallback", (void*)callback);
        s->rolloff = callback;
        return FMOD_OK;
    }

    // There is one listener, number 0. Each null pointer leaves that part as it was, so a caller
    // can move the listener without repeating its orientation.
    FMOD_RESULT System::set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel, const FMOD_VECTOR* forward,
                                                const FMOD_VECTOR* up)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::set3DListenerAttributes", listener, pos, vel, forward, up);
        if (listener != 0)
            return FMOD_ERR_INVALID_PARAM;
        if (pos) s->listenerPos = *pos;
        if (vel) s->listenerVel = *vel;
        if (forward) s->listenerForward = *forward;
        if (up) s->listenerUp = *up;
        return FMOD_OK;
    }

    FMOD_RESULT System::get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward, FMOD_VECTOR* up)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::get3DListenerAttributes", listener, pos, vel, forward, up);
        if (listener != 0)
            return FMOD_ERR_INVALID_PARAM;
        if (pos) *pos = s->listenerPos;
        if (vel) *vel = s->listenerVel;
        if (forward) *forward = s->listenerForward;
        if (up) *up = s->listenerUp;
        return FMOD_OK;
    }

    // Valid only between init and close: init makes the master group and DestroyGraph deletes it,
    // so the pointer must be fetched again after a new init.
    FMOD_RESULT System::getMasterChannelGroup(ChannelGroup** channelGroup)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getMasterChannelGroup", channelGroup);
        if (channelGroup == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if (!s->initialised)
            return FMOD_ERR_UNINITIALIZED;
        *channelGroup = s->master;
        return FMOD_OK;
    }

    FMOD_RESULT System::getChannelsPlaying(int* count)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getChannelsPlaying", count);
        if (count == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // Holds the mixer off while counting, so the number belongs to one moment and the channel
        // list cannot be cleared during the walk.
        MixGuard lock(s->mixLock);
        int n = 0;
        for (auto& c : s->channels)
            n += c->playing ? 1 : 0;
        *count = n;
        return FMOD_OK;
    }

    // Splits the 64-bit clock into two halves: 4294967301 gives hi = 1 and lo = 5, and ClockFrom
    // puts them together again. Both are read under one lock; otherwise the clock could move on in
    // between and the halves would not match.
    FMOD_RESULT System::getDSPClock(unsigned int* hi, unsigned int* lo)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getDSPClock", hi, lo);
        if (hi == nullptr || lo == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(s->mixLock);
        *hi = static_cast<unsigned int>(s->clock >> 32);
        *lo = static_cast<unsigned int>(s->clock & 0xFFFFFFFFu);
        return FMOD_OK;
    }

    FMOD_RESULT System::getCPUUsage(float* dsp, float* stream, float* geometry, float* update, float* total)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getCPUUsage", dsp, stream, geometry, update, total);
        // Our own measurement: the mixer's share of the block period. Streams
        // decode inside the mix; geometry and update cost nothing here.
        const float mix = s->dspUsage.load(std::memory_order_relaxed);
        for (float* p : {stream, geometry, update})
            if (p != nullptr)
                *p = 0.0f;
        if (dsp != nullptr)
            *dsp = mix;
        if (total != nullptr)
            *total = mix;
        return FMOD_OK;
    }

    FMOD_RESULT System::getMemoryInfo(unsigned int, unsigned int, unsigned int* memoryUsed, FMOD_MEMORY_USAGE_DETAILS* details)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::getMemoryInfo", memoryUsed, details);
        // Every live block of the layer, as its allocator was asked for it
        // (the layer keeps one count for all systems; the engine makes one).
        const size_t bytes = std::min<size_t>(KitLiveBytes(), 0xFFFFFFFFu);
        if (memoryUsed != nullptr)
            *memoryUsed = static_cast<unsigned int>(bytes);
        if (details != nullptr)
        {
            // All the detail fields are cleared and the whole sum is put under system, as the
            // layer does not split its count by use.
            memset(details, 0, sizeof(*details));
            details->system = static_cast<unsigned int>(bytes);
        }
        return FMOD_OK;
    }

    // Neither this nor getUserData passes through the recorder, so these calls do not appear in
    // TakeLog and cannot be given a scripted result.
    FMOD_RESULT System::setUserData(void* userData)
    {
        Impl(this)->userData = userData;
        return FMOD_OK;
    }

    FMOD_RESULT System::getUserData(void** userData)
    {
        if (userData == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *userData = Impl(this)->userData;
        return FMOD_OK;
    }
}

namespace AudioKitLayer
{
    // Call this before FMOD_System_Create; systems that already exist do not change. The choice
    // stays in force, so a test that wants the normal output afterwards has to set it back to Real
    // and None.
    void SetNextSystem(Backend backend, OutputOverride output)
    {
        s_NextBackend = backend;
        s_NextOutput = output;
    }

    // Renders the given number of blocks on the calling thread, one after the other. It works only
    // for an initialised system without an output object, so that two callers do not advance the
    // same mix. A null destination still moves the system forward but drops the samples.
    FMOD_RESULT RenderBlocks(FMOD::System* system, unsigned int blocks, std::vector<float>* destination)
    {
        SystemImpl* s = Impl(system);
        if (s == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if (!s->initialised)
            return FMOD_ERR_UNINITIALIZED;
        if (s->output != nullptr)
            return FMOD_ERR_UNSUPPORTED; // a threaded output drives this system
        // One block is blockLength times speakers floats. With 1024 and 2 that is 2048, so three
        // blocks need 6144 floats and the second block starts at float 2048.
        const size_t blockFloats = static_cast<size_t>(s->blockLength) * static_cast<size_t>(s->speakers);
        // Sized once before the loop, since the pointers into the data would not survive a later
        // growth. Whatever the vector held before is replaced.
        if (destination != nullptr)
            destination->assign(blockFloats * blocks, 0.0f);
        for (unsigned int b = 0; b < blocks; b++)
            s->RenderBlock(destination != nullptr ? destination->data() + b * blockFloats : nullptr);
        return FMOD_OK;
    }

    // Hands over the log and empties it, so the next call returns only what was recorded since.
    // Without a system or a recorder the result is empty.
    std::vector<std::string> TakeLog(FMOD::System* system)
    {
        SystemImpl* s = Impl(system);
        std::vector<std::string> log;
        if (s == nullptr || s->recorder == nullptr)
            return log;
        std::lock_guard<std::mutex> lock(s->recorder->lock);
        for (const KitString& entry : s->recorder->log)
            log.emplace_back(entry.begin(), entry.end());
        s->recorder->log.clear();
        // Asks for the log's memory to be given back as well, as clear alone keeps the room.
        s->recorder->log.shrink_to_fit();
        return log;
    }

    // Queues a result for the next calls with this name, behind those already waiting. The name
    // must be written as it is recorded and without arguments, such as "System::init". A times of
    // 0 or less adds nothing.
    void ScriptResult(FMOD::System* system, const std::string& call, FMOD_RESULT result, int times)
    {
        SystemImpl* s = Impl(system);
        if (s == nullptr || s->recorder == nullptr)
            return;
        std::lock_guard<std::mutex> lock(s->recorder->lock);
        for (int i = 0; i < times; i++)
            s->recorder->scripted[KitString(call.begin(), call.end())].push_back(result);
    }

    // Replaces the list that getNumDrivers and getDriverInfo answer from: two entries give a count
    // of 2 and the valid ids 0 and 1. Systems that are not recording are refused, because they ask
    // SDL instead.
    FMOD_RESULT SetRecordingDrivers(FMOD::System* system, const std::vector<FMOD_GUID>& drivers)
    {
        SystemImpl* s = Impl(system);
        if (s == nullptr || !s->recording)
            return FMOD_ERR_INVALID_PARAM;
        s->recordingDrivers.assign(drivers.begin(), drivers.end());
        return FMOD_OK;
    }

    // Plays the part of the device: it runs the callback from setCallback directly on the calling
    // thread, so it has finished when this returns. Having no callback set is not an error, and
    // what the callback returns is not looked at.
    FMOD_RESULT RaiseDeviceListChanged(FMOD::System* system)
    {
        SystemImpl* s = Impl(system);
        if (s == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if (s->callback != nullptr)
            s->callback(reinterpret_cast<FMOD_SYSTEM*>(system), FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED, nullptr, nullptr);
        return FMOD_OK;
    }
}
