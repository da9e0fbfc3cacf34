#pragma once
// Turns a stream of raw pointer events (down, move, up, cancel; each with a
// pointer identifier, a position in pixels and a timestamp) into the touches
// of a frame as script touch queries expect them: finger IDs 0-31 that stay
// with a touch, phases that show "began" and "ended" for at least one frame
// each, deltas, and tap counts for quick taps at one place (within 150 ms
// and 0.4 cm). The platform layer feeds AddTouchEvent as events arrive and
// calls PreprocessTouches before the frame's touches are read and
// PostprocessTouches after. The TV platform creates none (it has no touch
// screen); platform layers with identified pointers do. Main thread only.
#include <cstdint>
#include "Runtime/Math/Vector2.h"

enum TouchPhase
{
    kTouchBegan = 0,
    kTouchMoved = 1,
    kTouchStationary = 2,
    kTouchEnded = 3,
    kTouchCanceled = 4,
};

// Raw pointer events; their numbers are the phases they lead to.
enum TouchEventType
{
    kTouchEventDown = 0,
    kTouchEventMove = 1,
    kTouchEventUp = 3,
    kTouchEventCancel = 4,
};

// The record handed to scripts (68 bytes).
struct Touch
{
    int fingerId;           // -1: a free slot
    Vector2f position;
    Vector2f startPosition;
    Vector2f deltaPosition;
    float deltaTime;        // seconds
    int tapCount;
    int phase;              // TouchPhase
    int type;               // kept at 0
    float pressure;         // kept at 1
    float maximumPressure;  // kept at 1
    float radius;           // kept at 0, as the three below
    float radiusVariance;
    float altitudeAngle;
    float azimuthAngle;
};
static_assert(sizeof(Touch) == 68, "the script touch record is 68 bytes");

class TouchPhaseEmulation
{
public:
    enum { kMaxTouches = 32 };

    TouchPhaseEmulation(float dpi, bool multiTouchUnavailable, bool pressureSupported = false);

    // Timestamps in ticks of the given rate. With multi-touch off, pointers
    // other than 0 are ignored.
    void AddTouchEvent(unsigned pointerId, float x, float y, int eventType, uint64_t timestamp, uint64_t timestampTicksPerSecond);
    void PreprocessTouches();
    void PostprocessTouches();

    // The touches updated in the current frame, in slot order.
    int GetTouchCount() const;
    bool GetTouch(int index, Touch& out) const;
    // Touches not yet ended or canceled.
    int GetActiveTouchCount() const;
    // The highest tap count of the touches an event at this time (in
    // microseconds) and position would tap again; 0 when none.
    int CalculateTapCount(uint64_t timestamp, const Vector2f& position) const;

    bool IsMultiTouchEnabled() const { return m_MultiTouchEnabled && !m_MultiTouchUnavailable; }
    void SetMultiTouchEnabled(bool enabled);
    bool IsTouchPressureSupported() const { return m_TouchPressureSupported; }
    bool IsStylusTouchSupported() const { return m_StylusSupported; }
    bool GetMousePresent() const { return true; }

private:
    struct TouchImpl
    {
        Touch touch;
        uint64_t timestamp;    // microseconds of the last event
        unsigned pointerId;
        int lastUpdateFrame;
        int beganFrame;
        int pendingPhase;      // applied at the next frame; 0 for none
    };

    static void ClearSlot(TouchImpl& slot);
    static bool IsUsed(const TouchImpl& slot) { return slot.touch.fingerId != -1; }
    static bool IsFinished(const TouchImpl& slot);
    static bool WillBeFinishedNextFrame(const TouchImpl& slot);

    void Dispatch(unsigned pointerId, const Vector2f& position, int eventType, uint64_t timestamp);
    bool IsMultiTap(const TouchImpl& slot, uint64_t timestamp, const Vector2f& position) const;
    void FreeSlot(TouchImpl& slot);
    int TakeLowestFreeFingerId();
    void CompactFingerId(TouchImpl& slot);

    TouchImpl m_Touches[kMaxTouches];
    uint32_t m_FingerIdsInUse;
    int m_Frame;
    float m_Dpi;
    // The squared tap radius in pixels, computed at the first test.
    mutable float m_TapRadiusSquared;
    bool m_TouchPressureSupported;
    bool m_StylusSupported;
    bool m_MultiTouchEnabled;
    bool m_MultiTouchUnavailable;
};
