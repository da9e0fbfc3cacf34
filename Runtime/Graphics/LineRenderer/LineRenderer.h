#pragma once
// LineRenderer (class 120, renderer type 6): a polyline drawn as a flat
// ribbon turned towards the camera, width and colour running linearly by
// point index from the first point to the last (Build3DLine). Points are
// local to the transform or, with m_UseWorldSpace, world positions.
//
// No geometry is kept between frames: after a camera's culling the visible
// line renderers schedule one geometry job each, all writing into one shared
// chunk of the device's dynamic vertex buffer; a node then names its part
// of that chunk. A renderer whose chunk is still valid and whose camera
// view, world-to-clip matrix and culling mask are unchanged keeps its last
// ribbon, so a camera rendered twice in a frame schedules once.
//
// The points are shared with running jobs (LinePoints, reference counted):
// every change goes through Unshare, so a job never sees them change. The
// setters run on the main thread; fewer than 2 points draw nothing.
#include <cstdint>
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/LineBuilder.h"
#include "Runtime/Graphics/LineRenderer/RibbonScheduling.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Threads/ThreadSharedObject.h"

class Camera;
struct GeometryJobData;

// The point list a line renderer shares with its running geometry jobs.
class LinePoints : public ThreadSharedObject
{
public:
    explicit LinePoints(const MemLabelId& label) : m_Label(label), positions(label) {}
    // This list when only the caller holds it, else a private copy (the
    // caller's reference to the shared one is released).
    LinePoints* Unshare();

    MemLabelId m_Label;
    dynamic_array<Vector3f> positions;

private:
    ~LinePoints() override {}
};

// What one line's geometry job reads: copies, so the renderer may change.
struct LineRendererGeometryJob
{
    GeometryJobData* header = nullptr;
    Matrix4x4f worldMatrix;
    LineParameters parameters;
    bool useWorldSpace = false;
    LinePoints* points = nullptr;
    // Room for the points moved into world space.
    Vector3f* worldPoints = nullptr;
};

// The stored widths and colours of a line (or trail) ribbon.
struct LineRendererParameters
{
    DECLARE_SERIALIZE(LineParameters)
    float startWidth = 1.0f;
    float endWidth = 1.0f;
    ColorRGBA32 startColor = ColorRGBA32(0, 0, 0, 0);
    ColorRGBA32 endColor = ColorRGBA32(0, 0, 0, 0);
};

class LineRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(LineRenderer, Renderer, 120, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    LineRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~LineRenderer() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void UpdateRenderer() override;
    void UpdateTransformInfo() override;
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;

    // A negative count is an error and becomes 0; new positions are zero.
    void SetVertexCount(int count);
    int GetVertexCount() const { return int(m_Points->positions.size()); }
    // An index outside the points is an error and changes nothing.
    void SetPosition(int index, const Vector3f& position);
    // More positions than points is an error; the first count are copied.
    void SetPositions(const Vector3f* positions, int count);
    const Vector3f& GetPosition(int index) const { return m_Points->positions[size_t(index)]; }
    bool GetUseWorldSpace() const { return m_UseWorldSpace; }
    void SetUseWorldSpace(bool useWorldSpace);

    LineRendererParameters& GetParameters() { return m_Parameters; }
    const LineRendererParameters& GetParameters() const { return m_Parameters; }

    // The ribbon kept for an unchanged view is built again at the next
    // scheduling: the points, their space, widths or colours changed.
    void RibbonChanged() { m_Strip.chunk.id = -1; }

    // Where this frame's ribbon was written, and for which view.
    const DynamicVBOChunkHandle& GetChunkHandle() const { return m_Strip.chunk; }
    int GetStripByteOffset() const { return m_Strip.byteOffset; }

    // Scene culling's hook for renderer type 6: schedules the ribbons of the
    // visible line renderers of camera into one chunk.
    static void RendererCullingOutputReady(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& view);
    static void RenderGeometryJob(LineRendererGeometryJob* job);

private:
    static RibbonJobRequest MakeGeometryJob(BaseRenderer& renderer, const Matrix4x4f& view, const Matrix4x4f& viewInverse);

    bool m_UseWorldSpace = false;
    LinePoints* m_Points = nullptr;
    LineRendererParameters m_Parameters;
    LineStripNodeData m_Strip;
};
