// Tests of the physics layer's simulation side: its life cycle and error
// routing, a resting box and its sleep, the pair reports made from
// consecutive steps (found, persists, lost), the filter shader's say over
// pairs, triggers, contact points, material combining, kinematic targets and
// the refusal of non-finite values. Where the simulation decides, tolerances.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>
#include "External/PhysX/PhysXTestFixture.h"
#include "External/PhysX/PxKitInternal.h"
#include "External/PhysX/PxKitSceneImpl.h"

namespace korvipx_test
{
namespace
{
// NaN compares unequal even to itself, so the tests that pass these values look for the reported
// error and for the old value still being in place, rather than for the value they passed.
const PxReal kNaN = std::numeric_limits<PxReal>::quiet_NaN();
const PxReal kInf = std::numeric_limits<PxReal>::infinity();

// The wrong version is tried while no foundation exists, so the one recorded error can only be
// about the version. The second foundation is tried while the first still lives and must give a
// different code, which tells the two refusals apart.
TEST(PhysXFoundation, RefusesAnotherVersionAndASecondFoundation)
{
    CountingAllocator allocator;
    RecordingErrors errors;
    EXPECT_EQ(PxCreateFoundation(0x03030000, allocator, errors), nullptr);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].code, PxErrorCode::eINVALID_PARAMETER);

    PxFoundation* f = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors), nullptr);
    // The error of the first attempt is still in the list, so the newest entry is the one to look
    // at.
    EXPECT_EQ(errors.entries.back().code, PxErrorCode::eINVALID_OPERATION);
    EXPECT_EQ(PxCreateBasePhysics(0x03040000, *f, PxTolerancesScale()), nullptr);
    EXPECT_EQ(PxCreateCooking(0x1, *f, PxCookingParams()), nullptr);
    EXPECT_EQ(PxVisualDebuggerExt::createConnection(nullptr, "127.0.0.1", 5425, 100), nullptr);
    // The foundation was given references to the local allocator and error recorder, so it has to
    // go before they do. Only after the release does a live count of zero show that neither the
    // foundation nor the refused calls kept a block.
    f->release();
    EXPECT_EQ(allocator.live, 0);
}

TEST_F(PhysicsWorld, EveryAllocationGoesThroughTheEngineAllocator)
{
    // The total is read after the fixture has set up its own objects, so only the ground, the box
    // and the ten steps can raise it.
    long before = allocator.total;
    Ground();
    Box(PxVec3(0, 2, 0));
    Step(10);
    EXPECT_GT(allocator.total, before);
    EXPECT_GT(allocator.live, 0);
    // TearDown checks that releasing everything returns every block.
}

TEST_F(PhysicsWorld, TheErrorMaskFiltersWhatReachesTheEngine)
{
    PxRigidDynamic* box = Box(PxVec3(0, 2, 0));
    // The mask has every bit set but the one of the invalid parameter code. The same bad mass is
    // set twice: the silence under this mask means something only because the full mask then lets
    // the same call through.
    foundation->setErrorLevel(0xFFFFFFFFu & ~PxU32(PxErrorCode::eINVALID_PARAMETER));
    box->setMass(kNaN);
    EXPECT_TRUE(errors.entries.empty());
    foundation->setErrorLevel(0xFFFFFFFFu);
    box->setMass(kNaN);
    EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER));
}

// A step is 0.02 s, so 150 steps are the three seconds. The centre falls 2.5 m, from 3 to 0.5,
// which takes about 0.7 s or 36 steps; the rest of the time is there for settling and falling
// asleep.
TEST_F(PhysicsWorld, ADroppedUnitBoxRestsOnThePlaneAndSleepsWithinThreeSeconds)
{
    Ground();
    PxRigidDynamic* box = Box(PxVec3(0, 3, 0));
    EXPECT_NEAR(box->getMass(), 1.0f, 1e-4f);
    int steps = 0;
    // The loop ends at the first step that leaves the box asleep. The counted steps are compared
    // with the dispatcher's task names below, so a step made outside this loop would break that
    // count.
    while (!box->isSleeping() && steps < 150)
        Step(), ++steps;
    EXPECT_TRUE(box->isSleeping()) << "awake after 3 s";
    EXPECT_NEAR(box->getGlobalPose().p.y, 0.5f, 0.01f);
    // The y of the rotated up axis is the cosine of the tilt, so 0.999 allows about 2.6 degrees. A
    // box resting on a side face would give about 0 and one upside down about -1.
    EXPECT_GT(box->getGlobalPose().q.rotate(PxVec3(0, 1, 0)).y, 0.999f) << "it lands flat and stays upright";
    EXPECT_EQ(dispatcher.names.size(), size_t(steps)) << "one step task per simulate, run by the engine's dispatcher";
}

TEST_F(PhysicsWorld, SleepAndWakeAreReportedForActorsThatAskForThem)
{
    Ground();
    PxRigidDynamic* box = Box(PxVec3(0, 1, 0));
    // The flag is set before the first step so that no change of state goes by unreported. The
    // woken list is not cleared later, so its single entry also shows that the box being awake
    // from the start does not count as waking.
    box->setActorFlag(PxActorFlag::eSEND_SLEEP_NOTIFIES, true);
    for (int i = 0; i < 150 && !box->isSleeping(); ++i)
        Step();
    ASSERT_EQ(reports.slept.size(), 1u);
    EXPECT_EQ(reports.slept[0], box);
    // The box has a mass of 1, so this impulse gives it 100 m/s upwards and one step is enough to
    // see it awake.
    box->addForce(PxVec3(0, 100, 0), PxForceMode::eIMPULSE);
    Step();
    ASSERT_EQ(reports.woken.size(), 1u);
    EXPECT_EQ(reports.woken[0], box);
}

TEST_F(PhysicsWorld, TheActiveListHoldsTheBodiesAwakeAfterTheStep)
{
    Ground();
    PxRigidDynamic* resting = Box(PxVec3(0, 0.5f, 0));
    PxRigidDynamic* other = Box(PxVec3(5, 0.5f, 0));
    // The scene hands out a pointer and a count; the lambda copies them into a vector, so that a
    // list can be compared as a whole, its order included.
    auto listed = [&] {
        PxU32 count = 0;
        PxActor** actors = scene->getActiveActors(count);
        return std::vector<PxActor*>(actors, actors + count);
    };
    Step();
    // The boxes were added in this order, and the vectors compare element by element, so adding
    // them the other way round would fail here. The static ground must not appear.
    EXPECT_EQ(listed(), (std::vector<PxActor*>{resting, other})) << "dynamic actors only, in the scene's order";
    for (int i = 0; i < 150 && !(resting->isSleeping() && other->isSleeping()); ++i)
        Step();
    ASSERT_TRUE(resting->isSleeping() && other->isSleeping());
    // The last step made is the one in which the second box fell asleep. An empty list therefore
    // means that the list is taken from the state at the end of a step, not from the bodies that
    // were awake when it began.
    EXPECT_TRUE(listed().empty());

    other->addForce(PxVec3(0, 100, 0), PxForceMode::eIMPULSE);
    Step();
    EXPECT_EQ(listed(), std::vector<PxActor*>{other}) << "woken in this step";
    // An actor leaving the scene leaves the list at once.
    scene->removeActor(*other);
    EXPECT_TRUE(listed().empty());
    other->release();
}

// The box starts with its underside exactly on the plane, so the pair is found in the first of the
// 20 steps and persists in the other 19, which makes 1 + 19 = 20 reports.
TEST_F(PhysicsWorld, PairEventsGoFoundThenPersistsThenLostOneReportEach)
{
    Ground();
    PxRigidDynamic* box = Box(PxVec3(0, 0.5f, 0));
    Step(20);
    ASSERT_FALSE(reports.contacts.empty());
    EXPECT_EQ(reports.contacts[0].events, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    size_t found = 0, persists = 0;
    // Events are compared for equality, not tested bit by bit. A report with two events at once
    // would count as neither, and the two sums below would no longer add up to the number of
    // reports.
    for (const auto& c : reports.contacts)
        found += c.events == PxPairFlag::eNOTIFY_TOUCH_FOUND, persists += c.events == PxPairFlag::eNOTIFY_TOUCH_PERSISTS;
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(persists, reports.contacts.size() - 1);
    EXPECT_EQ(reports.contacts.size(), 20u) << "one report per step while touching";

    reports.clear();
    // Moving the box straight to a height of 5 parts the pair without a bounce. In the four steps
    // that follow it falls only about 4 cm, so it cannot touch again, and the lost report has to
    // stand alone.
    box->setGlobalPose(PxTransform(PxVec3(0, 5, 0)));
    Step();
    ASSERT_EQ(reports.contacts.size(), 1u);
    EXPECT_EQ(reports.contacts[0].events, PxPairFlag::eNOTIFY_TOUCH_LOST);
    EXPECT_TRUE(reports.contacts[0].points.empty());
    reports.clear();
    Step(3);
    EXPECT_TRUE(reports.contacts.empty());
}

// The scene counts touching, new and lost pairs alike whether or not the
// pairs ask for reports.
TEST_F(PhysicsWorld, PairCountsAreTheSameForPairsThatAskForReportsAndForNone)
{
    // Each list gets one entry per step, so two equal values mean that the runs agree in every
    // single step and not only in their sums.
    struct Counts
    {
        std::vector<PxU32> touching, found, lost;
        bool operator==(const Counts& o) const { return touching == o.touching && found == o.found && lost == o.lost; }
    };
    // Builds the same scene with the given filter word on all three shapes, records the statistics
    // after every step and releases the actors at the end. The second run must start from an empty
    // scene, or its counts would include pairs of the first.
    auto run = [&](PxU32 word0) {
        Counts counts;
        auto step = [&]() {
            Step();
            PxSimulationStatistics stats;
            scene->getSimulationStatistics(stats);
            counts.touching.push_back(stats.nbDiscreteContactPairsTotal);
            counts.found.push_back(stats.nbNewPairs);
            counts.lost.push_back(stats.nbLostPairs);
        };
        PxRigidStatic* ground = Ground(0, word0);
        PxRigidDynamic* a = Box(PxVec3(0, 0.5f, 0), 0.5f, word0);
        PxRigidDynamic* b = Box(PxVec3(3, 1.5f, 0), 0.5f, word0);
        // These steps fill entries 0 to 39 and the three after the lift fill 40 to 42, which is
        // where the indices in the checks below come from. Changing either number of steps means
        // changing those indices too.
        for (int i = 0; i < 40; ++i)
            step();
        a->setGlobalPose(PxTransform(PxVec3(0, 5, 0)));
        for (int i = 0; i < 3; ++i)
            step();
        for (PxRigidActor* actor : std::initializer_list<PxRigidActor*>{a, b, ground})
            actor->release();
        return counts;
    };
    const Counts quiet = run(0);
    const Counts reporting = run(kWantAllReports);
    EXPECT_TRUE(quiet == reporting);
    // Both boxes come to touch the ground, one at a time; the lifted one parts.
    EXPECT_EQ(quiet.touching[39], 2u);
    // Box a touches from the start, while box b falls 1 m first and lands after about 0.45 s, some
    // 23 steps later. So two separate steps have one new pair each; landing in the same step would
    // give a single entry of 2 and a count of 0.
    EXPECT_EQ(std::count(quiet.found.begin(), quiet.found.end(), 1u), 2);
    EXPECT_EQ(quiet.lost[40], 1u);
    EXPECT_EQ(quiet.touching[42], 1u);
}

TEST_F(PhysicsWorld, OnlyTheEventsThePairAskedForAreReported)
{
    // The ground asks for nothing, so what the pair reports comes from the box's word alone, where
    // the wanted pair flags sit 8 bits to the left. One side asking is enough.
    Ground(0, 0);
    // Found and lost only (the engine's word for enter and exit handlers).
    PxRigidDynamic* box = Box(PxVec3(0, 0.5f, 0), 0.5f, (PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST) << 8);
    // All ten steps have the pair touching, yet only the first makes a report, since the
    // persisting touch was not asked for. The list is not cleared before the lift, so the lost
    // report becomes entry 1.
    Step(10);
    ASSERT_EQ(reports.contacts.size(), 1u);
    EXPECT_EQ(reports.contacts[0].events, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_TRUE(reports.contacts[0].points.empty()) << "points were not asked for";
    box->setGlobalPose(PxTransform(PxVec3(0, 5, 0)));
    Step();
    ASSERT_EQ(reports.contacts.size(), 2u);
    EXPECT_EQ(reports.contacts[1].events, PxPairFlag::eNOTIFY_TOUCH_LOST);
}

// Asks for the found event and suppresses the pair at the same time. If the scene looked at the
// pair flags and not at the returned filter flag, a report would appear, so an empty list shows
// that the returned flag decides.
PxFilterFlags SuppressAll(PxFilterObjectAttributes, PxFilterData, PxFilterObjectAttributes, PxFilterData, PxPairFlags& flags, const void*, PxU32)
{
    flags = PxPairFlag::eNOTIFY_TOUCH_FOUND;
    return PxFilterFlag::eSUPPRESS;
}

// Replaces the filter shader through the fixture's virtual function, so that the world is
// otherwise the same as in the tests around it.
class SuppressingWorld : public PhysicsWorld
{
protected:
    PxSimulationFilterShader Shader() const override { return SuppressAll; }
};

TEST_F(SuppressingWorld, ASuppressedPairNeitherTouchesNorReports)
{
    Ground();
    PxRigidDynamic* box = Box(PxVec3(0, 1, 0));
    // In one second of free fall the box goes from 1 to about -4, while on the plane it would stop
    // at 0.5. The bound of -1 lies well away from both.
    Step(50);
    EXPECT_TRUE(reports.contacts.empty());
    EXPECT_LT(box->getGlobalPose().p.y, -1.0f) << "the box fell through the plane";
}

TEST_F(PhysicsWorld, ResetFilteringAsksTheShaderAgain)
{
    Ground();
    PxRigidDynamic* box = Box(PxVec3(0, 0.5f, 0));
    Step(5);
    ASSERT_FALSE(reports.contacts.empty());
    // The engine marks the box's shape as disabled (word 2 bit 0x10) and refilters.
    PxShape* shape;
    box->getShapes(&shape, 1);
    // The data is read, changed in one bit and written back as a whole, so that the other words
    // and bits of the shape stay as they were.
    PxFilterData fd = shape->getSimulationFilterData();
    fd.word2 |= 0x10;
    shape->setSimulationFilterData(fd);
    Step(2);
    EXPECT_GT(box->getGlobalPose().p.y, 0.45f) << "the old decision holds until refiltered";
    // The list is emptied before the refiltering, so the first entry afterwards tells how the
    // dropped pair ends, with a lost event. Without support the box falls about 1.8 m in the 30
    // steps and passes the bound of -0.5 easily.
    reports.clear();
    scene->resetFiltering(*box);
    Step(30);
    EXPECT_LT(box->getGlobalPose().p.y, -0.5f);
    ASSERT_FALSE(reports.contacts.empty());
    EXPECT_EQ(reports.contacts[0].events, PxPairFlag::eNOTIFY_TOUCH_LOST);
}

// Ignoring a pair re-filters it: a body asleep on the collider it now
// ignores must wake and fall, whichever of the two is re-filtered.
TEST_F(PhysicsWorld, ResetFilteringWakesTheSleepingBodiesOfThePairsItDrops)
{
    // The pair can be refiltered from either of its actors, and the sleeping box must wake in both
    // cases. Both actors are released at the end of a round, so the second starts without a pair
    // of the first.
    for (bool refilterGround : {false, true})
    {
        SCOPED_TRACE(refilterGround ? "the ground re-filtered" : "the box re-filtered");
        PxRigidStatic* ground = Ground();
        PxRigidDynamic* box = Box(PxVec3(0, 0.5f, 0));
        // The limit of 1000 steps, or 20 s, only keeps the loop from running forever; it normally
        // ends as soon as the box sleeps. The assertion after it is needed, because a box still
        // awake would make the waking check pass for nothing.
        for (int i = 0; i < 1000 && !box->isSleeping(); ++i)
            Step();
        ASSERT_TRUE(box->isSleeping());
        PxShape* shape;
        box->getShapes(&shape, 1);
        PxFilterData fd = shape->getSimulationFilterData();
        fd.word2 |= 0x10;
        shape->setSimulationFilterData(fd);
        if (refilterGround)
            scene->resetFiltering(*ground);
        else
            scene->resetFiltering(*box);
        // No step lies between the refiltering and this check, so the waking has to happen inside
        // the call.
        EXPECT_FALSE(box->isSleeping());
        Step(10);
        // With the velocity updated before the position, ten steps fall 9.81 * 0.0004 * (1 + ... +
        // 10), about 0.216 m, so the centre comes to about 0.284. The bound is tight: after only
        // nine steps of falling the box would be at about 0.32 and fail.
        EXPECT_LT(box->getGlobalPose().p.y, 0.3f) << "the box stayed asleep on the ground it ignores";
        ground->release();
        box->release();
    }
}

// The engine gives a shape its filter data after the shape is in the scene,
// and a shape entering the scene finds the pairs it already overlaps at
// once: those pairs take the filter data the first step sees.
TEST_F(PhysicsWorld, PairsFoundOnEnteringTheSceneTakeTheFilterDataSetBeforeTheFirstStep)
{
    // One way of changing the filter data between entering the scene and the first step, with what
    // must follow: whether there are reports, and whether the box drops through the ground.
    struct Case
    {
        const char* name;
        PxFilterData later;
        bool reports, fallsThrough;
    };
    // In each case the shape enters with word 0 empty and 2 in word 2. The first case adds the
    // wish for reports; the second adds it together with bit 0x10, which disables the pair, so the
    // box falls and nothing is reported; the third writes the same values again and must change
    // nothing.
    const Case cases[] = {
        {"reports asked for after entering", PxFilterData(kWantAllReports, 0, 2, 0), true, false},
        {"disabled after entering", PxFilterData(kWantAllReports, 0, 2 | 0x10, 0), false, true},
        {"set to what it had", PxFilterData(0, 0, 2, 0), false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PxRigidStatic* ground = Ground(0, 0);
        // The box is put together by hand here, since the test has to get between adding the actor
        // and the first step. It already touches the ground when it enters, so its pair exists
        // before the later data is set.
        PxRigidDynamic* box = physics->createRigidDynamic(PxTransform(PxVec3(0, 0.5f, 0)));
        PxShape* shape = box->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material);
        shape->setSimulationFilterData(PxFilterData(0, 0, 2, 0));
        PxRigidBodyExt::updateMassAndInertia(*box, 1.0f);
        scene->addActor(*box);
        shape->setSimulationFilterData(c.later);
        reports.clear();
        Step(30);
        EXPECT_EQ(!reports.contacts.empty(), c.reports);
        if (c.reports && !reports.contacts.empty())
        {
            EXPECT_EQ(reports.contacts[0].events, PxPairFlag::eNOTIFY_TOUCH_FOUND);
        }
        // Thirty steps of free fall take the box from 0.5 to about -1.3, and a carried box stays
        // at 0.5, so the sign of the height is enough to tell the two apart.
        EXPECT_EQ(box->getGlobalPose().p.y < 0.0f, c.fallsThrough) << box->getGlobalPose().p.y;
        // Once stepped, the answer holds until the actor is refiltered.
        if (!c.fallsThrough)
        {
            // Disabling the shape now must have no effect, since no refiltering follows. Had the
            // pair been dropped, five steps of falling would take the box to about 0.44, just
            // under the bound of 0.45.
            shape->setSimulationFilterData(PxFilterData(0, 0, 2 | 0x10, 0));
            Step(5);
            EXPECT_GT(box->getGlobalPose().p.y, 0.45f);
        }
        scene->removeActor(*box);
        scene->removeActor(*ground);
        box->release();
        ground->release();
    }
}

// A body that passes many others leaves no decision behind for each pair it
// ever met: those of parted pairs are forgotten, and asked again on meeting.
TEST_F(PhysicsWorld, DecisionsOfPairsThatPartedAreForgottenAndAskedAgainOnMeeting)
{
    // The statics are 4 m apart and all boxes are 1 m wide, so the visitor is near one of them at
    // a time and parts from it on the next move.
    constexpr int kStatics = 300;
    std::vector<PxRigidStatic*> statics;
    for (int i = 0; i < kStatics; ++i)
    {
        // The conditional operator binds more weakly than the bitwise or, so the filter word below
        // is 1 when i is not a multiple of 3, and 1 with bit 0x10 when it is. Static 0 is thus one
        // of those that suppress their pairs.
        PxRigidStatic* s = physics->createRigidStatic(PxTransform(PxVec3(i * 4.0f, 0, 0)));
        // Every third one suppresses its pairs, which never enter the broadphase's pair list.
        s->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material)->setSimulationFilterData(PxFilterData(kWantAllReports, 0, i % 3 ? 1 : 1 | 0x10, 0));
        scene->addActor(*s);
        statics.push_back(s);
    }
    PxRigidDynamic* visitor = Box(PxVec3(0, 0.9f, 0));
    visitor->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    // The number of remembered decisions is not part of the public interface, so the test looks
    // into the implementation class and depends on its m_Records member.
    auto* kitScene = static_cast<kit::KitScene*>(scene);
    for (int i = 0; i < kStatics; ++i)
    {
        visitor->setGlobalPose(PxTransform(PxVec3(i * 4.0f, 0.9f, 0)));
        // At a height of 0.9 the visitor overlaps each static by 0.1 and may be pushed away.
        // Gravity is off and the velocity is cleared at each move, so every visit starts from the
        // same state.
        visitor->setLinearVelocity(PxVec3(0, 0, 0));
        Step();
    }
    // There are 300 visits, so keeping all decisions would leave at least 300 records. The bound
    // of 100 leaves room for forgetting them in batches instead of at once.
    EXPECT_LT(kitScene->m_Records.size(), size_t(100)) << "one decision kept for every pair ever met";
    // Back at the first: the pair is decided again and touches with its reports.
    reports.clear();
    // The place is x = 4, that of static 1. Static 0 would not do, because its index is a multiple
    // of 3 and its pairs are suppressed, so it could never give the found event looked for here.
    visitor->setGlobalPose(PxTransform(PxVec3(4.0f, 0.9f, 0)));
    Step(2);
    bool found = false;
    for (const auto& c : reports.contacts)
        found = found || (c.events & PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_TRUE(found);
}

// Pair maps reserved ahead take new pairs up to the reserved number without
// the allocator, also after their entries went and came back; an entry taken
// again starts as a new one.
TEST_F(PhysicsWorld, PairMapsReservedAheadTakeNewPairsWithoutTheAllocator)
{
    constexpr size_t kReserved = 64;
    // The map hashes the shapes' addresses and never reads a shape.
    std::vector<char> cells(2 * kReserved + 2);
    // Key i is made of the addresses of cells i and i + 1, so neighbouring keys share an address
    // but are still different. The highest one used is 128, which needs cells 128 and 129, hence
    // the 2 * 64 + 2 cells.
    auto key = [&](size_t i) { return kit::MakeKey(reinterpret_cast<kit::KitShape*>(&cells[i]), reinterpret_cast<kit::KitShape*>(&cells[i + 1])); };
    {
        kit::PairMap<kit::Touch> touches;
        touches.Reserve(kReserved);
        // Reserving may allocate, so the count is taken after it. From here to the equality check
        // below nothing may reach the allocator.
        const long before = allocator.total;
        for (size_t i = 0; i < kReserved; ++i)
        {
            auto made = touches.try_emplace(key(i));
            ASSERT_TRUE(made.second);
            // Every field gets a value that a new entry does not have. If a reused entry kept
            // anything of its former life, the checks in the second round would show it.
            made.first->second.seen = 7, made.first->second.isNew = false, made.first->second.pointCount = 3;
        }
        // Erasing makes the iterator invalid and returns the next one, so the loop header does not
        // advance it itself.
        for (auto it = touches.begin(); it != touches.end();)
            it = touches.erase(it);
        // The second round uses keys 64 to 127, none of which were in the map before, so all of
        // them must be taken as new and fit into the room the first 64 left behind.
        for (size_t i = kReserved; i < 2 * kReserved; ++i)
        {
            auto made = touches.try_emplace(key(i));
            ASSERT_TRUE(made.second);
            EXPECT_EQ(made.first->second.seen, 0u);
            EXPECT_TRUE(made.first->second.isNew);
            EXPECT_EQ(made.first->second.pointCount, 0u);
            EXPECT_EQ(made.first->second.firstPoint, kit::kNoPoint);
        }
        EXPECT_EQ(allocator.total, before);
        EXPECT_EQ(touches.size(), kReserved);
        EXPECT_EQ(touches.find(key(0)), touches.end());
        // One past the reserved number is a new entry.
        touches.try_emplace(key(2 * kReserved));
        // This is entry 65 in a map with room for 64. It also proves that the counter does see the
        // map's allocations, without which the equality above would mean little.
        EXPECT_GT(allocator.total, before);
    }
}

// Bodies that come to rest on shapes they never met, while the scene holds
// fewer pair decisions than it keeps before forgetting, ask the allocator
// nothing: their decisions, touches and points take room the scene made.
// (The first two rows let the simulation's own pair lists reach their size.)
TEST_F(PhysicsWorld, NewTouchingPairsWithinTheKeptDecisionsAskTheAllocatorNothing)
{
    // Each of the 20 boxes visits one pad in each of the 3 rows, which makes 60 different pairs.
    // The rows are 10 m apart, so no box reaches a pad of another row.
    constexpr int kBoxes = 20, kRows = 3;
    for (int row = 0; row < kRows; ++row)
        for (int i = 0; i < kBoxes; ++i)
        {
            PxRigidStatic* pad = physics->createRigidStatic(PxTransform(PxVec3(i * 3.0f, 0, row * 10.0f)));
            pad->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material)->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 1, 0));
            scene->addActor(*pad);
        }
    std::vector<PxRigidDynamic*> boxes;
    for (int i = 0; i < kBoxes; ++i)
        boxes.push_back(Box(PxVec3(i * 3.0f, 1.2f, 0)));
    // The top of a pad is at 0.5, so a box comes to rest with its centre at 1.0 after falling 0.2
    // m. This settles the first row before the boxes are moved on.
    Step(60);
    long before = 0;
    for (int row = 1; row < kRows; ++row)
    {
        for (int i = 0; i < kBoxes; ++i)
        {
            boxes[i]->setGlobalPose(PxTransform(PxVec3(i * 3.0f, 1.2f, row * 10.0f)));
            boxes[i]->setLinearVelocity(PxVec3(0, 0, 0));
            boxes[i]->setAngularVelocity(PxVec3(0, 0, 0));
        }
        // This step comes after the move but before the count, so the parting from the old row is
        // neither measured nor left in the reports. The boxes are still above their new pads, so
        // the new touches fall into the 60 steps that follow.
        Step();
        reports.clear();
        // The count is taken anew in every round, so the check after the loop covers the last 60
        // steps only, those in which the boxes meet the third row.
        before = allocator.total;
        Step(60);
    }
    EXPECT_EQ(allocator.total, before);
    // All 3 * 20 = 60 decisions must still be there. If some had been forgotten, the test would no
    // longer be about the range in which they are kept.
    EXPECT_EQ(static_cast<kit::KitScene*>(scene)->m_Records.size(), size_t(kRows * kBoxes));
    int found = 0;
    for (const auto& c : reports.contacts)
        found += (c.events & PxPairFlag::eNOTIFY_TOUCH_FOUND) != 0 && !c.points.empty();
    EXPECT_EQ(found, kBoxes);
    for (PxRigidDynamic* box : boxes)
        EXPECT_NEAR(box->getGlobalPose().p.y, 1.0f, 0.05f);
}

// The zone reaches from -0.5 to 0.5 and the ball has a radius of 0.25, so the two overlap while
// the ball's centre is between 0.75 and -0.75. It falls in after about 0.4 s and out after about
// 0.7 s, both within the 60 steps.
TEST_F(PhysicsWorld, TriggersReportEnterAndExitAndNeverPush)
{
    PxRigidStatic* zone = physics->createRigidStatic(PxTransform(PxVec3(0, 0, 0)));
    PxShape* trigger = zone->createShape(PxBoxGeometry(2, 0.5f, 2), *material, PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    scene->addActor(*zone);
    PxRigidDynamic* ball = physics->createRigidDynamic(PxTransform(PxVec3(0, 1.5f, 0)));
    PxShape* other = ball->createShape(PxSphereGeometry(0.25f), *material);
    PxRigidBodyExt::updateMassAndInertia(*ball, 1);
    scene->addActor(*ball);
    PxReal lastVy = 0;
    bool slowed = false;
    for (int i = 0; i < 60; ++i)
    {
        Step();
        PxReal vy = ball->getLinearVelocity().y;
        // Free fall lowers the velocity by about 0.2 in each step, so any rise above the previous
        // value means a push from below. The margin of 0.001 only absorbs rounding.
        slowed = slowed || vy > lastVy + 1e-3f;
        lastVy = vy;
    }
    EXPECT_FALSE(slowed) << "the trigger pushed the ball";
    EXPECT_TRUE(reports.contacts.empty());
    ASSERT_EQ(reports.triggers.size(), 2u);
    EXPECT_EQ(reports.triggers[0].status, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_EQ(reports.triggers[1].status, PxPairFlag::eNOTIFY_TOUCH_LOST);
    for (const PxTriggerPair& t : reports.triggers)
    {
        EXPECT_EQ(t.triggerShape, trigger);
        EXPECT_EQ(t.otherShape, other);
        EXPECT_EQ(t.triggerActor, zone);
        EXPECT_EQ(t.otherActor, ball);
    }
}

// A shape that leaves the scene inside a trigger is reported lost at the
// next step, with the removed side flagged and its actor not named; the
// pair of the trigger itself leaving is flagged on the trigger's side.
TEST_F(PhysicsWorld, AShapeRemovedInsideATriggerIsReportedLostFirstAtTheNextStep)
{
    PxRigidStatic* zone = physics->createRigidStatic(PxTransform(PxVec3(0, 0, 0)));
    PxShape* trigger = zone->createShape(PxBoxGeometry(2, 2, 2), *material, PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    scene->addActor(*zone);
    PxRigidDynamic* ball = physics->createRigidDynamic(PxTransform(PxVec3(0, 0, 0)));
    // Being kinematic, the ball stays in the middle of the zone without a target. A falling ball
    // could leave by itself, and its exit would be mistaken for the removal.
    ball->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    PxShape* old = ball->createShape(PxSphereGeometry(0.25f), *material);
    scene->addActor(*ball);
    Step();
    ASSERT_EQ(reports.triggers.size(), 1u);
    reports.triggers.clear();
    // From here on the old shape's pointer is only an address to compare with and must not be
    // dereferenced. The new shape takes its place before the next step, so a single step has to
    // report both the end of one pair and the start of the other.
    ball->detachShape(*old, true);
    PxShape* fresh = ball->createShape(PxSphereGeometry(0.25f), *material);
    Step();
    ASSERT_EQ(reports.triggers.size(), 2u);
    // The order is part of the check: the lost pair comes before the found one, so a receiver that
    // counts what is inside never counts the same body twice.
    EXPECT_EQ(reports.triggers[0].status, PxPairFlag::eNOTIFY_TOUCH_LOST);
    EXPECT_EQ(reports.triggers[0].flags, PxTriggerPairFlag::eREMOVED_SHAPE_OTHER);
    EXPECT_EQ(reports.triggers[0].triggerShape, trigger);
    EXPECT_EQ(reports.triggers[0].otherShape, old) << "named, not read";
    EXPECT_EQ(reports.triggers[0].triggerActor, zone);
    EXPECT_EQ(reports.triggers[0].otherActor, nullptr);
    EXPECT_EQ(reports.triggers[1].status, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_EQ(reports.triggers[1].otherShape, fresh);
    reports.triggers.clear();
    // Now the trigger's side leaves while the ball stays, so the flag and the missing actor change
    // sides. The step after that must report nothing, since the ended pair is told once.
    scene->removeActor(*zone);
    Step();
    ASSERT_EQ(reports.triggers.size(), 1u);
    EXPECT_EQ(reports.triggers[0].flags, PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER);
    EXPECT_EQ(reports.triggers[0].triggerActor, nullptr);
    EXPECT_EQ(reports.triggers[0].otherActor, ball);
    reports.triggers.clear();
    Step();
    EXPECT_TRUE(reports.triggers.empty()) << "told once";
    ball->release();
    zone->release();
}

// Triggers sense bodies of every kind: a kinematic mover passes static
// and kinematic triggers, a kinematic trigger passes static colliders,
// while kinematic and static solids never touch.
TEST_F(PhysicsWorld, KinematicBodiesMeetStaticAndKinematicTriggersButTouchNoStaticSolid)
{
    // Says which of the two shapes is a trigger and whether the zone is kinematic. The expected
    // number is 2 for one enter and one exit, or 0 where two solids pass through each other
    // unnoticed.
    struct Case
    {
        const char* what;
        bool moverIsTrigger;
        bool zoneIsTrigger;
        bool zoneIsKinematic;
        size_t triggers;
    } cases[] = {
        {"kinematic mover through a static trigger", false, true, false, 2},
        {"kinematic trigger through a static collider", true, false, false, 2},
        {"kinematic mover through a kinematic trigger", false, true, true, 2},
        {"kinematic trigger through a kinematic collider", true, false, true, 2},
        {"kinematic mover through a static collider", false, false, false, 0},
        {"kinematic mover through a kinematic collider", false, false, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reports.clear();
        const PxU8 solid = PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE;
        const PxU8 sensing = PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE;
        PxRigidActor* zone;
        if (c.zoneIsKinematic)
        {
            PxRigidDynamic* body = physics->createRigidDynamic(PxTransform(PxVec3(0, 0, 0)));
            body->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
            zone = body;
        }
        else
            zone = physics->createRigidStatic(PxTransform(PxVec3(0, 0, 0)));
        PxShape* zoneShape = zone->createShape(PxBoxGeometry(1, 1, 1), *material, c.zoneIsTrigger ? sensing : solid);
        // Word 2 is 1 for a static zone and 2 for a moving one, the values the other tests also
        // give to static and dynamic shapes.
        zoneShape->setSimulationFilterData(PxFilterData(kWantAllReports, 0, c.zoneIsKinematic ? 2 : 1, 0));
        scene->addActor(*zone);
        PxRigidDynamic* mover = physics->createRigidDynamic(PxTransform(PxVec3(-4, 0, 0)));
        mover->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
        PxShape* moverShape = mover->createShape(PxSphereGeometry(0.5f), *material, c.moverIsTrigger ? sensing : solid);
        moverShape->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 2, 0));
        scene->addActor(*mover);
        for (int i = 1; i <= 80; ++i)
        {
            // The mover goes from -4 to 4 in 80 steps of 0.1. With a radius of 0.5 against a half
            // width of 1 it overlaps the zone between -1.5 and 1.5, so it both enters and leaves.
            // The target has to be set again before every step, as it holds for one only.
            mover->setKinematicTarget(PxTransform(PxVec3(-4 + 0.1f * PxReal(i), 0, 0)));
            Step();
        }
        EXPECT_NEAR(mover->getGlobalPose().p.x, 4, 1e-3f) << "nothing stopped the mover";
        EXPECT_TRUE(reports.contacts.empty()) << "a kinematic body touched a body that does not move by the solver";
        ASSERT_EQ(reports.triggers.size(), c.triggers);
        if (c.triggers == 2)
        {
            EXPECT_EQ(reports.triggers[0].status, PxPairFlag::eNOTIFY_TOUCH_FOUND);
            EXPECT_EQ(reports.triggers[1].status, PxPairFlag::eNOTIFY_TOUCH_LOST);
            // Which side is named as the trigger depends on the shape's flags and not on which
            // actor moved, so the expected shapes swap with the case.
            EXPECT_EQ(reports.triggers[0].triggerShape, c.moverIsTrigger ? moverShape : zoneShape);
            EXPECT_EQ(reports.triggers[0].otherShape, c.moverIsTrigger ? zoneShape : moverShape);
        }
        mover->release();
        zone->release();
    }
}

// A body with a solid box and a large trigger sphere: the box carries it,
// the sphere only senses (the ground, and a ball falling through it).
TEST_F(PhysicsWorld, ATriggerShapeOfABodyWithSolidShapesSensesButNeverPushes)
{
    Ground();
    PxRigidDynamic* body = Box(PxVec3(0, 0.5f, 0));
    PxShape* solid = nullptr;
    body->getShapes(&solid, 1, 0);
    PxShape* sensor = body->createShape(PxSphereGeometry(2), *material, PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    sensor->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 2, 0));
    // The body's mass was set for the box alone, so it is worked out again once the sensor has
    // been added.
    PxRigidBodyExt::updateMassAndInertia(*body, 1.0f);
    PxRigidDynamic* ball = physics->createRigidDynamic(PxTransform(PxVec3(1, 4.5f, 0)));
    PxShape* ballShape = ball->createShape(PxSphereGeometry(0.2f), *material);
    ballShape->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 2, 0));
    PxRigidBodyExt::updateMassAndInertia(*ball, 1.0f);
    scene->addActor(*ball);
    // The ball falls 2.5 m through the sensor before it meets the box's top.
    PxReal lastVy = 0;
    bool slowedInTheSensor = false;
    for (int i = 0; i < 30 && ball->getGlobalPose().p.y > 1.3f; ++i)
    {
        Step();
        const PxReal vy = ball->getLinearVelocity().y;
        slowedInTheSensor = slowedInTheSensor || vy > lastVy + 1e-3f;
        lastVy = vy;
    }
    EXPECT_FALSE(slowedInTheSensor) << "the trigger sphere pushed the ball";
    Step(60);
    EXPECT_NEAR(body->getGlobalPose().p.y, 0.5f, 0.01f) << "the body rests on its box, not on its trigger";
    int groundEnters = 0, ballEnters = 0;
    for (const PxTriggerPair& t : reports.triggers)
    {
        EXPECT_EQ(t.triggerShape, sensor);
        EXPECT_EQ(t.triggerActor, body);
        if (t.status != PxPairFlag::eNOTIFY_TOUCH_FOUND)
            continue;
        // Whatever is not the ball counts as ground. If the sensor also reported the body's own
        // solid box, the count would go above 1 and the check below would fail.
        groundEnters += t.otherActor != ball;
        ballEnters += t.otherActor == ball;
    }
    EXPECT_EQ(groundEnters, 1);
    EXPECT_EQ(ballEnters, 1);
    // The box itself still makes contacts with the ground, and rays see both shapes.
    bool boxOnGround = false;
    for (const auto& c : reports.contacts)
    {
        EXPECT_TRUE(c.shapes[0] != sensor && c.shapes[1] != sensor) << "the trigger made a contact";
        boxOnGround = boxOnGround || c.shapes[0] == solid || c.shapes[1] == solid;
    }
    EXPECT_TRUE(boxOnGround);
    PxRaycastBuffer hit;
    // The ray runs along x at the height of the sensor's centre and meets the sphere of radius 2
    // at x = -2, which is 3 m from its start and well before the box at -0.5. The sensor is found
    // because it carries the scene query flag beside the trigger flag.
    ASSERT_TRUE(scene->raycast(PxVec3(-5, 0.5f, 0), PxVec3(1, 0, 0), 10, hit));
    EXPECT_EQ(hit.block.shape, sensor);
    EXPECT_NEAR(hit.block.distance, 3, 1e-3f);
}

TEST_F(PhysicsWorld, ContactPointsAreAtMostSixteenAndCarryTheSolverImpulse)
{
    Ground();
    PxRigidDynamic* box = Box(PxVec3(0, 0.5f, 0));
    Step(30);
    ASSERT_FALSE(reports.contacts.empty());
    // The last report is used because the box has settled by then; the impulses of the first steps
    // may still contain the landing.
    const auto& last = reports.contacts.back();
    EXPECT_LE(last.count, PX_MAX_PAIR_CONTACTS);
    ASSERT_FALSE(last.points.empty());
    EXPECT_TRUE(last.flags & PxContactPairFlag::eINTERNAL_HAS_IMPULSES);
    PxVec3 impulse;
    for (const auto& p : last.points)
    {
        impulse += p.impulse;
        // The sign of the normal depends on which shape comes first in the pair, so only its size
        // along y is checked.
        EXPECT_NEAR(std::fabs(p.normal.y), 1.0f, 1e-3f);
        EXPECT_NEAR(p.position.y, 0.0f, 0.02f);
        EXPECT_LE(p.separation, 0.02f);
    }
    // At rest the plane carries the box's weight each step.
    EXPECT_NEAR(impulse.magnitude(), box->getMass() * 9.81f * 0.02f, 0.05f);
}

// Bodies of three boxes in a row tumbling onto the ground: the shapes' points
// share one manifold of the simulation, yet each pair reports only its own,
// on its own box.
TEST_F(PhysicsWorld, EachShapeOfABodyReportsItsOwnPoints)
{
    Ground();
    std::vector<PxRigidDynamic*> bodies;
    for (int n = 0; n < 4; ++n)
    {
        // The bodies are 8 m apart and 3 m long, and each has its own height, turn and spin, so
        // they land in different ways without being placed in each other's reach. The rotation
        // axis already has unit length, as 0.36 + 0.64 = 1.
        PxRigidDynamic* body = physics->createRigidDynamic(PxTransform(PxVec3(PxReal(8 * n), 1.5f + n, 0), PxQuat(0.3f + 0.2f * PxReal(n), PxVec3(0.6f, 0, 0.8f))));
        for (int i = 0; i < 3; ++i)
        {
            PxShape* box = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material);
            box->setLocalPose(PxTransform(PxVec3(PxReal(i - 1), 0, 0)));
            box->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 2, 0));
        }
        PxRigidBodyExt::updateMassAndInertia(*body, 1.0f);
        body->setAngularVelocity(PxVec3(1, 2, PxReal(n)));
        scene->addActor(*body);
        bodies.push_back(body);
    }
    size_t points = 0;
    for (int step = 0; step < 150; ++step)
    {
        reports.clear();
        Step();
        for (const auto& c : reports.contacts)
        {
            // The ground may be on either side of a pair, so the body's own shape is found by
            // looking up the actor of the first one.
            const bool firstIsBody = std::find(bodies.begin(), bodies.end(), c.shapes[0]->getActor()) != bodies.end();
            const PxShape* own = firstIsBody ? c.shapes[0] : c.shapes[1];
            const PxRigidActor* body = own->getActor();
            const PxTransform pose = body->getGlobalPose() * own->getLocalPose();
            for (const auto& p : c.points)
            {
                ++points;
                // In the box's own space its surface is at 0.5, and 0.1 is left for penetration
                // and margins. The neighbouring box's centre is 1 m away, so most of its points
                // would be out of range if they were given to this pair.
                const PxVec3 local = pose.transformInv(p.position);
                EXPECT_LE(std::max(std::fabs(local.x), std::max(std::fabs(local.y), std::fabs(local.z))), 0.6f) << "step " << step;
            }
        }
    }
    // The checks above run only for points that were reported, so without this one a simulation
    // that reports nothing would pass.
    EXPECT_GT(points, 0u);
}

// A resting pair's manifold keeps the shapes its objects stood for from step
// to step; a body that gains or loses a shape while resting names each
// shape's own pair from then on.
TEST_F(PhysicsWorld, ARestingBodyThatGainsAndLosesAShapeReportsEachShapesOwnPair)
{
    PxRigidStatic* ground = Ground();
    PxShape* plane;
    ground->getShapes(&plane, 1);
    PxRigidDynamic* body = Box(PxVec3(0, 0.5f, 0));
    PxShape* first;
    body->getShapes(&first, 1);
    // The shapes of the pairs touching in the last step, the body's side
    // first, each checked to hold its points.
    auto touching = [&]() {
        std::vector<const PxShape*> shapes;
        for (const auto& c : reports.contacts)
        {
            if (c.events & PxPairFlag::eNOTIFY_TOUCH_LOST)
                continue;
            EXPECT_TRUE(c.shapes[0] == plane || c.shapes[1] == plane);
            const PxShape* own = c.shapes[0] == plane ? c.shapes[1] : c.shapes[0];
            EXPECT_FALSE(c.points.empty());
            const PxTransform pose = body->getGlobalPose() * own->getLocalPose();
            for (const auto& p : c.points)
            {
                const PxVec3 local = pose.transformInv(p.position);
                EXPECT_LE(std::max(std::fabs(local.x), std::max(std::fabs(local.y), std::fabs(local.z))), 0.6f);
            }
            shapes.push_back(own);
        }
        // The order of the pairs in a step is not under test, so the shapes are sorted by address;
        // the expected list of two is sorted the same way.
        std::sort(shapes.begin(), shapes.end());
        return shapes;
    };
    // Settling first, then clearing and making one more step leaves the reports of exactly one
    // step at rest. Every stage below does the same after it has changed the shapes.
    Step(30);
    reports.clear();
    Step();
    EXPECT_EQ(touching(), std::vector<const PxShape*>{first});

    // The second box covers 1.0 to 2.0 along the body's x axis and the first -0.5 to 0.5, so there
    // is a gap between them and each rests on the ground with its own points.
    PxShape* second = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material);
    second->setLocalPose(PxTransform(PxVec3(1.5f, 0, 0)));
    second->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 2, 0));
    PxRigidBodyExt::updateMassAndInertia(*body, 1.0f);
    Step(30);
    reports.clear();
    Step();
    std::vector<const PxShape*> both{first, second};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(touching(), both);

    // The remaining shape at the centre of mass is the body's shape again.
    body->detachShape(*first);
    PxRigidBodyExt::updateMassAndInertia(*body, 1.0f);
    Step(30);
    reports.clear();
    Step();
    EXPECT_EQ(touching(), std::vector<const PxShape*>{second});

    // Its lone shape given up and another one taken: the same two objects
    // meet again, through another shape.
    body->detachShape(*second);
    // This step runs while the body has no shape at all. It lets the simulation see the body
    // without its old shape before the new one arrives, which is the case meant here.
    Step();
    PxShape* third = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material);
    third->setSimulationFilterData(PxFilterData(kWantAllReports, 0, 2, 0));
    PxRigidBodyExt::updateMassAndInertia(*body, 1.0f);
    Step(30);
    reports.clear();
    Step();
    EXPECT_EQ(touching(), std::vector<const PxShape*>{third});
}

// Point i has the impulse i + 1 and the separation -i, so each output shows which input it came
// from, and no input impulse is 0, which is the value expected for a dropped one.
TEST(PhysXContactPair, ExtractContactsCapsAtTheBufferAndDropsImpulsesThePairDoesNotCarry)
{
    PxContactPairPoint points[20];
    for (PxU32 i = 0; i < 20; ++i)
        points[i].impulse = PxVec3(0, PxReal(i + 1), 0), points[i].separation = -PxReal(i);
    PxContactPair pair;
    pair.points = points;
    pair.contactCount = 20;
    PxContactPairPoint out[16];
    struct Case
    {
        PxU16 flags;
        PxU32 size;
        PxU32 expected;
        bool impulses;
    } cases[] = {{0, 16, 16, false}, {PxContactPairFlag::eINTERNAL_HAS_IMPULSES, 16, 16, true}, {PxContactPairFlag::eINTERNAL_HAS_IMPULSES, 3, 3, true}, {0, 0, 0, false}};
    for (const Case& c : cases)
    {
        pair.flags = c.flags;
        // The result is the smaller of the pair's 20 points and the given room: 16, 16, 3 and 0.
        // Without the flag the impulses come back as zero although the source points have them.
        EXPECT_EQ(pair.extractContacts(out, c.size), c.expected);
        for (PxU32 i = 0; i < c.expected; ++i)
        {
            EXPECT_EQ(out[i].separation, -PxReal(i));
            EXPECT_EQ(out[i].impulse.y, c.impulses ? PxReal(i + 1) : 0.0f);
        }
    }
}

// With 0.2 and 0.8 the four modes give different results: average 0.5, min 0.2, multiply 0.16 and
// max 0.8. So the result alone tells which mode was used; min with multiply, for example, gives
// 0.16. The second call swaps the sides and must give the same.
TEST(PhysXMaterials, CombineModesTheLargerModeWins)
{
    using kit::CombineMaterials;
    struct Case
    {
        PxCombineMode::Enum a, b;
        PxReal expected;
    } cases[] = {
        {PxCombineMode::eAVERAGE, PxCombineMode::eAVERAGE, 0.5f},  {PxCombineMode::eAVERAGE, PxCombineMode::eMIN, 0.2f},
        {PxCombineMode::eMIN, PxCombineMode::eMULTIPLY, 0.16f},    {PxCombineMode::eMULTIPLY, PxCombineMode::eMAX, 0.8f},
        {PxCombineMode::eMAX, PxCombineMode::eAVERAGE, 0.8f},      {PxCombineMode::eMIN, PxCombineMode::eMIN, 0.2f},
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(CombineMaterials(0.2f, c.a, 0.8f, c.b), c.expected, 1e-6f) << c.a << " " << c.b;
        EXPECT_NEAR(CombineMaterials(0.8f, c.b, 0.2f, c.a), c.expected, 1e-6f) << "order of the pair does not matter";
    }
}

TEST_F(PhysicsWorld, ContactPointsCarryTheCombinedValuesOfAlikeAndUnlikeMaterials)
{
    // Objects whose shapes all have the scene's first materials combine
    // through their own values, the others through the callback; both give
    // the points the values the modes say, and so do new points after a
    // material changed.
    struct Case
    {
        PxCombineMode::Enum mode;
    } cases[] = {{PxCombineMode::eAVERAGE}, {PxCombineMode::eMIN}, {PxCombineMode::eMULTIPLY}, {PxCombineMode::eMAX}};
    for (const Case& c : cases)
    {
        PxSceneDesc desc(physics->getTolerancesScale());
        desc.gravity = PxVec3(0, -9.81f, 0);
        desc.filterShader = Shader();
        desc.cpuDispatcher = &dispatcher;
        // Each mode gets a scene of its own, since the result may depend on which materials a
        // scene met first. It is stepped directly below, because the fixture's step drives the
        // fixture's scene.
        PxScene* own = physics->createScene(desc);
        PxMaterial* alike = physics->createMaterial(0.5f, 0.5f, 0.2f);
        alike->setFrictionCombineMode(c.mode);
        alike->setRestitutionCombineMode(c.mode);
        PxMaterial* unlike = physics->createMaterial(0.9f, 0.9f, 0.6f);
        // A plane's normal points along its local x axis, so a quarter turn about z makes it point
        // up.
        PxRigidStatic* ground = physics->createRigidStatic(PxTransform(PxVec3(), PxQuat(1.5707964f, PxVec3(0, 0, 1))));
        ground->createShape(PxPlaneGeometry(), *alike);
        own->addActor(*ground);
        PxRigidDynamic* boxes[2] = {};
        PxMaterial* boxMaterials[2] = {alike, unlike};
        for (int i = 0; i < 2; ++i)
        {
            boxes[i] = physics->createRigidDynamic(PxTransform(PxVec3(3.0f * PxReal(i), 0.52f, 0)));
            boxes[i]->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *boxMaterials[i]);
            PxRigidBodyExt::updateMassAndInertia(*boxes[i], 1);
            own->addActor(*boxes[i]);
        }
        btCollisionDispatcher& pairs = *static_cast<kit::KitScene*>(own)->m_Dispatcher;
        // Every point between the ground and box `i` carries the values.
        auto expectPoints = [&](int i, PxReal friction, PxReal restitution, const char* what) {
            // The simulation's bodies carry the actor's core as their user pointer, which is how a
            // manifold is matched to box i. Manifolds with the core on neither side are skipped,
            // and the count of points seen keeps the check from passing on none.
            const kit::ActorCore* core = kit::CoreOf(*boxes[i]);
            int seen = 0;
            for (int k = 0; k < pairs.getNumManifolds(); ++k)
            {
                const btPersistentManifold* m = pairs.getManifoldByIndexInternal(k);
                if (m->getBody0()->getUserPointer() != core && m->getBody1()->getUserPointer() != core)
                    continue;
                for (int j = 0; j < m->getNumContacts(); ++j, ++seen)
                {
                    EXPECT_NEAR(m->getContactPoint(j).m_combinedFriction, friction, 1e-5f) << what << ", mode " << c.mode;
                    EXPECT_NEAR(m->getContactPoint(j).m_combinedRestitution, restitution, 1e-5f) << what << ", mode " << c.mode;
                }
            }
            EXPECT_GT(seen, 0) << what << ": the box rests on the ground";
        };
        auto settle = [&] {
            for (int i = 0; i < 20; ++i)
            {
                own->simulate(0.02f);
                own->fetchResults(true);
            }
        };
        settle();
        expectPoints(0, kit::CombineMaterials(0.5f, c.mode, 0.5f, c.mode), kit::CombineMaterials(0.2f, c.mode, 0.2f, c.mode), "alike");
        // The second material keeps the average mode, and every mode in the table is at least as
        // strong, so the case's mode decides. For multiply the expected values are 0.5 * 0.9 =
        // 0.45 and 0.2 * 0.6 = 0.12.
        expectPoints(1, kit::CombineMaterials(0.5f, c.mode, 0.9f, PxCombineMode::eAVERAGE), kit::CombineMaterials(0.2f, c.mode, 0.6f, PxCombineMode::eAVERAGE), "unlike");
        // The shared material changes; the box is lifted so that it meets
        // the ground with new points.
        alike->setDynamicFriction(0.3f);
        boxes[0]->setGlobalPose(PxTransform(PxVec3(0, 1.0f, 0)));
        settle();
        // Only the dynamic friction was changed and the static one is still 0.5, so 0.3 here shows
        // that the combined value follows the dynamic one. The restitution must be as before.
        expectPoints(0, kit::CombineMaterials(0.3f, c.mode, 0.3f, c.mode), kit::CombineMaterials(0.2f, c.mode, 0.2f, c.mode), "changed");
        own->release();
        alike->release();
        unlike->release();
    }
}

TEST_F(PhysicsWorld, AMaterialReleasedWhileAShapeNamesItIsNotReadWhenMaterialsChange)
{
    // The scene looks at its objects' materials again after any material
    // changed; a released one is gone (the sanitizer build sees a read).
    PxMaterial* gone = physics->createMaterial(0.3f, 0.3f, 0);
    // The sphere floats far from everything with gravity off, so it makes no contacts. The only
    // reason for the scene to look at its material is the change made to another one below.
    PxRigidDynamic* floating = physics->createRigidDynamic(PxTransform(PxVec3(0, 10, 0)));
    floating->createShape(PxSphereGeometry(0.5f), *gone);
    floating->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    scene->addActor(*floating);
    Step();
    gone->release();
    // The order matters: the material is released first, then a different one changes, and the
    // next step makes the scene look at its objects again while the shape still names the released
    // one.
    material->setDynamicFriction(0.4f);
    Step(2);
    EXPECT_NEAR(floating->getGlobalPose().p.y, 10, 1e-4f);
}

TEST_F(PhysicsWorld, AMaterialReleasedWhileAShapeNamesItStaysWithThatShapeUntilTheShapeGoes)
{
    // The maker lets go of the box's material while the box falls: the
    // physics lists it no more, but the contacts the box makes on landing
    // still combine its values (a freed material would be read here), and it
    // goes with the box (the fixture checks that nothing is left).
    Ground();
    PxMaterial* own = physics->createMaterial(0.2f, 0.2f, 0);
    own->setFrictionCombineMode(PxCombineMode::eMIN);
    PxRigidDynamic* box = Box(PxVec3(0, 2, 0));
    PxShape* shape = nullptr;
    ASSERT_EQ(box->getShapes(&shape, 1, 0), 1u);
    shape->setMaterials(&own, 1);
    // The number is taken while the material is still listed. It has to drop by one at the
    // release, although the shape keeps the material alive, and must not drop again when the box
    // goes at the end.
    const PxU32 listed = physics->getNbMaterials();
    own->release();
    EXPECT_EQ(physics->getNbMaterials(), listed - 1);
    Step(100);
    EXPECT_NEAR(box->getGlobalPose().p.y, 0.5f, 0.02f);
    const btCollisionDispatcher& pairs = *static_cast<kit::KitScene*>(scene)->m_Dispatcher;
    int seen = 0;
    for (int k = 0; k < pairs.getNumManifolds(); ++k)
    {
        const btPersistentManifold* m = pairs.getManifoldByIndexInternal(k);
        for (int j = 0; j < m->getNumContacts(); ++j, ++seen)
            EXPECT_NEAR(m->getContactPoint(j).m_combinedFriction, 0.2f, 1e-5f) << "the lower of 0.6 and the box's 0.2";
    }
    EXPECT_GT(seen, 0) << "the box rests on the ground";
    box->release();
    EXPECT_EQ(physics->getNbMaterials(), listed - 1);
}

TEST_F(PhysicsWorld, TheCombinedFrictionDecidesHowFarABoxSlides)
{
    // A box with friction 1 slides on ground of friction 0: with min it
    // glides on, with max it stops within a metre.
    struct Case
    {
        PxCombineMode::Enum mode;
        bool stops;
    } cases[] = {{PxCombineMode::eMIN, false}, {PxCombineMode::eMAX, true}, {PxCombineMode::eMULTIPLY, false}};
    PxMaterial* ice = physics->createMaterial(0, 0, 0);
    PxMaterial* rubber = physics->createMaterial(1, 1, 0);
    PxRigidStatic* ground = physics->createRigidStatic(PxTransform(PxVec3(0, 0, 0), PxQuat(1.5707964f, PxVec3(0, 0, 1))));
    ground->createShape(PxPlaneGeometry(), *ice);
    scene->addActor(*ground);
    for (const Case& c : cases)
    {
        // The ice keeps its average mode, so the mode set on the rubber decides for the pair. It
        // is set before the box exists, so all its contact points are made with this mode.
        rubber->setFrictionCombineMode(c.mode);
        PxRigidDynamic* box = physics->createRigidDynamic(PxTransform(PxVec3(0, 0.5f, 0)));
        box->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *rubber);
        PxRigidBodyExt::updateMassAndInertia(*box, 1);
        scene->addActor(*box);
        Step(5);
        box->setLinearVelocity(PxVec3(4, 0, 0));
        Step(100);
        // Min and multiply both give a friction of 0, so at 4 m/s the box covers about 8 m in two
        // seconds. Max gives 1, and the box stops after 16 / (2 * 9.81), about 0.8 m. The bounds
        // of 6 and 1.5 leave room on both sides.
        PxReal x = box->getGlobalPose().p.x;
        if (c.stops)
            EXPECT_LT(x, 1.5f) << "mode " << c.mode;
        else
            EXPECT_GT(x, 6.0f) << "mode " << c.mode;
        box->release();
    }
}

TEST_F(PhysicsWorld, ABouncyMaterialBouncesOnlyAboveTheBounceThreshold)
{
    PxMaterial* bouncy = physics->createMaterial(0.5f, 0.5f, 1.0f);
    bouncy->setRestitutionCombineMode(PxCombineMode::eMAX);
    Ground();
    PxRigidDynamic* ball = physics->createRigidDynamic(PxTransform(PxVec3(0, 2, 0)));
    ball->createShape(PxSphereGeometry(0.5f), *bouncy);
    PxRigidBodyExt::updateMassAndInertia(*ball, 1);
    scene->addActor(*ball);
    // The highest the ball gets after it first touched down from 2 m.
    auto highestAfterLanding = [&] {
        ball->setGlobalPose(PxTransform(PxVec3(0, 2, 0)));
        ball->setLinearVelocity(PxVec3());
        PxReal highest = 0;
        bool landed = false;
        for (int i = 0; i < 100; ++i)
        {
            Step();
            PxReal y = ball->getGlobalPose().p.y;
            // Heights count only after the ball has been near its resting height of 0.5. Otherwise
            // the start at 2 m would be the highest point of every run, with or without a bounce.
            landed = landed || y < 0.6f;
            if (landed)
                highest = std::max(highest, y);
        }
        return highest;
    };
    EXPECT_GT(highestAfterLanding(), 1.5f) << "the ball bounced back up";
    // The ball lands at about 5.4 m/s, far below this threshold, so the same fall with the same
    // material must now end without a bounce.
    scene->setBounceThresholdVelocity(100);
    EXPECT_LT(highestAfterLanding(), 0.7f) << "below the threshold there is no bounce";
}

TEST_F(PhysicsWorld, AKinematicTargetMovesTheBodyAndPushesADynamicBox)
{
    Ground();
    PxRigidDynamic* pusher = physics->createRigidDynamic(PxTransform(PxVec3(-2, 0.5f, 0)));
    pusher->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material);
    pusher->setRigidDynamicFlag(PxRigidBodyFlag::eKINEMATIC, true);
    scene->addActor(*pusher);
    PxRigidDynamic* box = Box(PxVec3(0, 0.5f, 0));
    Step(10);
    for (int i = 1; i <= 50; ++i)
    {
        // The pusher moves 0.04 per step, which is 2 m/s, and ends at x = 0 with its front at 0.5.
        // The box, 0.5 from centre to side, must then be at about 1.0 or further, so 0.8 is a
        // loose bound.
        pusher->setKinematicTarget(PxTransform(PxVec3(-2 + 0.04f * PxReal(i), 0.5f, 0)));
        Step();
    }
    EXPECT_NEAR(pusher->getGlobalPose().p.x, 0.0f, 1e-4f) << "the target is where the body is after the step";
    EXPECT_NEAR(pusher->getGlobalPose().p.y, 0.5f, 1e-4f) << "kinematic bodies do not fall";
    EXPECT_GT(box->getGlobalPose().p.x, 0.8f) << "the box was pushed ahead";
    PxTransform t;
    EXPECT_FALSE(pusher->getKinematicTarget(t)) << "a target holds for one step";
}

TEST_F(PhysicsWorld, DisabledGravityAndForceModesAct)
{
    PxRigidDynamic* box = Box(PxVec3(0, 10, 0));
    box->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    box->setMass(2);
    struct Case
    {
        PxForceMode::Enum mode;
        PxReal expectedVelocity;  // after one 0.02 s step, from rest, of 10 units along x
    } cases[] = {{PxForceMode::eFORCE, 10 / 2.0f * 0.02f}, {PxForceMode::eIMPULSE, 10 / 2.0f}, {PxForceMode::eVELOCITY_CHANGE, 10},
                 {PxForceMode::eACCELERATION, 10 * 0.02f}};
    for (const Case& c : cases)
    {
        // The velocity is cleared for each case so that the values do not add up. With a mass of 2
        // the four modes give 0.1, 5, 10 and 0.2, so no two of them can be confused.
        box->setLinearVelocity(PxVec3());
        box->addForce(PxVec3(10, 0, 0), c.mode);
        Step();
        EXPECT_NEAR(box->getLinearVelocity().x, c.expectedVelocity, 1e-3f) << "mode " << c.mode;
        EXPECT_NEAR(box->getLinearVelocity().y, 0, 1e-5f);
    }
}

TEST_F(PhysicsWorld, NonFiniteValuesAreRefusedAndLeaveTheBodyUnchanged)
{
    PxRigidDynamic* box = Box(PxVec3(1, 2, 3));
    box->setLinearVelocity(PxVec3(1, 0, 0));
    PxShape* shape;
    box->getShapes(&shape, 1);
    const PxTransform pose = box->getGlobalPose();
    struct Case
    {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"pose", [&] { box->setGlobalPose(PxTransform(PxVec3(kNaN, 0, 0))); }},
        {"rotation", [&] { box->setGlobalPose(PxTransform(PxVec3(), PxQuat(kInf, 0, 0, 1))); }},
        {"velocity", [&] { box->setLinearVelocity(PxVec3(0, kInf, 0)); }},
        {"angular velocity", [&] { box->setAngularVelocity(PxVec3(0, kNaN, 0)); }},
        {"force", [&] { box->addForce(PxVec3(kNaN, 0, 0)); }},
        {"torque", [&] { box->addTorque(PxVec3(0, 0, kInf), PxForceMode::eIMPULSE); }},
        {"mass", [&] { box->setMass(kNaN); }},
        {"inertia", [&] { box->setMassSpaceInertiaTensor(PxVec3(kInf, 1, 1)); }},
        {"kinematic target", [&] { box->setKinematicTarget(PxTransform(PxVec3(kNaN, 0, 0))); }},
        {"shape pose", [&] { shape->setLocalPose(PxTransform(PxVec3(0, kNaN, 0))); }},
        {"geometry", [&] { EXPECT_FALSE(shape->setGeometry(PxBoxGeometry(kNaN, 1, 1))); }},
        {"damping", [&] { box->setLinearDamping(kInf); }},
    };
    for (const Case& c : cases)
    {
        // The list is emptied before every call, so an error left by an earlier case cannot stand
        // in for one that was not reported. The body's values are compared once, after all calls,
        // and so cover the whole table.
        errors.entries.clear();
        c.call();
        EXPECT_TRUE(Error(PxErrorCode::eINVALID_PARAMETER)) << c.what;
    }
    EXPECT_EQ(box->getGlobalPose().p, pose.p);
    EXPECT_EQ(box->getLinearVelocity(), PxVec3(1, 0, 0));
    EXPECT_NEAR(box->getMass(), 1.0f, 1e-4f);
    EXPECT_EQ(shape->getLocalPose().p, PxVec3());
    PxBoxGeometry g;
    ASSERT_TRUE(shape->getBoxGeometry(g));
    EXPECT_EQ(g.halfExtents, PxVec3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(physics->createRigidDynamic(PxTransform(PxVec3(kNaN, 0, 0))), nullptr);
    EXPECT_EQ(box->createShape(PxSphereGeometry(kInf), *material), nullptr);
    // Stepping afterwards shows that no refused value got into the simulation by a way the getters
    // do not show.
    Step(5);
    EXPECT_TRUE(box->getGlobalPose().p.isFinite());
}

TEST_F(PhysicsWorld, ABodyInASceneBeforeItHasShapesCanBeMovedAndGetsThemLater)
{
    PxRigidDynamic* body = physics->createRigidDynamic(PxTransform(PxVec3(0, 5, 0)));
    scene->addActor(*body);
    body->setGlobalPose(PxTransform(PxVec3(0, 1, 0)));
    Step();
    body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material);
    PxRigidBodyExt::updateMassAndInertia(*body, 1);
    Ground();
    Step(60);
    EXPECT_NEAR(body->getGlobalPose().p.y, 0.5f, 0.01f);
}

TEST_F(PhysicsWorld, StoredOnlyValuesComeBackAsSet)
{
    PxRigidDynamic* box = Box(PxVec3(0, 2, 0));
    box->setSolverIterationCounts(12, 3);
    box->setMaxDepenetrationVelocity(4.5f);
    box->setSleepThreshold(0.02f);
    box->setMaxAngularVelocity(50);
    PxU32 p, v;
    box->getSolverIterationCounts(p, v);
    EXPECT_EQ(p, 12u);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(box->getMaxDepenetrationVelocity(), 4.5f);
    EXPECT_EQ(box->getSleepThreshold(), 0.02f);
    EXPECT_EQ(box->getMaxAngularVelocity(), 50.0f);
}

TEST_F(PhysicsWorld, MaxAngularVelocityIsEnforcedAfterTheStep)
{
    PxRigidDynamic* box = Box(PxVec3(0, 10, 0));
    box->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    box->setMaxAngularVelocity(2);
    box->setAngularVelocity(PxVec3(0, 30, 0));
    Step();
    // The spin starts at 30, so reading 2 after one step shows that the limit cuts the velocity
    // down to its own size.
    EXPECT_NEAR(box->getAngularVelocity().magnitude(), 2.0f, 1e-3f);
}

TEST_F(PhysicsWorld, MassAndInertiaFollowTheShapes)
{
    PxRigidDynamic* body = physics->createRigidDynamic(PxTransform(PxVec3(0, 5, 0)));
    body->createShape(PxBoxGeometry(1, 0.5f, 0.5f), *material);  // 2 x 1 x 1
    PxShape* ball = body->createShape(PxSphereGeometry(0.5f), *material);
    ball->setLocalPose(PxTransform(PxVec3(2, 0, 0)));
    ASSERT_TRUE(PxRigidBodyExt::updateMassAndInertia(*body, 2.0f));
    // With a density of 2 the box has a volume of 2 and a mass of 4, and the ball a mass of about
    // 1.047. The ball sits 2 m from the box's centre, so the common centre lies at 2 * 1.047 /
    // 5.047, about 0.415.
    const PxReal boxMass = 4, ballMass = 2 * 4.0f / 3.0f * 3.14159265f * 0.125f;
    EXPECT_NEAR(body->getMass(), boxMass + ballMass, 1e-3f);
    EXPECT_NEAR(body->getCMassLocalPose().p.x, 2 * ballMass / (boxMass + ballMass), 1e-3f);
    ASSERT_TRUE(PxRigidBodyExt::setMassAndUpdateInertia(*body, 10.0f));
    EXPECT_NEAR(body->getMass(), 10.0f, 1e-4f);
    PxVec3 inertia = body->getMassSpaceInertiaTensor();
    EXPECT_GT(inertia.x, 0);
    EXPECT_GT(inertia.y, 0);
    EXPECT_GT(inertia.z, 0);
    // The pose of the actor stays where it was set although the centre moved.
    EXPECT_NEAR(body->getGlobalPose().p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(body->getGlobalPose().p.y, 5.0f, 1e-5f);
    body->release();
}

TEST_F(PhysicsWorld, ActorsAreListedByTypeAndLeaveTheirScene)
{
    PxRigidStatic* ground = Ground();
    PxRigidDynamic* a = Box(PxVec3(0, 1, 0));
    Box(PxVec3(0, 3, 0));
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_STATIC), 1u);
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_DYNAMIC), 2u);
    // The cloth flag adds nothing, as there is no cloth in the scene: 1 static and 2 dynamic
    // actors give 3.
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_STATIC | PxActorTypeSelectionFlag::eRIGID_DYNAMIC | PxActorTypeSelectionFlag::eCLOTH), 3u);
    PxActor* buffer[4] = {};
    EXPECT_EQ(scene->getActors(PxActorTypeSelectionFlag::eRIGID_STATIC, buffer, 4), 1u);
    EXPECT_EQ(buffer[0], ground);
    scene->removeActor(*a);
    EXPECT_EQ(a->getScene(), nullptr);
    EXPECT_EQ(scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_DYNAMIC), 1u);
    // The scene is stepped while the removed box still exists outside it. The statistics read
    // afterwards must count only the ground and the remaining box.
    Step(3);
    a->release();
    PxSimulationStatistics stats;
    scene->getSimulationStatistics(stats);
    EXPECT_EQ(stats.nbStaticBodies, 1u);
    EXPECT_EQ(stats.nbDynamicBodies, 1u);
    EXPECT_EQ(stats.nbShapes[PxGeometryType::eBOX], 1u);
    EXPECT_EQ(stats.nbShapes[PxGeometryType::ePLANE], 1u);
}

TEST_F(PhysicsWorld, DetachingAShapeEndsItsPairs)
{
    Ground();
    PxRigidDynamic* body = Box(PxVec3(0, 0.5f, 0));
    PxShape* extra = body->createShape(PxSphereGeometry(0.25f), *material);
    extra->setLocalPose(PxTransform(PxVec3(0, 1, 0)));
    EXPECT_EQ(body->getNbShapes(), 2u);
    Step(5);
    PxShape* first;
    body->getShapes(&first, 1);
    // With the box gone, the body hangs from a sphere whose centre is 1 m above the body's origin.
    // The sphere rests with its centre at 0.25, so the origin ends up below the ground, at 0.25 -
    // 1 = -0.75.
    body->detachShape(*first);
    EXPECT_EQ(body->getNbShapes(), 1u);
    reports.clear();
    Step(40);
    // The sphere (now the only shape) falls to the ground and touches it.
    EXPECT_NEAR(body->getGlobalPose().p.y, -0.75f, 0.02f);
    ASSERT_FALSE(reports.contacts.empty());
    EXPECT_TRUE(reports.contacts[0].shapes[0] == extra || reports.contacts[0].shapes[1] == extra);
}
} // namespace
} // namespace korvipx_test
