/*
 * Runs the playback of one animation clip: its time, wrapping, weight fades and events.
 * UpdateAnimationState turns global time into a step, fires the events the step passes, wraps the
 * time, and last lets UpdateFading move the weight, which can stop the state. m_Time runs on
 * unwrapped and m_WrappedTime is the place in the clip; the event cursor follows them and is
 * searched anew after the time is set or the direction changes. Event handlers run in mid-update
 * and may change time, speed or clip, so FireEvents checks the state after each one.
 * DidModifyAnimationClip reaches states through their clip's list.
 */
#include "Runtime/Animation/AnimationState.h"
#include <cmath>
#include <limits>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // A fade this fast completes at the next update.
    const float kImmediateFadeSpeed = 100000.0F;
    // The weight a stopped state is sampled with one last time.
    const float kUnstoppedWeight = 0.0001001F;

    // Zero is a sign of its own, so stopping and starting also count as a change of direction.
    int Sign(float v) { return v > 0.0F ? 1 : v < 0.0F ? -1 : 0; }

    // Also turns down negative, infinite and NaN lengths; the wrapping code divides by a length
    // only after this test.
    bool HasLength(float length) { return length > 0.0F && std::isfinite(length); }

    // Bouncing between start and stop; a range without length gives its start.
    float SafePingPong(float t, float start, float stop)
    {
        return HasLength(stop - start) ? PingPong(t, start, stop) : start;
    }

    // The wrapping of a state's own (double) time: made from a float of
    // it, a loop played for hours would step by milliseconds, not frames.
    float LoopTime(double t, float start, float stop)
    {
        if (t >= start && t < stop)
            return float(t);
        const double length = double(stop) - double(start);
        if (!HasLength(stop - start))
            return start;
        // floor brings negative times into the range too: with a range of 0 to 2, 5.5 gives 5.5 -
        // 2 * 2 = 1.5, and -0.5 gives -0.5 + 2 = 1.5.
        const double w = (t - start) - std::floor((t - start) / length) * length + start;
        return std::min(std::max(float(w), start), stop);
    }

    float PingPongTime(double t, float start, float stop)
    {
        if (!HasLength(stop - start))
            return start;
        const double d = double(stop) - double(start);
        // a is the signed distance from the turn at the stop. With a range of 0 to 2, time 3 gives
        // a = 3 - 0 - 2 = 1 and the result 2 - 1 = 1, on the way back down.
        const double a = (t - start) - 2.0 * d * std::floor((t - start) / (2.0 * d)) - d;
        return std::min(std::max(float(d - std::fabs(a) + start), start), stop);
    }

    // The ping-pong cycle a time lies in (0 for a range without length).
    double PingPongCycle(double t, float start, float length)
    {
        // Even cycles run up the clip and odd ones down. With a range of 0 to 2, time 1 lies in
        // cycle 0, time 3 in cycle 1 and time -1 in cycle -1.
        return HasLength(length) ? std::floor((t - start) / length) : 0.0;
    }
}

float WrapTime(float t, const std::pair<float, float>& range, int wrapMode)
{
    const float start = range.first;
    const float stop = range.second;
    // The stop is not part of this shortcut: a time equal to it goes on to the switch, where the
    // mode decides.
    if (t >= start && t < stop)
        return t;
    const float length = stop - start;
    switch (wrapMode)
    {
        case kWrapModeLoop:
            // A range without length (all keys at one time) would divide by zero.
            return HasLength(length) ? Repeat(t, start, stop) : start;
        case kWrapModeOnce:
        case kWrapModeClampForever:
            return t >= stop ? stop : start;
        case kWrapModePingPong:
            return SafePingPong(t, start, stop);
        default:
            // The default mode does not wrap, so a time past the stop stays past it.
            return t;
    }
}

AnimationState::AnimationState() : m_Range(0.0F, 0.0F), m_ClipNode(this) {}

AnimationState::~AnimationState()
{
    m_Clip = nullptr;
    m_MixingTransforms.clear();
    CleanupCurves();
    // A node left in the list would lead DidModifyAnimationClip to a destroyed state.
    m_ClipNode.RemoveFromList();
}

void AnimationState::InitializeClass() { AnimationClip::SetDidModifyClipCallback(&AnimationState::DidModifyAnimationClip); }

void AnimationState::CleanupClass() { AnimationClip::SetDidModifyClipCallback(nullptr); }

void AnimationState::Init(const core::string& name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone)
{
    m_Clip = clip;
    m_Flags2 = uint8_t(isClone ? (m_Flags2 | 1) : (m_Flags2 & ~1));
    bool hasEvents = false;
    if (clip != nullptr)
    {
        m_Range = clip->GetRange();
        // Leaves the old clip's list first, so that changes to that clip no longer reach this
        // state.
        m_ClipNode.RemoveFromList();
        clip->GetAnimationStateList().push_back(m_ClipNode);
        m_Name = name;
        hasEvents = !clip->GetEvents().empty();
    }
    m_EventIndex = -1;
    SetCursorState(kCursorResync);
    m_Time = 0.0;
    m_Layer = 0;
    m_BlendMode = 0;
    // kOwnsCurves has to survive the reset, or CleanupCurves would not free the array this state
    // allocated. The other flags, such as enabled and fading, start cleared.
    m_Flags = uint8_t((m_Flags & kOwnsCurves) | (hasEvents ? kHasEvents : 0));
    m_LastGlobalTime = globalTime;
    m_Speed = 1.0F;
    m_SyncedSpeed = 1.0F;
    m_Weight = 0.0F;
    m_FadeOutLength = 0.0F;
    m_WrappedTime = 0.0F;
    // Comes after the range and the speed, since the stop time is made from both.
    SetWrapMode(wrapMode);
    SetTime(0.0F);
    m_DirtyMask = kDirtyMixingOrClip | kDirtyLayer;
}

void AnimationState::SetTime(float time)
{
    // With a looping range of 0 to 2, time 5 is kept as 5 while the wrapped time becomes 1. The
    // resync mark is also how FireEvents notices that a handler called this.
    m_Time = time;
    m_WrappedTime = WrapTime(time, m_Range, m_WrapMode);
    SetCursorState(kCursorResync);
}

void AnimationState::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    m_WrappedTime = WrapTime(float(m_Time), m_Range, mode);
    SetupStopTime();
}

void AnimationState::SetupStopTime()
{
    // Default and Once stop at the end they play towards: a range of 0 to 2 gives 2 forward and 0
    // backward, and speed 0 counts as forward. This has to run again whenever mode, speed or range
    // changes.
    const bool forward = m_Speed >= 0.0F;
    if (m_WrapMode == kWrapModeDefault || m_WrapMode == kWrapModeOnce)
        m_StopTime = forward ? m_Range.second : m_Range.first;
    else
        m_StopTime = forward ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

void AnimationState::SetSpeed(float speed)
{
    // Parked means that an event handler set the speed to 0 and the cursor still points at the
    // event just fired. Moving one past it keeps that event from firing twice; a new search from
    // m_WrappedTime would find it again.
    if (GetCursorState() == kCursorParked)
    {
        if (speed != 0.0F)
        {
            int direction = speed > 0.0F ? 1 : -1;
            const float length = m_Range.second - m_Range.first;
            // In an odd ping-pong cycle a positive speed moves down the clip: with a range of 0 to
            // 2 and time 3, speed 1 moves the cursor by -1.
            if (m_WrapMode == kWrapModePingPong && std::fmod(std::fabs(PingPongCycle(m_Time, m_Range.first, length)), 2.0) == 1.0)
                direction = -direction;
            SetCursorState(kCursorValid);
            m_EventIndex += direction;
        }
    }
    else if (Sign(speed) != Sign(m_Speed))
        SetCursorState(kCursorResync);
    m_Speed = speed;
    m_SyncedSpeed = speed;
    SetupStopTime();
}

void AnimationState::SetEnabled(bool enabled)
{
    if (enabled && !IsEnabled())
    {
        // From now on, so that the next update does not jump.
        if (TimeManager* time = GetTimeManagerPtr())
            m_LastGlobalTime = time->GetCurTime();
    }
    SetFlag(kEnabled, enabled);
}

void AnimationState::Stop()
{
    // Tested before kEnabled is cleared, so that only a state that was running is marked for
    // deletion.
    if (GetFlag(kEnabled) && GetFlag(kDeleteWhenStopped))
        SetFlag(kMarkedForDeletion, true);
    SetFlag(kEnabled, false);
    // This overwrites m_WrappedTime too; a caller that needs the last place must save it before,
    // as UpdateBlendingWeight does.
    SetTime(0.0F);
    SetFlag(kFading, false);
    SetFlag(kStopWhenFadedOut, false);
    // Back at its start: played again, it fades out at its end once more.
    SetFlag(kAutoFadeOutStarted, false);
}

void AnimationState::SetWeightTarget(float target, float length, bool stopWhenFaded)
{
    // Weight per second: from 0.2 to 1 in 0.4 seconds gives 2.
    const float proposed = length > 0.001F ? (target - m_Weight) / length : (target - m_Weight) * kImmediateFadeSpeed;
    // A fade to the same target is never slowed down.
    const bool keep = IsFading() && std::fabs(m_WeightTarget - target) <= 0.0001F && std::fabs(m_FadeSpeed) > std::fabs(proposed);
    // A fade to 1 running at 2 per second stays at 2 when the new call would give 0.5, but the
    // flags below still follow the new call.
    if (!keep)
        m_FadeSpeed = proposed;
    m_WeightTarget = target;
    SetFlag(kFading, true);
    SetFlag(kStopWhenFadedOut, stopWhenFaded);
    SetFlag(kAutoFadeOutStarted, false);
    // A weight already at its target would give speed 0, never pass the target and never end the
    // fade. With the fast speed the next step overshoots and is set to the target.
    if (std::fabs(m_FadeSpeed) <= 0.0001F)
        m_FadeSpeed = kImmediateFadeSpeed;
}

void AnimationState::SetWeightTargetImmediate(float weight, bool stopWhenFaded)
{
    m_Weight = weight;
    SetFlag(kStopWhenFadedOut, stopWhenFaded);
    SetFlag(kFading, false);
    SetFlag(kAutoFadeOutStarted, false);
}

// True only when the finished fade also stopped the state. forceTarget ends the fade at once,
// wherever the weight is.
bool AnimationState::UpdateBlendingWeight(float deltaTime, bool forceTarget)
{
    m_Weight += deltaTime * m_FadeSpeed;
    if (!forceTarget)
    {
        const bool reached = m_FadeSpeed > 0.0F ? m_Weight > m_WeightTarget : m_Weight < m_WeightTarget;
        if (!reached)
            return false;
    }
    m_Weight = m_WeightTarget;
    SetFlag(kFading, false);
    SetFlag(kAutoFadeOutStarted, false);
    if (GetFlag(kStopWhenFadedOut))
    {
        // Saved before Stop sets the time to 0; SetupUnstoppedState brings this place back.
        m_StoppedTime = m_WrappedTime;
        Stop();
        return true;
    }
    return false;
}

bool AnimationState::UpdateFading(float deltaTime)
{
    bool result = false;
    if (!GetFlag(kAutoFadeOutStarted) && (m_WrapMode == kWrapModeDefault || m_WrapMode == kWrapModeOnce))
    {
        // How far the time is already inside the fade-out. A stop time of 2, a fade length of 0.5
        // and time 1.7 give 0.2; from weight 1 the fade speed is -2, so this first step leads to
        // 0.6.
        const double overrun = m_Speed >= 0.0F ? m_Time - (m_StopTime - m_FadeOutLength) : (m_StopTime + m_FadeOutLength) - m_Time;
        if (overrun > 0.0)
        {
            SetWeightTarget(0.0F, m_FadeOutLength, true);
            // Must follow SetWeightTarget, which clears this flag.
            SetFlag(kAutoFadeOutStarted, true);
            result = UpdateBlendingWeight(float(overrun), m_FadeOutLength == 0.0F);
        }
    }
    if (IsFading())
        return UpdateBlendingWeight(deltaTime, false);
    // Still true when the step above stopped the state, because Stop also ends the fading.
    return result;
}

int AnimationState::LastEventIndex() const
{
    // Without a clip or events this is -1, which FireEvents takes as nothing to fire.
    return m_Clip != nullptr ? int(m_Clip->GetEvents().size()) - 1 : -1;
}

// Fires the events from the cursor up to and including endTime, in one direction through the clip.
// True means that this stretch is done and the caller may start the next one; false means that a
// handler changed time or direction, or the clip went away, and the rest of the step's events are
// dropped. The last three arguments turn an event's clip time back into m_Time.
bool AnimationState::FireEvents(float, float endTime, bool forward, Korvi::Component& component, float offsetTime, double baseTime,
                                bool negate)
{
    if (m_Clip == nullptr)
        return true;
    const AnimationClip::Events& events = m_Clip->GetEvents();
    // The search relies on events sorted by time and starts from the place before the step. With
    // events at 0.5 and 1 and the place at 0.7, forward finds index 1 and backward index 0. An
    // event exactly at the place is taken.
    if (GetCursorState() == kCursorResync)
    {
        int found = -1;
        if (forward)
        {
            for (size_t i = 0; i < events.size() && found < 0; i++)
                if (events[i].time >= m_WrappedTime)
                    found = int(i);
        }
        else
        {
            for (size_t i = events.size(); i-- > 0 && found < 0;)
                if (events[i].time <= m_WrappedTime)
                    found = int(i);
        }
        if (found >= 0)
        {
            m_EventIndex = found;
            SetCursorState(kCursorValid);
        }
        else
            SetCursorState(kCursorExhausted);
    }
    // Nothing ahead until the next wrap puts the cursor back.
    if (GetCursorState() == kCursorExhausted)
        return true;
    const float speedOnEntry = m_SyncedSpeed;
    const float wrappedOnEntry = m_WrappedTime;
    for (;;)
    {
        // A handler may change the clip's events: the size is read again each step.
        if (m_EventIndex < 0 || size_t(m_EventIndex) >= m_Clip->GetEvents().size())
            return true;
        const float t = m_Clip->GetEvents()[size_t(m_EventIndex)].time;
        if ((forward && t > endTime) || (!forward && t < endTime))
            return true;
        // A copy, because the handler may change the list that holds the event.
        AnimationEvent copy = m_Clip->GetEvents()[size_t(m_EventIndex)];
        CallFireEvent(copy, component, this, nullptr, nullptr);
        // DidModifyAnimationClip clears m_Clip when the clip goes away during the handler.
        if (m_Clip == nullptr)
            return false;
        if (GetCursorState() != kCursorResync)
        {
            m_EventIndex += forward ? 1 : -1;
            continue;
        }
        // The handler moved the time, or reversed (or stopped) the playing.
        if (Sign(m_SyncedSpeed) == Sign(speedOnEntry) || m_WrappedTime != wrappedOnEntry)
            return false;
        // The time is put back to the moment of the event. In a loop over 0 to 2 stepping from 1.8
        // to 2.3, the base is 0, and an event at 1.9 sets m_Time to 1.9.
        m_WrappedTime = t;
        m_Time = negate ? baseTime - (t - offsetTime) : baseTime + (t - offsetTime);
        if (m_SyncedSpeed == 0.0F)
        {
            SetCursorState(kCursorParked);
            return false;
        }
        // The next event now lies on the other side: after event 3 going forward, play goes on
        // with event 2.
        m_EventIndex -= forward ? 1 : -1;
        SetCursorState(kCursorValid);
        return false;
    }
}

bool AnimationState::UpdateAnimationState(double globalTime, Korvi::Component& component)
{
    const double dt = globalTime - m_LastGlobalTime;
    m_LastGlobalTime = globalTime;
    const float delta = float(dt) * m_SyncedSpeed;
    if (delta != 0.0F)
    {
        const double oldTime = m_Time;
        const double newTime = m_Time + delta;
        m_Time = newTime;
        // w0 shows at the end whether a handler moved the time; candidate, still unwrapped, shows
        // whether the step left the range.
        const float w0 = m_WrappedTime;
        const float candidate = w0 + delta;
        // A handler that modifies the clip changes m_Range, but this step finishes with the values
        // read here.
        const float start = m_Range.first;
        const float stop = m_Range.second;
        const float length = stop - start;
        const bool events = GetFlag(kHasEvents) && m_Clip != nullptr;
        const bool forward = m_SyncedSpeed >= 0.0F;
        float w = candidate;
        switch (m_WrapMode)
        {
            case kWrapModeLoop:
            {
                w = LoopTime(newTime, start, stop);
                if (!events)
                    break;
                // Past the stop: one stretch up to it, then from the first event on to w. Going
                // from 1.8 to 2.3 in a range of 0 to 2, w is 0.3 and the base is 2.3 - 0.3 - 2 =
                // 0, then 2 for the second stretch.
                if (candidate >= stop)
                {
                    const double base = newTime - (w - start) - length;
                    if (FireEvents(delta, stop, forward, component, start, base, false))
                    {
                        m_EventIndex = 0;
                        SetCursorState(kCursorValid);
                        FireEvents(delta, w, forward, component, start, base + length, false);
                    }
                }
                else if (candidate < start)
                {
                    // Backwards over the start: going from 0.2 to -0.3 in a range of 0 to 2, w is
                    // 1.7 and the base is -0.3 + 0.3 = 0, then -2 from the last event down.
                    const double base = newTime + (stop - w);
                    if (FireEvents(delta, start, forward, component, start, base, false))
                    {
                        m_EventIndex = LastEventIndex();
                        SetCursorState(kCursorValid);
                        FireEvents(delta, w, forward, component, start, base - length, false);
                    }
                }
                else
                    FireEvents(delta, w, forward, component, start, newTime - (w - start), false);
                break;
            }
            case kWrapModeOnce:
            case kWrapModeClampForever:
                // Only the place in the clip is clamped. m_Time runs on past the stop, and
                // UpdateFading measures its overrun from that.
                w = float(std::min(std::max(newTime, double(start)), double(stop)));
                if (events)
                    FireEvents(delta, float(newTime), forward, component, start, start, false);
                break;
            case kWrapModeDefault:
                w = candidate;
                if (events)
                    FireEvents(delta, w, forward, component, start, start, false);
                break;
            case kWrapModePingPong:
            {
                w = PingPongTime(newTime, start, stop);
                if (!events)
                    break;
                // A new cycle means that play turned at an end. direction is the way through the
                // clip after the step: forward from 1.8 to 2.3 in a range of 0 to 2 goes from
                // cycle 0 to 1, so direction is false and the turn was at the stop.
                const double oldCycle = PingPongCycle(oldTime, start, length);
                const double newCycle = PingPongCycle(newTime, start, length);
                const bool odd = std::fmod(std::fabs(newCycle), 2.0) == 1.0;
                const bool direction = odd ? !forward : forward;
                if (oldCycle == newCycle)
                    FireEvents(delta, w, direction, component, start, newTime - (w - start), false);
                else if (direction)
                {
                    // Turned at the start: back down to it, then up again.
                    const double base = forward ? newTime - (w - start) : newTime + (w - start);
                    if (FireEvents(delta, start, false, component, start, base, forward))
                    {
                        const AnimationClip::Events& list = m_Clip->GetEvents();
                        // The stretch before included the start, so an event exactly there has
                        // already fired and the way up begins at event 1.
                        m_EventIndex = !list.empty() && list.front().time == start ? 1 : 0;
                        SetCursorState(kCursorValid);
                        FireEvents(delta, w, true, component, stop, base, !forward);
                    }
                }
                else
                {
                    // Turned at the stop: up to it, then down again.
                    const double base = forward ? newTime - (stop - w) : newTime + (stop - w);
                    if (FireEvents(delta, stop, true, component, stop, base, !forward))
                    {
                        const AnimationClip::Events& list = m_Clip->GetEvents();
                        m_EventIndex = LastEventIndex();
                        // Likewise at the stop. If that event is the only one, the index becomes
                        // -1 and nothing fires on the way down.
                        if (!list.empty() && list.back().time == stop)
                            m_EventIndex--;
                        SetCursorState(kCursorValid);
                        FireEvents(delta, w, false, component, start, base, forward);
                    }
                }
                break;
            }
            default:
                ErrorString("Unknown wrapMode");
                break;
        }
        // An event handler that set the time keeps what it set.
        if (m_WrappedTime == w0)
            m_WrappedTime = w;
    }
    // Gets the time step without the speed, so fades go on at speed 0. True tells the caller that
    // a fade stopped the state.
    return UpdateFading(float(dt));
}

void AnimationState::SetupUnstoppedState()
{
    // Puts the state back where it stopped, to be sampled with almost no weight. Each call needs a
    // matching CleanupUnstoppedState, whose swap restores both times.
    std::swap(m_StoppedTime, m_WrappedTime);
    SetFlag(kEnabled, true);
    m_SavedWeight = m_Weight;
    m_Weight = kUnstoppedWeight;
}

void AnimationState::CleanupUnstoppedState()
{
    std::swap(m_StoppedTime, m_WrappedTime);
    SetFlag(kEnabled, false);
    m_Weight = m_SavedWeight;
}

void AnimationState::AllocateCurves(int count)
{
    CleanupCurves();
    SetFlag(kOwnsCurves, true);
    // The trailing () sets the entries to null.
    m_Curves = count > 0 ? new const void*[size_t(count)]() : nullptr;
}

void AnimationState::SetClonedCurves(AnimationState& other)
{
    CleanupCurves();
    // Borrowed, not copied: the pointer holds only as long as the other state keeps its array, and
    // CleanupCurves will not free it here.
    m_Curves = other.m_Curves;
    SetFlag(kOwnsCurves, false);
}

void AnimationState::CleanupCurves()
{
    if (GetFlag(kOwnsCurves))
        delete[] m_Curves;
    SetFlag(kOwnsCurves, false);
    m_Curves = nullptr;
}

void AnimationState::AddMixingTransform(Transform& transform, bool recursive)
{
    m_MixingTransforms.insert(std::make_pair(PPtr<Transform>(&transform), recursive));
    m_DirtyMask |= kDirtyMixingOrClip;
    PROFILER_AUTO(gAddMixingTransformMarker, nullptr);
}

void AnimationState::RemoveMixingTransform(Transform& transform)
{
    if (m_MixingTransforms.erase(PPtr<Transform>(&transform)) == 0)
        ErrorStringMsg("RemoveMixingTransform couldn't find transform '%s' in a list of mixing transforms. You can only remove "
                       "transforms that have been added through AddMixingTransform",
                       transform.GetName());
    // Set even when the transform was not found.
    m_DirtyMask |= kDirtyMixingOrClip;
    PROFILER_AUTO(gRemoveMixingTransformMarker, nullptr);
}

bool AnimationState::ShouldMixTransform(Transform& transform)
{
    if (m_MixingTransforms.empty())
        return true;
    for (const auto& entry : m_MixingTransforms)
    {
        // A recursive entry covers its transform and all that lies below it, found by walking up
        // the parents. One whose transform no longer resolves is passed over, yet it still keeps
        // the list from counting as empty.
        if (entry.second)
        {
            Transform* mixing = entry.first;
            if (mixing == nullptr)
                continue;
            for (Transform* t = &transform; t != nullptr; t = t->GetParent())
                if (t == mixing)
                    return true;
        }
        else if (entry.first.GetInstanceID() == transform.GetInstanceID())
            return true;
    }
    return false;
}

void AnimationState::DidModifyAnimationClip(AnimationClip* clip, List<ListNode<AnimationState> >& states)
{
    for (List<ListNode<AnimationState> >::iterator i = states.begin(); i != states.end(); ++i)
    {
        AnimationState& state = *(*i).GetData();
        if (clip != nullptr)
        {
            state.m_Range = clip->GetRange();
            // A state that stops at its clip's end stops at the new one.
            state.SetupStopTime();
            state.SetFlag(kHasEvents, !clip->GetEvents().empty());
        }
        else
        {
            state.m_Clip = nullptr;
            state.SetFlag(kHasEvents, false);
        }
        state.m_DirtyMask |= kDirtyMixingOrClip;
        PROFILER_AUTO(gModifyAnimationClipMarker, nullptr);
    }
    // A null clip means that the clip is going away, so its states also leave the list. The
    // iterator moves on before the node is unlinked, because it stands on that node.
    if (clip == nullptr)
        for (List<ListNode<AnimationState> >::iterator i = states.begin(); i != states.end();)
        {
            ListNode<AnimationState>& node = *i;
            ++i;
            node.RemoveFromList();
        }
}
