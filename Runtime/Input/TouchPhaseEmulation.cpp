/*
 * Turns raw pointer events into touches that show one phase a frame, held in a fixed table of
 * slots. AddTouchEvent converts the time stamp and hands the event to Dispatch, which finds or
 * claims a slot and stamps it with m_Frame; the readers show just the slots carrying the current
 * stamp. A frame runs in this order: events, PreprocessTouches, reads, PostprocessTouches, which
 * opens the next frame. A finished touch drops out of the readers but keeps its slot for a while,
 * so that a following tap can continue its count.
 */
#include "Runtime/Input/TouchPhaseEmulation.h"

namespace
{
    // Two taps count as one multi-tap within this time (microseconds) ...
    const int64_t kMultiTapMaximumDelay = 149999;
    // ... and a finished touch is kept this long for a tap that may follow.
    const int64_t kFinishedTouchKeepTime = 150000;
    // ... and within this distance: 0.4 cm in inches.
    const float kMultiTapRadiusCentimetres = 0.4f;
    const float kTouchInchesPerCentimetre = 0.393701f;
    // A stationary touch counts as moved from half a pixel on.
    const float kTouchMoveThresholdSquared = 0.25f;
    const uint64_t kTouchMicrosecondsPerSecond = 1000000;

    int64_t TouchTimeDifference(uint64_t later, uint64_t earlier)
    {
        // The unsigned difference wraps and the cast brings it back as a signed one: 5 - 8 gives
        // -3. A stamp slightly out of order thus counts as close, not as an enormous delay.
        return static_cast<int64_t>(later - earlier);
    }

    // Whole seconds and the remainder apart, so that a rate which is no whole
    // multiple or divisor of a microsecond (a 19.2 MHz timer, a 32 kHz clock)
    // converts exactly instead of by a truncated ratio, without overflowing.
    uint64_t TicksToMicroseconds(uint64_t ticks, uint64_t ticksPerSecond)
    {
        // A rate of 0 cannot convert anything: the stamps are taken as microseconds.
        if (ticksPerSecond == 0)
            return ticks;
        // Above this rate the remainder times a million could overflow, so it divides by whole
        // ticks per microsecond instead.
        if (ticksPerSecond > UINT64_MAX / kTouchMicrosecondsPerSecond)
            return ticks / (ticksPerSecond / kTouchMicrosecondsPerSecond);
        // At 19.2 MHz, 28800000 ticks are 1 second and 9600000 left over, giving 1000000 + 500000
        // = 1500000 microseconds.
        const uint64_t seconds = ticks / ticksPerSecond;
        const uint64_t remainder = ticks % ticksPerSecond;
        return seconds * kTouchMicrosecondsPerSecond + remainder * kTouchMicrosecondsPerSecond / ticksPerSecond;
    }
}

// Frames count from 1 because a cleared slot carries frame 0, which must not pass for the current
// one. The negative tap radius means not yet computed.
TouchPhaseEmulation::TouchPhaseEmulation(float dpi, bool multiTouchUnavailable, bool pressureSupported)
    : m_FingerIdsInUse(0), m_Frame(1), m_Dpi(dpi), m_TapRadiusSquared(-1.0f), m_TouchPressureSupported(pressureSupported),
      m_StylusSupported(false), m_MultiTouchEnabled(!multiTouchUnavailable), m_MultiTouchUnavailable(multiTouchUnavailable)
{
    for (TouchImpl& slot : m_Touches)
        ClearSlot(slot);
}

// Does not give the finger id back to m_FingerIdsInUse; a slot that holds one has to go through
// FreeSlot.
void TouchPhaseEmulation::ClearSlot(TouchImpl& slot)
{
    slot.touch.fingerId = -1;
    slot.touch.position = Vector2f(0.0f, 0.0f);
    slot.touch.startPosition = Vector2f(0.0f, 0.0f);
    slot.touch.deltaPosition = Vector2f(0.0f, 0.0f);
    slot.touch.deltaTime = 0.0f;
    slot.touch.tapCount = 0;
    slot.touch.phase = kTouchCanceled;
    slot.touch.type = 0;
    slot.touch.pressure = 1.0f;
    slot.touch.maximumPressure = 1.0f;
    slot.touch.radius = 0.0f;
    slot.touch.radiusVariance = 0.0f;
    slot.touch.altitudeAngle = 0.0f;
    slot.touch.azimuthAngle = 0.0f;
    slot.timestamp = 0;
    slot.pointerId = static_cast<unsigned>(-1);
    slot.lastUpdateFrame = 0;
    slot.beganFrame = 0;
    slot.pendingPhase = 0;
}

bool TouchPhaseEmulation::IsFinished(const TouchImpl& slot)
{
    return IsUsed(slot) && (slot.touch.phase == kTouchEnded || slot.touch.phase == kTouchCanceled);
}

// The end is queued behind a phase still to be shown; PostprocessTouches puts it in force.
bool TouchPhaseEmulation::WillBeFinishedNextFrame(const TouchImpl& slot)
{
    return IsUsed(slot) && (slot.pendingPhase == kTouchEnded || slot.pendingPhase == kTouchCanceled);
}

void TouchPhaseEmulation::SetMultiTouchEnabled(bool enabled)
{
    if (!m_MultiTouchUnavailable)
        m_MultiTouchEnabled = enabled;
}

void TouchPhaseEmulation::AddTouchEvent(unsigned pointerId, float x, float y, int eventType, uint64_t timestamp, uint64_t ticksPerSecond)
{
    if (!IsMultiTouchEnabled() && pointerId > 0)
        return;
    Dispatch(pointerId, Vector2f(x, y), eventType, TicksToMicroseconds(timestamp, ticksPerSecond));
}

// Measures from the slot's last event, which for a finished touch is its release, not its start.
bool TouchPhaseEmulation::IsMultiTap(const TouchImpl& slot, uint64_t timestamp, const Vector2f& position) const
{
    if (m_TapRadiusSquared < 0.0f)
    {
        // At 160 dpi the radius is 160 * 0.4 * 0.393701, about 25.2 pixels. It is kept squared to
        // spare a root on each comparison.
        const float radius = m_Dpi * kMultiTapRadiusCentimetres * kTouchInchesPerCentimetre;
        m_TapRadiusSquared = radius * radius;
    }
    return TouchTimeDifference(timestamp, slot.timestamp) <= kMultiTapMaximumDelay &&
           SqrMagnitude(position - slot.touch.position) < m_TapRadiusSquared;
}

void TouchPhaseEmulation::FreeSlot(TouchImpl& slot)
{
    // The bit must be cleared first, since ClearSlot overwrites the id that names it.
    if (slot.touch.fingerId >= 0 && slot.touch.fingerId < kMaxTouches)
        m_FingerIdsInUse &= ~(1u << slot.touch.fingerId);
    ClearSlot(slot);
}

// Returns -1 when every id is taken. The mask shifts a 32-bit one, so kMaxTouches must not exceed
// 32.
int TouchPhaseEmulation::TakeLowestFreeFingerId()
{
    for (int id = 0; id < kMaxTouches; id++)
    {
        if ((m_FingerIdsInUse & (1u << id)) == 0)
        {
            m_FingerIdsInUse |= 1u << id;
            return id;
        }
    }
    return -1;
}

// Moves a touch to the lowest free id: with 0 and 2 in use, the touch holding 2 becomes 1. It is
// called just for touches that began in the current frame, so an id already reported in an earlier
// frame does not change.
void TouchPhaseEmulation::CompactFingerId(TouchImpl& slot)
{
    for (int id = 0; id < slot.touch.fingerId; id++)
    {
        if ((m_FingerIdsInUse & (1u << id)) == 0)
        {
            m_FingerIdsInUse &= ~(1u << slot.touch.fingerId);
            m_FingerIdsInUse |= 1u << id;
            slot.touch.fingerId = id;
            return;
        }
    }
}

void TouchPhaseEmulation::Dispatch(unsigned pointerId, const Vector2f& position, int eventType, uint64_t timestamp)
{
    // Old finished touches are dropped when an event arrives, not by a timer. One stamped in this
    // frame stays, because its end has yet to be read.
    for (TouchImpl& slot : m_Touches)
    {
        if (IsUsed(slot) && slot.lastUpdateFrame != m_Frame && IsFinished(slot) &&
            TouchTimeDifference(timestamp, slot.timestamp) > kFinishedTouchKeepTime)
            FreeSlot(slot);
    }

    const bool down = eventType == kTouchEventDown;
    TouchImpl* chosen = nullptr;
    int baseTapCount = 0;
    for (TouchImpl& slot : m_Touches)
    {
        if (!IsUsed(slot) || slot.pointerId != pointerId)
            continue;
        if (IsFinished(slot) || WillBeFinishedNextFrame(slot))
        {
            if (!down)
                continue;
            // The count is taken over even when the slot itself cannot be reused.
            if (IsMultiTap(slot, timestamp, position))
                baseTapCount = slot.touch.tapCount;
            // A slot stamped in this frame still has something to show, so the new touch must find
            // another one.
            if (slot.lastUpdateFrame != m_Frame)
                chosen = &slot;
        }
        else if (!down)
        {
            // One pointer has one live touch: an older duplicate goes.
            if (chosen != nullptr)
                FreeSlot(*chosen);
            chosen = &slot;
        }
    }

    if (chosen == nullptr)
    {
        // A move, up or cancel without a live touch of its pointer is dropped; a down alone starts
        // one.
        if (!down)
            return;
        for (TouchImpl& slot : m_Touches)
        {
            if (!IsUsed(slot))
            {
                chosen = &slot;
                break;
            }
        }
        if (chosen == nullptr)
            return;
        const int fingerId = TakeLowestFreeFingerId();
        if (fingerId < 0)
            return;
        chosen->touch.fingerId = fingerId;
    }

    TouchImpl& slot = *chosen;
    Touch& touch = slot.touch;
    if (!down)
    {
        // The event code is stored as the phase, so the up and cancel events must share their
        // values with kTouchEnded and kTouchCanceled. Neither may be 0, which in pendingPhase
        // means nothing queued.
        if (eventType == kTouchEventUp || eventType == kTouchEventCancel)
        {
            // A touch that began in this frame shows "began" first.
            if (slot.beganFrame == m_Frame)
                slot.pendingPhase = eventType;
            else
                touch.phase = eventType;
        }
        // A cancel ends every other live touch too, but from the next frame on.
        if (eventType == kTouchEventCancel)
        {
            for (TouchImpl& other : m_Touches)
                if (&other != &slot && IsUsed(other) && !IsFinished(other) && !WillBeFinishedNextFrame(other))
                    other.pendingPhase = kTouchCanceled;
        }
        // A touch that began in this frame keeps that phase however far it moves. The position
        // below is updated even when the step is under the threshold.
        if (eventType == kTouchEventMove && touch.phase == kTouchStationary &&
            SqrMagnitude(position - touch.position) >= kTouchMoveThresholdSquared)
            touch.phase = kTouchMoved;
        if (touch.position != Vector2f(0.0f, 0.0f))
            touch.deltaPosition = position - touch.position;
        touch.position = position;
        // Seconds since the touch's previous event: 16000 microseconds give 0.016. A stamp of 0
        // counts as none.
        if (slot.timestamp != 0)
            touch.deltaTime = static_cast<float>(static_cast<double>(TouchTimeDifference(timestamp, slot.timestamp)) / 1000000.0);
        slot.timestamp = timestamp;
        slot.lastUpdateFrame = m_Frame;
        return;
    }

    touch.tapCount = baseTapCount;
    slot.pointerId = pointerId;
    touch.phase = kTouchBegan;
    touch.startPosition = position;
    touch.position = position;
    // A reused slot carries nothing of its previous touch into this one.
    touch.deltaPosition = Vector2f(0.0f, 0.0f);
    touch.deltaTime = 0.0f;
    slot.pendingPhase = 0;
    slot.beganFrame = m_Frame;
    slot.lastUpdateFrame = m_Frame;
    touch.type = 0;
    touch.pressure = 1.0f;
    touch.maximumPressure = 1.0f;
    touch.radius = 0.0f;
    touch.radiusVariance = 0.0f;
    touch.altitudeAngle = 0.0f;
    touch.azimuthAngle = 0.0f;
    slot.timestamp = timestamp;
    // A first tap counts 1; a tap that continues one of count 1 gets 2.
    touch.tapCount = baseTapCount + 1;
    CompactFingerId(slot);
}

// Handles down, up, down of one pointer within a frame. The first tap has count 1 and a queued
// end, the second sits in another slot with count 2; the first is freed and the second may take
// over its lower id. It has to run before the touches are read, or both would be shown.
void TouchPhaseEmulation::PreprocessTouches()
{
    for (TouchImpl& quick : m_Touches)
    {
        if (!IsUsed(quick) || quick.beganFrame != m_Frame || !WillBeFinishedNextFrame(quick) || IsFinished(quick))
            continue;
        for (TouchImpl& other : m_Touches)
        {
            if (&other == &quick || !IsUsed(other) || other.pointerId != quick.pointerId || other.beganFrame != m_Frame ||
                other.touch.tapCount <= quick.touch.tapCount || IsFinished(other) ||
                !IsMultiTap(quick, other.timestamp, other.touch.position))
                continue;
            // The later tap of a multi-tap within one frame stands for both.
            FreeSlot(quick);
            CompactFingerId(other);
            break;
        }
    }
}

void TouchPhaseEmulation::PostprocessTouches()
{
    // Advanced before the loop, so the slots stamped below belong to the new frame.
    m_Frame++;
    for (TouchImpl& slot : m_Touches)
    {
        // Finished touches are not stamped again, which is what hides them from GetTouch while
        // their slot waits for another tap.
        if (!IsUsed(slot) || IsFinished(slot))
            continue;
        if (slot.pendingPhase != 0)
        {
            slot.touch.phase = slot.pendingPhase;
            slot.pendingPhase = 0;
        }
        else
        {
            // A held finger sends no events, so it is carried over here; this also limits the
            // began and moved phases to one frame.
            slot.touch.phase = kTouchStationary;
        }
        slot.touch.deltaPosition = Vector2f(0.0f, 0.0f);
        slot.lastUpdateFrame = m_Frame;
    }
}

int TouchPhaseEmulation::GetTouchCount() const
{
    int count = 0;
    for (const TouchImpl& slot : m_Touches)
        if (IsUsed(slot) && slot.lastUpdateFrame == m_Frame)
            count++;
    return count;
}

// The index runs over the touches visible in this frame in slot order; it is neither a slot number
// nor a finger id. On false, out is left untouched.
bool TouchPhaseEmulation::GetTouch(int index, Touch& out) const
{
    if (index < 0)
        return false;
    for (const TouchImpl& slot : m_Touches)
    {
        if (!IsUsed(slot) || slot.lastUpdateFrame != m_Frame)
            continue;
        if (index-- == 0)
        {
            out = slot.touch;
            return true;
        }
    }
    return false;
}

// Ignores the frame stamp; a touch whose end is only queued still counts.
int TouchPhaseEmulation::GetActiveTouchCount() const
{
    int count = 0;
    for (const TouchImpl& slot : m_Touches)
        if (IsUsed(slot) && !IsFinished(slot))
            count++;
    return count;
}

// Looks at every used slot whatever its pointer, live ones included, and gives 0 when none is near
// enough in time and place.
int TouchPhaseEmulation::CalculateTapCount(uint64_t timestamp, const Vector2f& position) const
{
    int highest = 0;
    for (const TouchImpl& slot : m_Touches)
        if (IsUsed(slot) && IsMultiTap(slot, timestamp, position) && slot.touch.tapCount > highest)
            highest = slot.touch.tapCount;
    return highest;
}
