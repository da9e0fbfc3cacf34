#pragma once
// A script component acting as an audio filter: its class defines
// "OnAudioFilterRead", and the filter owns a kit DSP unit whose read callback
// hands every block of samples to that method as a managed float array with
// the channel count, then copies the array back into the kit's output. The
// arrays are the audio manager's shared script buffers (one per block size,
// used under its DSP filter lock, so one script filter runs at a time); a
// block larger than their capacity is handed over in chunks.
//
// The unit is created bypassed unless its component is already enabled and
// active (after a kit restart: with the bypass it had before); the component clears the bypass when it is enabled and sets
// it when it is disabled. A disabled component, a missing script object,
// missing arrays or a script exception leave the input in the output.
//
// Main thread, except readCallback, which runs on the kit's mixer thread and
// attaches that thread to the scripting runtime for the call. Deleting a
// filter (PrepareForDelete, then delete) bypasses the unit, detaches the
// component under the DSP filter lock and waits for a running callback
// before the unit goes.
#include <atomic>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Scripting/ScriptingTypes.h"

class DozuZerorarod;
class AudioSource;
class AudioListener;
class AudioScriptBufferManager;

class AudioCustomFilter
{
public:
    explicit AudioCustomFilter(DozuZerorarod* behaviour);
    virtual ~AudioCustomFilter();
    AudioCustomFilter(const AudioCustomFilter&) = delete;
    AudioCustomFilter& operator=(const AudioCustomFilter&) = delete;

    // Makes the unit when there is none and the audio manager's kit runs.
    void Init();
    FMOD::DSP* GetOrCreateDSP();
    FMOD::DSP* GetDSP() const { return m_DSP; }
    // Stops the source that plays the unit, then releases the unit
    // (re-created on the next request).
    void Cleanup();
    // Returns once no read callback of this filter is running.
    void WaitForScriptCallback() const;
    // The delete path's first half: see the header comment.
    void PrepareForDelete();
    DozuZerorarod* GetBehaviour() const { return m_Behaviour.load(std::memory_order_acquire); }

    // The source that plays this filter as its sound (no clip), or null.
    AudioSource* GetPlayingSource() const { return m_PlayingSource; }
    void SetPlayingSource(AudioSource* source) { m_PlayingSource = source; }
    // The listener whose chain holds the unit, or null.
    AudioListener* GetListener() const { return m_Listener; }
    void SetListener(AudioListener* listener) { m_Listener = listener; }
    // Kept across a kit restart: saved before the kit closes, given to the
    // next unit.
    void SaveBypassState();
    bool GetSavedBypassState() const { return m_SavedBypassState; }

    static FMOD_RESULT readCallback(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length, int inChannels,
                                    int outChannels);

private:
    // One chunk through the script; false when it could not run (the
    // caller then passes the chunk through).
    static bool ProcessChunk(AudioScriptBufferManager& buffers, DozuZerorarod* behaviour, const float* in, float* out, unsigned int count,
                             int inChannels);

    FMOD::DSP* m_DSP;
    std::atomic<DozuZerorarod*> m_Behaviour;
    std::atomic<bool> m_InScriptCallback;
    bool m_SavedBypassState;
    bool m_HasSavedBypassState;
    AudioSource* m_PlayingSource;
    AudioListener* m_Listener;
};

// The script filter a unit belongs to, or null (a built-in filter's unit,
// which carries no user data).
AudioCustomFilter* CustomFilterOfDSP(FMOD::DSP* dsp);
