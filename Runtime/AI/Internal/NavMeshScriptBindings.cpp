#include "Runtime/AI/Internal/NavMeshScriptBindings.h"
#include <cstring>
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace
{
    dtQueryFilter FilterFor(int areaMask)
    {
        dtQueryFilter filter;
        filter.setAreaMask(static_cast<unsigned int>(areaMask));
        if (const NavMeshAreas* areas = GetNavMeshAreas())
            for (int i = 0; i < NavMeshAreas::kAreaCount; ++i)
                filter.setAreaCost(i, areas->GetArea(i).cost);
        return filter;
    }
}

namespace NavMeshScriptBindings
{
bool SamplePosition(const Vector3f& sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask)
{
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr)
    {
        InvalidateNavMeshHit(&hit);
        return false;
    }
    return manager->SamplePosition(&hit, sourcePosition, FilterFor(areaMask), maxDistance);
}

bool CalculatePathInternal(const Vector3f& sourcePosition, const Vector3f& targetPosition, int areaMask, NavMeshPath* path)
{
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr || path == nullptr)
        return false;
    return manager->CalculatePolygonPath(path, sourcePosition, targetPosition, FilterFor(areaMask)) > 0;
}

void NavMeshPathCreate(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
{
    if (self == nullptr)
    {
        exception.NullObject();
        return;
    }
    // A path an earlier call left is freed, not lost.
    if (NavMeshPath* old = static_cast<NavMeshPath*>(ExchangeScriptHandlePointer(self, KORVI_NEW(NavMeshPath, kMemAI)())))
        KORVI_DELETE(old, kMemAI);
}

void DestroyNavMeshPath(ScriptingObjectPtr self, ScriptingExceptionRecord&)
{
    if (self == nullptr)
        return;
    if (NavMeshPath* path = static_cast<NavMeshPath*>(ExchangeScriptHandlePointer(self, nullptr)))
        KORVI_DELETE(path, kMemAI);
}

ScriptingArrayPtr CalculateCornersInternal(const NavMeshPath& self)
{
    // Room for every polygon's portal plus the two ends.
    dynamic_array<Vector3f> corners(size_t(self.GetPolygonCount() + 2), kMemTempAlloc);
    int count = 0;
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        count = manager->CalculatePathCorners(corners.data(), int(corners.size()), self);
    ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector3, sizeof(Vector3f), size_t(count));
    if (array != nullptr && count > 0)
        std::memcpy(scripting_array_element_ptr(array, 0, sizeof(Vector3f)), corners.data(), size_t(count) * sizeof(Vector3f));
    return array;
}
}
