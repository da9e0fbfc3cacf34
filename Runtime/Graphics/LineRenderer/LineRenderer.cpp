/*
 * Keeps a polyline's points and look, and has a viewer-facing strip built from them for each
 * culled camera. Edits on the renderer go through a reference-counted point block that is copied
 * first if a geometry job still holds it. When culling output is ready, the registered hook hands
 * the shared ribbon scheduler a table of line functions; MakeGeometryJob then captures the points,
 * matrices and colours, and RenderGeometryJob turns them into vertices and gives everything back.
 * UpdateTransformInfo derives the bounds from the same points, and AddAsRenderNode queues the
 * strip for drawing.
 */
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gLineScheduleMarker("LineRenderer.ScheduleGeometryJobs");
    const ProfilerInformation gLineGeometryJobMarker("LineRenderer.RenderGeometryJob");

    // Serves both as the renderer type given to the base class and as the index into the culling
    // callbacks, so the hook is reached for this type.
    enum { kLineRendererType = 6 };
    enum { kLineHiddenMetaFlags = 2048 };

    // Adapts the generic job signature: userData holds the LineRendererGeometryJob that
    // MakeGeometryJob stored there.
    void RunLineGeometryJob(GeometryJobData* data)
    {
        LineRenderer::RenderGeometryJob(static_cast<LineRendererGeometryJob*>(data->userData));
    }
}

// Returns a block the caller may write to, and the caller must store the result because its
// reference to the old block may be gone. With a count of 1 that is the same block; with 2, say
// the renderer and one job, the job keeps the old positions and the renderer gets a copy.
LinePoints* LinePoints::Unshare()
{
    if (GetRefCount() == 1)
        return this;
    LinePoints* copy = KORVI_NEW(LinePoints, m_Label)(m_Label);
    copy->positions = positions;
    // Must follow the copy: a job may have finished meanwhile, making this the last reference.
    Release();
    return copy;
}

template<class TransferFunction>
void LineRendererParameters::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(startWidth, "startWidth", kLineHiddenMetaFlags);
    transfer.Transfer(endWidth, "endWidth", kLineHiddenMetaFlags);
    transfer.Transfer(startColor, "m_StartColor", kLineHiddenMetaFlags);
    transfer.Transfer(endColor, "m_EndColor", kLineHiddenMetaFlags);
}

LineRenderer::LineRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(RendererType(kLineRendererType), label, mode), m_Points(KORVI_NEW(LinePoints, label)(label))
{
    m_RendererData.flags.SetReflectionProbeUsage(0);
    m_RendererData.flags.SetLightProbeUsage(0);
    m_Strip.chunk.id = -1;
    // A new line has no points yet; Reset, SetVertexCount or AwakeFromLoad shows it once there are
    // two.
    SetVisible(false);
}

// Gives up only the renderer's own reference, so a job still in flight keeps its points.
LineRenderer::~LineRenderer()
{
    if (m_Points != nullptr)
        m_Points->Release();
    m_Points = nullptr;
}

template<class TransferFunction>
void LineRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The fields below hold no object references, so a remapping pass has nothing to visit in
    // them.
    if (transfer.IsRemapPPtrTransfer())
        return;
    if (transfer.IsReading())
    {
        // Reading overwrites the positions in place, which must not happen under a job that is
        // using them.
        m_Points = m_Points->Unshare();
        RibbonChanged();
    }
    transfer.Transfer(m_Points->positions, "m_Positions", kLineHiddenMetaFlags);
    transfer.Transfer(m_Parameters, "m_Parameters", kLineHiddenMetaFlags);
    // The flag ends the form: no alignment after it.
    transfer.Transfer(m_UseWorldSpace, "m_UseWorldSpace");
}

IMPLEMENT_OBJECT_SERIALIZE(LineRenderer)

void LineRenderer::InitializeClass()
{
    // Lets data that names the flag m_WorldSpace load into m_UseWorldSpace.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_WorldSpace", "m_UseWorldSpace");
    RendererCullingCallbackArray& hooks = RenderCallbacks::Get().rendererCullingCallbacks[kLineRendererType];
    // Keeps a repeated initialization from registering the hook twice.
    if (!hooks.IsRegistered(&LineRenderer::RendererCullingOutputReady))
        hooks.Register(&LineRenderer::RendererCullingOutputReady);
}

void LineRenderer::CleanupClass()
{
    RenderCallbacks::Get().rendererCullingCallbacks[kLineRendererType].Unregister(&LineRenderer::RendererCullingOutputReady);
}

void LineRenderer::Reset()
{
    Super::Reset();
    m_UseWorldSpace = true;
    m_Points = m_Points->Unshare();
    m_Points->positions.clear();
    m_Points->positions.push_back(Vector3f(0, 0, 0));
    m_Points->positions.push_back(Vector3f(0, 0, 1));
    m_Parameters.startColor = ColorRGBA32(255, 255, 255, 255);
    m_Parameters.endColor = ColorRGBA32(255, 255, 255, 255);
    RibbonChanged();
    SetVisible(true);
}

void LineRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Visibility follows from the loaded point count, since a single point makes no strip.
    SetVisible(m_Points->positions.size() > 1);
    if ((mode & kDidLoadFromDisk) == 0)
        BoundsChanged();
}

void LineRenderer::UpdateRenderer()
{
    Super::UpdateRenderer();
    if (GetBoundsDirtyFlag())
        BoundsChanged();
}

void LineRenderer::SetVertexCount(int count)
{
    // A negative count is reported and then treated as 0, so the call still empties and hides the
    // line.
    if (count < 0)
    {
        ErrorString("LineRenderer.SetVertexCount: Vertex count can't be set to negative value!");
        count = 0;
    }
    UpdateManagerState(true);
    m_Points = m_Points->Unshare();
    m_Points->positions.resize_initialized(size_t(count), Vector3f::zero);
    RibbonChanged();
    SetVisible(count > 1);
    BoundsChanged();
}

void LineRenderer::SetPosition(int index, const Vector3f& position)
{
    m_Points = m_Points->Unshare();
    UpdateManagerState(true);
    if (index < 0 || size_t(index) >= m_Points->positions.size())
        ErrorString("LineRenderer.SetPosition index out of bounds!");
    else
    {
        m_Points->positions[size_t(index)] = position;
        RibbonChanged();
    }
    BoundsChanged();
}

// Overwrites points from the start and never changes how many there are. Five positions given to a
// three-point line log an error and store the first three; two given to it leave the third as it
// was.
void LineRenderer::SetPositions(const Vector3f* positions, int count)
{
    m_Points = m_Points->Unshare();
    UpdateManagerState(true);
    size_t n = count > 0 ? size_t(count) : 0;
    if (n > m_Points->positions.size())
    {
        ErrorString("LineRenderer.SetPosition index out of bounds!");
        n = m_Points->positions.size();
    }
    // memcpy requires valid pointers even for zero bytes, and both arrays may be empty here.
    if (n != 0)
        std::memcpy(m_Points->positions.data(), positions, n * sizeof(Vector3f));
    RibbonChanged();
    BoundsChanged();
}

// The stored points are not converted: the same numbers are read in the other space from now on.
void LineRenderer::SetUseWorldSpace(bool useWorldSpace)
{
    m_UseWorldSpace = useWorldSpace;
    RibbonChanged();
    UpdateManagerState(true);
    BoundsChanged();
}

void LineRenderer::UpdateTransformInfo()
{
    TransformInfo& info = GetTransformInfoForUpdate();
    // The matrix is refreshed before the bounds, which are computed with it below.
    if (GetTransformDirtyFlag())
    {
        Transform& transform = GetTransform();
        info.transformType = transform.GetTransformType();
        transform.GetLocalToWorldMatrix(info.worldMatrix);
    }
    if (!GetBoundsDirtyFlag())
        return;
    MinMaxAABB box;
    for (const Vector3f& p : m_Points->positions)
        box.Encapsulate(p);
    // Without points the box stays invalid, so a zero-sized one at the origin replaces it.
    const AABB points = box.IsValid() ? AABB(box.CalculateCenter(), box.CalculateExtent()) : AABB(Vector3f::zero, Vector3f::zero);
    // The points' box is exact in the space they are stored in; the other box is derived from it,
    // through the inverse matrix for world-space points.
    if (m_UseWorldSpace)
    {
        info.worldAABB = points;
        Matrix4x4f worldToLocal;
        Matrix4x4f::Invert_General3D(info.worldMatrix, worldToLocal);
        TransformAABBSlow(points, worldToLocal, info.localAABB);
    }
    else
    {
        info.localAABB = points;
        TransformAABB(points, info.worldMatrix, info.worldAABB);
    }
}

int LineRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_Points->positions.size() < 2)
        return -1;
    // Two vertices per point, as Build3DLine writes them: 4 points give 8.
    return AddRibbonRenderNode(queue, source, m_Strip, int32_t(2 * m_Points->positions.size()));
}

// Copies what the job needs, so later changes to the renderer do not reach it. With fewer than two
// points the empty request is returned before anything is allocated or referenced.
RibbonJobRequest LineRenderer::MakeGeometryJob(BaseRenderer& renderer, const Matrix4x4f& view, const Matrix4x4f& viewInverse)
{
    LineRenderer& line = static_cast<LineRenderer&>(renderer);
    const size_t points = line.m_Points->positions.size();
    RibbonJobRequest request;
    if (points < 2)
        return request;
    GeometryJobData* header = nullptr;
    Vector3f* worldPoints = nullptr;
    void* block = AllocateRibbonJob(sizeof(LineRendererGeometryJob), points, header, worldPoints);
    // Constructed in place inside the ribbon block, which is why RenderGeometryJob calls the
    // destructor by hand.
    LineRendererGeometryJob* job = new (block) LineRendererGeometryJob();
    job->header = header;
    header->userData = job;
    job->worldPoints = worldPoints;
    job->worldMatrix = line.GetTransformInfo().worldMatrix;
    job->parameters.startColor = line.m_Parameters.startColor;
    job->parameters.endColor = line.m_Parameters.endColor;
    job->parameters.startWidth = line.m_Parameters.startWidth;
    job->parameters.endWidth = line.m_Parameters.endWidth;
    job->parameters.worldToLine = view;
    job->parameters.lineToWorld = viewInverse;
    job->parameters.useGradient = false;
    job->useWorldSpace = line.m_UseWorldSpace;
    // Keeps the points alive until RenderGeometryJob releases them, and makes Unshare copy if the
    // line is edited before then.
    line.m_Points->AddRef();
    job->points = line.m_Points;
    request.header = header;
    request.vertexCount = uint32_t(2 * points);
    return request;
}

void LineRenderer::RendererCullingOutputReady(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& view)
{
    // The casts in these functions rely on the hook being registered under the line renderer type
    // only.
    static const RibbonRendererKind kKind = {
        &gLineScheduleMarker,
        [](BaseRenderer& renderer) -> LineStripNodeData& { return static_cast<LineRenderer&>(renderer).m_Strip; },
        &LineRenderer::MakeGeometryJob,
        &RunLineGeometryJob
    };
    ScheduleRibbonGeometryJobs(kKind, renderers, count, camera, view);
}

void LineRenderer::RenderGeometryJob(LineRendererGeometryJob* job)
{
    PROFILER_AUTO(gLineGeometryJobMarker, nullptr);
    // Without vertex memory nothing is built, but the reference and the block are still given back
    // below.
    if (job->header->vertexData != nullptr)
    {
        const dynamic_array<Vector3f>& positions = job->points->positions;
        const Vector3f* points = positions.data();
        // Build3DLine expects world-space points. Those already in world space are read straight
        // from the shared block; local ones are transformed into the job's own array, leaving the
        // shared block untouched.
        if (!job->useWorldSpace)
        {
            for (size_t i = 0; i < positions.size(); ++i)
                job->worldPoints[i] = job->worldMatrix.MultiplyPoint3(positions[i]);
            points = job->worldPoints;
        }
        // The ribbon's bounds are not used: the renderer's own come from its points.
        LineParameters parameters = job->parameters;
        parameters.outVertices = static_cast<LineVertex*>(job->header->vertexData);
        parameters.outAABB = nullptr;
        // Halving the vertex count recovers the point count, 8 back to 4; it still matches the
        // positions because the held reference prevents edits in place.
        Build3DLine(parameters, points, int(job->header->vertexCount / 2));
    }
    // The points are released first, as the pointer to them lives in the job that the next two
    // lines destroy and free.
    job->points->Release();
    job->~LineRendererGeometryJob();
    FreeRibbonJob(job);
}

void RegisterClass_LineRenderer()
{
    RegisterInitializeClassCallback(LineRenderer::GetClassIDStatic(), &LineRenderer::RegisterClass, &LineRenderer::InitializeClass, nullptr,
                                    &LineRenderer::CleanupClass);
}
