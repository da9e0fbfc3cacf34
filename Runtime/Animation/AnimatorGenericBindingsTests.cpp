// The animator's binding constants over hierarchies made in code: which
// transform and property each value reaches (human bones left to the
// humanoid path), constant transforms compared with the scene, destroyed
// targets, the root's own curves, layer root flags, a hierarchy whose
// storage moves after binding, and 100 frames written through the writers
// against the same values set directly through the public setters.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include "Runtime/Animation/AnimationTestSupport.h"
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

using namespace KorviEngine::Animation;
using animation_test::AnimatedComponent;
using animation_test::FakeClip;
using animation_test::FieldCurve;
using animation_test::TransformCurve;

namespace
{
    const float kDegrees = 0.0174532924F;

    class AnimatorBindingTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            AnimatedComponent::RegisterOnce();
        }
        void TearDown() override { EXPECT_EQ(0, m_Allocator.live) << "every record given back"; }

        AnimationSetBindings* Merge(const std::vector<const FakeClip*>& clips)
        {
            std::vector<const AnimationBindingClip*> list(clips.begin(), clips.end());
            return CreateAnimationSetBindings(list.data(), uint32_t(list.size()), m_Allocator);
        }
        static AnimatedComponent& ComponentOf(GameObject& go)
        {
            return *static_cast<AnimatedComponent*>(go.QueryComponentImplementation(animation_test::kAnimatedComponentClassID));
        }

        anivora::test::CountingAllocator m_Allocator;
        animation_test::Hierarchy m_Scene;
    };
}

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
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    ASSERT_EQ(4u, set->transformBindingCount);
    ASSERT_EQ(1u, set->animatedTransformCount);

    struct Case { const char* what; std::function<void()> change; bool allow; uint32_t kept; };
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
        a.GetComponentTransform().SetLocalScale(Vector3f(1.0F, 1.0F, 1.0F));
        b.GetComponentTransform().SetLocalPosition(Vector3f(1.0F, 2.0F, 3.0F));
        b.GetComponentTransform().SetLocalRotation(EulerToQuaternion(Vector3f(0.0F, 30.0F * kDegrees, 0.0F), math::kOrderZXY));
        c.change();
        AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, nullptr, c.allow, m_Allocator);
        ASSERT_NE(nullptr, constant);
        EXPECT_EQ(c.kept, constant->transformBindingCount);
        EXPECT_EQ(c.allow && c.kept == 1, constant->allowConstantClipSamplingOptimization);
        EXPECT_EQ(c.kept, constant->controllerBindingConstant->m_ValueLayout->m_Count) << "the constant tail is not evaluated";
        EXPECT_EQ(c.kept == 4 ? uint32_t(kBoundScaleChanged) | kBoundPositionRotationChanged : uint32_t(kBoundPositionRotationChanged),
                  constant->transformChangedMask);
        DestroyAnimatorGenericBindings(constant, m_Allocator);
    }
    DestroyAnimationSetBindings(set, m_Allocator);
}

TEST_F(AnimatorBindingTest, FloatWritersAwakeEachChangedTargetOnceAndDestroyedComponentsLoseExactlyTheirCurves)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root, "AnimatedComponent");
    GameObject& b = m_Scene.Make("B", &root, "AnimatedComponent");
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
    const uint32_t aFloat = indexOf("A", "m_Float"), aVector = indexOf("A", "m_Vector.x"), bFloat = indexOf("B", "m_Float"), cFloat = indexOf("C", "m_Float");
    EXPECT_EQ(0, constant->genericBindings[cFloat].bindType) << "no transform at C";
    EXPECT_EQ(0.5F, constant->controllerBindingConstant->m_DefaultValues->m_FloatValues[aFloat]) << "defaults come from the scene";

    anivora::ValueArray* values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, m_Allocator);
    auto write = [&](float base) {
        values->m_FloatValues[aFloat] = base;
        values->m_FloatValues[aVector] = base + 1.0F;
        values->m_FloatValues[bFloat] = base + 2.0F;
        values->m_FloatValues[cFloat] = base + 3.0F;
        ComponentOf(a).awakes.clear();
        if (b.QueryComponentImplementation(id) != nullptr)
            ComponentOf(b).awakes.clear();
        SetGenericFloatPropertyValues(*constant, *values);
    };
    write(1.0F);
    EXPECT_EQ(std::vector<int>{16}, ComponentOf(a).awakes) << "two changed fields, one awake";
    EXPECT_EQ(std::vector<int>{16}, ComponentOf(b).awakes);
    EXPECT_EQ(1.0F, ComponentOf(a).m_Float);
    EXPECT_EQ(2.0F, ComponentOf(a).m_Vector.x);
    EXPECT_EQ(3.0F, ComponentOf(b).m_Float);
    write(1.0F);
    EXPECT_TRUE(ComponentOf(a).awakes.empty()) << "nothing changed";
    EXPECT_TRUE(ComponentOf(b).awakes.empty());

    // B's component goes: its curve is cleared, A's stay, later writes skip it.
    DestroyObjectHighLevel(&ComponentOf(b), true);
    EXPECT_EQ(0, constant->genericBindings[bFloat].bindType);
    EXPECT_EQ(nullptr, constant->genericBindings[bFloat].targetObject);
    EXPECT_EQ(kBindTypeFloat, constant->genericBindings[aFloat].bindType);
    EXPECT_EQ(kBindTypeFloat, constant->genericBindings[aVector].bindType);
    write(7.0F);
    EXPECT_EQ(7.0F, ComponentOf(a).m_Float);

    anivora::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}

TEST_F(AnimatorBindingTest, TheRootsOwnCurvesAreLeftToTheRootWriterAndAMovedHierarchyIsStillWrittenThroughItsTransforms)
{
    GameObject& root = m_Scene.Make("Root");
    GameObject& a = m_Scene.Make("A", &root);
    FakeClip clip(m_Allocator, {TransformCurve("", kBindTypePosition), TransformCurve("A", kBindTypePosition), TransformCurve("A", kBindTypeRotation)}, 10, {});
    AnimationSetBindings* set = Merge({&clip});
    ASSERT_NE(nullptr, set);
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    EXPECT_NE(-1, constant->rootPositionIndex);
    EXPECT_EQ(-1, constant->rootRotationIndex);
    EXPECT_FALSE(HasGenericRootTransformPropertyValues(*constant, true)) << "position only, and position is skipped";
    EXPECT_TRUE(HasGenericRootTransformPropertyValues(*constant, false));

    anivora::ValueArray* values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, m_Allocator);
    const int32_t rootIndex = constant->rootPositionIndex;
    const int32_t aIndex = 1 - rootIndex;
    float* rootValue = values->m_PositionValues[rootIndex].v;
    float* aValue = values->m_PositionValues[aIndex].v;
    rootValue[0] = 5.0F;
    aValue[1] = 2.0F;
    SetGenericTransformPropertyValues(*constant, *values, &root.GetComponentTransform());
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition()) << "the skipped root is not written";
    EXPECT_EQ(Vector3f(0.0F, 2.0F, 0.0F), a.GetComponentTransform().GetLocalPosition());
    SetGenericRootTransformPropertyValues(*constant, *values, root.GetComponentTransform(), true);
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition());
    SetGenericRootTransformPropertyValues(*constant, *values, root.GetComponentTransform(), false);
    EXPECT_EQ(Vector3f(5.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition());

    // A's values live in its hierarchy's storage: grow it and move A to
    // another root; the bound transform is still the one written.
    for (int i = 0; i < 40; i++)
        m_Scene.Make("Filler", &root);
    GameObject& elsewhere = m_Scene.Make("Elsewhere");
    ASSERT_TRUE(a.GetComponentTransform().SetParent(&elsewhere.GetComponentTransform(), Transform::kLocalPositionStays));
    aValue[1] = 9.0F;
    SetGenericTransformPropertyValues(*constant, *values, nullptr);
    EXPECT_EQ(Vector3f(0.0F, 9.0F, 0.0F), a.GetComponentTransform().GetLocalPosition());
    EXPECT_EQ(Vector3f(5.0F, 0.0F, 0.0F), root.GetComponentTransform().GetLocalPosition());

    // The transform itself goes: its curves are cleared.
    DestroyObjectHighLevel(&a, true);
    EXPECT_EQ(nullptr, constant->transformBindings[1].targetObject);
    EXPECT_EQ(nullptr, constant->transformBindings[2].targetObject);
    SetGenericTransformPropertyValues(*constant, *values, nullptr);

    anivora::DestroyValueArray(values, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
}

TEST_F(AnimatorBindingTest, LayerRootFlagsFollowTheFirstMaskElementOfTheRootAndEmptyMasksPass)
{
    using namespace anivora;
    GameObject& root = m_Scene.Make("Root");
    struct Layer { std::vector<skeleton::SkeletonMaskElement> mask; uint8_t flag; };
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
        if (!l.mask.empty())
        {
            masks.push_back(skeleton::CreateSkeletonMask(uint32_t(l.mask.size()), l.mask.data(), m_Allocator));
            ASSERT_TRUE(layer->m_SkeletonMask.Set(masks.back()));
        }
        made.push_back(layer);
    }
    animation::ControllerConstant* controller = animation::CreateControllerConstant(4, made.data(), 0, nullptr, nullptr, nullptr, 0, m_Allocator);
    FakeClip clip(m_Allocator, {TransformCurve("", kBindTypePosition)}, 3, {});
    AnimationSetBindings* set = Merge({&clip});
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, root.GetComponentTransform(), nullptr, controller, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    ASSERT_NE(nullptr, constant->controllerBindingConstant->m_LayerRootFlags);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(layers[i].flag, constant->controllerBindingConstant->m_LayerRootFlags[i]) << i;
    EXPECT_EQ(controller, constant->controllerBindingConstant->m_Controller);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
    animation::DestroyControllerConstant(controller, m_Allocator);
    for (animation::LayerConstant* layer : made)
    {
        layer->m_SkeletonMask.Set(nullptr);
        animation::DestroyLayerConstant(layer, m_Allocator);
    }
    for (skeleton::SkeletonMask* mask : masks)
        skeleton::DestroySkeletonMask(mask, m_Allocator);
}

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
    for (int32_t i = 1; i < humanoid.skeleton->m_Count; i++)
    {
        const std::string& path = humanoid.paths[size_t(i)];
        const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        nodes[size_t(i)] = &m_Scene.Make(name.c_str(), nodes[size_t(humanoid.skeleton->m_Node[i].m_ParentId)]);
        nodes[size_t(i)]->GetComponentTransform().SetLocalPosition(Vector3f(0.0F, float(i), 0.0F));
    }
    GameObject& prop = m_Scene.Make("Prop", nodes[1]);
    Transform& rootTransform = nodes[0]->GetComponentTransform();

    AvatarBindingConstant* avatarBinding = CreateAvatarBindingConstant(rootTransform, avatar, m_Allocator);
    ASSERT_NE(nullptr, avatarBinding);
    ASSERT_EQ(uint32_t(humanoid.skeleton->m_Count), avatarBinding->skeletonBindingCount);
    EXPECT_EQ(&rootTransform, avatarBinding->skeletonBindings[0]) << "the hips' chain up to the root";
    for (int32_t i = 1; i < humanoid.skeleton->m_Count; i++)
        EXPECT_EQ(&nodes[size_t(i)]->GetComponentTransform(), avatarBinding->skeletonBindings[i]) << humanoid.paths[size_t(i)];
    EXPECT_EQ(uint32_t(kBoundPositionRotationChanged), avatarBinding->transformChangedMask);
    EXPECT_EQ(nodes[0]->GetInstanceID(), avatarBinding->rootInstanceID);
    EXPECT_EQ(3.0F, avatarBinding->defaultPose->m_X[3].t.v[1]) << "the scene's local pose";

    const std::string hips = humanoid.paths[1];
    FakeClip clip(m_Allocator, {TransformCurve(hips.c_str(), kBindTypePosition), TransformCurve((hips + "/Prop").c_str(), kBindTypePosition)}, 6, {});
    AnimationSetBindings* set = Merge({&clip});
    AnimatorGenericBindingConstant* constant = CreateAnimatorGenericBindings(*set, rootTransform, avatar, nullptr, true, m_Allocator);
    ASSERT_NE(nullptr, constant);
    ASSERT_EQ(2u, constant->transformBindingCount);
    int hipsCurve = set->transformBindings[0].pathHash == crc32(hips.c_str()) ? 0 : 1;
    EXPECT_EQ(nullptr, constant->transformBindings[hipsCurve].targetObject) << "a human bone";
    EXPECT_EQ(&prop.GetComponentTransform(), constant->transformBindings[1 - hipsCurve].targetObject);
    EXPECT_EQ(-1, constant->controllerBindingConstant->m_SkeletonTQSMap[1].m_TIndex) << "no node-map entry for the bone";

    // The humanoid writer poses every bound node; a destroyed one drops out.
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(humanoid.skeleton, m_Allocator);
    for (uint32_t i = 0; i < pose->m_Count; i++)
    {
        pose->m_X[i] = math::trsIdentity();
        pose->m_X[i].t.v[0] = i == 0 ? 100.0F : float(i);
    }
    SetHumanTransformPropertyValues(*avatarBinding, *pose, true);
    EXPECT_EQ(Vector3f(0.0F, 0.0F, 0.0F), rootTransform.GetLocalPosition()) << "the root is skipped";
    EXPECT_EQ(Vector3f(2.0F, 0.0F, 0.0F), nodes[2]->GetComponentTransform().GetLocalPosition());
    const int32_t last = humanoid.skeleton->m_Count - 1;
    DestroyObjectHighLevel(nodes[size_t(last)], true);
    EXPECT_EQ(nullptr, avatarBinding->skeletonBindings[last]);
    SetHumanTransformPropertyValues(*avatarBinding, *pose, false);
    EXPECT_EQ(Vector3f(100.0F, 0.0F, 0.0F), rootTransform.GetLocalPosition());

    skeleton::DestroySkeletonPose(pose, m_Allocator);
    DestroyAnimatorGenericBindings(constant, m_Allocator);
    DestroyAnimationSetBindings(set, m_Allocator);
    DestroyAvatarBindingConstant(avatarBinding, m_Allocator);
    animation::DestroyAvatarConstant(avatar, m_Allocator);
    humanoid.Destroy();
}
