#pragma once
// Shared by the physics fuzz targets: the time and physics managers a fixed
// step needs (made once per process), the check that what a stored input
// said never reached the simulation non-finite, and a stored component read
// and joined to its game object.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

inline PhysicsManager* FuzzSteppingPhysicsManager()
{
    if (GetTimeManagerPtr() == nullptr)
        SetManagerPtrInContext(ManagerContext::kTimeManager, NewFuzzObject<TimeManager>());
    if (GetPhysicsManagerPtr() == nullptr)
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, NewFuzzObject<PhysicsManager>());
    return GetPhysicsManagerPtr();
}

inline void FuzzCheckFinite(bool finite, const char* what)
{
    if (finite)
        return;
    fprintf(stderr, "non-finite after the step: %s\n", what);
    abort();
}

inline void FuzzCheckFinite(const Vector3f& v, const char* what = "a vector")
{
    FuzzCheckFinite(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z), what);
}

inline void FuzzCheckFinite(const Quaternionf& q, const char* what = "a rotation")
{
    FuzzCheckFinite(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w), what);
}

// Read before it joins the game object: the stored form carries the
// component's own game-object reference, which joining sets.
template<class T>
T& FuzzReadComponent(GameObject& gameObject, dynamic_array<uint8_t>& bytes, const TypeTree& tree, bool safe, bool swap)
{
    T* component = NewFuzzObject<T>();
    FuzzReadObject(*component, bytes, tree, safe, swap);
    GameObject::AddComponentInternal(gameObject, *component);
    return *component;
}
