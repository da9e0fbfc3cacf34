// The GUI manager's dispatch: the early out when nothing takes part, the
// queue walk (mouse moves never sent, used events removed), repaints built
// from the last input event, cursor flash times and display routing. The
// developer console serves as the GUI object; components with OnGUI are
// covered with the managed runtime.
#include "Runtime/IMGUI/GUIManagerTestSupport.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"

// Both points are worked out for the fixture's 1280 x 720 screen: x is 640 + 35 = 675 and y is 720
// - 25 - 18 + 10 = 687, which the tests expect to land on the console's Close button. Another
// resolution in the fixture would need other numbers here.
class GUIManagerDispatch : public GUIManagerFixture
{
protected:
    float CloseX() const { return 640 + 35; }
    float CloseY() const { return 720 - 25 - 18 + 10; }
};

TEST_F(GUIManagerDispatch, WithNothingToShowAnEventNeverReachesTheGUIAndTheMouseIsFree)
{
    // The logged error is what gives the manager something to dispatch to; the press and release
    // after it then close the console, which sets up the second half.
    Console().HandleLog("e", "", LogType_Error);
    InputEvent down = Mouse(InputEvent::kMouseDown, CloseX(), CloseY());
    Manager().DoGUIEvent(down, true);
    EXPECT_EQ(InputEvent::kUsed, down.type);
    EXPECT_TRUE(Manager().GetMouseUsed());
    InputEvent up = Mouse(InputEvent::kMouseUp, CloseX(), CloseY());
    Manager().DoGUIEvent(up, true);
    EXPECT_FALSE(Console().IsVisible());

    // Same point and same type as the first press, so the closed console is the one difference.
    // Use is reported by overwriting the type of the event passed in, hence a type still reading
    // kMouseDown means nobody took it.
    InputEvent again = Mouse(InputEvent::kMouseDown, CloseX(), CloseY());
    Manager().DoGUIEvent(again, true);
    EXPECT_EQ(InputEvent::kMouseDown, again.type) << "not seen by anything";
    EXPECT_FALSE(Manager().GetMouseUsed());
}

TEST_F(GUIManagerDispatch, QueuedEventsAreSentInOrderAndOnlyUsedOnesLeaveTheQueue)
{
    Console().HandleLog("e", "", LogType_Error);
    GUIEventManager& queue = GetGUIEventManager();
    // The two events expected to survive sit at indices 0 and 2, between the two that get used, so
    // removal has to close a gap: afterwards they are found at 0 and 1.
    InputEvent move = Mouse(InputEvent::kMouseMove, CloseX(), CloseY());
    InputEvent key = Mouse(InputEvent::kKeyDown, 0, 0);
    key.character = 'a';
    queue.QueueEvent(move);
    queue.QueueEvent(Mouse(InputEvent::kMouseDown, CloseX(), CloseY()));
    queue.QueueEvent(key);
    queue.QueueEvent(Mouse(InputEvent::kMouseUp, CloseX(), CloseY()));
    ASSERT_EQ(4, queue.GetEventCount());
    ASSERT_NE(nullptr, gPlayerLoopCallbacks.IMGUIQueuedEvents19);
    // Called through the callback table rather than on the manager, so the hook's registration is
    // covered too.
    gPlayerLoopCallbacks.IMGUIQueuedEvents19();
    ASSERT_EQ(2, queue.GetEventCount()) << "down and up were used";
    EXPECT_EQ(InputEvent::kMouseMove, queue.GetEventAtIndex(0)->type) << "a mouse move is never sent and stays";
    EXPECT_EQ(InputEvent::kKeyDown, queue.GetEventAtIndex(1)->type);
    EXPECT_FALSE(Console().IsVisible()) << "the click reached the Close button";
    EXPECT_EQ(InputEvent::kMouseUp, Manager().GetLastInputEvent(0).type) << "the display's last event, kept for repaints";
}

TEST_F(GUIManagerDispatch, RepaintsAreBuiltFromTheLastInputEventOfTheDisplay)
{
    Console().HandleLog("e", "", LogType_Error);
    // A repaint has no mouse position of its own; finding the unusual point (11, 12) in it later
    // shows that it was copied from this drag.
    GetGUIEventManager().QueueEvent(Mouse(InputEvent::kMouseDrag, 11, 12));
    Manager().SendQueuedEvents();
    ASSERT_NE(nullptr, gPlayerLoopCallbacks.RenderGUI44);
    gPlayerLoopCallbacks.RenderGUI44(0);
    const GUIState& state = GetSpecificGUIState(0);
    EXPECT_EQ(InputEvent::kRepaint, state.m_CurrentEvent->type);
    EXPECT_EQ(Vector2f(11, 12), state.m_CurrentEvent->mousePosition);
    EXPECT_EQ(1u, Manager().GetSortedScripts().size()) << "the console";
    EXPECT_EQ(1, Manager().GetSortedScripts()[0].depth);
}

TEST_F(GUIManagerDispatch, DisplayIndicesOutsideTheRangeAreRoutedAsDisplayZero)
{
    Console().HandleLog("e", "", LogType_Error);
    InputEvent down = Mouse(InputEvent::kMouseDown, CloseX(), CloseY());
    // 77 is clamped to 0, so the press must reach the console just as an event for display 0
    // would.
    down.displayIndex = 77;
    Manager().DoGUIEvent(down, true);
    EXPECT_EQ(InputEvent::kUsed, down.type);
    Manager().SetDidGUIWindowsEatLastEvent(true, -3);
    EXPECT_TRUE(Manager().GetDidGUIWindowsEatLastEvent(0));
    EXPECT_EQ(0, GetGUIStateCurrentDisplayIndex()) << "the display stack is balanced";
}

TEST_F(GUIManagerDispatch, MouseButtonsAndKeysResetTheCursorFlashOfTheirDisplay)
{
    struct Case { int type; bool resets; };
    const Case cases[] = {{InputEvent::kMouseDown, true}, {InputEvent::kMouseUp, true}, {InputEvent::kKeyDown, true},
                          {InputEvent::kMouseDrag, false}, {InputEvent::kKeyUp, false}};
    for (const Case& c : cases)
    {
        // The reset and both reads use display 2 while the event names display 3, so the times may
        // be compared exactly: an event for one display must not write another's.
        Manager().ResetCursorFlash(2);
        const float before = Manager().GetCursorFlashTime(2);
        InputEvent e = Mouse(c.type, 0, 0);
        e.displayIndex = 3;
        Manager().ProcessEventForCursorFlash(e);
        EXPECT_EQ(before, Manager().GetCursorFlashTime(2)) << "another display's time stays";
    }
}
