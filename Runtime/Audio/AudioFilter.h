#pragma once
// The base of the six built-in audio filters: class 181, abstract. A filter
// is a component beside an audio source or the audio listener that owns one
// kit DSP unit of a built-in type (m_Type; kNoDSPType means none) and keeps
// that unit's parameters as stored fields. It never places itself in a
// signal chain: the source (its wet group) and the listener ("FX_IgnoreVol")
// ask GetDSP of every filter on their game object, in component order, and
// connect the units. The filter creates its unit on request (bypassed while
// the component is disabled), pushes its fields in Update, and bypasses the
// unit while disabled (it stays connected).
//
// While audio is disabled (no kit system) no unit is ever made, and every
// push, activation and bypass is skipped. A failed creation is not reported:
// the filter simply has no unit.
//
// Stored form: the Behaviour base alone; each subclass adds its fields.
// Outside data: CheckConsistency clamps every field to its range (NaN to
// the lower bound). Main thread only; the kit runs the units on its mixer
// thread.
#include "External/FMOD/fmod.hpp"
#include "Runtime/GameCode/Behaviour.h"

// Clamps to [lo, hi]; not a number becomes lo, so damaged stored values
// reach the kit as a value in range.
inline float AudioClampRange(float v, float lo, float hi)
{
    return !(v >= lo) ? lo : (v > hi ? hi : v);
}

class AudioFilter : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioFilter, Behaviour, 181, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kNoDSPType = 0x10000 };

    AudioFilter(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Type(kNoDSPType), m_DSP(nullptr) {}
    ~AudioFilter() override;

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Creates the unit when audio runs, there is none yet and the type is
    // not kNoDSPType; bypassed opposite to the component's enabled flag.
    void Init();
    // The unit, created first when there is none (null without audio).
    FMOD::DSP* GetDSP();
    // The unit as it is, never creating it.
    FMOD::DSP* PeekDSP() const { return m_DSP; }
    // Releases the unit; the next GetDSP makes a fresh one.
    void Cleanup();

    int GetType() const { return m_Type; }

protected:
    // Pushes one parameter into the unit when there is one.
    void SetParameter(int index, float value);

    int32_t m_Type;
    FMOD::DSP* m_DSP;
};

template<class TransferFunction>
void AudioFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

// The filter of a component, or null when it is no built-in filter.
AudioFilter* AsAudioFilter(Korvi::Component* component);

// A script property of a filter: the getter returns the field, the setter
// stores the value unchecked and pushes every field (the kit's own limits
// apply to script values).
#define AUDIO_FILTER_PROPERTY(TYPE, NAME, FIELD) \
    TYPE Get##NAME() const { return FIELD; }     \
    void Set##NAME(TYPE value)                   \
    {                                            \
        FIELD = value;                           \
        Update();                                \
    }

// The unit a component contributes to a filter chain: a built-in filter's
// unit, or else a script component's "OnAudioFilterRead" unit; null for any
// other component. With create, a missing unit is made first.
FMOD::DSP* GetComponentFilterDSP(Korvi::Component* component, bool create);
