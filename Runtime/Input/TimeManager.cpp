/*
 * Turns readings of one clock into game time. Update moves the frame clock once per frame,
 * StepFixedTime then lets the fixed clock catch up with it in equal steps, and each copies its
 * clock into m_ActiveClock, which the getters read. m_ZeroTime ties the frame clock to the real
 * one: it is the real time at which game time would have been 0, and it is set anew whenever game
 * time departs from real time. Two flags, set by resets, scene loads and pauses, keep the time
 * spent there out of the next frames.
 */
#include "Runtime/Input/TimeManager.h"
#include <cmath>
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const float kDefaultFixedTimestep = 0.02f;
    const float kDefaultMaximumTimestep = 1.0f / 3.0f;
    // Also keeps the divisions by the fixed step away from zero.
    const float kMinimumFixedTimestep = 0.0001f;
    const float kMaximumFixedTimestep = 10.0f;
    const float kMaximumTimeScale = 100.0f;
    // The nominal step of the first frame after a pause or a scene load.
    const float kStepAfterPause = 0.02f;
    // The shortest step a frame takes.
    const float kMinimumDeltaTime = 0.00001f;
    // Within this distance of 1, Update takes the time straight from the clock instead of scaling
    // a difference.
    const float kTimeScaleOneTolerance = 0.000001f;
    // The wait ends this much before the period, so that the sleep's late
    // wake-up does not cost a frame.
    const double kSyncMargin = 0.0001;
    // After this many identical readings the clock is taken as stopped.
    const int kStoppedClockReadings = 999;
    // Stored fields carry this meta flag in the type description.
    const int kTimeFieldMetaFlag = 0x800;
}

// The fixed step must be set before ResetTime, which divides by it. m_Clock is still empty here,
// so the zero times come from GetTimeSinceStartup; after SetClock, ResetTime has to run again.
TimeManager::TimeManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    m_FixedClock = TimeHolder();
    m_DynamicClock = TimeHolder();
    m_ActiveClock = TimeHolder();
    m_InFixedTimeStep = false;
    m_LastSyncTime = 0.0;
    m_TimeScale = 1.0f;
    m_MaximumTimestep = kDefaultMaximumTimestep;
    m_FixedClock.deltaTime = kDefaultFixedTimestep;
    ResetTime(IsWorldPlaying());
}

// Restores the three stored settings only; the running clocks, counters and flags stay as they
// are.
void TimeManager::Reset()
{
    Super::Reset();
    m_FixedClock.deltaTime = kDefaultFixedTimestep;
    m_MaximumTimestep = kDefaultMaximumTimestep;
    m_TimeScale = 1.0f;
}

// The order of these three calls is the stored layout: fixed step, maximum step, time scale, one
// float each. Changing it would misread existing data.
template<class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FixedClock.deltaTime, "Fixed Timestep", kTimeFieldMetaFlag);
    transfer.Transfer(m_MaximumTimestep, "Maximum Allowed Timestep", kTimeFieldMetaFlag);
    transfer.Transfer(m_TimeScale, "m_TimeScale", kTimeFieldMetaFlag);
}

// Smoothed and inverse step are not stored, so they are derived again from the loaded fixed step.
// The division needs a step above zero, which CheckConsistency provides once it has run.
IMPLEMENT_OBJECT_SERIALIZE(TimeManager)

void TimeManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_FixedClock.smoothDeltaTime = m_FixedClock.deltaTime;
    m_FixedClock.invDeltaTime = 1.0f / m_FixedClock.deltaTime;
}

// The fixed step is corrected first because the maximum is then measured against it. With 0 and
// 0.00001 loaded, the step becomes 0.0001 and the maximum is raised to 0.0001 too.
void TimeManager::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN fails both comparisons; it becomes the default step.
    if (!(m_FixedClock.deltaTime >= kMinimumFixedTimestep))
        m_FixedClock.deltaTime = std::isnan(m_FixedClock.deltaTime) ? kDefaultFixedTimestep : kMinimumFixedTimestep;
    if (m_FixedClock.deltaTime > kMaximumFixedTimestep)
        m_FixedClock.deltaTime = kMaximumFixedTimestep;
    // Written as a negation so that a NaN maximum is replaced as well.
    if (!(m_MaximumTimestep >= m_FixedClock.deltaTime))
        m_MaximumTimestep = m_FixedClock.deltaTime;
}

double TimeManager::Now() const
{
    return m_Clock.now != nullptr ? m_Clock.now(m_Clock.userData) : GetTimeSinceStartup();
}

void TimeManager::Sleep(double seconds) const
{
    if (m_Clock.sleep != nullptr)
        m_Clock.sleep(m_Clock.userData, seconds);
    else
        Thread::Sleep(seconds);
}

// A step of 0.02 gives 50. At or below the shortest step the result is 1, so a frame at time scale
// 0 does not divide by zero.
float TimeManager::CalcInvDeltaTime(float delta)
{
    return delta > kMinimumDeltaTime ? 1.0f / delta : 1.0f;
}

// Running average whose newest sample counts less as frames go by. From weight 0 the weights run
// 0.2, 0.36, 0.488 towards 1, so k runs 1, 0.56, 0.41 towards 0.2. The first sample thus replaces
// the old average entirely, which is why a weight of 0 restarts the smoothing.
void TimeManager::CalcSmoothDeltaTime(TimeHolder& time)
{
    const float weight = 0.2f + time.smoothingWeight * 0.8f;
    time.smoothingWeight = weight;
    const float k = 0.2f / weight;
    time.smoothDeltaTime = (1.0f - k) * time.smoothDeltaTime + k * time.deltaTime;
}

void TimeManager::Update()
{
    m_FrameCount++;
    m_RenderedFrameCount++;

    // Unscaled time is taken before any early return, so it also covers held, paused and clamped
    // frames.
    const double now = Now();
    const double unscaled = now - m_RealZeroTime;
    m_UnscaledDeltaTime = unscaled - m_UnscaledTime;
    m_UnscaledTime = unscaled;

    const double current = m_DynamicClock.currentTime;
    double next;
    const bool afterPause = m_FirstFrameAfterPause;
    // Capture is tested first, so it steps even on the first frame after a reset. A rate of 25 at
    // scale 1 adds 0.04 per frame, however long the frame really took.
    if (m_CaptureFramerate > 0)
    {
        next = current + (1.0f / static_cast<float>(m_CaptureFramerate)) * m_TimeScale;
    }
    else if (m_FirstFrameAfterReset)
    {
        // This frame keeps the clocks as they are. The pause flag stays set, so the next frame
        // takes the nominal step and sets m_ZeroTime afresh.
        m_FirstFrameAfterReset = false;
        return;
    }
    else if (afterPause)
    {
        next = current + m_TimeScale * kStepAfterPause;
    }
    else
    {
        // As m_ZeroTime was set to the last frame's now minus its game time, this is the real time
        // since that frame. The limits below apply to it before scaling.
        const double elapsed = (now - m_ZeroTime) - current;
        if (elapsed > m_MaximumTimestep)
            next = current + m_MaximumTimestep * m_TimeScale;
        else if (elapsed < kMinimumDeltaTime)
            next = current + kMinimumDeltaTime * m_TimeScale;
        else if (std::fabs(m_TimeScale - 1.0f) <= kTimeScaleOneTolerance)
            next = now - m_ZeroTime;
        else
            next = current + static_cast<float>(elapsed) * m_TimeScale;
    }

    // The previous time must be saved and the new one set before the step, its inverse and the
    // average are derived; the active clock is copied last so that it gets them all.
    m_DynamicClock.lastTime = current;
    m_DynamicClock.currentTime = next;
    m_DynamicClock.deltaTime = static_cast<float>(next - current);
    m_DynamicClock.invDeltaTime = CalcInvDeltaTime(m_DynamicClock.deltaTime);
    CalcSmoothDeltaTime(m_DynamicClock);
    m_ActiveClock = m_DynamicClock;
    // Time lost to clamping, scaling or capture is dropped, not caught up later.
    m_ZeroTime = now - next;
    if (afterPause)
    {
        m_FirstFrameAfterPause = false;
        // The nominal step is no measurement, so the next frame's step starts the average again.
        m_DynamicClock.smoothingWeight = 0.0f;
    }
}

// Runs one fixed step if it still fits into the frame time, and makes the fixed clock the active
// one. Callers must repeat it until it returns false, because that call gives the frame clock back
// to the getters. With a step of 0.02, fixed time 0.02 and frame time 0.09, steps run at 0.04,
// 0.06 and 0.08.
bool TimeManager::StepFixedTime()
{
    const double next = m_FixedClock.currentTime + m_FixedClock.deltaTime;
    if (next > m_DynamicClock.currentTime && !m_FirstFixedFrameAfterReset)
    {
        m_ActiveClock = m_DynamicClock;
        m_InFixedTimeStep = false;
        return false;
    }
    m_FixedClock.lastTime = m_FixedClock.currentTime;
    // The first step after a reset runs at the present fixed time, without advancing, even if the
    // frame time has not moved.
    if (!m_FirstFixedFrameAfterReset)
        m_FixedClock.currentTime = next;
    m_ActiveClock = m_FixedClock;
    m_InFixedTimeStep = true;
    m_FirstFixedFrameAfterReset = false;
    return true;
}

// Waits until one period after the last sync. At 30 frames per second the period is 0.03333 -
// 0.0001, about 0.03323 s; a frame that took 0.010 s sleeps about 0.02323 s and then polls the
// clock up to the deadline.
void TimeManager::Sync(float targetFrameRate, bool vSync)
{
    (void)vSync;
    const double now = Now();
    if (targetFrameRate > 0.0f)
    {
        const double period = 1.0 / targetFrameRate - kSyncMargin;
        const bool sameReading = std::fabs(static_cast<float>(now) - static_cast<float>(m_LastSyncTime)) <= 0.000001f;
        const double elapsed = now - m_LastSyncTime;
        if (!(sameReading && IsHumanControllingUs()) && elapsed < period)
        {
            Sleep(period - elapsed);
            double reference = Now();
            int readings = 0;
            for (;;)
            {
                const double reading = Now();
                if (reading - m_LastSyncTime >= period)
                {
                    // The next deadline follows from this one, not from the wake-up.
                    m_LastSyncTime += period;
                    return;
                }
                // A clock that does not move would keep this loop running forever. If the reading
                // still equals the reference after a full round of polls, the wait is given up.
                if (++readings > kStoppedClockReadings)
                {
                    if (reading == reference)
                        break;
                    reference = reading;
                    readings = 0;
                }
            }
        }
    }
    // Reached when there was no wait or it was given up: the count restarts from now, so a late
    // frame is not made up by shorter ones.
    m_LastSyncTime = Now();
}

// Puts the clocks and counters back to 0. The fixed step, maximum step, time scale and last sync
// time are kept.
void TimeManager::ResetTime(bool playing)
{
    m_DynamicClock.deltaTime = playing ? kStepAfterPause : 0.0f;
    m_DynamicClock.invDeltaTime = playing ? 1.0f / kStepAfterPause : 0.0f;
    m_DynamicClock.smoothDeltaTime = 0.0f;
    m_DynamicClock.smoothingWeight = 0.0f;
    m_DynamicClock.currentTime = 0.0;
    m_DynamicClock.lastTime = 0.0;
    m_FixedClock.currentTime = 0.0;
    m_FixedClock.lastTime = 0.0;
    m_FrameCount = 0;
    m_RenderedFrameCount = 0;
    m_FixedClock.invDeltaTime = 1.0f / m_FixedClock.deltaTime;
    m_ActiveClock = m_DynamicClock;
    m_FirstFrameAfterReset = true;
    m_FirstFrameAfterPause = true;
    m_FirstFixedFrameAfterReset = true;
    m_ZeroTime = Now();
    m_RealZeroTime = m_ZeroTime;
    m_LevelLoadOffset = 0.0;
    m_CaptureFramerate = 0;
    m_UnscaledTime = 0.0;
    m_UnscaledDeltaTime = 0.0;
}

// Game time runs on across a load. The negative offset makes GetTimeSinceLevelLoad start at 0:
// with a load at 12.5, time 12.52 reads as 0.02.
void TimeManager::DidFinishLoadingScene()
{
    m_FirstFrameAfterReset = true;
    m_FirstFrameAfterPause = true;
    m_LevelLoadOffset = -m_DynamicClock.currentTime;
}

// Pausing and resuming both set the flag, so the first Update after either takes the nominal step,
// however long the pause was.
void TimeManager::SetPause(bool pause)
{
    (void)pause;
    m_FirstFrameAfterPause = true;
}

void TimeManager::SetTimeScale(float scale)
{
    // NaN fails both comparisons and is refused like any value out of range; the old scale stays.
    if (scale >= 0.0f && scale <= kMaximumTimeScale)
        m_TimeScale = scale;
    else
        ErrorString("Time.timeScale is out of range. Needs to be between 0 and 100.");
}

void TimeManager::SetFixedDeltaTime(float delta)
{
    // The negation sends NaN to the minimum too.
    if (!(delta >= kMinimumFixedTimestep))
        delta = kMinimumFixedTimestep;
    if (delta > kMaximumFixedTimestep)
        delta = kMaximumFixedTimestep;
    m_FixedClock.deltaTime = delta;
    m_FixedClock.smoothDeltaTime = delta;
    m_FixedClock.invDeltaTime = 1.0f / delta;
    // Applies the old maximum again, since a larger step may now exceed it.
    SetMaximumDeltaTime(m_MaximumTimestep);
}

void TimeManager::SetMaximumDeltaTime(float maximum)
{
    m_MaximumTimestep = maximum < m_FixedClock.deltaTime ? m_FixedClock.deltaTime : maximum;
}

// Jumps the frame clock, recording the jump as this frame's step; a jump backwards gives a
// negative step with inverse 1. The fixed clock does not move, so after a jump forward
// StepFixedTime works the distance off step by step.
void TimeManager::SetTime(double time)
{
    m_DynamicClock.lastTime = m_DynamicClock.currentTime;
    m_DynamicClock.currentTime = time;
    m_DynamicClock.deltaTime = static_cast<float>(m_DynamicClock.currentTime - m_DynamicClock.lastTime);
    m_DynamicClock.invDeltaTime = CalcInvDeltaTime(m_DynamicClock.deltaTime);
    CalcSmoothDeltaTime(m_DynamicClock);
    m_ActiveClock = m_DynamicClock;
    // Without this the next Update would count the jump as elapsed real time.
    m_ZeroTime = Now() - time;
}

// Changes the active copy only, so it lasts until Update or StepFixedTime next replaces that copy.
// A delta of 0 becomes 0.00001, with inverse 1.
void TimeManager::SetDeltaTimeHack(float delta)
{
    m_ActiveClock.deltaTime = delta < kMinimumDeltaTime ? kMinimumDeltaTime : delta;
    m_ActiveClock.invDeltaTime = CalcInvDeltaTime(m_ActiveClock.deltaTime);
}

// Reads the clock at the call, while GetUnscaledTime keeps the value of the last Update.
double TimeManager::GetRealtime() const
{
    return Now() - m_RealZeroTime;
}

TimeManager& GetTimeManager()
{
    return static_cast<TimeManager&>(GetManagerFromContext(ManagerContext::kTimeManager));
}

TimeManager* GetTimeManagerPtr()
{
    return static_cast<TimeManager*>(GetManagerPtrFromContext(ManagerContext::kTimeManager));
}

void RegisterClass_TimeManager()
{
    RegisterInitializeClassCallback(TimeManager::GetClassIDStatic(), &TimeManager::RegisterClass, nullptr, nullptr, nullptr);
}
