/*
 * Carries script calls on clips, mixers, filters, sources, the listener and the audio settings
 * over to the engine's audio objects and the FMOD system. A function that takes a reference starts
 * from a resolved object, while one that takes a raw wrapper unwraps it itself at a chosen point.
 * Failures show as a logged report, as an exception set in the passed record, or as a neutral
 * result such as 0, false or null. The order of the checks matters, since it decides which failure
 * a script sees when several things are wrong at once. No state is kept here between calls;
 * settings are read from and written to the audio manager.
 */
#include "Runtime/Audio/AudioScriptBindings.h"
#include "Runtime/Audio/AudioKitServices.h"
#include <cmath>
#include <memory>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Scripting/ScriptingAnimationCurve.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Threads/Thread.h"

const char AudioScriptBindings::kAudioBindingsSource[] = "artifacts/generated/common/modules/Audio/AudioBindings.gen";

namespace
{
    using AudioScriptBindings::kAudioBindingsSource;

    // Which field of the running configuration a deprecated setter replaces,
    // with its two texts.
    struct DeprecatedSetter
    {
        // A pointer to member lets one function serve all three setters: with
        // kSetOutputSampleRate, writing through it changes sampleRate and leaves the rest of the
        // configuration alone.
        int32_t AudioConfigurationScripting::*field;
        const char* deprecation;
        const char* failure;
    };
    const DeprecatedSetter kSetSpeakerMode = {
        &AudioConfigurationScripting::speakerMode,
        "Setting AudioSettings.speakerMode is deprecated and has been replaced by audio project settings and the "
        "AudioSettings.GetConfiguration/AudioSettings.Reset API.",
        "Setting AudioSettings.speakerMode failed"};
    const DeprecatedSetter kSetOutputSampleRate = {
        &AudioConfigurationScripting::sampleRate,
        "Setting AudioSettings.outputSampleRate is deprecated and has been replaced by audio project settings and the "
        "AudioSettings.GetConfiguration/AudioSettings.Reset API.",
        "Setting AudioSettings.outputSampleRate failed"};
    const DeprecatedSetter kSetDSPBufferSize = {
        &AudioConfigurationScripting::dspBufferSize,
        "SetDSPBufferSize is deprecated and has been replaced by audio project settings and the "
        "AudioSettings.GetConfiguration/AudioSettings.Reset API.",
        "SetDSPBufferSize failed"};

    // Logs the deprecation first, whatever happens next, and then changes one field of the running
    // configuration. Without a manager, or when the manager refuses the configuration, the failure
    // text follows as a second warning; no exception is raised.
    void ApplyDeprecatedSetter(const DeprecatedSetter& setter, int value)
    {
        KORVI_BINDING_WARNING(kAudioBindingsSource, "%s", setter.deprecation);
        AudioManager* manager = GetAudioManagerPtr();
        bool applied = false;
        if (manager != nullptr)
        {
            // The whole running configuration is read, changed in one field and handed back,
            // because SetConfiguration takes a complete one. Starting from an empty configuration
            // would reset the other fields as well.
            AudioConfigurationScripting configuration = manager->GetConfiguration();
            configuration.*setter.field = value;
            applied = manager->SetConfiguration(configuration);
        }
        if (!applied)
            KORVI_BINDING_WARNING(kAudioBindingsSource, "%s", setter.failure);
    }

    // The kit's system; with none, the disabled-audio text (when audio is
    // disabled by the project) is logged and null returned.
    FMOD::System* SystemOrReport(const char* disabledText)
    {
        AudioManager* manager = GetAudioManagerPtr();
        if (manager == nullptr)
            return nullptr;
        if (FMOD::System* system = manager->GetFMODSystem())
            return system;
        // A missing system with audio enabled returns null without a message, as the text speaks
        // only of disabled audio.
        if (manager->IsAudioDisabled())
            KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", disabledText);
        return nullptr;
    }

    // The master group when the output has the channel; null (and the
    // exception, for a channel it lacks) otherwise.
    FMOD::ChannelGroup* MasterForChannel(const char* disabledText, const char* invalidChannel, int channel,
                                         ScriptingExceptionRecord& exception)
    {
        FMOD::System* system = SystemOrReport(disabledText);
        if (system == nullptr)
            return nullptr;
        FMOD::ChannelGroup* master = nullptr;
        // A kit failure here gives null without an exception; the caller then returns with the
        // script's array untouched.
        if (system->getMasterChannelGroup(&master) != FMOD_OK || master == nullptr)
            return nullptr;
        int outputChannels = 0;
        const FMOD_RESULT format = system->getSoftwareFormat(nullptr, nullptr, &outputChannels, nullptr, nullptr, nullptr);
        // A failed format query counts as an invalid channel, since the number of channels is then
        // unknown. With two output channels, 0 and 1 pass, while -1 and 2 raise the exception.
        if (channel < 0 || format != FMOD_OK || channel >= outputChannels)
        {
            exception.Argument("%s", invalidChannel);
            return nullptr;
        }
        return master;
    }

    // Gives the address of the script array's own first element, not of a copy, so whatever the
    // engine or the kit writes there lands directly in the script's array. With no elements there
    // is no first one to address: the pointer is null and the count 0, and callers must pass the
    // two on together.
    float* FloatStorage(ScriptingArrayPtr samples, int& count)
    {
        count = scripting_array_length_safe(samples);
        return count > 0 ? static_cast<float*>(scripting_array_element_ptr(samples, 0, sizeof(float))) : nullptr;
    }
}

namespace
{
    // The source of a wrapper for a call from any thread: on the main thread
    // as every binding unwraps it (the null-object exception for a dead
    // one); elsewhere resolved by instance ID while the caller holds the
    // object-creation lock, null for one that is gone.
    AudioSource* SourceFromAnyThread(ScriptingObjectPtr self, bool mainThread, ScriptingExceptionRecord& exception)
    {
        if (mainThread)
        {
            AudioSource* source = ScriptingObjectOfType<AudioSource>(self).GetPtr();
            if (source == nullptr)
                exception.NullObject();
            return source;
        }
        // The object is looked up by ID and its class is checked before the cast, because the ID
        // alone does not say what kind of object it belongs to. No exception is set on this path,
        // so callers must handle null quietly.
        Object* object = Object::IDToPointer(Scripting::GetInstanceIDFor(self));
        return object != nullptr && object->IsDerivedFrom(AudioSource::GetClassIDStatic()) ? static_cast<AudioSource*>(object) : nullptr;
    }

    // The curve of a script argument when it has keys; null after the
    // error (with the component as context when it is alive) otherwise.
    const AnimationCurve* CurveWithKeys(ScriptingObjectWithIntPtrField<AnimationCurve> curve, const Object* context, const char* emptyText)
    {
        const AnimationCurve* native = curve.GetPtr();
        if (native != nullptr && native->GetKeyCount() > 0)
            return native;
        // The context falls back to 0 when the component is gone, so the curve error is logged
        // even then.
        ScriptingBindingReport(kAudioBindingsSource, __LINE__, kError, context != nullptr ? context->GetInstanceID() : 0, "%s", emptyText);
        return nullptr;
    }

    const char kPlayDelayDeprecated[] = "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!";
    // Each of these three texts is shared by the getter and the setter of a removed property,
    // which keeps the two messages alike.
    const char kMinVolumeRemoved[] = "minVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead.";
    const char kMaxVolumeRemoved[] = "maxVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead.";
    const char kRolloffFactorRemoved[] = "rolloffFactor is not supported anymore. Use min-, maxDistance and rolloffMode instead.";
}

namespace AudioScriptBindings
{
    // Folds the engine's load states into the four numbers scripts know. A clip with legacy data
    // is answered from ReadyToPlay alone, so it reports 2 or 0 and never 1 or 3.
    int Clip_GetLoadState(AudioClip& self)
    {
        if (self.GetLegacyData() != nullptr)
            return self.ReadyToPlay() ? 2 : 0;
        switch (self.GetLoadState())
        {
            case 1:
            // Two engine states share one script value, so every later number is one lower than
            // the engine's: 3 becomes 2 and 4 becomes 3.
            case 2: return 1;
            case 3: return 2;
            case 4: return 3;
            default: return 0;
        }
    }

    // Takes the raw wrapper so that it can order the checks itself: read access of a live clip,
    // then the null clip, then a clip without channels. The first two set an exception, the last
    // only logs an error and returns false.
    bool Clip_GetData(ScriptingObjectPtr self, ScriptingArrayPtr data, int offsetSamples, ScriptingExceptionRecord& exception)
    {
        AudioClip* clip = ScriptingObjectOfType<AudioClip>(self).GetPtr();
        if (clip != nullptr && !clip->GetReadAllowed())
            return exception.Security("No read access to the audioclip data: %s", clip->GetName());
        if (clip == nullptr)
            return exception.NullObject();
        const int channels = clip->GetChannelCount();
        // Must stay ahead of the division by the channel count below.
        if (channels <= 0)
        {
            ScriptingBindingReport(kAudioBindingsSource, __LINE__, kError, clip->GetInstanceID(),
                                   "AudioClip.GetData failed; AudioClip %s contains no data", clip->GetName());
            return false;
        }
        // The array holds interleaved floats, while the clip counts samples per channel. Ten
        // floats for a clip with 3 channels ask for 10 / 3 = 3 samples, and the tenth float is not
        // part of the request.
        int count = 0;
        float* storage = FloatStorage(data, count);
        // The engine reads round the clip from its end and cuts more than the whole clip.
        return clip->GetData(storage, static_cast<uint32_t>(count / channels), static_cast<uint32_t>(offsetSamples));
    }

    // Stricter than Clip_GetData: the offset must lie inside the clip and the array must hold
    // something, or an argument exception is set before the clip is touched.
    bool Clip_SetData(AudioClip& self, ScriptingArrayPtr data, int offsetSamples, ScriptingExceptionRecord& exception)
    {
        const int channels = self.GetChannelCount();
        if (channels <= 0)
        {
            ScriptingBindingReport(kAudioBindingsSource, __LINE__, kError, self.GetInstanceID(),
                                   "AudioClip.SetData failed; AudioClip %s contains no data", self.GetName());
            return false;
        }
        // For a clip of 100 samples, offset 99 passes and 100 is refused. Both sides are widened
        // to 64 bits so that the comparison does not depend on how the sample count's own type
        // mixes with a signed int.
        if (offsetSamples < 0 || static_cast<int64_t>(offsetSamples) >= static_cast<int64_t>(self.GetSampleCount()))
            return exception.Argument("%s", "AudioClip.SetData failed; invalid offsetSamples");
        int count = 0;
        const float* storage = FloatStorage(data, count);
        if (count == 0)
            return exception.Argument("%s", "AudioClip.SetData failed; invalid data");
        return self.SetData(storage, static_cast<uint32_t>(count / channels), static_cast<uint32_t>(offsetSamples));
    }

    // Makes just the clip object and its script wrapper. The sound is built by Clip_Init_Internal,
    // which therefore has to follow before there is any data to use. A failed creation gives null.
    ScriptingObjectPtr Clip_Construct_Internal(ScriptingExceptionRecord&)
    {
        Object* clip = Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
        return clip != nullptr ? Scripting::ScriptingWrapperFor(clip) : nullptr;
    }

    void Clip_Init_Internal(AudioClip& self, ICallString name, int lengthSamples, int channels, int frequency, bool stream,
                            ScriptingExceptionRecord&)
    {
        // The engine reports its own refusals (audio disabled, a kit failure).
        const std::string text = name;
        self.CreateUserSound(core::string(text.c_str(), text.size()), static_cast<uint32_t>(lengthSamples), static_cast<int16_t>(channels),
                             static_cast<uint32_t>(frequency), stream);
    }
}

namespace AudioScriptBindings
{
    // Lets the mixer collect the matching groups first, so the script array can be made once at
    // its exact size and then filled in the order the mixer found them.
    ScriptingArrayPtr Mixer_FindMatchingGroups(AudioMixer& self, ICallString subPath, ScriptingExceptionRecord&)
    {
        std::vector<AudioMixerGroup*> groups;
        self.FindGroupsWithPartialPath(subPath.AsUTF8().c_str(), groups);
        ScriptingManager* scripting = GetScriptingManagerPtr();
        // The element class is needed to create the array; without the scripting manager or the
        // class, null is the only possible answer.
        ScriptingClassPtr klass = scripting != nullptr ? scripting->ClassIDToScriptingClass(AudioMixerGroup::GetClassIDStatic()) : nullptr;
        if (klass == nullptr)
            return nullptr;
        // An empty result is an empty array, never null.
        ScriptingArrayPtr array = scripting_array_new(klass, sizeof(ScriptingObjectPtr), groups.size());
        for (size_t i = 0; i < groups.size(); i++)
            SetScriptingArrayObjectElement(array, static_cast<int>(i), Scripting::ScriptingWrapperFor(groups[i]));
        return array;
    }

    ScriptingObjectPtr Mixer_FindSnapshot(AudioMixer& self, ICallString name, ScriptingExceptionRecord&)
    {
        // The converted name is a temporary that lives until the end of this statement. The
        // pointer is good for the search but must not be stored for later.
        return Scripting::ScriptingWrapperFor(self.FindSnapshotFromName(name.AsUTF8().c_str()));
    }

    // Checks everything before it touches the mixer: the snapshots in array order, then the number
    // of weights, then the mixer itself. If the second of three snapshots belongs to another
    // mixer, the exception names that one and no part of the new mix is applied.
    void Mixer_TransitionToSnapshots(ScriptingObjectPtr self, ScriptingArrayPtr snapshots, ScriptingArrayPtr weights, float timeToReach,
                                     ScriptingExceptionRecord& exception)
    {
        // The references the script's array holds: 0 for a null element or
        // one whose snapshot is gone.
        const int count = scripting_array_length_safe(snapshots);
        std::vector<PPtr<AudioMixerSnapshot>> references(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            references[static_cast<size_t>(i)] = PPtr<AudioMixerSnapshot>(Scripting::GetInstanceIDFor(GetScriptingArrayObjectElement(snapshots, i)));
        // Ownership is compared by instance ID, which the wrapper yields without a live mixer, so
        // the snapshots can be checked before the mixer is unwrapped.
        const int mixerID = Scripting::GetInstanceIDFor(self);
        // Looks up the name only when a message needs it. Null means the mixer itself is gone, and
        // the null-object exception then takes the place of the complaint about the snapshot.
        auto mixerName = [&]() -> const char* {
            AudioMixer* mixer = ScriptingObjectOfType<AudioMixer>(self).GetPtr();
            return mixer != nullptr ? mixer->GetName() : nullptr;
        };
        std::vector<AudioMixerSnapshot*> resolved;
        resolved.reserve(references.size());
        for (const PPtr<AudioMixerSnapshot>& reference : references)
        {
            AudioMixerSnapshot* snapshot = reference;
            // The null test has to come first, since the second half reads from the snapshot.
            if (snapshot == nullptr || snapshot->GetAudioMixerReference().GetInstanceID() != mixerID)
            {
                const char* name = mixerName();
                if (name == nullptr)
                {
                    exception.NullObject();
                    return;
                }
                if (snapshot == nullptr)
                    exception.Argument("null Snapshot passed to AudioMixer.TransitionToSnapshots of AudioMixer '%s'", name);
                else
                    exception.Argument("Snapshot '%s' passed to AudioMixer.TransitionToSnapshots is not a snapshot from AudioMixer '%s'",
                                       snapshot->GetName(), name);
                return;
            }
            resolved.push_back(snapshot);
        }
        const int weightCount = scripting_array_length_safe(weights);
        // Runs after the snapshots, so a foreign snapshot is reported before a wrong number of
        // weights. Two empty lists match and go on to the mixer as an empty mix.
        if (weightCount != count)
        {
            exception.Argument("%s", "Number of items in name and weight lists don't match!");
            return;
        }
        // A dead mixer shows up only here when all the snapshots were in order or the list was
        // empty.
        AudioMixer* mixer = ScriptingObjectOfType<AudioMixer>(self).GetPtr();
        if (mixer == nullptr)
        {
            exception.NullObject();
            return;
        }
        int stored = 0;
        const float* storage = FloatStorage(weights, stored);
        // The weights are copied into a vector of their own, so the mix does not point into the
        // script's array. For an empty array the null pointer plus 0 forms an empty range.
        mixer->SetWeightedMix(resolved, std::vector<float>(storage, storage + stored), timeToReach);
    }

    bool Mixer_SetFloat(AudioMixer& self, ICallString name, float value, ScriptingExceptionRecord&)
    {
        return self.SetFloat(name.AsUTF8().c_str(), value);
    }

    bool Mixer_ClearFloat(AudioMixer& self, ICallString name, ScriptingExceptionRecord&) { return self.ClearFloat(name.AsUTF8().c_str()); }

    // The mixer writes straight into the script's variable. Nothing is stored here beforehand, so
    // on false the variable holds whatever the mixer left in it.
    bool Mixer_GetFloat(AudioMixer& self, ICallString name, float& value, ScriptingExceptionRecord&)
    {
        return self.GetFloat(name.AsUTF8().c_str(), value);
    }

    // A snapshot without a mixer does nothing: neither a message nor an exception tells the
    // script.
    void Snapshot_TransitionTo(AudioMixerSnapshot& self, float timeToReach, ScriptingExceptionRecord&)
    {
        if (AudioMixer* mixer = self.GetAudioMixer())
            mixer->TransitionToSnapshot(self, timeToReach);
    }
}

namespace AudioScriptBindings
{
    ScriptingObjectPtr LowPass_GetCustomCutoffCurve(AudioLowPassFilter& self, ScriptingExceptionRecord&)
    {
        // The copy belongs to this function. The unique_ptr frees it on return, after the script's
        // curve object has been made from it.
        std::unique_ptr<AnimationCurve> copy(self.GetCustomLowpassLevelCurveCopy());
        return NewScriptingAnimationCurve(*copy);
    }

    // The curve is judged before the filter, which is why the raw wrapper is taken. A dead filter
    // given an empty curve logs the curve error and sets no exception; given a good curve it sets
    // the null-object exception.
    void LowPass_SetCustomCutoffCurve(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<AnimationCurve> value,
                                      ScriptingExceptionRecord& exception)
    {
        AudioLowPassFilter* filter = ScriptingObjectOfType<AudioLowPassFilter>(self).GetPtr();
        const AnimationCurve* curve =
            CurveWithKeys(value, filter, "AudioLowPassFilter.customCutoffCurve must be passed an AnimationCurve with at least 1 element.");
        if (curve == nullptr)
            return;
        if (filter == nullptr)
        {
            exception.NullObject();
            return;
        }
        filter->SetCustomLowpassLevelCurve(*curve);
    }
}

namespace AudioScriptBindings
{
    // Bad numbers are turned away before the source is unwrapped, so an infinite or NaN pitch on a
    // dead source gives a warning and no exception. The pitch in use stays as it was.
    void Source_SetPitch(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception)
    {
        // Read from the wrapper, so the warnings below can name their object without a live
        // source.
        const int context = Scripting::GetInstanceIDFor(self);
        if (std::isinf(value))
        {
            ScriptingBindingReport(kAudioBindingsSource, __LINE__, kScriptingWarning, context, "%s",
                                   "Attempt to set pitch to infinite value from script ignored!");
            return;
        }
        if (std::isnan(value))
        {
            ScriptingBindingReport(kAudioBindingsSource, __LINE__, kScriptingWarning, context, "%s",
                                   "Attempt to set pitch to NaN value from script ignored!");
            return;
        }
        AudioSource* source = ScriptingObjectOfType<AudioSource>(self).GetPtr();
        if (source == nullptr)
        {
            exception.NullObject();
            return;
        }
        source->SetPitch(value);
    }

    // Works from any thread. On the main thread a dead source sets the null-object exception; on
    // another thread it simply reads as position 0.
    int Source_GetTimeSamples(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        const bool mainThread = Thread::CurrentThreadIsMainThread();
        if (mainThread)
        {
            AudioSource* source = SourceFromAnyThread(self, true, exception);
            return source != nullptr ? static_cast<int>(source->GetSamplePosition()) : 0;
        }
        // The lock covers both the lookup and the read, so the pointer is used only while it is
        // held. The result is kept in a local so that the unlock comes before the return; an early
        // return added in between would leave the lock taken.
        LockObjectCreation();
        AudioSource* source = SourceFromAnyThread(self, false, exception);
        const int position = source != nullptr ? static_cast<int>(source->GetSamplePosition()) : 0;
        UnlockObjectCreation();
        return position;
    }

    // Follows Source_GetTimeSamples: a dead source sets the exception on the main thread, and on
    // another thread the call has no effect.
    void Source_SetTimeSamples(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception)
    {
        const bool mainThread = Thread::CurrentThreadIsMainThread();
        if (mainThread)
        {
            if (AudioSource* source = SourceFromAnyThread(self, true, exception))
                source->SetSamplePosition(static_cast<uint32_t>(value));
            return;
        }
        // The source must be found and moved under the same lock; keeping the pointer past the
        // unlock would drop the protection the lookup relies on.
        LockObjectCreation();
        if (AudioSource* source = SourceFromAnyThread(self, false, exception))
            source->SetSamplePosition(static_cast<uint32_t>(value));
        UnlockObjectCreation();
    }

    void Source_Play(AudioSource& self, uint64_t delay, ScriptingExceptionRecord&)
    {
        if (delay != 0)
            ScriptingBindingReport(kAudioBindingsSource, __LINE__, kScriptingWarning, self.GetInstanceID(), "%s", kPlayDelayDeprecated);
        // The delay counts samples at a fixed 44100 per second, whatever the rate of the clip or
        // the output, and goes to Play as negative seconds: 22050 becomes -0.5. The cast comes
        // before the minus sign because negating the unsigned value would wrap round to a huge
        // positive number.
        self.Play(-static_cast<double>(delay) * (1.0 / 44100.0));
    }

    // A null clip ends the call without a message, and before the source is looked at, so a dead
    // source is reported only together with a live clip.
    void Source_PlayOneShot(ScriptingObjectPtr self, ScriptingObjectOfType<AudioClip> clip, float volumeScale, ScriptingExceptionRecord& exception)
    {
        AudioClip* native = clip.GetPtr();
        if (native == nullptr)
            return;
        AudioSource* source = ScriptingObjectOfType<AudioSource>(self).GetPtr();
        if (source == nullptr)
        {
            exception.NullObject();
            return;
        }
        source->PlayOneShot(*native, volumeScale);
    }

    // The curve is checked before the type, so an empty curve with an unknown type logs the curve
    // error alone. Neither failure sets an exception or changes the source.
    void Source_SetCustomCurve(AudioSource& self, int type, ScriptingObjectWithIntPtrField<AnimationCurve> curve, ScriptingExceptionRecord&)
    {
        const AnimationCurve* native = CurveWithKeys(curve, &self,
                                                     "AudioSource.SetCustomCurve must be passed an AnimationCurve with at least 1 element.");
        if (native == nullptr)
            return;
        // These numbers have to match the ones in Source_GetCustomCurve, or a script would read
        // back a different curve from the one it set.
        switch (type)
        {
            case 0: self.SetCustomRolloffCurve(*native); return;
            case 1: self.SetCustomSpatialBlendCurve(*native); return;
            case 2: self.SetCustomReverbZoneMixCurve(*native); return;
            case 3: self.SetCustomSpreadCurve(*native); return;
            default:
                ScriptingBindingReport(kAudioBindingsSource, __LINE__, kError, self.GetInstanceID(), "%s",
                                       "Unknown AudioSourceCurveType passed to AudioSource.SetCustomCurve.");
        }
    }

    // Each getter hands over a copy that this function then owns; it is freed on return, once the
    // script's curve has been built.
    ScriptingObjectPtr Source_GetCustomCurve(AudioSource& self, int type, ScriptingExceptionRecord&)
    {
        std::unique_ptr<AnimationCurve> copy;
        switch (type)
        {
            case 0: copy.reset(self.GetCustomRolloffCurveCopy()); break;
            case 1: copy.reset(self.GetCustomSpatialBlendCurveCopy()); break;
            case 2: copy.reset(self.GetCustomReverbZoneMixCurveCopy()); break;
            case 3: copy.reset(self.GetCustomSpreadCurveCopy()); break;
            default:
                ScriptingBindingReport(kAudioBindingsSource, __LINE__, kError, self.GetInstanceID(), "%s",
                                       "Unknown AudioSourceCurveType passed to AudioSource.GetCustomCurve.");
                // Leaving here matters: no copy was made for an unknown type, and the dereference
                // below would hit a null pointer.
                return nullptr;
        }
        return NewScriptingAnimationCurve(*copy);
    }

    // The source writes directly into the script's array, so the array's length decides how many
    // values are asked for. An empty array arrives as a null pointer with a count of 0.
    void Source_GetOutputDataHelper(AudioSource& self, ScriptingArrayPtr samples, int channel, ScriptingExceptionRecord&)
    {
        int count = 0;
        float* storage = FloatStorage(samples, count);
        self.GetOutputData(storage, count, channel);
    }

    void Source_GetSpectrumDataHelper(AudioSource& self, ScriptingArrayPtr samples, int channel, int window, ScriptingExceptionRecord&)
    {
        int count = 0;
        float* storage = FloatStorage(samples, count);
        // The script's window number is taken as the kit's enumeration value without translation,
        // so the two lists must keep the same order.
        self.GetSpectrumData(storage, count, channel, static_cast<FMOD_DSP_FFT_WINDOW>(window));
    }

    // This and the next five functions stand for removed properties. They never unwrap the source,
    // so a dead one gives the same logged error and no exception; getters return 0 and setters
    // drop the value.
    float Source_GetMinVolume(ScriptingObjectPtr, ScriptingExceptionRecord&)
    {
        KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", kMinVolumeRemoved);
        return 0.0f;
    }
    void Source_SetMinVolume(ScriptingObjectPtr, float, ScriptingExceptionRecord&) { KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", kMinVolumeRemoved); }
    float Source_GetMaxVolume(ScriptingObjectPtr, ScriptingExceptionRecord&)
    {
        KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", kMaxVolumeRemoved);
        return 0.0f;
    }
    void Source_SetMaxVolume(ScriptingObjectPtr, float, ScriptingExceptionRecord&) { KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", kMaxVolumeRemoved); }
    float Source_GetRolloffFactor(ScriptingObjectPtr, ScriptingExceptionRecord&)
    {
        KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", kRolloffFactorRemoved);
        return 0.0f;
    }
    void Source_SetRolloffFactor(ScriptingObjectPtr, float, ScriptingExceptionRecord&)
    {
        KORVI_BINDING_ERROR(kAudioBindingsSource, "%s", kRolloffFactorRemoved);
    }

    int Settings_GetDriverCapabilities()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr ? static_cast<int>(manager->m_DriverSpeakerMode) : 0;
    }

    // Answers from the manager's stored mode and does not ask the kit, so it works without a
    // running system and logs nothing.
    int Settings_GetSpeakerMode()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr ? manager->m_DefaultSpeakerMode : 0;
    }

    void Settings_SetSpeakerMode(int value, ScriptingExceptionRecord&) { ApplyDeprecatedSetter(kSetSpeakerMode, value); }

    double Settings_GetDSPTime()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr ? manager->GetDSPTime() : 0.0;
    }

    // Needs the running kit, unlike the speaker mode. Without one the result is 0, and the error
    // is logged only when the project has disabled audio.
    int Settings_GetOutputSampleRate(ScriptingExceptionRecord&)
    {
        FMOD::System* system = SystemOrReport(
            "Audio system is disabled, so AudioSettings.outputSampleRate cannot be queried. Please check the audio project settings.");
        if (system == nullptr)
            return 0;
        // A failed query leaves the rate at 0.
        int rate = 0;
        system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
        return rate;
    }

    void Settings_SetOutputSampleRate(int value, ScriptingExceptionRecord&) { ApplyDeprecatedSetter(kSetOutputSampleRate, value); }

    // Without a system both outputs keep the values the script passed in, since nothing is written
    // before the return.
    void Settings_GetDSPBufferSize(int32_t& bufferLength, int32_t& numBuffers, ScriptingExceptionRecord&)
    {
        FMOD::System* system = SystemOrReport(
            "Audio system is disabled, so AudioSettings.GetDSPBufferSize cannot be called. Please check the audio project settings.");
        if (system == nullptr)
            return;
        static_assert(sizeof(unsigned int) == sizeof(int32_t), "the kit writes the length into the script's int");
        // The kit writes straight into both script variables. A failed call is passed to the
        // common FMOD error check and sets no script exception.
        _CheckFMODError(system->getDSPBufferSize(reinterpret_cast<unsigned int*>(&bufferLength), &numBuffers), kAudioBindingsSource,
                        __LINE__, "system->getDSPBufferSize((unsigned int*)bufferLength, numBuffers)");
    }

    // The second number is accepted to keep the script call's form and then ignored.
    void Settings_SetDSPBufferSize(int bufferLength, int, ScriptingExceptionRecord&)
    {
        // The number of buffers is the kit's own choice.
        ApplyDeprecatedSetter(kSetDSPBufferSize, bufferLength);
    }

    // Without a manager the script receives a value-initialised configuration in place of an
    // exception.
    void Settings_GetConfiguration(AudioConfigurationScripting& value, ScriptingExceptionRecord&)
    {
        AudioManager* manager = GetAudioManagerPtr();
        const AudioConfigurationScripting running = manager != nullptr ? manager->GetConfiguration() : AudioConfigurationScripting{};
        // The fields are copied one by one, so a field added to the configuration must be added
        // here too, or scripts would not receive it.
        value.speakerMode = running.speakerMode;
        value.dspBufferSize = running.dspBufferSize;
        value.sampleRate = running.sampleRate;
        value.numRealVoices = running.numRealVoices;
        value.numVirtualVoices = running.numVirtualVoices;
    }

    // Applies a complete configuration, where the deprecated setters replace a single field. It
    // returns false at once when no kit system is running, so it cannot be used to start audio
    // that is not there.
    bool Settings_Reset(AudioConfigurationScripting& config, ScriptingExceptionRecord&)
    {
        AudioManager* manager = GetAudioManagerPtr();
        if (manager == nullptr || manager->GetFMODSystem() == nullptr)
            return false;
        // The reference leads to the script's own structure. The manager works from a local copy,
        // so changes made to that structure during the call do not reach it.
        const AudioConfigurationScripting copy = config;
        return manager->SetConfiguration(copy);
    }

    // A missing manager answers false: it does not count as disabled audio.
    bool Settings_GetAudioDisabled()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr && manager->IsAudioDisabled();
    }

    // Volume and pause belong to the manager and not to a listener object, so these four calls
    // need no listener. Without a manager the volume reads 0, the pause reads false and the
    // setters do nothing.
    float Listener_GetVolume()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr ? manager->GetVolume() : 0.0f;
    }

    void Listener_SetVolume(float volume)
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->SetVolume(volume);
    }

    bool Listener_GetPause()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr && manager->GetListenerPause();
    }

    void Listener_SetPause(bool pause)
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->SetListenerPause(pause);
    }

    // Reads the mixed output from the master channel group. The channel is checked before the
    // array is looked at, so an invalid one sets the exception even for an empty array.
    void Listener_GetOutputDataHelper(ScriptingArrayPtr samples, int channel, ScriptingExceptionRecord& exception)
    {
        FMOD::ChannelGroup* master = MasterForChannel(
            "Audio system is disabled, so AudioSettings.GetOutputData cannot be called. Please check the audio project settings.",
            "AudioListener.GetOutputDataHelper failed; invalid channel", channel, exception);
        if (master == nullptr)
            return;
        int count = 0;
        float* storage = FloatStorage(samples, count);
        // What the kit refuses leaves the array as it was.
        master->getWaveData(storage, count, channel);
    }

    // Shares the checks of Listener_GetOutputDataHelper: with a stereo output, channel 2 sets the
    // argument exception. The result of the kit call is not looked at, so a refused request, such
    // as an array length the kit does not accept, gives the script no message.
    void Listener_GetSpectrumDataHelper(ScriptingArrayPtr samples, int channel, int window, ScriptingExceptionRecord& exception)
    {
        FMOD::ChannelGroup* master = MasterForChannel(
            "Audio system is disabled, so AudioSettings.GetSpectrumData cannot be called. Please check the audio project settings.",
            "AudioListener.GetSpectrumDataHelper failed; invalid channel", channel, exception);
        if (master == nullptr)
            return;
        int count = 0;
        float* storage = FloatStorage(samples, count);
        master->getSpectrum(storage, count, channel, static_cast<FMOD_DSP_FFT_WINDOW>(window));
    }
}
