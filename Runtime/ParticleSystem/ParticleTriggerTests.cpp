// The trigger module against the real 3D physics: the default kill inside,
// ignoring everything, shapes that resolve to no collider, the swept test
// through a thin box, exits listed once, kill on enter, and the radius clamp.
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/ParticleSystem/Modules/TriggerModule.h"
#include "Runtime/ParticleSystem/ParticleLifetimeModulesTestSupport.h"

namespace
{
// Fixture whose sphere of radius 1 is the shape most tests use. A test fills a ParticleSet by
// hand, steps the module, then reads the outcome from agePercent, where 100 means killed and a
// survivor keeps its 10, or from the trigger event lists.
class ParticleTrigger : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        GameObject& zone = MakeObject("Zone", "SphereCollider");
        zone.QueryComponent<SphereCollider>()->SetRadius(1.0F);
        sphere = zone.QueryComponent<SphereCollider>();
    }
    // Particles of size 0.2 at rest at the given x positions.
    static void Place(ParticleSet& set, std::initializer_list<float> xs)
    {
        // The size is written before i++ in the position call, so both land on the same particle.
        // The list must not be longer than the set.
        size_t i = 0;
        for (float x : xs)
        {
            set.particles.size[0][i] = 0.2F;
            set.particles.position.assign(i++, Vector3f(x, 0, 0));
        }
    }
    void Step(TriggerModule& module, ParticleSet& set, float dt = 0.1F)
    {
        set.readOnly.moveWithTransform = false;
        module.Update(set.readOnly, set.state, set.particles, 0, dt);
    }
    const dynamic_array<uint32_t>& List(ParticleSet& set, int type) { return set.particles.triggerEvents.lists[type]; }
    SphereCollider* sphere = nullptr;
};

TEST_F(ParticleTrigger, AFreshModuleKillsInsideAndIgnoringAllOnlyEmptiesTheStepLists)
{
    TriggerModule module;
    module.collisionShapes[0] = sphere;
    ParticleSet set(3, 10.0F);
    // Size 0.2 gives a radius of 0.1, so the particle centred at 1.05 reaches in to 0.95 and
    // touches the sphere although its centre is outside. The one at 5 stays clear.
    Place(set, {0.0F, 1.05F, 5.0F});
    Step(module, set);
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[0]);
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[1]) << "its radius reaches the sphere";
    EXPECT_FLOAT_EQ(10.0F, set.particles.agePercent[2]);
    EXPECT_FALSE(set.particles.usesTriggerEvents) << "inside and outside need no memory of the last step";

    TriggerModule ignoring;
    ignoring.collisionShapes[0] = sphere;
    ignoring.inside = TriggerModule::kIgnore;
    ParticleSet quiet(2, 10.0F);
    Place(quiet, {0.0F, 5.0F});
    // One entry in each list beforehand shows which lists a step empties: inside and outside are
    // rebuilt, while enter and exit entries stay until someone clears them.
    for (int type = 0; type < TriggerEvents::kEventTypeCount; ++type)
        quiet.particles.triggerEvents.lists[type].push_back(1);
    Step(ignoring, quiet);
    EXPECT_TRUE(List(quiet, TriggerEvents::kInside).empty());
    EXPECT_TRUE(List(quiet, TriggerEvents::kOutside).empty());
    EXPECT_EQ(1u, List(quiet, TriggerEvents::kEnter).size());
    EXPECT_EQ(1u, List(quiet, TriggerEvents::kExit).size());
    EXPECT_FLOAT_EQ(10.0F, quiet.particles.agePercent[0]);
}

TEST_F(ParticleTrigger, CallbacksListEachConditionAndAnExitOnce)
{
    TriggerModule module;
    module.collisionShapes[2] = sphere;
    module.inside = module.outside = module.enter = module.exit = TriggerModule::kCallback;
    ParticleSet set(2, 10.0F);
    Place(set, {0.0F, 5.0F});
    Step(module, set);
    // Lists 0 to 3 are inside, outside, enter and exit here. Particle 0 has no earlier step to
    // have been inside in, so it counts as entering as well as inside.
    EXPECT_EQ((std::vector<uint32_t>{0}), std::vector<uint32_t>(List(set, 0).begin(), List(set, 0).end()));
    EXPECT_EQ((std::vector<uint32_t>{1}), std::vector<uint32_t>(List(set, 1).begin(), List(set, 1).end()));
    EXPECT_EQ((std::vector<uint32_t>{0}), std::vector<uint32_t>(List(set, 2).begin(), List(set, 2).end()));
    EXPECT_TRUE(List(set, 3).empty());
    // Enter entries would otherwise carry over into the next check. Clearing the lists must leave
    // the inside bits alone, because the next step finds the exit from them.
    set.particles.triggerEvents.Clear();
    // The first particle leaves: listed once as it exits, not again.
    set.particles.position.x[0] = 7.0F;
    Step(module, set);
    EXPECT_EQ(1u, List(set, TriggerEvents::kExit).size());
    set.particles.triggerEvents.Clear();
    Step(module, set);
    EXPECT_TRUE(List(set, TriggerEvents::kExit).empty());
    EXPECT_TRUE(List(set, TriggerEvents::kEnter).empty());
    for (size_t i = 0; i < 2; ++i)
        EXPECT_FLOAT_EQ(10.0F, set.particles.agePercent[i]) << "callbacks never kill";
}

TEST_F(ParticleTrigger, AThinShapeCrossedWithinOneStepCountsAsInside)
{
    // Placed before its collider exists, so the shape starts where it
    // stands whatever the message tables of this program hold.
    GameObject& wall = MakeObject("Wall", nullptr);
    wall.GetComponentTransform().SetPosition(Vector3f(10, 0, 0));
    AddComponent(wall, "BoxCollider");
    // The wall spans x 9.975 to 10.025, so neither end of the first particle's path, 9 or 11,
    // touches it.
    wall.QueryComponent<BoxCollider>()->SetSize(Vector3f(0.05F, 4, 4));
    TriggerModule module;
    module.collisionShapes[0] = wall.QueryComponent<BoxCollider>();
    ParticleSet set(2, 10.0F);
    Place(set, {11.0F, 13.0F});
    // From x = 9 to 11 in one step: through the wall; the other stays beyond it.
    set.particles.velocity.assign(0, Vector3f(20, 0, 0));
    // Positions are those at the end of the step: 13 minus 10 times 0.1 puts the start at 12,
    // already past the wall.
    set.particles.velocity.assign(1, Vector3f(10, 0, 0));
    // A radius of 0.005 rules out a touch at the end position, which leaves the swept path as the
    // only way to hit.
    set.particles.size[0][0] = set.particles.size[0][1] = 0.01F;
    Step(module, set);
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[0]);
    EXPECT_FLOAT_EQ(10.0F, set.particles.agePercent[1]);
}

TEST_F(ParticleTrigger, KillOnEnterKillsEveryParticleInsideAndExitKillUsesLastStep)
{
    TriggerModule module;
    module.collisionShapes[0] = sphere;
    module.inside = TriggerModule::kIgnore;
    module.enter = TriggerModule::kKill;
    ParticleSet set(2, 10.0F);
    Place(set, {0.0F, 0.5F});
    set.particles.SetUsesTriggerEvents(true);
    // With its bit set, particle 1 is not entering, yet the enter action still kills it because it
    // is inside.
    set.particles.triggerEvents.particleBits.set_(1);   // already inside last step
    Step(module, set);
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[0]);
    EXPECT_FLOAT_EQ(100.0F, set.particles.agePercent[1]) << "entering or not";

    TriggerModule exitKill;
    exitKill.collisionShapes[0] = sphere;
    exitKill.inside = TriggerModule::kIgnore;
    exitKill.exit = TriggerModule::kKill;
    ParticleSet leaving(2, 10.0F);
    // The first step only records both particles as inside. After particle 0 is moved to 5 the
    // second step sees it leave and kills it, while particle 1 stays inside, which is ignored.
    Place(leaving, {0.0F, 0.0F});
    Step(exitKill, leaving);
    leaving.particles.position.x[0] = 5.0F;
    Step(exitKill, leaving);
    EXPECT_FLOAT_EQ(100.0F, leaving.particles.agePercent[0]);
    EXPECT_FLOAT_EQ(10.0F, leaving.particles.agePercent[1]);
}

TEST_F(ParticleTrigger, ShapesWithoutCollidersMakeInsideParticlesExitAndClearTheBits)
{
    GameObject& bare = MakeObject("Bare", nullptr);
    TriggerModule module;
    // A transform whose object has no collider fills the slot without giving a shape to test
    // against.
    module.collisionShapes[0] = &bare.GetComponentTransform();
    module.exit = TriggerModule::kCallback;
    ParticleSet set(3, 10.0F);
    Place(set, {0.0F, 0.0F, 0.0F});
    set.particles.SetUsesTriggerEvents(true);
    // Only 0 and 2 were inside before, so only they exit, although all three particles stand at
    // the same point.
    set.particles.triggerEvents.particleBits.set_(0);
    set.particles.triggerEvents.particleBits.set_(2);
    Step(module, set);
    EXPECT_EQ((std::vector<uint32_t>{0, 2}), std::vector<uint32_t>(List(set, 3).begin(), List(set, 3).end()));
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(set.particles.triggerEvents.particleBits.test_(i));
        EXPECT_FLOAT_EQ(10.0F, set.particles.agePercent[i]) << "inside kills nothing without a shape";
    }

    TriggerModule zero;
    zero.radiusScale = 0.0F;
    zero.CheckConsistency();
    EXPECT_FLOAT_EQ(0.01F, zero.radiusScale);
}
}
