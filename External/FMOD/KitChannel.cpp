// Channels: playSound/playDSP and every per-channel setting the mixer reads.
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>

using namespace AudioKit;

namespace
{
    // Unlists the channel from its present group, then lists it in the new one if it plays. Both
    // callers here hold mixLock, which this edit of the groups' lists relies on. A null group
    // leaves the channel in no list.
    void MoveToGroup(ChannelImpl* v, GroupImpl* group)
    {
        if (v->group != nullptr)
        {
            // The erase comes before v->group is overwritten, as that pointer is the way to the
            // old list. Moving to the group it is already in therefore puts the channel at the
            // list's end instead of listing it twice.
            auto& list = v->group->channels;
            list.erase(std::remove(list.begin(), list.end(), v), list.end());
        }
        v->group = group;
        // A channel that does not play gets the pointer but no list entry, so StartChannel has to
        // set playing before it calls this.
        if (group != nullptr && v->playing)
            group->channels.push_back(v);
    }

    // Picks a channel record, rebuilds it and starts it on either a sound or a unit; playSound and
    // playDSP each pass null for the other. The record comes from the caller's own handle (reuse),
    // from an index, or from the first free one. *out is written on success only, so a failed call
    // leaves the caller's handle as it was.
    FMOD_RESULT StartChannel(SystemImpl* s, FMOD_CHANNELINDEX id, SoundImpl* sound, UnitImpl* unit, bool paused, FMOD::Channel** out)
    {
        // Held until the return, so code that takes mixLock cannot meet a record that is half
        // rebuilt.
        MixGuard lock(s->mixLock);
        if (!s->initialised)
            return FMOD_ERR_UNINITIALIZED;
        ChannelImpl* v = nullptr;
        // Reuse without a handle in *out falls through to the search for a free record, as the
        // reuse id is negative and so fails the id >= 0 test too.
        if (id == FMOD_CHANNEL_REUSE && out != nullptr && *out != nullptr)
        {
            v = Impl(*out);
            // A handle of another system is refused before anything is ended: s->mixLock does not
            // guard that system's channels.
            if (v->system != s)
                return FMOD_ERR_INVALID_HANDLE;
            if (v->playing)
            {
                // Reused, not ended: no end callback for its previous sound.
                EndVoice(s, v);
                // Drops what is queued for this channel, after EndVoice so that an event queued by
                // it would go too. An event left here would be taken for the new sound's, since
                // the record keeps its address.
                s->events.erase(std::remove_if(s->events.begin(), s->events.end(), [v](const ChannelEvent& e) { return e.channel == v; }),
                                s->events.end());
            }
        }
        else if (id >= 0)
        {
            // With 32 channels, ids 0 to 31 pass and 32 is refused.
            if (id >= static_cast<int>(s->channels.size()))
                return FMOD_ERR_INVALID_PARAM;
            // A channel asked for by index is not taken from a sound that still plays; only the
            // reuse path ends a playing one.
            v = s->channels[static_cast<size_t>(id)].get();
            if (v->playing)
                return FMOD_ERR_CHANNEL_ALLOC;
        }
        else
        {
            // The lowest free index wins. The test is inUse, not playing, so a channel that has
            // ended but is still held is passed over. Priority plays no part: with no free record
            // the start fails, and no quieter or less important voice is ended for it.
            for (auto& c : s->channels)
                if (!c->inUse)
                {
                    v = c.get();
                    break;
                }
        }
        // v is still null when the search found each record in use.
        if (v == nullptr || (v->inUse && v->playing))
            return FMOD_ERR_CHANNEL_ALLOC;
        // Saved first, because the destructor below ends the record that holds it.
        const int index = v->index;
        // A fresh record keeps nothing of the channel's previous life.
        v->~ChannelImpl();
        // Built in the same storage, so the entry in s->channels and a handle the caller already
        // holds go on pointing at this channel. Settings such as callback, user data and delays
        // start from their initial values again.
        new (v) ChannelImpl();
        v->system = s;
        v->index = index;
        v->inUse = true;
        v->playing = true;
        v->paused = paused;
        v->sound = sound;
        v->unit = unit;
        // The sound's defaults are copied once, here; the setters below then change this channel's
        // copies and leave the sound alone. A channel started on a unit keeps the record's initial
        // values.
        if (sound != nullptr)
        {
            v->mode = sound->mode;
            v->frequency = sound->defaultFrequency;
            v->volume = sound->defaultVolume;
            v->pan = sound->defaultPan;
            v->priority = sound->defaultPriority;
            // Such a sound gets a decoder for each voice, so two channels playing it hold separate
            // read positions.
            if (sound->decodesPerVoice)
            {
                FMOD_RESULT r = FMOD_OK;
                v->decoder = sound->NewDecoder(&r);
                if (v->decoder == nullptr)
                {
                    // Clearing both flags gives the record back: the search above can pick it
                    // again and the setters refuse it. No group lists it yet, since MoveToGroup
                    // runs only after this point. On the reuse path the previous voice has already
                    // been ended and stays so.
                    v->inUse = v->playing = false;
                    return r;
                }
                // For a stream the decoder is handed over to a feed, which takes its place in the
                // voice; other per-voice sounds keep the bare decoder.
                if ((sound->mode & FMOD_CREATESTREAM) != 0)
                    v->decoder = MakeStreamFeed(s, std::move(v->decoder));
            }
        }
        // Comes after playing is set, or the master group would not list the channel.
        MoveToGroup(v, s->master);
        *out = v;
        return FMOD_OK;
    }

    // Calls on a channel that no longer plays.
    bool Gone(ChannelImpl* v) { return v == nullptr || !v->playing; }
}

namespace FMOD
{
    // Checks the sound before StartChannel takes the mixer lock: it must belong to this system and
    // its current generation, be open, and have channels to play.
    FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelId, Sound* sound, bool paused, Channel** channel)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::playSound", channelId, sound, paused, channel);
        if (sound == nullptr || channel == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        SoundImpl* snd = Impl(sound);
        // The generation test refuses a sound that was made under an earlier generation of the
        // same system, which the pointer comparison alone would let pass.
        if (snd->system != s || snd->generation != s->generation.load())
            return FMOD_ERR_INVALID_HANDLE;
        // The acquire load keeps the reads of channels, mode and the defaults from moving ahead of
        // this check, so they are not read while the sound is still opening.
        if (snd->openState.load(std::memory_order_acquire) != FMOD_OPENSTATE_READY)
            return FMOD_ERR_NOTREADY;
        if (snd->channels <= 0)
            return FMOD_ERR_FORMAT; // a bank without sound data of its own
        return StartChannel(s, channelId, snd, nullptr, paused, channel);
    }

    // Starts a channel that has a unit and no sound. On such a channel setPosition answers
    // FMOD_ERR_UNSUPPORTED, getPosition FMOD_ERR_INVALID_PARAM, and getCurrentSound gives null.
    FMOD_RESULT System::playDSP(FMOD_CHANNELINDEX channelId, DSP* dsp, bool paused, Channel** channel)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::playDSP", channelId, dsp, paused, channel);
        if (dsp == nullptr || channel == nullptr || Impl(dsp)->system != s)
            return FMOD_ERR_INVALID_PARAM;
        return StartChannel(s, channelId, nullptr, Impl(dsp), paused, channel);
    }

// Opens getters as well as setters. It declares v and the lock in the method's own scope, so
// mixLock is held until the method returns, and it returns from the method itself when the channel
// no longer plays. It can therefore stand only once in a body, as a statement of its own. The ##
// drops the comma when a call has no arguments, as in stop. Recording comes before the check, so
// calls on ended channels pass through it too.
#define CHANNEL_SETTER(call, ...)                 \
    ChannelImpl* v = Impl(this);                  \
    KIT_RECORD(v->system, call, ##__VA_ARGS__);   \
    MixGuard lock(v->system->mixLock);            \
    if (Gone(v))                                  \
        return FMOD_ERR_INVALID_HANDLE;

    // Unlike reuse in StartChannel, this leaves the channel's queued events in place. A second
    // stop answers FMOD_ERR_INVALID_HANDLE, as the channel no longer plays.
    FMOD_RESULT Channel::stop()
    {
        CHANNEL_SETTER("Channel::stop");
        EndVoice(v->system, v);
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setPaused(bool paused)
    {
        CHANNEL_SETTER("Channel::setPaused", paused);
        v->paused = paused;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getPaused(bool* paused)
    {
        CHANNEL_SETTER("Channel::getPaused", paused);
        if (paused == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *paused = v->paused;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setVolume(float volume)
    {
        CHANNEL_SETTER("Channel::setVolume", volume);
        // Tested before the clamp, which would not catch it: min(1, NaN) gives 1 because the
        // comparison is false, so NaN would end up as full volume.
        if (!std::isfinite(volume))
            return FMOD_ERR_INVALID_FLOAT;
        // Out-of-range values are clamped and still answer FMOD_OK: 1.5 is kept as 1 and -0.5 as
        // 0, and getVolume reports the clamped value.
        v->volume = std::max(0.0f, std::min(1.0f, volume));
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getVolume(float* volume)
    {
        CHANNEL_SETTER("Channel::getVolume", volume);
        if (volume == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *volume = v->volume;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setFrequency(float frequency)
    {
        CHANNEL_SETTER("Channel::setFrequency", frequency);
        // Infinity would pass through the max below unchanged, as there is no upper bound on the
        // rate.
        if (!std::isfinite(frequency))
            return FMOD_ERR_INVALID_FLOAT;
        // Backwards play is not offered; a negative rate holds the voice still.
        v->frequency = std::max(0.0f, frequency);
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getFrequency(float* frequency)
    {
        CHANNEL_SETTER("Channel::getFrequency", frequency);
        if (frequency == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *frequency = v->frequency;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setPan(float pan)
    {
        CHANNEL_SETTER("Channel::setPan", pan);
        if (!std::isfinite(pan))
            return FMOD_ERR_INVALID_FLOAT;
        // -1 to 1, clamped: a pan of 3 is kept as 1. NaN would have become 1 here too, hence the
        // test above.
        v->pan = std::max(-1.0f, std::min(1.0f, pan));
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getPan(float* pan)
    {
        CHANNEL_SETTER("Channel::getPan", pan);
        if (pan == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *pan = v->pan;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setMute(bool mute)
    {
        CHANNEL_SETTER("Channel::setMute", mute);
        v->mute = mute;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getMute(bool* mute)
    {
        CHANNEL_SETTER("Channel::getMute", mute);
        if (mute == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *mute = v->mute;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setPriority(int priority)
    {
        CHANNEL_SETTER("Channel::setPriority", priority);
        // Both ends are allowed, 0 and 256; 257 is refused, not clamped, and the old priority
        // stays.
        if (priority < 0 || priority > 256)
            return FMOD_ERR_INVALID_PARAM;
        v->priority = priority;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getPriority(int* priority)
    {
        CHANNEL_SETTER("Channel::getPriority", priority);
        if (priority == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *priority = v->priority;
        return FMOD_OK;
    }

    // Changes the loop bits and the 2D/3D bits separately; a set with no bit in the argument keeps
    // its present value, and bits outside both sets are ignored with FMOD_OK.
    FMOD_RESULT Channel::setMode(FMOD_MODE mode)
    {
        CHANNEL_SETTER("Channel::setMode", mode);
        const FMOD_MODE loops = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
        const FMOD_MODE dims = FMOD_2D | FMOD_3D;
        // The old bits of the set are cleared before the new ones go in, so loop modes do not pile
        // up. A channel with FMOD_LOOP_OFF and FMOD_3D that is given FMOD_LOOP_NORMAL ends with
        // FMOD_LOOP_NORMAL and FMOD_3D.
        if ((mode & loops) != 0)
            v->mode = (v->mode & ~loops) | (mode & loops);
        if ((mode & dims) != 0)
            v->mode = (v->mode & ~dims) | (mode & dims);
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getMode(FMOD_MODE* mode)
    {
        CHANNEL_SETTER("Channel::getMode", mode);
        if (mode == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *mode = v->mode;
        return FMOD_OK;
    }

    // Converts the position to a frame of the sound and stores it; no decoder is touched here.
    FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT positionType)
    {
        CHANNEL_SETTER("Channel::setPosition", position, positionType);
        if (v->sound == nullptr)
            return FMOD_ERR_UNSUPPORTED;
        uint64_t frame = 0;
        if (FrameOf(v->sound, position, positionType, &frame) != FMOD_OK)
            return FMOD_ERR_INVALID_PARAM;
        // With 1000 frames, 999 is the last place allowed. A length of 0 means it is not known, as
        // with MPEG audio still arriving, so no upper limit can be applied then.
        if (frame >= v->sound->frames && v->sound->frames > 0)
            return FMOD_ERR_INVALID_PARAM;
        v->position = static_cast<double>(frame);
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getPosition(unsigned int* position, FMOD_TIMEUNIT positionType)
    {
        CHANNEL_SETTER("Channel::getPosition", position, positionType);
        if (position == nullptr || v->sound == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // The position is kept as a double and the cast drops its fraction: 1234.75 is reported as
        // frame 1234, in the unit asked for.
        return ValueOf(v->sound, static_cast<uint64_t>(v->position), positionType, position);
    }

    // Stores one of three independent 64-bit clock values; setting the start leaves the end and
    // the pause as they were. An unknown type changes nothing.
    FMOD_RESULT Channel::setDelay(FMOD_DELAYTYPE delayType, unsigned int delayHi, unsigned int delayLo)
    {
        CHANNEL_SETTER("Channel::setDelay", delayType, delayHi, delayLo);
        const uint64_t clock = ClockFrom(delayHi, delayLo);
        switch (delayType)
        {
            case FMOD_DELAYTYPE_DSPCLOCK_START: v->delayStart = clock; return FMOD_OK;
            case FMOD_DELAYTYPE_DSPCLOCK_END: v->delayEnd = clock; return FMOD_OK;
            case FMOD_DELAYTYPE_DSPCLOCK_PAUSE: v->delayPause = clock; return FMOD_OK;
            default: return FMOD_ERR_INVALID_PARAM;
        }
    }

    FMOD_RESULT Channel::getDelay(FMOD_DELAYTYPE delayType, unsigned int* delayHi, unsigned int* delayLo)
    {
        CHANNEL_SETTER("Channel::getDelay", delayType, delayHi, delayLo);
        if (delayHi == nullptr || delayLo == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // Needs no initial value: each case below sets it or returns. The clock is then split at
        // bit 32, so 4294967301 comes back as high 1 and low 5.
        uint64_t clock;
        switch (delayType)
        {
            case FMOD_DELAYTYPE_DSPCLOCK_START: clock = v->delayStart; break;
            case FMOD_DELAYTYPE_DSPCLOCK_END: clock = v->delayEnd; break;
            case FMOD_DELAYTYPE_DSPCLOCK_PAUSE: clock = v->delayPause; break;
            default: return FMOD_ERR_INVALID_PARAM;
        }
        *delayHi = static_cast<unsigned int>(clock >> 32);
        *delayLo = static_cast<unsigned int>(clock & 0xFFFFFFFFu);
        return FMOD_OK;
    }

    // Does without CHANNEL_SETTER because an ended channel is a normal answer here: it gives
    // FMOD_OK and false, where the macro would return FMOD_ERR_INVALID_HANDLE.
    FMOD_RESULT Channel::isPlaying(bool* isPlaying)
    {
        ChannelImpl* v = Impl(this);
        KIT_RECORD(v->system, "Channel::isPlaying", isPlaying);
        if (isPlaying == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(v->system->mixLock);
        *isPlaying = v->playing;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::isVirtual(bool* isVirtual)
    {
        CHANNEL_SETTER("Channel::isVirtual", isVirtual);
        if (isVirtual == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *isVirtual = v->isVirtual;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getAudibility(float* audibility)
    {
        CHANNEL_SETTER("Channel::getAudibility", audibility);
        if (audibility == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *audibility = v->audibility;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getCurrentSound(Sound** sound)
    {
        CHANNEL_SETTER("Channel::getCurrentSound", sound);
        if (sound == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *sound = v->sound;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setChannelGroup(ChannelGroup* channelGroup)
    {
        CHANNEL_SETTER("Channel::setChannelGroup", channelGroup);
        // Null means back to the master group, so a playing channel is not left without a group by
        // this call.
        MoveToGroup(v, channelGroup != nullptr ? Impl(channelGroup) : v->system->master);
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getChannelGroup(ChannelGroup** channelGroup)
    {
        CHANNEL_SETTER("Channel::getChannelGroup", channelGroup);
        if (channelGroup == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *channelGroup = v->group;
        return FMOD_OK;
    }

    // Callback and user data stay readable while the end callback runs.
    FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback)
    {
        // Needs a playing channel, so the callback has to be set after each start: StartChannel's
        // fresh record does not carry the old one over.
        CHANNEL_SETTER("Channel::setCallback", (void*)callback);
        v->callback = callback;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setUserData(void* userData)
    {
        ChannelImpl* v = Impl(this);
        KIT_RECORD(v->system, "Channel::setUserData", userData);
        MixGuard lock(v->system->mixLock);
        // Tests inUse where the macro tests playing, so the user data can still be reached after
        // the voice has ended, for as long as the record is held.
        if (!v->inUse)
            return FMOD_ERR_INVALID_HANDLE;
        v->userData = userData;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getUserData(void** userData)
    {
        ChannelImpl* v = Impl(this);
        KIT_RECORD(v->system, "Channel::getUserData", userData);
        if (userData == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(v->system->mixLock);
        if (!v->inUse)
            return FMOD_ERR_INVALID_HANDLE;
        *userData = v->userData;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties)
    {
        CHANNEL_SETTER("Channel::setReverbProperties", properties);
        if (properties == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // The whole struct is copied, so the caller's own need not outlive the call.
        v->reverb = *properties;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties)
    {
        CHANNEL_SETTER("Channel::getReverbProperties", properties);
        if (properties == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *properties = v->reverb;
        return FMOD_OK;
    }

    // Either pointer may be null, which leaves that half as it was; a caller can move the channel
    // without touching its velocity.
    FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel)
    {
        CHANNEL_SETTER("Channel::set3DAttributes", pos, vel);
        if (pos != nullptr)
            v->pos3D = *pos;
        if (vel != nullptr)
            v->vel3D = *vel;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel)
    {
        CHANNEL_SETTER("Channel::get3DAttributes", pos, vel);
        if (pos != nullptr)
            *pos = v->pos3D;
        if (vel != nullptr)
            *vel = v->vel3D;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::set3DMinMaxDistance(float minDistance, float maxDistance)
    {
        CHANNEL_SETTER("Channel::set3DMinMaxDistance", minDistance, maxDistance);
        if (!std::isfinite(minDistance) || !std::isfinite(maxDistance))
            return FMOD_ERR_INVALID_FLOAT;
        // Equal distances are allowed: 5 and 5 pass, 5 and 4 do not. All tests come before the two
        // stores, so a refused call leaves the old pair intact.
        if (minDistance < 0.0f || maxDistance < minDistance)
            return FMOD_ERR_INVALID_PARAM;
        v->minDistance = minDistance;
        v->maxDistance = maxDistance;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::get3DMinMaxDistance(float* minDistance, float* maxDistance)
    {
        CHANNEL_SETTER("Channel::get3DMinMaxDistance", minDistance, maxDistance);
        if (minDistance != nullptr)
            *minDistance = v->minDistance;
        if (maxDistance != nullptr)
            *maxDistance = v->maxDistance;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::set3DConeOrientation(FMOD_VECTOR* orientation)
    {
        CHANNEL_SETTER("Channel::set3DConeOrientation", orientation);
        if (orientation == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        v->cone = *orientation;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::get3DConeOrientation(FMOD_VECTOR* orientation)
    {
        CHANNEL_SETTER("Channel::get3DConeOrientation", orientation);
        if (orientation == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *orientation = v->cone;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume)
    {
        CHANNEL_SETTER("Channel::set3DConeSettings", insideAngle, outsideAngle, outsideVolume);
        if (!std::isfinite(insideAngle) || !std::isfinite(outsideAngle) || !std::isfinite(outsideVolume))
            return FMOD_ERR_INVALID_FLOAT;
        // Keeps 0 <= inside <= outside <= 360 and the outside volume within 0 to 1. Angles of 90
        // and 180 pass; 180 and 90 are refused. Unlike setVolume this does not clamp, and the
        // three values change together or not at all.
        if (insideAngle < 0.0f || outsideAngle < insideAngle || outsideAngle > 360.0f || outsideVolume < 0.0f || outsideVolume > 1.0f)
            return FMOD_ERR_INVALID_PARAM;
        v->coneInside = insideAngle;
        v->coneOutside = outsideAngle;
        v->coneOutsideVolume = outsideVolume;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::set3DDopplerLevel(float level)
    {
        CHANNEL_SETTER("Channel::set3DDopplerLevel", level);
        // Being finite is the one condition; the level is stored without clamping, unlike the pan
        // level and the spread below.
        if (!std::isfinite(level))
            return FMOD_ERR_INVALID_FLOAT;
        v->dopplerLevel = level;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::set3DPanLevel(float level)
    {
        CHANNEL_SETTER("Channel::set3DPanLevel", level);
        if (!std::isfinite(level))
            return FMOD_ERR_INVALID_FLOAT;
        v->panLevel = std::max(0.0f, std::min(1.0f, level));
        return FMOD_OK;
    }

    FMOD_RESULT Channel::get3DPanLevel(float* level)
    {
        CHANNEL_SETTER("Channel::get3DPanLevel", level);
        if (level == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *level = v->panLevel;
        return FMOD_OK;
    }

    FMOD_RESULT Channel::set3DSpread(float angle)
    {
        CHANNEL_SETTER("Channel::set3DSpread", angle);
        if (!std::isfinite(angle))
            return FMOD_ERR_INVALID_FLOAT;
        // Clamped to 0 to 360 degrees: 400 is kept as 360.
        v->spread = std::max(0.0f, std::min(360.0f, angle));
        return FMOD_OK;
    }

    // Takes no lock and does not ask whether the channel plays, so an ended channel still names
    // its system. StartChannel keeps a record with the same system each time it is rebuilt.
    FMOD_RESULT Channel::getSystemObject(System** system)
    {
        if (system == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *system = Impl(this)->system;
        return FMOD_OK;
    }
}
