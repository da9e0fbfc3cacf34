// What scripts hand the audio bindings, on the real managed runtime and the
// audio manager over the kit's pull output (no device, no thread): sample
// arrays of any length or none with any offset into clips of 0, 1 and 2
// channels, output and spectrum reads of any size, channel and window,
// curves of any keys under any curve type, snapshot and weight arrays of
// mismatched lengths with null, destroyed and foreign elements, and reverb
// presets and property values of any value. Every array a body fills
// starts as markers: a read may change at most the array's length, a clip
// never more than whole frames of it, and a refused call nothing.
//
// First byte: the operation; the rest feeds its arguments.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioChorusFilter.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioPullKitSupport.h"
#include "Runtime/Audio/AudioReverbFilter.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioScriptBindings.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingAnimationCurve.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "fuzz/FuzzFixedSceneEntry.h"
#include "fuzz/FuzzManagedRuntime.h"
#include "fuzz/FuzzPhysics.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace AudioScriptBindings;
    typedef FuzzQueryBytes Bytes;
    // Changed counts the elements that differ from this value. A read that happens to write
    // exactly -7 is missed, so the count can be too low but never too high, and the aborts built
    // on it raise no false alarm.
    const float kMarker = -7.0f;
    const int kMaxLength = 9000;

    // The pointers refer to objects that FixedScene makes once. No step destroys them, so a step
    // may use any of them without a null check.
    struct Scene
    {
        // The index is the channel count, and clip 0 is the one that never gets a sound.
        AudioClip* clips[3];  // 0, 1 and 2 channels
        AudioSource* source;
        AudioReverbZone* zone;
        AudioReverbFilter* reverb;
        AudioEchoFilter* echo;
        AudioLowPassFilter* lowPass;
        AudioMixer* mixers[2];
        // Entries 0 and 1 belong to mixer 0, entries 2 and 3 to mixer 1, so a free pick from this
        // list can hand a mixer the other one's snapshots.
        std::vector<AudioMixerSnapshot*> snapshots;  // two of each mixer
    };

    template<class T>
    T* Produce()
    {
        return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }

    // The order matters: the managed runtime and the audio module come up first, then the manager,
    // and only then the objects that depend on them. A setup failure aborts at once, since the
    // steps would otherwise run against a scene that tests nothing.
    Scene& FixedScene()
    {
        static Scene scene = [] {
            FuzzStartManagedRuntimeOnce("korvi-fuzz-audio-script-bindings");
            InitializeAudioModule();
            AudioManager* audio = ProduceAudioManagerOnPullKit();
            if (audio->GetFMODSystem() == nullptr)
                abort();
            Scene s;
            s.clips[0] = Produce<AudioClip>();
            for (int channels = 1; channels <= 2; channels++)
            {
                s.clips[channels] = Produce<AudioClip>();
                if (!s.clips[channels]->CreateUserSound("Fuzz", 4800, static_cast<int16_t>(channels), 48000, false))
                    abort();
            }
            // The component names are a variable argument list, which the closing nullptr ends.
            GameObject& speaker = CreateGameObject("Speaker", "Transform", "AudioSource", "AudioReverbFilter", "AudioEchoFilter",
                                                   "AudioLowPassFilter", nullptr);
            s.source = speaker.QueryComponent<AudioSource>();
            s.reverb = speaker.QueryComponent<AudioReverbFilter>();
            s.echo = speaker.QueryComponent<AudioEchoFilter>();
            s.lowPass = speaker.QueryComponent<AudioLowPassFilter>();
            s.zone = CreateGameObject("Zone", "Transform", "AudioReverbZone", nullptr).QueryComponent<AudioReverbZone>();
            for (int m = 0; m < 2; m++)
            {
                s.mixers[m] = Produce<AudioMixer>();
                s.mixers[m]->SetName(m == 0 ? "Main" : "Other");
                for (int i = 0; i < 2; i++)
                {
                    AudioMixerSnapshot* snapshot = Produce<AudioMixerSnapshot>();
                    snapshot->SetName(i == 0 ? "A" : "B");
                    // The link is made in both directions: the snapshot is told its mixer, and the
                    // mixer gets the snapshot in its list.
                    snapshot->SetAudioMixer(s.mixers[m]);
                    s.mixers[m]->AddSnapshot(snapshot);
                    s.snapshots.push_back(snapshot);
                }
            }
            return s;
        }();
        return scene;
    }

    // Gives -1 to 9000: a remainder of 0 becomes -1, which Marked turns into no array at all, 1
    // becomes an empty array, and 9001 becomes the longest.
    int Length(Bytes& in) { return static_cast<int>(in.Word() % (kMaxLength + 2)) - 1; }

    // A float array of the length (negative: none), every element the marker.
    ScriptingArrayPtr Marked(int length)
    {
        if (length < 0)
            return nullptr;
        ScriptingArrayPtr array = scripting_array_new(mono_get_single_class(), sizeof(float), static_cast<size_t>(length));
        for (int i = 0; i < length; i++)
            *static_cast<float*>(scripting_array_element_ptr(array, i, sizeof(float))) = kMarker;
        return array;
    }

    // A null array counts as unchanged, because its safe length leaves the loop nothing to visit.
    // A NaN written by a read differs from the marker and is counted.
    int Changed(ScriptingArrayPtr array)
    {
        int changed = 0;
        for (int i = 0; i < scripting_array_length_safe(array); i++)
            changed += *static_cast<float*>(scripting_array_element_ptr(array, i, sizeof(float))) != kMarker;
        return changed;
    }

    void ClipData(Bytes& in, Scene& s)
    {
        AudioClip* clip = s.clips[in.Byte() % 3];
        // The declarators are evaluated from left to right, so the length always takes its bytes
        // before the offset. The offset may be any int, negative ones included.
        const int length = Length(in), offset = in.Int();
        ScriptingArrayPtr array = Marked(length);
        ScriptingExceptionRecord exception;
        if (in.Byte() & 1)
        {
            // With a length of -1 the loop body never runs, so the null array is not touched here
            // and goes to the binding as it is.
            for (int i = 0; i < length; i++)
                *static_cast<float*>(scripting_array_element_ptr(array, i, sizeof(float))) = in.Float();
            Clip_SetData(*clip, array, offset, exception);
            return;
        }
        const bool read = Clip_GetData(Scripting::ScriptingWrapperFor(clip), array, offset, exception);
        const int channels = clip->GetChannelCount();
        const int changed = Changed(array);
        // A read that reports failure must have left every marker in place.
        if (!read && changed != 0)
            abort();
        // Rounds the length down to whole frames: 7 elements and 2 channels allow 7 / 2 * 2 = 6
        // changes. The max turns the -1 of a missing array into 0, and testing the channels first
        // keeps the clip without channels from dividing by zero.
        if (channels > 0 && changed > std::max(length, 0) / channels * channels)
            abort();
    }

    // Channel and window are passed on as raw ints, so the bindings have to refuse bad ones
    // themselves. Refusal shows as a set exception, and then no element may have changed.
    void OutputData(Bytes& in, Scene& s)
    {
        const int length = Length(in), channel = in.Int(), window = in.Int();
        ScriptingArrayPtr array = Marked(length);
        ScriptingExceptionRecord exception;
        switch (in.Byte() % 4)
        {
            case 0: Listener_GetOutputDataHelper(array, channel, exception); break;
            case 1: Listener_GetSpectrumDataHelper(array, channel, window, exception); break;
            case 2: Source_GetOutputDataHelper(*s.source, array, channel, exception); break;
            default: Source_GetSpectrumDataHelper(*s.source, array, channel, window, exception); break;
        }
        if (exception.IsSet() && Changed(array) != 0)
            abort();
        // The kit has no thread of its own, so its sound moves on only when a block is rendered.
        // Doing so on one bit lets reads happen both with and without fresh output.
        if (in.Byte() & 1)
            AudioKitLayer::RenderBlocks(GetAudioManager().GetFMODSystem(), 1, nullptr);
    }

    // A zero byte gives a null curve. Otherwise the keys are written straight into the native
    // curve behind the managed object, so the binding meets them just as the input gave them.
    ScriptingObjectPtr Curve(Bytes& in)
    {
        if (in.Byte() == 0)
            return nullptr;
        ScriptingObjectPtr managed = NewScriptingAnimationCurve(AnimationCurve());
        if (managed == nullptr)
            abort();
        AnimationCurve& curve = *ScriptingObjectWithIntPtrField<AnimationCurve>(managed).GetPtr();
        // Between 0 and 8 keys, neither sorted by time nor kept apart, so equal or falling times
        // reach the binding.
        std::vector<KeyframeTpl<float>> keys(in.Byte() % 9);
        for (KeyframeTpl<float>& key : keys)
            key = KeyframeTpl<float>(in.Float(), in.Float(), in.Float(), in.Float());
        if (!keys.empty())
            curve.Assign(keys.data(), keys.data() + keys.size());
        return managed;
    }

    void Curves(Bytes& in, Scene& s)
    {
        ScriptingExceptionRecord exception;
        // The signed cast gives -128 to 127, so types below the valid range occur as well: byte
        // 255 becomes -1.
        const int type = static_cast<int8_t>(in.Byte());
        ScriptingObjectPtr curve = Curve(in);
        if (in.Byte() & 1)
        {
            LowPass_SetCustomCutoffCurve(Scripting::ScriptingWrapperFor(s.lowPass), ScriptingObjectWithIntPtrField<AnimationCurve>(curve), exception);
            // Reading the curve back sends what was just stored through the opposite conversion;
            // the result itself is not needed.
            LowPass_GetCustomCutoffCurve(*s.lowPass, exception);
            s.lowPass->Update();
            return;
        }
        Source_SetCustomCurve(*s.source, type, ScriptingObjectWithIntPtrField<AnimationCurve>(curve), exception);
        Source_GetCustomCurve(*s.source, type, exception);
        s.source->Update();
    }

    void Snapshots(Bytes& in, Scene& s)
    {
        // From -1 to 4 elements, where -1 leaves the array null and 0 makes an empty one.
        const int count = in.Byte() % 6 - 1;
        ScriptingArrayPtr array = nullptr;
        if (count >= 0)
        {
            // The element class is taken from the wrapper of an existing snapshot, so the array
            // has the type a script's own snapshot array would have.
            ScriptingClassPtr klass = mono_object_get_class(reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(s.snapshots[0])));
            array = scripting_array_new(klass, sizeof(ScriptingObjectPtr), static_cast<size_t>(count));
            for (int i = 0; i < count; i++)
            {
                // With four snapshots the pick is 0 to 4, and 4 stores a null element. The same
                // snapshot may be picked more than once.
                const uint8_t pick = in.Byte() % (s.snapshots.size() + 1);
                SetScriptingArrayObjectElement(array, i, pick < s.snapshots.size() ? Scripting::ScriptingWrapperFor(s.snapshots[pick]) : nullptr);
            }
        }
        // The weights get a length of their own, so the two arrays often disagree and either may
        // be null.
        ScriptingArrayPtr weights = Marked(in.Byte() % 6 - 1);
        for (int i = 0; i < scripting_array_length_safe(weights); i++)
            *static_cast<float*>(scripting_array_element_ptr(weights, i, sizeof(float))) = in.Float();
        ScriptingExceptionRecord exception;
        Mixer_TransitionToSnapshots(Scripting::ScriptingWrapperFor(s.mixers[in.Byte() & 1]), array, weights, in.Float(), exception);
    }

    // The setters take values straight from the input, and the zone must bring them into range at
    // once: its getters are checked with no waking or consistency pass in between.
    void Presets(Bytes& in, Scene& s)
    {
        s.zone->SetReverbPreset(in.Int());
        s.zone->SetRoom(in.Int());
        s.zone->SetDecayTime(in.Float());
        s.zone->SetMinDistance(in.Float());
        s.zone->SetMaxDistance(in.Float());
        s.zone->SetHFReference(in.Float());
        s.reverb->SetReverbPreset(in.Int());
        s.reverb->SetRoom(in.Float());
        s.echo->SetDelay(in.Float());
        s.lowPass->SetCutoffFrequency(in.Float());
        // The float conditions are written as negated comparisons so that a NaN aborts as well; a
        // plain test for being too small or too large would let it through.
        if (s.zone->GetRoom() < -10000 || s.zone->GetRoom() > 0 || !(s.zone->GetDecayTime() >= 0.1f && s.zone->GetDecayTime() <= 20.0f)
            || !(s.zone->GetMaxDistance() >= s.zone->GetMinDistance()))
            abort();
        AudioKitLayer::RenderBlocks(GetAudioManager().GetFMODSystem(), 1, nullptr);
    }
}

// libFuzzer calls this once before the first input. It is given the same scene function as the
// runs below, so both work on one scene.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { return FuzzInitializeFixedScene(argc, argv, &FixedScene); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The order of this table decides which step a first byte selects, so reordering it changes
    // what saved inputs replay.
    static void (*const kSteps[])(Bytes&, Scene&) = {&ClipData, &OutputData, &Curves, &Snapshots, &Presets};
    return FuzzRunOneStep(data, size, &FixedScene, kSteps);
}
