// The world collider against a world of planes (PlaneWorldRaycast): the
// bounce, the kill rules, the layer mask, particles at rest, and the
// collision messages, sent after the pass in hit order, to both game
// objects, even when a handler destroys an emitter the frame walk has
// not reached yet.
#include <string>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/ParticlesLegacy/ParticlesLegacyTestSupport.h"

namespace
{
// Logs the "OnParticleCollision" messages its game object receives as
// "<receiver> <argument>", and may run a hook.
class ParticleCollisionRecorder : public Korvi::Component
{
    // The ID 309 is repeated in InitializeClass and in RecorderEnvironment; all three must agree
    // for messages to reach this class.
    REGISTER_DERIVED_CLASS(ParticleCollisionRecorder, Korvi::Component, 309, false, false)
public:
    ParticleCollisionRecorder(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    static void InitializeClass()
    {
        GameObject::RegisterMessageHandler(309, kParticleCollisionEvent, &OnParticleCollision, kGameObjectClassID);
    }
    // Writes the log entry before running the hook, so a hook that destroys objects cannot affect
    // the names recorded for this message.
    static void OnParticleCollision(void* receiver, int, MessageData& data)
    {
        ParticleCollisionRecorder& self = *static_cast<ParticleCollisionRecorder*>(receiver);
        GameObject* other = data.GetData<GameObject>();
        s_Log.push_back(std::string(self.GetGameObject().GetName()) + " " + (other != nullptr ? other->GetName() : "null"));
        if (s_Hook)
            s_Hook();
    }
    static std::vector<std::string> s_Log;
    // A plain function pointer, so a hook lambda cannot capture; tests hand it their data through
    // static or global variables.
    static void (*s_Hook)();
};
std::vector<std::string> ParticleCollisionRecorder::s_Log;
void (*ParticleCollisionRecorder::s_Hook)() = nullptr;

// Registers the recorder class before the first test's SetUp starts the engine classes.
// Registering it from a fixture would be too late for the message handler table, which is built
// only once per process.
class RecorderEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(309, &ParticleCollisionRecorder::RegisterClass, &ParticleCollisionRecorder::InitializeClass,
                                        nullptr, nullptr);
    }
};
// Runs during static initialisation, ahead of the test run; googletest takes ownership of the
// environment object.
testing::Environment* const s_RecorderEnvironment = testing::AddGlobalTestEnvironment(new RecorderEnvironment);

class ParticlesLegacyColliderTest : public ParticlesLegacyTest
{
protected:
    void SetUp() override
    {
        // The base goes first because Make needs the engine classes started. The log and hook are
        // static and outlive a test, so they are cleared here.
        ParticlesLegacyTest::SetUp();
        ParticleCollisionRecorder::s_Log.clear();
        ParticleCollisionRecorder::s_Hook = nullptr;
        m_Floor = &Make("Floor", "ParticleCollisionRecorder");
        m_World.planes.push_back({Vector3f::zero, Vector3f(0, 1, 0), m_Floor, 0});
    }
    void TearDown() override
    {
        // Cleared before the base destroys the game objects: the test body has returned, so a
        // hook's pointers to its locals are dangling by now.
        ParticleCollisionRecorder::s_Hook = nullptr;
        ParticlesLegacyTest::TearDown();
    }
    WorldParticleCollider& Collider(const char* name = "Hail")
    {
        // The recorder sits beside the collider so that the emitter's side of each message pair is
        // logged too.
        GameObject& go = Make(name, "WorldParticleCollider", "ParticleCollisionRecorder");
        return *go.QueryComponent<WorldParticleCollider>();
    }
    // One frame of dt for the particles given (world simulation).
    static void Collide(WorldParticleCollider& c, ParticleArray& particles, float dt = 0.1F)
    {
        PrivateParticleInfo info;
        info.useWorldSpace = true;
        c.UpdateParticleCollider(particles, info, dt);
    }
    // Installs itself as the raycast interface when the fixture is constructed, and puts the
    // previous one back when the fixture is destroyed, after TearDown.
    PlaneWorldRaycast m_World;
    GameObject* m_Floor = nullptr;
};
}

// With dt 0.1 the step is (0.1, -0.2, 0), so the ray starts at (0, 0.15, 0). It meets the floor
// after three quarters of the step, at x = 0.075, and the particle ends at y = 0.51 * 0.5 = 0.255.
TEST_F(ParticlesLegacyColliderTest, ABounceReflectsTheNormalPartAndRestsOffTheSurface)
{
    WorldParticleCollider& c = Collider();
    c.m_BounceFactor = 1.0F;
    ParticleArray particles(kMemParticles);
    // It moved 0.2 down in the frame and ended 0.05 below the floor.
    particles.push_back(P(Vector3f(0.1F, -0.05F, 0.0F), Vector3f(1.0F, -2.0F, 0.0F), 1.0F, 0.5F));
    Collide(c, particles);
    ASSERT_EQ(1u, particles.size());
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0F, 2.0F, 0.0F), particles[0].velocity, 1e-5F));
    EXPECT_NEAR(0.51F * 0.5F, particles[0].position.y, 1e-5F) << "0.51 x its size off the surface";
    EXPECT_NEAR(0.075F, particles[0].position.x, 1e-5F) << "on the hit point";
}

TEST_F(ParticlesLegacyColliderTest, KillRulesAndTheMask)
{
    struct Case { const char* what; float bounce, killVelocity, energyLoss; uint32_t mask; Vector3f velocity; size_t survivors; int casts; };
    // A bounce of 0 leaves speed 0, which survives a kill velocity of 0 (0 < 0 is false) but not
    // one of 0.1 (0 < 0.01). An energy loss of 5 takes life from 1 to -4. Mask 0 still counts one
    // cast, because PlaneWorldRaycast counts before it looks at layers. The resting particle has a
    // zero step, so it is skipped before the raycast and loses no life.
    const Case cases[] = {
        {"bounce 0 stops at the surface", 0.0F, 0.0F, 0.0F, ~0u, Vector3f(0, -2, 0), 1, 1},
        {"and a kill velocity kills it", 0.0F, 0.1F, 0.0F, ~0u, Vector3f(0, -2, 0), 0, 1},
        {"losing more life than it has", 1.0F, 0.0F, 5.0F, ~0u, Vector3f(0, -2, 0), 0, 1},
        {"mask 0 passes through", 1.0F, 0.0F, 5.0F, 0u, Vector3f(0, -2, 0), 1, 1},
        {"at rest it is never cast", 1.0F, 0.0F, 5.0F, ~0u, Vector3f::zero, 1, 0},
    };
    for (const Case& k : cases)
    {
        WorldParticleCollider& c = Collider(k.what);
        c.m_BounceFactor = k.bounce;
        c.m_MinKillVelocity = k.killVelocity;
        c.m_CollisionEnergyLoss = k.energyLoss;
        c.m_CollidesWith = BitField(k.mask);
        ParticleArray particles(kMemParticles);
        particles.push_back(P(Vector3f(0.0F, -0.05F, 0.0F), k.velocity, 1.0F, 0.5F));
        // The plane world is shared by all the cases, so its counter restarts for each one.
        m_World.casts = 0;
        Collide(c, particles);
        EXPECT_EQ(k.survivors, particles.size()) << k.what;
        EXPECT_EQ(k.casts, m_World.casts) << k.what;
        if (k.bounce == 0.0F && particles.size() == 1)
            EXPECT_EQ(Vector3f::zero, particles[0].velocity) << k.what;
    }
}

TEST_F(ParticlesLegacyColliderTest, TwoHitsMessageBothObjectsTwiceAfterThePass)
{
    WorldParticleCollider& c = Collider();
    c.m_SendCollisionMessage = true;
    ParticleArray particles(kMemParticles);
    particles.push_back(P(Vector3f(0, -0.05F, 0), Vector3f(0, -2, 0)));
    // Its ray starts at y = 5.2 and is 0.2 + 0.5 = 0.7 long, so it ends at 4.5, well above the
    // floor.
    particles.push_back(P(Vector3f(0, 5, 0), Vector3f(0, -2, 0)));      // misses
    particles.push_back(P(Vector3f(1, -0.05F, 0), Vector3f(0, -2, 0)));
    ParticleArray* seen = &particles;
    size_t countWhenSent = 0;
    ParticleCollisionRecorder::s_Hook = nullptr;
    // Statics carry the addresses into the captureless hook. Each message overwrites the count, so
    // the value checked is the one seen by the last of the four.
    static ParticleArray* s_Particles;
    static size_t* s_Count;
    s_Particles = seen;
    s_Count = &countWhenSent;
    ParticleCollisionRecorder::s_Hook = [] { *s_Count = s_Particles->size(); };
    Collide(c, particles);
    // Each hit gives a pair, the collider's own object first and the floor second; the pairs are
    // not merged although both hits name the same floor.
    EXPECT_EQ((std::vector<std::string>{"Hail Floor", "Floor Hail", "Hail Floor", "Floor Hail"}), ParticleCollisionRecorder::s_Log);
    EXPECT_EQ(3u, countWhenSent) << "sent after the pass over the particles";
}

namespace
{
    GameObject* gToDestroy = nullptr;
}

TEST_F(ParticlesLegacyColliderTest, AHandlerMayDestroyTheNextEmitterOfTheFrame)
{
    // Rate 0 means the only particle here is the one written below, so a single hit produces
    // exactly the two messages checked at the end.
    EllipsoidParticleEmitter& first = MakeEmitter("Hail", 0.0F, 5.0F);
    AddComponents(first.GetGameObject(), "WorldParticleCollider", "ParticleCollisionRecorder", nullptr);
    first.GetGameObject().QueryComponent<WorldParticleCollider>()->m_SendCollisionMessage = true;
    const SimpleParticle falling = {Vector3f(0, -0.05F, 0), Vector3f(0, -2, 0), 0.5F, 0, 0, 5.0F, 5.0F, ColorRGBAf(1, 1, 1, 1)};
    first.WriteParticles(&falling, 1);
    EllipsoidParticleEmitter& second = MakeEmitter("Second", 100.0F, 5.0F);
    EllipsoidParticleEmitter& third = MakeEmitter("Third", 100.0F, 5.0F);
    gToDestroy = &second.GetGameObject();
    ParticleCollisionRecorder::s_Hook = [] {
        if (gToDestroy != nullptr)
        {
            GameObject* go = gToDestroy;
            // Cleared before the destruction so that the second message of the pair does not
            // destroy the object again.
            gToDestroy = nullptr;
            DestroyObjectHighLevel(go);
        }
    };
    Frame(0.1F);
    // Null here proves that the hook ran, so the checks after it are not passing merely because
    // nothing collided.
    EXPECT_EQ(nullptr, gToDestroy);
    // A rate of 100 per second over 0.1 s gives 10 particles, and with 5 s of life none has
    // expired.
    EXPECT_EQ(10, third.GetParticleCount()) << "the walk goes on past the destroyed emitter";
    EXPECT_EQ(2u, ParticleCollisionRecorder::s_Log.size());
}
