// Stored built-in audio filters and reverb zones read through the streamed
// or the safe reader, checked against their ranges, then woken on a
// listener's game object so that their units (or kit reverb) are made and
// pushed on the recording audio kit.
//
// Input: byte 0 picks the class (bits 0-2: chorus, distortion, echo,
// high-pass, low-pass, reverb filter, reverb zone, and 7 again the zone) and
// bit 3 the safe reader; the rest is a FuzzTreeInput (mode byte, optional
// tree, object bytes). Whatever the bytes hold, every field ends in its
// range and nothing reads or writes outside the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioChorusFilter.h"
#include "Runtime/Audio/AudioDistortionFilter.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioHighPassFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioReverbFilter.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    // The manager is made on the first call, in the static's initializer, and every later input
    // gets the same one. Its kit system therefore lives as long as the process, and whatever a run
    // leaves on it meets the next run.
    AudioManager* StartKit()
    {
        static AudioManager* manager = [] {
            // SetNextSystem speaks of the system made next, so the recording backend has to be
            // chosen before the manager wakes, and the second call puts the ordinary choice back
            // afterwards.
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Recording, AudioKitLayer::OutputOverride::Pull);
            AudioManager* m = NewFuzzObject<AudioManager>();
            SetManagerPtrInContext(ManagerContext::kAudioManager, m);
            m->AwakeFromLoad(kDidLoadFromDisk);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            return m;
        }();
        return manager;
    }

    void Check(bool condition)
    {
        if (!condition)
            abort();
    }

    // Both ends count as inside. A NaN fails both comparisons and gives false, so a check built on
    // this also rejects values that are not numbers.
    bool In(float v, float lo, float hi)
    {
        return v >= lo && v <= hi;
    }

    // CheckConsistency runs even when the tree input is refused; the object then simply keeps the
    // values it was made with. CheckRanges relies on this call having come first.
    template<class T>
    T* Read(const uint8_t* data, size_t size, bool safe)
    {
        T* object = NewFuzzObject<T>();
        FuzzTreeInput input;
        if (input.Read(data, size, FuzzObjectTree<T>()))
            FuzzReadObject(*object, input.bytes, *input.tree, safe, input.swap);
        object->CheckConsistency();
        return object;
    }

    template<class T>
    T* As(Object* object)
    {
        // The class ID must match exactly, so an object of a derived class gives null too. The
        // match is what makes the static_cast valid.
        return object->GetClassID() == T::GetClassIDStatic() ? static_cast<T*>(object) : nullptr;
    }

    void CheckRanges(Object* object)
    {
        if (AudioEchoFilter* echo = As<AudioEchoFilter>(object))
            Check(echo->GetStoredDelay() >= 10 && echo->GetStoredDelay() <= 5000 && In(echo->GetDryMix(), 0, 1) && In(echo->GetWetMix(), 0, 1));
        else if (AudioChorusFilter* chorus = As<AudioChorusFilter>(object))
            Check(In(chorus->GetDelay(), 0.1f, 100) && In(chorus->GetRate(), 0, 20) && In(chorus->GetDepth(), 0, 1));
        else if (AudioLowPassFilter* lowPass = As<AudioLowPassFilter>(object))
        {
            const AnimationCurve& curve = lowPass->GetCustomLowpassLevelCurve();
            // The curve must keep at least one key, whatever count was stored.
            Check(curve.GetKeyCount() >= 1 && curve.GetKeyCount() <= AudioLowPassFilter::kMaxLowpassCurveKeys);
            Check(In(lowPass->GetCutoffFrequency(), 10, 22000) && In(lowPass->GetLowpassResonanceQ(), 1, 10));
        }
        else if (AudioReverbFilter* reverb = As<AudioReverbFilter>(object))
            Check(In(reverb->GetDecayTime(), 0.1f, 20) && In(reverb->GetHFReference(), 20, 20000) && reverb->GetReflectionsDelay() == reverb->GetReflectionsDelay());
        else if (AudioReverbZone* zone = As<AudioReverbZone>(object))
            Check(zone->GetMinDistance() >= 0 && zone->GetMaxDistance() >= zone->GetMinDistance() && In(zone->GetDecayTime(), 0.1f, 20) &&
                  zone->GetRoom() <= 0 && zone->GetRoom() >= -10000);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 2)
        return 0;
    AudioManager* manager = StartKit();
    // For example, a first byte of 12 gives kind 4, the low-pass filter, and has bit 3 set, so the
    // safe reader is used.
    const int kind = data[0] & 7;
    const bool safe = (data[0] & 8) != 0;
    Behaviour* component = nullptr;
    switch (kind)
    {
        case 0: component = Read<AudioChorusFilter>(data + 1, size - 1, safe); break;
        case 1: component = Read<AudioDistortionFilter>(data + 1, size - 1, safe); break;
        case 2: component = Read<AudioEchoFilter>(data + 1, size - 1, safe); break;
        case 3: component = Read<AudioHighPassFilter>(data + 1, size - 1, safe); break;
        case 4: component = Read<AudioLowPassFilter>(data + 1, size - 1, safe); break;
        case 5: component = Read<AudioReverbFilter>(data + 1, size - 1, safe); break;
        default: component = Read<AudioReverbZone>(data + 1, size - 1, safe); break;
    }
    // Checked before the component joins a game object, so a failure points at reading or
    // CheckConsistency and not at waking.
    CheckRanges(component);

    GameObject& ears = CreateGameObject("Ears", "Transform", "AudioListener", nullptr);
    // The component needs its game object before it wakes. From here on it belongs to ears and
    // goes with it at the end, so it is not destroyed separately.
    GameObject::AddComponentInternal(ears, *component);
    component->AwakeFromLoad(kDidLoadFromDisk);
    if (AudioFilter* filter = AsAudioFilter(component))
    {
        filter->Init();
        filter->Update();
    }
    ears.QueryComponent<AudioListener>()->ApplyFilters();
    manager->Update();
    // The recording is taken and dropped in each run, because the system outlives the run and its
    // entries would otherwise pile up from input to input.
    if (FMOD::System* system = manager->GetFMODSystem())
        (void)AudioKitLayer::TakeLog(system);
    DestroyObjectHighLevel(&ears, true);
    return 0;
}
