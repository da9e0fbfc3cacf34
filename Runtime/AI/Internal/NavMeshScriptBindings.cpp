/*
 * Passes script calls on to the navigation manager, the area table, agents and off-mesh links, and
 * turns their answers back into script values. The manager and the table are fetched anew on each
 * call that needs them, and a missing one gives a neutral answer instead of an exception. A
 * managed path carries its native NavMeshPath in a handle field: NavMeshPathCreate puts it there,
 * the queries borrow it, and DestroyNavMeshPath takes it out again. Results that need managed
 * arrays are raw copies made by NewArrayOf, except in GetCornersNonAlloc, which writes into the
 * script's own array.
 */
#include "Runtime/AI/Internal/NavMeshScriptBindings.h"
#include <cstring>
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingQueryScratch.h"

namespace
{
    // Passed as an argument to "%s", so the text is never read as a format itself.
    const char kNullArgument[] = "(null)";

    // A query's own filter: every area at cost 1, the script's mask.
    dtQueryFilter FilterFor(int areaMask)
    {
        dtQueryFilter filter;
        // The mask crosses bit for bit: -1 from a script becomes 0xFFFFFFFF, with every area bit
        // set.
        filter.setAreaMask(static_cast<unsigned int>(areaMask));
        return filter;
    }

    // A path search's: the project's area costs as well.
    dtQueryFilter PathFilterFor(int areaMask)
    {
        // Starts from the plain filter, so the mask is already set and the costs stay at their
        // defaults when there is no area table.
        dtQueryFilter filter = FilterFor(areaMask);
        if (const NavMeshAreas* areas = GetNavMeshAreas())
            for (int i = 0; i < NavMeshAreas::kAreaCount; ++i)
                filter.setAreaCost(i, areas->GetArea(i).cost);
        return filter;
    }

    // A new managed array of count elements of the class, a copy of data.
    template<class T>
    ScriptingArrayPtr NewArrayOf(ScriptingClassPtr elementClass, const T* data, size_t count)
    {
        // A null data pointer gives an empty array whatever the count says. T must have exactly
        // the managed element's size and hold no references, because the copy below moves raw
        // bytes and tells the collector nothing; 5 vertices are 60 bytes.
        ScriptingArrayPtr array = scripting_array_new(elementClass, sizeof(T), data != nullptr ? count : 0);
        if (array != nullptr && data != nullptr && count > 0)
            std::memcpy(scripting_array_element_ptr(array, 0, sizeof(T)), data, count * sizeof(T));
        return array;
    }
    ScriptingArrayPtr VerticesOf(const NavMeshManager::Triangulation& triangulation)
    {
        return NewArrayOf(GetCoreScriptingClasses().vector3, triangulation.vertices.data(), triangulation.vertices.size());
    }
    ScriptingArrayPtr IntsOf(const dynamic_array<int>& values) { return NewArrayOf(mono_get_int32_class(), values.data(), values.size()); }

    void TriangulateInto(NavMeshManager::Triangulation& triangulation)
    {
        // Without a manager the triangulation stays as constructed, and the callers still build
        // their arrays from it.
        if (NavMeshManager* manager = GetNavMeshManagerPtr())
            manager->Triangulate(triangulation);
    }
}

namespace NavMeshScriptBindings
{
bool SamplePosition(const Vector3f& sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask)
{
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr)
    {
        // The hit is the caller's own record, so it is invalidated rather than left with whatever
        // it held before the call. FindClosestEdge and Raycast follow the same rule.
        InvalidateNavMeshHit(&hit);
        return false;
    }
    return manager->SamplePosition(&hit, sourcePosition, FilterFor(areaMask), maxDistance);
}

bool FindClosestEdge(const Vector3f& sourcePosition, NavMeshHit& hit, int areaMask)
{
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr)
    {
        InvalidateNavMeshHit(&hit);
        return false;
    }
    return manager->DistanceToEdge(&hit, sourcePosition, FilterFor(areaMask));
}

bool Raycast(const Vector3f& sourcePosition, const Vector3f& targetPosition, NavMeshHit& hit, int areaMask)
{
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr)
    {
        InvalidateNavMeshHit(&hit);
        return false;
    }
    return manager->Raycast(&hit, sourcePosition, targetPosition, FilterFor(areaMask));
}

bool CalculatePathInternal(Vector3f& sourcePosition, Vector3f& targetPosition, int areaMask, ScriptingObjectWithIntPtrField<NavMeshPath> path,
                           ScriptingExceptionRecord& exception)
{
    // Two kinds of missing path are told apart: a null managed object records an exception, while
    // an object without a native side only makes the call return false further down.
    if (path.GetScriptingObject() == nullptr)
        return exception.Null("%s", kNullArgument);
    NavMeshManager* manager = GetNavMeshManagerPtr();
    NavMeshPath* native = path.GetPtr();
    if (manager == nullptr || native == nullptr)
        return false;
    // Only a positive result counts as a path; zero and negative ones are reported as false.
    return manager->CalculatePolygonPath(native, sourcePosition, targetPosition, PathFilterFor(areaMask)) > 0;
}

void SetAreaCost(int areaIndex, float cost)
{
    // Without a table the new cost is dropped and the script is not told.
    if (NavMeshAreas* areas = GetNavMeshAreas())
        areas->SetAreaCost(static_cast<unsigned int>(areaIndex), cost);
}

float GetAreaCost(int areaIndex)
{
    const NavMeshAreas* areas = GetNavMeshAreas();
    // The 0 stands for a missing table and is not the cost of 1 that an unmodified filter uses.
    return areas != nullptr ? areas->GetAreaCost(static_cast<unsigned int>(areaIndex)) : 0.0f;
}

int GetAreaFromName(ICallString name, ScriptingExceptionRecord&)
{
    const NavMeshAreas* areas = GetNavMeshAreas();
    if (areas == nullptr)
        return -1;
    // Kept as one expression so that a temporary string made by AsUTF8 lives until the lookup
    // returns, and the pointer from c_str() stays valid that long.
    return areas->GetAreaFromName(KorviStr(name.AsUTF8().c_str()));
}

ScriptingObjectPtr TriangulateInternal(ScriptingExceptionRecord&)
{
    // Looked up first, so that no triangulation is done when there is no class to box the result
    // in.
    ScriptingClassPtr klass = GetAIScriptingClasses().navMeshTriangulation;
    if (klass == nullptr)
        return nullptr;
    NavMeshManager::Triangulation triangulation;
    TriangulateInto(triangulation);
    ScriptingArrayPtr vertices = VerticesOf(triangulation);
    ScriptingArrayPtr indices = IntsOf(triangulation.indices);
    ScriptingArrayPtr areas = IntsOf(triangulation.areas);
    // The arrays live on this stack, which the collector scans, until they
    // are stored into the object through the field barrier.
    ScriptingObjectPtr result = scripting_object_new(klass);
    if (result == nullptr)
        return nullptr;
    // The quoted names must match the managed class's fields. Managed arrays are objects too,
    // which is what makes the casts valid.
    MonoSetObjectField(result, "vertices", reinterpret_cast<ScriptingObjectPtr>(vertices));
    MonoSetObjectField(result, "indices", reinterpret_cast<ScriptingObjectPtr>(indices));
    MonoSetObjectField(result, "areas", reinterpret_cast<ScriptingObjectPtr>(areas));
    return result;
}

void Triangulate(ScriptingArrayPtr* vertices, ScriptingArrayPtr* indices, ScriptingExceptionRecord&)
{
    NavMeshManager::Triangulation triangulation;
    TriangulateInto(triangulation);
    // Either slot may be null, and then its array is not allocated at all. The store goes through
    // the write barrier because the slot is memory the collector may have to track.
    if (vertices != nullptr)
        mono_gc_wbarrier_generic_store(vertices, reinterpret_cast<MonoObject*>(VerticesOf(triangulation)));
    if (indices != nullptr)
        mono_gc_wbarrier_generic_store(indices, reinterpret_cast<MonoObject*>(IntsOf(triangulation.indices)));
}

// The new path is allocated before the exchange, so the field goes straight from the old pointer
// to the new one. Allocation and both deletes use the kMemAI label and must keep agreeing on it.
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

// A null receiver is ignored here, where NavMeshPathCreate records an exception for it.
void DestroyNavMeshPath(ScriptingObjectPtr self, ScriptingExceptionRecord&)
{
    if (self == nullptr)
        return;
    if (NavMeshPath* path = static_cast<NavMeshPath*>(ExchangeScriptHandlePointer(self, nullptr)))
        KORVI_DELETE(path, kMemAI);
}

ScriptingArrayPtr CalculateCornersInternal(const NavMeshPath& self)
{
    // Room for every polygon's portal plus the two ends; short paths keep
    // it on the stack.
    QueryScratch<Vector3f> corners(self.GetPolygonCount() + 2);
    // Stays 0 without a manager or a buffer, so the script then gets an empty array and not null.
    // For a path of 3 polygons the buffer holds 5 corners.
    int count = 0;
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager != nullptr && corners.Capacity() > 0)
        count = ClampQueryCount(manager->CalculatePathCorners(corners.Items(), corners.Capacity(), self), corners.Capacity());
    return NewArrayOf(GetCoreScriptingClasses().vector3, corners.Items(), size_t(count));
}

int GetCornersNonAlloc(NavMeshPath& self, ScriptingArrayPtr results, ScriptingExceptionRecord& exception)
{
    if (results == nullptr)
        return exception.Null("%s", kNullArgument);
    // An empty array returns before its element 0 is addressed, since it has none.
    const int length = scripting_array_length(results);
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr || length <= 0)
        return 0;
    // The manager writes straight into the managed array's storage, which works because Vector3f
    // is the element's layout; nothing is allocated for the corners.
    Vector3f* first = static_cast<Vector3f*>(scripting_array_element_ptr(results, 0, sizeof(Vector3f)));
    return ClampQueryCount(manager->CalculatePathCorners(first, length, self), length);
}

OffMeshLinkData CurrentOffMeshLinkData(const NavMeshAgent& agent)
{
    OffMeshLinkData data;
    agent.GetCurrentOffMeshLinkData(&data);
    return data;
}

OffMeshLinkData NextOffMeshLinkData(const NavMeshAgent& agent)
{
    OffMeshLinkData data;
    agent.GetNextOffMeshLinkData(&data);
    return data;
}

namespace
{
    // The agent behind a receiver the thunk left wrapped, after the path
    // argument's own null test; null with the exception recorded.
    NavMeshAgent* AgentAfterPathCheck(ScriptingObjectPtr self, const ScriptingObjectWithIntPtrField<NavMeshPath>& path,
                                      ScriptingExceptionRecord& exception)
    {
        // The failures leave different exceptions: the null argument one for the path, NullObject
        // for a receiver without a native agent.
        if (path.GetScriptingObject() == nullptr)
        {
            exception.Null("%s", kNullArgument);
            return nullptr;
        }
        NavMeshAgent* agent = ScriptingObjectOfType<NavMeshAgent>(self).GetPtr();
        if (agent == nullptr)
            exception.NullObject();
        return agent;
    }
}

bool AgentSetPath(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<NavMeshPath> path, ScriptingExceptionRecord& exception)
{
    NavMeshAgent* agent = AgentAfterPathCheck(self, path, exception);
    // Only the managed path object has been tested, so GetPtr() can still be null when it is
    // passed on here and in AgentCopyPathTo.
    return agent != nullptr && agent->SetPath(path.GetPtr());
}

void AgentCopyPathTo(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<NavMeshPath> path, ScriptingExceptionRecord& exception)
{
    if (NavMeshAgent* agent = AgentAfterPathCheck(self, path, exception))
        agent->CopyPath(path.GetPtr());
}

bool AgentCalculatePathInternal(NavMeshAgent& self, Vector3f& targetPosition, ScriptingObjectWithIntPtrField<NavMeshPath> path,
                                ScriptingExceptionRecord& exception)
{
    // The agent arrives already unwrapped, so only the path needs a test here.
    if (path.GetScriptingObject() == nullptr)
        return exception.Null("%s", kNullArgument);
    return self.CalculatePolygonPath(targetPosition, path.GetPtr()) > 0;
}

void SetLinkStart(OffMeshLink& link, Transform* transform)
{
    if (transform == link.GetStartTransform())
        return;
    // The transform is stored before the link is marked. The mark call is made in either case,
    // with false when the link does not update its positions by itself.
    link.SetStartTransform(transform);
    link.SetPositionsDirty(link.GetAutoUpdatePositions());
}

void SetLinkEnd(OffMeshLink& link, Transform* transform)
{
    if (transform == link.GetEndTransform())
        return;
    link.SetEndTransform(transform);
    link.SetPositionsDirty(link.GetAutoUpdatePositions());
}

ScriptingObjectPtr OffMeshLinkFromInstanceID(int instanceID)
{
    // The ID can name any kind of object, so it is resolved as a plain Object and its class tested
    // before wrapping; the script never gets a wrapper of another class.
    Object* object = PPtr<Object>(instanceID);
    if (object == nullptr || !object->IsDerivedFrom(OffMeshLink::GetClassIDStatic()))
        return nullptr;
    return Scripting::ScriptingWrapperFor(object);
}
}
