#pragma once
// TrailRenderer (class 96, renderer type 5): a fading ribbon behind its
// moving game object. Every frame it records the object's world position
// when the object has moved more than m_MinVertexDistance since the newest
// point, forgets points older than m_Time, and draws a camera-facing ribbon
// from the object's current position back through the points. Width and
// colour (five gradient keys) go by point index: with n points, point i sits
// at i/n of the way from the object to the oldest point.
//
// Scheduling, geometry jobs and drawing are the line renderer's
// (RibbonScheduling.h). Point times are kept as doubles, so expiry and
// ordering stay exact after days of uptime. A trail may destroy its game
// object once it has shown two points and faded to one or none.
//
// The point ring is shared with running geometry jobs and copied before any
// change while shared. Main thread only, apart from the jobs.
#include <cstdint>
#include "Runtime/Graphics/LineBuilder.h"
#include "Runtime/Graphics/LineRenderer/RibbonScheduling.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/GradientDeprecated.h"
#include "Runtime/Threads/ThreadSharedObject.h"

class TrailRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(TrailRenderer, Renderer, 96, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct TrailPoint
    {
        Vector3f position;
        // Seconds on the trail's clock.
        double time;
    };
    // A ring of points whose capacity is the array's size.
    class TrailPoints : public ThreadSharedObject
    {
    public:
        explicit TrailPoints(const MemLabelId& label) : m_Label(label), points(label) {}
        // This ring when only the caller holds it, else a private copy (the
        // caller's reference to the shared one is released).
        TrailPoints* Unshare();

        MemLabelId m_Label;
        dynamic_array<TrailPoint> points;

    private:
        ~TrailPoints() override {}
    };
    struct GeometryJob
    {
        GeometryJobData* header = nullptr;
        LineParameters parameters;
        TrailPoints* ring = nullptr;
        int32_t tail = 0;
        int32_t count = 0;
        // count + 1 positions: the object, then newest to oldest.
        Vector3f* positions = nullptr;
    };
    // The clock points are stamped with: the game time unless a test sets one.
    typedef double (*Clock)();

    TrailRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~TrailRenderer() override;

    static void InitializeClass();
    static void CleanupClass();
    static void SetClockForTests(Clock clock);

    void Reset() override;
    void UpdateRenderer() override;
    void UpdateTransformInfo() override;
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;

    // Forgets every point (the ring's storage too); the bounds are kept.
    void Clear();
    void TransformChanged(int mask);

    float GetTime() const { return m_Time; }
    void SetTime(float seconds) { m_Time = seconds; }
    float GetMinVertexDistance() const { return m_MinVertexDistance; }
    void SetMinVertexDistance(float distance) { m_MinVertexDistance = distance; }
    bool GetAutodestruct() const { return m_Autodestruct; }
    void SetAutodestruct(bool on) { m_Autodestruct = on; }
    float GetStartWidth() const { return m_StartWidth; }
    void SetStartWidth(float width) { m_StartWidth = width; }
    float GetEndWidth() const { return m_EndWidth; }
    void SetEndWidth(float width) { m_EndWidth = width; }
    GradientDeprecated<5>& GetColors() { return m_Colors; }
    float GetHalfMaxLineWidth() const;

    // Live points, oldest first.
    int GetPointCount() const { return m_Count; }
    size_t GetRingSize() const { return m_Ring->points.size(); }
    const TrailPoint& GetPoint(int ageIndex) const;
    const MinMaxAABB& GetTrailBounds() const { return m_TrailBounds; }
    bool HasShownTrail() const { return m_HasShownTrail; }
    const DynamicVBOChunkHandle& GetChunkHandle() const { return m_Strip.chunk; }

    static void RendererCullingOutputReady(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& view);
    static void RenderGeometryJob(GeometryJob* job);

private:
    static void OnTransformChanged(void* receiver, int, MessageData& data);
    static RibbonJobRequest MakeGeometryJob(BaseRenderer& renderer, const Matrix4x4f& view, const Matrix4x4f& viewInverse);
    void RecordPoint(const Vector3f& position, double now);

    bool m_Moved = false;
    bool m_HasShownTrail = false;
    TrailPoints* m_Ring = nullptr;
    int32_t m_Head = 0;
    int32_t m_Tail = 0;
    int32_t m_Count = 0;
    MinMaxAABB m_TrailBounds = MinMaxAABB(Vector3f::zero, Vector3f::zero);
    GradientDeprecated<5> m_Colors;
    float m_StartWidth = 1.0f;
    float m_EndWidth = 1.0f;
    float m_Time = 0.0f;
    float m_MinVertexDistance = 0.0f;
    bool m_Autodestruct = false;
    LineStripNodeData m_Strip;
};
