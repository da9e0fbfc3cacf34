// Editing a clip's curves by property path: the kind table (rotation,
// Euler, position and scale for the transform classes 4 and 224, position
// for 4 only, float curves otherwise), merging components into one record,
// the refusals and their exact texts, silent removal of an absent float
// curve, GetCurve's component delivery, and cutting sub-clips.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // Builds a curve of two keys. The default values 2 and 5 differ from the 0 and 1 that unset
    // position and scale components get, so a test can tell a component it set from one that was
    // filled in.
    AnimationCurve Ramp(float t0, float t1, float v0 = 2.0F, float v1 = 5.0F)
    {
        AnimationCurve curve;
        curve.AddKey(AnimationCurve::Keyframe(t0, v0));
        curve.AddKey(AnimationCurve::Keyframe(t1, v1));
        return curve;
    }

    class AnimationClipCurves : public ObjectStoredFormTest
    {
    protected:
        // Makes a new clip on each call, already marked legacy, because SetCurve refuses to work
        // at run time on a clip without that flag. The refusal test therefore builds its first
        // clip with Make instead.
        AnimationClip& Legacy()
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetName("Edited");
            clip.SetLegacy(true);
            return clip;
        }
        const PPtr<MonoScript> noScript;
    };
}

TEST_F(AnimationClipCurves, TheKindTableSendsEachPropertyToItsList)
{
    struct Case
    {
        int classID;
        const char* attribute;
        // The expected length of each curve list after one SetCurve call. Each row holds a single
        // 1, so a curve that landed in the wrong list, or in two lists, fails the row.
        size_t rotation, euler, position, scale, floats;
    };
    // Both spellings of the names appear, with and without the m_ prefix. The class is weighed
    // together with the name: m_LocalRotation.x is a rotation on class 4 but a plain float curve
    // on class 114.
    const Case cases[] = {
        {4, "m_LocalRotation.x", 1, 0, 0, 0, 0}, {224, "localRotation.w", 1, 0, 0, 0, 0},
        {4, "m_LocalEulerAnglesHint.y", 0, 1, 0, 0, 0}, {224, "localEulerAngles.z", 0, 1, 0, 0, 0},
        {4, "m_LocalPosition.y", 0, 0, 1, 0, 0}, {4, "localPosition.x", 0, 0, 1, 0, 0},
        {224, "m_LocalPosition.y", 0, 0, 0, 0, 1},  // a rect transform's position is a float curve
        {4, "m_LocalScale.z", 0, 0, 0, 1, 0}, {224, "localScale.x", 0, 0, 0, 1, 0},
        {114, "m_LocalRotation.x", 0, 0, 0, 0, 1}, {23, "material._Color.r", 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases)
    {
        // Each row needs a fresh clip, since the sizes below count everything the clip holds and
        // not just the last curve added.
        AnimationClip& clip = Legacy();
        AnimationCurve curve = Ramp(0.0F, 1.0F);
        clip.SetCurve("Body", c.classID, noScript, c.attribute, &curve);
        EXPECT_EQ(c.rotation, clip.GetRotationCurves().size()) << c.classID << " " << c.attribute;
        EXPECT_EQ(c.euler, clip.GetEulerCurves().size()) << c.classID << " " << c.attribute;
        EXPECT_EQ(c.position, clip.GetPositionCurves().size()) << c.classID << " " << c.attribute;
        EXPECT_EQ(c.scale, clip.GetScaleCurves().size()) << c.classID << " " << c.attribute;
        EXPECT_EQ(c.floats, clip.GetFloatCurves().size()) << c.classID << " " << c.attribute;
        // The update flag recomputes the range at once.
        EXPECT_FLOAT_EQ(1.0F, clip.GetRange().second) << c.attribute;
    }
}

TEST_F(AnimationClipCurves, ComponentsMergeIntoOneRecordWithTheOthersDefaulted)
{
    AnimationClip& clip = Legacy();
    AnimationCurve y = Ramp(0.0F, 1.0F);
    clip.SetCurve("Arm", 4, noScript, "m_LocalPosition.y", &y);
    ASSERT_EQ(1u, clip.GetPositionCurves().size());
    const AnimationCurveVec3& position = clip.GetPositionCurves()[0].curve;
    ASSERT_EQ(2, position.GetKeyCount());
    // Only y was given, so the merged record takes its key times from the y curve and holds 0 for
    // x and z at both of them.
    for (int k = 0; k < 2; k++)
    {
        EXPECT_EQ(0.0F, position.GetKey(k).value.x);
        EXPECT_EQ(0.0F, position.GetKey(k).value.z);
    }
    EXPECT_EQ(5.0F, position.GetKey(1).value.y);

    AnimationCurve x = Ramp(0.0F, 1.0F, 3.0F, 4.0F);
    clip.SetCurve("Leg", 4, noScript, "localScale.x", &x);
    // The path "Leg" already has a scale record from the call above, so this call fills in its y
    // instead of adding a second record. Key 1 then reads (4, 5, 1): x from the 3 to 4 ramp, y
    // from the 2 to 5 ramp, and z never set.
    clip.SetCurve("Leg", 4, noScript, "localScale.y", &y);
    ASSERT_EQ(1u, clip.GetScaleCurves().size());
    const AnimationCurveVec3& scale = clip.GetScaleCurves()[0].curve;
    EXPECT_EQ(4.0F, scale.GetKey(1).value.x);
    EXPECT_EQ(5.0F, scale.GetKey(1).value.y);
    // An unset scale component defaults to 1, unlike position's 0, so a clip that animates only
    // some axes does not flatten the object along the others.
    EXPECT_EQ(1.0F, scale.GetKey(1).value.z);
}

TEST_F(AnimationClipCurves, RefusalsAreLoggedWithTheirExactTexts)
{
    AnimationCurve curve = Ramp(0.0F, 1.0F);
    {
        // Made without Legacy(), so the flag is still off and the call below has to be refused.
        AnimationClip& clip = Make<AnimationClip>();
        LogCapture log;
        clip.SetCurve("A", 4, noScript, "m_LocalPosition.x", &curve);
        EXPECT_NE(std::string::npos, log.Text().find("Can't use AnimationClip::SetCurve at Runtime on non Legacy AnimationClips"));
        // A refusal must leave the clip as it was, not just log.
        EXPECT_TRUE(clip.GetPositionCurves().empty());
    }
    AnimationClip& clip = Legacy();
    // With remove set, the loop passes a null curve, which is how SetCurve is asked to delete.
    struct Case { int classID; const char* attribute; bool remove; const char* text; };
    // The removal rows name a single component. One record holds all components of a path
    // together, so only the whole record can go, and the text tells the caller which property name
    // to use for that.
    const Case cases[] = {
        {-1, "m_LocalPosition.x", false, "Can't assign curve because the type does not inherit from Component."},
        {4, "m_LocalPosition.q", false, "Can't assign curve because m_LocalPosition.q is not a valid Transform property."},
        {4, "m_LocalRotation.x", true,
         "Can't remove individual animation rotation curve m_LocalRotation.x you must remove the entire animation curve with m_LocalRotation."},
        {4, "localEulerAngles.y", true,
         "Can't remove individual rotation animation curve localEulerAngles.y you must remove the entire animation curve with m_LocalEuler."},
        {4, "m_LocalPosition.z", true,
         "Can't remove individual position animation curve m_LocalPosition.z you must remove the entire animation curve with m_LocalPosition."},
        {4, "m_LocalScale.x", true,
         "Can't remove individual scale animation curve m_LocalScale.x you must remove the entire animation curve with m_LocalScale."},
    };
    // The clip holds none of these curves, so the removal rows also show that the refusal depends
    // on the property name alone and not on a record being found.
    for (const Case& c : cases)
    {
        LogCapture log;
        clip.SetCurve("Body", c.classID, noScript, c.attribute, c.remove ? nullptr : &curve);
        EXPECT_NE(std::string::npos, log.Text().find(c.text)) << log.Text();
    }
}

TEST_F(AnimationClipCurves, RemovingWholeRecordsAndAbsentFloatCurves)
{
    AnimationClip& clip = Legacy();
    AnimationCurve curve = Ramp(0.0F, 2.0F);
    // The x and w calls share one path and so make one rotation record, which the removal below
    // has to delete as a whole.
    clip.SetCurve("Head", 4, noScript, "m_LocalRotation.x", &curve);
    clip.SetCurve("Head", 4, noScript, "m_LocalRotation.w", &curve);
    ASSERT_EQ(1u, clip.GetRotationCurves().size());
    {
        LogCapture log;
        // A null curve together with a property name that has no component suffix removes the
        // complete record. This is the form the refusal texts point to.
        clip.SetCurve("Head", 4, noScript, "m_LocalRotation", nullptr);
        EXPECT_TRUE(clip.GetRotationCurves().empty());
        // A whole-curve removal of a path without a record is silent too.
        clip.SetCurve("Nobody", 4, noScript, "localPosition", nullptr);
        EXPECT_EQ("", log.Text());
    }
    clip.SetCurve("Body", 114, noScript, "speed", &curve);
    // Brings the cached range up to date before it is copied; with the rotation record gone, the
    // speed curve alone gives it the stop of 2.
    clip.ClipWasModified();
    const std::pair<float, float> before = clip.GetRange();
    int calls = 0;
    AnimationClip::DidModifyClipCallback* previous = AnimationClip::GetDidModifyClipCallback();
    // The callback is a plain function pointer, so the lambda below can capture nothing. It
    // reaches the local counter through this static pointer, which is valid only while the test
    // runs.
    static int* s_Calls;
    s_Calls = &calls;
    AnimationClip::SetDidModifyClipCallback([](AnimationClip*, AnimationClip::AnimationStateList&) { (*s_Calls)++; });
    {
        LogCapture log;
        // The clip has no float curve named "other", so there is nothing to delete: no log line,
        // no callback, and the speed curve stays.
        clip.SetCurve("Body", 114, noScript, "other", nullptr);
        EXPECT_EQ("", log.Text());
    }
    EXPECT_EQ(0, calls);  // nothing reported
    EXPECT_EQ(1u, clip.GetFloatCurves().size());
    // This curve does exist, so the same kind of call now deletes it and reports the change
    // exactly once.
    clip.SetCurve("Body", 114, noScript, "speed", nullptr);
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(clip.GetFloatCurves().empty());
    // The callback is shared by all clips. Left installed, it would write through a pointer to a
    // counter that has gone out of scope. The checks above are EXPECT and not ASSERT, so a failure
    // still reaches this line.
    AnimationClip::SetDidModifyClipCallback(previous);
    EXPECT_EQ(2.0F, before.second);
}

TEST_F(AnimationClipCurves, GetCurveDeliversOneComponentOfTheTransformRecords)
{
    AnimationClip& clip = Legacy();
    AnimationCurve z = Ramp(0.0F, 1.0F, 7.0F, 9.0F);
    clip.SetCurve("Hand", 4, noScript, "m_LocalPosition.z", &z);
    AnimationCurve out;
    ASSERT_TRUE(clip.GetCurve("Hand", 4, noScript, "m_LocalPosition.z", out));
    ASSERT_EQ(2, out.GetKeyCount());
    EXPECT_EQ(9.0F, out.GetKey(1).value);
    // The x component was never set, but the record for "Hand" exists, so the call succeeds and
    // delivers the filled-in zeros. Success means that the record is there, not that someone
    // animated this component.
    ASSERT_TRUE(clip.GetCurve("Hand", 4, noScript, "m_LocalPosition.x", out));
    EXPECT_EQ(0.0F, out.GetKey(1).value);
    // No record has the path "Foot", so the answer is false even though the property name is
    // valid.
    EXPECT_FALSE(clip.GetCurve("Foot", 4, noScript, "m_LocalPosition.x", out));
    // Without the prefix the float curves are searched: nothing there.
    EXPECT_FALSE(clip.GetCurve("Hand", 4, noScript, "localPosition.z", out));
    LogCapture log;
    // Position has no w, so here the name itself is wrong and the failure is logged.
    EXPECT_FALSE(clip.GetCurve("Hand", 4, noScript, "m_LocalPosition.w", out));
    EXPECT_NE(std::string::npos, log.Text().find("Can't get curve because m_LocalPosition.w is not a valid Transform property."));
}

TEST_F(AnimationClipCurves, ClipAnimationCutsTheOrderedRangeAndClearCurvesKeepsEvents)
{
    AnimationClip& source = Legacy();
    // At 10 samples a second one sample lasts 0.1 seconds, which is the extra time the looped cut
    // below gains.
    source.SetSampleRate(10.0F);
    AnimationCurve curve = Ramp(0.0F, 4.0F, 0.0F, 4.0F);
    source.SetCurve("Body", 114, noScript, "value", &curve);
    source.SetCurve("Body", 4, noScript, "m_LocalPosition.x", &curve);
    AnimationClip& cut = Legacy();
    // Start and stop are passed in the wrong order on purpose: 2 and 1 must give the same cut as 1
    // and 2, a clip one second long.
    ClipAnimation(source, cut, 2.0F, 1.0F, false);
    ASSERT_EQ(1u, cut.GetFloatCurves().size());
    const AnimationCurve& clipped = cut.GetFloatCurves()[0].curve;
    ASSERT_GE(clipped.GetKeyCount(), 2);
    EXPECT_FLOAT_EQ(0.0F, clipped.GetKey(0).time);
    EXPECT_FLOAT_EQ(1.0F, clipped.GetKey(clipped.GetKeyCount() - 1).time);
    // The cut keeps the source's shape, moved to start at 0.
    EXPECT_NEAR(curve.Evaluate(1.0F), clipped.GetKey(0).value, 1e-5F);
    // The expected values come from evaluating the source at 1 and 2. That way the test does not
    // have to assume how the curve runs between its two keys.
    EXPECT_NEAR(curve.Evaluate(2.0F), clipped.GetKey(clipped.GetKeyCount() - 1).value, 1e-5F);
    EXPECT_EQ(1u, cut.GetPositionCurves().size());

    AnimationClip& looped = Legacy();
    ClipAnimation(source, looped, 1.0F, 2.0F, true);
    const AnimationCurve& withLoop = looped.GetFloatCurves()[0].curve;
    // The range from 1 to 2 is one second long, and the loop flag adds one sample of 1/10 second,
    // so the last key sits at 1.1.
    EXPECT_FLOAT_EQ(1.1F, withLoop.GetKey(withLoop.GetKeyCount() - 1).time);

    AnimationClip& copy = Legacy();
    CopyAnimation(source, copy);
    EXPECT_EQ(1u, copy.GetFloatCurves().size());

    AnimationEvent event;
    event.time = 0.5F;
    // The event goes in before ClearCurves, so the last check can show that only the curves are
    // emptied.
    source.AddRuntimeEvent(event);
    source.ClearCurves();
    EXPECT_TRUE(source.GetFloatCurves().empty());
    EXPECT_TRUE(source.GetPositionCurves().empty());
    EXPECT_EQ(1u, source.GetEvents().size());
}
