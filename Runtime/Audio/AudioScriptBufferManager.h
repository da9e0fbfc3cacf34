#pragma once
// The managed float arrays that every script audio callback shares: one set
// for the script filters ("OnAudioFilterRead") and one for the sample
// readers of script-made clips, each guarded by its own lock, which the
// caller holds while it uses an array.
//
// A managed array's length word is never rewritten (the collector derives
// an object's size from it): each distinct element count gets an array of
// its own, made on first use and kept (block sizes are stable for a kit
// configuration). A request above the capacity answers null; callers work
// in chunks of at most the capacity. The DSP filter capacity is the kit's
// DSP buffer length times the larger of its output and maximum input
// channel counts, read at Init; the audio manager runs Init again after
// every kit start, so a larger buffer never meets smaller arrays.
//
// Life: constructed by the audio manager on first request; Cleanup (before
// a script domain unloads, and on destruction) frees every array under both
// locks, so no callback can be inside one; Init (after the domain loads
// again) sets the capacities and makes the full-size arrays. Between the
// two there are no arrays and the callbacks pass their blocks through.
//
// Threads: the Get calls run on any thread attached to the script runtime
// that holds the matching lock; Init and Cleanup on the main thread.
#include <vector>
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

namespace FMOD { class System; }

class AudioScriptBufferManager
{
public:
    enum { kPCMReadCapacity = 4096 };

    AudioScriptBufferManager();
    ~AudioScriptBufferManager();
    AudioScriptBufferManager(const AudioScriptBufferManager&) = delete;
    AudioScriptBufferManager& operator=(const AudioScriptBufferManager&) = delete;

    // Does nothing while audio is disabled (no kit system).
    void Init();
    void Cleanup();
    void BeforeDomainReload() { Cleanup(); }
    void DidReloadDomain() { Init(); }

    // An array of exactly count elements, or null (count 0, above the
    // capacity, no arrays in force, or no runtime). Returns the count of the
    // array handed out before. The caller holds GetDSPFilterLock() or
    // GetPCMReadLock() respectively.
    unsigned GetDSPFilterArray(unsigned count, ScriptingArrayPtr& array);
    unsigned GetPCMReadArray(unsigned count, ScriptingArrayPtr& array);

    Mutex& GetDSPFilterLock() { return m_DSPFilterLock; }
    Mutex& GetPCMReadLock() { return m_PCMReadLock; }
    unsigned GetDSPFilterCapacity() const { return m_DSPFilter.capacity; }
    unsigned GetPCMReadCapacity() const { return m_PCMRead.capacity; }
    bool HasArrays() const { return m_DSPFilter.capacity != 0; }

private:
    struct Pool
    {
        struct Entry
        {
            unsigned count;
            ScriptingGCHandle handle;
        };
        // Distinct counts kept at most; a further count replaces the oldest.
        enum { kMaxEntries = 16 };
        std::vector<Entry> entries;
        unsigned capacity = 0;
        unsigned lastCount = 0;
        size_t nextReplaced = 0;

        unsigned Get(unsigned count, ScriptingArrayPtr& array);
        void Release();
    };

    Pool m_DSPFilter;
    Pool m_PCMRead;
    Mutex m_DSPFilterLock;
    Mutex m_PCMReadLock;
};
