#pragma once
// Batch generation: a canvas's instructions become renderable records (one
// per sub-mesh), are depth-sorted (DepthSort.h) and are cut here into batches
// (one material each) and sub-batches (one texture, clip state and vertex
// range each, with its own property sheet). Every record also gets a geometry
// instruction telling the geometry job (UIJobs.h) what to write where.
//
// Runs inside the canvas's jobs; touches only the arrays handed to it, the
// canvas's Batches and atomic reference counts. A property sheet still
// referenced elsewhere (an intermediate renderer of the last frame) is never
// rewritten: a new sheet takes its place.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/UI/UIInstruction.h"

class ShaderPropertySheet;
class SharedGfxBuffer;
class VertexDeclaration;

namespace UI
{
    // Indices are 16-bit, so one sub-batch addresses at most this many vertices.
    enum { kMaxSubBatchVertices = 65535 };

    struct RenderableUIInstruction
    {
        PPtr<Material> material;
        TextureID texture;
        TextureID alphaTexture;
        Vector4f texelSize;
        SharedMeshData* vertexData;
        SubMesh subMesh;
        int index;
        Matrix4x4f transform;
        VectorizedBox canvasRect;
        MinMaxAABB canvasBounds;
        ColorRGBAf color;
        float inheritedAlpha;
        Rectf clipRect;
        bool alpha8Texture;
        bool rectClipping;
        bool nestedCanvas;
        bool flat;
        bool cull;
        bool drawable;
    };

    struct TransformGeometryInstruction
    {
        SharedMeshData* vertexData;
        int firstVertex;
        int vertexCount;
        int firstByte;
        int indexCount;
        Matrix4x4f transform;
        ColorRGBAf color;
        int baseVertex;
        bool valid;
    };

    struct Batch
    {
        bool nestedCanvas;
        PPtr<Material> material;
        int firstSubBatch;
        int subBatchCount;
    };

    struct SubBatch
    {
        SubBatch();
        // Gives back the property sheet.
        void Destroy();

        ShaderPropertySheet* sheet; // shared reference
        DrawBuffersRange range;
    };

    struct Batches
    {
        Batches();
        ~Batches();
        Batches(const Batches&) = delete;
        Batches& operator=(const Batches&) = delete;

        // Frees everything (sheets, device buffers, the geometry job id) so the
        // next build starts from scratch.
        void Destroy();
        // Hands the last build's geometry job back to the device and forgets it.
        void PutGeometryJobFence();

        dynamic_array<Batch> batches;
        dynamic_array<SubBatch> subBatches; // high-water: unused entries keep their sheets
        int usedSubBatches;
        MinMaxAABB bounds;
        SharedGfxBuffer* vertexBuffer;
        SharedGfxBuffer* indexBuffer;
        int vertexStride;
        VertexDeclaration* vertexDeclaration;
        JobFence fence;
        UniqueSmallID geometryJobId;
    };

    // Fills out from sub-mesh k of in and answers whether it can be drawn.
    // rejectEmpty drops records whose canvas rectangle has no area.
    bool BuildRenderableInstruction(RenderableUIInstruction& out, const UIInstruction& in, int subMeshIndex, bool rejectEmpty);

    // Whether next, placed after placed, must be drawn in another batch.
    bool BreaksBatch(const RenderableUIInstruction& placed, const RenderableUIInstruction& next);

    // The depth-grid cell size for records spanning bounds (see DepthSort.h).
    int CalculateDepthSortCellSize(int recordCount, const MinMaxAABB& bounds, float bucketNormalizedSize, int minBucketSize);

    // Cuts the sorted records into batches (appended to batches) and writes
    // one geometry instruction per record. canvasColor's channels are rounded
    // to bytes first; linear is the active colour space, read on the main
    // thread by whoever schedules the job. Records that would pass the output
    // buffers' capacities are not drawn (one error), so the draws never
    // reach past what the geometry job writes. Invalid geometry records keep
    // their vertex data: whoever consumes them gives the references back.
    void PrepareBatches(Batches& batches, const RenderableUIInstruction* sorted, TransformGeometryInstruction* geometry, int count,
                        const ColorRGBAf& canvasColor, bool linear, uint32_t maxVertices = UINT32_MAX,
                        uint32_t maxIndices = UINT32_MAX);

    // The sub-batch property names.
    void InitializeUIShaderPropertyNames();
}
