/*
 * Keeps a GUI state per display and one record shared by them all, and finds the current state
 * through a stack of display indices. Around an event, GUIKeyboardState lends its focus, windows
 * and named controls to a GUIState and takes them back, moving the pointers so that one side owns
 * them at a time. Between BeginOnGUI and EndOnGUI control IDs come from the object's state, where
 * IDList matches controls by hint and notes the neighbours of the focused one; outside they come
 * straight from the shared counter. InitGUIState has to run before a display's state is used by
 * reference, and no state may be used once CleanupGlobalGUIState has freed the shared record.
 */
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIScriptingClasses.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    GUIState* s_GUIStates[kMaxGUIDisplays] = {};
    EternalGUIState* s_EternalGUIState = nullptr;
    int s_DisplayStack[kMaxGUIDisplayStackDepth];
    // Index of the newest entry, so -1 means empty and 127 means full.
    int s_DisplayStackTop = -1;
    // Pushes refused while the stack was full: their pops are ignored.
    int s_RefusedDisplayPushes = 0;
    bool s_ReportedDisplayIndex = false;

    // The caller owns the result and has to set m_OwnsEvent with it, or FreeOwnedEvent will not
    // delete it.
    InputEvent* NewOwnedEvent(int displayIndex)
    {
        InputEvent* event = new InputEvent();
        event->Init(displayIndex);
        return event;
    }
}

int ClampGUIDisplayIndex(int displayIndex)
{
    if (displayIndex >= 0 && displayIndex < kMaxGUIDisplays)
        return displayIndex;
    if (!s_ReportedDisplayIndex)
    {
        // Set before logging, so a bad index met while the message is being handled cannot report
        // again. CleanupGlobalGUIState does not clear it.
        s_ReportedDisplayIndex = true;
        ErrorStringMsg("GUI display index %d is outside 0..%d; the GUI uses display 0 for it.", displayIndex, kMaxGUIDisplays - 1);
    }
    return 0;
}

bool IsUserActive(int type)
{
    switch (type)
    {
        case 0: case 3: case 4: case 6: case 14: case 16: return true;
        default: return false;
    }
}

EternalGUIState* GetEternalGUIState()
{
    // Made on first request. GUIState's constructor keeps the pointer, so freeing the record
    // leaves existing states with a stale one.
    if (s_EternalGUIState == nullptr)
        s_EternalGUIState = new EternalGUIState();
    return s_EternalGUIState;
}

// --- Named controls -------------------------------------------------------

void NamedKeyControlList::AddNamedControl(const std::string& name, int id, int windowID)
{
    // An ID keeps one name at most. With {a: 5}, adding "b" for 5 gives {b: 5}; adding "b" for 9
    // then gives {b: 9}, as the name passes to the newer control. The loop must stop after the
    // erase, which invalidates the iterator.
    for (auto it = m_NamedControls.begin(); it != m_NamedControls.end(); ++it)
    {
        if (it->second.ID == id)
        {
            m_NamedControls.erase(it);
            break;
        }
    }
    IMGUI::NamedControl& entry = m_NamedControls[name];
    entry.ID = id;
    entry.windowID = windowID;
}

IMGUI::NamedControl* NamedKeyControlList::GetControlNamed(const std::string& name)
{
    // The pointer leads into the map, so it lasts only until that entry is dropped or the list is
    // cleared.
    auto it = m_NamedControls.find(name);
    return it == m_NamedControls.end() ? nullptr : &it->second;
}

std::string NamedKeyControlList::GetNameOfControl(int id) const
{
    for (const auto& entry : m_NamedControls)
    {
        if (entry.second.ID == id)
            return entry.first;
    }
    return std::string();
}

void MultiFrameGUIState::Reset()
{
    // m_KeyboardControl is left alone; the callers that take over another state's data write it
    // right afterwards. The pointers are nulled because the destructor runs this again.
    delete m_Windows;
    m_Windows = nullptr;
    delete m_NamedKeyControlList;
    m_NamedKeyControlList = nullptr;
}

void MultiFrameGUIState::ClearNamedControls()
{
    if (m_NamedKeyControlList != nullptr)
        m_NamedKeyControlList->Clear();
}

void MultiFrameGUIState::AddNamedControl(const std::string& name, int id, IMGUI::GUIWindow* window)
{
    if (m_NamedKeyControlList == nullptr)
        m_NamedKeyControlList = new NamedKeyControlList();
    // The -1 is stored with the name and later handed to IMGUI::FocusWindow when the control is
    // focused by name.
    m_NamedKeyControlList->AddNamedControl(name, id, window != nullptr ? window->m_ID : -1);
}

// --- Per-call state ---------------------------------------------------------

void OnGUIState::BeginOnGUI()
{
    // m_ShowKeyboardControl is not among the values reset here: it outlives the call and is
    // carried between events by GUIKeyboardState.
    m_Color = m_BackgroundColor = m_ContentColor = ColorRGBAf(1, 1, 1, 1);
    m_Enabled = 1;
    m_Changed = 0;
    m_Depth = 1;
}

void OnGUIState::EndOnGUI()
{
    // A name no control has claimed ends with the call, so it cannot stick to the first control of
    // the next one. The destructor and MoveAllDataTo also come through here, so running it twice
    // in a row must be harmless.
    ClearNameOfNextKeyboardControl();
    delete m_MouseTooltip;
    m_MouseTooltip = nullptr;
    delete m_KeyTooltip;
    m_KeyTooltip = nullptr;
}

void OnGUIState::SetNameOfNextKeyboardControl(const std::string& name)
{
    if (m_NameOfNextKeyboardControl == nullptr)
        m_NameOfNextKeyboardControl = new std::string(name);
    else
        *m_NameOfNextKeyboardControl = name;
}

void OnGUIState::ClearNameOfNextKeyboardControl()
{
    delete m_NameOfNextKeyboardControl;
    m_NameOfNextKeyboardControl = nullptr;
}

namespace
{
    void ReplaceTooltip(UTF16String*& slot, const UTF16String& text)
    {
        // The slot is taken by reference so that the first text can store its new string there;
        // later texts reuse that string.
        if (slot == nullptr)
            slot = new UTF16String();
        slot->CopyString(text);
    }
}

void OnGUIState::SetMouseTooltip(const UTF16String& text)
{
    ReplaceTooltip(m_MouseTooltip, text);
}

void OnGUIState::SetKeyTooltip(const UTF16String& text)
{
    ReplaceTooltip(m_KeyTooltip, text);
}

void OnGUIState::MoveAllDataTo(OnGUIState& dst)
{
    // Frees dst's own name and tooltips before their pointers are overwritten, which would
    // otherwise leak them.
    dst.EndOnGUI();
    dst.m_Color = m_Color;
    dst.m_BackgroundColor = m_BackgroundColor;
    dst.m_ContentColor = m_ContentColor;
    dst.m_Enabled = m_Enabled;
    dst.m_Changed = m_Changed;
    dst.m_Depth = m_Depth;
    dst.m_ShowKeyboardControl = m_ShowKeyboardControl;
    dst.m_NameOfNextKeyboardControl = m_NameOfNextKeyboardControl;
    dst.m_MouseTooltip = m_MouseTooltip;
    dst.m_KeyTooltip = m_KeyTooltip;
    // dst owns the strings now; without the nulls both destructors would delete them.
    m_NameOfNextKeyboardControl = nullptr;
    m_MouseTooltip = nullptr;
    m_KeyTooltip = nullptr;
}

// --- GUIState -------------------------------------------------------------

GUIState::GUIState(int displayIndex)
    : m_ObjectGUIState(nullptr), m_MouseUsed(0), m_EternalGUIState(GetEternalGUIState()), m_CurrentEvent(nullptr),
      m_OwnsEvent(false), m_OnGUIDepth(0), m_PixelsPerPoint(1.0F), m_DisplayIndex(displayIndex)
{
    // m_CurrentEvent is still null at this point. InitGUIState and GetPushState attach an owned
    // event straight after construction, and IDList::GetNext relies on there being one.
    m_BackupEvent.Init(displayIndex);
}

GUIState::~GUIState()
{
    FreeOwnedEvent();
}

void GUIState::FreeOwnedEvent()
{
    // A borrowed event belongs to the script side, so it is dropped but not deleted.
    if (m_OwnsEvent)
        delete m_CurrentEvent;
    m_CurrentEvent = nullptr;
    m_OwnsEvent = false;
}

void GUIState::SetEvent(const InputEvent& event)
{
    // Has to precede the copy, which writes into whichever event is current by then; an event
    // attached afterwards would miss the data.
    MakeManagedMasterEventCurrent(event.displayIndex);
    if (m_CurrentEvent == nullptr)
    {
        m_CurrentEvent = NewOwnedEvent(m_DisplayIndex);
        m_OwnsEvent = true;
    }
    *m_CurrentEvent = event;
}

void GUIState::Internal_SetManagedEvent(InputEvent* nativeEvent)
{
    // The test for the same pointer matters when the event is owned: FreeOwnedEvent would delete
    // the very event about to be stored. Null leaves the current event in place.
    if (nativeEvent == nullptr || nativeEvent == m_CurrentEvent)
        return;
    FreeOwnedEvent();
    m_CurrentEvent = nativeEvent;
    m_OwnsEvent = false;
}

void GUIState::ForgetEvent(const InputEvent* nativeEvent)
{
    if (nativeEvent == nullptr || m_CurrentEvent != nativeEvent || m_OwnsEvent)
        return;
    // The old event is not deleted, as its owner is already freeing it. A new one takes its place
    // instead of null because code reading the state dereferences m_CurrentEvent.
    m_CurrentEvent = NewOwnedEvent(m_DisplayIndex);
    m_OwnsEvent = true;
}

void GUIState::BeginOnGUI(ObjectGUIState& objectState)
{
    // Borrowed until EndOnGUI, so objectState has to live that long. While it is set,
    // GetControlIDImpl draws its IDs from it.
    m_ObjectGUIState = &objectState;
    m_OnGUIState.BeginOnGUI();
    objectState.BeginOnGUI();
    m_OnGUIDepth++;
}

void GUIState::EndOnGUI()
{
    m_OnGUIState.EndOnGUI();
    // Set to null rather than to an earlier object, so IDs asked for after this come from the
    // shared counter.
    m_ObjectGUIState = nullptr;
    m_OnGUIDepth--;
}

int GUIState::GetControlID(int hint, int focusType)
{
    return GetControlIDImpl(hint, focusType, Rectf(0, 0, 0, 0), false);
}

int GUIState::GetControlID(int hint, int focusType, const Rectf& rect)
{
    return GetControlIDImpl(hint, focusType, rect, true);
}

int GUIState::GetControlIDImpl(int hint, int focusType, const Rectf& rect, bool useRect)
{
    // Code outside OnGUI gets a new ID every time.
    if (m_ObjectGUIState == nullptr)
        return m_EternalGUIState->GetNextUniqueID();
    const int id = useRect ? m_ObjectGUIState->GetNext(*this, hint, focusType, rect) : m_ObjectGUIState->GetNext(*this, hint, focusType);
    // A control with focus type 2 does not take the pending name, which waits for the next control
    // of another type. The name must be cleared after AddNamedControl, since that call reads the
    // string being deleted, and clearing it keeps the following control from getting the same
    // name.
    if (focusType != 2 && m_OnGUIState.m_NameOfNextKeyboardControl != nullptr)
    {
        IMGUI::GUIWindow* window = m_MultiFrameGUIState.m_Windows != nullptr ? m_MultiFrameGUIState.m_Windows->m_CurrentWindow : nullptr;
        m_MultiFrameGUIState.AddNamedControl(*m_OnGUIState.m_NameOfNextKeyboardControl, id, window);
        m_OnGUIState.ClearNameOfNextKeyboardControl();
    }
    return id;
}

void GUIState::CycleKeyboardFocus(dynamic_array<IDList*>& lists, bool forward)
{
    // With no candidate in the lists the result is 0, which takes the focus away.
    m_MultiFrameGUIState.m_KeyboardControl = GetNextKeyboardControlID(lists, forward);
}

int GUIState::GetIDOfNamedControl(const std::string& name) const
{
    // 0 can stand for "not found" because the ID counter starts at 1.
    if (m_MultiFrameGUIState.m_NamedKeyControlList == nullptr)
        return 0;
    const IMGUI::NamedControl* control = m_MultiFrameGUIState.m_NamedKeyControlList->GetControlNamed(name);
    return control != nullptr ? control->ID : 0;
}

std::string GUIState::GetNameOfFocusedControl() const
{
    if (m_MultiFrameGUIState.m_NamedKeyControlList == nullptr)
        return std::string();
    return m_MultiFrameGUIState.m_NamedKeyControlList->GetNameOfControl(m_MultiFrameGUIState.m_KeyboardControl);
}

void GUIState::FocusKeyboardControl(const std::string& name)
{
    const IMGUI::NamedControl* control = m_MultiFrameGUIState.m_NamedKeyControlList != nullptr
        ? m_MultiFrameGUIState.m_NamedKeyControlList->GetControlNamed(name) : nullptr;
    if (control != nullptr)
    {
        m_MultiFrameGUIState.m_KeyboardControl = control->ID;
        IMGUI::FocusWindow(*this, control->windowID);
    }
    else
    {
        // An unknown name is not ignored: it removes the focus from the current control and asks
        // for no window to be focused.
        m_MultiFrameGUIState.m_KeyboardControl = 0;
        IMGUI::FocusWindow(*this, -1);
    }
}

void GUIState::MoveAllDataTo(GUIState& dst, bool saveEvent)
{
    // Frees the windows and named controls dst still holds, before their pointers are replaced.
    // The source must therefore be a different state from dst. m_OnGUIDepth and m_DisplayIndex are
    // not carried over.
    dst.m_MultiFrameGUIState.Reset();
    dst.m_MultiFrameGUIState.m_KeyboardControl = m_MultiFrameGUIState.m_KeyboardControl;
    dst.m_MultiFrameGUIState.m_NamedKeyControlList = m_MultiFrameGUIState.m_NamedKeyControlList;
    dst.m_MultiFrameGUIState.m_Windows = m_MultiFrameGUIState.m_Windows;
    m_MultiFrameGUIState.m_NamedKeyControlList = nullptr;
    m_MultiFrameGUIState.m_Windows = nullptr;
    m_OnGUIState.MoveAllDataTo(dst.m_OnGUIState);
    dst.m_ObjectGUIState = m_ObjectGUIState;
    dst.m_CanvasGUIState = m_CanvasGUIState;
    dst.m_MouseUsed = m_MouseUsed;
    dst.m_EternalGUIState = m_EternalGUIState;
    dst.m_PixelsPerPoint = m_PixelsPerPoint;
    // Events are copied by value, so neither side's event ownership changes. GetPushState saves,
    // PopAndDelete restores: if a mouse down is current at the push and nested work turns the
    // pushed state's event into a used one, the pop writes the mouse down from the backup into the
    // display's event again.
    if (saveEvent)
    {
        if (m_CurrentEvent != nullptr)
        {
            dst.m_BackupEvent = *m_CurrentEvent;
            if (dst.m_CurrentEvent != nullptr)
                *dst.m_CurrentEvent = *m_CurrentEvent;
        }
    }
    else if (dst.m_CurrentEvent != nullptr)
        *dst.m_CurrentEvent = m_BackupEvent;
}

// --- Keyboard state between events ----------------------------------------

void GUIKeyboardState::LoadIntoGUIState(GUIState& state)
{
    MultiFrameGUIState& multi = state.m_MultiFrameGUIState;
    // Whatever the state still owned is freed first, as the next lines overwrite both pointers.
    multi.Reset();
    multi.m_KeyboardControl = m_KeyboardControl;
    multi.m_NamedKeyControlList = m_NamedKeyControlList;
    multi.m_Windows = m_Windows;
    state.m_OnGUIState.m_ShowKeyboardControl = m_ShowKeyboardControl;
    // The state owns them for the event.
    m_Windows = nullptr;
    m_NamedKeyControlList = nullptr;
}

void GUIKeyboardState::SaveFromGUIState(GUIState& state)
{
    MultiFrameGUIState& multi = state.m_MultiFrameGUIState;
    // Must come before the reads below, because it also zeroes m_KeyboardControl. After
    // LoadIntoGUIState both pointers here are null, so normally there is nothing to delete.
    Reset();
    m_KeyboardControl = multi.m_KeyboardControl;
    m_NamedKeyControlList = multi.m_NamedKeyControlList;
    m_Windows = multi.m_Windows;
    m_ShowKeyboardControl = state.m_OnGUIState.m_ShowKeyboardControl;
    // Ownership is back here, and the state's next Reset must not free these objects.
    multi.m_NamedKeyControlList = nullptr;
    multi.m_Windows = nullptr;
}

void GUIKeyboardState::EndFrame()
{
    // Reaches the windows only while they are held here, that is, not between a load and the
    // matching save.
    if (m_Windows != nullptr)
        m_Windows->ReleaseScriptingObjects();
}

void GUIKeyboardState::Reset()
{
    m_KeyboardControl = 0;
    delete m_Windows;
    m_Windows = nullptr;
    delete m_NamedKeyControlList;
    m_NamedKeyControlList = nullptr;
}

// --- Registry -------------------------------------------------------------

void InitGUIState(int displayIndex)
{
    const int d = ClampGUIDisplayIndex(displayIndex);
    // A second call for the same display replaces its state, so pointers and references to the old
    // one die here. An index out of range replaces display 0's state.
    delete s_GUIStates[d];
    GUIState* state = new GUIState(d);
    state->m_CurrentEvent = NewOwnedEvent(d);
    state->m_OwnsEvent = true;
    s_GUIStates[d] = state;
}

void CleanupGUIState(int displayIndex)
{
    const int d = ClampGUIDisplayIndex(displayIndex);
    delete s_GUIStates[d];
    s_GUIStates[d] = nullptr;
}

void CleanupGlobalGUIState()
{
    // The display states are not freed here; CleanupGUIState does that. The next
    // GetEternalGUIState call starts a new record, with IDs from 1 again.
    delete s_EternalGUIState;
    s_EternalGUIState = nullptr;
    s_DisplayStackTop = -1;
    s_RefusedDisplayPushes = 0;
}

GUIState* GetSpecificGUIStatePtr(int displayIndex)
{
    return s_GUIStates[ClampGUIDisplayIndex(displayIndex)];
}

GUIState& GetSpecificGUIState(int displayIndex)
{
    // InitGUIState must have run for the display, as a null state is dereferenced here; use the
    // pointer form where that is uncertain.
    return *GetSpecificGUIStatePtr(displayIndex);
}

bool GUIStatePushDisplayIndex(int displayIndex)
{
    if (s_DisplayStackTop + 1 >= kMaxGUIDisplayStackDepth)
    {
        // Counted so that callers may pop without looking at the result.
        s_RefusedDisplayPushes++;
        return false;
    }
    s_DisplayStack[++s_DisplayStackTop] = ClampGUIDisplayIndex(displayIndex);
    return true;
}

void GUIStatePopDisplayIndex()
{
    // Pushes are refused only while the stack is full, so with paired calls the refused ones are
    // the innermost and their pops come first. After 130 pushes two were refused: the first two
    // pops only lower this count, and the third moves the top from 127 to 126.
    if (s_RefusedDisplayPushes > 0)
    {
        s_RefusedDisplayPushes--;
        return;
    }
    if (s_DisplayStackTop >= 0)
        s_DisplayStackTop--;
}

int GetGUIStateCurrentDisplayIndex()
{
    return s_DisplayStackTop < 0 ? 0 : s_DisplayStack[s_DisplayStackTop];
}

GUIState& GetGUIState()
{
    return GetSpecificGUIState(GetGUIStateCurrentDisplayIndex());
}

GUIState* GetGUIStatePtr()
{
    return GetSpecificGUIStatePtr(GetGUIStateCurrentDisplayIndex());
}

void GUIStatesForgetEvent(const InputEvent* nativeEvent)
{
    for (GUIState* state : s_GUIStates)
    {
        if (state != nullptr)
            state->ForgetEvent(nativeEvent);
    }
}

GUIState* GetPushState(int displayIndex)
{
    GUIState& source = GetSpecificGUIState(displayIndex);
    GUIState* pushed = new GUIState(source.m_DisplayIndex);
    // Attached before the move, because MoveAllDataTo copies the current event only into one that
    // already exists.
    pushed->m_CurrentEvent = NewOwnedEvent(source.m_DisplayIndex);
    pushed->m_OwnsEvent = true;
    source.MoveAllDataTo(*pushed, true);
    return pushed;
}

void PopAndDelete(GUIState* pushed)
{
    if (pushed == nullptr)
        return;
    // The data has to go back before the delete, since the pushed state's destructor would free
    // the windows and named controls with it.
    pushed->MoveAllDataTo(GetSpecificGUIState(pushed->m_DisplayIndex), false);
    delete pushed;
}

// --- Control IDs ----------------------------------------------------------

void IDList::BeginOnGUI()
{
    // State 1 means the focused control has not been met in this pass, 2 that it was the latest
    // focusable one, 3 that its successor is known. In the fields below -1 means none. The records
    // in m_IDs are kept, and rewinding the search index lets the new pass find them again.
    m_State = 1;
    m_FirstKeyboardControl = m_LastKeyboardControl = m_PreviousKeyboardControl = m_NextKeyboardControl = -1;
    m_HasKeyboardControl = false;
    m_SearchIndex = 0;
}

int IDList::CalculateNextFromHintList(GUIState& state, int hint, bool focusable)
{
    // Searching onwards from the last match gives a control the same ID in every pass while the
    // order of hints holds. With hints 10, 20, 30 recorded, asking for 10 and then 30 skips 20 and
    // leaves the index at 3; asking for 20 now finds nothing and appends a record with a new ID.
    for (size_t i = size_t(m_SearchIndex); i < m_IDs.size(); i++)
    {
        if (m_IDs[i].hint != hint)
            continue;
        m_SearchIndex = int(i) + 1;
        if (m_IDs[i].id != 0)
            return m_IDs[i].id;
        break;
    }
    const int id = state.m_EternalGUIState->GetNextUniqueID();
    // The rect's width of -1 marks it as not recorded yet, which GetRectOfControl checks.
    m_IDs.push_back(ID{hint, id, focusable, Rectf(-1, -1, -1, -1)});
    m_SearchIndex = int(m_IDs.size());
    return id;
}

int IDList::GetNext(GUIState& state, int hint, int focusType)
{
    const bool focusable = ShouldBeKeyboardControl(focusType);
    const InputEvent& event = *state.m_CurrentEvent;
    // Returns before the search, so a used event neither advances the index nor adds records.
    if (event.type == InputEvent::kUsed)
        return -1;
    const int id = CalculateNextFromHintList(state, hint, focusable);
    // Notes the neighbours for moving the focus. With focusable controls 5, 6 and 7 and the focus
    // on 6, the pass ends with first 5, previous 5, next 7 and last 7.
    if (event.type == InputEvent::kKeyDown && state.m_OnGUIState.m_Enabled == 1 && focusable)
    {
        if (m_State == 1)
        {
            if (m_FirstKeyboardControl == -1)
                m_FirstKeyboardControl = id;
            if (id == state.m_MultiFrameGUIState.m_KeyboardControl)
            {
                m_State = 2;
                m_HasKeyboardControl = true;
            }
            else
                m_PreviousKeyboardControl = id;
        }
        else if (m_State == 2)
        {
            m_NextKeyboardControl = id;
            m_State = 3;
        }
        m_LastKeyboardControl = id;
    }
    return id;
}

int IDList::GetNext(GUIState& state, int hint, int focusType, const Rectf& rect)
{
    const int id = GetNext(state, hint, focusType);
    const int type = state.m_CurrentEvent->type;
    // m_SearchIndex - 1 is the record GetNext has just matched or appended. Rects passed during
    // layout are not stored, so one from an earlier pass stays.
    if (type != InputEvent::kLayout && type != InputEvent::kUsed && ShouldBeKeyboardControl(focusType) && m_SearchIndex > 0 &&
        size_t(m_SearchIndex) <= m_IDs.size())
        m_IDs[size_t(m_SearchIndex) - 1].rect = rect;
    return id;
}

bool IDList::CanHaveKeyboardFocus(int id) const
{
    for (const ID& record : m_IDs)
    {
        if (record.id == id)
            return record.canHaveKeyboardFocus;
    }
    return false;
}

bool IDList::GetRectOfControl(int id, Rectf& rect) const
{
    for (const ID& record : m_IDs)
    {
        // The exact comparison works because the marker is stored as this same constant.
        if (record.id == id && record.rect.width != -1.0F)
        {
            rect = record.rect;
            return true;
        }
    }
    return false;
}

void IDList::SetSearchIndex(int index)
{
    if (index >= 0 && size_t(index) < m_IDs.size())
        m_SearchIndex = index;
}

int GetNextKeyboardControlID(dynamic_array<IDList*>& lists, bool forward)
{
    const int n = int(lists.size());
    if (n == 0)
        return 0;
    int focused = -1;
    for (int i = 0; i < n; i++)
    {
        if (lists[size_t(i)]->m_HasKeyboardControl)
        {
            focused = i;
            break;
        }
    }
    if (forward)
    {
        if (focused != -1 && lists[size_t(focused)]->m_NextKeyboardControl != -1)
            return lists[size_t(focused)]->m_NextKeyboardControl;
        // Starts after the focused list and wraps, reaching the focused list itself last. With a
        // single list start is (0 + 1) % 1 = 0, so the focus goes from its last control to its
        // first. Lists without focusable controls hold -1 and are passed over.
        const int start = focused == -1 ? 0 : (focused + 1) % n;
        for (int k = 0; k < n; k++)
        {
            const int first = lists[size_t((start + k) % n)]->m_FirstKeyboardControl;
            if (first != -1)
                return first;
        }
        return 0;
    }
    if (focused != -1 && lists[size_t(focused)]->m_PreviousKeyboardControl != -1)
        return lists[size_t(focused)]->m_PreviousKeyboardControl;
    // Adding n keeps the remainder from going negative: with the focus in list 0 of 3, (0 - 1 + 3)
    // % 3 = 2, the last list.
    const int start = focused == -1 ? n - 1 : (focused - 1 + n) % n;
    for (int k = 0; k < n; k++)
    {
        const int last = lists[size_t((start - k + n) % n)]->m_LastKeyboardControl;
        if (last != -1)
            return last;
    }
    return 0;
}

// --- Event filters ----------------------------------------------------------

namespace IMGUI
{
int GetEventType(const GUIState& state, const InputEvent& event)
{
    const int type = event.type;
    // A disabled GUI still has to lay out and draw itself, so those types pass; input turns into
    // ignore.
    if (state.m_OnGUIState.m_Enabled == 0)
        return (type == InputEvent::kRepaint || type == InputEvent::kLayout || type == InputEvent::kUsed) ? type : int(InputEvent::kIgnore);
    if (state.m_CanvasGUIState.m_ClipEnabled)
        return type;
    switch (type)
    {
        // Outside the clip these types are hidden, while others such as mouse drags and keys still
        // pass.
        case InputEvent::kMouseDown: case InputEvent::kMouseUp: case InputEvent::kDragUpdated: case InputEvent::kDragPerform: case 16:
            return InputEvent::kIgnore;
        default:
            return type;
    }
}

int GetEventTypeForControl(const GUIState& state, const InputEvent& event, int controlID)
{
    const int hot = state.m_EternalGUIState->m_HotControl;
    if (hot == 0)
        return GetEventType(state, event);
    const int type = event.type;
    // Relies on the numeric order of the event types, and comes before the enabled test so that
    // these types reach disabled controls too.
    if (type >= InputEvent::kRepaint)
        return type;
    if (state.m_OnGUIState.m_Enabled == 0)
        return InputEvent::kIgnore;
    const bool inside = state.m_CanvasGUIState.m_ClipEnabled;
    // The hot control keeps its mouse events outside the clip, so a drag can end anywhere. With
    // control 5 hot and the mouse outside, a mouse up is seen by 5 but is ignore for control 6.
    if (type <= InputEvent::kMouseDrag)
        return (inside || controlID == hot) ? type : int(InputEvent::kIgnore);
    return (inside || controlID == hot || controlID == state.m_MultiFrameGUIState.m_KeyboardControl) ? type : int(InputEvent::kIgnore);
}
}
