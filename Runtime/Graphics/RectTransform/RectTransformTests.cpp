// Rect transforms: the rectangle in parent space and the implied local
// position, tolerance no-ops of the setters, a moved local position carried
// into the anchored position, re-parenting, recursion that stops at a child
// whose rectangle did not change, and the animation binding of the local z.
// A recorder component on each game object logs the dimension messages.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/RectTransform/RectTransformAnimationBinding.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using UI::RectTransform;

namespace
{
    // Owns the objects a test makes and resets the static message tables and the recorder's static
    // log around each test, so no test sees another's messages.
    class RectTransformTest : public testing::Test
    {
    protected:
        // The tables are emptied first, then both classes register their handlers, and
        // InitializeMessageHandlers comes last, after the registrations it has to cover. Without
        // the handler of RectTransform a moved local position would not reach the anchored
        // position.
        void SetUp() override
        {
            GameObject::CleanupMessageHandlers();
            GameObject::InitializeMessageIdentifiers();
            RecorderComponent::RegisterHandlers();
            GameObject::RegisterMessageHandler(kRecorderClassID, kOnRectTransformDimensionsChange, RecorderComponent::OnMessage, 0);
            RectTransform::RegisterMessageHandlers();
            GameObject::InitializeMessageHandlers();
            RecorderComponent::s_Log.clear();
            RecorderComponent::s_Recording = true;
        }
        void TearDown() override
        {
            // Switched off before the objects go, so that their destruction is not recorded.
            RecorderComponent::s_Recording = false;
            for (GameObject* go : m_Roots)
                DestroyObjectHighLevel(go);
            RecorderComponent::s_Log.clear();
        }

        // Only an object made without a parent enters m_Roots; a child is destroyed along with its
        // parent. A test that changes parents afterwards must bring m_Roots up to date itself, or
        // an object is destroyed twice or not at all.
        RectTransform& Make(const char* name, Transform* parent = nullptr)
        {
            GameObject& go = CreateGameObject(name, "RectTransform", "RecorderComponent", nullptr);
            RectTransform& t = static_cast<RectTransform&>(go.GetComponentTransform());
            if (parent != nullptr)
                t.SetParent(parent, Transform::kLocalPositionStays);
            else
                m_Roots.push_back(&go);
            return t;
        }

        // Counts by object name, so objects that share a name are counted together. Tests that
        // reuse a name clear the log in between.
        static int DimensionMessages(const char* object)
        {
            int count = 0;
            for (const RecordedEvent& e : RecorderComponent::s_Log)
                if (e.what == "OnRectTransformDimensionsChange" && e.object == object)
                    count++;
            return count;
        }

        std::vector<GameObject*> m_Roots;
    };

    // x and y are the lower left corner, not the centre. EXPECT_FLOAT_EQ allows a few units in the
    // last place.
    void ExpectRect(const Rectf& r, float x, float y, float w, float h)
    {
        EXPECT_FLOAT_EQ(x, r.x);
        EXPECT_FLOAT_EQ(y, r.y);
        EXPECT_FLOAT_EQ(w, r.width);
        EXPECT_FLOAT_EQ(h, r.height);
    }
}

TEST_F(RectTransformTest, DefaultRectUnderNoRectParentIsCentredOnThePivot)
{
    RectTransform& t = Make("t");
    // With no parent rectangle both anchors fall on 0, so x is 0 + 0 - 100 * 0.5 = -50 and the
    // implied position -50 + 100 * 0.5 = 0. At position 0 the parent-space and own-space
    // rectangles coincide.
    ExpectRect(t.CalculateRectInParentSpace(), -50, -50, 100, 100);
    ExpectRect(t.GetRect(), -50, -50, 100, 100);
    EXPECT_EQ(Vector3f(0, 0, 0), t.GetLocalPosition());
    EXPECT_FALSE(t.IsRectDirty());
}

TEST_F(RectTransformTest, StretchedChildFillsItsParentAndFollowsAnchorChanges)
{
    RectTransform& parent = Make("parent");
    parent.SetSizeDelta(Vector2f(400, 300));
    ExpectRect(parent.GetRect(), -200, -150, 400, 300);

    RectTransform& child = Make("child", &parent);
    child.SetAnchorMin(Vector2f(0, 0));
    child.SetAnchorMax(Vector2f(1, 1));
    child.SetSizeDelta(Vector2f(0, 0));
    // The anchors span -200 to 200 and the size delta adds nothing, so the centred pivot lands on
    // -200 + 400 * 0.5 = 0.
    EXPECT_EQ(Vector3f(0, 0, 0), child.GetLocalPosition());
    ExpectRect(child.GetRect(), -200, -150, 400, 300);

    // The right anchor moves to -200 + 400 * 0.5 = 0, which leaves a width of 200. The pivot sits
    // at -200 + 200 * 0.5 = -100 in the parent, and the own-space x is -200 - (-100) = -100. The
    // height is untouched.
    child.SetAnchorMax(Vector2f(0.5f, 1));
    EXPECT_FLOAT_EQ(200, child.GetRect().width);
    EXPECT_FLOAT_EQ(-100, child.GetLocalPosition().x);
    ExpectRect(child.GetRect(), -100, -150, 200, 300);
}

TEST_F(RectTransformTest, SettersIgnoreChangesInsideTheTolerance)
{
    struct Case { Vector2f from, to; bool stored; };
    const Case cases[] = {
        {Vector2f(100, 100), Vector2f(100.00005f, 100), false},  // tolerance 1e-6 of 100: 1e-4
        {Vector2f(100, 100), Vector2f(100.0002f, 100), true},
        {Vector2f(0, 0), Vector2f(0.00005f, 0), false},           // the floor
        {Vector2f(0, 0), Vector2f(0.0001f, 0), true},
        {Vector2f(100000, 0), Vector2f(100000.05f, 0), false},    // relative tolerance 0.1
    };
    // Each case uses a new object, since a stored value would shift the starting point of the next
    // one.
    for (const Case& c : cases)
    {
        RectTransform& t = Make("t");
        t.SetSizeDelta(c.from);
        // Going from the default size to the starting value can send a message of its own, which
        // must not be counted.
        RecorderComponent::s_Log.clear();
        t.SetSizeDelta(c.to);
        EXPECT_EQ(c.stored, t.GetSizeDelta() == c.to) << c.to.x;
        // The object has no children, so a stored value gives exactly one message and an ignored
        // one none at all.
        EXPECT_EQ(c.stored ? 1 : 0, DimensionMessages("t")) << c.to.x;
    }
    EXPECT_TRUE(UI::CompareIgnoreLeastSignificantBits(1.0f, 1.0f));
    EXPECT_FALSE(UI::CompareIgnoreLeastSignificantBits(1.0f, 1.001f));
}

TEST_F(RectTransformTest, MovingTheLocalPositionMovesTheAnchoredPosition)
{
    RectTransform& t = Make("t");
    t.GetRect();
    RecorderComponent::s_Log.clear();
    // The implied position is still 0, 0, so the whole move of 10, -5 becomes the anchored
    // position. The z of 3 has no counterpart there; CalculateLocalPosition passes it through,
    // which the last check confirms.
    t.SetLocalPosition(Vector3f(10, -5, 3));
    EXPECT_FLOAT_EQ(10, t.GetAnchoredPosition().x);
    EXPECT_FLOAT_EQ(-5, t.GetAnchoredPosition().y);
    // The rectangle in own space did not change: no dimension message.
    ExpectRect(t.GetRect(), -50, -50, 100, 100);
    EXPECT_EQ(0, DimensionMessages("t"));
    EXPECT_EQ(Vector3f(10, -5, 3), t.GetLocalPosition());
}

TEST_F(RectTransformTest, ReparentingRecomputesAgainstTheNewParent)
{
    RectTransform& big = Make("big");
    big.SetSizeDelta(Vector2f(400, 300));
    RectTransform& child = Make("child");
    child.SetAnchorMin(Vector2f(0, 0));
    child.SetAnchorMax(Vector2f(1, 1));
    child.SetSizeDelta(Vector2f(0, 0));
    // Stretched over the empty rectangle of a root, with no size delta, the child has no size at
    // all.
    ExpectRect(child.GetRect(), 0, 0, 0, 0);
    // The anchors and size delta stay as they are; the parent-changed message alone makes the
    // child recompute, now against 400 by 300.
    child.SetParent(&big, Transform::kLocalPositionStays);
    ExpectRect(child.GetRect(), -200, -150, 400, 300);
    // big now destroys the child, so leaving it in m_Roots would destroy it a second time.
    m_Roots.erase(std::find(m_Roots.begin(), m_Roots.end(), &child.GetGameObject()));
}

// Kept in the world, a stretched child keeps its world rectangle and
// position under its new parent: its size delta and anchored position make
// up for the parent's rectangle.
TEST_F(RectTransformTest, ReparentingInWorldSpaceKeepsTheWorldRectangle)
{
    RectTransform& big = Make("big");
    big.SetSizeDelta(Vector2f(400, 300));
    big.SetPosition(Vector3f(10, 20, 0));
    RectTransform& child = Make("child");
    child.SetSizeDelta(Vector2f(80, 60));
    child.SetPosition(Vector3f(30, -5, 0));
    const Rectf before = child.GetRect();
    // While the child is a root its anchors span nothing, so stretching them changes neither its
    // size nor its position. They start to matter once it gets a parent with a rectangle.
    child.SetAnchorMin(Vector2f(0, 0));
    child.SetAnchorMax(Vector2f(1, 1));
    child.SetSizeDelta(Vector2f(80, 60));
    child.SetPosition(Vector3f(30, -5, 0));
    // Plain stretching would give 80 + 400 = 480 by 60 + 300 = 360. To keep 80 by 60 the size
    // delta drops to -320, -240, and the anchored position becomes the offset from big, 30 - 10 =
    // 20 and -5 - 20 = -25.
    child.SetParent(&big, Transform::kWorldPositionStays);
    const Rectf after = child.GetRect();
    EXPECT_FLOAT_EQ(before.width, after.width);
    EXPECT_FLOAT_EQ(before.height, after.height);
    // The position passes through the parent's matrix and back, so it is compared with a wider
    // margin than the sizes.
    EXPECT_NEAR(child.GetPosition().x, 30.0f, 1e-4f);
    EXPECT_NEAR(child.GetPosition().y, -5.0f, 1e-4f);
    EXPECT_FLOAT_EQ(child.GetSizeDelta().x, 80.0f - 400.0f) << "stretched over the parent's 400";
    m_Roots.erase(std::find(m_Roots.begin(), m_Roots.end(), &child.GetGameObject()));
}

// Out of its parent and kept in the world, a rect transform stays where it
// was, however its parent turned and scaled it: as a root its anchored
// position is a world position.
TEST_F(RectTransformTest, TakenOutOfItsParentInWorldSpaceItKeepsItsWorldPosition)
{
    struct Case { const char* name; float degrees; float scale; };
    // In the scaled case the child's 30, -5 is halved to 15, -2.5, which puts it at 25, 17.5 in
    // the world. In the turned case 30, -5 becomes 5, 30 and the world position 15, 50. Those are
    // the anchored positions expected once the child is a root.
    const Case cases[] = { { "plain", 0.0f, 1.0f }, { "turned", 90.0f, 1.0f }, { "scaled", 0.0f, 0.5f }, { "turned and scaled", 30.0f, 2.0f } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RectTransform& parent = Make("parent");
        parent.SetSizeDelta(Vector2f(400, 300));
        parent.SetPosition(Vector3f(10, 20, 0));
        parent.SetLocalRotation(AxisAngleToQuaternionSafe(Vector3f(0, 0, 1), c.degrees * 3.14159265f / 180.0f));
        parent.SetLocalScale(Vector3f(c.scale, c.scale, c.scale));
        RectTransform& child = Make("child", &parent);
        child.SetAnchoredPosition(Vector2f(30, -5));
        const Vector3f world = child.GetPosition();
        child.SetParent(nullptr, Transform::kWorldPositionStays);
        // The child no longer goes with its parent, so it needs an entry of its own to be
        // destroyed in TearDown.
        m_Roots.push_back(&child.GetGameObject());
        EXPECT_NEAR(Magnitude(child.GetPosition() - world), 0.0f, 1e-3f) << child.GetPosition().x << ", " << child.GetPosition().y;
        EXPECT_NEAR(child.GetAnchoredPosition().x, world.x, 1e-3f);
        EXPECT_NEAR(child.GetAnchoredPosition().y, world.y, 1e-3f);
    }
}

TEST_F(RectTransformTest, RecursionStopsAtAChildWhoseRectDidNotChange)
{
    // The tree has one branch that must react to the root's size and one that must not, with a
    // further child under the latter as a probe.
    RectTransform& root = Make("root");
    RectTransform& fixed = Make("fixed", &root);     // centred anchors: its rectangle ignores the parent's size
    RectTransform& stretched = Make("stretched", &root);
    stretched.SetAnchorMin(Vector2f(0, 0));
    stretched.SetAnchorMax(Vector2f(1, 1));
    RectTransform& below = Make("below", &fixed);
    // Brings the rectangle and position up to date first, so that the value planted next is the
    // only thing left to recompute.
    below.GetRect();
    // A value stored without a recompute shows whether the walk reached it.
    below.SetAnchoredPositionWithoutNotification(Vector2f(5, 0));
    RecorderComponent::s_Log.clear();

    // stretched grows from 100 + 100 = 200 to 300 + 100 = 400 and reports it. fixed is recomputed
    // too, but its centred anchors stay at 0 and its size at 100, so the walk ends there.
    root.SetSizeDelta(Vector2f(300, 300));
    EXPECT_EQ(1, DimensionMessages("root"));
    EXPECT_EQ(1, DimensionMessages("stretched"));
    EXPECT_EQ(0, DimensionMessages("fixed"));
    // Had the walk gone on below fixed, the planted anchored position would have moved this to 5.
    EXPECT_FLOAT_EQ(0, below.GetLocalPosition().x);
    // The child's own dimension message comes after its subtree's.
    ASSERT_FALSE(RecorderComponent::s_Log.empty());
    EXPECT_EQ("root", RecorderComponent::s_Log.back().object);
}

TEST_F(RectTransformTest, AnimationBindingDrivesOnlyTheLocalZ)
{
    RectTransformPropertyBinding binding;
    KorviEngine::Animation::GenericBinding generic;
    const struct { const char* name; bool pptr; bool accepted; } cases[] = {
        {"m_LocalPosition.z", false, true},
        {"m_LocalPosition.z", true, false},
        {"m_LocalPosition.x", false, false},
        {"m_LocalPosition", false, false},
        {"m_LocalPosition.zz", false, false},
    };
    // Only the exact path with a float curve is accepted: an object reference curve, another axis,
    // the bare vector and a longer text are all turned down.
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, binding.GenerateBinding(c.name, c.pptr, generic)) << c.name;
    // Generated again because refused cases ran last; what follows should not depend on what they
    // left in generic.
    binding.GenerateBinding("m_LocalPosition.z", false, generic);
    EXPECT_EQ(RectTransformPropertyBinding::GetAttribute(), generic.attribute);

    RectTransform& t = Make("t");
    KorviEngine::Animation::BoundCurve bound;
    EXPECT_EQ(100002, binding.BindValue(t, generic, bound));
    KorviEngine::Animation::GenericBinding other;
    // An attribute one off the known hash stands for a property this binding does not know, and
    // binding it must give -1.
    other.attribute = generic.attribute + 1;
    EXPECT_EQ(-1, binding.BindValue(t, other, bound));
    // The test sets the target by hand, so the reads and writes below do not rely on BindValue
    // having filled it in.
    bound.targetObject = &t;
    binding.SetFloatValue(bound, 4.5f);
    EXPECT_FLOAT_EQ(4.5f, t.GetLocalPosition().z);
    EXPECT_FLOAT_EQ(4.5f, binding.GetFloatValue(bound));
    EXPECT_EQ("m_LocalPosition.z", binding.CurveAttributeToSerializedPath(bound));
    EXPECT_EQ("m_LocalPosition.z", binding.SerializedPropertyPathToCurveAttribute(t, "m_LocalPosition.z"));
    EXPECT_EQ("", binding.SerializedPropertyPathToCurveAttribute(t, "m_LocalPosition.y"));
    // A target that is not a rect transform reads as 0, although the z of t is 4.5 at this point.
    bound.targetObject = &t.GetGameObject();
    EXPECT_FLOAT_EQ(0.0f, binding.GetFloatValue(bound));
}

TEST_F(RectTransformTest, BindingIsRegisteredWithTheAnimationModuleWhenPresent)
{
    // Stands in for the animation module and keeps the arguments of the last registration for the
    // checks below.
    struct RecordingAnimation : IAnimation
    {
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override
        {
            m_ClassID = classID;
            m_Type = customType;
            m_Binding = binding;
        }
        int m_ClassID = 0, m_Type = 0;
        IAnimationBinding* m_Binding = nullptr;
    } animation;
    // Starts from a state without a binding, whatever ran before. Initializing with no module set
    // must then create none.
    CleanupRectTransformAnimationBindingInterface();
    InitializeRectTransformAnimationBindingInterface();
    EXPECT_EQ(nullptr, GetRectTransformAnimationBinding());
    // The module has to be set before the second initialization, which registers with whatever
    // module is present at that moment.
    SetIAnimation(&animation);
    InitializeRectTransformAnimationBindingInterface();
    EXPECT_EQ(224, animation.m_ClassID);
    EXPECT_EQ(28, animation.m_Type);
    EXPECT_EQ(GetRectTransformAnimationBinding(), animation.m_Binding);
    CleanupRectTransformAnimationBindingInterface();
    EXPECT_EQ(nullptr, GetRectTransformAnimationBinding());
    // animation is a local variable, so the global pointer to it must be cleared before the test
    // returns.
    SetIAnimation(nullptr);
}

namespace
{
    // An older stored layout that named the anchored position "m_Position".
    struct OldRectTransform
    {
        // Each value differs from the default of RectTransform, so a field that was not read would
        // show up in the checks.
        Vector2f anchorMin{0, 0}, anchorMax{1, 1}, position{7, -3}, sizeDelta{10, 20}, pivot{0, 1};
        template<class TransferFunction> void Transfer(TransferFunction& transfer)
        {
            transfer.Transfer(anchorMin, "m_AnchorMin");
            transfer.Transfer(anchorMax, "m_AnchorMax");
            transfer.Transfer(position, "m_Position");
            transfer.Transfer(sizeDelta, "m_SizeDelta");
            transfer.Transfer(pivot, "m_Pivot");
        }
    };

    class RectTransformFileTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            // The folder is set up before the read manager and removed after it, so the manager is
            // gone by the time the files are deleted.
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
        }
        void TearDown() override
        {
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
    };
}

TEST_F(RectTransformFileTest, StoredPositionIsReadAsTheAnchoredPosition)
{
    SerializedFileWriter writer((SerializedFileWriter::Settings()));
    // Written under the class ID of RectTransform but with the old field list, so the stored
    // layout differs from the current one and the reader has to match fields by name.
    writer.AddValue(1, 224, OldRectTransform(), "RectTransform");
    const std::string path = Path("level0").c_str();
    ASSERT_TRUE(writer.WriteToFile(path));
    SerializedFile* file = SerializedFile::Create();
    ResourceImageGroup group;
    ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(core::string(path.c_str()), group, 256, 2, 0));
    RectTransform* t = static_cast<RectTransform*>(Object::Produce(224, 0, kMemBaseObject, kCreateObjectDefault));
    bool safe = false;
    // safe reports that the name-matching path was taken. On that path the conversion registered
    // in InitializeClass leads m_Position to m_AnchoredPosition; without it the anchored position
    // would keep its default.
    file->ReadObject(1, kCreateObjectDefault, true, nullptr, &safe, *t);
    file->Release();
    EXPECT_TRUE(safe);
    // The object is never awakened, so the checks keep to stored fields and leave out the
    // rectangle derived from them.
    EXPECT_EQ(Vector2f(7, -3), t->GetAnchoredPosition());
    EXPECT_EQ(Vector2f(10, 20), t->GetSizeDelta());
    EXPECT_EQ(Vector2f(0, 1), t->GetPivot());
    EXPECT_EQ(Vector2f(1, 1), t->GetAnchorMax());
    DestroySingleObject(t);
}
