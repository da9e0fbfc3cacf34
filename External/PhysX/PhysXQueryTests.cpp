// Scene and geometry queries: ray hits against every shape kind checked
// against values worked out here, filtering, touch buffers handed over in
// batches, sweeps that start in contact, overlaps and batch rays, and short
// rays over a large box that land on its face with its normal.
#include <algorithm>
#include <cmath>
#include <random>
#include "External/PhysX/PhysXTestFixture.h"

namespace korvipx_test
{
namespace
{
// Tests derive from this class to build cooked meshes and one-shape static actors on the fixture's
// physics, scene and material. They then query the scene and compare the answers with numbers
// worked out by hand. Tests that run a table of cases through one scene release the case's actor
// at the end of the loop body, because a shape left behind could be hit in place of the next one.
class QueryWorld : public PhysicsWorld
{
protected:
    PxTriangleMesh* Quad(PxCooking& cooking)
    {
        // Two triangles making the square x, z in [-1, 1] at y = 0, facing +y.
        PxVec3 v[4] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
        // The winding sets the facing. For triangle 0 (v0, v2, v1), the edges (2, 0, 2) and (2, 0,
        // 0) have the cross product (0, 4, 0), so it faces +y, and triangle 1 does likewise.
        // Triangle 0 covers the half with x > z and triangle 1 the half with z > x. The tests that
        // check face indices depend on this order.
        PxU16 idx[6] = {0, 2, 1, 0, 3, 2};
        PxTriangleMeshDesc desc;
        desc.points.data = v, desc.points.count = 4, desc.points.stride = sizeof(PxVec3);
        // The stride of 6 is three PxU16 indices. It has to agree with the 16-bit flag below, or
        // the indices would be read at the wrong width.
        desc.triangles.data = idx, desc.triangles.count = 2, desc.triangles.stride = 6;
        desc.flags = PxMeshFlag::e16_BIT_INDICES;
        PxDefaultMemoryOutputStream out;
        EXPECT_TRUE(cooking.cookTriangleMesh(desc, out));
        // The stream reads the bytes held by `out`, so `out` has to stay alive until the mesh has
        // been created.
        PxDefaultMemoryInputData in(out.getData(), out.getSize());
        return physics->createTriangleMesh(in);
    }
    PxConvexMesh* Octahedron(PxCooking& cooking)
    {
        PxVec3 v[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        PxConvexMeshDesc desc;
        desc.points.data = v, desc.points.count = 6, desc.points.stride = sizeof(PxVec3);
        // Just the corner points are supplied. This flag makes the cooking work out the hull,
        // whose faces are the planes ±x ± y ± z = 1.
        desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
        PxDefaultMemoryOutputStream out;
        EXPECT_TRUE(cooking.cookConvexMesh(desc, out));
        PxDefaultMemoryInputData in(out.getData(), out.getSize());
        return physics->createConvexMesh(in);
    }
    // Puts one shape with the fixture's material on a new static actor and adds it to the scene.
    // The shape goes on first, so the actor enters the scene complete. The pointer is returned for
    // comparing with hits and for releasing the actor between cases.
    PxRigidStatic* StaticShape(const PxGeometry& g, const PxTransform& pose)
    {
        PxRigidStatic* a = physics->createRigidStatic(pose);
        // This is EXPECT rather than ASSERT because gtest's fatal assertions return without a
        // value, which does not compile in a function that returns a pointer.
        EXPECT_NE(a->createShape(g, *material), nullptr);
        scene->addActor(*a);
        return a;
    }
};

TEST_F(QueryWorld, RaysHitEveryShapeKindAtTheComputedDistanceNormalAndFace)
{
    // Cooking is needed just for the two meshes. It is released at the end of the test, after the
    // meshes themselves.
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams());
    PxTriangleMesh* quad = Quad(*cooking);
    PxConvexMesh* octa = Octahedron(*cooking);
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(octa, nullptr);
    // Distances follow from the surface the ray meets. The capsule lies along x, so its end is at
    // 20 + 2 + 0.5 = 22.5, which is 7.5 from a start at 30. On the slanted face, x = y = 0.25
    // leaves z = 0.5, so the world hit is at -9.5, 4.5 below -5. The scaled mesh is hit at local
    // (1.5, 2) / 3 = (0.5, 0.67), where z > x, hence triangle 1.
    struct Case
    {
        const char* what;
        // The holder stores a geometry of whichever kind by value, so one table can mix them.
        // any() hands it back as the common base type.
        PxGeometryHolder geometry;
        PxTransform pose;
        PxVec3 origin, dir;
        PxReal distance;
        PxVec3 normal;
        // Triangle meshes are expected to report the triangle's index; the other kinds here, the
        // convex included, report the invalid index.
        PxU32 face;
    } cases[] = {
        {"sphere", PxGeometryHolder(PxSphereGeometry(1)), PxTransform(PxVec3(5, 0, 0)), {0, 0, 0}, {1, 0, 0}, 4, {-1, 0, 0}, PX_INVALID_FACE_INDEX},
        {"box", PxGeometryHolder(PxBoxGeometry(1, 2, 3)), PxTransform(PxVec3(0, 10, 0)), {0, 0, 0}, {0, 1, 0}, 8, {0, -1, 0}, PX_INVALID_FACE_INDEX},
        {"capsule side", PxGeometryHolder(PxCapsuleGeometry(0.5f, 2)), PxTransform(PxVec3(0, 0, 6)), {0, 0, 0}, {0, 0, 1}, 5.5f, {0, 0, -1}, PX_INVALID_FACE_INDEX},
        {"capsule end along x", PxGeometryHolder(PxCapsuleGeometry(0.5f, 2)), PxTransform(PxVec3(20, 0, 6)), {30, 0, 6}, {-1, 0, 0}, 7.5f, {1, 0, 0}, PX_INVALID_FACE_INDEX},
        {"convex", PxGeometryHolder(PxConvexMeshGeometry(octa)), PxTransform(PxVec3(0, 0, -10)), {3, 0, -10}, {-1, 0, 0}, 2, {1, 0, 0}, PX_INVALID_FACE_INDEX},
        // The octahedron's face x + y + z = 1.
        {"convex slanted face", PxGeometryHolder(PxConvexMeshGeometry(octa)), PxTransform(PxVec3(0, 0, -10)), {0.25f, 0.25f, -5}, {0, 0, -1}, 4.5f, {1, 1, 1}, PX_INVALID_FACE_INDEX},
        {"mesh first triangle", PxGeometryHolder(PxTriangleMeshGeometry(quad)), PxTransform(PxVec3(0, -20, 0)), {0.5f, -15, -0.2f}, {0, -1, 0}, 5, {0, 1, 0}, 0},
        {"mesh second triangle", PxGeometryHolder(PxTriangleMeshGeometry(quad)), PxTransform(PxVec3(0, -20, 0)), {-0.5f, -15, 0.2f}, {0, -1, 0}, 5, {0, 1, 0}, 1},
        {"scaled mesh", PxGeometryHolder(PxTriangleMeshGeometry(quad, PxMeshScale(PxVec3(3, 1, 3), PxQuat()))), PxTransform(PxVec3(40, -20, 0)), {41.5f, -15, 2}, {0, -1, 0}, 5, {0, 1, 0}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PxRigidStatic* actor = StaticShape(c.geometry.any(), c.pose);
        PxRaycastBuffer hit;
        ASSERT_TRUE(scene->raycast(c.origin, c.dir, 100, hit));
        ASSERT_TRUE(hit.hasBlock);
        EXPECT_EQ(hit.block.actor, actor);
        EXPECT_NEAR(hit.block.distance, c.distance, 2e-3f);
        // The table may give a normal by direction alone: (1, 1, 1) becomes about 0.577 on each
        // axis before the comparison.
        PxVec3 n = c.normal.getNormalized();
        EXPECT_NEAR(hit.block.normal.x, n.x, 2e-3f);
        EXPECT_NEAR(hit.block.normal.y, n.y, 2e-3f);
        EXPECT_NEAR(hit.block.normal.z, n.z, 2e-3f);
        EXPECT_EQ(hit.block.faceIndex, c.face);
        PxVec3 expectedAt = c.origin + c.dir * c.distance;
        EXPECT_NEAR((hit.block.position - expectedAt).magnitude(), 0.0f, 3e-3f);
        // The same ray through the geometry query alone gives the same hit.
        PxRaycastHit single;
        // No scene is involved here, so the pose is passed in. The return value is the number of
        // hits written, at most the 1 that `single` has room for.
        ASSERT_EQ(PxGeometryQuery::raycast(c.origin, c.dir, c.geometry.any(), c.pose, 100, PxHitFlag::eDEFAULT, 1, &single), 1u);
        EXPECT_NEAR(single.distance, c.distance, 2e-3f);
        EXPECT_EQ(single.faceIndex, c.face);
        // Both convex cases share a pose, as do the first two mesh cases. An actor left in the
        // scene would tie with the next one at the same place.
        actor->release();
    }
    // The actors that used the meshes are gone by now, so the test's own references go last.
    quad->release();
    octa->release();
    cooking->release();
}

// Casts the same random rays at a primitive standing alone and at a twin of it elsewhere that has
// company, and requires equal answers. A table of exact cases then covers edges, corners, inside
// starts and near misses, which the random rays avoid.
TEST_F(QueryWorld, RaysAgainstALoneSphereBoxOrCapsuleAgreeWithTheGeneralCastAndMeetEdgesAndInsideStarts)
{
    // A lone primitive (a static shape, or a body of one centred shape) is
    // met in closed form; the same primitive beside a second shape on a
    // kinematic body goes through the library's general cast.
    struct Shape
    {
        const char* what;
        PxGeometryHolder geometry;
    } shapes[] = {
        {"sphere", PxGeometryHolder(PxSphereGeometry(0.8f))},
        {"box", PxGeometryHolder(PxBoxGeometry(0.5f, 1, 1.5f))},
        {"capsule", PxGeometryHolder(PxCapsuleGeometry(0.4f, 1))},
    };
    const PxTransform pose(PxVec3(1, 2, 3), PxQuat(0.7f, PxVec3(1, 2, 0.5f).getNormalized()));
    // The twin has the same rotation and is moved 199 along x. Rays of length 10 around one cannot
    // reach the other, and an offset from the centre means the same thing for both.
    const PxTransform elsewhere(PxVec3(200, 2, 3), pose.q);
    // The fixed seed repeats the same rays from run to run, so the ray number in a failure message
    // can be found again.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1, 1);
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.what);
        PxRigidStatic* lone = StaticShape(shape.geometry.any(), pose);
        PxRigidDynamic* pair = physics->createRigidDynamic(elsewhere);
        pair->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
        ASSERT_NE(pair->createShape(shape.geometry.any(), *material), nullptr);
        PxShape* far = pair->createShape(PxSphereGeometry(0.01f), *material);
        ASSERT_NE(far, nullptr);
        // The extra sphere must not be hit itself. Rays start at most 4 × √3 ≈ 6.9 from the centre
        // and run 10 further, so they stay well short of its 50.
        far->setLocalPose(PxTransform(PxVec3(0, 50, 0)));
        scene->addActor(*pair);
        int hits = 0;
        for (int i = 0; i < 200; i++)
        {
            // Aimed near the centre: a grazing ray is where the general cast
            // is least exact, and the table below has those. Even so the
            // general cast (an iterative convex cast) lands up to about a
            // centimetre off on a capsule, and where depends on how the
            // build rounds its inputs.
            const PxVec3 from = PxVec3(u(random), u(random), u(random)) * 4, towards = PxVec3(u(random), u(random), u(random)) * 0.3f;
            const PxVec3 dir = (towards - from).getNormalized();
            PxRaycastBuffer near, general;
            const bool a = scene->raycast(pose.p + from, dir, 10, near);
            const bool b = scene->raycast(elsewhere.p + from, dir, 10, general);
            // A disagreement on whether there is a hit ends the test, since the comparisons below
            // need both buffers filled.
            ASSERT_EQ(a, b) << "ray " << i;
            if (!a)
                continue;
            hits++;
            EXPECT_EQ(near.block.actor, lone);
            EXPECT_NEAR(near.block.distance, general.block.distance, 1.5e-2f) << "ray " << i;
            // Each shape's own centre is subtracted first, which leaves two offsets that can be
            // compared directly.
            EXPECT_NEAR((near.block.position - pose.p - (general.block.position - elsewhere.p)).magnitude(), 0.0f, 1.5e-2f) << "ray " << i;
            // A dot product of 0.998 allows about 3.6 degrees between the two normals.
            EXPECT_NEAR(near.block.normal.dot(general.block.normal), 1.0f, 2e-3f) << "ray " << i;
            EXPECT_EQ(near.block.faceIndex, PX_INVALID_FACE_INDEX);
        }
        // Guards against a loop that passes because nearly every ray missed and skipped its
        // checks: more than 150 of the 200 must hit.
        EXPECT_GT(hits, 150);
        lone->release();
        pair->release();
    }

    // Rays along a box's edge and onto its corner, from inside, stopping
    // short, and past a sphere (radius 1 at z = 10) just outside and inside.
    PxRigidStatic* box = StaticShape(PxBoxGeometry(1, 1, 1), PxTransform(PxVec3(0, 0, 0)));
    PxRigidStatic* ball = StaticShape(PxSphereGeometry(1), PxTransform(PxVec3(0, 0, 10)));
    // A step gives the broadphase its bounds with their margins, as in a
    // running scene (before it, a ray along a face's edge can miss the box's
    // exact bounds).
    scene->simulate(0.02f);
    scene->fetchResults(true);
    // The box's top is at y = 1, so a ray from y = 5 needs a length of 4 and one of 3.9 falls
    // short. At x = 0.999 the unit sphere's surface is √(1 - 0.998001) ≈ 0.0447 above its centre,
    // which gives a distance of about 4.955.
    struct Ray
    {
        const char* what;
        PxVec3 origin, dir;
        PxReal length;
        bool hit;
        PxReal distance;
    } rays[] = {
        {"down onto an edge", {1, 5, 0}, {0, -1, 0}, 10, true, 4},
        {"down onto a corner", {-1, 5, 1}, {0, -1, 0}, 10, true, 4},
        {"just past an edge", {1.001f, 5, 0}, {0, -1, 0}, 10, false, 0},
        // As the library's cast answers it: no hit.
        {"from inside", {0.2f, 0.1f, 0}, {1, 0, 0}, 10, false, 0},
        {"stopping short", {0, 5, 0}, {0, -1, 0}, 3.9f, false, 0},
        {"grazing past a sphere", {1.001f, 5, 10}, {0, -1, 0}, 10, false, 0},
        {"grazing a sphere", {0.999f, 5, 10}, {0, -1, 0}, 10, true, 5 - std::sqrt(1 - 0.999f * 0.999f)},
    };
    for (const Ray& r : rays)
    {
        SCOPED_TRACE(r.what);
        PxRaycastBuffer hit;
        ASSERT_EQ(scene->raycast(r.origin, r.dir, r.length, hit), r.hit);
        if (r.hit)
        {
            // The tolerance is far tighter than in the random comparison, because these distances
            // are exact and no iterative cast stands on the other side.
            EXPECT_NEAR(hit.block.distance, r.distance, 1e-4f);
        }
    }
    box->release();
    ball->release();
}

// Guards the precision of short rays against very large faces, where an error relative to the
// box's size could exceed the ray's whole length.
TEST_F(QueryWorld, ShortRaysFindTheTopOfALargeBoxWhereverTheyStartOverIt)
{
    // Wheel rays over a ground box: short next to the box, from points
    // spread over its top face.
    struct Case
    {
        const char* what;
        PxVec3 halfExtents;
        PxReal length;
    } cases[] = {
        {"a box of 20 m", PxVec3(10, 0.5f, 10), 0.6f},
        {"a box of 200 m", PxVec3(100, 0.5f, 100), 0.6f},
        {"a box of 1000 m by 100", PxVec3(500, 50, 500), 0.6f},
        {"a long ray over a box of 1000 m", PxVec3(500, 50, 500), 30.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The top face at y = 0.
        PxRigidStatic* ground = StaticShape(PxBoxGeometry(c.halfExtents), PxTransform(PxVec3(0, -c.halfExtents.y, 0)));
        int missed = 0;
        // The worst height and tilt are collected over the grid, so a failure gives one figure for
        // each box instead of up to a hundred messages.
        PxReal worst = 0, tilt = 0;
        for (int i = 0; i < 100; i++)
        {
            // A 10 by 10 grid with x from -8.6 to 8.5 and z from -7.7 to 7.6, inside even the
            // smallest box's half size of 10. The start height lets the ray pass the face by just
            // 0.05: with a length of 0.6 it runs from y = 0.55 to -0.05.
            const PxVec3 origin(PxReal(i % 10) * 1.9f - 8.6f, c.length - 0.05f, PxReal(i / 10) * 1.7f - 7.7f);
            PxRaycastBuffer hit;
            if (!scene->raycast(origin, PxVec3(0, -1, 0), c.length, hit) || !hit.hasBlock)
            {
                missed++;
                continue;
            }
            worst = std::max(worst, std::fabs(hit.block.position.y));
            // Checking x and z is enough to find a tilt: if both are near zero, a unit normal lies
            // along the y axis.
            tilt = std::max({tilt, std::fabs(hit.block.normal.x), std::fabs(hit.block.normal.z)});
        }
        EXPECT_EQ(missed, 0);
        EXPECT_LT(worst, 1e-3f) << "hits on the face";
        EXPECT_LT(tilt, 1e-5f) << "the face's own normal";
        ground->release();
    }
}

// Checks that u and v weigh the triangle's second and third corners in index order, then that the
// side the ray comes from matters.
TEST_F(QueryWorld, MeshHitsGiveTheBarycentricCoordinatesOfThePoint)
{
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams());
    PxTriangleMesh* quad = Quad(*cooking);
    StaticShape(PxTriangleMeshGeometry(quad), PxTransform(PxVec3()));
    PxRaycastBuffer hit;
    // Triangle 0 is (v0, v2, v1) = (-1,-1), (1,1), (1,-1) in x, z.
    ASSERT_TRUE(scene->raycast(PxVec3(0.5f, 1, -0.5f), PxVec3(0, -1, 0), 5, hit, PxHitFlag::eDEFAULT | PxHitFlag::eUV));
    // The coordinates mean something only for a known triangle, so its index is settled first. The
    // values used below do give the point back: 0.25 × (-1, -1) + 0.25 × (1, 1) + 0.5 × (1, -1) =
    // (0.5, -0.5).
    ASSERT_EQ(hit.block.faceIndex, 0u);
    // P = (1-u-v) A + u B + v C with A=(-1,-1), B=(1,1), C=(1,-1): u = 0.25, v = 0.5.
    EXPECT_NEAR(hit.block.u, 0.25f, 1e-4f);
    EXPECT_NEAR(hit.block.v, 0.5f, 1e-4f);
    // From below, a one-sided mesh is missed unless both sides are asked for.
    PxRaycastBuffer below;
    EXPECT_FALSE(scene->raycast(PxVec3(0.5f, -1, -0.5f), PxVec3(0, 1, 0), 5, below));
    EXPECT_TRUE(scene->raycast(PxVec3(0.5f, -1, -0.5f), PxVec3(0, 1, 0), 5, below, PxHitFlag::eDEFAULT | PxHitFlag::eMESH_BOTH_SIDES));
    // The scene goes first because its actor still uses the mesh. Clearing the fixture's pointer
    // keeps it from dangling once the scene is released.
    scene->release();
    scene = nullptr;
    quad->release();
    cooking->release();
}

// Filter callback shared by several tests, each of which supplies its own rule through `decide`.
// The member is a plain function pointer, so it takes lambdas without captures. It starts null and
// preFilter calls it unconditionally, so it must be set before a filtered query.
struct LayerFilter : PxQueryFilterCallback
{
    PxQueryHitType::Enum (*decide)(const PxShape*) = nullptr;
    int pre = 0, post = 0;
    PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor*, PxHitFlags&) override
    {
        ++pre;
        return decide(shape);
    }
    // Counts its calls so that a test can show the post-filter was not consulted when the query
    // did not ask for it.
    PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override
    {
        ++post;
        return PxQueryHitType::eBLOCK;
    }
};

// Runs a ray through four spheres in a row and checks what the filter's answers do to the result:
// a skipped shape vanishes, a touch in front of the block is kept, and nothing behind the block is
// reported.
TEST_F(QueryWorld, ThePreFilterSkipsTouchesOrBlocksEachShape)
{
    // Spheres at x = 2, 4, 6, 8 with query word 0 = their number.
    for (PxU32 i = 1; i <= 4; ++i)
    {
        PxRigidStatic* a = StaticShape(PxSphereGeometry(0.5f), PxTransform(PxVec3(2.0f * PxReal(i), 0, 0)));
        PxShape* s;
        // StaticShape gives an actor exactly one shape, so room for one pointer is enough.
        a->getShapes(&s, 1);
        s->setQueryFilterData(PxFilterData(i, 0, 0, 0));
    }
    LayerFilter filter;
    // 1 skipped, 2 touches, 3 blocks, 4 is beyond the block.
    filter.decide = [](const PxShape* s) {
        PxU32 n = s->getQueryFilterData().word0;
        // Sphere 4 would also answer block, but sphere 3 is nearer and wins.
        return n == 1 ? PxQueryHitType::eNONE : n == 2 ? PxQueryHitType::eTOUCH : PxQueryHitType::eBLOCK;
    };
    PxRaycastHit touches[8];
    // The blocking hit has its own slot in the buffer. The array holds the touches, and 8 places
    // are more than four spheres can fill.
    PxHitBuffer<PxRaycastHit> hits(touches, 8);
    // ePREFILTER has to be among the flags for the callback to be consulted; passing its pointer
    // alone is not enough.
    ASSERT_TRUE(scene->raycast(PxVec3(), PxVec3(1, 0, 0), 100, hits, PxHitFlag::eDEFAULT, PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER), &filter));
    ASSERT_TRUE(hits.hasBlock);
    EXPECT_EQ(hits.block.shape->getQueryFilterData().word0, 3u);
    // Sphere 3 is centred at x = 6 with radius 0.5, so its near side is at 5.5. Sphere 2 was
    // passed at 3.5, which is why it counts as a touch.
    EXPECT_NEAR(hits.block.distance, 5.5f, 1e-3f);
    ASSERT_EQ(hits.nbTouches, 1u);
    EXPECT_EQ(hits.touches[0].shape->getQueryFilterData().word0, 2u);
    EXPECT_EQ(filter.post, 0) << "no post-filter unless asked";
    // Only dynamic actors wanted: nothing here is hit.
    PxRaycastBuffer none;
    EXPECT_FALSE(scene->raycast(PxVec3(), PxVec3(1, 0, 0), 100, none, PxHitFlag::eDEFAULT, PxQueryFilterData(PxQueryFlag::eDYNAMIC)));
    // Any hit stops at the first block it meets.
    PxRaycastBuffer any;
    // With eANY_HIT the hit need not be the nearest one, so the check is that there is a block,
    // not which sphere gave it.
    EXPECT_TRUE(scene->raycast(PxVec3(), PxVec3(1, 0, 0), 100, any, PxHitFlag::eDEFAULT, PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::eANY_HIT)));
    EXPECT_TRUE(any.hasBlock);
}

// Hands the query a touch buffer of the library's standard size and notes how many hits arrive
// with each processTouches call. The buffer is a member, so it lives as long as the callback that
// the query writes through.
struct CountingTouches : PxHitCallback<PxRaycastHit>
{
    PxRaycastHit buffer[PX_QUERY_TOUCH_BUFFER_SIZE];
    std::vector<PxU32> batches;
    CountingTouches() : PxHitCallback<PxRaycastHit>(buffer, PX_QUERY_TOUCH_BUFFER_SIZE) {}
    bool processTouches(const PxRaycastHit*, PxU32 n) override
    {
        batches.push_back(n);
        // Returning true lets the query go on. False would end it after the first full buffer, and
        // the later batches would never come.
        return true;
    }
};

// A ray crosses 300 spheres that all answer touch, more than the buffer holds, so the query has to
// empty the buffer on the way.
TEST_F(QueryWorld, TouchesArriveInBatchesOfTheBuffersSizeAndTheLastBatchToo)
{
    for (int i = 0; i < 300; ++i)
        StaticShape(PxSphereGeometry(0.2f), PxTransform(PxVec3(1.0f + PxReal(i), 0, 0)));
    LayerFilter filter;
    filter.decide = [](const PxShape*) { return PxQueryHitType::eTOUCH; };
    CountingTouches hits;
    // There is no block to report, so a true result here comes from the touches alone.
    EXPECT_TRUE(scene->raycast(PxVec3(), PxVec3(1, 0, 0), 1000, hits, PxHitFlag::eDEFAULT, PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER), &filter));
    EXPECT_FALSE(hits.hasBlock);
    // The final partial batch reaches the callback as well; the buffer
    // still holds it afterwards.
    EXPECT_EQ(hits.batches, (std::vector<PxU32>{128, 128, 300 - 256}));
    // nbTouches is the size of the last batch, 300 - 256 = 44, not the total. A caller who wants
    // the total has to add up the batches.
    EXPECT_EQ(hits.nbTouches, 300u - 256u);
}

// The moving sphere starts at x = 0.8 with radius 0.5, so it reaches back to 0.3 and overlaps the
// near box, whose face is at 0.5. The wall's face is at 4.5.
TEST_F(QueryWorld, ASweepThatStartsInContactReportsTheInitialOverlap)
{
    PxRigidStatic* wall = StaticShape(PxBoxGeometry(0.5f, 2, 2), PxTransform(PxVec3(5, 0, 0)));
    PxRigidStatic* near = StaticShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), PxTransform(PxVec3(0, 0, 0)));
    PxSweepBuffer hit;
    ASSERT_TRUE(scene->sweep(PxSphereGeometry(0.5f), PxTransform(PxVec3(0.8f, 0, 0)), PxVec3(1, 0, 0), 10, hit));
    EXPECT_EQ(hit.block.actor, near);
    // Contact at the start counts as a hit at distance zero, so the sweep never gets as far as the
    // wall.
    EXPECT_EQ(hit.block.distance, 0.0f);
    // Told to assume none, the sweep finds the wall ahead instead.
    PxSweepBuffer ahead;
    ASSERT_TRUE(scene->sweep(PxSphereGeometry(0.5f), PxTransform(PxVec3(0.8f, 0, 0)), PxVec3(1, 0, 0), 10, ahead,
                             PxHitFlag::eDEFAULT | PxHitFlag::eASSUME_NO_INITIAL_OVERLAP));
    EXPECT_EQ(ahead.block.actor, wall);
    // The sphere's centre stops one radius before the wall's face: 4.5 - 0.5 - 0.8 = 3.2.
    EXPECT_NEAR(ahead.block.distance, 5 - 0.5f - 0.5f - 0.8f, 0.01f);
    EXPECT_NEAR(ahead.block.normal.x, -1.0f, 1e-3f);
    PxSweepHit single;
    // This box starts at x = 2, clear of the near box, so no flag is needed. It travels 4.5 - 0.25
    // - 2 = 2.25.
    EXPECT_TRUE(scene->sweepSingle(PxBoxGeometry(0.25f, 0.25f, 0.25f), PxTransform(PxVec3(2, 0, 0)), PxVec3(1, 0, 0), 10, PxHitFlag::eDEFAULT, single));
    EXPECT_NEAR(single.distance, 5 - 0.5f - 0.25f - 2, 0.01f);
}

// A sphere swept against one shape (the particle batches' exact test):
// where it first touches the shape, the touch's point on the surface and the
// outward normal, worked out here; a start in contact with and without MTD.
TEST_F(QueryWorld, ASphereSweptAgainstOneShapeTouchesItWhereTheGrownShapeSays)
{
    // `corner` is how far the sphere's centre stays before the box's corner along x. With radius
    // 0.5 and offsets of 0.3 in y and z, that is √(0.25 - 0.09 - 0.09) = √0.07 ≈ 0.265. For the
    // edge case just one offset counts: √(0.25 - 0.09) = 0.4, so the centre stops at x = -1.4, 3.6
    // from its start at -5.
    const PxReal root2 = std::sqrt(2.0f), corner = std::sqrt(0.07f);
    struct Case
    {
        const char* name;
        PxGeometryHolder geometry;
        PxTransform pose;
        PxVec3 origin, dir;
        PxReal distance, radius;
        PxHitFlags flags;
        bool hits;
        // With eMTD a start in contact gives the penetration depth as a negative distance. For the
        // two spheres it is 1.2 - 1 - 0.5 = -0.3, and for the sphere inside the box 0.8 - 1 - 0.1
        // = -0.3, out through the nearest face. Without the flag the distance is 0 and the normal
        // is the reversed sweep direction.
        PxReal expectDistance;
        // Cases that expect a miss leave these empty, because they are compared only after a hit.
        PxVec3 expectPosition, expectNormal;
    };
    // An eighth of a turn about z points one of the box's edges along -x, so its surface there
    // begins at -√2 instead of -1.
    const PxQuat turned(0.78539819f, PxVec3(0, 0, 1));
    const Case cases[] = {
        {"sphere", PxGeometryHolder(PxSphereGeometry(1)), PxTransform(PxVec3(5, 0, 0)), {0, 0, 0}, {1, 0, 0}, 10, 0.5f, 0, true, 3.5f, {4, 0, 0}, {-1, 0, 0}},
        {"sphere out of reach", PxGeometryHolder(PxSphereGeometry(1)), PxTransform(PxVec3(5, 0, 0)), {0, 0, 0}, {1, 0, 0}, 3, 0.5f, 0, false, 0, {}, {}},
        {"box face", PxGeometryHolder(PxBoxGeometry(1, 2, 3)), PxTransform(PxVec3(0, 10, 0)), {0, 0, 0}, {0, 1, 0}, 20, 0.5f, 0, true, 7.5f, {0, 8, 0}, {0, -1, 0}},
        {"box edge", PxGeometryHolder(PxBoxGeometry(1, 1, 1)), PxTransform(PxVec3()), {-5, 1.3f, 0}, {1, 0, 0}, 10, 0.5f, 0, true, 3.6f, {-1, 1, 0}, {-0.8f, 0.6f, 0}},
        {"box corner", PxGeometryHolder(PxBoxGeometry(1, 1, 1)), PxTransform(PxVec3()), {-5, 1.3f, 1.3f}, {1, 0, 0}, 10, 0.5f, 0, true, 4 - corner, {-1, 1, 1},
         PxVec3(-corner, 0.3f, 0.3f) * 2},
        {"past a box's edge", PxGeometryHolder(PxBoxGeometry(1, 1, 1)), PxTransform(PxVec3()), {-5, 1.6f, 0}, {1, 0, 0}, 10, 0.5f, 0, false, 0, {}, {}},
        {"turned box", PxGeometryHolder(PxBoxGeometry(1, 1, 1)), PxTransform(turned), {-5, 0, 0}, {1, 0, 0}, 10, 0.5f, 0, true, 5 - root2 - 0.5f,
         {-root2, 0, 0}, {-1, 0, 0}},
        {"capsule side", PxGeometryHolder(PxCapsuleGeometry(0.5f, 2)), PxTransform(PxVec3(0, 0, 6)), {0, 0, 0}, {0, 0, 1}, 10, 0.25f, 0, true, 5.25f,
         {0, 0, 5.5f}, {0, 0, -1}},
        {"capsule end", PxGeometryHolder(PxCapsuleGeometry(0.5f, 2)), PxTransform(PxVec3(20, 0, 6)), {30, 0, 6}, {-1, 0, 0}, 10, 0.25f, 0, true, 7.25f,
         {22.5f, 0, 6}, {1, 0, 0}},
        {"starts touching, mtd", PxGeometryHolder(PxSphereGeometry(1)), PxTransform(PxVec3()), {1.2f, 0, 0}, {0, 1, 0}, 5, 0.5f, PxHitFlag::eMTD, true, -0.3f,
         {1, 0, 0}, {1, 0, 0}},
        {"starts touching", PxGeometryHolder(PxSphereGeometry(1)), PxTransform(PxVec3()), {1.2f, 0, 0}, {0, 1, 0}, 5, 0.5f, 0, true, 0, {1, 0, 0}, {0, -1, 0}},
        {"starts inside a box, mtd", PxGeometryHolder(PxBoxGeometry(1, 1, 1)), PxTransform(PxVec3()), {0.8f, 0, 0}, {0, 1, 0}, 5, 0.1f, PxHitFlag::eMTD, true,
         -0.3f, {1, 0, 0}, {1, 0, 0}},
        {"starts inside, assumed clear", PxGeometryHolder(PxBoxGeometry(1, 1, 1)), PxTransform(PxVec3()), {0.8f, 0, 0}, {0, 1, 0}, 5, 0.1f,
         PxHitFlag::eASSUME_NO_INITIAL_OVERLAP, false, 0, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PxRigidStatic* actor = StaticShape(c.geometry.any(), c.pose);
        PxShape* shape = nullptr;
        actor->getShapes(&shape, 1, 0);
        PxSweepHit hit;
        // The call names the shape and its actor, so it tests just that pair. `c.distance` is the
        // length of the sweep, and `c.expectDistance` is where it should stop.
        const bool hits = PxShapeExt::sweep(*shape, *actor, c.dir, c.distance, PxSphereGeometry(c.radius), PxTransform(c.origin), hit, c.flags);
        ASSERT_EQ(hits, c.hits);
        if (hits)
        {
            EXPECT_EQ(hit.shape, shape);
            EXPECT_EQ(hit.actor, actor);
            // Closed-form answers allow 1e-4 here, a hundred times tighter than the comparison
            // with the general cast in the next test.
            EXPECT_NEAR(hit.distance, c.expectDistance, 1e-4f);
            EXPECT_NEAR((hit.position - c.expectPosition).magnitude(), 0, 1e-4f);
            EXPECT_NEAR((hit.normal - c.expectNormal).magnitude(), 0, 1e-4f);
        }
        actor->release();
    }
}

// The closed form against the simulation library's general cast (the scene's
// sweep, with the shape alone in the scene) over many sweeps at random;
// grazing ones, whose answer turns with a hundredth of the radius, are left
// out. The general cast stops up to a centimetre short of the touch (the
// table above has the exact answers).
TEST_F(QueryWorld, ASphereSweptAgainstOneShapeAgreesWithTheGeneralCast)
{
    std::mt19937 random(11);
    // `size` is scaled by 0.3 where it is used, which gives radii from 0.06 to 0.45.
    std::uniform_real_distribution<float> unit(-1, 1), size(0.2f, 1.5f);
    const PxGeometryHolder shapes[] = {PxGeometryHolder(PxSphereGeometry(1.2f)), PxGeometryHolder(PxBoxGeometry(1, 0.5f, 1.5f)),
                                       PxGeometryHolder(PxCapsuleGeometry(0.6f, 1.1f))};
    int compared = 0;
    for (const PxGeometryHolder& geometry : shapes)
    {
        // The axis is already of unit length (0.2304 + 0.36 + 0.4096 = 1), as the quaternion
        // constructor requires.
        const PxTransform pose(PxVec3(unit(random), unit(random), unit(random)), PxQuat(2.0f, PxVec3(0.48f, 0.6f, 0.64f)));
        PxRigidStatic* actor = StaticShape(geometry.any(), pose);
        PxShape* shape = nullptr;
        actor->getShapes(&shape, 1, 0);
        for (int i = 0; i < 300; ++i)
        {
            const PxVec3 origin = PxVec3(unit(random), unit(random), unit(random)) * 4;
            // Aims at a point up to 1.5 from the shape's centre on each axis, wide enough for the
            // sample to contain misses as well as hits.
            PxVec3 dir = (pose.p + PxVec3(unit(random), unit(random), unit(random)) * 1.5f - origin).getNormalized();
            const PxReal radius = size(random) * 0.3f, distance = 8;
            PxSweepHit fast, thinner, thicker;
            const bool hits = PxShapeExt::sweep(*shape, *actor, dir, distance, PxSphereGeometry(radius), PxTransform(origin), fast, 0);
            // The sweep is repeated with a radius one percent smaller and one percent larger, for
            // example 0.297 and 0.303 around 0.3, to see whether the answer holds under such a
            // change.
            const bool hitsThinner = PxShapeExt::sweep(*shape, *actor, dir, distance, PxSphereGeometry(radius * 0.99f), PxTransform(origin), thinner, 0);
            const bool hitsThicker = PxShapeExt::sweep(*shape, *actor, dir, distance, PxSphereGeometry(radius * 1.01f), PxTransform(origin), thicker, 0);
            // A sweep is dropped if the three radii disagree on hitting, or if the thinner and
            // thicker ones disagree on starting in contact. In both cases a small error in the
            // general cast could turn the answer.
            if (hits != hitsThinner || hits != hitsThicker || (hits && (thinner.distance == 0) != (thicker.distance == 0)))
                continue;
            PxSweepBuffer general;
            const bool generalHits = scene->sweep(PxSphereGeometry(radius), PxTransform(origin), dir, distance, general);
            ASSERT_EQ(hits, generalHits && general.hasBlock) << "sweep " << i;
            // Agreed misses count as compared too, so this is raised before the loop skips them.
            ++compared;
            if (!hits)
                continue;
            EXPECT_NEAR(fast.distance, general.block.distance, 1e-2f) << "sweep " << i;
            // At distance zero the sphere started in contact and there is no single first point of
            // touch, so position and normal are compared only for sweeps that moved.
            if (fast.distance > 0)
            {
                EXPECT_NEAR((fast.position - general.block.position).magnitude(), 0, 1e-2f) << "sweep " << i;
                EXPECT_GT(fast.normal.dot(general.block.normal), 0.995f) << "sweep " << i;
            }
        }
        actor->release();
    }
    // More than 600 of the 900 sweeps must survive the filter above, or the agreement would show
    // little.
    EXPECT_GT(compared, 600);
}

// The query sphere spans x from 0.25 to 2.25. It reaches the sphere ending at 1 and the box
// starting at 1.5, but not the third shape, which starts at 9.
TEST_F(QueryWorld, OverlapsFindEachTouchedShapeOnce)
{
    PxRigidStatic* a = StaticShape(PxSphereGeometry(1), PxTransform(PxVec3(0, 0, 0)));
    PxRigidStatic* b = StaticShape(PxBoxGeometry(1, 1, 1), PxTransform(PxVec3(2.5f, 0, 0)));
    StaticShape(PxSphereGeometry(1), PxTransform(PxVec3(10, 0, 0)));
    LayerFilter filter;
    // Answering touch sends the overlapped shapes to the touches array. The buffer's block slot
    // could hold just one of them.
    filter.decide = [](const PxShape*) { return PxQueryHitType::eTOUCH; };
    PxOverlapHit touches[8];
    PxHitBuffer<PxOverlapHit> hits(touches, 8);
    ASSERT_TRUE(scene->overlap(PxSphereGeometry(1), PxTransform(PxVec3(1.25f, 0, 0)), hits, PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER), &filter));
    ASSERT_EQ(hits.nbTouches, 2u);
    // The order of overlap hits is not relied on, so the two actors are looked up in the list
    // instead of being compared by position.
    std::vector<PxRigidActor*> found = {hits.touches[0].actor, hits.touches[1].actor};
    EXPECT_TRUE(std::find(found.begin(), found.end(), a) != found.end());
    EXPECT_TRUE(std::find(found.begin(), found.end(), b) != found.end());
    PxOverlapHit any;
    EXPECT_TRUE(scene->overlapAny(PxBoxGeometry(0.5f, 0.5f, 0.5f), PxTransform(PxVec3(10, 0, 0)), any));
    EXPECT_FALSE(scene->overlapAny(PxBoxGeometry(0.5f, 0.5f, 0.5f), PxTransform(PxVec3(20, 0, 0)), any));
}

// Casts one ray down through two stacked quads at points where triangles meet or end. A shared
// edge must not give two hits on one mesh, and a border must not give none.
TEST_F(QueryWorld, ATouchRayGivesEachMeshOneHitAtItsNearestTriangleAndMeetsEdgesAndVertices)
{
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams());
    PxTriangleMesh* quad = Quad(*cooking);
    // Two quads, one above the other: a ray down through both gives one hit
    // each, never one per triangle it crosses.
    PxRigidStatic* upper = StaticShape(PxTriangleMeshGeometry(quad), PxTransform(PxVec3(0, -5, 0)));
    PxRigidStatic* lower = StaticShape(PxTriangleMeshGeometry(quad), PxTransform(PxVec3(0, -10, 0)));
    LayerFilter filter;
    filter.decide = [](const PxShape*) { return PxQueryHitType::eTOUCH; };
    // The quad's diagonal runs along x = z, so (0, 0) and (1, 1) belong to both triangles. (1, -1)
    // is a corner of triangle 0 alone and (-1, 1) of triangle 1 alone.
    struct Case
    {
        const char* what;
        PxReal x, z;
    } cases[] = {
        {"inside one triangle", 0.3f, 0.1f},
        {"on the shared diagonal", 0, 0},
        {"on an outer edge", -1, 0.25f},
        {"through the vertex both triangles share", 1, 1},
        {"through a corner of one triangle", 1, -1},
        {"through the far corner", -1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PxRaycastHit touches[8];
        PxHitBuffer<PxRaycastHit> hits(touches, 8);
        scene->raycast(PxVec3(c.x, 0, c.z), PxVec3(0, -1, 0), 20, hits, PxHitFlag::eDEFAULT, PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER), &filter);
        EXPECT_FALSE(hits.hasBlock);
        EXPECT_EQ(hits.nbTouches, 2u);
        // With another count, the entries read below might never have been filled, so the case
        // ends here with the failure already recorded.
        if (hits.nbTouches != 2)
            continue;
        std::vector<std::pair<PxRigidActor*, PxReal>> got = {{hits.touches[0].actor, hits.touches[0].distance}, {hits.touches[1].actor, hits.touches[1].distance}};
        // Touches may arrive in either order. Sorting by distance makes the first entry the upper
        // quad, 5 below the start, and the second the lower one at 10.
        std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(got[0].first, upper);
        EXPECT_NEAR(got[0].second, 5, 1e-3f);
        EXPECT_EQ(got[1].first, lower);
        EXPECT_NEAR(got[1].second, 10, 1e-3f);
        // The closest hit meets it as well.
        PxRaycastBuffer block;
        EXPECT_TRUE(scene->raycast(PxVec3(c.x, 0, c.z), PxVec3(0, -1, 0), 20, block));
        EXPECT_EQ(block.block.actor, upper);
        EXPECT_NEAR(block.block.distance, 5, 1e-3f);
    }
    scene->release();
    scene = nullptr;
    quad->release();
    cooking->release();
}

// Grows a query sphere to extreme radii, at which the overlap test and the search for candidates
// must still find ordinary shapes.
TEST_F(QueryWorld, ASphereFarLargerThanTheWorldOverlapsEverythingInIt)
{
    PxRigidStatic* centre = StaticShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), PxTransform(PxVec3(0, 0, 0)));
    PxRigidStatic* far = StaticShape(PxSphereGeometry(1), PxTransform(PxVec3(500, -200, 40)));
    LayerFilter filter;
    filter.decide = [](const PxShape*) { return PxQueryHitType::eTOUCH; };
    for (PxReal radius : {10.0f, 3e7f, 1e8f, 1e12f, 9.2233715e18f})
    {
        SCOPED_TRACE(radius);
        PxOverlapHit touches[8];
        PxHitBuffer<PxOverlapHit> hits(touches, 8);
        scene->overlap(PxSphereGeometry(radius), PxTransform(PxVec3(0, 0, 0)), hits, PxQueryFilterData(PxQueryFlag::eSTATIC | PxQueryFlag::ePREFILTER), &filter);
        std::vector<PxRigidActor*> found;
        for (PxU32 i = 0; i < hits.nbTouches; ++i)
            found.push_back(hits.touches[i].actor);
        EXPECT_TRUE(std::find(found.begin(), found.end(), centre) != found.end());
        // The far sphere's centre is about 540 away (√(500² + 200² + 40²)). Radius 10 misses it
        // and the other radii reach it, so the limit of 100 merely separates those two groups.
        EXPECT_EQ(std::find(found.begin(), found.end(), far) != found.end(), radius > 100);
        PxOverlapHit any;
        EXPECT_TRUE(scene->overlapAny(PxSphereGeometry(radius), PxTransform(PxVec3(0, 0, 0)), any));
        // Seen from x = 10000, the nearest shape is more than 9000 away. Again radius 10 finds
        // nothing and the larger radii find something.
        EXPECT_TRUE(scene->overlapAny(PxSphereGeometry(radius), PxTransform(PxVec3(1e4f, 0, 0)), any) == (radius > 1e4f));
    }
}

// The upper 16 bits of word2 act as a tag. A shape is skipped when its tag equals the query's and
// is not zero: 7 against 7 gives eNONE, while 0 against 7 or 0 against 0 gives eBLOCK. The zero
// test keeps untagged queries from passing through all untagged shapes.
PxQueryHitType::Enum SkipTagged(PxFilterData query, PxFilterData object, const void*, PxU32, PxHitFlags&)
{
    return (query.word2 >> 16) != 0 && (query.word2 >> 16) == (object.word2 >> 16) ? PxQueryHitType::eNONE : PxQueryHitType::eBLOCK;
}

// Sends two identical rays down onto a tagged box with the ground beneath it. They differ just in
// their filter data, so a difference in the results comes from the shader.
TEST_F(QueryWorld, BatchRaysRunThroughThePreFilterShader)
{
    PxRigidStatic* own = StaticShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), PxTransform(PxVec3(0, -1, 0)));
    PxShape* s;
    own->getShapes(&s, 1);
    s->setQueryFilterData(PxFilterData(0, 0, 7u << 16, 0));
    PxRigidStatic* ground = StaticShape(PxBoxGeometry(10, 0.5f, 10), PxTransform(PxVec3(0, -3, 0)));
    PxRaycastQueryResult results[2];
    PxRaycastHit touch[4];
    PxBatchQueryDesc desc;
    // The limit matches the size of `results`, which receives one entry for each queued ray, in
    // the order they were queued. These arrays belong to the test and have to outlive execute(),
    // which fills them.
    desc.maxRaycastsPerExecute = 2;
    desc.userRaycastResultBuffer = results;
    desc.userRaycastTouchBuffer = touch;
    desc.raycastTouchBufferSize = 4;
    desc.preFilterShader = SkipTagged;
    PxBatchQuery* batch = scene->createBatchQuery(desc);
    ASSERT_NE(batch, nullptr);
    // This ray carries the box's tag, 7, so it passes the box and goes on to the ground's top at y
    // = -2.5. The fourth argument asks for no touches, just the block.
    batch->raycast(PxVec3(), PxVec3(0, -1, 0), 10, 0, PxHitFlag::eDEFAULT, PxQueryFilterData(PxFilterData(0, 0, 7u << 16, 0), PxQueryFlag::eSTATIC));
    // With a tag of 0 the same ray stops at the box, whose top is at y = -0.5.
    batch->raycast(PxVec3(), PxVec3(0, -1, 0), 10, 0, PxHitFlag::eDEFAULT, PxQueryFilterData(PxFilterData(0, 0, 0, 0), PxQueryFlag::eSTATIC));
    // The raycast calls above only queue their rays; the results may be read after this.
    batch->execute();
    ASSERT_TRUE(results[0].hasBlock);
    EXPECT_EQ(results[0].block.actor, ground) << "the ray's own tagged shape is skipped";
    ASSERT_TRUE(results[1].hasBlock);
    EXPECT_EQ(results[1].block.actor, own);
    batch->release();
}

TEST_F(QueryWorld, AHeightFieldIsHitWhereItsSamplesSayAndCarriesABox)
{
    // 3 x 3 samples rising along the rows: heights 0, 2, 4 scaled by 0.5,
    // one metre apart in both directions.
    PxHeightFieldSample samples[9];
    // Samples are stored row by row, so the index is row × number of columns + column.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            samples[r * 3 + c].height = PxI16(2 * r);
    PxHeightFieldDesc desc;
    desc.nbRows = 3, desc.nbColumns = 3, desc.samples = samples;
    PxHeightField* hf = physics->createHeightField(desc);
    ASSERT_NE(hf, nullptr);
    // getHeight works in sample units, before the geometry's scales: halfway between row 1 (height
    // 2) and row 2 (height 4) it gives 3.
    EXPECT_NEAR(hf->getHeight(1.5f, 0.5f), 3.0f, 1e-5f);
    // The arguments after the field are the height, row and column scales. With a height scale of
    // 0.5 the surface rises by 1 for each row, so a point's height equals its row coordinate.
    PxHeightFieldGeometry g(hf, 0.5f, 1, 1);
    StaticShape(g, PxTransform(PxVec3(10, 0, 0)));
    struct Case
    {
        PxReal row, column, height;
    } cases[] = {{0.25f, 1, 0.25f}, {1, 0.5f, 1}, {1.5f, 1.5f, 1.5f}};
    for (const Case& c : cases)
    {
        PxRaycastBuffer hit;
        // Rows run along the actor's x axis and columns along z, which is why the row is added to
        // the actor's x of 10.
        ASSERT_TRUE(scene->raycast(PxVec3(10 + c.row, 10, c.column), PxVec3(0, -1, 0), 20, hit)) << c.row;
        EXPECT_NEAR(hit.block.position.y, c.height, 1e-3f) << c.row;
    }
    // A flat field of height 2 × 0.5 carries a box at 1 + its half size.
    PxHeightFieldSample flat[9];
    for (PxHeightFieldSample& f : flat)
        f.height = 2;
    // The descriptor is reused with its 3 × 3 size, so the new array needs the same nine samples.
    desc.samples = flat;
    PxHeightField* level = physics->createHeightField(desc);
    StaticShape(PxHeightFieldGeometry(level, 0.5f, 1, 1), PxTransform(PxVec3(30, 0, 0)));
    // The field spans x from 30 to 32 and z from 0 to 2, so the box falls onto its middle, where
    // four cells meet.
    PxRigidDynamic* box = Box(PxVec3(31, 3, 1), 0.25f);
    Step(100);
    EXPECT_NEAR(box->getGlobalPose().p.y, 1.25f, 0.01f);
}

// Builds the same samples twice, with and without the flag, and checks that getHeight and a ray
// against the shape agree on which diagonal splits the cell.
TEST_F(QueryWorld, TheTessellationFlagSplitsCellsThroughTheirOriginForRaysAndHeights)
{
    // One raised corner (row 1, column 0) of a 3 x 3 field: the cell's
    // triangle through it depends on the diagonal.
    PxHeightFieldSample samples[9];
    samples[1 * 3 + 0].height = 10;
    // With the flag, the height in the raised triangle is 10 × (row - column), so (0.75, 0.25)
    // gives 5. Without it, both points lie on the diagonal from height 0 to height 10, where the
    // height is 10 × row: 7.5 and 2.5.
    const struct { bool flag; PxReal below, above; } cases[] = {
        // Flag: diagonal (0,0)-(1,1); (0.75, 0.25) is on the raised corner's
        // side, (0.25, 0.75) is not.
        { true, 5.0f, 0.0f },
        // No flag: diagonal (1,0)-(0,1); both points lie in triangles that
        // hold the raised corner.
        { false, 7.5f, 2.5f },
    };
    for (const auto& c : cases)
    {
        // Just the flag's byte is rewritten between cases. The heights stay, so the raised corner
        // is still there in the second round.
        for (PxHeightFieldSample& s : samples)
            s.materialIndex0 = c.flag ? PxU8(PxHeightFieldSample::kTessellationFlag) : 0;
        PxHeightFieldDesc desc;
        desc.nbRows = 3, desc.nbColumns = 3, desc.samples = samples;
        PxHeightField* hf = physics->createHeightField(desc);
        ASSERT_NE(hf, nullptr);
        EXPECT_NEAR(hf->getHeight(0.75f, 0.25f), c.below, 1e-4f) << c.flag;
        EXPECT_NEAR(hf->getHeight(0.25f, 0.75f), c.above, 1e-4f) << c.flag;
        // Reads the sample back to show that the flag and the height are stored apart and do not
        // disturb one another.
        EXPECT_EQ(hf->getSample(1, 0).height, 10);
        EXPECT_EQ(hf->getSample(1, 0).tessFlag(), c.flag);
        PxRigidStatic* actor = StaticShape(PxHeightFieldGeometry(hf, 1.0f, 1, 1), PxTransform(PxVec3(50, 0, 0)));
        for (const PxVec3& at : { PxVec3(0.75f, 0, 0.25f), PxVec3(0.25f, 0, 0.75f) })
        {
            PxRaycastBuffer hit;
            ASSERT_TRUE(scene->raycast(PxVec3(50 + at.x, 20, at.z), PxVec3(0, -1, 0), 40, hit)) << c.flag;
            // The height scale is 1, so getHeight's sample units can be compared with world units
            // directly.
            EXPECT_NEAR(hit.block.position.y, hf->getHeight(at.x, at.z), 1e-3f) << c.flag << " at " << at.x << ", " << at.z;
        }
        // The next case puts its field at the same pose, so this actor has to leave first. The
        // field it used is released after it.
        actor->release();
        hf->release();
    }
}

TEST_F(QueryWorld, RaysDownExactlyOnAHeightFieldsBordersAndCornersMeetIt)
{
    // A 3 x 4 field sloping along both axes, two metres a row and three a
    // column, with either diagonal: a point on its border is on the field.
    PxHeightFieldSample samples[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            samples[r * 4 + c].height = PxI16(r + 2 * c);
    const PxVec3 at(100, 0, 0);
    // In sample units: the four corners, and points on all four borders, some on a sample and some
    // between two.
    const struct { PxReal row, column; } points[] = {
        { 0, 0 }, { 0, 1.5f }, { 0, 3 }, { 1, 3 }, { 2, 3 }, { 2, 1.5f }, { 2, 0 }, { 1, 0 }, { 0.5f, 0 }, { 1.5f, 3 },
    };
    for (bool flag : { false, true })
    {
        for (PxHeightFieldSample& s : samples)
            s.materialIndex0 = flag ? PxU8(PxHeightFieldSample::kTessellationFlag) : 0;
        PxHeightFieldDesc desc;
        desc.nbRows = 3, desc.nbColumns = 4, desc.samples = samples;
        PxHeightField* hf = physics->createHeightField(desc);
        ASSERT_NE(hf, nullptr);
        // Scales of 2 and 3 make the field 4 long in x (two cells) and 9 in z (three cells).
        const PxHeightFieldGeometry g(hf, 0.5f, 2, 3);
        PxRigidStatic* actor = StaticShape(g, PxTransform(at));
        for (const auto& p : points)
        {
            const PxVec3 origin = at + PxVec3(2 * p.row, 20, 3 * p.column);
            // The field's own height knows nothing of the scale, so it is applied here. The far
            // corner (2, 3) has height 2 + 6 = 8, which becomes 4.
            const PxReal expected = 0.5f * hf->getHeight(p.row, p.column);
            PxRaycastBuffer hit;
            EXPECT_TRUE(scene->raycast(origin, PxVec3(0, -1, 0), 40, hit)) << flag << " at " << p.row << ", " << p.column;
            // The check above does not stop the test, so the remaining points are still tried; the
            // position is read only if there was a hit.
            if (hit.hasBlock)
                EXPECT_NEAR(hit.block.position.y, expected, 1e-3f) << flag << " at " << p.row << ", " << p.column;
            PxRaycastHit single;
            EXPECT_EQ(PxGeometryQuery::raycast(origin, PxVec3(0, -1, 0), g, PxTransform(at), 40, PxHitFlag::eDEFAULT, 1, &single), 1u)
                << flag << " at " << p.row << ", " << p.column;
        }
        // Just outside every border: nothing.
        for (const PxVec3& off : { PxVec3(-0.01f, 0, 4), PxVec3(4.01f, 0, 4), PxVec3(2, 0, -0.01f), PxVec3(2, 0, 9.01f) })
        {
            // The offsets lie 0.01 beyond x = 0, x = 4, z = 0 and z = 9 in turn. Accepting border
            // points must not widen the field by that much.
            PxRaycastBuffer hit;
            EXPECT_FALSE(scene->raycast(at + off + PxVec3(0, 20, 0), PxVec3(0, -1, 0), 40, hit)) << flag << " at " << off.x << ", " << off.z;
        }
        actor->release();
        hf->release();
    }
}

// Writes a small patch into a field, checks that its neighbours are untouched, then checks that
// patches reaching outside are refused as a whole rather than clipped.
TEST_F(QueryWorld, SampleEditsStayInsideTheFieldAndWidenItsRange)
{
    PxHeightFieldSample samples[16];
    PxHeightFieldDesc desc;
    desc.nbRows = 4, desc.nbColumns = 4, desc.samples = samples;
    PxHeightField* hf = physics->createHeightField(desc);
    ASSERT_NE(hf, nullptr);
    PxHeightFieldSample patch[4];
    for (PxHeightFieldSample& s : patch)
        s.height = 7;
    PxHeightFieldDesc sub;
    sub.nbRows = 2, sub.nbColumns = 2, sub.samples = patch;
    // modifySamples takes the column first and then the row, while getSample below takes the row
    // first.
    EXPECT_TRUE(hf->modifySamples(2, 1, sub));  // columns 2-3, rows 1-2
    EXPECT_EQ(hf->getSample(1, 2).height, 7);
    EXPECT_EQ(hf->getSample(2, 3).height, 7);
    EXPECT_EQ(hf->getSample(0, 2).height, 0);
    EXPECT_EQ(hf->getSample(1, 1).height, 0);
    // Past the last column or row, or before the first: refused, unchanged.
    for (const auto& start : { std::make_pair(3, 0), std::make_pair(0, 3), std::make_pair(-1, 0), std::make_pair(0x7FFFFFFF, 0) })
    {
        // 9 appears nowhere else in the field, so the scan further down would find even one sample
        // written by a refused edit. The largest start value also matters: adding the patch's 2
        // columns to it would overflow a 32-bit signed integer.
        for (PxHeightFieldSample& s : patch)
            s.height = 9;
        EXPECT_FALSE(hf->modifySamples(start.first, start.second, sub)) << start.first << ", " << start.second;
    }
    // The refusals must also be reported as an invalid parameter, not just returned as false.
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER));
    for (PxU32 r = 0; r < 4; ++r)
        for (PxU32 col = 0; col < 4; ++col)
            EXPECT_NE(hf->getSample(r, col).height, 9);
    // Shapes made after the edit stand on the raised samples.
    StaticShape(PxHeightFieldGeometry(hf, 1.0f, 1, 1), PxTransform(PxVec3(80, 0, 0)));
    PxRaycastBuffer hit;
    // Row 1.5, column 2.5 lies in the cell whose four corners were all raised to 7, so the surface
    // there is flat whichever way the cell is split.
    ASSERT_TRUE(scene->raycast(PxVec3(81.5f, 20, 2.5f), PxVec3(0, -1, 0), 40, hit));
    EXPECT_NEAR(hit.block.position.y, 7.0f, 1e-3f);
    hf->release();
}

TEST_F(QueryWorld, WorldBoundsOfGeometries)
{
    // The last argument scales the bounds. It is given as 1 because the library's default enlarges
    // them slightly, which would spoil the exact comparison: x starts at 1 - 1 = 0 and z ends at 1
    // + 3 = 4.
    PxBounds3 b = PxGeometryQuery::getWorldBounds(PxBoxGeometry(1, 2, 3), PxTransform(PxVec3(1, 1, 1)), 1.0f);
    EXPECT_NEAR(b.minimum.x, 0, 1e-3f);
    EXPECT_NEAR(b.maximum.z, 4, 1e-3f);
    // A quarter turn about z. The capsule's half length is 1 + 0.5 along its own axis and 0.5
    // across it.
    PxBounds3 c = PxGeometryQuery::getWorldBounds(PxCapsuleGeometry(0.5f, 1), PxTransform(PxVec3(), PxQuat(1.5707964f, PxVec3(0, 0, 1))), 1.0f);
    EXPECT_NEAR(c.maximum.y, 1.5f, 1e-3f) << "the capsule's X axis turned to Y";
    EXPECT_NEAR(c.maximum.x, 0.5f, 1e-3f);
}

TEST_F(QueryWorld, BodyExtensionsGiveVelocitiesAtPointsAndSweepTheBody)
{
    PxRigidDynamic* body = Box(PxVec3(0, 5, 0));
    body->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    body->setAngularVelocity(PxVec3(0, 0, 2));
    body->setLinearVelocity(PxVec3(1, 0, 0));
    // The velocity at a point is the linear part plus ω × r. With r = (0, 1, 0) from the body's
    // centre, (0, 0, 2) × r = (-2, 0, 0), which is added to the linear 1.
    PxVec3 v = PxRigidBodyExt::getVelocityAtPos(*body, PxVec3(0, 6, 0));
    EXPECT_NEAR(v.x, 1 - 2, 1e-4f);
    StaticShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), PxTransform(PxVec3(0, 1, 0)));
    PxSweepHit hit;
    // Starts at a value the sweep cannot return for a body of one shape, so finding 0 afterwards
    // shows that it was written.
    PxU32 index = 99;
    ASSERT_TRUE(PxRigidBodyExt::linearSweepSingle(*body, *scene, PxVec3(0, -1, 0), 10, PxHitFlag::eDEFAULT, hit, index));
    EXPECT_EQ(index, 0u);
    // The body starts at y = 5 and the block's top is at 1.5. Less the body's half size of 0.5,
    // that leaves 3.
    EXPECT_NEAR(hit.distance, 3.0f, 0.01f);
    // The sweep starts at the body's own pose, where its own shape would otherwise be met at once.
    EXPECT_NE(hit.actor, body) << "a body's sweep does not hit itself";
}
} // namespace
} // namespace korvipx_test
