// The GUI state: control IDs found again by their hints, keyboard focus
// cycling and named controls, the display registry and its checks, event
// ownership, and the event filters controls use.
#include "Runtime/IMGUI/IMGUITestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // The values must differ from one another, as the tests tell records apart by hint. The last
    // one stands for a control that an earlier pass did not have.
    const int kHintA = 100, kHintB = 200, kHintC = 300, kHintNew = 999;

    // Runs one whole OnGUI pass for the object and returns the IDs its controls got. The records
    // live in the object, so calling this again with the same object tests whether IDs are found
    // again, while a new object starts empty. Each control asks with focus type 1.
    std::vector<int> IDsFor(GUIStatesFixture& fixture, GUIState& state, ObjectGUIState& object, const std::vector<int>& hints,
                            int type = InputEvent::kRepaint)
    {
        (void)fixture;
        std::vector<int> ids;
        *state.m_CurrentEvent = InputEvent();
        state.m_CurrentEvent->type = type;
        state.BeginOnGUI(object);
        for (int hint : hints)
            ids.push_back(state.GetControlID(hint, 1));
        state.EndOnGUI();
        return ids;
    }
}

class GUIStateIDs : public GUIStatesFixture {};

// No BeginOnGUI comes first, so there is no object whose records could be searched. The same hint
// therefore gets a new ID on each call, and neither the display, the focus type nor the rectangle
// changes the count. Starting at 1 relies on the fixture giving a fresh counter.
TEST_F(GUIStateIDs, OutsideOnGUIEveryCallTakesTheNextIDOfTheSharedCounter)
{
    EXPECT_EQ(1, State().GetControlID(kHintA, 1));
    EXPECT_EQ(2, GetSpecificGUIState(3).GetControlID(kHintA, 1)) << "shared by every display";
    EXPECT_EQ(3, State().GetControlID(kHintA, 0, Rectf(0, 0, 1, 1)));
}

TEST_F(GUIStateIDs, TheSameSequenceKeepsItsIDsAndAnInsertedHintGetsARecordAtTheEnd)
{
    GUIState& state = State();
    ObjectGUIState object;
    const std::vector<int> first = IDsFor(*this, state, object, {kHintA, kHintB, kHintC});
    EXPECT_EQ((std::vector<int>{1, 2, 3}), first);
    EXPECT_EQ(first, IDsFor(*this, state, object, {kHintA, kHintB, kHintC}));

    // A new control in the middle: it and the controls after it get new IDs
    // in this event, as their records are searched after the new one.
    const std::vector<int> inserted = IDsFor(*this, state, object, {kHintA, kHintNew, kHintB, kHintC});
    // The first hint is still at the front of the records, so it keeps 1. The new hint is not
    // found and takes the next ID, 4. The old records 2 and 3 lie before that new record, so the
    // last two hints miss them and take 5 and 6.
    EXPECT_EQ(1, inserted[0]);
    EXPECT_EQ(4, inserted[1]);
    EXPECT_EQ(5, inserted[2]);
    EXPECT_EQ(6, inserted[3]);
    // The passed-over records stay in the list: three from the first pass and three added by this
    // one.
    EXPECT_EQ(6u, object.m_IDs.size());
    // From then on the longer sequence is stable.
    const std::vector<int> again = IDsFor(*this, state, object, {kHintA, kHintNew, kHintB, kHintC});
    // Compares one repeat with the next rather than with fixed numbers, so the test pins stability
    // and not which of the duplicate records is found.
    EXPECT_EQ(again, IDsFor(*this, state, object, {kHintA, kHintNew, kHintB, kHintC}));
}

TEST_F(GUIStateIDs, AUsedEventGivesMinusOneAndNoRecord)
{
    GUIState& state = State();
    ObjectGUIState object;
    // The IDs are -1 rather than fresh numbers, and the empty record list shows that a used event
    // leaves nothing behind to disturb the next pass.
    EXPECT_EQ((std::vector<int>{-1, -1}), IDsFor(*this, state, object, {kHintA, kHintB}, InputEvent::kUsed));
    EXPECT_EQ(0u, object.m_IDs.size());
}

TEST_F(GUIStateIDs, RectsAreRememberedForFocusableControlsOutsideLayout)
{
    GUIState& state = State();
    ObjectGUIState object;
    struct Case { int type; int focusType; bool remembered; };
    // A rectangle is kept when both conditions hold: the focus type can take the keyboard (1 and 3
    // here, not 0) and the event is not a layout event.
    const Case cases[] = {{InputEvent::kRepaint, 1, true}, {InputEvent::kLayout, 1, false}, {InputEvent::kRepaint, 0, false},
                          {InputEvent::kMouseDown, 3, true}};
    // The hint goes up with each case, so no case finds the record, and with it the rectangle, of
    // an earlier one.
    int hint = 1000;
    for (const Case& c : cases)
    {
        *state.m_CurrentEvent = InputEvent();
        state.m_CurrentEvent->type = c.type;
        state.BeginOnGUI(object);
        const int id = state.GetControlID(hint++, c.focusType, Rectf(1, 2, 3, 4));
        state.EndOnGUI();
        Rectf rect;
        EXPECT_EQ(c.remembered, object.GetRectOfControl(id, rect)) << c.type << " " << c.focusType;
        if (c.remembered)
        {
            EXPECT_EQ(Rectf(1, 2, 3, 4), rect);
        }
        // Checked for the layout case too: whether a control can take focus is recorded even where
        // its rectangle is not.
        EXPECT_EQ(IDList::ShouldBeKeyboardControl(c.focusType), object.CanHaveKeyboardFocus(id));
    }
    EXPECT_FALSE(object.CanHaveKeyboardFocus(12345));
    const int searchIndex = object.GetSearchIndex();
    // The object holds four records by now, one per case, so 99 lies past the end while 1 below is
    // accepted.
    object.SetSearchIndex(99);
    EXPECT_EQ(searchIndex, object.GetSearchIndex()) << "out of range is ignored";
    object.SetSearchIndex(1);
    EXPECT_EQ(1, object.GetSearchIndex());
}

class GUIStateFocus : public GUIStatesFixture {};

TEST_F(GUIStateFocus, APassiveControlLeavesTheNameForTheNextFocusableOne)
{
    GUIState& state = State();
    ObjectGUIState object;
    *state.m_CurrentEvent = MakeEvent(InputEvent::kRepaint);
    state.BeginOnGUI(object);
    state.m_OnGUIState.SetNameOfNextKeyboardControl("field");
    // Focus type 2 is the passive one. It must not use up the pending name, or the name would lead
    // to a control that cannot take the keyboard.
    const int passive = state.GetControlID(kHintA, 2);
    EXPECT_EQ(0, state.GetIDOfNamedControl("field"));
    const int field = state.GetControlID(kHintB, 1);
    EXPECT_EQ(field, state.GetIDOfNamedControl("field"));
    EXPECT_NE(passive, field);
    // The name is cleared once a control has taken it. Otherwise the control after it would be
    // given the same name.
    EXPECT_EQ(nullptr, state.m_OnGUIState.m_NameOfNextKeyboardControl);
    state.FocusKeyboardControl("field");
    EXPECT_EQ(field, state.m_MultiFrameGUIState.m_KeyboardControl);
    EXPECT_EQ("field", state.GetNameOfFocusedControl());
    // An unknown name does not leave focus where it was: it resolves to 0, which clears the
    // keyboard control.
    state.FocusKeyboardControl("nothing");
    EXPECT_EQ(0, state.m_MultiFrameGUIState.m_KeyboardControl);
    state.EndOnGUI();
}

TEST_F(GUIStateFocus, CyclingWalksTheListsAndWrapsAround)
{
    GUIState& state = State();
    ObjectGUIState first, second, empty;
    // Key-down events record where focus stands.
    auto walk = [&](ObjectGUIState& object, std::vector<int> hints) {
        std::vector<int> ids;
        *state.m_CurrentEvent = MakeEvent(InputEvent::kKeyDown);
        state.BeginOnGUI(object);
        for (int hint : hints)
            ids.push_back(state.GetControlID(hint, 1));
        state.EndOnGUI();
        return ids;
    };
    // Both lists use the same hints on purpose: the IDs still tell them apart, because the records
    // belong to the object and not to the hint.
    const std::vector<int> a = walk(first, {kHintA, kHintB});
    const std::vector<int> b = walk(second, {kHintA, kHintB});
    walk(empty, {});
    dynamic_array<IDList*> lists;
    lists.push_back(&first);
    // The empty list sits between the other two, so stepping from one to the other in either
    // direction has to skip it.
    lists.push_back(&empty);
    lists.push_back(&second);

    struct Case { int focused; bool forward; int expected; };
    const Case cases[] = {
        {0, true, a[0]},        // nothing focused: the first list's first control
        {a[0], true, a[1]},     // next within the list
        {a[1], true, b[0]},     // on to the next list with a control
        {b[1], true, a[0]},     // the last control wraps to the first
        {0, false, b[1]},       // backward with nothing focused: the last control
        {a[0], false, b[1]},    // backward from the first wraps to the end
        {b[0], false, a[1]},
    };
    for (const Case& c : cases)
    {
        // Focus has to be set before the three walks, since the key-down passes record where it
        // stands and the cycling works from that. Repeating the same hints keeps the IDs in a and
        // b valid for every case.
        state.m_MultiFrameGUIState.m_KeyboardControl = c.focused;
        walk(first, {kHintA, kHintB});
        walk(empty, {});
        walk(second, {kHintA, kHintB});
        state.CycleKeyboardFocus(lists, c.forward);
        EXPECT_EQ(c.expected, state.m_MultiFrameGUIState.m_KeyboardControl) << c.focused << " " << c.forward;
    }
    dynamic_array<IDList*> nothing;
    nothing.push_back(&empty);
    // The last case left a[1] focused, so the 0 expected here shows that lists without a control
    // clear the focus instead of leaving it.
    state.CycleKeyboardFocus(nothing, true);
    EXPECT_EQ(0, state.m_MultiFrameGUIState.m_KeyboardControl);
}

class GUIStateRegistry : public GUIStatesFixture {};

TEST_F(GUIStateRegistry, TheDisplayStackAnswersZeroWhenEmptyAndRefusesAPushBeyond128)
{
    EXPECT_EQ(0, GetGUIStateCurrentDisplayIndex());
    EXPECT_TRUE(GUIStatePushDisplayIndex(5));
    EXPECT_EQ(&GetSpecificGUIState(5), &GetGUIState());
    // Counts from 1 because display 5 already takes one place: 127 more pushes fill the 128.
    for (int i = 1; i < kMaxGUIDisplayStackDepth; i++)
        ASSERT_TRUE(GUIStatePushDisplayIndex(3));
    EXPECT_FALSE(GUIStatePushDisplayIndex(7)) << "the 129th push";
    EXPECT_EQ(3, GetGUIStateCurrentDisplayIndex());
    // A refused push still counts as one to be popped, so callers can pair push and pop without
    // looking at the result.
    GUIStatePopDisplayIndex();  // the refused push's pop is ignored
    EXPECT_EQ(3, GetGUIStateCurrentDisplayIndex());
    // 127 pops take off the pushes of display 3 and uncover the 5 at the bottom. Of the two pops
    // after that, the second meets an empty stack and must do nothing.
    for (int i = 1; i < kMaxGUIDisplayStackDepth; i++)
        GUIStatePopDisplayIndex();
    EXPECT_EQ(5, GetGUIStateCurrentDisplayIndex());
    GUIStatePopDisplayIndex();
    GUIStatePopDisplayIndex();
    EXPECT_EQ(0, GetGUIStateCurrentDisplayIndex());
}

TEST_F(GUIStateRegistry, DisplayIndicesOutsideTheRangeRouteAsDisplayZero)
{
    LogCapture log;
    // -1 and 8 are the nearest values on either side of the valid range.
    for (int index : {-1, 8, 1000000})
        EXPECT_EQ(&GetSpecificGUIState(0), GetSpecificGUIStatePtr(index)) << index;
    // At most one, not exactly one: an earlier test in the same process may already have used up
    // the message.
    EXPECT_LE(CountText(log.Text(), "outside 0..7"), 1u) << "said once per process";
    EXPECT_EQ(&GetSpecificGUIState(7), GetSpecificGUIStatePtr(7));
}

TEST_F(GUIStateRegistry, AFreedManagedEventIsReplacedByAFreshOwnedOne)
{
    GUIState& state = State();
    EXPECT_TRUE(state.OwnsEvent());
    InputEvent* managed = new InputEvent();
    managed->Init(0);
    managed->type = InputEvent::kMouseDown;
    state.Internal_SetManagedEvent(managed);
    EXPECT_EQ(managed, state.m_CurrentEvent);
    EXPECT_FALSE(state.OwnsEvent());
    *state.m_CurrentEvent = MakeEvent(InputEvent::kKeyDown);
    EXPECT_EQ(InputEvent::kKeyDown, managed->type) << "events are written into the managed one";

    // Must come before the delete, as the state still points at this event and would be left with
    // a dangling pointer.
    GUIStatesForgetEvent(managed);
    delete managed;
    ASSERT_NE(nullptr, state.m_CurrentEvent);
    EXPECT_NE(managed, state.m_CurrentEvent);
    EXPECT_TRUE(state.OwnsEvent());
    EXPECT_EQ(InputEvent::kIgnore, state.m_CurrentEvent->type);
    // A state's own event is never dropped by a stranger's free.
    InputEvent* own = state.m_CurrentEvent;
    GUIStatesForgetEvent(own);
    EXPECT_EQ(own, state.m_CurrentEvent);
}

TEST_F(GUIStateRegistry, APushedStateHoldsTheDisplaysDataUntilItIsPoppedBack)
{
    GUIState& state = State();
    state.m_MultiFrameGUIState.m_KeyboardControl = 42;
    state.m_MultiFrameGUIState.AddNamedControl("x", 42, nullptr);
    state.m_OnGUIState.m_Depth = 7;
    GUIState* pushed = GetPushState(0);
    EXPECT_EQ(42, pushed->m_MultiFrameGUIState.m_KeyboardControl);
    // The data is moved and not copied: the display's own state loses its named controls while the
    // pushed state holds them, so the list has one owner at a time.
    EXPECT_EQ(nullptr, state.m_MultiFrameGUIState.m_NamedKeyControlList);
    EXPECT_EQ(42, pushed->GetIDOfNamedControl("x"));
    // Moves the data back and frees the pushed state, so the pointer must not be used after this.
    PopAndDelete(pushed);
    EXPECT_EQ(42, state.GetIDOfNamedControl("x"));
    EXPECT_EQ(7, state.m_OnGUIState.m_Depth);
}

class GUIStateEvents : public GUIStatesFixture {};

TEST_F(GUIStateEvents, TheFiltersFollowEnabledTheClipAndTheHotAndKeyboardControls)
{
    GUIState& state = State();
    // The last two fields are the answers of the two filters: expectedType without regard to a
    // control, expectedForControl as seen by the control with the given ID.
    struct Case { int type; bool enabled; bool inside; int hot; int keyboard; int control; int expectedType; int expectedForControl; };
    const int I = InputEvent::kIgnore;
    // Repaint, layout and used events pass even when disabled or outside the clip. Being outside
    // stops a mouse down but not a drag. Key events ignore the clip, but a control gets them only
    // while it holds the keyboard: with keyboard 5 control 5 sees the key, with keyboard 0 it sees
    // ignore.
    const Case cases[] = {
        {InputEvent::kMouseDown, false, true, 0, 0, 5, I, I},
        {InputEvent::kRepaint, false, true, 0, 0, 5, InputEvent::kRepaint, InputEvent::kRepaint},
        {InputEvent::kLayout, false, false, 0, 0, 5, InputEvent::kLayout, InputEvent::kLayout},
        {InputEvent::kUsed, false, true, 0, 0, 5, InputEvent::kUsed, InputEvent::kUsed},
        {InputEvent::kMouseDown, true, false, 0, 0, 5, I, I},
        {InputEvent::kMouseDrag, true, false, 0, 0, 5, InputEvent::kMouseDrag, InputEvent::kMouseDrag},
        {InputEvent::kMouseUp, true, false, 5, 0, 5, I, InputEvent::kMouseUp},      // the hot control keeps its mouse up
        {InputEvent::kMouseUp, true, false, 6, 0, 5, I, I},
        {InputEvent::kKeyDown, true, false, 6, 5, 5, InputEvent::kKeyDown, InputEvent::kKeyDown},  // keyboard control
        {InputEvent::kKeyDown, true, false, 6, 0, 5, InputEvent::kKeyDown, I},
        {InputEvent::kMouseDown, false, true, 5, 0, 5, I, I},
        {InputEvent::kRepaint, true, false, 6, 0, 5, InputEvent::kRepaint, InputEvent::kRepaint},
    };
    for (const Case& c : cases)
    {
        state.m_OnGUIState.m_Enabled = c.enabled ? 1 : 0;
        state.m_CanvasGUIState.m_ClipEnabled = c.inside;
        state.m_EternalGUIState->m_HotControl = c.hot;
        state.m_MultiFrameGUIState.m_KeyboardControl = c.keyboard;
        const InputEvent event = MakeEvent(c.type);
        EXPECT_EQ(c.expectedType, IMGUI::GetEventType(state, event)) << c.type << " " << c.enabled << c.inside << c.hot;
        EXPECT_EQ(c.expectedForControl, IMGUI::GetEventTypeForControl(state, event, c.control)) << c.type << " " << c.enabled << c.inside << c.hot;
    }
    // Goes through all types from 0 to 16, so a type wrongly counted as user activity fails as
    // surely as a missing one.
    for (int type = 0; type < 17; type++)
        EXPECT_EQ(type == 0 || type == 3 || type == 4 || type == 6 || type == 14 || type == 16, IsUserActive(type)) << type;
}
