#pragma once
// The texture coordinate of a ray hit: it reads the hit mesh's vertex
// channels, so it lives with the meshes (the graphics area), and the physics
// module reaches it through the reader the mesh services install
// (SetRaycastTexcoordFunction, Runtime/Dynamics/PhysicsQuery.h).
#include <cstdint>
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Collider;

// The texture coordinate of a hit on a mesh or terrain collider, (0, 0) for
// any other or when it cannot be read.
Vector2f CalculateRaycastTexcoord(const Collider* collider, const Vector2f& barycentric, const Vector3f& point, uint32_t triangle,
                                  int channel);
