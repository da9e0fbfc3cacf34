#pragma once
// Conversions between the engine's math types and the physics kit's, and
// the temporary pointer lists the kit fills (actors, shapes): on the stack
// below 2000 bytes, from the temporary allocator above.
#include <cmath>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

inline korvipx::PxVec3 ToPx(const Vector3f& v) { return korvipx::PxVec3(v.x, v.y, v.z); }
inline korvipx::PxQuat ToPx(const Quaternionf& q) { return korvipx::PxQuat(q.x, q.y, q.z, q.w); }
inline Vector3f FromPx(const korvipx::PxVec3& v) { return Vector3f(v.x, v.y, v.z); }
inline Quaternionf FromPx(const korvipx::PxQuat& q) { return Quaternionf(q.x, q.y, q.z, q.w); }
inline bool IsFiniteVector(const Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool IsFiniteRotation(const Quaternionf& q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }

// Lists that need fewer bytes than this are kept on the stack.
constexpr size_t kPhysicsStackListBytes = 2000;

template<class T>
struct PhysicsPointerList
{
    static constexpr size_t kStackCount = kPhysicsStackListBytes / sizeof(T*);
    T* onStack[kStackCount];
    dynamic_array<T*> onHeap{kMemTempAlloc};
    T** data = onStack;
    explicit PhysicsPointerList(size_t count)
    {
        if (count > kStackCount)
        {
            onHeap.resize_uninitialized(count);
            data = onHeap.data();
        }
    }
    PhysicsPointerList(const PhysicsPointerList&) = delete;
    PhysicsPointerList& operator=(const PhysicsPointerList&) = delete;
};
