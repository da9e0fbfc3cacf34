#pragma once
// The immediate-mode GUI's manager: the list of script components that
// define "OnGUI", and the dispatch of GUI events to them, to the GUI
// windows and to the developer console in depth order. A component joins
// through IIMGUI::AddGUIScript when it is added to its managers and leaves
// by unlinking its own node; a walk of the list lets components leave
// (themselves or others) or join while it runs: each is visited at most
// once, and those joining during a walk wait for the next.
//
// Player-loop slot 19 sends the frame's queued input events
// (SendQueuedEvents), slot 44 repaints one display (Repaint). Each event
// runs a layout pass (components report their depth), then input front to
// back or a repaint back to front. Events used by the GUI come back as type
// 12 and leave the queue; the others stay for the rest of the engine.
//
// The manager exists between InitGUIManager and CleanupGUIManager (the IMGUI
// module's initialisation and cleanup). Main thread only.
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class DozuZerorarod;
class DeveloperConsole;

// One object of a GUI event: a script component (kept by instance ID and
// resolved before every call, so one destroyed by another's OnGUI is
// skipped) or the developer console.
struct GUIObjectWrapper
{
    int m_InstanceID = 0;
    DeveloperConsole* m_Console = nullptr;

    // Null for a component that is gone.
    DozuZerorarod* GetBehaviour() const;
    bool IsAlive() const;
    // Whether the call used the event.
    bool DoGUI(int layoutType, int skinMode, int displayIndex) const;
    ObjectGUIState* GetObjectGUIState() const;
};

struct SortedScript
{
    int depth;
    GUIObjectWrapper wrapper;
};

class GUIManager
{
public:
    typedef ListNode<DozuZerorarod> ScriptNode;

    GUIManager();

    void AddGUIScript(ScriptNode& node);
    size_t GetGUIScriptCount() const { return m_GUIScripts.size_slow(); }

    // Player-loop slot 19: every queued event but mouse moves, in queue order.
    void SendQueuedEvents();
    // Player-loop slot 44: the display's last input event as a repaint.
    void Repaint(int displayIndex);
    // frontToBack: true for input, false for repaint. A used event comes back
    // with type 12.
    void DoGUIEvent(InputEvent& event, bool frontToBack);

    void ResetCursorFlash(int displayIndex);
    void ProcessEventForCursorFlash(const InputEvent& event);
    float GetCursorFlashTime(int displayIndex) const { return m_CursorFlashTime[ClampGUIDisplayIndex(displayIndex)]; }
    void SetDidGUIWindowsEatLastEvent(bool value, int displayIndex) { m_DidGUIWindowsEatLastEvent[ClampGUIDisplayIndex(displayIndex)] = value; }
    bool GetDidGUIWindowsEatLastEvent(int displayIndex) const { return m_DidGUIWindowsEatLastEvent[ClampGUIDisplayIndex(displayIndex)]; }
    GUIKeyboardState& GetMasterGUIState(int displayIndex) { return m_MasterGUIState[ClampGUIDisplayIndex(displayIndex)]; }
    bool GetMouseUsed() const { return m_MouseUsed; }
    const dynamic_array<SortedScript>& GetSortedScripts() const { return m_SortedScripts; }
    const InputEvent& GetLastInputEvent(int displayIndex) const { return m_LastInputEvents[ClampGUIDisplayIndex(displayIndex)]; }

private:
    List<ScriptNode> m_GUIScripts;
    bool m_MouseUsed;
    bool m_DidGUIWindowsEatLastEvent[kMaxGUIDisplays];
    // The layout pass's objects and depths, stable-sorted front (low) first.
    dynamic_array<SortedScript> m_SortedScripts;
    float m_CursorFlashTime[kMaxGUIDisplays];
    InputEvent m_LastInputEvents[kMaxGUIDisplays];
    GUIKeyboardState m_MasterGUIState[kMaxGUIDisplays];
};

// Null outside InitGUIManager ... CleanupGUIManager.
GUIManager* GetGUIManagerPtr();
void InitGUIManager();
void CleanupGUIManager();
