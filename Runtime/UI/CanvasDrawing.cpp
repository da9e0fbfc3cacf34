// How a canvas's batches reach the screen: overlays drawn straight through
// the device after the cameras, camera and world canvases handed to each
// camera's queue as one-frame renderers. Nested canvases draw where their
// placeholder batch sits in the parent.
#include <cstdint>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"

namespace UI
{
    namespace
    {
        // Names the profiler sample that RenderOverlays opens; a nested canvas opens it again
        // inside its parent's sample, because the method recurses.
        const ProfilerInformation kRenderOverlaysMarker("Canvas.RenderOverlays");
    }

    // Packs layer and order into one key that compares as an unsigned number, layer first. Layer 0
    // with order 0 gives 0x80008000; layer 1 with order -1 gives 0x80017FFF, still above every
    // order of layer 0. The order must lie in -32768..32767 to stay within the low 16 bits.
    uint32_t Canvas::CalculateSortingKey(int sortingLayerValue, int sortingOrder)
    {
        // Modulo 2^32 on purpose: the offsets make both halves compare unsigned.
        return (uint32_t(int64_t(sortingLayerValue) * 65536) + 2147483648u) | uint32_t(int64_t(sortingOrder) + 32768);
    }

    // Blocks until the job behind the batches' fence is done. RenderOverlays and EmitWorldGeometry
    // call it before they read m_Batches, and each nested canvas waits on its own fence when the
    // walk reaches it.
    void Canvas::WaitOnBatchGeneration()
    {
        SyncFence(m_Batches.fence);
        m_Batches.PutGeometryJobFence();
    }

    // Visits batches in draw order. A placeholder carries no canvas of its own to draw: the n-th
    // placeholder stands for the n-th entry of m_NestedCanvases, so both lists must keep the same
    // order. With batches A, placeholder, B and one nested canvas N, the calls are A, N, B.
    template<class DrawBatch, class DrawNested>
    void Canvas::WalkBatches(DrawBatch drawBatch, DrawNested drawNested)
    {
        size_t nested = 0;
        for (const Batch& batch : m_Batches.batches)
        {
            if (batch.nestedCanvas)
            {
                // A placeholder beyond the end of the nested list is passed over, not read out of
                // range.
                if (nested < m_NestedCanvases.size())
                    drawNested(*m_NestedCanvases[nested++]);
                continue;
            }
            drawBatch(batch);
        }
        // A canvas without batches has no placeholders either, so its nested canvases would never
        // be reached by the loop above.
        if (m_Batches.batches.empty())
            for (Canvas* c : m_NestedCanvases)
                drawNested(*c);
    }

    // Maps canvas root space straight to display pixels: the root's matrix is applied first, then
    // an orthographic volume of the display's size with depth -1000 to 1000. Since the root matrix
    // is folded in here, SetupOverlayMatrices leaves view and world at identity.
    Matrix4x4f Canvas::GetProjectionMatrix() const
    {
        const Vector2f size = CanvasManager::GetDisplaySize(GetTargetDisplay());
        Matrix4x4f projection;
        projection.SetOrtho(0, size.x, 0, size.y, -1000, 1000);
        projection *= GetRootLocalToWorldMatrix();
        return projection;
    }

    void Canvas::SetupOverlayMatrices()
    {
        GfxDevice& device = GetGfxDevice();
        device.SetProjectionMatrix(GetProjectionMatrix());
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetWorldMatrix(Matrix4x4f::identity);
    }

    void Canvas::DrawRawMesh(const Batch& batch, GfxBuffer* vertexBuffer, GfxBuffer* indexBuffer)
    {
        Material* material = batch.material;
        if (material == nullptr || g_SharedPassContext == nullptr)
            return;
        GfxDevice& device = GetGfxDevice();
        for (int pass = 0; pass < material->GetPassCount(); pass++)
        {
            // A null result means the pass can't be drawn, so only that pass is left out and the
            // next is tried.
            const ChannelAssigns* channels = material->SetPassSlow(pass, *g_SharedPassContext, 0);
            if (channels == nullptr)
                continue;
            for (int s = 0; s < batch.subBatchCount; s++)
            {
                if (m_Batches.vertexBuffer == nullptr || m_Batches.indexBuffer == nullptr)
                    return;
                // Sub-batches of all batches share one array; a batch owns the run of
                // subBatchCount entries starting at firstSubBatch.
                const SubBatch& sub = m_Batches.subBatches[batch.firstSubBatch + s];
                if (sub.sheet != nullptr)
                    device.SetShaderPropertiesCopied(*sub.sheet);
                VertexStreamSource stream;
                stream.buffer = vertexBuffer;
                stream.stride = uint32_t(m_Batches.vertexStride);
                device.DrawBuffers(indexBuffer, &stream, 1, &sub.range, 1, m_Batches.vertexDeclaration, *channels);
            }
        }
    }

    void Canvas::RenderOverlays()
    {
        PROFILER_AUTO(kRenderOverlaysMarker, this);
        WaitOnBatchGeneration();
        WalkBatches(
            [this](const Batch& batch) {
                // Set again for each batch, because a nested canvas drawn between two batches has
                // put its own matrices on the device.
                SetupOverlayMatrices();
                if (m_Batches.vertexBuffer != nullptr && m_Batches.indexBuffer != nullptr)
                    DrawRawMesh(batch, m_Batches.vertexBuffer->GetBuffer(), m_Batches.indexBuffer->GetBuffer());
            },
            [](Canvas& nested) { nested.RenderOverlays(); });
    }

    // Hands the canvas tree's batches to a camera. The counter is shared by reference through the
    // recursion, so order numbers rise in hierarchy order: starting at 0, A, nested N1 and B get
    // 1, 2 and 3.
    void Canvas::EmitWorldGeometry(Camera* camera, uint16_t& counter, bool force)
    {
        WaitOnBatchGeneration();
        // A disabled or inactive camera gets nothing from this canvas or those nested in it,
        // unless force is set; a null camera passes this test.
        if (camera != nullptr && !force && !(camera->GetEnabled() && camera->IsActive()))
            return;
        const int layer = GetGameObjectPtr() != nullptr ? int(GetGameObject().GetLayer()) : 0;
        const Matrix4x4f matrix = GetRootLocalToWorldMatrix();
        WalkBatches(
            [&](const Batch& batch) {
                counter++;
                DrawIntermediateRenderer(batch, matrix, layer, camera, counter);
            },
            [&](Canvas& nested) { nested.EmitWorldGeometry(camera, counter, force); });
    }

    void Canvas::DrawIntermediateRenderer(const Batch& batch, const Matrix4x4f& matrix, int layer, Camera* camera, uint16_t order)
    {
        // Each batch carries the bounds of the whole root canvas, not its own, in the same root
        // space that the matrix transforms from. Without valid bounds or buffers nothing is
        // queued.
        const MinMaxAABB& bounds = GetRootCanvasMeshBounds();
        if (!bounds.IsValid() || m_Batches.vertexBuffer == nullptr || m_Batches.indexBuffer == nullptr)
            return;
        const AABB localBounds(bounds.CalculateCenter(), bounds.CalculateExtent());
        CanvasBatchIntermediateRenderer* renderer = AddCanvasIntermediateRenderer(
            &m_IntermediateUsers, m_Batches.vertexBuffer, m_Batches.vertexDeclaration, uint32_t(m_Batches.vertexStride), m_Batches.indexBuffer,
            matrix, order, localBounds, batch.material, layer, kShadowCastingOff, false, camera);
        if (renderer == nullptr)
            return;
        // Layer and order come from the canvas that overrides sorting, which need not be this one.
        // Batches of one canvas therefore share a key, and only the order argument tells them
        // apart.
        const Canvas* sorting = GetOrderOverrideCanvas();
        const TagManager* tags = GetTagManagerPtr();
        const int layerValue = tags != nullptr ? tags->GetSortingLayerValueFromUniqueID(sorting->GetSortingLayerID()) : 0;
        renderer->SetSortingKey(CalculateSortingKey(layerValue, sorting->GetSortingOrder()));
        for (int s = 0; s < batch.subBatchCount; s++)
        {
            const SubBatch& sub = m_Batches.subBatches[batch.firstSubBatch + s];
            renderer->AddSubBatch(sub.range, sub.sheet);
        }
    }
}
