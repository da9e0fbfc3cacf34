// Rigid bodies on the recording fake: what the body passes to its kit actor
// for mass, constraints, report flags, transform changes, forces in every
// mode, explosions, velocities, teleports, moves and root motion; the stored
// form (both versions) and bodies without an actor. Constant forces too.
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Dynamics/ConstantForce.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Dynamics/RigidbodyStoredVersion1.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using namespace korvipx;

namespace
{
using RigidbodyKit = RecordingPhysicsTest;

// The audio side asks by game object and gets a yes or no, with the velocity in an out parameter.
// Both answers are checked: true with the body's own vector, and false for an object that carries
// no body.
TEST_F(RigidbodyKit, TheAudioModuleReadsTheVelocityOfABodyOnItsGameObjectThroughThePhysicsInterface)
{
    Rigidbody& body = MakeBody("Body");
    body.SetVelocity(Vector3f(3.0f, -2.0f, 1.0f));
    ASSERT_NE(GetIPhysics(), nullptr);
    // The audio area, which cannot name the class, relies on this.
    EXPECT_EQ(static_cast<void*>(static_cast<Korvi::Component*>(&body)), static_cast<void*>(&body));
    Vector3f velocity;
    ASSERT_TRUE(AudioManager::GetRigidbodyVelocity(body.GetGameObject(), velocity));
    EXPECT_EQ(velocity, body.GetVelocity());
    EXPECT_FALSE(AudioManager::GetRigidbodyVelocity(MakeObject("Plain", nullptr), velocity)) << "no body, no velocity";
}

// An audio manager on the kit's pull output beside the physics scene, for
// listeners carried by bodies.
class RigidbodyAudioKit : public RecordingPhysicsTest
{
protected:
    // Physics comes up before audio, and TearDown takes physics down first as well, so the audio
    // manager still stands while the base fixture cleans up the bodies and the listeners on them.
    void SetUp() override
    {
        RecordingPhysicsTest::SetUp();
        audio.Install(AudioKitLayer::Backend::Real, true);
    }
    void TearDown() override
    {
        RecordingPhysicsTest::TearDown();
        audio.Remove();
    }
    AudioListener& AddListener(GameObject& gameObject)
    {
        AddComponent(gameObject, "AudioListener");
        // The component is looked up by type after it is added by name. EXPECT is used instead of
        // ASSERT because gtest's ASSERT macros need a function that returns void.
        AudioListener* listener = gameObject.QueryComponent<AudioListener>();
        EXPECT_NE(listener, nullptr);
        return *listener;
    }
    FMOD_VECTOR KitListenerVelocity()
    {
        // FMOD hands back four vectors in one call; the other three are fetched just to fill its
        // parameters. Listener 0 is the one the audio manager feeds.
        FMOD_VECTOR position, velocity, forward, up;
        EXPECT_EQ(audio.manager->GetFMODSystem()->get3DListenerAttributes(0, &position, &velocity, &forward, &up), FMOD_OK);
        return velocity;
    }

    AudioManagerOnPullKit audio;
};

// Update and FixedUpdate are told apart here: after Update the kit must still hold 0, and after
// FixedUpdate it must hold (4, 0, -3). Had the velocity arrived per frame, the middle check would
// fail.
TEST_F(RigidbodyAudioKit, AListenerCarriedByABodyUpdatesInTheFixedStepWithTheBodysVelocity)
{
    // On the body's own object and on a child of it: the body's velocity
    // reaches the kit although the transform has not moved (a measured
    // velocity would be zero).
    for (bool onChild : {false, true})
    {
        SCOPED_TRACE(onChild ? "listener on a child" : "listener on the body");
        Rigidbody& body = MakeBody("Car", Vector3f(10.0f, 0.0f, 0.0f));
        GameObject* ears = &body.GetGameObject();
        if (onChild)
        {
            ears = &MakeObject("Ears", nullptr);
            ears->GetComponentTransform().SetParent(&body.GetGameObject().GetComponentTransform());
        }
        AudioListener& listener = AddListener(*ears);
        // In the second round the kit last heard 4 from the first round's listener, so a zero here
        // also shows that a new listener does not inherit the old velocity.
        EXPECT_EQ(KitListenerVelocity().x, 0.0f) << "the first velocity is zero";
        body.SetVelocity(Vector3f(4.0f, 0.0f, -3.0f));
        audio.manager->Update();
        EXPECT_EQ(listener.GetVelocityUpdateMode(), 1) << "a body on the object or an ancestor means fixed-step updates";
        EXPECT_EQ(KitListenerVelocity().x, 0.0f) << "not updated per frame";
        audio.manager->FixedUpdate();
        const FMOD_VECTOR velocity = KitListenerVelocity();
        EXPECT_EQ(velocity.x, 4.0f);
        EXPECT_EQ(velocity.y, 0.0f);
        EXPECT_EQ(velocity.z, -3.0f);
        EXPECT_EQ(listener.GetVelocity(), Vector3f(4.0f, 0.0f, -3.0f)) << "the sources' Doppler reads this";
        // Both rounds share one audio manager, and the objects live until TearDown. The first
        // listener is switched off so that the second round's listener is the one that counts.
        listener.SetEnabled(false);
    }
}

// With no physics interface to ask, the listener falls back on its own change of place. The body's
// (4, 0, -3) must not appear in the result; the one unit moved along z must.
TEST_F(RigidbodyAudioKit, WithoutThePhysicsInterfaceAListenerOnABodyMeasuresItsMotion)
{
    Rigidbody& body = MakeBody("Car");
    body.SetVelocity(Vector3f(4.0f, 0.0f, -3.0f));
    AudioListener& listener = AddListener(body.GetGameObject());
    IPhysics* physics = GetIPhysics();
    // The interface pointer is shared by the whole process, so it is taken out just for the move
    // and the fixed step, and put back before the checks and the teardown.
    SetIPhysics(nullptr);
    body.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0.0f, 0.0f, 1.0f));
    audio.manager->FixedUpdate();
    SetIPhysics(physics);
    EXPECT_EQ(listener.GetVelocityUpdateMode(), 1);
    // One unit in one step is 1 / deltaTime: with a step of 0.02 the z velocity would be 50.
    EXPECT_EQ(listener.GetVelocity(), Vector3f(0.0f, 0.0f, GetTimeManager().GetInvDeltaTime()));
}

TEST_F(RigidbodyKit, MassIsClampedAndANaNMassKeepsTheOldOneWithOneReport)
{
    Rigidbody& body = MakeBody("Body");
    // Masses are held between 1e-7 and 1e9, so 0 and -4 both become 1e-7 and 5e9 becomes 1e9. The
    // 3 has to stay last: the NaN check below expects it as the old mass.
    struct { float in, stored; } cases[] = {{0.0f, 1e-7f}, {5e9f, 1e9f}, {-4.0f, 1e-7f}, {3.0f, 3.0f}};
    for (auto c : cases)
    {
        body.SetMass(c.in);
        EXPECT_EQ(body.GetMass(), c.stored) << c.in;
    }
    LogCapture log;
    body.SetMass(std::nanf(""));
    body.SetMass(std::nanf(""));
    EXPECT_EQ(body.GetMass(), 3.0f);
    // Two NaN masses were set but one log entry is expected, so the second one passes silently.
    EXPECT_EQ(CapturedLogTypes().size(), 1u);
    // With an explicit inertia the clamped mass goes to the kit as it is.
    body.SetInertiaTensor(Vector3f(1, 2, 3));
    // Cleared after the tensor is set, so that the setMass found below comes from SetMass alone.
    // The mass asked for is 5e9 and the kit must see the clamped 1e9.
    PxKitRecorder::clear();
    body.SetMass(5e9f);
    EXPECT_TRUE(Logged("setMass(1e+09)"));
}

TEST_F(RigidbodyKit, ShapelessOrTriggerOnlyBodiesGetUnitInertiaAtTheOrigin)
{
    Rigidbody& body = MakeBody("Body");
    PxRigidDynamic& actor = *body.GetActor();
    // A centre of mass away from the origin is planted first. The zero expected below then proves
    // that SetMass wrote the origin, not merely that nobody had moved it.
    actor.setCMassLocalPose(PxTransform(PxVec3(1, 2, 3)));
    // The one shape is a trigger, which adds no mass. A sphere that counted would give an inertia
    // other than one.
    actor.createShape(PxSphereGeometry(1), *PhysicsManager::s_HoleMaterial, PxShapeFlag::eTRIGGER_SHAPE);
    body.SetMass(2.0f);
    EXPECT_EQ(body.GetCenterOfMass(), Vector3f::zero);
    EXPECT_EQ(body.GetInertiaTensor(), Vector3f::one);

    // A kinematic body's mass distribution is only its mass.
    body.SetIsKinematic(true);
    PxKitRecorder::clear();
    body.UpdateMassDistribution();
    EXPECT_EQ(KitLog(), std::vector<std::string>{"setMass(2)"});

    LogCapture log;
    // A single zero axis is enough to refuse the whole tensor: y is 0 here, the error is logged,
    // and the unit tensor from before stays, x and z included.
    body.SetInertiaTensor(Vector3f(1, 0, 1));
    EXPECT_NE(log.Text().find("Inertia tensor must be larger then zero in all coordinates."), std::string::npos);
    EXPECT_EQ(body.GetInertiaTensor(), Vector3f::one);
}

TEST_F(RigidbodyKit, ReleasingAConstraintWakesTheBodyAndAddingOneDoesNot)
{
    Rigidbody& body = MakeBody("Body");
    // A wake-up is due when a bit set in from is missing in to. The third row drops the y position
    // and keeps the x rotation, so it wakes once; the first row just adds a bit and the second
    // changes nothing.
    struct { int from, to; size_t wakes; } cases[] = {
        {0, kFreezePositionY, 0}, {kFreezePositionY, kFreezePositionY, 0}, {kFreezePositionY | kFreezeRotationX, kFreezeRotationX, 1},
    };
    for (auto c : cases)
    {
        // The starting constraints are set before the recorder is cleared, so a wake-up they cause
        // themselves is not counted.
        body.SetConstraints(c.from);
        PxKitRecorder::clear();
        body.SetConstraints(c.to);
        EXPECT_EQ(CountLogged("wakeUp"), c.wakes) << c.from << " -> " << c.to;
        EXPECT_EQ(body.GetConstraints(), c.to);
    }
    // The body still holds the x rotation freeze from the last row. Freezing the rotation as a
    // whole must end with the full rotation mask and no position bit.
    body.SetFreezeRotation(true);
    EXPECT_EQ(body.GetConstraints(), kFreezeRotation);
    EXPECT_TRUE(body.GetFreezeRotation());
}

// A rotation freeze zeroes inertia axes; with a tensor the script set, the
// released axes get it back (there is no shape sum to recompute them from),
// and a body made again keeps its tensor without calling it invalid.
TEST_F(RigidbodyKit, ReleasedRotationFreezesGiveAnExplicitTensorItsAxesBack)
{
    // The tensor is (2, 3, 4) in each case. Releasing y out of a full rotation freeze gives (0, 3,
    // 0), since x and z stay frozen. The last row releases a bit that was not frozen, so z stays
    // 0.
    struct { int frozen, released; Vector3f tensor; } cases[] = {
        {kFreezeRotation, kFreezeRotation, Vector3f(2, 3, 4)},
        {kFreezeRotation, kFreezeRotationY, Vector3f(0, 3, 0)},
        {kFreezeRotationX | kFreezePositionY, kFreezeRotationX, Vector3f(2, 3, 4)},
        {kFreezeRotationZ, kFreezePositionX, Vector3f(2, 3, 0)},
    };
    for (auto c : cases)
    {
        Rigidbody& body = MakeBody("Body");
        body.SetInertiaTensor(Vector3f(2, 3, 4));
        body.SetConstraints(c.frozen);
        body.ApplyConstraints();
        // The mask comes to the frozen bits less the released ones. For the last row that is the z
        // rotation alone, the same as before, because its released bit was never set.
        body.SetConstraints((c.frozen | c.released) & ~c.released);
        EXPECT_EQ(body.GetInertiaTensor(), c.tensor) << c.frozen << " less " << c.released;
    }

    Rigidbody& body = MakeBody("Reactivated");
    body.SetInertiaTensor(Vector3f(2, 3, 4));
    body.SetFreezeRotation(true);
    body.ApplyConstraints();
    LogCapture log;
    body.GetGameObject().Deactivate(kNormalDeactivate);
    body.GetGameObject().Activate();
    EXPECT_EQ(log.Text().find("Inertia tensor must be larger then zero"), std::string::npos) << log.Text();
    // All three axes are still frozen on the new actor, so the kit reads zero. The script's tensor
    // must have been kept outside the actor, or the release below could not bring (2, 3, 4) back.
    EXPECT_EQ(body.GetInertiaTensor(), Vector3f::zero);
    body.SetFreezeRotation(false);
    EXPECT_EQ(body.GetInertiaTensor(), Vector3f(2, 3, 4));
}

// What a script set on the kit actor alone outlives the new actor a
// reactivated body gets.
TEST_F(RigidbodyKit, AReactivatedBodyKeepsTheActorSettingsAScriptGaveIt)
{
    Rigidbody& body = MakeBody("Spinner");
    body.SetMaxAngularVelocity(50.0f);
    body.SetMaxDepenetrationVelocity(3.0f);
    body.SetSolverIterations(12);
    body.SetSolverVelocityIterations(4);
    body.SetSleepThreshold(0.5f);
    // Deactivating and activating replaces the kit actor, and a fresh actor knows none of the five
    // settings made above. The body has to hand them over again.
    body.GetGameObject().Deactivate(kNormalDeactivate);
    body.GetGameObject().Activate();
    ASSERT_NE(body.GetActor(), nullptr);
    // The two iteration counts are cast to float so that all five settings fit one table. The
    // values differ from each other, so a getter that read the wrong setting would fail.
    const struct
    {
        const char* name;
        float got, wanted;
    } kept[] = {
        {"maxAngularVelocity", body.GetMaxAngularVelocity(), 50.0f},
        {"maxDepenetrationVelocity", body.GetMaxDepenetrationVelocity(), 3.0f},
        {"solverIterations", static_cast<float>(body.GetSolverIterations()), 12.0f},
        {"solverVelocityIterations", static_cast<float>(body.GetSolverVelocityIterations()), 4.0f},
        {"sleepThreshold", body.GetSleepThreshold(), 0.5f},
    };
    for (const auto& k : kept)
        EXPECT_EQ(k.got, k.wanted) << k.name;
}

TEST_F(RigidbodyKit, ScriptCollisionMessagesChooseTheShapesReportFlags)
{
    Rigidbody& body = MakeBody("Body");
    PxShape* shape = body.GetActor()->createShape(PxSphereGeometry(1), *PhysicsManager::s_HoleMaterial);
    // The low byte of word0 holds 5 and must come through each change. The report flags go above
    // it: for mask 1 the word becomes (540 << 8) | 5, which is 138245.
    shape->setSimulationFilterData(PxFilterData(5, 0, 0, 0));
    // Each mask replaces the flags of the one before. Mask 3 gives the same 540 as mask 1 alone,
    // and 0x200, which is neither of the two low bits, ends at 0 like an empty mask.
    struct { int mask; PxU32 flags; } cases[] = {{1, 540}, {2, 532}, {3, 540}, {0, 0}, {0x200, 0}};
    for (auto c : cases)
    {
        body.SupportedMessagesDidChange(c.mask);
        EXPECT_EQ(shape->getSimulationFilterData().word0, (c.flags << 8) | 5u) << c.mask;
    }
}

TEST_F(RigidbodyKit, TransformChangesReachTheActorAsTheirMaskSays)
{
    Rigidbody& body = MakeBody("Body", Vector3f(1, 2, 3));
    Transform& transform = body.GetTransform();
    // The actor is moved behind the transform's back, so a pose of (1, 2, 3) in the log can have
    // come from the transform only.
    body.GetActor()->setGlobalPose(PxTransform(PxVec3(9, 9, 9)));
    PxKitRecorder::clear();
    body.TransformChanged(8);  // scale only: the full pose
    EXPECT_TRUE(Logged("setGlobalPose([(1, 2, 3), (0, 0, 0, 1)], 1)"));

    // An animated kinematic body gets a target, not a teleport.
    body.SetIsKinematic(true);
    // Set without notification, so the TransformChanged call below is the one thing that can tell
    // the actor about the new place.
    transform.SetPositionWithoutNotification(Vector3f(4, 5, 6));
    PxKitRecorder::clear();
    body.TransformChanged(1 | 0x40);
    EXPECT_EQ(CountLogged("setGlobalPose"), 0u);
    EXPECT_EQ(CountLogged("setKinematicTarget"), 1u);
    // The body also has to remember that its kinematic target came from the transform.
    EXPECT_TRUE(body.IsKinematicPoseFromTransform());
}

TEST_F(RigidbodyKit, InterpolationRecordsExistOnlyInTheScene)
{
    GameObject& inactive = CreateGameObjectWithHideFlags("Off", false, 0, "Transform", nullptr);
    // This object is made without the fixture's own helper, so it is put on the list of objects to
    // be destroyed by hand.
    m_Objects.push_back(&inactive);
    Rigidbody& body = *static_cast<Rigidbody*>(AddComponent(inactive, "Rigidbody"));
    body.SetInterpolation(kInterpolate);
    // The mode is accepted while the object is inactive, but no record is made for it. On the
    // active body below the same call makes one, which starts out disabled until there are poses
    // to blend.
    EXPECT_EQ(body.GetInterpolationInfo(), nullptr);
    Rigidbody& active = MakeBody("On");
    active.SetInterpolation(kInterpolate);
    ASSERT_NE(active.GetInterpolationInfo(), nullptr);
    EXPECT_TRUE(active.GetInterpolationInfo()->disabled);
    active.SetInterpolation(kNoInterpolation);
    EXPECT_EQ(active.GetInterpolationInfo(), nullptr);
}

TEST_F(RigidbodyKit, ABodyWithoutAnActorStoresAndAnswersNeutrally)
{
    // The body is produced on its own, without a game object, so it never gets an actor. Nothing
    // else owns it, hence the DestroySingleObject at the end.
    Rigidbody* body = static_cast<Rigidbody*>(Object::Produce(Rigidbody::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    body->Reset();
    EXPECT_EQ(body->GetMass(), 1.0f);
    EXPECT_EQ(body->GetDrag(), 0.0f);
    EXPECT_FLOAT_EQ(body->GetAngularDrag(), 0.05f);
    EXPECT_TRUE(body->GetUseGravity());
    body->SetMass(4.0f);
    body->SetDrag(0.5f);
    body->SetUseGravity(false);
    body->SetIsKinematic(true);
    EXPECT_EQ(body->GetMass(), 4.0f);
    EXPECT_EQ(body->GetDrag(), 0.5f);
    EXPECT_FALSE(body->GetUseGravity());
    EXPECT_EQ(body->GetVelocity(), Vector3f::zero);
    EXPECT_TRUE(body->IsSleeping());
    // None of these calls has an actor to go to, so each must return quietly. The root motion
    // record must also stay unapplied, since a true didApply would claim motion that nobody took.
    body->AddForce(Vector3f(1, 0, 0));
    body->SetVelocity(Vector3f(1, 0, 0));
    body->SetPosition(Vector3f(1, 0, 0));
    body->MovePosition(Vector3f(1, 0, 0));
    body->AddExplosionForce(10, Vector3f::zero, 1, 0);
    RootMotionData motion;
    body->ApplyRootMotionBuiltin(&motion);
    EXPECT_FALSE(motion.didApply);
    EXPECT_TRUE(KitLog().empty());
    DestroySingleObject(body);
}

TEST_F(RigidbodyKit, ReadsVersionOneFreezeRotationAndRefusesDamagedFields)
{
    for (bool freeze : {true, false})
    {
        RigidbodyStoredVersion1 stored;
        stored.mass = 2.0f;
        stored.interpolate = kExtrapolate;
        stored.collisionDetection = 1;
        stored.freezeRotation = freeze;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        // The type tree is written beside the bytes. The safe reader matches fields by name and
        // sees version 1 there, which is how the old bool can be told from the later constraint
        // mask.
        WriteValueAndTree(stored, "Rigidbody", 0, bytes, tree);
        Rigidbody* body = static_cast<Rigidbody*>(Object::Produce(Rigidbody::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        body->VirtualRedirectTransfer(reader);
        cache.End();
        // The one old bool becomes 112, which is 16 + 32 + 64, so three bits are set; without the
        // freeze no bit is.
        EXPECT_EQ(body->GetConstraints(), freeze ? 112 : 0);
        EXPECT_EQ(body->GetMass(), 2.0f);
        EXPECT_EQ(body->GetInterpolation(), kExtrapolate);
        EXPECT_EQ(body->GetCollisionDetectionMode(), 1);
        DestroySingleObject(body);
    }

    // The current form, damaged: NaN mass, an unknown interpolation, stray bits.
    Rigidbody* body = static_cast<Rigidbody*>(Object::Produce(Rigidbody::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // Reset gives the body its defaults before it is written, so the bytes start out valid and
    // just the four fields patched below are damaged.
    body->Reset();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        body->VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
    }
    // game object (12) mass drag angular (12) two bools + interpolation + pad (4) constraints detection (8)
    ASSERT_EQ(bytes.size(), 12u + 12u + 4u + 8u);
    const float nan = std::nanf("");
    memcpy(bytes.data() + 12, &nan, 4);
    // Two bools follow the twelve bytes of mass, drag and angular drag, so the interpolation byte
    // is at 26. One byte of padding then puts the constraints at 28 and the detection at 32.
    bytes[12 + 12 + 2] = 7;
    const int32_t constraints = 0x7FFFFFFF, detection = 9;
    memcpy(bytes.data() + 28, &constraints, 4);
    memcpy(bytes.data() + 32, &detection, 4);
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<false> reader;
    CachedReader& cache = reader.Init(0);
    cache.InitRead(cacher, 0, bytes.size());
    body->VirtualRedirectTransfer(reader);
    cache.End();
    // Each damaged field is repaired in its own way: the NaN mass ends as 1, the interpolation 7
    // as none and the detection 9 as 0, while the constraints lose their stray bits and keep the
    // valid ones.
    EXPECT_EQ(body->GetMass(), 1.0f);
    EXPECT_EQ(body->GetInterpolation(), kNoInterpolation);
    EXPECT_EQ(body->GetConstraints(), kFreezePosition | kFreezeRotation);
    EXPECT_EQ(body->GetCollisionDetectionMode(), 0);
    DestroySingleObject(body);
}

// --- Motion ---

using RigidbodyMotionKit = RecordingPhysicsTest;

TEST_F(RigidbodyMotionKit, ForceModesBecomeKitModesAndScaledVectors)
{
    Rigidbody& body = MakeBody("Body");
    // A mass of 2 makes the scaling visible; with a mass of 1 the scaled and the plain vectors
    // would look alike.
    body.SetMass(2.0f);
    struct Case
    {
        int mode;
        const char* force;
        const char* torque;
    } cases[] = {
        {0, "addForce((1, 0, 0), 0, 1)", "addTorque((1, 0, 0), 0, 1)"},
        {1, "addForce((1, 0, 0), 1, 1)", "addTorque((1, 0, 0), 1, 1)"},
        {2, "addForce((2, 0, 0), 1, 1)", "addTorque((1, 0, 0), 2, 1)"},
        {5, "addForce((2, 0, 0), 0, 1)", "addTorque((1, 0, 0), 3, 1)"},
        {3, "addForce((1, 0, 0), 0, 1)", "addTorque((1, 0, 0), 0, 1)"},
        {4, "addForce((1, 0, 0), 0, 1)", "addTorque((1, 0, 0), 0, 1)"},
        {-1, "addForce((1, 0, 0), 0, 1)", "addTorque((1, 0, 0), 0, 1)"},
        {9, "addForce((1, 0, 0), 0, 1)", "addTorque((1, 0, 0), 0, 1)"},
    };
    // Modes 2 and 5 turn a force into mass times vector, (2, 0, 0), and use the kit's impulse and
    // force modes. Torques are not scaled, since inertia differs by axis; the kit's own modes 2
    // and 3 handle them. Unknown modes such as 3 or -1 act as a plain force.
    for (const Case& c : cases)
    {
        PxKitRecorder::clear();
        body.AddForce(Vector3f(1, 0, 0), c.mode);
        body.AddTorque(Vector3f(1, 0, 0), c.mode);
        EXPECT_EQ(KitLog(), (std::vector<std::string>{c.force, c.torque})) << c.mode;
    }
}

TEST_F(RigidbodyMotionKit, TheGateDropsZeroKinematicAndOutOfSceneForces)
{
    Rigidbody& body = MakeBody("Body");
    PxKitRecorder::clear();
    body.AddForce(Vector3f::zero);
    body.AddTorque(Vector3f::zero);
    body.AddForce(Vector3f(std::nanf(""), 0, 0));
    body.SetIsKinematic(true);
    PxKitRecorder::clear();
    // Forces, relative torques and forces at a position are all dropped for a kinematic body. The
    // clear just above removes what SetIsKinematic itself sent to the kit.
    body.AddForce(Vector3f(1, 0, 0));
    body.AddRelativeTorque(Vector3f(1, 0, 0));
    body.AddForceAtPosition(Vector3f(1, 0, 0), Vector3f::zero);
    EXPECT_TRUE(KitLog().empty());
}

TEST_F(RigidbodyMotionKit, ExplosionsFallOffWithDistanceAndPushFromTheCentre)
{
    Rigidbody& body = MakeBody("Body", Vector3f(0, 0, 0));
    struct Case
    {
        Vector3f centre;
        float radius;
        const char* force;
    } cases[] = {
        // At the centre of mass: straight up with the full force.
        {Vector3f(0, 0, 0), 5.0f, "addForce((0, 10, 0), 0, 1)"},
        // Radius 0: the full force at any distance.
        {Vector3f(-8, 0, 0), 0.0f, "addForce((10, 0, 0), 0, 1)"},
        // Half the radius away: half the force.
        {Vector3f(-2, 0, 0), 4.0f, "addForce((5, 0, 0), 0, 1)"},
    };
    // The push is the force times 1 - distance / radius, away from the centre. For the last row
    // that is 10 * (1 - 2 / 4) = 5 along x. At distance 0 there is no direction, so up is taken.
    for (const Case& c : cases)
    {
        PxKitRecorder::clear();
        body.AddExplosionForce(10.0f, c.centre, c.radius, 0.0f);
        ASSERT_FALSE(KitLog().empty());
        EXPECT_EQ(KitLog()[0], c.force);
    }
    // Further away than the radius: nothing.
    PxKitRecorder::clear();
    body.AddExplosionForce(10.0f, Vector3f(-9, 0, 0), 4.0f, 0.0f);
    EXPECT_TRUE(KitLog().empty());
}

TEST_F(RigidbodyMotionKit, VelocitiesRespectTheFreezeBits)
{
    Rigidbody& body = MakeBody("Body");
    body.SetConstraints(kFreezePositionY | kFreezeRotationX);
    body.SetVelocity(Vector3f(1, 1, 1));
    body.SetAngularVelocity(Vector3f(1, 1, 1));
    // The frozen component is removed and the others kept: y from the linear velocity, x from the
    // angular one.
    EXPECT_EQ(body.GetVelocity(), Vector3f(1, 0, 1));
    EXPECT_EQ(body.GetAngularVelocity(), Vector3f(0, 1, 1));
}

TEST_F(RigidbodyMotionKit, RotationsMustBeUnitLength)
{
    Rigidbody& body = MakeBody("Body");
    const Quaternionf before = body.GetRotation();
    LogCapture log;
    // This quaternion has length 2. It stands for no turn at all, so it is refused for its length
    // alone, once by the teleport and once by the move.
    body.SetRotation(Quaternionf(0, 0, 0, 2));
    body.MoveRotation(Quaternionf(0, 0, 0, 2));
    EXPECT_EQ(CapturedLogTypes(), (std::vector<LogType>{LogType_Error, LogType_Error}));
    EXPECT_EQ(log.Text().find("Rotation quaternions must be unit length."), 0u);
    EXPECT_EQ(body.GetRotation(), before);
}

TEST_F(RigidbodyMotionKit, TeleportsAndMovesOfKinematicAndDynamicBodies)
{
    Rigidbody& body = MakeBody("Body");
    body.SetInterpolation(kInterpolate);
    // The flag is lowered by hand because a new record starts disabled. Otherwise the check after
    // SetPosition would pass without the teleport doing anything.
    body.GetInterpolationInfo()->disabled = false;
    body.SetPosition(Vector3f(1, 2, 3));
    EXPECT_EQ(body.GetPosition(), Vector3f(1, 2, 3));
    EXPECT_TRUE(body.GetInterpolationInfo()->disabled);
    body.GetInterpolationInfo()->disabled = false;
    body.MovePosition(Vector3f(4, 5, 6));
    EXPECT_FALSE(body.GetInterpolationInfo()->disabled);

    body.SetIsKinematic(true);
    PxKitRecorder::clear();
    body.MovePosition(Vector3f(7, 8, 9));
    // The dynamic move to (4, 5, 6) took effect at once. The kinematic one just sets a target,
    // which would be reached when the scene is stepped, and this test never steps it.
    EXPECT_EQ(body.GetPosition(), Vector3f(4, 5, 6));
    EXPECT_TRUE(Logged("setKinematicTarget([(7, 8, 9), (0, 0, 0, 1)])"));
    body.SetPosition(Vector3f(0, 1, 0));
    EXPECT_EQ(body.GetPosition(), Vector3f(0, 1, 0));
}

TEST_F(RigidbodyMotionKit, RootMotionActsOncePerRecord)
{
    Rigidbody& body = MakeBody("Body");
    RootMotionData motion;
    motion.deltaPosition = Vector3f(0.1f, 0, 0);
    PxKitRecorder::clear();
    body.ApplyRootMotionBuiltin(&motion);
    // didApply is set by the first call, and the second must do nothing because of it. Otherwise
    // the velocity and the force against gravity would be added twice for one record.
    body.ApplyRootMotionBuiltin(&motion);
    EXPECT_TRUE(motion.didApply);
    EXPECT_EQ(CountLogged("setLinearVelocity"), 1u);
    // Gravity is countered in full for a gravity weight of 0.
    EXPECT_EQ(CountLogged("addForce("), 1u);
    EXPECT_NEAR(-manager->GetGravity().y, 9.81f, 1e-6f);
}

TEST_F(RigidbodyMotionKit, RotateVectorByQuatAndTheSweepMask)
{
    const Quaternionf quarterAboutY = AxisAngleToQuaternionSafe(Vector3f::yAxis, 1.5707964f);
    // A quarter turn about y takes x to -z. The opposite sign would mean the quaternion was
    // applied the wrong way round.
    const Vector3f rotated = RotateVectorByQuat(quarterAboutY, Vector3f(1, 0, 0));
    EXPECT_NEAR(rotated.x, 0.0f, 1e-6f);
    EXPECT_NEAR(rotated.z, -1.0f, 1e-6f);
    Rigidbody& body = MakeBody("Body");
    manager->IgnoreCollision(0, 2, true);
    // The body is on layer 0, whose collisions with layer 2 were just switched off, so the mask
    // has every bit except bit 2.
    EXPECT_EQ(body.GetSweepLayerMask(), static_cast<int>(~(1u << 2)));
    RaycastHit hit;
    EXPECT_FALSE(body.SweepTest(Vector3f(1, 0, 0), 10.0f, 0, hit));
}

// --- Constant force ---

using ConstantForceKit = RecordingPhysicsTest;

TEST_F(ConstantForceKit, PushesItsBodyEveryFixedStep)
{
    Rigidbody& body = MakeBody("Body");
    ConstantForce& force = *static_cast<ConstantForce*>(AddComponent(body.GetGameObject(), "ConstantForce"));
    force.m_Force = Vector3f(1, 0, 0);
    force.m_Torque = Vector3f(0, 2, 0);
    PxKitRecorder::clear();
    GetFixedBehaviourManager().Update();
    GetFixedBehaviourManager().Update();
    EXPECT_EQ(CountLogged("addForce((1, 0, 0), 0, 1)"), 2u);
    EXPECT_EQ(CountLogged("addTorque((0, 2, 0), 0, 1)"), 2u);
    // Zero vectors add nothing; a kinematic body takes nothing.
    EXPECT_EQ(CountLogged("addForce"), 2u);
    body.SetIsKinematic(true);
    PxKitRecorder::clear();
    GetFixedBehaviourManager().Update();
    // The search text "add" covers both addForce and addTorque.
    EXPECT_EQ(CountLogged("add"), 0u);
    // Disabled, it leaves the fixed pass.
    body.SetIsKinematic(false);
    force.SetEnabled(false);
    PxKitRecorder::clear();
    GetFixedBehaviourManager().Update();
    EXPECT_EQ(CountLogged("add"), 0u);
}

TEST_F(ConstantForceKit, ReportsAMissingBodyEveryStep)
{
    // Scripts cannot detach the required body, but a stored object can lack it.
    ConstantForce* force = static_cast<ConstantForce*>(Object::Produce(ConstantForce::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    LogCapture log;
    // Called directly: the component has no game object, so the fixed pass would not reach it.
    force->FixedUpdate();
    force->FixedUpdate();
    const std::string text = "ConstantForce requires a Rigidbody component, but non is present.";
    EXPECT_EQ(CapturedLogTypes(), (std::vector<LogType>{LogType_Error, LogType_Error}));
    EXPECT_EQ(log.Text().find(text), 0u);
    // The text was found at the start of the log; a last occurrence elsewhere proves a second
    // copy, one for each step.
    EXPECT_NE(log.Text().rfind(text), 0u);
    DestroySingleObject(force);
}
}
