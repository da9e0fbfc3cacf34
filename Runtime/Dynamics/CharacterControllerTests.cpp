// The character controller component: sizing, setters and validation
// texts, moves with and without a kit controller, the fall speed of simple
// moves, teleports, the filters (own hierarchy, layers) and hit messages,
// and its capsule resting and walking on the simulation back-end.
#include <cmath>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

using namespace korvipx;

namespace
{
// Counts "OnControllerColliderHit" on its game object.
class ControllerHitCounter : public Korvi::Component
{
    // The id 303 ties three places together: this registration, the message handler in
    // InitializeClass and the class callback in the environment below. They have to change
    // together, or messages would go to another class than the one OnHit casts to.
    REGISTER_DERIVED_CLASS(ControllerHitCounter, Korvi::Component, 303, false, false)
public:
    ControllerHitCounter(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    static void InitializeClass()
    {
        GameObject::RegisterMessageHandler(303, kControllerColliderHit, &OnHit, kMessageParameterScriptObject);
    }
    static void OnHit(void* receiver, int, MessageData&)
    {
        // The cast from void* holds because the handler is registered for class id 303, so the
        // receiver is an instance of this class.
        ControllerHitCounter& self = *static_cast<ControllerHitCounter*>(receiver);
        // Counted before the controller is switched off, so the hit that ends a move is counted as
        // well.
        self.hits++;
        if (s_DisableOnHit)
            self.GetGameObject().QueryComponent<CharacterController>()->SetEnabled(false);
    }
    int hits = 0;
    // Static, so a test can set it without holding the instance. It outlives a test, which is why
    // the fixture clears it both before and after each one.
    static bool s_DisableOnHit;
};
bool ControllerHitCounter::s_DisableOnHit = false;

class ControllerHitCounterEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        RegisterInitializeClassCallback(303, &ControllerHitCounter::RegisterClass, &ControllerHitCounter::InitializeClass, nullptr, nullptr);
    }
};
// Created during static initialisation, so it is known to the test runner before the run starts
// and the class is registered ahead of the first test. The runner takes ownership of the
// environment object.
testing::Environment* const s_ControllerHitCounterEnvironment = testing::AddGlobalTestEnvironment(new ControllerHitCounterEnvironment);

// Equal to the default skin width that the first test checks; the resting height is computed from
// it.
const float kSkin = 0.08f;

// Fixes the frame time at 0.02 s, so the expected numbers can be worked out by hand: one simple
// move in the air adds 9.81 * 0.02 = 0.1962 m/s of fall speed.
class CharacterControllers : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // The time manager is shared by all tests, so its delta is saved before it is overwritten
        // and put back in TearDown.
        m_PreviousDelta = GetTimeManager().GetDeltaTime();
        GetTimeManager().SetDeltaTimeHack(0.02f);
        ControllerHitCounter::s_DisableOnHit = false;
    }
    void TearDown() override
    {
        ControllerHitCounter::s_DisableOnHit = false;
        GetTimeManager().SetDeltaTimeHack(m_PreviousDelta);
        PhysicsTest::TearDown();
    }
    CharacterController& MakeController(const char* name, const Vector3f& position, const char* more = nullptr)
    {
        GameObject& gameObject = CreateGameObject(name, "Transform", more, nullptr);
        m_Objects.push_back(&gameObject);
        // The position is set before the controller is added, so the component starts out at the
        // right place and needs no teleport. A component named by `more` is already on the object
        // by then.
        gameObject.GetComponentTransform().SetPosition(position);
        return *static_cast<CharacterController*>(AddComponent(gameObject, "CharacterController"));
    }
    BoxCollider& MakeBox(const char* name, const Vector3f& position, const Vector3f& size)
    {
        GameObject& gameObject = MakeObject(name, "BoxCollider");
        gameObject.GetComponentTransform().SetPosition(position);
        BoxCollider& box = *gameObject.QueryComponent<BoxCollider>();
        box.SetSize(size);
        return box;
    }
    // The box is centred at -0.5 and 1 high, which puts its upper face at y = 0; the resting
    // heights in the tests count from there.
    void Floor() { MakeBox("Floor", Vector3f(0, -0.5f, 0), Vector3f(100, 1, 100)); }
    static float Y(const CharacterController& c) { return c.GetComponentTransform().GetPosition().y; }

private:
    float m_PreviousDelta = 0.02f;
};

TEST_F(CharacterControllers, SizesComeFromResetSmartResetAndTheScale)
{
    CharacterController& c = MakeController("Walker", Vector3f(0, 5, 0));
    c.Reset();
    EXPECT_EQ(c.GetRadius(), 0.3f);
    EXPECT_EQ(c.GetHeight(), 2.0f);
    EXPECT_EQ(c.GetSlopeLimit(), 45.0f);
    EXPECT_EQ(c.GetStepOffset(), 0.3f);
    EXPECT_EQ(c.GetSkinWidth(), 0.08f);
    EXPECT_EQ(c.GetMinMoveDistance(), 0.001f);
    // Reset gives the stored defaults and the smart reset then changes the radius from 0.3 to 0.5,
    // while the height stays 2. The scale checks below start from radius 0.5.
    c.SmartReset();
    EXPECT_EQ(c.GetRadius(), 0.5f);
    EXPECT_EQ(c.GetHeight(), 2.0f);

    c.GetComponentTransform().SetLocalScale(Vector3f(2, 1, 3));
    // The larger of the x and z scales widens the radius: 0.5 * 3 = 1.5. The straight part of the
    // capsule would be 2 * 1 - 2 * 1.5 = -1, so the tiny positive floor 1e-5 is expected in its
    // place.
    const Vector2f extents = c.GetGlobalExtents();
    EXPECT_FLOAT_EQ(extents.x, 1.5f);
    EXPECT_FLOAT_EQ(extents.y, 1e-5f);
    c.GetComponentTransform().SetLocalScale(Vector3f(1, 1, 1));
    c.SetRadius(0.3f);
    // With scale 1 the vertical extent is half the height, 2 / 2 = 1, and the horizontal one is
    // the radius, 0.3.
    const AABB bounds = c.GetBounds();
    EXPECT_NEAR(bounds.GetExtent().y, 1.0f, 1e-5f);
    EXPECT_NEAR(bounds.GetExtent().x, 0.3f, 1e-5f);
}

// A controller as version 1 stored it: the collider's fields, then its own.
struct StoredControllerVersion1
{
    static const char* GetTypeString() { return "CharacterController"; }
    template<class T> void Transfer(T& transfer)
    {
        // The version written here is what makes the reader treat the data as old; without it the
        // slope limit would not go through the conversion under test.
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(material, "m_Material");
        transfer.Transfer(isTrigger, "m_IsTrigger");
        transfer.Transfer(enabled, "m_Enabled");
        // The two flags take one byte each, so the stream is padded before the floats. The order
        // and padding of these calls define the stored bytes.
        transfer.Align();
        transfer.Transfer(height, "m_Height");
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(slopeLimit, "m_SlopeLimit");
        transfer.Transfer(stepOffset, "m_StepOffset");
        transfer.Transfer(skinWidth, "m_SkinWidth");
        transfer.Transfer(minMoveDistance, "m_MinMoveDistance");
        transfer.Transfer(center, "m_Center");
    }
    PPtr<GameObject> gameObject;
    PPtr<Object> material;
    bool isTrigger = false, enabled = true;
    float height = 3, radius = 0.4f, slopeLimit = 60, stepOffset = 0.2f, skinWidth = 0.05f, minMoveDistance = 0.01f;
    Vector3f center = Vector3f(0, 1, 0);
};

TEST_F(CharacterControllers, VersionOneSlopeLimitsAbove45Become45)
{
    // The slope of 60 has to come back as 45, while 30 lies below the bound and has to come back
    // unchanged.
    for (float slope : {60.0f, 30.0f})
    {
        StoredControllerVersion1 stored;
        stored.slopeLimit = slope;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        // Writes the bytes together with a type tree describing them. The reader below is set up
        // with that tree, so it follows the stored layout and not the present one.
        WriteValueAndTree(stored, "CharacterController", 0, bytes, tree);
        CharacterController* c =
            static_cast<CharacterController*>(Object::Produce(CharacterController::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        c->VirtualRedirectTransfer(reader);
        cache.End();
        EXPECT_EQ(c->GetSlopeLimit(), std::min(slope, 45.0f));
        // These are the defaults of the stored struct, 3 and 0.2; they show that the conversion
        // touches the slope limit and leaves the other fields as read.
        EXPECT_EQ(c->GetHeight(), 3.0f);
        EXPECT_EQ(c->GetStepOffset(), 0.2f);
        EXPECT_EQ(c->GetCenter(), Vector3f(0, 1, 0));
        // The object was produced directly and is not in the fixture's list of objects, so the
        // test destroys it itself.
        DestroySingleObject(c);
    }
}

TEST_F(CharacterControllers, SettersClampWithTheirTexts)
{
    CharacterController& c = MakeController("Walker", Vector3f(0, 5, 0));
    // The height is 2, so a step of 5 is cut to 2 and a step of -1 is raised to 0, each with its
    // text. The value 0.4 is in range and must log nothing.
    struct { float step; float stored; const char* text; } steps[] = {
        {-1.0f, 0.0f, "Step offset can't be negative"},
        {5.0f, 2.0f, "Step offset can't be greater than the height of the character controller"},
        {0.4f, 0.4f, ""},
    };
    for (auto& s : steps)
    {
        LogCapture log;
        c.SetStepOffset(s.step);
        EXPECT_EQ(c.GetStepOffset(), s.stored) << s.step;
        if (*s.text)
            EXPECT_NE(log.Text().find(s.text), std::string::npos) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
    }
    {
        LogCapture log;
        c.SetSkinWidth(-0.1f);
        EXPECT_EQ(c.GetSkinWidth(), 0.0f);
        EXPECT_NE(log.Text(), "");
    }
    {
        LogCapture log;
        c.SetIsTrigger(true);
        EXPECT_FALSE(c.GetIsTrigger());
        EXPECT_NE(log.Text().find("A Character Controller cannot be a trigger."), std::string::npos);
    }
}

using CharacterControllersRecorded = RecordingPhysicsTest;

TEST_F(CharacterControllersRecorded, TheKitTakesTheCosineOfTheSlopeLimitAndRefusedDescriptionsAreExplained)
{
    // In the call expected below, 1 is the straight part of the capsule, 2 - 2 * 0.5, and 0.707107
    // is the cosine of the default 45 degree limit.
    GameObject& gameObject = MakeObject("Walker", "CharacterController");
    CharacterController& c = *gameObject.QueryComponent<CharacterController>();
    ASSERT_NE(c.GetController(), nullptr);
    // Added from code it is sized by its smart reset: radius 0.5, height 2.
    EXPECT_TRUE(Logged("PxControllerManager::createController((0, 0, 0), 0.5, 1, 0.707107, 0.3, 0.08)"));

    // A slope limit above 90 degrees alone does not refuse the controller, as the 120 degree case
    // shows. Its text is expected only when the skin width of 0 makes the creation fail, and then
    // ahead of the skin text.
    struct { float slope, skin; bool created; std::vector<const char*> texts; } cases[] = {
        {90.0f, 0.08f, true, {}},
        {120.0f, 0.08f, true, {}},
        {45.0f, 0.0f, false, {"Skin Width must be positive."}},
        {100.0f, 0.0f, false, {"Slope Limit must be smaller than 90 degrees.", "Skin Width must be positive."}},
    };
    for (auto& k : cases)
    {
        LogCapture log;
        c.SetSkinWidth(k.skin);
        c.SetSlopeLimit(k.slope);
        c.Create(nullptr);
        EXPECT_EQ(c.GetController() != nullptr, k.created) << k.slope << " " << k.skin;
        const std::string text = log.Text();
        // The search goes on from the last text found, so the expected texts must appear in the
        // listed order and not merely be present.
        size_t at = 0;
        for (const char* t : k.texts)
        {
            const size_t found = text.find(t, at);
            EXPECT_NE(found, std::string::npos) << t << " in " << text;
            at = found == std::string::npos ? at : found;
        }
        if (k.texts.empty())
        {
            EXPECT_EQ(text, "");
        }
        // Holds for the created and the refused cases alike: neither may report a collision flag.
        EXPECT_EQ(c.Move(Vector3f(1, 0, 0)) == 0, true);
    }
    // The cosine of 90 degrees reaches the kit as 0. For 120 degrees the cosine would be -0.5, yet
    // that case is expected to create a controller too.
    EXPECT_TRUE(Logged("PxControllerManager::createController((0, 0, 0), 0.5, 1, 0, 0.3, 0.08)"));
}

TEST_F(CharacterControllers, WithoutAKitControllerAMoveDoesNothing)
{
    CharacterController& c = MakeController("Walker", Vector3f(0, 5, 0), "ControllerHitCounter");
    {
        // The capture takes in the error of the refused creation; its wording is checked in the
        // test above.
        LogCapture log;
        c.SetSkinWidth(0.0f);
        c.Create(nullptr);
    }
    ASSERT_EQ(c.GetController(), nullptr);
    EXPECT_EQ(c.Move(Vector3f(0, -10, 0)), 0);
    EXPECT_EQ(Y(c), 5.0f);
    // A simple move still gathers its fall speed.
    c.SimpleMove(Vector3f(1, 0, 0));
    EXPECT_NEAR(c.GetVerticalSpeed(), -9.81f * 0.02f, 1e-5f);
}

// A box resting on a controller falls through it once the controller
// detects no collisions.
TEST_F(CharacterControllers, SwitchingDetectCollisionsOffLetsABodyOnTheControllerFallThrough)
{
    CharacterController& c = MakeController("Standing", Vector3f(0, 0, 0));
    ASSERT_NE(c.GetController(), nullptr);
    const float top = Y(c) + 1.0f;
    // The capsule's centre is at 0 and its half height is 1, so its top is at 1. The unit box
    // starts at 1.6, which leaves a gap of 0.1 under it, and comes to rest at about 1.5.
    Rigidbody& box = MakeBody("Box", Vector3f(0, top + 0.6f, 0), "BoxCollider");
    for (int i = 0; i < 60; i++)
        FixedStep();
    ASSERT_NEAR(box.GetPosition().y, top + 0.5f, 0.1f) << "rests on the capsule";
    c.SetDetectCollisions(false);
    for (int i = 0; i < 30; i++)
        FixedStep();
    EXPECT_LT(box.GetPosition().y, top) << "falls through";
}

TEST_F(CharacterControllers, OnFlatGroundTheCentreRestsAtHalfTheHeightPlusTheSkin)
{
    Floor();
    CharacterController& c = MakeController("Walker", Vector3f(0, 3, 0));
    ASSERT_NE(c.GetController(), nullptr);
    // 120 moves of 0.02 s are 2.4 s, ample for the fall from 3 to 1.08, which takes about 0.63 s;
    // the rest is walking on the floor.
    for (int i = 0; i < 120; i++)
        c.SimpleMove(Vector3f(1, 0, 0));
    EXPECT_TRUE(c.IsGrounded());
    EXPECT_NEAR(Y(c), 1.0f + kSkin, 0.01f);
    EXPECT_NEAR(c.GetVelocity().x, 1.0f, 1e-3f);
    EXPECT_EQ(c.GetVerticalSpeed(), 0.0f);
}

TEST_F(CharacterControllers, AirborneSimpleMovesKeepTheLastGroundedSpeedAndTeleportsStopTheFall)
{
    Floor();
    MakeBox("Ledge", Vector3f(0, 1.5f, 0), Vector3f(2, 1, 2));
    CharacterController& c = MakeController("Walker", Vector3f(0, 3.2f, 0));
    // The ledge's top is at 2, so the walker rests at 2 + 1 + 0.08 = 3.08. From 3.2 it has 0.12 to
    // fall, which fits in 20 moves.
    for (int i = 0; i < 20; i++)
        c.SimpleMove(Vector3f(0, 0, 0));
    ASSERT_TRUE(c.IsGrounded());
    // Off the ledge at 2 m/s; once airborne the argument no longer steers.
    while (c.IsGrounded() && c.GetComponentTransform().GetPosition().x < 3)
        c.SimpleMove(Vector3f(2, 0, 0));
    ASSERT_FALSE(c.IsGrounded());
    const float x = c.GetComponentTransform().GetPosition().x;
    c.SimpleMove(Vector3f(-5, 0, 7));
    // The last grounded speed carries on: 2 * 0.02 = 0.04 forward. Had the argument counted, x
    // would have changed by -0.1 and z by 0.14.
    EXPECT_NEAR(c.GetComponentTransform().GetPosition().x - x, 2 * 0.02f, 1e-3f);
    EXPECT_NEAR(c.GetComponentTransform().GetPosition().z, 0.0f, 1e-4f);
    EXPECT_LT(c.GetVerticalSpeed(), 0.0f);

    c.GetComponentTransform().SetPosition(Vector3f(10, 20, 0));
    EXPECT_EQ(c.GetVerticalSpeed(), 0.0f);
    for (int i = 0; i < 5; i++)
        c.SimpleMove(Vector3f(0, 0, 0));
    EXPECT_NEAR(c.GetVerticalSpeed(), -9.81f * 0.02f * 5, 1e-4f);
    // Landing ends the fall.
    for (int i = 0; i < 400 && !c.IsGrounded(); i++)
        c.SimpleMove(Vector3f(0, 0, 0));
    EXPECT_TRUE(c.IsGrounded());
    EXPECT_EQ(c.GetVerticalSpeed(), 0.0f);
}

TEST_F(CharacterControllers, ItsOwnHierarchyNeverBlocksItAndSeparatedLayersPassThrough)
{
    Floor();
    CharacterController& c = MakeController("Walker", Vector3f(0, 1.1f, 0), "ControllerHitCounter");
    GameObject& child = MakeObject("Shield", "BoxCollider");
    child.GetComponentTransform().SetParent(&c.GetComponentTransform());
    // The child box reaches from 0 to 1 in front of the centre, past the capsule's radius of 0.5,
    // so it would stand in the way if the own hierarchy were not filtered out.
    child.GetComponentTransform().SetLocalPosition(Vector3f(0.5f, 0, 0));
    for (int i = 0; i < 20; i++)
        c.Move(Vector3f(0.05f, -0.05f, 0));
    // 20 moves of 0.05 make 1.0, so no move was shortened. The flags below must be the downward
    // one alone, which rules out a side contact with the child.
    EXPECT_NEAR(c.GetComponentTransform().GetPosition().x, 1.0f, 1e-3f);
    EXPECT_EQ(c.GetCollisionFlags(), PxControllerCollisionFlag::eCOLLISION_DOWN);

    CharacterController& other = MakeController("Other", Vector3f(2, 1.1f, 0));
    ASSERT_NE(other.GetController(), nullptr);
    other.GetGameObject().SetLayer(9);
    c.GetGameObject().SetLayer(8);
    manager->IgnoreCollision(8, 9, true);
    // 40 moves of 0.05 lead from x = 1 to 3, straight through the other controller at 2, because
    // layers 8 and 9 ignore each other.
    for (int i = 0; i < 40; i++)
        c.Move(Vector3f(0.05f, -0.05f, 0));
    EXPECT_NEAR(c.GetComponentTransform().GetPosition().x, 3.0f, 1e-3f);
    manager->IgnoreCollision(8, 9, false);
    c.GetComponentTransform().SetPosition(Vector3f(0, 1.1f, 0));
    for (int i = 0; i < 40; i++)
        c.Move(Vector3f(0.05f, -0.05f, 0));
    // Unblocked, the walker would reach x = 2. Two radii of 0.5 hold the centres at least 1 apart,
    // so it has to stop well short of 1.4.
    EXPECT_LT(c.GetComponentTransform().GetPosition().x, 2.0f - 0.6f);
}

TEST_F(CharacterControllers, HitsAreSentOnlyToHandlersAndAReceiverMayDisableTheController)
{
    Floor();
    CharacterController& silent = MakeController("Silent", Vector3f(5, 1.1f, 0));
    // From 1.1 a move of 0.1 down would end below the resting height of 1.08, so it touches the
    // floor. With no handler on the object the contact must still ground the controller.
    silent.Move(Vector3f(0, -0.1f, 0));
    EXPECT_TRUE(silent.IsGrounded());

    CharacterController& c = MakeController("Walker", Vector3f(0, 1.1f, 0), "ControllerHitCounter");
    ControllerHitCounter& counter = *c.GetGameObject().QueryComponent<ControllerHitCounter>();
    c.Move(Vector3f(0.05f, -0.1f, 0));
    EXPECT_EQ(counter.hits, 1);

    // A receiver that disables the controller ends the move: the transform
    // stays where it was.
    ControllerHitCounter::s_DisableOnHit = true;
    const Vector3f before = c.GetComponentTransform().GetPosition();
    // The floor contact is still reported although the receiver removed the kit controller in the
    // middle of the move.
    EXPECT_EQ(c.Move(Vector3f(0.05f, -0.1f, 0)), PxControllerCollisionFlag::eCOLLISION_DOWN);
    EXPECT_EQ(counter.hits, 2);
    EXPECT_EQ(c.GetController(), nullptr);
    EXPECT_EQ(c.GetComponentTransform().GetPosition(), before);
}
} // namespace
