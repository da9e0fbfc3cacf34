#pragma once
// The hand-written bodies of KorviEngine.Mesh's native calls (rows of
// artifacts/generated/common/runtime/MeshBindings.table). Channels, indices
// and blend shapes go through the mesh's script helpers
// (Runtime/Graphics/Mesh/MeshScriptingHelpers.h), which check every number a
// script hands in; the bodies here unwrap the managed arrays and lists
// into element pointers and lengths. Rows on a mesh that is not readable do
// nothing (RecalculateBounds and RecalculateNormals say so). Main thread
// only (the thunks check); bodies record their exception, the thunk raises it.
#include <cstdint>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

// A combine instance as scripts lay it out: no pointers, so the same 72
// bytes on every target.
struct ScriptingCombineInstance
{
    int32_t meshInstanceID;
    int32_t subMeshIndex;
    Matrix4x4f transform;
};
static_assert(sizeof(ScriptingCombineInstance) == 72, "the script record of a combine instance is 72 bytes");

namespace MeshBindings
{
    void Create(ScriptingObjectOfType<Mesh> mono, ScriptingExceptionRecord& exception);

    void PrintErrorCantAccessMesh(const Mesh& self, int channel, ScriptingExceptionRecord& exception);
    void PrintErrorCantAccessMeshForIndices(const Mesh& self);
    // The mesh may be null: the log entry then names no object.
    void PrintErrorBadSubmeshIndexTriangles(ScriptingObjectPtr self);
    void PrintErrorBadSubmeshIndexIndices(ScriptingObjectPtr self);

    void SetArrayForChannelImpl(Mesh& self, int channel, int type, int dimension, ScriptingObjectPtr values, int count,
                                ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetAllocArrayFromChannelImpl(const Mesh& self, int channel, int type, int dimension, ScriptingExceptionRecord& exception);
    void GetArrayFromChannelImpl(const Mesh& self, int channel, int type, int dimension, ScriptingObjectPtr values,
                                 ScriptingExceptionRecord& exception);
    // False for -1 and for numbers that are no channel.
    bool HasChannel(const Mesh& self, int channel);

    // A managed List<T>: its count set (within its array), its array read.
    void ResizeList(ScriptingObjectPtr list, int size, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr ExtractArrayFromList(ScriptingObjectPtr list, ScriptingExceptionRecord& exception);

    ScriptingArrayPtr GetTrianglesImpl(const Mesh& self, int subMesh, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetIndicesImpl(const Mesh& self, int subMesh, ScriptingExceptionRecord& exception);
    void SetTrianglesImpl(Mesh& self, int subMesh, ScriptingArrayPtr triangles, int count, bool calculateBounds, ScriptingExceptionRecord& exception);
    void SetIndicesImpl(Mesh& self, int subMesh, int topology, ScriptingArrayPtr indices, int count, bool calculateBounds,
                        ScriptingExceptionRecord& exception);

    int GetBlendShapeCount(const Mesh& self);
    ScriptingStringPtr GetBlendShapeName(const Mesh& self, int shapeIndex, ScriptingExceptionRecord& exception);
    void GetBlendShapeFrameVertices(const Mesh& self, int shapeIndex, int frameIndex, ScriptingArrayPtr deltaVertices, ScriptingArrayPtr deltaNormals,
                                    ScriptingArrayPtr deltaTangents, ScriptingExceptionRecord& exception);
    void AddBlendShapeFrame(Mesh& self, ICallString name, float weight, ScriptingArrayPtr deltaVertices, ScriptingArrayPtr deltaNormals,
                            ScriptingArrayPtr deltaTangents, ScriptingExceptionRecord& exception);
    int GetBlendShapeIndex(const Mesh& self, ICallString name, ScriptingExceptionRecord& exception);

    void RecalculateBounds(Mesh& self, ScriptingExceptionRecord& exception);
    void RecalculateNormals(Mesh& self, ScriptingExceptionRecord& exception);
    // 0 with an error for a sub-mesh outside the mesh.
    int GetTopology(const Mesh& self, int subMesh, ScriptingExceptionRecord& exception);
    void SetSubMeshCount(Mesh& self, int count, ScriptingExceptionRecord& exception);

    // Instance IDs that name no mesh (another class, or nothing) stand for
    // no mesh; the list of engine records is gone before anything is raised.
    void CombineMeshes(Mesh& self, ScriptingArrayPtr combine, bool mergeSubMeshes, bool useMatrices, ScriptingExceptionRecord& exception);
    // The mesh of an instance ID, or null when it names something else.
    const Mesh* MeshFromInstanceID(int instanceID);

    ScriptingArrayPtr GetBoneWeights(const Mesh& self, ScriptingExceptionRecord& exception);
    void SetBoneWeights(Mesh& self, ScriptingArrayPtr weights, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetBindposes(const Mesh& self, ScriptingExceptionRecord& exception);
    void SetBindposes(Mesh& self, ScriptingArrayPtr poses, ScriptingExceptionRecord& exception);
    void MarkDynamic(Mesh& self);
    void UploadMeshData(Mesh& self, bool markNoLongerReadable);
}
