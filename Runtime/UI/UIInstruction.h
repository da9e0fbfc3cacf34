#pragma once
// The canvas UI's draw records. Every canvas keeps a flat list of
// instructions, one per canvas renderer drawing under it (plus one for a
// renderer's closing "pop" pass and one placeholder per nested canvas).
// Renderers copy their state into their record through the DoSync writers;
// the batch jobs read only the list. Records are addressed by index, never by
// pointer across frames, since the list is rebuilt whenever the hierarchy
// changes.
//
// Main thread only, except that the batch jobs read the list while they run:
// every mutation of the list first completes the canvas's batch fence. The
// vertex-data references are counted atomically because the geometry job
// gives them back on whatever thread it runs.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Material;

namespace UI
{
    // A record draws at most this many sub-meshes; more stay in the renderer.
    enum { kMaxUISubMeshes = 8 };

    // Canvas-data dirty bits.
    enum CanvasDataDirty : uint16_t
    {
        kCanvasDataBatchesDirty = 2,      // instructions changed: rebuild the batches
        kCanvasDataInstructionsDirty = 4  // order, membership or nesting changed: rebuild the list
    };

    // An element lies in the canvas plane when both z bounds are this close to 0.
    const float kFlatDepthTolerance = 0.001F;

    // The x/y extent of a box as two four-lane vectors, laid out so that one
    // four-lane "greater than" answers whether two boxes overlap strictly.
    struct VectorizedBox
    {
        Vector4f min; // (minX, minY, -maxX, -maxY)
        Vector4f max; // (maxX, maxY, -minX, -minY)

        static VectorizedBox FromBounds(const MinMaxAABB& bounds);
        // Strict: boxes that only touch edges do not overlap.
        bool Overlaps(const VectorizedBox& other) const
        {
            return max.x > other.min.x && max.y > other.min.y && max.z > other.min.z && max.w > other.min.w;
        }
        float GetMinX() const { return min.x; }
        float GetMinY() const { return min.y; }
        float GetMaxX() const { return max.x; }
        float GetMaxY() const { return max.y; }
    };

    struct UIInstruction
    {
        UIInstruction();

        PPtr<Material> materials[kMaxUISubMeshes];
        SubMesh subMeshes[kMaxUISubMeshes];
        int materialCount;
        TextureID texture;
        TextureID alphaTexture;
        Vector4f texelSize;
        SharedMeshData* vertexData; // one reference held while set
        int depth;
        Matrix4x4f transform;       // element to root canvas
        MinMaxAABB localBounds;
        MinMaxAABB canvasBounds;
        VectorizedBox canvasRect;
        ColorRGBAf color;
        float inheritedAlpha;
        Rectf clipRect;
        bool alpha8Texture;
        bool rectClipping;
        bool nestedCanvas;
        bool flat;
        bool cull;
    };

    struct CanvasData;

    // A renderer's link to its record; detached while data is null.
    struct CanvasHandle
    {
        CanvasData* data = nullptr;
        int instructionIndex = -1;
        int handleIndex = -1;
        int eventIndex = -1;

        bool IsAttached() const { return data != nullptr; }
        void Reset() { *this = CanvasHandle(); }
    };

    // Owned by a canvas. Owns the instruction array and the handle-pointer
    // array, not the handles (they live inside the renderers).
    struct CanvasData
    {
        CanvasData();

        Matrix4x4f rootWorldToLocal;
        dynamic_array<CanvasHandle*> handles; // attachment order; removed renderers leave null
        dynamic_array<UIInstruction> instructions;
        int potentialVertexCount;
        int potentialIndexCount;
        uint16_t dirty;

        void SetDirty(uint16_t bits) { dirty = uint16_t(dirty | bits); }
        bool IsDirty(uint16_t bits) const { return (dirty & bits) != 0; }
        void ClearDirty(uint16_t bits) { dirty = uint16_t(dirty & ~bits); }
    };

    void AddCanvasRendererToCanvas(JobFence& fence, CanvasHandle* handle, CanvasData& data);
    // The record stays (without vertex data) until the list is rebuilt.
    void RemoveCanvasRendererFromCanvas(JobFence& fence, CanvasHandle* handle, CanvasData& data);
    // Empties both lists (capacity kept); handles pointing elsewhere are left alone.
    void ClearCanvasData(JobFence& fence, CanvasData& data);
    // As ClearCanvasData, but frees the arrays and keeps the potential counts.
    void DestroyCanvasData(JobFence& fence, CanvasData& data);

    // The handle must be attached. The writable form marks the batches dirty;
    // preserveBatch is for changes that cannot alter the batches.
    UIInstruction& GetUIInstructionWritable(CanvasHandle& handle);
    UIInstruction& GetUIInstruction(CanvasHandle handle, bool preserveBatch);

    // min(materials, sub-meshes, 8).
    int CalculateMaterialCount(int materialCount, int subMeshCount);

    // The writers through which all state enters a record; none allocates.
    void DoSyncMaterials(UIInstruction& instruction, const dynamic_array<PPtr<Material> >& materials,
                         const dynamic_array<SubMesh>& subMeshes, TextureID texture, TextureID alphaTexture,
                         const Vector4f& texelSize, bool alpha8Texture);
    // Gives back the old vertex-data reference and takes one on the new data (null allowed).
    void DoSyncVertexData(UIInstruction& instruction, const dynamic_array<SubMesh>& subMeshes, SharedMeshData* vertexData,
                          const dynamic_array<PPtr<Material> >& materials);
    void DoSyncBounds(UIInstruction& instruction, const MinMaxAABB& bounds);
    void DoSyncCulling(UIInstruction& instruction, bool cull);
    void DoSyncTransform(UIInstruction& instruction, const Matrix4x4f& transform);
    // After the transform and bounds writers of the same sync.
    void DoSyncWorldRect(UIInstruction& instruction);
    void DoSyncClipping(UIInstruction& instruction, bool enabled, const Rectf& clipRect);
    void DoSyncDepth(UIInstruction& instruction, int depth);
    void DoSyncInheritedAlpha(UIInstruction& instruction, float alpha);
    void DoSyncColor(UIInstruction& instruction, const ColorRGBAf& color);

    // Gives back the record's vertex-data reference, if any.
    void ReleaseVertexData(UIInstruction& instruction);
}
