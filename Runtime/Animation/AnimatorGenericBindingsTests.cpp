// The animator's binding constants over hierarchies made in code: which
// transform and property each value reaches (human bones left to the
// humanoid path), constant transforms compared with the scene, destroyed
// targets, the root's own curves, layer root flags, a hierarchy whose
// storage moves after binding, and 100 frames written through the writers
// against the same values set directly through the public setters.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include "Runtime/Animation/AnimationTestSupport.h"
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

using namespace KorviEngine::Animation;
using animation_test::AnimatedComponent;
using animation_test::FakeClip;
using animation_test::FieldCurve;
using animation_test::TransformCurve;

namespace
{
    // Degrees to radians. The clip's Euler constants stay in degrees while EulerToQuaternion is
    // given radians here, so 30 degrees enters the scene as 30 * 0.01745 = 0.5236.
    const float kDegrees = 0.0174532924F;

    // Fixture shared by the tests. The set, the constant and the value arrays come from
    // m_Allocator, so a test has to give them back before its body returns: TearDown runs next and
    // expects a live count of 0. An ASSERT that leaves the body early skips the destroy calls and
    // can therefore show up as a second failure in TearDown.
    class AnimatorBindingTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Both calls prepare global state before a test body runs; the bodies create game
            // objects that name "AnimatedComponent" and look its component up by class ID.
            MonoTest::Manager();
            AnimatedComponent::RegisterOnce();
        }
        void TearDown() override { EXPECT_EQ(0, m_Allocator.live) << "every record given back"; }

        AnimationSetBindings* Merge(const std::vector<const FakeClip*>& clips)
        {
            // A vector of FakeClip pointers is not an array of base class pointers, so it can't be
            // passed on as it stands. The iterator constructor converts element by element, and
            // the temporary list lives until the set has been built.
            std::vector<const AnimationBindingClip*> list(clips.begin(), clips.end());
            return CreateAnimationSetBindings(list.data(), uint32_t(list.size()), m_Allocator);
        }
        static AnimatedComponent& ComponentOf(GameObject& go)
        {
            // The cast is unchecked and the result is dereferenced, so the object must still carry
            // the component. A test that has destroyed one asks QueryComponentImplementation for
            // null before coming here.
            return *static_cast<AnimatedComponent*>(go.QueryComponentImplementation(animation_test::kAnimatedComponentClassID));
        }

        // Declared before the scene, so it is destroyed after it: members go in reverse order, and
        // the allocator outlives the game objects.
        anivora::test::CountingAllocator m_Allocator;
        animation_test::Hierarchy m_Scene;
    };
}

// The evaluated layout is a prefix of the set's transforms. The constant tail is compared with the
// scene and cut behind its last mismatch, so one late mismatch keeps the matching curves before it
// as well. The order here is A's position (animated), B's position, B's rotation, A's scale.
TEST_F(AnimatorBindingTest, ConstantTransformsMatchingTheSceneAreDroppedFromTheEvaluatedLayoutEulerInDegrees)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root);
    GameObject& b = m_Scene.Make("B", &a);
    // One animated position, then the constant tail: B's position, B's
    // Euler rotation (degrees), A's scale.
    FakeClip clip(m_Allocator,
                  {TransformCurve("A", kBindTypePosition), TransformCurve("A/B", kBindTypePosition),
                   TransformCurve("A/B", kBindTypeEuler, kEulerCustomTypeBase + 4), TransformCurve("A", kBindTypeScale)},
                  3, {1.0F, 2.0F, 3.0F, 0.0F, 30.0F, 0.0F, 1.0F, 1.0F, 1.0F});
    // One set serves all five cases. Only the scene and the allow flag differ between them, which
    // shows that the comparison happens when the constant is built and not when the clips are
    // merged.
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(4u, set->transformBindingCount);
    // The clip's first 3 curves are A's position, one animated transform. The 9 constants that
    // follow make up the other three: 3 for B's position, 3 for its Euler angles and 3 for A's
    // scale.
    ASSERT_EQ(1u, set->animatedTransformCount);

    // kept is the expected number of transform curves left in the layout, the animated one
    // included, so it can't fall below 1 here.
    struct Case { const char* what; std::function<void()> change; bool allow; uint32_t kept; };
    // Position of the last mismatch plus one gives the count: A's scale is at index 3, so 4
    // remain; B's position is at index 1, so 2 remain and the matching rotation and scale are
    // dropped; B's rotation is at index 2, so 3 remain. When dropping is not allowed, all 4 stay
    // although everything matches.
    const Case cases[] = {
        {"all match", [] {}, true, 1},
        {"not allowed", [] {}, false, 4},
        {"A's scale off by 0.00002", [&] { a.GetComponentTransform().SetLocalScale(Vector3f(1.00002F, 1.0F, 1.0F)); }, true, 4},
        {"B's position off by 0.00002", [&] { b.GetComponentTransform().SetLocalPosition(Vector3f(1.0F, 2.00002F, 3.0F)); }, true, 2},
        // 0.0001 degrees is past the tolerance in degrees, not in radians.
        {"B's rotation off by 0.0001 degrees",
         [&] { b.GetComponentTransform().SetLocalRotation(EulerToQuaternion(Vector3f(0.0F, 30.0001F * kDegrees, 0.0F), math::kOrderZXY)); }, true, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // What the previous case changed is still in the scene, so the three compared properties
        // are put back to the clip's constants first. The case's own change has to follow this
        // reset and precede the build, which reads the scene.
        a.GetComponentTransform().SetLocalScale(Vector3f(1.0F, 1.0F, 1.0F));
        b.GetComponentTransform().SetLocalPosition(Vector3f(1.0F, 2.0F, 3.0F));
        b.GetComponentTransform().SetLocalRotation(EulerToQuaternion(Vector3f(0.0F, 30.0F * kDegrees, 0.0F), math::kOrderZXY));
        c.change();
        AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, nullptr, c.allow, m_Allocator);
        ASSERT_NE(nullptr, constant);
        EXPECT_EQ(c.kept, constant->transformBindingCount);
        // The flag comes back true when the whole tail was dropped. With 2 or 3 curves kept part
        // of the tail is still evaluated, so it is false even though the caller allowed the
        // optimization.
        EXPECT_EQ(c.allow && c.kept == 1, constant->allowConstantClipSamplingOptimization);
        EXPECT_EQ(c.kept, constant->controllerBindingConstant->m_ValueLayout->m_Count) << "the constant tail is not evaluated";
        // A's scale is the last curve and survives only when all 4 are kept. The mask is then 11 |
        // 3 = 11, since 11 already contains the two low bits of 3; with fewer curves just position
        // and rotation remain, which is 3.
        EXPECT_EQ(c.kept == 4 ? uint32_t(kBoundScaleChanged) | kBoundPositionRotationChanged : uint32_t(kBoundPositionRotationChanged),
                  constant->transformChangedMask);
        // The constant keeps a pointer to the merged set, so it goes before the set does; the set
        // itself stays for the next case.
        DestroyAnimatorGenericBindings(constant, m_Allocator);
    }
    DestroyAnimationSetBindings(set, m_Allocator);
}

// Follows one float write from the value array to the component and back out through its awake
// calls. Two curves share A's component, one is on B, and one names a path without a transform, so
// grouping by target, change detection and unbound curves are all met in a single write.
TEST_F(AnimatorBindingTest, FloatWritersAwakeEachChangedTargetOnceAndDestroyedComponentsLoseExactlyTheirCurves)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root, "AnimatedComponent");
    GameObject& b = m_Scene.Make("B", &root, "AnimatedComponent");
    // Set before the constant is built, because the default values are read from the scene at that
    // moment. It also differs from the 1.0 written first, so that write is a real change.
    ComponentOf(a).m_Float = 0.5F;
    const int id = animation_test::kAnimatedComponentClassID;
    FakeClip clip(m_Allocator, {FieldCurve("A", id, "m_Float"), FieldCurve("A", id, "m_Vector.x"), FieldCurve("B", id, "m_Float"), FieldCurve("C", id, "m_Float")},
                  4, {});
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    ASSERT_EQ(4u, constant->genericBindingCount);
    // The set orders its floats; find each curve's value by its binding.
    auto indexOf = [&](const char* path, const char* attribute) {
        for (uint32_t i = 0; i < set->genericBindingCount; i++)
            if (set->genericBindings[i].path == anivora::crc32(path) && set->genericBindings[i].attribute == anivora::crc32(attribute))
                return i;
        return ~0u;
    };
    // An index found in the set is valid in three places: the set's generic bindings, the
    // constant's bound curves and the float values of the layout.
    const uint32_t aFloat = indexOf("A", "m_Float"), aVector = indexOf("A", "m_Vector.x"), bFloat = indexOf("B", "m_Float"), cFloat = indexOf("C", "m_Float");
    // A bind type of 0 marks a curve without a target. It keeps its place in the array, so the
    // indices of the curves around it do not shift.
    EXPECT_EQ(0, constant->genericBindings[cFloat].bindType) << "no transform at C";
    EXPECT_EQ(0.5F, constant->controllerBindingConstant->m_DefaultValues->m_FloatValues[aFloat]) << "defaults come from the scene";

    // Made from the constant's own layout, so its counts agree with the curves the writers walk.
    // It is a separate record, which the test has to give back itself.
    anivora::ValueArray* values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, m_Allocator);
    // Gives the four curves different values, for base 1 these are 1, 2, 3 and 4, so a value that
    // lands on the wrong field is noticed. The awake lists are cleared first and afterwards hold
    // just what this write caused.
    auto write = [&](float base) {
        values->m_FloatValues[aFloat] = base;
        values->m_FloatValues[aVector] = base + 1.0F;
        values->m_FloatValues[bFloat] = base + 2.0F;
        values->m_FloatValues[cFloat] = base + 3.0F;
        ComponentOf(a).awakes.clear();
        // B's component is destroyed later in the test, and ComponentOf would then dereference
        // null.
        if (b.QueryComponentImplementation(id) != nullptr)
            ComponentOf(b).awakes.clear();
        SetGenericFloatPropertyValues(*constant, *values);
    };
    write(1.0F);
    // The writer sets both of A's fields before it awakes the component, so the list has one entry
    // and not two.
    EXPECT_EQ(std::vector<int>{16}, ComponentOf(a).awakes) << "two changed fields, one awake";
    EXPECT_EQ(std::vector<int>{16}, ComponentOf(b).awakes);
    EXPECT_EQ(1.0F, ComponentOf(a).m_Float);
    EXPECT_EQ(2.0F, ComponentOf(a).m_Vector.x);
    EXPECT_EQ(3.0F, ComponentOf(b).m_Float);
    // The same values again: the writer compares them with what the fields hold and leaves an
    // unchanged target without an awake.
    write(1.0F);
    EXPECT_TRUE(ComponentOf(a).awakes.empty()) << "nothing changed";
    EXPECT_TRUE(ComponentOf(b).awakes.empty());

    // B's component goes: its curve is cleared, A's stay, later writes skip it.
    DestroyObjectHighLevel(&ComponentOf(b), true);
    // The destroy callback has already run inside the destroy call above. B's curve is now in the
    // same state as the one that never found a transform at C.
    EXPECT_EQ(0, constant->genericBindings[bFloat].bindType);
    EXPECT_EQ(nullptr, constant->genericBindings[bFloat].targetObject);
    EXPECT_EQ(kBindTypeFloat, constant->genericBindings[aFloat].bindType);
    EXPECT_EQ(kBindTypeFloat, constant->genericBindings[aVector].bindType);
    // B's value, 9.0, is still in the array but has no target any more, while A's curves keep
    // their own indices and receive 7.0 and 8.0.
    write(7.0F);
    EXPECT_EQ(7.0F, ComponentOf(a).m_Float);

    anivora::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}

// The root can be written by the general transform writer or by the root writer. The test switches
// between them with the skip pointer and the position and rotation flag, then changes the
// hierarchy underneath the bindings.
TEST_F(AnimatorBindingTest, TheRootsOwnCurvesAreLeftToTheRootWriterAndAMovedHierarchyIsStillWrittenThroughItsTransforms)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root);
    FakeClip clip(m_Allocator, {TransformCurve("", kBindTypePosition), TransformCurve("A", kBindTypePosition), TransformCurve("A", kBindTypeRotation)}, 10, {});
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    // An index of -1 means the set has no curve of that kind for the root. The clip animates the
    // root's position and nothing else of it, so position is the one index expected to be set.
    EXPECT_NE(-1, constant->rootPositionIndex);
    EXPECT_EQ(-1, constant->rootRotationIndex);
    EXPECT_FALSE(HasGenericRootTransformPropertyValues(*constant, true)) << "position only, and position is skipped";
    EXPECT_TRUE(HasGenericRootTransformPropertyValues(*constant, false));

    anivora::ValueArray* values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, m_Allocator);
    const int32_t rootIndex = constant->rootPositionIndex;
    // There are two position values, the root's and A's, so the other index is 1 minus the root's:
    // 0 gives 1 and 1 gives 0. The test thus does not depend on how the set orders the two paths.
    const int32_t aIndex = 1 - rootIndex;
    float* rootValue = values->m_PositionValues[rootIndex].v;
    float* aValue = values->m_PositionValues[aIndex].v;
    rootValue[0] = 5.0F;
    aValue[1] = 2.0F;
    // The skip argument is matched against the bound transform. The root's value 5.0 is in the
    // array but stays unwritten, while A takes its 2.0 in the same call.
    SetGenericTransformPropertyValues(*constant, *values, &root.GetComponentTransform());
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition()) << "the skipped root is not written";
    EXPECT_EQ(Vector3f(0.0F, 2.0F, 0.0F), a.GetComponentTransform().GetLocalPosition());
    // With the flag set, the root writer leaves position and rotation alone. As the clip has no
    // scale curve for the root, nothing changes at all.
    SetGenericRootTransformPropertyValues(*constant, *values, root.GetComponentTransform(), true);
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition());
    SetGenericRootTransformPropertyValues(*constant, *values, root.GetComponentTransform(), false);
    EXPECT_EQ(Vector3f(5.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition());

    // A's values live in its hierarchy's storage: grow it and move A to
    // another root; the bound transform is still the one written.
    for (int i = 0; i < 40; i++)
        m_Scene.Make("Filler", &root);
    GameObject& elsewhere = m_Scene.Make("Elsewhere");
    // A's local position stays as it is under the new parent, so the 9.0 found below can only come
    // from the writer. A has left the animator's root by now, and its curves remain bound because
    // they hold the transform and not a path.
    ASSERT_TRUE(a.GetComponentTransform().SetParent(&elsewhere.GetComponentTransform(), Transform::kLocalPositionStays));
    aValue[1] = 9.0F;
    // A null skip writes the root too. Its value in the array is still 5.0, so the root is
    // expected to stay where the root writer put it.
    SetGenericTransformPropertyValues(*constant, *values, nullptr);
    EXPECT_EQ(Vector3f(0.0F, 9.0F, 0.0F), a.GetComponentTransform().GetLocalPosition());
    EXPECT_EQ(Vector3f(5.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition());

    // The transform itself goes: its curves are cleared.
    DestroyObjectHighLevel(&a, true);
    // Curves 1 and 2 are A's position and rotation. Both have to be cleared, since one transform
    // can be the target of several curves.
    EXPECT_EQ(nullptr, constant->transformBindings[1].targetObject);
    EXPECT_EQ(nullptr, constant->transformBindings[2].targetObject);
    // One more write after the destruction: the writer has to step over the cleared curves and
    // must not reach A's slot through a handle it kept from the earlier writes.
    SetGenericTransformPropertyValues(*constant, *values, nullptr);

    anivora::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}

// A destroyed bone's curves are dropped; the bones bound after it keep
// their own values, of every kind.
TEST_F(AnimatorBindingTest, ADestroyedBoneLeavesTheBonesBoundAfterItTheirOwnValues)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root);
    GameObject& b = m_Scene.Make("B", &root);
    FakeClip clip(m_Allocator,
                  {TransformCurve("A", kBindTypePosition), TransformCurve("A", kBindTypeRotation), TransformCurve("A", kBindTypeScale),
                   TransformCurve("B", kBindTypePosition), TransformCurve("B", kBindTypeRotation), TransformCurve("B", kBindTypeScale)},
                  10, {});
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    anivora::ValueArray* values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, m_Allocator);
    // Values are stored per kind, so with two bones there are two positions, two rotations and two
    // scales, and index 1 of each kind belongs to the bone bound second.
    ASSERT_EQ(2u, values->m_PositionCount);
    ASSERT_EQ(2u, values->m_QuaternionCount);
    ASSERT_EQ(2u, values->m_ScaleCount);
    // The bone bound first goes; the other one's values are index 1 of each kind.
    const Transform* first = nullptr;
    // The set decides which bone comes first, so the test takes the target of the first bound
    // curve instead of assuming it is A.
    for (uint32_t i = 0; first == nullptr && i < constant->transformBindingCount; i++)
        first = static_cast<const Transform*>(constant->transformBindings[i].targetObject);
    ASSERT_NE(nullptr, first);
    GameObject& gone = first == &a.GetComponentTransform() ? a : b;
    GameObject& kept = &gone == &a ? b : a;
    for (uint32_t i = 0; i < 2; i++)
    {
        // Index 0 gets 7 and index 1 gets 2, so the two bones' values can't be confused. A writer
        // that skipped a cleared curve without counting its value would hand the remaining bone
        // index 0: position 7, scale 7 and the turned rotation.
        const float v = i == 1 ? 2.0F : 7.0F;
        values->m_PositionValues[i] = math::float4(v, 0.0F, 0.0F, 0.0F);
        values->m_ScaleValues[i] = math::float4(v, v, v, 0.0F);
        // In x, y, z, w order these are the identity for the bone that stays and a half turn about
        // y for the one that goes.
        values->m_QuaternionValues[i] = i == 1 ? math::float4(0.0F, 0.0F, 0.0F, 1.0F) : math::float4(0.0F, 1.0F, 0.0F, 0.0F);
    }
    // Destroyed after the values are filled in and before the first write, so the writer meets the
    // cleared curves while it looks its transforms up for the first time.
    DestroyObjectHighLevel(&gone, true);
    SetGenericTransformPropertyValues(*constant, *values, nullptr);
    const Transform& t = kept.GetComponentTransform();
    EXPECT_EQ(Vector3f(2.0F, 0.0F, 0.0F), t.GetLocalPosition());
    EXPECT_EQ(Vector3f(2.0F, 2.0F, 2.0F), t.GetLocalScale());
    EXPECT_EQ(Quaternionf::identity(), t.GetLocalRotation());

    anivora::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}

// The flag tells for each controller layer whether its skeleton mask lets the root through. It is
// worked out when the constant is built, from the mask elements whose path hash is 0.
TEST_F(AnimatorBindingTest, LayerRootFlagsFollowTheFirstMaskElementOfTheRootAndEmptyMasksPass)
{
    using namespace anivora;
    GameObject& root = m_Scene.Make("Root");
    // One layer's mask, as pairs of path hash and weight, and the flag expected for it.
    struct Layer { std::vector<skeleton::SkeletonMaskElement> mask; uint8_t flag; };
    // Traced through: no mask gives 1; the root's weights 0.0 then 1.0 give 0, because the search
    // ends at the first; a mask that lists just A gives 0; a root weight of 0.25 gives 1, so a
    // partial weight passes and the element need not stand first in the mask.
    const Layer layers[] = {
        {{}, 1},
        {{{0, 0.0F}, {0, 1.0F}}, 0},           // the first element of the root decides
        {{{crc32("A"), 1.0F}}, 0},             // no element of the root
        {{{crc32("A"), 0.0F}, {0, 0.25F}}, 1},
    };
    std::vector<animation::LayerConstant*> made;
    std::vector<skeleton::SkeletonMask*> masks;
    for (const Layer& l : layers)
    {
        animation::LayerConstant* layer = animation::CreateLayerConstant(0, 0, m_Allocator);
        // A layer with an empty list gets no mask record at all, so the first case covers a null
        // mask and not a mask of length zero.
        if (!l.mask.empty())
        {
            // The test keeps its own list of the masks, because they are destroyed separately from
            // the layers that point to them.
            masks.push_back(skeleton::CreateSkeletonMask(uint32_t(l.mask.size()), l.mask.data(), m_Allocator));
            ASSERT_TRUE(layer->m_SkeletonMask.Set(masks.back()));
        }
        made.push_back(layer);
    }
    animation::ControllerConstant* controller = animation::CreateControllerConstant(4, made.data(), 0, nullptr, nullptr, nullptr, 0, m_Allocator);
    FakeClip clip(m_Allocator, {TransformCurve("", kBindTypePosition)}, 3, {});
    AnimationSetBindings* set = Merge({&clip});
    // A controller without an avatar: the layer flags need the controller's masks but no skeleton.
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, controller, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    ASSERT_NE(nullptr, constant->controllerBindingConstant->m_LayerRootFlags);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(layers[i].flag, constant->controllerBindingConstant->m_LayerRootFlags[i]) << i;
    EXPECT_EQ(controller, constant->controllerBindingConstant->m_Controller);
    // The binding constant points to both the set and the controller, so it is destroyed first,
    // before either of them.
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
    animation::DestroyControllerConstant(controller, m_Allocator);
    for (animation::LayerConstant* layer : made)
    {
        // The link is cut before the layer is destroyed, so destroying the layer can't reach the
        // mask, which the loop below gives back.
        layer->m_SkeletonMask.Set(nullptr);
        animation::DestroyLayerConstant(layer, m_Allocator);
    }
    for (skeleton::SkeletonMask* mask : masks)
        skeleton::DestroySkeletonMask(mask, m_Allocator);
}

// Two binding records share one hierarchy. The avatar binding holds the transforms of the skeleton
// nodes, posed from a skeleton pose; the generic binding holds what is left, here a prop that
// hangs below a human bone. A bone bound by both would be written twice per frame.
TEST_F(AnimatorBindingTest, HumanBonesAreLeftToTheHumanoidPathWhichBindsTheHipsChainAndEveryBone)
{
    using namespace anivora;
    test::Humanoid humanoid = test::MakeHumanoid(m_Allocator);
    animation::AvatarConstant* avatar = animation::CreateAvatarConstant(humanoid.skeleton, humanoid.localPose, humanoid.localPose, humanoid.human,
                                                                        nullptr, -1, math::trsIdentity(), m_Allocator);
    ASSERT_TRUE(avatar != nullptr && avatar->isHuman());
    // The hierarchy of the skeleton's paths, plus a prop under the hips.
    std::vector<GameObject*> nodes(size_t(humanoid.skeleton->m_Count), nullptr);
    nodes[0] = &m_Scene.Make("Avatar");
    // Starts at 1 because node 0 is the root made above. The parent is looked up in nodes, so a
    // parent needs a lower index than its children; otherwise its entry would still be null.
    for (int32_t i = 1; i < humanoid.skeleton->m_Count; i++)
    {
        const std::string& path = humanoid.paths[size_t(i)];
        // Takes the part behind the last slash: "A/B" has it at 1, so the name starts at 2 and is
        // "B". A path without a slash is used whole.
        const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        nodes[size_t(i)] = &m_Scene.Make(name.c_str(), nodes[size_t(humanoid.skeleton->m_Node[i].m_ParentId)]);
        // Every node below the root gets its own index as its height, so a value read back later
        // identifies its node: node 3 must show 3.0 in the default pose.
        nodes[size_t(i)]->GetComponentTransform().SetLocalPosition(Vector3f(0.0F, float(i), 0.0F));
    }
    // Not part of the skeleton, though its parent is the hips node. It has to be bound as an
    // ordinary transform.
    GameObject& prop = m_Scene.Make("Prop", nodes[1]);
    Transform& rootTransform = nodes[0]->GetComponentTransform();

    AvatarBindingConstant* avatarBinding = CreateAvatarBindingConstant(rootTransform, avatar, m_Allocator);
    ASSERT_NE(nullptr, avatarBinding);
    ASSERT_EQ(uint32_t(humanoid.skeleton->m_Count), avatarBinding->skeletonBindingCount);
    EXPECT_EQ(&rootTransform, avatarBinding->skeletonBindings[0]) << "the hips' chain up to the root";
    for (int32_t i = 1; i < humanoid.skeleton->m_Count; i++)
        EXPECT_EQ(&nodes[size_t(i)]->GetComponentTransform(), avatarBinding->skeletonBindings[i]) << humanoid.paths[size_t(i)];
    // No scale bit: the humanoid writer is expected to change positions and rotations.
    EXPECT_EQ(uint32_t(kBoundPositionRotationChanged), avatarBinding->transformChangedMask);
    EXPECT_EQ(nodes[0]->GetInstanceID(), avatarBinding->rootInstanceID);
    EXPECT_EQ(3.0F, avatarBinding->defaultPose->m_X[3].t.v[1]) << "the scene's local pose";

    const std::string hips = humanoid.paths[1];
    FakeClip clip(m_Allocator, {TransformCurve(hips.c_str(), kBindTypePosition), TransformCurve((hips + "/Prop").c_str(), kBindTypePosition)}, 6, {});
    AnimationSetBindings* set = Merge({&clip});
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, rootTransform, avatar, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    ASSERT_EQ(2u, constant->transformBindingCount);
    // The set may put the two paths in either order, so the hips curve is found by its hash and
    // the prop's is the other one, 1 - hipsCurve.
    int hipsCurve = set->transformBindings[0].pathHash == crc32(hips.c_str()) ? 0 : 1;
    // The transform exists and its path matches; it stays unbound because it is a human bone. The
    // curve keeps its place in the array with a null target.
    EXPECT_EQ(nullptr, constant->transformBindings[hipsCurve].targetObject) << "a human bone";
    EXPECT_EQ(&prop.GetComponentTransform(), constant->transformBindings[1 - hipsCurve].targetObject);
    // Entry 1 is the hips node, and -1 means that no position value feeds it, so the evaluated
    // position curve can't reach the skeleton through the node map either.
    EXPECT_EQ(-1, constant->controllerBindingConstant->m_SkeletonTQSMap[1].m_TIndex) << "no node-map entry for the bone";

    // The humanoid writer poses every bound node; a destroyed one drops out.
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(humanoid.skeleton, m_Allocator);
    for (uint32_t i = 0; i < pose->m_Count; i++)
    {
        pose->m_X[i] = math::trsIdentity();
        // The x value tells the nodes apart, and 100 for the root makes an unwanted write of the
        // root easy to see.
        pose->m_X[i].t.v[0] = i == 0 ? 100.0F : float(i);
    }
    SetHumanTransformPropertyValues(*avatarBinding, *pose, true);
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), rootTransform.GetLocalPosition()) << "the root is skipped";
    EXPECT_EQ(Vector3f(2.0F, 0.0F, 0.0F), nodes[2]->GetComponentTransform().GetLocalPosition());
    const int32_t last = humanoid.skeleton->m_Count - 1;
    // Parents precede their children in the skeleton, so the last node has none below it, and
    // destroying it takes no other bound node along.
    DestroyObjectHighLevel(nodes[size_t(last)], true);
    EXPECT_EQ(nullptr, avatarBinding->skeletonBindings[last]);
    // This time the root is written as well, and the writer has to pass over the null entry of the
    // destroyed node.
    SetHumanTransformPropertyValues(*avatarBinding, *pose, false);
    EXPECT_EQ(Vector3f(100.0F, 0.0F, 0.0F), rootTransform.GetLocalPosition());

    // Taken down from the records that refer to others to those they refer to: the bindings, then
    // the avatar, then the humanoid fixture whose skeleton and poses the avatar was built from.
    skeleton::DestroySkeletonPose(pose, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
    DestroyAvatarBindingConstant(avatarBinding, m_Allocator);
    animation::DestroyAvatarConstant(avatar, m_Allocator);
    humanoid.Destroy();
}

namespace
{
    // Two copies of one 30-transform tree: one driven through the bindings
    // and writers, one set directly through the public setters from the
    // same function of (path, attribute, frame).
    struct TreeCopy
    {
        // Indexed like paths, with the root at 0, so the same index names the same place in both
        // copies.
        std::vector<GameObject*> nodes;
        std::vector<std::string> paths;
        DozuZerorarod* script = nullptr;
    };

    // Curves are made for nodes 1 to 29; the root at index 0 has none, which lets the test check
    // that its change bits stay clear.
    const int kTreeSize = 30;
    // Nodes 3, 6, 9 and so on to 27, nine in all.
    bool HasComponent(int i) { return i % 3 == 0 && i != 0; }
    // None of these carries the component itself, but 15, 24 and 27 lie directly below them and
    // do. Their field curves are therefore also written while their parents are switched off.
    bool HasActiveCurve(int i) { return i == 7 || i == 11 || i == 13; }
    // Not a multiple of 3, so the script is the only animated component on this node. Its path is
    // "N2/N5".
    const int kScriptNode = 5;

    // Reads the change bits in the transform's slot of its hierarchy. The handle is fetched anew
    // on each call, because the storage and the index may have moved since the last one.
    int PendingChange(GameObject& go)
    {
        TransformAccess access = go.GetComponentTransform().GetTransformAccess();
        return access.hierarchy->pendingChange[access.index];
    }

    // A pure function of its arguments with results from -1 to 1, so both copies get bit for bit
    // the same input and can be compared exactly. The remainders keep the hashes small enough for
    // a float to hold precisely: a path hash of 1234 contributes 234 * 0.01 = 2.34.
    float Wave(uint32_t path, uint32_t attribute, int frame, int lane)
    {
        return std::sin(float(path % 1000) * 0.01F + float(attribute % 997) * 0.003F + float(frame) * 0.1F + float(lane) * 1.3F);
    }
    Quaternionf WaveRotation(uint32_t path, int frame)
    {
        // Adding 2 puts w between 1 and 3, so the length is at least 1 and the division that
        // follows can't meet a zero.
        Quaternionf q(Wave(path, 2, frame, 0), Wave(path, 2, frame, 1), Wave(path, 2, frame, 2), Wave(path, 2, frame, 3) + 2.0F);
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Quaternionf(q.x / n, q.y / n, q.z / n, q.w / n);
    }
}

// Covers the float, bool, active state, script field and object reference curves next to the
// transforms. Both copies take the same values every frame, and the end state is compared without
// tolerance, so the writers have to store what the setters and plain assignments store.
TEST_F(AnimatorBindingTest, HundredFramesThroughTheWritersEndWhereTheSameValuesSetDirectlyEndAndEveryChangeIsDeliveredOnTheMainThread)
{
    MonoScript* script = CreateMonoScriptFromScriptingType(MonoTest::TestClass("AnimatedFields"));
    ASSERT_NE(nullptr, script);
    // Builds one copy. Both come from this lambda and differ in the root's name, which is not part
    // of a path, so curves made from one copy's paths fit the other too.
    auto build = [&](const char* rootName) {
        TreeCopy tree;
        tree.nodes.push_back(&m_Scene.Make(rootName));
        tree.paths.push_back("");
        for (int i = 1; i < kTreeSize; i++)
        {
            // A binary tree by index: node 7 hangs below 3, 3 below 1 and 1 below the root, which
            // makes its path "N1/N3/N7".
            const int parent = (i - 1) / 2;
            const std::string name = "N" + std::to_string(i);
            tree.nodes.push_back(&m_Scene.Make(name.c_str(), tree.nodes[size_t(parent)], HasComponent(i) ? "AnimatedComponent" : nullptr));
            // Children of the root use their bare name, since paths are relative to the root and
            // have no leading slash.
            tree.paths.push_back(parent == 0 ? name : tree.paths[size_t(parent)] + "/" + name);
        }
        DozuZerorarod* component = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        // The component is attached and given its script before AwakeFromLoad, so the awake finds
        // both in place.
        GameObject::AddComponentInternal(*tree.nodes[kScriptNode], *component);
        component->SetScript(script);
        component->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        tree.script = component;
        return tree;
    };
    TreeCopy animated = build("Animated");
    TreeCopy reference = build("Reference");

    const int id = animation_test::kAnimatedComponentClassID;
    std::vector<GenericBinding> curves;
    for (int i = 1; i < kTreeSize; i++)
    {
        const char* path = animated.paths[size_t(i)].c_str();
        curves.push_back(TransformCurve(path, kBindTypePosition));
        curves.push_back(TransformCurve(path, kBindTypeRotation));
        curves.push_back(TransformCurve(path, kBindTypeScale));
        if (HasComponent(i))
        {
            // Node components get one true float and one bool. The bool is driven by a float curve
            // too, so the writer has to turn the number into true or false.
            curves.push_back(FieldCurve(path, id, "m_Float"));
            curves.push_back(FieldCurve(path, id, "m_Bool"));
        }
        if (HasActiveCurve(i))
            curves.push_back(FieldCurve(path, 1, "m_IsActive"));
    }
    GenericBinding speed, flag;
    // Script fields are bound together with the script asset, as the class ID is the same for all
    // scripts. The fifth argument is false for the two value fields and true for the object
    // reference further down.
    CreateGenericBinding(animated.paths[kScriptNode].c_str(), 114, PPtr<Object>(script), "speed", false, speed);
    CreateGenericBinding(animated.paths[kScriptNode].c_str(), 114, PPtr<Object>(script), "flag", false, flag);
    curves.push_back(speed);
    curves.push_back(flag);
    GenericBinding aim;
    CreateGenericBinding(animated.paths[kScriptNode].c_str(), 114, PPtr<Object>(script), "target", true, aim);
    curves.push_back(aim);
    uint32_t curveCount = 0;
    // Transform bindings count as several curves: 3 for position, 4 for rotation and 3 for scale,
    // 10 for each of 29 nodes or 290. The 18 component fields, 3 active states, 2 script fields
    // and the reference take one each, 314 in all.
    for (const GenericBinding& b : curves)
        curveCount += b.classID == kTransformBindingClassID ? uint32_t(GetCurveCountForBindingType(b.attribute)) : 1u;
    FakeClip clip(m_Allocator, curves, curveCount, {});
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    Transform& root = animated.nodes[0]->GetComponentTransform();
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root, nullptr, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    // There is no constant tail to drop, so all 3 * 29 = 87 transform curves stay although the
    // optimization is allowed.
    ASSERT_EQ(uint32_t(3 * (kTreeSize - 1)), constant->transformBindingCount);
    for (uint32_t i = 0; i < constant->genericBindingCount; i++)
        EXPECT_NE(0, constant->genericBindings[i].bindType) << "every float curve found its target: " << i;
    anivora::ValueArray* values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, m_Allocator);

    auto bindingValue = [](const GenericBinding& b, int frame) {
        const float w = Wave(b.path, b.attribute, frame, 0);
        // Active curves switch their game objects off now and then.
        return b.classID == 1 ? (w > -0.3F ? 1.0F : 0.0F) : w;
    };
    // A binding carries the hash of its path and not the node, so the direct copy needs the way
    // back from hash to index.
    std::map<uint32_t, int> nodeOfPath;
    for (int i = 0; i < kTreeSize; i++)
        nodeOfPath[anivora::crc32(animated.paths[size_t(i)].c_str())] = i;
    const int kFrames = 100;
    for (int frame = 0; frame < kFrames; frame++)
    {
        // Through the values and the writers.
        int p = 0, q = 0, s = 0;
        // Each kind of value has its own array, so a curve's value index is the number of curves
        // of its kind before it. The three counters follow the binding order, which must match the
        // order the writer counts in.
        for (uint32_t i = 0; i < set->transformBindingCount; i++)
        {
            const TransformBinding& t = set->transformBindings[i];
            if (t.bindType == kBindTypePosition)
            {
                float* v = values->m_PositionValues[p++].v;
                for (int lane = 0; lane < 3; lane++)
                    v[lane] = Wave(t.pathHash, 1, frame, lane);
            }
            else if (t.bindType == kBindTypeScale)
            {
                float* v = values->m_ScaleValues[s++].v;
                // Lies between 0.5 and 1.5, so no scale becomes zero or negative.
                for (int lane = 0; lane < 3; lane++)
                    v[lane] = 1.0F + 0.5F * Wave(t.pathHash, 3, frame, lane);
            }
            else
            {
                const Quaternionf r = WaveRotation(t.pathHash, frame);
                float* v = values->m_QuaternionValues[q++].v;
                v[0] = r.x, v[1] = r.y, v[2] = r.z, v[3] = r.w;
            }
        }
        for (uint32_t i = 0; i < set->genericBindingCount; i++)
            values->m_FloatValues[i] = bindingValue(set->genericBindings[i], frame);
        // The script's reference aims at a transform of the tree that moves on every third frame.
        ASSERT_EQ(1u, set->genericPPtrBindingCount);
        // Moves on every third frame and never picks the root: frames 0 to 2 give node 1, frame 3
        // gives node 2, frame 87 wraps to 1 again, and the last frame gives 1 + 33 % 29 = 5, the
        // script's own node.
        const int aimedNode = 1 + (frame / 3) % (kTreeSize - 1);
        // Object references travel through the integer values as instance IDs; the writer has to
        // find the object and set the field to it.
        values->m_IntValues[0] = animated.nodes[size_t(aimedNode)]->GetComponentTransform().GetInstanceID();
        SetGenericTransformPropertyValues(*constant, *values, nullptr);
        SetGenericFloatPropertyValues(*constant, *values);
        SetGenericPPtrPropertyValues(*constant, *values);
        // The writers notify nobody: every written transform's change is
        // pending until the main-thread call delivers it.
        if (frame == kFrames - 1)
        {
            // The root has no curve, so its slot must stay clear while all the others are pending,
            // those below a switched off object included.
            for (int i = 0; i < kTreeSize; i++)
                EXPECT_EQ(i != 0, PendingChange(*animated.nodes[size_t(i)]) != 0) << i;
        }
        SetTransformPropertyApplyMainThread(root, constant, nullptr);
        // Must hold for every frame, or bits left from one frame would hide a missing one in the
        // next.
        for (int i = 0; i < kTreeSize; i++)
            ASSERT_EQ(0, PendingChange(*animated.nodes[size_t(i)])) << "delivered: " << i;

        // Directly, on the reference copy.
        for (int i = 1; i < kTreeSize; i++)
        {
            const uint32_t path = anivora::crc32(animated.paths[size_t(i)].c_str());
            Transform& t = reference.nodes[size_t(i)]->GetComponentTransform();
            t.SetLocalPosition(Vector3f(Wave(path, 1, frame, 0), Wave(path, 1, frame, 1), Wave(path, 1, frame, 2)));
            t.SetLocalRotation(WaveRotation(path, frame));
            t.SetLocalScale(Vector3f(1.0F + 0.5F * Wave(path, 3, frame, 0), 1.0F + 0.5F * Wave(path, 3, frame, 1), 1.0F + 0.5F * Wave(path, 3, frame, 2)));
        }
        // The reference script also aims at the animated copy's transform. Both fields should then
        // hold the same managed object and can be compared by pointer.
        MonoSetObjectField(reference.script->GetInstance(), "target",
                           Scripting::ScriptingWrapperFor(&animated.nodes[size_t(aimedNode)]->GetComponentTransform()));
        for (const GenericBinding& b : curves)
        {
            // Transforms and the reference were set above; the rest of the loop handles the float
            // curves.
            if (b.classID == kTransformBindingClassID || IsPPtrAnimation(b))
                continue;
            GameObject& go = *reference.nodes[size_t(nodeOfPath[b.path])];
            const float v = bindingValue(b, frame);
            // The rule for float curves on bool targets: true once the value is more than 0.001
            // away from zero in either direction. So 0.5 and -0.5 switch on, and 0.0005 does not.
            const bool on = v > 0.001F || v < -0.001F;
            if (b.classID == 1)
                go.SetSelfActive(on);
            else if (b.classID == 114 && b.attribute == anivora::crc32("speed"))
                MonoTest::FieldOf<float>(reference.script->GetInstance(), "speed") = v;
            else if (b.classID == 114)
                MonoTest::FieldOf<MonoBoolean>(reference.script->GetInstance(), "flag") = on ? 1 : 0;
            else if (b.attribute == anivora::crc32("m_Float"))
                ComponentOf(go).m_Float = v;
            else
                ComponentOf(go).m_Bool = on;
        }
    }

    for (int i = 0; i < kTreeSize; i++)
    {
        SCOPED_TRACE(animated.paths[size_t(i)]);
        const Transform& a = animated.nodes[size_t(i)]->GetComponentTransform();
        const Transform& r = reference.nodes[size_t(i)]->GetComponentTransform();
        EXPECT_EQ(r.GetLocalPosition(), a.GetLocalPosition());
        const Quaternionf qa = a.GetLocalRotation(), qr = r.GetLocalRotation();
        // Compared lane by lane with ==, so a difference in the last bit, for example from a
        // second normalization, would fail.
        EXPECT_TRUE(qa.x == qr.x && qa.y == qr.y && qa.z == qr.z && qa.w == qr.w);
        EXPECT_EQ(r.GetLocalScale(), a.GetLocalScale());
        EXPECT_EQ(reference.nodes[size_t(i)]->IsSelfActive(), animated.nodes[size_t(i)]->IsSelfActive());
        if (HasComponent(i))
        {
            EXPECT_EQ(ComponentOf(*reference.nodes[size_t(i)]).m_Float, ComponentOf(*animated.nodes[size_t(i)]).m_Float);
            EXPECT_EQ(ComponentOf(*reference.nodes[size_t(i)]).m_Bool, ComponentOf(*animated.nodes[size_t(i)]).m_Bool);
        }
    }
    EXPECT_EQ(MonoTest::FieldOf<float>(reference.script->GetInstance(), "speed"), MonoTest::FieldOf<float>(animated.script->GetInstance(), "speed"));
    EXPECT_EQ(MonoTest::FieldOf<MonoObject*>(reference.script->GetInstance(), "target"),
              MonoTest::FieldOf<MonoObject*>(animated.script->GetInstance(), "target"));
    // The comparison above would also pass if neither field had been set.
    EXPECT_NE(nullptr, MonoTest::FieldOf<MonoObject*>(animated.script->GetInstance(), "target"));
    EXPECT_EQ(MonoTest::FieldOf<MonoBoolean>(reference.script->GetInstance(), "flag"),
              MonoTest::FieldOf<MonoBoolean>(animated.script->GetInstance(), "flag"));

    anivora::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}

// In this form the scene no longer mirrors the skeleton, so paths can't be followed through the
// hierarchy. A curve's path hash is looked up among the skeleton nodes first, and the node then
// leads to the transform exposed for it under the root.
TEST_F(AnimatorBindingTest, TheOptimizedFormMatchesBySkeletonNodeAndExposesTransformsWithTheirSkinsRootBone)
{
    using namespace anivora;
    // Avatar nodes: the root, "A" and "A/B"; the scene is flattened: A, B
    // and a skinned mesh whose root bone is A/B, all children of the root.
    skeleton::Skeleton* s = skeleton::CreateSkeleton(3, 0, m_Allocator);
    // IDs are hashes of full paths, while the name list filled in below holds hashes of bare
    // names. Both are needed: curves say "A/B", but the flattened transform is just called "B".
    s->m_ID[0] = 0;
    s->m_ID[1] = crc32("A");
    s->m_ID[2] = crc32("A/B");
    s->m_Node[1].m_ParentId = 0;
    s->m_Node[2].m_ParentId = 1;
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(s, m_Allocator);
    for (uint32_t i = 0; i < 3; i++)
    {
        pose->m_X[i] = math::trsIdentity();
        // The height equals the node index, so the default read for node 2 can be recognized as
        // coming from the avatar's pose.
        pose->m_X[i].t.v[1] = float(i);
    }
    animation::AvatarConstant* avatar = animation::CreateAvatarConstant(s, pose, nullptr, nullptr, nullptr, -1, math::trsIdentity(), m_Allocator);
    ASSERT_NE(nullptr, avatar);
    const uint32_t names[] = {0, crc32("A"), crc32("B")};
    // The test allocates the name list itself and so gives it back itself, before the avatar that
    // holds the link is destroyed.
    ASSERT_TRUE(AllocateLinkedArray(avatar->m_SkeletonNameIDArray, 3, 0u, 4, m_Allocator));
    avatar->m_SkeletonNameIDCount = 3;
    for (uint32_t i = 0; i < 3; i++)
        avatar->m_SkeletonNameIDArray[i] = names[i];

    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root, "AnimatedComponent");
    GameObject& b = m_Scene.Make("B", &root, "AnimatedComponent");
    GameObject& skinned = m_Scene.Make("Mesh", &root, "SkinnedMeshRenderer");
    // Has a component that a curve names, but no skeleton node. It must be neither exposed nor
    // bound, although a search by path in the scene would find it.
    m_Scene.Make("Other", &root, "AnimatedComponent");
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // The full path hash, which leads to node 2. The mesh object's own name matches no node, so
    // this hash is what gets it exposed.
    mesh->SetRootBoneNameHash(crc32("A/B"));
    skinned.QueryComponent<SkinnedMeshRenderer>()->SetMesh(mesh);

    AvatarBindingConstant* avatarBinding = CreateAvatarBindingConstantOpt(root.GetComponentTransform(), avatar, m_Allocator);
    ASSERT_NE(nullptr, avatarBinding);
    // The list of transforms per skeleton node stays empty in this form; the exposed transforms
    // take its place.
    EXPECT_EQ(0u, avatarBinding->skeletonBindingCount);
    ASSERT_EQ(3u, avatarBinding->exposedTransformCount) << "A, B and the skinned mesh; Other names no node";
    EXPECT_EQ(&a.GetComponentTransform(), avatarBinding->exposedTransforms[0].transform);
    EXPECT_EQ(1, avatarBinding->exposedTransforms[0].skeletonIndexForUpdateTransform);
    EXPECT_EQ(2, avatarBinding->exposedTransforms[1].skeletonIndex) << "B by its name";
    EXPECT_EQ(&skinned.GetComponentTransform(), avatarBinding->exposedTransforms[2].transform);
    // The two indices differ on purpose: the object is no node itself, hence -1, yet it takes its
    // pose from node 2.
    EXPECT_EQ(-1, avatarBinding->exposedTransforms[2].skeletonIndex);
    EXPECT_EQ(2, avatarBinding->exposedTransforms[2].skeletonIndexForUpdateTransform) << "the skin's root bone";

    const int id = animation_test::kAnimatedComponentClassID;
    // The curve count is 9: 3 for A's scale, 3 for the position of "A/B" and one for each of the
    // three fields.
    FakeClip clip(m_Allocator,
                  {TransformCurve("A", kBindTypeScale), TransformCurve("A/B", kBindTypePosition), FieldCurve("A", id, "m_Float"),
                   FieldCurve("A/B", id, "m_Float"), FieldCurve("Other", id, "m_Float")},
                  9, {});
    AnimationSetBindings* set = Merge({&clip});
    AnimatorGenericBindingConstant* constant =
        CreateAnimatorGenericBindingsOpt(*set, root.GetComponentTransform(), avatar, nullptr, *avatarBinding, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    EXPECT_EQ(0u, constant->transformBindingCount) << "transforms travel through the skeleton pose";
    EXPECT_EQ(0u, constant->transformChangedMask);
    auto boundTo = [&](const char* path) -> Object* {
        for (uint32_t i = 0; i < set->genericBindingCount; i++)
            if (set->genericBindings[i].path == crc32(path))
                return constant->genericBindings[i].targetObject;
        return nullptr;
    };
    EXPECT_EQ(&ComponentOf(a), boundTo("A"));
    EXPECT_EQ(&ComponentOf(b), boundTo("A/B")) << "the node's transform under the root";
    EXPECT_EQ(nullptr, boundTo("Other")) << "a transform under the root that is no skeleton node";
    ASSERT_NE(nullptr, constant->exposedTransformScaleFlags);
    // A flag is set when the node or one above it has a scale curve. A is scaled directly, and B's
    // node 2 has node 1 as its parent. The skinned mesh has a skeleton index of -1 and stays 0,
    // even though it takes the pose of node 2.
    EXPECT_EQ(1, constant->exposedTransformScaleFlags[0]) << "A is scaled";
    EXPECT_EQ(1, constant->exposedTransformScaleFlags[1]) << "B below it";
    EXPECT_EQ(0, constant->exposedTransformScaleFlags[2]);
    const animation::SkeletonTQSMap& node2 = constant->controllerBindingConstant->m_SkeletonTQSMap[2];
    // The first position value and the first scale value each have index 0, because the kinds are
    // counted separately. They feed different nodes: the position goes to node 2 and the scale to
    // node 1.
    EXPECT_EQ(0, node2.m_TIndex);
    EXPECT_EQ(0, constant->controllerBindingConstant->m_SkeletonTQSMap[1].m_SIndex);
    EXPECT_EQ(2.0F, constant->controllerBindingConstant->m_DefaultValues->m_PositionValues[0].v[1]) << "defaults from the avatar's pose";
    // The stand-alone map is built from the set and the avatar without a scene, and must agree
    // with the one inside the constant. It is a single block, so a plain Deallocate gives it back.
    animation::SkeletonTQSMap* tqs = CreateAvatarTQSMap(avatar, *set, m_Allocator);
    ASSERT_NE(nullptr, tqs);
    EXPECT_EQ(0, tqs[2].m_TIndex);
    EXPECT_EQ(0, tqs[1].m_SIndex);
    EXPECT_EQ(-1, tqs[0].m_TIndex);
    m_Allocator.Deallocate(tqs);

    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
    DestroyAvatarBindingConstant(avatarBinding, m_Allocator);
    // The renderer lets go of the mesh before the mesh is destroyed.
    skinned.QueryComponent<SkinnedMeshRenderer>()->SetMesh(nullptr);
    DestroySingleObject(mesh);
    m_Allocator.Deallocate(avatar->m_SkeletonNameIDArray);
    animation::DestroyAvatarConstant(avatar, m_Allocator);
    skeleton::DestroySkeletonPose(pose, m_Allocator);
    skeleton::DestroySkeleton(s, m_Allocator);
}

// The writer keeps each bound transform's hierarchy and slot between frames.
// Two copies of one rig take the same values every frame; one writer looks
// its transforms up again every frame, the other keeps its handles, and
// between frames both copies go through the same hierarchy change. Every
// local pose, pending change bit and has-changed flag must agree.
TEST_F(AnimatorBindingTest, KeptTransformHandlesWriteWhatLookingUpEveryFrameWritesAcrossHierarchyChanges)
{
    // One copy of the rig. A destroyed bone's entry is set to null by the change that destroys it,
    // which keeps the indices in step with kPaths.
    struct Rig
    {
        GameObject* root = nullptr;
        std::vector<GameObject*> bones;  // null once destroyed
        GameObject* sibling = nullptr;
    };
    const char* kPaths[] = {"N1", "N2", "N1/N3", "N1/N4", "N2/N5", "N2/N5/N6"};
    // Index of the parent bone, or -1 for the rig's root. Parents come earlier in the list, so the
    // bone to attach to already exists: entry 5, "N2/N5/N6", hangs below entry 4.
    const int kParent[] = {-1, -1, 0, 0, 1, 4};
    const int kBones = 6;
    auto build = [&](const char* name) {
        Rig rig;
        rig.root = &m_Scene.Make(name);
        for (int i = 0; i < kBones; i++)
        {
            const std::string path = kPaths[i];
            const std::string leaf = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            rig.bones.push_back(&m_Scene.Make(leaf.c_str(), kParent[i] < 0 ? rig.root : rig.bones[size_t(kParent[i])]));
        }
        return rig;
    };
    Rig kept = build("Kept");
    Rig looked = build("Looked");

    std::vector<GenericBinding> curves;
    for (const char* path : kPaths)
    {
        curves.push_back(TransformCurve(path, kBindTypePosition));
        curves.push_back(TransformCurve(path, kBindTypeRotation));
        curves.push_back(TransformCurve(path, kBindTypeScale));
    }
    uint32_t curveCount = 0;
    for (const GenericBinding& b : curves)
        curveCount += uint32_t(GetCurveCountForBindingType(b.attribute));
    FakeClip clip(m_Allocator, curves, curveCount, {});
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    AnimatorGenericBindingConstant* keptConstant = CreateAnimatorGenericBindings(*set, kept.root->GetComponentTransform(), nullptr, nullptr, true, m_Allocator);
    AnimatorGenericBindingConstant* lookedConstant =
        CreateAnimatorGenericBindings(*set, looked.root->GetComponentTransform(), nullptr, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, keptConstant);
    ASSERT_NE(nullptr, lookedConstant);
    ASSERT_EQ(uint32_t(3 * kBones), keptConstant->transformBindingCount);
    ASSERT_EQ(keptConstant->transformBindingCount, lookedConstant->transformBindingCount);
    // One array feeds both writers. Their constants come from the same set and similar rigs, so
    // the layouts agree and any difference in the result must come from the handles.
    anivora::ValueArray* values = anivora::CreateValueArray(keptConstant->controllerBindingConstant->m_ValueLayout, m_Allocator);

    // The change made to both copies before each frame's write.
    std::vector<std::function<void(Rig&)>> changes = {
        [](Rig&) {},
        [](Rig&) {},  // a steady frame: the kept handles are used
        [](Rig& r) { ASSERT_TRUE(r.bones[2]->GetComponentTransform().SetParent(&r.bones[1]->GetComponentTransform())); },  // inside
        [&](Rig& r) {  // out of the animator: its subtree splits off into another hierarchy
            GameObject& outside = m_Scene.Make("Outside");
            ASSERT_TRUE(r.bones[4]->GetComponentTransform().SetParent(&outside.GetComponentTransform()));
        },
        [](Rig&) {},
        [&](Rig& r) { r.sibling = &m_Scene.Make("Sibling", r.root); },
        [](Rig& r) {
            DestroyObjectHighLevel(r.sibling, true);
            r.sibling = nullptr;
        },
        [](Rig& r) {
            DestroyObjectHighLevel(r.bones[3], true);
            r.bones[3] = nullptr;
        },
        [](Rig& r) { r.root->GetComponentTransform().SetHierarchyCapacity(r.root->GetComponentTransform().GetHierarchyCapacity() + 32); },
        [&](Rig& r) {  // the root under another: the whole rig merges into that hierarchy
            GameObject& holder = m_Scene.Make("Holder");
            ASSERT_TRUE(r.root->GetComponentTransform().SetParent(&holder.GetComponentTransform()));
        },
        [](Rig& r) {  // back inside, merged again
            ASSERT_TRUE(r.bones[4]->GetComponentTransform().SetParent(&r.bones[0]->GetComponentTransform()));
        },
        [](Rig& r) {  // set by script between frames
            r.bones[0]->GetComponentTransform().SetLocalPosition(Vector3f(3.0F, 4.0F, 5.0F));
            r.bones[5]->GetComponentTransform().SetLocalScale(Vector3f(2.0F, 2.0F, 2.0F));
        },
        [](Rig&) {},
    };
    for (size_t frame = 0; frame < changes.size(); frame++)
    {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        // Both copies get the change before either is written. A change to one alone could alter
        // the access version between the two writes and blur which writer had to look up.
        changes[frame](kept);
        changes[frame](looked);
        // An ASSERT inside a lambda returns from the lambda alone, so the loop has to ask for a
        // fatal failure itself.
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t i = 0; i < values->m_PositionCount; i++)
            values->m_PositionValues[i] = math::float4(Wave(i, 1, int(frame), 0), Wave(i, 1, int(frame), 1), Wave(i, 1, int(frame), 2), 0.0F);
        for (uint32_t i = 0; i < values->m_ScaleCount; i++)
            values->m_ScaleValues[i] = math::float4(1.0F + 0.5F * Wave(i, 3, int(frame), 0), 1.0F, 1.0F + 0.5F * Wave(i, 3, int(frame), 2), 0.0F);
        for (uint32_t i = 0; i < values->m_QuaternionCount; i++)
        {
            // Frame 11 repeats frame 10's rotations: unchanged values set no bits.
            const Quaternionf r = WaveRotation(i, int(frame == 11 ? 10 : frame));
            values->m_QuaternionValues[i] = math::float4(r.x, r.y, r.z, r.w);
        }
        // The value 0 forces a fresh lookup, which makes this writer the yardstick for the one
        // that keeps its handles.
        lookedConstant->transformAccessVersion = 0;  // looks every transform up again
        SetGenericTransformPropertyValues(*keptConstant, *values, nullptr);
        SetGenericTransformPropertyValues(*lookedConstant, *values, nullptr);
        if (frame == 1)
            EXPECT_EQ(TransformInternal::GetTransformAccessVersion(), keptConstant->transformAccessVersion) << "no change since frame 0";
        for (int b = 0; b < kBones; b++)
        {
            SCOPED_TRACE(kPaths[b]);
            ASSERT_EQ(kept.bones[size_t(b)] == nullptr, looked.bones[size_t(b)] == nullptr);
            if (kept.bones[size_t(b)] == nullptr)
                continue;
            const Transform& k = kept.bones[size_t(b)]->GetComponentTransform();
            const Transform& l = looked.bones[size_t(b)]->GetComponentTransform();
            EXPECT_EQ(l.GetLocalPosition(), k.GetLocalPosition());
            const Quaternionf qk = k.GetLocalRotation(), ql = l.GetLocalRotation();
            EXPECT_TRUE(qk.x == ql.x && qk.y == ql.y && qk.z == ql.z && qk.w == ql.w);
            EXPECT_EQ(l.GetLocalScale(), k.GetLocalScale());
            // Compared before the changes are delivered below, because delivery clears these bits.
            // In frame 11 the rotations repeat, so a writer that marks unchanged values would show
            // here if the two differed.
            EXPECT_EQ(PendingChange(*looked.bones[size_t(b)]), PendingChange(*kept.bones[size_t(b)]));
            const TransformAccessReadOnly ka = k.GetTransformAccess(), la = l.GetTransformAccess();
            EXPECT_EQ(la.hierarchy->hasChanged[la.index], ka.hierarchy->hasChanged[ka.index]);
        }
        // Delivering in every frame starts the next one with clear bits, so a bit found later
        // belongs to that frame's change or write.
        SetTransformPropertyApplyMainThread(kept.root->GetComponentTransform(), keptConstant, nullptr);
        SetTransformPropertyApplyMainThread(looked.root->GetComponentTransform(), lookedConstant, nullptr);
    }

    {
        // The counter wrapped round to 0 while a writer has never looked
        // (its version 0, its handles zeroed): it still looks them up.
        SCOPED_TRACE("the counter at 0");
        const uint32_t before = TransformInternal::GetTransformAccessVersion();
        // Puts the constant back to its state before the first write: null handles and version 0.
        std::fill(keptConstant->transformAccesses, keptConstant->transformAccesses + keptConstant->transformBindingCount, TransformAccess::Null());
        keptConstant->transformAccessVersion = 0;
        // Counter and stored version are now both 0. A test for equality alone would take the null
        // handles as current, so 0 has to be treated as never looked up.
        TransformInternal::g_TransformAccessVersion.store(0);
        for (uint32_t i = 0; i < values->m_PositionCount; i++)
            values->m_PositionValues[i] = math::float4(7.0F, float(i), 1.0F, 0.0F);
        SetGenericTransformPropertyValues(*keptConstant, *values, nullptr);
        SetGenericTransformPropertyValues(*lookedConstant, *values, nullptr);
        // Goes one past the saved value and not back to it, so a handle kept under an earlier
        // version can't pass for a current one.
        TransformInternal::g_TransformAccessVersion.store(before + 1);
        for (int b = 0; b < kBones; b++)
            if (kept.bones[size_t(b)] != nullptr)
                EXPECT_EQ(looked.bones[size_t(b)]->GetComponentTransform().GetLocalPosition(), kept.bones[size_t(b)]->GetComponentTransform().GetLocalPosition())
                    << kPaths[b];
    }

    // The scene destroys its roots: the rigs are roots again.
    ASSERT_TRUE(kept.root->GetComponentTransform().SetParent(nullptr));
    ASSERT_TRUE(looked.root->GetComponentTransform().SetParent(nullptr));
    anivora::DestroyValueArray(values, m_Allocator);
    // Bone 3 is gone by now, so destroying the constants also covers curves whose target and
    // callback were already dropped. The shared set goes last.
    DestroyAnimatorGenericBindings(keptConstant, m_Allocator);
    DestroyAnimatorGenericBindings(lookedConstant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}
