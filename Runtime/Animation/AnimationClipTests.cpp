// The clip asset: its cached range and length (a new clip, curves, object
// keys, events with and without finite times, muscle against legacy
// length), the human-motion test, the modification protocol (users, the
// did-modify callback, renaming), the statistics, and the stored form:
// round trips in both byte orders and through type trees, the compressed
// rotation curves with and without the instruction flag, older stored
// forms read through their type trees (versions 4, 5, 6), and damaged
// muscle clips, which are dropped with one error naming the clip.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/anivora/Keywords.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/StoredFormTestSupport.h"

using anivora::animation::ClipMuscleConstant;
using KorviEngine::Animation::GenericBinding;

namespace
{
    const float kInfinity = std::numeric_limits<float>::infinity();

    // Two keys are enough here: the range depends on the first and last key times, and the values
    // mostly just have to survive storage.
    AnimationCurve Line(float t0, float v0, float t1, float v1)
    {
        AnimationCurve curve;
        curve.AddKey(AnimationCurve::Keyframe(t0, v0));
        curve.AddKey(AnimationCurve::Keyframe(t1, v1));
        return curve;
    }

    AnimationEvent Event(float time, const char* name = "OnEvent")
    {
        AnimationEvent event;
        event.time = time;
        event.functionName = name;
        return event;
    }

    // A muscle clip in the clip's own allocator: dense curves for the slots.
    ClipMuscleConstant* InstallMuscleClip(AnimationClip& clip, std::vector<int32_t> slots, float start, float stop)
    {
        // Slot s has the value s + t at time t, so slot 42 reads 42.5 at half a second. The data
        // is built in the clip's own allocator, which means the returned pointer is good only
        // until the clip clears its run-time data.
        anivora::test::MuscleClip m =
            anivora::test::MakeMuscleClip(clip.GetClipAllocator(), slots, [](int32_t slot, float t) { return float(slot) + t; }, stop);
        // The builder is given only the stop time, so both ends are written here. That lets a test
        // start the clip later than 0.
        m.constant->m_StartTime = start;
        m.constant->m_StopTime = stop;
        // The size must not be 0, or GetRuntimeAsset would return null. Other tests rely on this
        // exact 4096: the statistics test expects it back, and the huge-size test searches the
        // stored bytes for it.
        clip.SetRuntimeAsset(m.constant, 4096);
        return m.constant;
    }

    class AnimationClipTest : public ObjectStoredFormTest
    {
    protected:
        // Gives a named clip in its default state, which is not legacy. Tests that want the length
        // taken from the curves have to set the flag themselves.
        AnimationClip& NewClip(const char* name = "Clip")
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetName(name);
            return clip;
        }
    };
}

TEST_F(AnimationClipTest, ANewClipHasTheDefaultsAndTheRangeZeroZero)
{
    AnimationClip& clip = NewClip();
    EXPECT_EQ(60.0F, clip.GetSampleRate());
    EXPECT_EQ(0, clip.GetWrapMode());
    EXPECT_FALSE(clip.IsLegacy());
    EXPECT_FALSE(clip.GetCompressed());
    EXPECT_EQ(nullptr, clip.GetRuntimeAsset());
    // The range is cached and nothing has computed it yet, so it is still (0, 0) and not the (0,
    // 1) of a clip that was measured and found empty.
    EXPECT_EQ(std::make_pair(0.0F, 0.0F), clip.GetRange());
    // The first modification computes it: nothing gives a time, so (0, 1).
    clip.SetLegacy(true);
    // The legacy flag set above makes GetLength read the cached range, so the recomputed stop of 1
    // shows up as the length too.
    clip.ClipWasModified();
    EXPECT_EQ(std::make_pair(0.0F, 1.0F), clip.GetRange());
    EXPECT_EQ(1.0F, clip.GetLength());
}

TEST_F(AnimationClipTest, TheRangeSpansCurvesObjectKeysAndFiniteEvents)
{
    struct Case
    {
        const char* what;
        float curveStop;  // < 0: no float curve
        float objectKey;  // < 0: no object-reference curve
        float eventTime;  // NaN: no event
        std::pair<float, float> expected;
    };
    // An event time can be negative, even minus infinity, so a negative number cannot stand for
    // "no event" as it does for the other two fields. NaN can, but it does not compare equal to
    // itself, hence the isnan test below.
    const float none = std::numeric_limits<float>::quiet_NaN();
    // The loop sets 30 samples a second, so a lone object key at 2 gives a range from 2 to 2 +
    // 1/30, about 2.033. Without that extra sample the range would have no width and the object
    // would show for no time.
    const Case cases[] = {
        {"an object key at 2 shows for one sample", -1.0F, 2.0F, none, {2.0F, 2.0F + 1.0F / 30.0F}},
        {"an event after the curves extends the stop", 3.0F, -1.0F, 5.0F, {0.0F, 5.0F}},
        {"an event inside the curves changes nothing", 3.0F, -1.0F, 1.0F, {0.0F, 3.0F}},
        {"an infinite event time is ignored", 3.0F, -1.0F, kInfinity, {0.0F, 3.0F}},
        {"a minus infinite event time is ignored", 3.0F, -1.0F, -kInfinity, {0.0F, 3.0F}},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = NewClip(c.what);
        clip.SetLegacy(true);
        clip.SetSampleRate(30.0F);
        if (c.curveStop >= 0.0F)
            clip.AddFloatCurve(Line(0.0F, 0.0F, c.curveStop, 1.0F), "", 114, "value");
        // Only the key's time matters for the range, so the path, class and object reference keep
        // their defaults.
        if (c.objectKey >= 0.0F)
        {
            AnimationClip::PPtrCurve curve;
            AnimationClip::PPtrKeyframe key;
            key.time = c.objectKey;
            curve.curve.push_back(key);
            clip.GetPPtrCurves().push_back(curve);
        }
        if (!std::isnan(c.eventTime))
            clip.AddRuntimeEvent(Event(c.eventTime));
        // The object curve was pushed straight into the clip's list, which the clip cannot notice,
        // so the cached range has to be recomputed explicitly.
        clip.ClipWasModified();
        const std::pair<float, float> range = clip.GetRange();
        EXPECT_FLOAT_EQ(c.expected.first, range.first) << c.what;
        EXPECT_FLOAT_EQ(c.expected.second, range.second) << c.what;
        // Legacy length is the range's stop, not its width.
        EXPECT_FLOAT_EQ(c.expected.second, clip.GetLength()) << c.what;
    }
}

TEST_F(AnimationClipTest, MuscleClipsMeasureTheirOwnLengthUnlessLegacy)
{
    AnimationClip& clip = NewClip();
    // The curve ends at 3 while the muscle clip runs from 0.5 to 2, so the two ways of measuring
    // give different answers: 3 and 1.5.
    clip.AddFloatCurve(Line(0.0F, 0.0F, 3.0F, 1.0F), "", 114, "value");
    ClipMuscleConstant* muscle = InstallMuscleClip(clip, {anivora::animation::kMuscleStart}, 0.5F, 2.0F);
    // Called without an argument this keeps the muscle clip, as the length of 1.5 below can only
    // come from it.
    clip.ClipWasModified();
    EXPECT_FLOAT_EQ(1.5F, clip.GetLength());
    EXPECT_FLOAT_EQ(1.5F, clip.GetAverageDuration());
    // The flag alone switches GetLength from the muscle clip's width to the stop of the curve
    // range; the data is the same as before.
    clip.SetLegacy(true);
    EXPECT_FLOAT_EQ(3.0F, clip.GetLength());
    // Without a stored size there is no run-time data, whatever the pointer says.
    clip.SetRuntimeAsset(muscle, 0);
    EXPECT_EQ(nullptr, clip.GetRuntimeAsset());
    // With no run-time data to ask, the duration falls back to 0 and looping to false.
    EXPECT_EQ(0.0F, clip.GetAverageDuration());
    EXPECT_FALSE(clip.IsLooping());
}

TEST_F(AnimationClipTest, HumanMotionIsTellByMuscleNamesNotRootOrMotionNames)
{
    struct Case { const char* attribute; int classID; bool human; };
    // A curve counts as human motion only if it is on class 95 and also carries a muscle's name.
    // The third row meets both conditions, and the others each fail one of them.
    const Case cases[] = {
        {"RootT.x", 95, false}, {"MotionQ.w", 95, false}, {"Spine Front-Back", 95, true},
        {"Spine Front-Back", 114, false}, {"NotAMuscle", 95, false},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = NewClip(c.attribute);
        clip.AddFloatCurve(Line(0.0F, 0.0F, 1.0F, 1.0F), "", c.classID, c.attribute);
        EXPECT_EQ(c.human, clip.IsHumanMotion()) << c.attribute << " on " << c.classID;
    }
    // Without curves, a muscle clip's muscle binding decides.
    AnimationClip& bound = NewClip("bound");
    // This clip has no float curves to look at, so the answer has to come from the binding added
    // below.
    InstallMuscleClip(bound, {anivora::animation::kMuscleStart}, 0.0F, 1.0F);
    GenericBinding muscle;
    // Class 95 with custom type 8 marks a muscle binding; the statistics test counts the same
    // combination as a muscle curve.
    muscle.classID = 95;
    muscle.customType = 8;
    muscle.attribute = 20;
    bound.GetBindingConstant().genericBindings.push_back(muscle);
    EXPECT_TRUE(bound.IsHumanMotion());
}

TEST_F(AnimationClipTest, StatsCountBindingsByKindAndPartsByStore)
{
    AnimationClip& clip = NewClip();
    // Four slots give four dense curves. The fixture puts nothing in the stream store, which is
    // why its count stays 0 at the end.
    InstallMuscleClip(clip, {0, 1, 2, 42}, 0.0F, 1.0F);
    struct Row { uint16_t classID; uint32_t attribute; uint8_t customType; uint8_t pptr; };
    // For class 4, attributes 1 to 4 are position, rotation, scale and Euler angles. Eight
    // bindings go in, yet the counts by kind sum to seven, so one of them adds to no kind.
    const Row rows[] = {{4, 1, 0, 0}, {4, 2, 0, 0}, {4, 3, 0, 0}, {4, 4, 0, 0}, {4, 9, 0, 0}, {95, 20, 8, 0}, {114, 7, 0, 0}, {212, 0, 0, 1}};
    for (const Row& r : rows)
    {
        GenericBinding b;
        b.classID = r.classID;
        b.attribute = r.attribute;
        b.customType = r.customType;
        b.isPPtrCurve = r.pptr;
        clip.GetBindingConstant().genericBindings.push_back(b);
    }
    AnimationClipStats stats;
    clip.GetStats(stats);
    EXPECT_EQ(4096, stats.size);
    EXPECT_EQ(1, stats.positionCurves);
    EXPECT_EQ(1, stats.quaternionCurves);
    EXPECT_EQ(1, stats.scaleCurves);
    EXPECT_EQ(1, stats.eulerCurves);
    EXPECT_EQ(1, stats.muscleCurves);
    EXPECT_EQ(1, stats.genericCurves);
    EXPECT_EQ(1, stats.pptrCurves);
    // A binding counts as many curves as it has components: 3 for position, 4 for the quaternion,
    // 3 each for scale and Euler angles, then 1 each for the muscle, generic and object bindings,
    // 16 in all.
    EXPECT_EQ(3 + 4 + 3 + 3 + 3, stats.totalCurves);
    // The dense count comes from the muscle clip's own store and not from the bindings, so it need
    // not agree with the total above.
    EXPECT_EQ(4, stats.denseCurves);
    EXPECT_EQ(0, stats.streamCurves);
}

namespace
{
    // The callback is a plain function pointer without a user argument, so the count and the last
    // clip have to live outside the test.
    int s_CallbackCalls = 0;
    AnimationClip* s_CallbackClip = nullptr;
    void CountCallback(AnimationClip* clip, AnimationClip::AnimationStateList&)
    {
        s_CallbackCalls++;
        s_CallbackClip = clip;
    }
}

TEST_F(AnimationClipTest, ModifyingClearsTheRuntimeDataOnlyWhenAskedAndTellsTheCallback)
{
    AnimationClip& clip = NewClip();
    AnimationClip::DidModifyClipCallback* previous = AnimationClip::GetDidModifyClipCallback();
    AnimationClip::SetDidModifyClipCallback(&CountCallback);
    // The counter outlives a single run of the test, so it is reset here before anything reports.
    s_CallbackCalls = 0;
    InstallMuscleClip(clip, {42}, 0.0F, 1.0F);
    // Passing false recomputes and reports, but leaves the run-time data in place.
    clip.ClipWasModified(false);
    EXPECT_NE(nullptr, clip.GetRuntimeAsset());
    EXPECT_EQ(1, s_CallbackCalls);
    EXPECT_EQ(&clip, s_CallbackClip);
    // This variant drops the run-time data as well: the pointer, the stored size and the
    // allocator's memory all go together, and the callback still runs just once.
    clip.ClipWasModifiedAndUpdateMuscleRange();
    EXPECT_EQ(nullptr, clip.GetRuntimeAsset());
    EXPECT_TRUE(clip.GetClipAllocator().IsEmpty());
    EXPECT_EQ(0u, clip.GetMuscleClipSize());
    EXPECT_EQ(2, s_CallbackCalls);
    // Sample rate changes report nothing; quaternion continuity tells only the callback.
    clip.SetSampleRate(24.0F);
    EXPECT_EQ(2, s_CallbackCalls);
    clip.EnsureQuaternionContinuity();
    EXPECT_EQ(3, s_CallbackCalls);
    // The callback is shared by all clips, so the earlier one is put back to keep later tests from
    // counting here.
    AnimationClip::SetDidModifyClipCallback(previous);
}

TEST_F(AnimationClipTest, AZeroOrNegativeSampleRateIsRefusedWithALogLine)
{
    AnimationClip& clip = NewClip();
    // The last rate is above 0 and still refused, so the check compares against a small threshold
    // and not against 0 itself.
    for (float rate : {0.0F, -5.0F, 0.000001F})
    {
        LogCapture log;
        clip.SetSampleRate(rate);
        EXPECT_NE(std::string::npos, log.Text().find("Framerate of 0 or less is not allowed")) << rate;
    }
    // None of the three refused calls changed the rate; it is still the default.
    EXPECT_EQ(60.0F, clip.GetSampleRate());
}

// --- The stored form ---

namespace
{
    // Puts one entry in each curve list, plus an event, and returns the same clip so that the call
    // can wrap NewClip. ExpectConfigured checks these values one by one, so a change here needs
    // the matching change there.
    AnimationClip& Configure(AnimationClip& clip)
    {
        clip.SetLegacy(true);
        clip.SetWrapMode(2);
        clip.SetSampleRate(30.0F);
        clip.SetBounds(AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6)));
        AnimationCurveQuat rotation;
        rotation.AddKey(AnimationCurveQuat::Keyframe(0.0F, Quaternionf(0, 0, 0, 1)));
        // A quarter turn about y: the sine and cosine of half the angle, 45 degrees, are both
        // 0.7071068.
        rotation.AddKey(AnimationCurveQuat::Keyframe(1.0F, Quaternionf(0, 0.7071068F, 0, 0.7071068F)));
        clip.AddQuaternionCurve(rotation, "Root/Arm");
        AnimationCurveVec3 position;
        position.AddKey(AnimationCurveVec3::Keyframe(0.5F, Vector3f(1, 2, 3)));
        clip.AddPositionCurve(position, "Root");
        // Scale and Euler angles reuse the position curve. Each goes to a different path, and
        // ExpectConfigured checks only that one record of each comes back.
        clip.AddScaleCurve(position, "Root/Leg");
        clip.AddEulerCurve(position, "Root/Head");
        clip.AddFloatCurve(Line(0.0F, 1.0F, 2.0F, 3.0F), "Root", 114, "m_Speed");
        AnimationClip::PPtrCurve objects;
        objects.path = "Root";
        objects.attribute = "m_Sprite";
        objects.classID = 212;
        AnimationClip::PPtrKeyframe key;
        key.time = 0.25F;
        objects.curve.push_back(key);
        clip.GetPPtrCurves().push_back(objects);
        AnimationEvent event = Event(0.75F, "OnStep");
        event.stringParameter = "left";
        event.floatParameter = 2.5F;
        event.intParameter = -3;
        event.messageOptions = 1;
        clip.AddRuntimeEvent(event);
        return clip;
    }

    // A failed ASSERT leaves only this function and not the test that called it, so a caller goes
    // on with its own checks. The ASSERTs on the sizes guard the element accesses that follow
    // them.
    void ExpectConfigured(AnimationClip& read)
    {
        EXPECT_TRUE(read.IsLegacy());
        EXPECT_EQ(2, read.GetWrapMode());
        EXPECT_EQ(30.0F, read.GetSampleRate());
        EXPECT_EQ(Vector3f(1, 2, 3), read.GetBounds().GetCenter());
        ASSERT_EQ(1u, read.GetRotationCurves().size());
        EXPECT_STREQ("Root/Arm", read.GetRotationCurves()[0].path.c_str());
        ASSERT_EQ(2, read.GetRotationCurves()[0].curve.GetKeyCount());
        EXPECT_FLOAT_EQ(0.7071068F, read.GetRotationCurves()[0].curve.GetKey(1).value.y);
        ASSERT_EQ(1u, read.GetPositionCurves().size());
        EXPECT_EQ(Vector3f(1, 2, 3), read.GetPositionCurves()[0].curve.GetKey(0).value);
        EXPECT_EQ(1u, read.GetScaleCurves().size());
        EXPECT_EQ(1u, read.GetEulerCurves().size());
        ASSERT_EQ(1u, read.GetFloatCurves().size());
        EXPECT_STREQ("m_Speed", read.GetFloatCurves()[0].attribute.c_str());
        EXPECT_EQ(114, read.GetFloatCurves()[0].classID);
        ASSERT_EQ(1u, read.GetPPtrCurves().size());
        EXPECT_EQ(0.25F, read.GetPPtrCurves()[0].curve[0].time);
        ASSERT_EQ(1u, read.GetEvents().size());
        const AnimationEvent& event = read.GetEvents()[0];
        EXPECT_EQ(0.75F, event.time);
        EXPECT_STREQ("OnStep", event.functionName.c_str());
        EXPECT_STREQ("left", event.stringParameter.c_str());
        EXPECT_EQ(2.5F, event.floatParameter);
        EXPECT_EQ(-3, event.intParameter);
        EXPECT_EQ(1, event.messageOptions);
    }
}

TEST_F(AnimationClipTest, StoredFormRoundTripsInBothByteOrdersAndThroughTypeTrees)
{
    struct Case { bool typeTrees; bool bigEndian; };
    // Three of the four combinations are covered; type trees are tried in little-endian order
    // only.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}})
    {
        AnimationClip& clip = Configure(NewClip("Stored"));
        // Configure marks the clip legacy, yet the muscle clip is stored along with the curves, so
        // one round trip covers both.
        InstallMuscleClip(clip, {0, 1, 42}, 0.0F, 1.0F);
        GenericBinding binding;
        binding.path = 0x1234;
        binding.attribute = 1;
        binding.classID = 4;
        clip.GetBindingConstant().genericBindings.push_back(binding);
        AnimationClip& read = RoundTrip(clip, c.typeTrees, c.bigEndian);
        SCOPED_TRACE(testing::Message() << "type trees " << c.typeTrees << ", big-endian " << c.bigEndian);
        ExpectConfigured(read);
        ASSERT_NE(nullptr, read.GetRuntimeAsset());
        EXPECT_EQ(3, anivora::animation::GetClipCurveCount(*read.GetRuntimeAsset()));
        // Slots are numbered in the order they were listed: 0, 1 and 42 become curves 0, 1 and 2,
        // so the entry for slot 42 must read 2.
        EXPECT_EQ(2, read.GetRuntimeAsset()->m_IndexArray[42]);
        ASSERT_EQ(1u, read.GetBindingConstant().genericBindings.size());
        EXPECT_EQ(0x1234u, read.GetBindingConstant().genericBindings[0].path);
        EXPECT_EQ(4, read.GetBindingConstant().genericBindings[0].classID);
    }
}

TEST_F(AnimationClipTest, AGenericBindingIsStoredAs24Bytes)
{
    KorviEngine::Animation::AnimationClipBindingConstant constant;
    GenericBinding binding;
    binding.path = 0x11223344;
    binding.attribute = 7;
    // This value needs all 16 bits and has the top one set, so a narrower field or a signed
    // conversion would show.
    binding.classID = 0xBEEF;
    binding.customType = 8;
    binding.isPPtrCurve = 1;
    constant.genericBindings.push_back(binding);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    WriteValueAndTree(constant, "AnimationClipBindingConstant", 0, bytes, tree);
    // Two counts, one binding.
    ASSERT_EQ(4u + 24u + 4u, bytes.size());
    uint32_t path;
    // The binding starts after the 4-byte count. Within it the path is at offset 0, the class at
    // 20, the custom type at 22 and the object flag at 23, which ends the 24 bytes. Values are
    // copied out because the buffer gives no promise of alignment for wider types.
    std::memcpy(&path, &bytes[4], 4);
    EXPECT_EQ(0x11223344u, path);
    uint16_t classID;
    std::memcpy(&classID, &bytes[4 + 20], 2);
    EXPECT_EQ(0xBEEF, classID);
    EXPECT_EQ(8, bytes[4 + 22]);
    EXPECT_EQ(1, bytes[4 + 23]);
}

TEST_F(AnimationClipTest, WritingAClipWithoutRuntimeDataGivesItAnEmptyOne)
{
    AnimationClip& clip = NewClip();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Writing changes the clip itself: one without run-time data is given an empty muscle clip
    // object, so that there is something to store.
    WriteObjectToVector(clip, bytes);
    EXPECT_TRUE(clip.HasMuscleClipObject());
    AnimationClip& read = Make<AnimationClip>();
    ASSERT_TRUE(ReadObjectFromVector(read, bytes));
    // An empty run-time clip with an empty layout, of size 0: nothing to play.
    ASSERT_TRUE(read.HasMuscleClipObject());
    // Having the object and having something to play are separate questions. The stored size is 0,
    // so GetRuntimeAsset returns null although the allocator holds the empty clip.
    EXPECT_EQ(nullptr, read.GetRuntimeAsset());
    EXPECT_FALSE(read.GetClipAllocator().IsEmpty());
}

TEST_F(AnimationClipTest, CompressedRotationCurvesAreStoredPackedUnlessTheFlagDropsThem)
{
    struct Case { bool compressed; int flags; size_t rotations; };
    // Only a compressed clip written with the flag loses its rotations. Without compression the
    // rotations are in the ordinary list, which the flag does not touch.
    const Case cases[] = {{true, 0, 1}, {true, 0x2000000, 0}, {false, 0, 1}, {false, 0x2000000, 1}};
    for (const Case& c : cases)
    {
        AnimationClip& clip = Configure(NewClip("Compressed"));
        clip.SetCompressed(c.compressed);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        WriteObjectToVector(clip, bytes, c.flags);
        AnimationClip& read = Make<AnimationClip>();
        // The same flags go to the write and the read, so that both sides agree on how the
        // rotation curves are laid out.
        ASSERT_TRUE(ReadObjectFromVector(read, bytes, c.flags)) << c.compressed << " " << c.flags;
        EXPECT_EQ(c.rotations, read.GetRotationCurves().size()) << c.compressed << " " << c.flags;
        if (c.rotations == 1)
        {
            ASSERT_EQ(2, read.GetRotationCurves()[0].curve.GetKeyCount());
            EXPECT_STREQ("Root/Arm", read.GetRotationCurves()[0].path.c_str());
            // Packing rotations loses precision, so the compressed rows need a tolerance, while
            // paths and key counts must come back exactly.
            EXPECT_NEAR(0.7071068F, read.GetRotationCurves()[0].curve.GetKey(1).value.y, 0.01F);
        }
        // Only rotation curves are packed, so the position curve survives in all four rows.
        EXPECT_EQ(1u, read.GetPositionCurves().size());
    }
    // Not compressed: the packed list is still written, with a count of 0,
    // so the stream is the same as with the flag.
    AnimationClip& plain = Configure(NewClip("Plain"));
    dynamic_array<uint8_t> a(kMemTempAlloc), b(kMemTempAlloc);
    WriteObjectToVector(plain, a, 0);
    WriteObjectToVector(plain, b, 0x2000000);
    EXPECT_EQ(a.size(), b.size());
}

TEST_F(AnimationClipTest, CompressingNegativeTimeKeysLogsOnce)
{
    AnimationClip& clip = NewClip("Early");
    // Both curves get a key at -1, so a message logged for each curve instead of for the clip
    // would show up twice.
    for (int i = 0; i < 2; i++)
    {
        AnimationCurveQuat rotation;
        rotation.AddKey(AnimationCurveQuat::Keyframe(-1.0F, Quaternionf(0, 0, 0, 1)));
        rotation.AddKey(AnimationCurveQuat::Keyframe(1.0F, Quaternionf(0, 0, 0, 1)));
        clip.AddQuaternionCurve(rotation, core::string(i == 0 ? "BoneA" : "BoneB"));
    }
    AnimationClip::CompressedCurves packed;
    LogCapture log;
    clip.CompressCurves(packed);
    // The early keys cause a message but no curve is left out: both are packed.
    EXPECT_EQ(2u, packed.size());
    const std::string text = log.Text();
    const std::string message = "Animation Clip Early contains negative time keys.";
    const size_t first = text.find(message);
    ASSERT_NE(std::string::npos, first) << text;
    // Searching again from just past the first hit finds a second copy if there is one, so no hit
    // means that the message was logged once.
    EXPECT_EQ(std::string::npos, text.find(message, first + 1)) << text;
}

namespace
{
    // Older stored clips, as their files have them (only the fields that matter).
    typedef AnimationClip::FloatCurve StoredFloatCurve;

    // Writes a clip in the layout of an earlier version, under the type name AnimationClip, so
    // that the real class can read it by field name. The members decide which version is written
    // and whether the animation type is present at all.
    struct OldClip
    {
        DECLARE_SERIALIZE(AnimationClip)
        int version = 5;
        bool withAnimationType = true;
        int32_t animationType = 2;
        bool legacy = true;
        std::vector<StoredFloatCurve> floatCurves;
        OldClip() {}
    };

    template<class TransferFunction>
    void OldClip::Transfer(TransferFunction& transfer)
    {
        // The version is taken from the object, so this one struct can stand for versions 4, 5 and
        // 6.
        transfer.SetVersion(version);
        core::string name("Old");
        transfer.Transfer(name, "m_Name");
        // Leaving the field out is different from storing 0: a version 5 clip without it is read
        // as legacy.
        if (withAnimationType)
            transfer.Transfer(animationType, "m_AnimationType");
        transfer.Transfer(legacy, "m_Legacy");
        // The flag before this is a single byte, so the stream is padded before the list and its
        // count.
        transfer.Align();
        transfer.Transfer(floatCurves, "m_FloatCurves");
    }
}

TEST_F(AnimationClipTest, OlderStoredFormsConvertTheirAnimationTypeAndRootNames)
{
    struct Case
    {
        const char* what;
        int version;
        bool withAnimationType;
        int32_t animationType;
        bool storedLegacy;
        const char* attribute;
        bool expectLegacy;
        const char* expectAttribute;
    };
    // In the version 5 rows with a type, the stored flag contradicts the type, which shows that
    // the type wins: type 2 turns a stored true into false and type 1 turns a stored false into
    // true. Version 6 has the same type 2 but keeps its stored true.
    const Case cases[] = {
        {"v5 without an animation type is legacy", 5, false, 0, false, "RootT.x", true, "RootT.x"},
        {"v5 with animation type 2 is not legacy", 5, true, 2, true, "RootT.x", false, "RootT.x"},
        {"v5 with animation type 1 is legacy", 5, true, 1, false, "RootT.x", true, "RootT.x"},
        {"v6 keeps its own flag", 6, true, 2, true, "MotionT.x", true, "MotionT.x"},
        {"v4 generic renames the motion curves", 4, true, 2, false, "MotionQ.w", false, "RootQ.w"},
        {"v4 humanoid keeps them", 4, true, 2, false, "MotionT.x", false, "MotionT.x"},
    };
    for (const Case& c : cases)
    {
        OldClip old;
        old.version = c.version;
        old.withAnimationType = c.withAnimationType;
        old.animationType = c.animationType;
        old.legacy = c.storedLegacy;
        StoredFloatCurve curve;
        curve.classID = 95;
        curve.attribute = c.attribute;
        curve.curve = Line(0.0F, 0.0F, 1.0F, 1.0F);
        old.floatCurves.push_back(curve);
        // The case's text is more than a label here: the word "humanoid" in it adds the second
        // curve. Rewording that row without the word would turn it into a generic clip and change
        // the expected name.
        if (std::string(c.what).find("humanoid") != std::string::npos)
        {
            // This curve has no keys. Its class and muscle name are enough to make the clip count
            // as human motion, which is what keeps the motion names from being changed.
            StoredFloatCurve muscle;
            muscle.classID = 95;
            muscle.attribute = "Spine Front-Back";
            old.floatCurves.push_back(muscle);
        }
        AnimationClip& clip = Make<AnimationClip>();
        ReadStoredThroughSafeReader(old, clip);
        EXPECT_EQ(c.expectLegacy, clip.IsLegacy()) << c.what;
        ASSERT_FALSE(clip.GetFloatCurves().empty()) << c.what;
        // The curve under test was pushed first, so it is entry 0 even in the row with the added
        // muscle curve.
        EXPECT_STREQ(c.expectAttribute, clip.GetFloatCurves()[0].attribute.c_str()) << c.what;
    }
}

TEST_F(AnimationClipTest, AnOldValueLayoutBecomesGenericBindings)
{
    // PositionX/Y/Z, QuaternionX/Y/Z/W and one parameter: three bindings.
    AnimationClip& clip = NewClip();
    ClipMuscleConstant* muscle = InstallMuscleClip(clip, {0}, 0.0F, 1.0F);
    // The layout comes from the clip's own allocator because the muscle clip will refer to it and
    // both must live equally long.
    anivora::memory::ChainedAllocator& allocator = clip.GetClipAllocator();
    anivora::ValueArrayConstant* layout = allocator.Construct<anivora::ValueArrayConstant>(4);
    ASSERT_NE(nullptr, layout);
    const anivora::eString kinds[] = {anivora::ePositionX, anivora::ePositionY, anivora::ePositionZ, anivora::eQuaternionX,
                                      anivora::eQuaternionY, anivora::eQuaternionZ, anivora::eQuaternionW};
    anivora::ValueConstant entry;
    ASSERT_TRUE(anivora::AllocateLinkedArray(layout->m_ValueArray, 8, entry, 4, allocator));
    layout->m_Count = 8;
    // The seven transform components share one ID, which becomes the path of the bindings made
    // from them, while the type tells which component each entry is.
    for (int i = 0; i < 7; i++)
    {
        layout->m_ValueArray[i].m_ID = 0xAB;
        layout->m_ValueArray[i].m_TypeID = anivora::CRCKey(kinds[i]);
    }
    // This type is none of the seven kinds above, so the entry is taken as a parameter: its ID
    // becomes the attribute of a class 95 binding and the path is 0.
    layout->m_ValueArray[7].m_ID = 0x5151;
    layout->m_ValueArray[7].m_TypeID = 0x77;
    ASSERT_TRUE(muscle->m_Clip->m_Binding.Set(layout));

    // The clip has no generic bindings of its own, so those found after the trip were made from
    // the layout while reading.
    AnimationClip& read = RoundTrip(clip, true);
    const dynamic_array<GenericBinding>& bindings = read.GetBindingConstant().genericBindings;
    // Three position entries fold into one binding and four rotation entries into another, and the
    // parameter makes the third, so 3 + 4 + 1 entries give 3 bindings.
    ASSERT_EQ(3u, bindings.size());
    EXPECT_EQ(1u, bindings[0].attribute);
    EXPECT_EQ(4, bindings[0].classID);
    EXPECT_EQ(0xABu, bindings[0].path);
    EXPECT_EQ(2u, bindings[1].attribute);
    EXPECT_EQ(95, bindings[2].classID);
    EXPECT_EQ(0x5151u, bindings[2].attribute);
    EXPECT_EQ(0u, bindings[2].path);
}

TEST_F(AnimationClipTest, ADamagedMuscleClipIsDroppedWithOneErrorAndTheCurvesStillWork)
{
    struct Case { const char* what; int damage; const char* message; };
    // The muscle clip below has two curves. The rows point slot 60 at curve 9, claim five more
    // frames than the dense store has samples for, and give value deltas for one curve instead of
    // two.
    const Case cases[] = {
        {"an index past the curves", 0, "slot 60 names curve 9"},
        {"a dense store shorter than frames x curves", 1, "dense"},
        {"value deltas for fewer curves", 2, "value deltas"},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = Configure(NewClip("Damaged"));
        // The curves from Configure stay next to the muscle clip, so the end of the loop can check
        // that losing one does not cost the other.
        ClipMuscleConstant* muscle = InstallMuscleClip(clip, {42, 43}, 0.0F, 1.0F);
        if (c.damage == 0)
            muscle->m_IndexArray[60] = 9;
        else if (c.damage == 1)
            muscle->m_Clip->m_DenseClip.m_FrameCount += 5;
        else
            muscle->m_ValueArrayDeltaCount = 1;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        WriteObjectToVector(clip, bytes);
        AnimationClip& read = Make<AnimationClip>();
        read.SetName("Damaged");
        // Capturing starts after the write, so the messages counted below come from reading only.
        LogCapture log;
        ReadObjectFromVector(read, bytes);
        EXPECT_EQ(nullptr, read.GetRuntimeAsset()) << c.what;
        // Dropping the muscle clip also frees what had already been read into the allocator; a
        // null pointer alone would not show that.
        EXPECT_TRUE(read.GetClipAllocator().IsEmpty()) << c.what;
        // Counting the quoted name makes sure that one damaged clip gives one error, not one for
        // each check that fails.
        EXPECT_EQ(1u, log.Count("'Damaged'")) << c.what << ": " << log.Text();
        EXPECT_NE(std::string::npos, log.Text().find("Damaged")) << log.Text();
        EXPECT_NE(std::string::npos, log.Text().find(c.message)) << log.Text();
        // The legacy curves are all there.
        EXPECT_EQ(1u, read.GetRotationCurves().size()) << c.what;
        EXPECT_EQ(1u, read.GetFloatCurves().size()) << c.what;
    }
}

TEST_F(AnimationClipTest, AHugeStoredMuscleClipSizeReservesNothingUpFront)
{
    AnimationClip& clip = NewClip("Huge");
    InstallMuscleClip(clip, {42}, 0.0F, 1.0F);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(clip, bytes);
    // The size field sits just before the muscle clip: find the 4096 written there.
    const uint32_t written = 4096;
    size_t at = bytes.size();
    // The scan moves a byte at a time and stops four bytes before the end, so the compare stays
    // inside the buffer. The first match is taken, which works because this clip has no curves or
    // events of its own whose data could come earlier.
    for (size_t i = 0; i + 4 <= bytes.size(); i++)
        if (std::memcmp(&bytes[i], &written, 4) == 0)
        {
            at = i;
            break;
        }
    // Without a match, at still equals the size, and the patch below would write past the end.
    ASSERT_LT(at, bytes.size());
    // 64 shifted left by 20 is 67,108,864 bytes, while the data that follows is still the small
    // one-curve clip.
    const uint32_t huge = 64u << 20;  // within the reserved range, far above any clip
    std::memcpy(&bytes[at], &huge, 4);
    AnimationClip& read = Make<AnimationClip>();
    ASSERT_TRUE(ReadObjectFromVector(read, bytes));
    // The claimed size does not decide what is read: the real data follows it unchanged, so the
    // clip still loads with its single curve.
    ASSERT_NE(nullptr, read.GetRuntimeAsset());
    EXPECT_EQ(1, anivora::animation::GetClipCurveCount(*read.GetRuntimeAsset()));
    // A few default-sized blocks, not a block of the stored size.
    EXPECT_LE(read.GetClipAllocator().GetBlockCount(), 8u);
    EXPECT_LE(read.GetClipAllocator().GetCurrentBlockRoom(), size_t(anivora::memory::ChainedAllocator::kDefaultBlockSize));
}

TEST_F(AnimationClipTest, AnObjectCurveIndexPastTheMappingDropsTheMuscleClip)
{
    AnimationClip& clip = NewClip("Objects");
    ClipMuscleConstant* muscle = InstallMuscleClip(clip, {42}, 0.0F, 1.0F);
    // One constant curve holding object index 3, with one mapping entry.
    anivora::animation::Clip& runtime = *muscle->m_Clip;
    // The dense store already holds curve 0, so this constant curve becomes curve 1, the number
    // the expected message names.
    ASSERT_TRUE(anivora::animation::CreateConstantClip(runtime.m_ConstantClip, 1, clip.GetClipAllocator()));
    runtime.m_ConstantClip.data[0] = 3.0F;
    // There are two curves now, so the value deltas must grow to two as well. Otherwise the clip
    // would be dropped for its deltas before the object index could matter.
    ASSERT_TRUE(anivora::AllocateLinkedArray(muscle->m_ValueArrayDelta, 2, anivora::animation::ValueDelta(), 4, clip.GetClipAllocator()));
    muscle->m_ValueArrayDeltaCount = 2;
    GenericBinding slot;
    slot.classID = 95;
    slot.customType = 8;
    GenericBinding sprite;
    sprite.classID = 212;
    sprite.isPPtrCurve = 1;
    // The order of the two pushes matters: bindings are matched to curves in sequence, so the
    // muscle binding takes dense curve 0 and the object binding takes constant curve 1.
    clip.GetBindingConstant().genericBindings.push_back(slot);
    clip.GetBindingConstant().genericBindings.push_back(sprite);
    // With one entry the only valid index is 0, and the curve asks for 3.
    clip.GetBindingConstant().pptrCurveMapping.push_back(PPtr<Object>());
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    WriteObjectToVector(clip, bytes);
    AnimationClip& read = Make<AnimationClip>();
    {
        LogCapture log;
        ReadObjectFromVector(read, bytes);
        EXPECT_NE(std::string::npos, log.Text().find("object curve 1 names entry 3 of 1")) << log.Text();
    }
    EXPECT_EQ(nullptr, read.GetRuntimeAsset());
    // With a mapping of four entries the same clip is fine.
    clip.GetBindingConstant().pptrCurveMapping.resize_initialized(4, PPtr<Object>());
    WriteObjectToVector(clip, bytes);
    AnimationClip& good = Make<AnimationClip>();
    ReadObjectFromVector(good, bytes);
    EXPECT_NE(nullptr, good.GetRuntimeAsset());
}

TEST_F(AnimationClipTest, UsersAreLinkedBothWaysAndUnlinkedAtCleanup)
{
    AnimationClip& clip = NewClip("Walk");
    AnimationClip& user = NewClip("User");
    // One call links both sides: the clip's list and the user's list each gain an entry.
    clip.AddObjectUser(user.GetUserList());
    EXPECT_EQ(1, clip.GetUserList().GetSize());
    EXPECT_EQ(1, user.GetUserList().GetSize());
    // Renaming to the same name or a new one keeps the links.
    clip.SetName("Walk");
    clip.SetName("Run");
    EXPECT_STREQ("Run", clip.GetName());
    // Cleanup must clear the user's side too, or the user would keep a link to a clip that is
    // going away.
    clip.MainThreadCleanup();
    EXPECT_EQ(0, clip.GetUserList().GetSize());
    EXPECT_EQ(0, user.GetUserList().GetSize());
}

// Writes the seeds of fuzz/AnimationClipFuzzer from the demo's clip, a
// configured clip with a muscle clip, and older stored forms with their
// own trees (run with KORVI_FUZZ_SEED_DIR=fuzz --gtest_also_run_disabled_tests).
TEST_F(AnimationClipTest, DISABLED_WriteFuzzSeeds)
{
    const char* target = "AnimationClipFuzzer";
    AnimationClip& demo = Configure(NewClip("Seed"));
    // Seeds without a tree of their own pass 0 and an empty tree; those that carry one pass 0x80.
    WriteFuzzSeedForTests(target, "legacy", 0, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(demo));
    AnimationClip& muscle = Configure(NewClip("SeedMuscle"));
    // Configure marks the clip legacy, so the flag is taken off again to make the muscle clip the
    // one that counts.
    muscle.SetLegacy(false);
    InstallMuscleClip(muscle, {0, 1, 2, 42, 43}, 0.0F, 1.0F);
    GenericBinding binding;
    binding.classID = 4;
    binding.attribute = 1;
    muscle.GetBindingConstant().genericBindings.push_back(binding);
    WriteFuzzSeedForTests(target, "muscle", 0, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(muscle));
    WriteFuzzSeedForTests(target, "muscle-own-tree", 0x80, TreeBlobForTests(muscle), StoredBytesForTests(muscle));
    AnimationClip& compressed = Configure(NewClip("SeedCompressed"));
    compressed.SetCompressed(true);
    WriteFuzzSeedForTests(target, "compressed", 0, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(compressed));
    for (int version : {4, 5})
    {
        OldClip old;
        old.version = version;
        // The version 5 seed carries the animation type, with its default of 2, and the version 4
        // seed leaves it out, so the two seeds take different conversion paths.
        old.withAnimationType = version == 5;
        StoredFloatCurve curve;
        curve.classID = 95;
        curve.attribute = "MotionT.x";
        old.floatCurves.push_back(curve);
        WriteFuzzSeedWithTreeForTests(target, "v" + std::to_string(version), 0x80, old, "AnimationClip");
    }
}
