// Script components in the GUI pass, in rendering and as audio filters, on
// the real runtime with the real GUI manager, render manager and audio
// module (its kit stand-in): the C# scripts of HookScripts.cs record their
// calls in the journal. The tests cover joining and leaving each owner with
// the component's enabled state, the calls from where the owner makes them
// (player-loop slot 44, the render manager's walk, a camera's filter chain,
// the kit's mixer step) with their arguments, the method checks, and the
// console line without the GUI module.
#include "Runtime/Mono/DozuZerorarod.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/IMGUIModuleTestSupport.h"
#include "Runtime/IMGUI/ObjectGUIState.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

using MonoTest::TestClass;
using MonoTest::TakeJournal;

namespace
{
    // One game object with a camera, whose image filters the tests run.
    GameObject* s_CameraObject = nullptr;
    // Points into the camera component of s_CameraObject, so it is valid only from SetUp until
    // TearDown has destroyed the game objects. Both statics are cleared there so that no test
    // picks up the previous test's camera.
    ImageFilters* s_CameraFilters = nullptr;

    // Intermediate textures as distinct fake pointers (never dereferenced),
    // or null where a script receives them (no render textures exist yet).
    class CountingTargets : public ImageFilterTargets
    {
    public:
        // With fakePointers each request gives another address, which lets a test tell the
        // temporaries apart. Without it each request gives null, which is what a pass needs when
        // its filters hand the texture on to C#.
        explicit CountingTargets(bool fakePointers = true) : m_FakePointers(fakePointers) {}
        RenderTexture* GetTemporary(bool) override
        {
            // The count goes up before the address is made from it, so the first temporary is
            // 0x1000 (4096) and not null, and the second is 0x2000 (8192).
            gets++;
            outstanding++;
            return m_FakePointers ? reinterpret_cast<RenderTexture*>(static_cast<uintptr_t>(0x1000 * gets)) : nullptr;
        }
        // Which texture comes back is not compared. A final outstanding of 0 shows that gets and
        // releases balance, not that each pointer was returned once.
        void ReleaseTemporary(RenderTexture*) override { outstanding--; }
        int gets = 0;
        int outstanding = 0;

    private:
        bool m_FakePointers;
    };

    // Each test gets fresh time, delayed-call and audio managers, a switchable GUI module and one
    // camera object. SetUp and TearDown mirror each other, and a test that destroys a fixture
    // object itself has to take it out of m_GameObjects.
    class ScriptHooksTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
            m_Calls = Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault);
            // Both managers go into their context slots before any script exists, since a
            // component looks managers up through the context when it joins them.
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, m_Calls);
            SetIsWorldPlaying(true);
            m_IMGUI.emplace(true);
            InitializeAudioModule();
            // The filters' units come from the audio manager's kit: the real
            // mixer on the pull output, which needs no sound card.
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            m_Audio = static_cast<AudioManager*>(Object::Produce(AudioManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            // The slot is filled before AwakeFromLoad, so whatever looks the audio manager up
            // while the kit starts already finds this one.
            SetManagerPtrInContext(ManagerContext::kAudioManager, m_Audio);
            m_Audio->AwakeFromLoad(kDefaultAwakeFromLoad);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            s_CameraObject = &CreateGameObject("Camera", "Transform", "Camera", nullptr);
            // The camera is the first entry of m_GameObjects, so the first object a test makes
            // with NewGameObject has index 1.
            m_GameObjects.push_back(s_CameraObject);
            s_CameraFilters = &s_CameraObject->QueryComponent<Camera>()->GetImageFilters();
            // Taking the journal also empties it. Entries left from before the test are dropped
            // here, so each comparison sees just the calls made since the previous take.
            TakeJournal();
        }
        void TearDown() override
        {
            // Game objects go first, while the GUI, audio and delayed-call managers that their
            // scripts are registered with still exist and can be left in the normal way.
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject, true);
            s_CameraObject = nullptr;
            s_CameraFilters = nullptr;
            // The slot is emptied before the manager is destroyed, so a lookup during the
            // destruction gets null and not a half-destroyed object. The audio module is cleaned
            // up last, after its manager.
            SetManagerPtrInContext(ManagerContext::kAudioManager, nullptr);
            DestroySingleObject(m_Audio);
            CleanupAudioModule();
            m_IMGUI.reset();
            TakeJournal();
            SetIsWorldPlaying(false);
            DestroySingleObject(m_Calls);
            DestroySingleObject(m_Time);
        }

        // The fixture owns the returned object and destroys it in TearDown. Destroying it earlier
        // without erasing it from m_GameObjects would destroy it twice.
        GameObject& NewGameObject(const char* name = "Holder")
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", nullptr);
            m_GameObjects.push_back(&gameObject);
            return gameObject;
        }

        // The order matters: the component is linked to its object, then given its class, then
        // awoken. By AwakeFromLoad it has an owner whose active state counts and a class whose
        // methods decide which GUI, render, camera or audio owner it joins.
        DozuZerorarod* AddScript(GameObject& gameObject, const char* className)
        {
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return script;
        }

        TimeManager* m_Time = nullptr;
        Object* m_Calls = nullptr;
        AudioManager* m_Audio = nullptr;
        // Optional so that the module starts in SetUp after the managers and ends in TearDown
        // before they go, instead of following the fixture's own construction and destruction.
        std::optional<ScopedIMGUIModule> m_IMGUI;
        std::vector<GameObject*> m_GameObjects;
        ImageFilters& CameraFilters() { return *s_CameraFilters; }
    };
}

TEST_F(ScriptHooksTest, AnOnGUIScriptIsRepaintedFromThePlayerLoopSlotWhileItIsEnabled)
{
    DozuZerorarod* script = AddScript(NewGameObject(), "GUIScript");
    ASSERT_NE(gPlayerLoopCallbacks.RenderGUI44, nullptr) << "the GUI module repaints through slot 44";
    EXPECT_EQ(GetGUIManagerPtr()->GetGUIScriptCount(), 1u);
    EXPECT_EQ(script->GetGUIDisplayTarget(), 1) << "display 0 only";

    // No frame has run, so Start has not been called yet; the GUI call has to run it itself. The
    // argument is the display index, and a later call with 1 leaves the journal empty.
    gPlayerLoopCallbacks.RenderGUI44(0);
    EXPECT_EQ(TakeJournal(), "G:start G:gui G:gui") << "Start runs before the first OnGUI, which runs for layout, then repaint";
    gPlayerLoopCallbacks.RenderGUI44(1);
    EXPECT_EQ(TakeJournal(), "") << "the class does not draw on display 1";

    script->SetEnabled(false);
    EXPECT_EQ(GetGUIManagerPtr()->GetGUIScriptCount(), 0u);
    gPlayerLoopCallbacks.RenderGUI44(0);
    EXPECT_EQ(TakeJournal(), "");
    // Enabling puts the script back on the GUI list, but Start is already spent: the next repaint
    // records two OnGUI calls and no second G:start.
    script->SetEnabled(true);
    gPlayerLoopCallbacks.RenderGUI44(0);
    EXPECT_EQ(TakeJournal(), "G:gui G:gui");
    // DoGUI is called directly here, past the manager's list. Its result tells whether the event
    // was used; what the call wrote to the journal is dropped on the next line.
    EXPECT_FALSE(script->DoGUI(kGUILayoutGame, 0, 0)) << "the script uses no event";
    TakeJournal();
    // The write goes through one call of GetObjectGUIState and the read through another, so the
    // test fails if the accessor hands out a copy.
    script->GetObjectGUIState().m_State = 2;
    EXPECT_EQ(script->GetObjectGUIState().m_State, 2) << "one state, kept by the component";

    DestroyObjectHighLevel(&script->GetGameObject(), true);
    // Index 0 is the camera from SetUp, so begin() + 1 is the holder just destroyed. Without the
    // erase TearDown would destroy it again.
    m_GameObjects.erase(m_GameObjects.begin() + 1);
    EXPECT_EQ(GetGUIManagerPtr()->GetGUIScriptCount(), 0u) << "a destroyed component leaves the list";
    gPlayerLoopCallbacks.RenderGUI44(0);
    EXPECT_EQ(TakeJournal(), "");
}

TEST_F(ScriptHooksTest, WithoutTheGUIModuleAnOnGUIScriptIsReportedOnceAndNeverCalled)
{
    // The module is switched off before the script is added, because the console line is written
    // while the script joins. Switching it off also empties slot 44.
    m_IMGUI->Set(false);
    EXPECT_EQ(gPlayerLoopCallbacks.RenderGUI44, nullptr);
    // The capture has to be in place before AddScript, which is the call that logs.
    LogCapture capture;
    DozuZerorarod* script = AddScript(NewGameObject(), "GUIScript");
    EXPECT_NE(capture.Text().find("OnGUI function detected on DozuZerorarod, but not called, because IMGUI module is stripped.\n"),
              std::string::npos);
    EXPECT_FALSE(script->DoGUI(kGUILayoutGame, 0, 0));
    EXPECT_EQ(TakeJournal(), "G:start") << "DoGUI starts the script, then finds no module";
}

TEST_F(ScriptHooksTest, OnRenderObjectScriptsAreCalledOncePerWalkInListOrderWhileEnabled)
{
    // Three scripts share one object, and the GUI script is the control: it must not be counted,
    // so the expected number is 2.
    GameObject& holder = NewGameObject();
    DozuZerorarod* a = AddScript(holder, "RenderObjectA");
    DozuZerorarod* b = AddScript(holder, "RenderObjectB");
    AddScript(holder, "GUIScript");
    RenderManager& render = GetRenderManager();
    EXPECT_EQ(render.GetOnRenderObjectScriptCount(), 2u) << "only scripts that define OnRenderObject";
    // No frame has run before this walk, so A's Start is run by the walk itself, directly before
    // A's first OnRenderObject.
    render.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(TakeJournal(), "A:start A:render B:render");
    render.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(TakeJournal(), "A:render B:render") << "the walk keeps the list's order";

    a->SetEnabled(false);
    render.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(TakeJournal(), "B:render");
    // The list goes from A, B to B when A leaves, and to B, A when it returns. Order in this list
    // is order of joining, not component order.
    a->SetEnabled(true);
    render.InvokeOnRenderObjectCallbacks();
    EXPECT_EQ(TakeJournal(), "B:render A:render") << "re-enabled scripts join at the end";
    // Deactivating the object takes both scripts off the list although their own enabled flags
    // stay set, so membership follows the object's active state as well.
    holder.Deactivate(kNormalDeactivate);
    EXPECT_EQ(render.GetOnRenderObjectScriptCount(), 0u);
    (void)b;
}

TEST_F(ScriptHooksTest, ImageEffectsJoinTheirCameraInComponentOrderWithTheirAttributesAndRunInTheChain)
{
    GameObject& camera = *s_CameraObject;
    DozuZerorarod* a = AddScript(camera, "ImageEffectA");
    DozuZerorarod* b = AddScript(camera, "ImageEffectB");
    DozuZerorarod* opaque = AddScript(camera, "OpaqueEffect");
    AddScript(NewGameObject(), "ImageEffectA");  // no camera: goes nowhere
    // Of the four scripts added, A and B land in the final list and the opaque effect in its own.
    // The copy of A on the object without a camera appears in neither, or the first count would be
    // 3.
    ASSERT_EQ(CameraFilters().GetFinalFilters().size(), 2u);
    ASSERT_EQ(CameraFilters().GetOpaqueFilters().size(), 1u);
    const ImageFilter& opaqueFilter = CameraFilters().GetOpaqueFilters()[0];
    EXPECT_EQ(opaqueFilter.behaviour, opaque);
    EXPECT_TRUE(opaqueFilter.afterOpaque);
    EXPECT_TRUE(opaqueFilter.transformsToLDR);
    EXPECT_FALSE(CameraFilters().GetFinalFilters()[0].afterOpaque);
    EXPECT_FALSE(CameraFilters().GetFinalFilters()[0].transformsToLDR);

    // Leaving and coming back puts A before B again: components keep their order.
    a->SetEnabled(false);
    EXPECT_EQ(CameraFilters().GetFinalFilters().size(), 1u);
    a->SetEnabled(true);
    ASSERT_EQ(CameraFilters().GetFinalFilters().size(), 2u);
    // This differs from the OnRenderObject list, where a script that comes back goes to the end.
    // Here A returns to index 0 because it is the earlier component on the camera object.
    EXPECT_EQ(CameraFilters().GetFinalFilters()[0].behaviour, a);
    EXPECT_EQ(CameraFilters().GetFinalFilters()[1].behaviour, b);

    // Null temporaries, because the filters here are C# scripts that would be handed the fake
    // addresses as real textures.
    CountingTargets targets(false);
    CameraFilters().DoRender(nullptr, nullptr, false, targets);
    EXPECT_EQ(TakeJournal(), "A:image(True,True) B:image") << "both render textures reach the script";
    // Two filters have one step between them: A writes the temporary and B reads it. The first
    // source and the last destination are the caller's, so one request is enough, and it must have
    // been given back.
    EXPECT_EQ(targets.gets, 1);
    EXPECT_EQ(targets.outstanding, 0);
    // The third argument chooses the list. With true the opaque effect runs alone, and A and B
    // leave no entry.
    CameraFilters().DoRender(nullptr, nullptr, true, targets);
    EXPECT_EQ(TakeJournal(), "O:image");

    DestroyObjectHighLevel(b, true);
    EXPECT_EQ(CameraFilters().GetFinalFilters().size(), 1u) << "a destroyed script leaves its camera";
}

TEST_F(ScriptHooksTest, AnImageEffectWhoseOnEnableDeactivatesItsCameraJoinsTheCameraOnlyOnceItStaysActive)
{
    GameObject& camera = *s_CameraObject;
    // The script's OnEnable deactivates the camera while AddScript is still awakening it, so
    // OnDisable runs nested inside the enabling. When control returns to the native code the
    // object is already inactive, and joining the camera at that point would leave a filter behind
    // for an inactive script.
    DozuZerorarod* effect = AddScript(camera, "EffectHidesItself");
    EXPECT_FALSE(camera.IsActive());
    EXPECT_EQ(TakeJournal(), "H:enable H:disable");
    EXPECT_EQ(CameraFilters().GetFinalFilters().size(), 0u) << "an inactive script renders no image effect";
    CountingTargets targets(false);
    CameraFilters().DoRender(nullptr, nullptr, false, targets);
    EXPECT_EQ(TakeJournal(), "");

    // This time the journal shows an enable without a disable, so the object stays active and the
    // script may join.
    camera.Activate();
    EXPECT_EQ(TakeJournal(), "H:enable");
    ASSERT_EQ(CameraFilters().GetFinalFilters().size(), 1u) << "one filter, not one per enabling";
    EXPECT_EQ(CameraFilters().GetFinalFilters()[0].behaviour, effect);
    camera.Deactivate(kNormalDeactivate);
    EXPECT_EQ(CameraFilters().GetFinalFilters().size(), 0u);
    camera.Activate();
    // The last enabling is recorded too; its entry is dropped because the test ends with the
    // camera active.
    TakeJournal();
}

// Both scripts declare a message method with parameters the engine cannot fill. The refusal must
// be logged with its exact text, and the script must end up in no camera list and without an audio
// callback.
TEST_F(ScriptHooksTest, AScriptMethodOfTheWrongShapeIsRefusedWithAScriptError)
{
    struct Case
    {
        // The expected error is compared as the beginning of a logged message. The comparison is
        // exact, so the space after "error" in the first text and its absence in the second both
        // count.
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"WrongImageEffect", "Script error (WrongImageEffect): OnRenderImage.\nThe function must have exactly 2 parameters.\nThe function will be ignored."},
        {"WrongAudioScript", "Script error(WrongAudioScript): OnAudioFilterRead.\nThe function parameters have to be of type: Single[] and Int32.\n"
                             "The function will be ignored."},
    };
    for (const Case& c : cases)
    {
        // A new sink for each case, created before AddScript, keeps the first script's error from
        // satisfying the second case.
        MonoTest::LogSink sink;
        DozuZerorarod* script = AddScript(*s_CameraObject, c.script);
        bool found = false;
        // The entries are searched one by one because the refusal need not be the first or the
        // only thing logged while the script is added.
        for (const LoggedEntry& entry : sink.Entries())
            found = found || entry.message.find(c.error) == 0;
        EXPECT_TRUE(found) << c.script << ": " << sink.Text();
        EXPECT_FALSE(script->HaveAudioCallback()) << c.script;
    }
    // Checked after both cases: neither refused script may have joined the camera that it sits on.
    EXPECT_TRUE(CameraFilters().GetFinalFilters().empty());
}

TEST_F(ScriptHooksTest, AnAudioFilterScriptProcessesBlocksThroughItsUnitWhileEnabled)
{
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioScript");
    EXPECT_TRUE(script->HaveAudioCallback());
    EXPECT_EQ(script->GetDSP(), nullptr) << "made on the first request only";
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    ASSERT_NE(dsp, nullptr);
    // Asking again returns the same unit, so callers may use GetOrCreateDSP freely without making
    // a second one.
    EXPECT_EQ(script->GetOrCreateDSP(), dsp);
    // The flag starts as the opposite of what is expected, so a getBypass that failed without
    // writing would show up.
    bool bypass = true;
    dsp->getBypass(&bypass);
    EXPECT_FALSE(bypass) << "the unit of an enabled script starts active";
    script->SetEnabled(false);
    script->SetEnabled(true);
    dsp->getBypass(&bypass);
    EXPECT_FALSE(bypass) << "enabling clears the bypass";

    std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> out(8, -1.0f);
    // The counts are 4 frames with 2 channels in and 2 out, so the script sees one array of 4 * 2
    // = 8 interleaved samples. It writes 2x + 1: 1 becomes 3 and 8 becomes 17.
    ASSERT_EQ(AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), 4, 2, 2), FMOD_OK);
    EXPECT_EQ(TakeJournal(), "F:8x2") << "the samples and the channel count";
    EXPECT_EQ(out, std::vector<float>({3, 5, 7, 9, 11, 13, 15, 17}));

    // The kit's mixer thread attaches itself for the call.
    std::vector<float> mono = {0.5f, 1.5f};
    std::vector<float> mixed(2, 0.0f);
    // Two mono frames from a thread that the runtime has not seen before. The thread is joined
    // before its output and the journal are read. 0.5 becomes 2 * 0.5 + 1 = 2, and 1.5 becomes 4.
    std::thread mixer([&] { AudioKitLayer::ProcessUnit(dsp, mono.data(), mixed.data(), 2, 1, 1); });
    mixer.join();
    EXPECT_EQ(mixed, std::vector<float>({2.0f, 4.0f}));
    EXPECT_EQ(TakeJournal(), "F:2x1") << "a new block size gets an array of its own";

    script->SetEnabled(false);
    dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass) << "disabling bypasses the unit";
    // Called anyway (the kit may be mid-block): a disabled script writes
    // nothing, and the block the kit hands it already holds the input.
    dsp->setBypass(false);
    // The -1 values make sure that the input found in the output afterwards was written by this
    // call and is not left over from the first one.
    std::fill(out.begin(), out.end(), -1.0f);
    AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), 4, 2, 2);
    EXPECT_EQ(out, in);
    EXPECT_EQ(TakeJournal(), "");
}

TEST_F(ScriptHooksTest, AThrowingAudioFilterLeavesTheBlockAsTheKitGaveIt)
{
    // The managed exception must stop at the callback: the block goes through unchanged, and the
    // failure appears in the log and not as an error in the kit.
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioThrows");
    script->SetEnabled(false);
    script->SetEnabled(true);
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    ASSERT_NE(dsp, nullptr);
    dsp->setBypass(false);
    std::vector<float> in = {1.0f, 2.0f};
    // Values that differ from the input, so that an untouched output block would fail the
    // comparison.
    std::vector<float> out = {-1.0f, -1.0f};
    MonoTest::LogSink sink;
    AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), 1, 2, 2);
    EXPECT_EQ(out, in) << "the kit hands the unit its input as the output block";
    // One block means one call, one throw and one entry. The size is asserted because the next
    // lines read entry 0.
    ASSERT_EQ(sink.Entries().size(), 1u);
    EXPECT_NE(sink.Entries()[0].message.find("filter failed"), std::string::npos);
    // The entry carries the component's instance ID, which ties a message raised on the audio side
    // to the script that caused it.
    EXPECT_EQ(sink.Entries()[0].instanceID, script->GetInstanceID());
}

TEST_F(ScriptHooksTest, AScriptFilterGetsTheWholeStereoBlockAndHalvesIt)
{
    DozuZerorarod* disabled = AddScript(NewGameObject("Disabled"), "AudioHalves");
    // Disabled before its unit exists, so the bypass read below comes from the script's state at
    // creation and not from a later switch.
    disabled->SetEnabled(false);
    FMOD::DSP* bypassed = disabled->GetOrCreateDSP();
    ASSERT_NE(bypassed, nullptr);
    bool bypass = false;
    bypassed->getBypass(&bypass);
    EXPECT_TRUE(bypass) << "the unit of a disabled script starts bypassed";

    DozuZerorarod* script = AddScript(NewGameObject(), "AudioHalves");
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    script->SetEnabled(false);
    script->SetEnabled(true);
    ASSERT_NE(dsp, nullptr);
    const unsigned frames = 1024;
    std::vector<float> in(frames * 2), out(frames * 2, 0.0f);
    // A 440 Hz sine at 48000 samples per second, the same in both channels. Its varying values
    // would reveal samples that were shifted, swapped or lost, which a constant block could not.
    for (unsigned i = 0; i < frames; i++)
        in[2 * i] = in[2 * i + 1] = 0.8f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f);
    ASSERT_EQ(AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), frames, 2, 2), FMOD_OK);
    EXPECT_EQ(TakeJournal(), "H:2048x2");
    // Exact equality is right here: multiplying by 0.5 changes only the exponent of these floats,
    // so nothing is rounded.
    for (unsigned i = 0; i < frames * 2; i++)
        ASSERT_EQ(out[i], in[i] * 0.5f) << i;
}

TEST_F(ScriptHooksTest, ABlockAboveTheArraysCapacityIsHandedOverInChunks)
{
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioHalves");
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    script->SetEnabled(false);
    script->SetEnabled(true);
    AudioScriptBufferManager* buffers = m_Audio->GetScriptBufferManagerPtr();
    ASSERT_NE(buffers, nullptr);
    // The capacity counts samples over all channels, not frames. A stereo block therefore fills it
    // with half as many frames.
    const unsigned capacity = buffers->GetDSPFilterCapacity();
    ASSERT_GT(capacity, 0u);
    const unsigned frames = capacity;  // twice the capacity in samples, as stereo
    std::vector<float> in(frames * 2, 1.0f), out(frames * 2, 0.0f);
    // With a capacity of 2048, for example, 2048 stereo frames are 4096 samples, and the script is
    // called twice with "H:2048x2".
    ASSERT_EQ(AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), frames, 2, 2), FMOD_OK);
    const std::string chunk = "H:" + std::to_string(capacity) + "x2";
    EXPECT_EQ(TakeJournal(), chunk + " " + chunk);
    // Each sample must be 0.5. Had the second chunk been written to the start of the block again,
    // the rear half would still hold 0.
    EXPECT_EQ(out, std::vector<float>(frames * 2, 0.5f));

    // A larger kit buffer: the arrays are rebuilt with the kit.
    AudioConfigurationScripting configuration = m_Audio->GetConfiguration();
    // A buffer of 8192 frames needs 8192 * 2 = 16384 samples for stereo. The capacity has to grow
    // at least that far, so that such a block reaches the script in one call.
    configuration.dspBufferSize = 8192;
    ASSERT_TRUE(m_Audio->SetConfiguration(configuration));
    EXPECT_GE(buffers->GetDSPFilterCapacity(), 8192u * 2u);
    // The unit is requested anew because the earlier pointer belonged to the kit from before the
    // configuration change. The buffer manager stays the same object, so buffers can still be
    // used.
    dsp = script->GetOrCreateDSP();
    std::vector<float> big(8192 * 2, 0.25f), bigOut(8192 * 2, 0.0f);
    ASSERT_EQ(AudioKitLayer::ProcessUnit(dsp, big.data(), bigOut.data(), 8192, 2, 2), FMOD_OK);
    EXPECT_EQ(TakeJournal(), "H:16384x2");
    EXPECT_EQ(bigOut, std::vector<float>(8192 * 2, 0.125f));
}

TEST_F(ScriptHooksTest, AThrowingFilterLogsOncePerBlockAndADisabledOnePassesTheInput)
{
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioThrows");
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    script->SetEnabled(false);
    script->SetEnabled(true);
    // A callback state made by hand, with the unit as its first member. It lets the test call
    // readCallback directly, without the preparation of the output block that ProcessUnit does.
    FMOD_DSP_STATE state = {dsp, nullptr};
    std::vector<float> in = {1.0f, 2.0f, 3.0f, 4.0f};
    MonoTest::LogSink sink;
    for (int block = 0; block < 3; block++)
    {
        std::vector<float> out(4, -1.0f);
        // The output block starts as garbage, as a mixer's scratch buffer may.
        ASSERT_EQ(AudioCustomFilter::readCallback(&state, in.data(), out.data(), 2, 2, 2), FMOD_OK);
        EXPECT_EQ(out, in) << block;
    }
    // Three blocks give three entries: a failing script is neither silenced nor disabled after its
    // first exception.
    EXPECT_EQ(sink.Entries().size(), 3u);

    // The direct call does not pass through the kit, so the unit's bypass cannot help here. The
    // callback itself has to notice the disabled script and copy the input across.
    script->SetEnabled(false);
    std::vector<float> out(4, -1.0f);
    AudioCustomFilter::readCallback(&state, in.data(), out.data(), 2, 2, 2);
    EXPECT_EQ(out, in) << "a disabled script leaves the input, not stale memory";
    EXPECT_EQ(sink.Entries().size(), 3u);
}

TEST_F(ScriptHooksTest, AfterADomainReloadNewArraysAreInPlace)
{
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioScript");
    ASSERT_NE(script->GetOrCreateDSP(), nullptr);
    AudioScriptBufferManager* buffers = m_Audio->GetScriptBufferManagerPtr();
    ASSERT_NE(buffers, nullptr);
    // missing starts as a non-null value, so finding null in it later proves that the call wrote
    // it.
    ScriptingArrayPtr before = nullptr, after = nullptr, missing = reinterpret_cast<ScriptingArrayPtr>(1);
    {
        // The lock is held while the array is fetched, because the arrays are shared with the
        // filter callbacks that run on the mixer thread.
        Mutex::AutoLock lock(buffers->GetDSPFilterLock());
        buffers->GetDSPFilterArray(64, before);
    }
    ASSERT_NE(before, nullptr);
    // The handle keeps the old array alive over the reload. Its length can then still be read, and
    // its address cannot be reused for the new array, which would make the comparison of the two
    // pointers meaningless.
    ScriptingGCHandle keep = scripting_gchandle_new(reinterpret_cast<ScriptingObjectPtr>(before));
    m_Audio->BeforeDomainUnload();
    buffers->GetDSPFilterArray(64, missing);
    EXPECT_EQ(missing, nullptr) << "no arrays between unload and reload";
    m_Audio->DidReloadDomain();
    {
        Mutex::AutoLock lock(buffers->GetDSPFilterLock());
        buffers->GetDSPFilterArray(64, after);
    }
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(scripting_array_length(before), 64) << "an array a script kept keeps its length";
    EXPECT_EQ(scripting_array_length(after), 64);
    ScriptingArrayPtr pcm = nullptr;
    // A request for exactly the capacity, 4096 samples, is still served. One sample more gives
    // null and overwrites the pointer from this call.
    buffers->GetPCMReadArray(AudioScriptBufferManager::kPCMReadCapacity, pcm);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(scripting_array_length(pcm), 4096);
    buffers->GetPCMReadArray(4097, pcm);
    EXPECT_EQ(pcm, nullptr) << "never more than the capacity";
    // Freed last, after the old array has been read for the final time.
    scripting_gchandle_free(keep);
}

TEST_F(ScriptHooksTest, AScriptFilterOnTheMixerThreadRunsAgainAfterEachDomainReload)
{
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioHalves");
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    script->SetEnabled(false);
    script->SetEnabled(true);
    ASSERT_NE(dsp, nullptr);
    // Block after block on the kit's mixer thread while the main thread
    // reloads the domain: each block is halved by the script or, while the
    // arrays are gone, passed through; never anything else.
    std::atomic<int> halved{0};
    std::atomic<bool> stop{false}, garbled{false};
    // Each pass of the mixer loop has one of three outcomes: 0.25 throughout counts as halved, the
    // input unchanged as passed through, and anything else as garbled. Refilling out with -1 keeps
    // the previous block's result from being counted twice.
    std::thread mixer([&] {
        std::vector<float> in(64 * 2, 0.5f), out(in.size());
        while (!stop.load())
        {
            std::fill(out.begin(), out.end(), -1.0f);
            AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), 64, 2, 2);
            if (out == std::vector<float>(out.size(), 0.25f))
                halved++;
            else if (out != in)
                garbled = true;
        }
    });
    const auto waitForHalvedBlocks = [&](int count) { return WaitUntil([&] { return halved.load() >= count; }); };
    EXPECT_TRUE(waitForHalvedBlocks(2));
    for (int reload = 0; reload < 3; reload++)
    {
        m_Audio->BeforeDomainUnload();
        m_Audio->DidReloadDomain();
        // The count is read after the reload, and two more blocks are awaited. One block may have
        // been halved before the read and counted after it; the second must have begun later, so
        // the script runs with the new arrays.
        const int before = halved.load();
        EXPECT_TRUE(waitForHalvedBlocks(before + 2)) << "reload " << reload;
    }
    stop = true;
    // The thread must have ended before the flag is judged and before the fixture destroys the
    // script and its unit.
    mixer.join();
    EXPECT_FALSE(garbled.load());
    // How many blocks ran depends on timing, so the journal is emptied without a comparison.
    TakeJournal();
}

TEST_F(ScriptHooksTest, AKitRestartGivesEachScriptFilterItsBypassBack)
{
    DozuZerorarod* on = AddScript(NewGameObject("On"), "AudioScript");
    DozuZerorarod* off = AddScript(NewGameObject("Off"), "AudioScript");
    ASSERT_NE(on->GetOrCreateDSP(), nullptr);
    ASSERT_NE(off->GetOrCreateDSP(), nullptr);
    // Both scripts already have units when they are switched, so on ends with the bypass cleared
    // and off with it set. That is the state the new units must show again.
    on->SetEnabled(false);
    on->SetEnabled(true);
    off->SetEnabled(false);
    // Closing the kit takes the units with it, and the component forgets its pointer. Keeping it
    // would leave a dangling unit for GetOrCreateDSP to return.
    m_Audio->CloseFMOD();
    EXPECT_EQ(on->GetDSP(), nullptr);
    m_Audio->InitFMOD();
    // Each read expects the opposite of what the variable holds: it starts true and must become
    // false for on, then true again for off.
    bool bypass = true;
    ASSERT_EQ(on->GetOrCreateDSP()->getBypass(&bypass), FMOD_OK);
    EXPECT_FALSE(bypass);
    ASSERT_EQ(off->GetOrCreateDSP()->getBypass(&bypass), FMOD_OK);
    EXPECT_TRUE(bypass);
}

TEST_F(ScriptHooksTest, DeletingAScriptFilterWhileTheMixerRunsItWaitsForTheCallback)
{
    GameObject& holder = NewGameObject("Slow");
    DozuZerorarod* script = AddScript(holder, "AudioSlow");
    FMOD::DSP* dsp = script->GetOrCreateDSP();
    script->SetEnabled(false);
    script->SetEnabled(true);
    ASSERT_NE(dsp, nullptr);
    // Placed in a channel group, the unit runs in each mixed block without a playing source, so
    // the mixer thread keeps calling the slow script.
    ASSERT_EQ(m_Audio->GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, nullptr), FMOD_OK);
    // The kit's mixer thread, on the pull output: block after block through
    // the slow script until told to stop.
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    FMOD::System* system = m_Audio->GetFMODSystem();
    std::thread mixer([&] {
        while (!stop.load())
        {
            AudioKitLayer::RenderBlocks(system, 1, nullptr);
            blocks++;
        }
    });
    // Three finished blocks show that the thread is really mixing before the object is destroyed
    // under it.
    while (blocks.load() < 3)
        std::this_thread::yield();
    // Under ASan a callback that touched the component after it went, or a
    // unit released under a running callback, ends the test here.
    m_GameObjects.erase(std::find(m_GameObjects.begin(), m_GameObjects.end(), &holder));
    DestroyObjectHighLevel(&holder, true);
    // Two further blocks show that the mixer goes on after the deletion, so waiting for the
    // callback has not left the two threads blocked on each other.
    const int after = blocks.load();
    while (blocks.load() < after + 2)
        std::this_thread::yield();
    stop = true;
    mixer.join();
}

// The unit of a script can serve one owner at a time. The first half gives it to a source without
// a clip; the second lets a listener take it before the source asks.
TEST_F(ScriptHooksTest, ACliplessSourcePlaysItsScriptFilterAsASoundUnlessTheListenerHoldsIt)
{
    // AudioScript makes 2x + 1 of each sample: 1 from the silence a played unit starts from.
    GameObject& speaker = NewGameObject("Speaker");
    GameObject::AddComponentInternal(speaker, *static_cast<Korvi::Component*>(
                                                  Object::Produce(AudioSource::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
    AudioSource* source = speaker.QueryComponent<AudioSource>();
    source->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    DozuZerorarod* script = AddScript(speaker, "AudioScript");
    ASSERT_NE(script->GetOrCreateDSP(), nullptr);
    // Spatial blend 0 makes this a plain 2D sound, so its level does not depend on a position;
    // there is no listener in this half.
    source->SetSpatialBlendMix(0.0f);
    source->Play();
    m_Audio->Update();
    EXPECT_TRUE(source->IsPlaying());
    std::vector<float> out;
    ASSERT_EQ(AudioKitLayer::RenderBlocks(m_Audio->GetFMODSystem(), 2, &out), FMOD_OK);
    EXPECT_NE(TakeJournal().find("F:"), std::string::npos) << "the script runs as the source's sound";
    // The script turns silence into 1, so a peak above 0.1 leaves wide room for gain in the mix
    // while still ruling out silence.
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f) << "the mix carries what the script made out of silence";
    source->Stop(true);

    // Beside a listener that took the script's unit first, the source plays nothing and says why.
    GameObject& both = NewGameObject("Both");
    GameObject::AddComponentInternal(both, *static_cast<Korvi::Component*>(
                                               Object::Produce(AudioSource::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
    GameObject::AddComponentInternal(both, *static_cast<Korvi::Component*>(
                                               Object::Produce(AudioListener::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
    AudioSource* shared = both.QueryComponent<AudioSource>();
    AudioListener* listener = both.QueryComponent<AudioListener>();
    shared->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    listener->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    DozuZerorarod* held = AddScript(both, "AudioScript");
    ASSERT_NE(held->GetOrCreateDSP(), nullptr);
    // ApplyFilters is what makes the listener take the unit, so it has to come before Play. The
    // assertion after it confirms the ownership that the rest of the test relies on.
    listener->ApplyFilters();
    ASSERT_EQ(held->GetAudioCustomFilter()->GetListener(), listener);
    LogCapture capture;
    shared->Play();
    EXPECT_NE(capture.Text().find("GameObject has both an AudioSource and an AudioListener attached."), std::string::npos) << capture.Text();
    EXPECT_FALSE(shared->IsPlaying());
}

TEST_F(ScriptHooksTest, WithoutTheAudioModuleAScriptHasNoUnit)
{
    // The module is taken down before the script is added. TearDown calls the same cleanup again,
    // so it has to bear being repeated.
    CleanupAudioModule();
    DozuZerorarod* script = AddScript(NewGameObject(), "AudioScript");
    EXPECT_EQ(script->GetOrCreateDSP(), nullptr);
    EXPECT_EQ(script->GetAudioCustomFilter(), nullptr);
    // Disabling normally sets the bypass of the unit; with no unit made, the call has to get by
    // without one.
    script->SetEnabled(false);
}

namespace
{
    // The filters are plain functions without a component, so they have nowhere of their own to
    // keep a record. A test clears this string before each pass that it checks.
    std::string s_ChainSteps;

    // Turns a small number into a texture pointer that is only compared and printed, so 1 and 2
    // can stand for the source and the destination.
    RenderTexture* FakeTexture(uintptr_t value)
    {
        return reinterpret_cast<RenderTexture*>(value);
    }

    // Each N makes a separate function with an address of its own, which is what tells filters
    // without a component apart. A step is written as N:source>destination, for example "1:1>4096
    // ".
    template<int N>
    void ChainStep(DozuZerorarod*, RenderTexture* source, RenderTexture* destination)
    {
        s_ChainSteps += std::to_string(N) + ":" + std::to_string(reinterpret_cast<uintptr_t>(source)) + ">" +
                        std::to_string(reinterpret_cast<uintptr_t>(destination)) + " ";
    }
}

TEST(ImageFilterChain, IntermediateOutputsComeFromTwoTemporariesTakingTurns)
{
    ImageFilters filters;
    filters.AddImageFilter(ImageFilter{nullptr, &ChainStep<1>, false, false});
    filters.AddImageFilter(ImageFilter{nullptr, &ChainStep<2>, false, false});
    filters.AddImageFilter(ImageFilter{nullptr, &ChainStep<3>, false, false});
    filters.AddImageFilter(ImageFilter{nullptr, &ChainStep<4>, false, false});
    // The second ChainStep<2> does not make a fifth filter. It replaces the first one and goes to
    // the end, so the order becomes 1, 3, 4, 2.
    filters.AddImageFilter(ImageFilter{nullptr, &ChainStep<2>, false, false});
    CountingTargets targets;
    s_ChainSteps.clear();
    filters.DoRender(FakeTexture(1), FakeTexture(2), false, targets);
    // Four filters have three steps between them but need two temporaries: filter 1 writes 4096,
    // filter 3 reads it and writes 8192, filter 4 writes 4096 again, and filter 2 reads that and
    // writes the destination. No filter reads the texture it is writing.
    EXPECT_EQ(s_ChainSteps, "1:1>4096 3:4096>8192 4:8192>4096 2:4096>2 ")
        << "the same filter added again moves to the end (no component: same key)";
    EXPECT_EQ(targets.gets, 2);
    EXPECT_EQ(targets.outstanding, 0) << "every temporary is released";

    // The flags differ from those the filter was added with, yet it is removed: the match looks at
    // component and function only.
    filters.RemoveImageFilter(ImageFilter{nullptr, &ChainStep<1>, true, true});
    filters.RemoveImageFilter(ImageFilter{nullptr, &ChainStep<3>, false, false});
    filters.RemoveImageFilter(ImageFilter{nullptr, &ChainStep<4>, false, false});
    s_ChainSteps.clear();
    filters.DoRender(FakeTexture(1), FakeTexture(2), false, targets);
    EXPECT_EQ(s_ChainSteps, "2:1>2 ") << "one filter reads the source and writes the destination";
    // The counter still stands at 2 from the first pass, so the single filter asked for no
    // temporary.
    EXPECT_EQ(targets.gets, 2);
    s_ChainSteps.clear();
    filters.DoRender(FakeTexture(1), FakeTexture(2), true, targets);
    EXPECT_EQ(s_ChainSteps, "") << "the opaque list is empty";
}
