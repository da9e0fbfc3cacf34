// Animation events: the clip's windows over loop cycles (forward, backward,
// a reverse flag, a duration of 0, a late window), the run-time list kept
// in time order, a handler that changes the clip's events while they fire,
// and the call into C# receivers on the real managed runtime, one per
// argument kind (float, int, string, enum, object, the event itself, a
// mismatched Transform parameter, two parameters), inactive game objects,
// component order and a receiver that starts a coroutine.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationBindings.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // What the hook saw fire, as "time" entries.
    std::vector<float> s_Fired;
    // Points at a clip the test owns, and is non-null only while the handler replacement test runs
    // its walk. With null here, ChangeEventsWhileFiring records and leaves every clip alone.
    AnimationClip* s_ClipToChange = nullptr;

    // Stands in for FireEvent, so the window tests need no managed code. It keeps the event's
    // stored time, not its place in the window: an event at 0.2 fired in the second cycle is
    // recorded as 0.2, not 1.2. The result is true, as FireEvent gives for an active game object.
    bool RecordFiring(AnimationEvent& event, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        s_Fired.push_back(event.time);
        return true;
    }

    // A handler that replaces the clip's events while they fire.
    bool ChangeEventsWhileFiring(AnimationEvent& event, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        s_Fired.push_back(event.time);
        // The caller fires from a copy of the event, so this write must not reach the clip's own
        // list.
        event.functionName = "written after the call";
        // The firing has already been pushed, so a size of 1 means the first call. Later calls
        // only record; without this test each of them would replace the list again.
        if (s_ClipToChange != nullptr && s_Fired.size() == 1)
        {
            AnimationClip::Events replaced;
            // The new list is much longer than the three events the walk started with, so a count,
            // an end or a reference the walk kept from the old list would no longer fit.
            for (int i = 0; i < 40; i++)
            {
                AnimationEvent e;
                e.time = 0.9F;
                replaced.push_back(e);
            }
            s_ClipToChange->SetRuntimeEvents(replaced);
        }
        return true;
    }

    class AnimationEventWindows : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            s_Fired.clear();
            SetFireEventFunctionForTests(&RecordFiring);
            m_Holder = &CreateGameObject("Holder", "Transform", nullptr);
        }
        void TearDown() override
        {
            // The hook is global and outlives the fixture. Null puts FireEvent back, so that tests
            // run afterwards do not end up in a recorder.
            SetFireEventFunctionForTests(nullptr);
            DestroyObjectHighLevel(m_Holder, true);
            ObjectStoredFormTest::TearDown();
        }
        // A looping clip of duration 1 (its muscle clip says so) with events.
        AnimationClip& Looping(std::vector<float> times, float duration = 1.0F, bool loop = true)
        {
            AnimationClip& clip = Make<AnimationClip>();
            // The builder is given a length of 1 when the asked duration is 0 or negative, and the
            // stop time is then overwritten below. A duration of -1 therefore reaches the clip as
            // it is, while the curve data was built for a valid length.
            anivora::test::MuscleClip m = anivora::test::MakeMuscleClip(
                clip.GetClipAllocator(), {42}, [](int32_t, float t) { return t; }, duration > 0.0F ? duration : 1.0F, 30.0F, loop);
            m.constant->m_StopTime = duration;
            clip.SetRuntimeAsset(m.constant, 4096);
            AnimationClip::Events events;
            for (float t : times)
            {
                AnimationEvent e;
                e.time = t;
                events.push_back(e);
            }
            clip.SetRuntimeEvents(events);
            return clip;
        }
        // Index 0 is the Transform that CreateGameObject put on the holder. The hooks ignore it;
        // it is there because FireAnimationEvents takes a component by reference.
        Korvi::Component& Component() { return m_Holder->GetComponentAtIndex(0); }
        GameObject* m_Holder = nullptr;
    };
}

TEST_F(AnimationEventWindows, ForwardWindowsFireEachCycleInOrder)
{
    // The expected times are written on the window's own axis, cycle included: 1.2 is the event at
    // 0.2 in the second cycle of a clip of length 1.
    struct Case { const char* what; float from, to; bool loop; std::vector<float> expected; };
    // Forward windows exclude their start and include their end. Windows that follow each other,
    // such as 0 to 0.8 and then 0.8 to 1.1, thus fire an event at 0.8 exactly once.
    const Case cases[] = {
        {"over 0.5 to 2.3 of a loop", 0.5F, 2.3F, true, {0.8F, 1.2F, 1.8F, 2.2F}},
        {"a window ending on an event includes it", 0.0F, 0.8F, true, {0.2F, 0.8F}},
        {"a window starting on an event excludes it", 0.2F, 0.5F, true, {}},
        {"a non-looping clip fires its first cycle only", 0.5F, 2.3F, false, {0.8F}},
        {"a late window fires its own cycle", 1000.1F, 1000.3F, true, {1000.2F}},
    };
    for (const Case& c : cases)
    {
        s_Fired.clear();
        AnimationClip& clip = Looping({0.2F, 0.8F}, 1.0F, c.loop);
        clip.FireAnimationEvents(c.from, c.to, Component(), nullptr, nullptr, false);
        // This has to stop the test when it fails, since the loop below indexes s_Fired by the
        // expected count.
        ASSERT_EQ(c.expected.size(), s_Fired.size()) << c.what;
        // Taking off the whole part turns a window time into the stored time that the hook saw:
        // 1.2 becomes 0.2. The comparison has a tolerance because floats near 1000 are about
        // 0.00006 apart, so 1000.2 less 1000 is not exactly 0.2.
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_NEAR(c.expected[i] - std::floor(c.expected[i]), s_Fired[i], 1e-4F) << c.what << " #" << i;
    }
}

TEST_F(AnimationEventWindows, BackwardAndReverseWindows)
{
    AnimationClip& clip = Looping({0.2F, 0.5F, 0.8F});
    // Played backward, the window runs from 0.9 down to 0.3, so 0.8 comes before 0.5, and 0.2 lies
    // below the end. The recorded values are the stored times unchanged, which is why they can be
    // compared exactly.
    clip.FireAnimationEvents(0.9F, 0.3F, Component(), nullptr, nullptr, true);
    EXPECT_EQ((std::vector<float>{0.8F, 0.5F}), s_Fired);
    // The reverse flag with from < to fires nothing; equal ends neither.
    s_Fired.clear();
    clip.FireAnimationEvents(0.1F, 0.9F, Component(), nullptr, nullptr, true);
    // The list is not cleared between these two calls, so the check below covers both.
    clip.FireAnimationEvents(0.5F, 0.5F, Component(), nullptr, nullptr, false);
    EXPECT_TRUE(s_Fired.empty());
}

TEST_F(AnimationEventWindows, BackwardWindowsOverALoopWrapFireEachCycleInOrder)
{
    // A state played backwards across its loop start passes the window from
    // its time in this cycle down to below 0 (the previous cycle's end).
    struct Case { const char* what; float from, to; bool loop; std::vector<float> expected; };
    // Here the expected values are stored times, in firing order. Going from 0.5 to -0.3, the
    // event at 0.2 fires first, then 0.8 of the previous cycle, which lies at -0.2; that cycle's
    // 0.2 lies at -0.8, outside. Going on to -1.3 adds the events at -0.8 and -1.2. As with
    // forward windows, the start is excluded and the end included.
    const Case cases[] = {
        {"down across the start", 0.5F, -0.3F, true, {0.2F, 0.8F}},
        {"down across two starts", 0.5F, -1.3F, true, {0.2F, 0.8F, 0.2F, 0.8F}},
        {"down within a later cycle", 2.3F, 1.7F, true, {0.2F, 0.8F}},
        {"a window ending on an event includes it", 0.5F, -0.2F, true, {0.2F, 0.8F}},
        {"a window starting on an event excludes it", 0.8F, 0.5F, true, {}},
        {"a non-looping clip fires its own cycle only", 0.5F, -0.3F, false, {0.2F}},
    };
    for (const Case& c : cases)
    {
        s_Fired.clear();
        AnimationClip& clip = Looping({0.2F, 0.8F}, 1.0F, c.loop);
        clip.FireAnimationEvents(c.from, c.to, Component(), nullptr, nullptr, true);
        EXPECT_EQ(c.expected, s_Fired) << c.what;
    }
}

TEST_F(AnimationEventWindows, AClipWithoutDurationFiresOnceAndDoesNotHang)
{
    for (float duration : {0.0F, -1.0F})
    {
        s_Fired.clear();
        AnimationClip& clip = Looping({0.0F, 0.5F}, duration);
        // Stepping by a duration of 0 or -1 would never get from -1 to 1e30, so such a clip has to
        // be walked once, although it is marked as looping. The window starts below 0 because its
        // start is excluded, and the event at 0 is expected to fire.
        clip.FireAnimationEvents(-1.0F, 1e30F, Component(), nullptr, nullptr, false);
        EXPECT_EQ((std::vector<float>{0.0F, 0.5F}), s_Fired) << duration;
    }
}

TEST_F(AnimationEventWindows, AWindowOverMoreLoopsThanTheLimitFiresItsLastLoopsOnly)
{
    // A loop far shorter than the window (a stored clip a billionth of a
    // billionth of a second long, or a long time jump over a short loop)
    // walks at most the window's last kMaxEventCyclesPerWindow loops: an
    // event outside every loop's window costs no walk of two billion loops,
    // one inside fires once a walked loop.
    struct Case { const char* what; float duration, eventTime, from, to; bool reverse; size_t fired; };
    // The limit is read from the clip, but the table still relies on its range. The day-long
    // window holds 86401 events (0.5 up to 86400.5) and must exceed or equal the limit, while the
    // window of 1000 loops must stay within it.
    const size_t limit = size_t(AnimationClip::kMaxEventCyclesPerWindow);
    const Case cases[] = {
        {"a tiny loop, its event before the window", 1e-30F, -1.0F, -0.5F, 10.0F, false, 0},
        {"a tiny loop, its event after the window", 1e-30F, 20.0F, -0.5F, 10.0F, false, 0},
        {"a tiny loop, its event inside", 1e-30F, 0.5F, -0.5F, 10.0F, false, limit},
        {"a tiny loop backwards, its event inside", 1e-30F, 0.5F, 10.0F, -0.5F, true, limit},
        {"a tiny loop backwards, its event after the window", 1e-30F, 20.0F, 10.0F, -0.5F, true, 0},
        {"a second's loop over a day", 1.0F, 0.5F, 0.0F, 86400.75F, false, limit},
        {"a second's loop over fewer loops than the limit", 1.0F, 0.5F, 0.0F, 1000.0F, false, 1000},
    };
    for (const Case& c : cases)
    {
        s_Fired.clear();
        AnimationClip& clip = Looping({c.eventTime}, c.duration);
        clip.FireAnimationEvents(c.from, c.to, Component(), nullptr, nullptr, c.reverse);
        EXPECT_EQ(c.fired, s_Fired.size()) << c.what;
    }
}

TEST_F(AnimationEventWindows, RuntimeEventsStayInTimeOrderAndNewOnesGoBeforeEqualTimes)
{
    AnimationClip& clip = Make<AnimationClip>();
    // The times are given out of order on purpose: SetRuntimeEvents has to sort them to 0.1, 0.5,
    // 0.9 before AddRuntimeEvent can find its place.
    AnimationClip::Events events(3);
    events[0].time = 0.9F;
    events[1].time = 0.1F;
    events[2].time = 0.5F;
    events[2].functionName = "old";
    clip.SetRuntimeEvents(events);
    AnimationEvent added;
    added.time = 0.5F;
    // The names are what tells the two events at 0.5 apart in the checks below.
    added.functionName = "new";
    clip.AddRuntimeEvent(added);
    ASSERT_EQ(4u, clip.GetEvents().size());
    EXPECT_EQ(0.1F, clip.GetEvents()[0].time);
    EXPECT_STREQ("new", clip.GetEvents()[1].functionName.c_str());
    EXPECT_STREQ("old", clip.GetEvents()[2].functionName.c_str());
    EXPECT_EQ(0.9F, clip.GetEvents()[3].time);
}

TEST_F(AnimationEventWindows, AHandlerThatReplacesTheEventsDoesNotBreakTheWalk)
{
    AnimationClip& clip = Looping({0.1F, 0.2F, 0.3F});
    s_ClipToChange = &clip;
    // Takes the place of the recorder that SetUp installed; TearDown removes either one.
    SetFireEventFunctionForTests(&ChangeEventsWhileFiring);
    // The window ends at 0.95, past the 0.9 of the replacement events, so that the walk still has
    // events to fire after the list has changed.
    clip.FireAnimationEvents(0.0F, 0.95F, Component(), nullptr, nullptr, false);
    // The static outlives this test, so it is cleared before the clip can go away.
    s_ClipToChange = nullptr;
    // The first from the old list, then the rest of the new list from index 1.
    ASSERT_GE(s_Fired.size(), 2u);
    EXPECT_EQ(0.1F, s_Fired[0]);
    EXPECT_EQ(0.9F, s_Fired[1]);
    EXPECT_EQ(40u, clip.GetEvents().size());
    EXPECT_STREQ("", clip.GetEvents()[0].functionName.c_str());
}

// --- Receivers on the managed runtime ---

namespace
{
    class AnimationEventReceivers : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            ObjectStoredFormTest::SetUp();
            // Coroutines are resumed by the delayed calls, on the time manager's clock.
            m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            m_Calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
            // GetDelayedCallManager and the engine code find the managers through the context, so
            // both must be registered before a script starts a coroutine.
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, m_Calls);
            // Taking the journal also empties it, so each test starts without text left from
            // earlier.
            MonoTest::TakeJournal();
        }
        void TearDown() override
        {
            // Game objects go first, while both managers are still registered, so that whatever
            // their scripts do on destruction can still reach them. The context entries are
            // cleared next, and only then are the managers destroyed, so the context never holds a
            // destroyed one.
            for (GameObject* go : m_GameObjects)
                DestroyObjectHighLevel(go, true);
            MonoTest::TakeJournal();
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, nullptr);
            SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
            DestroySingleObject(m_Calls);
            DestroySingleObject(m_Time);
            ObjectStoredFormTest::TearDown();
        }
        TimeManager* m_Time = nullptr;
        DelayedCallManager* m_Calls = nullptr;
        GameObject& Holder(const char* name = "Holder")
        {
            GameObject& go = CreateGameObject(name, "Transform", nullptr);
            m_GameObjects.push_back(&go);
            return go;
        }
        DozuZerorarod& AddScript(GameObject& go, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(go, *script);
            // The class is set after the script is on its game object and before it awakes, so
            // that AwakeFromLoad runs with both in place.
            script->SetClass(MonoTest::TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return *script;
        }
        std::string Fire(GameObject& go, AnimationEvent event)
        {
            // Calls FireEvent itself, not the test hook. The component passed is the Transform at
            // index 0; the scripts are reached through its game object. The event is taken by
            // value, so a caller's event stays as it was.
            FireEvent(event, go.GetComponentAtIndex(0), nullptr, nullptr, nullptr);
            // The sender may be set only while the event fires, so it must be null again here.
            EXPECT_EQ(nullptr, event.stateSender);
            return MonoTest::TakeJournal();
        }
        std::vector<GameObject*> m_GameObjects;
    };

    AnimationEvent Named(const char* function)
    {
        // Each argument field gets its own recognisable value, so the journal shows which one a
        // method was given. The object reference stays empty unless a test sets it.
        AnimationEvent event;
        event.functionName = function;
        event.floatParameter = 1.5F;
        event.intParameter = 3;
        event.stringParameter = "text";
        return event;
    }
}

TEST_F(AnimationEventReceivers, EachParameterKindGetsItsField)
{
    GameObject& go = Holder("Receiver");
    AddScript(go, "EventReceiver");
    GameObject& target = Holder("Target");
    struct Case { const char* function; const char* expected; };
    const Case cases[] = {
        {"OnNone", "R:OnNone"}, {"OnFloat", "R:OnFloat(1.5)"}, {"OnInt", "R:OnInt(3)"}, {"OnString", "R:OnString(text)"},
        {"OnEnum", "R:OnEnum(Step)"}, {"OnObject", "R:OnObject(Target)"}, {"OnTransform", "R:OnTransform(Target)"},
        {"OnEvent", "R:OnEvent(OnEvent,text,3,False)"}, {"Missing", ""},
    };
    for (const Case& c : cases)
    {
        AnimationEvent event = Named(c.function);
        // This is the target's Transform, so the same reference suits both the Object and the
        // Transform parameter.
        event.objectReferenceParameter = &target.GetComponentAtIndex(0);
        EXPECT_EQ(c.expected, Fire(go, event)) << c.function;
    }
    // An empty object reference is a null argument.
    EXPECT_EQ("R:OnObject(null)", Fire(go, Named("OnObject")));
}

TEST_F(AnimationEventReceivers, ParametersItCannotFillAreOneErrorEach)
{
    GameObject& go = Holder("Receiver");
    AddScript(go, "EventReceiver");
    GameObject& other = Holder("Other");
    Camera* camera = static_cast<Camera*>(Object::Produce(20, 0, kMemBaseObject, kCreateObjectDefault));
    camera->Reset();
    GameObject::AddComponentInternal(other, *camera);
    camera->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    const std::string error =
        "Failed to call AnimationEvent %s of class EventReceiver.\nThe function must have either 0 or 1 parameters and the parameter "
        "can only be: string, float, int, enum, Object and AnimationEvent.";
    struct Case { const char* function; bool camera; };
    // OnTransform fails only because of the camera; the test above calls it successfully with a
    // Transform. The other two have signatures that no event can fill, whatever it carries.
    for (const Case& c : {Case{"OnTransform", true}, Case{"OnTwo", false}, Case{"OnArray", false}})
    {
        AnimationEvent event = Named(c.function);
        if (c.camera)
            event.objectReferenceParameter = camera;  // a camera is no transform
        // A new capture for each case, opened before the call, so that an earlier case's message
        // cannot satisfy the search below.
        LogCapture log;
        EXPECT_EQ("", Fire(go, event)) << c.function;
        std::string expected = error;
        expected.replace(expected.find("%s"), 2, c.function);
        EXPECT_NE(std::string::npos, log.Text().find(expected)) << log.Text();
    }
}

TEST_F(AnimationEventReceivers, InactiveObjectsGetNothingAndScriptsAreCalledInComponentOrder)
{
    GameObject& go = Holder();
    // The second receiver is added first, so the expected S before R shows that the order of the
    // components decides, not the class names.
    AddScript(go, "SecondEventReceiver");
    AddScript(go, "EventReceiver");
    EXPECT_EQ("S:OnInt(3) R:OnInt(3)", Fire(go, Named("OnInt")));
    go.Deactivate(kNormalDeactivate);
    AnimationEvent event = Named("OnInt");
    // FireEvent is called directly because Fire drops the result, and the false for an inactive
    // game object is part of what is checked.
    EXPECT_FALSE(FireEvent(event, go.GetComponentAtIndex(0), nullptr, nullptr, nullptr));
    EXPECT_EQ("", MonoTest::TakeJournal());
}

TEST_F(AnimationEventReceivers, AReturnedEnumeratorStartsACoroutine)
{
    GameObject& go = Holder();
    DozuZerorarod& script = AddScript(go, "EventReceiver");
    // The body runs up to its first yield within the call itself, so its first entry is in the
    // journal before any update.
    EXPECT_EQ("R:OnCoroutine(begin)", Fire(go, Named("OnCoroutine")));
    EXPECT_EQ(1u, script.GetCoroutineCount());
    m_Time->SetClocks(1.0, 1.0, 1.0, 2);
    GetDelayedCallManager().Update(DelayedCallManager::kDelayedCallFrame);
    EXPECT_EQ("R:OnCoroutine(resumed)", MonoTest::TakeJournal());
}

TEST_F(AnimationEventReceivers, TheManagedMirrorCarriesEveryStoredFieldBothWays)
{
    GameObject& target = Holder("Target");
    AnimationEvent event = Named("OnStep");
    event.time = 0.75F;
    event.messageOptions = 1;
    event.objectReferenceParameter = &target.GetComponentAtIndex(0);
    MonoObject* mirror = AnimationEventToMono(event);
    ASSERT_NE(nullptr, mirror);
    AnimationEvent back;
    // A made-up address that is never dereferenced. It is not null, so the check further down can
    // tell a pointer left alone from one that was reset.
    back.stateSender = reinterpret_cast<AnimationState*>(uintptr_t(0x10));  // left as it is
    AnimationEventFromMono(mirror, back);
    EXPECT_EQ(0.75F, back.time);
    EXPECT_STREQ("OnStep", back.functionName.c_str());
    EXPECT_STREQ("text", back.stringParameter.c_str());
    EXPECT_EQ(1.5F, back.floatParameter);
    EXPECT_EQ(3, back.intParameter);
    EXPECT_EQ(1, back.messageOptions);
    EXPECT_EQ(&target.GetComponentAtIndex(0), static_cast<Object*>(back.objectReferenceParameter));
    EXPECT_EQ(reinterpret_cast<AnimationState*>(uintptr_t(0x10)), back.stateSender);
    // Fired by a legacy state, the mirror says so and carries the state's
    // own managed object; fired by an animator, its state and clip records.
    AnimationState state;
    AnimationEvent fired = Named("OnStep");
    fired.stateSender = &state;
    MonoObject* legacy = AnimationEventToMono(fired);
    // The source follows from the run-time pointers: 0 with none set, 1 with a legacy state, 2
    // with the animator's records.
    EXPECT_EQ(1, MonoTest::FieldOf<int32_t>(legacy, "m_Source"));
    EXPECT_EQ(0, MonoTest::FieldOf<int32_t>(mirror, "m_Source"));
    // Compares object identity: asking for the state's managed object again must give the same
    // object that the mirror holds, not a second wrapper.
    EXPECT_EQ(AnimationBindings::AnimationStateToScripting(&state), MonoTest::FieldOf<MonoObject*>(legacy, "m_AnimationState"));
    EXPECT_EQ(nullptr, MonoTest::FieldOf<MonoObject*>(mirror, "m_AnimationState"));
    AnimatorStateInfo stateInfo;
    stateInfo.m_Name = 77;
    stateInfo.m_Loop = 1;
    AnimatorClipInfo clipInfo;
    clipInfo.m_Weight = 0.25F;
    AnimationEvent byAnimator = Named("OnStep");
    byAnimator.animatorStateInfo = &stateInfo;
    byAnimator.animatorClipInfo = &clipInfo;
    MonoObject* animator = AnimationEventToMono(byAnimator);
    EXPECT_EQ(2, MonoTest::FieldOf<int32_t>(animator, "m_Source"));
    // The record is read out of the managed object as the native struct, so this also relies on
    // both sides having the same field layout.
    EXPECT_EQ(77, MonoTest::FieldOf<AnimatorStateInfo>(animator, "m_AnimatorStateInfo").m_Name);
    EXPECT_EQ(1, MonoTest::FieldOf<AnimatorStateInfo>(animator, "m_AnimatorStateInfo").m_Loop);
    EXPECT_EQ(0.25F, MonoTest::FieldOf<AnimatorClipInfo>(animator, "m_AnimatorClipInfo").m_Weight);
}
