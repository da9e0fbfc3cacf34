#pragma once
// A time manager on fixed clocks for tests that drive fixed steps by hand:
// Install puts one into the context when it has none, sets the fixed step
// and starts the clocks at zero; Restore puts back the step and removes the
// manager it installed. Main thread only.
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"

class FixedStepClock
{
public:
    void Install(float fixedDeltaTime)
    {
        m_OwnTimeManager = GetTimeManagerPtr() == nullptr;
        if (m_OwnTimeManager)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        m_PreviousFixedDelta = GetTimeManager().GetFixedDeltaTime();
        GetTimeManager().SetFixedDeltaTime(fixedDeltaTime);
        GetTimeManager().SetClocks(0.0, 0.0, 0.0, 0);
    }
    void Restore()
    {
        GetTimeManager().SetFixedDeltaTime(m_PreviousFixedDelta);
        if (m_OwnTimeManager)
            RemoveManager(ManagerContext::kTimeManager);
    }
    // Moves the clocks as the player loop does before one fixed step.
    static void AdvanceFixedStep()
    {
        TimeManager& time = GetTimeManager();
        const double fixed = time.GetFixedTime() + time.GetFixedDeltaTime();
        time.SetClocks(fixed, fixed, fixed, time.GetFrameCount());
    }

private:
    bool m_OwnTimeManager = false;
    float m_PreviousFixedDelta = 0.02f;
};
