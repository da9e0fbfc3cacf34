// The GUI event queue and the event record it holds: which events are
// dropped, order after removal, the newest event of a display, popping an
// empty queue, owned command names across copies, and the key-event clean-up.
#include <gtest/gtest.h>
#include <cstring>
#include "Runtime/Input/GUIEventManager.h"

namespace
{
    // Init has to come first because it sets the type back to kIgnore. The button serves the tests
    // as a mark to tell events apart.
    InputEvent MakeEvent(int type, int display, int button = 0)
    {
        InputEvent event;
        event.Init(display);
        event.type = type;
        event.button = button;
        return event;
    }
}

TEST(GUIEventManager, QueueDropsIgnoredEventsAndKeepsOrder)
{
    GUIEventManager queue;
    queue.QueueEvent(MakeEvent(InputEvent::kIgnore, 0));
    // 16 is written as a number because its constant is local to the queue's source file.
    queue.QueueEvent(MakeEvent(16, 0));
    EXPECT_EQ(queue.GetEventCount(), 0);

    queue.QueueEvent(MakeEvent(InputEvent::kMouseDown, 0, 1));
    queue.QueueEvent(MakeEvent(InputEvent::kMouseMove, 1, 2));
    queue.QueueEvent(MakeEvent(InputEvent::kMouseUp, 0, 3));
    ASSERT_EQ(queue.GetEventCount(), 3);
    // Display 0 has buttons 1 and 3 in the queue; the later one, 3, must be found although display
    // 1 queued in between.
    EXPECT_EQ(queue.GetLastEventForDisplay(0)->button, 3);
    EXPECT_EQ(queue.GetLastEventForDisplay(1)->button, 2);
    EXPECT_EQ(queue.GetLastEventForDisplay(2), nullptr);

    // Takes out the middle event, button 2, so the neighbours must close up in their old order.
    queue.RemoveEventAtIndex(1);
    ASSERT_EQ(queue.GetEventCount(), 2);
    EXPECT_EQ(queue.GetEventAtIndex(0)->button, 1);
    EXPECT_EQ(queue.GetEventAtIndex(1)->button, 3);

    // Starts with values that no queued event has, so a pop that wrote nothing would be noticed.
    InputEvent out = MakeEvent(InputEvent::kKeyDown, 7, 9);
    EXPECT_TRUE(queue.PopEvent(out));
    EXPECT_EQ(out.button, 1);
    EXPECT_TRUE(queue.PopEvent(out));
    EXPECT_EQ(out.button, 3);
    // 42 is a marker: the failing pop must leave it in place.
    out.button = 42;
    EXPECT_FALSE(queue.PopEvent(out));
    EXPECT_EQ(out.button, 42);

    queue.QueueEvent(MakeEvent(InputEvent::kRepaint, 0));
    queue.ClearEvents();
    EXPECT_EQ(queue.GetEventCount(), 0);
}

TEST(GUIEventManager, CommandNamesAreOwnedByEachCopy)
{
    // The flag chooses the type: true gives the execute event, false the validate event.
    InputEvent first = InputEvent::CommandStringEvent("Copy", true);
    EXPECT_EQ(first.type, InputEvent::kExecuteCommand);
    EXPECT_EQ(InputEvent::CommandStringEvent("Copy", false).type, InputEvent::kValidateCommand);
    InputEvent second = first;
    ASSERT_NE(second.GetCommandName(), nullptr);
    // Compares the pointers, not the text: a copy must have its own buffer.
    EXPECT_NE(second.GetCommandName(), first.GetCommandName());
    EXPECT_STREQ(second.GetCommandName(), "Copy");
    {
        // The inner scope destroys the queue and its copy of the name before second is read again
        // below.
        GUIEventManager queue;
        queue.QueueEvent(first);
        // Init drops the name of first after it was queued, so the queue still finding "Copy"
        // proves that it holds its own.
        first.Init(0);
        EXPECT_EQ(first.GetCommandName(), nullptr);
        EXPECT_EQ(first.type, InputEvent::kIgnore);
        EXPECT_STREQ(queue.GetEventAtIndex(0)->GetCommandName(), "Copy");
    }
    // Self-assignment through a reference: an operator that freed the old name before copying it
    // would lose "Copy" here.
    const auto& self = second;
    second = self;
    EXPECT_STREQ(second.GetCommandName(), "Copy");
}

TEST(InputEvent, SanitizeKeyEventTable)
{
    struct Case
    {
        int keycode;
        int character;
        int modifiers;
        int expectedCharacter;
        int expectedModifiers;
    };
    const int F = InputEvent::kFunctionKey;
    const int C = InputEvent::kControl;
    // The rows sit on the edges of the ranges: 276 gains the function-key flag, 277 does not, 278
    // and 296 do, 297 does not. Row 272 mixes two rules: the keypad code loses F, and control
    // clears the character, leaving 0 and C. The 276 row shows that shift survives.
    const Case kCases[] = {
        {'a', 'a', 0, 'a', 0},                 // plain key untouched
        {'a', 'a', C, 0, C},                   // control clears the character
        {256, '0', F, '0', 0},                 // keypad loses the function-key flag
        {272, '=', F | C, 0, C},
        {8, 8, 0, 0, F},                       // backspace
        {127, 127, 0, 0, F},                   // delete
        {273, 0, 0, 0, F},                     // arrows
        {276, 0, InputEvent::kShift, 0, F | InputEvent::kShift},
        {277, 0, 0, 0, 0},                     // insert is left alone
        {278, 0, 0, 0, F},                     // home to f15
        {296, 0, 0, 0, F},
        {297, 0, 0, 0, 0},
        {13, 13, 0, 10, 0},                    // return becomes a line feed
    };
    // The key code is streamed into each check, so a failure names its row.
    for (const Case& c : kCases)
    {
        InputEvent event;
        event.type = InputEvent::kKeyDown;
        event.keycode = c.keycode;
        event.character = c.character;
        event.modifiers = c.modifiers;
        SanitizeKeyEvent(event);
        EXPECT_EQ(event.character, c.expectedCharacter) << c.keycode;
        EXPECT_EQ(event.modifiers, c.expectedModifiers) << c.keycode;
    }
}

TEST(InputEvent, DebugTextNamesTypeFieldsAndModifiers)
{
    InputEvent mouse = MakeEvent(InputEvent::kMouseDrag, 2, 1);
    mouse.clickCount = 2;
    // Modifiers are printed by name, each followed by a space, which is why the expected text has
    // a space before the line end.
    mouse.modifiers = InputEvent::kShift | InputEvent::kFunctionKey;
    EXPECT_EQ(mouse.DebugText(), "Event: mouseDrag for display 2\n  Pos (0.000000, 0.000000) \t   Delta: (0.000000, 0.000000)\n"
                                 "  Button: 1  Click count: 2  Mod: shift fkey \n");
    InputEvent key = MakeEvent(InputEvent::kKeyDown, 0);
    key.character = 'x';
    key.keycode = 120;
    EXPECT_EQ(key.DebugText(), "Event: keyDown for display 0\n  character: 'x'\n  keycode: '120'\n  Mod: none \n");
    // The character and key code are still set, but with type 20, which has no name, the text must
    // leave both out.
    key.character = 10;
    key.type = 20;
    EXPECT_EQ(key.DebugText(), "Event: <unknown> for display 0\n  Mod: none \n");
}
