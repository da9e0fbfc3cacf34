/*
 * Lends managed float arrays of exact lengths to the audio callbacks from two pools, each a short
 * list of collector handles searched by element count. Init takes the capacities from the kit and
 * asks each pool for its full-size array first, which puts that array in slot 0; later Get calls
 * add or replace entries behind it. Cleanup empties both pools and zeroes their capacities, so Get
 * answers null until Init has run again.
 */
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include <algorithm>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
    ScriptingArrayPtr NewFloatArray(unsigned count)
    {
        ScriptingManager* scripting = GetScriptingManagerPtr();
        ScriptingClassPtr single = scripting != nullptr ? scripting->GetCommonClasses().systemSingle : nullptr;
        return single != nullptr ? scripting_array_new(single, sizeof(float), count) : nullptr;
    }
}

unsigned AudioScriptBufferManager::Pool::Get(unsigned count, ScriptingArrayPtr& array)
{
    // Read before anything changes, so a failed request also returns the count of the last one
    // that succeeded, and leaves lastCount as it was.
    const unsigned previous = lastCount;
    array = nullptr;
    if (count == 0 || count > capacity)
        return previous;
    for (const Entry& entry : entries)
        if (entry.count == count)
        {
            array = reinterpret_cast<ScriptingArrayPtr>(scripting_gchandle_get_target(entry.handle));
            lastCount = count;
            return previous;
        }
    ScriptingArrayPtr made = NewFloatArray(count);
    if (made == nullptr)
        return previous;
    // The pool stores a handle, not the pointer, because the collector does not look into this
    // native vector.
    const Entry entry = {count, scripting_gchandle_new(reinterpret_cast<ScriptingObjectPtr>(made))};
    if (entries.size() < kMaxEntries)
        entries.push_back(entry);
    else
    {
        // The first entries are the full-size arrays made at Init; only the
        // later ones take turns.
        const size_t slot = 1 + nextReplaced % (kMaxEntries - 1);
        // With 16 entries, nextReplaced 0 gives slot 1, 14 gives slot 15, and 15 wraps round to
        // slot 1.
        nextReplaced++;
        scripting_gchandle_free(entries[slot].handle);
        entries[slot] = entry;
    }
    array = made;
    lastCount = count;
    return previous;
}

void AudioScriptBufferManager::Pool::Release()
{
    for (const Entry& entry : entries)
        scripting_gchandle_free(entry.handle);
    entries.clear();
    capacity = 0;
    lastCount = 0;
    nextReplaced = 0;
}

AudioScriptBufferManager::AudioScriptBufferManager()
{
    m_DSPFilter.entries.reserve(Pool::kMaxEntries);
    m_PCMRead.entries.reserve(Pool::kMaxEntries);
    Init();
}

AudioScriptBufferManager::~AudioScriptBufferManager()
{
    Cleanup();
}

void AudioScriptBufferManager::Init()
{
    FMOD::System* system = GetAudioKitSystem();
    if (system == nullptr)
        return;
    Mutex::AutoLock filterLock(m_DSPFilterLock);
    Mutex::AutoLock readLock(m_PCMReadLock);
    unsigned int bufferLength = 0;
    int outputChannels = 0, maxInputChannels = 0;
    system->getDSPBufferSize(&bufferLength, nullptr);
    system->getSoftwareFormat(nullptr, nullptr, &outputChannels, &maxInputChannels, nullptr, nullptr);
    m_PCMRead.Release();
    m_DSPFilter.Release();
    m_PCMRead.capacity = kPCMReadCapacity;
    // A buffer of 1024 frames with 2 outputs and 6 inputs gives 6144 floats; the inner 1 keeps the
    // capacity above 0 should both channel counts read 0.
    m_DSPFilter.capacity = bufferLength * static_cast<unsigned>(std::max(1, std::max(outputChannels, maxInputChannels)));
    ScriptingArrayPtr array = nullptr;
    m_PCMRead.Get(m_PCMRead.capacity, array);
    m_DSPFilter.Get(m_DSPFilter.capacity, array);
}

void AudioScriptBufferManager::Cleanup()
{
    // Under both locks, in Init's order: a callback is never inside an array
    // that goes.
    Mutex::AutoLock filterLock(m_DSPFilterLock);
    Mutex::AutoLock readLock(m_PCMReadLock);
    m_PCMRead.Release();
    m_DSPFilter.Release();
}

unsigned AudioScriptBufferManager::GetDSPFilterArray(unsigned count, ScriptingArrayPtr& array)
{
    return m_DSPFilter.Get(count, array);
}

unsigned AudioScriptBufferManager::GetPCMReadArray(unsigned count, ScriptingArrayPtr& array)
{
    return m_PCMRead.Get(count, array);
}
