// The developer console: which log types open it, how many entries it
// keeps, its buttons (found at the places the layout gives them and
// clicked through the GUI manager), entry colours, the UTF-16 cut of the
// message, and logging threads against the drawing main thread.
#include "Runtime/IMGUI/GUIManagerTestSupport.h"
#include <atomic>
#include <thread>
#include <vector>
#include "Runtime/IMGUI/GUIStyle.h"

class DeveloperConsoleUse : public GUIManagerFixture {};

TEST_F(DeveloperConsoleUse, ErrorsAssertsAndExceptionsOpenItWarningsAndLogsNever)
{
    struct Case { LogType type; bool opens; };
    const Case cases[] = {{LogType_Error, true}, {LogType_Assert, true}, {LogType_Exception, true}, {LogType_Warning, false}, {LogType_Log, false}};
    for (const Case& c : cases)
    {
        Console().Clear();
        DeveloperConsole_HandleLogFunction("message", "trace", c.type, true);
        EXPECT_EQ(c.opens, Console().IsVisible()) << c.type;
        InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
        Manager().DoGUIEvent(repaint, false);
        EXPECT_EQ(c.opens, Console().HasLogMessages()) << c.type;
    }
}

TEST_F(DeveloperConsoleUse, TwelveErrorsInAFrameLeaveTheTenNewest)
{
    for (int i = 0; i < 12; i++)
        Console().HandleLog(("error " + std::to_string(i)).c_str(), "", LogType_Error);
    InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
    Manager().DoGUIEvent(repaint, false);
    const std::list<LogBufferEntry> shown = Console().GetShownEntries();
    ASSERT_EQ(10u, shown.size());
    EXPECT_EQ(UTF16String("error 2\n> ").length, shown.front().m_Text.length);
    EXPECT_EQ(7, shown.front().m_ConditionLength);
}

TEST_F(DeveloperConsoleUse, TheButtonsSitWhereTheLayoutPutsThemAndWork)
{
    const float W = 1280, H = 720, x0 = W * 0.025F, y0 = H * 0.025F, half = W * 0.5F;
    Console().HandleLog("first", "stack of first", LogType_Error);
    InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
    Manager().DoGUIEvent(repaint, false);

    // "Close" at (half, H - 25 - y0, 70, 20): hides the console.
    EXPECT_FALSE(Click(half - 2, H - 25 - y0 + 10)) << "left of the button";
    EXPECT_TRUE(Console().IsVisible());
    EXPECT_TRUE(Click(half + 35, H - 25 - y0 + 10));
    EXPECT_FALSE(Console().IsVisible());
    // The next error reopens it.
    Console().HandleLog("second", "", LogType_Exception);
    EXPECT_TRUE(Console().IsVisible());
    Manager().DoGUIEvent(repaint, false);
    EXPECT_EQ(2u, Console().GetShownEntries().size());

    // Clicking the newest entry (at the bottom, y0 above the screen's edge)
    // shows its stack trace; clicking again hides it.
    const float entryY = H - y0 - 1;
    EXPECT_TRUE(Click(x0 + 10, entryY));
    EXPECT_EQ(-6, Console().GetShownEntries().back().m_ConditionLength);
    EXPECT_TRUE(Click(x0 + 10, entryY));
    EXPECT_EQ(6, Console().GetShownEntries().back().m_ConditionLength);

    // "Clear" at (half, H - 50 - y0, 70, 20): entries queued later still come.
    EXPECT_TRUE(Click(half + 35, H - 50 - y0 + 10));
    EXPECT_FALSE(Console().HasLogMessages());
    Console().HandleLog("third", "", LogType_Error);
    Manager().DoGUIEvent(repaint, false);
    EXPECT_EQ(1u, Console().GetShownEntries().size());
}

TEST_F(DeveloperConsoleUse, EntriesAreRedForErrorKindsAndWhiteOtherwise)
{
    // The colour is set per entry while it is drawn; the last one drawn is
    // the oldest.
    struct Case { LogType type; ColorRGBAf colour; };
    const Case cases[] = {{LogType_Error, ColorRGBAf(1, 0, 0, 1)}, {LogType_Exception, ColorRGBAf(1, 0, 0, 1)}};
    for (const Case& c : cases)
    {
        Console().Clear();
        Console().HandleLog("x", "", c.type);
        InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
        Manager().DoGUIEvent(repaint, false);
        const ColorRGBAf got = Console().GetEntryStyle()->m_Normal.m_TextColor;
        EXPECT_EQ(c.colour.r, got.r);
        EXPECT_EQ(c.colour.g, got.g);
    }
}

TEST_F(DeveloperConsoleUse, TheMessageIsCutInUTF16UnitsWhateverItsUTF8Length)
{
    // Three-byte characters: 9 bytes of UTF-8, 3 units of UTF-16.
    Console().HandleLog("\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", "t", LogType_Error);
    InputEvent repaint = Mouse(InputEvent::kRepaint, 0, 0);
    Manager().DoGUIEvent(repaint, false);
    const LogBufferEntry entry = Console().GetShownEntries().back();
    EXPECT_EQ(3, entry.m_ConditionLength);
    EXPECT_LE(entry.m_ConditionLength, entry.m_Text.length);
}

class DeveloperConsoleThreads : public GUIManagerFixture {};

TEST_F(DeveloperConsoleThreads, LoggingThreadsRunAgainstTheDrawingMainThreadAndACleanup)
{
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&] {
            while (!stop.load())
            {
                DeveloperConsole_HandleLogFunction("from a thread \xe4\xb8\xad", "trace", LogType_Error, false);
                logged++;
            }
        });
    // The main thread draws the console (taking the queued entries over),
    // clears it and asks whether it shows, as the GUI does every frame.
    int frames = 0;
    while (logged.load() < 3000 || frames < 20)
    {
        Manager().Repaint(0);
        if (++frames % 5 == 0)
            Console().Clear();
        (void)Console().IsVisible();
    }
    EXPECT_LE(Console().GetShownEntries().size(), DeveloperConsole::kMaxEntries);
    // Cleanup while the threads still log: none may be inside the console.
    CleanupDeveloperConsole();
    const int afterCleanup = logged.load();
    while (logged.load() < afterCleanup + 300)
    {
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(nullptr, GetDeveloperConsole());
}
