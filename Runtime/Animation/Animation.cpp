/*
 * Plays animation clips on a game object by turning the component's clip list into playable states
 * on first use. Play, CrossFade, Blend and the queue calls do no sampling: they set weights,
 * enabled flags and queue entries. UpdateAnimation acts on these later, advancing the states,
 * deleting those flagged for it, starting queued clones that are due and then sampling the pose.
 * m_AnimationStates owns the states, while m_Queued and m_BoundStates hold plain pointers into it
 * and must be cleaned whenever a state is deleted. Renderer visibility and the culling type decide
 * whether the component sits in the manager's update lists.
 */
#include "Runtime/Animation/Animation.h"
#include <algorithm>
#include <limits>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferMetaFlags.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Where the component's messages say they come from.
    const char* const kMessageFile = "Runtime/Animation/Animation";
    // A fade of this length or shorter counts as no fade: CrossFade then sets weights at once
    // instead of giving them a target.
    const float kFadeThreshold = 0.001F;
    // A synchronised layer needs more total weight than this, because SyncLayerTime divides by
    // that sum.
    const float kSyncThreshold = 0.0001F;
    // The clip fields are edited through the component's own clip list, not as plain fields.
    const int kClipListMetaFlags = 0x800;
    // Event codes that RendererEventCallback receives from the renderers it is registered with.
    enum { kRendererBecameVisible = 0, kRendererBecameInvisible = 1, kRendererWillDestroy = 2 };

    // Time 0 stands in when there is no time manager, so states can still be created.
    double CurrentTime()
    {
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetCurTime() : 0.0;
    }

    // Folds the types 2 and 3 into the renderer-based one and passes other values through.
    // Transfer does its own check for unknown values afterwards.
    int ClampCullingType(int type) { return type == 2 || type == 3 ? int(Animation::kCulling_BasedOnRenderers) : type; }

    // Accepts a null state, for which the message shows an empty name. The message is tied to the
    // component's instance ID, not to the state.
    void ReportNotAttached(const Animation& self, const AnimationState* state, int line)
    {
        const std::string text = Format(
            "The animation state %s could not be played because it is not attached to the animation component!\n"
            "You have to provide an animation state that is attached to the same animation component.",
            state != nullptr ? state->GetName().c_str() : "");
        DebugStringToFile(text.c_str(), 0, kMessageFile, line, kError, self.GetInstanceID());
    }

    void ReportNotFound(const Animation& self, const core::string& name, int line)
    {
        const std::string text = Format(
            "The animation state %s could not be played because it couldn't be found!\n"
            "Please attach an animation clip with the name '%s' or call this function only for existing animations.",
            name.c_str(), name.c_str());
        DebugStringToFile(text.c_str(), 0, kMessageFile, line, kError, self.GetInstanceID());
    }

    // Longest remaining time of the enabled states (of one layer, or all):
    // states that loop count as endless, and one played backwards ends at
    // its clip's start.
    float RemainingTime(const Animation::AnimationStates& states, bool allLayers, int layer)
    {
        // Starting from 0 keeps the result from being negative, even when no state is enabled or
        // one has run past its end. UpdateQueuedAnimations relies on this when it uses -1 for "not
        // computed".
        float remaining = 0.0F;
        for (size_t i = 0; i < states.size(); i++)
        {
            AnimationState& s = *states[i];
            if (!s.IsEnabled() || (!allLayers && s.GetLayer() != layer))
                continue;
            const bool ends = s.GetWrapMode() == kWrapModeDefault || s.GetWrapMode() == kWrapModeOnce;
            // With a range of 0 to 2 and a time of 1.5, a state played forwards has 0.5 left and
            // one played backwards has 1.5. A looping state gives infinity, so entries queued
            // behind it wait until it is stopped or disabled.
            const float left = !ends ? std::numeric_limits<float>::infinity()
                               : s.GetSpeed() >= 0.0F ? s.GetRange().second - s.GetTime()
                                                      : s.GetTime() - s.GetRange().first;
            remaining = std::max(remaining, left);
        }
        return remaining;
    }
}

// The list node carries the component's own pointer, so it has to leave the manager's list before
// the component goes away.
Animation::Animation(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_AnimationManagerNode(this) {}

// Renderers hold this object as callback data, so the destructor must unregister from them before
// the memory is released.
Animation::~Animation() { ThreadedCleanup(); }

// Also sets up AnimationState and AnimationManager, which CleanupClass takes down again. The name
// conversions let data stored under the earlier field names load into the present ones; Transfer
// still reads m_AnimateOnlyIfVisible for old versions.
void Animation::InitializeClass()
{
    AnimationState::InitializeClass();
    AnimationManager::InitializeClass();
    RegisterAllowNameConversion("Animation", "m_PlayFixedFrameRate", "m_AnimatePhysics");
    RegisterAllowNameConversion("Animation", "m_AnimateIfVisible", "m_AnimateOnlyIfVisible");
}

void Animation::CleanupClass()
{
    AnimationState::CleanupClass();
    AnimationManager::CleanupClass();
}

// Deletes the states and leaves the manager's list before the base class cleans up, so that no
// update can reach a component without its states.
void Animation::MainThreadCleanup()
{
    ReleaseAnimationStates();
    m_Queued.clear();
    m_AnimationManagerNode.RemoveFromList();
    Behaviour::MainThreadCleanup();
}

void Animation::ThreadedCleanup()
{
    ClearContainedRenderers();
    CleanupBoundCurves();
}

// The order of the transfers is part of the stored layout, so a field that is moved or added needs
// care for existing data and possibly a new class version.
template<class TransferFunction>
void Animation::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kClassVersion);
    transfer.Transfer(m_Animation, "m_Animation", kClipListMetaFlags);
    transfer.Transfer(m_Animations, "m_Animations", kClipListMetaFlags);
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    // Versions up to 1 stored a bool in place of the culling type: true becomes renderer-based
    // culling, false becomes always animate.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
    {
        bool onlyIfVisible = false;
        transfer.Transfer(onlyIfVisible, "m_AnimateOnlyIfVisible");
        m_CullingType = onlyIfVisible ? kCulling_BasedOnRenderers : kCulling_AlwaysAnimate;
    }
    transfer.Transfer(m_PlayAutomatically, "m_PlayAutomatically");
    transfer.Transfer(m_AnimatePhysics, "m_AnimatePhysics");
    // Pads after the bools so that the integer behind them starts on an aligned position.
    transfer.Align();
    transfer.Transfer(m_CullingType, "m_CullingType");
    if (transfer.IsReading())
    {
        m_CullingType = ClampCullingType(m_CullingType);
        // Stored data is outside input: unknown values animate always.
        if (m_CullingType != kCulling_AlwaysAnimate && m_CullingType != kCulling_BasedOnRenderers)
            m_CullingType = kCulling_AlwaysAnimate;
    }
}

// Renderers are collected here only when states already exist; otherwise BuildAnimationStates does
// it once it has made them. Automatic play needs one of the three load modes, an active object and
// a playing world, and it stops all layers, not just that of the default clip.
void Animation::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Behaviour::AwakeFromLoad(mode);
    ClearContainedRenderers();
    if (m_CullingType == kCulling_BasedOnRenderers && !m_AnimationStates.empty())
        RecomputeContainedRenderers();
    if (m_PlayAutomatically && (mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0 &&
        IsActive() && IsWorldPlaying())
        Play(kStopAll);
}

// Playback stops and the bound curves are dropped before the base class deactivates. Clones still
// waiting in the queue are merely flagged by Stop and remain in the state list until an update
// deletes them or the list is released.
void Animation::Deactivate(DeactivateOperation operation)
{
    PROFILER_AUTO(gAnimationDeactivateMarker, this);
    Stop();
    CleanupBoundCurves();
    Behaviour::Deactivate(operation);
}

void Animation::AddToManager()
{
    // Leaving the list first means that each early return below leaves the component unlisted, and
    // that a listed one can move between the fixed and the dynamic list. Callers can therefore use
    // this method to re-evaluate the listing after any change.
    m_AnimationManagerNode.RemoveFromList();
    AnimationManager* manager = GetAnimationManagerPtr();
    if (manager == nullptr)
        return;
    if (IsWorldPlaying())
    {
        // In a playing world a component without states is not listed, which is why
        // BuildAnimationStates calls this method again after filling the list. Hidden components
        // are left out unless their culling type is always animate.
        if (!GetEnabled() || (!m_Visible && m_CullingType != kCulling_AlwaysAnimate) || !IsActive() || m_AnimationStates.empty())
            return;
        if (m_AnimatePhysics)
            manager->AddFixed(m_AnimationManagerNode);
        else
            manager->AddDynamic(m_AnimationManagerNode);
    }
    else if (IsActive())
        manager->AddDynamic(m_AnimationManagerNode);
}

void Animation::RemoveFromManager() { m_AnimationManagerNode.RemoveFromList(); }

// --- clips

AnimationClip* Animation::GetClipWithNameSerialized(const core::string& name)
{
    // The first entry with the name wins; entries whose clip is null are skipped.
    for (size_t i = 0; i < m_Animations.size(); i++)
    {
        AnimationClip* clip = m_Animations[i];
        if (clip != nullptr && name == clip->GetName())
            return clip;
    }
    return nullptr;
}

// Passes a legacy clip through unchanged and turns any other into null with a warning. Callers
// treat null as "skip this clip".
AnimationClip* Animation::GetClipLegacyWarning(AnimationClip* clip)
{
    if (clip == nullptr)
        return nullptr;
    if (!clip->IsLegacy())
    {
        const std::string text = Format("The AnimationClip '%s' used by the Animation component '%s' must be marked as Legacy.", clip->GetName(), GetName());
        DebugStringToFile(text.c_str(), 0, kMessageFile, 1983, kLogModeWarning, clip->GetInstanceID());
        return nullptr;
    }
    return clip;
}

// The clip's own wrap mode wins unless it is the default, in which case the component's applies.
// The caller must put the returned state into m_AnimationStates, which owns it from then on.
AnimationState* Animation::NewState(AnimationClip* clip, const core::string& name)
{
    AnimationState* state = new AnimationState();
    const int wrapMode = clip->GetWrapMode() != kWrapModeDefault ? clip->GetWrapMode() : m_WrapMode;
    state->Init(name, clip, CurrentTime(), wrapMode, false);
    return state;
}

// Has two outcomes: during an update the state is disabled and flagged but keeps its index,
// otherwise it is erased and deleted at once. Callers that loop over the list must cope with both,
// which is why they walk backwards or stop after one call.
void Animation::DeleteStateAt(size_t index)
{
    AnimationState* state = m_AnimationStates[index];
    if (m_InUpdate)
    {
        // An event handler is running inside one of the states: the walk
        // deletes it once no state method is on the stack.
        state->SetEnabled(false);
        state->SetFlag(AnimationState::kMarkedForDeletion, true);
        for (size_t q = m_Queued.size(); q-- > 0;)
            if (m_Queued[q].state == state)
                m_Queued.erase(m_Queued.begin() + ptrdiff_t(q));
        return;
    }
    m_AnimationStates.erase(m_AnimationStates.begin() + ptrdiff_t(index));
    // Queue entries never outlive their clone.
    for (size_t q = m_Queued.size(); q-- > 0;)
        if (m_Queued[q].state == state)
            m_Queued.erase(m_Queued.begin() + ptrdiff_t(q));
    // The bound table holds plain pointers, so each slot with this state is emptied before the
    // delete. The count drops to 0 and the layers are marked dirty because the table no longer
    // matches the list.
    for (int i = 0; i < kMaxBoundStates; i++)
        if (m_BoundStates[i] == state)
            m_BoundStates[i] = nullptr;
    m_BoundStateCount = 0;
    m_DirtyMask |= kLayersDirtyMask;
    delete state;
}

// INT_MIN and INT_MAX mean "no frame limit", so the clip is listed as it is, without a copy.
void Animation::AddClip(AnimationClip& clip) { AddClip(clip, clip.GetName(), INT_MIN, INT_MAX, false); }

void Animation::AddClip(AnimationClip& source, const core::string& name, int firstFrame, int lastFrame, bool addLoopFrame)
{
    PROFILER_AUTO(gAnimationAddClipMarker, this);
    AnimationClip* clip = GetClipLegacyWarning(&source);
    if (clip == nullptr)
        return;
    // A new name, a frame range or a loop frame must not alter the caller's clip, so these cases
    // work on a copy. A plain addition lists the source itself.
    if (addLoopFrame || firstFrame != INT_MIN || lastFrame != INT_MAX || name != source.GetName())
    {
        AnimationClip* copy = static_cast<AnimationClip*>(Object::Produce(AnimationClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        if (copy == nullptr)
            return;
        CopySerialized(source, *copy);
        copy->SetName(name.c_str());
        if (addLoopFrame || firstFrame != INT_MIN || lastFrame != INT_MAX)
        {
            // The copied curves are dropped and refilled from the chosen time range. At a sample
            // rate of 60, frames 30 to 90 become 0.5 to 1.5 seconds; an open end takes the
            // source's own range limit. A copy made just for a new name keeps its curves whole.
            copy->ClearCurves();
            const float rate = source.GetSampleRate();
            const float from = firstFrame == INT_MIN ? source.GetRange().first : float(firstFrame) / rate;
            const float to = lastFrame == INT_MAX ? source.GetRange().second : float(lastFrame) / rate;
            ClipAnimation(source, *copy, from, to, addLoopFrame);
        }
        clip = copy;
    }
    // The first listed clip of the same name is replaced in place and keeps its position; without
    // one the clip goes to the end.
    bool replaced = false;
    for (size_t i = 0; i < m_Animations.size() && !replaced; i++)
    {
        AnimationClip* listed = m_Animations[i];
        if (listed != nullptr && name == listed->GetName())
        {
            m_Animations[i] = PPtr<AnimationClip>(clip);
            replaced = true;
        }
    }
    if (!replaced)
        m_Animations.push_back(PPtr<AnimationClip>(clip));
    // Before the states have been built there is nothing to update, since BuildAnimationStates
    // will read the new clip from the list. Afterwards the state of that name is swapped for a
    // fresh one and the curves must be bound again.
    if (!m_AnimationStates.empty())
    {
        m_DirtyMask |= kRebindDirtyMask;
        // A state already waiting for deletion (replaced by an earlier call
        // in this update) is not the one this clip replaces.
        for (size_t i = 0; i < m_AnimationStates.size(); i++)
            if (m_AnimationStates[i]->GetName() == name && !m_AnimationStates[i]->GetFlag(AnimationState::kMarkedForDeletion))
            {
                DeleteStateAt(i);
                break;
            }
        m_AnimationStates.push_back(NewState(clip, name));
    }
}

// Entries are matched by instance ID and states by clip pointer, so queued clones that play the
// clip go too. A clip that is not listed leaves everything unchanged.
void Animation::RemoveClip(AnimationClip& clip)
{
    PROFILER_AUTO(gAnimationRemoveClipMarker, this);
    bool removed = false;
    for (size_t i = m_Animations.size(); i-- > 0;)
        if (m_Animations[i].GetInstanceID() == clip.GetInstanceID())
        {
            m_Animations.erase(m_Animations.begin() + ptrdiff_t(i));
            removed = true;
        }
    if (!removed)
        return;
    for (size_t i = m_AnimationStates.size(); i-- > 0;)
        if (i < m_AnimationStates.size() && m_AnimationStates[i]->GetClip() == &clip)
            DeleteStateAt(i);
    m_DirtyMask |= kRebindDirtyMask;
}

// States are matched by their own name here. A clone's name carries a suffix, so clones do not
// match the plain clip name, unlike in the overload that takes a clip.
void Animation::RemoveClip(const core::string& name)
{
    PROFILER_AUTO(gAnimationRemoveClipMarker, this);
    bool removed = false;
    for (size_t i = m_Animations.size(); i-- > 0;)
    {
        AnimationClip* clip = m_Animations[i];
        if (clip != nullptr && name == clip->GetName())
        {
            m_Animations.erase(m_Animations.begin() + ptrdiff_t(i));
            removed = true;
        }
    }
    if (!removed)
        return;
    for (size_t i = m_AnimationStates.size(); i-- > 0;)
        if (i < m_AnimationStates.size() && m_AnimationStates[i]->GetName() == name)
            DeleteStateAt(i);
    m_DirtyMask |= kRebindDirtyMask;
}

// --- states

void Animation::BuildAnimationStates()
{
    // Builds once: as soon as one state exists, further calls return here. If each clip was
    // refused as not legacy, the list stays empty and the next call tries again, with its
    // warnings.
    if (!m_AnimationStates.empty() || m_Animations.empty())
        return;
    ReleaseAnimationStates();
    m_AnimationStates.reserve(m_Animations.size());
    for (size_t i = 0; i < m_Animations.size(); i++)
    {
        AnimationClip* clip = GetClipLegacyWarning(m_Animations[i]);
        if (clip != nullptr)
            m_AnimationStates.push_back(NewState(clip, clip->GetName()));
    }
    // Both steps were skipped while there were no states. Visibility is worked out first because
    // AddToManager reads it.
    if (m_CullingType == kCulling_BasedOnRenderers)
        RecomputeContainedRenderers();
    m_DirtyMask |= kRebindDirtyMask;
    AddToManager();
}

// Deletes each state, clones included, then clears the queue and the bound table so that no
// pointer to them remains. It deletes at once, without the deferral that DeleteStateAt uses during
// an update.
void Animation::ReleaseAnimationStates()
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        delete m_AnimationStates[i];
    m_AnimationStates.clear();
    m_Queued.clear();
    std::fill(m_BoundStates, m_BoundStates + kMaxBoundStates, nullptr);
    m_BoundStateCount = 0;
}

AnimationState* Animation::GetState(const core::string& name)
{
    BuildAnimationStates();
    // A state waiting for deletion (removed or replaced while the states are
    // advanced) is gone already: a state of the same name added since is it.
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        if (m_AnimationStates[i]->GetName() == name && !m_AnimationStates[i]->GetFlag(AnimationState::kMarkedForDeletion))
            return m_AnimationStates[i];
    return nullptr;
}

AnimationState* Animation::GetState(AnimationClip* clip)
{
    BuildAnimationStates();
    // The clip's own state, not a queued clone of it (clones sort before
    // their source by name); a clone only when nothing else plays the clip.
    AnimationState* clone = nullptr;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState* state = m_AnimationStates[i];
        if (state->GetClip() != clip || state->GetFlag(AnimationState::kMarkedForDeletion))
            continue;
        if (!state->IsClone())
            return state;
        if (clone == nullptr)
            clone = state;
    }
    return clone;
}

// Tests membership by comparing pointers and does not read through the given one, so a pointer to
// a deleted state can be passed. Unlike the other two look-ups it also accepts a state flagged for
// deletion.
AnimationState* Animation::GetState(AnimationState* state)
{
    BuildAnimationStates();
    return std::find(m_AnimationStates.begin(), m_AnimationStates.end(), state) != m_AnimationStates.end() ? state : nullptr;
}

// A clone of "Walk" is named "Walk - Queued Clone" and keeps "Walk" as its parent name, by which
// Stop and IsPlaying find it. Layer and wrap mode come from the state, so changes made to it after
// its creation carry over. The clone takes over the source's curves, so the layers are marked
// dirty but no rebind is requested.
AnimationState* Animation::CloneAnimation(AnimationState* state)
{
    if (state == nullptr || GetState(state) == nullptr)
        return nullptr;
    PROFILER_AUTO(gAnimationCloneMarker, this);
    AnimationState* clone = new AnimationState();
    clone->Init(core::string((std::string(state->GetName().c_str()) + " - Queued Clone").c_str()), state->GetClip(), CurrentTime(), state->GetWrapMode(), true);
    clone->SetParentName(state->GetName());
    clone->SetLayer(state->GetLayer());
    clone->SetClonedCurves(*state);
    m_AnimationStates.push_back(clone);
    m_DirtyMask |= kLayersDirtyMask;
    return clone;
}

// --- playback

bool Animation::Play(int mode)
{
    AnimationClip* clip = m_Animation;
    if (clip == nullptr)
        return false;
    AnimationState* state = GetState(clip);
    if (state == nullptr)
    {
        DebugStringToFile("Default clip could not be found in attached animations list.", 0, kMessageFile, 402, kLog, GetInstanceID());
        return false;
    }
    Play(state, mode);
    return true;
}

bool Animation::Play(AnimationState* state, int mode)
{
    // The deprecated queue mode becomes an entry without a fade that waits for the others and,
    // once started, stops its own layer.
    if (mode == kPlayQueuedDeprecated)
        QueueCrossFade(state, 0.0F, kCompleteOthers, kStopSameLayer);
    else
        CrossFade(state, 0.0F, mode, true);
    return true;
}

bool Animation::Play(const core::string& name, int mode)
{
    if (mode == kPlayQueuedDeprecated)
        QueueCrossFade(name, 0.0F, kCompleteOthers, kStopSameLayer);
    else
        CrossFade(name, 0.0F, mode);
    return true;
}

void Animation::CrossFade(const core::string& name, float fadeLength, int mode)
{
    AnimationState* state = GetState(name);
    if (state == nullptr)
    {
        ReportNotFound(*this, name, 423);
        return;
    }
    CrossFade(state, fadeLength, mode, true);
}

// Raises one state to full weight and takes the others down to 0, on its layer or on all layers
// with kStopAll. With a length of 0.3 the weights move to their targets over that time; with 0 the
// others stop at once.
void Animation::CrossFade(AnimationState* state, float fadeLength, int mode, bool stopQueued)
{
    // Looking the state up first also builds the state list if needed, and the loop below walks
    // that list.
    const bool attached = state != nullptr && GetState(state) != nullptr;
    const bool allLayers = (mode & kStopAll) != 0;
    const int layer = state != nullptr ? state->GetLayer() : 0;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& s = *m_AnimationStates[i];
        if (!allLayers && s.GetLayer() != layer)
            continue;
        if (&s == state)
        {
            s.SetEnabled(true);
            if (fadeLength > kFadeThreshold)
                s.SetWeightTarget(1.0F, fadeLength, false);
            else
                s.SetWeightTargetImmediate(1.0F, false);
            s.SetupFadeout(fadeLength);
        }
        else if (fadeLength > kFadeThreshold)
            s.SetWeightTarget(0.0F, fadeLength, true);
        else
        {
            s.Stop();
            s.SetWeight(0.0F);
        }
    }
    // Entries waiting on the affected layers are dropped, since this call replaces what they were
    // queued behind. UpdateQueuedAnimations passes false here, so that starting one entry does not
    // discard those after it.
    if (stopQueued)
    {
        for (size_t q = m_Queued.size(); q-- > 0;)
        {
            AnimationState* queued = m_Queued[q].state;
            if (!allLayers && queued->GetLayer() != layer)
                continue;
            // The clone is flagged, not deleted, because an event handler inside an update may
            // have made this call. UpdateAnimation deletes it after its walk.
            queued->Stop();
            queued->SetFlag(AnimationState::kMarkedForDeletion, true);
            m_Queued.erase(m_Queued.begin() + ptrdiff_t(q));
        }
    }
    if (!attached)
        ReportNotAttached(*this, state, 518);
}

void Animation::Blend(const core::string& name, float targetWeight, float fadeLength)
{
    AnimationState* state = GetState(name);
    if (state == nullptr)
    {
        ReportNotFound(*this, name, 415);
        return;
    }
    Blend(state, targetWeight, fadeLength);
}

// Moves the weight of this one state and leaves all others as they are, which is the difference
// from CrossFade. An unattached state is reported and nothing changes.
void Animation::Blend(AnimationState* state, float targetWeight, float fadeLength)
{
    if (state == nullptr || GetState(state) == nullptr)
    {
        ReportNotAttached(*this, state, 456);
        return;
    }
    state->SetEnabled(true);
    state->SetWeightTarget(targetWeight, fadeLength, false);
    state->SetupFadeout(fadeLength);
}

AnimationState* Animation::QueueCrossFade(const core::string& name, float fadeLength, int queueMode, int playMode)
{
    AnimationState* state = GetState(name);
    if (state == nullptr)
    {
        ReportNotFound(*this, name, 432);
        return nullptr;
    }
    return QueueCrossFade(state, fadeLength, queueMode, playMode);
}

// Works on a clone, so the source state can keep playing while the same clip waits or fades in
// again. The component owns the returned clone and may delete it in a later update, so callers
// should not hold the pointer for long.
AnimationState* Animation::QueueCrossFade(AnimationState* state, float fadeLength, int queueMode, int playMode)
{
    AnimationState* clone = CloneAnimation(state);
    if (clone == nullptr)
    {
        ReportNotAttached(*this, state, 526);
        return nullptr;
    }
    clone->SetFlag(AnimationState::kDeleteWhenStopped, true);
    // Any mode other than kCompleteOthers starts the clone now and clears the queue for the
    // affected layers. The clone itself is not in the queue at this point, so it is not dropped
    // along with them.
    if (queueMode != kCompleteOthers)
        CrossFade(clone, fadeLength, playMode, true);
    else
        m_Queued.push_back(QueuedAnimation{playMode, fadeLength, clone});
    return clone;
}

// Waiting clones are flagged before the queue is cleared, because without an entry they could no
// longer be started and would stay in the state list.
void Animation::Stop()
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        m_AnimationStates[i]->Stop();
    for (size_t q = 0; q < m_Queued.size(); q++)
        m_Queued[q].state->SetFlag(AnimationState::kMarkedForDeletion, true);
    m_Queued.clear();
}

void Animation::Stop(AnimationState* state)
{
    if (state != nullptr && GetState(state) != nullptr)
        state->Stop();
}

// A clone answers to its parent's name, so stopping "Walk" also stops its running clones and
// removes its waiting ones. The queue is walked backwards because entries are erased on the way.
void Animation::Stop(const core::string& name)
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& s = *m_AnimationStates[i];
        if ((s.IsClone() ? s.GetParentName() : s.GetName()) == name)
            s.Stop();
    }
    for (size_t q = m_Queued.size(); q-- > 0;)
        if (m_Queued[q].state->GetParentName() == name)
        {
            m_Queued[q].state->SetFlag(AnimationState::kMarkedForDeletion, true);
            m_Queued.erase(m_Queued.begin() + ptrdiff_t(q));
        }
}

void Animation::Rewind()
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        m_AnimationStates[i]->SetTime(0.0F);
}

void Animation::Rewind(AnimationState* state)
{
    if (state != nullptr)
        state->SetTime(0.0F);
}

void Animation::Rewind(const core::string& name)
{
    // Without states there is no time to reset, and returning here keeps GetState from building
    // them for nothing.
    if (m_AnimationStates.empty())
        return;
    if (AnimationState* state = GetState(name))
        state->SetTime(0.0F);
}

bool Animation::IsPlaying()
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        if (m_AnimationStates[i]->IsEnabled())
            return true;
    return false;
}

// A running clone counts for its parent: "Walk" is playing while "Walk - Queued Clone" is enabled.
bool Animation::IsPlaying(const core::string& name)
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& s = *m_AnimationStates[i];
        if (s.IsEnabled() && (s.GetName() == name || (s.IsClone() && s.GetParentName() == name)))
            return true;
    }
    return false;
}

bool Animation::IsPlayingLayer(int layer)
{
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        if (m_AnimationStates[i]->IsEnabled() && m_AnimationStates[i]->GetLayer() == layer)
            return true;
    return false;
}

void Animation::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    // A clip's own wrap mode only chooses a new state's: setting the
    // component's sets it on every state there is.
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
        m_AnimationStates[i]->SetWrapMode(mode);
}

void Animation::SetAnimatePhysics(bool animatePhysics)
{
    m_AnimatePhysics = animatePhysics;
    // Adding a listed component again moves it to the list that fits the new setting. An unlisted
    // one picks the setting up when it is next added.
    if (m_AnimationManagerNode.IsInList())
        AddToManager();
}

void Animation::SyncLayer(int layer, bool sync)
{
    // The layers are kept sorted and without duplicates, so a binary search finds both the entry
    // and the place to insert it. Repeating a call changes nothing.
    std::vector<int>::iterator at = std::lower_bound(m_SyncLayers.begin(), m_SyncLayers.end(), layer);
    const bool present = at != m_SyncLayers.end() && *at == layer;
    if (sync && !present)
        m_SyncLayers.insert(at, layer);
    else if (!sync && present)
    {
        m_SyncLayers.erase(at);
        // Its states run at their own speeds again (an update resets them
        // only while some layer is still synchronised).
        for (size_t i = 0; i < m_AnimationStates.size(); i++)
            if (m_AnimationStates[i]->GetLayer() == layer)
                m_AnimationStates[i]->SetSyncedSpeed(m_AnimationStates[i]->GetSpeed());
    }
}

// Brings the enabled states of a layer to the same fraction of their clips, using weighted
// averages of speed and time divided by clip end. For ends 2 and 4, equal weights, speed 1 and
// time 1, both averages are 0.375. The states then get speeds 0.75 and 1.5 and times 0.75 and 1.5,
// so both stand at 37.5 percent.
void Animation::SyncLayerTime(int layer)
{
    float sum = 0.0F, speed = 0.0F, time = 0.0F;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& s = *m_AnimationStates[i];
        if (!s.IsEnabled() || s.GetLayer() != layer)
            continue;
        // Negative weights count as 0 so that they cannot cancel out the sum, and states that end
        // at or before 0 are left out because their end is the divisor.
        const float w = std::max(s.GetWeight(), 0.0F);
        const float length = s.GetRange().second;
        if (length <= 0.0F)
            continue;
        sum += w;
        speed += s.GetSpeed() / length * w;
        time += s.GetTime() / length * w;
    }
    if (sum <= kSyncThreshold)
        return;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState& s = *m_AnimationStates[i];
        if (!s.IsEnabled() || s.GetLayer() != layer)
            continue;
        const float length = s.GetRange().second;
        s.SetSyncedSpeed(speed / sum * length);
        s.SetTime(time / sum * length);
    }
}

void Animation::UpdateQueuedAnimations(bool& needsSample)
{
    // The remaining times are cached across entries, with -1 meaning "not computed". The
    // single-layer value also remembers its layer, as entries for different layers may alternate.
    float allLayers = -1.0F;
    float oneLayer = -1.0F;
    int oneLayerOf = 0;
    size_t q = 0;
    while (q < m_Queued.size())
    {
        // Taken as a copy, because the entry is erased from the vector before its values are used.
        QueuedAnimation entry = m_Queued[q];
        float remaining;
        if ((entry.mode & kStopAll) != 0)
        {
            if (allLayers < 0.0F)
                allLayers = RemainingTime(m_AnimationStates, true, 0);
            remaining = allLayers;
        }
        else
        {
            if (oneLayer < 0.0F || oneLayerOf != entry.state->GetLayer())
            {
                oneLayerOf = entry.state->GetLayer();
                oneLayer = RemainingTime(m_AnimationStates, false, oneLayerOf);
            }
            remaining = oneLayer;
        }
        // An entry starts when what is left fits into its fade, so the old state fades out as it
        // ends. With a fade of 0.5 and a state ending at 2, that is at time 1.5; without a fade it
        // waits until nothing is left.
        if (entry.fadeTime >= remaining)
        {
            m_Queued.erase(m_Queued.begin() + ptrdiff_t(q));
            CrossFade(entry.state, entry.fadeTime, entry.mode, false);
            needsSample = true;
            // The started clone is now enabled and others may have stopped, so both cached times
            // are stale. The next entry on that layer is measured against the new clone and
            // usually has to wait for it. q stays, as the erase moved the next entry into its
            // place.
            allLayers = -1.0F;
            oneLayer = -1.0F;
        }
        else
            q++;
    }
}

// The order matters: speeds are synchronised before the states advance, flagged states are deleted
// before the queue looks for its turn, and sampling comes last so that it sees queued clones
// started in this update.
void Animation::UpdateAnimation(double time)
{
    PROFILER_AUTO(gAnimationUpdateMarker, this);
    // A state runs at its own speed unless its layer is synchronised in this
    // update: one that left such a layer (or whose layer found no weight to
    // share) does not keep the speed the layer last gave it.
    if (!m_SyncLayers.empty())
        for (size_t i = 0; i < m_AnimationStates.size(); i++)
            m_AnimationStates[i]->SetSyncedSpeed(m_AnimationStates[i]->GetSpeed());
    // Runs after the reset above, so each layer averages the states' own speeds and overwrites the
    // synchronised ones.
    for (size_t i = 0; i < m_SyncLayers.size(); i++)
        SyncLayerTime(m_SyncLayers[i]);

    bool needsSample = false;
    std::vector<AnimationState*> stopped;
    // Event handlers may cross-fade, add or remove states: by index with the
    // size re-read, and removals wait until no state is being advanced.
    m_InUpdate = true;
    for (size_t i = 0; i < m_AnimationStates.size(); i++)
    {
        AnimationState* state = m_AnimationStates[i];
        if (state->IsEnabled() && state->UpdateAnimationState(time, *this) && !state->GetFlag(AnimationState::kMarkedForDeletion))
            stopped.push_back(state);
        // A handler may have changed the list, so the state is read further only if it still
        // stands at this index.
        if (i >= m_AnimationStates.size() || m_AnimationStates[i] != state)
            continue;
        // One usable state is enough to sample. Its dirty bits are gathered into the component's
        // mask and then cleared, so that a change is not reported again in the next update.
        needsSample |= state->ShouldUse();
        m_DirtyMask |= state->GetDirtyMask();
        state->ClearDirtyMask();
    }
    // Must be reset before the loop below, or DeleteStateAt would just flag the states once more.
    m_InUpdate = false;
    for (size_t i = m_AnimationStates.size(); i-- > 0;)
    {
        AnimationState* state = m_AnimationStates[i];
        if (!state->GetFlag(AnimationState::kMarkedForDeletion))
            continue;
        // Removed from the stopped list before the delete, so that the later steps do not touch
        // freed memory.
        stopped.erase(std::remove(stopped.begin(), stopped.end(), state), stopped.end());
        DeleteStateAt(i);
    }
    UpdateQueuedAnimations(needsSample);
    // Only states still listed and still stopped are revisited: one an event
    // handler played again in this update plays on.
    for (size_t i = stopped.size(); i-- > 0;)
        if (std::find(m_AnimationStates.begin(), m_AnimationStates.end(), stopped[i]) == m_AnimationStates.end() ||
            stopped[i]->IsEnabled())
            stopped.erase(stopped.begin() + ptrdiff_t(i));
    // States that stopped in this update still take part in this sample: the set-up goes before
    // SampleInternal and the clean-up after it. The two calls must stay paired around the
    // sampling.
    for (size_t i = 0; i < stopped.size(); i++)
        stopped[i]->SetupUnstoppedState();
    if (!stopped.empty())
        needsSample = true;
    if (needsSample)
        SampleInternal();
    for (size_t i = 0; i < stopped.size(); i++)
        stopped[i]->CleanupUnstoppedState();
}

// --- culling

void Animation::SetCullingType(int type)
{
    if (m_CullingType == kCulling_BasedOnRenderers)
        ClearContainedRenderers();
    else if (m_CullingType == kCulling_AlwaysAnimate)
        RemoveFromManager();
    m_CullingType = ClampCullingType(type);
    if (m_CullingType == kCulling_BasedOnRenderers && !m_AnimationStates.empty())
        RecomputeContainedRenderers();
    else if (m_CullingType == kCulling_AlwaysAnimate && !m_AnimationManagerNode.IsInList())
        AddToManager();
}

namespace
{
    // Walks the transform and its descendants depth first, taking at most one renderer from each
    // game object.
    void CollectRenderers(Transform& transform, std::vector<Renderer*>& out)
    {
        if (GameObject* go = transform.GetGameObjectPtr())
            if (Renderer* renderer = go->QueryComponent<Renderer>())
                out.push_back(renderer);
        for (int i = 0; i < transform.GetChildrenCount(); i++)
            CollectRenderers(transform.GetChild(i), out);
    }
}

void Animation::RecomputeContainedRenderers()
{
    // Clearing first keeps a renderer that is collected again from holding the callback twice.
    ClearContainedRenderers();
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr)
        return;
    CollectRenderers(go->GetComponentTransform(), m_ContainedRenderers);
    for (size_t i = 0; i < m_ContainedRenderers.size(); i++)
        m_ContainedRenderers[i]->AddEvent(&Animation::RendererEventCallback, this);
    // Events report changes from now on, so the present visibility has to be read once here.
    CheckRendererVisibleState();
}

void Animation::ClearContainedRenderers()
{
    // Callback and user data must be the same pair that was registered, since that pair identifies
    // the entry to remove.
    for (size_t i = 0; i < m_ContainedRenderers.size(); i++)
        m_ContainedRenderers[i]->RemoveEvent(&Animation::RendererEventCallback, this);
    m_ContainedRenderers.clear();
}

void Animation::RemoveContainedRenderer(Renderer* renderer)
{
    for (size_t i = 0; i < m_ContainedRenderers.size(); i++)
        if (m_ContainedRenderers[i] == renderer)
        {
            // The last entry fills the gap; the order of the renderers carries no meaning.
            m_ContainedRenderers[i] = m_ContainedRenderers.back();
            m_ContainedRenderers.pop_back();
            return;
        }
}

// One visible renderer is enough to count as visible. An empty list counts as hidden, so with
// renderer-based culling an object without renderers is not animated in a playing world.
void Animation::CheckRendererVisibleState()
{
    for (size_t i = 0; i < m_ContainedRenderers.size(); i++)
        if (m_ContainedRenderers[i]->IsVisibleInScene())
        {
            SetVisibleRenderers(true);
            return;
        }
    SetVisibleRenderers(false);
}

// A renderer that appears settles the question at once, but one that disappears says nothing about
// the others, so those are checked again.
void Animation::RendererEventCallback(void* userData, void* sender, int eventCode)
{
    Animation& self = *static_cast<Animation*>(userData);
    if (eventCode == kRendererBecameVisible)
        self.SetVisibleRenderers(true);
    else if (eventCode == kRendererBecameInvisible)
        self.CheckRendererVisibleState();
    else if (eventCode == kRendererWillDestroy)
    {
        // The sender is taken as an Object pointer before the downcast, because a void pointer has
        // to be cast back to the type it was made from. The renderer leaves the list before the
        // visibility check, so one that is being destroyed is not asked.
        Renderer* renderer = static_cast<Renderer*>(static_cast<Object*>(sender));
        renderer->RemoveEvent(&Animation::RendererEventCallback, userData);
        self.RemoveContainedRenderer(renderer);
        self.CheckRendererVisibleState();
    }
}

void Animation::SetVisibleInternal(bool visible)
{
    // Outside a playing world the value is just stored, because AddToManager does not consult it
    // there.
    m_Visible = visible;
    if (!IsWorldPlaying())
        return;
    const bool wasListed = m_AnimationManagerNode.IsInList();
    AddToManager();
    // A component that has just become listed is updated straight away, so that it does not appear
    // in the pose it had when it was hidden. One that was listed already gets its regular update.
    if (!wasListed && m_AnimationManagerNode.IsInList())
        UpdateAnimation(CurrentTime());
}

IMPLEMENT_OBJECT_SERIALIZE(Animation)

void RegisterClass_Animation()
{
    RegisterInitializeClassCallback(Animation::GetClassIDStatic(), &Animation::RegisterClass, &Animation::InitializeClass, nullptr,
                                    &Animation::CleanupClass);
}
