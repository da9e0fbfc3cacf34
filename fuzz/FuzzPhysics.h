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
#include <cstdint>
#include <cstring>
#include <limits>

// The input of the query fuzz targets read as values: special floats
// (NaN, infinities, zero, tiny and huge values) as often as raw bit patterns
// and small multiples of a quarter; past the end every read gives 0.
struct FuzzQueryBytes
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; i++)
            bits = (bits << 8) | Byte();
        return bits;
    }
    int32_t Int() { return static_cast<int32_t>(Word()); }
    float Float()
    {
        static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), 0.0f, 0.00001f, 1e-30f, 1e30f, 3.4028235e38f, -1.0f, 0.5f};
        const uint8_t pick = Byte();
        if (pick < 10)
            return kSpecial[pick];
        const uint32_t bits = Word();
        float f;
        memcpy(&f, &bits, sizeof f);
        return pick < 128 ? f : static_cast<float>(static_cast<int8_t>(bits & 0xFF)) * 0.25f;
    }
    Vector3f Vector() { return Vector3f(Float(), Float(), Float()); }
    // A unit vector where the bytes give a finite, non-zero one; otherwise as read.
    Vector3f Direction()
    {
        const Vector3f v = Vector();
        const float m = Magnitude(v);
        return std::isfinite(m) && m > 1e-6f ? v / m : v;
    }
    Quaternionf Rotation() { return Quaternionf(Float(), Float(), Float(), Float()); }
};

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
