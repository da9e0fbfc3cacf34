/*
 * Keeps the GUI's windows alive between events and runs their callbacks, and also implements the
 * native button, toggle and label. DoWindow only records what the script asked for; the contents
 * run later, through GUIWindow::OnGUI, when BeginWindows routes input to one window or when
 * EndWindows lays out and paints them. The order matters in a layout event: BeginWindows marks
 * windows unused, DoWindow marks them used again, and EndWindows deletes the rest. Windows live in
 * a GUIWindowState hanging from the GUIState, its list sorted front to back with a modal window
 * held apart. Script objects are held by handles that are released after events other than layout.
 */
#include "Runtime/IMGUI/GUIWindows.h"
#include <algorithm>
#include <limits>
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/IMGUIScriptingClasses.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/LogAssert.h"

namespace IMGUI
{
namespace
{
    void CallManagedWindowFunction(GUIWindow& window, GUIState& state);

    // Replacing this caller also changes HasFunction, which then accepts windows that have no
    // managed delegate.
    WindowFunctionCaller s_WindowFunctionCaller = &CallManagedWindowFunction;
    // One drag at a time.
    Vector2f s_DragOffset(0, 0);
    // Taken at mouse down and written back on each drag step, so dragging moves the window without
    // resizing it.
    Vector2f s_DragSize(0, 0);

    // Left and top edges count as inside, right and bottom do not. With x 0 and width 10, 0 is
    // inside and 10 is not, so a point on a shared edge belongs to one neighbour only.
    bool Contains(const Rectf& r, const Vector2f& p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

    bool HasFunction(const GUIWindow& window)
    {
        // A window whose handles were released has a zero delegate, so with the default caller it
        // is skipped until DoWindow supplies a function again.
        return window.m_Delegate != 0 || s_WindowFunctionCaller != &CallManagedWindowFunction;
    }

    void CallManagedWindowFunction(GUIWindow& window, GUIState& state)
    {
        (void)state;
        // CanFill is asked first, and the class table is fetched only when it agrees.
        const IMGUIScriptingClasses* classes = ModuleScriptingClassesDetail::CanFill() ? GetIMGUIScriptingClassesPtr() : nullptr;
        if (classes == nullptr || classes->guiCallWindowDelegate.IsNull() || window.m_Delegate == 0)
            return;
        // Arguments are matched by position, so the order and types added below must follow the
        // managed method's parameters: delegate, ID, skin, force flag, width, height, style.
        ScriptingInvocation invocation(classes->guiCallWindowDelegate);
        invocation.arguments.AddObject(scripting_gchandle_get_target(window.m_Delegate));
        invocation.arguments.AddInt(window.m_ID);
        invocation.arguments.AddObject(window.m_Skin != 0 ? scripting_gchandle_get_target(window.m_Skin) : nullptr);
        invocation.arguments.AddInt(window.m_ForceRect ? 1 : 0);
        invocation.arguments.AddFloat(window.m_Position.width);
        invocation.arguments.AddFloat(window.m_Position.height);
        invocation.arguments.AddObject(window.m_Style != 0 ? scripting_gchandle_get_target(window.m_Style) : nullptr);
        // Logging is switched off for the invocation because the exception has to be examined
        // first. One that CallEndGUIFromException accepts is not reported; others are logged
        // below.
        invocation.logException = false;
        ScriptingExceptionPtr exception = nullptr;
        invocation.Invoke(&exception);
        if (exception != nullptr && !CallEndGUIFromException(exception))
            Scripting::LogException(exception, 0);
    }

    void ReplaceHandle(ScriptingGCHandle& handle, ScriptingObjectPtr object)
    {
        // DoWindow calls this every time a window is declared, so the old handle has to be freed
        // or one would leak per call. A null object is stored as 0, which the rest of the code
        // reads as absent.
        if (handle != 0)
            scripting_gchandle_free(handle);
        handle = object != nullptr ? scripting_gchandle_new(object) : 0;
    }

    void ReleaseHandle(ScriptingGCHandle& handle)
    {
        if (handle != 0)
            scripting_gchandle_free(handle);
        // Zeroing makes a second release harmless, which matters because handles are released
        // after event upon event.
        handle = 0;
    }

    GUIWindowState& WindowStateOf(GUIState& state)
    {
        // Created on first need. Functions that only query windows read the pointer directly and
        // take null to mean that no window was ever declared.
        if (state.m_MultiFrameGUIState.m_Windows == nullptr)
            state.m_MultiFrameGUIState.m_Windows = new GUIWindowState();
        return *state.m_MultiFrameGUIState.m_Windows;
    }
}

void SetWindowFunctionCaller(WindowFunctionCaller caller)
{
    s_WindowFunctionCaller = caller != nullptr ? caller : &CallManagedWindowFunction;
}

// --- GUIWindow --------------------------------------------------------------

void GUIWindow::ReleaseScriptingObjects()
{
    ReleaseHandle(m_Delegate);
    ReleaseHandle(m_Skin);
    ReleaseHandle(m_Style);
}

GUIStyle* GUIWindow::GetStyle() const
{
    // No handle means no style, and OnGUI then paints no frame but still runs the window function.
    if (m_Style == 0)
        return nullptr;
    return ScriptingObjectWithIntPtrField<GUIStyle>(scripting_gchandle_get_target(m_Style)).GetPtr();
}

void GUIWindow::OnGUI(GUIState& state)
{
    InputEvent& event = *state.m_CurrentEvent;
    GUIWindowState& windows = WindowStateOf(state);
    // The callback runs later than the DoWindow call that declared it, so the colours, enabled
    // flag and matrix recorded there are put back first. They are not undone here; BeginWindows
    // and EndWindows save and restore them around their calls.
    state.m_OnGUIState.m_Color = m_Color;
    state.m_OnGUIState.m_BackgroundColor = m_BackgroundColor;
    state.m_OnGUIState.m_ContentColor = m_ContentColor;
    state.m_OnGUIState.m_Enabled = m_Enabled ? 1 : 0;
    state.m_CanvasGUIState.SetMatrix(event, m_Matrix);
    // Marks that a window callback is running. DoWindow uses it to refuse nesting and DragWindow
    // to find its window, so it must be cleared again before returning.
    windows.m_CurrentWindow = this;
    // Tested after SetMatrix, so that the mouse position and the window's rectangle are in the
    // same space.
    const bool mouseInside = Contains(m_Position, event.mousePosition);
    if (event.type == InputEvent::kRepaint && mouseInside)
        state.m_MouseUsed = 1;
    // Saved because the flag takes two values below: the frame shows focus only if the surrounding
    // GUI did too, while the callback's value depends on window focus alone.
    const int showKeyboardControl = state.m_OnGUIState.m_ShowKeyboardControl;
    const bool focused = windows.m_FocusedWindow == m_ID;
    state.m_OnGUIState.m_ShowKeyboardControl = (focused && showKeyboardControl != 0) ? 1 : 0;
    // The frame is painted before the clip is pushed, so it uses the outer coordinates and the
    // contents land on top of it.
    if (event.type == InputEvent::kRepaint)
        if (GUIStyle* style = GetStyle())
            style->Draw(state, m_Position, m_Title, mouseInside, false, focused, false);
    state.m_CanvasGUIState.Push(event, m_Position, Vector2f(0, 0), Vector2f(0, 0), false);
    // Each window brings its own object state, so its controls are tracked apart from those of the
    // surrounding GUI. The outer pointer is kept here and put back after EndOnGUI.
    ObjectGUIState* previous = state.m_ObjectGUIState;
    state.BeginOnGUI(m_ObjectGUIState);
    state.m_OnGUIState.m_ShowKeyboardControl = focused ? 1 : 0;
    s_WindowFunctionCaller(*this, state);
    state.EndOnGUI();
    state.m_ObjectGUIState = previous;
    state.m_CanvasGUIState.Pop(event);
    windows.m_CurrentWindow = nullptr;
    state.m_OnGUIState.m_ShowKeyboardControl = showKeyboardControl;
}

// --- GUIWindowState ---------------------------------------------------------

GUIWindowState::~GUIWindowState()
{
    // A window is either in the list or modal, not both, since DoWindow takes it out of the list
    // before making it modal. That is why deleting both here frees nothing twice.
    for (GUIWindow* window : m_WindowList)
        delete window;
    delete m_ModalWindow;
}

GUIWindow* GUIWindowState::GetWindow(int id)
{
    for (GUIWindow* window : m_WindowList)
        if (window->m_ID == id)
            return window;
    if (m_ModalWindow != nullptr && m_ModalWindow->m_ID == id)
        return m_ModalWindow;
    return nullptr;
}

GUIWindow* GUIWindowState::FindWindowUnderMouse(GUIState& state)
{
    // SetMatrix changes the mouse position of the event it is given, so the trial matrices are
    // applied to a copy. The canvas keeps the last matrix tried, and callers have to restore it.
    InputEvent copy = *state.m_CurrentEvent;
    if (m_ModalWindow != nullptr && Contains(m_ModalWindow->m_Position, copy.mousePosition))
        return m_ModalWindow;
    // The list runs front to back, so the first hit is the window on top. This holds only if
    // pending depth changes have been sorted in.
    for (GUIWindow* window : m_WindowList)
    {
        state.m_CanvasGUIState.SetMatrix(copy, window->m_Matrix);
        if (Contains(window->m_Position, copy.mousePosition))
            return window;
    }
    return nullptr;
}

void GUIWindowState::SortWindows()
{
    // The stable sort keeps the existing order among equal depths, such as several new windows at
    // -1. If the last of 0, 1, 2 is clicked and set to -1, it sorts first and the list is numbered
    // 0, 1, 2 again.
    std::stable_sort(m_WindowList.begin(), m_WindowList.end(), [](const GUIWindow* a, const GUIWindow* b) { return a->m_Depth < b->m_Depth; });
    for (size_t i = 0; i < m_WindowList.size(); i++)
        m_WindowList[i]->m_Depth = int(i);
    m_LayersChanged = false;
}

// Drops only the handles. The windows stay, and with them position, depth and ID for the next
// event.
void GUIWindowState::ReleaseScriptingObjects()
{
    for (GUIWindow* window : m_WindowList)
        window->ReleaseScriptingObjects();
    if (m_ModalWindow != nullptr)
        m_ModalWindow->ReleaseScriptingObjects();
}

// --- State properties -------------------------------------------------------

void CacheGUIStateProperties(GUIState& state, GUIStatePropertiesCache& cache)
{
    cache.m_Matrix = state.m_CanvasGUIState.GetMatrix();
    cache.m_Color = state.m_OnGUIState.m_Color;
    cache.m_ContentColor = state.m_OnGUIState.m_ContentColor;
    cache.m_BackgroundColor = state.m_OnGUIState.m_BackgroundColor;
    cache.m_Enabled = state.m_OnGUIState.m_Enabled;
}

void RestoreGUIStateProperties(GUIState& state, InputEvent& event, const GUIStatePropertiesCache& cache)
{
    // The matrix goes through SetMatrix with the event, because the mouse position has to follow
    // the matrix; the other values are plain copies.
    state.m_CanvasGUIState.SetMatrix(event, cache.m_Matrix);
    state.m_OnGUIState.m_Color = cache.m_Color;
    state.m_OnGUIState.m_ContentColor = cache.m_ContentColor;
    state.m_OnGUIState.m_BackgroundColor = cache.m_BackgroundColor;
    state.m_OnGUIState.m_Enabled = cache.m_Enabled;
}

// --- Windows ----------------------------------------------------------------

Rectf DoWindow(GUIState& state, int id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title, ScriptingObjectPtr style,
               ScriptingObjectPtr skin, bool forceRect, bool isModal)
{
    GUIWindowState& windows = WindowStateOf(state);
    // Windows cannot nest, because only one current window is tracked and OnGUI clears it on
    // return.
    if (windows.m_CurrentWindow != nullptr)
    {
        ErrorString("GUI Error: You called GUI.Window inside a another window's function. Ensure to call it in a OnGUI code path.");
        return Rectf(0, 0, 0, 0);
    }
    GUIWindow* w = windows.GetWindow(id);
    if (w == nullptr)
    {
        // Refused before anything is allocated, so the modal window already showing is left as it
        // is and the caller gets its own rectangle back.
        if (isModal && windows.m_ModalWindow != nullptr)
        {
            ErrorString("You cannot show two modal windows at once");
            return rect;
        }
        w = new GUIWindow();
        w->m_ID = id;
        // Sorted windows are numbered from 0, so -1 puts a new window in front of them at the next
        // sort.
        w->m_Depth = -1;
        if (isModal)
            windows.m_ModalWindow = w;
        else
        {
            windows.m_WindowList.push_back(w);
            windows.m_LayersChanged = true;
        }
    }
    else if (isModal)
    {
        // A listed window turning modal is moved, not recreated, so it keeps its identity and
        // position. Erasing removes just the pointer; the object passes to m_ModalWindow.
        if (windows.m_ModalWindow == nullptr)
        {
            auto it = std::find(windows.m_WindowList.begin(), windows.m_WindowList.end(), w);
            if (it != windows.m_WindowList.end())
            {
                windows.m_WindowList.erase(it);
                windows.m_LayersChanged = true;
            }
            windows.m_ModalWindow = w;
        }
        else if (windows.m_ModalWindow != w)
            ErrorString("Attempting to show modal windows at once; the newer windows will not be modal");
    }
    // A moved rectangle (dragged or laid out) wins once over the script's.
    if (w->m_Moved)
        w->m_Moved = false;
    else
        w->m_Position = rect;
    w->m_Title.m_Text.CopyString(title.m_Text);
    w->m_Title.m_Tooltip.CopyString(title.m_Tooltip);
    w->m_Title.m_Image = title.m_Image;
    // The handles are renewed on every call because they may have been released after the previous
    // event.
    ReplaceHandle(w->m_Style, style);
    ReplaceHandle(w->m_Delegate, function);
    ReplaceHandle(w->m_Skin, skin);
    // Saves the window from removal: EndWindows deletes those still unmarked in a layout event.
    w->m_Used = true;
    w->m_Enabled = state.m_OnGUIState.m_Enabled != 0;
    w->m_Color = state.m_OnGUIState.m_Color;
    w->m_BackgroundColor = state.m_OnGUIState.m_BackgroundColor;
    w->m_ContentColor = state.m_OnGUIState.m_ContentColor;
    w->m_Matrix = state.m_CanvasGUIState.GetMatrix();
    w->m_ForceRect = forceRect;
    // The stored rectangle can differ from the argument after a drag. A script that passes the
    // result back in next time keeps the window where it was dragged.
    return w->m_Position;
}

void BeginWindows(GUIState& state, bool setupClipping, bool ignoreModalWindow)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    if (windows == nullptr)
        return;
    InputEvent& event = *state.m_CurrentEvent;
    const bool modal = windows->m_ModalWindow != nullptr && !ignoreModalWindow;
    GUIStatePropertiesCache cache;
    // Hit tests and window callbacks change the matrix, and callbacks the colours too, so the
    // caller's values are saved before either runs.
    CacheGUIStateProperties(state, cache);
    if (setupClipping)
        state.m_CanvasGUIState.BeginOnGUI(event);
    // Must come before any hit test, since FindWindowUnderMouse relies on list order to find the
    // window on top.
    if (windows->m_LayersChanged)
        windows->SortWindows();
    GUIWindow* target = nullptr;
    const int hot = state.m_EternalGUIState->m_HotControl;
    switch (event.type)
    {
        case InputEvent::kMouseDown:
            // A press that hits no window leaves focus at -1, meaning none.
            windows->m_FocusedWindow = -1;
            target = modal ? windows->m_ModalWindow : windows->FindWindowUnderMouse(state);
            if (target != nullptr)
            {
                // Depth -1 is below the numbered depths, so the immediate sort brings the pressed
                // window to the front before its callback runs.
                target->m_Depth = -1;
                windows->m_FocusedWindow = target->m_ID;
                windows->SortWindows();
            }
            break;
        // While a control is hot, these events stay with the focused window even if the pointer
        // has left it, so a drag or release reaches the window where it began.
        case InputEvent::kMouseUp: case InputEvent::kMouseMove: case InputEvent::kMouseDrag:
            if (modal)
                target = windows->m_ModalWindow;
            else if (hot != 0)
                target = windows->GetWindow(windows->m_FocusedWindow);
            else
                target = windows->FindWindowUnderMouse(state);
            break;
        case InputEvent::kScrollWheel: case InputEvent::kDragUpdated: case InputEvent::kDragPerform: case InputEvent::kContextClick:
            target = modal ? windows->m_ModalWindow : windows->FindWindowUnderMouse(state);
            break;
        case InputEvent::kRepaint:
            // Windows are not painted here but in EndWindows, so they cover what is drawn in
            // between. That content may show hover only where no window lies under the mouse. The
            // early return has to repeat the restore and clip cleanup from the end of the
            // function.
            state.m_EternalGUIState->m_AllowHover = modal ? false : windows->FindWindowUnderMouse(state) == nullptr;
            RestoreGUIStateProperties(state, event, cache);
            if (setupClipping)
                state.m_CanvasGUIState.EndOnGUI(event);
            return;
        case InputEvent::kLayout:
            // Starts the liveness check: DoWindow sets the flag again for each window still
            // declared, and EndWindows removes the others. No target is chosen, so no callback
            // runs here during layout.
            for (GUIWindow* window : windows->m_WindowList)
                window->m_Used = false;
            if (modal)
                windows->m_ModalWindow->m_Used = false;
            break;
        default:
            // Remaining events, keyboard input among them, follow focus and not the pointer.
            target = modal ? windows->m_ModalWindow : windows->GetWindow(windows->m_FocusedWindow);
            break;
    }
    if (target != nullptr && HasFunction(*target))
    {
        target->OnGUI(state);
        if (modal)
        {
            // Mouse events the modal window left unused are turned into kIgnore so that the GUI
            // behind it does not react. Up, move and drag pass through while a control is hot, so
            // that control can still finish. The range test depends on the order of the enum
            // values.
            const int t = event.type;
            if (t == InputEvent::kScrollWheel || t == InputEvent::kMouseDown ||
                (t >= InputEvent::kMouseUp && t <= InputEvent::kMouseDrag && state.m_EternalGUIState->m_HotControl == 0))
                event.type = InputEvent::kIgnore;
        }
    }
    RestoreGUIStateProperties(state, event, cache);
    if (setupClipping)
        state.m_CanvasGUIState.EndOnGUI(event);
}

void EndWindows(GUIState& state, bool ignoreModalWindow)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    if (windows == nullptr)
        return;
    InputEvent& event = *state.m_CurrentEvent;
    const bool modalHandling = !ignoreModalWindow;
    GUIStatePropertiesCache cache;
    CacheGUIStateProperties(state, cache);
    if (event.type == InputEvent::kRepaint)
    {
        GUIWindow* m = windows->m_ModalWindow != nullptr ? windows->m_ModalWindow : windows->FindWindowUnderMouse(state);
        // The list is front to back, so counting down paints the rearmost window first and the
        // front one last, over the others.
        for (size_t i = windows->m_WindowList.size(); i-- > 0;)
        {
            GUIWindow* window = windows->m_WindowList[i];
            // Only the window under the mouse may show hover, and no listed window may while a
            // modal one exists.
            state.m_EternalGUIState->m_AllowHover = window == m && windows->m_ModalWindow == nullptr;
            if (HasFunction(*window))
                window->OnGUI(state);
        }
        state.m_EternalGUIState->m_AllowHover = ignoreModalWindow || windows->m_ModalWindow == nullptr;
    }
    else if (event.type == InputEvent::kLayout)
    {
        bool focusKept = false;
        // Going backwards keeps the indices still to be visited valid when an element is erased.
        for (size_t i = windows->m_WindowList.size(); i-- > 0;)
        {
            GUIWindow* window = windows->m_WindowList[i];
            if (!window->m_Used)
            {
                delete window;
                windows->m_WindowList.erase(windows->m_WindowList.begin() + long(i));
                windows->m_LayersChanged = true;
            }
            else if (window->m_ID == windows->m_FocusedWindow)
                focusKept = true;
        }
        if (!focusKept)
            windows->m_FocusedWindow = -1;
        // The modal window is checked separately because it is not in the list. With
        // ignoreModalWindow it is left alone, as BeginWindows did not clear its flag either.
        if (modalHandling && windows->m_ModalWindow != nullptr && !windows->m_ModalWindow->m_Used)
        {
            delete windows->m_ModalWindow;
            windows->m_ModalWindow = nullptr;
        }
        // Sorting now closes the gaps left by removed windows and places new ones before the
        // layout callbacks run.
        if (windows->m_LayersChanged)
            windows->SortWindows();
        if (modalHandling && windows->m_ModalWindow != nullptr && HasFunction(*windows->m_ModalWindow))
            windows->m_ModalWindow->OnGUI(state);
        for (size_t i = 0; i < windows->m_WindowList.size(); i++)
            if (HasFunction(*windows->m_WindowList[i]))
                windows->m_WindowList[i]->OnGUI(state);
    }
    RestoreGUIStateProperties(state, event, cache);
    // A handled modal window keeps all handles alive, because RepaintModalWindow still needs its
    // delegate and releases them afterwards. Layout events leave the handles in place.
    if (event.type != InputEvent::kLayout && !(modalHandling && windows->m_ModalWindow != nullptr))
        windows->ReleaseScriptingObjects();
}

void RepaintModalWindow(GUIState& state)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    if (windows == nullptr)
        return;
    InputEvent& event = *state.m_CurrentEvent;
    if (event.type == InputEvent::kRepaint && windows->m_ModalWindow != nullptr)
    {
        // Listed windows and the GUI behind had hover turned off because of the modal window; it
        // is allowed again for the modal window's own contents.
        state.m_EternalGUIState->m_AllowHover = true;
        if (HasFunction(*windows->m_ModalWindow))
            windows->m_ModalWindow->OnGUI(state);
    }
    if (event.type != InputEvent::kLayout)
        windows->ReleaseScriptingObjects();
}

void DragWindow(GUIState& state, const Rectf& dragRect)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    GUIWindow* window = windows != nullptr ? windows->m_CurrentWindow : nullptr;
    if (window == nullptr)
    {
        ErrorString("Dragwindow can only be called within a window callback");
        return;
    }
    InputEvent& event = *state.m_CurrentEvent;
    // The ID is requested for every event type, before the switch, so the numbering of later
    // controls does not depend on the event.
    const int id = state.GetControlID(0, 2);
    const int type = GetEventTypeForControl(state, event, id);
    EternalGUIState& eternal = *state.m_EternalGUIState;
    // Absolute coordinates are needed because the window moves during the drag, and a position
    // relative to it would shift along.
    const Vector2f mouse = state.m_CanvasGUIState.GetAbsoluteMousePosition();
    switch (type)
    {
        case InputEvent::kMouseDown:
            if (Contains(dragRect, event.mousePosition))
            {
                eternal.m_HotControl = id;
                event.type = InputEvent::kUsed;
                s_DragSize = Vector2f(window->m_Position.width, window->m_Position.height);
                // The corner is taken through the window's matrix into the space of the absolute
                // mouse position. With an identity matrix, a window at (10, 20) pressed at (15,
                // 26) gives an offset of (5, 6).
                const Vector3f corner = window->m_Matrix.MultiplyPoint3(Vector3f(window->m_Position.x, window->m_Position.y, 0.0F));
                s_DragOffset = Vector2f(mouse.x - corner.x, mouse.y - corner.y);
            }
            break;
        case InputEvent::kMouseDrag:
            if (eternal.m_HotControl == id)
            {
                Matrix4x4f inverse;
                // A matrix that cannot be inverted is replaced by identity, so the drag still
                // yields a usable position.
                if (!InvertMatrix4x4_Full(window->m_Matrix.GetPtr(), inverse.GetPtr()))
                    inverse = Matrix4x4f::identity;
                // Reverses the mouse-down step: with offset (5, 6) and the mouse now at (40, 50),
                // the corner goes to (35, 44) under an identity matrix.
                const Vector3f topLeft = inverse.MultiplyPoint3(Vector3f(mouse.x - s_DragOffset.x, mouse.y - s_DragOffset.y, 0.0F));
                window->m_Position = Rectf(topLeft.x, topLeft.y, s_DragSize.x, s_DragSize.y);
                // Without this flag the next DoWindow would overwrite the dragged position with
                // the script's older rectangle.
                window->m_Moved = true;
                event.type = InputEvent::kUsed;
            }
            break;
        case InputEvent::kMouseUp:
            if (eternal.m_HotControl == id)
            {
                eternal.m_HotControl = 0;
                event.type = InputEvent::kUsed;
            }
            break;
        default:
            break;
    }
}

void FocusWindow(GUIState& state, int id)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    if (windows == nullptr)
        return;
    // While a modal window exists, only that window can be given focus.
    if (windows->m_ModalWindow != nullptr && windows->m_ModalWindow->m_ID != id)
        return;
    // The ID is not checked against existing windows. If no listed window has it, the next layout
    // event resets focus to -1.
    windows->m_FocusedWindow = id;
}

int GetFocusedWindow(GUIState& state)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    return windows != nullptr ? windows->m_FocusedWindow : -1;
}

namespace
{
    // Leaves out the modal window, unlike GetWindow, because it has no place in the depth order.
    GUIWindow* ListedWindow(GUIState& state, int id)
    {
        GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
        if (windows == nullptr)
            return nullptr;
        for (GUIWindow* window : windows->m_WindowList)
            if (window->m_ID == id)
                return window;
        return nullptr;
    }
}

namespace
{
    // In front of (or behind) every listed window; the next sort renumbers.
    void MoveWindowDepth(GUIState& state, int id, bool toFront)
    {
        GUIWindow* window = ListedWindow(state, id);
        if (window == nullptr)
            return;
        GUIWindowState& windows = *state.m_MultiFrameGUIState.m_Windows;
        int edge = 0;
        // With depths 0, 1, 2 the front edge is 0 and the back edge 2, so the window gets -1 or 3.
        // Pending changes count too: a second move to the front before the sort gets -2 and ends
        // up ahead of the first.
        for (GUIWindow* other : windows.m_WindowList)
            edge = toFront ? std::min(edge, other->m_Depth) : std::max(edge, other->m_Depth);
        window->m_Depth = toFront ? edge - 1 : edge + 1;
        windows.m_LayersChanged = true;
    }
}

void BringWindowToFront(GUIState& state, int id)
{
    MoveWindowDepth(state, id, true);
}

void BringWindowToBack(GUIState& state, int id)
{
    MoveWindowDepth(state, id, false);
}

Rectf GetWindowRect(GUIState& state, int id)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    GUIWindow* window = windows != nullptr ? windows->GetWindow(id) : nullptr;
    // An unknown ID gives a zero rectangle, which looks the same as a window that really has one.
    return window != nullptr ? window->m_Position : Rectf(0, 0, 0, 0);
}

void MoveWindowFromLayout(GUIState& state, int id, const Rectf& rect)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    GUIWindow* window = windows != nullptr ? windows->GetWindow(id) : nullptr;
    // An unchanged rectangle must not set m_Moved, or the next DoWindow would ignore a new
    // position from the script for no reason.
    if (window != nullptr && window->m_Position != rect)
    {
        window->m_Position = rect;
        window->m_Moved = true;
    }
}

Rectf GetWindowsBounds(GUIState& state)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    if (windows == nullptr)
        return Rectf(0, 0, 0, 0);
    const float big = std::numeric_limits<float>::max();
    // The limits start inverted so that the first window replaces all of them. Windows at (10, 10)
    // sized 100 by 50 and at (50, 0) sized 100 by 20 give corners (10, 0) and (150, 60), so the
    // bounds are 140 by 60.
    float x0 = big, y0 = big, x1 = -big, y1 = -big;
    auto add = [&](const GUIWindow* w) {
        x0 = std::min(x0, w->m_Position.x);
        y0 = std::min(y0, w->m_Position.y);
        x1 = std::max(x1, w->m_Position.x + w->m_Position.width);
        y1 = std::max(y1, w->m_Position.y + w->m_Position.height);
    };
    for (const GUIWindow* window : windows->m_WindowList)
        add(window);
    if (windows->m_ModalWindow != nullptr)
        add(windows->m_ModalWindow);
    // Empty: origin at the largest float, size minus the largest float.
    if (x0 > x1)
        return Rectf(big, big, -big, -big);
    return Rectf(x0, y0, x1 - x0, y1 - y0);
}

bool HasModalWindow(GUIState& state)
{
    GUIWindowState* windows = state.m_MultiFrameGUIState.m_Windows;
    return windows != nullptr && windows->m_ModalWindow != nullptr;
}

// --- Native controls --------------------------------------------------------

namespace
{
    // True when clicked.
    bool DoControl(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style, int id, bool on)
    {
        InputEvent& event = *state.m_CurrentEvent;
        EternalGUIState& eternal = *state.m_EternalGUIState;
        bool clicked = false;
        switch (GetEventTypeForControl(state, event, id))
        {
            case InputEvent::kMouseDown:
                if (Contains(rect, event.mousePosition))
                {
                    // Becoming hot ties the following drag and release to this control wherever
                    // the pointer goes.
                    eternal.m_HotControl = id;
                    event.type = InputEvent::kUsed;
                }
                break;
            case InputEvent::kMouseUp:
                if (eternal.m_HotControl == id)
                {
                    eternal.m_HotControl = 0;
                    event.type = InputEvent::kUsed;
                    // The release always frees the hot control, but it counts as a click only
                    // inside the rectangle, so sliding off before letting go cancels it.
                    clicked = Contains(rect, event.mousePosition);
                }
                break;
            case InputEvent::kMouseDrag:
                // Drags are consumed while the control is held, so that controls handled later do
                // not act on them.
                if (eternal.m_HotControl == id)
                    event.type = InputEvent::kUsed;
                break;
            case InputEvent::kKeyDown:
                // Character 32 is the space bar, which clicks the control that has keyboard focus
                // without any mouse press.
                if (event.character == 32 && id == state.m_MultiFrameGUIState.m_KeyboardControl)
                {
                    event.type = InputEvent::kUsed;
                    clicked = true;
                }
                break;
            case InputEvent::kRepaint:
                style.Draw(state, rect, content, id, on);
                break;
            default:
                break;
        }
        // Set for mouse and keyboard clicks alike, so buttons and toggles both report a change to
        // the surrounding GUI.
        if (clicked)
            state.m_OnGUIState.m_Changed = 1;
        return clicked;
    }
}

bool GUIButton(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style, int controlID)
{
    return DoControl(state, rect, content, style, controlID, false);
}

bool GUIButton(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style)
{
    // For callers without an ID of their own. One is drawn on every call, so controls must be
    // issued in a consistent order for their IDs to match between events.
    return GUIButton(state, rect, content, style, state.GetControlID(kButtonHint, 0, rect));
}

bool GUIToggle(GUIState& state, const Rectf& rect, bool value, GUIContent& content, GUIStyle& style, int controlID)
{
    // The toggle stores nothing: a click returns the opposite of the value passed in, and the
    // caller has to keep it and pass it next time.
    return DoControl(state, rect, content, style, controlID, value) ? !value : value;
}

bool GUIToggle(GUIState& state, const Rectf& rect, bool value, GUIContent& content, GUIStyle& style)
{
    return GUIToggle(state, rect, value, content, style, state.GetControlID(kToggleHint, 0, rect));
}

void GUILabel(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style)
{
    const InputEvent& event = *state.m_CurrentEvent;
    // A label takes no control ID and reacts to no input, so events other than repaint have
    // nothing to do here.
    if (event.type != InputEvent::kRepaint)
        return;
    style.Draw(state, rect, content, false, false, false, false);
    // The visible rectangle is tested as well, because the mouse can be within the label's
    // rectangle at a spot that is clipped away, and no tooltip should appear there.
    if (content.m_Tooltip.length > 0 && Contains(rect, event.mousePosition) &&
        Contains(state.m_CanvasGUIState.GetVisibleRect(), event.mousePosition))
        state.m_OnGUIState.SetMouseTooltip(content.m_Tooltip);
}
}
