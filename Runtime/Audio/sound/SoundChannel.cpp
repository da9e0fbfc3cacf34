#include "Runtime/Audio/sound/SoundChannel.h"
#include <cstring>
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioSource.h"

SoundChannelInstance::SoundChannelInstance(SoundHandle::Instance* sound, bool paused)
    : m_Sound(sound), m_SoundInstance(sound), m_FMODChannel(nullptr), m_Owner(nullptr), m_BaseFrequency(0.0f), m_SourceVolume(1.0f),
      m_Pitch(1.0f), m_DopplerPitch(1.0f), m_OneShotVolumeScale(1.0f), m_Paused(paused), m_IsOneShot(false), m_Pending(sound != nullptr),
      m_Stopped(false)
{
    m_UserData.tag = SoundChannelInstanceUserDataTag();
    m_UserData.object = this;
    SoundManager::s_ChannelInstanceCount.fetch_add(1, std::memory_order_relaxed);
    if (SoundManager* manager = GetSoundManagerPtr())
        manager->RegisterChannel(this);
}

SoundChannelInstance::~SoundChannelInstance()
{
    SoundManager::s_ChannelInstanceCount.fetch_sub(1, std::memory_order_relaxed);
    m_Owner = nullptr;
    if (m_FMODChannel != nullptr)
    {
        m_FMODChannel->setCallback(nullptr);
        m_FMODChannel->setUserData(nullptr);
        m_FMODChannel->stop();
        m_FMODChannel = nullptr;
    }
    if (m_SoundInstance != nullptr)
        m_SoundInstance->RemoveChannel(this);
    if (SoundManager* manager = GetSoundManagerPtr())
        manager->UnregisterChannel(this);
}

void SoundChannelInstance::SetFMODChannel(FMOD::Channel* channel)
{
    m_FMODChannel = channel;
    m_Pending = false;
    m_Kit = KitValues();
    if (channel == nullptr)
        return;
    channel->setUserData(&m_UserData);
    channel->setCallback(&SoundChannelInstance::FMODChannelCallback);
    if (channel->getFrequency(&m_BaseFrequency) != FMOD_OK)
        m_BaseFrequency = 0.0f;
    ApplyBufferedParameters();
    UpdateVolume();
    UpdatePitch();
    UpdatePauseState();
}

void SoundChannelInstance::ApplyBufferedParameters()
{
    // One fixed order, whatever order the values were set in: the kit sees
    // the position after the loop mode and the 3D settings after the group.
    FMOD::Channel* c = m_FMODChannel;
    ParameterBuffer& b = m_Buffer;
    if (b.hasMute)
        FMOD_CHECK(c->setMute(b.mute));
    if (b.hasLoop)
        SetLoop(b.loop);
    if (b.hasPosition)
        FMOD_CHECK(c->setPosition(b.positionPCM, FMOD_TIMEUNIT_PCM));
    if (b.hasPositionMS)
        FMOD_CHECK(c->setPosition(b.positionMS, FMOD_TIMEUNIT_MS));
    if (b.hasGroup)
        FMOD_CHECK(c->setChannelGroup(b.group));
    if (b.hasPriority)
        FMOD_CHECK(c->setPriority(b.priority));
    if (b.hasReverb)
        FMOD_CHECK(c->setReverbProperties(&m_Reverb));
    for (int type = FMOD_DELAYTYPE_DSPCLOCK_START; type <= FMOD_DELAYTYPE_DSPCLOCK_PAUSE; ++type)
    {
        StoredDelay& delay = m_Delays[type - FMOD_DELAYTYPE_DSPCLOCK_START];
        if (delay.marked)
            FMOD_CHECK(c->setDelay(type, delay.hi, delay.lo));
        delay.marked = false;
    }
    if (b.hasPan)
        FMOD_CHECK(c->setPan(b.pan));
    if (b.has3D)
        FMOD_CHECK(c->set3DAttributes(&b.position, &b.velocity));
    if (b.hasConeOrientation)
        FMOD_CHECK(c->set3DConeOrientation(&m_ConeOrientation));
    if (b.hasConeSettings)
        FMOD_CHECK(c->set3DConeSettings(b.coneInside, b.coneOutside, b.coneOutsideVolume));
    if (b.hasDoppler)
        FMOD_CHECK(c->set3DDopplerLevel(b.dopplerLevel));
    if (b.hasMinMax)
        FMOD_CHECK(c->set3DMinMaxDistance(b.minDistance, b.maxDistance));
    if (b.hasPanLevel)
        FMOD_CHECK(c->set3DPanLevel(b.panLevel));
    if (b.hasSpread)
        FMOD_CHECK(c->set3DSpread(b.spread));
    m_Buffer = ParameterBuffer();
}

void SoundChannelInstance::Unbind()
{
    // Kept alive while the owner lets go of its reference.
    const std::shared_ptr<SoundChannelInstance> keep = weak_from_this().lock();
    if (m_SoundInstance != nullptr)
        m_SoundInstance->RemoveChannel(this);
    m_SoundInstance = nullptr;
    m_Pending = false;
    AudioSource* owner = m_Owner;
    m_Owner = nullptr;
    if (owner != nullptr)
        owner->UnbindFromChannelInstance(this);
    m_Sound.Release();
}

void SoundChannelInstance::Stop()
{
    if (m_Stopped)
        return;
    m_Stopped = true;
    // Kept alive while the owner lets go of its reference.
    const std::shared_ptr<SoundChannelInstance> keep = weak_from_this().lock();
    if (m_FMODChannel != nullptr)
    {
        m_FMODChannel->setCallback(nullptr);
        m_FMODChannel->setUserData(nullptr);
        m_FMODChannel->stop();
        m_FMODChannel = nullptr;
    }
    Unbind();
}

void SoundChannelInstance::OnEnded()
{
    m_FMODChannel = nullptr;
    // A stream from disk that played out lets go of its file: the clip's
    // next channel opens it again.
    if (m_Sound.IsStreamingFromDisk())
        m_Sound.UnbindFromSampleClip();
    Stop();
}

FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    FMOD::Channel* kitChannel = reinterpret_cast<FMOD::Channel*>(channel);
    void* data = nullptr;
    if (kitChannel == nullptr || kitChannel->getUserData(&data) != FMOD_OK || data == nullptr)
        return FMOD_OK;
    const SoundUserDataGeneric* userData = static_cast<const SoundUserDataGeneric*>(data);
    if (userData->tag != SoundChannelInstanceUserDataTag())
        return FMOD_OK;
    SoundChannelInstance* instance = static_cast<SoundChannelInstance*>(userData->object);
    if (type == FMOD_CHANNEL_CALLBACKTYPE_END && instance->m_FMODChannel == kitChannel)
        instance->OnEnded();
    else if (type == FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE && instance->m_Owner != nullptr)
        instance->m_Owner->UpdateEffectVirtualizationState(false);
    return FMOD_OK;
}

void SoundChannelInstance::UpdateVolume()
{
    if (m_FMODChannel == nullptr)
        return;
    const float volume = m_SourceVolume * (m_IsOneShot ? m_OneShotVolumeScale : 1.0f);
    if (m_Kit.hasVolume && m_Kit.volume == volume)
        return;
    if (FMOD_CHECK(m_FMODChannel->setVolume(volume)) == FMOD_OK)
    {
        m_Kit.volume = volume;
        m_Kit.hasVolume = true;
    }
}

void SoundChannelInstance::UpdatePitch()
{
    if (m_FMODChannel == nullptr || m_BaseFrequency == 0.0f)
        return;
    const float frequency = m_BaseFrequency * m_Pitch * m_DopplerPitch;
    if (m_Kit.hasFrequency && m_Kit.frequency == frequency)
        return;
    if (FMOD_CHECK(m_FMODChannel->setFrequency(frequency)) == FMOD_OK)
    {
        m_Kit.frequency = frequency;
        m_Kit.hasFrequency = true;
    }
}

FMOD_RESULT SoundChannelInstance::SetReverbRoom(int room)
{
    if (m_FMODChannel == nullptr)
    {
        // Kept for the kit channel to come.
        if (!m_Pending)
            return FMOD_ERR_INVALID_HANDLE;
        FMOD_REVERB_CHANNELPROPERTIES reverb = m_Reverb;
        reverb.Room = room;
        return setReverbProperties(&reverb);
    }
    if (m_Kit.hasRoom && m_Kit.room == room)
        return FMOD_OK;
    FMOD_REVERB_CHANNELPROPERTIES reverb;
    memset(&reverb, 0, sizeof(reverb));
    FMOD_RESULT result = m_FMODChannel->getReverbProperties(&reverb);
    if (result != FMOD_OK)
        return result;
    reverb.Room = room;
    result = setReverbProperties(&reverb);
    if (result == FMOD_OK)
    {
        m_Kit.room = room;
        m_Kit.hasRoom = true;
    }
    return result;
}

void SoundChannelInstance::UpdatePauseState()
{
    if (m_FMODChannel != nullptr)
        FMOD_CHECK(m_FMODChannel->setPaused(m_Paused));
}

#define BUFFERED(call, store) \
    if (m_FMODChannel != nullptr) \
        return m_FMODChannel->call; \
    if (!m_Pending) \
        return FMOD_ERR_INVALID_HANDLE; \
    store; \
    return FMOD_OK

FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    BUFFERED(setChannelGroup(group), (m_Buffer.group = group, m_Buffer.hasGroup = true));
}
FMOD_RESULT SoundChannelInstance::setMute(bool mute) { BUFFERED(setMute(mute), (m_Buffer.mute = mute, m_Buffer.hasMute = true)); }
FMOD_RESULT SoundChannelInstance::setPriority(int priority)
{
    BUFFERED(setPriority(priority), (m_Buffer.priority = priority, m_Buffer.hasPriority = true));
}
FMOD_RESULT SoundChannelInstance::set3DDopplerLevel(float level)
{
    BUFFERED(set3DDopplerLevel(level), (m_Buffer.dopplerLevel = level, m_Buffer.hasDoppler = true));
}
FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    // The kit gets a range it accepts: no negative minimum, no maximum below
    // it. The buffer keeps what was given.
    if (m_FMODChannel != nullptr)
    {
        const float kitMin = minDistance > 0.0f ? minDistance : 0.0f;
        return m_FMODChannel->set3DMinMaxDistance(kitMin, maxDistance > kitMin ? maxDistance : kitMin);
    }
    BUFFERED(set3DMinMaxDistance(minDistance, maxDistance),
             (m_Buffer.minDistance = minDistance, m_Buffer.maxDistance = maxDistance, m_Buffer.hasMinMax = true));
}
FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    BUFFERED(set3DAttributes(position, velocity),
             (m_Buffer.position = position != nullptr ? *position : FMOD_VECTOR{0, 0, 0},
              m_Buffer.velocity = velocity != nullptr ? *velocity : FMOD_VECTOR{0, 0, 0}, m_Buffer.has3D = true));
}
FMOD_RESULT SoundChannelInstance::set3DPanLevel(float level)
{
    if (m_FMODChannel != nullptr)
        level = level > 1.0f ? 1.0f : (level < 0.0f ? 0.0f : level);
    if (m_FMODChannel != nullptr && m_Kit.hasPanLevel && m_Kit.panLevel == level)
        return FMOD_OK;
    if (m_FMODChannel != nullptr)
    {
        const FMOD_RESULT result = m_FMODChannel->set3DPanLevel(level);
        if (result == FMOD_OK)
        {
            m_Kit.panLevel = level;
            m_Kit.hasPanLevel = true;
        }
        return result;
    }
    BUFFERED(set3DPanLevel(level), (m_Buffer.panLevel = level, m_Buffer.hasPanLevel = true));
}
FMOD_RESULT SoundChannelInstance::set3DSpread(float angle)
{
    if (m_FMODChannel != nullptr)
        angle = angle > 360.0f ? 360.0f : (angle < 0.0f ? 0.0f : angle);
    if (m_FMODChannel != nullptr && m_Kit.hasSpread && m_Kit.spread == angle)
        return FMOD_OK;
    if (m_FMODChannel != nullptr)
    {
        const FMOD_RESULT result = m_FMODChannel->set3DSpread(angle);
        if (result == FMOD_OK)
        {
            m_Kit.spread = angle;
            m_Kit.hasSpread = true;
        }
        return result;
    }
    BUFFERED(set3DSpread(angle), (m_Buffer.spread = angle, m_Buffer.hasSpread = true));
}
FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    if (m_FMODChannel != nullptr && m_Kit.hasPan && m_Kit.pan == pan)
        return FMOD_OK;
    if (m_FMODChannel != nullptr)
    {
        const FMOD_RESULT result = m_FMODChannel->setPan(pan);
        if (result == FMOD_OK)
        {
            m_Kit.pan = pan;
            m_Kit.hasPan = true;
        }
        return result;
    }
    BUFFERED(setPan(pan), (m_Buffer.pan = pan, m_Buffer.hasPan = true));
}
FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE type, unsigned int hi, unsigned int lo)
{
    // The words are kept whether or not a kit channel exists: getDelay
    // answers from them.
    if (type < FMOD_DELAYTYPE_DSPCLOCK_START || type > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return m_FMODChannel != nullptr ? m_FMODChannel->setDelay(type, hi, lo) : FMOD_ERR_INVALID_PARAM;
    StoredDelay& delay = m_Delays[type - FMOD_DELAYTYPE_DSPCLOCK_START];
    delay.hi = hi;
    delay.lo = lo;
    if (m_FMODChannel != nullptr)
    {
        delay.marked = false;
        return m_FMODChannel->setDelay(type, hi, lo);
    }
    if (!m_Pending)
        return FMOD_ERR_INVALID_HANDLE;
    delay.marked = true;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE type, unsigned int* hi, unsigned int* lo)
{
    if (hi == nullptr || lo == nullptr || type < FMOD_DELAYTYPE_DSPCLOCK_START || type > FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        return FMOD_ERR_INVALID_PARAM;
    const StoredDelay& delay = m_Delays[type - FMOD_DELAYTYPE_DSPCLOCK_START];
    *hi = delay.hi;
    *lo = delay.lo;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::setMode(FMOD_MODE mode)
{
    return m_FMODChannel != nullptr ? m_FMODChannel->setMode(mode) : FMOD_ERR_INVALID_HANDLE;
}
FMOD_RESULT SoundChannelInstance::setFrequency(float frequency)
{
    if (m_FMODChannel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    m_BaseFrequency = frequency;
    m_Kit.hasFrequency = false;
    return m_FMODChannel->setFrequency(frequency);
}
// The stored value first, then the kit's when a kit channel exists.
FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    if (properties == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *properties = m_Reverb;
    return m_FMODChannel != nullptr ? FMOD_CHECK(m_FMODChannel->getReverbProperties(properties)) : FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    if (properties != nullptr)
        m_Reverb = *properties;
    if (m_FMODChannel != nullptr)
    {
        m_Buffer.hasReverb = false;
        return m_FMODChannel->setReverbProperties(properties);
    }
    if (!m_Pending)
        return FMOD_ERR_INVALID_HANDLE;
    m_Buffer.hasReverb = properties != nullptr;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::get3DConeOrientation(FMOD_VECTOR* orientation)
{
    if (orientation == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *orientation = m_ConeOrientation;
    return m_FMODChannel != nullptr ? FMOD_CHECK(m_FMODChannel->get3DConeOrientation(orientation)) : FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    if (orientation != nullptr)
        m_ConeOrientation = *orientation;
    if (m_FMODChannel != nullptr)
    {
        m_Buffer.hasConeOrientation = false;
        return m_FMODChannel->set3DConeOrientation(orientation);
    }
    if (!m_Pending)
        return FMOD_ERR_INVALID_HANDLE;
    m_Buffer.hasConeOrientation = orientation != nullptr;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume)
{
    BUFFERED(set3DConeSettings(insideAngle, outsideAngle, outsideVolume),
             (m_Buffer.coneInside = insideAngle, m_Buffer.coneOutside = outsideAngle, m_Buffer.coneOutsideVolume = outsideVolume,
              m_Buffer.hasConeSettings = true));
}
FMOD_RESULT SoundChannelInstance::isPlaying(bool* playing)
{
    // Without a kit channel nothing plays yet (or any more).
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->isPlaying(playing);
    if (playing != nullptr)
        *playing = false;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::isVirtual(bool* isVirtual)
{
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->isVirtual(isVirtual);
    if (isVirtual != nullptr)
        *isVirtual = true;
    return FMOD_OK;
}
FMOD_RESULT SoundChannelInstance::getPosition(unsigned int* position, FMOD_TIMEUNIT unit)
{
    if (m_FMODChannel != nullptr)
        return m_FMODChannel->getPosition(position, unit);
    if (!m_Pending || position == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (unit == FMOD_TIMEUNIT_PCM)
        *position = m_Buffer.hasPosition ? m_Buffer.positionPCM : 0;
    else
        *position = unit == FMOD_TIMEUNIT_MS && m_Buffer.hasPositionMS ? m_Buffer.positionMS : 0;
    return FMOD_OK;
}

void SoundChannelInstance::SetLoop(bool loop)
{
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.loop = loop;
        m_Buffer.hasLoop = true;
        return;
    }
    FMOD_MODE mode = 0;
    if (m_FMODChannel->getMode(&mode) != FMOD_OK)
        return;
    mode &= ~static_cast<FMOD_MODE>(FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI);
    mode |= loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF;
    FMOD_CHECK(m_FMODChannel->setMode(mode));
}

void SoundChannelInstance::SetPositionPCM(unsigned int frames)
{
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.positionPCM = frames;
        m_Buffer.hasPosition = true;
        return;
    }
    // A sound that cannot seek yet (a stream still opening) takes the
    // position in a later update.
    const FMOD_RESULT result = m_FMODChannel->setPosition(frames, FMOD_TIMEUNIT_PCM);
    m_RetryPosition = result == FMOD_ERR_NOTREADY;
    m_RetryPositionPCM = frames;
    if (result != FMOD_OK && result != FMOD_ERR_NOTREADY)
        FMOD_CHECK(result);
}

void SoundChannelInstance::SetPositionMS(unsigned int milliseconds)
{
    if (m_FMODChannel == nullptr)
    {
        m_Buffer.positionMS = milliseconds;
        m_Buffer.hasPositionMS = true;
        return;
    }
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
        *frames = m_Buffer.hasPosition ? m_Buffer.positionPCM : 0;
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::GetPositionMS(unsigned int* milliseconds)
{
    if (m_FMODChannel != nullptr)
        return FMOD_CHECK(m_FMODChannel->getPosition(milliseconds, FMOD_TIMEUNIT_MS));
    if (milliseconds != nullptr)
        *milliseconds = m_Buffer.hasPositionMS ? m_Buffer.positionMS : 0;
    return FMOD_OK;
}

void SoundChannelInstance::Update()
{
    if (m_FMODChannel == nullptr)
        return;
    if (m_RetryPosition && m_FMODChannel->setPosition(m_RetryPositionPCM, FMOD_TIMEUNIT_PCM) == FMOD_OK)
        m_RetryPosition = false;
    if (m_RetryPositionMS && m_FMODChannel->setPosition(m_RetryPositionMilliseconds, FMOD_TIMEUNIT_MS) == FMOD_OK)
        m_RetryPositionMS = false;
}

SoundChannelInstance* SoundChannel::operator->() const
{
    __audio_mainthread_check_internal("SoundChannelInstance* SoundChannel::operator->() const");
    return m_Instance.get();
}
