/*
 * Maintains a canvas's list of draw records and the handles that link renderers to it, and copies
 * renderer state into single records. Attaching appends a record and a handle pointer; detaching
 * empties the record and nulls the pointer but moves nothing, so the indices held by other handles
 * stay right. The functions that change the list complete the fence first, while the record
 * getters and the DoSync writers do not wait. Vertex data is reference counted: DoSyncVertexData
 * takes a reference, and replacing, detaching or clearing gives it back.
 */
#include "Runtime/UI/UIInstruction.h"

#include <algorithm>
#include <cmath>
#include "Runtime/Jobs/Jobs.h"

namespace UI
{
    // The negated lanes turn "my minimum lies below your maximum" into the same greater-than as
    // the other two. For x spans 0 to 10 and 10 to 20, max.x 10 > min.x 10 fails, so the boxes do
    // not overlap. The z extent is dropped.
    VectorizedBox VectorizedBox::FromBounds(const MinMaxAABB& bounds)
    {
        VectorizedBox box;
        box.min = Vector4f(bounds.m_Min.x, bounds.m_Min.y, -bounds.m_Max.x, -bounds.m_Max.y);
        box.max = Vector4f(bounds.m_Max.x, bounds.m_Max.y, -bounds.m_Min.x, -bounds.m_Min.y);
        return box;
    }

    UIInstruction::UIInstruction()
        : materialCount(0), texelSize(0, 0, 0, 0), vertexData(nullptr), depth(0), transform(Matrix4x4f::identity),
          color(1, 1, 1, 1), inheritedAlpha(1), clipRect(0, 0, 0, 0), alpha8Texture(false), rectClipping(false),
          nestedCanvas(false), flat(true), cull(false)
    {
        canvasRect.min = Vector4f(0, 0, 0, 0);
        canvasRect.max = Vector4f(0, 0, 0, 0);
    }

    CanvasData::CanvasData()
        : rootWorldToLocal(Matrix4x4f::identity), handles(kMemRenderer), instructions(kMemRenderer),
          potentialVertexCount(0), potentialIndexCount(0), dirty(0)
    {
    }

    // Nulling the pointer lets a record that was emptied on detach pass through here again when
    // the list is cleared.
    void ReleaseVertexData(UIInstruction& instruction)
    {
        if (instruction.vertexData != nullptr)
            instruction.vertexData->Release(kMemVertexData);
        instruction.vertexData = nullptr;
    }

    void AddCanvasRendererToCanvas(JobFence& fence, CanvasHandle* handle, CanvasData& data)
    {
        SyncFence(fence);
        handle->data = &data;
        // Both indices are read before the appends, so they name the slots about to be filled:
        // with 3 records and 5 handles they become 3 and 5.
        handle->instructionIndex = int(data.instructions.size());
        handle->handleIndex = int(data.handles.size());
        // Growing the array can move the records, so references to them must not be held across
        // this call.
        data.instructions.emplace_back();
        data.handles.push_back(handle);
        data.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    void RemoveCanvasRendererFromCanvas(JobFence& fence, CanvasHandle* handle, CanvasData& data)
    {
        SyncFence(fence);
        if (handle->data != nullptr)
        {
            // The record is looked up through the handle's own link, which need not be the data
            // passed in.
            CanvasData& owner = *handle->data;
            if (handle->instructionIndex >= 0 && size_t(handle->instructionIndex) < owner.instructions.size())
                ReleaseVertexData(owner.instructions[handle->instructionIndex]);
            if (handle->handleIndex >= 0 && size_t(handle->handleIndex) < owner.handles.size())
                owner.handles[handle->handleIndex] = nullptr;
            // Reset comes last because it wipes the indices used above.
            handle->Reset();
        }
        data.SetDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty);
    }

    static void DetachAndRelease(CanvasData& data)
    {
        for (size_t i = 0; i < data.handles.size(); i++)
        {
            CanvasHandle* handle = data.handles[i];
            // A handle that has since been attached to another canvas keeps its link.
            if (handle != nullptr && handle->data == &data)
                handle->Reset();
        }
        for (size_t i = 0; i < data.instructions.size(); i++)
            ReleaseVertexData(data.instructions[i]);
    }

    void ClearCanvasData(JobFence& fence, CanvasData& data)
    {
        SyncFence(fence);
        DetachAndRelease(data);
        data.handles.resize_uninitialized(0);
        data.instructions.resize_uninitialized(0);
        data.potentialVertexCount = 0;
        data.potentialIndexCount = 0;
    }

    void DestroyCanvasData(JobFence& fence, CanvasData& data)
    {
        SyncFence(fence);
        DetachAndRelease(data);
        data.handles.clear();
        data.instructions.clear();
    }

    UIInstruction& GetUIInstructionWritable(CanvasHandle& handle)
    {
        // Handing out the reference already counts as a change, whether or not the caller writes
        // through it.
        handle.data->SetDirty(kCanvasDataBatchesDirty);
        return handle.data->instructions[handle.instructionIndex];
    }

    // The handle is a copy, but its data pointer is shared, so the dirty bit still lands on the
    // right canvas.
    UIInstruction& GetUIInstruction(CanvasHandle handle, bool preserveBatch)
    {
        if (!preserveBatch)
            return GetUIInstructionWritable(handle);
        return handle.data->instructions[handle.instructionIndex];
    }

    int CalculateMaterialCount(int materialCount, int subMeshCount)
    {
        // 3 materials with 2 sub-meshes give 2, 12 with 10 give 8, and no materials give 0.
        return std::max(0, std::min(std::min(materialCount, subMeshCount), int(kMaxUISubMeshes)));
    }

    void DoSyncMaterials(UIInstruction& instruction, const dynamic_array<PPtr<Material> >& materials,
                         const dynamic_array<SubMesh>& subMeshes, TextureID texture, TextureID alphaTexture,
                         const Vector4f& texelSize, bool alpha8Texture)
    {
        // Materials beyond the sub-mesh count are copied too; materialCount decides how many of
        // the slots are drawn, and slots past the copied ones keep their old values.
        const int count = std::min(int(materials.size()), int(kMaxUISubMeshes));
        for (int i = 0; i < count; i++)
            instruction.materials[i] = materials[i];
        instruction.materialCount = CalculateMaterialCount(int(materials.size()), int(subMeshes.size()));
        instruction.texture = texture;
        instruction.alphaTexture = alphaTexture;
        instruction.texelSize = texelSize;
        instruction.alpha8Texture = alpha8Texture;
    }

    void DoSyncVertexData(UIInstruction& instruction, const dynamic_array<SubMesh>& subMeshes, SharedMeshData* vertexData,
                          const dynamic_array<PPtr<Material> >& materials)
    {
        // Take the new reference first: the old and the new data may be the same.
        if (vertexData != nullptr)
            vertexData->AddRef();
        ReleaseVertexData(instruction);
        instruction.vertexData = vertexData;
        const int count = std::min(int(subMeshes.size()), int(kMaxUISubMeshes));
        for (int i = 0; i < count; i++)
            instruction.subMeshes[i] = subMeshes[i];
        // Counted again here, since the sub-mesh list may have changed without a call to
        // DoSyncMaterials.
        instruction.materialCount = CalculateMaterialCount(int(materials.size()), int(subMeshes.size()));
    }

    void DoSyncBounds(UIInstruction& instruction, const MinMaxAABB& bounds) { instruction.localBounds = bounds; }
    void DoSyncCulling(UIInstruction& instruction, bool cull) { instruction.cull = cull; }
    void DoSyncTransform(UIInstruction& instruction, const Matrix4x4f& transform) { instruction.transform = transform; }

    void DoSyncWorldRect(UIInstruction& instruction)
    {
        TransformAABBSlow(instruction.localBounds, instruction.transform, instruction.canvasBounds);
        instruction.canvasRect = VectorizedBox::FromBounds(instruction.canvasBounds);
        // Both ends must be near the plane: z from -0.0005 to 0.0005 is flat, while a tilted
        // element reaching z 5 is not. A NaN bound fails the comparison and counts as not flat.
        instruction.flat = std::fabs(instruction.canvasBounds.m_Min.z) <= kFlatDepthTolerance &&
                           std::fabs(instruction.canvasBounds.m_Max.z) <= kFlatDepthTolerance;
    }

    void DoSyncClipping(UIInstruction& instruction, bool enabled, const Rectf& clipRect)
    {
        instruction.rectClipping = enabled;
        instruction.clipRect = clipRect;
    }

    void DoSyncDepth(UIInstruction& instruction, int depth) { instruction.depth = depth; }
    void DoSyncInheritedAlpha(UIInstruction& instruction, float alpha) { instruction.inheritedAlpha = alpha; }
    void DoSyncColor(UIInstruction& instruction, const ColorRGBAf& color) { instruction.color = color; }
}
