// The particle system component on game objects made in code, driven on the
// test's frame delta with a seeded generator: the module's hooks, manager
// membership and counts, playback states, the update phases (delta 0, the
// inactive-system pass, ray budgets, speed 0, catch-up, death at age 100),
// emission placement and limits, script access ranges, procedural support,
// bounds, prewarm precision and culling catch-up lengths.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include <cmath>
#include <limits>
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Camera/SharedRendererData.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IParticleSystem.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Null device that notes the fence numbers it is asked to wait for and returns at once, so a
    // test can count the waits as well as see which fence they were for.
    class FenceCountingDevice : public GfxDeviceNull
    {
    public:
        void WaitOnCPUFence(unsigned int fence) override { waited.push_back(fence); }
        std::vector<unsigned int> waited;
    };

    // A quality level of the test's own with the given particle raycast budget.
    struct ScopedRaycastBudget
    {
        // The member order matters: quality is declared before slot, so the object exists when
        // slot's initializer receives it. Swapping the two declarations would hand slot an
        // uninitialised pointer, whatever order this list is written in.
        explicit ScopedRaycastBudget(int budget) : quality(ProduceForTests<QualitySettings>()), slot(ManagerContext::kQualitySettings, quality)
        {
            quality->SetParticleRaycastBudget(budget);
        }
        ~ScopedRaycastBudget() { DestroySingleObject(quality); }
        QualitySettings* quality;
        ManagerSlotScope slot;
    };

    // A particle just born: remaining and start lifetime are equal, so its age is 0. The empty
    // braces zero what is not set below, velocity included, so a test that steps it sees no motion
    // of its own.
    ParticleSystemParticle Record(const Vector3f& position, float lifetime, float size = 1.0F)
    {
        ParticleSystemParticle r = {};
        r.position = position;
        r.startSize = Vector3f(size, size, size);
        r.startLifetime = lifetime;
        r.remainingLifetime = lifetime;
        r.color = ColorRGBA32(255, 255, 255, 255);
        return r;
    }

    // The emission's only burst: count particles at time in the cycle.
    void SetOneBurst(ParticleSystemEmissionData& data, float time, int32_t count)
    {
        data.burstCount = 1;
        data.burstTime[0] = time;
        // Count and maximum are made equal, which leaves no range to draw the burst size from;
        // tests can then expect an exact number of particles.
        data.burstParticleCount[0] = data.burstParticleCountMax[0] = count;
    }

    // Each particle's x is the slot it was added to, counting from 0 in an empty storage. After a
    // removal or a move, x therefore still tells which particle a slot holds.
    void FillPositions(ParticleSystemParticles& p, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const ParticleSystemParticle r = Record(Vector3f(float(i), 0.0F, 0.0F), 1.0F);
            p.AddParticles(&r, 1, Vector3f::zero);
        }
    }
}

// ---- Module and manager ---------------------------------------------------

TEST_F(ParticleSystemTest, ModuleInstallsItsHooks)
{
    ASSERT_NE(nullptr, GetIParticleSystem());
    // The player loop reaches the update only through these two callback slots, so a wrong or
    // empty slot would leave every system standing still without an error.
    EXPECT_EQ(&ParticleSystem::BeginUpdateAll, gPlayerLoopCallbacks.ParticlesBeginUpdateAll28);
    EXPECT_EQ(&ParticleSystem::EndUpdateAll, gPlayerLoopCallbacks.ParticlesEndUpdateAll35);
    EXPECT_TRUE(RenderCallbacks::Get().rendererCullingCallbacks[kRendererParticleSystem].IsRegistered(&ParticleSystem::RendererCullingOutputReady));
    EXPECT_TRUE(GlobalCallbacks::Get().didCompleteSceneLoad.IsRegistered(&ParticleSystemCleanupAfterLoad));
    EXPECT_EQ(32u, gParticleSystemManager->activeEmitters.capacity()) << "32 entries reserved at construction";
    const RTTI* rtti = Object::ClassIDToRTTI(198);
    ASSERT_NE(nullptr, rtti);
    EXPECT_NE(nullptr, rtti->factory);
}

// The fence must be used up by the first sync. After fence 7 is announced, three syncs follow, two
// direct and one through the interface, and the device may see a single wait, for 7.
TEST_F(ParticleSystemTest, TwoRenderJobSyncsWaitOnce)
{
    // GetUncheckedGfxDevice is asked only when a device exists; otherwise null is remembered and
    // put back at the end.
    GfxDevice* saved = IsGfxDevice() ? &GetUncheckedGfxDevice() : nullptr;
    FenceCountingDevice device;
    SetGfxDevice(&device);
    ParticleSystem::OnGeometryJobsScheduled(7);
    ParticleSystem::SyncRenderJobs();
    ParticleSystem::SyncRenderJobs();
    GetIParticleSystem()->SyncJobs();
    // The saved device goes back before the checks: a failing ASSERT returns from the test at
    // once, and the global would be left pointing at the local device after its destruction.
    SetGfxDevice(saved);
    ASSERT_EQ(1u, device.waited.size());
    EXPECT_EQ(7u, device.waited[0]);
}

// Two systems tell the phases apart: one that would emit if the begin phase ran (500 per second
// times 0.02 s is 10 particles a frame), and one without particles that the end phase has to drop.
TEST_F(ParticleSystemTest, CleanupAfterLoadWithZeroDeltaRunsOnlyTheEndPhase)
{
    ParticleSystem& playing = Make("Playing", 500.0F);
    playing.Play();
    ParticleSystem& fading = Make("Fading");
    fading.KeepUpdating();  // updating its (no) particles, emitting nothing
    ASSERT_EQ(2u, Active().size());
    FrameDelta() = 0.0F;
    ParticleSystemCleanupAfterLoad();
    EXPECT_FALSE(gParticleSystemManager->updateJobsPending) << "the begin phase did nothing";
    EXPECT_EQ(0u, playing.GetParticleCount()) << "nothing emitted";
    EXPECT_EQ(-1, fading.GetManagerIndex()) << "the end phase dropped the empty stopping system";
    EXPECT_FALSE(fading.IsPlaying());
    // The playing system was added first, so it keeps index 0 when the other one, at index 1, is
    // removed.
    EXPECT_EQ(0, playing.GetManagerIndex());
    FrameDelta() = 0.02F;
    ParticleSystemCleanupAfterLoad();
    EXPECT_GT(playing.GetParticleCount(), 0u) << "with a delta the begin phase emits";
}

// ---- Manager counts ---------------------------------------------------------

TEST_F(ParticleSystemTest, ManagerMembershipAddsOnceAndRemovesBySwapping)
{
    ParticleSystem& a = Make("A");
    ParticleSystem& b = Make("B");
    ParticleSystem& c = Make("C");
    a.AddToManager();
    // The second call must find the system already listed; a duplicate entry would have it updated
    // twice a frame and leave one entry behind after a removal.
    a.AddToManager();
    EXPECT_EQ(1u, Active().size());
    b.AddToManager();
    c.AddToManager();
    a.RemoveFromManager();
    ASSERT_EQ(2u, Active().size());
    EXPECT_EQ(&c, Active()[0]);
    EXPECT_EQ(0, c.GetManagerIndex());
    EXPECT_EQ(-1, a.GetManagerIndex());
    a.RemoveFromManager();
    EXPECT_EQ(2u, Active().size()) << "removing a non-member does nothing";
    b.RemoveFromManager();
    c.RemoveFromManager();
}

// The estimate is rate times lifetime plus the largest sum of bursts that can be alive together.
// With 5 s lives that is 10 * 5 = 50, plus 30 + 20 because the bursts are only 2 s apart, 100 in
// all.
TEST_F(ParticleSystemTest, MaxActiveParticlesAddsTheLargestBurstWindow)
{
    ParticleSystem& system = Make("Bursts", 10.0F, 5.0F);
    ParticleSystemEmissionData& data = system.GetEmissionModule().data;
    data.burstCount = 2;
    data.burstTime[0] = 0.0F;
    data.burstParticleCount[0] = data.burstParticleCountMax[0] = 30;
    data.burstTime[1] = 2.0F;
    data.burstParticleCount[1] = data.burstParticleCountMax[1] = 20;
    EXPECT_EQ(100u, system.CalculateMaxActiveParticles());
    system.GetInitialModule().startLifetime.SetScalar(1.0F);
    // With 1 s lives the first burst is gone before the second comes, so only the larger one
    // counts: 10 * 1 + 30 = 40.
    EXPECT_EQ(10u + 30u, system.CalculateMaxActiveParticles()) << "bursts 2 s apart no longer overlap";
}

// Storage is reserved on entering the manager, for the smaller of the estimate and the particle
// limit. The first system expects 10 * 10 = 100 particles but may hold 10, which rounds up to one
// step of 64.
TEST_F(ParticleSystemTest, EnteringTheManagerReservesForTheLimitInStepsOf64)
{
    ParticleSystem& system = Make("Limited", 10.0F, 10.0F);
    system.SetMaxNumParticles(10);
    system.AddToManager();
    EXPECT_EQ(64u, system.GetParticles().position.x.capacity());
    system.RemoveFromManager();
    ParticleSystem& large = Make("Large", 1000.0F, 100.0F);
    large.SetMaxNumParticles(1000000);
    large.AddToManager();
    // The estimate here is 1000 * 100 = 100000 and the limit a million, so the cap of 50000
    // decides. It is no multiple of 64: 781 steps give 49984, so 782 steps, 50048, are reserved.
    EXPECT_EQ(50048u, large.GetParticles().position.x.capacity()) << "at most 50000, rounded to 64";
    large.RemoveFromManager();
}

// The working limit is applied when the limit is asked for, not when it is stored, so a script
// reads back the number it set. The smaller of the request and the limit is the answer.
TEST_F(ParticleSystemTest, ParticleLimitAboveTheWorkingLimitIsCutOnceWithOneLine)
{
    ParticleSystem& system = Make();
    system.SetMaxNumParticles(std::numeric_limits<int>::max());
    LogCapture log;
    EXPECT_EQ(size_t(ParticleSystemParticles::kMaxWorkingParticles), system.LimitParticleCount(std::numeric_limits<size_t>::max()));
    system.LimitParticleCount(5);
    // The check is an upper bound: no line at all passes too, two lines do not.
    EXPECT_LE(log.Count("working limit"), 1u);
    EXPECT_EQ(std::numeric_limits<int>::max(), system.GetMaxNumParticles()) << "the stored value is kept";
    system.SetMaxNumParticles(-5);
    // A negative stored limit has to count as 0. Converted to an unsigned size as it stands, -5
    // would become a huge number and admit everything.
    EXPECT_EQ(0u, system.LimitParticleCount(100));
}

// ---- Playback -------------------------------------------------------------

TEST_F(ParticleSystemTest, StopWithoutParticlesClearsAtOnce)
{
    ParticleSystem& system = Make();
    system.Play();
    ASSERT_TRUE(system.IsPlaying());
    system.Stop();
    EXPECT_FALSE(system.IsPlaying());
    EXPECT_TRUE(system.IsStopped());
    EXPECT_TRUE(system.GetState().bounds.IsValid()) << "bounds were updated";
    system.RemoveFromManager();
}

// Stop has two stages when particles are alive: emission ends now, while the system stays in the
// manager and reports that it is playing until the last particle has died; only then is it dropped
// and stopped.
TEST_F(ParticleSystemTest, StopWithParticlesKeepsUpdatingUntilTheyDie)
{
    // At 50 per second and 0.02 s a frame about one particle is born per frame. Ten frames cover
    // 0.2 s, less than the 0.5 s lifetime, so the first ones are still alive at the Stop below.
    ParticleSystem& system = Make("Stopping", 50.0F, 0.5F);
    system.Play();
    for (int i = 0; i < 10; ++i)
        Frame();
    ASSERT_GT(system.GetParticleCount(), 0u);
    system.Stop();
    EXPECT_TRUE(system.IsPlaying()) << "stopping, not stopped";
    Frame();
    EXPECT_GE(system.GetManagerIndex(), 0);
    // Forty frames are 0.8 s, enough for the youngest particle's 0.5 s. The loop waits for the
    // system to leave the manager; the bound keeps a system that never leaves from hanging the
    // test.
    for (int i = 0; i < 40 && system.GetManagerIndex() >= 0; ++i)
        Frame();
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_EQ(-1, system.GetManagerIndex());
    EXPECT_TRUE(system.IsStopped());
}

// Setting a seed switches the automatic one off, and Play must then leave it alone. With automatic
// seeds on, a Play from stopped takes a new seed from the manager's generator.
TEST_F(ParticleSystemTest, ExplicitSeedSurvivesPlayAndAutomaticSeedsAreDrawn)
{
    ParticleSystem& system = Make();
    system.SetRandomSeed(7);
    EXPECT_FALSE(system.GetAutoRandomSeed());
    system.Play();
    EXPECT_EQ(7u, system.GetRandomSeed());
    system.Stop();
    system.RemoveFromManager();
    system.SetAutoRandomSeed(true);
    gParticleSystemManager->random.SetSeed(5);
    // A twin generator with the same seed predicts the draw. It matches only if Play takes the
    // first number of the manager's generator, so an additional draw before it would show up here.
    Rand expected(5);
    system.Play();
    EXPECT_EQ(expected.Get(), system.GetRandomSeed());
    system.Pause();
    EXPECT_TRUE(system.IsPaused());
    // Pausing takes a system out of the manager as well, so being paused costs no update.
    EXPECT_EQ(-1, system.GetManagerIndex());
}

// The setter reduces its argument to 0 or 1, so 5 and -1 read back as 1, and moveWithTransform is
// kept as the opposite of world space. The two must change together.
TEST_F(ParticleSystemTest, SimulationSpaceZeroIsLocalAnyOtherIsWorld)
{
    ParticleSystem& system = Make();
    for (int space : {1, 5, -1})
    {
        system.SetSimulationSpace(space);
        EXPECT_EQ(1, system.GetSimulationSpace()) << space;
        EXPECT_FALSE(system.GetReadOnlyState().moveWithTransform);
    }
    system.SetSimulationSpace(0);
    EXPECT_TRUE(system.GetReadOnlyState().moveWithTransform);
}

// A sub-emitter is listed in the manager and counts as playing, so its particles get updated, yet
// stopped stays true. Code that wants to know whether a system emits by itself cannot go by
// IsPlaying alone.
TEST_F(ParticleSystemTest, PlayOnASubEmitterOnlyMarksItPlaying)
{
    ParticleSystem& system = Make();
    system.GetState().isSubEmitter = true;
    system.Play();
    EXPECT_TRUE(system.IsPlaying());
    EXPECT_TRUE(system.GetState().stopped);
    EXPECT_EQ(0, system.GetManagerIndex());
    Frame();
    EXPECT_EQ(0u, system.GetParticleCount()) << "it emits only through its parent";
    system.RemoveFromManager();
}

// ---- Update phases ----------------------------------------------------------

TEST_F(ParticleSystemTest, ZeroDeltaSkipsTheBeginPhaseAndTheFinish)
{
    ParticleSystem& system = Make("Emitter", 100.0F, 5.0F);
    system.Play();
    FrameDelta() = 0.0F;
    ParticleSystem::BeginUpdateAll();
    EXPECT_FALSE(gParticleSystemManager->updateJobsPending);
    EXPECT_EQ(0u, system.GetParticleCount());
    // Set by hand, because the begin phase above did not set it; this is the state the sync has to
    // resolve without running the finish.
    gParticleSystemManager->updateJobsPending = true;
    ParticleSystem::SyncJobs(true);
    EXPECT_FALSE(gParticleSystemManager->updateJobsPending) << "the flag is cleared, the finish skipped";
    system.Stop();
    system.RemoveFromManager();
}

// The update pass removes inactive systems from the list it is walking. From [inactive, B, C] the
// removal moves C into slot 0, so the pass must look at slot 0 again; stepping on to slot 1 would
// skip C for this frame.
TEST_F(ParticleSystemTest, AnInactiveSystemIsDroppedAndTheOneMovedInIsStillPrepared)
{
    ParticleSystem& inactive = Make("Inactive");
    inactive.GetGameObject().Deactivate();
    inactive.AddToManager();
    ParticleSystem& b = Make("B");
    ParticleSystem& c = Make("C");
    b.Play();
    c.Play();
    // The new position is the marker: C's stored matrix shows x = 5 only if this pass prepared C
    // after it had been moved into the freed slot.
    c.GetTransformPtr()->SetPosition(Vector3f(5.0F, 0.0F, 0.0F));
    ASSERT_EQ(&inactive, Active()[0]);
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    EXPECT_EQ(-1, inactive.GetManagerIndex());
    ASSERT_EQ(&c, Active()[0]);
    EXPECT_EQ(5.0F, MatrixTranslation(c.GetState().localToWorld).x) << "prepared in the same pass";
    b.Stop();
    c.Stop();
    b.RemoveFromManager();
    c.RemoveFromManager();
}

// Jobs are ordered by particle count, descending, here 9 before 3. The comparison of a job with
// itself must be false: a sorting function needs a strict order, and answering true for equals is
// undefined behaviour in std::sort.
TEST_F(ParticleSystemTest, CompareJobsPutsTheLargestSystemFirst)
{
    ParticleSystem& small = Make("Small");
    ParticleSystem& big = Make("Big");
    FillPositions(small.GetParticles(), 3);
    FillPositions(big.GetParticles(), 9);
    const Job a = {&ParticleSystem::UpdateFunction, &small};
    const Job b = {&ParticleSystem::UpdateFunction, &big};
    EXPECT_TRUE(ParticleSystem::CompareJobs(b, a));
    EXPECT_FALSE(ParticleSystem::CompareJobs(a, b));
    EXPECT_FALSE(ParticleSystem::CompareJobs(a, a));
}

// Three systems want 100, 500 and 2000 rays out of 1000. The two smaller wishes are met in full
// and the third gets the rest, 1000 - 100 - 500 = 400, so the sum is exactly the budget.
TEST_F(ParticleSystemTest, RayBudgetIsSharedInTwoPasses)
{
    ScopedRaycastBudget budget(1000);
    ParticleSystem* systems[3];
    const size_t counts[3] = {100, 500, 2000};
    for (int i = 0; i < 3; ++i)
    {
        systems[i] = &Make("Colliding");
        // The particle limit lies above the largest count used, 2000, so it cannot be what holds a
        // system's rays down.
        systems[i]->SetMaxNumParticles(5000);
        FillPositions(systems[i]->GetParticles(), counts[i]);
        CollisionModule& collision = systems[i]->GetCollisionModule();
        collision.SetEnabled(true);
        collision.type = CollisionModule::kWorldCollision;
        collision.quality = 1;
        systems[i]->AddToManager();
    }
    ParticleSystem::AssignRayBudgets();
    EXPECT_EQ(100, systems[0]->GetRayBudget());
    EXPECT_EQ(500, systems[1]->GetRayBudget());
    EXPECT_EQ(400, systems[2]->GetRayBudget());
    // Quality 0 stands outside the budget: the same system now gets a ray for each of its 2000
    // particles, twice what the quality settings allow for all.
    systems[2]->GetCollisionModule().quality = 0;
    ParticleSystem::AssignRayBudgets();
    EXPECT_EQ(2000, systems[2]->GetRayBudget()) << "quality 0 casts a ray for every particle";
    for (ParticleSystem* s : systems)
        s->RemoveFromManager();
}

// At quality 2 a system gets rays on every fifth assignment only. Its ten particles are far below
// the budget of 1000, so a frame without rays comes from this rhythm and not from a shortage.
TEST_F(ParticleSystemTest, HighQualityCollisionCastsRaysEveryFifthFrame)
{
    ScopedRaycastBudget budget(1000);
    ParticleSystem& system = Make("Colliding");
    FillPositions(system.GetParticles(), 10);
    system.GetCollisionModule().SetEnabled(true);
    system.GetCollisionModule().type = CollisionModule::kWorldCollision;
    system.GetCollisionModule().quality = 2;
    system.AddToManager();
    std::vector<int> framesWithRays;
    for (int frame = 1; frame <= 15; ++frame)
    {
        // Only the assignment runs, no update: each call counts as one frame for the rhythm.
        ParticleSystem::AssignRayBudgets();
        if (system.GetRayBudget() > 0)
            framesWithRays.push_back(frame);
    }
    EXPECT_EQ((std::vector<int>{5, 10, 15}), framesWithRays);
    system.RemoveFromManager();
}

// A speed of 0 or below stops the system's clock, also for emission. At speed 1 these five frames,
// 0.1 s at 100 per second, would have given about ten particles; a negative speed must not run the
// clock backwards either.
TEST_F(ParticleSystemTest, NoPlaybackSpeedMeansNoEmissionOrSimulation)
{
    for (float speed : {0.0F, -1.0F})
    {
        ParticleSystem& system = Make("Still", 100.0F, 5.0F);
        system.SetPlaybackSpeed(speed);
        system.Play();
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_EQ(0u, system.GetParticleCount()) << speed;
        EXPECT_EQ(0.0F, system.GetSecPosition()) << speed;
        system.Stop();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, SubStepsAreEqualAndAtMostThirtyMilliseconds)
{
    struct Case { float dt, step; };
    // The delta is split into the fewest equal parts of at most 0.03 s. 0.031 needs two, 0.0155
    // each; 0.1 needs four, 0.025 each; 0.03 itself still goes in one. Equal parts avoid a tiny
    // last step.
    const Case cases[] = {{0.02F, 0.02F}, {0.03F, 0.03F}, {0.031F, 0.0155F}, {0.1F, 0.025F}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.step, ParticleSystem::SubStep(false, c.dt)) << c.dt;
}

// One update of 12 s on a 5 s loop must pass through every cycle: 12 = 2 * 5 + 2, so two loops are
// counted and the clock stands at 2 s.
TEST_F(ParticleSystemTest, TwelveSecondsOfCatchUpAdvanceTheLoopingClock)
{
    ParticleSystem& system = Make("CatchUp", 20.0F, 1.0F);
    system.Play();
    ParticleSystem::Update(system, 12.0F, false, false, 0);
    EXPECT_NEAR(2.0F, system.GetSecPosition(), 0.03F) << "less than one sub-step stays pending";
    EXPECT_EQ(2, system.GetState().numLoops);
    EXPECT_GT(system.GetParticleCount(), 0u);
    // At 20 per second and a 1 s life 20 particles are alive; one more is allowed for a birth
    // right at the edge of the last second.
    EXPECT_LE(system.GetParticleCount(), 21u) << "only particles of the last lifetime remain";
    system.Stop();
    system.RemoveFromManager();
}

// Age is kept in percent, and a particle dies above 100, not at it. Half a second of a 1 s life
// adds 50: the first goes from 50 to exactly 100 and stays, the second from 50.5 to 100.5 and
// dies, the third from 10 to 60.
TEST_F(ParticleSystemTest, AParticleAtExactlyFullAgeSurvivesAndAboveDies)
{
    ParticleSystem& system = Make();
    ParticleSystemParticles& p = system.GetParticles();
    const ParticleSystemParticle records[3] = {Record(Vector3f(1.0F, 0.0F, 0.0F), 1.0F), Record(Vector3f(2.0F, 0.0F, 0.0F), 1.0F),
                                               Record(Vector3f(3.0F, 0.0F, 0.0F), 1.0F)};
    p.AddParticles(records, 3, Vector3f::zero);
    p.agePercent[0] = 50.0F;
    p.agePercent[1] = 50.5F;
    p.agePercent[2] = 10.0F;
    // Goes in as the number of particles and comes back as the number left after the removal, 2.
    size_t kills = 3;
    ParticleSystem::SimulateParticles(system.GetReadOnlyState(), system.GetState(), p, 0, 0.5F, &kills);
    ASSERT_EQ(2u, p.array_size());
    EXPECT_EQ(100.0F, p.agePercent[0]);
    EXPECT_EQ(2u, kills);
    // Removal fills the hole with the last particle, so storage order changes whenever one dies.
    // An index held across a step may therefore name another particle or lie past the end.
    EXPECT_EQ(3.0F, p.position.x[1]) << "the last particle moved into the dead one's slot";
}

// ---- Emission -----------------------------------------------------------------

TEST(ParticleSystemRandom, GenerateRandomIsStablePerSeed)
{
    // The value for seed 0 is pinned, so a change to the function shows here even if its results
    // stay repeatable and in range.
    EXPECT_NEAR(0.5841395855, GenerateRandom(0), 1e-7);
    EXPECT_EQ(GenerateRandom(12345u), GenerateRandom(12345u));
    // The range is half open: 0 may come out, 1 may not. The largest 32-bit seed is included
    // because it is where an overflow in the mixing would be likeliest to matter.
    for (uint32_t seed : {1u, 77u, 0xFFFFFFFFu})
    {
        const float r = GenerateRandom(seed);
        EXPECT_GE(r, 0.0F);
        EXPECT_LT(r, 1.0F);
    }
}

// New particles start at the next multiple of four after the living ones, which leaves a gap of up
// to three slots while they are being set up. The copy afterwards closes it. AddNewParticles also
// lowers the amount to what the limit still allows.
TEST_F(ParticleSystemTest, NewParticlesStartFourAlignedAndTheGapIsClosed)
{
    struct Case { size_t alive, emit, max, expectedFirst, expectedAmount, finalCount; size_t movedFrom; };
    // Second row: 5 alive, so the 10 new ones fill slots 8 to 17 and the gap is 5 to 7. The last
    // three, 15 to 17, move into it and 15 remain. Third row: a limit of 12 leaves room for 2,
    // which are set up in slots 12 and 13 and end in 10 and 11, so storage briefly reaches past
    // the limit.
    const Case cases[] = {
        {5, 3, 1000, 8, 3, 8, 8},
        {5, 10, 1000, 8, 10, 15, 15},
        {10, 5, 12, 12, 2, 12, 12},
        {8, 2, 1000, 8, 2, 10, 8},
        {12, 5, 10, 12, 0, 12, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = Make();
        system.SetMaxNumParticles(int(c.max));
        ParticleSystemParticles& p = system.GetParticles();
        FillPositions(p, c.alive);
        size_t amount = c.emit, previous = 0;
        // The amount is in and out: the request goes in and the number granted comes back, 0 in
        // the last row, where 12 living particles already exceed the limit of 10. The third
        // argument returns the first slot of the gap.
        const size_t first = system.AddNewParticles(p, amount, previous);
        EXPECT_EQ(c.expectedFirst, first) << c.alive << "+" << c.emit;
        EXPECT_EQ(c.expectedAmount, amount) << c.alive << "+" << c.emit;
        for (size_t k = 0; k < amount; ++k)
            p.position.x[first + k] = 100.0F + float(k);
        ParticleSystem::CopyParticlesToUnalignedDst(p, first, previous, amount);
        ASSERT_EQ(c.finalCount, p.array_size()) << c.alive << "+" << c.emit;
        for (size_t i = 0; i < std::min(c.alive, c.max); ++i)
            EXPECT_EQ(float(i), p.position.x[i]) << "live particles are never overwritten, " << i;
        if (amount > 0)
        {
            // The mark found in the gap's first slot tells where it came from: in the second row
            // slot 5 holds 107, the particle set up in slot 15. Without a gap, as with 8 alive,
            // the slot holds its own particle.
            EXPECT_EQ(100.0F + float(c.movedFrom - first), p.position.x[previous]) << c.alive << "+" << c.emit;
        }
    }
}

// The rate is 0, so whatever lives here came from Emit. Counts of 0 and below must add nothing. A
// positive count puts the system into the manager with its own emission off, so that the new
// particles age and the system then ends by itself.
TEST_F(ParticleSystemTest, ScriptEmitStartsParticlesWithTheStartValues)
{
    ParticleSystem& system = Make("Script", 0.0F, 4.0F);
    system.GetShapeModule().SetEnabled(false);  // no cone: straight along +z from the origin
    system.Emit(0);
    system.Emit(-3);
    EXPECT_EQ(0u, system.GetParticleCount());
    system.Emit(6);
    ASSERT_EQ(6u, system.GetParticleCount());
    EXPECT_TRUE(system.IsPlaying()) << "emitting keeps the system updating";
    EXPECT_TRUE(system.GetState().stopEmitting);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(Vector3f(0.0F, 0.0F, 3.0F), system.GetParticles().velocity.xyz(i)) << "start speed along +z";
        // The storage keeps the inverse of the start lifetime: 1 / 4 s = 0.25.
        EXPECT_FLOAT_EQ(0.25F, system.GetParticles().invStartLifetime[i]);
    }
    // 250 frames are 5 s, one more than the particles' 4 s life.
    for (int i = 0; i < 250 && system.GetManagerIndex() >= 0; ++i)
        Frame();
    EXPECT_EQ(0u, system.GetParticleCount()) << "script particles die after their lifetime";
    EXPECT_EQ(-1, system.GetManagerIndex());
}

// A particle handed in dead is not stored, but its size still raises maxSize and the closed form
// is given up. Code that relies on maxSize must take it as an upper bound, not as the size of a
// living particle.
TEST_F(ParticleSystemTest, ExternalParticleWithoutRemainingLifetimeOnlyInvalidatesAndGrowsTheSize)
{
    ParticleSystem& system = Make();
    ParticleSystemParticle p = Record(Vector3f::zero, 2.0F, 4.0F);
    p.remainingLifetime = 0.0F;
    system.EmitParticleExternal(p);
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_TRUE(system.GetState().invalidateProcedural);
    EXPECT_EQ(4.0F, system.GetState().maxSize);
    // Unclamped, 5 s left of a 2 s life would be an age of -150 percent, and the particle would
    // outlive its own start lifetime; clamped to 2 s its age is 0.
    p.remainingLifetime = 5.0F;  // clamped to the start lifetime
    p.angularVelocity = Vector3f(1.0F, 0.0F, 0.0F);
    system.EmitParticleExternal(p);
    ASSERT_EQ(1u, system.GetParticleCount());
    EXPECT_EQ(0.0F, system.GetParticles().agePercent[0]);
    EXPECT_TRUE(system.GetParticles().usesRotationalSpeed);
    EXPECT_TRUE(system.GetParticles().uses3DRotation) << "an x angular velocity needs 3D rotation";
    system.Stop();
    system.Clear();
    system.RemoveFromManager();
}

// The emitter matrix of a command takes its rotation from the parent particle's velocity, with
// local z along it. A zero velocity has no direction to normalise, so that case must yield the
// identity rotation instead of NaN.
TEST_F(ParticleSystemTest, SubEmitterCommandsPlaceChildParticles)
{
    const Matrix4x4f still = ParticleSystem::SubEmitterEmitterMatrix(Vector3f(1.0F, 2.0F, 3.0F), Vector3f::zero);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(row == column ? 1.0F : 0.0F, still.Get(row, column)) << "a command without velocity has no rotation";
    EXPECT_EQ(Vector3f(1.0F, 2.0F, 3.0F), MatrixTranslation(still));
    const Matrix4x4f moving = ParticleSystem::SubEmitterEmitterMatrix(Vector3f::zero, Vector3f(0.0F, 0.0F, 2.0F));
    EXPECT_TRUE(CompareApproximately(Vector3f::zAxis, moving.MultiplyVector3(Vector3f::zAxis)));

    ParticleSystem& child = Make("Child", 0.0F, 1.0F);
    child.GetShapeModule().SetEnabled(false);
    child.SetSimulationSpace(1);
    SubEmitterEmitCommand command = {};
    command.position = Vector3f(4.0F, 0.0F, 0.0F);
    // The velocity runs along y, so the emission direction is y as well and the child's x stays at
    // the command's 4, whatever its start speed adds.
    command.velocity = Vector3f(0.0F, 1.0F, 0.0F);
    command.subEmitterType = SubEmitterEmitCommand::kDeath;
    command.particlesToEmit = 3;
    command.emissionState.particleSpacing = 1.0F;
    ParticleSystem::Emit(child, command);
    ASSERT_EQ(3u, child.GetParticleCount());
    EXPECT_EQ(4.0F, child.GetParticles().position.x[0]);
    EXPECT_TRUE(child.IsPlaying()) << "a child that receives particles keeps updating";
    EXPECT_TRUE(child.GetState().stopEmitting);
    // A command for no particles must leave the child as it is; the count stays at the three from
    // before.
    command.particlesToEmit = 0;
    ParticleSystem::Emit(child, command);
    EXPECT_EQ(3u, child.GetParticleCount());
    child.Stop();
    child.Clear();
    child.RemoveFromManager();
}

// ---- Script access ----------------------------------------------------------

TEST_F(ParticleSystemTest, ScriptParticleCopiesCheckTheirRanges)
{
    ParticleSystem& system = Make();
    const ParticleSystemParticle records[3] = {Record(Vector3f(1.0F, 0.0F, 0.0F), 1.0F), Record(Vector3f(2.0F, 0.0F, 0.0F), 1.0F),
                                               Record(Vector3f(3.0F, 0.0F, 0.0F), 1.0F)};
    system.SetParticlesExternal(records, 3);
    ASSERT_EQ(3u, system.GetParticleCount());
    ParticleSystemParticle out[5];
    EXPECT_EQ(0, system.GetParticlesExternal(out, -1));
    EXPECT_EQ(3, system.GetParticlesExternal(out, 5)) << "clamped to the particle count";
    EXPECT_EQ(3.0F, out[2].position.x);
    system.SetParticlesExternal(records, -2);
    EXPECT_EQ(3u, system.GetParticleCount()) << "a negative count is refused";
    // The buffer is null, so the call must come back with 0 before it writes: this system has no
    // collision events to give.
    EXPECT_EQ(0, system.GetCollisionEventsExternal(0, nullptr, 4));

    dynamic_array<uint32_t>& inside = system.GetParticles().triggerEvents.lists[TriggerEvents::kInside];
    // The list holds particle indices, here 1 and 40 with three particles stored. Writing back
    // three records sends the first to particle 1; index 40 lies past the particles and the list
    // has no third entry, so neither may be written. The whole call logs one line, not one per
    // record.
    inside.push_back(1);
    inside.push_back(40);  // a stale index from an earlier step
    ParticleSystemParticle moved[3] = {Record(Vector3f(9.0F, 0.0F, 0.0F), 1.0F), Record(Vector3f(8.0F, 0.0F, 0.0F), 1.0F),
                                       Record(Vector3f(7.0F, 0.0F, 0.0F), 1.0F)};
    {
        LogCapture log;
        system.SetTriggerParticlesExternal(TriggerEvents::kInside, moved, 0, 3);
        EXPECT_EQ(1u, log.Count("Assigning trigger particles to the wrong event type!"));
    }
    EXPECT_EQ(9.0F, system.GetParticles().position.x[1]);
    {
        LogCapture log;
        // A negative offset and a type past the last list are refused silently, before the list is
        // looked at, and particle 1 keeps the 9 written above.
        system.SetTriggerParticlesExternal(TriggerEvents::kInside, moved, -1, 1);
        system.SetTriggerParticlesExternal(7, moved, 0, 1);
        EXPECT_EQ(0u, log.Count("Assigning"));
    }
    EXPECT_EQ(9.0F, system.GetParticles().position.x[1]);
    system.Clear();
    system.RemoveFromManager();
}

// ---- Procedural mode, bounds, prewarm, culling --------------------------------

TEST_F(ParticleSystemTest, ProceduralSupportNeedsLocalSpaceAndSurvivesNoScriptChange)
{
    ParticleSystem& system = Make();
    EXPECT_TRUE(system.DetermineSupportsProcedural());
    system.SetSimulationSpace(1);
    EXPECT_FALSE(system.DetermineSupportsProcedural()) << "world space";
    system.SetSimulationSpace(0);
    system.GetCollisionModule().SetEnabled(true);
    EXPECT_FALSE(system.DetermineSupportsProcedural());
    system.GetCollisionModule().SetEnabled(false);
    system.Play();
    EXPECT_TRUE(system.CheckSupportsProcedural());
    // DetermineSupportsProcedural judges the settings, CheckSupportsProcedural also remembers a
    // script's change. Once a setter has been used, particles already born were made with the old
    // value, so the closed form stays off even though the settings would allow it.
    system.SetStartSpeed(2.0F);
    EXPECT_FALSE(system.CheckSupportsProcedural()) << "a script setter invalidates";
    system.Stop();
    system.RemoveFromManager();
    // The system was stopped without particles, so this Play starts afresh and the remembered
    // change is forgotten.
    system.Play();
    EXPECT_TRUE(system.CheckSupportsProcedural()) << "until the next play from stopped";
    system.Stop();
    system.RemoveFromManager();
}

// The margin around a particle is 0.71 times its size, just above half the diagonal of a unit
// square (0.7071), so a square billboard of size 1 stays inside however it is turned about its
// centre.
TEST_F(ParticleSystemTest, BoundsOfOneParticleAtTheOriginReachTheSizeMargin)
{
    ParticleSystem& system = Make();
    system.SetSimulationSpace(1);  // not procedural: bounds from the particles
    system.Play();
    system.Pause();
    // If the system still counted as procedural, the bounds would come from the closed form and
    // the particle added below would not be what is measured.
    ASSERT_FALSE(system.CheckSupportsProcedural());
    const ParticleSystemParticle r = Record(Vector3f::zero, 1.0F);
    system.GetParticles().AddParticles(&r, 1, Vector3f::zero);
    ParticleSystem::UpdateBounds(system, system.GetParticles(), system.GetState());
    const MinMaxAABB& bounds = system.GetState().bounds;
    EXPECT_TRUE(CompareApproximately(Vector3f(-0.71F, -0.71F, -0.71F), bounds.GetMin(), 1e-6F));
    EXPECT_TRUE(CompareApproximately(Vector3f(0.71F, 0.71F, 0.71F), bounds.GetMax(), 1e-6F));
    system.Clear();
}

TEST_F(ParticleSystemTest, ClosedFormBoundsReachWhereTheShapeAndTheSizeModulesTakeParticles)
{
    // A local-space system uses the closed-form bounds: they must hold the
    // particles the shape places off the axis and the size curves enlarge,
    // or the renderer is culled (and the system with it) while particles show.
    struct Case
    {
        const char* what;
        int shape;
        float radius, speed, sizeFactor;
        Vector3f mustHoldMin, mustHoldMax;
    };
    const float margin = 0.71F;
    // The extents add up from the settings. For the cone, speed 3 over a 2 s life reaches 6 along
    // z, plus the margin; its radius of 4 gives the sides. Sizes tripled over the life triple the
    // margin, to 2.13. A negative size draws nothing, so the bounds need only contain the origin.
    const Case cases[] = {
        {"sphere of radius 10, standing particles", ShapeModule::kSphere, 10.0F, 0.0F, 1.0F,
         Vector3f(-10.0F - margin, -10.0F - margin, -10.0F - margin), Vector3f(10.0F + margin, 10.0F + margin, 10.0F + margin)},
        {"box 20 wide (the radius unused), standing", ShapeModule::kBox, 1.0F, 0.0F, 1.0F, Vector3f(-10.0F - margin, -0.5F, -0.5F),
         Vector3f(10.0F + margin, 0.5F, 0.5F)},
        {"cone of radius 4 moving 3 for 2 s", ShapeModule::kCone, 4.0F, 3.0F, 1.0F, Vector3f(-4.0F - margin, -4.0F - margin, -margin),
         Vector3f(4.0F + margin, 4.0F + margin, 6.0F + margin)},
        {"a point, sizes tripled over the life", -1, 0.0F, 0.0F, 3.0F, Vector3f(-3.0F * margin, -3.0F * margin, -3.0F * margin),
         Vector3f(3.0F * margin, 3.0F * margin, 3.0F * margin)},
        {"a point, a size curve below 0 (drawn as 0)", -1, 0.0F, 0.0F, -2.0F, Vector3f::zero, Vector3f::zero},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = Make("Bounds", 10.0F, 2.0F);
        system.GetInitialModule().startSpeed.SetScalar(c.speed);
        ShapeModule& shape = system.GetShapeModule();
        // A shape of -1 in the table means no shape module: the particles start at the origin.
        shape.SetEnabled(c.shape >= 0);
        if (c.shape >= 0)
        {
            shape.type = c.shape;
            shape.radius = c.radius;
            shape.boxX = 20.0F;
            shape.boxY = shape.boxZ = 1.0F;
        }
        if (c.sizeFactor != 1.0F)
        {
            system.GetSizeModule().SetEnabled(true);
            system.GetSizeModule().curves.curve.SetScalar(c.sizeFactor);
        }
        system.Play();
        system.Pause();
        ASSERT_TRUE(system.CheckSupportsProcedural()) << c.what;
        ParticleSystem::UpdateBounds(system, system.GetParticles(), system.GetState());
        const MinMaxAABB& bounds = system.GetState().bounds;
        for (int a = 0; a < 3; ++a)
        {
            // The bounds are held to one side only: they may be larger than the particles need but
            // not smaller, since a box that is too small makes particles vanish at the edge of the
            // screen.
            EXPECT_LE(bounds.GetMin()[a], c.mustHoldMin[a] + 1e-4F) << c.what << ", axis " << a;
            EXPECT_GE(bounds.GetMax()[a], c.mustHoldMax[a] - 1e-4F) << c.what << ", axis " << a;
        }
        system.Stop();
        system.Clear();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, ClosedFormBoundsTakeAWorldSpaceVelocityIntoTheSystemsSpace)
{
    // The closed-form bounds are in the system's own space: a velocity over
    // lifetime given in world space moves particles by the world-to-local
    // turn of its displacement, not by the opposite turn.
    ParticleSystem& system = Make("TurnedDrift", 10.0F, 2.0F);
    system.GetInitialModule().startSpeed.SetScalar(0.0F);
    system.GetShapeModule().SetEnabled(false);
    VelocityModule& velocity = system.GetVelocityModule();
    velocity.SetEnabled(true);
    velocity.inWorldSpace = true;
    velocity.x.SetScalar(3.0F);
    // A quarter turn about y takes world x onto the system's z axis. The right and the opposite
    // turn then differ in the sign of z, so bounds computed with the wrong one reach to the wrong
    // side and fail the checks below.
    system.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternionSafe(Vector3f::yAxis, kPI * 0.5F));
    system.Play();
    // One update runs with the turned transform first, so that the matrices in the state, which
    // the bounds and the expected drift both use, belong to it.
    Frame();
    ASSERT_TRUE(system.CheckSupportsProcedural());
    ParticleSystem::UpdateBounds(system, system.GetParticles(), system.GetState());
    const MinMaxAABB& bounds = system.GetState().bounds;
    // Six units along world x over the two-second life, in the system's axes.
    const Vector3f drift = system.GetState().worldToLocal.MultiplyVector3(Vector3f(6.0F, 0.0F, 0.0F));
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_LE(bounds.GetMin()[a], std::min(drift[a], 0.0F) + 1e-3F) << "axis " << a;
        EXPECT_GE(bounds.GetMax()[a], std::max(drift[a], 0.0F) - 1e-3F) << "axis " << a;
    }
    system.Stop();
    system.Clear();
    system.RemoveFromManager();
}

// A looping system repeats, so a catch-up needs only the part of the absence beyond whole cycles:
// 12.5 s on a 5 s loop leaves 2.5. Without looping there is no earlier cycle to fall back on, and
// the full 12.5 s count.
TEST_F(ParticleSystemTest, CatchUpLengthWrapsOnlyWhenLooping)
{
    ParticleSystem& system = Make();
    EXPECT_FLOAT_EQ(2.5F, system.CalculateRequiredCatchupTime(12.5F));
    system.SetLoop(false);
    EXPECT_FLOAT_EQ(12.5F, system.CalculateRequiredCatchupTime(12.5F));
}

TEST_F(ParticleSystemTest, PrewarmWithAnImpreciseLifetimeLogsAndLeavesTheSystemCleared)
{
    // Near 1e9 neighbouring floats are 64 apart, so adding steps of a few hundredths of a second
    // to such a time changes nothing. Prewarming has to recognise this and give up with one log
    // line instead of stepping without progress.
    ParticleSystem& system = Make("Prewarm", 10.0F, 1e9F);
    system.GetReadOnlyState().prewarm = true;
    LogCapture log;
    system.Simulate(0.0F, true, true);
    EXPECT_EQ(1u, log.Count("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a too large value."));
    EXPECT_EQ(0u, system.GetParticleCount());
    EXPECT_FALSE(system.IsPlaying());
    system.RemoveFromManager();
}

// A prewarmed system looks on its first Play as if it had been running before: 10 per second over
// a 2 s life gives about 20 particles without a single frame.
TEST_F(ParticleSystemTest, PrewarmFillsALoopingSystem)
{
    ParticleSystem& system = Make("Prewarmed", 10.0F, 2.0F);
    system.GetReadOnlyState().prewarm = true;
    system.Play();
    EXPECT_NEAR(20.0, double(system.GetParticleCount()), 2.0) << "a lifetime's worth of particles at once";
    system.Stop();
    system.Clear();
    system.RemoveFromManager();
}

TEST_F(ParticleSystemTest, StoredSpeedsAndDurationsThatCannotStepSimulateNothingAndReturn)
{
    struct Case { float speed, duration; };
    // At speed 1e30 one frame is 2e28 s, and subtracting a step of hundredths of a second leaves
    // that float unchanged; infinity and NaN do not shrink either. A loop that runs until the time
    // is used up would not end.
    const Case cases[] = {{std::numeric_limits<float>::infinity(), 5.0F}, {std::numeric_limits<float>::quiet_NaN(), 5.0F},
                          {1e30F, 5.0F}, {1e30F, 1e-30F}};
    for (const Case& c : cases)
    {
        ParticleSystem& system = Make("Hostile", 10.0F, 1.0F);
        // Written into the state directly, as loaded data would arrive, so no setter has a chance
        // to correct the values first.
        system.GetReadOnlyState().speed = c.speed;
        system.GetReadOnlyState().lengthInSec = c.duration;
        system.Play();
        Frame();  // returns: the step loop cannot spin without progress
        EXPECT_LE(system.GetParticleCount(), size_t(system.GetMaxNumParticles())) << c.speed << " " << c.duration;
        system.Stop();
        system.Clear();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, StartLifetimesThatCannotAgeGetTheShortestLifetime)
{
    // The inverse of these lifetimes is infinite, negative or NaN, and an age computed from it
    // would not climb past 100 in an orderly way. NaN is the case to watch when changing the
    // check: it compares false with everything, so a plain "less than the minimum" test lets it
    // through.
    for (float lifetime : {0.0F, -1.0F, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN()})
    {
        ParticleSystem& system = Make("Immortal", 0.0F, lifetime);
        system.Emit(5);
        ASSERT_EQ(5u, system.GetParticleCount()) << lifetime;
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(1e5F, system.GetParticles().invStartLifetime[i]) << "1e-5 s: they age and die at the next step";
        system.Stop();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, AParentChangeHandsTheRootsPlayOnAwakeDown)
{
    struct Case { int mask; bool childPlaysOnAwake; };
    // Only a parent change made on the object itself passes the root's value down. One that
    // arrived through a parent further up, or a mere move, leaves the stored values as they were.
    const Case cases[] = {{kParentChanged, false}, {kParentChanged | kChangedThroughParent, true}, {kPositionChanged, true}};
    for (const Case& c : cases)
    {
        ParticleSystem& root = Make("Root");
        ParticleSystem& child = Make("Child");
        ParticleSystem& grandchild = Make("Grandchild");
        child.GetTransformPtr()->SetParent(root.GetTransformPtr());
        grandchild.GetTransformPtr()->SetParent(child.GetTransformPtr());
        // The values are set after the parenting, so that a parent change reported by SetParent
        // cannot overwrite them before the call under test.
        root.GetReadOnlyState().playOnAwake = false;
        child.GetReadOnlyState().playOnAwake = true;
        grandchild.GetReadOnlyState().playOnAwake = true;
        EXPECT_EQ(&root, grandchild.GetRootSystem());
        // The lowest system gets the message, yet the child above it changes too: the value is
        // handed down from the root through the whole hierarchy, not just to the receiver.
        grandchild.TransformChanged(c.mask);
        EXPECT_EQ(c.childPlaysOnAwake, child.GetPlayOnAwake()) << c.mask;
        EXPECT_EQ(c.childPlaysOnAwake, grandchild.GetPlayOnAwake()) << c.mask;
        child.SetPlayOnAwake(true);
        EXPECT_TRUE(root.GetPlayOnAwake()) << "the setter goes through the root";
        // Apart again, so the fixture destroys each object once.
        grandchild.GetTransformPtr()->SetParent(nullptr);
        child.GetTransformPtr()->SetParent(nullptr);
    }
}

namespace
{
    // The world playing and a time manager of the test's own, whose clocks
    // the test sets.
    struct ScopedWorldClock
    {
        // wasPlaying is read in the initializer list, before the body switches the world to
        // playing, so the destructor restores the earlier state and not the one set here.
        ScopedWorldClock() : time(ProduceForTests<TimeManager>()), slot(ManagerContext::kTimeManager, time), wasPlaying(IsWorldPlaying())
        {
            SetIsWorldPlaying(true);
        }
        ~ScopedWorldClock()
        {
            SetIsWorldPlaying(wasPlaying);
            DestroySingleObject(time);
        }
        // The clocks stand still between calls. Frames advance particles by the test's frame delta
        // but not this time, so tests set both to agree where it matters.
        void Set(double now) { time->SetClocks(now, now, now, 1); }
        TimeManager* time;
        ManagerSlotScope slot;
        bool wasPlaying;
    };
}

TEST_F(ParticleSystemTest, AVisibleAgainSystemCatchesUpOrEndsByItsAbsence)
{
    ScopedWorldClock clock;
    {
        ParticleSystem& system = Make("Ended", 10.0F, 2.0F);
        system.SetLoop(false);
        system.Play();
        system.SetSecPosition(4.0F);
        // The clock is set before Cull, because the absence is measured from the time of the cull
        // to the time of RendererBecameVisible.
        clock.Set(100.0);
        system.Cull();
        EXPECT_TRUE(system.GetState().culled);
        EXPECT_EQ(-1, system.GetManagerIndex()) << "culled systems leave the manager";
        clock.Set(104.0);
        system.RendererBecameVisible();
        EXPECT_FALSE(system.GetState().culled);
        // The last particle can be born at 5 s and die at 7 s; 4 s of absence put the clock at 8
        // s. The system is therefore ended outright, with nothing simulated that could be seen.
        EXPECT_TRUE(system.IsStopped()) << "4 s absent from 4 s into a 5 s system with 2 s lifetimes: all over";
        EXPECT_EQ(0u, system.GetParticleCount());
        system.RemoveFromManager();
    }
    {
        ParticleSystem& system = Make("Looping", 10.0F, 2.0F);
        system.Play();
        system.SetSecPosition(4.0F);
        clock.Set(200.0);
        system.Cull();
        clock.Set(212.5);
        system.RendererBecameVisible();
        EXPECT_TRUE(system.IsPlaying());
        // From 4 s, the 2.5 s left of 12.5 after two whole loops lead to 6.5, which is 1.5 s into
        // the next cycle.
        EXPECT_NEAR(1.5F, system.GetSecPosition(), 0.05F) << "caught up by 12.5 s modulo the 5 s loop";
        EXPECT_GT(system.GetParticleCount(), 0u);
        EXPECT_GE(system.GetManagerIndex(), 0);
        system.Stop();
        system.Clear();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, AStoppingSystemSeenAgainStillEndsStoppedAndPlaysAnew)
{
    // Stopped with particles alive, culled, and visible again before they
    // died: the catch-up pauses and plays the system, which must leave it
    // stopping as it was, so that it ends stopped and a later Play restarts.
    ScopedWorldClock clock;
    // The stop comes once before the cull and once during the absence, since the catch-up must
    // preserve the stopping state in both orders.
    for (int stopWhileCulled = 0; stopWhileCulled < 2; ++stopWhileCulled)
    {
        ParticleSystem& system = Make(stopWhileCulled ? "StoppedUnseen" : "StoppedSeen", 50.0F, 2.0F);
        system.SetLoop(false);
        clock.Set(10.0);
        system.Play();
        for (int i = 0; i < 10; ++i)
            Frame();
        ASSERT_GT(system.GetParticleCount(), 0u);
        if (!stopWhileCulled)
            system.Stop();
        system.Cull();
        clock.Set(10.2);
        if (stopWhileCulled)
            system.Stop();
        // The absence is 0.5 s after 0.2 s of emission, so the oldest particle is 0.7 s into its 2
        // s life and the checks below find particles alive.
        clock.Set(10.5);
        system.RendererBecameVisible();
        const char* what = stopWhileCulled ? "stopped while culled" : "stopped before the cull";
        ASSERT_GT(system.GetParticleCount(), 0u) << what;
        EXPECT_TRUE(system.IsPlaying()) << what;
        EXPECT_TRUE(system.GetState().stopped) << what << ": still stopping";
        EXPECT_TRUE(system.GetState().stopEmitting) << what;
        // 400 frames are 8 s, four times the lifetime; the bound ends the test even if a particle
        // refuses to die.
        for (int i = 0; i < 400 && system.GetParticleCount() > 0; ++i)
            Frame();
        EXPECT_EQ(0u, system.GetParticleCount()) << what;
        EXPECT_TRUE(system.IsStopped()) << what << ": ends stopped, not paused";
        EXPECT_FALSE(system.IsAlive()) << what;
        system.Play();
        EXPECT_FLOAT_EQ(0.0F, system.GetSecPosition()) << what << ": a new play starts the cycle again";
        for (int i = 0; i < 5; ++i)
            Frame();
        EXPECT_GT(system.GetParticleCount(), 0u) << what << ": and emits";
        system.Stop();
        system.Clear();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, ACulledSystemTakenBackIntoTheUpdateIsNotCaughtUpAgain)
{
    // A script's emission, or Play on a system that no longer has a closed
    // form (a script changed a start value), takes a culled system back into
    // the update: the time it then spends there is simulated, and must not be
    // caught up again when its renderer becomes visible.
    struct Case
    {
        const char* what;
        bool emitted;
        float remaining;
    };
    // Emitted at the cull, the particles live 50 frames of 0.02 s, 1 s, and have 4 s of 5 left.
    // The burst was already born in the frame before the cull, 0.02 s earlier, hence 3.98.
    // Catching up the same second again would leave about 3 s, far outside the tolerance.
    const Case cases[] = {{"emitted by a script", true, 4.0F}, {"played back", false, 3.98F}};
    ScopedWorldClock clock;
    for (const Case& c : cases)
    {
        ParticleSystem& system = Make(c.what, 0.0F, 5.0F);
        system.GetInitialModule().startSpeed.SetScalar(0.0F);
        if (!c.emitted)
            SetOneBurst(system.GetEmissionModule().data, 0.0F, 4);
        clock.Set(100.0);
        system.Play();
        Frame();
        system.Cull();
        ASSERT_LT(system.GetManagerIndex(), 0) << c.what;
        if (c.emitted)
            system.Emit(4);
        else
        {
            // The value is the one already set; what counts is that the setter gives up the closed
            // form, so the following Play has to take the system back into the update.
            system.SetStartSpeed(0.0F);
            system.Play();
        }
        ASSERT_EQ(4u, system.GetParticleCount()) << c.what;
        ASSERT_GE(system.GetManagerIndex(), 0) << c.what << ": updated again";
        for (int i = 0; i < 50; ++i)
            Frame();
        // The clock now shows the same second that the frames above have simulated, which is
        // exactly what must not be added a second time.
        clock.Set(101.0);
        system.RendererBecameVisible();
        ASSERT_EQ(4u, system.GetParticleCount()) << c.what;
        ParticleSystemParticle particles[4];
        ASSERT_EQ(4, system.GetParticlesExternal(particles, 4));
        for (const ParticleSystemParticle& p : particles)
            EXPECT_NEAR(c.remaining, p.remainingLifetime, 0.05F) << c.what << ": about one second of a five-second life lived";
        system.Stop();
        system.Clear();
        system.RemoveFromManager();
    }
}

TEST_F(ParticleSystemTest, PlayingACulledSystemElsewhereMovesItsRenderersBounds)
{
    // A culled system is out of the update and waits for its renderer to
    // become visible: played again at a new place (a pooled effect), the
    // renderer must be told where it now is, or the camera never sees it.
    ScopedWorldClock clock;
    ParticleSystem& system = Make("Pooled", 10.0F, 2.0F);
    GameObject& go = system.GetGameObject();
    if (go.QueryComponent<ParticleSystemRenderer>() == nullptr)
        AddComponent(go, "ParticleSystemRenderer");
    ParticleSystemRenderer& renderer = *go.QueryComponent<ParticleSystemRenderer>();
    system.Play();
    Frame();
    ASSERT_TRUE(renderer.GetWorldAABB().IsInside(Vector3f::zero));
    clock.Set(10.0);
    system.Cull();
    ASSERT_TRUE(system.GetState().culled);
    go.GetComponentTransform().SetPosition(Vector3f(50.0F, 0.0F, 0.0F));
    // The first round plays on a system that was not stopped, the second one that was stopped and
    // cleared. The places lie 50 apart or more, while a particle travels 3 * 2 = 6, so bounds from
    // an earlier place cannot contain the new one.
    for (int restart = 0; restart < 2; ++restart)
    {
        if (restart == 1)
        {
            system.Stop();
            system.Clear();
            go.GetComponentTransform().SetPosition(Vector3f(0.0F, 0.0F, -50.0F));
        }
        system.Play();
        EXPECT_TRUE(system.GetState().culled) << "still waiting for its renderer";
        // Being out of the manager, the system gets no update that could move the bounds; Play
        // itself has to do it.
        EXPECT_EQ(-1, system.GetManagerIndex());
        const Vector3f at = restart == 0 ? Vector3f(50.0F, 0.0F, 0.0F) : Vector3f(0.0F, 0.0F, -50.0F);
        const AABB bounds = renderer.GetWorldAABB();
        EXPECT_TRUE(bounds.IsInside(at)) << (restart == 0 ? "played on" : "played from stopped") << ": centre " << bounds.GetCenter().x
                                         << ", " << bounds.GetCenter().y << ", " << bounds.GetCenter().z;
    }
    system.Stop();
    system.Clear();
    system.RemoveFromManager();
}

// A cycle that does not loop emits in its last step too: the step that
// reaches the duration still covers the time before it, and a burst inside
// that step, or the rate over it, is part of the cycle.
TEST_F(ParticleSystemTest, AOnceThroughCycleEmitsInItsLastStep)
{
    struct Case { const char* what; float rate; float burstTime; uint32_t expected; };
    // The last step runs from 63/64 = 0.984 to 1.0 and so contains the burst at 0.99. A step that
    // stopped emitting as soon as it reached the duration would lose that burst, and one of the 64
    // particles of the rate. A burst time of -1 means no burst.
    const Case cases[] = {
        {"burst inside the last step", 0.0F, 0.99F, 7u},
        {"burst in an earlier step", 0.0F, 0.5F, 7u},
        {"rate over the whole cycle", 64.0F, -1.0F, 64u},
    };
    for (const Case& c : cases)
    {
        // The 10 s lifetime outlasts the 70 steps, about 1.1 s, so the count at the end is the
        // number ever emitted.
        ParticleSystem& system = Make("OnceThrough", c.rate, 10.0F);
        system.SetLoop(false);
        system.GetReadOnlyState().lengthInSec = 1.0F;
        if (c.burstTime >= 0.0F)
            SetOneBurst(system.GetEmissionModule().data, c.burstTime, 7);
        system.Play();
        // Steps of 1/64 s (exact in binary) reach 1.0 after 64, one particle
        // of the rate each; a few more leave nothing pending.
        for (int i = 0; i < 70; ++i)
            ParticleSystem::Update(system, 0.015625F, false, false, 0);
        EXPECT_TRUE(system.GetState().stopped) << c.what << ": the cycle ended";
        EXPECT_EQ(c.expected, system.GetParticleCount()) << c.what;
        system.Clear();
        system.RemoveFromManager();
    }
}

// Long catch-ups take coarse steps; a looping cycle no longer than such a
// step still emits once per cycle through them: every cycle's burst and
// its rate, not only those of the last few seconds.
TEST_F(ParticleSystemTest, LongCatchUpOverShortCyclesEmitsEveryCycle)
{
    struct Case { const char* what; float length; float rate; float burstTime; double expected; double tolerance; };
    // Twenty seconds hold 20 cycles of 1 s or 100 of 0.2 s; at 5 particles a burst that is 100 and
    // 500. The rate does not depend on the cycle's length: 10 * 20 = 200, give or take one for
    // rounding.
    const Case cases[] = {
        {"burst of a one-second cycle", 1.0F, 0.0F, 0.5F, 100.0, 0.0},
        {"burst of a cycle of a fifth", 0.2F, 0.0F, 0.1F, 500.0, 0.0},
        {"rate of a one-second cycle", 1.0F, 10.0F, -1.0F, 200.0, 1.0},
        {"rate of a cycle of a tenth", 0.1F, 10.0F, -1.0F, 200.0, 1.0},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = Make("CatchUpCycles", c.rate, 100.0F);
        system.GetReadOnlyState().lengthInSec = c.length;
        // Neither the limit nor the 100 s lifetime may remove particles here, or a missed cycle
        // could not be told from a particle cut or dead.
        system.GetInitialModule().maxNumParticles = 100000;
        if (c.burstTime >= 0.0F)
            SetOneBurst(system.GetEmissionModule().data, c.burstTime, 5);
        system.Play();
        // Twenty seconds in one update: ten of them in the coarsest steps.
        ParticleSystem::Update(system, 20.0F, false, false, 0);
        EXPECT_NEAR(c.expected, double(system.GetParticleCount()), c.tolerance) << c.what;
        system.Stop();
        system.Clear();
        system.RemoveFromManager();
    }
}
