#pragma once
// The developer console: a small panel in the left half of the screen,
// growing upward from the bottom, that opens whenever the engine logs an
// error, an assertion or an exception and lists the ten newest. A message is
// clicked to show or hide its stack trace; "Clear" empties the list, "Close"
// hides the panel until the next error. It is drawn with the GUI itself: the
// GUI manager adds it as the last object of every GUI event.
//
// Threads: HandleLog runs on whichever thread logs and only queues (under
// m_NewEntriesMutex); the main thread takes the queue over while drawing
// (m_LogBufferMutex, then m_NewEntriesMutex: always this order). The log
// callback and CleanupDeveloperConsole share one static lock, so a logging
// thread is never inside a console that is being destroyed.
#include <list>
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/ObjectGUIState.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/UTF16String.h"

class GUIState;
struct GUIStyle;

struct LogBufferEntry
{
    // The message's length in UTF-16 units, without its stack trace;
    // negated while the entry shows its stack trace.
    int m_ConditionLength = 0;
    LogType m_LogType = LogType_Error;
    float m_Height = 0.0F;
    UTF16String m_Text;  // message + "\n> " + stack trace
};

class DeveloperConsole
{
public:
    static constexpr size_t kMaxEntries = 10;

    DeveloperConsole();
    ~DeveloperConsole();
    DeveloperConsole(const DeveloperConsole&) = delete;
    DeveloperConsole& operator=(const DeveloperConsole&) = delete;

    // Any thread. Only errors, assertions and exceptions are kept.
    void HandleLog(const char* condition, const char* stackTrace, LogType type);
    // Main thread: draws the console for the current GUI event; whether it
    // used the event.
    bool DoGUI();
    ObjectGUIState& GetObjectGUIState() { return m_GUIState; }

    void SetOpen(bool open) { m_Closed = !open; }
    bool IsVisible();
    bool IsVisibleNoLock() const;
    bool HasLogMessages();
    void Clear();

    // For tests: what is shown, oldest first.
    std::list<LogBufferEntry> GetShownEntries();
    GUIStyle* GetEntryStyle() const { return m_EntryStyle; }
    GUIStyle* GetButtonStyle() const { return m_ButtonStyle; }

private:
    void AppendNewEntries();
    void InitGUIStyles();
    float DrawBox(float x0, float y0, GUIState& state, float screenHeight, float halfWidth);
    bool DrawButton(GUIState& state, const Rectf& rect, const UTF16String& label);
    void SetContentText(const UTF16String& text, int length);

    bool m_Closed;
    std::list<LogBufferEntry> m_LogBuffer;
    std::list<LogBufferEntry> m_NewEntries;
    ObjectGUIState m_GUIState;
    GUIContent m_Content;
    GUIStyle* m_EntryStyle;
    GUIStyle* m_ButtonStyle;
    GUIStyle* m_BoxStyle;
    UTF16String m_DevelopmentConsoleLabel;
    UTF16String m_ClearLabel;
    UTF16String m_CloseLabel;
    Mutex m_LogBufferMutex;
    Mutex m_NewEntriesMutex;
};

// Null outside InitializeDeveloperConsole ... CleanupDeveloperConsole.
DeveloperConsole* GetDeveloperConsole();
void InitializeDeveloperConsole();
void CleanupDeveloperConsole();
// The console takes part in GUI events in development builds only (the
// build settings' debug flag); tests may say otherwise (-1: back to the
// build settings).
bool IsDeveloperConsoleEnabled();
void SetDeveloperConsoleEnabledForTests(int enabled);
// The log-message callback: forwards to the console when there is one.
void DeveloperConsole_HandleLogFunction(const char* condition, const char* stackTrace, LogType type, bool mainThread);
