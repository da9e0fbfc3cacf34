/*
 * Gives access to the wind-zone manager and feeds the level's clock into its force sum: the
 * overload without a time uses the time since level load, or 0 where there is no TimeManager.
 */
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    RuntimeStatic<WindManager> s_WindManager(kMemPhysics, 16, nullptr, nullptr, kRuntimeStaticCreateAtStartup, 0);
}

WindManager& WindManager::GetInstance()
{
    return *s_WindManager;
}

WindManager* WindManager::GetInstancePtr()
{
    return s_WindManager.IsInitialized() ? &*s_WindManager : nullptr;
}

Vector4f WindManager::ComputeWindForce(const AABB& bounds)
{
    TimeManager* time = GetTimeManagerPtr();
    return ComputeWindForce(bounds, time != nullptr ? float(time->GetTimeSinceLevelLoad()) : 0.0f);
}
