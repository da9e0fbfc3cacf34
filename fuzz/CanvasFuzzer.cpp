// Canvas draw records built from the bytes, run through the whole canvas job
// chain (split, combine, depth sort, batches, geometry) on the quiet null
// device; or, when bit 6 of the first byte is set, a stored CanvasGroup,
// Canvas or CanvasRenderer (bits 2 and 3: 0, 1, 2; 3 reads as the group)
// read into a fresh one (the first byte then is the stored-object mode of
// FuzzTreeInput: bit 0 the other byte order, bit 4 the safe reader, bit 7 a
// stored tree): a group's alpha must read in [0, 1], a canvas's mode must be
// one of the three and its bucket size in [0, 1].
//
// For records, the first byte is the record count (1..64); every record then takes
// 64 bytes: material count, flags (cull, nested canvas, clipping, alpha-8,
// a dead material, another texture), four sub-meshes (first vertex, vertex
// count, first byte, index count as 16-bit words, against a shared mesh of
// 16 quads), bounds (six floats, NaN and huge values welcome), colour alpha,
// inherited alpha; the last two bytes of the input scale the renderers'
// vertex and index counts (0 = exact, else a wrong count).
//
// Whatever the bytes, nothing reads or writes outside the mesh or the mapped
// buffers, every lent vertex-data reference comes back, and every drawn
// index names a vertex of its own sub-batch.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/UIJobs.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    void Check(bool condition, int line = __builtin_LINE())
    {
        if (!condition)
        {
            fprintf(stderr, "CanvasFuzzer: check at line %d failed\n", line);
            abort();
        }
    }

    struct Shared
    {
        SharedMeshData* mesh = nullptr;
        Material* materials[2] = {};
    };

    Shared& GetShared()
    {
        static Shared s_Shared = [] {
            Shared shared;
            Mesh* mesh = NewFuzzObject<Mesh>();
            mesh->ResizeVertices(64, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
            std::vector<uint16_t> indices;
            for (uint16_t q = 0; q < 16; q++)
            {
                for (int c = 0; c < 4; c++)
                    mesh->GetWritableVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex)[4 * q + c] =
                        Vector3f(float(q * 10 + (c >= 2 ? 10 : 0)), float(c == 1 || c == 2 ? 10 : 0), 0);
                const uint16_t b = uint16_t(4 * q);
                const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 3), b};
                indices.insert(indices.end(), quad, quad + 6);
            }
            mesh->SetIndexBuffer(indices.data(), uint32_t(indices.size()));
            shared.mesh = mesh->AcquireSharedMeshData();
            for (Material*& m : shared.materials)
            {
                m = NewFuzzObject<Material>();
                m->Reset();
            }
            return shared;
        }();
        return s_Shared;
    }

    struct Reader
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
        template<class T>
        T Get()
        {
            T value{};
            if (at + sizeof(T) <= size)
                std::memcpy(&value, data + at, sizeof(T));
            at += sizeof(T);
            return value;
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static GfxDeviceNull* s_Device = FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (s_Device == nullptr || size < 1)
        return 0;
    if ((data[0] & 0x40) != 0)
    {
        FuzzTreeInput reading;
        const int kind = (data[0] >> 2) & 3;
        const bool safe = (data[0] & 0x10) != 0 || (data[0] & 0x80) != 0;
        if (kind == 1)
        {
            if (!reading.Read(data, size, FuzzObjectTree<UI::Canvas>()))
                return 0;
            UI::Canvas* canvas = NewFuzzObject<UI::Canvas>();
            canvas->Reset();
            FuzzReadObject(*canvas, reading.bytes, *reading.tree, safe, reading.swap);
            Check(canvas->GetOwnRenderMode() >= UI::Canvas::kScreenSpaceOverlay && canvas->GetOwnRenderMode() <= UI::Canvas::kWorldSpace);
            const float bucket = canvas->GetSortingBucketNormalizedSize();
            Check(bucket > 0 && bucket <= 1);
            DestroySingleObject(canvas);
            return 0;
        }
        if (kind == 2)
        {
            if (!reading.Read(data, size, FuzzObjectTree<UI::CanvasRenderer>()))
                return 0;
            UI::CanvasRenderer* renderer = NewFuzzObject<UI::CanvasRenderer>();
            renderer->Reset();
            FuzzReadObject(*renderer, reading.bytes, *reading.tree, safe, reading.swap);
            Check(renderer->GetParentCanvas() == nullptr);
            DestroySingleObject(renderer);
            return 0;
        }
        if (!reading.Read(data, size, FuzzObjectTree<UI::CanvasGroup>()))
            return 0;
        UI::CanvasGroup* group = NewFuzzObject<UI::CanvasGroup>();
        group->Reset();
        FuzzReadObject(*group, reading.bytes, *reading.tree, safe, reading.swap);
        Check(group->GetAlpha() >= 0 && group->GetAlpha() <= 1);
        DestroySingleObject(group);
        return 0;
    }
    Shared& shared = GetShared();
    const int32_t meshReferences = shared.mesh->GetRefCount();
    Reader in = {data, size};
    const int count = 1 + in.Get<uint8_t>() % 64;
    dynamic_array<UI::UIInstruction> instructions(kMemTempAlloc);
    uint64_t vertices = 0, indices = 0;
    for (int r = 0; r < count; r++)
    {
        UI::UIInstruction& instruction = instructions.emplace_back();
        const uint8_t materialCount = in.Get<uint8_t>();
        const uint8_t flags = in.Get<uint8_t>();
        dynamic_array<SubMesh> subMeshes(kMemTempAlloc);
        dynamic_array<PPtr<Material> > materials(kMemTempAlloc);
        for (int s = 0; s < 4; s++)
        {
            SubMesh sm;
            sm.firstVertex = in.Get<uint16_t>();
            sm.vertexCount = in.Get<uint16_t>();
            sm.firstByte = in.Get<uint16_t>();
            sm.indexCount = in.Get<uint16_t>();
            subMeshes.push_back(sm);
        }
        for (int m = 0; m < materialCount % 12; m++)
            materials.push_back((flags & 16) != 0 && m == 0 ? PPtr<Material>(0x7FFFFFF0) : PPtr<Material>(shared.materials[(m + r) % 2]));
        float b[6];
        for (float& f : b)
            f = in.Get<float>();
        const float alpha = in.Get<float>();
        const float inherited = in.Get<float>();
        UI::DoSyncMaterials(instruction, materials, subMeshes, TextureID((flags & 32) != 0 ? 2 : 1), TextureID(), Vector4f(1, 1, 1, 1),
                            (flags & 8) != 0);
        UI::DoSyncVertexData(instruction, subMeshes, shared.mesh, materials);
        UI::DoSyncBounds(instruction, MinMaxAABB(Vector3f(b[0], b[1], b[2]), Vector3f(b[3], b[4], b[5])));
        UI::DoSyncTransform(instruction, Matrix4x4f::identity);
        UI::DoSyncWorldRect(instruction);
        UI::DoSyncCulling(instruction, (flags & 1) != 0);
        UI::DoSyncClipping(instruction, (flags & 4) != 0, Rectf(b[0], b[1], b[3], b[4]));
        UI::DoSyncColor(instruction, ColorRGBAf(1, 1, 1, alpha));
        UI::DoSyncInheritedAlpha(instruction, inherited);
        instruction.nestedCanvas = (flags & 2) != 0;
        for (int k = 0; k < std::max(1, instruction.materialCount); k++)
        {
            vertices += instruction.subMeshes[k].vertexCount;
            indices += instruction.subMeshes[k].indexCount;
        }
    }
    in.at = size >= 2 ? size - 2 : size;
    const uint8_t vertexScale = in.Get<uint8_t>(), indexScale = in.Get<uint8_t>();
    if (vertexScale != 0)
        vertices = vertices * vertexScale / 128;
    if (indexScale != 0)
        indices = indices * indexScale / 128;

    UI::Batches batches;
    UI::CanvasJobData job = {(data[0] & 128) != 0, 0.1F, 1};
    UI::ScheduleUIJobsForInstructions(batches, unsigned(count), instructions.data(), 1, unsigned(std::min<uint64_t>(vertices, 1u << 20)),
                                      unsigned(std::min<uint64_t>(indices, 1u << 20)), &job);
    batches.PutGeometryJobFence();

    // Every drawn index stays inside its own sub-batch and the buffer.
    if (batches.vertexBuffer != nullptr && batches.indexBuffer != nullptr)
    {
        const std::vector<uint8_t>& ib = static_cast<GfxBufferNull*>(batches.indexBuffer->GetBuffer())->data;
        const std::vector<uint8_t>& vb = static_cast<GfxBufferNull*>(batches.vertexBuffer->GetBuffer())->data;
        for (int s = 0; s < batches.usedSubBatches; s++)
        {
            const DrawBuffersRange& range = batches.subBatches[s].range;
            Check(uint64_t(range.firstIndexByte) + uint64_t(range.indexCount) * 2 <= ib.size());
            Check(uint64_t(range.baseVertex + range.vertexCount) * UI::kUIVertexStride <= vb.size());
            Check(range.vertexCount <= UI::kMaxSubBatchVertices);
            for (uint32_t k = 0; k < range.indexCount; k++)
            {
                uint16_t index;
                std::memcpy(&index, ib.data() + range.firstIndexByte + 2 * k, 2);
                Check(index < range.vertexCount || (index == 0));
            }
        }
    }
    for (UI::UIInstruction& instruction : instructions)
        UI::ReleaseVertexData(instruction);
    batches.Destroy();
    Check(shared.mesh->GetRefCount() == meshReferences);
    return 0;
}
