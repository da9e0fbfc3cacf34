#pragma once
// The hand-written bodies of the Cloth script API, whose export function is
// generated from artifacts/generated/common/modules/Physics/ClothBindings.table.
// The cloth lives with the skinned meshes it moves (the graphics area), above
// the physics module, so these join the graphics library.
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingTypes.h"

namespace Korvi { class Cloth; }


namespace ClothScriptBindings
{
    // Cloth.vertices and Cloth.normals: a new Vector3 array copied from the
    // cloth's particles (in its root bone's frame), empty without a made
    // cloth; later steps do not change it.
    ScriptingArrayPtr Cloth_GetVertices(Korvi::Cloth& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Cloth_GetNormals(Korvi::Cloth& self, ScriptingExceptionRecord& exception);
    // Cloth.coefficients: one ClothSkinningCoefficient per particle. The
    // setter takes an array of exactly the cloth's count; another length
    // (or null) logs "Number of coefficients must match number of
    // vertices!" and changes nothing.
    ScriptingArrayPtr Cloth_GetCoefficients(Korvi::Cloth& self, ScriptingExceptionRecord& exception);
    void Cloth_SetCoefficients(Korvi::Cloth& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    // Cloth.capsuleColliders and Cloth.sphereColliders: the stored references
    // as managed objects, null where one no longer resolves. The setters
    // take the array first (null raises NullReferenceException
    // "capsuleColliders array is null" / "sphereColliders array is null",
    // even on a destroyed cloth), then the cloth; a null or destroyed
    // element is stored as no reference. The cloth sets its colliders up
    // again.
    ScriptingArrayPtr Cloth_GetCapsuleColliders(Korvi::Cloth& self, ScriptingExceptionRecord& exception);
    void Cloth_SetCapsuleColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr Cloth_GetSphereColliders(Korvi::Cloth& self, ScriptingExceptionRecord& exception);
    void Cloth_SetSphereColliders(ScriptingObjectPtr self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
}
