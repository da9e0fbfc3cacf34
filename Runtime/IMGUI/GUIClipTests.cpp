// The clip stack: where pushed groups land on screen and what of them is
// visible, the local mouse values, the point and rect conversions, the GUI
// matrix, and the reports of unbalanced or invalid use.
#include "Runtime/IMGUI/IMGUITestSupport.h"
#include "Runtime/Math/Vector3.h"
#include "Testing/LogCapture.h"

// Each test gets its own clip state with an empty stack. None of the events used here is a
// repaint, so Apply stops after the mouse values and the visible rect and touches no projection.
class GUIClipStack : public GUIStatesFixture
{
protected:
    GUIClipState clip;
    InputEvent event = MakeEvent(InputEvent::kMouseMove, 30, 40);
};

TEST_F(GUIClipStack, PushedGroupsAreCutAtTheirParentsEdges)
{
    // A parent of width 0 means that the child is pushed straight onto the root. scrollX is the
    // offset expected after the cut, not the one passed in.
    struct Case { const char* name; Rectf parent; Rectf child; Vector2f scroll; Rectf physical; float scrollX; };
    const Case cases[] = {
        {"left of the root: nothing cut", Rectf(0, 0, 0, 0), Rectf(-20, 0, 50, 50), Vector2f(0, 0), Rectf(-20, 0, 50, 50), 0},
        {"left edge inside a group", Rectf(0, 0, 100, 100), Rectf(-20, 0, 50, 50), Vector2f(0, 0), Rectf(0, 0, 30, 50), -20},
        {"right of the parent", Rectf(0, 0, 100, 100), Rectf(150, 10, 50, 50), Vector2f(0, 0), Rectf(150, 10, 0, 50), 0},
        {"below and scrolled", Rectf(10, 10, 100, 100), Rectf(5, 90, 50, 50), Vector2f(-3, 0), Rectf(15, 100, 50, 10), -3},
    };
    // The third case starts at 150, past the parent's end at 100, so its width is 0. In the last,
    // the child starts at 10 + 90 = 100 and the parent ends at 110, leaving a height of 10, while
    // the scroll of -3 passes through since no left edge is cut.
    for (const Case& c : cases)
    {
        clip.BeginOnGUI(event);
        if (c.parent.width > 0)
            clip.Push(event, c.parent, Vector2f(0, 0), Vector2f(0, 0), false);
        clip.Push(event, c.child, c.scroll, Vector2f(0, 0), false);
        const GUIClip& top = clip.m_GUIClips.back();
        EXPECT_EQ(c.physical, top.physicalRect) << c.name;
        EXPECT_EQ(c.scrollX, top.scrollOffset.x) << c.name;
        // The top rect is the child as pushed, whatever was cut off it.
        EXPECT_EQ(c.child, clip.GetTopRect()) << c.name;
        EXPECT_EQ(Rectf(-c.scrollX, -top.scrollOffset.y, c.physical.width, c.physical.height), clip.GetVisibleRect()) << c.name;
        // Empties the stack without the error EndOnGUI would log for the groups still on it. The
        // event keeps its local mouse position, which the next round takes as absolute; no mouse
        // value is checked here.
        clip.EndThroughException();
    }
}

TEST_F(GUIClipStack, MouseValuesAreLocalAndAScrollWheelKeepsItsDelta)
{
    struct Case { int type; Vector2f delta; Vector2f expectedDelta; };
    const Case cases[] = {
        {InputEvent::kMouseDrag, Vector2f(4, 5), Vector2f(4, 5)},
        {InputEvent::kScrollWheel, Vector2f(0, 3), Vector2f(0, 3)},
    };
    for (const Case& c : cases)
    {
        InputEvent e = MakeEvent(c.type, 30, 40);
        e.delta = c.delta;
        clip.BeginOnGUI(e);
        Matrix4x4f scale;
        scale.SetScale(Vector3f(2, 2, 1));
        // The matrix is set before the push, so the group's rect is in scaled units: the mouse at
        // (30, 40) counts as (15, 20), which lies inside it.
        clip.SetMatrix(e, scale);
        clip.Push(e, Rectf(10, 10, 100, 100), Vector2f(0, 0), Vector2f(0, 0), false);
        EXPECT_EQ(Vector2f(5, 10), e.mousePosition) << "(30, 40) / 2 - (10, 10)";
        // The drag's previous position (26, 35) becomes (13, 17.5) under the inverse, so the delta
        // is (2, 2.5). The wheel's delta is left as it came.
        const Vector2f expected = c.type == InputEvent::kScrollWheel ? c.delta : Vector2f(c.delta.x / 2, c.delta.y / 2);
        EXPECT_EQ(expected, e.delta) << c.type;
        EXPECT_TRUE(clip.GetClipEnabled());
        // The group must go first: EndOnGUI reports an error when more than the root is left.
        clip.Pop(e);
        clip.EndOnGUI(e);
        EXPECT_EQ(Vector2f(30, 40), e.mousePosition) << "restored at the end";
        EXPECT_EQ(c.delta, e.delta);
    }
    clip.BeginOnGUI(event);
    clip.Push(event, Rectf(100, 100, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_FALSE(clip.GetClipEnabled()) << "the mouse is outside the group";
    clip.EndThroughException();
}

TEST_F(GUIClipStack, ConversionsAgainstTheRootAndNestedGroups)
{
    clip.BeginOnGUI(event);
    // The rect conversion subtracts the global scroll offset, which is 0 for the root, so only the
    // origin of -10000 comes off: 10 + 10000 = 10010. The point conversion uses the scroll offset
    // of 10000, which cancels the origin.
    EXPECT_EQ(Rectf(10010, 10020, 5, 6), clip.Clip(Rectf(10, 20, 5, 6))) << "the root's rect clip";
    EXPECT_EQ(Vector2f(10, 20), clip.Clip(Vector2f(10, 20)));
    EXPECT_EQ(Vector2f(10, 20), clip.Unclip(Vector2f(10, 20)));
    EXPECT_EQ(Rectf(10, 20, 5, 6), clip.Unclip(Rectf(10, 20, 5, 6)));

    // The physical rect starts at (50, 60). The negative scroll offset puts local 0 at 45 and 53,
    // up and to the left of that corner.
    clip.Push(event, Rectf(50, 60, 100, 100), Vector2f(-5, -7), Vector2f(0, 0), false);
    EXPECT_EQ(Vector2f(10 - 50 + 5, 20 - 60 + 7), clip.Clip(Vector2f(10, 20)));
    EXPECT_EQ(Rectf(10 - 50 + 5, 20 - 60 + 7, 5, 6), clip.Clip(Rectf(10, 20, 5, 6))) << "directly inside: the same offset";
    EXPECT_EQ(Vector2f(10, 20), clip.Unclip(clip.Clip(Vector2f(10, 20))));
    // The second group starts at 10 + 50 - 5 = 55 and 10 + 60 - 7 = 63, and the scroll offsets add
    // up to (-7, -9).
    clip.Push(event, Rectf(10, 10, 50, 50), Vector2f(-2, -2), Vector2f(0, 0), false);
    // Deeper, the rect clip takes off the sum of the groups' scroll offsets.
    EXPECT_EQ(Rectf(100 - 55 + 7, 100 - 63 + 9, 1, 1), clip.Clip(Rectf(100, 100, 1, 1)));
    // The distance between the two groups' corners: (55, 63) less (50, 60).
    EXPECT_EQ(Vector2f(5, 3), clip.GetOffset());
    clip.EndThroughException();
    EXPECT_EQ(Vector2f(0, 0), clip.Clip(Vector2f(10, 20))) << "empty stack";
    EXPECT_EQ(Rectf(0, 0, 0, 0), clip.GetTopMostPhysicalRect());
}

TEST_F(GUIClipStack, MisuseIsReportedAndMended)
{
    // clipsAfter is the stack size left behind. The unbalanced push leaves 1, since EndOnGUI takes
    // off only the group and the root remains until the next BeginOnGUI.
    struct Case { const char* name; void (*run)(GUIClipState&, InputEvent&); const char* message; size_t clipsAfter; };
    const Case cases[] = {
        {"pop of the root", [](GUIClipState& c, InputEvent& e) { c.BeginOnGUI(e); c.Pop(e); }, "Invalid GUIClip stack popping", 1},
        {"push without a stack", [](GUIClipState& c, InputEvent& e) { c.Push(e, Rectf(0, 0, 1, 1), Vector2f(0, 0), Vector2f(0, 0), false); },
         "GUIClip pushing empty stack not allowed.", 0},
        {"unbalanced push", [](GUIClipState& c, InputEvent& e) {
             c.BeginOnGUI(e);
             c.Push(e, Rectf(0, 0, 1, 1), Vector2f(0, 0), Vector2f(0, 0), false);
             c.EndOnGUI(e);
         }, "GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)", 1},
        {"unbalanced end", [](GUIClipState& c, InputEvent& e) { c.EndOnGUI(e); },
         "GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)", 0},
        {"non-invertible matrix", [](GUIClipState& c, InputEvent& e) {
             c.BeginOnGUI(e);
             Matrix4x4f flat;
             // A z scale of 0 makes the matrix singular although x and y are untouched.
             flat.SetScale(Vector3f(1, 1, 0));
             c.SetMatrix(e, flat);
         }, "Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you scale by 0 on Z-axis?", 1},
    };
    for (const Case& c : cases)
    {
        // A new state per case, because several cases leave entries on the stack. The mouse-down
        // event matters too: EndOnGUI stays quiet for ignored and used ones.
        GUIClipState fresh;
        InputEvent e = MakeEvent(InputEvent::kMouseDown, 1, 1);
        LogCapture log;
        c.run(fresh, e);
        EXPECT_EQ(1u, log.Count(c.message)) << c.name << ": " << log.Text();
        EXPECT_EQ(c.clipsAfter, fresh.GetCount()) << c.name;
        // The rejected matrix must not have been stored, not even in part.
        EXPECT_TRUE(fresh.GetMatrix().IsIdentity()) << c.name;
    }
    // Ignored and used events end an unbalanced stack quietly.
    LogCapture log;
    InputEvent used = MakeEvent(InputEvent::kUsed);
    clip.BeginOnGUI(used);
    clip.Push(used, Rectf(0, 0, 1, 1), Vector2f(0, 0), Vector2f(0, 0), false);
    clip.EndOnGUI(used);
    // The first EndOnGUI met two entries and left one. Emptying the stack here lets the second one
    // meet an empty stack, so both kinds of imbalance are tried.
    clip.EndThroughException();
    clip.EndOnGUI(used);
    EXPECT_EQ("", log.Text());
}

TEST_F(GUIClipStack, AResetOffsetGroupUndoesTheMatrixScaleAndTranslation)
{
    clip.BeginOnGUI(event);
    Matrix4x4f m;
    m.SetTRS(Vector3f(20, 10, 0), Quaternionf::identity(), Vector3f(2, 2, 1));
    clip.SetMatrix(event, m);
    clip.Push(event, Rectf(0, 0, 100, 100), Vector2f(0, 0), Vector2f(0, 0), true);
    const GUIClip& top = clip.m_GUIClips.back();
    // The scroll offset is the translation divided by the scale: 20 / 2 and 10 / 2. Push adds
    // 0.000001 to the scale before dividing, so the results are only near these values and need a
    // tolerance.
    EXPECT_NEAR(10.0F, top.scrollOffset.x, 1e-3F);
    EXPECT_NEAR(5.0F, top.scrollOffset.y, 1e-3F);
    EXPECT_NEAR(50.0F, top.physicalRect.width, 1e-3F);
    EXPECT_NEAR(25.0F, top.physicalRect.x, 1e-3F) << "centred: 100 x (1 - 0.5) x 0.5";
    clip.EndThroughException();
}
