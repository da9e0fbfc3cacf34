#pragma once
// The time manager as the object model needs it so far: class 5 in
// manager-context slot 7, with the fixed-step clock, the frame (dynamic)
// clock, the active clock (the fixed-step clock during a fixed step, the
// frame clock otherwise) and the frame count. The clocks are set from
// outside (SetClocks) until the player loop drives them.
#include "Runtime/BaseClasses/GameManager.h"

struct TimeHolder
{
    double currentTime = 0.0;
};

class TimeManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TimeManager, GlobalGameManager, 5, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    TimeManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode), m_FrameCount(0) {}
    ~TimeManager() override {}

    double GetCurTime() const { return m_ActiveClock.currentTime; }
    double GetFixedTime() const { return m_FixedClock.currentTime; }
    const TimeHolder& GetDynamicClock() const { return m_DynamicClock; }
    int GetFrameCount() const { return m_FrameCount; }

    void SetTime(double time);
    void SetClocks(double fixedTime, double frameTime, double activeTime, int frameCount);

private:
    TimeHolder m_FixedClock;
    TimeHolder m_DynamicClock;
    TimeHolder m_ActiveClock;
    int m_FrameCount;
};

TimeManager& GetTimeManager();
TimeManager* GetTimeManagerPtr();
