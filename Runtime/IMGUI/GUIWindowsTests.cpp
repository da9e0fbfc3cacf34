// GUI windows driven as the GUI manager drives them (a layout pass that
// declares them, then the event), with the window functions replaced by the
// test's own: focus and order, disappearing windows, modal windows,
// dragging under a scaled GUI matrix, the four misuse reports, and the
// native button's space key.
#include "Runtime/IMGUI/IMGUITestSupport.h"
#include <functional>
#include <map>
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Math/Vector3.h"
#include "Testing/LogCapture.h"

namespace
{
    // Run for whichever window is called, so a test with several windows has to look at the
    // window's ID. While it is empty, a call is only recorded.
    std::function<void(IMGUI::GUIWindow&, GUIState&)> s_WindowBody;
    std::vector<int> s_Called;

    // The ID goes into the list before the body runs, so the list keeps call order even if the
    // body calls further windows.
    void CallTestWindow(IMGUI::GUIWindow& window, GUIState& state)
    {
        s_Called.push_back(window.m_ID);
        if (s_WindowBody)
            s_WindowBody(window, state);
    }
}

class GUIWindowPasses : public GUIStatesFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The body and the call list are globals that outlive a
        // test, so both are emptied here.
        GUIStatesFixture::SetUp();
        IMGUI::SetWindowFunctionCaller(&CallTestWindow);
        s_WindowBody = nullptr;
        s_Called.clear();
    }
    void TearDown() override
    {
        // A body may capture a test's locals by reference, as the misuse test does, so it must not
        // stay callable once the test has returned.
        s_WindowBody = nullptr;
        GUIStatesFixture::TearDown();
    }

    // One frame: the layout pass declaring the windows (id -> rect), then
    // the event. Returns the rects DoWindow answered.
    std::map<int, Rectf> Frame(const InputEvent& input, const std::map<int, Rectf>& windows, int modalID = -1, const Matrix4x4f* matrix = nullptr)
    {
        GUIState& state = State();
        InputEvent& event = *state.m_CurrentEvent;
        // Copied into the state's own event rather than replacing the pointer. The layout pass so
        // has the mouse position and key of the real event and differs from it only in type.
        event = input;
        event.type = InputEvent::kLayout;
        // With the default modalID of -1 the modal window is ignored; with 9 it is not.
        IMGUI::BeginWindows(state, true, modalID < 0);
        std::map<int, Rectf> answered;
        state.m_CanvasGUIState.BeginOnGUI(event);
        // Set after the canvas state has begun and before DoWindow, so that the windows are
        // declared under this matrix.
        if (matrix != nullptr)
            state.m_CanvasGUIState.SetMatrix(event, *matrix);
        // A std::map runs in ascending key order, so windows are declared by ID however the test
        // lists them.
        for (const auto& w : windows)
            answered[w.first] = IMGUI::DoWindow(state, w.first, w.second, nullptr, GUIContent("title"), nullptr, nullptr, false, w.first == modalID);
        state.m_CanvasGUIState.EndOnGUI(event);
        // EndWindows gets a begin and end pair of its own, apart from the one the declarations ran
        // in.
        state.m_CanvasGUIState.BeginOnGUI(event);
        IMGUI::EndWindows(state, modalID < 0);
        state.m_CanvasGUIState.EndOnGUI(event);
        // Window functions may also run during layout. Dropping those calls leaves only the ones
        // the real event causes.
        s_Called.clear();
        // The layout pass changed the type, so the event is copied in afresh. Whether a modal
        // window counts is now asked of the state, which the layout pass has just settled.
        event = input;
        IMGUI::BeginWindows(state, true, !IMGUI::HasModalWindow(state));
        return answered;
    }
    IMGUI::GUIWindowState& Windows() { return *State().m_MultiFrameGUIState.m_Windows; }
    // Use it only for a window that exists: GetWindow gives null for an unknown ID, or the modal
    // window if there is one.
    int DepthOf(int id) { return Windows().GetWindow(id)->m_Depth; }
};

TEST_F(GUIWindowPasses, AMouseDownBringsTheWindowUnderItToTheFrontAndFocusesIt)
{
    const std::map<int, Rectf> windows = {{1, Rectf(0, 0, 100, 100)}, {2, Rectf(50, 50, 100, 100)}};
    Frame(MakeEvent(InputEvent::kRepaint), windows);
    // (140, 140) lies only in window 2, which spans 50 to 150; window 1 ends at 100.
    Frame(MakeEvent(InputEvent::kMouseDown, 140, 140), windows);
    EXPECT_EQ(2, Windows().m_FocusedWindow);
    EXPECT_EQ(0, DepthOf(2));
    EXPECT_EQ(std::vector<int>{2}, s_Called);
    // Where both overlap, the front one gets the event.
    Frame(MakeEvent(InputEvent::kMouseDown, 60, 60), windows);
    // Window 2 is in front here because the click before put it at depth 0.
    EXPECT_EQ(std::vector<int>{2}, s_Called);
    // (10, 10) lies only in window 1. Bringing that to depth 0 pushes window 2 to 1.
    Frame(MakeEvent(InputEvent::kMouseDown, 10, 10), windows);
    EXPECT_EQ(1, Windows().m_FocusedWindow);
    EXPECT_EQ(0, DepthOf(1));
    EXPECT_EQ(1, DepthOf(2));
    Frame(MakeEvent(InputEvent::kMouseDown, 500, 500), windows);
    EXPECT_EQ(-1, Windows().m_FocusedWindow) << "outside every window";
    EXPECT_TRUE(s_Called.empty());
}

TEST_F(GUIWindowPasses, AWindowNotDeclaredInALayoutPassDisappearsAndLosesFocus)
{
    Frame(MakeEvent(InputEvent::kMouseDown, 10, 10), {{1, Rectf(0, 0, 100, 100)}, {2, Rectf(200, 0, 100, 100)}});
    EXPECT_EQ(1, Windows().m_FocusedWindow);
    // Window 1 is missing from this frame's map, so the layout pass does not declare it; the
    // repaint itself plays no part in its removal.
    Frame(MakeEvent(InputEvent::kRepaint), {{2, Rectf(200, 0, 100, 100)}});
    EXPECT_EQ(nullptr, Windows().GetWindow(1));
    EXPECT_EQ(-1, Windows().m_FocusedWindow);
    EXPECT_EQ(1u, Windows().m_WindowList.size());
}

TEST_F(GUIWindowPasses, AModalWindowAloneSeesKeysAndMouse)
{
    const std::map<int, Rectf> windows = {{1, Rectf(0, 0, 100, 100)}, {9, Rectf(300, 300, 50, 50)}};
    // The click at (10, 10) is inside window 1 and far from window 9, which starts at 300.
    Frame(MakeEvent(InputEvent::kMouseDown, 10, 10), windows, 9);
    EXPECT_EQ(std::vector<int>{9}, s_Called) << "not the window under the mouse";
    EXPECT_EQ(InputEvent::kIgnore, State().m_CurrentEvent->type) << "nothing behind it sees the click";
    EXPECT_EQ(9, Windows().m_FocusedWindow);
    Frame(MakeEvent(InputEvent::kKeyDown), windows, 9);
    EXPECT_EQ(std::vector<int>{9}, s_Called);
    IMGUI::FocusWindow(State(), 1);
    EXPECT_NE(1, Windows().m_FocusedWindow) << "no other window takes focus from the modal one";
}

TEST_F(GUIWindowPasses, DraggingFollowsTheMouseUnderAScaledMatrixAndTheDraggedRectWinsOnce)
{
    // Under a scale of 2 the mouse at (20, 20) is at (10, 10) for the window, inside the 20 high
    // drag strip.
    Matrix4x4f scale;
    scale.SetScale(Vector3f(2, 2, 1));
    s_WindowBody = [](IMGUI::GUIWindow&, GUIState& state) { IMGUI::DragWindow(state, Rectf(0, 0, 1000, 20)); };
    const std::map<int, Rectf> windows = {{1, Rectf(0, 0, 100, 100)}};
    Frame(MakeEvent(InputEvent::kMouseDown, 20, 20), windows, -1, &scale);
    EXPECT_EQ(InputEvent::kUsed, State().m_CurrentEvent->type);
    EXPECT_NE(0, State().m_EternalGUIState->m_HotControl);
    Frame(MakeEvent(InputEvent::kMouseDrag, 60, 40), windows, -1, &scale);
    EXPECT_EQ(InputEvent::kUsed, State().m_CurrentEvent->type);
    EXPECT_EQ(Rectf(20, 10, 100, 100), Windows().GetWindow(1)->m_Position) << "(60, 40) - (20, 20), halved";
    // The test passes (0, 0, 100, 100) every frame and ignores the answer. The answer of this
    // layout pass therefore shows the drag of the frame before, and the next frame's shows that it
    // is not kept.
    EXPECT_EQ(Rectf(20, 10, 100, 100), Frame(MakeEvent(InputEvent::kMouseUp, 60, 40), windows, -1, &scale)[1]) << "the dragged rect, once";
    EXPECT_EQ(0, State().m_EternalGUIState->m_HotControl);
    EXPECT_EQ(Rectf(0, 0, 100, 100), Frame(MakeEvent(InputEvent::kRepaint), windows, -1, &scale)[1]) << "then the script's again";
}

TEST_F(GUIWindowPasses, TheOnlyWindowSentToTheBackIsRenumberedToZero)
{
    Frame(MakeEvent(InputEvent::kRepaint), {{4, Rectf(0, 0, 10, 10)}});
    // With one window at depth 0, the back is depth 1 and the front is -1. Neither is renumbered
    // until the windows are sorted.
    IMGUI::BringWindowToBack(State(), 4);
    EXPECT_EQ(1, DepthOf(4));
    Windows().SortWindows();
    EXPECT_EQ(0, DepthOf(4));
    IMGUI::BringWindowToFront(State(), 4);
    EXPECT_EQ(-1, DepthOf(4));
    IMGUI::BringWindowToFront(State(), 77);  // nobody: nothing happens
    EXPECT_EQ(Rectf(0, 0, 0, 0), IMGUI::GetWindowRect(State(), 77));
}

TEST_F(GUIWindowPasses, MisuseIsReportedAndDoesNothingFurther)
{
    GUIState& state = State();
    LogCapture log;
    IMGUI::DragWindow(state, Rectf(0, 0, 1, 1));
    EXPECT_EQ(1u, log.Count("Dragwindow can only be called within a window callback"));

    // Starts as a rect other than zero, so the check below proves that the nested call ran and
    // answered an empty rect.
    Rectf nested(1, 1, 1, 1);
    s_WindowBody = [&](IMGUI::GUIWindow&, GUIState& s) {
        nested = IMGUI::DoWindow(s, 5, Rectf(0, 0, 9, 9), nullptr, GUIContent("x"), nullptr, nullptr, false, false);
    };
    Frame(MakeEvent(InputEvent::kRepaint), {{1, Rectf(0, 0, 10, 10)}});
    EXPECT_EQ(Rectf(0, 0, 0, 0), nested);
    EXPECT_EQ(1u, log.Count("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a OnGUI code path."));
    s_WindowBody = nullptr;

    // DoWindow is called directly from here on, without Frame, so the event is turned into a
    // layout event by hand.
    state.m_CurrentEvent->type = InputEvent::kLayout;
    IMGUI::DoWindow(state, 10, Rectf(0, 0, 5, 5), nullptr, GUIContent("a"), nullptr, nullptr, false, true);
    EXPECT_EQ(Rectf(3, 3, 3, 3), IMGUI::DoWindow(state, 11, Rectf(3, 3, 3, 3), nullptr, GUIContent("b"), nullptr, nullptr, false, true));
    EXPECT_EQ(1u, log.Count("You cannot show two modal windows at once"));
    // Window 1 is already listed from the frame above, while 11 was unknown. That is why the same
    // mistake gives a different message here.
    IMGUI::DoWindow(state, 1, Rectf(0, 0, 10, 10), nullptr, GUIContent("c"), nullptr, nullptr, false, true);
    EXPECT_EQ(1u, log.Count("Attempting to show modal windows at once; the newer windows will not be modal"));
    EXPECT_EQ(10, Windows().m_ModalWindow->m_ID);
}

TEST_F(GUIWindowPasses, ASpaceOnTheFocusedButtonClicksIt)
{
    GUIState& state = State();
    GUIStyle style;
    // Shared by the runs below, so that the button gets the same control ID each time.
    ObjectGUIState object;
    GUIContent label("OK");
    const Rectf rect(0, 0, 50, 20);
    auto run = [&](const InputEvent& e) {
        *state.m_CurrentEvent = e;
        // The canvas state begins before the object's state and ends after it, as in the module's
        // own GUI call.
        state.m_CanvasGUIState.BeginOnGUI(*state.m_CurrentEvent);
        state.BeginOnGUI(object);
        const bool clicked = IMGUI::GUIButton(state, rect, label, style);
        state.EndOnGUI();
        state.m_CanvasGUIState.EndOnGUI(*state.m_CurrentEvent);
        return clicked;
    };
    InputEvent space = MakeEvent(InputEvent::kKeyDown);
    space.character = 32;
    // This run also gives the button its ID, which the next line reads to focus it.
    EXPECT_FALSE(run(space)) << "not focused";
    state.m_MultiFrameGUIState.m_KeyboardControl = object.m_IDs[0].id;
    EXPECT_TRUE(run(space));
    EXPECT_EQ(InputEvent::kUsed, state.m_CurrentEvent->type);
    EXPECT_FALSE(run(MakeEvent(InputEvent::kMouseDown, 10, 10)));
    EXPECT_TRUE(run(MakeEvent(InputEvent::kMouseUp, 10, 10))) << "a click: down then up inside";
    EXPECT_FALSE(run(MakeEvent(InputEvent::kMouseDown, 10, 10)));
    EXPECT_FALSE(run(MakeEvent(InputEvent::kMouseUp, 90, 10))) << "released outside";
    bool value = false;
    *state.m_CurrentEvent = space;
    state.BeginOnGUI(object);
    // The toggle is handed the button's ID, which still has keyboard focus, so the space reaches
    // it although its rect is another one.
    value = IMGUI::GUIToggle(state, Rectf(0, 30, 50, 20), value, label, style, object.m_IDs[0].id);
    state.EndOnGUI();
    EXPECT_TRUE(value) << "a toggle flips";
}
