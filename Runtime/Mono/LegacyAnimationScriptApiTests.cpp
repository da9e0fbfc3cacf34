// The legacy animation, clip and controller script API on the real
// runtime: the Animation component's members and its states as one managed
// object a state (out-of-range indices raising, a state deleted with its
// clip answering "GetRef"), the state's stored values, script-made clips
// with curves, sampling and events crossing field by field, and the clips
// controllers use. The calls are made by the C# of
// LegacyAnimationScriptApiScripts.cs, as game scripts make them.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // Sets up an Animation component and builds the clips the tests play. A test hands wrapped
    // objects to one script method, which goes through many members and joins the answers into one
    // text, so a single expected string covers them in the order the script used them.
    class LegacyAnimationScriptTest : public ScriptObjectsTest
    {
    protected:
        LegacyAnimationScriptTest() : ScriptObjectsTest("LegacyAnimationText") {}

        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            // The base class has to be set up first, since it is what makes the object that
            // carries the component.
            m_Animation = &MakeWith<Animation>("Animation");
        }

        // Makes an engine object that comes from no file: it gets its default values, then the
        // awakening a loaded object would have. The instance ID is kept rather than the pointer,
        // so an object a test destroys itself leaves no dangling pointer in the list.
        template<class T>
        T& Produce()
        {
            T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            object->Reset();
            object->AwakeFromLoad(kDefaultAwakeFromLoad);
            m_Objects.push_back(object->GetInstanceID());
            return *object;
        }
        // A legacy clip moving the root's height from 0 to 1 over length seconds.
        AnimationClip& Clip(const char* name, float length)
        {
            AnimationClip& clip = Produce<AnimationClip>();
            clip.SetName(name);
            clip.SetLegacy(true);
            AnimationCurveVec3 curve;
            AnimationCurveVec3::Keyframe a(0.0F, Vector3f(0, 0, 0)), b(length, Vector3f(0, 1, 0));
            // Both slopes equal that of the straight line between the keys, 1 / length, so the
            // height rises evenly: halfway through a clip it is 0.5, whatever the length.
            a.outSlope = b.inSlope = Vector3f(0, 1.0F / length, 0);
            curve.AddKey(a);
            curve.AddKey(b);
            clip.AddPositionCurve(curve, "");
            clip.ClipWasModified();
            return clip;
        }
        // "short" (1 s, the default) and "long" (3 s).
        void AttachTwo()
        {
            AnimationClip& shortClip = Clip("short", 1.0F);
            AnimationClip& longClip = Clip("long", 3.0F);
            m_Animation->SetClips({PPtr<AnimationClip>(&shortClip), PPtr<AnimationClip>(&longClip)});
            m_Animation->SetClip(PPtr<AnimationClip>(&shortClip));
        }

        // Set anew for each test, and put back to null by the test that destroys the component.
        Animation* m_Animation = nullptr;
    };

    // Adds nothing to the fixture: a class of its own gives this group of tests its own name.
    class AnimationScriptApiLegacy : public LegacyAnimationScriptTest
    {
    };
}

// In the expected text, low and high are state indices below and above the valid range, which
// raise, and same=True says that asking for a state twice gives one managed object.
TEST_F(AnimationScriptApiLegacy, ComponentMembersForwardAndEachStateIsOneManagedObject)
{
    AttachTwo();
    LogCapture log;
    // Culling types past 1 are stored as 1 by the component, so the
    // clip-bounds type still animates only when visible.
    EXPECT_EQ("clip=short count=2 auto=False wrap=Loop play=True,True,True,False stopped=False missing=True culling=BasedOnRenderers,True "
              "bounds=0,0 states=short;long; same=True low=KorviException: Animation State out of bounds! "
              "high=KorviException: Animation State out of bounds! default=False,null",
              CallString("Component", {Wrap(m_Animation)}));
    // The play answers true as the component does; the text says what was missing.
    EXPECT_EQ(1u, log.Count("The animation state missing could not be played because it couldn't be found!\n"
                            "Please attach an animation clip with the name 'missing' or call this function only for existing animations."))
        << log.Text();
    // The script's answers could come from the managed side alone, so the native component is
    // asked as well.
    EXPECT_EQ(kWrapModeLoop, m_Animation->GetWrapMode());
    EXPECT_FALSE(m_Animation->GetPlayAutomatically());
    // The state's own values went straight into the state.
    EXPECT_EQ(1, m_Animation->GetCullingType());
}

TEST_F(AnimationScriptApiLegacy, StateMembersReadAndWriteTheStoredValues)
{
    AttachTwo();
    EXPECT_EQ("length=3 clip=long normalizedTime=0.5 time=1 normalizedSpeed=0.167 speed=6 weight=1.5 enabled=True layer=3 blend=Additive "
              "wrap=PingPong name=renamed,True",
              CallString("State", {Wrap(m_Animation)}));
    // The state is found under the name the script gave it, so the renaming reached the
    // component's own list and not just the managed object.
    AnimationState* state = m_Animation->GetState("renamed");
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(3, state->GetLayer());
    // Tests the one bit and not the whole mask, because the script's other changes may have set
    // further bits.
    EXPECT_NE(0, state->GetDirtyMask() & 2) << "a new layer reorders the states at the next update";
    EXPECT_FLOAT_EQ(1.5F, state->GetWeight());
    EXPECT_EQ(1, state->GetBlendMode());
}

// Both script calls bring the speed to -1, but only the second moves the stop time: it stays at 3
// after the normalised speed is set and goes to 0 after the plain one.
TEST_F(AnimationScriptApiLegacy, ANormalisedSpeedLeavesTheDirectionAndStopTimeWhereSpeedMovesThem)
{
    AttachTwo();
    MonoObject* state = Call("StateOf", {Wrap(m_Animation), String("long")});
    ASSERT_NE(nullptr, state);
    // The native state behind the managed object; the reference is kept, so the checks see each
    // script call's effect directly.
    AnimationState& native = *m_Animation->GetState("long");
    ASSERT_EQ(3.0F, native.GetStopTime()) << "once forward: stops at the clip's end";
    // A normalised speed is the speed divided by the clip's length, so -1/3 on the 3 s clip means
    // a speed of -1.
    float backwards = -1.0F / 3.0F;
    Call("SetNormalizedSpeed", {state, &backwards});
    EXPECT_FLOAT_EQ(-1.0F, native.GetSpeed());
    EXPECT_EQ(3.0F, native.GetStopTime());
    float minusOne = -1.0F;
    Call("SetSpeed", {state, &minusOne});
    EXPECT_EQ(0.0F, native.GetStopTime()) << "backwards: stops at the start";
}

TEST_F(AnimationScriptApiLegacy, ClipsComeAndGoAndAStateDeletedWithItsClipAnswersGetRef)
{
    AttachTwo();
    AnimationClip& extra = Clip("extra", 2.0F);
    // Its transform was not added as a mixing transform, so removing it must log the message
    // checked below and not raise.
    GameObject& stranger = Make("Stranger");
    LogCapture log;
    // The added part is a new clip of its own name.
    EXPECT_EQ("unattached=False added=3,part nullClip=NullReferenceException:  nullRemove=NullReferenceException:  nullMix=NullReferenceException:  "
              "removed=2,True held=True,NullReferenceException: GetRef,NullReferenceException: GetRef",
              CallString("Clips", {Wrap(m_Animation), Wrap(&extra), Wrap(&stranger.GetComponentTransform())}));
    EXPECT_EQ(1u, log.Count("RemoveMixingTransform couldn't find transform 'Stranger' in a list of mixing transforms. You can only remove "
                            "transforms that have been added through AddMixingTransform"))
        << log.Text();
    // "short" is the default clip, and once it is gone from the component, asking for the default
    // finds nothing and logs this once.
    EXPECT_EQ(1u, log.Count("Default clip could not be found in attached animations list.")) << log.Text();
    // The native state went with its clip although the script still holds the managed object for
    // it, which is why using that object raises "GetRef".
    EXPECT_EQ(nullptr, m_Animation->GetState("short"));
}

TEST_F(AnimationScriptApiLegacy, ADestroyedComponentRaisesTheNullObjectException)
{
    AttachTwo();
    // Taken while the component is alive, since the destroyed component cannot be asked for it.
    // The script then gets a managed object with nothing behind it.
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(m_Animation);
    DestroyObjectHighLevel(m_Animation, true);
    // The component is gone, so the fixture must not keep its address.
    m_Animation = nullptr;
    EXPECT_EQ("NullReferenceException: ,NullReferenceException: ", CallString("Destroyed", {wrapper}));
}

namespace
{
    class AnimationScriptApiClip : public LegacyAnimationScriptTest
    {
    };
}

TEST_F(AnimationScriptApiClip, AScriptMadeClipSamplesItsCurveAndItsEventsCrossFieldByField)
{
    GameObject& go = Make("Target");
    GameObject& doomed = CreateGameObject("Doomed", "Transform", nullptr);
    LogCapture log;
    // An event is printed as its time, its function and the values it carries, so 0.5:OnHit with
    // Target in it shows that the object reference came back as the live object.
    EXPECT_EQ("made=True,False,False legacy=True rate=30 length=2 y=0.5 looped=0.5,Loop bounds=3,1 nullType=NullReferenceException: (null) "
              "nullGo=NullReferenceException:  events=0 read=2 [0.5:OnHit(s,Target,1.5,3,1) legacy=False animator=False state=null info=0,0,0] "
              "[1:OnGone(,null,0,0,0) legacy=False animator=False state=null info=0,0,0] new=True nullEvent=NullReferenceException: (null) "
              "nullElement=NullReferenceException: Element 1 is null,2 replaced=1,OnGone cleared=0 "
              "destroyed=NullReferenceException: ,NullReferenceException: Element 0 is null,NullReferenceException: ",
              CallString("Clip", {Wrap(&go), Wrap(&doomed)}));
}

// Hundreds of events mean many managed objects made in one go, and those already made must stay
// reachable while a collection runs. Both numbers have to equal the count passed in, so a single
// lost event shows.
TEST_F(AnimationScriptApiClip, ManyEventsReadBackWholeAfterACollection)
{
    // An int argument crosses to the script by its address, so it needs a variable of its own.
    int count = 600;
    EXPECT_EQ("600,600", CallString("ManyEvents", {&count}));
}

namespace
{
    class AnimationScriptApiControllers : public LegacyAnimationScriptTest
    {
    };
}

TEST_F(AnimationScriptApiControllers, ControllersListTheirClipsAndOverridesStartAsTheOriginals)
{
    AnimationClip& walk = Clip("walk", 1.0F);
    AnimationClip& run = Clip("run", 1.0F);
    AnimationClip& gone = Clip("gone", 1.0F);
    AnimatorController& controller = Produce<AnimatorController>();
    controller.SetName("Base");
    AnimationClipVector clips(kMemAnimation);
    clips.push_back(PPtr<AnimationClip>(&walk));
    // Sits between the other two and is destroyed once the controller has its list. The script
    // must then see walk;null;run, with run still in third place.
    clips.push_back(PPtr<AnimationClip>(&gone));
    clips.push_back(PPtr<AnimationClip>(&run));
    controller.SetAnimationClips(clips);
    DestroyObjectHighLevel(&gone, true);
    AnimatorController& doomed = Produce<AnimatorController>();
    LogCapture log;
    // The pairs come out in clip order with null on the override side, as nothing has been
    // replaced yet. The destroyed clip still counts, so overClips is 3.
    EXPECT_EQ("clips=walk;null;run; empty=0,0 pairs=walk=null;null=null;run=null; overClips=3 nested=Base cleared=null "
              "destroyed=NullReferenceException: ",
              CallString("Controllers", {Wrap(&controller), Wrap(&doomed)}));
    // The refused nesting is logged and raises nothing, and nested=Base in the text shows that the
    // controller in use is still the first one.
    EXPECT_EQ(1u, log.Count("Cannot nest AnimatorOverrideController 'Other' with 'Over'.")) << log.Text();
}

namespace
{
    class AnimationScriptApiAvatar : public LegacyAnimationScriptTest
    {
    };
}

TEST_F(AnimationScriptApiAvatar, TheBodysFactsComeFromItsTablesAndIndicesOutsideItAnswerNothing)
{
    // The animation module's start-up makes the name tables in the player.
    HumanTrait::InitializeClass();
    // Has no asset, so it answers False to both questions, whereas the calls on a destroyed avatar
    // raise.
    Avatar& empty = Produce<Avatar>();
    Avatar& doomed = Produce<Avatar>();
    // Per index of -1, 54, 92, the lowest and the highest int: 54 is past
    // the bones but a muscle (of bone 25, limits -40..35).
    EXPECT_EQ("counts=92,54,92,54 first=Hips,Spine Front-Back last=Right Little Distal required=15,True,False parent=-1,0 roundTrip=1 "
              "limits=-40,40 outside=-1,-1,-1,False,-1,0,0,False;-1,-1,25,False,-1,-40,35,False;-1,-1,-1,False,-1,0,0,False;"
              "-1,-1,-1,False,-1,0,0,False;-1,-1,-1,False,-1,0,0,False; empty=False,False "
              "destroyed=NullReferenceException: ,NullReferenceException: ,NullReferenceException: ",
              CallString("Humanoid", {Wrap(&empty), Wrap(&doomed)}));
}

TEST_F(AnimationScriptApiAvatar, AHumanoidsAxisRecordsTurnMusclesIntoRotationsAndTakeTheTwistOut)
{
    HumanTrait::InitializeClass();
    anivora::test::HumanAvatar human;
    Avatar& avatar = Produce<Avatar>();
    avatar.SetAsset(human.avatar, TOSVector());
    ASSERT_TRUE(avatar.IsHuman());
    const int bone = 1;  // the left upper leg: three muscles
    // Asserted before the script call, because the checks at the end go through this pointer.
    ASSERT_NE(nullptr, avatar.GetBoneAxes(bone));
    // The script call takes the address of a plain int, which the constant above cannot give.
    int index = bone;
    // 0.5 of a +-1 rad twist limit: half a radian about x.
    EXPECT_EQ("human=True,True length=True outside=0,111,0,0,0,1,0,0,0,1,0,0,0,1;0,111,0,0,0,1,0,0,0,1,0,0,0,1;0,111,0,0,0,1,0,0,0,1,0,0,0,1; "
              "roll=0.247,0,0,0.969 still=0,0,0,1 reference=True untwisted=True",
              CallString("Axes", {Wrap(&avatar), &index}));
    const math::Axes& axes = *avatar.GetBoneAxes(bone);
    // Confirms the limit of 1 rad either way that the 0.5 rad roll above is reckoned from; lane 0
    // is the x axis.
    EXPECT_NEAR(-1.0F, axes.m_Limit.m_Min[0], 1e-5F);
    EXPECT_NEAR(1.0F, axes.m_Limit.m_Max[0], 1e-5F);
    EXPECT_NE(1.0F, axes.m_Limit.m_Max[1]) << "the other lanes keep their limits";
}
