// Scripts' OnGUI on the real managed runtime: which events reach which
// component in which order, display targets, a window with a label, a
// button and a toggle driven by queued clicks and a drag, and the script
// calls' own checks.
#include <gtest/gtest.h>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/IMGUI/GUIManagerTestSupport.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/IMGUIModuleTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Math/Rect.h"
#include "Testing/LogCapture.h"

using MonoTest::TakeJournal;
using MonoTest::TestClass;

namespace
{
    // Gives each test a playing world, the GUI module switched on and an empty script journal. The
    // test scripts write short entries such as "A:Layout" to the journal, and TakeJournal returns
    // what has gathered and empties it, so every comparison covers just the steps since the last
    // one.
    class GUIScriptTest : public GUIManagerFixture
    {
    protected:
        void SetUp() override
        {
            // The module goes on before the base fixture's set-up and is let go after the base's
            // tear-down, so it is present during both.
            m_IMGUI.reset(new ScopedIMGUIModule(true));
            GUIManagerFixture::SetUp();
            SetDeveloperConsoleEnabledForTests(0);
            SetIsWorldPlaying(true);
            TakeJournal();
        }
        void TearDown() override
        {
            // The objects go first, while the world is still playing and the GUI module is still
            // on. The journal is emptied after them, so nothing written during destruction reaches
            // the next test.
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject, true);
            TakeJournal();
            SetIsWorldPlaying(false);
            GUIManagerFixture::TearDown();
            // Runs the scope's destructor, which puts the module back as it was: it stays on if it
            // was on before the test.
            m_IMGUI.reset();
        }
        // Builds a script component step by step: produced, reset, attached to a new game object,
        // given its managed class and only then awakened, so that waking already finds the class.
        // The game object is kept for TearDown, which destroys it; callers must not delete the
        // returned script.
        DozuZerorarod* AddScript(const char* className)
        {
            GameObject& gameObject = CreateGameObject("GUI", "Transform", nullptr);
            m_GameObjects.push_back(&gameObject);
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(TestClass(className));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return script;
        }
        // Writes straight into the managed instance's field, so no script code runs. The script
        // must already have its instance, as one from AddScript does.
        void SetString(DozuZerorarod* script, const char* field, const char* value)
        {
            MonoTest::FieldOf<MonoString*>(script->GetInstance(), field) = mono_string_new(mono_domain_get(), value);
        }
        std::vector<GameObject*> m_GameObjects;
        std::unique_ptr<ScopedIMGUIModule> m_IMGUI;
    };
}

TEST_F(GUIScriptTest, ComponentsWithoutLayoutComeFirstThenDepthOrderWithTiesInListOrder)
{
    DozuZerorarod* a = AddScript("GuiEventRecorder");
    DozuZerorarod* b = AddScript("GuiEventRecorder");
    DozuZerorarod* n = AddScript("GuiEventRecorder");
    SetString(a, "label", "A");
    SetString(b, "label", "B");
    SetString(n, "label", "N");
    // Without layout the component gets no Layout event before the real one, and it runs ahead of
    // the sorted scripts whatever their depth.
    n->SetUseGUILayout(false);
    InputEvent down = Mouse(InputEvent::kMouseDown, 5, 5);
    Manager().DoGUIEvent(down, true);
    EXPECT_EQ("N:MouseDown A:Layout B:Layout A:MouseDown B:MouseDown", TakeJournal());
    ASSERT_EQ(2u, Manager().GetSortedScripts().size()) << "the component without layout is not sorted";

    // The new depth counts within the very next event: layout still runs A then B, and the mouse
    // down that follows already goes to B first. Since 0 puts B in front of the untouched A, the
    // recorder's starting depth must be above 0.
    MonoTest::FieldOf<int>(b->GetInstance(), "depth") = 0;
    Manager().DoGUIEvent(down, true);
    EXPECT_EQ("N:MouseDown A:Layout B:Layout B:MouseDown A:MouseDown", TakeJournal()) << "lower depth is in front";
    InputEvent repaint = Mouse(InputEvent::kRepaint, 5, 5);
    Manager().DoGUIEvent(repaint, false);
    EXPECT_EQ("N:Repaint A:Layout B:Layout A:Repaint B:Repaint", TakeJournal()) << "repaints go back to front";
}

TEST_F(GUIScriptTest, TheGUITargetAttributeSaysWhichDisplaysAClassDrawsOn)
{
    DozuZerorarod* script = AddScript("GuiOnDisplayTwo");
    // The target is a mask with one bit per display: display 2 is 1 << 2 = 4 and display 0 is 1 <<
    // 0 = 1. Display 1 would need the bit of value 2, which neither script has, so its repaint
    // below leaves the journal empty.
    EXPECT_EQ(4, script->GetGUIDisplayTarget());
    EXPECT_EQ(1, AddScript("GuiEventRecorder")->GetGUIDisplayTarget()) << "no attribute: display 0";
    TakeJournal();
    Manager().Repaint(2);
    EXPECT_EQ("D:Layout D:Repaint", TakeJournal());
    Manager().Repaint(1);
    EXPECT_EQ("", TakeJournal()) << "neither draws on display 1";
}

TEST_F(GUIScriptTest, AWindowWithAButtonAndAToggleAnswersQueuedClicksAndADrag)
{
    DozuZerorarod* panel = AddScript("GuiPanelScript");
    GUIEventManager& queue = GetGUIEventManager();
    // Passes one mouse event through the real queue and empties the queue afterwards, so each call
    // delivers just its own event.
    auto send = [&](int type, float x, float y) {
        queue.QueueEvent(Mouse(type, x, y));
        Manager().SendQueuedEvents();
        queue.ClearEvents();
    };
    // Runs the panel's GUI code once before the first click.
    Manager().Repaint(0);
    // The window sits at (20, 20); the button at (10, 45) inside it.
    send(InputEvent::kMouseDown, 35, 70);
    // Screen (35, 70) less the window's (20, 20) is (15, 50) inside it, 5 right of and 5 below the
    // button's corner. Down and up together give a single entry.
    send(InputEvent::kMouseUp, 35, 70);
    EXPECT_EQ("P:button", TakeJournal());
    // Inside the window this is (105, 50), on the toggle, whose first click turns it on.
    send(InputEvent::kMouseDown, 125, 70);
    send(InputEvent::kMouseUp, 125, 70);
    EXPECT_EQ("P:toggle=True", TakeJournal());
    // A drag on the title strip moves the window by the mouse's way.
    send(InputEvent::kMouseDown, 30, 25);
    // The mouse goes from (30, 25) to (80, 65), that is by (50, 40), so the window's corner goes
    // from (20, 20) to (70, 60) and its size stays.
    send(InputEvent::kMouseDrag, 80, 65);
    send(InputEvent::kMouseUp, 80, 65);
    Manager().Repaint(0);
    // Read from the script's own field, so the moved rectangle must have come back to managed code
    // and not just changed on the native side.
    const Rectf moved = MonoTest::FieldOf<Rectf>(panel->GetInstance(), "windowRect");
    EXPECT_EQ(Rectf(70, 60, 200, 120), moved);
    // Less the new corner (70, 60) this is again (15, 50), the same spot on the button as in the
    // first click.
    send(InputEvent::kMouseDown, 85, 110);
    send(InputEvent::kMouseUp, 85, 110);
    EXPECT_EQ("P:button", TakeJournal()) << "the button moved with its window";
}

TEST_F(GUIScriptTest, ScriptCallsCheckTheirIndicesAndAnswerTheirConstants)
{
    MonoClass* styleClass = mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", "GUIStyle");
    ASSERT_NE(nullptr, styleClass);
    MonoObject* style = MonoTest::NewObject(styleClass);
    ScriptingInvocation invocation(TestClass("IMGUIBindingScripts"), "Run");
    invocation.arguments.AddObject(style);
    MonoObject* result = invocation.Invoke();
    ASSERT_NE(nullptr, result);
    char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
    // Index 8 is the first one past the valid state indices 0 to 7.
    EXPECT_STREQ("flash=2 permanent=1 index8=refused null=refused", text);
    // mono_string_to_utf8 hands over a new buffer, which the caller must release with mono_free.
    mono_free(text);
    // The native style behind the managed object, borrowed here: the test never deletes it.
    GUIStyle* native = ScriptingObjectWithIntPtrField<GUIStyle>(style).GetPtr();
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(0.25F, native->m_Focused.m_TextColor.r) << "a copy: later changes of the source do not show";
}

TEST_F(GUIScriptTest, AStylesStatesReadAndWriteTheStylesOwnStates)
{
    MonoClass* styleClass = mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", "GUIStyle");
    ASSERT_NE(nullptr, styleClass);
    MonoObject* style = MonoTest::NewObject(styleClass);
    GUIStyle* native = ScriptingObjectWithIntPtrField<GUIStyle>(style).GetPtr();
    ASSERT_NE(nullptr, native);
    // Gives each state its own red, so two states mixed up would show. Sixteenths are exact in a
    // float, which lets the checks below compare for equality: state 2 gets 3/16 = 0.1875 and is
    // reported as 3.
    for (int i = 0; i < 8; i++)
        native->GetStyleStateAt(i).m_TextColor = ColorRGBAf((i + 1) / 16.0F, 0.0F, 0.0F, 1.0F);

    ScriptingInvocation invocation(TestClass("GUIStyleStateScripts"), "ReadThenWrite");
    invocation.arguments.AddObject(style);
    MonoObject* result = invocation.Invoke();
    ASSERT_NE(nullptr, result);
    char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
    EXPECT_STREQ("1 2 3 4 5 6 7 8", text) << "normal, hover, active, focused, then the on states, as the engine set them";
    mono_free(text);
    for (int i = 0; i < 8; i++)
    {
        const ColorRGBAf& color = native->GetStyleStateAt(i).m_TextColor;
        EXPECT_EQ(1.0F, color.r) << "state " << i << ": the script's write reached the style";
        // Green now holds the red set above, so each state was written with the value read from
        // that same state: state 2 has 0.1875 here.
        EXPECT_EQ((i + 1) / 16.0F, color.g) << "state " << i;
        EXPECT_EQ(0.5F, color.a) << "state " << i;
    }
}

TEST_F(GUIScriptTest, AStyleStateKeepsItsStyleAliveAndLeavesItsMemoryToTheStyle)
{
    // Takes no arguments: the script makes its own objects, and only its report is compared here.
    ScriptingInvocation invocation(TestClass("GUIStyleStateScripts"), "Lifetime");
    MonoObject* result = invocation.Invoke();
    ASSERT_NE(nullptr, result);
    char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
    EXPECT_STREQ("hover=8,12 shared=8 afterViews=2 index8=refused", text);
    mono_free(text);
}

TEST_F(GUIScriptTest, TabAndShiftTabThatNobodyUsesMoveKeyboardFocus)
{
    AddScript("GuiFocusScript");
    struct Case { uint16_t character; int modifiers; const char* focus; };
    // The rows depend on their order, as each starts from the focus the row before it left: none,
    // a, c, a, c, a, and the last key keeps a.
    const Case cases[] = {
        {9, 0, "a"},                    // tab from nothing: the first focusable control
        {9, 0, "c"},                    // the passive one is skipped
        {9, 0, "a"},                    // wraps around
        {25, InputEvent::kShift, "c"},  // shift+tab (character 25) goes back, wrapping
        {9, InputEvent::kShift, "a"},
        {'x', 0, "a"},                  // other keys leave focus alone
    };
    for (const Case& c : cases)
    {
        InputEvent key = Mouse(InputEvent::kKeyDown, 0, 0);
        key.character = c.character;
        key.modifiers = c.modifiers;
        Manager().DoGUIEvent(key, true);
        // The script reports focus when it repaints, so each key needs a repaint after it before
        // the journal is read.
        InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
        Manager().DoGUIEvent(repaint, false);
        EXPECT_EQ(std::string("F:") + c.focus + " T:tip", TakeJournal()) << c.character << " " << c.modifiers;
    }
    // A mouse down nobody uses drops keyboard focus.
    InputEvent down = Mouse(InputEvent::kMouseDown, 0, 0);
    // Focus is still on "a" from the last row, so "none" below can only come from this mouse down.
    Manager().DoGUIEvent(down, true);
    InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
    Manager().DoGUIEvent(repaint, false);
    EXPECT_EQ("F:none T:tip", TakeJournal());
}

TEST_F(GUIScriptTest, OffTheMainThreadOnlyTheUncheckedCallsRunAndTheOthersSayTheirNames)
{
    LogCapture quiet;
    ScriptingInvocation invocation(TestClass("IMGUIBindingScripts"), "OnWorker");
    MonoObject* result = invocation.Invoke();
    ASSERT_NE(nullptr, result);
    char* text = mono_string_to_utf8(reinterpret_cast<MonoString*>(result));
    // A refused call names its binding, not the public method, hence INTERNAL_CALL_DragWindow and
    // get_rawType; renaming a binding changes this text. Making a style is not refused on the
    // worker thread.
    EXPECT_STREQ("style=ok id=ArgumentException:GetPermanentControlID drag=ArgumentException:INTERNAL_CALL_DragWindow "
                 "event=ArgumentException:get_rawType", text);
    mono_free(text);
}
