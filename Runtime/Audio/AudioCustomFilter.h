#pragma once
// A script component acting as an audio filter: its class defines
// "OnAudioFilterRead", and the filter owns a kit DSP unit whose read callback
// hands every block of samples to that method as a managed float array with
// the channel count, then copies the array back into the kit's output. The
// unit is created bypassed; the component clears the bypass when it is
// enabled and sets it when it is disabled. A disabled component, a missing
// script object or a script exception leaves the block's output unwritten.
//
// Main thread, except readCallback, which runs on the kit's mixer thread and
// attaches that thread to the scripting runtime for the call.
#include <atomic>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class DozuZerorarod;
class AudioSource;

class AudioCustomFilter
{
public:
    explicit AudioCustomFilter(DozuZerorarod* behaviour);
    virtual ~AudioCustomFilter();
    AudioCustomFilter(const AudioCustomFilter&) = delete;
    AudioCustomFilter& operator=(const AudioCustomFilter&) = delete;

    // Makes the unit (bypassed) when there is none and the audio module's
    // kit system exists.
    void Init();
    FMOD::DSP* GetOrCreateDSP();
    FMOD::DSP* GetDSP() const { return m_DSP; }
    // Releases the unit (re-created on the next request).
    void Cleanup();
    // Returns once no read callback of this filter is running.
    void WaitForScriptCallback() const;
    DozuZerorarod* GetBehaviour() const { return m_Behaviour; }
    // The source that plays this filter as its sound (no clip), or null.
    AudioSource* GetPlayingSource() const { return m_PlayingSource; }
    void SetPlayingSource(AudioSource* source) { m_PlayingSource = source; }

    static FMOD_RESULT readCallback(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length, int inChannels,
                                    int outChannels);

private:
    // The managed float array of count elements, kept while blocks keep
    // their size (a new one only when the size changes).
    ScriptingArrayPtr GetSampleArray(size_t count);
    void ReleaseSampleArray();

    FMOD::DSP* m_DSP;
    DozuZerorarod* m_Behaviour;
    std::atomic<bool> m_InScriptCallback;
    ScriptingGCHandle m_SampleArray;
    size_t m_SampleArrayLength;
    AudioSource* m_PlayingSource = nullptr;
};
