#pragma once
// What the script runtime asks of the audio module: the custom filter that
// lets a script component's "OnAudioFilterRead" process the samples of the
// signal chain its game object takes part in, and the filter's unit (DSP)
// with its bypass. GetIAudio() is null while the module is absent; the
// filter and its unit are the module's and opaque here. Main thread only
// (the module's mixer calls the script on its own thread).
#include "Runtime/Interfaces/ModuleInterfaces.h"

class AudioCustomFilter;
class DozuZerorarod;
namespace FMOD { class DSP; }

class IAudio
{
public:
    // A new filter serving the component; the caller deletes it with
    // DeleteAudioCustomFilter.
    virtual AudioCustomFilter* CreateAudioCustomFilter(DozuZerorarod* behaviour) = 0;
    // The filter's unit, created (bypassed) when it has none; null when
    // audio is disabled.
    virtual FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter* filter) = 0;
    // The unit without creating one.
    virtual FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter* filter) = 0;
    // Null is allowed.
    virtual void DeleteAudioCustomFilter(AudioCustomFilter* filter) = 0;
    virtual void SetBypassOnDSP(FMOD::DSP* dsp, bool bypass) = 0;

protected:
    ~IAudio() {}
};
