/*
 * Carries one voice from creation to deletion, whether or not a kit channel plays it yet. Until
 * SetFMODChannel binds one, the buffered setters store and mark their values in m_Buffer; binding
 * replays the marked ones, then sends volume, pitch and pause state. After that the setters reach
 * the kit directly, and m_Kit remembers some of what it last took so that repeated values cost no
 * call. A voice ends through Stop, through the kit's end report in FMODChannelCallback, or by
 * deletion from the sound layer; the destructor then unhooks it from source, weak references,
 * sound and manager, in that order.
 */
#include "Runtime/Audio/sound/SoundChannel.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioSource.h"

std::atomic<int> SoundChannelInstance::s_SharedRecordCount{0};

namespace
{
    // The channel kind of weak-reference record, counted for the profiler.
    class ChannelRecord final : public WeakPtr<SoundChannelInstance>::SharedData
    {
    public:
        explicit ChannelRecord(SoundChannelInstance* channel) : WeakPtr<SoundChannelInstance>::SharedData(kMemAudio, channel)
        {
            // Relaxed order is enough: the number is a statistic and no other data is published
            // through it.
            SoundChannelInstance::s_SharedRecordCount.fetch_add(1, std::memory_order_relaxed);
        }

    private:
        ~ChannelRecord() override { SoundChannelInstance::s_SharedRecordCount.fetch_sub(1, std::memory_order_relaxed); }
    };
}

namespace
{
    // The loop bits of the kit channel's mode, the others kept.
    void SetKitLoop(FMOD::Channel* channel, bool loop)
    {
        // The mode is read first because setMode takes the whole set of flags; if the read fails
        // the channel keeps the mode it has.
        FMOD_MODE mode = 0;
        if (channel->getMode(&mode) != FMOD_OK)
            return;
        // All three loop bits go before one is set, so a channel that was looping back and forth
        // does not end up with two loop modes at once.
        mode &= ~static_cast<FMOD_MODE>(FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI);
        mode |= loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF;
        FMOD_CHECK(channel->setMode(mode));
    }
}

// A null sound or a null manager is accepted and just not registered with. The base frequency of 0
// marks it as not known yet, which keeps UpdatePitch from sending anything until a kit channel has
// reported its own.
SoundChannelInstance::SoundChannelInstance(SoundHandle::Instance* sound, bool paused)
    : m_Manager(GetSoundManagerPtr()), m_Sound(sound), m_SoundInstance(sound), m_FMODChannel(nullptr), m_Owner(nullptr),
      m_WeakPtr(KORVI_NEW(ChannelRecord, kMemAudio)(this)), m_BaseFrequency(0.0f), m_SourceVolume(1.0f), m_Pitch(1.0f), m_DopplerPitch(1.0f),
      m_OneShotVolumeScale(1.0f), m_Paused(paused), m_IsOneShot(false)
{
    // The kit is later given the address of this member, not of the instance, so the instance has
    // to stay where it was allocated; copying is deleted for the class.
    m_UserData = SoundUserDataGeneric::For(this);
    SoundManager::s_ChannelInstanceCount.fetch_add(1, std::memory_order_relaxed);
    if (m_Manager != nullptr)
        m_Manager->RegisterChannel(this);
    if (m_SoundInstance != nullptr)
        m_SoundInstance->AddChannel(this);
}

// Reached from EndVoice, from Stop on a voice that never started, or from the sound layer. In the
// first two cases m_FMODChannel is already null and the kit block is skipped.
SoundChannelInstance::~SoundChannelInstance()
{
    SoundManager::s_ChannelInstanceCount.fetch_sub(1, std::memory_order_relaxed);
    if (m_FMODChannel != nullptr)
    {
        // Still bound: the sound or the kit goes first (teardown).
        m_FMODChannel->setCallback(nullptr);
        // Callback and user data go before stop(), so that an end report caused by the stop cannot
        // lead back into EndVoice and delete the instance a second time.
        m_FMODChannel->setUserData(nullptr);
        m_FMODChannel->stop();
        m_FMODChannel = nullptr;
    }
    // The source finds its reference by this instance, so it hears of the
    // end before the references read null.
    AudioSource* owner = m_Owner;
    // Cleared before the call, so whatever the source does while unbinding finds a voice without
    // an owner.
    m_Owner = nullptr;
    if (owner != nullptr)
        owner->UnbindFromChannelInstance(this);
    // From here every SoundChannel on this voice reads null. The record itself lives on until the
    // last of them lets go; the next line gives up only the instance's own reference.
    m_WeakPtr->Clear();
    m_WeakPtr->ReleaseUnderOwnLabel();
    m_WeakPtr = nullptr;
    if (m_SoundInstance != nullptr)
        m_SoundInstance->RemoveChannel(this);
    m_SoundInstance = nullptr;
    if (m_Manager != nullptr)
        m_Manager->UnregisterChannel(this);
    // Released last of all: this handle keeps the sound that RemoveChannel was called on just
    // above.
    m_Sound.Release();
}

SoundChannel SoundChannel::Create(const SoundHandle& sound, bool paused)
{
    // The returned reference is weak, so dropping it does not end the voice; the instance stays
    // with the sound layer until one of the ends described above.
    return SoundChannel(new SoundChannelInstance(sound.GetInstance(), paused));
}

// Passing null unbinds: the pointer and the remembered kit values are dropped, while the buffer
// keeps what was set.
void SoundChannelInstance::SetFMODChannel(FMOD::Channel* channel)
{
    m_FMODChannel = channel;
    // A new kit channel has taken nothing yet. Without this reset, a volume equal to the one sent
    // to an earlier channel would be skipped and the new channel would keep its default.
    m_Kit = KitValues();
    if (channel == nullptr)
        return;
    // The user data is in place before the callback is, so a report that reaches the callback can
    // find its instance.
    channel->setUserData(&m_UserData);
    channel->setCallback(&SoundChannelInstance::FMODChannelCallback);
    if (channel->getFrequency(&m_BaseFrequency) != FMOD_OK)
        m_BaseFrequency = 0.0f;
    // Must follow the frequency query, since UpdatePitch multiplies the base frequency read there.
    ApplyBufferedParameters();
}

namespace
{
    // For example Clamp(400, 0, 360) gives 360 and Clamp(-5, 0, 360) gives 0.
    float Clamp(float value, float low, float high)
    {
        return value > high ? high : (value < low ? low : value);
    }
    // The ranges the kit accepts, for values the buffer keeps as given: no
    // negative minimum distance nor a maximum below it, a pan level of 0..1,
    // a spread of 0..360 degrees.
    void KitMinMaxDistance(float* minDistance, float* maxDistance)
    {
        *minDistance = *minDistance > 0.0f ? *minDistance : 0.0f;
        *maxDistance = *maxDistance > *minDistance ? *maxDistance : *minDistance;
    }
    float KitPanLevel(float level) { return Clamp(level, 0.0f, 1.0f); }
    float KitSpread(float angle) { return Clamp(angle, 0.0f, 360.0f); }
}

// Only marked parameters are sent, so the defaults in the buffer do not override what the kit
// channel starts with. The values stay in the buffer afterwards, because queries such as getDelay
// read them.
void SoundChannelInstance::ParameterBuffer::Apply(FMOD::Channel* c)
{
    if (!anyMarked)
        return;
    anyMarked = false;
    // One fixed order, whatever order the values were set in: the kit sees
    // the position after the loop mode and the 3D settings after the group.
    for (int p = 0; p < kParameterCount; ++p)
    {
        if (!marked[p])
            continue;
        // The mark goes before the call and whatever its result: a value the kit refuses here is
        // not sent again by a later Apply.
        marked[p] = false;
        switch (p)
        {
            case kMute: FMOD_CHECK(c->setMute(mute)); break;
            case kCallback: FMOD_CHECK(c->setCallback(callback)); break;
            case kLoop: SetKitLoop(c, loop); break;
            case kPositionPCM: FMOD_CHECK(c->setPosition(positionPCM, FMOD_TIMEUNIT_PCM)); break;
            // When both positions are marked, this one comes second and decides the position, even
            // if the PCM one was set later.
            case kPositionMS: FMOD_CHECK(c->setPosition(positionMS, FMOD_TIMEUNIT_MS)); break;
            case kChannelGroup: FMOD_CHECK(c->setChannelGroup(group)); break;
            case kPriority: FMOD_CHECK(c->setPriority(priority)); break;
            case kReverb: FMOD_CHECK(c->setReverbProperties(&reverb)); break;
            case kDelayStart:
            case kDelayEnd:
            case kDelayPause:
            {
                // The three delay parameters stand in the enum in the same order as the kit's
                // clock delay types, and setDelay relies on this too. kDelayEnd is 9 and
                // kDelayStart is 8, so index 1 selects the second stored pair and the second type.
                const int index = p - kDelayStart;
                FMOD_CHECK(c->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START + index, delayHi[index], delayLo[index]));
                break;
            }
            case kPan: FMOD_CHECK(c->setPan(pan)); break;
            case k3DAttributes: FMOD_CHECK(c->set3DAttributes(&position, &velocity)); break;
            case kConeOrientation: FMOD_CHECK(c->set3DConeOrientation(&coneOrientation)); break;
            case kConeSettings: FMOD_CHECK(c->set3DConeSettings(coneInside, coneOutside, coneOutsideVolume)); break;
            case kDopplerLevel: FMOD_CHECK(c->set3DDopplerLevel(dopplerLevel)); break;
            case kMinMaxDistance:
            {
                // Copies are limited, so the buffer keeps the values as given. A minimum of 10
                // with a maximum of 4 reaches the kit as 10 and 10.
                float kitMin = minDistance, kitMax = maxDistance;
                KitMinMaxDistance(&kitMin, &kitMax);
                FMOD_CHECK(c->set3DMinMaxDistance(kitMin, kitMax));
                break;
            }
            // Values sent from here are not noted in m_Kit, so the first set3DPanLevel,
            // set3DSpread or setPan after binding calls the kit even with an unchanged value.
            case kPanLevel: FMOD_CHECK(c->set3DPanLevel(KitPanLevel(panLevel))); break;
            case kSpread: FMOD_CHECK(c->set3DSpread(KitSpread(spread))); break;
            default: break;
        }
    }
}

// The pause state follows the other values: a voice that is not paused starts sounding there, and
// by then its position, group, volume and pitch are in place. The owner may be null, as a voice
// can be bound before a source claims it.
void SoundChannelInstance::ApplyBufferedParameters()
{
    if (m_FMODChannel == nullptr)
        return;
    m_Buffer.Apply(m_FMODChannel);
    UpdateVolume();
    UpdatePitch();
    UpdatePauseState();
    if (m_Owner != nullptr)
        m_Owner->UpdateEffectVirtualizationState(false);
}

// Shared end of a voice that had a kit channel, used by the end report and by Stop. The owner is
// told first, while the kit channel is still bound; its unbinding comes later, from the
// destructor.
void SoundChannelInstance::EndVoice()
{
    if (m_Owner != nullptr)
        m_Owner->UpdateEffectVirtualizationState(false);
    if (m_FMODChannel != nullptr)
    {
        m_FMODChannel->setCallback(nullptr);
        m_FMODChannel->setUserData(nullptr);
        // With the pointer null, the destructor does not stop the channel again. That matters for
        // an end report, where the kit has already finished with it.
        m_FMODChannel = nullptr;
    }
    // A stream from disk that played out lets go of its file: the clip's
    // next channel opens it again.
    if (m_Sound.IsStreamingFromDisk())
        m_Sound.UnbindFromSampleClip();
    // Nothing may touch a member after this line, here or in the callers.
    delete this;
}

// Deletes the instance on both paths, so a raw pointer to it is dangling afterwards; a
// SoundChannel reads null instead.
void SoundChannelInstance::Stop()
{
    if (m_FMODChannel != nullptr)
    {
        // The kit reports the end of a stopped channel at its next update;
        // the voice ends now, so that report finds no user data.
        FMOD::Channel* channel = m_FMODChannel;
        channel->setCallback(nullptr);
        channel->setUserData(nullptr);
        channel->stop();
        EndVoice();
        return;
    }
    // Never started (its sound still loads, or the kit could not start it
    // yet): it is dropped from the waiting list and never started.
    delete this;
}

// Static because the kit takes a plain function; the instance is recovered from the channel's user
// data.
FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    FMOD::Channel* kitChannel = reinterpret_cast<FMOD::Channel*>(channel);
    void* data = nullptr;
    // Null user data is what Stop, EndVoice and the destructor leave behind, so a late report for
    // an ended voice stops here.
    if (kitChannel == nullptr || kitChannel->getUserData(&data) != FMOD_OK || data == nullptr)
        return FMOD_OK;
    SoundChannelInstance* instance = SoundUserDataGeneric::Get<SoundChannelInstance>(data);
    if (instance == nullptr)
        return FMOD_OK;
    // The end counts only if it comes from the channel bound now. EndVoice deletes the instance,
    // so it must not be used after this branch.
    if (type == FMOD_CHANNEL_CALLBACKTYPE_END && instance->m_FMODChannel == kitChannel)
        instance->EndVoice();
    else if (type == FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE && instance->m_Owner != nullptr)
        instance->m_Owner->UpdateEffectVirtualizationState(false);
    return FMOD_OK;
}

// SetSourceVolume, SetOneShot and SetOneShotVolumeScale only store; this sends the product. With a
// source volume of 0.5 and a scale of 0.4 a one-shot plays at 0.2, any other voice at 0.5.
void SoundChannelInstance::UpdateVolume()
{
    if (m_FMODChannel == nullptr)
        return;
    const float volume = m_SourceVolume * (m_IsOneShot ? m_OneShotVolumeScale : 1.0f);
    // A refused call leaves the remembered value unknown, so the next update tries again even with
    // the same volume.
    SendIfChanged(m_Kit.volume, volume, [this](float v) { return FMOD_CHECK(m_FMODChannel->setVolume(v)); });
}

// Combines base frequency, pitch and Doppler pitch into one kit frequency: 48000 with a pitch of
// 0.5 and a Doppler pitch of 1.25 gives 30000. Pitch values set before binding wait in their
// members, since SetFMODChannel ends by coming here.
void SoundChannelInstance::UpdatePitch()
{
    if (m_FMODChannel == nullptr || m_BaseFrequency == 0.0f)
        return;
    const float frequency = m_BaseFrequency * m_Pitch * m_DopplerPitch;
    SendIfChanged(m_Kit.frequency, frequency, [this](float f) { return FMOD_CHECK(m_FMODChannel->setFrequency(f)); });
}

FMOD_RESULT SoundChannelInstance::SetReverbRoom(int room)
{
    if (m_FMODChannel == nullptr)
    {
        // Kept for the kit channel to come.
        FMOD_REVERB_CHANNELPROPERTIES reverb = m_Buffer.reverb;
        // Only the room level changes; the other stored reverb fields are passed on as they were.
        reverb.Room = room;
        return setReverbProperties(&reverb);
    }
    return SendIfChanged(m_Kit.room, room, [this](int r) {
        FMOD_REVERB_CHANNELPROPERTIES reverb;
        memset(&reverb, 0, sizeof(reverb));
        // The kit's current record is the starting point, so that only Room changes. If it cannot
        // be read, nothing is sent and the room counts as unknown, so the next call tries again.
        const FMOD_RESULT result = m_FMODChannel->getReverbProperties(&reverb);
        if (result != FMOD_OK)
            return result;
        reverb.Room = r;
        return setReverbProperties(&reverb);
    });
}

// Sent on each call, without comparing to an earlier state. SetPaused alone does not reach the
// kit.
void SoundChannelInstance::UpdatePauseState()
{
    if (m_FMODChannel != nullptr)
        FMOD_CHECK(m_FMODChannel->setPaused(m_Paused));
}

// Every setter keeps its value and marks it while no kit channel is bound
// (replayed by SetFMODChannel); with one bound the kit gets it at once.
#define BUFFERED(parameter, store, call) \
    store; \
    m_Buffer.Mark(ParameterBuffer::parameter, m_FMODChannel != nullptr); \
    return m_FMODChannel != nullptr ? m_FMODChannel->call : FMOD_OK

FMOD_RESULT SoundChannelInstance::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    // The macro expands to several statements ending in a return, so it has to close the function
    // body and must not stand under an if without braces. The kit's result goes to the caller as
    // it is.
    BUFFERED(kCallback, m_Buffer.callback = callback, setCallback(callback));
}
FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    // The buffer holds the bare pointer, so a group set while the voice waits must still exist
    // when the kit channel arrives.
    BUFFERED(kChannelGroup, m_Buffer.group = group, setChannelGroup(group));
}
FMOD_RESULT SoundChannelInstance::setMute(bool mute)
{
    BUFFERED(kMute, m_Buffer.mute = mute, setMute(mute));
}
FMOD_RESULT SoundChannelInstance::setPriority(int priority)
{
    BUFFERED(kPriority, m_Buffer.priority = priority, setPriority(priority));
}
FMOD_RESULT SoundChannelInstance::set3DDopplerLevel(float level)
{
    BUFFERED(kDopplerLevel, m_Buffer.dopplerLevel = level, set3DDopplerLevel(level));
}
FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    // Written out instead of using the macro because two forms are needed: the buffer takes the
    // values as given, and the kit gets the limited pair computed below.
    m_Buffer.minDistance = minDistance;
    m_Buffer.maxDistance = maxDistance;
    m_Buffer.Mark(ParameterBuffer::kMinMaxDistance, m_FMODChannel != nullptr);
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    KitMinMaxDistance(&minDistance, &maxDistance);
    return m_FMODChannel->set3DMinMaxDistance(minDistance, maxDistance);
}
// A null argument leaves its stored vector alone. On replay both are sent, so the omitted one goes
// out as its last value, or as zero if it was never set.
FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    if (position != nullptr)
        m_Buffer.position = *position;
    if (velocity != nullptr)
        m_Buffer.velocity = *velocity;
    m_Buffer.Mark(ParameterBuffer::k3DAttributes, m_FMODChannel != nullptr);
    return m_FMODChannel != nullptr ? m_FMODChannel->set3DAttributes(position, velocity) : FMOD_OK;
}

// The per-frame values below reach the kit only when they changed since it
// last took them.
FMOD_RESULT SoundChannelInstance::set3DPanLevel(float level)
{
    m_Buffer.panLevel = level;
    m_Buffer.Mark(ParameterBuffer::kPanLevel, m_FMODChannel != nullptr);
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    // The limited value is the one compared: once the kit has taken 1.0, a level of 1.5 becomes
    // 1.0 as well and makes no call.
    return SendIfChanged(m_Kit.panLevel, KitPanLevel(level), [this](float l) { return m_FMODChannel->set3DPanLevel(l); });
}
FMOD_RESULT SoundChannelInstance::set3DSpread(float angle)
{
    m_Buffer.spread = angle;
    m_Buffer.Mark(ParameterBuffer::kSpread, m_FMODChannel != nullptr);
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    return SendIfChanged(m_Kit.spread, KitSpread(angle), [this](float a) { return m_FMODChannel->set3DSpread(a); });
}
FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    m_Buffer.pan = pan;
    m_Buffer.Mark(ParameterBuffer::kPan, m_FMODChannel != nullptr);
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    // Unlike the pan level and the spread, the pan is passed on without limiting.
    return SendIfChanged(m_Kit.pan, pan, [this](float p) { return m_FMODChannel->setPan(p); });
}
FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo)
{
    // The words are kept whether or not a kit channel exists: getDelay
    // answers from them.
    if (type < FMOD_DELAYTYPE_DSPCLOCK_START || type > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return m_FMODChannel != nullptr ? m_FMODChannel->setDelay(type, hi, lo) : FMOD_ERR_INVALID_PARAM;
    // The range check above makes this 0, 1 or 2, the size of the stored arrays. Types outside the
    // range have no slot: they go straight to a bound kit channel and are refused without one.
    const int index = type - FMOD_DELAYTYPE_DSPCLOCK_START;
    m_Buffer.delayHi[index] = hi;
    m_Buffer.delayLo[index] = lo;
    m_Buffer.Mark(static_cast<ParameterBuffer::Parameter>(ParameterBuffer::kDelayStart + index), m_FMODChannel != nullptr);
    return m_FMODChannel != nullptr ? m_FMODChannel->setDelay(type, hi, lo) : FMOD_OK;
}
// Answers from the buffer alone, bound or not; a delay that was never set reads as 0 in both
// words.
FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo)
{
    if (hi == nullptr || lo == nullptr || type < FMOD_DELAYTYPE_DSPCLOCK_START || type > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    const int index = type - FMOD_DELAYTYPE_DSPCLOCK_START;
    *hi = m_Buffer.delayHi[index];
    *lo = m_Buffer.delayLo[index];
    return FMOD_OK;
}
// Not buffered: a voice still waiting for its kit channel refuses the call. Looping can be set
// that early through SetLoop.
FMOD_RESULT SoundChannelInstance::setMode(FMOD_MODE mode)
{
    return m_FMODChannel != nullptr ? m_FMODChannel->setMode(mode) : FMOD_ERR_INVALID_HANDLE;
}
// Sets a new base for UpdatePitch and sends it without the pitch factors, which come back with the
// next UpdatePitch.
FMOD_RESULT SoundChannelInstance::setFrequency(float frequency)
{
    if (m_FMODChannel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    m_BaseFrequency = frequency;
    // The kit no longer has the frequency remembered here. If 24000 was remembered and this call
    // sets 12000, a later pitch of 2.0 gives 24000 again and would wrongly be skipped as
    // unchanged.
    m_Kit.frequency.known = false;
    return m_FMODChannel->setFrequency(frequency);
}
// The stored value first, then the kit's when a kit channel exists.
FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    if (properties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *properties = m_Buffer.reverb;
    return m_FMODChannel != nullptr ? FMOD_CHECK(m_FMODChannel->getReverbProperties(properties)) : FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    // Null has nothing to store, so it is not marked either; only a bound kit channel sees it.
    if (properties == nullptr)
        return m_FMODChannel != nullptr ? m_FMODChannel->setReverbProperties(properties) : FMOD_OK;
    // The record is copied, so a caller such as SetReverbRoom can pass a local one.
    BUFFERED(kReverb, m_Buffer.reverb = *properties, setReverbProperties(properties));
}
FMOD_RESULT SoundChannelInstance::get3DConeOrientation(FMOD_VECTOR* orientation)
{
    if (orientation == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *orientation = m_Buffer.coneOrientation;
    return m_FMODChannel != nullptr ? FMOD_CHECK(m_FMODChannel->get3DConeOrientation(orientation)) : FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    if (orientation == nullptr)
        return m_FMODChannel != nullptr ? m_FMODChannel->set3DConeOrientation(orientation) : FMOD_OK;
    BUFFERED(kConeOrientation, m_Buffer.coneOrientation = *orientation, set3DConeOrientation(orientation));
}
FMOD_RESULT SoundChannelInstance::set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume)
{
    // The parentheses around the three assignments make the preprocessor take them as one macro
    // argument.
    BUFFERED(kConeSettings,
             (m_Buffer.coneInside = insideAngle, m_Buffer.coneOutside = outsideAngle, m_Buffer.coneOutsideVolume = outsideVolume),
             set3DConeSettings(insideAngle, outsideAngle, outsideVolume));
}
#undef BUFFERED

FMOD_RESULT SoundChannelInstance::isPlaying(bool* playing)
{
    // Without a kit channel nothing plays yet.
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->isPlaying(playing);
    // A waiting voice reports false here although its SoundChannel is valid, so this does not tell
    // a voice that has ended from one that has yet to start.
    if (playing != nullptr)
        *playing = false;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::isVirtual(bool* isVirtual)
{
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->isVirtual(isVirtual);
    // A voice without a kit channel makes no sound and so counts as virtual.
    if (isVirtual != nullptr)
        *isVirtual = true;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::getPosition(unsigned int* position, FMOD_TIMEUNIT unit)
{
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->getPosition(position, unit);
    // The two stored positions are separate and not converted: after SetPositionPCM(48000) alone,
    // the answer in milliseconds is 0, as it is for any other unit.
    if (position == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *position = unit == FMOD_TIMEUNIT_PCM ? m_Buffer.positionPCM : (unit == FMOD_TIMEUNIT_MS ? m_Buffer.positionMS : 0);
    return FMOD_OK;
}
// Unlike the queries above, this one fails without a kit channel; GetSoundInstance answers in
// either state.
FMOD_RESULT SoundChannelInstance::getCurrentSound(FMOD::Sound** sound)
{
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->getCurrentSound(sound);
    if (sound != nullptr)
        *sound = nullptr;
    return FMOD_ERR_INVALID_HANDLE;
}

void SoundChannelInstance::SetLoop(bool loop)
{
    m_Buffer.loop = loop;
    m_Buffer.Mark(ParameterBuffer::kLoop, m_FMODChannel != nullptr);
    if (m_FMODChannel != nullptr)
        SetKitLoop(m_FMODChannel, loop);
}

void SoundChannelInstance::SetPositionPCM(unsigned int frames)
{
    m_Buffer.positionPCM = frames;
    m_Buffer.Mark(ParameterBuffer::kPositionPCM, m_FMODChannel != nullptr);
    if (m_FMODChannel == nullptr)
        return;
    // A sound that cannot seek yet (a stream still opening) takes the
    // position in a later update.
    const FMOD_RESULT result = m_FMODChannel->setPosition(frames, FMOD_TIMEUNIT_PCM);
    // Each call replaces an earlier pending retry: success cancels it, and another not-ready
    // answer keeps it with the new position.
    m_RetryPosition = result == FMOD_ERR_NOTREADY;
    m_RetryPositionPCM = frames;
    // Not ready is an expected answer while a stream opens, so it is left to Update and not handed
    // to FMOD_CHECK.
    if (result != FMOD_OK && result != FMOD_ERR_NOTREADY)
        FMOD_CHECK(result);
}

void SoundChannelInstance::SetPositionMS(unsigned int milliseconds)
{
    m_Buffer.positionMS = milliseconds;
    m_Buffer.Mark(ParameterBuffer::kPositionMS, m_FMODChannel != nullptr);
    if (m_FMODChannel == nullptr)
        return;
    const FMOD_RESULT result = m_FMODChannel->setPosition(milliseconds, FMOD_TIMEUNIT_MS);
    m_RetryPositionMS = result == FMOD_ERR_NOTREADY;
    m_RetryPositionMilliseconds = milliseconds;
    if (result != FMOD_OK && result != FMOD_ERR_NOTREADY)
        FMOD_CHECK(result);
}

FMOD_RESULT SoundChannelInstance::GetPositionPCM(unsigned int* frames)
{
    if (m_FMODChannel != nullptr)
        return FMOD_CHECK(m_FMODChannel->getPosition(frames, FMOD_TIMEUNIT_PCM));
    if (frames != nullptr)
        *frames = m_Buffer.positionPCM;
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::GetPositionMS(unsigned int* milliseconds)
{
    if (m_FMODChannel != nullptr)
        return FMOD_CHECK(m_FMODChannel->getPosition(milliseconds, FMOD_TIMEUNIT_MS));
    if (milliseconds != nullptr)
        *milliseconds = m_Buffer.positionMS;
    return FMOD_OK;
}

void SoundChannelInstance::Update()
{
    if (m_FMODChannel == nullptr)
        return;
    // The kit is called only while a retry is pending, and the flag drops only once the kit
    // accepts the position.
    if (m_RetryPosition && m_FMODChannel->setPosition(m_RetryPositionPCM, FMOD_TIMEUNIT_PCM) == FMOD_OK)
        m_RetryPosition = false;
    if (m_RetryPositionMS && m_FMODChannel->setPosition(m_RetryPositionMilliseconds, FMOD_TIMEUNIT_MS) == FMOD_OK)
        m_RetryPositionMS = false;
}

SoundChannelInstance* SoundChannel::operator->() const
{
    // Get skips this check. For an ended voice the result is null, so callers have to test IsValid
    // before using the arrow.
    __audio_mainthread_check_internal("SoundChannelInstance* SoundChannel::operator->() const");
    return Get();
}
