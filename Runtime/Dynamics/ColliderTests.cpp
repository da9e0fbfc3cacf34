// Colliders on the simulation back-end: where a collider's shape lives (the
// nearest active body up the hierarchy, else a static actor of its own),
// the filter words and flags it writes, re-attachment on parent changes,
// the base texts, bounds and the single-collider raycast; then the sphere,
// box and capsule sizes under scale, their poses, warnings and stored forms.
#include <cmath>
#include <cstring>
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/CapsuleCollider.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

using namespace korvipx;

namespace
{
using ColliderKit = PhysicsTest;

// Adds the component through its class name and casts the result without a check, so T has to be
// the class that name stands for. Tests use it in place of a component name given to MakeObject
// when scale or parent must be set before the collider makes its first shape.
template<class T>
T& AddCollider(GameObject& gameObject)
{
    return *static_cast<T*>(AddComponent(gameObject, T::GetClassStringStatic()));
}

// Answers false for a collider without a shape, so a true answer also proves that a shape exists
// and may be dereferenced afterwards.
bool IsStaticActor(const Collider& collider)
{
    return collider.GetShape() != nullptr && collider.GetShape()->getActor()->getType() == PxActorType::eRIGID_STATIC;
}

TEST_F(ColliderKit, FilterWordsNameTheLayerTheActorKindAndTheColliderInBothHalves)
{
    GameObject& ground = MakeObject("Ground", "BoxCollider");
    ground.SetLayer(5);
    Collider& box = *ground.QueryComponent<Collider>();
    ASSERT_TRUE(IsStaticActor(box));
    // The layer was set after the collider was made. Calling SetupLayer directly keeps the check
    // independent of whether the layer setter tells the collider.
    box.SetupLayer();
    const PxFilterData simulation = box.GetShape()->getSimulationFilterData();
    // The whole word is compared, not just its low byte, so this also shows that no contact-report
    // flag is set from bit 8 up.
    EXPECT_EQ(simulation.word0, 5u);
    EXPECT_EQ(simulation.word2, 1u);
    EXPECT_EQ(Collider::WordsToPointer(simulation.word1, simulation.word3), &box);
    // On x86_64 the high half is really used: a truncated pointer would not
    // give the collider back.
    const uint64_t address = reinterpret_cast<uintptr_t>(&box);
    // The address was widened to 64 bits first, so the shift by 32 is also defined with 32-bit
    // pointers, where it gives 0.
    EXPECT_EQ(simulation.word3, static_cast<PxU32>(address >> 32));
    EXPECT_EQ(box.GetShape()->getQueryFilterData(), PxFilterData(5, simulation.word1, 0, simulation.word3));

    // Mode 2 sets both detection bits, 4 and 8, hence the 12. Switching detection off adds 16 and
    // keeps the others, so the last row is 8 + 4 + 2 + 16 = 30.
    struct { int mode; bool detect; PxU32 word2; } cases[] = {
        {0, true, 2}, {1, true, 4 | 2}, {2, true, 12 | 2}, {0, false, 2 | 16}, {2, false, 12 | 2 | 16}};
    for (auto c : cases)
    {
        Rigidbody& body = MakeBody("Body", Vector3f(0, 5, 0), "SphereCollider");
        body.SetCollisionDetectionMode(c.mode);
        body.SetDetectCollisions(c.detect);
        Collider& sphere = *body.GetGameObject().QueryComponent<Collider>();
        ASSERT_NE(sphere.GetShape(), nullptr);
        EXPECT_EQ(sphere.GetRigidbody(), &body);
        EXPECT_EQ(sphere.GetShape()->getSimulationFilterData().word2, c.word2) << c.mode << " " << c.detect;
        // Both continuous modes need the kit's CCD flag on the body. Disabled collisions don't
        // change it: the last row still expects it on.
        EXPECT_EQ((body.GetActor()->getRigidBodyFlags() & PxRigidBodyFlag::eENABLE_CCD) != 0, c.mode != 0);
    }
}

// A trigger keeps its shape on the body but no longer counts for mass. The test switches one live
// shape over and reads the flags and the mass values before and after.
TEST_F(ColliderKit, TriggersLeaveTheSimulationAndTheBodyMassIgnoresThem)
{
    Rigidbody& body = MakeBody("Body", Vector3f::zero, "BoxCollider");
    body.SetMass(2.0f);
    Collider& box = *body.GetGameObject().QueryComponent<Collider>();
    const PxU8 simulated = box.GetShape()->getFlags();
    EXPECT_EQ(simulated & (PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eTRIGGER_SHAPE),
              PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    // A solid unit cube of mass 2 has an inertia of 2 / 12 * (1 + 1) = 1/3 about its axes, which
    // differs from the neutral one. A mass of 6 would give exactly one and make this check
    // meaningless.
    EXPECT_NE(body.GetInertiaTensor(), Vector3f::one);

    // PhysX does not accept a shape that is a simulation shape and a trigger at once, so the
    // switch has to clear one flag as it sets the other. Scene queries keep seeing the shape.
    box.SetIsTrigger(true);
    const PxU8 trigger = box.GetShape()->getFlags();
    EXPECT_EQ(trigger & (PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eTRIGGER_SHAPE),
              PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eTRIGGER_SHAPE);
    // No mass call is made here, so the trigger switch itself must have made the body recompute.
    // With no simulated shape left, the tensor falls back to one and the centre of mass to the
    // origin.
    EXPECT_EQ(body.GetInertiaTensor(), Vector3f::one);
    EXPECT_EQ(body.GetCenterOfMass(), Vector3f::zero);
}

TEST_F(ColliderKit, TheNearestActiveBodyUpTheHierarchyTakesTheShape)
{
    Rigidbody& grandparent = MakeBody("Grandparent");
    Rigidbody& parent = MakeBody("Parent");
    GameObject& child = MakeObject("Child", "SphereCollider");
    parent.GetTransform().SetParent(&grandparent.GetTransform());
    child.GetComponentTransform().SetParent(&parent.GetTransform());
    Collider& sphere = *child.QueryComponent<Collider>();
    EXPECT_EQ(sphere.GetRigidbody(), &parent);
    EXPECT_EQ(sphere.FindNewAttachedRigidbody(nullptr), &parent);
    // The ignored body is skipped as if it were absent and the search goes on upwards. It does not
    // stop at that body or fall back to a static actor.
    EXPECT_EQ(sphere.FindNewAttachedRigidbody(&parent), &grandparent);

    // An inactive body is passed over.
    parent.GetGameObject().Deactivate();
    // Deactivating Parent also takes Child out of play, yet the search still answers, because it
    // walks the hierarchy and does not need a live shape.
    EXPECT_EQ(sphere.FindNewAttachedRigidbody(nullptr), &grandparent);
    EXPECT_EQ(sphere.GetShape(), nullptr) << "an inactive collider has no shape";
    parent.GetGameObject().Activate();
    // Parent is active again but no longer above the child, so the parent change alone must move
    // the shape to the grandparent's actor.
    child.GetComponentTransform().SetParent(&grandparent.GetTransform());
    EXPECT_EQ(sphere.GetRigidbody(), &grandparent);
}

TEST_F(ColliderKit, AParentChangeRecreatesTheShapeOnlyWhenTheBodyDiffers)
{
    Rigidbody& a = MakeBody("A");
    Rigidbody& b = MakeBody("B", Vector3f(10, 0, 0));
    // The holder has no body of its own, so a collider below it still resolves to A. This gives a
    // parent change that leaves the attached body the same.
    GameObject& holder = MakeObject("Holder", "Transform");
    holder.GetComponentTransform().SetParent(&a.GetTransform());
    GameObject& child = MakeObject("Child", "BoxCollider");
    child.GetComponentTransform().SetParent(&a.GetTransform());
    Collider& box = *child.QueryComponent<Collider>();
    ASSERT_EQ(box.GetRigidbody(), &a);
    PxShape* shape = box.GetShape();

    child.GetComponentTransform().SetParent(&holder.GetComponentTransform());
    EXPECT_EQ(box.GetShape(), shape) << "the same body: nothing is recreated";
    child.GetComponentTransform().SetParent(&b.GetTransform());
    EXPECT_EQ(box.GetRigidbody(), &b);
    // Neither A nor the holder has a collider, so a count of zero shows that the child's shape
    // really left A's actor and was not merely added to B's.
    EXPECT_EQ(a.GetActor()->getNbShapes(), 0u);
    child.GetComponentTransform().SetParent(nullptr);
    EXPECT_TRUE(IsStaticActor(box));
}

TEST_F(ColliderKit, AColliderMadeWhileNoManagerExistsTakesTheDefaultOffsetTheKitAccepts)
{
    // As the game-folder tool makes its scenes: the kit runs, no manager is in its slot.
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, nullptr);
    LogCapture log;
    GameObject& gameObject = MakeObject("Box", "BoxCollider");
    Collider& box = *gameObject.QueryComponent<Collider>();
    // The slot is refilled before the first assertion: a failed ASSERT returns from the test at
    // once and would leave the context without its manager.
    SetManagerPtrInContext(ManagerContext::kPhysicsManager, manager);
    EXPECT_EQ(box.GetContactOffset(), PhysicsManager::kDefaultContactOffset);
    ASSERT_NE(box.GetShape(), nullptr);
    EXPECT_EQ(box.GetShape()->getContactOffset(), PhysicsManager::kDefaultContactOffset);
    // The capture began before the object was made, so a complaint from the kit about the offset
    // at shape creation would show up here.
    EXPECT_EQ(log.Text().find("setContactOffset"), std::string::npos) << log.Text();
}

TEST_F(ColliderKit, BaseTextsAndPropertiesWithoutAShape)
{
    GameObject& gameObject = MakeObject("Box", "BoxCollider");
    gameObject.GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    Collider& box = *gameObject.QueryComponent<Collider>();
    {
        LogCapture log;
        box.SetContactOffset(0.0f);
        EXPECT_NE(log.Text().find("Contact offset must be greater than zero"), std::string::npos);
        // The rejected zero leaves the earlier value in place; it is not clamped to some small
        // offset.
        EXPECT_EQ(box.GetContactOffset(), 0.01f);
    }
    box.SetEnabled(false);
    EXPECT_EQ(box.GetShape(), nullptr);
    box.SetContactOffset(0.5f);
    EXPECT_EQ(box.GetContactOffset(), 0.01f) << "without a shape the offset is not kept";
    // Without a shape the bounds shrink to a point at the transform's position, so a caller gets a
    // valid box of zero extent.
    const AABB bounds = box.GetBounds();
    EXPECT_EQ(bounds.GetCenter(), Vector3f(1, 2, 3));
    EXPECT_EQ(bounds.GetExtent(), Vector3f::zero);
    Vector3f closest;
    float sqr = 0;
    // The bounds are the single point (1, 2, 3), so the closest point is that one whatever the
    // query. The distance is 5 - 3 = 2 along z, and its square is 4.
    box.ClosestPointOnBounds(Vector3f(1, 2, 5), closest, sqr);
    EXPECT_EQ(closest, Vector3f(1, 2, 3));
    EXPECT_EQ(sqr, 4.0f);
    box.SetEnabled(true);
    ASSERT_NE(box.GetShape(), nullptr);
    // The new shape takes the stored offset, which confirms that the 0.5 given while shapeless
    // left nothing behind.
    EXPECT_EQ(box.GetShape()->getContactOffset(), 0.01f);

    // The static actor cannot be made: the collider stays shapeless.
    box.SetEnabled(false);
    // The failure is armed after the collider has dropped its shape, so that the next static actor
    // asked for is the one SetEnabled(true) needs.
    PxKitRecorder::failNext("createRigidStatic");
    LogCapture log;
    box.SetEnabled(true);
    EXPECT_EQ(box.GetShape(), nullptr);
    EXPECT_NE(log.Text().find("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?"), std::string::npos);
}

TEST_F(ColliderKit, ANonFiniteRelativePoseIsReportedWithThePath)
{
    Rigidbody& body = MakeBody("Body");
    GameObject& child = MakeObject("Child", "Transform");
    child.GetComponentTransform().SetParent(&body.GetTransform());
    // The infinity is in place before the collider is added, so the very first relative pose,
    // computed during creation, is already the bad one.
    child.GetComponentTransform().SetLocalPosition(Vector3f(std::numeric_limits<float>::infinity(), 0, 0));
    LogCapture log;
    SphereCollider& sphere = AddCollider<SphereCollider>(child);
    EXPECT_NE(log.Text().find("Infinity or NaN floating point numbers appear when calculating the transform matrix for a Collider. "),
              std::string::npos);
    EXPECT_NE(log.Text().find("Child"), std::string::npos);
    // Two results are accepted: no shape at all, or a shape with a finite pose. What must not
    // happen is that the infinity reaches the kit.
    if (sphere.GetShape() != nullptr)
    {
        EXPECT_TRUE(sphere.GetShape()->getLocalPose().p.isFinite());
    }
}

TEST_F(ColliderKit, RaycastHitsFromOutsideAndNotFromInside)
{
    GameObject& gameObject = MakeObject("Box", "BoxCollider");
    Collider& box = *gameObject.QueryComponent<Collider>();
    RaycastHit hit;
    // The box has unit size and sits at the origin, so its top face is at y = 0.5. A ray starting
    // at y = 5 meets it after 5 - 0.5 = 4.5.
    ASSERT_TRUE(box.Raycast(Ray(Vector3f(0, 5, 0), Vector3f(0, -1, 0)), 100.0f, hit));
    EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.point.y, 0.5f, 1e-4f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
    // A box has no triangles to number, so the face index keeps the kit's value for no face.
    EXPECT_EQ(hit.faceID, 0xFFFFFFFFu);
    EXPECT_EQ(hit.collider, &box);
    EXPECT_FALSE(box.Raycast(Ray(Vector3f(0, 5, 0), Vector3f(0, -1, 0)), 4.0f, hit)) << "too short";
    // The start is the centre of the box. Even the face the ray leaves through, 0.5 further down,
    // must not be reported.
    EXPECT_FALSE(box.Raycast(Ray(Vector3f(0, 0, 0), Vector3f(0, -1, 0)), 100.0f, hit)) << "a start inside gives no hit";
    // An infinite length is valid input and must find the same face as a finite one that is long
    // enough.
    EXPECT_TRUE(box.Raycast(Ray(Vector3f(0, 5, 0), Vector3f(0, -1, 0)), std::numeric_limits<float>::infinity(), hit));
}

TEST_F(ColliderKit, IgnoreListsStaySortedWithoutDuplicates)
{
    Collider& a = *MakeObject("A", "BoxCollider").QueryComponent<Collider>();
    Collider& b = *MakeObject("B", "BoxCollider").QueryComponent<Collider>();
    Collider& c = *MakeObject("C", "BoxCollider").QueryComponent<Collider>();
    a.IgnoreCollision(&b, true);
    a.IgnoreCollision(&c, true);
    a.IgnoreCollision(&b, true);
    // Four calls leave two entries: the second one for b is a duplicate, and a collider does not
    // enter its own list.
    a.IgnoreCollision(&a, true);
    EXPECT_EQ(a.GetIgnoredColliders().size(), 2u);
    EXPECT_TRUE(std::is_sorted(a.GetIgnoredColliders().begin(), a.GetIgnoredColliders().end()));
    EXPECT_TRUE(a.ShouldIgnoreCollision(&b));
    EXPECT_FALSE(b.ShouldIgnoreCollision(&a)) << "only the called collider's list changes";
    a.IgnoreCollision(&b, false);
    // Removing an entry that is already gone does nothing, so callers need not ask first.
    a.IgnoreCollision(&b, false);
    EXPECT_FALSE(a.ShouldIgnoreCollision(&b));

    // The manager's pair form updates both; deactivation empties them.
    manager->IgnoreCollision(b, c, true);
    EXPECT_TRUE(b.ShouldIgnoreCollision(&c));
    EXPECT_TRUE(c.ShouldIgnoreCollision(&b));
    // The query receives nothing but the two filter data, so it has to find the pair through the
    // collider addresses in word1 and word3. The words are copied while both shapes exist; the
    // deactivation below takes c's shape away.
    PxFilterData wb = b.GetShape()->getSimulationFilterData(), wc = c.GetShape()->getSimulationFilterData();
    EXPECT_TRUE(PhysicsManager::GetIgnoreCollision(&wb, &wc));
    c.GetGameObject().Deactivate();
    // Deactivation clears both directions: c empties its own list and is also taken out of b's, so
    // no list is left pointing at it.
    EXPECT_FALSE(b.ShouldIgnoreCollision(&c));
    EXPECT_TRUE(c.GetIgnoredColliders().empty());
}

// --- Primitive colliders ---

TEST_F(ColliderKit, SphereRadiusFollowsTheLargestScaleAxis)
{
    // The radius is multiplied by the largest absolute scale: for (-2, 1, 1) that is 1 * 2 = 2,
    // with the sign dropped. A zero radius is raised to 1e-5, so the kit does not get an empty
    // sphere.
    struct { float radius; Vector3f scale; float expected; } cases[] = {
        {1.0f, Vector3f(1, 3, 2), 3.0f}, {1.0f, Vector3f(-2, 1, 1), 2.0f}, {0.0f, Vector3f(1, 1, 1), 1e-5f}, {0.5f, Vector3f(1, 1, 1), 0.5f}};
    for (auto c : cases)
    {
        GameObject& gameObject = MakeObject("Sphere", "Transform");
        gameObject.GetComponentTransform().SetLocalScale(c.scale);
        SphereCollider& sphere = AddCollider<SphereCollider>(gameObject);
        // The shape already exists here, so the setter must resize the live geometry. The getter,
        // the kit geometry and the bounds are then compared with the same number to show that they
        // agree.
        sphere.SetRadius(c.radius);
        EXPECT_FLOAT_EQ(sphere.GetScaledRadius(), c.expected);
        PxSphereGeometry geometry;
        ASSERT_TRUE(sphere.GetShape()->getSphereGeometry(geometry));
        EXPECT_FLOAT_EQ(geometry.radius, c.expected);
        EXPECT_EQ(sphere.GetBounds().GetExtent(), Vector3f(c.expected, c.expected, c.expected));
    }
}

TEST_F(ColliderKit, BoxHalfExtentsArePositiveAndANegativeScaleWarnsOnlyWithAShape)
{
    GameObject& gameObject = MakeObject("Box", "Transform");
    gameObject.GetComponentTransform().SetLocalScale(Vector3f(-1, 2, 1));
    BoxCollider& box = AddCollider<BoxCollider>(gameObject);
    PxBoxGeometry geometry;
    ASSERT_TRUE(box.GetShape()->getBoxGeometry(geometry));
    // The default size is 1 per axis, so the x half extent is |1 * -1| / 2 = 0.5 and y is 1 * 2 /
    // 2 = 1. The sign is lost in the geometry, which is why it is reported separately.
    EXPECT_EQ(FromPx(geometry.halfExtents), Vector3f(0.5f, 1.0f, 0.5f));
    // The warning is queued rather than logged at once. The fixed step below writes it and takes
    // the entry off the list.
    EXPECT_TRUE(box.GetNegativeScaleError().IsInList());
    {
        LogCapture log;
        FixedStep();
        EXPECT_NE(log.Text().find("BoxColliders does not support negative scale or size."), std::string::npos);
    }
    EXPECT_FALSE(box.GetNegativeScaleError().IsInList());

    box.SetEnabled(false);
    // Called for its side effect: the scale is still negative, so computing the extents could
    // queue the warning again, but the collider has no shape now.
    box.GetGlobalExtents();
    EXPECT_FALSE(box.GetNegativeScaleError().IsInList()) << "no warning without a shape";
    // The shape comes back while the x scale is still -1. The scale and size set next are not
    // negative, and the error must be off the list by the end.
    box.SetEnabled(true);
    gameObject.GetComponentTransform().SetLocalScale(Vector3f(1, 1, 1));
    box.SetSize(Vector3f(0, 2, 4));
    ASSERT_TRUE(box.GetShape()->getBoxGeometry(geometry));
    // A zero size is raised to the minimum half extent, while the other axes are simply halved: 2
    // / 2 = 1 and 4 / 2 = 2.
    EXPECT_EQ(FromPx(geometry.halfExtents), Vector3f(BoxCollider::kMinExtent, 1, 2));
    EXPECT_FALSE(box.GetNegativeScaleError().IsInList());
}

// Writes a box in its version 1 layout, with half extents in m_Extents. The type string, field
// names, order and version all go into the stored type tree, so changing any of them changes what
// the reader is tested on.
struct OldBoxCollider
{
    static const char* GetTypeString() { return "BoxCollider"; }
    template<class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(material, "m_Material");
        transfer.Transfer(isTrigger, "m_IsTrigger");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Align();
        transfer.Transfer(extents, "m_Extents");
        transfer.Transfer(center, "m_Center");
    }
    PPtr<GameObject> gameObject;
    PPtr<Object> material;
    bool isTrigger = false, enabled = true;
    // Three different values per vector, so that swapped axes or a centre doubled along with the
    // extents would show.
    Vector3f extents = Vector3f(1, 2, 3), center = Vector3f(4, 5, 6);
};

TEST_F(ColliderKit, OldBoxesStoreHalfExtents)
{
    OldBoxCollider stored;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(stored, "BoxCollider", 0, bytes, tree);
    BoxCollider* box = static_cast<BoxCollider*>(Object::Produce(BoxCollider::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    // The reader works from the stored type tree together with the bytes. That is how it can tell
    // the old layout from the present one and convert it.
    CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, bytes.size());
    box->VirtualRedirectTransfer(reader);
    cache.End();
    // Half extents (1, 2, 3) become the full size (2, 4, 6). The centre needs no conversion and
    // comes through unchanged.
    EXPECT_EQ(box->GetSize(), Vector3f(2, 4, 6));
    EXPECT_EQ(box->GetCenter(), Vector3f(4, 5, 6));
    // The box was produced directly and belongs to no game object, so the test must destroy it.
    // The checks above are not fatal, so this line is reached even when they fail.
    DestroySingleObject(box);
}

TEST_F(ColliderKit, CapsuleRadiusAndLengthUnderScale)
{
    // The radius takes the larger absolute scale of the two axes across the capsule, the height
    // that of its own axis, and the half height is height / 2 - radius. Row three: radius 0.5 * 2
    // = 1, half height 4 / 2 - 1 = 1. Row five: height 2 * 3 = 6, half height 3 - 0.25 = 2.75. In
    // row one the result is 0, which is raised to 5e-6.
    struct { float radius, height; int direction; Vector3f scale; float kitRadius, halfHeight; } cases[] = {
        {0.5f, 1.0f, 1, Vector3f(1, 1, 1), 0.5f, 5e-6f},
        {0.5f, 3.0f, 1, Vector3f(1, 1, 1), 0.5f, 1.0f},
        {0.5f, 4.0f, 1, Vector3f(2, 1, 1), 1.0f, 1.0f},
        {0.5f, 4.0f, 0, Vector3f(2, 1, 1), 0.5f, 3.5f},
        {0.25f, 2.0f, 2, Vector3f(1, 1, -3), 0.25f, 2.75f},
        // A direction outside 0..2 is the X axis everywhere.
        {0.5f, 4.0f, 7, Vector3f(2, 1, 1), 0.5f, 3.5f},
    };
    for (auto c : cases)
    {
        GameObject& gameObject = MakeObject("Capsule", "Transform");
        gameObject.GetComponentTransform().SetLocalScale(c.scale);
        CapsuleCollider& capsule = AddCollider<CapsuleCollider>(gameObject);
        LogCapture log;
        capsule.SetDirection(c.direction);
        capsule.SetRadius(c.radius);
        capsule.SetHeight(c.height);
        PxCapsuleGeometry geometry;
        ASSERT_TRUE(capsule.GetShape()->getCapsuleGeometry(geometry));
        EXPECT_FLOAT_EQ(geometry.radius, c.kitRadius) << c.direction;
        // The tolerance is smaller than the 5e-6 minimum, so a half height of plain zero would
        // still fail.
        EXPECT_NEAR(geometry.halfHeight, c.halfHeight, 1e-6f) << c.direction;
        const AABB bounds = capsule.GetBounds();
        // Along its axis the capsule reaches half height plus radius from the centre. The index
        // maps direction 7 to 0, since a vector has no such component.
        EXPECT_NEAR(bounds.GetExtent()[c.direction > 2 ? 0 : c.direction], c.halfHeight + c.kitRadius, 1e-5f);
        if (c.direction > 2)
        {
            // The radius and height setters and the bounds come after the bad direction was
            // stored, yet they must not repeat the message.
            EXPECT_EQ(CapturedLogTypes().size(), 1u) << "reported once";
            EXPECT_EQ(capsule.GetLocalRotation(), Quaternionf::identity());
        }
    }
}

TEST_F(ColliderKit, CapsuleLocalRotationsTurnTheKitAxis)
{
    GameObject& gameObject = MakeObject("Capsule", "CapsuleCollider");
    CapsuleCollider& capsule = *gameObject.QueryComponent<CapsuleCollider>();
    // The kit's capsule lies along X. The default direction is Y, reached by -90 degrees about Z:
    // sin(45) = 0.7071 with a negative sign, and cos(45) for w. Direction 2 uses +90 degrees about
    // Y.
    EXPECT_EQ(capsule.GetLocalRotation(), Quaternionf(0, 0, -0.70710677f, 0.70710677f));
    capsule.SetDirection(2);
    EXPECT_EQ(capsule.GetLocalRotation(), Quaternionf(0, 0.70710677f, 0, 0.70710677f));
    // There is no body, so the static actor belongs to this collider and its global pose carries
    // the rotation. On a body's actor it would be in the shape's local pose instead.
    const PxQuat pose = capsule.GetShape()->getActor()->getGlobalPose().q;
    EXPECT_NEAR(pose.y, 0.70710677f, 1e-6f);
    EXPECT_NEAR(pose.w, 0.70710677f, 1e-6f);
    capsule.SetDirection(0);
    EXPECT_EQ(capsule.GetLocalRotation(), Quaternionf::identity());
}

TEST_F(ColliderKit, SetCenterWithTheSameValueStillPosesTheShape)
{
    Rigidbody& body = MakeBody("Body", Vector3f::zero, "SphereCollider");
    SphereCollider& sphere = *body.GetGameObject().QueryComponent<SphereCollider>();
    sphere.SetCenter(Vector3f(0, 1, 0));
    EXPECT_EQ(FromPx(sphere.GetShape()->getLocalPose().p), Vector3f(0, 1, 0));
    // The shape is moved behind the collider's back, so the stored centre and the kit pose
    // disagree. An early return for an equal value in SetCenter would leave the shape at (9, 9,
    // 9).
    sphere.GetShape()->setLocalPose(PxTransform(PxVec3(9, 9, 9)));
    sphere.SetCenter(Vector3f(0, 1, 0));
    EXPECT_EQ(FromPx(sphere.GetShape()->getLocalPose().p), Vector3f(0, 1, 0));
    // The body's centre of mass moved with the shape.
    EXPECT_NEAR(body.GetCenterOfMass().y, 1.0f, 1e-5f);
}

TEST_F(ColliderKit, ScaleChangesRebuildTheGeometry)
{
    Rigidbody& body = MakeBody("Body", Vector3f::zero, "BoxCollider");
    BoxCollider& box = *body.GetGameObject().QueryComponent<BoxCollider>();
    // No collider method is called: the transform change alone has to reach the box. Its unit size
    // gives half extents of 0.5 * (2, 3, 4) = (1, 1.5, 2).
    body.GetTransform().SetLocalScale(Vector3f(2, 3, 4));
    PxBoxGeometry geometry;
    ASSERT_TRUE(box.GetShape()->getBoxGeometry(geometry));
    EXPECT_EQ(FromPx(geometry.halfExtents), Vector3f(1, 1.5f, 2));
}
} // namespace

namespace
{
TEST_F(ColliderKit, ShapeListsStayOnTheStackBelowTwoThousandBytes)
{
    PhysicsPointerList<PxShape> few(10);
    EXPECT_EQ(few.data, few.onStack);
    EXPECT_TRUE(few.onHeap.empty());
    // The stack holds as many pointers as fit in the threshold: 250 with
    // 8-byte pointers, 500 with 4-byte ones.
    const size_t stackCount = PhysicsPointerList<PxShape>::kStackCount;
    EXPECT_EQ(stackCount, kPhysicsStackListBytes / sizeof(PxShape*));
    // The limit is inclusive: a list of exactly this length still fits on the stack, and one
    // pointer more moves it to the heap.
    PhysicsPointerList<PxShape> atLimit(stackCount);
    EXPECT_EQ(atLimit.data, atLimit.onStack);
    PhysicsPointerList<PxShape> many(stackCount + 1);
    EXPECT_NE(many.data, many.onStack);
    EXPECT_EQ(many.onHeap.size(), stackCount + 1);
    EXPECT_EQ(many.onHeap.get_memory_label().identifier, kMemTempAlloc.identifier);

    // Bodies of 10 and 300 child boxes: both lists work through the mass
    // update and the re-creation of every attached collider.
    for (int count : {10, 300})
    {
        // A new body is made for each count, so the boxes of the first pass do not add to the
        // shapes counted in the second.
        Rigidbody& body = MakeBody("Body");
        for (int i = 0; i < count; i++)
        {
            GameObject& child = MakeObject("Child", "Transform");
            child.GetComponentTransform().SetParent(&body.GetTransform());
            // The boxes stand in rows of ten, with x from 0 to 9. Both counts are multiples of
            // ten, so the rows are full and the mean x is 45 / 10 = 4.5 in both passes, as checked
            // at the end.
            child.GetComponentTransform().SetLocalPosition(Vector3f(float(i % 10), float(i / 10), 0));
            AddComponent(child, "BoxCollider");
        }
        ASSERT_EQ(body.GetActor()->getNbShapes(), static_cast<PxU32>(count));
        body.SetCollisionDetectionMode(1);
        // Changing the mode creates the attached shapes anew. An unchanged count shows that the
        // old ones were removed and none was skipped while the actor's list changed.
        EXPECT_EQ(body.GetActor()->getNbShapes(), static_cast<PxU32>(count));
        body.SetMass(3.0f);
        EXPECT_FLOAT_EQ(body.GetMass(), 3.0f);
        EXPECT_NEAR(body.GetCenterOfMass().x, 4.5f, 1e-3f);
    }
}
} // namespace
