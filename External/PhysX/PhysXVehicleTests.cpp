// Vehicles without a drive train: what allocation and the wheel data
// refuse, the sprung-mass solve, suspension rays through a batch query (the
// pre-filter, disabled wheels, a full result buffer), and the update on the
// simulation back-end: a chassis resting on its springs, a wheel spun up by
// its drive and held by its brake in the air, and the tire function's view
// of the slips; the friction table's surfaces.
#include <cmath>
#include <vector>
#include "External/PhysX/PhysXTestFixture.h"

namespace korvipx_test
{
namespace
{
// A pre-filter that skips objects carrying the ray's own tag in word 2's
// upper half (as the engine's does for a vehicle's own shapes).
PxQueryHitType::Enum SkipOwnTag(PxFilterData query, PxFilterData object, const void*, PxU32, PxHitFlags&)
{
    // A tag of 0 matches nothing, so an untagged ray is blocked by every object. A ray with word2
    // of 1 << 16 skips an object with the same upper half and is blocked by one whose word2 is 0.
    return (query.word2 >> 16) != 0 && (query.word2 >> 16) == (object.word2 >> 16) ? PxQueryHitType::eNONE : PxQueryHitType::eBLOCK;
}

struct TireCall
{
    PxReal longSlip, latSlip, load, omega;
};
// LinearTire is a plain function that ignores its pointer argument, so its records go through this
// global, in call order. SetUp empties it, and a test that wants the calls of one step clears it
// again just before.
std::vector<TireCall> g_TireCalls;

// Friction proportional to slip, capped at the load.
void LinearTire(const void*, PxReal, PxReal longSlip, PxReal latSlip, PxReal, PxReal omega, PxReal radius, PxReal, PxReal, PxReal,
                PxReal tireLoad, PxReal, PxReal, PxReal& wheelTorque, PxReal& longForce, PxReal& latForce, PxReal& align)
{
    g_TireCalls.push_back({longSlip, latSlip, tireLoad, omega});
    // Bounds a force to plus or minus the load. With a load of 1962 N a slip of 0.05 gives 981 N,
    // while a slip of 1 asks for 19620 N and gets 1962 N; the cap is reached at a slip of 0.1.
    const auto cap = [&](PxReal f) { return f > tireLoad ? tireLoad : (f < -tireLoad ? -tireLoad : f); };
    longForce = cap(10 * longSlip * tireLoad);
    latForce = cap(-10 * latSlip * tireLoad);
    // The reaction on the wheel: a force that pushes the chassis forward slows the wheel, here by
    // up to load times radius, 1962 x 0.4 = 785 N m.
    wheelTorque = -longForce * radius;
    align = 0;
}

// Fixture for the vehicle tests: Car builds a four-wheeled vehicle around a new chassis, and Drive
// casts its suspension rays, updates it and steps the scene. The batch query writes into the
// results and touches arrays held here, so they have to outlive it.
class Vehicles : public PhysicsWorld
{
protected:
    void SetUp() override
    {
        PhysicsWorld::SetUp();
        g_TireCalls.clear();
        PxBatchQueryDesc desc;
        desc.maxRaycastsPerExecute = kRays;
        desc.userRaycastResultBuffer = results;
        desc.userRaycastTouchBuffer = touches;
        desc.raycastTouchBufferSize = kRays;
        desc.preFilterShader = SkipOwnTag;
        batch = scene->createBatchQuery(desc);
        ASSERT_NE(batch, nullptr);
    }
    // Vehicles refer to their chassis, and the batch to the scene, so both go before the world
    // does. GoogleTest runs this even when the assertion in SetUp failed, hence the test for a
    // null batch.
    void TearDown() override
    {
        for (PxVehicleNoDrive* vehicle : vehicles)
            vehicle->free();
        if (batch)
            batch->release();
        PhysicsWorld::TearDown();
    }

    // A box chassis of `mass` at `at` (its shapes tagged 1) with four wheels
    // under its corners: radius 0.4, travel 0.3 (rest at half), spring 20000.
    PxVehicleNoDrive* Car(const PxVec3& at, PxReal mass = 800)
    {
        chassis = physics->createRigidDynamic(PxTransform(at));
        PxShape* shape = chassis->createShape(PxBoxGeometry(1, 0.25f, 2), *material);
        shape->setSimulationFilterData(PxFilterData(0, 0, 2, 0));
        // The same tag as in the wheels' query data below, which is what makes SkipOwnTag pass the
        // rays through this box.
        shape->setQueryFilterData(PxFilterData(0, 0, 1u << 16, 0));
        PxRigidBodyExt::setMassAndUpdateInertia(*chassis, mass);
        scene->addActor(*chassis);
        PxVehicleWheelsSimData* sim = PxVehicleWheelsSimData::allocate(4);
        PxVec3 offsets[4];
        for (PxU32 i = 0; i < 4; ++i)
        {
            // i % 2 picks the side and i < 2 the end: wheel 0 is at x -0.9, z 1.5, and wheel 3 at
            // x 0.9, z -1.5.
            offsets[i] = PxVec3(i % 2 ? 0.9f : -0.9f, -0.4f, i < 2 ? 1.5f : -1.5f);
            sim->setWheelCentreOffset(i, offsets[i]);
            sim->setSuspForceAppPointOffset(i, offsets[i]);
            sim->setTireForceAppPointOffset(i, offsets[i] + PxVec3(0, -0.3f, 0));
            PxVehicleWheelData wheel;
            wheel.mRadius = 0.4f;
            wheel.mMass = 20;
            // Inertia of a solid disc, half of mass times radius squared: 0.5 x 20 x 0.16 = 1.6 kg
            // m^2.
            wheel.mMOI = 0.5f * 20 * 0.16f;
            sim->setWheelData(i, wheel);
            PxVehicleSuspensionData suspension;
            suspension.mSpringStrength = 20000;
            suspension.mSpringDamperRate = 3000;
            suspension.mMaxCompression = 0.15f;
            suspension.mMaxDroop = 0.15f;
            sim->setSuspensionData(i, suspension);
            sim->setSceneQueryFilterData(i, PxFilterData(0, 1, 1u << 16, 0));
        }
        PxReal masses[4];
        // Needs all four offsets, hence the second pass over the wheels. The centre of mass is the
        // chassis origin and the offsets are symmetric about it, so 800 kg gives 200 kg per wheel.
        // The 1 names y as the axis of gravity.
        PxVehicleComputeSprungMasses(4, offsets, PxVec3(0, 0, 0), mass, 1, masses);
        for (PxU32 i = 0; i < 4; ++i)
        {
            PxVehicleSuspensionData suspension = sim->getSuspensionData(i);
            suspension.mSprungMass = masses[i];
            sim->setSuspensionData(i, suspension);
        }
        PxVehicleNoDrive* vehicle = PxVehicleNoDrive::allocate(4);
        vehicle->setup(physics, chassis, *sim);
        sim->free();
        vehicle->mWheelsDynData.setTireForceShaderFunction(LinearTire);
        // TearDown frees what is in this list, so a caller must not free the returned vehicle.
        vehicles.push_back(vehicle);
        return vehicle;
    }

    // Updates the vehicles by 0.02 s per step. The rays come first because the update takes its
    // ground contacts from them, and Step then moves the bodies. With query given, its entries are
    // overwritten at each step and end up holding the last one's values.
    void Drive(int steps, PxVehicleWheelQueryResult* query = nullptr)
    {
        for (int i = 0; i < steps; ++i)
        {
            PxVehicleSuspensionRaycasts(batch, PxU32(vehicles.size()), vehicles.data(), kRays, results);
            PxVehicleUpdates(0.02f, scene->getGravity(), nullptr, PxU32(vehicles.size()), vehicles.data(), query);
            Step();
        }
    }

    static constexpr PxU32 kRays = 8;
    PxRaycastQueryResult results[kRays];
    PxRaycastHit touches[kRays];
    PxBatchQuery* batch = nullptr;
    PxRigidDynamic* chassis = nullptr;
    std::vector<PxVehicleNoDrive*> vehicles;
};

struct RefusalCase
{
    const char* name;
    PxU32 wheels;
    bool made;
};

TEST_F(Vehicles, AllocationTakesOneToTwentyWheelsAndTheDataRefusesNonsense)
{
    const RefusalCase cases[] = {{"none", 0, false}, {"one", 1, true}, {"twenty", 20, true}, {"twenty-one", 21, false}};
    for (const RefusalCase& c : cases)
    {
        errors.entries.clear();
        PxVehicleNoDrive* vehicle = PxVehicleNoDrive::allocate(c.wheels);
        EXPECT_EQ(vehicle != nullptr, c.made) << c.name;
        EXPECT_EQ(Error(PxErrorCode::eINVALID_PARAMETER), !c.made) << c.name;
        if (vehicle != nullptr)
            vehicle->free();
    }

    PxVehicleWheelsSimData* sim = PxVehicleWheelsSimData::allocate(2);
    PxReal threshold;
    PxU32 below, above;
    // A threshold of 0 and a step count of 0 are both refused, so the count below the threshold
    // stays at its initial 3.
    sim->setSubStepCount(0, 5, 1);
    sim->setSubStepCount(3, 0, 1);
    sim->getSubStepCount(threshold, below, above);
    EXPECT_EQ(below, 3u) << "refused counts leave the old ones";
    sim->setSubStepCount(8, 1000, 2);
    sim->getSubStepCount(threshold, below, above);
    EXPECT_EQ(below, 255u);
    EXPECT_EQ(sim->getMinLongSlipDenominator(), 4.0f);
    PxVehicleWheelData wheel;
    wheel.mRadius = NAN;
    sim->setWheelData(1, wheel);
    EXPECT_EQ(sim->getWheelData(1).mRadius, 0.5f);
    PxVehicleSuspensionData suspension;
    suspension.mSpringStrength = -1;
    sim->setSuspensionData(5, PxVehicleSuspensionData());
    sim->setSuspensionData(0, suspension);
    EXPECT_EQ(sim->getSuspensionData(0).mSpringStrength, 35000.0f);
    EXPECT_EQ(sim->getWheelShapeMapping(0), -1);
    sim->free();
}

TEST_F(Vehicles, FrictionPairsSetUpTheirSurfacesWithinTheAllocatedCounts)
{
    PxVehicleDrivableSurfaceToTireFrictionPairs* pairs = PxVehicleDrivableSurfaceToTireFrictionPairs::allocate(2, 2);
    ASSERT_NE(pairs, nullptr);
    PxMaterial* ice = physics->createMaterial(0.1f, 0.1f, 0);
    const PxMaterial* materials[2] = {nullptr, ice};
    PxVehicleDrivableSurfaceType types[2];
    types[0].mType = 0;
    types[1].mType = 1;
    errors.entries.clear();
    pairs->setup(1, 2, materials, types);
    EXPECT_FALSE(Error(PxErrorCode::eINVALID_PARAMETER));
    EXPECT_EQ(pairs->getNbTireTypes(), 1u);
    EXPECT_EQ(pairs->getNbSurfaceTypes(), 2u);
    EXPECT_EQ(pairs->getDrivableSurfaceMaterial(0), nullptr);
    EXPECT_EQ(pairs->getDrivableSurfaceMaterial(1), ice);
    EXPECT_EQ(pairs->getDrivableSurfaceType(1), 1u);
    EXPECT_EQ(pairs->getDrivableSurfaceType(2), 0xFFFFFFFFu) << "past the surfaces in use";
    // More types than allocated, none, or missing arrays: refused, the set-up kept.
    struct { PxU32 tires, surfaces; bool arrays; } refused[] = {{3, 1, true}, {1, 3, true}, {0, 1, true}, {1, 1, false}};
    // The arrays hold two entries, so the row asking for 3 surfaces relies on the count being
    // refused before the arrays are read.
    for (const auto& c : refused)
    {
        errors.entries.clear();
        pairs->setup(c.tires, c.surfaces, c.arrays ? materials : nullptr, c.arrays ? types : nullptr);
        EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER)) << c.tires << " " << c.surfaces;
        EXPECT_EQ(pairs->getNbSurfaceTypes(), 2u);
    }
    pairs->release();
    ice->release();
}

struct SprungCase
{
    const char* name;
    std::vector<PxVec3> wheels;
    PxVec3 centre;
    std::vector<PxReal> masses;  // of 1000
};

TEST_F(Vehicles, SprungMassesCarryTheTotalAndBalanceAboutTheCentre)
{
    const PxVec3 fl(-1, 0, 2), fr(1, 0, 2), rl(-1, 0, -2), rr(1, 0, -2);
    // Worked from the total and the two level moments. Forward: with the centre at z = 1 the front
    // pair is 1 ahead and the rear pair 3 behind, and 750 x 1 = 250 x 3. With four wheels these
    // three equations leave a choice, and the even share plus a part linear in x and z is taken:
    // to the left and back, the front right wheel gets 250 - 125 - 125 = 0.
    const SprungCase cases[] = {
        {"four, centred", {fl, fr, rl, rr}, PxVec3(0, 0, 0), {250, 250, 250, 250}},
        {"four, forward", {fl, fr, rl, rr}, PxVec3(0, 0, 1), {375, 375, 125, 125}},
        {"four, to the left and back: the share nearest the even one", {fl, fr, rl, rr}, PxVec3(-0.5f, 0, -1), {250, 0, 500, 250}},
        {"three", {PxVec3(0, 0, 2), rl, rr}, PxVec3(0, 0, 0), {500, 250, 250}},
        {"two along the axis", {PxVec3(0, 0, 1), PxVec3(0, 0, -3)}, PxVec3(0, 0, 0), {750, 250}},
        {"four, the centre ahead of them all: the rear ones pull", {fl, fr, rl, rr}, PxVec3(0, 0, 4), {750, 750, -250, -250}},
    };
    for (const SprungCase& c : cases)
    {
        std::vector<PxReal> masses(c.wheels.size());
        PxVehicleComputeSprungMasses(PxU32(c.wheels.size()), c.wheels.data(), c.centre, 1000, 1, masses.data());
        PxReal total = 0;
        PxVec3 moment(0, 0, 0);
        for (size_t i = 0; i < masses.size(); ++i)
        {
            total += masses[i];
            // The moments about the centre cancel when the masses balance. The y part is not
            // checked, since an arm along gravity turns nothing.
            moment += (c.wheels[i] - c.centre) * masses[i];
        }
        EXPECT_NEAR(total, 1000, 0.01f) << c.name;
        EXPECT_NEAR(moment.x, 0, 0.05f) << c.name;
        EXPECT_NEAR(moment.z, 0, 0.05f) << c.name;
        for (size_t i = 0; i < masses.size(); ++i)
            EXPECT_NEAR(masses[i], c.masses[i], 0.05f) << c.name << " wheel " << i;
    }
}

TEST_F(Vehicles, SuspensionRaysFindTheGroundPastTheirOwnChassisAndStopAtTheBuffer)
{
    Ground();
    PxRaycastBuffer down;
    ASSERT_TRUE(scene->raycast(PxVec3(0, 0.55f, 0), PxVec3(0, -1, 0), 0.7f, down)) << "a plane is hit from its open side";
    EXPECT_NEAR(down.block.distance, 0.55f, 1e-4f);
    // The rays start at 0.8 - 0.4 + 0.15 = 0.55, level with the underside of the box at 0.8 - 0.25
    // and within its width and length, so without the pre-filter they could meet the chassis
    // first.
    PxVehicleNoDrive& car = *Car(PxVec3(0, 0.8f, 0));
    car.mWheelsSimData.disableWheel(3);
    PxVehicleSuspensionRaycasts(batch, 1, vehicles.data(), kRays, results);
    for (PxU32 i = 0; i < 3; ++i)
    {
        const PxVehicleWheelsDynData::Contact& contact = car.mWheelsDynData.getContact(i);
        ASSERT_TRUE(contact.hit) << i;
        EXPECT_NE(contact.actor, chassis) << "the chassis is skipped";
        // From the top of travel (0.15 above the centre offset) down to y = 0.
        EXPECT_NEAR(contact.distance, 0.8f - 0.4f + 0.15f, 1e-3f) << i;
        EXPECT_NEAR(contact.normal.y, 1.0f, 1e-4f);
    }
    EXPECT_FALSE(car.mWheelsDynData.getContact(3).hit) << "a disabled wheel casts nothing";

    // With room for two results the third wheel finds nothing.
    car.mWheelsSimData.enableWheel(3);
    // Wheel 2 had a hit from the cast above, so a false here also shows that a cast without a
    // result clears the old contact.
    PxVehicleSuspensionRaycasts(batch, 1, vehicles.data(), 2, results);
    EXPECT_TRUE(car.mWheelsDynData.getContact(1).hit);
    EXPECT_FALSE(car.mWheelsDynData.getContact(2).hit);

    // Lifted beyond droop and radius, no wheel is on the ground.
    chassis->setGlobalPose(PxTransform(PxVec3(0, 2, 0)));
    PxWheelQueryResult wheels[4];
    PxVehicleWheelQueryResult query{wheels, 4};
    // Drive casts the rays again from the new pose. The lowest point of a wheel at full droop is
    // now 2 - 0.4 - 0.15 - 0.4 = 1.05 above the plane.
    Drive(1, &query);
    for (const PxWheelQueryResult& w : wheels)
        EXPECT_TRUE(w.isInAir);
}

TEST_F(Vehicles, AChassisSettlesOnItsSpringsByTheWeightEachCarries)
{
    Ground();
    // A little above the resting height of 0.852, with the springs already pressed by 0.05, so the
    // car starts on the ground.
    Car(PxVec3(0, 0.9f, 0));
    PxWheelQueryResult wheels[4];
    PxVehicleWheelQueryResult query{wheels, 4};
    Drive(200, &query);
    EXPECT_LT(chassis->getLinearVelocity().magnitude(), 0.01f);
    PxReal force = 0;
    for (const PxWheelQueryResult& w : wheels)
    {
        ASSERT_FALSE(w.isInAir);
        force += w.suspSpringForce;
        // 200 kg on 20000 N/m: 0.098 from full droop, jounce from the rest point.
        EXPECT_NEAR(w.suspJounce + 0.15f, 200 * 9.81f / 20000, 0.003f);
        EXPECT_NEAR(w.tireContactPoint.y, 0, 1e-3f);
    }
    EXPECT_NEAR(force, 800 * 9.81f, 0.02f * 800 * 9.81f);
    // The wheel's bottom on the ground: radius, droop below the offset, less the compression.
    EXPECT_NEAR(chassis->getGlobalPose().p.y, 0.4f + 0.4f + 0.15f - 200 * 9.81f / 20000, 0.005f);
}

TEST_F(Vehicles, AWheelInTheAirSpinsUpUnderDriveAndItsBrakeHoldsIt)
{
    PxVehicleNoDrive& car = *Car(PxVec3(0, 20, 0));
    scene->setGravity(PxVec3(0, 0, 0));
    car.setDriveTorque(0, 8);
    Drive(10);
    // 8 N m on 1.6 kg m^2 for 0.2 s, less a little damping.
    const PxReal spin = car.mWheelsDynData.getWheelRotationSpeed(0);
    // 8 / 1.6 x 0.2 = 1 rad/s without damping, which gives the upper bound; the lower one leaves a
    // tenth for the damping.
    EXPECT_GT(spin, 0.9f);
    EXPECT_LT(spin, 1.0f + 1e-4f);
    EXPECT_EQ(car.mWheelsDynData.getWheelRotationSpeed(1), 0.0f) << "only the driven wheel turns";
    EXPECT_GT(car.mWheelsDynData.getWheelRotationAngle(0), 0.0f);
    EXPECT_TRUE(g_TireCalls.empty()) << "no tire force without ground";
    car.setDriveTorque(0, 0);
    // 1000 N m could take off 1000 / 1.6 x 0.02 = 12.5 rad/s in one step, far more than the wheel
    // has, so the brake has to stop at 0 and not turn it backwards.
    car.setBrakeTorque(0, 1000);
    Drive(1);
    EXPECT_EQ(car.mWheelsDynData.getWheelRotationSpeed(0), 0.0f);
    car.setBrakeTorque(0, -1);
    EXPECT_EQ(car.getBrakeTorque(0), 1000.0f) << "a negative brake is refused";
}

TEST_F(Vehicles, TheTireFunctionSeesTheSlipsOfAWheelThatSpinsFasterThanTheGround)
{
    Ground();
    PxVehicleNoDrive& car = *Car(PxVec3(0, 0.75f, 0));
    Drive(50);
    // Drops the calls made while settling, so front() belongs to the step measured below.
    g_TireCalls.clear();
    car.mWheelsDynData.setWheelRotationSpeed(0, 10);
    // The motion is along x alone, so the whole 4 m/s of the tread is slip. The sideways angle is
    // taken against the same denominator: atan(0.5 / 4) = 0.124.
    chassis->setLinearVelocity(PxVec3(0.5f, 0, 0));
    Drive(1);
    ASSERT_FALSE(g_TireCalls.empty());
    const TireCall& first = g_TireCalls.front();
    // Wheel 0 first: 10 rad/s at 0.4 m over the least denominator 4.
    EXPECT_NEAR(first.longSlip, 10 * 0.4f / 4, 0.05f);
    EXPECT_NEAR(first.latSlip, std::atan2(0.5f, 4.0f), 0.02f) << "drifting sideways";
    EXPECT_NEAR(first.load, 200 * 9.81f, 0.1f * 200 * 9.81f);
    // Both slips are past 0.1, so LinearTire returns the full load in each direction: it slows
    // wheel 0, drives the chassis along z and works against the drift in x.
    EXPECT_LT(car.mWheelsDynData.getWheelRotationSpeed(0), 10.0f) << "the ground brakes the wheel";
    EXPECT_GT(chassis->getLinearVelocity().z, 0.0f) << "and the wheel pushes the chassis forward";
    EXPECT_LT(chassis->getLinearVelocity().x, 0.5f) << "the sideways drift is resisted";
}
} // namespace
} // namespace korvipx_test
