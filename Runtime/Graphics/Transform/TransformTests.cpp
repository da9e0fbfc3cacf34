// Transform and its hierarchy storage: the build and growth of hierarchies,
// the change masks each operation dispatches, reparenting with both options
// and its refusals, sibling order, path lookups, the repairs of loaded
// values, the destruction of transforms inside a tree, and a randomized run
// of reparenting, sibling moves and cloning checked after every step against
// a naive tree model and the storage invariants.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <random>
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/Transform/TransformMath.h"
#include "Runtime/SceneManager/SceneManager.h"

namespace
{
    typedef std::vector<std::string> Lines;

    // The mask is printed in decimal, so Change("A", 0x8B) builds "OnTransformChanged:A:139".
    std::string Change(const char* object, int mask) { return std::string("OnTransformChanged:") + object + ":" + std::to_string(mask); }

    // Lists the transforms in thread order, which starts at slot 0 and ends at -1. It therefore
    // covers the whole hierarchy, whichever member is passed in.
    std::vector<Transform*> ThreadOrder(Transform& root)
    {
        std::vector<Transform*> order;
        TransformAccess a = root.GetTransformAccess();
        for (int32_t s = 0; s != -1; s = a.hierarchy->threadNext[s])
            order.push_back(a.hierarchy->transforms[s]);
        return order;
    }

    void ExpectNear(const Vector3f& expected, const Vector3f& actual, float tolerance, const char* what = "")
    {
        EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
        EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
        EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
    }

    // The same rotation (q or -q).
    void ExpectSameRotation(const Quaternionf& expected, const Quaternionf& actual, float tolerance)
    {
        // The dot product of unit quaternions is the cosine of half the angle between them, and
        // its sign tells q from -q, so the absolute value is compared. A tolerance of 1e-5 still
        // lets through a difference of about half a degree.
        EXPECT_NEAR(1.0F, std::fabs(Dot(expected, actual)), tolerance);
    }

    // Checks the whole storage that holds t, not just its slot. The result is also returned so
    // that a caller can stop on it with ASSERT_TRUE, as Verify does.
    bool HierarchyValid(Transform& t)
    {
        const char* error = nullptr;
        const bool ok = TransformInternal::ValidateHierarchy(*t.GetTransformAccess().hierarchy, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
}

// Adds nothing to GameObjectTest but a name to group the tests, and serves as the base of
// TransformRandomTest.
class TransformTest : public GameObjectTest
{
};

TEST_F(TransformTest, ARebuiltTreeFillsExactlyItsSlotsInDepthFirstOrder)
{
    Transform& root = MakeTransform("Root");
    Transform& a = MakeTransform("A", &root);
    Transform& b = MakeTransform("B", &root);
    // Attaching children one by one may leave spare slots. The rebuild makes the capacity equal
    // the count, which the exact checks of capacity and free list below depend on.
    root.RebuildTransformHierarchy();
    const TransformAccess access = root.GetTransformAccess();
    const TransformHierarchy& h = *access.hierarchy;
    EXPECT_EQ(3, h.capacity);
    // The count includes the slot itself: 3 for the root with its two children, 1 for each leaf.
    EXPECT_EQ(3, h.deepChildCount[0]);
    EXPECT_EQ(1, h.deepChildCount[1]);
    EXPECT_EQ(1, h.deepChildCount[2]);
    EXPECT_EQ(-1, h.parentSlots[0]);
    EXPECT_EQ(0, h.parentSlots[1]);
    EXPECT_EQ(0, h.parentSlots[2]);
    EXPECT_EQ(-1, h.freeListHead);
    EXPECT_EQ((std::vector<Transform*>{&root, &a, &b}), ThreadOrder(root));
    EXPECT_EQ(h.transforms[2], &b);
    EXPECT_EQ(a.GetTransformAccess().hierarchy, &h);
    EXPECT_TRUE(HierarchyValid(root));

    // Growth doubles what the move needs: 2 x (1 + 3).
    Transform& lone = MakeTransform("Lone");
    // All 3 slots are in use, so this move has to grow the storage. The checks after it ask the
    // transforms again instead of reading access and h, which were taken before the growth.
    lone.SetParent(&a, Transform::kLocalPositionStays);
    EXPECT_EQ(8, root.GetHierarchyCapacity());
    EXPECT_EQ(4, root.GetHierarchyCount());
    // Lone enters the thread right after its parent A and before B, so that A's subtree stays one
    // unbroken run.
    EXPECT_EQ((std::vector<Transform*>{&root, &a, &lone, &b}), ThreadOrder(root));
    EXPECT_TRUE(HierarchyValid(root));
}

TEST_F(TransformTest, ChangeMasksReachTheSubtreeWithWhatChangedThere)
{
    Transform& root = MakeTransform("Root");
    Transform& a = MakeTransform("A", &root);
    Transform& b = MakeTransform("B", &root);
    Transform& quiet = MakeTransform("Quiet", &root, false);
    // Making and attaching the objects has logged messages of its own; they are taken out here so
    // that the comparisons below see nothing but the tested calls. Later calls to TakeLog between
    // steps serve the same end.
    TakeLog();

    a.SetLocalRotationWithoutNotification(EulerToQuaternion(Vector3f(0, 1, 0)));
    quiet.SetLocalRotationWithoutNotification(EulerToQuaternion(Vector3f(0, 1, 0)));
    EXPECT_TRUE(TakeLog().empty()) << "setters without notification send nothing";
    root.SetLocalPosition(Vector3f(1, 0, 0));
    // A had collected 0x02 from its quiet rotation, and the root's move adds 0x01, which makes
    // 0x03. B had nothing collected and gets 0x11. Quiet was changed as well but does not listen,
    // so it has no line.
    EXPECT_EQ((Lines{Change("Root", 0x01), Change("A", 0x03), Change("B", 0x11)}), TakeLog());
    // The pending bits of every slot are gone, interested or not.
    const TransformAccess qa = quiet.GetTransformAccess();
    EXPECT_EQ(0, qa.hierarchy->pendingChange[qa.index]);

    b.SetLocalScale(Vector3f(2, 2, 2));
    EXPECT_EQ((Lines{Change("B", 0x0B)}), TakeLog());
    b.SetLocalScale(Vector3f(2, 2, 2));
    b.SetLocalPosition(b.GetLocalPosition());
    EXPECT_TRUE(TakeLog().empty()) << "no change, no message";

    // Reparenting: 0x8B to the moved one, 0x9B below it.
    Transform& other = MakeTransform("Other");
    Transform& leaf = MakeTransform("Leaf", &a);
    TakeLog();
    a.SetParent(&other, Transform::kLocalPositionStays);
    // Reparenting sends other kinds of messages too, so the log is filtered down to the change
    // masks.
    EXPECT_EQ((Lines{Change("A", 0x8B), Change("Leaf", 0x9B)}), TakeLog({"OnTransformChanged"}));

    // Collected changes go out from the changed slot only.
    leaf.SetLocalPositionWithoutNotification(Vector3f(5, 0, 0));
    // The walk starts at Other, which did not change itself, and finds Leaf two levels down. The
    // second call shows that the first one cleared the pending bits, as nothing is left to send.
    other.SendTransformChangedToModifiedTransforms();
    EXPECT_EQ((Lines{Change("Leaf", 0x01)}), TakeLog());
    other.SendTransformChangedToModifiedTransforms();
    EXPECT_TRUE(TakeLog().empty());
}

// Sending the collected changes passes over a changed leaf nobody listens
// at by clearing its bits: over random trees of listening and quiet
// transforms with random changes collected, the messages (order and masks),
// the pending bits and the has-changed flags must be what dispatching every
// changed run through SendTransformChanged gives.
TEST_F(TransformTest, CollectedChangesGoOutAsADispatchOfEveryChangedRunWould)
{
    // The seed is constant and the numbers come straight from the engine, so a failing round comes
    // back with the same trees on the next run.
    std::mt19937 random(129);
    for (int round = 0; round < 40; round++)
    {
        SCOPED_TRACE(round);
        const int count = 2 + int(random() % 30);
        std::vector<int> parents(size_t(count), -1);
        std::vector<bool> listening(static_cast<size_t>(count));
        std::vector<int> changes(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
        {
            // Parents are drawn from the lower indices, so the links cannot form a loop, transform
            // 0 is the one root, and a parent has been made before its children ask for it.
            parents[size_t(i)] = i == 0 ? -1 : int(random() % uint32_t(i));
            listening[size_t(i)] = random() % 3 == 0;
            // Half of the transforms are left alone outright, and a drawn 0 adds a few more, which
            // leaves clean slots both above and below changed ones.
            changes[size_t(i)] = random() % 2 == 0 ? int(random() % 8) : 0;  // bits: position, rotation, scale
        }
        std::vector<Transform*> trees[2];
        // Two equal trees get equal changes. Tree 0 then goes through the tested walk and tree 1
        // through the plain loop below, whose results are the expected ones.
        for (int t = 0; t < 2; t++)
            for (int i = 0; i < count; i++)
            {
                const std::string name = "T" + std::to_string(i);
                Transform* parent = i == 0 ? nullptr : trees[t][size_t(parents[size_t(i)])];
                trees[t].push_back(&MakeTransform(name.c_str(), parent, listening[size_t(i)]));
            }
        TakeLog();
        const int from = int(random() % uint32_t(count));  // the walk may start below the root
        std::vector<std::string> logs[2];
        std::vector<bool> flags[2];
        for (int t = 0; t < 2; t++)
        {
            // Making the trees may already have set has-changed flags. They are cleared first, or
            // the comparison of the flags at the end would prove little.
            for (Transform* x : trees[t])
                x->SetHasChangedDeprecated(false);
            for (int i = 0; i < count; i++)
            {
                Transform& x = *trees[t][size_t(i)];
                // v runs from 1 to at most 31, so the rotation angle is at most 3.1 radians, short
                // of half a turn. For transform 0 the scale is (1, 1, 1), which is what it already
                // had.
                const float v = 1.0F + float(i);
                if (changes[size_t(i)] & 1)
                    x.SetLocalPositionWithoutNotification(Vector3f(v, 0.0F, 0.0F));
                if (changes[size_t(i)] & 2)
                    x.SetLocalRotationWithoutNotification(EulerToQuaternion(Vector3f(0.0F, 0.1F * v, 0.0F)));
                if (changes[size_t(i)] & 4)
                    x.SetLocalScaleWithoutNotification(Vector3f(v, v, v));
            }
            Transform& start = *trees[t][size_t(from)];
            if (t == 0)
                start.SendTransformChangedToModifiedTransforms();
            else
            {
                // Every run whose top slot has pending bits, dispatched whole.
                TransformAccess a = start.GetTransformAccess();
                TransformHierarchy& h = *a.hierarchy;
                // Counts the slots of the start's subtree still to visit. The loop ends on this
                // count and not on a thread end, since the thread runs on into slots outside the
                // subtree when the start is below the root.
                int32_t remaining = h.deepChildCount[a.index];
                for (int32_t slot = a.index; remaining > 0;)
                {
                    const int32_t size = h.deepChildCount[slot];
                    if (h.pendingChange[slot] == 0)
                    {
                        // A clean slot is passed over alone, because its descendants may still
                        // have changes and head runs of their own.
                        remaining--;
                        slot = h.threadNext[slot];
                        continue;
                    }
                    // A subtree is one run of the thread, so stepping on by its size lands on the
                    // first slot after it. With a clean root, then a changed A with one child,
                    // remaining goes 3, 2, 0; next is -1 by then, but the loop ends before using
                    // it.
                    int32_t next = slot;
                    for (int32_t i = 0; i < size; i++)
                        next = h.threadNext[next];
                    h.transforms[slot]->SendTransformChanged(h.pendingChange[slot]);
                    remaining -= size;
                    slot = next;
                }
            }
            logs[t] = TakeLog();
            TransformAccess a = trees[t][0]->GetTransformAccess();
            // The whole tree is compared, not just the part below the start: slots outside the
            // walk must keep their flags and pending bits alike in both trees.
            for (int i = 0; i < count; i++)
            {
                const TransformAccess x = trees[t][size_t(i)]->GetTransformAccess();
                flags[t].push_back(trees[t][size_t(i)]->GetHasChangedDeprecated());
                flags[t].push_back(x.hierarchy->pendingChange[x.index] != 0);
            }
            EXPECT_EQ(count, a.hierarchy->deepChildCount[a.index]);
        }
        EXPECT_EQ(logs[1], logs[0]);
        EXPECT_EQ(flags[1], flags[0]);
        DestroyAll();
    }
}

TEST_F(TransformTest, SetParentRefusalsSendNothing)
{
    Transform& root = MakeTransform("Root");
    Transform& child = MakeTransform("Child", &root);
    Transform& grandchild = MakeTransform("Grandchild", &child);
    TakeLog();
    // Setting the parent a transform already has counts as success, yet changes and sends nothing.
    // The next two would close a loop, through itself and through its own descendant, and are
    // refused.
    EXPECT_TRUE(child.SetParent(&root));
    EXPECT_FALSE(child.SetParent(&child));
    EXPECT_FALSE(child.SetParent(&grandchild));
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(&root, child.GetParent());

    // Objects being destroyed neither move nor take children.
    Transform& doomed = MakeTransform("Doomed");
    doomed.GetGameObject().WillDestroyGameObject();
    TakeLog();
    EXPECT_FALSE(doomed.SetParent(&root));
    EXPECT_FALSE(grandchild.SetParent(&doomed));
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(nullptr, doomed.GetParent());

    // A parent in the middle of its activation is refused with a message.
    static Transform* s_Child;
    static Transform* s_Target;
    static bool s_Result;
    s_Child = &grandchild;
    s_Target = &root;
    // Starts as true, so the false expected below can come from nothing but the handler having run
    // and SetParent having refused inside it.
    s_Result = true;
    RecorderComponent::s_OnDeactivate = [](RecorderComponent& self) {
        // Deactivating the root reaches its descendants as well. The attempt is made just for the
        // recorder on the target's own object, while that object is being deactivated.
        if (&self.GetGameObject() == &s_Target->GetGameObject())
            s_Result = s_Child->SetParent(s_Target);
    };
    ConsoleCapture console;
    root.GetGameObject().Deactivate();
    // Taken out again so that later deactivations, in this test or another, do not run it with
    // pointers to objects of this one.
    RecorderComponent::s_OnDeactivate = nullptr;
    EXPECT_FALSE(s_Result);
    EXPECT_TRUE(console.Contains("Cannot change GameObject hierarchy while activating or deactivating the parent."));
    EXPECT_EQ(&child, grandchild.GetParent());
}

TEST_F(TransformTest, SetParentKeepsTheWorldPoseOrTheLocalValues)
{
    struct Case { Transform::SetParentOption option; bool keepsWorld; };
    // The same setup is built afresh for each option. The old father is moved and turned and the
    // new one is moved, turned and scaled, so keeping the world pose and keeping the local values
    // give clearly different results.
    for (Case c : {Case{Transform::kWorldPositionStays, true}, Case{Transform::kLocalPositionStays, false}})
    {
        Transform& oldFather = MakeTransform("OldFather");
        oldFather.SetLocalPosition(Vector3f(1, 2, 3));
        oldFather.SetLocalRotation(EulerToQuaternion(Vector3f(0.3F, 0.2F, 0.1F)));
        Transform& moved = MakeTransform("Moved", &oldFather);
        Transform& below = MakeTransform("Below", &moved);
        moved.SetLocalPosition(Vector3f(0, 1, 0));
        below.SetLocalPosition(Vector3f(0, 0, 2));
        Transform& parent = MakeTransform("Parent");
        parent.SetLocalPosition(Vector3f(-4, 0, 1));
        parent.SetLocalRotation(EulerToQuaternion(Vector3f(0, 1.2F, 0)));
        // A uniform scale, so the world pose can be kept without shear: Moved had world scale 1
        // and needs a local scale of 0.5 under this parent.
        parent.SetLocalScale(Vector3f(2, 2, 2));

        // Taken before the move, because afterwards these getters already answer from the new
        // parent chain.
        const Vector3f world = moved.GetPosition();
        const Quaternionf worldRotation = moved.GetRotation();
        const Vector3f belowWorld = below.GetPosition();
        const Vector3f local = moved.GetLocalPosition();
        TakeLog();
        ASSERT_TRUE(moved.SetParent(&parent, c.option));
        if (c.keepsWorld)
        {
            ExpectNear(world, moved.GetPosition(), 1e-4F, "world position");
            ExpectSameRotation(worldRotation, moved.GetRotation(), 1e-5F);
            ExpectNear(belowWorld, below.GetPosition(), 1e-4F, "the subtree follows");
            ExpectNear(Vector3f(1, 1, 1), moved.GetWorldScaleLossy(), 1e-4F);
        }
        else
            EXPECT_EQ(local, moved.GetLocalPosition());
        // The order matters here: the announcements go down the moved subtree before the links
        // change, then the notices go down it, and last come the old and the new parent.
        EXPECT_EQ((Lines{"OnBeforeTransformParentChanged:Moved:0", "OnBeforeTransformParentChanged:Below:0",
                         "OnTransformParentChanged:Moved:0", "OnTransformParentChanged:Below:0",
                         "OnTransformChildrenChanged:OldFather:0", "OnTransformChildrenChanged:Parent:0"}),
                  TakeLog({"OnBeforeTransformParentChanged", "OnTransformParentChanged", "OnTransformChildrenChanged"}));
        EXPECT_TRUE(HierarchyValid(parent));
        EXPECT_TRUE(HierarchyValid(oldFather));
        EXPECT_TRUE(moved.GetHasChangedDeprecated());
        DestroyAll();
    }
}

TEST_F(TransformTest, DetachedTransformsBecomeRootsOfTheRightScene)
{
    KorviScene scene, active;
    Transform& father = MakeTransform("Father");
    Transform& child = MakeTransform("Child", &father);
    // Only Father is put into the scene. Child belongs to it through its root, and has to carry
    // the scene along when it is detached and becomes a root itself.
    KorviScene::AddRootToScene(scene, father);
    child.SetParent(nullptr);
    EXPECT_EQ(&scene, child.GetScene());
    EXPECT_TRUE(child.GetSceneRootNode().IsInList());
    // Father and the detached Child are both roots now.
    EXPECT_EQ(2u, scene.GetRoots().size_slow());
    // Under another parent it leaves the root list again.
    child.SetParent(&father);
    EXPECT_FALSE(child.GetSceneRootNode().IsInList());
    EXPECT_EQ(&scene, child.GetScene());

    // Without a scene on the old tree: the active scene.
    active.SetLoadingState(KorviScene::kLoaded);
    GetSceneManager().SetActiveScene(active);
    Transform& loner = MakeTransform("Loner");
    Transform& kid = MakeTransform("Kid", &loner);
    kid.SetParent(nullptr);
    EXPECT_EQ(&active, kid.GetScene());
    // A persistent transform never becomes a scene root.
    Transform& asset = MakeTransform("Asset", &loner);
    // Loner's tree has no scene, so an ordinary child detached here would join the active scene as
    // Kid did. The persistent one must stay out of the root list.
    asset.SetIsPersistent(true);
    asset.SetParent(nullptr);
    EXPECT_FALSE(asset.GetSceneRootNode().IsInList());
    asset.SetIsPersistent(false);
    // Both scenes are locals of this test, and the manager still has one of them as its active
    // scene, so that link is cut before they go out of scope.
    GetSceneManager().UnloadAllScenesWithoutDestroyingGameObjects();  // no active scene
    DestroyAll();
}

TEST_F(TransformTest, AwakeBuildsTheTreeAndLinksLoadedRootsToTheIntegratingScene)
{
    KorviScene loading;
    GetSceneManager().BeginIntegrateMainThread(&loading);
    // As loading leaves them: serialized values and links, no storage.
    GameObject& rootGO = MakeObject("Root");
    // Produce hands out the transforms without awaking them, unlike MakeTransform, so the test
    // decides when and in which order they awake.
    Transform* root = static_cast<Transform*>(Object::Produce(4, 0, kMemBaseObject, kCreateObjectDefault));
    Transform* child = static_cast<Transform*>(Object::Produce(4, 0, kMemBaseObject, kCreateObjectDefault));
    GameObject& childGO = MakeObject("Child");
    // Swap in the unawoken transforms for the made ones.
    for (GameObject* go : {&rootGO, &childGO})
    {
        // The pointer is fetched before the removal, since the game object no longer lists the
        // component afterwards, and the component is destroyed last, when nothing in the list
        // refers to it.
        Korvi::Component* made = go->GetComponentPtrAtIndex(0);
        go->RemoveComponentAtIndex(0);
        DestroySingleObject(made);
    }
    GameObject::AddComponentInternal(rootGO, *root);
    GameObject::AddComponentInternal(childGO, *child);
    root->SetSerializedLocalValues(Vector3f(1, 0, 0), Quaternionf::identity(), Vector3f(2, 2, 2));
    child->SetSerializedLocalValues(Vector3f(0, 3, 0), Quaternionf::identity(), Vector3f::one);
    // Both directions of the link are set by hand, the parent's child list and the child's father,
    // because the tree is later built from these lists.
    root->GetChildrenInternal().push_back(ImmediatePtr<Transform>(child));
    child->SetParentInternal(root);
    TakeLog();

    // The child awakes before its parent, an order a load may take. The storage must still be
    // built for the whole tree, from the root down.
    child->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(root->GetTransformAccess().hierarchy, child->GetTransformAccess().hierarchy) << "one hierarchy for the tree";
    // The child's (0, 3, 0) is scaled by the root's 2 to (0, 6, 0) and then moved by (1, 0, 0).
    EXPECT_EQ(Vector3f(1, 6, 0), child->GetPosition());
    EXPECT_TRUE(child->GetHasChangedDeprecated());
    EXPECT_FALSE(child->GetSceneRootNode().IsInList()) << "a child is no scene root";
    // The root links itself to the scene being integrated. The child gets no such awake here and
    // still answers with the same scene, through its root.
    root->AwakeFromLoad(static_cast<AwakeFromLoadMode>(kLoadedAndIntegratedAwakeFromLoad));
    EXPECT_EQ(&loading, root->GetScene());
    EXPECT_EQ(&loading, child->GetScene());
    GetSceneManager().EndIntegrateMainThread();
    EXPECT_EQ(&loading, GetSceneManager().GetActiveScene()) << "the loaded scene becomes active when none was";
    GetSceneManager().UnloadAllScenesWithoutDestroyingGameObjects();  // no active scene
    DestroyAll();
}

TEST_F(TransformTest, SiblingOrderMovesTheSubtreeRun)
{
    Transform& parent = MakeTransform("P");
    Transform& a = MakeTransform("A", &parent);
    Transform& b = MakeTransform("B", &parent);
    Transform& c = MakeTransform("C", &parent);
    Transform& a1 = MakeTransform("A1", &a);
    TakeLog();
    // An index of -1 means the last place, so A, B, C becomes B, C, A, and A1 moves along behind A
    // in the thread. Passing true asks for the messages.
    a.SetSiblingIndexInternal(-1, true);
    EXPECT_EQ((std::vector<Transform*>{&b, &c, &a}), (std::vector<Transform*>{&parent.GetChild(0), &parent.GetChild(1), &parent.GetChild(2)}));
    EXPECT_EQ((std::vector<Transform*>{&parent, &b, &c, &a, &a1}), ThreadOrder(parent));
    EXPECT_EQ((Lines{Change("A", 0x200), Change("A1", 0x211), "OnTransformChildrenChanged:P:0"}), TakeLog());
    EXPECT_TRUE(HierarchyValid(parent));

    // C is in the middle since the last move, so index 1 changes nothing and sends nothing even
    // with messages asked for.
    c.SetSiblingIndexInternal(1, true);
    EXPECT_TRUE(TakeLog().empty()) << "already there";

    a.SetSiblingIndexInternal(0, false);
    EXPECT_EQ((std::vector<Transform*>{&parent, &a, &a1, &b, &c}), ThreadOrder(parent));
    // From A, B, C this gives A, C, B, and the next move gives C, A, B. The index of the moved one
    // is 1 both times.
    c.MoveAfterSiblingInternal(&a, false);
    EXPECT_EQ(1, c.GetSiblingIndex());
    a.MoveAfterSiblingInternal(&c, false);
    EXPECT_EQ(1, a.GetSiblingIndex());
    EXPECT_EQ(&c, a.FindPreviousSibling());
    a.MoveAfterSiblingInternal(&a1, false);
    EXPECT_EQ(1, a.GetSiblingIndex()) << "not after its own child";
    a.MoveAfterSiblingInternal(nullptr, false);
    EXPECT_EQ(0, a.GetSiblingIndex());
    // All the moves since the last check passed false, so no message may have been logged.
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_TRUE(HierarchyValid(parent));
}

TEST_F(TransformTest, PathLookupsBacktrackAndClimb)
{
    Transform& root = MakeTransform("R");
    Transform& first = MakeTransform("A", &root);
    // Two siblings share the name, and the first has a child Y but no X. A lookup of A/X that
    // settled for the first match would fail; it has to go back and try the second.
    Transform& second = MakeTransform("A", &root);
    Transform& x = MakeTransform("X", &second);
    MakeTransform("Y", &first);
    EXPECT_EQ(&root, FindRelativeTransformWithPath(root, ""));
    EXPECT_EQ(&x, FindRelativeTransformWithPath(root, "A/X")) << "the second A has the X";
    EXPECT_EQ(&first, FindRelativeTransformWithPath(root, "A"));
    // The root has no parent to climb to, so the lookup fails at its first step.
    EXPECT_EQ(nullptr, FindRelativeTransformWithPath(root, "../A"));
    EXPECT_EQ(&root, FindRelativeTransformWithPath(first, ".."));
    EXPECT_EQ(&x, FindRelativeTransformWithPath(first, "../A/X"));
    EXPECT_EQ(nullptr, FindRelativeTransformWithPath(root, "AX"));
    EXPECT_EQ(nullptr, FindRelativeTransformWithPath(root, "A/Z"));
    EXPECT_EQ(&x, FindActiveTransformWithPath("/R/A/X"));
    EXPECT_EQ(nullptr, FindActiveTransformWithPath("/A/X")) << "A is not a root";
    // Without the leading slash the path may start at any transform, so the A below R matches.
    // With it, as above, the first name has to be a root.
    EXPECT_EQ(&x, FindActiveTransformWithPath("A/X"));
    EXPECT_EQ(nullptr, FindActiveTransformWithPath("/"));
    second.GetGameObject().Deactivate();
    EXPECT_EQ(nullptr, FindActiveTransformWithPath("/R/A/X")) << "inactive objects are skipped";
    // With no ancestor given the path starts at the root's name. With one given it starts just
    // below that ancestor.
    EXPECT_EQ("R/A/X", CalculateTransformPath(x, nullptr));
    EXPECT_EQ("A/X", CalculateTransformPath(x, &root));
    EXPECT_EQ("", CalculateTransformPath(x, &x));
    EXPECT_EQ(&x, FindTransformWithName(&root, "X"));
    KorviStr path;
    // The separator goes between names, so the first append leaves no slash in front.
    AppendTransformPath(path, "a");
    AppendTransformPath(path, "b");
    EXPECT_EQ("a/b", std::string(path));
}

TEST_F(TransformTest, ConsistencyRepairsValuesAndChildLists)
{
    struct Case { Quaternionf rotation; Vector3f scale; Quaternionf expectedRotation; Vector3f expectedScale; };
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // A quaternion that is zero or holds a NaN becomes the identity, others are normalised: (0, 3,
    // 0, 4) has length 5 and gives (0, 0.6, 0, 0.8). In a scale just the components that are not
    // finite become 0; the 2 beside them stays.
    const Case cases[] = {
        {Quaternionf(0, 0, 0, 0), Vector3f(1, 1, 1), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1)},
        {Quaternionf(0, 0, 0, 2), Vector3f(nan, 2, inf), Quaternionf(0, 0, 0, 1), Vector3f(0, 2, 0)},
        {Quaternionf(nan, 0, 0, 0), Vector3f(1, -inf, 1), Quaternionf(0, 0, 0, 1), Vector3f(1, 0, 1)},
        {Quaternionf(0, 3, 0, 4), Vector3f(1, 1, 1), Quaternionf(0, 0.6F, 0, 0.8F), Vector3f(1, 1, 1)},
    };
    for (const Case& c : cases)
    {
        Transform* t = static_cast<Transform*>(Object::Produce(4, 0, kMemBaseObject, kCreateObjectDefault));
        // The position has a NaN in x in all the cases, which must become 0 and leave y and z as
        // they are.
        t->SetSerializedLocalValues(Vector3f(nan, 1, 2), c.rotation, c.scale);
        t->CheckConsistency();
        EXPECT_EQ(Vector3f(0, 1, 2), t->GetSerializedLocalPosition());
        // The expected rotations have x and z at 0, so y and w tell the cases apart.
        EXPECT_NEAR(c.expectedRotation.y, t->GetSerializedLocalRotation().y, 1e-6F);
        EXPECT_NEAR(c.expectedRotation.w, t->GetSerializedLocalRotation().w, 1e-6F);
        EXPECT_EQ(c.expectedScale, t->GetSerializedLocalScale());
        DestroySingleObject(t);
    }

    // Child lists as a damaged file might leave them.
    Transform& parent = MakeTransform("Parent");
    Transform& good = MakeTransform("Good", &parent);
    Transform& stranger = MakeTransform("Stranger");
    Transform& orphan = MakeTransform("Orphan");
    Transform::TransformComList& list = parent.GetChildrenInternal();
    // The list now reads Good, null, Stranger, Good, and the three added entries draw one message
    // each. Stranger does not name this parent as its father, which makes its entry a false one.
    list.push_back(ImmediatePtr<Transform>(nullptr));
    list.push_back(ImmediatePtr<Transform>(&stranger));
    list.push_back(ImmediatePtr<Transform>(&good));
    orphan.SetParentInternal(&parent);
    ConsoleCapture console;
    // The order decides the indices below: the parent's check first cuts its list down to Good,
    // then Orphan's check appends Orphan at 1.
    parent.CheckConsistency();
    orphan.CheckConsistency();
    EXPECT_TRUE(console.Contains("CheckConsistency: Transform child can't be loaded"));
    EXPECT_TRUE(console.Contains("CheckConsistency: Transform child has another parent"));
    EXPECT_TRUE(console.Contains("CheckConsistency: Transform child is linked multiple times to parent; removed extraneous links from parent"));
    ASSERT_EQ(2, parent.GetChildrenCount());
    EXPECT_EQ(&good, &parent.GetChild(0));
    EXPECT_EQ(&orphan, &parent.GetChild(1)) << "a father that does not list its child gets it appended";
    // The links were edited behind the storage's back, so it is rebuilt from them before it is
    // validated.
    parent.RebuildTransformHierarchy();
    EXPECT_TRUE(HierarchyValid(parent));
}

// A load checks every transform: inside one run of checks each parent
// chain is walked once, whatever the depth, and a loop is still found when
// the walk that reaches it starts below it or on it.
TEST_F(TransformTest, ParentChainChecksOfOneRunVisitEachTransformOnceAndStillCutLoops)
{
    const int kDepth = 300;
    std::vector<Transform*> chain;
    for (int i = 0; i < kDepth; i++)
        chain.push_back(&MakeTransform("Link", i > 0 ? chain.back() : nullptr));
    {
        // The counter keeps running over the whole program, so the tests work with differences.
        const uint64_t before = Transform::GetParentChainSteps();
        // The run lasts until the end of this block, and the checks inside it share what they have
        // already walked.
        Transform::ParentChainCheckRun run;
        for (Transform* t : chain)
            t->CheckConsistency();
        // A full walk from each of the 300 transforms would take 1 + 2 + ... + 300 = 45150 steps,
        // far above the 600 allowed here.
        EXPECT_LE(Transform::GetParentChainSteps() - before, static_cast<uint64_t>(2 * kDepth)) << "not one walk to the root per transform";
    }
    // Outside a run every check walks its whole chain, as a single check must.
    const uint64_t before = Transform::GetParentChainSteps();
    chain.back()->CheckConsistency();
    EXPECT_EQ(static_cast<uint64_t>(kDepth), Transform::GetParentChainSteps() - before);

    // A tail a -> b -> c -> d -> b: the loop b, c, d, checked in the orders a
    // load may take, in one run.
    struct Case
    {
        const char* order;  // indices into a, b, c, d
    };
    const Case cases[] = {{"abcd"}, {"dcba"}, {"cadb"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.order);
        Transform& d = MakeTransform("D");
        Transform& cc = MakeTransform("C", &d);
        Transform& b = MakeTransform("B", &cc);
        Transform& a = MakeTransform("A", &b);
        // SetParent would refuse this link, so the loop is closed by hand. Both directions are
        // set, which leaves the loop itself as the one thing wrong with these four.
        d.SetParentInternal(&b);
        b.GetChildrenInternal().push_back(ImmediatePtr<Transform>(&d));
        Transform* byLetter[] = {&a, &b, &cc, &d};
        ConsoleCapture console;
        {
            Transform::ParentChainCheckRun run;
            // The letters give the order of the checks: "cadb" starts on the loop, then checks the
            // tail, then the rest of the loop.
            for (const char* l = c.order; *l != '\0'; l++)
                byLetter[*l - 'a']->CheckConsistency();
        }
        // One loop gives one message, however many of the four checks run into it and whichever
        // comes first.
        EXPECT_EQ(1u, console.Count("CheckConsistency: Transform parent chain loops back on itself; detached from its parent")) << console.Text();
        int roots = 0;
        for (Transform* t : byLetter)
        {
            int steps = 0;
            // Four transforms allow chains of at most four steps. The bound stops the walk at
            // five, so a loop that was left in shows up as a failure and not as a test that hangs.
            for (Transform* up = t; up != nullptr && steps <= 4; up = up->GetParent())
                steps++;
            EXPECT_LE(steps, 4) << t->GetName() << "'s chain still loops";
            roots += t->GetParent() == nullptr ? 1 : 0;
        }
        // Cutting one link opens the loop, and the transform cut there becomes the one root that
        // the others still hang from.
        EXPECT_EQ(1, roots);
        for (Transform* t : byLetter)
            if (t->GetParent() == nullptr)
            {
                // The storage was built before the links were changed by hand, so it is built
                // again from the new root before it is checked.
                t->RebuildTransformHierarchy();
                EXPECT_TRUE(HierarchyValid(*t));
            }
    }
}

namespace
{
    // The transform component alone, as its game object's teardown deletes
    // it (the high-level destroy refuses a transform on its own).
    void DestroyTransformAlone(Transform& transform)
    {
        // The component leaves its game object first, so the object is not left with a pointer to
        // a deleted component.
        GameObject::RemoveComponentFromGameObjectInternal(transform);
        DestroySingleObject(&transform);
    }
}

TEST_F(TransformTest, DestroyingATransformLeavesNoLinkIntoIt)
{
    // A root with children: they become roots with storage of their own.
    Transform& root = MakeTransform("Root");
    Transform& a = MakeTransform("A", &root);
    Transform& b = MakeTransform("B", &root);
    Transform& a1 = MakeTransform("A1", &a);
    root.SetLocalPosition(Vector3f(10, 0, 0));
    a.SetLocalPosition(Vector3f(1, 0, 0));
    // Before this A stood at (11, 0, 0) in the world. It keeps its local (1, 0, 0) and takes no
    // world position over, so it ends up at (1, 0, 0).
    DestroyTransformAlone(root);
    EXPECT_EQ(nullptr, a.GetParent());
    EXPECT_EQ(nullptr, b.GetParent());
    EXPECT_EQ(Vector3f(1, 0, 0), a.GetPosition()) << "the local values are kept";
    // A and A1 share a hierarchy of their own now. B, freed by the same call, has another, and
    // both are validated below.
    EXPECT_EQ(2, a.GetHierarchyCount());
    EXPECT_EQ(&a, &a1.GetRoot());
    EXPECT_TRUE(HierarchyValid(a));
    EXPECT_TRUE(HierarchyValid(b));

    // One inside a tree: it leaves its father's list and storage.
    Transform& top = MakeTransform("Top");
    Transform& middle = MakeTransform("Middle", &top);
    Transform& bottom = MakeTransform("Bottom", &middle);
    Transform& side = MakeTransform("Side", &top);
    DestroyTransformAlone(middle);
    EXPECT_EQ(1, top.GetChildrenCount());
    EXPECT_EQ(2, top.GetHierarchyCount());
    EXPECT_EQ(nullptr, bottom.GetParent());
    EXPECT_TRUE(HierarchyValid(top));
    EXPECT_TRUE(HierarchyValid(bottom));
    // A write and a read after the removal show that Side's own index still leads to its slot in
    // the storage Middle has left.
    side.SetLocalPosition(Vector3f(0, 1, 0));
    EXPECT_EQ(Vector3f(0, 1, 0), side.GetPosition());
}

TEST_F(TransformTest, RemovingFromTheParentStorageGivesTheSubtreeItsOwn)
{
    Transform& parent = MakeTransform("Parent");
    Transform& cut = MakeTransform("Cut", &parent);
    Transform& below = MakeTransform("Below", &cut);
    MakeTransform("Stay", &parent);
    below.SetLocalPosition(Vector3f(0, 3, 0));
    TakeLog();
    // This takes the subtree out of the parent's child list and storage but leaves Cut's father
    // link in place, which is why it is cleared by hand further down.
    cut.RemoveFromParent(Transform::kDisconnectSubtreeStorage);
    EXPECT_EQ((Lines{"OnTransformChildrenChanged:Parent:0"}), TakeLog({"OnTransformChildrenChanged"}));
    EXPECT_EQ(2, parent.GetHierarchyCount());
    EXPECT_EQ(2, cut.GetHierarchyCount());
    EXPECT_NE(parent.GetTransformAccess().hierarchy, cut.GetTransformAccess().hierarchy);
    // A root of a hierarchy sits in slot 0, so Cut's slot has changed along with its storage.
    EXPECT_EQ(0, cut.GetTransformAccess().index);
    EXPECT_TRUE(HierarchyValid(parent));
    EXPECT_TRUE(HierarchyValid(cut));
    // The caller settles the father link.
    cut.SetParentInternal(nullptr);
    // Cut has no translation, rotation or scale of its own, so with the father link gone Below's
    // world position is its local one.
    EXPECT_EQ(Vector3f(0, 3, 0), below.GetPosition());
}

TEST_F(TransformTest, WorldValuesFollowScaleMirroringAndTheRootRule)
{
    Transform& root = MakeTransform("Root");
    root.SetPosition(Vector3f(1, 2, 3));
    EXPECT_EQ(Vector3f(1, 2, 3), root.GetLocalPosition()) << "slot 0 stores world values directly";
    const Quaternionf q = EulerToQuaternion(Vector3f(0.5F, 0, 0));
    root.SetRotation(q);
    ExpectSameRotation(q, root.GetLocalRotation(), 1e-6F);

    Transform& scaled = MakeTransform("Scaled");
    scaled.SetLocalScale(Vector3f(2, 2, 2));
    Transform& child = MakeTransform("Child", &scaled);
    // Child has no pose of its own and undoes the scale of its parent, 2 / 2 = 1. The next line
    // undoes the same scale as the slot's own.
    ExpectNear(Vector3f(1, 0, 0), child.InverseTransformPoint(Vector3f(2, 0, 0)), 1e-6F);
    ExpectNear(Vector3f(1, 0, 0), scaled.InverseTransformPoint(Vector3f(2, 0, 0)), 1e-6F);
    scaled.SetLocalScale(Vector3f(0, 1, 1));
    // A zero scale component divides by 1.
    ExpectNear(Vector3f(3, 0, 0), scaled.InverseTransformPoint(Vector3f(3, 0, 0)), 1e-6F);

    Transform& mirror = MakeTransform("Mirror");
    mirror.SetLocalScale(Vector3f(-1, 1, 1));
    mirror.SetLocalPosition(Vector3f(0, 5, 0));
    Transform& inside = MakeTransform("Inside", &mirror);
    // Inside itself is not mirrored, so the flip in x comes from its parent. A direction ignores
    // the parent's translation, and so does a vector; the point below also gets the 5 in y.
    ExpectNear(Vector3f(-1, 0, 0), inside.TransformDirection(Vector3f(1, 0, 0)), 1e-6F);
    ExpectNear(Vector3f(-1, 0, 0), inside.TransformVector(Vector3f(1, 0, 0)), 1e-6F);
    ExpectNear(Vector3f(-1, 5, 0), inside.TransformPoint(Vector3f(1, 0, 0)), 1e-6F);
    ExpectNear(Vector3f(1, 0, 0), inside.InverseTransformDirection(Vector3f(-1, 0, 0)), 1e-6F);

    // Matrices agree with the point transforms and invert each other.
    inside.SetLocalRotation(EulerToQuaternion(Vector3f(0.1F, 0.7F, -0.3F)));
    inside.SetLocalScale(Vector3f(1, 2, 3));
    // The three components differ in size and sign, so swapped axes or a lost sign would show in
    // the comparisons.
    const Vector3f p(0.5F, -1, 2);
    ExpectNear(inside.TransformPoint(p), inside.GetLocalToWorldMatrix().MultiplyPoint3(p), 1e-5F);
    // The way there and back adds up the rounding of two conversions, hence the wider tolerance
    // than for the forward matrix.
    ExpectNear(p, inside.GetWorldToLocalMatrix().MultiplyPoint3(inside.TransformPoint(p)), 1e-4F);
    ExpectNear(p, inside.InverseTransformPoint(inside.TransformPoint(p)), 1e-4F);
    ExpectNear(p, inside.GetWorldToLocalMatrixNoScale().MultiplyPoint3(inside.GetLocalToWorldMatrixNoScale().MultiplyPoint3(p)), 1e-5F);

    // Hierarchy scale classes.
    struct TypeCase { Vector3f scale; int type; };
    // Uniform is 1, non-uniform 2 and an odd number of negative components 4. So (-1, 1, 1) gives
    // 2 + 4 = 6, two negatives drop the 4, and (0, 0, 0) counts as uniform, since its components
    // are equal but not 1.
    for (TypeCase c : {TypeCase{Vector3f(1, 1, 1), 0}, TypeCase{Vector3f(2, 2, 2), 1}, TypeCase{Vector3f(1, 2, 1), 2},
                       TypeCase{Vector3f(-1, 1, 1), 6}, TypeCase{Vector3f(-1, -1, 1), 2}, TypeCase{Vector3f(0, 0, 0), 1}})
        EXPECT_EQ(c.type, TransformInternal::CalculateTransformType(math::float3(c.scale.x, c.scale.y, c.scale.z)));
    Transform& nonUniform = MakeTransform("NonUniform");
    nonUniform.SetLocalScale(Vector3f(1, 2, 1));
    Transform& uniform = MakeTransform("Uniform", &nonUniform);
    uniform.SetLocalScale(Vector3f(3, 3, 3));
    // Uniform's own 1 and the parent's 2 are collected to 3, from which the uniform bit is
    // dropped.
    EXPECT_EQ(2, uniform.GetTransformType());
    Transform& m1 = MakeTransform("M1");
    m1.SetLocalScale(Vector3f(-1, 1, 1));
    Transform& m2 = MakeTransform("M2", &m1);
    m2.SetLocalScale(Vector3f(1, 1, -1));
    // Both have type 6 on their own; the 4 is toggled twice and the 2 stays.
    EXPECT_EQ(2, m2.GetTransformType()) << "two mirrors cancel";
}

TEST_F(TransformTest, LocalWritesReportRealChangesOnly)
{
    Transform& t = MakeTransform("T");
    TransformAccess access = t.GetTransformAccess();
    t.SetHasChangedDeprecated(false);
    EXPECT_FALSE(SetLocalT(access, math::float3(0, 0, 0)));
    EXPECT_FALSE(t.GetHasChangedDeprecated()) << "an unchanged value leaves the flag";
    // A zero quaternion is stored as the identity, which the transform already had, so no change
    // is reported. The (0, 0, 0, 2) after it normalises to the same value.
    EXPECT_TRUE(SetLocalR(access, math::float4(0, 0, 0, 0)) == false);
    EXPECT_EQ(Quaternionf(0, 0, 0, 1), t.GetLocalRotation());
    EXPECT_FALSE(SetLocalR(access, math::float4(0, 0, 0, 2)));
    EXPECT_TRUE(SetLocalR(access, math::float4(0, 2, 0, 0)));
    EXPECT_EQ(Quaternionf(0, 1, 0, 0), t.GetLocalRotation());
    EXPECT_TRUE(t.GetHasChangedDeprecated());
    TakeLog();
    t.RotateAroundLocal(Vector3f(0, 0, 0.001F), 1.0F);
    EXPECT_TRUE(TakeLog().empty()) << "a squared axis length of 1e-6 is below 1e-5";
    t.RotateAroundLocal(Vector3f(0, 0, 1), 1.0F);
    EXPECT_EQ((Lines{Change("T", 0x02)}), TakeLog());
}

TEST_F(TransformTest, EulerAnglesReadBackWithinTheApproximation)
{
    Transform& t = MakeTransform("T");
    for (int order = 0; order < 6; order++)
    {
        t.SetLocalRotation(Quaternionf::identity());
        ExpectNear(Vector3f(0, 0, 0), t.GetLocalEulerAngles(static_cast<math::RotationOrder>(order)), 1e-4F);
    }
    const math::RotationOrder zyx = math::kOrderZYX;
    // A quarter turn about Y is the pole of this order, where X and Z turn about the same line and
    // the angles have no single answer.
    t.SetLocalRotation(EulerToQuaternion(Vector3f(0, 1.5707964F, 0), zyx));
    // The asin polynomial ends at 89.98 degrees; the float quaternion's
    // element lies a hair below 1, which reads 89.96.
    ExpectNear(Vector3f(0, 89.97F, 0), t.GetLocalEulerAngles(zyx), 0.02F);
    // Still within the range treated as the pole: X comes back as 0 and Z carries both turns, 10 +
    // 20 = 30.
    t.SetLocalEulerAngles(Vector3f(10, 89.9F, 20), zyx);
    ExpectNear(Vector3f(0, 89.88F, 30), t.GetLocalEulerAngles(zyx), 0.05F);
    // Just outside that range, so X and Z are told apart again, each with a small error from the
    // approximation.
    t.SetLocalEulerAngles(Vector3f(10, 89.85F, 20), zyx);
    ExpectNear(Vector3f(9.75F, 89.83F, 19.72F), t.GetLocalEulerAngles(zyx), 0.05F);

    std::mt19937 random(7);
    // The middle angle stops at 89.7 degrees, clear of the pole, where the outer two would merge
    // and could not be compared one by one.
    std::uniform_real_distribution<float> outer(-179.5F, 179.5F), middle(-89.7F, 89.7F);
    float worst = 0.0F;
    for (int i = 0; i < 3000; i++)
    {
        const int order = i % 6;
        Vector3f degrees(outer(random), outer(random), outer(random));
        // The middle axis of each order: Y, Z, Z, X, X, Y.
        const int middleAxis[6] = {1, 2, 2, 0, 0, 1};
        // Replaces the wide draw for the middle axis, which beyond 90 degrees would read back as a
        // different triple for the same rotation.
        degrees[middleAxis[order]] = middle(random);
        t.SetLocalEulerAngles(degrees, static_cast<math::RotationOrder>(order));
        const Vector3f back = t.GetLocalEulerAngles(static_cast<math::RotationOrder>(order));
        for (int k = 0; k < 3; k++)
        {
            float d = std::fabs(back[k] - degrees[k]);
            // Angles are compared around the circle: 179.4 against -179.9 differs by 359.3, which
            // counts as 0.7.
            d = std::fmin(d, 360.0F - d);
            worst = std::fmax(worst, d);
        }
        // Setting and the existing conversion agree on the rotation.
        ExpectSameRotation(EulerToQuaternion(degrees * 0.017453292F, static_cast<math::RotationOrder>(order)), t.GetLocalRotation(), 2e-4F);
    }
    // The atan2 polynomial alone is off by up to 0.3103 degrees; the
    // sine polynomial and float rounding add less than 0.01.
    EXPECT_LE(worst, 0.32F);
}

// --- randomized structure check ---

namespace
{
    // A plain picture of the expected tree. Both maps have to be kept in step, since Verify
    // compares the parents and the ordered child lists separately.
    struct Model
    {
        std::map<Transform*, Transform*> parent;
        std::map<Transform*, std::vector<Transform*> > children;

        bool IsDescendantOrSame(Transform* node, Transform* of)
        {
            // Starts at the node itself, so a node counts as its own descendant, which matches the
            // refusal of a transform as its own parent.
            for (Transform* t = node; t != nullptr; t = parent[t])
                if (t == of)
                    return true;
            return false;
        }
        // Takes t out of its parent's list while its own children stay with it. For a root this
        // just writes the null parent again.
        void Detach(Transform* t)
        {
            if (Transform* p = parent[t])
            {
                std::vector<Transform*>& list = children[p];
                list.erase(std::find(list.begin(), list.end(), t));
            }
            parent[t] = nullptr;
        }
        // A parent comes before its children, and one child's whole subtree before the next child,
        // the order the storage thread has to have.
        void DepthFirst(Transform* t, std::vector<Transform*>& out)
        {
            out.push_back(t);
            for (Transform* c : children[t])
                DepthFirst(c, out);
        }
    };

    // Multiplies full matrices down from the root, without the quaternion walks of the transform
    // getters, so it can serve as an independent expectation for GetPosition.
    Matrix4x4f NaiveWorld(Transform* t)
    {
        Matrix4x4f local;
        local.SetTRS(t->GetLocalPosition(), t->GetLocalRotation(), t->GetLocalScale());
        if (t->GetParent() == nullptr)
            return local;
        const Matrix4x4f parentWorld = NaiveWorld(t->GetParent());
        Matrix4x4f world;
        MultiplyMatrices3x4(parentWorld, local, world);
        return world;
    }
}

class TransformRandomTest : public TransformTest
{
protected:
    // A copy of t's subtree through the cloning storage path: slots copied
    // into a fresh hierarchy, then new transforms wired from the sources.
    Transform* CloneSubtree(Transform& source, Model& model)
    {
        const TransformAccess src = source.GetTransformAccess();
        const int32_t n = src.hierarchy->deepChildCount[src.index];
        TransformHierarchy* h = TransformInternal::CreateTransformHierarchy(n);
        TransformInternal::CopyTransformSubhierarchy(*src.hierarchy, src.index, *h);
        std::vector<Transform*> sources(n);
        // Sized by the source's capacity and not by n, because the slots of the subtree can lie
        // anywhere in the source storage. Slots outside it keep -1.
        std::vector<int32_t> remap(src.hierarchy->capacity, -1);
        int32_t slot = src.index;
        for (int32_t i = 0; i < n; i++, slot = src.hierarchy->threadNext[slot])
        {
            // The copied slots still point at the source transforms. They are saved here, before
            // the loop below puts the new transforms in their place.
            sources[i] = h->transforms[i];
            // The copy lies in thread order, so the slot visited as number i has become slot i of
            // the fresh hierarchy.
            remap[slot] = i;
        }
        for (int32_t i = 0; i < n; i++)
        {
            const int32_t sourceParent = sources[i]->GetParent() != nullptr ? sources[i]->GetParent()->GetTransformAccess().index : -1;
            // The first slot is handled on its own, since its parent is outside the copy, or is -1
            // when the source is a root, which cannot index remap.
            h->parentSlots[i] = i == 0 ? -1 : remap[sourceParent];
            GameObject* go = static_cast<GameObject*>(Object::Produce(1, 0, kMemBaseObject, kCreateObjectDefault));
            go->Reset();
            go->SetName("Clone");
            // These objects are not made by MakeTransform, so their IDs are added to the fixture's
            // list here.
            m_ObjectIDs.push_back(go->GetInstanceID());
            Transform* t = static_cast<Transform*>(Object::Produce(4, 0, kMemBaseObject, kCreateObjectDefault));
            GameObject::AddComponentInternal(*go, *t);
            h->transforms[i] = t;
        }
        Transform::InstantiateTransformSubhierarchyInternal(*h, sources.data(), remap.data(), 0);
        for (int32_t i = 0; i < n; i++)
        {
            // The model takes over the links the clone has now. From here on Verify holds the
            // thread, the slots and later edits to them.
            Transform* t = h->transforms[i];
            model.parent[t] = t->GetParent();
            model.children[t].clear();
            for (int k = 0; k < t->GetChildrenCount(); k++)
                model.children[t].push_back(&t->GetChild(k));
        }
        h->transforms[0]->GetGameObject().Activate();
        return h->transforms[0];
    }

    void Verify(Model& model, const std::vector<Transform*>& nodes)
    {
        for (Transform* t : nodes)
        {
            ASSERT_EQ(model.parent[t], t->GetParent()) << t->GetInstanceID();
            const std::vector<Transform*>& expected = model.children[t];
            ASSERT_EQ(static_cast<int>(expected.size()), t->GetChildrenCount());
            for (size_t k = 0; k < expected.size(); k++)
                ASSERT_EQ(expected[k], &t->GetChild(static_cast<int>(k)));
            // Storage belongs to a whole tree, so it is checked once from the root, whose
            // depth-first list takes in all the members.
            if (t->GetParent() != nullptr)
                continue;
            ASSERT_TRUE(HierarchyValid(*t));
            std::vector<Transform*> order;
            model.DepthFirst(t, order);
            ASSERT_EQ(order, ThreadOrder(*t));
            const TransformHierarchy* h = t->GetTransformAccess().hierarchy;
            for (Transform* member : order)
            {
                const TransformAccess a = member->GetTransformAccess();
                // The link has to hold both ways: the transform names this storage and a slot, and
                // that slot names the transform.
                ASSERT_EQ(h, a.hierarchy);
                ASSERT_EQ(member, h->transforms[a.index]);
                ASSERT_EQ(member->GetParent() != nullptr ? member->GetParent()->GetTransformAccess().index : -1, h->parentSlots[a.index]);
                const Matrix4x4f world = NaiveWorld(member);
                const Vector3f expectedPosition(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
                // The allowed error grows with the distance from the origin, as float rounding
                // does: 0.001 at the origin, 0.01 at a distance of 9.
                const float tolerance = 1e-3F * (1.0F + Magnitude(expectedPosition));
                ExpectNear(expectedPosition, member->GetPosition(), tolerance, "world position");
            }
        }
    }
};

TEST_F(TransformRandomTest, StorageMatchesANaiveTreeAfterRandomEdits)
{
    std::mt19937 random(20261215);
    Model model;
    std::vector<Transform*> nodes;
    // Starts with twelve separate roots of differing poses. Some scales are non-uniform, so
    // rotated children get sheared world matrices.
    for (int i = 0; i < 12; i++)
    {
        Transform& t = MakeTransform("N", nullptr, false);
        t.SetLocalPosition(Vector3f(float(i % 3), float(i % 5) - 2.0F, 0.5F * float(i)));
        t.SetLocalRotation(EulerToQuaternion(Vector3f(0.1F * float(i), 0.2F, -0.05F * float(i))));
        t.SetLocalScale(Vector3f(1.0F + 0.1F * float(i % 4), 1.0F, 1.0F + 0.05F * float(i % 3)));
        nodes.push_back(&t);
        model.parent[&t] = nullptr;
    }
    // Both ends of the distribution are included, hence count - 1. A count of 0 would wrap around,
    // so callers pass at least 1.
    auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    for (int step = 0; step < 600; step++)
    {
        SCOPED_TRACE(step);
        Transform* t = nodes[pick(nodes.size())];
        // Of ten equal draws, 0 to 4 reparent, 5 and 6 set a sibling index, 7 and 8 move behind a
        // sibling, and 9 clones.
        const int op = static_cast<int>(pick(10));
        if (op < 5)
        {
            // One draw in eight detaches the transform. The other targets may be the transform
            // itself, its parent or a descendant, so refusals and empty moves come up as well.
            Transform* target = pick(8) == 0 ? nullptr : nodes[pick(nodes.size())];
            const Transform::SetParentOption option = pick(2) == 0 ? Transform::kWorldPositionStays : Transform::kLocalPositionStays;
            const Vector3f worldBefore = t->GetPosition();
            const bool refused = target != model.parent[t] && target != nullptr && model.IsDescendantOrSame(target, t);
            EXPECT_EQ(!refused, t->SetParent(target, option));
            if (!refused && target != model.parent[t])
            {
                model.Detach(t);
                model.parent[t] = target;
                if (target != nullptr)
                    model.children[target].push_back(t);
                // Only the position is compared here. Under a rotated parent with non-uniform
                // scale the old world scale may need shear, which the local values cannot hold.
                if (option == Transform::kWorldPositionStays)
                    ExpectNear(worldBefore, t->GetPosition(), 1e-3F * (1.0F + Magnitude(worldBefore)), "world kept");
            }
        }
        else if (op < 7)
        {
            Transform* father = model.parent[t];
            // Gives -1 to 4, so the last place and indices past the end are tried too.
            const int index = static_cast<int>(pick(6)) - 1;
            t->SetSiblingIndexInternal(index, pick(2) == 0);
            if (father != nullptr)
            {
                std::vector<Transform*>& list = model.children[father];
                const size_t current = std::find(list.begin(), list.end(), t) - list.begin();
                if (!(index >= 0 && static_cast<size_t>(index) == current))
                {
                    // Removed before the index is limited, so the limit is the length without t.
                    // Index 4 in a list of three becomes 2, the end, and -1 turns into a huge
                    // unsigned number that ends there as well.
                    list.erase(list.begin() + current);
                    size_t target = static_cast<size_t>(static_cast<unsigned>(index));
                    target = std::min(target, list.size());
                    list.insert(list.begin() + target, t);
                }
            }
        }
        else if (op < 9)
        {
            Transform* father = model.parent[t];
            // A root or an only child has no sibling to move behind. The step ends without a
            // check, as nothing was changed.
            if (father == nullptr || model.children[father].size() < 2)
                continue;
            std::vector<Transform*>& list = model.children[father];
            Transform* sibling = list[pick(list.size())];
            const size_t own = std::find(list.begin(), list.end(), t) - list.begin();
            const size_t at = std::find(list.begin(), list.end(), sibling) - list.begin();
            t->MoveAfterSiblingInternal(sibling, false);
            if (sibling != t)
            {
                // Taking t out shifts what stood behind it one place down. A sibling before it
                // keeps its index, so t goes to at + 1; one after it ends up at at - 1, so t goes
                // to at. In T, X, S the move behind S erases at 0 and inserts at 2.
                const size_t target = at < own ? at + 1 : at;
                if (target != own)
                {
                    list.erase(list.begin() + own);
                    list.insert(list.begin() + target, t);
                }
            }
        }
        else if (nodes.size() < 60)
        {
            Transform* clone = CloneSubtree(*t, model);
            std::vector<Transform*> added;
            model.DepthFirst(clone, added);
            for (Transform* a : added)
                nodes.push_back(a);
        }
        Verify(model, nodes);
        // A failed ASSERT inside Verify leaves that function alone, so the test has to stop itself
        // here, or the remaining steps would pile up failures from the first one.
        if (HasFatalFailure())
            return;
    }
}
