#pragma once
// World-space values of a hierarchy slot, computed on demand from the local
// poses by walking parent slots up to the root (one step per ancestor, no
// allocation, no Transform object touched), and the writes of local poses
// from world-space or Euler input. Reads take a TransformAccessReadOnly,
// writes a TransformAccess; every write answers whether a stored value
// changed and sets the has-changed flags of the slot's subtree when it did.
// Messages are the Transform's business, not these functions'.
#include "Runtime/Graphics/Transform/TransformHierarchy.h"

// --- reads ---
math::_float3 CalculateGlobalPosition(TransformAccessReadOnly access);
math::_float4 CalculateGlobalRotation(TransformAccessReadOnly access);
void CalculateGlobalPositionAndRotation(TransformAccessReadOnly access, math::_float3& position, math::_float4& rotation);
// Rotation times scale of the slot and its ancestors.
math::float3x3 CalculateGlobalRS(TransformAccessReadOnly access);
// The world scale (and shear) in the slot's own rotated frame.
math::float3x3 CalculateGlobalSM(TransformAccessReadOnly access);
math::affineX CalculateGlobalMatrix(TransformAccessReadOnly access);
math::affineX CalculateGlobalMatrixNoScale(TransformAccessReadOnly access);
math::affineX CalculateInverseGlobalMatrixNoScale(TransformAccessReadOnly access);

math::_float3 TransformPoint(TransformAccessReadOnly access, math::_float3 p);
math::_float3 TransformVector(TransformAccessReadOnly access, math::_float3 v);
// Rotation and the ancestors' mirroring only.
math::_float3 TransformDirection(TransformAccessReadOnly access, math::_float3 d);
// Scale components below 1e-9 in magnitude divide by 1.
math::_float3 InverseTransformPosition(TransformAccessReadOnly access, math::_float3 p);
math::_float3 InverseTransformVector(TransformAccessReadOnly access, math::_float3 v);
math::_float3 InverseTransformDirection(TransformAccessReadOnly access, math::_float3 d, bool applyOwnMirror);
math::_float4 InverseTransformRotation(TransformAccessReadOnly access, math::_float4 r);

int32_t GetAllChildrenCount(TransformAccessReadOnly access);
// The scale bits ORed and the odd-negative bit XORed over the slot and its
// ancestors; uniform is dropped when non-uniform is set.
int32_t CalculateHierarchyTransformType(TransformAccessReadOnly access);

// Local rotation as Euler angles in degrees.
math::_float3 GetLocalEulerDegrees(TransformAccessReadOnly access, int order);

// --- writes ---
bool SetLocalT(TransformAccess access, math::_float3 t);
// Normalised first: (0, 0, 0, 1) when the squared length is at most 1e-30.
bool SetLocalR(TransformAccess access, math::_float4 q);
bool SetLocalS(TransformAccess access, math::_float3 s);
bool SetGlobalT(TransformAccess access, math::_float3 p);
bool SetGlobalR(TransformAccess access, math::_float4 q);
bool SetLocalEuler(TransformAccess access, math::_float3 degrees, int order);
bool RotateAround(TransformAccess access, math::_float3 axis, float angle);
// Local values that give the world position, rotation and scale matrix
// (scale matrix in the rotated frame, as CalculateGlobalSM gives it); shear
// a parent's non-uniform scale would need is dropped.
bool SetGlobalMatrixLossy(TransformAccess access, math::_float3 position, math::_float4 rotation, const math::float3x3& scale);
