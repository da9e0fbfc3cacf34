/*
 * Records the recent path of a moving object and turns it into a ribbon of vertices.
 * UpdateRenderer drops points older than m_Time and adds the current position once it is far
 * enough from the newest one. After culling, MakeGeometryJob copies the drawing parameters and
 * takes a reference on the ring of points, which RenderGeometryJob reads and then releases. Code
 * that changes the points first calls Unshare, so a job still waiting keeps the points it was made
 * with.
 */
#include "Runtime/Graphics/TrailRenderer/TrailRenderer.h"
#include <algorithm>
#include <cstring>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    const ProfilerInformation gTrailScheduleMarker("TrailRenderer.ScheduleGeometryJobs");
    const ProfilerInformation gTrailGeometryJobMarker("TrailRenderer.RenderGeometryJob");

    enum { kTrailRendererType = 5 };
    enum { kTrailHiddenMetaFlags = 2048 };
    // The growth copy of the ring stays on the stack below this size.
    enum { kTrailMaxStackBytes = 2000 };
    // Due at the delayed-call manager's next processing.
    constexpr float kTrailDestroyNow = -100.0f;

    TrailRenderer::Clock s_TrailClock = nullptr;

    double TrailNow()
    {
        // A clock set for tests wins over the time manager; with neither, the time reads 0.
        if (s_TrailClock != nullptr)
            return s_TrailClock();
        const TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetCurTime() : 0.0;
    }

    void RunTrailGeometryJob(GeometryJobData* data)
    {
        TrailRenderer::RenderGeometryJob(static_cast<TrailRenderer::GeometryJob*>(data->userData));
    }
}

// Copy on write: a sole owner gets the same object back, otherwise the points are copied and the
// caller's reference on the old object is given up. The caller must replace its pointer with the
// result, since the old object may be gone once a job drops the last reference.
TrailRenderer::TrailPoints* TrailRenderer::TrailPoints::Unshare()
{
    if (GetRefCount() == 1)
        return this;
    TrailPoints* copy = KORVI_NEW(TrailPoints, m_Label)(m_Label);
    copy->points = points;
    Release();
    return copy;
}

void TrailRenderer::SetClockForTests(Clock clock)
{
    s_TrailClock = clock;
}

TrailRenderer::TrailRenderer(const MemLabelId& label, ObjectCreationMode mode)
    : Renderer(RendererType(kTrailRendererType), label, mode), m_Ring(KORVI_NEW(TrailPoints, label)(label))
{
    m_RendererData.flags.SetReflectionProbeUsage(0);
    m_RendererData.flags.SetLightProbeUsage(0);
    m_Strip.chunk.id = -1;
    for (int i = 0; i < 5; ++i)
        m_Colors[i] = ColorRGBA32(0, 0, 0, 0);
}

TrailRenderer::~TrailRenderer()
{
    // Gives up only the renderer's own reference; a geometry job still holding one keeps the
    // points alive.
    if (m_Ring != nullptr)
        m_Ring->Release();
    m_Ring = nullptr;
}

template<class TransferFunction>
void TrailRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The fields below hold no object references, so a pass that only remaps them can stop here.
    if (transfer.IsRemapPPtrTransfer())
        return;
    transfer.Transfer(m_Time, "m_Time", kTrailHiddenMetaFlags);
    transfer.Transfer(m_StartWidth, "m_StartWidth", kTrailHiddenMetaFlags);
    transfer.Transfer(m_EndWidth, "m_EndWidth", kTrailHiddenMetaFlags);
    transfer.Transfer(m_Colors, "m_Colors", kTrailHiddenMetaFlags);
    transfer.Transfer(m_MinVertexDistance, "m_MinVertexDistance");
    // The flag ends the form: no alignment after it.
    transfer.Transfer(m_Autodestruct, "m_Autodestruct");
    // Reading the flag as off through this reader forgets that a trail was shown. If it is
    // switched on later, the object waits until a trail has appeared again before it is destroyed.
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
        if (!m_Autodestruct)
            m_HasShownTrail = false;
}

IMPLEMENT_OBJECT_SERIALIZE(TrailRenderer)

void TrailRenderer::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &TrailRenderer::OnTransformChanged, kMessageParameterInt);
    RendererCullingCallbackArray& hooks = RenderCallbacks::Get().rendererCullingCallbacks[kTrailRendererType];
    // Guards against a second registration of the same hook if class setup runs again.
    if (!hooks.IsRegistered(&TrailRenderer::RendererCullingOutputReady))
        hooks.Register(&TrailRenderer::RendererCullingOutputReady);
}

void TrailRenderer::CleanupClass()
{
    RenderCallbacks::Get().rendererCullingCallbacks[kTrailRendererType].Unregister(&TrailRenderer::RendererCullingOutputReady);
}

void TrailRenderer::OnTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<TrailRenderer*>(receiver)->TransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
}

void TrailRenderer::TransformChanged(int mask)
{
    Renderer::TransformChanged(mask);
    m_Moved = true;
}

void TrailRenderer::Reset()
{
    Super::Reset();
    // Counts as moved, so the next update records a first point even if the object has stayed
    // where it is.
    m_Moved = true;
    for (int i = 0; i < 4; ++i)
        m_Colors[i] = ColorRGBA32(255, 255, 255, 255);
    m_Colors[4] = ColorRGBA32(255, 255, 255, 0);
    m_Time = 5.0f;
    m_MinVertexDistance = 0.1f;
    Clear();
}

void TrailRenderer::Clear()
{
    m_Ring = m_Ring->Unshare();
    m_Ring->points.clear();
    // Zero count on an empty ring sends the next RecordPoint into its growth branch, which avoids
    // a modulo by zero.
    m_Head = m_Tail = m_Count = 0;
}

float TrailRenderer::GetHalfMaxLineWidth() const
{
    return std::max(m_StartWidth, m_EndWidth) * 0.5f;
}

// Age 0 is the oldest point. In a ring of 4 with the tail at 3, age 2 lands on slot (3 + 2) % 4 =
// 1. The ring must not be empty, and the index must be below m_Count for the slot to hold a live
// point.
const TrailRenderer::TrailPoint& TrailRenderer::GetPoint(int ageIndex) const
{
    return m_Ring->points[size_t((m_Tail + ageIndex) % int32_t(m_Ring->points.size()))];
}

// Keeps the newest point at (m_Tail + m_Count - 1) % size. Slots freed by expired points are
// reused first, and the ring grows only when none is left. After all points have expired the tail
// is one past the head, so the next point lands exactly on the tail.
void TrailRenderer::RecordPoint(const Vector3f& position, double now)
{
    m_Ring = m_Ring->Unshare();
    dynamic_array<TrailPoint>& ring = m_Ring->points;
    const int32_t size = int32_t(ring.size());
    if (m_Count == size)
    {
        // Full (or empty): grow by one with the live points moved to the
        // front, oldest first.
        alignas(16) uint8_t stack[kTrailMaxStackBytes];
        dynamic_array<TrailPoint> heap(kMemTempAlloc);
        TrailPoint* ordered = reinterpret_cast<TrailPoint*>(stack);
        if (sizeof(TrailPoint) * size_t(m_Count) >= sizeof(stack))
        {
            heap.resize_uninitialized(size_t(m_Count));
            ordered = heap.data();
        }
        // Goes through a copy because moving in place would overwrite points not yet read. With 3
        // points and the tail at 1, slots 1, 2, 0 become 0, 1, 2, and the new point takes slot 3.
        // An empty ring skips the loop and so the modulo.
        for (int32_t i = 0; i < m_Count; ++i)
            ordered[i] = ring[size_t((m_Tail + i) % size)];
        ring.push_back(TrailPoint());
        for (int32_t i = 0; i < m_Count; ++i)
            ring[size_t(i)] = ordered[i];
        m_Tail = 0;
        m_Head = m_Count;
    }
    else
        m_Head = (m_Head + 1) % size;
    ++m_Count;
    ring[size_t(m_Head)].position = position;
    ring[size_t(m_Head)].time = now;
}

void TrailRenderer::UpdateRenderer()
{
    Super::UpdateRenderer();
    const double now = TrailNow();
    // Valid only until RecordPoint runs, which may replace m_Ring; the code after it goes through
    // m_Ring again.
    const dynamic_array<TrailPoint>& ring = m_Ring->points;
    // Expiry comes before recording so that freed slots can be reused. With m_Time at 5, a point
    // recorded at 10 survives at 15 and is dropped just after.
    while (m_Count > 0 && now > ring[size_t(m_Tail)].time + double(m_Time))
    {
        --m_Count;
        m_Tail = (m_Tail + 1) % int32_t(ring.size());
    }
    if (m_Moved)
    {
        const Vector3f position = GetGameObject().GetComponentTransform().GetPosition();
        const float minDistance = m_MinVertexDistance;
        // The empty check comes first because without points there is no valid head to measure
        // from. Distances are compared squared, which avoids a square root.
        if (m_Count == 0 || SqrMagnitude(position - m_Ring->points[size_t(m_Head)].position) > minDistance * minDistance)
            RecordPoint(position, now);
        const float half = GetHalfMaxLineWidth();
        const Vector3f& head = m_Ring->points[size_t(m_Head)].position;
        m_TrailBounds.Encapsulate(head - Vector3f(half, half, half));
        m_TrailBounds.Encapsulate(head + Vector3f(half, half, half));
        BoundsChanged();
    }
    // An object that has not yet shown two points is kept, so one that starts at rest is not
    // destroyed at once. It goes only after a visible trail has shrunk to one point or none.
    if (m_Count > 1)
        m_HasShownTrail = true;
    else if (m_Autodestruct && m_HasShownTrail && IsWorldPlaying())
        DestroyObjectDelayed(GetGameObjectPtr(), kTrailDestroyNow);
    UpdateManagerState(true);
    m_Moved = false;
}

void TrailRenderer::UpdateTransformInfo()
{
    TransformInfo& info = GetTransformInfoForUpdate();
    Transform& transform = GetTransform();
    info.transformType = transform.GetTransformType();
    transform.GetLocalToWorldMatrix(info.worldMatrix);
    // The points are in world space, so the world box is the source here and the local one is
    // derived from it through the inverse matrix.
    info.worldAABB = AABB(m_TrailBounds.CalculateCenter(), m_TrailBounds.CalculateExtent());
    Matrix4x4f worldToLocal;
    Matrix4x4f::Invert_General3D(info.worldMatrix, worldToLocal);
    TransformAABBSlow(info.worldAABB, worldToLocal, info.localAABB);
}

int TrailRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_Count < 1)
        return -1;
    // Two vertices per recorded point plus two for the object's present position: 3 points give 8.
    // MakeGeometryJob must request the same number.
    return AddRibbonRenderNode(queue, source, m_Strip, int32_t(2 * (m_Count + 1)));
}

RibbonJobRequest TrailRenderer::MakeGeometryJob(BaseRenderer& renderer, const Matrix4x4f& view, const Matrix4x4f& viewInverse)
{
    TrailRenderer& trail = static_cast<TrailRenderer&>(renderer);
    RibbonJobRequest request;
    if (trail.m_Count < 1)
        return request;
    GeometryJobData* header = nullptr;
    Vector3f* positions = nullptr;
    // One block holds the job and its positions. Slot 0 is the object's present position, filled
    // in below; the job fills slots 1 to count from the ring.
    void* block = AllocateRibbonJob(sizeof(GeometryJob), size_t(trail.m_Count) + 1, header, positions);
    GeometryJob* job = new (block) GeometryJob();
    job->header = header;
    header->userData = job;
    job->positions = positions;
    job->tail = trail.m_Tail;
    job->count = trail.m_Count;
    // This reference is released at the end of RenderGeometryJob, so a job made here has to run
    // for the points to be freed.
    trail.m_Ring->AddRef();
    job->ring = trail.m_Ring;
    for (int i = 0; i < 5; ++i)
        job->parameters.gradient[i] = trail.m_Colors[i];
    job->parameters.useGradient = true;
    job->parameters.startWidth = trail.m_StartWidth;
    job->parameters.endWidth = trail.m_EndWidth;
    job->parameters.worldToLine = view;
    job->parameters.lineToWorld = viewInverse;
    const Matrix4x4f& world = trail.GetTransformInfo().worldMatrix;
    positions[0] = Vector3f(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
    request.header = header;
    request.vertexCount = uint32_t(2 * (trail.m_Count + 1));
    return request;
}

void TrailRenderer::RendererCullingOutputReady(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& view)
{
    static const RibbonRendererKind kKind = {
        &gTrailScheduleMarker,
        [](BaseRenderer& renderer) -> LineStripNodeData& { return static_cast<TrailRenderer&>(renderer).m_Strip; },
        &TrailRenderer::MakeGeometryJob,
        &RunTrailGeometryJob
    };
    ScheduleRibbonGeometryJobs(kKind, renderers, count, camera, view);
}

void TrailRenderer::RenderGeometryJob(GeometryJob* job)
{
    PROFILER_AUTO(gTrailGeometryJobMarker, nullptr);
    if (job->header->vertexData != nullptr)
    {
        // Oldest at the end: walk from the tail forward, writing backwards.
        const dynamic_array<TrailPoint>& ring = job->ring->points;
        const int32_t size = int32_t(ring.size());
        int32_t index = job->tail;
        // With the tail at 2, 3 points and a ring of 4, slots 2, 3, 0 go to positions 3, 2, 1,
        // which puts the newest point next to the present position in slot 0.
        for (int32_t i = job->count; i >= 1; --i)
        {
            job->positions[i] = ring[size_t(index)].position;
            index = (index + 1) % size;
        }
        // The ribbon's bounds are not used: the renderer's own come from its points.
        LineParameters parameters = job->parameters;
        parameters.outVertices = static_cast<LineVertex*>(job->header->vertexData);
        parameters.outAABB = nullptr;
        // Halving the vertex count gives back the number of positions, the recorded points plus
        // one.
        Build3DLine(parameters, job->positions, int(job->header->vertexCount / 2));
    }
    // Runs even when no vertex memory was provided, otherwise the ring reference and the block
    // would leak. The ring is reached through the job, so it is released first; the destructor is
    // called by hand because the job was built with placement new.
    job->ring->Release();
    job->~GeometryJob();
    FreeRibbonJob(job);
}

void RegisterClass_TrailRenderer()
{
    RegisterInitializeClassCallback(TrailRenderer::GetClassIDStatic(), &TrailRenderer::RegisterClass, &TrailRenderer::InitializeClass, nullptr,
                                    &TrailRenderer::CleanupClass);
}
