/*
 * Turns a canvas's sorted instruction records into draw ranges. BuildRenderableInstruction copies
 * one sub-mesh of an instruction into a record and decides whether it can be drawn. After sorting,
 * PrepareBatches walks the records, cutting a new batch where the material changes and a new
 * sub-batch where texture, clipping or the vertex limit demands it. The same walk fills the
 * geometry instructions from the same running totals as the draw ranges, so the two agree on where
 * vertices land. Sub-batch entries and their property sheets stay in Batches between builds, and
 * usedSubBatches tells how many are in use.
 */
#include "Runtime/UI/Batches.h"

#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/LogAssert.h"

namespace UI
{
    namespace
    {
        const ProfilerInformation kPrepareBatchesMarker("Canvas.PrepareBatches");
        // Clip rectangles this close count as one.
        const float kClipRectEpsilon = 0.000001F;

        struct SubBatchPropertyNames
        {
            SubBatchPropertyNames()
                : mainTex("_MainTex"), mainTexTexelSize("_MainTex_TexelSize"), alphaTex("_AlphaTex"),
                  textureSampleAdd("_TextureSampleAdd"), useClipRect("_UseClipRect"), clipRect("_ClipRect")
            {
            }
            Prismel::FastPropertyName mainTex, mainTexTexelSize, alphaTex, textureSampleAdd, useClipRect, clipRect;
        };

        // The function-local static is built once, on the first call, and is read-only afterwards,
        // so jobs may share it.
        const SubBatchPropertyNames& GetNames()
        {
            static const SubBatchPropertyNames names;
            return names;
        }

        // A NaN in either rectangle makes a comparison false, so such rectangles count as
        // different and their records end up in separate sub-batches.
        bool ClipRectsEqual(const Rectf& a, const Rectf& b)
        {
            return std::fabs(a.x - b.x) <= kClipRectEpsilon && std::fabs(a.y - b.y) <= kClipRectEpsilon &&
                   std::fabs(a.width - b.width) <= kClipRectEpsilon && std::fabs(a.height - b.height) <= kClipRectEpsilon;
        }

        bool IsFinite(const Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

        // Whether the sub-mesh's vertex and index ranges lie inside the
        // shared data and every index names a vertex of its own range: the
        // geometry job then never reads outside the source.
        bool SourceRangesValid(const SubMesh& subMesh, const SharedMeshData& data)
        {
            // The sums are made in 64 bits: firstVertex 4294967295 plus 2 vertices would wrap to 1
            // in 32 bits and pass the test.
            const uint64_t vertexEnd = uint64_t(subMesh.firstVertex) + subMesh.vertexCount;
            if (vertexEnd > data.GetVertexCount())
                return false;
            // Indices are two bytes wide, so an odd byte offset cannot be the start of one.
            if ((subMesh.firstByte & 1u) != 0)
                return false;
            const uint64_t firstIndex = subMesh.firstByte / 2u;
            if (firstIndex + subMesh.indexCount > data.GetIndexCount())
                return false;
            // Index values count from the start of the shared vertex data, not from the sub-mesh.
            // With firstVertex 4 and vertexCount 4, the values 4 to 7 pass and 0 to 3 fail. The
            // pointer is formed after the range tests, so the loop reads inside the buffer.
            const uint16_t* indices = reinterpret_cast<const uint16_t*>(data.m_IndexBuffer.data()) + firstIndex;
            for (uint32_t k = 0; k < subMesh.indexCount; k++)
                if (indices[k] < subMesh.firstVertex || indices[k] >= vertexEnd)
                    return false;
            return true;
        }

        // Fills the sub-batch's sheet from s, the record that opens the sub-batch. Later records
        // join it if they share that record's texture and clip state, so one sheet serves them
        // together.
        void SetUpSheet(SubBatch& subBatch, const RenderableUIInstruction& s)
        {
            // A count of one means this sub-batch is the sole holder and the sheet can be refilled
            // in place.
            if (subBatch.sheet != nullptr && subBatch.sheet->GetRefCount() > 1)
            {
                // Someone still draws with it: leave it as it is.
                subBatch.sheet->Release();
                subBatch.sheet = nullptr;
            }
            if (subBatch.sheet == nullptr)
                subBatch.sheet = new ShaderPropertySheet(kMemShader);
            ShaderPropertySheet& sheet = *subBatch.sheet;
            const SubBatchPropertyNames& names = GetNames();
            // The sheet may still hold the values of an earlier build, so it is emptied before the
            // six properties below are set.
            sheet.Clear(true);
            sheet.ReservePropertyCount(6);
            sheet.SetTextureWithNoAuxiliaryProperties(names.mainTex, s.texture, kTexDim2D);
            sheet.SetVector(names.mainTexTexelSize, s.texelSize);
            sheet.SetTextureWithNoAuxiliaryProperties(names.alphaTex, s.alphaTexture, kTexDim2D);
            // For an alpha-only texture the vector has 1 in the three colour channels and 0 in
            // alpha; for other textures it is zero throughout.
            sheet.SetVector(names.textureSampleAdd, s.alpha8Texture ? Vector4f(1, 1, 1, 0) : Vector4f(0, 0, 0, 0));
            sheet.SetFloat(names.useClipRect, s.rectClipping ? 1.0F : 0.0F);
            const Rectf& r = s.clipRect;
            // The shader receives corners, not a size: x 10, y 20, width 100, height 50 becomes
            // (10, 20, 110, 70). Without clipping the corners are infinite, so every finite point
            // lies inside.
            sheet.SetVector(names.clipRect, s.rectClipping ? Vector4f(r.x, r.y, r.x + r.width, r.y + r.height)
                                                           : Vector4f(-INFINITY, -INFINITY, INFINITY, INFINITY));
        }

        void WriteInvalid(TransformGeometryInstruction& geometry, SharedMeshData* vertexData)
        {
            geometry.vertexData = vertexData;
            geometry.firstVertex = geometry.vertexCount = geometry.firstByte = geometry.indexCount = 0;
            geometry.transform = Matrix4x4f::identity;
            geometry.color = ColorRGBAf(0, 0, 0, 0);
            geometry.baseVertex = 0;
            geometry.valid = false;
        }
    }

    // Calling the accessor is enough to build the names, so that later users find them ready.
    void InitializeUIShaderPropertyNames() { GetNames(); }

    SubBatch::SubBatch() : sheet(nullptr)
    {
        // An entry no build has used yet draws nothing.
        range.topology = GfxPrimitiveType(-1);
        range.instanceCount = 0;
    }

    void SubBatch::Destroy()
    {
        // Clearing the pointer makes a second call harmless and lets SetUpSheet create a new sheet
        // if the entry is used again.
        if (sheet != nullptr)
            sheet->Release();
        sheet = nullptr;
    }

    Batches::Batches()
        : batches(kMemRenderer), subBatches(kMemRenderer), usedSubBatches(0), vertexBuffer(nullptr), indexBuffer(nullptr),
          vertexStride(60), vertexDeclaration(nullptr), geometryJobId(0)
    {
    }

    Batches::~Batches() { Destroy(); }

    void Batches::PutGeometryJobFence()
    {
        // The device may already be gone; the id is then dropped without a call, since nobody is
        // left to take it back.
        if (geometryJobId != 0 && IsGfxDevice())
            GetGfxDevice().PutGeometryJobFence(geometryJobId);
        geometryJobId = 0;
    }

    void Batches::Destroy()
    {
        // Runs over the whole array, not just the first usedSubBatches entries, because the unused
        // ones still hold sheets.
        for (size_t i = 0; i < subBatches.size(); i++)
            subBatches[i].Destroy();
        // The job id goes back before the buffers that the geometry job fills are released.
        PutGeometryJobFence();
        ReleaseSharedGfxBuffer(vertexBuffer);
        ReleaseSharedGfxBuffer(indexBuffer);
        batches.clear();
        subBatches.clear();
        usedSubBatches = 0;
        vertexDeclaration = nullptr;
        bounds.Init();
    }

    // Fills out completely even when the answer is false, because PrepareBatches still needs the
    // state and vertex data of records that are not drawn. If k is not below materialCount, the
    // record gets an empty material and sub-mesh.
    bool BuildRenderableInstruction(RenderableUIInstruction& out, const UIInstruction& in, int k, bool rejectEmpty)
    {
        const bool hasMaterial = k < in.materialCount;
        out.material = hasMaterial ? in.materials[k] : PPtr<Material>();
        out.texture = in.texture;
        out.alphaTexture = in.alphaTexture;
        out.texelSize = in.texelSize;
        out.vertexData = in.vertexData;
        out.subMesh = hasMaterial ? in.subMeshes[k] : SubMesh();
        out.index = 0;
        out.transform = in.transform;
        out.canvasRect = in.canvasRect;
        out.canvasBounds = in.canvasBounds;
        out.color = in.color;
        out.inheritedAlpha = in.inheritedAlpha;
        out.clipRect = in.clipRect;
        out.alpha8Texture = in.alpha8Texture;
        out.rectClipping = in.rectClipping;
        out.nestedCanvas = in.nestedCanvas;
        out.flat = in.flat;
        out.cull = in.cull;
        out.drawable = true;
        // A nested canvas's placeholder has no mesh of its own, so the tests below would reject
        // it. It stays drawable to hold its place in the draw order.
        if (in.nestedCanvas)
            return true;

        bool drawable = true;
        // A rectangle that is not a number cannot be sorted or bounded.
        if (!IsFinite(in.canvasBounds.m_Min) || !IsFinite(in.canvasBounds.m_Max))
            drawable = false;
        // Written as negated comparisons, so that zero and negative extents are both refused.
        if (rejectEmpty && (!(in.canvasBounds.m_Min.x < in.canvasBounds.m_Max.x) || !(in.canvasBounds.m_Min.y < in.canvasBounds.m_Max.y)))
            drawable = false;
        // The negated alpha tests also refuse NaN, which a plain "<= 0" would let through.
        if (in.vertexData == nullptr || out.subMesh.vertexCount == 0 || out.subMesh.indexCount == 0 || in.cull ||
            !(in.inheritedAlpha > 0) || !(in.color.a > 0))
            drawable = false;
        // One record never fits a sub-batch above the 16-bit index limit;
        // PrepareBatches could not place it.
        if (drawable && out.subMesh.vertexCount > kMaxSubBatchVertices)
            drawable = false;
        // Scanning the indices costs time in proportion to their number, so it runs after the
        // cheap tests. Those also guarantee that vertexData is not null here.
        if (drawable && !SourceRangesValid(out.subMesh, *in.vertexData))
            drawable = false;
        if (drawable && Object::IDToPointer(out.material.GetInstanceID()) == nullptr)
            drawable = false;
        out.drawable = drawable;
        return drawable;
    }

    // Apart from flatness, these are the state tests PrepareBatches applies when it cuts
    // sub-batches. The two must change together, or records sorted as compatible would be split
    // again.
    bool BreaksBatch(const RenderableUIInstruction& placed, const RenderableUIInstruction& next)
    {
        if (&placed == &next)
            return false;
        if (!next.flat || next.nestedCanvas)
            return true;
        if (placed.material != next.material || placed.rectClipping != next.rectClipping || placed.texture != next.texture ||
            placed.alpha8Texture != next.alpha8Texture)
            return true;
        // Both records have the same rectClipping by now, so testing one is enough. Without
        // clipping the rectangles have no effect and may differ.
        return placed.rectClipping && !ClipRectsEqual(placed.clipRect, next.clipRect);
    }

    // The larger side of the bounds is scaled by the normalized size: 1920 by 1080 at 0.1 gives
    // 192, which a smaller minBucketSize leaves alone. Fewer than two records or unusable bounds
    // fall back to 120.
    int CalculateDepthSortCellSize(int recordCount, const MinMaxAABB& bounds, float bucketNormalizedSize, int minBucketSize)
    {
        int cellSize = 120;
        const float width = bounds.m_Max.x - bounds.m_Min.x;
        const float height = bounds.m_Max.y - bounds.m_Min.y;
        if (recordCount >= 2 && bounds.IsValid() && width >= 0 && height >= 0)
        {
            const double size = double(std::max(width, height)) * double(bucketNormalizedSize);
            // Saturating: a huge or broken extent gives the largest cell, never a wrapped one.
            cellSize = SaturatingDoubleToInt<int>(size);
        }
        // The final 1 keeps the result positive even when both the size and the given minimum are
        // zero or below.
        return std::max(std::max(cellSize, minBucketSize), 1);
    }

    // Three quads of one material with textures A, A and B give one batch with two sub-batches:
    // the first covers 8 vertices and 12 indices, the second starts at vertex 8 and index byte 24.
    // Nothing here resets batches.batches or usedSubBatches, so a fresh build needs both emptied
    // beforehand.
    void PrepareBatches(Batches& batches, const RenderableUIInstruction* sorted, TransformGeometryInstruction* geometry, int count,
                        const ColorRGBAf& canvasColor, bool linear, uint32_t maxVertices, uint32_t maxIndices)
    {
        PROFILER_AUTO(kPrepareBatchesMarker, nullptr);
        bool overflowed = false;
        const ColorRGBAf canvas = ColorRGBA32(canvasColor).ToColorRGBAf();
        const ColorRGBAf canvasDevice = linear ? GammaToLinearSpace(canvas) : canvas;
        uint32_t vertexTotal = 0;
        uint32_t indexTotal = 0;
        MinMaxAABB bounds;

        int p = 0;
        while (p < count)
        {
            Batch batch = {};
            // A nested canvas becomes a batch without sub-batches, which also separates the
            // records before it from those after it, even if their materials match.
            if (sorted[p].nestedCanvas)
            {
                batch.nestedCanvas = true;
                WriteInvalid(geometry[p], sorted[p].vertexData);
                batches.batches.push_back(batch);
                p++;
                continue;
            }
            batch.material = sorted[p].material;
            batch.firstSubBatch = batches.usedSubBatches;
            do
            {
                // The array grows before the reference below is taken; growing it later could
                // leave that reference dangling.
                if (size_t(batches.usedSubBatches) == batches.subBatches.size())
                    batches.subBatches.emplace_back();
                SubBatch& subBatch = batches.subBatches[batches.usedSubBatches++];
                const RenderableUIInstruction& s = sorted[p];
                SetUpSheet(subBatch, s);
                DrawBuffersRange range;
                range.topology = kPrimitiveTriangles;
                range.firstIndexByte = 2 * indexTotal;
                range.baseVertex = vertexTotal;
                range.firstVertex = 0;
                range.instanceCount = 0;
                uint32_t subVertices = 0;
                int q = p;
                for (; q < count; q++)
                {
                    const RenderableUIInstruction& r = sorted[q];
                    // State is compared before drawable is looked at, so even a record that is not
                    // drawn closes the sub-batch if its state differs.
                    if (q != p && (r.nestedCanvas || r.material != s.material || r.rectClipping != s.rectClipping ||
                                   r.texture != s.texture || r.alpha8Texture != s.alpha8Texture ||
                                   (s.rectClipping && !ClipRectsEqual(r.clipRect, s.clipRect))))
                        break;
                    if (!r.drawable)
                    {
                        WriteInvalid(geometry[q], r.vertexData);
                        continue;
                    }
                    // Summed in 64 bits so that the test cannot wrap. Skipping the record leaves
                    // the totals as they are, so a smaller one after it may still fit.
                    if (uint64_t(vertexTotal) + r.subMesh.vertexCount > maxVertices ||
                        uint64_t(indexTotal) + r.subMesh.indexCount > maxIndices)
                    {
                        // The renderers' counts sized the buffers; what does not fit is not drawn.
                        overflowed = true;
                        WriteInvalid(geometry[q], r.vertexData);
                        continue;
                    }
                    // The first record always goes in, so every pass moves on.
                    if (q != p && subVertices + r.subMesh.vertexCount > uint32_t(kMaxSubBatchVertices))
                        break;
                    TransformGeometryInstruction& g = geometry[q];
                    g.vertexData = r.vertexData;
                    g.firstVertex = int(r.subMesh.firstVertex);
                    g.vertexCount = int(r.subMesh.vertexCount);
                    g.firstByte = int(r.subMesh.firstByte);
                    g.indexCount = int(r.subMesh.indexCount);
                    g.transform = r.transform;
                    // Colour channels are converted before they are multiplied, while alpha is
                    // multiplied unconverted.
                    const ColorRGBAf own = linear ? GammaToLinearSpace(r.color) : r.color;
                    g.color = ColorRGBAf(canvasDevice.r * own.r, canvasDevice.g * own.g, canvasDevice.b * own.b,
                                         canvas.a * r.color.a * r.inheritedAlpha);
                    g.baseVertex = int(range.baseVertex);
                    g.valid = true;
                    vertexTotal += r.subMesh.vertexCount;
                    indexTotal += r.subMesh.indexCount;
                    subVertices += r.subMesh.vertexCount;
                    bounds.Encapsulate(r.canvasBounds);
                }
                // The counts come from how far the totals moved. If no record in the run was
                // drawable, both are zero and the sub-batch is empty.
                range.indexCount = indexTotal - range.firstIndexByte / 2;
                range.vertexCount = vertexTotal - range.baseVertex;
                subBatch.range = range;
                batch.subBatchCount++;
                p = q;
            } while (p < count && !sorted[p].nestedCanvas && sorted[p].material == batch.material);
            batches.batches.push_back(batch);
        }
        batches.bounds = bounds;
        if (overflowed)
            ErrorStringMsg("Canvas geometry exceeds its buffers (%u vertices, %u indices); the rest is not drawn", maxVertices, maxIndices);
    }
}
