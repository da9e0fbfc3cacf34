// The merge of clips into one value layout, over fake clips that carry
// binding lists, sampled-curve counts and constant curves as a clip asset
// hands them: sampled against constant values, bytewise constants, both
// rotation forms on one path, muscles, controller parameters, layer masks,
// and sets too large for the int16 index tables.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimationTestSupport.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Testing/LogCapture.h"

using namespace KorviEngine::Animation;

namespace
{
    using animation_test::FakeClip;
    using animation_test::FieldCurve;
    using animation_test::TransformCurve;

    // Fake clips are locals of the test bodies and gone before TearDown runs, so a live count
    // above zero there means that something made on m_Allocator was not given back. Each test has
    // to destroy the sets it gets from Merge.
    class AnimationSetBindingTest : public testing::Test
    {
    protected:
        void TearDown() override { EXPECT_EQ(0, m_Allocator.live) << "every record given back"; }

        // Merges as for one layer without controller values. Null entries are passed on as they
        // are. The caller owns the result, which is null when the merge refuses.
        AnimationSetBindings* Merge(std::vector<const FakeClip*> clips)
        {
            std::vector<const AnimationBindingClip*> list(clips.begin(), clips.end());
            return CreateAnimationSetBindings(list.data(), uint32_t(list.size()), m_Allocator);
        }
        static const anivora::ValueConstant& Value(const AnimationSetBindings& b, uint32_t i) { return b.animationSet->m_ValueLayout->m_ValueArray[i]; }

        anivora::test::CountingAllocator m_Allocator;
    };
}

// One sampled clip is enough to make a target animated. The number given to a FakeClip counts its
// sampled curves and the list after it holds the constants that follow them, so both clips carry
// the same three position curves. If the second clip made the target constant, the animator could
// drop it with the tail and lose the first clip's motion.
TEST_F(AnimationSetBindingTest, AValueSampledInOneClipAndConstantInAnotherIsAnimated)
{
    FakeClip sampled(m_Allocator, {TransformCurve("A", kBindTypePosition)}, 3, {});
    FakeClip constant(m_Allocator, {TransformCurve("A", kBindTypePosition)}, 0, {1.0F, 2.0F, 3.0F});
    AnimationSetBindings* b = Merge({&sampled, &constant});
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1u, b->transformBindingCount);
    EXPECT_EQ(1u, b->animatedTransformCount);
    EXPECT_EQ(0u, b->constantValueCount);
    EXPECT_EQ(0, b->animationSet->m_ClipEntries[0].m_Bindings.m_PositionIndex[0]);
    EXPECT_EQ(0, b->animationSet->m_ClipEntries[1].m_Bindings.m_PositionIndex[0]);
    EXPECT_EQ(3u, b->animationSet->m_ClipEntries[1].m_UsedCurveCount) << "the constant clip's curve is evaluated too";
    DestroyAnimationSetBindings(b, m_Allocator);
}

TEST_F(AnimationSetBindingTest, ATransformHoldingBytewiseEqualConstantsEverywhereGoesToTheConstantTail)
{
    const float one = 1.0F;
    // The neighbour of 1.0 differs only in its lowest bit, so a comparison with a tolerance would
    // take the two scales for equal and drop a real, if tiny, difference between the clips.
    const float nextToOne = std::nextafter(one, 2.0F);
    struct Case { float second; bool constant; };
    const Case cases[] = {{one, true}, {nextToOne, false}, {-0.0F, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.second);
        FakeClip a(m_Allocator, {TransformCurve("S", kBindTypeScale)}, 0, {one, one, 0.0F});
        FakeClip b(m_Allocator, {TransformCurve("S", kBindTypeScale)}, 0, {one, c.second, 0.0F});
        AnimationSetBindings* set = Merge({&a, &b});
        ASSERT_NE(nullptr, set);
        ASSERT_EQ(1u, set->transformBindingCount);
        EXPECT_EQ(c.constant ? 0u : 1u, set->animatedTransformCount);
        if (c.constant)
        {
            ASSERT_EQ(3u, set->constantValueCount);
            EXPECT_EQ(0, std::memcmp(set->constantValues, (const float[]){one, one, 0.0F}, 12));
            EXPECT_EQ(0u, set->animationSet->m_ClipEntries[0].m_UsedCurveCount) << "constant curves need not be evaluated";
        }
        else
            EXPECT_EQ(0u, set->constantValueCount);
        DestroyAnimationSetBindings(set, m_Allocator);
    }
}

// Both clips turn the same transform, so they have to feed one value for a blend between them to
// mean anything. What differs is kept per clip: the quaternion clip fills m_QuaternionIndex, the
// Euler clip m_EulerIndex, and -1 says that the clip has no curves of that form.
TEST_F(AnimationSetBindingTest, QuaternionAndEulerCurvesOfOnePathShareOneRotationValue)
{
    FakeClip quaternion(m_Allocator, {TransformCurve("R", kBindTypeRotation)}, 4, {});
    // The position takes curves 0 to 2 and the Euler angles 3 to 5, hence the start index 3
    // expected below. The rotation order 4 travels in the custom type, added to its base.
    FakeClip euler(m_Allocator, {TransformCurve("P", kBindTypePosition), TransformCurve("R", kBindTypeEuler, kEulerCustomTypeBase + 4)}, 6, {});
    AnimationSetBindings* b = Merge({&quaternion, &euler});
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(2u, b->transformBindingCount) << "one position, one rotation";
    const anivora::animation::ClipBindings& first = b->animationSet->m_ClipEntries[0].m_Bindings;
    const anivora::animation::ClipBindings& second = b->animationSet->m_ClipEntries[1].m_Bindings;
    EXPECT_EQ(0, first.m_QuaternionIndex[0]);
    EXPECT_EQ(-1, first.m_EulerIndex[0]);
    EXPECT_EQ(-1, second.m_QuaternionIndex[0]);
    EXPECT_EQ(3, second.m_EulerIndex[0]) << "after the position's three curves";
    EXPECT_EQ(4, second.m_EulerOrder[0]) << "custom type minus 10";
    EXPECT_EQ(0, first.m_EulerOrder[0]);
    DestroyAnimationSetBindings(b, m_Allocator);
}

// The curves lie as follows: B's rotation 0 to 3, the muscle 4, the float 5, the reference 6, A's
// position 7 to 9, C's scale 10 to 12. The first seven are sampled and the other six constant, so
// B stays animated while A and C go to the tail. The start indices checked below follow from this
// list.
TEST_F(AnimationSetBindingTest, TheLayoutListsFloatsIntegersThenTransformsAnimatedFirstAndCountsTheCurvesWorthEvaluating)
{
    GenericBinding muscle;
    muscle.classID = kAnimatorBindingClassID;
    muscle.customType = kMuscleCustomType;
    muscle.attribute = 13;
    const GenericBinding speed = FieldCurve("", animation_test::kAnimatedComponentClassID, "m_Float");
    const GenericBinding sprite = FieldCurve("", 212, "m_Sprite", true);
    // Curves in clip order: the sampled ones first, then the constants.
    FakeClip clip(m_Allocator,
                  {TransformCurve("B", kBindTypeRotation), muscle, speed, sprite, TransformCurve("A", kBindTypePosition), TransformCurve("C", kBindTypeScale)},
                  7, {4.0F, 5.0F, 6.0F, 1.0F, 1.0F, 1.0F}, {11, 22});
    // Makes a slot of the muscle clip read curve 9, the last of A's constant ones. The animated
    // bindings alone end at curve 6 and would give a count of 7; the slot raises it to 9 + 1 = 10,
    // without which it would read a curve that was not evaluated.
    clip.Muscle().m_IndexArray[20] = 9;
    AnimationSetBindings* b = Merge({&clip});
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1u, b->genericBindingCount) << "the muscle is in no list";
    EXPECT_EQ(speed.attribute, b->genericBindings[0].attribute);
    EXPECT_EQ(1u, b->genericPPtrBindingCount);
    ASSERT_EQ(3u, b->transformBindingCount);
    EXPECT_EQ(1u, b->animatedTransformCount);
    EXPECT_EQ(anivora::crc32("B"), b->transformBindings[0].pathHash);
    EXPECT_EQ(anivora::crc32("A"), b->transformBindings[1].pathHash) << "constant positions before constant scales";
    EXPECT_EQ(anivora::crc32("C"), b->transformBindings[2].pathHash);
    // Three floats from A, then three from C, in binding order: 4, 5, 6 and 1, 1, 1. The checks
    // take the first and the last.
    ASSERT_EQ(6u, b->constantValueCount);
    EXPECT_EQ(4.0F, b->constantValues[0]);
    EXPECT_EQ(1.0F, b->constantValues[5]);

    const uint32_t kinds[] = {anivora::kValueTypeFloat, anivora::kValueTypeInt, anivora::kValueTypeQuaternion, anivora::kValueTypePosition,
                              anivora::kValueTypeScale};
    const uint32_t ids[] = {speed.attribute, sprite.attribute, anivora::crc32("B"), anivora::crc32("A"), anivora::crc32("C")};
    ASSERT_EQ(5u, b->animationSet->m_ValueLayout->m_Count);
    for (uint32_t i = 0; i < 5; i++)
    {
        EXPECT_EQ(kinds[i], Value(*b, i).m_Type) << i;
        EXPECT_EQ(ids[i], Value(*b, i).m_ID) << i;
        // m_Index counts within a kind, and each kind has a single value here, so it stays 0 while
        // i runs on.
        EXPECT_EQ(0u, Value(*b, i).m_Index) << i;
    }
    const anivora::animation::AnimationSetClip& entry = b->animationSet->m_ClipEntries[0];
    EXPECT_EQ(5, entry.m_Bindings.m_FloatIndex[0]) << "the muscle's curve still counts";
    EXPECT_EQ(6, entry.m_Bindings.m_IntIndex[0]);
    EXPECT_EQ(7, entry.m_Bindings.m_PositionIndex[0]);
    EXPECT_EQ(10, entry.m_Bindings.m_ScaleIndex[0]);
    EXPECT_EQ(10u, entry.m_UsedCurveCount) << "the humanoid slot at curve 9 reaches past the last animated curve";
    EXPECT_EQ(2u, entry.m_Bindings.m_IntTableCount);
    EXPECT_EQ(22, entry.m_Bindings.m_IntTable[1]);
    EXPECT_EQ(4, b->animationSet->m_IntegerTableStride);
    EXPECT_EQ(-1, b->animationSet->m_GravityWeightIndex);
    DestroyAnimationSetBindings(b, m_Allocator);
}

TEST_F(AnimationSetBindingTest, EmptyAndMissingClipsGiveEmptyEntriesAndSetsTooLargeForTheIndexTablesAreRefused)
{
    AnimationSetBindings* empty = Merge({});
    // A merge of no clips is a valid set without values; null is kept for a refusal. The empty
    // lists are null pointers, so readers have to go by the counts.
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->animationSet->m_ValueLayout->m_Count);
    EXPECT_EQ(0u, empty->animationSet->m_ClipCount);
    EXPECT_EQ(nullptr, empty->genericBindings);
    EXPECT_EQ(nullptr, empty->transformBindings);
    DestroyAnimationSetBindings(empty, m_Allocator);

    FakeClip one(m_Allocator, {TransformCurve("A", kBindTypePosition)}, 3, {});
    // The null clip keeps its entry, so a clip's place in the list is also its place in the set,
    // and the real clip is found at 1. The tables of the null one are not there to be read.
    AnimationSetBindings* withNull = Merge({nullptr, &one});
    ASSERT_NE(nullptr, withNull);
    EXPECT_EQ(nullptr, withNull->animationSet->m_ClipEntries[0].m_Bindings.m_PositionIndex);
    EXPECT_EQ(0u, withNull->animationSet->m_ClipEntries[0].m_UsedCurveCount);
    EXPECT_EQ(3u, withNull->animationSet->m_ClipEntries[1].m_UsedCurveCount);
    DestroyAnimationSetBindings(withNull, m_Allocator);

    // 40,000 curves cannot be indexed by int16: no set, one line.
    std::vector<GenericBinding> many;
    for (int i = 0; i < 40000; i++)
    {
        GenericBinding b = FieldCurve("", animation_test::kAnimatedComponentClassID, "m_Float");
        b.path = uint32_t(i + 1);
        many.push_back(b);
    }
    FakeClip huge(m_Allocator, many, 40000, {});
    // Has to exist before the merge, which writes the expected line. No destroy call follows, as a
    // refusal must leave nothing allocated; TearDown checks that.
    LogCapture log;
    EXPECT_EQ(nullptr, Merge({&huge}));
    EXPECT_NE(std::string::npos, log.Text().find("40000 curves is more than an animation set can index")) << log.Text();
}

TEST_F(AnimationSetBindingTest, AnimatorFloatCurvesDriveParametersAndLayerMasksPassOnlyMaskedTransforms)
{
    using namespace anivora;
    ValueArrayConstant* parameters = CreateValueArrayConstant(kValueTypeFloat, 2, m_Allocator);
    parameters->m_ValueArray[0].m_ID = crc32("Speed");
    parameters->m_ValueArray[1].m_ID = crc32("Turn");
    skeleton::SkeletonMaskElement elements[] = {{crc32("A"), 0.0F}, {crc32("B"), 0.5F}};
    skeleton::SkeletonMask* mask = skeleton::CreateSkeletonMask(2, elements, m_Allocator);
    animation::LayerConstant* open = animation::CreateLayerConstant(0, 0, m_Allocator);
    animation::LayerConstant* masked = animation::CreateLayerConstant(0, 0, m_Allocator);
    ASSERT_TRUE(masked->m_SkeletonMask.Set(mask));
    animation::LayerConstant* layers[] = {open, masked};
    animation::ControllerConstant* controller = animation::CreateControllerConstant(2, layers, 0, nullptr, parameters, nullptr, 0, m_Allocator);
    ASSERT_NE(nullptr, controller);

    // The curves add up to 3 + 3 + 1 + 1 + 1 = 9, all sampled. Turn is bound to the animator's
    // class, m_Float to a component's.
    FakeClip clip(m_Allocator,
                  {TransformCurve("A", kBindTypePosition), TransformCurve("B", kBindTypePosition), FieldCurve("", kAnimatorBindingClassID, "Turn"),
                   FieldCurve("", animation_test::kAnimatedComponentClassID, "m_Float"), FieldCurve("", 212, "m_Sprite", true)},
                  9, {});
    const AnimationBindingClip* clips[] = {&clip};
    EXPECT_EQ(nullptr, CreateAnimationSetBindings(static_cast<const animation::ControllerConstant*>(nullptr), clips, 1, m_Allocator));
    AnimationSetBindings* b = CreateAnimationSetBindings(controller, clips, 1, m_Allocator);
    ASSERT_NE(nullptr, b);
    const animation::AnimationSet& set = *b->animationSet;
    ASSERT_EQ(2u, set.m_ParameterCount);
    // No clip has a curve for Speed, so its index is -1 and has to be tested before use.
    EXPECT_EQ(-1, set.m_ParameterValueIndex[0]);
    // Generic binding i drives float value i, so the value index also finds the binding. The order
    // of the two floats is left open.
    ASSERT_EQ(kAnimatorBindingClassID, b->genericBindings[set.m_ParameterValueIndex[1]].classID) << "the Turn curve drives Turn";
    EXPECT_EQ(crc32("Turn"), b->genericBindings[set.m_ParameterValueIndex[1]].attribute);

    ASSERT_EQ(2u, set.m_LayerCount);
    const ValueArrayMask& all = *set.m_LayerMasks[0];
    const ValueArrayMask& some = *set.m_LayerMasks[1];
    ASSERT_EQ(2u, all.m_PositionCount);
    EXPECT_TRUE(all.m_PositionValues[0] && all.m_PositionValues[1] && all.m_IntValues[0]) << "an empty mask passes everything";
    EXPECT_TRUE(some.m_FloatValues[0] && some.m_FloatValues[1]) << "floats always pass";
    // Mask arrays are indexed within a kind, so the layout position found by hash is turned into
    // m_Index first. The lookup also spares the test from assuming how A and B are sorted.
    const uint32_t a = set.m_ValueLayout->m_ValueArray[FindValueIndex(set.m_ValueLayout, crc32("A"))].m_Index;
    const uint32_t b2 = set.m_ValueLayout->m_ValueArray[FindValueIndex(set.m_ValueLayout, crc32("B"))].m_Index;
    EXPECT_FALSE(some.m_PositionValues[a]) << "A has weight 0";
    EXPECT_TRUE(some.m_PositionValues[b2]);
    EXPECT_FALSE(some.m_IntValues[0]) << "a reference passes a mask only by a matching hash";

    // The set goes first, while the clip and controller it was built from still exist. The
    // controller's parts are then freed one by one, the mask after it has been unhooked from its
    // layer.
    DestroyAnimationSetBindings(b, m_Allocator);
    animation::DestroyControllerConstant(controller, m_Allocator);
    animation::DestroyLayerConstant(open, m_Allocator);
    masked->m_SkeletonMask.Set(nullptr);
    animation::DestroyLayerConstant(masked, m_Allocator);
    skeleton::DestroySkeletonMask(mask, m_Allocator);
    DestroyValueArrayConstant(parameters, m_Allocator);
}
