#pragma once
// The built-in primitive meshes that have no stored source: "New-Plane.fbx",
// "New-Sphere.fbx", "New-Capsule.fbx" and "New-Cylinder.fbx", generated
// here as the primitives' colliders expect them (around the origin: the
// plane 10 × 10 in the xz plane facing +y, the sphere of radius 0.5, the
// capsule and the cylinder of radius 0.5 and height 2 along y), wound
// clockwise as seen from outside, as the engine's front faces are.
#include <cstdint>
#include <vector>
#include "Runtime/Math/Vector3.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

// The rows in the engine's resource table.
enum
{
    kBuiltinCylinderMeshFileID = 10206,
    kBuiltinSphereMeshFileID = 10207,
    kBuiltinCapsuleMeshFileID = 10208,
    kBuiltinPlaneMeshFileID = 10209
};

struct BuiltinPrimitiveGeometry
{
    const char* name;
    std::vector<Vector3f> positions;
    std::vector<uint16_t> indices;
};

BuiltinPrimitiveGeometry MakeBuiltinPlaneGeometry();
BuiltinPrimitiveGeometry MakeBuiltinSphereGeometry();
BuiltinPrimitiveGeometry MakeBuiltinCapsuleGeometry();
BuiltinPrimitiveGeometry MakeBuiltinCylinderGeometry();

// Appends the four meshes' rows.
void AppendBuiltinPrimitiveMeshRows(std::vector<BuiltinResourceRow>& rows);
