// Channel groups, DSP units and their connections, reverb zones, and the
// group's wave data and spectrum.
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>
#include <complex>

using namespace AudioKit;

namespace
{
    // Walks the parent chain upwards from group. The walk starts at group itself, so a group
    // counts as its own ancestor, which lets addGroup refuse a group added to itself with the same
    // test that refuses loops.
    bool IsAncestor(const GroupImpl* candidate, const GroupImpl* group)
    {
        for (const GroupImpl* g = group; g != nullptr; g = g->parent)
            if (g == candidate)
                return true;
        return false;
    }

    // Takes a group out of its parent's child list and cuts the matching signal connection.
    // Without a parent it does nothing. The group is left with no parent, so callers that keep it
    // must set a new one, add it to that group's children and connect it to that group's tail.
    void Detach(GroupImpl* group)
    {
        if (group->parent == nullptr)
            return;
        // The parent pointer is needed for both the list and the tail comparison, so it is cleared
        // last.
        auto& list = group->parent->children;
        list.erase(std::remove(list.begin(), list.end(), group), list.end());
        // The loop walks a copy of the outputs, so Disconnect can take entries out of the live
        // list. Only connections into the parent's tail are cut; any other output made from this
        // head stays as it was.
        for (ConnectionImpl* c : KitVector<ConnectionImpl*>(group->head->outputs))
            if (c->output == group->parent->tail)
                Disconnect(c);
        group->parent = nullptr;
    }

    // In-place forward radix-2 transform, unscaled. The size must be a power of two, because the
    // reordering and the doubling block length both depend on it; getSpectrum checks this before
    // it calls.
    void FFT(KitVector<std::complex<double>>& a)
    {
        const size_t n = a.size();
        // Bit-reversal reordering: j counts upwards with its bits mirrored. With n = 8, i = 1, 2,
        // 3 gives j = 4, 2, 6, so 1 swaps with 4 and 3 with 6. The i < j test makes each pair swap
        // once; without it the second visit would undo the first.
        for (size_t i = 1, j = 0; i < n; i++)
        {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(a[i], a[j]);
        }
        // Combines pairs of transforms of length len / 2 into transforms of length len, until one
        // block spans the whole array. wl is the rotation between neighbouring bins, and w gathers
        // it up as k advances.
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const double angle = -2.0 * kPi / static_cast<double>(len);
            const std::complex<double> wl(std::cos(angle), std::sin(angle));
            for (size_t i = 0; i < n; i += len)
            {
                std::complex<double> w(1.0, 0.0);
                for (size_t k = 0; k < len / 2; k++)
                {
                    const std::complex<double> u = a[i + k], t = w * a[i + k + len / 2];
                    a[i + k] = u + t;
                    a[i + k + len / 2] = u - t;
                    w *= wl;
                }
            }
        }
    }

    // Weight of sample i in a block of n, where x runs from 0 at the first sample to exactly 1 at
    // the last. n must be above 1 or the division fails; getSpectrum passes at least 128. The
    // triangle gives 0.5 at x = 0.25 and peaks at the middle, Hamming ends at 0.08, and Hanning
    // ends at 0. The rectangular window takes the default and leaves samples unchanged.
    double Window(FMOD_DSP_FFT_WINDOW type, size_t i, size_t n)
    {
        const double x = static_cast<double>(i) / static_cast<double>(n - 1);
        switch (type)
        {
            case FMOD_DSP_FFT_WINDOW_TRIANGLE: return 1.0 - std::fabs(2.0 * x - 1.0);
            case FMOD_DSP_FFT_WINDOW_HAMMING: return 0.54 - 0.46 * std::cos(2.0 * kPi * x);
            case FMOD_DSP_FFT_WINDOW_HANNING: return 0.5 - 0.5 * std::cos(2.0 * kPi * x);
            case FMOD_DSP_FFT_WINDOW_BLACKMAN: return 0.42 - 0.5 * std::cos(2.0 * kPi * x) + 0.08 * std::cos(4.0 * kPi * x);
            case FMOD_DSP_FFT_WINDOW_BLACKMANHARRIS:
                return 0.35875 - 0.48829 * std::cos(2.0 * kPi * x) + 0.14128 * std::cos(4.0 * kPi * x) - 0.01168 * std::cos(6.0 * kPi * x);
            default: return 1.0;
        }
    }

    // The group's last `count` frames of speaker `offset`, oldest first.
    bool LastFrames(GroupImpl* g, int count, int offset, float* out)
    {
        SystemImpl* s = g->system;
        const int speakers = s->speakers;
        // 16384 is the longest block getSpectrum asks for, 2 x 8192 frames. A bad argument returns
        // before keepsWave is set, so it does not turn the recording on.
        if (count <= 0 || count > 16384 || offset < 0 || offset >= speakers)
            return false;
        // From the next block on, the group's mix is kept for its readers.
        g->keepsWave = true;
        // Nothing has been recorded yet, as on the first call for a group. That counts as success
        // with silence, so a caller polling each frame sees zeros at first and not an error.
        if (g->wave.empty())
        {
            std::fill(out, out + count, 0.0f);
            return true;
        }
        const size_t history = g->wave.size();
        // wave is a ring of interleaved samples and waveWrite marks its end. Adding history before
        // subtracting keeps the unsigned value from wrapping, as long as count x speakers fits in
        // the ring. With 2 speakers, history 16, waveWrite 4 and count 3, start is (4 + 16 - 6) %
        // 16 = 14, and the frames read begin at 14, 0 and 2.
        size_t start = (g->waveWrite + history - static_cast<size_t>(count) * speakers) % history;
        for (int i = 0; i < count; i++)
            out[i] = g->wave[(start + static_cast<size_t>(i) * speakers + offset) % history];
        return true;
    }
}

namespace FMOD
{
    // Fails before init, since the new group needs the master group to hang from. A null name is
    // passed on to NewGroup and is only replaced by an empty string for the call record.
    FMOD_RESULT System::createChannelGroup(const char* name, ChannelGroup** channelGroup)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::createChannelGroup", QuotedName{name != nullptr ? name : ""}, channelGroup);
        if (channelGroup == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if (!s->initialised)
            return FMOD_ERR_UNINITIALIZED;
        MixGuard lock(s->mixLock);
        GroupImpl* g = s->NewGroup(name);
        // A new group mixes into the master group until it is moved.
        g->parent = s->master;
        // The tree link and the signal connection are separate structures and have to agree:
        // Detach later looks for exactly this connection from the head to the parent's tail.
        s->master->children.push_back(g);
        Connect(s->master->tail, g->head);
        *channelGroup = g;
        return FMOD_OK;
    }

    // Deletes the group but keeps what was in it: child groups and channels move up to the parent.
    // If A holds B and B holds C, releasing B leaves C directly under A. The master group is
    // refused, as the others hang from it. The handle is invalid once this returns FMOD_OK.
    FMOD_RESULT ChannelGroup::release()
    {
        GroupImpl* g = Impl(this);
        SystemImpl* s = g->system;
        KIT_RECORD(s, "ChannelGroup::release");
        MixGuard lock(s->mixLock);
        if (g == s->master)
            return FMOD_ERR_INVALID_HANDLE;
        GroupImpl* parent = g->parent != nullptr ? g->parent : s->master;
        // Detach needs the child's old parent and that parent's tail, so the children move while g
        // is still whole. The copy is needed because Detach erases from g->children during the
        // loop.
        for (GroupImpl* child : KitVector<GroupImpl*>(g->children))
        {
            Detach(child);
            child->parent = parent;
            parent->children.push_back(child);
            Connect(parent->tail, child->head);
        }
        // Each channel's group pointer moves together with the list entry, so that no channel is
        // left pointing at the group deleted below.
        for (ChannelImpl* v : KitVector<ChannelImpl*>(g->channels))
        {
            v->group = parent;
            parent->channels.push_back(v);
        }
        g->channels.clear();
        Detach(g);
        // The head goes; units the engine added stay its own to release.
        UnitImpl* head = g->head;
        // Both sides of the head are cut before it is deleted, or the units at the other ends
        // would hold connections to freed memory.
        for (ConnectionImpl* c : KitVector<ConnectionImpl*>(head->inputs))
            Disconnect(c);
        for (ConnectionImpl* c : KitVector<ConnectionImpl*>(head->outputs))
            Disconnect(c);
        // The tail can be a unit added with addDSP, which outlives the group. Its tailOf must be
        // cleared, because DSP::remove would otherwise write through a pointer to the deleted
        // group.
        for (UnitImpl* u : s->units)
            if (u->tailOf == g)
                u->tailOf = nullptr;
        s->units.erase(std::remove(s->units.begin(), s->units.end(), head), s->units.end());
        delete head;
        s->groups.erase(std::remove(s->groups.begin(), s->groups.end(), g), s->groups.end());
        delete g;
        return FMOD_OK;
    }

// Common opening of the group methods. It declares g and lock in the method's own scope, so the
// mixer lock is held until return and those two names are taken. The call is recorded before the
// lock is taken and before arguments are checked, so rejected calls are recorded too.
#define GROUP_CALL(call, ...)                    \
    GroupImpl* g = Impl(this);                   \
    KIT_RECORD(g->system, call, ##__VA_ARGS__);  \
    MixGuard lock(g->system->mixLock);

    FMOD_RESULT ChannelGroup::setVolume(float volume)
    {
        GROUP_CALL("ChannelGroup::setVolume", volume);
        if (!std::isfinite(volume))
            return FMOD_ERR_INVALID_FLOAT;
        // Negative volumes become 0, so getVolume can return a different value from the one set.
        // There is no upper limit: 2.0 is kept as 2.0.
        g->volume = std::max(0.0f, volume);
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getVolume(float* volume)
    {
        GROUP_CALL("ChannelGroup::getVolume", volume);
        if (volume == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *volume = g->volume;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::setPitch(float pitch)
    {
        GROUP_CALL("ChannelGroup::setPitch", pitch);
        if (!std::isfinite(pitch))
            return FMOD_ERR_INVALID_FLOAT;
        // Pitch follows the same rule as volume: -1 is stored as 0, and there is no upper bound
        // here.
        g->pitch = std::max(0.0f, pitch);
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getPitch(float* pitch)
    {
        GROUP_CALL("ChannelGroup::getPitch", pitch);
        if (pitch == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *pitch = g->pitch;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::setMute(bool mute)
    {
        GROUP_CALL("ChannelGroup::setMute", mute);
        g->mute = mute;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getMute(bool* mute)
    {
        GROUP_CALL("ChannelGroup::getMute", mute);
        if (mute == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *mute = g->mute;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::setPaused(bool paused)
    {
        GROUP_CALL("ChannelGroup::setPaused", paused);
        g->paused = paused;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getPaused(bool* paused)
    {
        GROUP_CALL("ChannelGroup::getPaused", paused);
        if (paused == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *paused = g->paused;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::setAudibilityFactor(float factor)
    {
        GROUP_CALL("ChannelGroup::setAudibilityFactor", factor);
        if (!std::isfinite(factor))
            return FMOD_ERR_INVALID_FLOAT;
        // Unlike volume and pitch, the factor is stored without clamping, so a negative value is
        // kept.
        g->audibilityFactor = factor;
        return FMOD_OK;
    }

    // Inserts a unit directly before the group's head, so the unit added last processes last.
    // After adding A and then B the chain is head <- B <- A <- children and channels' inputs. The
    // unit must belong to the same system, and the group's own head is refused because it would
    // feed itself.
    FMOD_RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
    {
        GROUP_CALL("ChannelGroup::addDSP", dsp, connection);
        if (dsp == nullptr || Impl(dsp)->system != g->system || Impl(dsp) == g->head)
            return FMOD_ERR_INVALID_PARAM;
        UnitImpl* unit = Impl(dsp);
        UnitImpl* head = g->head;
        // head <- unit <- (what the head had)
        for (ConnectionImpl* c : KitVector<ConnectionImpl*>(head->inputs))
        {
            // Input and mix are read before Disconnect, after which c must not be used. The new
            // connection takes over the old mix, so levels set through DSPConnection::setMix
            // survive the insertion.
            UnitImpl* input = c->input;
            const float mix = c->mix;
            Disconnect(c);
            Connect(unit, input)->mix = mix;
        }
        // The tail is where child groups connect. While the group has no added units it is the
        // head itself; the first unit takes over that role along with the inputs moved above.
        // Later units leave the tail alone, as they sit between it and the head.
        if (g->tail == head)
        {
            head->tailOf = nullptr;
            g->tail = unit;
            unit->tailOf = g;
        }
        // This has to follow the loop: made earlier, the connection would be among the head's
        // inputs and the unit would be joined to itself.
        ConnectionImpl* c = Connect(head, unit);
        if (connection != nullptr)
            *connection = c;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getDSPHead(DSP** dsp)
    {
        GROUP_CALL("ChannelGroup::getDSPHead", dsp);
        if (dsp == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *dsp = g->head;
        return FMOD_OK;
    }

    // Moves a group, with everything below it, under this one. Adding a group that is already a
    // child is allowed: it is detached and put back at the end of the list, with one connection
    // rather than two.
    FMOD_RESULT ChannelGroup::addGroup(ChannelGroup* group)
    {
        GROUP_CALL("ChannelGroup::addGroup", group);
        if (group == nullptr || Impl(group)->system != g->system)
            return FMOD_ERR_INVALID_PARAM;
        GroupImpl* child = Impl(group);
        // A loop would make walks up the parent chain, such as the one in IsAncestor, run forever.
        if (IsAncestor(child, g))
            return FMOD_ERR_INVALID_PARAM; // would make a loop
        // Detach works from the old parent, so it has to run before the parent is overwritten on
        // the next line.
        Detach(child);
        child->parent = g;
        g->children.push_back(child);
        Connect(g->tail, child->head);
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getNumGroups(int* numGroups)
    {
        GROUP_CALL("ChannelGroup::getNumGroups", numGroups);
        if (numGroups == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numGroups = static_cast<int>(g->children.size());
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup** group)
    {
        GROUP_CALL("ChannelGroup::getGroup", index, group);
        if (group == nullptr || index < 0 || index >= static_cast<int>(g->children.size()))
            return FMOD_ERR_INVALID_PARAM;
        *group = g->children[static_cast<size_t>(index)];
        return FMOD_OK;
    }

    // The master group has no parent, so it yields null together with FMOD_OK. Callers must check
    // the pointer as well as the result.
    FMOD_RESULT ChannelGroup::getParentGroup(ChannelGroup** group)
    {
        GROUP_CALL("ChannelGroup::getParentGroup", group);
        if (group == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *group = g->parent;
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getNumChannels(int* numChannels)
    {
        GROUP_CALL("ChannelGroup::getNumChannels", numChannels);
        if (numChannels == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numChannels = static_cast<int>(g->channels.size());
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getChannel(int index, Channel** channel)
    {
        GROUP_CALL("ChannelGroup::getChannel", index, channel);
        if (channel == nullptr || index < 0 || index >= static_cast<int>(g->channels.size()))
            return FMOD_ERR_INVALID_PARAM;
        *channel = g->channels[static_cast<size_t>(index)];
        return FMOD_OK;
    }

    // The name is cut to fit and still terminated: "Music" with nameLength 4 comes back as "Mus".
    FMOD_RESULT ChannelGroup::getName(char* name, int nameLength)
    {
        GROUP_CALL("ChannelGroup::getName", name, nameLength);
        if (name == nullptr || nameLength <= 0)
            return FMOD_ERR_INVALID_PARAM;
        snprintf(name, static_cast<size_t>(nameLength), "%s", g->name.c_str());
        return FMOD_OK;
    }

    // Copies the newest numValues samples of one speaker, with channelOffset as the speaker index.
    // The first call also switches recording on for the group, so it returns silence.
    FMOD_RESULT ChannelGroup::getWaveData(float* waveArray, int numValues, int channelOffset)
    {
        GROUP_CALL("ChannelGroup::getWaveData", waveArray, numValues, channelOffset);
        if (waveArray == nullptr || !LastFrames(g, numValues, channelOffset, waveArray))
            return FMOD_ERR_INVALID_PARAM;
        return FMOD_OK;
    }

    // Magnitude spectrum of the newest samples of one speaker: fetch, window, transform, then
    // scale. Like getWaveData it starts the recording, so the first call gives zeros. The mixer
    // lock is held throughout, transform included, so large sizes hold it for longer.
    FMOD_RESULT ChannelGroup::getSpectrum(float* spectrumArray, int numValues, int channelOffset, FMOD_DSP_FFT_WINDOW windowType)
    {
        GROUP_CALL("ChannelGroup::getSpectrum", spectrumArray, numValues, channelOffset, windowType);
        // numValues & (numValues - 1) is zero only for powers of two: 64 & 63 = 0, but 96 & 95 =
        // 64. The transform needs such a size, and the limit of 8192 keeps the doubled length
        // within what LastFrames accepts.
        if (spectrumArray == nullptr || numValues < 64 || numValues > 8192 || (numValues & (numValues - 1)) != 0)
            return FMOD_ERR_INVALID_PARAM;
        if (windowType < FMOD_DSP_FFT_WINDOW_RECT || windowType > FMOD_DSP_FFT_WINDOW_BLACKMANHARRIS)
            return FMOD_ERR_INVALID_PARAM;
        // numValues bins cover 0 .. rate/2 from 2 x numValues frames.
        const int n = numValues * 2;
        KitVector<float> frames(static_cast<size_t>(n));
        if (!LastFrames(g, n, channelOffset, frames.data()))
            return FMOD_ERR_INVALID_PARAM;
        KitVector<std::complex<double>> a(static_cast<size_t>(n));
        for (int i = 0; i < n; i++)
            a[static_cast<size_t>(i)] = frames[static_cast<size_t>(i)] * Window(windowType, static_cast<size_t>(i), static_cast<size_t>(n));
        FFT(a);
        // Only the first half is read; for real input the upper half mirrors it. A sine of
        // amplitude 1 centred on a bin has magnitude n / 2, so 2 / n brings it to 1.0 with the
        // rectangular window. Other windows are not compensated for: Hanning shows about 0.5 for
        // the same sine.
        for (int i = 0; i < numValues; i++)
            spectrumArray[i] = static_cast<float>(std::abs(a[static_cast<size_t>(i)]) * 2.0 / n);
        return FMOD_OK;
    }

    FMOD_RESULT ChannelGroup::getSystemObject(System** system)
    {
        if (system == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *system = Impl(this)->system;
        return FMOD_OK;
    }

    // Creates a unit driven by the caller's callbacks. The description is copied, but the copy
    // shares its pointers, so the paramdesc table must stay valid as long as the unit does. *dsp
    // is written only on success.
    FMOD_RESULT System::createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::createDSP", description, dsp);
        if (description == nullptr || dsp == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        UnitImpl* unit;
        {
            MixGuard lock(s->mixLock);
            unit = s->NewUnit(UnitKind::User);
            unit->description = *description;
            // The caller's name may fill the whole array. getInfo copies it out as it stands, so
            // the terminator is forced here.
            unit->description.name[sizeof(unit->description.name) - 1] = '\0';
            unit->userData = description->userdata;
        }
        // The create callback runs after the lock scope has closed, so slow set-up work does not
        // hold up the mixer. The unit is not connected to anything yet.
        if (description->create != nullptr)
        {
            const FMOD_RESULT r = description->create(&unit->state);
            if (r != FMOD_OK)
            {
                // A unit whose create failed must not get its release callback, which would tear
                // down state that was never set up. Clearing the pointer lets the ordinary
                // release() do the rest of the clean-up.
                unit->description.release = nullptr;
                unit->release();
                return r;
            }
        }
        *dsp = unit;
        return FMOD_OK;
    }

    // Creates a built-in effect. Without an Effect for the type the call fails before any unit
    // exists, so there is nothing to undo.
    FMOD_RESULT System::createDSPByType(FMOD_DSP_TYPE type, DSP** dsp)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::createDSPByType", type, dsp);
        if (dsp == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // Built before the lock is taken, which keeps the effect's construction out of the mixer's
        // way.
        std::unique_ptr<Effect> effect = MakeEffect(type);
        if (effect == nullptr)
            return FMOD_ERR_UNSUPPORTED;
        static const struct { FMOD_DSP_TYPE type; const char* name; } kNames[] = {
            {FMOD_DSP_TYPE_LOWPASS, "Lowpass"}, {FMOD_DSP_TYPE_HIGHPASS, "Highpass"}, {FMOD_DSP_TYPE_ECHO, "Echo"},
            {FMOD_DSP_TYPE_DISTORTION, "Distortion"}, {FMOD_DSP_TYPE_CHORUS, "Chorus"}, {FMOD_DSP_TYPE_SFXREVERB, "SFX Reverb"}};
        MixGuard lock(s->mixLock);
        UnitImpl* unit = s->NewUnit(UnitKind::Effect);
        unit->type = type;
        unit->effect = std::move(effect);
        // The name is only for getInfo. A type absent from the table would still get a working
        // unit, with its name left as NewUnit set it.
        for (const auto& n : kNames)
            if (n.type == type)
                snprintf(unit->description.name, sizeof(unit->description.name), "%s", n.name);
        *dsp = unit;
        return FMOD_OK;
    }

    // Takes the unit out of the graph under the lock, then runs its release callback and deletes
    // it outside. Units owned by the system or a group are refused with nothing changed. The
    // handle is invalid after FMOD_OK.
    FMOD_RESULT DSP::release()
    {
        UnitImpl* u = Impl(this);
        SystemImpl* s = u->system;
        KIT_RECORD(s, "DSP::release");
        {
            MixGuard lock(s->mixLock);
            if (u == s->outputUnit || u->kind == UnitKind::Head || u == s->reverbUnit)
                return FMOD_ERR_INVALID_HANDLE; // owned by the system or a group
            // A group's tail goes through remove(), which names a new tail and joins the inputs to
            // the outputs. Other units are just cut out below, so a caller that wants the signal
            // to keep passing must call remove() first. remove() takes mixLock again on this
            // thread, so the lock has to be recursive.
            if (u->tailOf != nullptr)
                remove();
            for (ConnectionImpl* c : KitVector<ConnectionImpl*>(u->inputs))
                Disconnect(c);
            for (ConnectionImpl* c : KitVector<ConnectionImpl*>(u->outputs))
                Disconnect(c);
            // A channel may be playing this unit. Its voice is ended and its pointer cleared,
            // since the unit is about to be freed.
            for (auto& c : s->channels)
                if (c->unit == u)
                {
                    EndVoice(s, c.get());
                    c->unit = nullptr;
                }
            s->units.erase(std::remove(s->units.begin(), s->units.end(), u), s->units.end());
        }
        // Outside the mixer lock: the mixer no longer reaches the unit.
        if (u->kind == UnitKind::User && u->description.release != nullptr)
            u->description.release(&u->state);
        delete u;
        // A released system stays alive while units or sounds still refer to it, and whichever
        // unit goes last deletes it. The answer is stored in a local so that the guard is gone
        // before the delete; it would otherwise unlock a mutex inside freed memory.
        bool last;
        {
            MixGuard lock(s->mixLock);
            last = s->released && s->units.empty() && s->liveSounds == 0;
        }
        if (last)
            delete s;
        return FMOD_OK;
    }

// The unit methods' counterpart of GROUP_CALL, declaring u and lock. User callbacks called from a
// method that opens with it therefore run with the mixer lock held.
#define UNIT_CALL(call, ...)                     \
    UnitImpl* u = Impl(this);                    \
    KIT_RECORD(u->system, call, ##__VA_ARGS__);  \
    MixGuard lock(u->system->mixLock);

    FMOD_RESULT DSP::setBypass(bool bypass)
    {
        UNIT_CALL("DSP::setBypass", bypass);
        u->bypass = bypass;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getBypass(bool* bypass)
    {
        UNIT_CALL("DSP::getBypass", bypass);
        if (bypass == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *bypass = u->bypass;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::setActive(bool active)
    {
        UNIT_CALL("DSP::setActive", active);
        u->active = active;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getActive(bool* active)
    {
        UNIT_CALL("DSP::getActive", active);
        if (active == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *active = u->active;
        return FMOD_OK;
    }

    // User data is set before the unit runs and read by its own callbacks on
    // the mixer thread: no lock, so a callback never waits on one.
    FMOD_RESULT DSP::setUserData(void* userData)
    {
        UnitImpl* u = Impl(this);
        KIT_RECORD(u->system, "DSP::setUserData", userData);
        u->userData = userData;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getUserData(void** userData)
    {
        UnitImpl* u = Impl(this);
        KIT_RECORD(u->system, "DSP::getUserData", userData);
        if (userData == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *userData = u->userData;
        return FMOD_OK;
    }

    // Takes the unit out of its chain without deleting it, and the signal bypasses the gap. It can
    // be added again afterwards.
    FMOD_RESULT DSP::remove()
    {
        UNIT_CALL("DSP::remove");
        // Join every input to every output, then take the unit out.
        KitVector<ConnectionImpl*> ins(u->inputs), outs(u->outputs);
        // Two inputs and three outputs give six new connections. Each mix is the product along the
        // old path, so 0.5 in and 0.5 out become 0.25 and the level without the unit's own
        // processing is unchanged. The old connections are still needed for their mix and ends, so
        // they are cut only afterwards.
        for (ConnectionImpl* o : outs)
            for (ConnectionImpl* i : ins)
                Connect(o->output, i->input)->mix = i->mix * o->mix;
        // The group must keep a tail for child groups to connect to. The role passes to the unit
        // this one fed, which has just received its inputs, or to the head if it fed nothing.
        if (u->tailOf != nullptr)
        {
            GroupImpl* g = u->tailOf;
            UnitImpl* next = !outs.empty() ? outs[0]->output : g->head;
            g->tail = next;
            next->tailOf = g;
            u->tailOf = nullptr;
        }
        for (ConnectionImpl* c : ins)
            Disconnect(c);
        for (ConnectionImpl* c : outs)
            Disconnect(c);
        return FMOD_OK;
    }

    // Cuts the chosen sides only. Unlike remove(), it does not join inputs to outputs, so the
    // signal through the unit stops.
    FMOD_RESULT DSP::disconnectAll(bool inputs, bool outputs)
    {
        UNIT_CALL("DSP::disconnectAll", inputs, outputs);
        if (inputs)
            for (ConnectionImpl* c : KitVector<ConnectionImpl*>(u->inputs))
                Disconnect(c);
        if (outputs)
            for (ConnectionImpl* c : KitVector<ConnectionImpl*>(u->outputs))
                Disconnect(c);
        return FMOD_OK;
    }

    FMOD_RESULT DSP::addInput(DSP* target, DSPConnection** connection)
    {
        UNIT_CALL("DSP::addInput", target, connection);
        if (target == nullptr || Impl(target)->system != u->system || Impl(target) == u)
            return FMOD_ERR_INVALID_PARAM;
        ConnectionImpl* c = Connect(u, Impl(target));
        if (connection != nullptr)
            *connection = c;
        return FMOD_OK;
    }

    // Cuts connections to target in both directions, or every connection when target is null. A
    // target that is not connected still gives FMOD_OK.
    FMOD_RESULT DSP::disconnectFrom(DSP* target)
    {
        UNIT_CALL("DSP::disconnectFrom", target);
        for (ConnectionImpl* c : KitVector<ConnectionImpl*>(u->inputs))
            if (target == nullptr || c->input == Impl(target))
                Disconnect(c);
        for (ConnectionImpl* c : KitVector<ConnectionImpl*>(u->outputs))
            if (target == nullptr || c->output == Impl(target))
                Disconnect(c);
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getNumInputs(int* numInputs)
    {
        UNIT_CALL("DSP::getNumInputs", numInputs);
        if (numInputs == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numInputs = static_cast<int>(u->inputs.size());
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getNumOutputs(int* numOutputs)
    {
        UNIT_CALL("DSP::getNumOutputs", numOutputs);
        if (numOutputs == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numOutputs = static_cast<int>(u->outputs.size());
        return FMOD_OK;
    }

    // Either output pointer may be null when the caller wants only the other. Indexes follow the
    // current list, so they shift when connections are cut; to remove several, fetch them again or
    // go from the end.
    FMOD_RESULT DSP::getInput(int index, DSP** input, DSPConnection** inputConnection)
    {
        UNIT_CALL("DSP::getInput", index, input, inputConnection);
        if (index < 0 || index >= static_cast<int>(u->inputs.size()))
            return FMOD_ERR_INVALID_PARAM;
        if (input != nullptr)
            *input = u->inputs[static_cast<size_t>(index)]->input;
        if (inputConnection != nullptr)
            *inputConnection = u->inputs[static_cast<size_t>(index)];
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getOutput(int index, DSP** output, DSPConnection** outputConnection)
    {
        UNIT_CALL("DSP::getOutput", index, output, outputConnection);
        if (index < 0 || index >= static_cast<int>(u->outputs.size()))
            return FMOD_ERR_INVALID_PARAM;
        if (output != nullptr)
            *output = u->outputs[static_cast<size_t>(index)]->output;
        if (outputConnection != nullptr)
            *outputConnection = u->outputs[static_cast<size_t>(index)];
        return FMOD_OK;
    }

    // Every pointer is optional. The name buffer must hold the full size of the description's name
    // array, because the whole array is copied however short the name is.
    FMOD_RESULT DSP::getInfo(char* name, unsigned int* version, int* channels, int* configWidth, int* configHeight)
    {
        UNIT_CALL("DSP::getInfo", name, version, channels, configWidth, configHeight);
        if (name != nullptr)
            memcpy(name, u->description.name, sizeof(u->description.name));
        if (version != nullptr)
            *version = u->description.version;
        if (channels != nullptr)
            *channels = u->description.channels;
        if (configWidth != nullptr)
            *configWidth = 0;
        if (configHeight != nullptr)
            *configHeight = 0;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getType(FMOD_DSP_TYPE* type)
    {
        UNIT_CALL("DSP::getType", type);
        if (type == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *type = u->type;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getNumParameters(int* numParams)
    {
        UNIT_CALL("DSP::getNumParameters", numParams);
        if (numParams == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numParams = u->effect != nullptr ? u->effect->NumParameters() : u->description.numparameters;
        return FMOD_OK;
    }

    // Sets a parameter on the built-in effect or through the user's callback. Infinite and NaN
    // values are refused for both kinds.
    FMOD_RESULT DSP::setParameter(int index, float value)
    {
        UNIT_CALL("DSP::setParameter", index, value);
        if (!std::isfinite(value))
            return FMOD_ERR_INVALID_FLOAT;
        if (u->effect != nullptr)
        {
            if (index < 0 || index >= u->effect->NumParameters())
                return FMOD_ERR_INVALID_PARAM;
            // Only the index is checked here; the value goes to the effect without a range check,
            // unlike user units with a parameter table.
            u->effect->SetParameter(index, value);
            return FMOD_OK;
        }
        if (index < 0 || index >= u->description.numparameters)
            return FMOD_ERR_INVALID_PARAM;
        // The table is optional. With one, a value outside min and max is refused rather than
        // clamped; without one, any finite value reaches the callback.
        if (u->description.paramdesc != nullptr)
        {
            const FMOD_DSP_PARAMETERDESC& d = u->description.paramdesc[index];
            if (value < d.min || value > d.max)
                return FMOD_ERR_INVALID_PARAM;
        }
        // Without a callback the value is dropped and the call still succeeds.
        return u->description.setparameter != nullptr ? u->description.setparameter(&u->state, index, value) : FMOD_OK;
    }

    // Returns a parameter as a number, as text, or both; null pointers are skipped. On failure the
    // caller's buffers are left untouched, since results are gathered in locals first.
    FMOD_RESULT DSP::getParameter(int index, float* value, char* valueString, int valueStringLength)
    {
        UNIT_CALL("DSP::getParameter", index, value, valueString, valueStringLength);
        float v = 0.0f;
        char text[32] = "";
        if (u->effect != nullptr)
        {
            if (index < 0 || index >= u->effect->NumParameters())
                return FMOD_ERR_INVALID_PARAM;
            v = u->effect->GetParameter(index);
            snprintf(text, sizeof(text), "%.2f", v);
        }
        else
        {
            if (index < 0 || index >= u->description.numparameters || u->description.getparameter == nullptr)
                return FMOD_ERR_INVALID_PARAM;
            // The callback writes its text into the local buffer and not the caller's, whose
            // length it is not told. The last byte is then forced to zero in case the callback
            // filled the buffer, and the copy below cuts the text to valueStringLength.
            const FMOD_RESULT r = u->description.getparameter(&u->state, index, &v, text);
            text[sizeof(text) - 1] = '\0';
            if (r != FMOD_OK)
                return r;
        }
        if (value != nullptr)
            *value = v;
        if (valueString != nullptr && valueStringLength > 0)
            snprintf(valueString, static_cast<size_t>(valueStringLength), "%s", text);
        return FMOD_OK;
    }

    FMOD_RESULT DSP::reset()
    {
        UNIT_CALL("DSP::reset");
        // A built-in effect resets itself; a user unit passes on its callback's result. A unit
        // with neither succeeds without doing anything.
        if (u->effect != nullptr)
            u->effect->Reset();
        else if (u->description.reset != nullptr)
            return u->description.reset(&u->state);
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getSystemObject(System** system)
    {
        if (system == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *system = Impl(this)->system;
        return FMOD_OK;
    }

    // The mix is stored unclamped, so values above 1 amplify and negative ones invert the signal.
    // The system is reached through the output unit, so the connection must still be in the graph:
    // after a Disconnect the handle must not be used.
    FMOD_RESULT DSPConnection::setMix(float volume)
    {
        ConnectionImpl* c = Impl(this);
        KIT_RECORD(c->output->system, "DSPConnection::setMix", volume);
        if (!std::isfinite(volume))
            return FMOD_ERR_INVALID_FLOAT;
        MixGuard lock(c->output->system->mixLock);
        c->mix = volume;
        return FMOD_OK;
    }

    FMOD_RESULT DSPConnection::getMix(float* volume)
    {
        ConnectionImpl* c = Impl(this);
        if (volume == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(c->output->system->mixLock);
        *volume = c->mix;
        return FMOD_OK;
    }

    FMOD_RESULT DSPConnection::getInput(DSP** input)
    {
        if (input == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *input = Impl(this)->input;
        return FMOD_OK;
    }

    FMOD_RESULT DSPConnection::getOutput(DSP** output)
    {
        if (output == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *output = Impl(this)->output;
        return FMOD_OK;
    }

    // Adds a reverb zone to the system's list. The caller sets its place and sound afterwards with
    // set3DAttributes and setProperties.
    FMOD_RESULT System::createReverb(Reverb** reverb)
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::createReverb", reverb);
        if (reverb == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(s->mixLock);
        ReverbImpl* r = new ReverbImpl();
        r->system = s;
        r->properties.Room = -10000; // silent until given properties
        s->reverbs.push_back(r);
        *reverb = r;
        return FMOD_OK;
    }

    FMOD_RESULT Reverb::release()
    {
        ReverbImpl* r = Impl(this);
        KIT_RECORD(r->system, "Reverb::release");
        MixGuard lock(r->system->mixLock);
        auto& list = r->system->reverbs;
        // The zone leaves the system's list before it is deleted, under the lock, so nothing that
        // walks the list while holding the lock can meet a freed zone.
        list.erase(std::remove(list.begin(), list.end(), r), list.end());
        delete r;
        return FMOD_OK;
    }

    FMOD_RESULT Reverb::setActive(bool active)
    {
        ReverbImpl* r = Impl(this);
        KIT_RECORD(r->system, "Reverb::setActive", active);
        MixGuard lock(r->system->mixLock);
        r->active = active;
        return FMOD_OK;
    }

    FMOD_RESULT Reverb::getActive(bool* active)
    {
        if (active == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(Impl(this)->system->mixLock);
        *active = Impl(this)->active;
        return FMOD_OK;
    }

    // Checks both distances before changing anything, so a rejected call leaves the zone as it
    // was. Equal distances are accepted, so code that divides by maxDistance - minDistance must
    // allow for zero.
    FMOD_RESULT Reverb::set3DAttributes(const FMOD_VECTOR* position, float minDistance, float maxDistance)
    {
        ReverbImpl* r = Impl(this);
        KIT_RECORD(r->system, "Reverb::set3DAttributes", position, minDistance, maxDistance);
        if (!std::isfinite(minDistance) || !std::isfinite(maxDistance))
            return FMOD_ERR_INVALID_FLOAT;
        if (minDistance < 0.0f || maxDistance < minDistance)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(r->system->mixLock);
        // A null position keeps the current one, which lets a caller change the distances alone.
        if (position != nullptr)
            r->position = *position;
        r->minDistance = minDistance;
        r->maxDistance = maxDistance;
        return FMOD_OK;
    }

    FMOD_RESULT Reverb::get3DAttributes(FMOD_VECTOR* position, float* minDistance, float* maxDistance)
    {
        ReverbImpl* r = Impl(this);
        MixGuard lock(r->system->mixLock);
        if (position != nullptr)
            *position = r->position;
        if (minDistance != nullptr)
            *minDistance = r->minDistance;
        if (maxDistance != nullptr)
            *maxDistance = r->maxDistance;
        return FMOD_OK;
    }

    FMOD_RESULT Reverb::setProperties(const FMOD_REVERB_PROPERTIES* properties)
    {
        ReverbImpl* r = Impl(this);
        KIT_RECORD(r->system, "Reverb::setProperties", properties);
        if (properties == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(r->system->mixLock);
        // The whole structure is replaced, Room included, so a caller changing one field should
        // start from getProperties.
        r->properties = *properties;
        return FMOD_OK;
    }

    FMOD_RESULT Reverb::getProperties(FMOD_REVERB_PROPERTIES* properties)
    {
        ReverbImpl* r = Impl(this);
        if (properties == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        MixGuard lock(r->system->mixLock);
        *properties = r->properties;
        return FMOD_OK;
    }
}

namespace AudioKitLayer
{
    // Runs one unit on the caller's buffers, outside the normal mix but under the mixer lock.
    // inBuffer and outBuffer may be the same. outBuffer must hold at least length x inChannels
    // samples even when outChannels is smaller, because the input is copied there first.
    FMOD_RESULT ProcessUnit(FMOD::DSP* dsp, float* inBuffer, float* outBuffer, unsigned int length, int inChannels, int outChannels)
    {
        if (dsp == nullptr || inBuffer == nullptr || outBuffer == nullptr || inChannels <= 0)
            return FMOD_ERR_INVALID_PARAM;
        UnitImpl* u = Impl(dsp);
        MixGuard lock(u->system->mixLock);
        // Buffers are interleaved, so 256 frames of 2 channels make 512 samples. Widening before
        // the multiplication avoids 32-bit overflow on 64-bit builds.
        const size_t count = static_cast<size_t>(length) * static_cast<size_t>(inChannels);
        // An inactive unit passes its input through in the input's channel layout, whatever
        // outChannels says. memmove is used because the caller's buffers may overlap.
        if (!u->active)
        {
            if (outBuffer != inBuffer)
                memmove(outBuffer, inBuffer, sizeof(float) * count);
            return FMOD_OK;
        }
        // The unit reads an input apart from the block it writes, as in the mixer.
        KitVector<float> input(inBuffer, inBuffer + count);
        // The output starts as a copy of the input, so samples the unit does not write hold the
        // dry signal rather than stale data.
        memcpy(outBuffer, input.data(), sizeof(float) * count);
        return ProcessUnitBlock(u, input.data(), outBuffer, length, inChannels, outChannels);
    }
}
