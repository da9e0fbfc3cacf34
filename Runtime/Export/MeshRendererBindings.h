#pragma once
// The hand-written bodies of the native calls of KorviEngine.MeshFilter,
// KorviEngine.MeshRenderer, KorviEngine.SkinnedMeshRenderer, the mesh
// look-up of KorviEngine.CombineInstance and the two native steps of
// KorviEngine.StaticBatchingUtility (rows of the graphics export's table,
// artifacts/generated/common/runtime/GraphicsBindings.table). Meshes named
// by instance IDs are taken only when the object is a mesh. Main thread
// only (the thunks check); bodies record their exception, the thunk raises it.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

// The script records of the static-batching steps: no pointers, so the same
// 108 and 80 bytes on every target.
struct ScriptingMeshInstance
{
    int32_t meshInstanceID;
    int32_t rendererInstanceID;
    int32_t additionalVertexStreamsMeshInstanceID;
    Matrix4x4f transform;
    Vector4f lightmapScaleOffset;
    Vector4f realtimeLightmapScaleOffset;
};
static_assert(sizeof(ScriptingMeshInstance) == 108, "the script record of a batched mesh is 108 bytes");

struct ScriptingSubMeshInstance
{
    int32_t meshInstanceID;
    int32_t vertexOffset;
    int32_t gameObjectInstanceID;
    int32_t subMeshIndex;
    Matrix4x4f transform;
};
static_assert(sizeof(ScriptingSubMeshInstance) == 80, "the script record of a batched sub-mesh is 80 bytes");

namespace MeshRendererBindings
{
    ScriptingObjectPtr WrapMesh(const Mesh* mesh);

    void SetSharedMesh(MeshFilter& self, ScriptingObjectPtr mesh);
    ScriptingObjectPtr GetInstantiatedMesh(MeshFilter& self);

    ScriptingArrayPtr GetBones(const SkinnedMeshRenderer& self, ScriptingExceptionRecord& exception);
    // Null elements and a null array stand for no bone and no bones.
    void SetBones(SkinnedMeshRenderer& self, ScriptingArrayPtr bones, ScriptingExceptionRecord& exception);
    void SetRootBone(SkinnedMeshRenderer& self, ScriptingObjectPtr transform);
    AABB GetLocalBounds(SkinnedMeshRenderer& self);
    void BakeMesh(SkinnedMeshRenderer& self, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception);

    // 0 and IDs of objects that are no mesh give null.
    ScriptingObjectPtr InternalGetMesh(int instanceID);
    // A new mesh holding the records' vertices.
    ScriptingObjectPtr InternalCombineVertices(ScriptingArrayPtr meshes, ICallString meshName, ScriptingExceptionRecord& exception);
    // The records' triangles into the combined mesh, which is then kept on
    // the device only; a null mesh raises NullReferenceException.
    void InternalCombineIndices(ScriptingArrayPtr subMeshes, ScriptingObjectOfType<Mesh> combinedMesh, ScriptingExceptionRecord& exception);
}
