/*
 * Collects error, assert and exception log messages and draws them as a clickable list in the
 * lower left of the screen. A log callback builds an entry and queues it in m_NewEntries; DoGUI
 * moves queued entries into m_LogBuffer and draws from there. Each list has its own mutex, and
 * where both are needed m_LogBufferMutex is taken first. Logging never touches m_LogBufferMutex,
 * so it neither waits for drawing nor changes the list being drawn. Initialization publishes the
 * console and registers the callback; cleanup reverses this before deleting it.
 */
#include "Runtime/IMGUI/DeveloperConsole.h"
#include <atomic>
#include <string>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/BuildSettings.h"

namespace
{
    // Atomic because GetDeveloperConsole reads it without taking HandleLogMutex.
    std::atomic<DeveloperConsole*> s_DeveloperConsole{nullptr};
    // Held by the log callback while it is inside the console, and by the
    // cleanup while it takes the console away.
    Mutex& HandleLogMutex()
    {
        static Mutex s_Mutex;
        return s_Mutex;
    }

    bool KeepsLogType(LogType type)
    {
        return type == LogType_Error || type == LogType_Assert || type == LogType_Exception;
    }

    void SetBackground(GUIStyleState& state, const char* name)
    {
        state.m_Background = GetBuiltinResourceManager().GetResource(Texture2D::GetClassIDStatic(), name);
    }
}

DeveloperConsole::DeveloperConsole()
    : m_Closed(false), m_EntryStyle(nullptr), m_ButtonStyle(nullptr), m_BoxStyle(nullptr), m_DevelopmentConsoleLabel("Development Console"),
      m_ClearLabel("Clear"), m_CloseLabel("Close")
{
}

DeveloperConsole::~DeveloperConsole()
{
    // The styles are still null if DoGUI never got as far as drawing, and deleting null does
    // nothing.
    delete m_EntryStyle;
    delete m_ButtonStyle;
    delete m_BoxStyle;
}

void DeveloperConsole::HandleLog(const char* condition, const char* stackTrace, LogType type)
{
    if (!KeepsLogType(type))
        return;
    // Null arguments count as empty strings. Condition "Oops" with stack "at A" gives "Oops\n> at
    // A" and a condition length of 4, so the collapsed entry shows just "Oops".
    const std::string text = std::string(condition != nullptr ? condition : "") + "\n> " + (stackTrace != nullptr ? stackTrace : "");
    LogBufferEntry entry;
    entry.m_LogType = type;
    entry.m_Text = UTF16String(text.c_str());
    // The cut is made in UTF-16 units, so the length is counted in them.
    entry.m_ConditionLength = UTF16String(condition != nullptr ? condition : "").length;
    Mutex::AutoLock lock(m_NewEntriesMutex);
    m_NewEntries.push_back(entry);
    // Nothing empties the queue while DoGUI is not running, so the oldest entry is dropped to
    // bound its memory.
    if (m_NewEntries.size() > kMaxEntries)
        m_NewEntries.pop_front();
}

// The caller must hold m_LogBufferMutex, as DoGUI does, because this changes m_LogBuffer and
// m_Closed while locking only the queue.
void DeveloperConsole::AppendNewEntries()
{
    Mutex::AutoLock lock(m_NewEntriesMutex);
    while (!m_NewEntries.empty())
    {
        // Splicing relinks the list node, so the entry and its text are not copied.
        m_LogBuffer.splice(m_LogBuffer.end(), m_NewEntries, m_NewEntries.begin());
        if (m_LogBuffer.size() > kMaxEntries)
            m_LogBuffer.pop_front();
        m_Closed = false;
    }
}

bool DeveloperConsole::IsVisible()
{
    Mutex::AutoLock bufferLock(m_LogBufferMutex);
    Mutex::AutoLock newLock(m_NewEntriesMutex);
    return IsVisibleNoLock();
}

// Reads both lists and m_Closed, so the caller must hold both mutexes.
bool DeveloperConsole::IsVisibleNoLock() const
{
    // A queued entry reopens a closed console when it is taken over, which
    // happens only while the console takes part in GUI events: so it counts
    // as visible already.
    return !m_NewEntries.empty() || (!m_Closed && !m_LogBuffer.empty());
}

// Counts only entries DoGUI has already taken over. Unlike IsVisible, it ignores queued entries
// and still returns true for a closed console with old messages.
bool DeveloperConsole::HasLogMessages()
{
    Mutex::AutoLock lock(m_LogBufferMutex);
    return !m_LogBuffer.empty();
}

// Entries still waiting in m_NewEntries survive this and appear at the next DoGUI.
void DeveloperConsole::Clear()
{
    Mutex::AutoLock lock(m_LogBufferMutex);
    m_LogBuffer.clear();
}

// Returns a copy made under the lock, so the caller can walk it while the console goes on changing
// its own list.
std::list<LogBufferEntry> DeveloperConsole::GetShownEntries()
{
    Mutex::AutoLock lock(m_LogBufferMutex);
    return m_LogBuffer;
}

void DeveloperConsole::InitGUIStyles()
{
    // All three styles are created together, so testing one is enough to build them once per
    // console.
    if (m_EntryStyle != nullptr)
        return;
    m_EntryStyle = new GUIStyle();
    m_EntryStyle->m_Normal.m_TextColor = ColorRGBAf(1, 1, 1, 1);
    m_EntryStyle->m_Hover.m_TextColor = ColorRGBAf(0, 0, 0, 1);
    m_EntryStyle->m_OnNormal.m_TextColor = ColorRGBAf(0, 0, 0, 1);
    m_EntryStyle->m_Padding = RectOffset(3, 0, 3, 3);
    m_EntryStyle->m_RichText = true;
    m_EntryStyle->m_Alignment = 0;
    m_EntryStyle->m_TextClipping = 0;
    m_EntryStyle->m_ImagePosition = 3;
    m_EntryStyle->m_WordWrap = true;

    const float grey = 230.0F / 255.0F;
    m_ButtonStyle = new GUIStyle();
    SetBackground(m_ButtonStyle->m_Normal, "GameSkin/button.png");
    m_ButtonStyle->m_Normal.m_TextColor = ColorRGBAf(grey, grey, grey, 1);
    SetBackground(m_ButtonStyle->m_Hover, "GameSkin/button hover.png");
    m_ButtonStyle->m_Hover.m_TextColor = ColorRGBAf(1, 1, 1, 1);
    SetBackground(m_ButtonStyle->m_Active, "GameSkin/button active.png");
    m_ButtonStyle->m_Active.m_TextColor = ColorRGBAf(grey, grey, grey, 1);
    m_ButtonStyle->m_Focused.m_TextColor = ColorRGBAf(1, 1, 1, 1);
    SetBackground(m_ButtonStyle->m_OnNormal, "GameSkin/button on.png");
    m_ButtonStyle->m_OnNormal.m_TextColor = ColorRGBAf(grey, grey, grey, 1);
    SetBackground(m_ButtonStyle->m_OnHover, "GameSkin/button on hover.png");
    m_ButtonStyle->m_OnHover.m_TextColor = ColorRGBAf(1, 1, 1, 1);
    SetBackground(m_ButtonStyle->m_OnActive, "GameSkin/button active.png");
    m_ButtonStyle->m_OnActive.m_TextColor = ColorRGBAf(grey, grey, grey, 1);
    m_ButtonStyle->m_Border = RectOffset(6, 6, 6, 4);
    m_ButtonStyle->m_Margin = RectOffset(4, 4, 4, 4);
    m_ButtonStyle->m_Padding = RectOffset(6, 6, 3, 3);
    m_ButtonStyle->m_Alignment = 4;
    m_ButtonStyle->m_RichText = false;
    m_ButtonStyle->m_FontSize = 10;
    m_ButtonStyle->m_StretchWidth = true;
    m_ButtonStyle->m_StretchHeight = false;

    m_BoxStyle = new GUIStyle();
    SetBackground(m_BoxStyle->m_Normal, "GameSkin/box.png");
    m_BoxStyle->m_Normal.m_TextColor = ColorRGBAf(0.8F, 0.8F, 0.8F, 1);
    m_BoxStyle->m_Border = RectOffset(6, 6, 6, 6);
    m_BoxStyle->m_Margin = RectOffset(4, 4, 4, 4);
    m_BoxStyle->m_Padding = RectOffset(4, 4, 4, 4);
    m_BoxStyle->m_RichText = false;
    m_BoxStyle->m_FontStyle = 1;
    m_BoxStyle->m_Alignment = 1;
    m_BoxStyle->m_StretchWidth = true;
    m_BoxStyle->m_StretchHeight = false;
}

// The length may be shorter than the text, which is how a collapsed entry hides its stack trace.
// The text must outlive its use through m_Content.
void DeveloperConsole::SetContentText(const UTF16String& text, int length)
{
    // Borrowed: the entry or label keeps its characters.
    m_Content.m_Text.TakeOverPreAllocatedUTF16Bytes(text.text, length);
    // Without this, m_Content would count as owner of characters that belong to the entry or
    // label.
    m_Content.m_Text.owns = false;
}

// Besides drawing the background box, this measures every entry and stores m_Height, which DoGUI
// needs to place the rows. It must therefore run before the row loop. The box is taller than the
// rows by the height of its title, which leaves room for the title above them.
float DeveloperConsole::DrawBox(float x0, float y0, GUIState& state, float screenHeight, float halfWidth)
{
    float total = 0.0F;
    for (LogBufferEntry& entry : m_LogBuffer)
    {
        SetContentText(entry.m_Text, entry.m_ConditionLength > 0 ? entry.m_ConditionLength : entry.m_Text.length);
        entry.m_Height = m_EntryStyle->CalcHeight(m_Content, halfWidth);
        total += entry.m_Height;
    }
    SetContentText(m_DevelopmentConsoleLabel, m_DevelopmentConsoleLabel.length);
    const float h = m_BoxStyle->CalcHeight(m_Content, halfWidth);
    IMGUI::GUILabel(state, Rectf(x0, screenHeight - (total + h) - y0, halfWidth - x0, total + h), m_Content, *m_BoxStyle);
    return total;
}

bool DeveloperConsole::DrawButton(GUIState& state, const Rectf& rect, const UTF16String& label)
{
    SetContentText(label, label.length);
    return IMGUI::GUIButton(state, rect, m_Content, *m_ButtonStyle);
}

bool DeveloperConsole::DoGUI()
{
    Mutex::AutoLock lock(m_LogBufferMutex);
    AppendNewEntries();
    // Leaves before either BeginOnGUI call, so the begin and end calls below stay paired.
    if (m_Closed || m_LogBuffer.empty())
        return false;
    InitGUIStyles();
    GUIState& state = GetGUIState();
    InputEvent& event = *state.m_CurrentEvent;
    state.m_CanvasGUIState.BeginOnGUI(event);
    state.BeginOnGUI(m_GUIState);

    ScreenManager* screen = GetScreenManagerPtr();
    const float W = screen != nullptr ? float(screen->GetWidth()) : 0.0F;
    const float H = screen != nullptr ? float(screen->GetHeight()) : 0.0F;
    const float x0 = W * 0.025F, y0 = H * 0.025F, half = W * 0.5F;
    DrawBox(x0, y0, state, H, half);

    float accumulated = 0.0F;
    // Goes from newest to oldest, stacking rows upwards from the bottom margin. With H = 1000, y0
    // = 25 and heights 20 then 30, the newest row starts at 955 and the next at 925.
    for (auto it = m_LogBuffer.rbegin(); it != m_LogBuffer.rend(); ++it)
    {
        LogBufferEntry& entry = *it;
        accumulated += entry.m_Height;
        const LogType t = entry.m_LogType;
        const bool red = t == LogType_Error || t == LogType_Assert || t == LogType_Warning || t == LogType_Exception;
        // One style serves all rows, so its colour is set again before each is drawn.
        m_EntryStyle->m_Normal.m_TextColor = red ? ColorRGBAf(1, 0, 0, 1) : ColorRGBAf(1, 1, 1, 1);
        SetContentText(entry.m_Text, entry.m_ConditionLength > 0 ? entry.m_ConditionLength : entry.m_Text.length);
        if (IMGUI::GUIButton(state, Rectf(x0, H - accumulated - y0, half - x0, entry.m_Height), m_Content, *m_EntryStyle))
            entry.m_ConditionLength = -entry.m_ConditionLength;
    }
    if (DrawButton(state, Rectf(half, H - 50.0F - y0, 70.0F, 20.0F), m_ClearLabel))
        m_LogBuffer.clear();
    if (DrawButton(state, Rectf(half, H - 25.0F - y0, 70.0F, 20.0F), m_CloseLabel))
        m_Closed = true;
    // Drops the borrowed pointer so that m_Content does not refer to console text between calls.
    m_Content.m_Text = UTF16String();

    state.EndOnGUI();
    state.m_CanvasGUIState.EndOnGUI(event);
    // True when the event has been marked as used by the end of the pass.
    return event.type == InputEvent::kUsed;
}

namespace
{
    // Negative means no override, 0 forces the console off and a positive value forces it on.
    int s_ConsoleEnabledOverride = -1;
}

bool IsDeveloperConsoleEnabled()
{
    if (s_ConsoleEnabledOverride >= 0)
        return s_ConsoleEnabledOverride != 0;
    const BuildSettings* settings = GetBuildSettingsPtr();
    return settings != nullptr && settings->isDebugBuild;
}

void SetDeveloperConsoleEnabledForTests(int enabled)
{
    s_ConsoleEnabledOverride = enabled;
}

// Takes no lock and passes no ownership: the pointer is valid only until CleanupDeveloperConsole
// deletes the console.
DeveloperConsole* GetDeveloperConsole()
{
    return s_DeveloperConsole.load();
}

void DeveloperConsole_HandleLogFunction(const char* condition, const char* stackTrace, LogType type, bool mainThread)
{
    (void)mainThread;
    // Filtering first spares ordinary messages the lock.
    if (!KeepsLogType(type))
        return;
    // Held for the whole HandleLog call, so cleanup cannot delete the console while a message is
    // being added.
    Mutex::AutoLock lock(HandleLogMutex());
    if (DeveloperConsole* console = s_DeveloperConsole.load())
        console->HandleLog(condition, stackTrace, type);
}

void InitializeDeveloperConsole()
{
    // A repeated call keeps the existing console and does not register the callback again.
    if (s_DeveloperConsole.load() != nullptr)
        return;
    // Stored before registering, so the first callback already finds a console.
    s_DeveloperConsole.store(new DeveloperConsole());
    GlobalCallbacks::Get().logMessage.Register(&DeveloperConsole_HandleLogFunction);
}

void CleanupDeveloperConsole()
{
    GlobalCallbacks::Get().logMessage.Unregister(&DeveloperConsole_HandleLogFunction);
    DeveloperConsole* console = nullptr;
    {
        Mutex::AutoLock lock(HandleLogMutex());
        // Waits for a callback that is inside the console; one that gets the lock later reads null
        // and does nothing. After this block the console can be deleted without holding the mutex.
        console = s_DeveloperConsole.exchange(nullptr);
    }
    delete console;
}
