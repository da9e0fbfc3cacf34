#pragma once
// The hand-written bodies of KorviEngine.Renderer's and
// KorviEngine.MaterialPropertyBlock's native calls (rows of
// artifacts/generated/common/runtime/GraphicsBindings.table): the material
// slots, bounds, the static-batch warning, property blocks, and the block's
// reference-counted sheet. Each records its exception and returns; the
// thunk raises it. Main thread only, but for DestroyBlock (the finalizer's).
#include <cstdint>
#include <string>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"

namespace RendererBindings
{
    // A stored reference as the class it must be: anything else is none.
    Transform* ResolveTransform(PPtr<Transform> reference);
    GameObject* ResolveGameObject(PPtr<GameObject> reference);

    // The renderer's own instance of the slot's material, made on first use and assigned to the slot.
    Material* GetAndAssignInstantiatedMaterial(Renderer& self, int index);
    // At least one slot; the first holds the material (null for none).
    void SetFirstMaterial(Renderer& self, Material* material);
    ScriptingObjectPtr GetSharedMaterial(Renderer& self);
    ScriptingArrayPtr GetMaterials(Renderer& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetSharedMaterials(Renderer& self, ScriptingExceptionRecord& exception);
    void SetMaterials(Renderer& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    void SetSubsetIndex(Renderer& self, int index, int subset);
    AABB GetBounds(Renderer& self);
    void SetLightmapScaleOffset(Renderer& self, const Vector4f& value);
    void SetPropertyBlock(Renderer& self, ShaderPropertySheet* properties);
    void GetPropertyBlock(Renderer& self, ScriptingObjectWithIntPtrField<ShaderPropertySheet> dest, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetSortingLayerName(Renderer& self);
    // Fills a List<ReflectionProbeBlendInfo> with the probes that affect the
    // renderer and their weights; its item array is reused when long enough.
    void GetClosestReflectionProbesInternal(Renderer& self, ScriptingObjectPtr result, ScriptingExceptionRecord& exception);
}

namespace PropertyBlockBindings
{
    // Releases a sheet already in the field: a second InitBlock loses nothing.
    void InitBlock(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // Any thread (the finalizer's): the field is emptied in one atomic
    // exchange before the release, so a second Dispose or a finalizer after
    // Dispose finds nothing.
    void DestroyBlock(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    void SetTexture(ShaderPropertySheet& self, int nameID, ScriptingObjectOfType<Texture> value, ScriptingExceptionRecord& exception);
    void SetFloatArray(ShaderPropertySheet& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetVectorArray(ShaderPropertySheet& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetMatrixArray(ShaderPropertySheet& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    // The stored value of that type; 0, zeros, the identity or null when there is none.
    float GetFloat(const ShaderPropertySheet& self, int nameID);
    Vector4f GetVector(const ShaderPropertySheet& self, int nameID);
    Matrix4x4f GetMatrix(const ShaderPropertySheet& self, int nameID);
    ScriptingObjectPtr GetTexture(const ShaderPropertySheet& self, int nameID);
}
