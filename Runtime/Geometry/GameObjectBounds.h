#pragma once
// Bounds of a game object as its renderer sees them: the world box, the box
// in the object's own space and the eight corners of that box in world
// space. A game object without a renderer (or whose renderer has an empty
// box) has no bounds: the functions give AABB::zero and false.
//
// Main thread only: a renderer whose placement is out of date is brought up
// to date first, as BaseRenderer::GetTransformInfo does.
#include "Runtime/Geometry/AABB.h"

class GameObject;

// The renderer's world box; false (and AABB::zero) without a renderer or
// when the box's extent is zero.
bool CalculateWorldAABB(GameObject& gameObject, AABB& out);
AABB CalculateWorldAABB(GameObject& gameObject);

// The renderer's local box expressed in the game object's own space; false
// (and AABB::zero) without a renderer or when the local box is empty.
bool CalculateLocalAABB(GameObject& gameObject, AABB& out);

// The world-space corners of the renderer's box in bit order (bit 0 of i
// picks max x, bit 1 max y, bit 2 max z). Skinned renderers give the corners
// of their world box (their local box follows the bones, not the object);
// other renderers their local box placed by the renderer's world matrix.
// False without a renderer (corners untouched); otherwise whether the box
// had a non-zero extent.
bool CalculateAABBCornerVertices(GameObject& gameObject, Vector3f corners[8]);
