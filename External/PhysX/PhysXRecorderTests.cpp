// The recording fake: what it logs of each call, the failures it is told to
// script, the filter decisions it asks for and the contact counts it makes.
#include <algorithm>
#include "External/PhysX/PhysXTestFixture.h"

namespace korvipx_test
{
namespace
{
// Overriding Backend is enough to switch the whole fixture: SetUp passes its answer to
// PxKitSetBackend before it creates the foundation, so the objects the tests use come from the
// recording backend.
class RecordingWorld : public PhysicsWorld
{
protected:
    PxKitBackend Backend() const override { return PxKitBackend::eRECORDING; }
    bool Logged(const std::string& line) const
    {
        // Compares whole lines, so a caller has to spell the arguments exactly as the fake prints
        // them.
        const auto& log = PxKitRecorder::log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

TEST_F(RecordingWorld, EachCallIsLoggedWithItsArguments)
{
    // SetUp has already created the physics, a scene and a material, so the log is emptied for the
    // exact comparison below.
    PxKitRecorder::clear();
    PxRigidDynamic* body = physics->createRigidDynamic(PxTransform(PxVec3(1, 2, 3)));
    PxShape* shape = body->createShape(PxSphereGeometry(0.5f), *material, PxShapeFlag::eSIMULATION_SHAPE);
    shape->setSimulationFilterData(PxFilterData(0x21C05, 0x1234, 2, 0));
    body->setRigidDynamicFlag(PxRigidBodyFlag::eKINEMATIC, true);
    body->setKinematicTarget(PxTransform(PxVec3(0, 1, 0)));
    scene->addActor(*body);
    scene->simulate(0.02f);
    scene->fetchResults(true);
    // Vector equality checks the order too, and that no extra call was logged. Nonzero filter
    // words print in lowercase hex and zero as a plain 0, so 2 appears as 0x2.
    std::vector<std::string> expected = {
        "createRigidDynamic([(1, 2, 3), (0, 0, 0, 1)])",
        "createShape(0, 1, 1)",
        "setSimulationFilterData({0x21c05, 0x1234, 0x2, 0})",
        "setRigidBodyFlag(1, 1)",
        "setKinematicTarget([(0, 1, 0), (0, 0, 0, 1)])",
        "addActor(1)",
        "simulate(0.02, null, 1)",
        "fetchResults(1)",
    };
    EXPECT_EQ(PxKitRecorder::log(), expected);
    // The fake keeps what it is given.
    PxTransform target;
    // The target is still there after simulate and fetchResults. The simulating backend differs:
    // there a target holds for one step.
    ASSERT_TRUE(body->getKinematicTarget(target));
    EXPECT_EQ(target.p, PxVec3(0, 1, 0));
    EXPECT_EQ(shape->getSimulationFilterData().word1, 0x1234u);
}

TEST_F(RecordingWorld, ScriptedFailuresMakeTheCallFail)
{
    // Pairs the name handed to failNext with a lambda that makes that call and returns true when
    // it failed, by null or by false.
    struct Case
    {
        const char* call;
        std::function<bool()> fails;
    } cases[] = {
        {"createRigidDynamic", [&] { return physics->createRigidDynamic(PxTransform()) == nullptr; }},
        {"createRigidStatic", [&] { return physics->createRigidStatic(PxTransform()) == nullptr; }},
        {"createMaterial", [&] { return physics->createMaterial(0, 0, 0) == nullptr; }},
        {"createScene", [&] {
             // Shader and dispatcher are filled in as SetUp does it, so a null scene comes from
             // the script and not from an incomplete descriptor.
             PxSceneDesc d(physics->getTolerancesScale());
             d.filterShader = EngineLikeShader, d.cpuDispatcher = &dispatcher;
             return physics->createScene(d) == nullptr;
         }},
        {"PxInitExtensions", [&] { return !PxInitExtensions(*physics); }},
        {"PxInitVehicleSDK", [&] { return !PxInitVehicleSDK(*physics); }},
        {"PxCreateCooking", [&] { return PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams()) == nullptr; }},
        {"createBatchQuery", [&] { return scene->createBatchQuery(PxBatchQueryDesc()) == nullptr; }},
    };
    for (const Case& c : cases)
    {
        PxKitRecorder::failNext(c.call);
        EXPECT_TRUE(c.fails()) << c.call;
    }
    // Unscripted, shapes are made; scripted, createShape fails once.
    PxRigidStatic* a = physics->createRigidStatic(PxTransform());
    PxKitRecorder::failNext("createShape");
    EXPECT_EQ(a->createShape(PxSphereGeometry(1), *material), nullptr);
    EXPECT_NE(a->createShape(PxSphereGeometry(1), *material), nullptr);
    // This actor was not added to the scene, so the test releases it itself.
    a->release();
}

TEST_F(RecordingWorld, TheFakeCooksNothing)
{
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams());
    // Four corners of a tetrahedron, a hull with real volume, so the refusal comes from the fake
    // and not from degenerate input.
    PxVec3 v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    PxConvexMeshDesc desc;
    desc.points.data = v, desc.points.count = 4, desc.points.stride = sizeof(PxVec3);
    desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
    PxDefaultMemoryOutputStream out;
    EXPECT_FALSE(cooking->cookConvexMesh(desc, out));
    // A call that fails is logged all the same.
    EXPECT_TRUE(Logged("cookConvexMesh(4, 4, 256)"));
    cooking->release();
}

// Suppresses a pair when either word 1 is odd. With the words 2, 4 and 1 used below, 2|4 = 6 is
// kept, while 2|1 = 3 and 4|1 = 5 are suppressed.
PxFilterFlags SuppressOdd(PxFilterObjectAttributes, PxFilterData d0, PxFilterObjectAttributes, PxFilterData d1, PxPairFlags& flags, const void*, PxU32)
{
    if ((d0.word1 | d1.word1) & 1)
        return PxFilterFlag::eSUPPRESS;
    flags = PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_PERSISTS | PxPairFlag::eNOTIFY_CONTACT_POINTS | PxPairFlag::eSOLVE_CONTACT;
    return PxFilterFlag::eDEFAULT;
}

class RecordingFilterWorld : public RecordingWorld
{
protected:
    PxSimulationFilterShader Shader() const override { return SuppressOdd; }
};

TEST_F(RecordingFilterWorld, PairsTheShaderKeepsAreReportedWithTheScriptedContacts)
{
    // Set above PX_MAX_PAIR_CONTACTS, so that the pair's own count and the number of extracted
    // points differ.
    PxKitRecorder::setContactsPerPair(20);
    PxRigidStatic* ground = physics->createRigidStatic(PxTransform());
    ground->createShape(PxBoxGeometry(5, 0.5f, 5), *material)->setSimulationFilterData(PxFilterData(0, 2, 1, 0));
    scene->addActor(*ground);
    PxRigidDynamic* kept = physics->createRigidDynamic(PxTransform(PxVec3(0, 1, 0)));
    kept->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material)->setSimulationFilterData(PxFilterData(0, 4, 2, 0));
    scene->addActor(*kept);
    PxRigidDynamic* dropped = physics->createRigidDynamic(PxTransform(PxVec3(3, 1, 0)));
    dropped->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material)->setSimulationFilterData(PxFilterData(0, 1, 2, 0));
    scene->addActor(*dropped);
    Step(2);
    // Three pairs asked about once each, one kept.
    size_t asked = std::count_if(PxKitRecorder::log().begin(), PxKitRecorder::log().end(),
                                 [](const std::string& l) { return l.rfind("filterShader(", 0) == 0; });
    // Two steps were run, yet there are three questions and not six: an answer is kept for the
    // second step.
    EXPECT_EQ(asked, 3u);
    // Either shape may come first in the log. 525 is 0x20D, the found, persists, contact point and
    // solve flags that the shader set.
    EXPECT_TRUE(Logged("filterShader(0, {0, 0x2, 0x1, 0}, 1, {0, 0x4, 0x2, 0}) = 0, 525") ||
                Logged("filterShader(1, {0, 0x4, 0x2, 0}, 0, {0, 0x2, 0x1, 0}) = 0, 525"));
    ASSERT_EQ(reports.contacts.size(), 2u);
    EXPECT_EQ(reports.contacts[0].events, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_EQ(reports.contacts[1].events, PxPairFlag::eNOTIFY_TOUCH_PERSISTS);
    EXPECT_EQ(reports.contacts[0].count, 20u) << "the pair holds more points than the engine takes";
    EXPECT_EQ(reports.contacts[0].points.size(), PX_MAX_PAIR_CONTACTS);
}
} // namespace
} // namespace korvipx_test
