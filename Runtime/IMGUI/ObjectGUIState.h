#pragma once
// The GUI state one object keeps between its GUI calls (a script component,
// a GUI window, the developer console): the controls that asked for IDs in
// its last call, in that order, and where keyboard focus stands among them.
// The owner creates it empty and deletes it; the GUI module fills it while
// the owner's GUI code runs. Main thread only.
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Math/Rect.h"

struct ObjectGUIState
{
    struct ID
    {
        int hint;
        int id;
        bool canHaveKeyboardFocus;
        Rectf rect;  // (-1, -1, -1, -1) until known
    };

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
