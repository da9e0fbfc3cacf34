#include "Runtime/Input/TimeManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"

template<class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
IMPLEMENT_OBJECT_SERIALIZE(TimeManager)

void TimeManager::SetTime(double time)
{
    m_FixedClock.currentTime = time;
    m_DynamicClock.currentTime = time;
    m_ActiveClock.currentTime = time;
}

void TimeManager::SetClocks(double fixedTime, double frameTime, double activeTime, int frameCount)
{
    m_FixedClock.currentTime = fixedTime;
    m_DynamicClock.currentTime = frameTime;
    m_ActiveClock.currentTime = activeTime;
    m_FrameCount = frameCount;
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
