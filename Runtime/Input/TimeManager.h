#pragma once
// The game's clocks: the variable-step frame clock, the fixed-step clock of
// physics and FixedUpdate, the clock in force that everything reads, frame
// counters, the time scale, real time since start-up and the wait for a target
// frame rate. Class 5, manager-context slot 7. The player loop calls Sync,
// then Update, then StepFixedTime until it answers false. Main thread only.
//
// The start-up clock and the sleep are injectable (TimeManagerClock), so that
// tests can drive the manager through exact times.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

struct TimeHolder
{
    double currentTime = 0.0;
    double lastTime = 0.0;
    float deltaTime = 0.0f;
    float smoothDeltaTime = 0.0f;
    float smoothingWeight = 0.0f;
    float invDeltaTime = 0.0f;
};

// Seconds since start-up, and a sleep. Null members mean the player's own
// clock (GetTimeSinceStartup) and Thread::Sleep.
struct TimeManagerClock
{
    double (*now)(void* userData) = nullptr;
    void (*sleep)(void* userData, double seconds) = nullptr;
    void* userData = nullptr;
};

class TimeManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TimeManager, GlobalGameManager, 5, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    TimeManager(const MemLabelId& label, ObjectCreationMode mode);
    ~TimeManager() override {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    virtual void Update();
    bool StepFixedTime();
    void Sync(float targetFrameRate, bool vSync);
    void ResetTime(bool playing);
    void DidFinishLoadingScene();
    void SetPause(bool pause);

    void SetTimeScale(float scale);
    void SetFixedDeltaTime(float delta);
    void SetMaximumDeltaTime(float maximum);
    void SetTime(double time);
    void SetDeltaTimeHack(float delta);
    void SetCaptureFramerate(int rate) { m_CaptureFramerate = rate; }

    // What scripts and engine code read.
    double GetCurTime() const { return m_ActiveClock.currentTime; }
    float GetDeltaTime() const { return m_ActiveClock.deltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveClock.smoothDeltaTime; }
    float GetInvDeltaTime() const { return m_ActiveClock.invDeltaTime; }
    double GetFixedTime() const { return m_FixedClock.currentTime; }
    float GetFixedDeltaTime() const { return m_FixedClock.deltaTime; }
    float GetMaximumDeltaTime() const { return m_MaximumTimestep; }
    double GetTimeSinceLevelLoad() const { return m_ActiveClock.currentTime + m_LevelLoadOffset; }
    double GetUnscaledTime() const { return m_UnscaledTime; }
    double GetUnscaledDeltaTime() const { return m_UnscaledDeltaTime; }
    int GetFrameCount() const { return m_FrameCount; }
    int GetRenderedFrameCount() const { return m_RenderedFrameCount; }
    int GetCaptureFramerate() const { return m_CaptureFramerate; }
    float GetTimeScale() const { return m_TimeScale; }
    double GetRealtime() const;
    bool IsUsingFixedTimeStep() const { return m_InFixedTimeStep; }
    double GetLastSyncTime() const { return m_LastSyncTime; }
    const TimeHolder& GetDynamicClock() const { return m_DynamicClock; }

    void SetClock(const TimeManagerClock& clock) { m_Clock = clock; }
    // Sets the three clocks' times and the frame count directly (tests and
    // tools that drive time-dependent code without running frames).
    void SetClocks(double fixedTime, double frameTime, double activeTime, int frameCount)
    {
        m_FixedClock.currentTime = fixedTime;
        m_DynamicClock.currentTime = frameTime;
        m_ActiveClock.currentTime = activeTime;
        m_FrameCount = frameCount;
    }

    static float CalcInvDeltaTime(float delta);
    static void CalcSmoothDeltaTime(TimeHolder& time);

private:
    double Now() const;
    void Sleep(double seconds) const;

    TimeHolder m_FixedClock;
    TimeHolder m_DynamicClock;
    TimeHolder m_ActiveClock;
    bool m_FirstFrameAfterReset;
    bool m_FirstFrameAfterPause;
    bool m_FirstFixedFrameAfterReset;
    int m_FrameCount;
    int m_RenderedFrameCount;
    int m_CaptureFramerate;
    double m_ZeroTime;
    double m_RealZeroTime;
    double m_LevelLoadOffset;
    double m_UnscaledTime;
    double m_UnscaledDeltaTime;
    bool m_InFixedTimeStep;
    float m_TimeScale;
    float m_MaximumTimestep;
    double m_LastSyncTime;
    TimeManagerClock m_Clock;
};

TimeManager& GetTimeManager();
TimeManager* GetTimeManagerPtr();
