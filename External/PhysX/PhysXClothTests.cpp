// The layer's cloth: fabric phases and tethers from small meshes, refused
// descriptions and values, the particle lock, scene membership, and the
// solver on grids (hanging under gravity, motion constraints, spheres and
// capsules, sleep, the frame's inertia), with tolerances where the
// simulation decides.
#include <algorithm>
#include <cmath>
#include <limits>
#include "External/PhysX/PhysXTestFixture.h"

using namespace korvipx_test;

namespace
{
// An n x n grid of particles `spacing` apart, lying in the plane of the
// axes `u` and `v` (0 x, 1 y, 2 z), two triangles per square.
struct Grid
{
    // Particles along one side, so the grid holds n * n of them and (n - 1) * (n - 1) squares.
    int n = 0;
    PxReal spacing = 0;
    std::vector<PxClothParticle> particles;
    std::vector<PxU16> indices;
    // Particles are stored row by row with i running fastest, the order Index relies on. The grid
    // starts at the origin, and the axis that is neither u nor v keeps the zero of a default
    // PxVec3.
    Grid(int size, PxReal s, int u, int v) : n(size), spacing(s)
    {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                PxVec3 p;
                (&p.x)[u] = PxReal(i) * s;
                (&p.x)[v] = PxReal(j) * s;
                // An inverse weight of 1 leaves the particle free to move; Pin sets it to 0
                // afterwards for those that must stay fixed.
                particles.push_back(PxClothParticle(p, 1.0f));
            }
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i)
            {
                // The four corners of a square: b is one step along u from a, c one step along v,
                // d opposite a. Both triangles share the diagonal a-d. For n = 3 the first square
                // has a, b, c, d = 0, 1, 3, 4 and gives triangles 0 1 4 and 0 4 3. The 16-bit
                // indices limit n to 256.
                const PxU16 a = PxU16(j * n + i), b = PxU16(a + 1), c = PxU16(a + n), d = PxU16(c + 1);
                for (PxU16 k : {a, b, d, a, d, c})
                    indices.push_back(k);
            }
    }
    PxU32 Index(int i, int j) const { return PxU32(j * n + i); }
    // Pin before calling Make: the fabric reads the inverse weights to decide which particles
    // anchor tethers, and the cloth starts from the same array.
    void Pin(int i, int j) { particles[Index(i, j)].invWeight = 0; }
    // The description points into this grid's vectors and copies nothing, so the grid must outlive
    // it and its vectors must not grow meanwhile. A later write to an element is seen through the
    // description, which the damaged-mesh test uses.
    PxClothMeshDesc Desc() const
    {
        PxClothMeshDesc desc;
        desc.points.data = &particles[0].pos;
        // Position and inverse weight are interleaved in one struct, so both arrays step by the
        // size of the whole particle and differ just in where they start.
        desc.points.stride = sizeof(PxClothParticle);
        desc.points.count = PxU32(particles.size());
        desc.invMasses.data = &particles[0].invWeight;
        desc.invMasses.stride = sizeof(PxClothParticle);
        desc.invMasses.count = PxU32(particles.size());
        desc.triangles.data = indices.data();
        // The stride spans a whole triangle of three indices, not a single index, and the count is
        // in triangles to match.
        desc.triangles.stride = 3 * sizeof(PxU16);
        desc.triangles.count = PxU32(indices.size() / 3);
        desc.flags = PxMeshFlag::e16_BIT_INDICES;
        return desc;
    }
    // Every edge of the grid's squares (not the diagonals) with its rest length.
    template <class F>
    void ForEachEdge(F f) const
    {
        // f receives the two particle indices, and the caller works out a rest length from them.
        // Each edge is visited once, from its lower-numbered end: a 3 x 3 grid gives 6 edges along
        // u and 6 along v.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                if (i + 1 < n)
                    f(Index(i, j), Index(i + 1, j));
                if (j + 1 < n)
                    f(Index(i, j), Index(i, j + 1));
            }
    }
};

// Fixture that holds one fabric and one cloth made from it. Make fills both pointers and TearDown
// releases what is still set, so a test that releases them itself must also set them to null.
class Cloth : public PhysicsWorld
{
protected:
    void TearDown() override
    {
        // The cloth goes before its fabric, because a fabric that a cloth still refers to refuses
        // to be released. Both go before the base class takes down the world they were created in.
        if (cloth)
            cloth->release();
        if (fabric)
            fabric->release();
        PhysicsWorld::TearDown();
    }
    // The gravity given here just sorts the fabric's edges into phases; it does not change the
    // scene's gravity. Tethers are geodesic. On failure the result is null, so callers assert on
    // it before touching cloth.
    PxCloth* Make(const Grid& grid, const PxTransform& pose = PxTransform(), PxVec3 gravity = PxVec3(0, -1, 0))
    {
        fabric = PxClothFabricCreate(*physics, grid.Desc(), gravity, true);
        EXPECT_NE(fabric, nullptr);
        if (!fabric)
            return nullptr;
        cloth = physics->createCloth(pose, *fabric, grid.particles.data(), 0);
        EXPECT_NE(cloth, nullptr);
        if (cloth)
        {
            // 120 solver iterations per second make two per frame at the default step of 1/60 s.
            cloth->setSolverFrequency(120);
            scene->addActor(*cloth);
        }
        return cloth;
    }
    // Copies the particles out under a read lock and unlocks at once, so that no lock stays open
    // to block a later writer. It must not be called while a write lock is held, since the lock
    // then returns null. Positions are in the cloth's own frame, not the world's.
    std::vector<PxClothParticle> Particles() const
    {
        PxClothParticleData* data = cloth->lockParticleData();
        std::vector<PxClothParticle> out(data->particles, data->particles + cloth->getNbParticles());
        data->unlock();
        return out;
    }
    void Frames(int frames, PxReal dt = 1.0f / 60.0f) { Step(frames, dt); }

    PxClothFabric* fabric = nullptr;
    PxCloth* cloth = nullptr;
};

TEST_F(Cloth, AFabricSplitsItsEdgesByGravityAndTethersTheFreeParticlesToTheFixedOnes)
{
    // A 3 x 3 grid standing in the xy plane, hanging from its top row.
    Grid grid(3, 1.0f, 0, 1);
    // Row 2 is the one at y = 2, the top of the standing grid. That leaves six of the nine
    // particles free.
    for (int i = 0; i < 3; ++i)
        grid.Pin(i, 2);
    // Held in a local and released by hand: the fixture's fabric member stays null, so TearDown
    // has nothing to do for it.
    PxClothFabric* f = PxClothFabricCreate(*physics, grid.Desc(), PxVec3(0, -9.81f, 0), true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getNbParticles(), 9u);
    ASSERT_EQ(f->getNbPhases(), 3u);
    EXPECT_EQ(f->getPhaseType(0), PxClothFabricPhaseType::eVERTICAL);
    EXPECT_EQ(f->getPhaseType(1), PxClothFabricPhaseType::eHORIZONTAL);
    EXPECT_EQ(f->getPhaseType(2), PxClothFabricPhaseType::eBENDING);
    EXPECT_EQ(f->getPhaseType(3), PxClothFabricPhaseType::eINVALID);
    // 6 vertical edges; 6 horizontal ones and 4 diagonals (45 degrees count
    // as vertical only when nearer than that: a diagonal lies on the limit).
    EXPECT_EQ(f->getNbConstraints(0) + f->getNbConstraints(1), 16u);
    // A diagonal at exactly 45 degrees may be rounded into either phase, so the test fixes the
    // sum, 6 + 6 + 4 = 16, and asks of the vertical phase just the 6 edges that surely belong
    // there.
    EXPECT_GE(f->getNbConstraints(0), 6u);
    // Each inner edge shared by two triangles bends: 4 diagonals + 4 inner edges.
    EXPECT_EQ(f->getNbConstraints(2), 8u);
    EXPECT_EQ(f->getNbTethers(), 6u) << "one per free particle";
    f->release();

    // Without gravity every edge is horizontal; without fixed particles there are no tethers.
    Grid loose(3, 1.0f, 0, 1);
    f = PxClothFabricCreate(*physics, loose.Desc(), PxVec3(), false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getPhaseType(0), PxClothFabricPhaseType::eHORIZONTAL);
    EXPECT_EQ(f->getNbConstraints(0), 16u);
    EXPECT_EQ(f->getNbTethers(), 0u);
    f->release();
}

TEST_F(Cloth, GeodesicTethersMeasureAlongTheMeshAndStraightOnesAcrossIt)
{
    // Two triangles folded into a U: particles 0 and 4 lie one apart in
    // space, two edges of 1.58 (through particle 2) along the mesh.
    std::vector<PxClothParticle> points = {{PxVec3(0, 0, 0), 0}, {PxVec3(0, -1, 0), 1}, {PxVec3(0.5f, -1.5f, 0), 1},
                                           {PxVec3(1, -1, 0), 1}, {PxVec3(1, 0, 0), 1}};
    // The triangles touch at particle 2 alone, so any path along the mesh from 4 to 0 passes
    // through it. The direct edges 4-2 and 2-0 are the shortest way; going round by 3 and 1 costs
    // 1 + 0.71 + 0.71 + 1 = 3.41.
    std::vector<PxU16> triangles = {0, 1, 2, 2, 3, 4};
    PxClothMeshDesc desc;
    // 16 bytes are one particle: three floats of position and one of inverse weight.
    desc.points.data = &points[0].pos, desc.points.stride = 16, desc.points.count = 5;
    desc.invMasses.data = &points[0].invWeight, desc.invMasses.stride = 16, desc.invMasses.count = 5;
    desc.triangles.data = triangles.data(), desc.triangles.stride = 6, desc.triangles.count = 2;
    desc.flags = PxMeshFlag::e16_BIT_INDICES;
    for (bool geodesic : {true, false})
    {
        PxClothFabric* f = PxClothFabricCreate(*physics, desc, PxVec3(0, -1, 0), geodesic);
        ASSERT_NE(f, nullptr);
        PxCloth* c = physics->createCloth(PxTransform(), *f, points.data(), 0);
        ASSERT_NE(c, nullptr);
        scene->addActor(*c);
        // Pull particle 4 away: its tether holds it to its rest distance from 0.
        PxClothParticleData* data = c->lockParticleData(PxDataAccessFlag::eWRITABLE);
        data->particles[4].pos = PxVec3(10, 0, 0);
        // The previous position moves along with the current one, so the particle starts with no
        // velocity. Otherwise the solver would take the jump from x = 1 to x = 10 as motion.
        data->previousParticles[4].pos = PxVec3(10, 0, 0);
        data->unlock();
        // Gravity and the stiffness of the three phases are switched off so that the tether alone
        // can move particle 4.
        c->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
        c->setStretchConfig(PxClothFabricPhaseType::eVERTICAL, PxClothStretchConfig(0));
        c->setStretchConfig(PxClothFabricPhaseType::eHORIZONTAL, PxClothStretchConfig(0));
        c->setStretchConfig(PxClothFabricPhaseType::eBENDING, PxClothStretchConfig(0));
        Step(1, 1.0f / 60.0f);
        data = c->lockParticleData();
        // Particle 0 is fixed at the origin, so the length of particle 4's position is its
        // distance from its anchor.
        const PxReal reach = data->particles[4].pos.magnitude();
        data->unlock();
        // Each of the two edges spans 0.5 across and 1.5 down, so the path is 2 * sqrt(2.5), about
        // 3.162. The straight tether instead pulls the particle from 10 back to 1, the distance
        // through space.
        const PxReal alongMesh = 2 * std::sqrt(0.5f * 0.5f + 1.5f * 1.5f);
        EXPECT_NEAR(reach, geodesic ? alongMesh : 1.0f, 1e-4f) << (geodesic ? "geodesic" : "straight");
        c->release();
        f->release();
    }
}

TEST_F(Cloth, DamagedMeshDescriptionsGiveNoFabric)
{
    const PxReal nan = std::numeric_limits<PxReal>::quiet_NaN();
    struct Case
    {
        const char* what;
        // A plain function pointer takes lambdas without captures only, which is why the NaN case
        // fetches its own NaN.
        void (*damage)(Grid&, PxClothMeshDesc&);
    } cases[] = {
        {"index past the points", [](Grid& g, PxClothMeshDesc&) { g.indices[4] = 99; }},
        {"NaN point", [](Grid& g, PxClothMeshDesc&) { g.particles[3].pos.y = std::numeric_limits<PxReal>::quiet_NaN(); }},
        {"negative inverse mass", [](Grid& g, PxClothMeshDesc&) { g.particles[1].invWeight = -1; }},
        {"no triangles", [](Grid&, PxClothMeshDesc& d) { d.triangles.count = 0; }},
        {"no points", [](Grid&, PxClothMeshDesc& d) { d.points.count = 0; }},
        {"short stride", [](Grid&, PxClothMeshDesc& d) { d.points.stride = 8; }},
    };
    (void)nan;
    for (const Case& c : cases)
    {
        // A fresh grid for each case keeps one kind of damage from carrying over into the next.
        Grid grid(3, 1.0f, 0, 1);
        PxClothMeshDesc desc = grid.Desc();
        // Damage follows Desc: cases that alter the grid reach the description through its
        // pointers, while the others alter the counts or the stride. A stride of 8 is shorter than
        // the 12 bytes of a position.
        c.damage(grid, desc);
        errors.entries.clear();
        EXPECT_EQ(PxClothFabricCreate(*physics, desc, PxVec3(0, -1, 0), true), nullptr) << c.what;
        EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER)) << c.what;
    }
}

TEST_F(Cloth, TheLargestSolverFrequencyRunsABoundedNumberOfIterations)
{
    Grid grid(4, 0.5f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    // At 1/60 s per frame this frequency would ask for about 5.7e36 iterations, so the test could
    // not finish unless the solver limited the number.
    cloth->setSolverFrequency(std::numeric_limits<PxReal>::max());
    const std::vector<PxClothParticle> before = Particles();
    Frames(2);
    const std::vector<PxClothParticle> after = Particles();
    // Finite positions alone would also pass if the solver did no iterations at all, so at least
    // one particle must have changed place.
    bool moved = false;
    for (size_t i = 0; i < after.size(); ++i)
    {
        ASSERT_TRUE(after[i].pos.isFinite()) << i;
        moved = moved || !(after[i].pos == before[i].pos);
    }
    EXPECT_TRUE(moved) << "the cloth was stepped";
}

TEST_F(Cloth, AnAccelerationPastTheFloatsLeavesEveryParticleFinite)
{
    Grid grid(4, 0.5f, 0, 2);
    for (int i = 0; i < 4; ++i)
        grid.Pin(i, 3);
    ASSERT_NE(Make(grid), nullptr);
    // The sizes straddle the point where squared lengths overflow: 1e19 gives 3e38 for the three
    // components, just inside a float's range, while 1e30 goes past it. The cloth is kept between
    // sizes, so each one starts from the state the last one left.
    for (PxReal size : {1e19f, 1e30f, std::numeric_limits<PxReal>::max()})
    {
        cloth->setExternalAcceleration(PxVec3(size, -size, size));
        Frames(5);
        for (const PxClothParticle& p : Particles())
            ASSERT_TRUE(p.pos.isFinite()) << size << (p.invWeight == 0 ? " (fixed)" : "");
        const PxBounds3 bounds = cloth->getWorldBounds(1.0f);
        EXPECT_TRUE(bounds.minimum.isFinite() && bounds.maximum.isFinite()) << size;
    }
}

TEST_F(Cloth, ValuesTheSolverCannotTakeAreRefusedAndTheOldOnesKept)
{
    Grid grid(4, 0.5f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    const PxReal nan = std::numeric_limits<PxReal>::quiet_NaN();
    const PxVec3 bad(nan, 0, 0);
    // Values that differ from those refused below are set first, so that the getters can show a
    // refused call leaving the old value in place.
    cloth->setFrictionCoefficient(0.25f);
    cloth->setDampingCoefficient(PxVec3(0.1f, 0.1f, 0.1f));
    cloth->setSolverFrequency(120);
    cloth->setTetherConfig(PxClothTetherConfig(0.5f, 1.0f));
    cloth->setStretchConfig(PxClothFabricPhaseType::eVERTICAL, PxClothStretchConfig(0.5f));
    errors.entries.clear();
    cloth->setFrictionCoefficient(nan);
    cloth->setFrictionCoefficient(1.5f);
    cloth->setDampingCoefficient(bad);
    cloth->setDampingCoefficient(PxVec3(2, 0, 0));
    cloth->setSolverFrequency(0);
    cloth->setInertiaScale(nan);
    cloth->setCollisionMassScale(-1);
    cloth->setSleepLinearVelocity(nan);
    cloth->setExternalAcceleration(bad);
    cloth->setTetherConfig(PxClothTetherConfig(nan, 1));
    // A stretch limit of 0.5 would hold a particle nearer than its tether's rest length, so limits
    // below 1 are refused.
    cloth->setTetherConfig(PxClothTetherConfig(1, 0.5f));
    cloth->setStretchConfig(PxClothFabricPhaseType::eVERTICAL, PxClothStretchConfig(nan));
    cloth->setStretchConfig(PxClothFabricPhaseType::eINVALID, PxClothStretchConfig(1));
    cloth->setTargetPose(PxTransform(bad));
    // A quaternion of four zeros has no length and cannot be normalised into a rotation.
    cloth->setGlobalPose(PxTransform(PxVec3(), PxQuat(0, 0, 0, 0)));
    // One error for each of the fifteen refused calls above; a call that was accepted, or that
    // reported twice, would change the count.
    EXPECT_EQ(errors.entries.size(), 15u);
    EXPECT_EQ(cloth->getFrictionCoefficient(), 0.25f);
    EXPECT_EQ(cloth->getDampingCoefficient().x, 0.1f);
    EXPECT_EQ(cloth->getSolverFrequency(), 120.0f);
    // This value and the next three were not set beforehand, so what is checked here is that the
    // defaults survive.
    EXPECT_EQ(cloth->getInertiaScale(), 1.0f);
    EXPECT_EQ(cloth->getCollisionMassScale(), 0.0f);
    EXPECT_EQ(cloth->getSleepLinearVelocity(), 0.0f);
    EXPECT_TRUE(cloth->getExternalAcceleration() == PxVec3());
    EXPECT_EQ(cloth->getTetherConfig().stiffness, 0.5f);
    EXPECT_EQ(cloth->getStretchConfig(PxClothFabricPhaseType::eVERTICAL).stiffness, 0.5f);
    EXPECT_TRUE(cloth->getGlobalPose().p == PxVec3());

    // Particles, constraints and spheres: a NaN anywhere refuses the whole array.
    std::vector<PxClothParticle> particles = grid.particles;
    particles[5].pos.z = nan;
    errors.entries.clear();
    cloth->setParticles(particles.data(), nullptr);
    std::vector<PxClothParticleMotionConstraint> motion(grid.particles.size(), PxClothParticleMotionConstraint(PxVec3(), 1));
    motion[2].pos = bad;
    cloth->setMotionConstraints(motion.data());
    motion[2] = PxClothParticleMotionConstraint(PxVec3(), nan);
    cloth->setMotionConstraints(motion.data());
    PxClothCollisionSphere sphere(bad, 1);
    cloth->setCollisionSpheres(&sphere, 1);
    sphere = PxClothCollisionSphere(PxVec3(), -1);
    cloth->setCollisionSpheres(&sphere, 1);
    cloth->addCollisionCapsule(0, 1);
    // One error each for the particles, the two motion arrays, the two spheres and the capsule.
    // The capsule is refused because no sphere was accepted, so indices 0 and 1 name nothing.
    EXPECT_EQ(errors.entries.size(), 6u);
    EXPECT_EQ(cloth->getNbMotionConstraints(), 0u);
    EXPECT_EQ(cloth->getNbCollisionSpheres(), 0u);
    EXPECT_EQ(cloth->getNbCollisionCapsules(), 0u);
    for (const PxClothParticle& p : Particles())
        EXPECT_TRUE(p.pos.isFinite());
    // No limit at all is a radius the solver takes.
    motion[2] = PxClothParticleMotionConstraint(PxVec3(), std::numeric_limits<PxReal>::infinity());
    cloth->setMotionConstraints(motion.data());
    EXPECT_EQ(cloth->getNbMotionConstraints(), grid.particles.size());
}

TEST_F(Cloth, TheParticleLockRefusesASecondWriterAndMendsWhatIsNotFinite)
{
    Grid grid(3, 1.0f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    PxClothParticleData* writing = cloth->lockParticleData(PxDataAccessFlag::eWRITABLE);
    ASSERT_NE(writing, nullptr);
    // While a writer holds the lock, readers are refused as well as a second writer.
    EXPECT_EQ(cloth->lockParticleData(), nullptr);
    EXPECT_EQ(cloth->lockParticleData(PxDataAccessFlag::eWRITABLE), nullptr);
    // Just the current position is spoiled. The previous one stays finite, and unlock falls back
    // on it.
    writing->particles[4].pos = PxVec3(std::numeric_limits<PxReal>::infinity(), 0, 0);
    writing->unlock();
    const std::vector<PxClothParticle> now = Particles();
    EXPECT_TRUE(now[4].pos == grid.particles[4].pos) << "back to its previous place";
    PxClothParticleData* reading = cloth->lockParticleData();
    ASSERT_NE(reading, nullptr);
    // An open read lock keeps a writer out too, so it must be unlocked before particles can be
    // changed.
    EXPECT_EQ(cloth->lockParticleData(PxDataAccessFlag::eWRITABLE), nullptr);
    reading->unlock();
}

TEST_F(Cloth, ASceneListsItsClothsAndTakesThemAlongWhenReleased)
{
    Grid grid(3, 1.0f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    // A rigid body beside the cloth shows that the type filter separates the two and that combined
    // flags add them up.
    Box(PxVec3(0, 5, 0));
    EXPECT_EQ(cloth->getScene(), scene);
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eCLOTH), 1u);
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_DYNAMIC), 1u);
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eCLOTH | PxActorTypeSelectionFlag::eRIGID_DYNAMIC), 2u);
    PxActor* actors[4] = {};
    ASSERT_EQ(scene->getActors(PxActorTypeSelectionFlag::eCLOTH, actors, 4), 1u);
    EXPECT_EQ(actors[0], cloth);
    EXPECT_EQ(actors[0]->getType(), PxActorType::eCLOTH);
    errors.entries.clear();
    scene->addActor(*cloth);
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_OPERATION)) << "in the scene already";
    // A fabric in use stays.
    errors.entries.clear();
    // The release is refused while the cloth refers to the fabric, so the pointer stays valid and
    // can be asked for its count.
    fabric->release();
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_OPERATION));
    EXPECT_EQ(fabric->getReferenceCount(), 1u);
    scene->removeActor(*cloth);
    EXPECT_EQ(cloth->getScene(), nullptr);
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eCLOTH), 0u);
    scene->addActor(*cloth);
    // Releasing the scene detaches the cloth but does not destroy it: the cloth can still be asked
    // for its scene afterwards and answers null.
    scene->release();
    scene = nullptr;
    EXPECT_EQ(cloth->getScene(), nullptr);
    // The cloth and fabric left unreleased go with the physics object (the
    // fixture's allocation count checks it).
    cloth = nullptr;
    fabric = nullptr;
}

TEST_F(Cloth, AGridPinnedAlongOneEdgeSwingsDownAndHangsItsLengthBelowIt)
{
    // 16 x 16 particles 0.1 apart lying flat (xz), pinned along z = 0.
    Grid grid(16, 0.1f, 0, 2);
    for (int i = 0; i < grid.n; ++i)
        grid.Pin(i, 0);
    ASSERT_NE(Make(grid, PxTransform(), PxVec3(0, -9.81f, 0)), nullptr);
    cloth->setDampingCoefficient(PxVec3(0.1f, 0.1f, 0.1f));
    cloth->setStretchConfig(PxClothFabricPhaseType::eBENDING, PxClothStretchConfig(0.1f));
    // Ten seconds at 1/60 s per frame, time for the swing to die down under the damping.
    Frames(600);

    const std::vector<PxClothParticle> settled = Particles();
    for (int i = 0; i < grid.n; ++i)
        EXPECT_TRUE(settled[grid.Index(i, 0)].pos == grid.particles[grid.Index(i, 0)].pos) << "pinned particles do not move";
    // Starting from 0 makes this the largest stretch alone; compressed edges give negative values
    // and are ignored. An edge of rest length 0.1 that measures 0.105 counts as 0.05.
    PxReal worst = 0;
    grid.ForEachEdge([&](PxU32 a, PxU32 b) {
        const PxReal rest = (grid.particles[b].pos - grid.particles[a].pos).magnitude();
        worst = std::max(worst, (settled[b].pos - settled[a].pos).magnitude() / rest - 1.0f);
    });
    EXPECT_LE(worst, 0.05f) << "no edge stretched more than 5%";
    // Hanging straight: the free edge lies its length below the pinned one.
    const PxReal length = 15 * 0.1f;
    for (int i = 0; i < grid.n; ++i)
    {
        // Sixteen particles make 15 gaps of 0.1, a length of 1.5, so the free edge should hang at
        // y = -1.5 and z = 0, with 5% or 0.075 of tolerance.
        const PxVec3 bottom = settled[grid.Index(i, grid.n - 1)].pos;
        EXPECT_NEAR(bottom.y, -length, 0.05f * length);
        EXPECT_NEAR(bottom.z, 0.0f, 0.05f * length);
    }
    // And at rest.
    const std::vector<PxClothParticle> before = Particles();
    Frames(1);
    const std::vector<PxClothParticle> after = Particles();
    // Distance moved in one frame times 60 is the speed; the bound of 0.05 per second allows about
    // 0.0008 per frame.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_LT((after[i].pos - before[i].pos).magnitude() * 60.0f, 0.05f) << i;
}

TEST_F(Cloth, MotionConstraintsHoldParticlesWithinTheirRadius)
{
    Grid grid(4, 0.25f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    std::vector<PxClothParticleMotionConstraint> motion;
    for (const PxClothParticle& p : grid.particles)
        motion.push_back(PxClothParticleMotionConstraint(p.pos, 0.1f));
    // Particle 5 held where it is put, particle 6 without a limit.
    motion[5] = PxClothParticleMotionConstraint(PxVec3(0.3f, 0.2f, 0.1f), 0);
    // No particle is pinned, so the motion constraints alone hold the cloth up. This one is free
    // to fall as far as its neighbours let it.
    motion[6].radius = std::numeric_limits<PxReal>::max();
    cloth->setMotionConstraints(motion.data());
    EXPECT_EQ(cloth->getNbMotionConstraints(), 16u);
    Frames(60);
    const std::vector<PxClothParticle> now = Particles();
    // A radius of 0 leaves no room to move, so the position must match exactly, although the
    // centre lies away from where the particle began.
    EXPECT_TRUE(now[5].pos == motion[5].pos);
    for (size_t i = 0; i < now.size(); ++i)
        if (i != 5 && i != 6)
            EXPECT_LE((now[i].pos - motion[i].pos).magnitude(), 0.1f + 1e-5f) << i;
    EXPECT_GT((now[6].pos - motion[6].pos).magnitude(), 0.1f) << "the unlimited particle fell further";
    std::vector<PxClothParticleMotionConstraint> read(16);
    ASSERT_TRUE(cloth->getMotionConstraints(read.data()));
    EXPECT_TRUE(read[5].pos == motion[5].pos);
    // Null removes the constraints altogether, after which reading them back answers false.
    cloth->setMotionConstraints(nullptr);
    EXPECT_EQ(cloth->getNbMotionConstraints(), 0u);
    EXPECT_FALSE(cloth->getMotionConstraints(read.data()));
}

TEST_F(Cloth, FallingClothStaysOutsideSpheresAndCapsules)
{
    struct Case
    {
        const char* what;
        std::vector<PxClothCollisionSphere> spheres;
        bool capsule;
        bool swept;
        bool virtualParticles;
    } cases[] = {
        {"sphere", {PxClothCollisionSphere(PxVec3(0.75f, -0.6f, 0.75f), 0.4f)}, false, true, false},
        {"sphere, discrete", {PxClothCollisionSphere(PxVec3(0.75f, -0.6f, 0.75f), 0.4f)}, false, false, true},
        {"capsule", {PxClothCollisionSphere(PxVec3(-0.5f, -0.6f, 0.75f), 0.3f), PxClothCollisionSphere(PxVec3(2.0f, -0.6f, 0.75f), 0.3f)}, true, true, true},
        {"tapered capsule", {PxClothCollisionSphere(PxVec3(0.0f, -0.6f, 0.75f), 0.2f), PxClothCollisionSphere(PxVec3(1.5f, -0.6f, 0.75f), 0.45f)}, true, true, false},
    };
    for (const Case& c : cases)
    {
        // The cloth starts flat at y = 0 over 0 to 1.5 in x and z. The shapes lie under its
        // middle, the sphere's top at -0.6 + 0.4 = -0.2, so it falls clear of them first and then
        // lands.
        Grid grid(16, 0.1f, 0, 2);
        ASSERT_NE(Make(grid), nullptr);
        cloth->setClothFlag(PxClothFlag::eSWEPT_CONTACT, c.swept);
        cloth->setFrictionCoefficient(0.5f);
        cloth->setCollisionSpheres(c.spheres.data(), PxU32(c.spheres.size()));
        if (c.capsule)
        {
            cloth->addCollisionCapsule(0, 1);
            // The same two spheres in reverse order name the same capsule, so the count stays at
            // one.
            cloth->addCollisionCapsule(1, 0);
            EXPECT_EQ(cloth->getNbCollisionCapsules(), 1u) << "the same pair once";
        }
        if (c.virtualParticles)
        {
            const PxVec3 centroid(1 / 3.0f, 1 / 3.0f, 1 / 3.0f);
            // A virtual particle takes four numbers: the triangle's three particle indices and the
            // index of its weights, here 0 for the single centroid entry. The grid's 15 * 15 * 2
            // triangles give 450 of them.
            std::vector<PxU32> v;
            for (size_t t = 0; t < grid.indices.size(); t += 3)
                for (PxU32 k : {PxU32(grid.indices[t]), PxU32(grid.indices[t + 1]), PxU32(grid.indices[t + 2]), 0u})
                    v.push_back(k);
            cloth->setVirtualParticles(PxU32(v.size() / 4), v.data(), 1, &centroid);
            EXPECT_EQ(cloth->getNbVirtualParticles(), grid.indices.size() / 3);
        }
        // The smallest gap between a particle and the surface over the whole fall, not just at its
        // end, so a particle that dips inside and comes out again still shows. Negative means
        // inside.
        PxReal closest = std::numeric_limits<PxReal>::max();
        for (int frame = 0; frame < 120; ++frame)
        {
            Frames(1);
            for (const PxClothParticle& p : Particles())
            {
                if (c.capsule)
                {
                    const PxClothCollisionSphere& a = c.spheres[0];
                    const PxClothCollisionSphere& b = c.spheres[1];
                    const PxVec3 axis = b.pos - a.pos;
                    // The particle's projection on the axis, clamped to 0..1 so that beyond either
                    // end the distance is measured to the end sphere. The radius is interpolated
                    // with the same t: halfway along the tapered capsule it is 0.2 + 0.25 * 0.5 =
                    // 0.325.
                    const PxReal t = std::min(1.0f, std::max(0.0f, (p.pos - a.pos).dot(axis) / axis.magnitudeSquared()));
                    closest = std::min(closest, (p.pos - (a.pos + axis * t)).magnitude() - (a.radius + (b.radius - a.radius) * t));
                }
                else
                    closest = std::min(closest, (p.pos - c.spheres[0].pos).magnitude() - c.spheres[0].radius);
            }
        }
        EXPECT_GE(closest, -1e-3f) << c.what;
        // Without an upper bound, a cloth that missed the shape would pass as well.
        EXPECT_LT(closest, 0.02f) << c.what << ": the cloth lies on it";
        cloth->release();
        fabric->release();
        // Cleared so that TearDown does not release the last case's pair a second time.
        cloth = nullptr, fabric = nullptr;
    }
}

TEST_F(Cloth, FewerSpheresDropTheCapsulesThatNamedTheRest)
{
    Grid grid(3, 1.0f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    std::vector<PxClothCollisionSphere> spheres(40, PxClothCollisionSphere(PxVec3(5, 5, 5), 0.5f));
    errors.entries.clear();
    cloth->setCollisionSpheres(spheres.data(), 40);
    // Spheres past the maximum are cut off with an error, but the ones that fit are kept, unlike
    // an array containing a NaN, which is refused whole.
    EXPECT_EQ(cloth->getNbCollisionSpheres(), PX_CLOTH_MAX_COLLISION_SPHERES);
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER));
    cloth->addCollisionCapsule(0, 1);
    cloth->addCollisionCapsule(2, 3);
    // Spheres 0 to 2 remain. The capsule 0-1 survives, while 2-3 goes because sphere 3 no longer
    // exists.
    cloth->setCollisionSpheres(spheres.data(), 3);
    EXPECT_EQ(cloth->getNbCollisionCapsules(), 1u);
    cloth->setCollisionSpheres(nullptr, 0);
    EXPECT_EQ(cloth->getNbCollisionCapsules(), 0u);
}

TEST_F(Cloth, AStillClothFallsAsleepAndOnlyAWakeUpOrANewPoseWakesIt)
{
    Grid grid(6, 0.1f, 0, 1);
    for (int i = 0; i < grid.n; ++i)
        grid.Pin(i, grid.n - 1);
    ASSERT_NE(Make(grid), nullptr);
    cloth->setSleepLinearVelocity(0.1f);
    cloth->setDampingCoefficient(PxVec3(0.2f, 0.2f, 0.2f));
    // At most 600 frames, or 10 s; the loop ends early once the cloth sleeps, so the state
    // captured below is that of falling asleep.
    for (int frame = 0; frame < 600 && !cloth->isSleeping(); ++frame)
        Frames(1);
    ASSERT_TRUE(cloth->isSleeping()) << "asleep within 10 s";
    const std::vector<PxClothParticle> asleep = Particles();
    cloth->setExternalAcceleration(PxVec3(0, 0, 20));
    EXPECT_TRUE(cloth->isSleeping()) << "the acceleration alone does not wake";
    Frames(10);
    // Particle 0 is a free corner of the bottom row, so its staying exactly in place shows that a
    // sleeping cloth is not simulated.
    EXPECT_TRUE(Particles()[0].pos == asleep[0].pos);
    cloth->wakeUp();
    Frames(10);
    EXPECT_GT(Particles()[0].pos.z, asleep[0].pos.z + 0.01f) << "blown by the acceleration";

    cloth->setExternalAcceleration(PxVec3());
    // Sleep is forced here because the cloth is still swinging from the acceleration.
    cloth->putToSleep();
    cloth->setTargetPose(cloth->getGlobalPose());
    EXPECT_TRUE(cloth->isSleeping()) << "the same pose again";
    cloth->setTargetPose(PxTransform(PxVec3(0, 1, 0)));
    EXPECT_FALSE(cloth->isSleeping());
}

TEST_F(Cloth, TheInertiaScaleDecidesHowMuchOfTheFramesAccelerationTheParticlesFeel)
{
    // Without gravity, the frame starts moving along x at 3 m/s: glued
    // particles (scale 0) go along, free ones (scale 1) stay where they were
    // in the world, half (0.5) in between.
    for (PxReal scale : {0.0f, 0.5f, 1.0f})
    {
        Grid grid(3, 0.5f, 0, 2);
        ASSERT_NE(Make(grid), nullptr);
        cloth->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
        cloth->setInertiaScale(scale);
        PxTransform pose;
        for (int frame = 0; frame < 30; ++frame)
        {
            // 0.05 per frame over 30 frames takes the frame to x = 1.5.
            pose.p.x += 3.0f / 60.0f;
            cloth->setTargetPose(pose);
            Frames(1);
        }
        EXPECT_TRUE(cloth->getGlobalPose().p == pose.p);
        // Particle positions are local to the moving frame, so they are taken to world space
        // before being compared with the start. The middle particle should have travelled 1.5 for
        // scale 0, 0.75 for 0.5 and nothing for 1.
        const PxVec3 world = cloth->getGlobalPose().transform(Particles()[4].pos);
        const PxVec3 start = grid.particles[4].pos;
        // The first iteration's jump in speed is the frame's acceleration;
        // after it the frame moves evenly, which no particle feels.
        EXPECT_NEAR(world.x - start.x, (1.0f - scale) * pose.p.x, 0.02f) << scale;
        // A teleport: the frame moves and the particles with it.
        const PxVec3 local = Particles()[4].pos;
        cloth->setGlobalPose(PxTransform(PxVec3(100, 0, 0)));
        EXPECT_TRUE(Particles()[4].pos == local);
        // The grid is 1 wide, so its centre sits 0.5 past the frame's origin. Particles that
        // lagged keep their local offset through the teleport, up to 1.5 for scale 1, and the
        // tolerance widens with the scale to admit it.
        EXPECT_NEAR(cloth->getWorldBounds(1.0f).getCenter().x, 100.5f, 0.05f + 3.0f * scale) << scale;
        cloth->release();
        fabric->release();
        cloth = nullptr, fabric = nullptr;
    }
}

// Runs the fixture on the recording backend; Make and the other helpers work unchanged, but calls
// are logged and nothing is simulated.
class RecordedCloth : public Cloth
{
protected:
    PxKitBackend Backend() const override { return PxKitBackend::eRECORDING; }
};

TEST_F(RecordedCloth, TheFakeRecordsTheCallsAndMovesNothing)
{
    Grid grid(3, 1.0f, 0, 2);
    ASSERT_NE(Make(grid), nullptr);
    cloth->setStretchConfig(PxClothFabricPhaseType::eHORIZONTAL, PxClothStretchConfig(0.5f));
    cloth->setInertiaScale(-3);
    Frames(3);
    const std::vector<std::string>& log = PxKitRecorder::log();
    // Looks for a whole line anywhere in the log, so exact arguments are checked but not the order
    // of the calls.
    auto logged = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    // The 3 x 3 grid's 9 particles and 8 triangles, then the gravity Make passes by default and
    // its geodesic flag.
    EXPECT_TRUE(logged("PxClothFabricCreate(9, 8, (0, -1, 0), 1)"));
    EXPECT_TRUE(logged("createCloth([(0, 0, 0), (0, 0, 0, 1)], 9, 0)"));
    EXPECT_TRUE(logged("setStretchConfig(2, 0.5, 1, 1, 1)"));
    EXPECT_TRUE(logged("setInertiaScale(-3)"));
    EXPECT_TRUE(logged("addActor(5)"));
    const std::vector<PxClothParticle> now = Particles();
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_TRUE(now[i].pos == grid.particles[i].pos);
    // Makes the next call of that name return null. The same arguments succeeded in Make, so the
    // failure comes from the recorder.
    PxKitRecorder::failNext("createCloth");
    EXPECT_EQ(physics->createCloth(PxTransform(), *fabric, grid.particles.data(), 0), nullptr);
    PxKitRecorder::failNext("PxClothFabricCreate");
    EXPECT_EQ(PxClothFabricCreate(*physics, grid.Desc(), PxVec3(), true), nullptr);
}
}  // namespace
