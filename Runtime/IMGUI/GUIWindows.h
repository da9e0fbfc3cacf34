#pragma once
// GUI windows and the controls made natively (button, toggle, label).
// Scripts declare their windows every OnGUI (DoWindow); the GUI manager
// calls BeginWindows and EndWindows at the right depth, so that input goes
// to the window under the mouse or with focus and all windows draw back to
// front. A window lives from its first DoWindow until a layout pass that
// does not declare it. The managed window function, skin and style are held
// through GC handles, released after every event but layout and taken again
// by the next DoWindow. Main thread only; one drag at a time.
#include <vector>
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/ObjectGUIState.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class GUIState;
class InputEvent;
struct GUIStyle;

namespace IMGUI
{
struct GUIWindow
{
    int m_ID = 0;
    ObjectGUIState m_ObjectGUIState;
    Rectf m_Position = Rectf(0, 0, 0, 0);
    int m_Depth = -1;  // lower is further in front; -1 for a new window
    GUIContent m_Title;
    bool m_Used = false;
    bool m_Moved = false;
    bool m_ForceRect = false;
    ScriptingGCHandle m_Delegate = 0;
    ScriptingGCHandle m_Skin = 0;
    ScriptingGCHandle m_Style = 0;
    ColorRGBAf m_Color = ColorRGBAf(1, 1, 1, 1);
    ColorRGBAf m_BackgroundColor = ColorRGBAf(1, 1, 1, 1);
    ColorRGBAf m_ContentColor = ColorRGBAf(1, 1, 1, 1);
    Matrix4x4f m_Matrix = Matrix4x4f::identity;
    bool m_Enabled = true;

    GUIWindow() = default;
    GUIWindow(const GUIWindow&) = delete;
    GUIWindow& operator=(const GUIWindow&) = delete;
    ~GUIWindow() { ReleaseScriptingObjects(); }

    void OnGUI(GUIState& state);
    void ReleaseScriptingObjects();
    // The native style behind the window's managed style, or null.
    GUIStyle* GetStyle() const;
};

class GUIWindowState
{
public:
    GUIWindowState() = default;
    GUIWindowState(const GUIWindowState&) = delete;
    GUIWindowState& operator=(const GUIWindowState&) = delete;
    ~GUIWindowState();

    // The listed window with the ID, else the modal one, else null.
    GUIWindow* GetWindow(int id);
    GUIWindow* FindWindowUnderMouse(GUIState& state);
    // Ascending depth, then depths renumbered 0, 1, 2 ...
    void SortWindows();
    void ReleaseScriptingObjects();

    std::vector<GUIWindow*> m_WindowList;
    int m_FocusedWindow = -1;
    bool m_LayersChanged = false;
    GUIWindow* m_CurrentWindow = nullptr;
    GUIWindow* m_ModalWindow = nullptr;  // not in the list
};

struct GUIStatePropertiesCache
{
    Matrix4x4f m_Matrix;
    ColorRGBAf m_Color, m_ContentColor, m_BackgroundColor;
    int m_Enabled;
};

void CacheGUIStateProperties(GUIState& state, GUIStatePropertiesCache& cache);
void RestoreGUIStateProperties(GUIState& state, InputEvent& event, const GUIStatePropertiesCache& cache);

// function, style, skin: managed objects (null allowed).
Rectf DoWindow(GUIState& state, int id, const Rectf& rect, ScriptingObjectPtr function, const GUIContent& title,
               ScriptingObjectPtr style, ScriptingObjectPtr skin, bool forceRect, bool isModal);
void BeginWindows(GUIState& state, bool setupClipping, bool ignoreModalWindow);
void EndWindows(GUIState& state, bool ignoreModalWindow);
void RepaintModalWindow(GUIState& state);
void DragWindow(GUIState& state, const Rectf& dragRect);
void FocusWindow(GUIState& state, int id);
int GetFocusedWindow(GUIState& state);
void BringWindowToFront(GUIState& state, int id);
void BringWindowToBack(GUIState& state, int id);
Rectf GetWindowRect(GUIState& state, int id);
void MoveWindowFromLayout(GUIState& state, int id, const Rectf& rect);
Rectf GetWindowsBounds(GUIState& state);
bool HasModalWindow(GUIState& state);

const int kButtonHint = 2001146706;
const int kToggleHint = -1784436876;

bool GUIButton(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style);
bool GUIButton(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style, int controlID);
bool GUIToggle(GUIState& state, const Rectf& rect, bool value, GUIContent& content, GUIStyle& style);
bool GUIToggle(GUIState& state, const Rectf& rect, bool value, GUIContent& content, GUIStyle& style, int controlID);
void GUILabel(GUIState& state, const Rectf& rect, GUIContent& content, GUIStyle& style);

// How a window's managed function is run: the module's managed call by
// default; tests put their own in place. Returns false when it threw and
// the managed GUI did not take the exception.
typedef void (*WindowFunctionCaller)(GUIWindow& window, GUIState& state);
void SetWindowFunctionCaller(WindowFunctionCaller caller);
}
