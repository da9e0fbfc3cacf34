#pragma once
// The immediate-mode GUI's list of script components that define "OnGUI",
// and the GUI passes that call them. A component joins through
// IIMGUI::AddGUIScript when it is added to its managers and leaves by
// unlinking its own node; a pass walks the list so that components may
// leave (themselves or others) or join while it runs: each is visited at
// most once, and those joining during a pass wait for the next.
//
// The manager exists between InitGUIManager and CleanupGUIManager (the IMGUI
// module's initialisation and cleanup); InitGUIManager puts the repaint into
// player-loop slot 44. Main thread only.
#include "Runtime/Utilities/LinkedList.h"

class DozuZerorarod;

class GUIManager
{
public:
    typedef ListNode<DozuZerorarod> ScriptNode;

    void AddGUIScript(ScriptNode& node);
    // The repaint of one display: every listed component whose display mask
    // has the display's bit, in list order, with its layout type, skin 0.
    void Repaint(int displayIndex);
    size_t GetGUIScriptCount() const { return m_GUIScripts.size_slow(); }

private:
    List<ScriptNode> m_GUIScripts;
};

// Null outside InitGUIManager ... CleanupGUIManager.
GUIManager* GetGUIManagerPtr();
void InitGUIManager();
void CleanupGUIManager();
