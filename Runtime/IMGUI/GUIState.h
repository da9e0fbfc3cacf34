#pragma once
// Everything an OnGUI call reads and writes besides the styles: the current
// event, the colours and flags scripts set, the clip stack, keyboard focus
// and named controls, the hot control and the identity of every control.
// One GUIState per display (eight), plus one eternal record that all
// displays share (the control-ID counter, the hot control, hover).
//
// Display indices come from events and scripts; an index outside 0..7 is
// routed as display 0 (said once on the console). The display stack holds
// 128 entries; a push beyond refuses (and its pop is ignored). Main thread
// only; the states are plain statics made by InitGUIState.
#include <map>
#include <string>
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/ObjectGUIState.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/Utilities/UTF16String.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace IMGUI
{
class GUIWindowState;
struct GUIWindow;

struct NamedControl
{
    int ID;
    int windowID;  // -1 when the control is not in a window
};

// The event type as the current GUI sees it (disabled GUI, mouse outside
// the clip) and as the control with the given ID sees it (hot and keyboard
// controls keep their events).
int GetEventType(const GUIState& state, const InputEvent& event);
int GetEventTypeForControl(const GUIState& state, const InputEvent& event, int controlID);
}

const int kMaxGUIDisplays = 8;
const int kMaxGUIDisplayStackDepth = 128;

// 0..7, or 0 for anything else (logged once per process).
int ClampGUIDisplayIndex(int displayIndex);

// True for the types a user causes: mouse down and drag, key down, scroll
// wheel, context click and type 16.
bool IsUserActive(int type);

struct EternalGUIState
{
    int m_NextControlID = 1;
    int m_HotControl = 0;   // 0: none
    bool m_AllowHover = true;

    int GetNextUniqueID() { return m_NextControlID++; }
};
EternalGUIState* GetEternalGUIState();

class NamedKeyControlList
{
public:
    // The first entry (in name order) with this ID is dropped first.
    void AddNamedControl(const std::string& name, int id, int windowID);
    IMGUI::NamedControl* GetControlNamed(const std::string& name);
    // "" when no name has this ID.
    std::string GetNameOfControl(int id) const;
    void Clear() { m_NamedControls.clear(); }

private:
    std::map<std::string, IMGUI::NamedControl> m_NamedControls;
};

// The GUI state a display keeps across frames, borrowed by the GUIState for
// one event.
struct MultiFrameGUIState
{
    int m_KeyboardControl = 0;
    NamedKeyControlList* m_NamedKeyControlList = nullptr;  // owned, may be null
    IMGUI::GUIWindowState* m_Windows = nullptr;            // owned, may be null

    MultiFrameGUIState() = default;
    MultiFrameGUIState(const MultiFrameGUIState&) = delete;
    MultiFrameGUIState& operator=(const MultiFrameGUIState&) = delete;
    ~MultiFrameGUIState() { Reset(); }

    void Reset();
    void ClearNamedControls();
    // window: the window the control is in, or null.
    void AddNamedControl(const std::string& name, int id, IMGUI::GUIWindow* window);
};

// The GUI state of one OnGUI call: colours and flags, the next control's
// name and the tooltips (owned copies, freed at the end of the call).
struct OnGUIState
{
    ColorRGBAf m_Color = ColorRGBAf(1, 1, 1, 1);
    ColorRGBAf m_BackgroundColor = ColorRGBAf(1, 1, 1, 1);
    ColorRGBAf m_ContentColor = ColorRGBAf(1, 1, 1, 1);
    int m_Enabled = 1;
    int m_Changed = 0;
    int m_Depth = 0;
    int m_ShowKeyboardControl = 1;
    std::string* m_NameOfNextKeyboardControl = nullptr;
    UTF16String* m_MouseTooltip = nullptr;
    UTF16String* m_KeyTooltip = nullptr;

    OnGUIState() = default;
    OnGUIState(const OnGUIState&) = delete;
    OnGUIState& operator=(const OnGUIState&) = delete;
    ~OnGUIState() { EndOnGUI(); }

    void BeginOnGUI();
    void EndOnGUI();
    void SetNameOfNextKeyboardControl(const std::string& name);
    void ClearNameOfNextKeyboardControl();
    void SetMouseTooltip(const UTF16String& text);
    void SetKeyTooltip(const UTF16String& text);
    // Moves colours, flags, the name and the tooltips into dst.
    void MoveAllDataTo(OnGUIState& dst);
};

class GUIState
{
public:
    explicit GUIState(int displayIndex);
    GUIState(const GUIState&) = delete;
    GUIState& operator=(const GUIState&) = delete;
    ~GUIState();

    // Makes the managed master event of the event's display current, then
    // copies the event into the current event.
    void SetEvent(const InputEvent& event);
    // The script side's master event hands its native event over: the state
    // writes into it from now on (not owned).
    void Internal_SetManagedEvent(InputEvent* nativeEvent);
    // The owned event nativeEvent is being freed: a state pointing at it gets
    // a fresh owned event (type ignore) instead.
    void ForgetEvent(const InputEvent* nativeEvent);
    bool OwnsEvent() const { return m_OwnsEvent; }

    void BeginFrame(float pixelsPerPoint) { m_PixelsPerPoint = pixelsPerPoint; }
    void EndFrame() { m_PixelsPerPoint = 1.0F; }
    void BeginOnGUI(ObjectGUIState& objectState);
    void EndOnGUI();

    int GetControlID(int hint, int focusType);
    int GetControlID(int hint, int focusType, const Rectf& rect);

    void CycleKeyboardFocus(dynamic_array<IDList*>& lists, bool forward);
    int GetIDOfNamedControl(const std::string& name) const;
    std::string GetNameOfFocusedControl() const;
    void FocusKeyboardControl(const std::string& name);

    // Moves every per-display datum into dst (sources cleared); with
    // saveEvent the current event goes into dst's backup (and current) event,
    // otherwise the backup event into dst's current event.
    void MoveAllDataTo(GUIState& dst, bool saveEvent);

    MultiFrameGUIState m_MultiFrameGUIState;
    OnGUIState m_OnGUIState;
    ObjectGUIState* m_ObjectGUIState;
    GUIClipState m_CanvasGUIState;
    int m_MouseUsed;
    EternalGUIState* m_EternalGUIState;
    InputEvent* m_CurrentEvent;
    bool m_OwnsEvent;
    InputEvent m_BackupEvent;
    int m_OnGUIDepth;
    float m_PixelsPerPoint;
    int m_DisplayIndex;

private:
    int GetControlIDImpl(int hint, int focusType, const Rectf& rect, bool useRect);
    void FreeOwnedEvent();
};

// The keyboard focus, windows and named controls a display keeps between
// events (the GUI manager's master state of the display).
struct GUIKeyboardState
{
    int m_KeyboardControl = 0;
    int m_ShowKeyboardControl = 1;
    IMGUI::GUIWindowState* m_Windows = nullptr;
    NamedKeyControlList* m_NamedKeyControlList = nullptr;

    GUIKeyboardState() = default;
    GUIKeyboardState(const GUIKeyboardState&) = delete;
    GUIKeyboardState& operator=(const GUIKeyboardState&) = delete;
    ~GUIKeyboardState() { Reset(); }

    void LoadIntoGUIState(GUIState& state);
    void SaveFromGUIState(GUIState& state);
    // Releases the managed references the windows hold.
    void EndFrame();
    void Reset();
};

void InitGUIState(int displayIndex);
void CleanupGUIState(int displayIndex);
void CleanupGlobalGUIState();
// Null before InitGUIState of the (clamped) display.
GUIState* GetSpecificGUIStatePtr(int displayIndex);
GUIState& GetSpecificGUIState(int displayIndex);
// False (nothing pushed) when the stack is full.
bool GUIStatePushDisplayIndex(int displayIndex);
void GUIStatePopDisplayIndex();
// The top of the display stack, 0 when it is empty.
int GetGUIStateCurrentDisplayIndex();
GUIState& GetGUIState();
GUIState* GetGUIStatePtr();
// Every state whose current event is the given one forgets it (ForgetEvent).
void GUIStatesForgetEvent(const InputEvent* nativeEvent);

// Nested GUI work on a display: the pushed state holds the display's data
// until PopAndDelete gives it back.
GUIState* GetPushState(int displayIndex);
void PopAndDelete(GUIState* pushed);

// The next control to focus in the lists (searched in order): 0 when none.
int GetNextKeyboardControlID(dynamic_array<IDList*>& lists, bool forward);
