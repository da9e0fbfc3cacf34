#pragma once
// Shared internals of the physics kit layer: the live foundation, error and
// allocation routing, the call recorder.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include "External/PhysX/PxKitBackend.h"
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx
{
namespace kit
{
constexpr PxReal kPi = 3.14159265f;

// Errors of the layer go to the engine's error callback (when a foundation
// lives and the code is in its mask).
void ReportError(PxErrorCode::Enum code, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define KIT_ERROR(code, ...) ::korvipx::kit::ReportError(code, __FILE__, __LINE__, __VA_ARGS__)
// A setter's refusal of a value that is not finite or out of its range: the
// engine hears of it and the old value stays.
#define KIT_REFUSE_IF(cond, what)                                                                       \
    do                                                                                                  \
    {                                                                                                   \
        if (cond)                                                                                       \
        {                                                                                               \
            KIT_ERROR(PxErrorCode::eINVALID_PARAMETER, "%s: the value is not finite or valid", what); \
            return;                                                                                     \
        }                                                                                               \
    } while (0)

void* Allocate(size_t size, const char* typeName);
void Deallocate(void* ptr);

template <class T, class... Args>
T* New(Args&&... args)
{
    void* mem = Allocate(sizeof(T), "korvipx");
    return mem ? new (mem) T(std::forward<Args>(args)...) : nullptr;
}
template <class T>
void Delete(T* object)
{
    if (object)
    {
        object->~T();
        Deallocate(object);
    }
}

// Standard containers of the layer allocate through the engine's allocator.
template <class T>
struct Allocator
{
    typedef T value_type;
    Allocator() = default;
    template <class U> Allocator(const Allocator<U>&) {}
    T* allocate(size_t n)
    {
        void* p = kit::Allocate(n * sizeof(T), "korvipx container");
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { kit::Deallocate(p); }
    template <class U> bool operator==(const Allocator<U>&) const { return true; }
    template <class U> bool operator!=(const Allocator<U>&) const { return false; }
};

// Copies the items from `start` on into the engine's buffer of `size`
// entries; how many were copied.
template <class Items, class T>
PxU32 CopyItems(const Items& items, T** buffer, PxU32 size, PxU32 start = 0)
{
    PxU32 n = 0;
    for (size_t i = start; i < items.size() && n < size; ++i)
        buffer[n++] = items[i];
    return n;
}

// Objects the physics object owns: whatever the engine has not released
// when it releases the physics object goes with it (scenes first).
enum class OwnedOrder { eSCENE = 0, eJOINT = 1, eACTOR = 2, eMESH = 3 };
void Track(void* object, OwnedOrder order, void (*destroy)(void*));
void Untrack(void* object);

// Recording fake.
bool Recording();
void Record(const std::string& line);
// True (and counts down) when the recorder scripts a failure of `call`.
bool ScriptedFailure(const char* call);
PxU32 ScriptedContactsPerPair();
std::string Str(const PxVec3& v);
std::string Str(const PxTransform& t);
std::string Str(const PxFilterData& d);
std::string Str(PxReal f);
std::string Str(const void* p);
#define KIT_RECORD(text) do { if (::korvipx::kit::Recording()) ::korvipx::kit::Record(text); } while (0)

// Combined friction or restitution of two materials: the larger mode wins.
PxReal CombineMaterials(PxReal a, PxCombineMode::Enum modeA, PxReal b, PxCombineMode::Enum modeB);

inline bool Finite(PxReal f) { return std::isfinite(f); }

// The smallest bounds that hold both.
inline PxBounds3 Union(const PxBounds3& a, const PxBounds3& b)
{
    return PxBounds3(PxVec3(std::min(a.minimum.x, b.minimum.x), std::min(a.minimum.y, b.minimum.y), std::min(a.minimum.z, b.minimum.z)),
                     PxVec3(std::max(a.maximum.x, b.maximum.x), std::max(a.maximum.y, b.maximum.y), std::max(a.maximum.z, b.maximum.z)));
}
} // namespace kit
} // namespace korvipx
