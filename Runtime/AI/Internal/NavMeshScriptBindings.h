#pragma once
// The native side of the scripts' navmesh queries and paths (rows of the
// navigation module's binding tables): position samples and path searches
// through the navigation manager, filtered by the script's area mask with
// the project's area costs. A script's NavMeshPath owns a native one.
#include "Runtime/AI/Internal/NavMeshPath.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

namespace NavMeshScriptBindings
{
bool SamplePosition(const Vector3f& sourcePosition, NavMeshHit& hit, float maxDistance, int areaMask);
// A null path (a script's destroyed one) finds nothing.
bool CalculatePathInternal(const Vector3f& sourcePosition, const Vector3f& targetPosition, int areaMask, NavMeshPath* path);
void NavMeshPathCreate(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
void DestroyNavMeshPath(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
ScriptingArrayPtr CalculateCornersInternal(const NavMeshPath& self);
}
