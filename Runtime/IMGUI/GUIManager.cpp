#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Mono/DozuZerorarod.h"

namespace
{
    GUIManager* s_GUIManager = nullptr;

    void RepaintGUIDisplay(int displayIndex)
    {
        if (GUIManager* manager = GetGUIManagerPtr())
            manager->Repaint(displayIndex);
    }
}

void GUIManager::AddGUIScript(ScriptNode& node)
{
    node.RemoveFromList();
    m_GUIScripts.push_back(node);
}

void GUIManager::Repaint(int displayIndex)
{
    // Each node goes back to the end of the list just before its call.
    List<ScriptNode> pending;
    pending.swap(m_GUIScripts);
    while (ScriptNode* node = pending.MoveFrontToBackOf(m_GUIScripts))
    {
        DozuZerorarod& behaviour = **node;
        if ((behaviour.GetGUIDisplayTarget() & (1 << displayIndex)) == 0)
            continue;
        behaviour.DoGUI(behaviour.GetUseGUILayout() ? kGUILayoutGame : kGUILayoutNone, 0, displayIndex);
    }
}

GUIManager* GetGUIManagerPtr()
{
    return s_GUIManager;
}

void InitGUIManager()
{
    if (s_GUIManager == nullptr)
        s_GUIManager = new GUIManager();
    gPlayerLoopCallbacks.RenderGUI44 = &RepaintGUIDisplay;
}

void CleanupGUIManager()
{
    if (gPlayerLoopCallbacks.RenderGUI44 == &RepaintGUIDisplay)
        gPlayerLoopCallbacks.RenderGUI44 = nullptr;
    delete s_GUIManager;
    s_GUIManager = nullptr;
}
