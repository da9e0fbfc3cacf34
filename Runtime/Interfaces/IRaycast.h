#pragma once
// The raycast interface the 3D physics raycaster publishes; null while that
// module is absent.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"

struct BatchedRaycast
{
    uint32_t index;
    Vector3f from;
    Vector3f to;
    float radius;
};

class IRaycast
{
public:
    virtual ~IRaycast() {}
    // True as soon as the box around the segment (grown by the radius)
    // touches one of the count boxes.
    virtual bool IntersectAny(const BatchedRaycast& ray, AABB* boxes, unsigned count);
};

IRaycast* GetRaycastInterface();
void SetRaycastInterface(IRaycast* raycast);
