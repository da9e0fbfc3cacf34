// The raycast service on the simulation back-end: its installation, batch
// limits, zero-length rays, interior collisions, ties, triggers, the order of
// candidates with a height field, appending rays, the game object of a hit
// and the overlap batch.
#include <cmath>
#include <limits>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysXRaycast.h"

using namespace korvipx;

namespace
{
// Every layer bit is set, so the layer mask excludes nothing; as an int it is the -1 that the
// single rays below pass.
const uint32_t kAll = 0xFFFFFFFFu;

// Reaches the service through the global interface, so the tests exercise the instance that is
// really installed.
class RaycastService : public PhysicsTest
{
protected:
    BoxCollider& MakeBox(const char* name, const Vector3f& position, const Vector3f& size = Vector3f::one)
    {
        GameObject& gameObject = MakeObject(name, "BoxCollider");
        gameObject.GetComponentTransform().SetPosition(position);
        BoxCollider& box = *gameObject.QueryComponent<BoxCollider>();
        box.SetSize(size);
        return box;
    }
    IRaycast& Service()
    {
        EXPECT_NE(GetRaycastInterface(), nullptr);
        return *GetRaycastInterface();
    }
    // One ray per segment, results with room for each.
    int Batch(std::initializer_list<BatchedRaycast> list, dynamic_array<BatchedRaycastResult>& results, int shapeLimit = 16,
              bool interior = false, int queryTriggerInteraction = 0)
    {
        dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
        for (const BatchedRaycast& r : list)
            rays.push_back(r);
        // Only grows the array, because BatchIntersect fills no more than its size. Entries past
        // the returned count may be left from an earlier batch.
        if (results.size() < rays.size())
            results.resize_initialized(rays.size());
        return Service().BatchIntersect(rays, results, kAll, true, shapeLimit, queryTriggerInteraction, interior);
    }
};

TEST_F(RaycastService, IsInstalledWithTheKitAndGoneAfterIt)
{
    EXPECT_NE(dynamic_cast<PhysXRaycast*>(GetRaycastInterface()), nullptr);
    PhysicsManager::CleanupClass();
    EXPECT_EQ(GetRaycastInterface(), nullptr);
    // Puts back what the fixture had set up, so that its teardown finds the kit running.
    PhysicsManager::InitializeClass();
    EXPECT_NE(GetRaycastInterface(), nullptr);
}

TEST_F(RaycastService, ZeroLengthRaysAndRaysPastEveryCandidateGiveNothing)
{
    MakeBox("Box", Vector3f::zero, Vector3f(2, 2, 2));
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    // The box's top is at y = 1. The second ray's sphere, at 1.05 with radius 0.1, already touches
    // it, yet having no length it still gives nothing.
    EXPECT_EQ(Batch({{0, Vector3f(0, 3, 0), Vector3f(0, 3, 0), 0.1f}, {1, Vector3f(0, 1.05f, 0), Vector3f(0, 1.05f, 0), 0.1f}}, results), 0);
    EXPECT_EQ(Batch({{0, Vector3f(5, 3, 0), Vector3f(6, 3, 0), 0.1f}}, results), 0);
    // A ray going down onto the box, another beside it in the same batch.
    ASSERT_EQ(Batch({{7, Vector3f(5, 3, 0), Vector3f(6, 3, 0), 0.1f}, {7, Vector3f(0, 3, 0), Vector3f(0, 0.5f, 0), 0.1f}}, results), 1);
    // Both rays carry the index 7; the result names the second ray's place in the batch instead.
    EXPECT_EQ(results[0].index, 1u);
    // The point lies on the box's top face, not at the sphere's centre, which stops near y = 1.1.
    EXPECT_NEAR(results[0].point.y, 1.0f, 1e-2f);
    EXPECT_NEAR(results[0].normal.y, 1.0f, 1e-3f);
}

TEST_F(RaycastService, InteriorCollisionsDecideWhetherAParticleInsideAColliderHitsIt)
{
    BoxCollider& inside = MakeBox("Inside", Vector3f::zero, Vector3f(2, 2, 2));
    BoxCollider& ahead = MakeBox("Ahead", Vector3f(0, 0, 3));
    // Starts within Inside, which spans -1 to 1, and ends past the near face of Ahead at z = 2.5,
    // so either box can be the answer.
    const BatchedRaycast ray = {0, Vector3f(0.2f, 0, 0.5f), Vector3f(0.2f, 0, 2.8f), 0.1f};
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    // The overlap with Inside has a distance of zero or less and is dropped, which leaves Ahead.
    ASSERT_EQ(Batch({ray}, results, 16, false), 1);
    EXPECT_EQ(results[0].colliderInstanceID, ahead.GetInstanceID());

    // The nearest face of Inside is 0.5 away, so with the radius the sphere is about 0.6 deep:
    // less than the limit of 1, so the overlap counts, and its contact is nearer than Ahead's.
    ASSERT_EQ(Batch({ray}, results, 16, true), 1);
    EXPECT_EQ(results[0].colliderInstanceID, inside.GetInstanceID());
    // Pushed out along the way from the contact to the origin, one radius away.
    EXPECT_NEAR(Magnitude(results[0].normal), 1.0f, 1e-4f);
    // Holds wherever the contact is, since the point is the origin moved back by one radius along
    // a unit normal.
    EXPECT_NEAR(Magnitude(results[0].point - ray.from), 0.1f, 1e-4f);
    EXPECT_GT(Dot(ray.from - results[0].point, results[0].normal), 0.0f);
}

TEST_F(RaycastService, TiesGoToTheEarlierCandidateAndTriggersAreNeverReturned)
{
    // Two boxes in the same place give equal ranks, so only the candidate order can decide between
    // them.
    MakeBox("First", Vector3f(0, 0, 3));
    MakeBox("Second", Vector3f(0, 0, 3));
    dynamic_array<PxOverlapHit> candidates(kMemTempAlloc);
    // The batch's own bounds: the segment grown by its radius and 1e-5.
    const float grow = 0.1f + 1e-5f;
    // Has to repeat the batch's query exactly, because the kit's own order decides which box is
    // the earlier one.
    ASSERT_EQ(PhysXRaycast::GetShapes(AABB(Vector3f(0, 0, 2.5f), Vector3f(grow, grow, 2.5f + grow)), 4, candidates, kAll, true, 0), 2);
    const Collider* earlier = static_cast<Collider*>(candidates[0].shape->userData);
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    ASSERT_EQ(Batch({{0, Vector3f::zero, Vector3f(0, 0, 5), 0.1f}}, results), 1);
    EXPECT_EQ(results[0].colliderInstanceID, earlier->GetInstanceID());
    // Without a Rigidbody the collider stands in as the body.
    EXPECT_EQ(results[0].bodyInstanceID, earlier->GetInstanceID());

    // Spans z from 1 to 2, in front of both boxes, so it would win if it were ranked at all.
    BoxCollider& trigger = MakeBox("Trigger", Vector3f(0, 0, 1.5f));
    trigger.SetIsTrigger(true);
    // Each trigger setting must give the same answer, since Intersect turns triggers away even
    // when the cast filter admits them.
    for (int mode : {0, 1, 2})
    {
        ASSERT_EQ(Batch({{0, Vector3f::zero, Vector3f(0, 0, 5), 0.1f}}, results, 16, false, mode), 1) << mode;
        EXPECT_NE(results[0].colliderInstanceID, trigger.GetInstanceID()) << mode;
    }
}

// Checks the grid against brute force: the same rays go once through the batch and once straight
// to Intersect with the full candidate list.
TEST_F(RaycastService, ABatchOverManyCandidatesGivesWhatEachRayTestedAgainstEveryCandidateGives)
{
    // 400 boxes in 20 rows over 40 m, some overlapping (ties), and a floor
    // under them all; the rays run between them, onto them and along them.
    MakeBox("Floor", Vector3f(20, -1, 20), Vector3f(50, 1, 50));
    for (int i = 0; i < 400; i++)
        MakeBox("Box", Vector3f(float(i % 20) * 2.0f + float(i % 3) * 0.3f, 0.5f, float(i / 20) * 2.0f), Vector3f(1.2f, 1, 1.2f));
    dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
    for (int i = 0; i < 500; i++)
    {
        // 37 and 53 share no factor with 400, so each coordinate takes all 400 steps of 0.1 from 0
        // to 39.9 before repeating. That scatters the rays while every run stays the same.
        const float x = float((i * 37) % 400) * 0.1f, z = float((i * 53) % 400) * 0.1f;
        // A quarter of the rays drop steeply, a quarter run along x across several cells, and half
        // are short and shallow.
        const Vector3f along = (i % 4 == 0) ? Vector3f(0.0f, -1.5f, 0.3f) : (i % 4 == 1) ? Vector3f(1.5f, -0.2f, 0.0f) : Vector3f(0.05f, -0.3f, 0.02f);
        // Every fifth ray has no radius and so sweeps the smallest allowed sphere.
        rays.push_back({uint32_t(i), Vector3f(x, 1.2f, z), Vector3f(x, 1.2f, z) + along, (i % 5 == 0) ? 0.0f : 0.05f});
    }
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    results.resize_initialized(rays.size());
    const int count = Service().BatchIntersect(rays, results, kAll, true, 1024, 0, false);

    // Every candidate of the batch's bounds, each ray against all of them.
    MinMaxAABB bounds;
    for (const BatchedRaycast& ray : rays)
    {
        bounds.Encapsulate(ray.from);
        bounds.Encapsulate(ray.to);
    }
    // The largest radius plus the margin, as BatchIntersect grows its bounds; a different box
    // could change the candidates or their order.
    bounds.Expand(0.05f + 1e-5f);
    dynamic_array<PxOverlapHit> candidates(kMemTempAlloc);
    dynamic_array<AABB> boxes(kMemTempAlloc);
    const int n = PhysXRaycast::BroadPhaseCulling(candidates, boxes, bounds, kAll, true, 1024, 0);
    // More than 300 candidates mean at least 18 cells a side, enough for the grid to really divide
    // them.
    ASSERT_GT(n, 300);
    int expected = 0, hitRays = 0;
    for (const BatchedRaycast& ray : rays)
    {
        const Vector3f d = ray.to - ray.from;
        const float length = Magnitude(d);
        BatchedRaycastResult alone;
        if (!PhysXRaycast::Intersect(Ray(ray.from, d / length), length, ray.radius, candidates.data(), boxes.data(), n, alone, false))
            continue;
        hitRays++;
        ASSERT_LT(expected, count) << "ray " << ray.index;
        // Batch results are packed in ray order, so stepping only on a brute force hit keeps both
        // sequences aligned.
        const BatchedRaycastResult& batched = results[static_cast<size_t>(expected++)];
        EXPECT_EQ(batched.index, ray.index);
        EXPECT_EQ(batched.colliderInstanceID, alone.colliderInstanceID) << "ray " << ray.index;
        // Exact equality is meant: both ways run the same sweeps on the same numbers, so a
        // difference shows that the grid lost or reordered a candidate.
        EXPECT_EQ(batched.point, alone.point) << "ray " << ray.index;
        EXPECT_EQ(batched.normal, alone.normal) << "ray " << ray.index;
    }
    EXPECT_EQ(count, expected);
    // Keeps the comparison from passing merely because hardly any ray hit.
    EXPECT_GT(hitRays, 100);
}

TEST_F(RaycastService, ResultsNeverGoPastTheCallersArray)
{
    MakeBox("Floor", Vector3f::zero, Vector3f(10, 1, 10));
    dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
    for (int i = 0; i < 3; i++)
        rays.push_back({0, Vector3f(float(i), 2, 0), Vector3f(float(i), 0, 0), 0.1f});
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    // All three rays would hit the floor, whose top is at 0.5, but there is room for only two
    // results.
    results.resize_initialized(2);
    EXPECT_EQ(Service().BatchIntersect(rays, results, kAll, true, 8, 0, false), 2);
    // A shape limit from stored data far past the scene's shapes gathers
    // what is there; it sizes no memory of its own.
    EXPECT_EQ(Service().BatchIntersect(rays, results, kAll, true, std::numeric_limits<int>::max(), 0, false), 2);
}

TEST_F(RaycastService, AFullCandidateListKeepsTheHeightFieldAfterTheFirstBoxes)
{
    for (int i = 0; i < 3; i++)
        MakeBox("Box", Vector3f(float(i), 0.5f, 0));
    PxHeightFieldSample samples[9];
    PxHeightFieldDesc desc;
    desc.nbRows = 3, desc.nbColumns = 3, desc.samples = samples;
    PxHeightField* field = GetDynamicsSDK()->createHeightField(desc);
    ASSERT_NE(field, nullptr);
    PxRigidStatic* terrain = GetDynamicsSDK()->createRigidStatic(PxTransform(PxVec3(-1, 0, -1)));
    // Three samples a side at a spacing of 2 span 4 units, so from its corner at -1 the field
    // covers -1 to 3 in x and z.
    PxShape* shape = terrain->createShape(PxHeightFieldGeometry(field, 1, 2, 2), *PhysicsManager::GetDefaultPxMaterial(),
                                          PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eSIMULATION_SHAPE);
    ASSERT_NE(shape, nullptr);
    GetDynamicsScene()->addActor(*terrain);

    // Covers x from -1 to 3 and y from -0.5 to 1.5, which takes in the three boxes and the height
    // field.
    const AABB under(Vector3f(1, 0.5f, 0), Vector3f(2, 1, 1));
    dynamic_array<PxOverlapHit> all(kMemTempAlloc);
    ASSERT_EQ(PhysXRaycast::GetShapes(under, 8, all, kAll, true, 0), 4);
    // The height field comes last even though there is room for everything.
    EXPECT_EQ(all[3].shape, shape);
    dynamic_array<PxOverlapHit> two(kMemTempAlloc);
    // Two boxes fill the list to its limit, then the height field takes the second one's place.
    ASSERT_EQ(PhysXRaycast::GetShapes(under, 2, two, kAll, true, 0), 2);
    EXPECT_EQ(two[0].shape, all[0].shape);
    EXPECT_EQ(two[0].shape->getGeometryType(), PxGeometryType::eBOX);
    EXPECT_EQ(two[1].shape, shape);
    // The bounds the batch keeps are the kit's grown by 1e-5.
    const AABB box = PhysXRaycast::GetAABB(two[0]);
    // A box of size 1 has a half extent of 0.5; only the margin is added.
    EXPECT_NEAR(box.GetExtent().x, 0.5f + 1e-5f, 1e-6f);
    // Actor and field were made directly through the SDK, with no component to own them, so the
    // test releases both itself.
    terrain->release();
    field->release();
}

using RaycastServiceRecorded = RecordingPhysicsTest;

TEST_F(RaycastServiceRecorded, AShapeLimitBelowOneAsksTheKitNothing)
{
    dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
    rays.push_back({0, Vector3f::zero, Vector3f(0, 0, 1), 0.1f});
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    results.resize_initialized(1);
    // Limits of 0 and -3 return before any scene access, although the ray itself is valid.
    EXPECT_EQ(GetRaycastInterface()->BatchIntersect(rays, results, kAll, true, 0, 0, false), 0);
    EXPECT_EQ(GetRaycastInterface()->BatchIntersect(rays, results, kAll, true, -3, 0, false), 0);
    EXPECT_EQ(CountLogged("overlap("), 0u);
    EXPECT_EQ(GetRaycastInterface()->BatchIntersect(rays, results, kAll, true, 1, 0, false), 0);
    // The same ray with a limit of 1 does reach the scene, once, which shows that the zero above
    // is not just a log that misses overlap calls.
    EXPECT_EQ(CountLogged("overlap("), 1u);
}

TEST_F(RaycastService, RaycastAllAppendsAndAHitOnABodysChildNamesTheBody)
{
    Rigidbody& body = MakeBody("Body", Vector3f(0, 0, 5));
    body.SetIsKinematic(true);
    GameObject& child = MakeObject("Child", "BoxCollider");
    child.GetComponentTransform().SetParent(&body.GetTransform());
    child.GetComponentTransform().SetLocalPosition(Vector3f::zero);
    MakeBox("Wall", Vector3f(0, 0, 9));

    dynamic_array<RaycastHit> hits(kMemTempAlloc);
    // Two marked entries are put in first, to show that RaycastAll adds behind them rather than
    // replacing them.
    hits.resize_initialized(2);
    hits[0].distance = 11;
    hits[1].distance = 12;
    Service().RaycastAll(Ray(Vector3f::zero, Vector3f(0, 0, 1)), 100, -1, 0, hits);
    // The two marked entries, the child and the wall.
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].distance, 11.0f);
    EXPECT_EQ(hits[1].distance, 12.0f);

    RaycastHit hit;
    ASSERT_TRUE(Service().Raycast(Ray(Vector3f::zero, Vector3f(0, 0, 1)), 100, -1, 0, hit));
    // The hit keeps the child's collider; only the lookup on the next line moves up to the body's
    // object.
    EXPECT_EQ(&hit.collider->GetGameObject(), &child);
    EXPECT_EQ(Service().GetGameObjectForRaycastHit(hit), &body.GetGameObject());
    // Cast from the far side, so the wall at z = 9 is met before the child at z = 5.
    ASSERT_TRUE(Service().Raycast(Ray(Vector3f(0, 0, 20), Vector3f(0, 0, -1)), 100, -1, 0, hit));
    EXPECT_STREQ(Service().GetGameObjectForRaycastHit(hit)->GetName(), "Wall");
    // A default hit has no collider and therefore no object.
    EXPECT_EQ(Service().GetGameObjectForRaycastHit(RaycastHit()), nullptr);

    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    ASSERT_EQ(Batch({{0, Vector3f::zero, Vector3f(0, 0, 5), 0.1f}}, results), 1);
    EXPECT_EQ(results[0].colliderInstanceID, child.QueryComponent<Collider>()->GetInstanceID());
    // In a batch the two IDs differ for a compound body: the collider is the child's, the body is
    // the parent's.
    EXPECT_EQ(results[0].bodyInstanceID, body.GetInstanceID());
}

TEST_F(RaycastService, OverlapSegmentsTouchingNoCandidateKeepTheirFlag)
{
    BoxCollider& zone = MakeBox("Zone", Vector3f::zero);
    // Never passed in `colliders`, so segments through it must not count as overlapping.
    BoxCollider& other = MakeBox("Other", Vector3f(0, 0, 10));
    Collider* colliders[] = {&zone};
    dynamic_array<BatchedOverlap> segments(kMemTempAlloc);
    segments.push_back({0, Vector3f(0, 0, -2), Vector3f(0, 0, 2), 0.1f, false});    // through the zone
    segments.push_back({1, Vector3f(0, 0, 9), Vector3f(0, 0, 11), 0.1f, true});     // through the other box only
    segments.push_back({2, Vector3f(0, 0, 9), Vector3f(0, 0, 11), 0.1f, false});
    segments.push_back({3, Vector3f(0.3f, 0, 0), Vector3f(0.3f, 0, 0), 0.1f, false}); // no length, inside
    // Runs 0.08 outside the zone's edge on both axes. Its box reaches in to 0.48, inside the
    // zone's 0.5, but the edge is about 0.113 away, more than the radius of 0.1, so the sweep
    // misses.
    segments.push_back({4, Vector3f(0.58f, 0.58f, -2), Vector3f(0.58f, 0.58f, 2), 0.1f, true}); // past the edge, bounds meet
    Service().BatchOverlap(segments, colliders, 1);
    // Segments 1 and 4 both start as true. Segment 1 never meets the zone's box and keeps its
    // flag; segment 4 does, so the exact test overwrites it with false.
    const bool expected[] = {true, true, false, true, false};
    for (size_t i = 0; i < segments.size(); i++)
        EXPECT_EQ(segments[i].overlapped, expected[i]) << i;
    (void)other;
}
} // namespace
