#pragma once
// The GUI state one object keeps between its GUI calls (a script component,
// a GUI window, the developer console): the controls that asked for IDs in
// its calls, in that order, and where keyboard focus stands among them.
// The owner creates it empty and deletes it; the GUI module fills it while
// the owner's GUI code runs (its operations are defined with the GUI state,
// Runtime/IMGUI/GUIState.cpp). Main thread only.
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Math/Rect.h"

class GUIState;

// The control IDs of one object, found again by the hints the controls ask
// with: a control asking with the same hint in the same order in every event
// keeps its ID.
class IDList
{
public:
    struct ID
    {
        int hint;
        int id;
        bool canHaveKeyboardFocus;
        Rectf rect;  // (-1, -1, -1, -1) until known
    };

    // Starts one GUI call: focus search from the top, records kept.
    void BeginOnGUI();
    // The control's ID for the current event; -1 during a used event.
    int GetNext(GUIState& state, int hint, int focusType);
    // As above, and the control's rect is remembered (not in layout or used
    // events, nor for controls that cannot take focus).
    int GetNext(GUIState& state, int hint, int focusType, const Rectf& rect);
    int CalculateNextFromHintList(GUIState& state, int hint, bool focusable);
    // Focus types 0 and 2 (passive) never take keyboard focus; 1 and any
    // value above 2 do.
    static bool ShouldBeKeyboardControl(int focusType) { return focusType == 1 || focusType > 2; }
    bool CanHaveKeyboardFocus(int id) const;
    // False when no record of the ID has a known rect.
    bool GetRectOfControl(int id, Rectf& rect) const;
    // Ignored unless 0 <= index < the record count.
    void SetSearchIndex(int index);
    int GetSearchIndex() const { return m_SearchIndex; }

    // 1: still looking for the focused control; 2: focused control seen;
    // 3: the control after it seen.
    int m_State = 1;
    int m_FirstKeyboardControl = -1;
    int m_LastKeyboardControl = -1;
    int m_PreviousKeyboardControl = -1;
    int m_NextKeyboardControl = -1;
    bool m_HasKeyboardControl = false;
    dynamic_array<ID> m_IDs;
    int m_SearchIndex = 0;
};

struct ObjectGUIState : public IDList
{
};
