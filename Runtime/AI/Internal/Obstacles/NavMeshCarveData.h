#pragma once
// The world-space record of one obstacle as carving and the shape routines
// receive it: its shape, centre, half sizes along its own axes, those axes,
// and its world bounds. Copied by value.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"

enum NavMeshObstacleShape
{
    kObstacleShapeCapsule = 0,
    kObstacleShapeBox = 1
};

struct NavMeshCarveData
{
    int shape = kObstacleShapeCapsule;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f extents = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f xAxis = Vector3f(1.0f, 0.0f, 0.0f);
    Vector3f yAxis = Vector3f(0.0f, 1.0f, 0.0f);
    Vector3f zAxis = Vector3f(0.0f, 0.0f, 1.0f);
    MinMaxAABB bounds;
};
