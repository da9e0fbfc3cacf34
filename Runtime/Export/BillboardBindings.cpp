/*
 * Fills meshes and material properties from the shared data of a billboard asset. The render mesh
 * carries the outline in texture coordinates and leaves its positions at zero, while the preview
 * mesh gets real corners and can be seen from both sides. Each function resolves its managed
 * arguments first and records an exception before anything is written if one of them is null.
 */
#include "Runtime/Export/BillboardBindings.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
    // Sub-mesh 0 takes the triangles, so the mesh needs at least one.
    void SetTriangles(Mesh& mesh, const uint16_t* indices, size_t count)
    {
        // A mesh that already has sub-meshes keeps them; only the first one gets new indices.
        if (mesh.GetSubMeshCount() == 0)
            mesh.SetSubMeshCount(1, false);
        mesh.SetIndices(indices, count, 0, kPrimitiveTriangles, true);
    }
}

namespace BillboardBindings
{
    void MakeRenderMesh(BillboardAsset& self, ScriptingObjectOfType<Mesh> mesh, float a, float b, float c, ScriptingExceptionRecord& exception)
    {
        Mesh* target = mesh.GetPtr();
        if (target == nullptr)
        {
            exception.NullObject();
            return;
        }
        const SharedBillboardData& data = self.GetData();
        const size_t n = data.vertices.size();
        // All positions are the origin, so the mesh has no extent of its own until something
        // places its corners from the two UV sets.
        dynamic_array<Vector3f> positions(n, Vector3f::zero, kMemTempAlloc);
        dynamic_array<ColorRGBA32> colors(n, ColorRGBA32(0, 0, 0, 0), kMemTempAlloc);
        dynamic_array<Vector4f> parameters(n, Vector4f(a, b, c, 0.0f), kMemTempAlloc);
        // Positions go first because they set the vertex count that the other channels have to
        // match.
        target->SetVertices(positions.data(), n);
        target->SetColors(colors.data(), n);
        target->SetUv(0, data.vertices.data(), n);
        // Each vertex carries the same four floats: a, b, c and 0.
        target->SetUv(1, reinterpret_cast<const float*>(parameters.data()), 4, n);
        SetTriangles(*target, data.indices.data(), data.indices.size());
    }

    void MakePreviewMesh(BillboardAsset& self, ScriptingObjectOfType<Mesh> mesh, ScriptingExceptionRecord& exception)
    {
        Mesh* target = mesh.GetPtr();
        if (target == nullptr)
        {
            exception.NullObject();
            return;
        }
        const SharedBillboardData& data = self.GetData();
        const size_t n = data.vertices.size();
        const size_t k = data.indices.size();
        // Twice the vertices: the first n face forward, and the copies from n on face back. They
        // cannot be shared because their normals differ.
        dynamic_array<Vector3f> positions(2 * n, Vector3f::zero, kMemTempAlloc);
        dynamic_array<Vector3f> normals(2 * n, Vector3f::zero, kMemTempAlloc);
        for (size_t i = 0; i < n; i++)
        {
            const Vector2f& corner = data.vertices[i];
            // Centred across and raised by the bottom offset: with width 4, bottom 0.5 and height
            // 2, the corner (0.25, 0.5) lands at (-1, 1.5).
            positions[i] = positions[i + n] = Vector3f((corner.x - 0.5f) * data.width, data.bottom + corner.y * data.height, 0.0f);
            normals[i] = Vector3f(0.0f, 0.0f, 1.0f);
            normals[i + n] = Vector3f(0.0f, 0.0f, -1.0f);
        }
        dynamic_array<uint16_t> indices(2 * k, uint16_t(0), kMemTempAlloc);
        for (size_t i = 0; i < k; i++)
            indices[i] = data.indices[i];
        // The back faces use the back-facing copies, wound the other way.
        for (size_t t = 0; t + 2 < k; t += 3)
        {
            // With n = 4 the triangle 0, 1, 2 becomes 6, 5, 4.
            indices[k + t] = uint16_t(data.indices[t + 2] + n);
            indices[k + t + 1] = uint16_t(data.indices[t + 1] + n);
            indices[k + t + 2] = uint16_t(data.indices[t] + n);
        }
        target->SetVertices(positions.data(), positions.size());
        target->SetNormals(normals.data(), normals.size());
        SetTriangles(*target, indices.data(), indices.size());
    }

    void MakeMaterialProperties(ScriptingObjectPtr self, ScriptingObjectWithIntPtrField<ShaderPropertySheet> block, ScriptingObjectOfType<Camera> camera,
                                ScriptingExceptionRecord& exception)
    {
        ShaderPropertySheet* sheet = block.GetPtr();
        if (sheet == nullptr)
        {
            exception.Null("GetRef");
            return;
        }
        const Camera* view = camera.GetPtr();
        const BillboardAsset* asset = ScriptingObjectOfType<BillboardAsset>(self).GetPtr();
        if (view == nullptr || asset == nullptr)
        {
            exception.NullObject();
            return;
        }
        // Without a batch manager the sheet stays as it was, and no exception is recorded.
        if (const BillboardBatchManager* manager = BillboardBatchManager::Get())
            manager->MakeTempProperties(*sheet, *view, asset->GetData());
    }
}
