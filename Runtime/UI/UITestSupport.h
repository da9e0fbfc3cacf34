#pragma once
// Fixtures of the canvas UI tests: a null device whose mapped buffers sit
// between canary bytes (any write outside a mapping is reported when the
// mapping ends), meshes of coloured quads as shared mesh data, live
// materials, and instructions filled as a canvas renderer's sync would.
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <vector>
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/UIInstruction.h"
#include "Runtime/UI/UIJobs.h"

namespace UITest
{
    // Every test file that includes this gets the object system.
    inline testing::Environment* const s_Environment = AddMeshTestEnvironmentOnce();

    // The guard has this length on both sides, so a stray write is noticed only when it lands
    // within 64 bytes of the mapping.
    const size_t kCanaryBytes = 64;
    const uint8_t kCanary = 0xA5;

    class CanaryDevice : public GfxDeviceNull
    {
    public:
        void* BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size) override
        {
            // The base device decides first; when it refuses, no mapping is recorded and a later
            // EndBufferWrite finds nothing to check.
            if (GfxDeviceNull::BeginBufferWrite(buffer, offset, size) == nullptr)
                return nullptr;
            // There is one record per buffer, so a second begin before the end replaces the first
            // mapping's bytes.
            Mapping& m = m_Mappings[buffer];
            m.offset = offset;
            // A 100-byte mapping takes 228 bytes: 64 of canary, 100 for the caller, 64 of canary.
            m.bytes.assign(size + 2 * kCanaryBytes, kCanary);
            // The mapping starts with the buffer's bytes, as a real mapping would.
            const std::vector<uint8_t>& data = static_cast<GfxBufferNull*>(buffer)->data;
            std::memcpy(m.bytes.data() + kCanaryBytes, data.data() + offset, size);
            mapCount++;
            return m.bytes.data() + kCanaryBytes;
        }
        void EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten) override
        {
            GfxDeviceNull::EndBufferWrite(buffer, bytesWritten);
            std::map<GfxBuffer*, Mapping>::iterator it = m_Mappings.find(buffer);
            if (it == m_Mappings.end())
                return;
            const std::vector<uint8_t>& bytes = it->second.bytes;
            // Recovers the mapped size from the block, 228 - 128 = 100 in the same example;
            // bytesWritten plays no part in the check or the copy.
            const size_t size = bytes.size() - 2 * kCanaryBytes;
            for (size_t i = 0; i < kCanaryBytes; i++)
                if (bytes[i] != kCanary || bytes[kCanaryBytes + size + i] != kCanary)
                    canaryBroken = true;
            std::vector<uint8_t>& data = static_cast<GfxBufferNull*>(buffer)->data;
            // Jobs wrote to the side block, so the buffer itself changes only here. Without this
            // copy Vertices and Indices would return the old contents.
            std::memcpy(data.data() + it->second.offset, bytes.data() + kCanaryBytes, size);
            m_Mappings.erase(it);
        }
        void UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size, const void* data,
                          unsigned int flags) override
        {
            GfxDeviceNull::UpdateBuffer(buffer, mode, label, size, data, flags);
            // Counts each UpdateBuffer call, including one that keeps the size.
            resizeCount++;
        }

        // Stays set once raised, so a single test in TearDown covers the mappings ended during the
        // whole test.
        bool canaryBroken = false;
        int mapCount = 0;
        int resizeCount = 0;

    private:
        struct Mapping
        {
            unsigned offset = 0;
            std::vector<uint8_t> bytes;
        };
        std::map<GfxBuffer*, Mapping> m_Mappings;
    };

    // Quads with position, colour and uv0; quad q spans rects[q], at z.
    struct QuadMesh
    {
        SharedMeshData* data = nullptr; // one reference held by the fixture
        dynamic_array<SubMesh> subMeshes{kMemTempAlloc};
    };

    // The returned data outlives the local holder through the reference acquired below, which the
    // caller must pass to Keep or release. Indices are 16-bit, so 16384 quads are the limit: the
    // last corner is then 4 * 16383 + 3 = 65535.
    inline QuadMesh MakeQuads(const std::vector<Rectf>& rects, bool oneSubMeshPerQuad, ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255),
                              float z = 0)
    {
        MeshHolder holder;
        const uint32_t count = uint32_t(rects.size());
        holder->ResizeVertices(4 * count, MeshTestMasks::kPos | MeshTestMasks::kColor | MeshTestMasks::kUV0);
        VertexData& vd = holder->GetWritableVertexData();
        std::vector<uint16_t> indices;
        for (uint32_t q = 0; q < count; q++)
        {
            const Rectf& r = rects[q];
            // Corners run (min, min), (min x, max y), (max, max), (max x, min y); the uv0
            // expression below follows that order with (0,0), (0,1), (1,1), (1,0).
            const Vector3f corners[4] = {Vector3f(r.x, r.y, z), Vector3f(r.x, r.GetYMax(), z), Vector3f(r.GetXMax(), r.GetYMax(), z),
                                         Vector3f(r.GetXMax(), r.y, z)};
            for (uint32_t c = 0; c < 4; c++)
            {
                vd.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[4 * q + c] = corners[c];
                vd.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[4 * q + c] = color;
                vd.MakeStrideIterator<Vector2f>(kShaderChannelTexCoord0)[4 * q + c] = Vector2f(c >= 2 ? 1.0F : 0.0F, c == 1 || c == 2 ? 1.0F : 0.0F);
            }
            const uint16_t base = uint16_t(4 * q);
            // Two triangles share the diagonal. Quad 1 gives 4 5 6 and 6 7 4: indices count from
            // the start of the mesh, not from the sub-mesh's first vertex.
            const uint16_t quad[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2), uint16_t(base + 3), base};
            indices.insert(indices.end(), quad, quad + 6);
        }
        holder->SetIndexBuffer(indices.data(), uint32_t(indices.size()));
        QuadMesh mesh;
        mesh.data = holder->AcquireSharedMeshData();
        // With no rectangles, the per-quad form yields no sub-mesh, while the joined form still
        // yields one with zero counts.
        const uint32_t subMeshes = oneSubMeshPerQuad ? count : 1;
        for (uint32_t s = 0; s < subMeshes; s++)
        {
            SubMesh sm;
            sm.firstVertex = oneSubMeshPerQuad ? 4 * s : 0;
            sm.vertexCount = oneSubMeshPerQuad ? 4 : 4 * count;
            // Six 16-bit indices take 12 bytes, so quad 2 starts at byte 24.
            sm.firstByte = oneSubMeshPerQuad ? 12 * s : 0;
            sm.indexCount = oneSubMeshPerQuad ? 6 : 6 * count;
            sm.trianglesFirstByte = sm.firstByte;
            sm.trianglesIndexCount = sm.indexCount;
            mesh.subMeshes.push_back(sm);
        }
        return mesh;
    }

    // Fills the record as the renderer's first sync does: materials,
    // vertex data, bounds, identity transform, world rect.
    inline void FillInstruction(UI::UIInstruction& instruction, const QuadMesh& mesh, const std::vector<Material*>& materials,
                                const MinMaxAABB& bounds, TextureID texture = TextureID(1))
    {
        dynamic_array<PPtr<Material> > pptrs(kMemTempAlloc);
        for (Material* m : materials)
            pptrs.push_back(PPtr<Material>(m));
        UI::DoSyncMaterials(instruction, pptrs, mesh.subMeshes, texture, TextureID(), Vector4f(0.5F, 0.25F, 2, 4), false);
        UI::DoSyncVertexData(instruction, mesh.subMeshes, mesh.data, pptrs);
        UI::DoSyncBounds(instruction, bounds);
        UI::DoSyncTransform(instruction, Matrix4x4f::identity);
        // Gets nothing but the record, so it depends on what the earlier syncs stored and stays
        // last.
        UI::DoSyncWorldRect(instruction);
    }

    // The box has no depth; it fits a quad that MakeQuads placed at the same z.
    inline MinMaxAABB RectBounds(const Rectf& r, float z = 0) { return MinMaxAABB(Vector3f(r.x, r.y, z), Vector3f(r.GetXMax(), r.GetYMax(), z)); }

    class UIFixture : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
        }
        void TearDown() override
        {
            m_Batches.Destroy();
            for (QuadMesh& mesh : m_Meshes)
            {
                EXPECT_EQ(mesh.data->GetRefCount(), 1) << "a build kept or lost a vertex-data reference";
                mesh.data->Release(kMemVertexData);
            }
            for (Material* m : m_Materials)
                DestroySingleObject(m);
            EXPECT_FALSE(m_Device.canaryBroken) << "a job wrote outside its mapped buffer";
            SetGfxDevice(m_Previous);
        }
        Material* NewMaterial()
        {
            m_Materials.push_back(ProduceForTests<Material>());
            return m_Materials.back();
        }
        const QuadMesh& Keep(const QuadMesh& mesh)
        {
            m_Meshes.push_back(mesh);
            return m_Meshes.back();
        }
        // One image record per rectangle, one material each (by index).
        void Schedule(dynamic_array<UI::UIInstruction>& instructions, float alpha = 1, bool rejectEmpty = true)
        {
            int vertices = 0, indices = 0;
            for (const UI::UIInstruction& in : instructions)
                for (int k = 0; k < std::max(1, in.materialCount); k++)
                {
                    vertices += int(in.subMeshes[k].vertexCount);
                    indices += int(in.subMeshes[k].indexCount);
                }
            UI::CanvasJobData job = {rejectEmpty, 0.1F, 1};
            UI::ScheduleUIJobsForInstructions(m_Batches, unsigned(instructions.size()), instructions.data(), alpha, unsigned(vertices),
                                              unsigned(indices), &job);
        }
        // What the last build wrote, once the device has ended the writes (as drawing does).
        const UI::UIVertex* Vertices()
        {
            m_Batches.PutGeometryJobFence();
            return reinterpret_cast<const UI::UIVertex*>(static_cast<GfxBufferNull*>(m_Batches.vertexBuffer->GetBuffer())->data.data());
        }
        const uint16_t* Indices()
        {
            m_Batches.PutGeometryJobFence();
            return reinterpret_cast<const uint16_t*>(static_cast<GfxBufferNull*>(m_Batches.indexBuffer->GetBuffer())->data.data());
        }

        // Declared before m_Batches, so it is destroyed after it.
        CanaryDevice m_Device;
        GfxDevice* m_Previous = nullptr;
        UI::Batches m_Batches;
        std::vector<QuadMesh> m_Meshes;
        std::vector<Material*> m_Materials;
    };

    // Drops the vertex data the records hold, which brings the counts back to the one TearDown
    // expects.
    inline void ReleaseAll(dynamic_array<UI::UIInstruction>& instructions)
    {
        for (UI::UIInstruction& in : instructions)
            UI::ReleaseVertexData(in);
    }
}
