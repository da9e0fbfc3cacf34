#pragma once
#include <cstddef>
#include <cstdint>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingTypes.h"

// The managed RaycastHit as a native mirror, in its field order: what an
// element of a hit array is built in before it is stored (with the
// collector's barrier: it holds the collider's managed object). 44 bytes on
// the 32-bit target; on 64-bit the reference widens the record to 48.
struct RaycastHitRecord
{
    Vector3f point;
    Vector3f normal;
    uint32_t faceID;
    float distance;
    Vector2f uv;
    ScriptingObjectPtr collider;
};

// The managed RaycastHit's layout, which the element writes rely on: the
// collider after 40 bytes of values, 44 bytes in all on the 32-bit target.
static_assert(offsetof(RaycastHitRecord, collider) == 40, "the collider follows point, normal, face, distance and coordinate");
static_assert(sizeof(void*) != 4 || sizeof(RaycastHitRecord) == 44, "the 32-bit target's RaycastHit is 44 bytes");
static_assert(sizeof(void*) != 8 || sizeof(RaycastHitRecord) == 48, "a 64-bit reference widens the record to 48 bytes");
