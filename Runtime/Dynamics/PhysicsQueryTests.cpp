// Scene queries on the simulation back-end: the filter (hits at distance 0,
// triggers by mode and setting, bodies that detect no collisions, layers),
// the collecting and non-alloc forms, the casts in contact, the distance and
// radius clamps, capsules from two points, face indices and texture
// coordinates, and outside input that must never reach the kit.
#include <cfloat>
#include <cmath>
#include <limits>
#include "External/PhysX/PxDefaultStreams.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/MeshCollider.h"
#include "Runtime/Dynamics/PhysicsMeshTestSupport.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Dynamics/RaycastTexcoord.h"
#include "Runtime/Dynamics/TerrainCollider.h"

using namespace korvipx;

namespace
{
// The terrain area's collider until it exists: only its cached reciprocals.
class TestTerrainCollider : public TerrainCollider
{
    // The id 304 also goes to RegisterInitializeClassCallback below, so change both together. The
    // base named to the class tables is Collider, although the C++ parent is TerrainCollider.
    REGISTER_DERIVED_CLASS(TestTerrainCollider, Collider, 304, false, true)
public:
    TestTerrainCollider(const MemLabelId& label, ObjectCreationMode mode) : TerrainCollider(label, mode) {}
    // Create and ScaleChanged have empty bodies, so this collider builds no kit shape. The test
    // hands its pointer straight to CalculateRaycastTexcoord instead of finding it with a ray.
    void Create(const Rigidbody*) override {}
    void ScaleChanged() override {}
    void SetInverseSize(const Vector3f& inverse) { m_CachedInvSize = inverse; }
};

// Registered before the engine starts, so the class tables know it.
class TestTerrainColliderEnvironment : public testing::Environment
{
public:
    void SetUp() override { RegisterInitializeClassCallback(304, &TestTerrainCollider::RegisterClass, nullptr, nullptr, nullptr); }
};
// The initializer of this static runs before main, hence before googletest sets up its
// environments ahead of the first test. Googletest takes ownership of the object, so it must not
// be deleted here.
testing::Environment* const s_TestTerrainColliderEnvironment = testing::AddGlobalTestEnvironment(new TestTerrainColliderEnvironment);

// -1 has all 32 bits set, so as the filter's unsigned mask it becomes 0xFFFFFFFF and no layer is
// left out.
const int kAllLayers = -1;
// Unit length, as the kit requires of a query direction. It also makes the hit distances below
// plain differences along z.
const Vector3f kForward(0, 0, 1);

class SceneQueries : public PhysicsTest
{
protected:
    // The default size of one gives half extents of 0.5. A box placed at z = 5 therefore has its
    // near face at 4.5, which the expected distances below rely on.
    BoxCollider& MakeBox(const char* name, const Vector3f& position, const Vector3f& size = Vector3f::one)
    {
        GameObject& gameObject = MakeObject(name, "BoxCollider");
        gameObject.GetComponentTransform().SetPosition(position);
        BoxCollider& box = *gameObject.QueryComponent<BoxCollider>();
        box.SetSize(size);
        return box;
    }
    // A null collider becomes the text "none", so a wrong result shows up as a failed comparison
    // instead of a crash.
    const char* Name(const Collider* collider) { return collider != nullptr ? collider->GetGameObject().GetName() : "none"; }
    Korvi::PhysicsQuery& Query() { return manager->GetPhysicsQuery(); }
};

// The ray starts at the centre of "Inside", which spans -0.5 to 0.5. The four ray forms must agree
// on skipping that box, and dropping it must not end the search before "Ahead" is found.
TEST_F(SceneQueries, RayHitsAtDistanceZeroAreDroppedWhileLaterHitsAlongTheRayAreKept)
{
    MakeBox("Inside", Vector3f::zero);
    MakeBox("Ahead", Vector3f(0, 0, 5));
    const Ray forward(Vector3f::zero, kForward), backward(Vector3f::zero, -kForward);

    RaycastHit hit;
    // ASSERT rather than EXPECT, because the next lines read a hit that is filled in only on
    // success.
    ASSERT_TRUE(manager->Raycast(forward, 100, hit, kAllLayers, 0));
    EXPECT_STREQ(Name(hit.collider), "Ahead");
    EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
    // This refers to the list shared by the collecting queries, so it has to be read before the
    // next one runs. RaycastNonAlloc below writes to the caller's array instead.
    const std::vector<RaycastHit>& all = manager->RaycastAll(forward, 100, kAllLayers, 0);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_STREQ(Name(all[0].collider), "Ahead");
    RaycastHit hits[4];
    ASSERT_EQ(manager->RaycastNonAlloc(forward, hits, 4, 100, kAllLayers, 0), 1);
    EXPECT_STREQ(Name(hits[0].collider), "Ahead");
    EXPECT_TRUE(manager->RaycastTest(forward, 100, kAllLayers, 0));

    // Backwards only the box the ray starts in lies on the way.
    EXPECT_FALSE(manager->Raycast(backward, 100, hit, kAllLayers, 0));
    EXPECT_TRUE(manager->RaycastAll(backward, 100, kAllLayers, 0).empty());
    EXPECT_EQ(manager->RaycastNonAlloc(backward, hits, 4, 100, kAllLayers, 0), 0);
    EXPECT_FALSE(manager->RaycastTest(backward, 100, kAllLayers, 0));
}

TEST_F(SceneQueries, TriggersFollowTheModeAndForModeZeroTheSettingAtCallTime)
{
    BoxCollider& trigger = MakeBox("Trigger", Vector3f(0, 0, 5));
    trigger.SetIsTrigger(true);
    const Ray forward(Vector3f::zero, kForward);
    // Mode 2 reports triggers whatever the setting, mode 1 hides them whatever the setting, and
    // mode 0 follows it. The row {7, false, false} is taken as mode 0, finds the setting off and
    // expects nothing.
    struct { int mode; bool setting; bool reported; } cases[] = {
        {2, false, true}, {2, true, true}, {1, true, false}, {1, false, false},
        {0, true, true}, {0, false, false},
        // Outside 0..2 counts as 0.
        {7, true, true}, {7, false, false}, {-1, true, true}, {-1, false, false},
    };
    for (auto& c : cases)
    {
        // The trigger is created once and only the setting changes between rows. The mode 0 rows
        // can pass only if the setting is read when the query runs, not when the collider is made.
        manager->SetQueriesHitTriggers(c.setting);
        RaycastHit hit;
        EXPECT_EQ(manager->Raycast(forward, 100, hit, kAllLayers, c.mode), c.reported) << c.mode << " " << c.setting;
        EXPECT_EQ(manager->OverlapSphere(Vector3f(0, 0, 5), 1, kAllLayers, c.mode).size(), c.reported ? 1u : 0u) << c.mode << " " << c.setting;
        EXPECT_EQ(manager->SphereTest(Vector3f(0, 0, 5), 1, kAllLayers, c.mode), c.reported) << c.mode << " " << c.setting;
    }
}

TEST_F(SceneQueries, ABodyThatDetectsNoCollisionsAndLayersOutsideTheMaskAreNeverReported)
{
    Rigidbody& body = MakeBody("Body", Vector3f(0, 0, 5), "BoxCollider");
    // A kinematic body is not moved by gravity or forces, so it keeps its place at z = 5.
    body.SetIsKinematic(true);
    const Ray forward(Vector3f::zero, kForward);
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(forward, 100, hit, kAllLayers, 0));
    EXPECT_EQ(hit.collider, body.GetGameObject().QueryComponent<Collider>());

    // One query of each kind follows, a ray, an overlap and a sweep, because each goes to the kit
    // through a different call and has to apply the filter itself.
    body.SetDetectCollisions(false);
    EXPECT_FALSE(manager->Raycast(forward, 100, hit, kAllLayers, 0));
    EXPECT_TRUE(manager->OverlapSphere(Vector3f(0, 0, 5), 1, kAllLayers, 0).empty());
    EXPECT_FALSE(manager->BoxCast(Vector3f::zero, Vector3f(0.1f, 0.1f, 0.1f), kForward, Quaternionf::identity(), 100, hit, kAllLayers, 0));
    // Detection has to be back on before the layer checks. Otherwise the misses expected there
    // would come from this switch and prove nothing about the mask.
    body.SetDetectCollisions(true);

    body.GetGameObject().SetLayer(3);
    // 1 << 3 is the bit of layer 3, and its complement holds every layer but that one. The next
    // line asks with the single bit alone, so both sides of the mask test are covered.
    EXPECT_FALSE(manager->Raycast(forward, 100, hit, ~(1 << 3), 0));
    EXPECT_TRUE(manager->Raycast(forward, 100, hit, 1 << 3, 0));
    EXPECT_EQ(manager->OverlapSphere(Vector3f(0, 0, 5), 1, ~(1 << 3), 0).size(), 0u);
}

TEST_F(SceneQueries, CollectingFormsKeepTheKitsOrderAndNonAllocFormsStopAtTheirCapacity)
{
    MakeBox("Near", Vector3f(0, 0, 2));
    MakeBox("Middle", Vector3f(0, 0, 4));
    MakeBox("Far", Vector3f(0, 0, 6));
    const Ray forward(Vector3f::zero, kForward);

    // The kit's own delivery of the same touches.
    CastFilter filter(PxQueryHitType::eTOUCH, nullptr, kAllLayers, 0);
    // Room for eight touches with three boxes in the row, so the kit never has to flush the buffer
    // and its delivery order stays readable here.
    PxRaycastHit touches[8];
    PxRaycastBuffer kit(touches, 8);
    // Without ePREFILTER the kit would not call the filter's preFilter. Its eTOUCH answer is what
    // makes the kit return each box along the ray, where a blocking hit would leave only the
    // nearest.
    GetDynamicsScene()->raycast(PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, kit, PxHitFlag::eDEFAULT,
                                PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER), &filter);
    ASSERT_EQ(kit.nbTouches, 3u);

    // A copy, not a reference, because the list is compared again after further queries have run.
    const std::vector<RaycastHit> all = manager->RaycastAll(forward, 100, kAllLayers, 0);
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < all.size(); i++)
    {
        // A shape's userData holds its engine collider, which ties the kit's touch to the reported
        // hit.
        EXPECT_EQ(all[i].collider, static_cast<Collider*>(touches[i].shape->userData)) << i;
        EXPECT_NEAR(all[i].distance, touches[i].distance, 1e-5f) << i;
    }

    RaycastHit hits[3];
    // A marker in the element just past the capacity of 2 passed below. If it still reads -7
    // afterwards, the query wrote nothing beyond its limit.
    hits[2].distance = -7.0f;
    ASSERT_EQ(manager->RaycastNonAlloc(forward, hits, 2, 100, kAllLayers, 0), 2);
    EXPECT_EQ(hits[0].collider, all[0].collider);
    EXPECT_EQ(hits[1].collider, all[1].collider);
    EXPECT_EQ(hits[2].distance, -7.0f);

    Collider* colliders[2] = {nullptr, nullptr};
    // The half extent of 3 around z = 4 covers 1 to 7 and so overlaps all three boxes. With a
    // capacity of 1 the query returns 1 and leaves the second slot null. Which box comes first is
    // left open.
    EXPECT_EQ(manager->OverlapBoxNonAlloc(Vector3f(0, 0, 4), Vector3f(0.5f, 0.5f, 3), Quaternionf::identity(), colliders, 1, kAllLayers, 0), 1);
    EXPECT_NE(colliders[0], nullptr);
    EXPECT_EQ(colliders[1], nullptr);
    EXPECT_EQ(manager->OverlapBox(Vector3f(0, 0, 4), Vector3f(0.5f, 0.5f, 3), Quaternionf::identity(), kAllLayers, 0).size(), 3u);
    // The segment from z = 2 to 6 with radius 0.2 covers 1.8 to 6.2 and passes through the three
    // boxes.
    EXPECT_EQ(manager->OverlapCapsule(Vector3f(0, 0, 2), Vector3f(0, 0, 6), 0.2f, kAllLayers, 0).size(), 3u);
}

using SceneQueriesRecorded = RecordingPhysicsTest;

// Works on the recorded kit calls, since a result of 0 alone cannot tell a query that was skipped
// from one that found nothing.
TEST_F(SceneQueriesRecorded, CapacityZeroAsksTheKitOnlyForOverlaps)
{
    Korvi::PhysicsQuery& query = manager->GetPhysicsQuery();
    const Ray forward(Vector3f::zero, kForward);
    RaycastHit hit;
    Collider* collider = nullptr;
    EXPECT_EQ(query.RaycastNonAlloc(forward, &hit, 0, 100, kAllLayers, 0), 0);
    EXPECT_EQ(query.BoxCastNonAlloc(Vector3f::zero, Vector3f::one, kForward, &hit, 0, Quaternionf::identity(), 10, kAllLayers, 0), 0);
    EXPECT_EQ(query.CapsuleCastNonAlloc(Vector3f::zero, Vector3f::one, 1, kForward, &hit, 0, 10, kAllLayers, 0), 0);
    EXPECT_EQ(CountLogged("raycast("), 0u);
    EXPECT_EQ(CountLogged("sweep("), 0u);
    // Unlike rays and sweeps, an overlap with capacity 0 still makes its one kit call. It reports
    // 0 and leaves the array alone.
    EXPECT_EQ(query.OverlapSphereNonAlloc(Vector3f::zero, 1, &collider, 0, kAllLayers, 0), 0);
    EXPECT_EQ(CountLogged("overlap("), 1u);
    // The counter-check: with capacity 1 the same ray is logged, so the count of 0 above means
    // that no call was made, not that the recorder missed it.
    EXPECT_EQ(query.RaycastNonAlloc(forward, &hit, 1, 100, kAllLayers, 0), 0);
    EXPECT_EQ(CountLogged("raycast("), 1u);
}

TEST_F(SceneQueries, ABoxCastInContactIgnoresThatColliderWhileBoxCastAllReportsItAtDistanceZero)
{
    MakeBox("Touching", Vector3f::zero);
    MakeBox("Ahead", Vector3f(0, 0, 5));
    // The cast box covers z from 0.4 to 1.4 and so starts 0.1 deep in "Touching", which ends at
    // 0.5.
    const Vector3f start(0, 0, 0.9f), half(0.5f, 0.5f, 0.5f);
    RaycastHit hit;
    ASSERT_TRUE(manager->BoxCast(start, half, kForward, Quaternionf::identity(), 100, hit, kAllLayers, 0));
    EXPECT_STREQ(Name(hit.collider), "Ahead");
    // The front of the cast box is at 1.4 and the near face of "Ahead" at 4.5, which leaves 3.1 to
    // travel.
    EXPECT_NEAR(hit.distance, 3.1f, 1e-2f);
    EXPECT_EQ(hit.uv.x, 0.0f);

    const std::vector<RaycastHit>& all = manager->BoxCastAll(start, half, kForward, Quaternionf::identity(), 100, kAllLayers, 0);
    ASSERT_EQ(all.size(), 2u);
    // The test does not rely on the order of the two hits, so it picks the contact by name. The
    // std::string makes this a comparison of characters, not of pointers.
    const RaycastHit& contact = Name(all[0].collider) == std::string("Touching") ? all[0] : all[1];
    EXPECT_STREQ(Name(contact.collider), "Touching");
    EXPECT_EQ(contact.distance, 0.0f);
    // A hit at distance 0 carries a zero point, which is no measured place on the surface. Code
    // that reads the point should look at the distance first.
    EXPECT_EQ(contact.point, Vector3f::zero);

    RaycastHit capsuleHit;
    // The capsule is upright with radius 0.3 around z = 0.7. It reaches back to 0.4 and so also
    // starts 0.1 deep in "Touching".
    ASSERT_TRUE(manager->CapsuleCast(Vector3f(0, -0.2f, 0.7f), Vector3f(0, 0.2f, 0.7f), 0.3f, kForward, 100, capsuleHit, kAllLayers, 0));
    EXPECT_STREQ(Name(capsuleHit.collider), "Ahead");
    EXPECT_EQ(manager->CapsuleCastAll(Vector3f(0, -0.2f, 0.7f), Vector3f(0, 0.2f, 0.7f), 0.3f, kForward, 100, kAllLayers, 0).size(), 2u);
}

TEST_F(SceneQueries, InfiniteDistancesAreTheLargestFloatAndHugeRadiiAreLowered)
{
    MakeBox("Ahead", Vector3f(0, 0, 5));
    const Ray forward(Vector3f::zero, kForward);
    const float inf = std::numeric_limits<float>::infinity();
    // Captures what is logged from here on. The empty text expected below shows that the infinite
    // distances raised no complaint.
    LogCapture log;
    RaycastHit atInfinity, atMax;
    ASSERT_TRUE(manager->Raycast(forward, inf, atInfinity, kAllLayers, 0));
    ASSERT_TRUE(manager->Raycast(forward, FLT_MAX, atMax, kAllLayers, 0));
    EXPECT_NEAR(atInfinity.distance, 4.5f, 1e-3f);
    // Exact equality is intended: infinity is lowered to FLT_MAX first, so both calls ask the kit
    // the same question.
    EXPECT_EQ(atInfinity.distance, atMax.distance);
    EXPECT_EQ(manager->RaycastAll(forward, inf, kAllLayers, 0).size(), 1u);
    RaycastHit boxHit;
    ASSERT_TRUE(manager->BoxCast(Vector3f::zero, Vector3f(0.1f, 0.1f, 0.1f), kForward, Quaternionf::identity(), inf, boxHit, kAllLayers, 0));
    // The near face at 4.5 less the cast box's half extent of 0.1.
    EXPECT_NEAR(boxHit.distance, 4.4f, 1e-2f);
    EXPECT_EQ(log.Text(), "");

    // The second row is the limit itself, which must pass unchanged. Ordinary radii and 0 are left
    // alone too, so the function only lowers.
    struct { float in, out; } radii[] = {{1e30f, 9.2233715e18f}, {9.2233715e18f, 9.2233715e18f}, {5.0f, 5.0f}, {0.0f, 0.0f}};
    for (auto& r : radii)
    {
        float radius = r.in;
        EnsureRadiusIsSane(radius);
        EXPECT_EQ(radius, r.out) << r.in;
    }
}

// Every collecting form of a ray gives a mesh collider one hit, where the
// ray crosses the mesh inside a triangle, on the diagonal both triangles
// share or through a vertex; a sphere far larger than the world holds what
// it is centred on.
TEST_F(SceneQueries, ARayGivesAMeshColliderOneHitWhereverItCrossesAndAHugeSphereHoldsAll)
{
    MeshHolder quad;
    // The two triangles share the diagonal from vertex 0 to vertex 2, where x equals z. Their
    // winding makes them face up, towards the rays, as the kit skips the back faces of a one-sided
    // mesh by default.
    FillMesh(*quad, {Vector3f(-1, 0, -1), Vector3f(1, 0, -1), Vector3f(1, 0, 1), Vector3f(-1, 0, 1)}, {0, 2, 1, 0, 3, 2});
    GameObject& floor = MakeObject("Quad", "MeshCollider");
    floor.QueryComponent<MeshCollider>()->SetSharedMesh(PPtr<Mesh>(quad.mesh));
    // In order: inside the first triangle, on the middle of the diagonal, then through vertices 2
    // and 0, which belong to both triangles. The last three are where one crossing could be
    // counted twice.
    for (const Vector3f& at : {Vector3f(0.3f, 1, 0.1f), Vector3f(0, 1, 0), Vector3f(1, 1, 1), Vector3f(-1, 1, -1)})
    {
        const Ray down(at, Vector3f(0, -1, 0));
        const std::vector<RaycastHit>& all = manager->RaycastAll(down, 10, kAllLayers, 0);
        ASSERT_EQ(all.size(), 1u) << at.x << ", " << at.z;
        EXPECT_NEAR(all[0].distance, 1, 1e-4f);
        RaycastHit hits[4];
        // Four slots leave room for a duplicate, so a second hit on the mesh would show in the
        // count and not be cut off.
        EXPECT_EQ(manager->RaycastNonAlloc(down, hits, 4, 10, kAllLayers, 0), 1) << at.x << ", " << at.z;
    }
    MakeBox("Centre", Vector3f(0, 5, 0));
    // 1e8 is used as it is, while 1e30 and infinity are both lowered to kMaxSaneRadius.
    for (float radius : {1e8f, 1e30f, std::numeric_limits<float>::infinity()})
    {
        EXPECT_TRUE(manager->SphereTest(Vector3f(0, 5, 0), radius, kAllLayers, 0)) << radius;
        // Two colliders: the box and the quad made above.
        EXPECT_EQ(manager->OverlapSphere(Vector3f(0, 5, 0), radius, kAllLayers, 0).size(), 2u) << radius;
    }
}

TEST_F(SceneQueries, ACapsuleWithEqualCentresTestsASphere)
{
    MakeBox("Box", Vector3f::zero);
    // The box face is at z = 0.5, so the gap to the centre is 0.9. A radius of 1.0 bridges it and
    // 0.8 does not.
    const Vector3f centre(0, 0, 1.4f);
    EXPECT_TRUE(manager->CapsuleTest(centre, centre, 1.0f, kAllLayers, 0));
    EXPECT_FALSE(manager->CapsuleTest(centre, centre, 0.8f, kAllLayers, 0));
    EXPECT_EQ(manager->CapsuleTest(centre, centre, 1.0f, kAllLayers, 0), manager->SphereTest(centre, 1.0f, kAllLayers, 0));

    // The sine and cosine of 45 degrees, the half angle of a quarter turn.
    const float s = std::sqrt(0.5f);
    // The half height is half the distance between the points, the position is their midpoint, and
    // the rotation, given as x, y, z, w, turns local X towards p1. From (0, 0, 0) to (0, 4, 0)
    // that is 2, (0, 2, 0) and a quarter turn about Z. Equal points have no direction: they get
    // half height 0 and the same half turn as the reversed segment.
    struct { Vector3f p0, p1; float halfHeight; PxQuat q; PxVec3 position; } cases[] = {
        {centre, centre, 0.0f, PxQuat(0, 0, 1, 0), PxVec3(0, 0, 1.4f)},
        {Vector3f(-1, 0, 0), Vector3f(1, 0, 0), 1.0f, PxQuat(0, 0, 0, 1), PxVec3(0, 0, 0)},
        {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), 1.0f, PxQuat(0, 0, 1, 0), PxVec3(0, 0, 0)},
        {Vector3f(0, 0, 0), Vector3f(0, 4, 0), 2.0f, PxQuat(0, 0, s, s), PxVec3(0, 2, 0)},
    };
    for (auto& c : cases)
    {
        PxCapsuleGeometry geometry;
        PxTransform pose;
        CapsuleGeometryFromPoints(c.p0, c.p1, 0.5f, geometry, pose);
        EXPECT_EQ(geometry.radius, 0.5f);
        EXPECT_NEAR(geometry.halfHeight, c.halfHeight, 1e-6f);
        // Compared component by component, so the sign of the quaternion counts, although q and -q
        // describe the same rotation.
        EXPECT_NEAR(pose.q.x, c.q.x, 1e-6f);
        EXPECT_NEAR(pose.q.y, c.q.y, 1e-6f);
        EXPECT_NEAR(pose.q.z, c.q.z, 1e-6f);
        EXPECT_NEAR(pose.q.w, c.q.w, 1e-6f);
        EXPECT_NEAR((pose.p - c.position).magnitude(), 0.0f, 1e-6f);
    }
}

TEST_F(SceneQueries, FaceIndicesAndTextureCoordinatesComeFromTheSourceMesh)
{
    MeshHolder plane, bare;
    // The middle triangle is degenerate: the cooked mesh drops it, so the
    // kit's triangle 1 is the source's triangle 2.
    FillMesh(*plane, {Vector3f(-1, 0, -1), Vector3f(1, 0, -1), Vector3f(1, 0, 1), Vector3f(-1, 0, 1)}, {0, 2, 1, 0, 0, 1, 0, 3, 2});
    // Texture coordinates run linearly over the quad as ((x + 1) / 2, (z + 1) / 2). A ray down at
    // x = 0.5, z = -0.25 must therefore read (0.75, 0.375).
    const Vector2f uv[] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)};
    plane->SetUv(0, uv, 4);
    FillPlane(*bare, 1.0f);
    GameObject& withUv = MakeObject("Plane", "MeshCollider");
    withUv.QueryComponent<MeshCollider>()->SetSharedMesh(PPtr<Mesh>(plane.mesh));
    GameObject& withoutUv = MakeObject("Bare", "MeshCollider");
    // The three objects stand 10 apart along x, so each ray below can meet only the one it names.
    withoutUv.GetComponentTransform().SetPosition(Vector3f(10, 0, 0));
    withoutUv.QueryComponent<MeshCollider>()->SetSharedMesh(PPtr<Mesh>(bare.mesh));
    BoxCollider& box = MakeBox("Box", Vector3f(-10, 0, 0));

    // The first ray has x above z and lands in source triangle 0; the next two have x below z and
    // land in triangle 2. A box has no faces to number and reports 0xFFFFFFFF.
    struct { Vector3f origin; const char* name; uint32_t face; int channel; Vector2f texcoord; } cases[] = {
        {Vector3f(0.5f, 1, -0.25f), "Plane", 0, 0, Vector2f(0.75f, 0.375f)},
        // Channel 1 is missing: the first channel is read.
        {Vector3f(-0.5f, 1, 0.5f), "Plane", 2, 1, Vector2f(0.25f, 0.75f)},
        {Vector3f(-0.5f, 1, 0.5f), "Plane", 2, 3, Vector2f(0.25f, 0.75f)},
        {Vector3f(10.5f, 1, 0.2f), "Bare", 0, 0, Vector2f(0, 0)},
        {Vector3f(-10, 1, 0), "Box", 0xFFFFFFFFu, 0, Vector2f(0, 0)},
    };
    for (auto& c : cases)
    {
        RaycastHit hit;
        ASSERT_TRUE(manager->Raycast(Ray(c.origin, Vector3f(0, -1, 0)), 10, hit, kAllLayers, 0)) << c.name;
        EXPECT_STREQ(Name(hit.collider), c.name);
        EXPECT_EQ(hit.faceID, c.face) << c.name;
        // The reader takes the source mesh's triangle. With the kit's index 1 it would look up the
        // degenerate triangle, whose corners all have a second coordinate of 0, and could not
        // return 0.75.
        const Vector2f texcoord = CalculateRaycastTexcoord(hit.collider, hit.uv, hit.point, hit.faceID, c.channel);
        EXPECT_NEAR(texcoord.x, c.texcoord.x, 1e-4f) << c.name << " " << c.origin.x;
        EXPECT_NEAR(texcoord.y, c.texcoord.y, 1e-4f) << c.name << " " << c.origin.x;
    }
    (void)box;

    GameObject& terrainObject = MakeObject("Terrain", "TestTerrainCollider");
    TestTerrainCollider& terrain = *terrainObject.QueryComponent<TestTerrainCollider>();
    terrain.SetInverseSize(Vector3f(1.0f / 100, 1.0f / 600, 1.0f / 100));
    // On a terrain the coordinate comes from the point scaled by the cached reciprocals: 25 / 100
    // = 0.25 and 50 / 100 = 0.5. The height of 3 and the barycentric pair do not enter.
    const Vector2f onTerrain = CalculateRaycastTexcoord(&terrain, Vector2f(0.3f, 0.3f), Vector3f(25, 3, 50), 0, 0);
    EXPECT_FLOAT_EQ(onTerrain.x, 0.25f);
    EXPECT_FLOAT_EQ(onTerrain.y, 0.5f);
    EXPECT_FALSE(terrain.SupportsTrigger());
    // The same arguments without a collider give (0, 0).
    const Vector2f none = CalculateRaycastTexcoord(nullptr, Vector2f(0.3f, 0.3f), Vector3f(25, 3, 50), 0, 0);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
}

TEST_F(SceneQueries, AMeshWithoutARemapTableReportsTheKitsTriangle)
{
    // A kit mesh cooked without its remap table, on a shape of its own.
    const PxVec3 points[] = {PxVec3(-1, 0, -1), PxVec3(1, 0, -1), PxVec3(1, 0, 1), PxVec3(-1, 0, 1)};
    const PxU32 triangles[] = {0, 2, 1, 0, 3, 2};
    PxTriangleMeshDesc desc;
    desc.points.count = 4;
    desc.points.stride = sizeof(PxVec3);
    desc.points.data = points;
    desc.triangles.count = 2;
    desc.triangles.stride = 3 * sizeof(PxU32);
    desc.triangles.data = triangles;
    // A copy of the shared cooking settings, so leaving out the remap table affects this one mesh
    // only.
    PxCookingParams params = GetCooking()->getParams();
    params.suppressTriangleMeshRemapTable = true;
    PxDefaultMemoryOutputStream out;
    ASSERT_TRUE(GetCooking()->cookTriangleMesh(desc, out, params));
    // Reads straight from the output stream's memory, so that stream has to outlive the mesh
    // creation.
    PxDefaultMemoryInputData in(out.getData(), out.getSize());
    PxTriangleMesh* mesh = GetDynamicsSDK()->createTriangleMesh(in);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getTrianglesRemap(), nullptr);
    // The actor is never added to a scene. The hit is filled in by hand below, so only the
    // conversion is tested.
    PxRigidStatic* actor = GetDynamicsSDK()->createRigidStatic(PxTransform(PxVec3(0, 0, 0)));
    PxShape* shape = actor->createShape(PxTriangleMeshGeometry(mesh), *PhysicsManager::GetDefaultPxMaterial(), PxShapeFlag::eSCENE_QUERY_SHAPE);
    ASSERT_NE(shape, nullptr);
    PxLocationHit hit;
    hit.shape = shape;
    hit.faceIndex = 1;
    hit.distance = 2;
    RaycastHit out1;
    PxLocationHitToRaycastHit(hit, out1);
    // With no table to look in, the kit's index 1 is passed on unchanged.
    EXPECT_EQ(out1.faceID, 1u);
    // No collider was ever stored in the shape's userData, and the conversion has to accept that.
    EXPECT_EQ(out1.collider, nullptr);
    // Releasing the actor also destroys its shape, which holds a reference to the mesh. The second
    // call then gives up the creator's own reference.
    actor->release();
    mesh->release();
}

TEST_F(SceneQueries, SweepsOfABodyIgnoreItsOwnShapesAndReturnAtMost128Hits)
{
    Rigidbody& body = MakeBody("Body", Vector3f::zero, "BoxCollider");
    body.SetIsKinematic(true);
    // The boxes stand at x = 2 to 141, all within the sweep's 1000 and 12 more than the touch
    // buffer holds.
    for (int i = 0; i < 140; i++)
        MakeBox("Row", Vector3f(2.0f + i, 0, 0), Vector3f(0.2f, 0.2f, 0.2f));
    RaycastHit hit;
    ASSERT_TRUE(body.SweepTest(Vector3f(1, 0, 0), 1000, 0, hit));
    // The body's box ends at 0.5 and the first small box begins at 1.9.
    EXPECT_NEAR(hit.distance, 1.4f, 1e-2f);
    EXPECT_NEAR(hit.collider->GetComponentTransform().GetPosition().x, 2.0f, 1e-5f);
    const std::vector<RaycastHit> all = body.SweepTestAll(Vector3f(1, 0, 0), 1000, 0);
    // The result is cut at kTouchBufferSize, so a caller cannot take the list as complete once it
    // holds 128 hits.
    EXPECT_EQ(all.size(), 128u);
    for (const RaycastHit& h : all)
        EXPECT_NE(&h.collider->GetGameObject(), &body.GetGameObject());
    // Nothing stands on this side, so only the body's own box could produce a hit.
    EXPECT_FALSE(body.SweepTest(Vector3f(-1, 0, 0), 1000, 0, hit));
    EXPECT_FALSE(manager->SweepRigidbodyTest(nullptr, Vector3f(1, 0, 0), 10, hit, kAllLayers, 0));
    EXPECT_TRUE(manager->SweepRigidbodyTestAll(nullptr, Vector3f(1, 0, 0), 10, kAllLayers, 0).empty());
}

TEST_F(SceneQueries, NonFiniteInputGivesNoHitAndNeverReachesTheKit)
{
    MakeBox("Box", Vector3f::zero, Vector3f(10, 10, 10));
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    // One bad component per vector, on a different axis each time, so a check that looked at x
    // alone would be caught.
    const Vector3f bad[] = {Vector3f(nan, 0, 0), Vector3f(0, inf, 0), Vector3f(0, 0, -inf)};
    LogCapture log;
    // Calls the query object directly, so the rejection has to happen there and not in the manager
    // in front of it.
    Korvi::PhysicsQuery& q = Query();
    RaycastHit hit, hits[4];
    Collider* colliders[4];
    const Quaternionf id = Quaternionf::identity();
    for (const Vector3f& v : bad)
    {
        EXPECT_FALSE(q.Raycast(Ray(v, kForward), 10, hit, kAllLayers, 0));
        EXPECT_FALSE(q.Raycast(Ray(Vector3f(0, 0, -20), v), 10, hit, kAllLayers, 0));
        EXPECT_FALSE(q.RaycastTest(Ray(v, kForward), 10, kAllLayers, 0));
        EXPECT_TRUE(q.RaycastAll(Ray(v, kForward), 10, kAllLayers, 0).empty());
        EXPECT_EQ(q.RaycastNonAlloc(Ray(v, kForward), hits, 4, 10, kAllLayers, 0), 0);
        EXPECT_FALSE(q.SphereTest(v, 1, kAllLayers, 0));
        EXPECT_FALSE(q.BoxTest(Vector3f::zero, v, id, kAllLayers, 0));
        EXPECT_FALSE(q.CapsuleTest(v, Vector3f::zero, 1, kAllLayers, 0));
        EXPECT_TRUE(q.OverlapSphere(v, 1, kAllLayers, 0).empty());
        EXPECT_EQ(q.OverlapBoxNonAlloc(v, Vector3f::one, id, colliders, 4, kAllLayers, 0), 0);
        EXPECT_TRUE(q.OverlapCapsule(Vector3f::zero, v, 1, kAllLayers, 0).empty());
        EXPECT_FALSE(q.BoxCast(Vector3f(0, 0, -20), Vector3f::one, v, id, 10, hit, kAllLayers, 0));
        EXPECT_TRUE(q.BoxCastAll(v, Vector3f::one, kForward, id, 10, kAllLayers, 0).empty());
        EXPECT_EQ(q.CapsuleCastNonAlloc(v, Vector3f::zero, 1, kForward, hits, 4, 10, kAllLayers, 0), 0);
        EXPECT_TRUE(q.CapsuleCastAll(Vector3f::zero, Vector3f::one, 1, v, 10, kAllLayers, 0).empty());
    }
    // An infinite sphere radius is lowered to the largest sane one, a
    // sphere that holds the whole world.
    EXPECT_TRUE(q.SphereTest(Vector3f::zero, inf, kAllLayers, 0));
    for (float size : {nan, inf})
    {
        // Only NaN is tried as a sphere radius here, because an infinite one is lowered and does
        // hit, as shown above.
        if (std::isnan(size))
            EXPECT_FALSE(q.SphereTest(Vector3f::zero, size, kAllLayers, 0));
        // A capsule's radius is not treated like a sphere's: infinity gives no hit instead of
        // being lowered.
        EXPECT_FALSE(q.CapsuleTest(Vector3f::zero, Vector3f::one, size, kAllLayers, 0));
        EXPECT_FALSE(q.BoxTest(Vector3f::zero, Vector3f::one, Quaternionf(size, 0, 0, 1), kAllLayers, 0));
        // The distance is NaN in both passes of the loop. Infinity is a valid distance and stands
        // for the largest float.
        EXPECT_FALSE(q.Raycast(Ray(Vector3f(0, 0, -20), kForward), nan, hit, kAllLayers, 0));
        EXPECT_FALSE(q.BoxCast(Vector3f(0, 0, -20), Vector3f::one, kForward, id, nan, hit, kAllLayers, 0));
    }
    EXPECT_EQ(log.Text(), "");
}
} // namespace
