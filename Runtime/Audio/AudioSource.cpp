/*
 * Runs the sound of one audio source component: a main channel and a list of one-shot channels,
 * mixed through a dry group and a wet group that hang below a manager or mixer group. Settings
 * live in m_Parameters, which outlasts any channel, so AssignProps can replay them on a voice that
 * has just been made. Update or FixedUpdate works out one set of positional values and applies it
 * to all live voices. Play and PlayOneShot build the groups, allocate a voice, attach the filters
 * and apply the settings, in that order; Stop and Cleanup take this down again, voices before
 * groups. Channels point back to the source as their owner, and that link must be cut before the
 * source is freed.
 */
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Math/AnimationCurveUtility.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

// Sources now between AddToManager and RemoveFromManager. The relaxed ordering makes this a bare
// count: reading it tells a thread nothing about the state of any source.
std::atomic<int> AudioSource::s_GlobalActiveCount{0};
// Made with the module (AudioModule.cpp).
extern ProfilerInformation gAudioSourceUpdateProfile;

namespace
{
    // Distance units per second, the base of the doppler ratio in ComputeFrameParameters.
    const float kSpeedOfSound = 340.0f;
    // Serves three purposes: the smallest gap kept between minimum and maximum distance, the
    // smallest divisor of the logarithmic rolloff and the floor of the doppler factor.
    const float kMinDistanceEpsilon = 0.000001f;
    // Automatic is a request, not a way of updating: the first Update or FixedUpdate replaces it
    // with the manager's answer for the game object. After that the callback matching the stored
    // mode does the work and the other returns.
    const int kSourceUpdateModeAutomatic = 0;
    const int kSourceUpdateModeFixed = 1;
    const int kSourceUpdateModeDynamic = 2;

    // A missing manager counts as disabled audio. Play depends on this test when it later uses the
    // manager without checking the pointer again.
    bool SourceAudioDisabled()
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager == nullptr || manager->IsAudioDisabled();
    }

    // Replaces all keys by one at time 0. A one-key curve is how this class stores a constant:
    // ReadDistanceCurve returns its value at any distance, and the mix and spread getters read key
    // 0.
    void SetOneKey(AnimationCurve& curve, float value)
    {
        AnimationCurve::Keyframe key(0.0f, value);
        curve.Assign(&key, &key + 1);
    }

    float SourceClamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

    FMOD_VECTOR ToKit(const Vector3f& v) { return FMOD_VECTOR{v.x, v.y, v.z}; }

    // Turns seconds into output samples: 1.5 s at 48000 Hz is 72000 ticks. Zero, negative, NaN and
    // anything from 1.8e19 up (just under the 64-bit limit) give 0, because casting a double
    // outside the integer's range is undefined.
    uint64_t ToTicks(double seconds, int rate)
    {
        const double ticks = seconds * rate;
        return ticks > 0.0 && ticks < 1.8e19 ? static_cast<uint64_t>(ticks) : 0;
    }

    // Answers 0 when there is no kit system or it refuses the query; ToTicks then yields 0 ticks,
    // whatever the time.
    int OutputRate(FMOD::System* system)
    {
        int rate = 0;
        if (system == nullptr || system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr) != FMOD_OK)
            return 0;
        return rate;
    }

    // The instance ID ties the warning to its object. File and line are those of this helper for
    // all callers, so the text itself has to say what went wrong and where.
    void WarnObject(const char* text, const Object* object)
    {
        DebugStringToFile(text, 0, __FILE__, __LINE__, kScriptingWarning, GetObjectInstanceID(object));
    }
}

IMPLEMENT_OBJECT_SERIALIZE(AudioSource)

AudioSource::AudioSource(const MemLabelId& label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode), m_ManagerNode(this), m_ScheduleNode(this), m_ScheduledTime(0.0), m_dryGroup(nullptr),
      m_wetGroup(nullptr), m_IgnoreListenerVolume(false), m_PlayOnAwake(true), m_HasScheduledStartDelay(false),
      m_HasScheduledEndDelay(false), m_VelocityUpdateMode(kSourceUpdateModeAutomatic), m_LastPosition(0.0f, 0.0f, 0.0f), m_PauseDSPClock(0), m_HasPauseDSPClock(false),
      m_SamplePosition(0), m_Paused(true), m_PlayingDSP(nullptr), m_SpatializerDSP(nullptr), m_SpatializerData(nullptr),
      m_ConvertedFromOldData(false)
{
    // Constants for a new source: full spatial blend, full reverb mix, no spread. The custom
    // rolloff curve stays empty here; CheckConsistency fills it.
    SetOneKey(m_Parameters.panLevelCustomCurve, 1.0f);
    SetOneKey(m_Parameters.reverbZoneMixCustomCurve, 1.0f);
    SetOneKey(m_Parameters.spreadCustomCurve, 0.0f);
}

// Leaves the manager's lists and clears the owner of each channel, since rolloffCallback reaches
// the source through that pointer and a channel can outlive it. Kit groups and the spatializer
// unit are not released here: that is Cleanup's work, run earlier by MainThreadCleanup or
// WillDestroyComponent.
AudioSource::~AudioSource()
{
    m_ScheduleNode.RemoveFromList();
    m_ManagerNode.RemoveFromList();
    if (!m_Channel.IsNull())
        m_Channel->SetOwner(nullptr);
    m_Channel.Release();
    for (OneShot* shot : m_OneShots)
    {
        // The list owns its OneShot records as raw pointers, so each is deleted by hand once its
        // channel no longer names this source.
        if (!shot->channel.IsNull())
            shot->channel->SetOwner(nullptr);
        delete shot;
    }
    m_OneShots.clear();
}

// The source's own cleanup comes before the base class's, while the component still has the state
// that Cleanup reads.
void AudioSource::MainThreadCleanup()
{
    Cleanup();
    AudioBehaviour::MainThreadCleanup();
}

void AudioSource::WillDestroyComponent()
{
    // A game object's components are freed one after the other, so the
    // source unhooks itself from its filters while all of them are alive.
    Cleanup();
    // From here on GetFilterComponents and Cleanup leave the game object alone. A second Cleanup
    // from MainThreadCleanup would otherwise walk components that may already be freed.
    m_SiblingsGoing = true;
}

void AudioSource::InitializeClass()
{
    // Message handlers are plain static functions, so OnDidAddComponent stands between the message
    // system and the member OnAddComponent and casts the receiver back to a source.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidAddComponent, &AudioSource::OnDidAddComponent, 0);
}

void AudioSource::OnDidAddComponent(void* receiver, int, MessageData&)
{
    static_cast<AudioSource*>(receiver)->OnAddComponent();
}

// A source without a game object counts as inactive, so Play and PlayOneShot refuse it and
// DoUpdate skips it.
bool AudioSource::IsActiveAndEnabledSource() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return GetEnabled() && gameObject != nullptr && gameObject->IsActive();
}

AudioClip* AudioSource::GetAudioClip() const
{
    // A stored reference is outside data: it is followed only to a clip.
    Object* object = InstanceIDToObject(m_audioClip.GetInstanceID());
    // The static_cast below tests nothing itself, so an ID that resolves to an object of another
    // class has to be turned into null here.
    if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), AudioClip::GetClassIDStatic()))
        return nullptr;
    return static_cast<AudioClip*>(object);
}

// ---------------------------------------------------------------- consistency

void AudioSource::CheckConsistency()
{
    // Repairs the stored values in place and sends nothing to live channels; AssignProps does that
    // when an active source awakes or a voice starts.
    AudioParameters& p = m_Parameters;
    p.m_Volume = AudioClampRange(p.m_Volume, 0.0f, 1.0f);
    p.Priority = std::max(0, std::min(256, p.Priority));
    // NaN is the one value that differs from itself. It becomes normal speed before the clamp sees
    // it.
    if (p.m_Pitch != p.m_Pitch)
        p.m_Pitch = 1.0f;
    p.m_Pitch = AudioClampRange(p.m_Pitch, -3.0f, 3.0f);
    p.DopplerLevel = AudioClampRange(p.DopplerLevel, 0.0f, 5.0f);
    // Written as a negated comparison so that NaN, which fails any comparison, lands here with the
    // negative values; isfinite adds infinity.
    if (!(p.MinDistance >= 0.0f) || !std::isfinite(p.MinDistance))
        p.MinDistance = 0.0f;
    // Keeps the maximum strictly above the minimum, so the linear rolloff has a positive span to
    // divide by. Minimum 1 with maximum 0.5 gives a maximum of about 1.000001. At 500,
    // neighbouring floats are about 0.00003 apart and the added epsilon vanishes, which the next
    // step deals with.
    if (!(p.MaxDistance >= p.MinDistance + kMinDistanceEpsilon))
        p.MaxDistance = p.MinDistance + kMinDistanceEpsilon;
    // Far out the epsilon is lost in the rounding: the next float up.
    if (!(p.MaxDistance > p.MinDistance))
        p.MaxDistance = std::nextafter(p.MinDistance, std::numeric_limits<float>::infinity());
    // An empty rolloff curve becomes a line from full gain at the source to silence at time 1,
    // which is the maximum distance because curve time is distance divided by MaxDistance.
    if (p.rolloffCustomCurve.GetKeyCount() == 0)
    {
        AnimationCurve::Keyframe keys[2] = {AnimationCurve::Keyframe(0.0f, 1.0f), AnimationCurve::Keyframe(1.0f, 0.0f)};
        p.rolloffCustomCurve.Assign(keys, keys + 2);
    }
    else if (p.rolloffCustomCurve.GetKeyCount() == 1)
    {
        // A single key is a constant gain and is clamped here. Curves with more keys keep their
        // values; EvaluateAttenuationCurve clamps what they evaluate to.
        p.rolloffCustomCurve.GetKey(0).value = SourceClamp01(p.rolloffCustomCurve.GetKey(0).value);
        // The key was changed in place through GetKey, so the curve has to be told to drop what it
        // cached from the old value. The same pairing holds for the other in-place edits below.
        p.rolloffCustomCurve.InvalidateCache();
    }
    // Blend and spread share one rule: an empty curve means 0, a single key is clamped to 0..1,
    // longer curves are left alone.
    for (AnimationCurve* curve : {&p.panLevelCustomCurve, &p.spreadCustomCurve})
    {
        if (curve->GetKeyCount() == 0)
            SetOneKey(*curve, 0.0f);
        else if (curve->GetKeyCount() == 1)
        {
            curve->GetKey(0).value = SourceClamp01(curve->GetKey(0).value);
            curve->InvalidateCache();
        }
    }
    // Reverb differs from the two curves above: empty means a full mix of 1, and a constant may go
    // up to 1.1, as values above 1 boost the send.
    if (p.reverbZoneMixCustomCurve.GetKeyCount() == 0)
        SetOneKey(p.reverbZoneMixCustomCurve, 1.0f);
    else if (p.reverbZoneMixCustomCurve.GetKeyCount() == 1)
    {
        p.reverbZoneMixCustomCurve.GetKey(0).value = AudioClampRange(p.reverbZoneMixCustomCurve.GetKey(0).value, 0.0f, 1.1f);
        p.reverbZoneMixCustomCurve.InvalidateCache();
    }
    // For data converted from an old format: when the clip is not a legacy 3D one, a constant
    // blend is turned to 0 so the source plays flat, and the first reverb key follows. Without a
    // resolvable clip nothing is changed.
    if (m_ConvertedFromOldData && p.panLevelCustomCurve.GetKeyCount() == 1)
    {
        AudioClip* clip = GetAudioClip();
        if (clip != nullptr && !clip->IsLegacy3D())
        {
            p.panLevelCustomCurve.GetKey(0).value = 0.0f;
            p.panLevelCustomCurve.InvalidateCache();
            if (p.reverbZoneMixCustomCurve.GetKeyCount() > 0)
            {
                p.reverbZoneMixCustomCurve.GetKey(0).value = 0.0f;
                p.reverbZoneMixCustomCurve.InvalidateCache();
            }
        }
    }
}

void AudioSource::Reset()
{
    AudioBehaviour::Reset();
    AudioParameters& p = m_Parameters;
    p.m_Pitch = 1.0f;
    p.m_Volume = 1.0f;
    p.DopplerLevel = 1.0f;
    p.MinDistance = 1.0f;
    p.Priority = 128;
    p.Pan2D = 0.0f;
    p.MaxDistance = 500.0f;
    m_PlayOnAwake = true;
    p.rolloffMode = kRolloffLogarithmic;
    p.Loop = p.Mute = p.Spatialize = p.BypassEffects = p.BypassListenerEffects = p.BypassReverbZones = p.ignoreListenerPause = false;
    // Emptying the curves lets the CheckConsistency call below fill in its fallbacks: rolloff from
    // 1 to 0, blend 0, spread 0, reverb mix 1. A reset source is therefore flat, whereas the
    // constructor starts with a blend of 1.
    for (AnimationCurve* curve : {&p.rolloffCustomCurve, &p.panLevelCustomCurve, &p.spreadCustomCurve, &p.reverbZoneMixCustomCurve})
        curve->Assign(static_cast<const AnimationCurve::Keyframe*>(nullptr), static_cast<const AnimationCurve::Keyframe*>(nullptr));
    CheckConsistency();
}

// ---------------------------------------------------------------- setters

template<class F>
void AudioSource::ForEachChannel(F f)
{
    // Calls f on the main channel with false, then on each one-shot with true, skipping handles
    // that are no longer valid. A setter on a silent source thus just stores its value. The
    // callback must not add or remove one-shots, because the list is being walked.
    if (m_Channel.IsValid())
        f(*m_Channel.Get(), false);
    for (OneShot* shot : m_OneShots)
        if (shot->channel.IsValid())
            f(*shot->channel.Get(), true);
}

void AudioSource::SetAudioClip(AudioClip* clip)
{
    // Compares instance IDs, so the stored clip need not be resolved; setting the same clip again
    // leaves the sound running.
    if (m_audioClip.GetInstanceID() == GetObjectInstanceID(clip))
        return;
    // A new clip ends the one-shots too, although they play clips of their own. Voices stop before
    // the reference changes.
    Stop(true);
    m_audioClip = clip;
}

// Refused values leave the stored pitch as it was. AssignProps sends the stored pitch through here
// again, so a negative pitch set before its clip is judged against that clip when the source
// plays.
void AudioSource::SetPitch(float pitch)
{
    if (std::isinf(pitch))
    {
        WarnObject("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!", this);
        return;
    }
    if (std::isnan(pitch))
    {
        WarnObject("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!", this);
        return;
    }
    if (AudioClip* clip = GetAudioClip())
    {
        // All three conditions must hold for a refusal. With no clip, with a compression format of
        // 0 or with a clip decompressed on load, a negative pitch is accepted.
        if (pitch < 0.0f && clip->GetCompressionFormat() != 0 && clip->m_LoadType != SampleClip::kDecompressOnLoad)
        {
            WarnObject("Attempt to set pitch to a negative value in AudioSource::SetPitch ignored! This is only supported for AudioClips "
                       "which are stored in an uncompressed format or will be decompressed at load time.",
                       this);
            return;
        }
    }
    m_Parameters.m_Pitch = pitch;
    ForEachChannel([pitch](SoundChannelInstance& c, bool) {
        c.SetPitch(pitch);
        c.UpdatePitch();
    });
}

void AudioSource::SetLoop(bool loop)
{
    m_Parameters.Loop = loop;
    // One-shots are told not to loop whatever the source says: a looping one would not end by
    // itself and would stay in m_OneShots until Stop.
    ForEachChannel([loop](SoundChannelInstance& c, bool oneShot) { c.SetLoop(oneShot ? false : loop); });
}

void AudioSource::SetMute(bool mute)
{
    m_Parameters.Mute = mute;
    ForEachChannel([mute](SoundChannelInstance& c, bool) { FMOD_CHECK(c.setMute(mute)); });
}

void AudioSource::SetPriority(int priority)
{
    // Both ends of the range count, so 257 levels exist, and an out-of-range request is moved to
    // the nearest end.
    m_Parameters.Priority = std::max(0, std::min(256, priority));
    const int value = m_Parameters.Priority;
    ForEachChannel([value](SoundChannelInstance& c, bool) { FMOD_CHECK(c.setPriority(value)); });
}

void AudioSource::SetDopplerLevel(float level)
{
    m_Parameters.DopplerLevel = AudioClampRange(level, 0.0f, 5.0f);
    const float value = m_Parameters.DopplerLevel;
    ForEachChannel([value](SoundChannelInstance& c, bool) { FMOD_CHECK(c.set3DDopplerLevel(value)); });
}

void AudioSource::SetMinDistance(float distance)
{
    // NaN fails the comparison and is stored as 0, just like a negative distance.
    m_Parameters.MinDistance = distance >= 0.0f ? distance : 0.0f;
    const float lo = m_Parameters.MinDistance, hi = m_Parameters.MaxDistance;
    ForEachChannel([lo, hi](SoundChannelInstance& c, bool) { FMOD_CHECK(c.set3DMinMaxDistance(lo, hi)); });
}

void AudioSource::SetMaxDistance(float distance)
{
    // A maximum below the minimum is raised to it: with minimum 10, asking for 4 stores 10. The
    // two may thus be equal, a case the linear rolloff tests for before dividing.
    m_Parameters.MaxDistance = distance >= m_Parameters.MinDistance ? distance : m_Parameters.MinDistance;
    const float lo = m_Parameters.MinDistance, hi = m_Parameters.MaxDistance;
    ForEachChannel([lo, hi](SoundChannelInstance& c, bool) { FMOD_CHECK(c.set3DMinMaxDistance(lo, hi)); });
}

void AudioSource::SetStereoPan(float pan)
{
    m_Parameters.Pan2D = AudioClampRange(pan, -1.0f, 1.0f);
    // Runs the whole parameter update instead of setting the pan on the channels: a spatialized
    // source sends the kit a centred pan and gives the real one to the spatializer, and
    // ComputeFrameParameters makes that choice.
    UpdateParameters();
}

void AudioSource::SetSpatialize(bool spatialize)
{
    m_Parameters.Spatialize = spatialize;
    // Compares with the unit that exists, not with the previous flag. If making the spatializer
    // failed earlier, each further call with true tries again, including the one in AssignProps.
    if (spatialize != (m_SpatializerDSP != nullptr))
        CreateFMODGroups();
}

void AudioSource::SetIgnoreListenerVolume(bool ignore)
{
    if (m_IgnoreListenerVolume == ignore)
        return;
    m_IgnoreListenerVolume = ignore;
    ConfigureFMODGroups();
}

void AudioSource::SetIgnoreListenerPause(bool ignore)
{
    if (m_Parameters.ignoreListenerPause == ignore)
        return;
    m_Parameters.ignoreListenerPause = ignore;
    // The manager weighs this flag when it decides whether the source pauses, so a change can
    // pause or resume live voices at once.
    UpdatePauseState();
}

void AudioSource::SetBypassEffects(bool bypass)
{
    m_Parameters.BypassEffects = bypass;
    ConfigureFMODGroups();
}

void AudioSource::SetBypassListenerEffects(bool bypass)
{
    m_Parameters.BypassListenerEffects = bypass;
    ConfigureFMODGroups();
}

void AudioSource::SetBypassReverbZones(bool bypass)
{
    m_Parameters.BypassReverbZones = bypass;
    ConfigureFMODGroups();
}

// The value goes straight to the existing unit and is not kept, so a spatializer made later does
// not receive it. Without a unit the answer is false.
bool AudioSource::SetSpatializerFloat(int index, float value)
{
    return m_SpatializerDSP != nullptr && m_SpatializerDSP->setParameter(index, value) == FMOD_OK;
}

bool AudioSource::GetSpatializerFloat(int index, float* value)
{
    return m_SpatializerDSP != nullptr && value != nullptr && m_SpatializerDSP->getParameter(index, value, nullptr, 0) == FMOD_OK;
}

// ---------------------------------------------------------------- curves

void AudioSource::NormaliseCurveTime(AnimationCurve& curve)
{
    // Rescales key times so that the last key sits at 1: times 0, 50 and 200 become 0, 0.25 and 1.
    // ReadDistanceCurve and the custom rolloff look curves up by distance over MaxDistance and
    // need this scale.
    const int count = curve.GetKeyCount();
    if (count == 0)
        return;
    const float last = curve.GetKey(count - 1).time;
    // A curve ending at or before time 0 has no span to normalise by.
    if (!(last > 0.0f) || !std::isfinite(last))
        return;
    ScaleCurveTime(curve, 1.0f / last);
}

namespace
{
    // Copies a curve and reports whether anything changed, so callers can skip the rescaling. The
    // comparison is with the stored, already rescaled curve.
    bool SetCurve(AnimationCurve& stored, const AnimationCurve& given)
    {
        if (stored == given)
            return false;
        stored.Assign(given.GetArray());
        // Assign receives just the key array, so the settings outside it are copied one by one.
        stored.SetPreInfinity(given.GetPreInfinity());
        stored.SetPostInfinity(given.GetPostInfinity());
        stored.SetRotationOrder(given.GetRotationOrder());
        return true;
    }
}

void AudioSource::SetCustomRolloffCurve(const AnimationCurve& curve)
{
    if (!SetCurve(m_Parameters.rolloffCustomCurve, curve))
        return;
    NormaliseCurveTime(m_Parameters.rolloffCustomCurve);
    // The kit reads the rolloff through a callback and has to be nudged when the curve changes.
    // The other three curves need no nudge, since ComputeFrameParameters reads them at each
    // update.
    ForceRolloffCurveEvaluation();
}

void AudioSource::SetCustomSpatialBlendCurve(const AnimationCurve& curve)
{
    if (SetCurve(m_Parameters.panLevelCustomCurve, curve))
        NormaliseCurveTime(m_Parameters.panLevelCustomCurve);
}

void AudioSource::SetCustomReverbZoneMixCurve(const AnimationCurve& curve)
{
    if (SetCurve(m_Parameters.reverbZoneMixCustomCurve, curve))
        NormaliseCurveTime(m_Parameters.reverbZoneMixCustomCurve);
}

void AudioSource::SetCustomSpreadCurve(const AnimationCurve& curve)
{
    if (SetCurve(m_Parameters.spreadCustomCurve, curve))
        NormaliseCurveTime(m_Parameters.spreadCustomCurve);
}

// These four return a new heap object that the caller owns and must delete; editing it does not
// touch the source.
AnimationCurve* AudioSource::GetCustomRolloffCurveCopy() const { return new AnimationCurve(m_Parameters.rolloffCustomCurve); }
AnimationCurve* AudioSource::GetCustomSpatialBlendCurveCopy() const { return new AnimationCurve(m_Parameters.panLevelCustomCurve); }
AnimationCurve* AudioSource::GetCustomReverbZoneMixCurveCopy() const { return new AnimationCurve(m_Parameters.reverbZoneMixCustomCurve); }
AnimationCurve* AudioSource::GetCustomSpreadCurveCopy() const { return new AnimationCurve(m_Parameters.spreadCustomCurve); }

// Throws away a distance-based blend curve and stores a constant. Live voices follow at the next
// parameter update.
void AudioSource::SetSpatialBlendMix(float value)
{
    SetOneKey(m_Parameters.panLevelCustomCurve, SourceClamp01(value));
}

float AudioSource::GetSpatialBlendMix() const
{
    return m_Parameters.panLevelCustomCurve.GetKeyCount() > 0 ? m_Parameters.panLevelCustomCurve.GetKey(0).value : 0.0f;
}

void AudioSource::SetReverbZoneMix(float value)
{
    // Up to 1.1 rather than 1: the part above 1 becomes a positive room level in
    // ComputeFrameParameters.
    SetOneKey(m_Parameters.reverbZoneMixCustomCurve, AudioClampRange(value, 0.0f, 1.1f));
}

float AudioSource::GetReverbZoneMix() const
{
    return m_Parameters.reverbZoneMixCustomCurve.GetKeyCount() > 0 ? m_Parameters.reverbZoneMixCustomCurve.GetKey(0).value : 0.0f;
}

void AudioSource::SetSpread(float degrees)
{
    // Stored as a fraction of a full circle: 90 degrees becomes 0.25, and GetSpread multiplies by
    // 360 to give 90 back.
    SetOneKey(m_Parameters.spreadCustomCurve, AudioClampRange(degrees, 0.0f, 360.0f) / 360.0f);
}

float AudioSource::GetSpread() const
{
    return m_Parameters.spreadCustomCurve.GetKeyCount() > 0 ? m_Parameters.spreadCustomCurve.GetKey(0).value * 360.0f : 0.0f;
}

// No keys read as 0 and one key as a constant. Otherwise the curve is read at the fraction of
// MaxDistance: distance 50 with a maximum of 200 reads time 0.25. With a maximum of 0 there is no
// fraction to form, so the first key answers.
float AudioSource::ReadDistanceCurve(const AnimationCurve& curve, float distance) const
{
    const int count = curve.GetKeyCount();
    if (count == 0)
        return 0.0f;
    if (count == 1)
        return curve.GetKey(0).value;
    if (m_Parameters.MaxDistance > 0.0f)
        return curve.Evaluate(distance / m_Parameters.MaxDistance);
    return curve.GetKey(0).value;
}

// ---------------------------------------------------------------- attenuation

float AudioSource::EvaluateAttenuationCurve(float distance) const
{
    const float minD = m_Parameters.MinDistance;
    const float maxD = m_Parameters.MaxDistance;
    AudioManager* manager = GetAudioManagerPtr();
    // A project-wide factor held by the manager; it affects the logarithmic mode alone.
    const float rolloffScale = manager != nullptr ? manager->m_RolloffScale : 1.0f;
    float gain = 1.0f;
    switch (m_Parameters.rolloffMode)
    {
        case kRolloffLogarithmic:
        {
            // Gain is minimum over distance: minimum 1 at distance 4 gives 0.25. The rolloff scale
            // stretches just the part beyond the minimum, so with a scale of 2 the distance counts
            // as 1 + 3 * 2 = 7 and the gain is about 0.14. Inside the minimum distance the
            // quotient exceeds 1 and is clamped at the end.
            float d = distance;
            if (distance > minD && rolloffScale != 1.0f)
                d = minD + (distance - minD) * rolloffScale;
            // A source exactly at the listener has distance 0, which must not become the divisor.
            if (d < kMinDistanceEpsilon)
                d = kMinDistanceEpsilon;
            gain = minD / d;
            break;
        }
        case kRolloffLinear:
            // Minimum 1, maximum 5 and distance 2 give 3 / 4 = 0.75. Beyond the maximum the
            // quotient turns negative and ends as 0; below the minimum it passes 1 and ends as 1.
            gain = maxD - minD <= 0.0f ? 1.0f : (maxD - distance) / (maxD - minD);
            break;
        case kRolloffCustom:
        {
            const AnimationCurve& curve = m_Parameters.rolloffCustomCurve;
            if (maxD <= 0.0f)
                gain = 1.0f;
            else if (curve.GetKeyCount() == 1)
                gain = curve.GetKey(0).value;
            else if (curve.GetKeyCount() == 0)
                gain = 1.0f;
            else
                gain = curve.Evaluate(distance / maxD);
            break;
        }
        default:
            gain = 1.0f;
            break;
    }
    // The negated test turns NaN into silence along with negative gains.
    if (!(gain >= 0.0f))
        gain = 0.0f;
    return gain > 1.0f ? 1.0f : gain;
}

float AudioSource::CalculateDistanceAttenuation() const
{
    AudioManager* manager = GetAudioManagerPtr();
    AudioListener* listener = manager != nullptr ? manager->GetAudioListener() : nullptr;
    // With no listener the source is treated as if it were at distance 0.
    const float distance = listener != nullptr ? Magnitude(GetPosition() - listener->GetPosition()) : 0.0f;
    float gain = EvaluateAttenuationCurve(distance);
    // A spatializer may replace the engine's attenuation with its own.
    if (m_SpatializerDSP != nullptr && m_SpatializerData != nullptr && m_SpatializerData->distanceAttenuationCallback != nullptr)
    {
        void* user = nullptr;
        if (m_SpatializerDSP->getUserData(&user) == FMOD_OK && user != nullptr)
        {
            // The unit's user data is the effect instance that holds the state the spatializer's
            // callback expects.
            KorviAudioEffectState* state = &static_cast<AudioEffectInternalInstance*>(user)->state;
            // Starts out as the engine's gain, so a callback that reports success without writing
            // an answer changes nothing. A result other than 0 is taken as failure and the
            // engine's gain stands.
            float replaced = gain;
            if (m_SpatializerData->distanceAttenuationCallback(state, distance, gain, &replaced) == 0)
                gain = replaced;
        }
    }
    return gain;
}

// Called by the kit with nothing but its own channel, so the source is found through the channel's
// user data and owner. Any break in that chain answers 1, no attenuation. The distance the kit
// passes is not used; CalculateDistanceAttenuation measures its own from the current positions.
float AudioSource::rolloffCallback(FMOD_CHANNEL* channel, float)
{
    FMOD::Channel* kitChannel = reinterpret_cast<FMOD::Channel*>(channel);
    void* data = nullptr;
    if (kitChannel == nullptr || kitChannel->getUserData(&data) != FMOD_OK || data == nullptr)
        return 1.0f;
    const SoundUserDataGeneric* userData = static_cast<const SoundUserDataGeneric*>(data);
    // The tag says what kind of object the untyped pointer leads to and has to match before the
    // cast below.
    if (userData->tag != SoundChannelInstanceUserDataTag() || userData->object == nullptr)
        return 1.0f;
    AudioSource* source = static_cast<SoundChannelInstance*>(userData->object)->GetOwner();
    // A spatialized source answers 1 because SetChannelVolume applies its attenuation; doing it
    // here as well would attenuate twice.
    if (source == nullptr || source->m_SpatializerDSP != nullptr)
        return 1.0f;
    return source->CalculateDistanceAttenuation();
}

// Reads the cone orientation and writes the same value back. No setting changes, but the write
// touches the channel's 3D state, so the kit works out its rolloff afresh with the new curve.
void AudioSource::ForceRolloffCurveEvaluation()
{
    auto touch = [](const SoundChannel& channel) {
        if (channel.IsNull() || channel->GetFMODChannel() == nullptr)
            return;
        FMOD_VECTOR orientation;
        if (channel->get3DConeOrientation(&orientation) == FMOD_OK)
            channel->set3DConeOrientation(&orientation);
    };
    for (OneShot* shot : m_OneShots)
        touch(shot->channel);
    touch(m_Channel);
}

// ---------------------------------------------------------------- per-frame update

void AudioSource::Update()
{
    if (m_VelocityUpdateMode == kSourceUpdateModeAutomatic)
        m_VelocityUpdateMode = AudioManager::GetAutomaticUpdateMode(GetGameObjectPtr());
    if (m_VelocityUpdateMode == kSourceUpdateModeDynamic)
    {
        PROFILER_AUTO(gAudioSourceUpdateProfile, this);
        DoUpdate();
    }
}

void AudioSource::FixedUpdate()
{
    if (m_VelocityUpdateMode == kSourceUpdateModeAutomatic)
        m_VelocityUpdateMode = AudioManager::GetAutomaticUpdateMode(GetGameObjectPtr());
    if (m_VelocityUpdateMode == kSourceUpdateModeFixed)
        DoUpdate();
}

void AudioSource::DoUpdate()
{
    // Voices of a disabled or inactive source keep the values of their last update.
    if (IsActiveAndEnabledSource())
        UpdateParameters();
}

Vector3f AudioSource::GetPosition() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

Vector3f AudioSource::CurrentVelocity(const Vector3f& position) const
{
    // A body on the game object knows its velocity; otherwise the motion
    // since the last update is measured.
    Vector3f velocity;
    const GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr && AudioManager::GetRigidbodyVelocity(*gameObject, velocity))
        return velocity;
    TimeManager* time = GetTimeManagerPtr();
    // Distance moved times the inverse frame time: 0.5 units in 0.02 s is 25 units per second.
    // This holds as long as m_LastPosition is from the previous update; without a time manager the
    // velocity is zero.
    return (position - m_LastPosition) * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
}

void AudioSource::UpdateParameters()
{
    if (m_OneShots.empty() && !m_Channel.IsValid())
    {
        // A silent source still follows its position. Otherwise the first update after a start
        // would take the whole way travelled in silence as one frame's motion and bend the pitch.
        m_LastPosition = GetPosition();
        return;
    }
    const Vector3f position = GetPosition();
    // All voices of a source share its position, so the values are worked out once and applied to
    // each.
    const FrameParameters parameters = ComputeFrameParameters(position, CurrentVelocity(position));
    for (size_t i = 0; i < m_OneShots.size(); ++i)
        ApplyFrameParameters(m_OneShots[i]->channel, parameters);
    ApplyFrameParameters(m_Channel, parameters);
    DriveLowPassFilters(position);
    // Written last, because CurrentVelocity above needs the previous position.
    m_LastPosition = position;
}

void AudioSource::DriveLowPassFilters(const Vector3f& position)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    // The distance is worked out at the first filter: most sources have none.
    float distance = -1.0f;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Korvi::Component* component = gameObject->GetComponentPtrAtIndex(i);
        if (component == nullptr || component->GetClassID() != AudioLowPassFilter::GetClassIDStatic())
            continue;
        if (distance < 0.0f)
        {
            AudioManager* manager = GetAudioManagerPtr();
            AudioListener* listener = manager != nullptr ? manager->GetAudioListener() : nullptr;
            distance = listener != nullptr ? Magnitude(position - listener->GetPosition()) : 0.0f;
        }
        AudioLowPassFilter* filter = static_cast<AudioLowPassFilter*>(component);
        // The level is a fraction of the cutoff range: 0 gives kMinCutoff, 0.5 adds half of
        // kCutoffSpan, 1 adds all of it. The curve is looked up over this source's MaxDistance.
        const float level = SourceClamp01(ReadDistanceCurve(filter->GetCustomLowpassLevelCurve(), distance));
        filter->SetCutoffFrequencyInternal(AudioLowPassFilter::kMinCutoff + level * AudioLowPassFilter::kCutoffSpan);
    }
}

// Brings one voice up to date, as PlayOneShot needs for its new channel. Unlike the overload for
// all voices it leaves m_LastPosition alone.
void AudioSource::UpdateParameters(const SoundChannel& channel)
{
    if (!channel.IsValid())
        return;
    const Vector3f position = GetPosition();
    ApplyFrameParameters(channel, ComputeFrameParameters(position, CurrentVelocity(position)));
}

AudioSource::FrameParameters AudioSource::ComputeFrameParameters(const Vector3f& position, const Vector3f& velocity)
{
    FrameParameters p;
    p.position = ToKit(position);
    p.velocity = ToKit(velocity);
    AudioManager* manager = GetAudioManagerPtr();
    AudioListener* listener = manager != nullptr ? manager->GetAudioListener() : nullptr;
    const Vector3f listenerPosition = listener != nullptr ? listener->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    const float distance = listener != nullptr ? Magnitude(position - listenerPosition) : 0.0f;

    const float blend = SourceClamp01(ReadDistanceCurve(m_Parameters.panLevelCustomCurve, distance));
    const float spread = SourceClamp01(ReadDistanceCurve(m_Parameters.spreadCustomCurve, distance));
    const float pan = AudioClampRange(m_Parameters.Pan2D, -1.0f, 1.0f);
    const bool spatialized = m_SpatializerDSP != nullptr;
    // A spatializer does the panning itself, so the kit is given flat, centred values to keep it
    // from panning a second time. The real blend and pan go into m_SpatializerData further down.
    p.panLevel = spatialized ? 0.0f : blend;
    p.spread = spread * 360.0f;
    p.pan = spatialized ? 0.0f : pan;

    const float mix = m_Parameters.BypassReverbZones ? 0.0f : AudioClampRange(ReadDistanceCurve(m_Parameters.reverbZoneMixCustomCurve, distance), 0.0f, 1.1f);
    // The logarithm is taken only when the mix differs from that of the previous call; otherwise
    // the stored room level is used again.
    if (mix != m_LastReverbMix)
    {
        // Room levels are in hundredths of a decibel. Mix 0.5 gives log10(0.5) * 2000, cut to
        // -602; mix 1 gives 0; mix 1.1 gives 1000 through the linear boost branch. A mix of 0 has
        // no logarithm and takes the fixed floor of -10000.
        if (mix > 1.0f)
            m_LastReverbRoom = static_cast<int>((mix - 1.0f) * 10000.0f);
        else if (mix > 0.0f)
            m_LastReverbRoom = static_cast<int>(std::log10(mix) * 2000.0f);
        else
            m_LastReverbRoom = -10000;
        m_LastReverbMix = mix;
    }
    p.room = m_LastReverbRoom;

    if (spatialized && m_SpatializerData != nullptr)
    {
        // Shared with the spatializer unit. SetChannelVolume also reads spatialBlend from here, so
        // these values must be written before ApplyFrameParameters runs.
        m_SpatializerData->spatialBlend = blend;
        m_SpatializerData->spread = spread * 360.0f;
        m_SpatializerData->stereoPan = pan;
        m_SpatializerData->reverbZoneMix = mix;
        const GameObject* gameObject = GetGameObjectPtr();
        const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
        const Matrix4x4f source = transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
        // Without a listener the source's own matrix fills both slots, so the unit still gets
        // defined values.
        const Matrix4x4f& heard = listener != nullptr ? listener->GetWorldToLocalMatrix() : source;
        memcpy(m_SpatializerData->sourceMatrix, &source[0], sizeof(m_SpatializerData->sourceMatrix));
        memcpy(m_SpatializerData->listenerMatrix, &heard[0], sizeof(m_SpatializerData->listenerMatrix));
    }

    p.dopplerPitch = 1.0f;
    // Doppler needs someone listening, a level above 0 and at least some spatial blend; in other
    // cases the pitch factor stays 1.
    if (listener != nullptr && m_Parameters.DopplerLevel > 0.0f && blend > 0.0f)
    {
        const Vector3f relative = position - listenerPosition;
        const float length = Magnitude(relative);
        // The speed along the line between the two, positive when they move apart. At the same
        // spot there is no direction to project on, so it is 0.
        const float radial = length > 0.0f ? Dot(velocity - listener->GetVelocity(), relative) / length : 0.0f;
        const float dopplerFactor = manager->m_DopplerFactor;
        // Moving apart at 34 units per second with factor and level 1 gives (340 - 34) / 340 =
        // 0.9. A spatial blend of 0.5 then mixes this with 1 and yields a pitch of 0.95.
        float factor = (kSpeedOfSound - radial * dopplerFactor * m_Parameters.DopplerLevel) / kSpeedOfSound;
        // Moving apart at or above the speed of sound would give zero or a negative pitch. The
        // floor prevents that and catches NaN too.
        if (!(factor >= kMinDistanceEpsilon))
            factor = kMinDistanceEpsilon;
        p.dopplerPitch = (1.0f - blend) + factor * blend;
    }
    return p;
}

void AudioSource::ApplyFrameParameters(const SoundChannel& channelRef, const FrameParameters& p)
{
    if (!channelRef.IsValid())
        return;
    SoundChannelInstance& channel = *channelRef.Get();
    // A voice the kit has ended (its end not reported yet) refuses the
    // position, and takes no more parameters.
    if (channel.set3DAttributes(&p.position, &p.velocity) == FMOD_ERR_INVALID_HANDLE)
        return;
    FMOD_CHECK(channel.set3DPanLevel(p.panLevel));
    FMOD_CHECK(channel.set3DSpread(p.spread));
    FMOD_CHECK(channel.setPan(p.pan));
    FMOD_CHECK(channel.SetReverbRoom(p.room));
    channel.SetDopplerPitch(p.dopplerPitch);
    channel.UpdatePitch();
    SetChannelVolume(channel);
}

void AudioSource::SetChannelVolume(SoundChannelInstance& channel)
{
    // The kit's rolloff leaves a spatialized source at full gain: the
    // engine applies the attenuation itself, weighted by the spatial blend.
    float volume = m_Parameters.m_Volume;
    // The blend moves the factor between 1 and the attenuation: volume 0.8, attenuation 0.25 and
    // blend 0.5 give 0.8 * (1 - 0.75 * 0.5) = 0.5.
    if (m_SpatializerData != nullptr)
        volume *= 1.0f + (CalculateDistanceAttenuation() - 1.0f) * m_SpatializerData->spatialBlend;
    channel.SetSourceVolume(volume);
    channel.UpdateVolume();
}

void AudioSource::SetVolume(float volume)
{
    m_Parameters.m_Volume = AudioClampRange(volume, 0.0f, 1.0f);
    // Goes through SetChannelVolume rather than setting the raw number, so a spatialized voice
    // keeps its distance attenuation.
    ForEachChannel([this](SoundChannelInstance& c, bool) { SetChannelVolume(c); });
}

// Inverse distance with a reference distance of 1: volume 1 and rolloff 1 at distance 4 give 1 /
// (1 + 3) = 0.25. Close in, a rolloff above 1 can make the divisor zero or negative (rolloff 2 at
// distance 0 gives -1); the plain volume is used there. The minimum is applied last and so wins
// over a smaller maximum.
float AudioSource::CalcOALGain(float rolloffFactor, float volume, float minGain, float maxGain, float distance)
{
    const float k = 1.0f + rolloffFactor * (distance - 1.0f);
    float g = k > 0.0f ? volume / k : volume;
    if (g > maxGain)
        g = maxGain;
    if (g < minGain)
        g = minGain;
    return g;
}

void AudioSource::CreateOpenALRolloff(float rolloffFactor, float minVolume, float maxVolume)
{
    AnimationCurve& curve = m_Parameters.rolloffCustomCurve;
    curve.Assign(static_cast<const AnimationCurve::Keyframe*>(nullptr), static_cast<const AnimationCurve::Keyframe*>(nullptr));
    const float volume = m_Parameters.m_Volume;
    auto gain = [&](float x) { return CalcOALGain(rolloffFactor, volume, minVolume, maxVolume, x); };
    curve.AddKey(AnimationCurve::Keyframe(0.0f, gain(0.0f)));
    const float maxD = m_Parameters.MaxDistance;
    // Doubling stops at the maximum distance; a non-finite maximum would never end.
    for (float t = 0.1f; t < maxD && std::isfinite(maxD) && t < 1.0e30f; t *= 2.0f)
    {
        // Keys lie at 0.1, 0.2, 0.4 and so on, dense near the source where the gain bends most; a
        // maximum of 500 gives 13 of them, the last at about 409.6. Both slopes are measured from
        // the formula itself, over a tenth of the distance to each side.
        const float h = t / 10.0f;
        curve.AddKey(AnimationCurve::Keyframe(t, gain(t), (gain(t) - gain(t - h)) / h, (gain(t + h) - gain(t)) / h));
    }
    if (std::isfinite(maxD))
        curve.AddKey(AnimationCurve::Keyframe(maxD, gain(maxD)));
}

// ---------------------------------------------------------------- routing

void AudioSource::CreateFMODGroups()
{
    // Can be called again at any time: it makes what is missing, brings the spatializer in line
    // with the Spatialize flag and renews the routing. Without a kit system it does nothing.
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager != nullptr ? manager->GetFMODSystem() : nullptr;
    if (system == nullptr)
        return;
    // After a failed creation the pointer is put back to null, which ConfigureFMODGroups reads as
    // not ready and a later call as a reason to try again.
    if (m_dryGroup == nullptr && FMOD_CHECK(system->createChannelGroup("ASrcDryGroup", &m_dryGroup)) != FMOD_OK)
        m_dryGroup = nullptr;
    if (m_wetGroup == nullptr && FMOD_CHECK(system->createChannelGroup("ASrcWetGroup", &m_wetGroup)) != FMOD_OK)
        m_wetGroup = nullptr;
    if (!m_Parameters.Spatialize)
    {
        // The data came with the unit, so the pointer is dropped before the unit is released.
        m_SpatializerData = nullptr;
        if (m_SpatializerDSP != nullptr)
        {
            FMOD_CHECK(m_SpatializerDSP->release());
            m_SpatializerDSP = nullptr;
        }
    }
    else if (m_SpatializerDSP == nullptr && manager->RequiresCustomSpatializer())
    {
        // Reached only when the project asks for a custom spatializer. If none can be made,
        // m_SpatializerDSP stays null and the kit's own panning and rolloff are used.
        AudioEffectInternalDefinition* definition = manager->GetCurrentSpatializerDefinition();
        if (definition == nullptr)
            WarnObject("Audio source failed to initialize audio spatializer. An audio spatializer is specified in the audio project settings, "
                       "but the associated plugin was not found or initialized properly. Please make sure that the selected spatializer is "
                       "compatible with the target.",
                       this);
        else
        {
            // The unit is attached to the dry group, so it processes the mix of all this source's
            // voices, ahead of the filters on the wet group.
            m_SpatializerDSP = definition->CreateDSP(system, nullptr, nullptr, &m_SpatializerData);
            if (m_SpatializerDSP == nullptr)
            {
                m_SpatializerData = nullptr;
                WarnObject("Audio source failed to initialize audio spatializer. Please check that the project audio settings and make sure "
                           "that the selected spatializer is compatible with the target.",
                           this);
            }
            else if (m_dryGroup != nullptr)
                FMOD_CHECK(m_dryGroup->addDSP(m_SpatializerDSP, nullptr));
        }
    }
    // Routing comes first, then the parameters: a new spatializer has received no positions or
    // blend yet.
    ConfigureFMODGroups();
    UpdateParameters();
}

AudioMixerGroup* AudioSource::GetOutputAudioMixerGroup() const
{
    return dynamic_pptr_cast<AudioMixerGroup*>(m_OutputAudioMixerGroup);
}

void AudioSource::SetOutputAudioMixerGroup(AudioMixerGroup* group)
{
    if (m_OutputAudioMixerGroup.GetInstanceID() == GetObjectInstanceID(group))
        return;
    m_OutputAudioMixerGroup = group;
    ConfigureFMODGroups();
}

// Play and PlayOneShot call this before making a voice, so that the mixer the sound will pass
// through is processing again.
void AudioSource::ResumeOutputMixer()
{
    if (AudioMixerGroup* group = GetOutputAudioMixerGroup())
        if (AudioMixer* mixer = group->GetAudioMixer())
            mixer->ResumeProcessing();
}

void AudioSource::ConfigureFMODGroups()
{
    AudioManager* manager = GetAudioManagerPtr();
    // Until both groups exist there is nothing to route. The setters can therefore call this on a
    // source that has not played yet, and CreateFMODGroups applies the stored flags later.
    if (m_dryGroup == nullptr || m_wetGroup == nullptr || manager == nullptr)
        return;
    FMOD::ChannelGroup* target;
    // The two flags pick one of four manager groups. An output mixer group found below takes the
    // place of that choice; if its kit group cannot be had, the manager's group stands.
    if (m_Parameters.BypassListenerEffects)
        target = m_IgnoreListenerVolume ? manager->GetChannelGroup_NoFX_IgnoreVolume() : manager->GetChannelGroup_NoFX_UseVolume();
    else
        target = m_IgnoreListenerVolume ? manager->GetChannelGroup_FX_IgnoreVolume() : manager->GetChannelGroup_FX_UseVolume();
    if (AudioMixerGroup* group = GetOutputAudioMixerGroup())
        if (AudioMixer* mixer = group->GetAudioMixer())
            if (FMOD::ChannelGroup* mixerGroup = mixer->GetFMODChannelGroup(group->GetGroupID()))
                target = mixerGroup;
    if (target == nullptr)
        return;
    FMOD::ChannelGroup* parent = nullptr;
    // Normally sound runs from dry to wet to target, with the filters on the wet group. Bypassing
    // effects hangs the dry group directly under the target, so the filters are passed by while a
    // spatializer on the dry group still works.
    FMOD::ChannelGroup* dryParent = m_Parameters.BypassEffects ? target : m_wetGroup;
    // Groups are moved only when the parent really differs, so calling this often does not keep
    // rebuilding the mix graph.
    if (m_dryGroup->getParentGroup(&parent) != FMOD_OK || parent != dryParent)
        FMOD_CHECK(dryParent->addGroup(m_dryGroup));
    if (m_wetGroup->getParentGroup(&parent) != FMOD_OK || parent != target)
        FMOD_CHECK(target->addGroup(m_wetGroup));
    UpdateEffectVirtualizationState(false);
}

bool AudioSource::GetFilterComponents(std::vector<FMOD::DSP*>& filters, bool create) const
{
    // The list is appended to in component order. The create flag is passed on: Play and
    // ApplyFilters ask for units to be made, Stop only for those that exist.
    const GameObject* gameObject = m_SiblingsGoing ? nullptr : GetGameObjectPtr();
    if (gameObject == nullptr)
        return false;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        if (FMOD::DSP* dsp = GetComponentFilterDSP(gameObject->GetComponentPtrAtIndex(i), create))
            filters.push_back(dsp);
    }
    return !filters.empty();
}

void AudioSource::ApplyFilters()
{
    if (m_wetGroup == nullptr)
        return;
    std::vector<FMOD::DSP*> filters;
    GetFilterComponents(filters, true);
    for (FMOD::DSP* dsp : filters)
    {
        // The unit that m_PlayingDSP names is the source of the sound itself and must not be
        // placed in the group as a filter too.
        if (dsp == m_PlayingDSP || HeldByListener(dsp))
            continue;
        // Taken out of its present chain first, so that a unit attached by an earlier start is
        // moved rather than added twice.
        FMOD_CHECK(dsp->remove());
        FMOD_CHECK(m_wetGroup->addDSP(dsp, nullptr));
    }
}

bool AudioSource::HeldByListener(FMOD::DSP* dsp) const
{
    // Built-in filters have no custom filter behind them and answer false. Only a script filter
    // can be claimed by a listener, and the caller then has to leave it alone; the warning is
    // given here.
    AudioCustomFilter* filter = CustomFilterOfDSP(dsp);
    if (filter == nullptr || filter->GetListener() == nullptr)
        return false;
    WarnObject("GameObject has both an AudioSource and an AudioListener attached. While built-in filters like lowpass are instantiated "
               "separately, the custom script DSP filter components may only be used by either the AudioSource or AudioListener at a "
               "time. In this case it was attached to the AudioListener first, so it remains connected to this.",
               this);
    return true;
}

void AudioSource::UpdateEffectVirtualizationState(bool force)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr)
        return;
    if (!force && !manager->m_VirtualizeEffects)
        return;
    // Forcing while the feature is off switches the unit back on, whatever its state was.
    // Otherwise it runs only while at least one voice is audible; a source with no voices counts
    // as all virtual.
    const bool active = (force && !manager->m_VirtualizeEffects) ? true : !AreAllChannelsVirtual();
    if (m_SpatializerDSP != nullptr)
        FMOD_CHECK(m_SpatializerDSP->setActive(active));
}

void AudioSource::AssignProps()
{
    // A copy, because the setters below write to m_Parameters while the list is worked through.
    const AudioParameters p = m_Parameters;
    ConfigureFMODGroups();
    SetDopplerLevel(p.DopplerLevel);
    SetPitch(p.m_Pitch);
    SetPriority(p.Priority);
    // Minimum before maximum: SetMaxDistance clamps against the minimum stored at that moment.
    SetMinDistance(p.MinDistance);
    SetMaxDistance(p.MaxDistance);
    SetStereoPan(p.Pan2D);
    SetVolume(p.m_Volume);
    SetLoop(p.Loop);
    SetMute(p.Mute);
    SetSpatialize(p.Spatialize);
    SetRolloffMode(p.rolloffMode);
}

// ---------------------------------------------------------------- life cycle

void AudioSource::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // An inactive source is skipped; Play assigns the same properties once it has a voice.
    if (IsActiveAndEnabledSource())
        AssignProps();
    // Takes the place where the object appears as its last position, so the first update does not
    // measure a jump from the origin.
    if ((mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
        m_LastPosition = GetPosition();
    AudioBehaviour::AwakeFromLoad(mode);
}

void AudioSource::AddToManager()
{
    s_GlobalActiveCount.fetch_add(1, std::memory_order_relaxed);
    // Runs each time the source is added while the world is playing, not just the first time.
    if (m_PlayOnAwake && IsWorldPlaying())
        Play(0.0);
}

void AudioSource::RemoveFromManager()
{
    Stop(true);
    Cleanup();
    s_GlobalActiveCount.fetch_sub(1, std::memory_order_relaxed);
}

void AudioSource::Cleanup()
{
    Stop(true);
    // A script filter holds a plain pointer to the source that plays it. It is cleared while the
    // siblings are still there, and only when it names this source.
    if (GameObject* gameObject = m_SiblingsGoing ? nullptr : GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            Korvi::Component* component = gameObject->GetComponentPtrAtIndex(i);
            if (component != nullptr && component->GetClassID() == DozuZerorarod::GetClassIDStatic())
                if (AudioCustomFilter* filter = static_cast<DozuZerorarod*>(component)->GetAudioCustomFilter())
                    if (filter->GetPlayingSource() == this)
                        filter->SetPlayingSource(nullptr);
        }
    m_SpatializerData = nullptr;
    if (m_SpatializerDSP != nullptr)
    {
        FMOD_CHECK(m_SpatializerDSP->release());
        m_SpatializerDSP = nullptr;
    }
    // Released after Stop has ended the voices and the spatializer is gone. The pointers become
    // null, so a second Cleanup finds nothing to release and a later Play makes new groups.
    if (m_dryGroup != nullptr)
        FMOD_CHECK(m_dryGroup->release());
    if (m_wetGroup != nullptr)
        FMOD_CHECK(m_wetGroup->release());
    m_dryGroup = nullptr;
    m_wetGroup = nullptr;
}

// ---------------------------------------------------------------- playback

void AudioSource::Play(double time)
{
    // The time is passed on to the manager's schedule: above 0 it is an absolute time on the DSP
    // clock, below 0 a delay in seconds as PlayWithSampleDelay sends it, and 0 starts at once.
    if (SourceAudioDisabled())
        return;
    if (!IsActiveAndEnabledSource())
    {
        WarnObject("Can not play a disabled audio source", this);
        return;
    }
    CreateFMODGroups();
    ResumeOutputMixer();
    AudioClip* clip = GetAudioClip();
    if (clip != nullptr && clip->GetLoadState() == SoundHandle::kUnloaded)
        clip->LoadAudioData();
    if (m_Channel.IsValid())
    {
        FMOD_CHECK(m_Channel->setChannelGroup(m_dryGroup));
        // A paused voice is continued from where it stands and the requested time is not used. A
        // running one is stopped and started afresh, while one-shots go on.
        if (m_Paused)
        {
            AssignProps();
            UnPause();
            return;
        }
        Stop(false);
    }
    if (!m_Channel.IsValid())
    {
        // The handle may still name a voice that has ended; it is let go before a new one takes
        // its place.
        m_Channel.Release();
        if (clip != nullptr)
        {
            m_Channel = clip->AllocateChannel(true, 0);
            if (m_Channel.IsValid())
            {
                clip->IncrementPlayCount();
                m_Channel->SetOwner(this);
            }
            else
                m_Channel.Release();
        }
        else
        {
            // With no clip the first filter unit can act as the generator, provided a script
            // filter stands behind it.
            std::vector<FMOD::DSP*> filters;
            if (!GetFilterComponents(filters, true))
            {
                const GameObject* gameObject = GetGameObjectPtr();
                KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(),
                                    "Only custom filters can be played. Please add a custom filter or an audioclip to the audiosource (%s).",
                                    gameObject != nullptr ? gameObject->GetName() : "");
                return;
            }
            FMOD::DSP* dsp = filters.front();
            AudioCustomFilter* filter = CustomFilterOfDSP(dsp);
            if (filter == nullptr)
            {
                // A built-in filter's unit processes a signal; it makes none.
                const GameObject* gameObject = GetGameObjectPtr();
                KORVI_LOG_FORMATTED(kScriptingWarning, GetInstanceID(),
                                    "Only custom filters can be played. Please add a custom filter or an audioclip to the audiosource (%s).",
                                    gameObject != nullptr ? gameObject->GetName() : "");
                return;
            }
            if (HeldByListener(dsp))
                return;
            // Filter and source now refer to each other; Stop undoes both sides, also when the kit
            // refuses the voice below.
            filter->SetPlayingSource(this);
            m_PlayingDSP = dsp;
            // A unit that still sits in a group's chain has to leave it before it can be played as
            // a voice.
            FMOD_CHECK(dsp->remove());
            AudioManager* manager = GetAudioManagerPtr();
            FMOD::Channel* kitChannel = nullptr;
            // The third argument starts the voice paused, so group, filters and settings are in
            // place before it can be heard.
            const FMOD_RESULT result = manager->GetFMODSystem()->playDSP(FMOD_CHANNEL_FREE, dsp, true, &kitChannel);
            if (result == FMOD_ERR_CHANNEL_ALLOC)
            {
                WarnObject("Ran out of virtual channels. Sound will not be played.", this);
                return;
            }
            if (result != FMOD_OK || kitChannel == nullptr)
            {
                KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result));
                return;
            }
            // A generator has no length, so the voice loops. Running it at the output rate on the
            // next line makes one generated sample one output sample.
            FMOD_CHECK(kitChannel->setMode(FMOD_SOFTWARE | FMOD_3D | FMOD_LOOP_NORMAL));
            FMOD_CHECK(kitChannel->setFrequency(static_cast<float>(OutputRate(manager->GetFMODSystem()))));
            // A voice on no sound: the sound layer ends it with its kit channel.
            m_Channel = SoundChannel::Create(SoundHandle(), true);
            m_Channel->SetFMODChannel(kitChannel);
            m_Channel->SetOwner(this);
        }
    }
    if (m_Channel.IsValid())
    {
        FMOD_CHECK(m_Channel->setChannelGroup(m_dryGroup));
        // Filters go onto the wet group before the settings are applied and the manager is told to
        // start the voice.
        ApplyFilters();
        AssignProps();
        m_Paused = false;
        // A position set while the source was silent takes effect here, as SetSamplePosition and
        // SetSecPosition keep it in m_SamplePosition.
        m_Channel->SetPositionPCM(m_SamplePosition);
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->ScheduleSource(this, time);
    }
}

void AudioSource::PlayWithSampleDelay(uint64_t samples)
{
    if (samples != 0)
        WarningString("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!");
    // The negative sign marks a delay: 44100 samples become -1.0, one second from now. A count of
    // 0 gives -0.0, which compares equal to 0 and starts at once.
    Play(-static_cast<double>(samples) / 44100.0);
}

void AudioSource::PlayOneShot(AudioClip& clip, float volumeScale)
{
    if (SourceAudioDisabled())
        return;
    if (!IsActiveAndEnabledSource())
    {
        WarnObject("Can not play a disabled audio source", this);
        return;
    }
    CreateFMODGroups();
    ResumeOutputMixer();
    if (clip.GetLoadState() == SoundHandle::kUnloaded)
        clip.LoadAudioData();
    // The record joins m_OneShots only after its channel is set up; until then the failure path
    // can simply delete it.
    OneShot* shot = new OneShot();
    shot->channel = clip.AllocateChannel(true, 0);
    if (!shot->channel.IsValid())
    {
        delete shot;
        return;
    }
    clip.IncrementPlayCount();
    SoundChannelInstance& channel = *shot->channel.Get();
    channel.SetOneShot(true);
    // Held by the channel, so a later change of the source's volume keeps this shot's own scale.
    channel.SetOneShotVolumeScale(volumeScale);
    channel.UpdateVolume();
    channel.SetLoop(false);
    channel.SetOwner(this);
    ApplyFilters();
    if (m_dryGroup != nullptr)
        FMOD_CHECK(channel.setChannelGroup(m_dryGroup));
    const FMOD_VECTOR position = ToKit(GetPosition());
    // Placed before it can sound; a new voice would otherwise begin at the kit's default position.
    channel.set3DAttributes(&position, nullptr);
    m_OneShots.push_back(shot);
    // A handle of its own, because the OneShot record can be deleted through
    // UnbindFromChannelInstance as soon as its channel ends.
    const SoundChannel handle = shot->channel;
    AssignProps();
    UpdateParameters(handle);
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->AddAudioSource(this);
    // Clears the pause of the source as a whole, so a paused main channel resumes together with
    // the new shot.
    UnPause();
}

void AudioSource::DeleteOneShot(size_t index)
{
    OneShot* shot = m_OneShots[index];
    // Out of the list before the channel is touched, so a call coming back into the source cannot
    // find the record. Later entries move down one place, which is why callers go from the end.
    m_OneShots.erase(m_OneShots.begin() + index);
    if (!shot->channel.IsNull())
        shot->channel->SetOwner(nullptr);
    delete shot;
}

void AudioSource::UnbindFromChannelInstance(SoundChannelInstance* channel)
{
    if (channel == nullptr)
        return;
    // The main channel has gone: its scheduled start and end go with it, and the manager must no
    // longer wait to start it. A channel that belongs to a one-shot removes just that record.
    if (m_Channel.Get() == channel)
    {
        m_Channel.Release();
        m_HasScheduledStartDelay = false;
        m_HasScheduledEndDelay = false;
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->UnScheduleSource(this);
        return;
    }
    for (size_t i = m_OneShots.size(); i-- > 0;)
        if (m_OneShots[i]->channel.Get() == channel)
            DeleteOneShot(i);
}

void AudioSource::Stop(bool stopOneShots)
{
    m_HasScheduledStartDelay = false;
    m_HasScheduledEndDelay = false;
    if (!m_Channel.IsNull())
    {
        // Stopping can come back through UnbindFromChannelInstance and release m_Channel. The
        // local handle keeps the channel alive until its Stop has returned.
        const SoundChannel channel = m_Channel;
        channel->Stop();
        m_Channel.Release();
    }
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->UnScheduleSource(this);
    if (stopOneShots)
    {
        // Handles are copied out first for the same reason: a stopped channel may delete its own
        // OneShot while the loop runs. Records still present afterwards are deleted below.
        std::vector<SoundChannel> stopList;
        for (OneShot* shot : m_OneShots)
            if (std::find(stopList.begin(), stopList.end(), shot->channel) == stopList.end())
                stopList.push_back(shot->channel);
        for (const SoundChannel& channel : stopList)
            if (!channel.IsNull())
                channel->Stop();
        while (!m_OneShots.empty())
            DeleteOneShot(m_OneShots.size() - 1);
    }
    if (m_PlayingDSP != nullptr)
    {
        // Ends the generator role set up by Play. The user data can be read as a script filter
        // because Play stores only such a filter's unit here.
        FMOD_CHECK(m_PlayingDSP->remove());
        void* user = nullptr;
        if (m_PlayingDSP->getUserData(&user) == FMOD_OK && user != nullptr)
        {
            AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(user);
            if (filter->GetPlayingSource() == this)
                filter->SetPlayingSource(nullptr);
        }
        m_PlayingDSP = nullptr;
    }
    // One-shots that go on sounding still need the filters and the place in the manager's list, so
    // both stay.
    if (!m_OneShots.empty())
        return;
    std::vector<FMOD::DSP*> filters;
    // False: only units that already exist are taken out, none is made just to be removed.
    GetFilterComponents(filters, false);
    for (FMOD::DSP* dsp : filters)
        FMOD_CHECK(dsp->remove());
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->RemoveAudioSource(this);
    // Out of the manager's list the source hears of no resume: a pause it
    // recorded would otherwise be taken, at its next start, as lasting until
    // then and push that start back by the whole span.
    m_PauseDSPClock = 0;
    m_HasPauseDSPClock = false;
}

void AudioSource::Pause()
{
    m_Paused = true;
    UpdatePauseState();
}

void AudioSource::UnPause()
{
    m_Paused = false;
    UpdatePauseState();
}

bool AudioSource::IsPlaying() const
{
    // Waiting in the manager's schedule counts as playing, as does any one-shot, unless the source
    // is paused.
    if ((m_ScheduleNode.IsInList() || !m_OneShots.empty()) && !m_Paused)
        return true;
    if (!m_Channel.IsValid())
        return false;
    bool playing = false;
    // When the kit cannot answer for a valid handle, the voice is taken as playing.
    if (m_Channel->isPlaying(&playing) != FMOD_OK)
        return true;
    return playing && !m_Paused;
}

bool AudioSource::AreAllChannelsVirtual() const
{
    // Stays true when there is no voice at all; a voice whose query fails is not counted as
    // audible either.
    bool isVirtual = true;
    if (m_Channel.IsValid() && m_Channel->isVirtual(&isVirtual) == FMOD_OK && !isVirtual)
        return false;
    for (OneShot* shot : m_OneShots)
        if (shot->channel.IsValid() && shot->channel->isVirtual(&isVirtual) == FMOD_OK && !isVirtual)
            return false;
    return true;
}

uint64_t AudioSource::PauseSpanBeforeHeard(const AudioManager& manager) const
{
    // The part of the manager's pause that passed before this source recorded its own.
    // CorrectScheduledTimeAfterUnpause adds ticks only from the recorded clock on, so this part
    // has to be in a scheduled clock from the beginning.
    return m_HasPauseDSPClock ? manager.GetPauseSpanBefore(m_PauseDSPClock) : 0;
}

void AudioSource::SetScheduledStartTime(double time)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!m_Channel.IsValid() || manager == nullptr)
        return;
    m_HasScheduledStartDelay = true;
    // Script time stands still during a pause and the kit's clock does not, so the paused ticks
    // are added: 10 s at 48000 Hz with 96000 ticks paused so far gives 480000 + 96000 = 576000.
    const uint64_t clock = ToTicks(time, OutputRate(manager->GetFMODSystem())) + manager->GetAccumulatedPauseTicks() + PauseSpanBeforeHeard(*manager);
    // The kit takes the 64-bit clock as two 32-bit halves, the high one first.
    FMOD_CHECK(m_Channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(clock >> 32), static_cast<unsigned int>(clock)));
    // A source still waiting for the manager to start it would get its
    // requested start again there: the new start replaces it (an absolute
    // time, as the request's positive times are; one at or before 0 is
    // already due).
    if (m_ScheduleNode.IsInList())
        m_ScheduledTime = time > 0.0 ? time : 0.0;
}

void AudioSource::SetScheduledEndTime(double time)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!m_Channel.IsValid() || manager == nullptr)
        return;
    m_HasScheduledEndDelay = true;
    // The same conversion as for the start, so that start and end stay on one clock and their
    // distance is the time asked for.
    const uint64_t clock = ToTicks(time, OutputRate(manager->GetFMODSystem())) + manager->GetAccumulatedPauseTicks() + PauseSpanBeforeHeard(*manager);
    FMOD_CHECK(m_Channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, static_cast<unsigned int>(clock >> 32), static_cast<unsigned int>(clock)));
}

float AudioSource::GetSecPosition() const
{
    if (m_Channel.IsValid())
    {
        unsigned int ms = 0;
        // A live voice answers in milliseconds. Without one, the position kept for the next start
        // is used: frame 22050 of a 44100 Hz clip reads 0.5 s.
        return m_Channel->getPosition(&ms, FMOD_TIMEUNIT_MS) == FMOD_OK ? ms * 0.001f : 0.0f;
    }
    AudioClip* clip = GetAudioClip();
    if (clip != nullptr && clip->GetFrequency() > 0)
        return static_cast<float>(m_SamplePosition) / static_cast<float>(clip->GetFrequency());
    return 0.0f;
}

void AudioSource::SetSecPosition(float seconds)
{
    AudioClip* clip = GetAudioClip();
    if (clip == nullptr)
    {
        m_SamplePosition = 0;
        return;
    }
    // Computed in double, since a float cannot hold each frame number of a long clip. 1.5 s at
    // 44100 Hz is frame 66150; negative, NaN and values too large for 32 bits become 0.
    const double frames = static_cast<double>(seconds) * clip->GetFrequency();
    m_SamplePosition = frames > 0.0 && frames < 4294967295.0 ? static_cast<uint32_t>(frames) : 0;
    if (m_Channel.IsValid())
        m_Channel->SetPositionPCM(m_SamplePosition);
}

uint32_t AudioSource::GetSamplePosition() const
{
    if (m_Channel.IsValid())
    {
        unsigned int frames = 0;
        if (m_Channel->getPosition(&frames, FMOD_TIMEUNIT_PCM) == FMOD_OK)
            return frames;
    }
    // Also reached when a valid voice cannot tell its position; the value is the last one set, not
    // the last one played.
    return m_SamplePosition;
}

void AudioSource::SetSamplePosition(uint32_t frames)
{
    if (m_Channel.IsValid())
        m_Channel->SetPositionPCM(frames);
    // Kept as well as sent, since the next Play starts from it.
    m_SamplePosition = frames;
}

void AudioSource::GetOutputData(float* samples, int count, int channelOffset)
{
    if (samples == nullptr || count <= 0)
        return;
    // Taken from the dry group, so all voices of the source are in it but the wet group's filters
    // are not. Silence is written when there is no group or the kit refuses, so the caller's
    // buffer is filled in either case.
    if (m_dryGroup == nullptr || m_dryGroup->getWaveData(samples, count, channelOffset) != FMOD_OK)
        std::fill(samples, samples + count, 0.0f);
}

void AudioSource::GetSpectrumData(float* samples, int count, int channelOffset, FMOD_DSP_FFT_WINDOW window)
{
    if (samples == nullptr || count <= 0)
        return;
    if (m_dryGroup == nullptr || m_dryGroup->getSpectrum(samples, count, channelOffset, window) != FMOD_OK)
        std::fill(samples, samples + count, 0.0f);
}

void AudioSource::UpdatePauseState()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr)
        return;
    // The pause imposed from outside, apart from the source's own m_Paused. Only this one is
    // timed, because it shifts scheduled starts and ends.
    const bool shouldPause = manager->ShouldSourcePause(m_Parameters.ignoreListenerPause);
    // A pause that begins on DSP clock 0 is recorded too (the flag, not the
    // clock value, says whether one is recorded).
    if (shouldPause && !m_HasPauseDSPClock)
    {
        m_PauseDSPClock = manager->GetRealDSPTime();
        m_HasPauseDSPClock = true;
    }
    else if (!shouldPause && m_HasPauseDSPClock)
    {
        // Paused at clock 1000 and resumed at 5000, a scheduled start or end moves 4000 ticks
        // later. This happens before the record is cleared and before the voices run again.
        if (m_HasScheduledStartDelay || m_HasScheduledEndDelay)
            CorrectScheduledTimeAfterUnpause(manager->GetRealDSPTime() - m_PauseDSPClock);
        m_PauseDSPClock = 0;
        m_HasPauseDSPClock = false;
    }
    const bool pause = m_Paused || shouldPause;
    ForEachChannel([pause](SoundChannelInstance& c, bool) {
        c.SetPaused(pause);
        c.UpdatePauseState();
    });
    UpdateEffectVirtualizationState(false);
}

void AudioSource::CorrectScheduledTimeAfterUnpause(uint64_t pausedTicks)
{
    if (!m_Channel.IsValid())
        return;
    const FMOD_DELAYTYPE types[2] = {FMOD_DELAYTYPE_DSPCLOCK_START, FMOD_DELAYTYPE_DSPCLOCK_END};
    // Only delays that the source scheduled itself are moved; the channel's other delay stays as
    // the kit has it.
    const bool flagged[2] = {m_HasScheduledStartDelay, m_HasScheduledEndDelay};
    for (int i = 0; i < 2; ++i)
    {
        if (!flagged[i])
            continue;
        unsigned int hi = 0, lo = 0;
        if (m_Channel->getDelay(types[i], &hi, &lo) != FMOD_OK)
            continue;
        // The halves are joined before adding, so a carry reaches the high one: high 0 and low
        // 4294967295 plus 1 tick become high 1 and low 0.
        const uint64_t clock = ((static_cast<uint64_t>(hi) << 32) | lo) + pausedTicks;
        FMOD_CHECK(m_Channel->setDelay(types[i], static_cast<unsigned int>(clock >> 32), static_cast<unsigned int>(clock)));
    }
}

void RegisterClass_AudioSource()
{
    RegisterInitializeClassCallback(AudioSource::GetClassIDStatic(), &AudioSource::RegisterClass, &AudioSource::InitializeClass, nullptr,
                                    nullptr);
}
