#pragma once
// The 2D query objects: rays and segments, point, box and circle overlaps
// and swept shapes against the one world. Each lives on the stack for one
// manager operation (Physics2DManager::RaycastAll and its kin), receives
// the world's broad-phase callbacks, filters the fixtures it is offered and
// makes one hit record per collider.
//
// Conventions:
// - Main thread only, between steps; the world is read, never changed.
// - Every value handed to Box2D is finite: the manager operations check
//   their inputs before a query object sees them.
// - Candidate and hit arrays live on the temporary label for the call.
#include <cstdint>
#include "External/Box2D/Box2D.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider2D;

// One hit, in the order and widths scripts see (the collider becomes the
// collider's script object there).
struct RaycastHit2D
{
    Vector2f centroid = Vector2f(0.0f, 0.0f);
    Vector2f point = Vector2f(0.0f, 0.0f);
    Vector2f normal = Vector2f(0.0f, 0.0f);
    float distance = 0.0f;
    float fraction = 0.0f;
    Collider2D* collider = nullptr;
};

// The hits as the script layer's managed array (its element layout from
// the loaded assembly); null while the assembly lacks the record.
ScriptingArrayPtr ConvertRaycastHits2DToScripting(const RaycastHit2D* hits, int count);
// One hit into a script's RaycastHit2D at destination, field by field with
// the collider's managed object; false (nothing written) when the engine
// assembly lacks the record.
bool WriteRaycastHit2DToScripting(const RaycastHit2D& hit, void* destination);
// Hits 0 .. n - 1 into elements 0 .. n - 1 of a script's RaycastHit2D
// array, n the smaller of count and its length; the rest stay as they
// were. 0 for a null array or one of another element class.
int WriteRaycastHits2DToScripting(ScriptingArrayPtr array, const RaycastHit2D* hits, int count);

// What every query admits.
struct QueryFilter2D
{
    uint32_t layerMask = 0xFFFFFFFFu;
    float minDepth = -3.4028235e38f;
    float maxDepth = 3.4028235e38f;
    const Collider2D* ignoreCollider = nullptr;
    const b2Body* ignoreBody = nullptr;  // casts with the ignore-siblings flag

    // -infinity and +infinity mean no limit; a reversed range is accepted.
    void NormaliseDepthRange();
    // The collider a fixture reports, when the filter admits it.
    Collider2D* Admit(const b2Fixture* fixture) const;
};

// The shapes overlap: a chain when any of its edges does.
bool TestShapeOverlap(const b2Shape& shape, const b2Shape& other, const b2Transform& transform, const b2Transform& otherTransform);

// Ascending z of the colliders' transform positions.
struct ColliderHitsByDepthComparitor
{
    bool operator()(const Collider2D* a, const Collider2D* b) const;
};

class Raycast2DQuery : public b2RayCastCallback
{
public:
    Raycast2DQuery(const b2World& world, const b2Vec2& start, const b2Vec2& end, const QueryFilter2D& filter, dynamic_array<RaycastHit2D>& hits)
        : m_World(world), m_Start(start), m_End(end), m_Filter(filter), m_Hits(hits)
    {
    }
    // The hits by ascending fraction; the colliders holding the start first
    // when startInColliders (or the settings) allow them.
    int RunQuery(bool startInColliders);
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override;

private:
    const b2World& m_World;
    b2Vec2 m_Start, m_End;
    const QueryFilter2D& m_Filter;
    dynamic_array<RaycastHit2D>& m_Hits;
    // This query's first hit, and the end of the hits of colliders holding the start.
    size_t m_First = 0, m_InsideEnd = 0;
};

class OverlapPointQuery2D : public b2QueryCallback
{
public:
    OverlapPointQuery2D(const b2World& world, const b2Vec2& point, const QueryFilter2D& filter, dynamic_array<Collider2D*>& colliders)
        : m_World(world), m_Point(point), m_Filter(filter), m_Colliders(colliders)
    {
    }
    int RunQuery();
    bool ReportFixture(b2Fixture* fixture) override;

private:
    const b2World& m_World;
    b2Vec2 m_Point;
    const QueryFilter2D& m_Filter;
    dynamic_array<Collider2D*>& m_Colliders;
};

// The box and circle overlaps share everything but the shape.
class OverlapShapeQuery2D : public b2QueryCallback
{
public:
    OverlapShapeQuery2D(const b2World& world, const QueryFilter2D& filter, dynamic_array<Collider2D*>& colliders)
        : m_World(world), m_Filter(filter), m_Colliders(colliders)
    {
    }
    int RunQuery();
    bool ReportFixture(b2Fixture* fixture) override;

protected:
    virtual const b2Shape& GetShape() const = 0;
    b2Transform m_Transform;
    b2AABB m_AABB;

private:
    const b2World& m_World;
    const QueryFilter2D& m_Filter;
    dynamic_array<Collider2D*>& m_Colliders;
};

class OverlapBoxQuery2D : public OverlapShapeQuery2D
{
public:
    // Size components already raised to at least 0.0001; angle in radians.
    OverlapBoxQuery2D(const b2World& world, const b2Vec2& centre, const b2Vec2& size, float angle, const QueryFilter2D& filter,
                      dynamic_array<Collider2D*>& colliders);

protected:
    const b2Shape& GetShape() const override { return m_Box; }

private:
    b2PolygonShape m_Box;
};

class OverlapCircleQuery2D : public OverlapShapeQuery2D
{
public:
    OverlapCircleQuery2D(const b2World& world, const b2Vec2& centre, float radius, const QueryFilter2D& filter, dynamic_array<Collider2D*>& colliders);

protected:
    const b2Shape& GetShape() const override { return m_Circle; }

private:
    b2CircleShape m_Circle;
};

class Cast2DQueryBase : public b2QueryProxyCallback
{
public:
    struct FixtureContact
    {
        b2FixtureProxy proxy;
        float toi = 3.4028235e38f;
        float distance = 0.0f;
        b2Transform castTransform;
        b2Transform bodyTransform;
    };

    Cast2DQueryBase(const b2World& world, const b2Vec2& start, const b2Vec2& end, float angle, const QueryFilter2D& filter);
    ~Cast2DQueryBase() override {}
    // The hits of the sweep by ascending time of impact, one per collider,
    // appended to hits.
    int RunQuery(dynamic_array<RaycastHit2D>& hits);
    bool ReportFixtureProxy(const b2FixtureProxy* proxy) override;
    // The hit of a candidate from the contact manifold at the impact; false
    // when the shapes give no manifold point.
    bool ConvertToRaycastHit(const FixtureContact& candidate, RaycastHit2D& hit) const;

protected:
    virtual const b2Shape& InitializeCastShape() = 0;

private:
    const b2World& m_World;
    b2Vec2 m_Start, m_End;
    float m_Angle;
    const QueryFilter2D& m_Filter;
    const b2Shape* m_Shape = nullptr;
    b2Transform m_StartTransform;
    b2AABB m_SweptAABB;
    dynamic_array<FixtureContact> m_Candidates;
};

class CircleCast2DQuery : public Cast2DQueryBase
{
public:
    CircleCast2DQuery(const b2World& world, const b2Vec2& start, const b2Vec2& end, float radius, const QueryFilter2D& filter)
        : Cast2DQueryBase(world, start, end, 0.0f, filter), m_Radius(radius)
    {
    }

protected:
    const b2Shape& InitializeCastShape() override;

private:
    b2CircleShape m_Circle;
    float m_Radius;
};

class BoxCast2DQuery : public Cast2DQueryBase
{
public:
    BoxCast2DQuery(const b2World& world, const b2Vec2& start, const b2Vec2& end, const b2Vec2& size, float angle, const QueryFilter2D& filter)
        : Cast2DQueryBase(world, start, end, angle, filter), m_Size(size)
    {
    }

protected:
    const b2Shape& InitializeCastShape() override;

private:
    b2PolygonShape m_Box;
    b2Vec2 m_Size;
};

class ShapeCast2DQuery : public Cast2DQueryBase
{
public:
    ShapeCast2DQuery(const b2World& world, const b2Vec2& start, const b2Vec2& end, float angle, const b2Shape& shape, const QueryFilter2D& filter)
        : Cast2DQueryBase(world, start, end, angle, filter), m_CastShape(shape)
    {
    }

protected:
    const b2Shape& InitializeCastShape() override { return m_CastShape; }

private:
    const b2Shape& m_CastShape;
};

// The manifold the world's contact would make for the two shapes, in the
// order that contact takes them; false when the pair makes no contact.
bool EvaluateShapeManifold(const b2Shape& a, int childA, const b2Transform& xfA, const b2Shape& b, int childB, const b2Transform& xfB,
                           b2Manifold& manifold, bool& swapped);
