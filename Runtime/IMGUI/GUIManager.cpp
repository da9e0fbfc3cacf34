/*
 * Delivers GUI events to script components, GUI windows and the developer console. The player loop
 * enters through two callbacks, one for queued input and one for repaints, and both end in
 * DoGUIEvent. That method loads the display's keyboard state, runs a layout pass to learn each
 * object's depth, sorts by it, then walks the sorted list forwards for input or backwards for a
 * repaint, and saves the keyboard state again. InitGUIManager has to run first, since the
 * callbacks do nothing while there is no manager.
 */
#include "Runtime/IMGUI/GUIManager.h"
#include <algorithm>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/IMGUI/DeveloperConsole.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/UserAuthorizationManager.h"

namespace
{
    GUIManager* s_GUIManager = nullptr;
    const ProfilerInformation gGUIRepaint("GUI.Repaint", kGroupGUI);
    const ProfilerInformation gGUIProcessEvents("GUI.ProcessEvents", kGroupGUI);
    const int kTabCharacter = 9;

    void RepaintGUIDisplay(int displayIndex)
    {
        if (GUIManager* manager = GetGUIManagerPtr())
            manager->Repaint(displayIndex);
    }

    void SendQueuedGUIEvents()
    {
        if (GUIManager* manager = GetGUIManagerPtr())
            manager->SendQueuedEvents();
    }

    // Tells the managed side that the GUI took the mouse; does nothing when that managed method
    // was not found.
    void NotifyMouseMoved()
    {
        const CoreScriptingClasses* classes = GetCoreScriptingClassesPtr();
        if (classes == nullptr || classes->sendMouseEventsSetMouseMoved.IsNull())
            return;
        ScriptingInvocation invocation(classes->sendMouseEventsSetMouseMoved);
        invocation.Invoke();
    }

    bool IsConsoleVisible()
    {
        DeveloperConsole* console = GetDeveloperConsole();
        return console != nullptr && IsDeveloperConsoleEnabled() && console->IsVisible();
    }

    // The marker and the device's profile event of one GUI event.
    class GUIEventScope
    {
    public:
        // Both markers last until the scope object is destroyed, so they also close on
        // DoGUIEvent's early return.
        explicit GUIEventScope(bool repaint)
            : m_Profiler(repaint ? gGUIRepaint : gGUIProcessEvents, nullptr), m_GfxEvent(repaint ? "GUI.Repaint" : "GUI.ProcessEvents") {}

    private:
        ProfilerAutoObject m_Profiler;
        AutoGfxEventMainThread m_GfxEvent;
    };
}

// --- GUIObjectWrapper -------------------------------------------------------

DozuZerorarod* GUIObjectWrapper::GetBehaviour() const
{
    if (m_InstanceID == 0)
        return nullptr;
    // The ID is looked up on every call and the type checked before the cast, so a destroyed
    // object or one of another class gives null.
    Object* object = Object::IDToPointer(m_InstanceID);
    if (object == nullptr || !object->IsDerivedFrom(DozuZerorarod::GetClassIDStatic()))
        return nullptr;
    return static_cast<DozuZerorarod*>(object);
}

bool GUIObjectWrapper::IsAlive() const
{
    return m_Console != nullptr || GetBehaviour() != nullptr;
}

bool GUIObjectWrapper::DoGUI(int layoutType, int skinMode, int displayIndex) const
{
    // The console wins over the instance ID and takes none of the three arguments.
    if (m_Console != nullptr)
        return m_Console->DoGUI();
    DozuZerorarod* behaviour = GetBehaviour();
    return behaviour != nullptr && behaviour->DoGUI(static_cast<GUILayoutType>(layoutType), skinMode, displayIndex);
}

ObjectGUIState* GUIObjectWrapper::GetObjectGUIState() const
{
    if (m_Console != nullptr)
        return &m_Console->GetObjectGUIState();
    DozuZerorarod* behaviour = GetBehaviour();
    return behaviour != nullptr ? &behaviour->GetObjectGUIState() : nullptr;
}

// --- GUIManager -------------------------------------------------------------

GUIManager::GUIManager() : m_MouseUsed(false)
{
    for (int d = 0; d < kMaxGUIDisplays; d++)
    {
        m_DidGUIWindowsEatLastEvent[d] = false;
        m_CursorFlashTime[d] = 0.0F;
        // Gives Repaint a defined event to copy even before the first input arrives.
        m_LastInputEvents[d].Init(0);
    }
}

void GUIManager::AddGUIScript(ScriptNode& node)
{
    // Unlinking first means that a component added twice has one entry, now at the back.
    node.RemoveFromList();
    m_GUIScripts.push_back(node);
}

void GUIManager::ResetCursorFlash(int displayIndex)
{
    TimeManager* time = GetTimeManagerPtr();
    m_CursorFlashTime[ClampGUIDisplayIndex(displayIndex)] = time != nullptr ? float(time->GetRealtime()) : 0.0F;
}

void GUIManager::ProcessEventForCursorFlash(const InputEvent& event)
{
    if (event.type == InputEvent::kMouseDown || event.type == InputEvent::kMouseUp || event.type == InputEvent::kKeyDown)
        ResetCursorFlash(event.displayIndex);
}

void GUIManager::SendQueuedEvents()
{
    // The last events are remembered before dispatch, because used ones are removed from the queue
    // below and Repaint still needs their mouse position and modifiers.
    GUIEventManager& queue = GetGUIEventManager();
    for (int d = 0; d < kMaxGUIDisplays; d++)
        if (InputEvent* last = queue.GetLastEventForDisplay(d))
            m_LastInputEvents[d] = *last;
    dynamic_array<int> used;
    for (int i = 0; i < queue.GetEventCount(); i++)
    {
        // DoGUIEvent works on a copy, so the queued event keeps its type for the rest of the
        // engine if nobody uses it.
        InputEvent copy = *queue.GetEventAtIndex(i);
        if (copy.type == InputEvent::kMouseMove)
            continue;
        // Must come before the dispatch, which can change the type to kUsed and hide a click or
        // key press from this test.
        ProcessEventForCursorFlash(copy);
        DoGUIEvent(copy, true);
        if (copy.type == InputEvent::kUsed)
            used.push_back(i);
    }
    // Highest index first, so the remembered indices stay valid.
    for (size_t k = used.size(); k-- > 0;)
        queue.RemoveEventAtIndex(used[k]);
}

void GUIManager::Repaint(int displayIndex)
{
    const int d = ClampGUIDisplayIndex(displayIndex);
    if (InputManager* input = GetInputManagerPtr())
        input->SetTextFieldInput(false);
    InputEvent copy = m_LastInputEvents[d];
    copy.type = InputEvent::kRepaint;
    // Written explicitly so that DoGUIEvent picks this display's state whatever the remembered
    // event carries.
    copy.displayIndex = d;
    DoGUIEvent(copy, false);
}

// Handles one event from start to finish. The caller's event gets only its type back; both exits
// save the keyboard state, end the frame and pop the display index pushed here.
void GUIManager::DoGUIEvent(InputEvent& eventIn, bool frontToBack)
{
    GUIEventScope scope(eventIn.type == InputEvent::kRepaint);
    const int d = ClampGUIDisplayIndex(eventIn.displayIndex);
    GUIState& state = GetSpecificGUIState(d);
    state.SetEvent(eventIn);
    InputEvent& event = *state.m_CurrentEvent;
    GUIStatePushDisplayIndex(d);
    GUIKeyboardState& master = m_MasterGUIState[d];
    master.LoadIntoGUIState(state);
    state.BeginFrame(1.0F);

    Object* dialog = GetUserAuthorizationManager().GetAuthorizationDialog();
    // With nothing to call, the frame is still opened and closed properly, and the mouse counts as
    // unused.
    if (m_GUIScripts.empty() && dialog == nullptr && !IsConsoleVisible())
    {
        master.SaveFromGUIState(state);
        master.EndFrame();
        state.EndFrame();
        m_MouseUsed = false;
        eventIn.type = event.type;
        GUIStatePopDisplayIndex();
        return;
    }
    if (ScreenManager* screen = GetScreenManagerPtr())
        if (screen->GetLockCursor() == 1)
            event.mousePosition = Vector2f(-10000.0F, -10000.0F);

    int tabDirection = 0;
    // Clearing bit 0x10 lets both 9 and 25 (0x19) count as tab. The direction is worked out now,
    // before callbacks can alter the event.
    if (event.type == InputEvent::kKeyDown && (event.character & ~0x10) == kTabCharacter)
        tabDirection = (event.modifiers & InputEvent::kShift) ? -1 : 1;

    // The objects of this event; components that do not lay out are called
    // at once, in list order, before anything else.
    bool used = false;
    dynamic_array<GUIObjectWrapper> objects;
    // While an authorization dialog is up it replaces the script components, which get no call for
    // this event.
    if (dialog != nullptr)
    {
        GUIObjectWrapper wrapper;
        wrapper.m_InstanceID = dialog->GetInstanceID();
        objects.push_back(wrapper);
    }
    else
    {
        List<ScriptNode> pending;
        pending.swap(m_GUIScripts);
        // The node is back in m_GUIScripts before its component is called, so the component may
        // unlink itself without disturbing the walk.
        while (ScriptNode* node = pending.MoveFrontToBackOf(m_GUIScripts))
        {
            DozuZerorarod& behaviour = **node;
            // The target is a bit mask: for display 2 the bit is 4, so a target of 5 (displays 0
            // and 2) passes and a target of 2 is skipped.
            if ((behaviour.GetGUIDisplayTarget() & (1 << d)) == 0)
                continue;
            if (behaviour.GetUseGUILayout())
            {
                GUIObjectWrapper wrapper;
                wrapper.m_InstanceID = behaviour.GetInstanceID();
                objects.push_back(wrapper);
            }
            else if (!used)
                used = behaviour.DoGUI(kGUILayoutNone, 0, d);
        }
    }
    // Only the enabled flag is asked here, so a hidden console takes part too when something else
    // kept the event from ending early.
    DeveloperConsole* console = IsDeveloperConsoleEnabled() ? GetDeveloperConsole() : nullptr;
    if (console != nullptr)
    {
        GUIObjectWrapper wrapper;
        wrapper.m_Console = console;
        objects.push_back(wrapper);
    }

    // Read once, so the windows calls of this event agree even if a callback opens or closes a
    // modal window.
    const bool modal = IMGUI::HasModalWindow(state);

    // Layout: every object reports its depth.
    m_SortedScripts.clear();
    const int savedType = event.type;
    event.type = InputEvent::kLayout;
    IMGUI::BeginWindows(state, true, !modal);
    for (const GUIObjectWrapper& wrapper : objects)
    {
        if (!wrapper.IsAlive())
            continue;
        wrapper.DoGUI(kGUILayoutGame, 0, d);
        // The depth sits in state shared by all objects, so it is copied before the next DoGUI can
        // overwrite it.
        SortedScript entry = {state.m_OnGUIState.m_Depth, wrapper};
        m_SortedScripts.push_back(entry);
    }
    state.m_CanvasGUIState.BeginOnGUI(event);
    IMGUI::EndWindows(state, !modal);
    state.m_CanvasGUIState.EndOnGUI(event);
    // Low depth is in front, and equal depths keep their order. A and B at 0 and C at -1 sort to
    // C, A, B: input reaches C first, while a repaint draws B, A, C and leaves C on top.
    std::stable_sort(m_SortedScripts.begin(), m_SortedScripts.end(), [](const SortedScript& a, const SortedScript& b) { return a.depth < b.depth; });
    event.type = savedType;

    const size_t count = m_SortedScripts.size();
    if (frontToBack)
    {
        state.m_MouseUsed = m_MouseUsed ? 1 : 0;
        bool windowsDone = false;
        for (size_t i = 0; i < count && !used; i++)
        {
            const SortedScript& entry = m_SortedScripts[i];
            // Windows take their turn before the first object of depth 1 or more, or before the
            // last object if there is none. Depths -1, 0, 2 give index 2; depths -1, 0 give index
            // 1. A modal window moves the turn to index 0, ahead of every object.
            const bool windowsNow = !windowsDone && (modal || i + 1 == count || entry.depth >= 1);
            if (windowsNow)
            {
                windowsDone = true;
                IMGUI::BeginWindows(state, true, !modal);
                used = event.type == InputEvent::kUsed;
                if (used)
                    break;
            }
            if (entry.wrapper.IsAlive())
                used = entry.wrapper.DoGUI(kGUILayoutGame, 0, d);
            if (windowsNow)
                IMGUI::EndWindows(state, !modal);
        }
        // A press that nothing used takes keyboard focus away. The saved type is tested because
        // event.type may have become kUsed.
        if (savedType == InputEvent::kMouseDown && !used)
            state.m_MultiFrameGUIState.m_KeyboardControl = 0;
        if (savedType == InputEvent::kMouseDown || savedType == InputEvent::kMouseUp)
            state.m_MouseUsed = (used || state.m_MouseUsed != 0) ? 1 : 0;
    }
    else
    {
        state.m_MouseUsed = 0;
        m_MouseUsed = false;
        IMGUI::BeginWindows(state, true, !modal);
        bool windowsDrawn = false;
        for (size_t i = count; i-- > 0;)
        {
            const SortedScript& entry = m_SortedScripts[i];
            if (entry.wrapper.IsAlive())
                entry.wrapper.DoGUI(kGUILayoutGame, 0, d);
            const bool frontMost = i == 0;
            // Mirrors the input order: for depths -1, 0, 2 the object at 2 is drawn, then the
            // windows, then 0 and -1 over them. If no depth is 0 or less, the windows come after
            // the front object.
            if (!windowsDrawn && (frontMost || m_SortedScripts[i - 1].depth <= 0))
            {
                windowsDrawn = true;
                state.m_CanvasGUIState.BeginOnGUI(event);
                IMGUI::EndWindows(state, !modal);
                state.m_CanvasGUIState.EndOnGUI(event);
            }
        }
        // Drawn after everything else, matching the first turn a modal window gets for input.
        if (modal)
        {
            state.m_CanvasGUIState.BeginOnGUI(event);
            IMGUI::RepaintModalWindow(state);
            state.m_CanvasGUIState.EndOnGUI(event);
        }
    }

    if (tabDirection != 0 && !used && count > 0)
    {
        dynamic_array<IDList*> lists;
        IMGUI::GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
        IMGUI::GUIWindow* focused = windows != nullptr ? windows->GetWindow(windows->m_FocusedWindow) : nullptr;
        // Tab stays inside a focused window; without one it runs through all objects' controls in
        // depth order.
        if (focused != nullptr)
            lists.push_back(&focused->m_ObjectGUIState);
        else
            for (const SortedScript& entry : m_SortedScripts)
                if (ObjectGUIState* objectState = entry.wrapper.GetObjectGUIState())
                    lists.push_back(objectState);
        state.CycleKeyboardFocus(lists, tabDirection == 1);
    }

    // Saved after the tab step, so that a focus change reaches the display's next event.
    master.SaveFromGUIState(state);
    master.EndFrame();
    state.EndFrame();
    m_MouseUsed = state.m_MouseUsed != 0;
    if (m_MouseUsed)
        NotifyMouseMoved();
    eventIn.type = event.type;
    GUIStatePopDisplayIndex();
}

GUIManager* GetGUIManagerPtr()
{
    return s_GUIManager;
}

void InitGUIManager()
{
    InitializeDeveloperConsole();
    gPlayerLoopCallbacks.RenderGUI44 = &RepaintGUIDisplay;
    gPlayerLoopCallbacks.IMGUIQueuedEvents19 = &SendQueuedGUIEvents;
    // A repeated call keeps the existing manager and its list of components.
    if (s_GUIManager == nullptr)
        s_GUIManager = new GUIManager();
    for (int d = 0; d < kMaxGUIDisplays; d++)
        InitGUIState(d);
}

void CleanupGUIManager()
{
    CleanupDeveloperConsole();
    // The callbacks are detached before the states and the manager go, and only if they are still
    // the ones installed here.
    if (gPlayerLoopCallbacks.RenderGUI44 == &RepaintGUIDisplay)
        gPlayerLoopCallbacks.RenderGUI44 = nullptr;
    if (gPlayerLoopCallbacks.IMGUIQueuedEvents19 == &SendQueuedGUIEvents)
        gPlayerLoopCallbacks.IMGUIQueuedEvents19 = nullptr;
    for (int d = 0; d < kMaxGUIDisplays; d++)
        CleanupGUIState(d);
    delete s_GUIManager;
    s_GUIManager = nullptr;
    CleanupGlobalGUIState();
}
