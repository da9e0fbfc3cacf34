#pragma once
// The native side of the scripts' navigation calls (rows of the navigation
// module's binding tables): queries through the navigation manager, each
// with a filter of its own built on the stack (default costs and the
// script's area mask; a path search takes the project's area costs), the
// project's area table, the mesh as triangles, path objects and the agent
// members that take them. A script's NavMeshPath owns a native one; a null
// path or result array raises NullReferenceException "(null)" instead of
// being read through. Main thread, but for DestroyNavMeshPath (the
// finalizer's).
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshPath.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

namespace NavMeshScriptBindings
{
bool SamplePosition(const Vector3f& sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask);
bool FindClosestEdge(const Vector3f& sourcePosition, NavMeshHit& hit, int areaMask);
// True when the walk over the mesh stopped before the target.
bool Raycast(const Vector3f& sourcePosition, const Vector3f& targetPosition, NavMeshHit& hit, int areaMask);
bool CalculatePathInternal(Vector3f& sourcePosition, Vector3f& targetPosition, int areaMask, ScriptingObjectWithIntPtrField<NavMeshPath> path,
                           ScriptingExceptionRecord& exception);

// The project's area table (indices cross as unsigned: a negative one is
// out of bounds, as 32 and above are, with the table's own error).
void SetAreaCost(int areaIndex, float cost);
float GetAreaCost(int areaIndex);
int GetAreaFromName(ICallString name, ScriptingExceptionRecord& exception);

// The mesh as triangles: a boxed NavMeshTriangulation with its three
// arrays, or the vertices and indices into the out slots that are there.
ScriptingObjectPtr TriangulateInternal(ScriptingExceptionRecord& exception);
void Triangulate(ScriptingArrayPtr* vertices, ScriptingArrayPtr* indices, ScriptingExceptionRecord& exception);

void NavMeshPathCreate(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
// Frees the native path once: the pointer is taken out of the object
// before the free, so Dispose and the finalizer never free it twice.
void DestroyNavMeshPath(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
ScriptingArrayPtr CalculateCornersInternal(const NavMeshPath& self);
// The corners written, never more than the array holds.
int GetCornersNonAlloc(NavMeshPath& self, ScriptingArrayPtr results, ScriptingExceptionRecord& exception);

// The agent's link records, cleared first: all zero when there is no link.
OffMeshLinkData CurrentOffMeshLinkData(const NavMeshAgent& agent);
OffMeshLinkData NextOffMeshLinkData(const NavMeshAgent& agent);
// A null path object raises before the agent is unwrapped; a path whose
// native side is gone counts as none.
bool AgentSetPath(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<NavMeshPath> path, ScriptingExceptionRecord& exception);
void AgentCopyPathTo(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<NavMeshPath> path, ScriptingExceptionRecord& exception);
// True when the agent found a polygon path to the target.
// A script's new end transform (null or destroyed: none). The same one
// changes nothing; another is stored and marks the link pending when it
// updates its positions by itself (else it waits for UpdatePositions).
void SetLinkStart(OffMeshLink& link, Transform* transform);
void SetLinkEnd(OffMeshLink& link, Transform* transform);
// The link component with the instance ID (loaded if need be); null for
// none or an object of another class.
ScriptingObjectPtr OffMeshLinkFromInstanceID(int instanceID);

bool AgentCalculatePathInternal(NavMeshAgent& self, Vector3f& targetPosition, ScriptingObjectWithIntPtrField<NavMeshPath> path,
                                ScriptingExceptionRecord& exception);
}
