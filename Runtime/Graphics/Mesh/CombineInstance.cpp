/*
 * Supplies the per-part steps of combining meshes: checking a part, choosing which of its two
 * meshes provides a channel, and writing its moved triangle indices.
 */
#include "Runtime/Graphics/Mesh/CombineInstance.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Utilities/LogAssert.h"

bool IsCombineInstanceValid(const CombineInstance& instance)
{
    if (instance.mesh == nullptr || instance.mesh->GetVertexCount() == 0)
        return false;
    if (instance.subMeshIndex < 0 || uint32_t(instance.subMeshIndex) >= instance.mesh->GetSubMeshCount())
        return false;
    return instance.additionalVertexStreams == nullptr || instance.additionalVertexStreams->GetVertexCount() == instance.mesh->GetVertexCount();
}

bool GetMeshForChannel(const CombineInstance& instance, int channel, const Mesh*& out)
{
    if (instance.additionalVertexStreams != nullptr && channel >= 0 && channel < kShaderChannelCount &&
        instance.additionalVertexStreams->GetVertexData().HasChannel(channel))
        out = instance.additionalVertexStreams;
    else
        out = instance.mesh;
    return IsCombineInstanceValid(instance);
}

uint32_t ExtractMeshIndices(dynamic_array<uint32_t>& out, const CombineInstance& instance, bool useInstanceOffset,
                            uint32_t& runningVertexOffset, uint16_t* destination)
{
    out.clear();
    const Mesh* mesh = instance.mesh;
    if (mesh == nullptr || instance.subMeshIndex < 0 || uint32_t(instance.subMeshIndex) >= mesh->GetSubMeshCount())
        return 0;
    // Held in 64 bits so that adding the vertex count to a large 32-bit offset cannot wrap past
    // the limit check.
    const uint64_t base = useInstanceOffset ? instance.vertexOffset : runningVertexOffset;
    // Moved indices are stored as 16 bits: a part ending past the mesh
    // limit would wrap them onto other parts' vertices.
    if (base + mesh->GetVertexCount() > kMeshMaxVertexCount)
    {
        ErrorStringObject("Combining meshes failed: the combined mesh would have more than 65535 vertices.", mesh);
        return 0;
    }
    // Advances by the whole mesh, not just the sub-mesh, and also when the instance's own offset
    // is used.
    runningVertexOffset += mesh->GetVertexCount();
    mesh->GetTriangles(out, uint32_t(instance.subMeshIndex));
    const Matrix4x4f& m = instance.transform;
    const Vector3f c0(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0));
    const Vector3f c1(m.Get(0, 1), m.Get(1, 1), m.Get(2, 1));
    const Vector3f c2(m.Get(0, 2), m.Get(1, 2), m.Get(2, 2));
    // The sign of this triple product is the sign of the 3x3 determinant. Scaling x by -1 gives
    // -1, so the part counts as mirrored; translation plays no role.
    const bool mirrored = Dot(c2, Cross(c0, c1)) < 0.0F;
    const size_t n = out.size();
    // Reading backwards flips every triangle and also their order: with base 10, indices 0 1 2 3 4
    // 5 become 15 14 13 12 11 10.
    for (size_t i = 0; i < n; i++)
        destination[i] = static_cast<uint16_t>(base + out[mirrored ? n - 1 - i : i]);
    return static_cast<uint32_t>(n);
}
