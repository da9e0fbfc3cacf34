// The muscle clip builder: which store each curve takes (constant, dense,
// streamed), the value numbering across stores and the muscle slots it
// gives, object-reference curves and their mapping, the refused Transform
// binding, and a built clip sampled back through the core against the
// curves themselves; the settings patch and its read-back.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Animation/AnivoraClipBuilder.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;
using KorviEngine::Animation::GenericBinding;

namespace
{
    // Infinity does two jobs here. As a key's outgoing slope it makes the curve hold that key's
    // value until the next key, and as a key time it gives a range that is not finite.
    const float kStep = std::numeric_limits<float>::infinity();

    AnimationCurveTpl<float> FloatCurve(std::initializer_list<KeyframeTpl<float> > keys)
    {
        AnimationCurveTpl<float> curve;
        for (const KeyframeTpl<float>& k : keys)
            curve.AddKey(k);
        return curve;
    }

    // Each pair is a time and a value v, stored as (v, 2v, -v), so {0.5, 3} becomes (3, 6, -3) at
    // 0.5 s. The components differ for any v but 0, so a swapped or repeated component shows up in
    // a comparison.
    AnimationCurveTpl<Vector3f> VectorCurve(std::initializer_list<std::pair<float, float> > keys)
    {
        AnimationCurveTpl<Vector3f> curve;
        for (const std::pair<float, float>& k : keys)
            curve.AddKey(KeyframeTpl<Vector3f>(k.first, Vector3f(k.second, 2.0F * k.second, -k.second)));
        return curve;
    }

    // The class ID and custom type together mark the curve as a muscle. The attribute is then the
    // slot of muscleIndexArray that receives the curve's value number.
    GenericBinding MuscleBinding(uint32_t slot)
    {
        GenericBinding b;
        b.classID = KorviEngine::Animation::kAnimatorBindingClassID;
        b.customType = KorviEngine::Animation::kMuscleCustomType;
        b.attribute = slot;
        return b;
    }

    // The attribute is the same for each call, so the class ID alone decides whether a binding is
    // accepted: 4 is the Transform that gets refused, while 114 and 212 are accepted.
    GenericBinding FloatBinding(int classID)
    {
        GenericBinding b;
        b.classID = uint16_t(classID);
        b.attribute = 77;
        return b;
    }
}

TEST(ClipBuilderMuscle, EachCurveTakesTheStoreItsKeysAllow)
{
    struct Case
    {
        const char* what;
        AnimationCurveTpl<float> curve;
        bool streamedOnly;
        int part;
    };
    // One sample at the default rate of 30 lasts about 0.0333 s, so this key comes at about 0.0329
    // s, slightly early, and still counts as dense. The 0.02 s case below falls too far short and
    // goes to the streamed store.
    const float slack = 1.0F / 30.0F - 0.0004F;  // within the allowed shortfall
    // The second case shows that being flat outranks streamedOnly: a single key gives 2, not 0.
    // The two -1 cases cover the two reasons for not accepting a curve.
    const Case cases[] = {
        {"flat", FloatCurve({KeyframeTpl<float>(0, 2), KeyframeTpl<float>(1, 2)}), false, 2},
        {"flat even when streamed only", FloatCurve({KeyframeTpl<float>(0, 2)}), true, 2},
        {"smooth keys a sample apart", FloatCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(slack, 1)}), false, 1},
        {"streamed only", FloatCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(1, 1)}), true, 0},
        {"keys closer than a sample", FloatCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(0.02F, 1)}), false, 0},
        {"a stepped key", FloatCurve({KeyframeTpl<float>(0, 0, 0, kStep), KeyframeTpl<float>(1, 1)}), false, 0},
        {"no keys", AnimationCurveTpl<float>(), false, -1},
        {"a key at infinity", FloatCurve({KeyframeTpl<float>(0, 0), KeyframeTpl<float>(kStep, 1)}), false, -1},
    };
    for (const Case& c : cases)
    {
        // A fresh builder for each case keeps the count below down to what this one curve added.
        AnivoraClipBuilder builder;
        EXPECT_EQ(c.part, AddGenericCurveToClipBuilder(c.curve, FloatBinding(114), builder, c.streamedOnly)) << c.what;
        // An accepted curve adds one curve and one binding, 2 in all, and a refused one must add
        // neither. Summing over all the stores also catches an entry left in a store other than
        // the returned one.
        size_t added = 0;
        for (const AnivoraClipBuilder::Curves& part : builder.curves)
            added += part.genericCurves.size() + part.bindings.size();
        EXPECT_EQ(c.part < 0 ? 0u : 2u, added) << c.what;
    }
    // A quaternion and its negation are one rotation: the curve is constant.
    AnimationCurveTpl<Quaternionf> rotation;
    rotation.AddKey(KeyframeTpl<Quaternionf>(0, Quaternionf(0, 0, 0, 1)));
    rotation.AddKey(KeyframeTpl<Quaternionf>(1, Quaternionf(0, 0, 0, -1)));
    AnivoraClipBuilder builder;
    // The returned number is also the index into builder.curves, which is why the next check looks
    // for the binding in part 2.
    EXPECT_EQ(2, AddRotationCurveToClipBuilder(rotation, "Hips", builder, false));
    EXPECT_EQ(uint32_t(KorviEngine::Animation::kBindTypeRotation), builder.curves[2].bindings[0].attribute);
}

TEST(ClipBuilderMuscle, TransformBindingsOfGenericCurvesAreRefusedWithTheWarning)
{
    LogCapture log;
    AnivoraClipBuilder builder;
    AnimationCurveTpl<float> curve = FloatCurve({KeyframeTpl<float>(0, 1), KeyframeTpl<float>(1, 2)});
    EXPECT_EQ(-1, AddGenericCurveToClipBuilder(curve, FloatBinding(4), builder, false));
    // The count is taken before the object-reference calls below, so it covers the generic curve's
    // warning alone.
    EXPECT_EQ(1u, log.Count("Cannot bind generic curve on Transform component, only position, rotation and scale curve are supported."));
    dynamic_array<AnimationClip::PPtrKeyframe> keys(kMemTempAlloc);
    // One default key makes the array non-empty, leaving the Transform binding as the only reason
    // for the call to add nothing. The call after it turns this round, with an accepted binding
    // and no keys. It can pass a temporary only because an empty array is not kept by pointer.
    keys.push_back(AnimationClip::PPtrKeyframe());
    AddPPtrCurveToClipBuilder(keys, FloatBinding(4), builder);
    AddPPtrCurveToClipBuilder(dynamic_array<AnimationClip::PPtrKeyframe>(kMemTempAlloc), FloatBinding(212), builder);
    for (const AnivoraClipBuilder::Curves& part : builder.curves)
        EXPECT_EQ(0u, part.bindings.size());
    // With no curve values the preparation reports false, and setting buildEmpty makes the same
    // empty builder succeed.
    EXPECT_FALSE(PrepareClipBuilder(builder));
    builder.buildEmpty = true;
    EXPECT_TRUE(PrepareClipBuilder(builder));
}

TEST(ClipBuilderMuscle, ValuesNumberAcrossStoresAndSampleBackAsTheirCurves)
{
    // Streamed: a stepped position (values 0-2) and an object curve (3).
    // Dense: a smooth position (4-6) and muscle 20 (7). Constant: an Euler
    // curve (8-10) and a flat float (11).
    AnivoraClipBuilder builder;
    builder.startTime = 0.0F;
    builder.stopTime = 1.0F;
    // The curves are named locals because the builder stores their addresses, and they have to
    // outlive the BuildMuscleClip call further down.
    AnimationCurveTpl<Vector3f> stepped = VectorCurve({{0.0F, 1.0F}, {0.5F, 3.0F}});
    // The infinite slope makes the curve hold (1, 2, -1) up to 0.5 s and then jump to (3, 6, -3).
    // Evenly spaced samples cannot keep such a jump, so the curve must be streamed.
    stepped.GetKey(0).outSlope = Vector3f(kStep, kStep, kStep);
    AnimationCurveTpl<Vector3f> smooth = VectorCurve({{0.0F, 0.0F}, {1.0F, 1.0F}});
    AnimationCurveTpl<Vector3f> euler = VectorCurve({{0.0F, 4.0F}});
    euler.SetRotationOrder(2);
    // Slopes of 1 at both ends make the value equal to the time, so linear interpolation between
    // dense samples should reproduce it closely.
    AnimationCurveTpl<float> muscle = FloatCurve({KeyframeTpl<float>(0, 0, 1, 1), KeyframeTpl<float>(1, 1, 1, 1)});
    AnimationCurveTpl<float> flat = FloatCurve({KeyframeTpl<float>(0, 9)});
    dynamic_array<AnimationClip::PPtrKeyframe> objects(kMemTempAlloc);
    // The third key repeats the first object on purpose: the mapping must still get one entry per
    // key, so the sampled indices run 0, 1, 2 rather than 0, 1, 0.
    const int ids[3] = {11, 12, 11};  // A, B, A
    for (int i = 0; i < 3; i++)
    {
        AnimationClip::PPtrKeyframe k;
        k.time = 0.25F * float(i);
        k.value = PPtr<Object>(ids[i]);
        objects.push_back(k);
    }
    // The adds go kind by kind, positions, Euler, generic, then objects, because bindings are
    // appended in call order while values are numbered by kind. Mixing the kinds would pair
    // bindings with the wrong values.
    EXPECT_EQ(0, AddPositionCurveToClipBuilder(stepped, "A", builder, false));
    EXPECT_EQ(1, AddPositionCurveToClipBuilder(smooth, "B", builder, false));
    EXPECT_EQ(2, AddEulerCurveToClipBuilder(euler, "C", builder, false));
    EXPECT_EQ(1, AddGenericCurveToClipBuilder(muscle, MuscleBinding(20), builder, false));
    EXPECT_EQ(2, AddGenericCurveToClipBuilder(flat, FloatBinding(114), builder, false));
    AddPPtrCurveToClipBuilder(objects, FloatBinding(212), builder);
    // Preparation has to come before the build, since it sets the totals and muscle slots that are
    // checked next.
    ASSERT_TRUE(PrepareClipBuilder(builder));
    // Four values per store make 12: three components and one object, three components and one
    // muscle, three components and one float. A vector curve needs only one binding for its three
    // values, hence 6 bindings.
    EXPECT_EQ(12u, builder.totalCurveCount);
    EXPECT_EQ(6u, builder.totalBindingCount);
    // The four streamed values and the three of the dense position come first, so the muscle gets
    // number 7. A slot that no curve drives holds -1.
    EXPECT_EQ(7, builder.muscleIndexArray[20]);
    EXPECT_EQ(-1, builder.muscleIndexArray[19]);
    // Keys are counted per component: two position keys times three, plus three object keys, make
    // 9.
    EXPECT_EQ(3u * 2 + 3u, builder.curves[0].keyCount);
    EXPECT_EQ(uint8_t(12), builder.curves[2].bindings[0].customType);  // 10 + the rotation order

    test::CountingAllocator allocator;
    KorviEngine::Animation::AnimationClipBindingConstant bindings;
    ClipMuscleConstant* built = BuildMuscleClip(builder, bindings, allocator);
    ASSERT_NE(nullptr, built);
    Clip* clip = built->m_Clip.Get();
    ASSERT_TRUE(ValidateClip(*clip, "built"));
    EXPECT_EQ(4u, clip->m_StreamedClip.curveCount);
    EXPECT_EQ(4u, clip->m_DenseClip.m_CurveCount);
    // One second at 30 samples per second has 30 intervals, and the frames at both ends are
    // stored, giving 31.
    EXPECT_EQ(31, clip->m_DenseClip.m_FrameCount);
    EXPECT_EQ(4u, clip->m_ConstantClip.curveCount);
    EXPECT_EQ(7, built->m_IndexArray[20]);
    ASSERT_EQ(6u, bindings.genericBindings.size());
    EXPECT_EQ(uint32_t(KorviEngine::Animation::kBindTypePosition), bindings.genericBindings[0].attribute);
    ASSERT_EQ(3u, bindings.pptrCurveMapping.size());  // equal objects are not shared
    EXPECT_EQ(11, bindings.pptrCurveMapping[2].GetInstanceID());

    ClipMemory* memory = CreateClipMemory(clip, allocator);
    ClipOutput* output = CreateClipOutput(clip, allocator);
    // The times fall on both sides of the jump at 0.5 s and inside each object key's span: 0.1
    // meets key 0, 0.3 meets key 1, and 0.6 and 0.9 meet key 2.
    const float times[] = {0.1F, 0.3F, 0.6F, 0.9F};
    for (float t : times)
    {
        ClipInput input;
        input.m_Time = t;
        EvaluateClip(clip, &input, memory, output);
        const float* v = output->m_Values;
        const Vector3f s = stepped.EvaluateClamp(t), m = smooth.EvaluateClamp(t);
        for (int c = 0; c < 3; c++)
        {
            EXPECT_NEAR(s[c], v[c], 1e-5F) << t;
            EXPECT_NEAR(m[c], v[4 + c], 1e-3F) << t;  // linear between dense samples
            EXPECT_EQ(euler.GetKey(0).value[c], v[8 + c]);
        }
        int32_t object;
        // An object curve's value is an integer index into pptrCurveMapping whose bits sit in a
        // float slot. It has to be copied as bytes, because a numeric conversion would change it.
        std::memcpy(&object, &v[3], 4);
        EXPECT_EQ(t < 0.25F ? 0 : (t < 0.5F ? 1 : 2), object) << t;
        EXPECT_NEAR(muscle.EvaluateClamp(t), v[7], 1e-3F) << t;
        EXPECT_EQ(9.0F, v[11]);
    }
    // The muscle constant and its clip are destroyed by separate calls, and the live count reaches
    // 0 only when everything made from this allocator has been returned.
    DestroyClipOutput(output, allocator);
    DestroyClipMemory(memory, allocator);
    DestroyClip(clip, allocator);
    DestroyClipMuscleConstant(built, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(ClipBuilderMuscle, SettingsPatchTheMuscleClipAndReadBack)
{
    AnivoraClipBuilder builder;
    AnimationCurveTpl<float> curve = FloatCurve({KeyframeTpl<float>(0, 0, 2, 2), KeyframeTpl<float>(1, 2, 2, 2)});
    AddGenericCurveToClipBuilder(curve, FloatBinding(114), builder, true);
    ASSERT_TRUE(PrepareClipBuilder(builder));
    test::CountingAllocator allocator;
    KorviEngine::Animation::AnimationClipBindingConstant bindings;
    ClipMuscleConstant* built = BuildMuscleClip(builder, bindings, allocator);
    ASSERT_NE(nullptr, built);
    AnimationClipSettings settings;
    settings.startTime = 0.25F;
    settings.stopTime = 0.75F;
    settings.level = 0.5F;
    settings.cycleOffset = 0.1F;
    settings.loopTime = true;
    settings.keepOriginalPositionY = true;
    settings.mirror = true;
    // Passing false skips the human deltas and average speed, but the per-value deltas are still
    // computed.
    PatchMuscleClipWithInfo(settings, false, *built);
    EXPECT_EQ(0.25F, built->m_StartTime);
    EXPECT_TRUE(built->m_LoopTime);
    EXPECT_TRUE(built->m_Mirror);
    ASSERT_EQ(1u, built->m_ValueArrayDeltaCount);
    // The deltas are taken at the patched times, not at the curve's ends: 2 * 0.25 = 0.5 and 2 *
    // 0.75 = 1.5.
    EXPECT_NEAR(0.5F, built->m_ValueArrayDelta[0].m_Start, 1e-5F);
    EXPECT_NEAR(1.5F, built->m_ValueArrayDelta[0].m_Stop, 1e-5F);

    AnimationClipSettings back;
    // Both additive fields start at values other than their defaults, so the read-back would be
    // caught if it reset them.
    back.additivePoseTime = 3.0F;
    back.hasAdditivePose = true;
    CstToAnimationClipSettings(*built, back);
    EXPECT_EQ(0.75F, back.stopTime);
    EXPECT_EQ(0.5F, back.level);
    EXPECT_EQ(0.1F, back.cycleOffset);
    EXPECT_TRUE(back.loopTime && back.keepOriginalPositionY && back.mirror);
    EXPECT_FALSE(back.loopBlend);
    EXPECT_EQ(3.0F, back.additivePoseTime);  // not the muscle clip's
    EXPECT_TRUE(back.hasAdditivePose);
    Clip* clip = built->m_Clip.Get();
    DestroyClip(clip, allocator);
    DestroyClipMuscleConstant(built, allocator);
    EXPECT_EQ(0, allocator.live);
}

namespace
{
    class ClipBuilderAdditivePose : public ObjectStoredFormTest
    {
    };
}

// The reference pose takes the reference clip's value, sampled at the
// settings' time, only where both clips animate the same value (or muscle
// slot); everything else stays 0.
TEST_F(ClipBuilderAdditivePose, TheReferencePoseCopiesOnlyWhatBothClipsAnimate)
{
    struct Case
    {
        const char* what;
        const char* referenceAttribute;
        bool hasAdditivePose;
        bool expectPose;
        float expected;
    } cases[] = {
        {"the same value: sampled at 0.5 s", "X", true, true, 7.0F + 0.5F},
        {"another value: zero", "Y", true, true, 0.0F},
        {"no additive pose asked: none", "X", false, false, 0.0F},
    };
    for (const Case& c : cases)
    {
        AnimationClip& target = Make<AnimationClip>();
        AnimationClip& reference = Make<AnimationClip>();
        controller_test::MakeCurveClip(target, "target", [](float t) { return t; }, 1.0F, "X");
        // Its muscle slot differs from the target's, so only the value binding can match.
        controller_test::MakeCurveClip(reference, "reference", [](float t) { return 7.0F + t; }, 1.0F, c.referenceAttribute);
        reference.GetRuntimeAsset()->m_IndexArray[0] = -1;
        AnimationClipSettings settings;
        settings.hasAdditivePose = c.hasAdditivePose;
        settings.additivePoseClip = PPtr<AnimationClip>(&reference);
        settings.additivePoseTime = 0.5F;
        ClipMuscleConstant& muscle = *target.GetRuntimeAsset();
        // This overload also builds the reference pose, so it needs the clip that owns the muscle
        // constant and allocates from that clip's own allocator.
        PatchMuscleClipWithInfo(settings, false, muscle, target, target.GetClipAllocator());
        if (!c.expectPose)
        {
            EXPECT_EQ(0u, muscle.m_ValueArrayReferencePoseCount) << c.what;
            // There is no pose array in this case, so the element check below must not run.
            continue;
        }
        // The pose has one entry per target value, even where nothing matches. Both counts are
        // asserted before element 0 is read.
        ASSERT_EQ(muscle.m_ValueArrayDeltaCount, muscle.m_ValueArrayReferencePoseCount) << c.what;
        ASSERT_EQ(1u, muscle.m_ValueArrayReferencePoseCount) << c.what;
        EXPECT_NEAR(c.expected, muscle.m_ValueArrayReferencePose[0], 1e-4) << c.what;
    }
}
