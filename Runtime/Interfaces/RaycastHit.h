#pragma once
// One ray or sweep hit as the scene queries and the raycast interface
// report it, and the caller's choice about trigger colliders.
#include <cstdint>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Collider;

// The native record. Script arrays take their element layout from the
// managed runtime (offsets and element size are read there); only the
// 32-bit targets keep the 44-byte form byte for byte.
struct RaycastHit
{
    Vector3f point = Vector3f::zero;
    Vector3f normal = Vector3f::zero;
    uint32_t faceID = 0;
    float distance = 0.0f;
    Vector2f uv = Vector2f(0.0f, 0.0f);
    Collider* collider = nullptr;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(RaycastHit) == 44, "the 32-bit targets copy the hit record byte for byte");
#endif

// 0: the physics manager's queries-hit-triggers setting at the time of the
// call; 1: never report triggers; 2: report triggers.
enum QueryTriggerInteraction
{
    kQueryTriggerInteractionUseGlobal = 0,
    kQueryTriggerInteractionIgnore = 1,
    kQueryTriggerInteractionCollide = 2
};
