// The player connection as a tool meets it: the configuration file's forms,
// the file message's layout, and (each in a private network namespace of its
// own, for the fixed ports) the announcement with its NUL, the start-up wait
// in listen mode, direct connections in connect mode, and the log lines and
// files that reach a connected fake tool, logged from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Testing/FakeEditorPeer.h"
#include "Testing/LogCapture.h"
#include "Testing/ManagedTestFolder.h"
#include "Testing/PrivateNetworkNamespace.h"
#include "Testing/WaitUntil.h"

namespace
{
    const int kToolReceiveMs = 10000;

    // A data folder holding the given configuration file (none when null);
    // it goes when the test program ends.
    std::string DataFolder(const char* config)
    {
        const std::string folder = TemporaryFolderUntilExit("playerconnection");
        if (folder.empty())
            return folder;
        if (config != nullptr)
        {
            FILE* file = fopen((folder + "/PlayerConnectionConfigFile").c_str(), "w");
            fputs(config, file);
            fclose(file);
        }
        return folder;
    }

    uint32_t ZeroSeed() { return 0; }

    std::atomic<uint64_t> s_StartupNow(0);
    // Returns the old value and moves the clock on by one second per reading, so a limit of
    // several seconds is passed after a few readings. The first reading after a reset to 0 is 0.
    uint64_t SecondPerReadingClock() { return s_StartupNow.fetch_add(1000000000u); }

    std::atomic<uint64_t> s_ManualNow(0);
    // Moves only when a test changes s_ManualNow, which lets the test stand just before or just
    // after a time limit.
    uint64_t ManualClock() { return s_ManualNow.load(); }

    std::atomic<int> s_QuitRequests(0);
    void CountQuit() { s_QuitRequests++; }

    // A tools link for this process: enabled, announcing to 127.0.0.1, with
    // the listen port of seed 0 (55278).
    void EnableLoopbackLink()
    {
        PlayerConnectionSettings& settings = GetPlayerConnectionSettings();
        settings.enabled = true;
        settings.announcementTarget = "127.0.0.1";
        PlayerConnection::SetListenPortSeedSource(&ZeroSeed);
        PlayerConnection::SetQuitRequest(&CountQuit);
    }

    std::string ExpectedAnnouncement(unsigned flags, unsigned editorId, int debug)
    {
        char text[1024];
        snprintf(text, sizeof(text), "[IP] 0.0.0.0 [Port] 55278 [Flags] %u [Guid] %u [EditorId] %u [Version] 1048832 [Id] %s(0.0.0.0) [Debug] %d",
                 flags, GeneralConnection::GetProcessLocalGuid(), editorId, systeminfo::GetRuntimePlatformString(), debug);
        // The player sends the terminator as part of the datagram; adding it here makes the
        // comparison cover that byte too.
        return std::string(text) + '\0';
    }
}

TEST(PlayerConnectionConfig, OnlyTheTwoFormsAreReadAndAnythingElseKeepsTheDefaults)
{
    const struct
    {
        const char* text;
        bool valid;
        int mode;
        uint32_t editorId;
        int debug;
        bool wait;
        std::vector<std::string> addresses;
    } cases[] = {
        {"listen 123 1 1", true, 0, 123, 1, true, {}},
        {"listen 4000000000 0 0\ntrailing words", true, 0, 4000000000u, 0, false, {}},
        {"listen 123 1", false, 0, 0xFFFFFFFFu, 0, false, {}},
        {"connect 10.1.1.5 10.1.1.6", true, 1, 0xFFFFFFFFu, 0, false, {"10.1.1.5", "10.1.1.6"}},
        {"connect 255.255.255.255", true, 1, 0xFFFFFFFFu, 0, false, {"255.255.255.255"}},
        {"connect 1 2 3 4 5 6 7 8 9 10 11", true, 1, 0xFFFFFFFFu, 0, false, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"connect 10.1.1.5 a-host-name-of-sixteen", false, 0, 0xFFFFFFFFu, 0, false, {}},
        {"connect 1234567890123456", false, 0, 0xFFFFFFFFu, 0, false, {}},
        {"connect", false, 0, 0xFFFFFFFFu, 0, false, {}},
        {"", false, 0, 0xFFFFFFFFu, 0, false, {}},
        {"listen everything", false, 0, 0xFFFFFFFFu, 0, false, {}},
    };
    for (const auto& c : cases)
    {
        LogCapture capture;
        PlayerConnectionConfig config;
        EXPECT_EQ(c.valid, ParsePlayerConnectionConfig(c.text, config)) << c.text;
        EXPECT_EQ(c.mode, config.mode) << c.text;
        EXPECT_EQ(c.editorId, config.editorId) << c.text;
        EXPECT_EQ(c.debug, config.debug) << c.text;
        EXPECT_EQ(c.wait, config.waitForConnection) << c.text;
        std::vector<std::string> addresses;
        for (int i = 0; i < config.connectCount; i++)
            addresses.push_back(config.connectAddresses[i]);
        EXPECT_EQ(c.addresses, addresses) << c.text;
        // A valid text logs no format error, and an invalid one logs it exactly once.
        EXPECT_EQ(c.valid ? 0u : 1u,
                  capture.Count("PlayerConnection config should be in the format: \"listen <guid> <debugging> <waitonstartup>\" or \"connect <ip>\""))
            << c.text;
    }
}

TEST(PlayerConnectionConfig, TheNetworkSettingsFileTakesOnlyNumericAddresses)
{
    const std::string folder = DataFolder(nullptr);
    FILE* file = fopen((folder + "/PlayerConnectionNetwork").c_str(), "w");
    fputs("listen 127.0.0.1\nannounce 127.0.0.2\ngroup some.host.name\n", file);
    fclose(file);
    PlayerConnectionSettings settings;
    ASSERT_TRUE(ReadPlayerConnectionNetworkFile(folder, settings));
    EXPECT_EQ("127.0.0.1", settings.listenAddress);
    EXPECT_EQ("127.0.0.2", settings.announcementTarget);
    // The host name is not a numeric address, so its line is skipped and the built-in default
    // stays, while the two lines before it are still applied.
    EXPECT_EQ("225.0.0.222", settings.multicastGroup);
    PlayerConnectionSettings untouched;
    EXPECT_FALSE(ReadPlayerConnectionNetworkFile(DataFolder(nullptr), untouched));
    EXPECT_FALSE(untouched.enabled);
}

TEST(PlayerConnectionFileTransfer, ThePayloadIsPathLengthPathContentLengthExtraThenData)
{
    // The rows cover data alone, extra in front of data, and nothing at all, where the payload is
    // just the two zero lengths, 8 bytes.
    const struct
    {
        const char* path;
        std::string extra;
        std::string data;
    } cases[] = {{"shot.png", "", "PNGDATA"}, {"a/b.txt", "pre", "x"}, {"", "", ""}};
    for (const auto& c : cases)
    {
        dynamic_array<uint8_t> payload(kMemNetwork);
        BuildFileTransferPayload(c.path, c.data.data(), static_cast<unsigned>(c.data.size()), c.extra.data(),
                                 static_cast<unsigned>(c.extra.size()), payload);
        const std::string path = c.path;
        // Lowest byte first: a length of 8 becomes the bytes 8, 0, 0, 0.
        auto u32 = [](size_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)}; };
        const std::string expected = u32(path.size()) + path + u32(c.extra.size() + c.data.size()) + c.extra + c.data;
        EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(payload.data()), payload.size())) << c.path;
    }
    EXPECT_EQ(55278, PlayerConnection::ListenPortForSeed(0));
}

TEST(PlayerConnectionReleaseBuild, WithoutTheDevelopmentFlagNothingIsCreatedOrForwarded)
{
    // The folder holds a valid listen file, so it is this setting alone that keeps the instance
    // from being created.
    GetPlayerConnectionSettings().enabled = false;
    PlayerConnection::Initialize(DataFolder("listen 1 1 1"), true);
    EXPECT_EQ(nullptr, PlayerConnection::Get());
    LogCapture capture;
    TransferFileOverPlayerConnection("log.txt", "abc", 3, nullptr, 0);
    // The line is printed before the instance is looked up, so it appears even though there is
    // nothing to send through.
    EXPECT_EQ(1u, capture.Count("about to send file over playerconnection log.txt  with length 3\n"));
}

TEST(PlayerConnectionListenFreshProcessTest, AToolHearsTheAnnouncementConnectsAndGetsLogLinesAndFiles)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    EnableLoopbackLink();
    FakeAnnouncementReceiver announcements;
    ASSERT_TRUE(announcements.Open(PlayerConnection::kAnnouncePort));
    FakeEditorPeer tool;
    std::string announcement;
    // Initialize returns only when a tool has connected or the start-up wait has ended, so the
    // tool has to act on a thread of its own. It takes the port from the announcement and does not
    // rely on the known seed.
    std::thread editor([&] {
        ASSERT_TRUE(announcements.Receive(announcement, kToolReceiveMs));
        GeneralConnection::MulticastInfo info;
        ASSERT_TRUE(info.Parse(announcement.c_str(), nullptr));
        ASSERT_TRUE(tool.Connect(static_cast<uint16_t>(info.m_Port)));
    });
    const std::string folder = DataFolder("listen 123 1 1");
    {
        LogCapture capture;
        PlayerConnection::Initialize(folder, false);
        // The other thread writes the announcement string, so it is read here only after the join.
        editor.join();
        ASSERT_NE(nullptr, PlayerConnection::Get());
        EXPECT_TRUE(PlayerConnection::Get()->HasConnections());
        EXPECT_EQ(1u, capture.Count("Waiting for connection from host on [0.0.0.0:55278]...\n")) << capture.Text();
        EXPECT_EQ(1u, capture.Count("PlayerConnection accepted from [127.0.0.1] handle:0x")) << capture.Text();
        EXPECT_EQ(0u, capture.Count("Timed out."));
        PlayerConnection::Initialize(folder, false);
        EXPECT_EQ(1u, capture.Count("PlayerConnection already initialized - listening to [0.0.0.0:55278]\n")) << capture.Text();
    }
    // Flags are 3 because the file asks for waiting, which adds 1 to the fixed 2. Debug is 1 from
    // the file, although Initialize was given false.
    EXPECT_EQ(ExpectedAnnouncement(3, 123, 1), announcement);
    PlayerConnection& connection = *PlayerConnection::Get();
    EXPECT_TRUE(connection.AllowDebugging());

    InstallPlayerConnectionLogging(true);
    printf_console("CameraCounter: %d\n", 7);
    FakeEditorPeer::Message message;
    ASSERT_TRUE(tool.ReceiveId(GeneralConnection::kLogMessage, message, kToolReceiveMs));
    EXPECT_EQ("CameraCounter: 7\n", message.payload);
    ErrorString("an error line");
    ASSERT_TRUE(tool.ReceiveId(GeneralConnection::kCleanLogMessage, message, kToolReceiveMs));
    // An error arrives under the clean log id, and its text ends in two newlines where the plain
    // line above has one.
    EXPECT_EQ("an error line\n\n", message.payload);

    // Several threads log at once; every line arrives once, none is echoed.
    const int kThreads = 4, kLines = 25;
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; t++)
        loggers.emplace_back([t] {
            for (int i = 0; i < kLines; i++)
                printf_console("thread-line %d %d\n", t, i);
        });
    for (std::thread& logger : loggers)
        logger.join();
    int lines = 0;
    // Other messages may come in between, so only plain log lines with the 12-character prefix are
    // counted. If nothing more arrives within the limit the loop stops, and the count falls short
    // of 4 * 25 = 100.
    while (lines < kThreads * kLines && tool.Receive(message, kToolReceiveMs))
        if (message.id == GeneralConnection::kLogMessage && message.payload.compare(0, 12, "thread-line ") == 0)
            lines++;
    EXPECT_EQ(kThreads * kLines, lines);

    // What sending logs on the sending thread is not sent in turn: the
    // warning of a profile frame that does not fit never reaches the tool.
    const std::string frame(GeneralConnection::kRingSize, 'f');
    connection.SendMessage(0, GeneralConnection::kProfileDataMessage, frame.data(), static_cast<unsigned>(frame.size()));
    printf_console("after the skipped frame\n");
    ASSERT_TRUE(tool.ReceiveId(GeneralConnection::kLogMessage, message, kToolReceiveMs));
    EXPECT_EQ("after the skipped frame\n", message.payload);

    TransferFileOverPlayerConnection("shot.png", "DATA", 4, "X", 1);
    ASSERT_TRUE(tool.ReceiveId(GeneralConnection::kFileTransferMessage, message, kToolReceiveMs));
    // The length is given because the literal holds NUL bytes: 4 for the path length, 8 for the
    // path, 4 for the content length and 5 for extra and data make 21.
    EXPECT_EQ(std::string("\x08\0\0\0shot.png\x05\0\0\0XDATA", 21), message.payload);
    InstallPlayerConnectionLogging(false);
    printf_console("not forwarded\n");

    // The tool leaves: the next polls drop the connection, the player goes on.
    tool.Close();
    // The player notices a closed peer only while polling, and not necessarily in the first poll.
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        return !connection.HasConnections();
    }));
    PlayerConnection::Cleanup();
    EXPECT_EQ(nullptr, PlayerConnection::Get());
}

TEST(PlayerConnectionListenFreshProcessTest, WithoutAToolTheStartUpWaitEndsAndTheDefaultsAnnounceThemselves)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    EnableLoopbackLink();
    FakeAnnouncementReceiver announcements;
    ASSERT_TRUE(announcements.Open(PlayerConnection::kAnnouncePort));
    {
        s_StartupNow = 0;
        // With this clock the 5000 ms start-up wait runs out after a few passes of the loop,
        // without five real seconds going by.
        GeneralConnection::SetClock(&SecondPerReadingClock);
        LogCapture capture;
        PlayerConnection::Initialize(DataFolder("listen 123 1 1"), false);
        GeneralConnection::SetClock(nullptr);
        EXPECT_EQ(1u, capture.Count("Timed out. Continuing without host connection.\n")) << capture.Text();
        ASSERT_NE(nullptr, PlayerConnection::Get());
        EXPECT_FALSE(PlayerConnection::Get()->HasConnections());
        std::string announcement;
        // Announcements were sent during the wait, so one can still be read after Initialize has
        // returned.
        EXPECT_TRUE(announcements.Receive(announcement, kToolReceiveMs));
        PlayerConnection::Cleanup();
    }
    // No configuration file: listen mode, no waiting, debug from Initialize.
    LogCapture capture;
    PlayerConnection::Initialize(DataFolder(nullptr), true);
    ASSERT_NE(nullptr, PlayerConnection::Get());
    EXPECT_EQ(PlayerConnection::kModeListen, PlayerConnection::Get()->GetMode());
    // Without a file the player does not wait, so the flags stay at 2. The editor id is the
    // default 0xFFFFFFFF, printed as 4294967295, and debug 1 comes from the argument of
    // Initialize. The stored text lacks the terminator that the expected one carries, so it is
    // added.
    EXPECT_EQ(ExpectedAnnouncement(2, 4294967295u, 1), PlayerConnection::Get()->GetWhoamiString() + '\0');
    EXPECT_EQ(0u, capture.Count("Waiting for connection"));
    PlayerConnection::Cleanup();
}

TEST(PlayerConnectionConnectFreshProcessTest, TheAddressesAreTriedInOrderAndADroppedToolIsRetriedWithoutBlocking)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    EnableLoopbackLink();
    FakeEditorPeer tool;
    ASSERT_TRUE(tool.Listen(PlayerConnection::kDirectConnectPort));
    std::thread editor([&] { ASSERT_TRUE(tool.Accept(kToolReceiveMs)); });
    {
        LogCapture capture;
        PlayerConnection::Initialize(DataFolder("connect 127.0.0.3 127.0.0.1"), false);
        editor.join();
        ASSERT_NE(nullptr, PlayerConnection::Get());
        EXPECT_TRUE(PlayerConnection::Get()->HasConnections());
        const std::string text = capture.Text();
        // The positions in the captured text show the order of the attempts.
        const size_t first = text.find("Connecting directly to [127.0.0.3]...\n");
        const size_t second = text.find("Connecting directly to [127.0.0.1]...\n");
        ASSERT_NE(std::string::npos, first) << text;
        ASSERT_NE(std::string::npos, second) << text;
        EXPECT_LT(first, second);
        EXPECT_EQ(1u, capture.Count("Connect failed for direct socket. Ip=127.0.0.3, port=54999")) << text;
    }
    PlayerConnection& connection = *PlayerConnection::Get();
    // A file in connect mode waits until it has left.
    TransferFileOverPlayerConnection("f.bin", "12345", 5, nullptr, 0);
    // In connect mode the transfer polls until the queue is empty, so no further Poll is needed
    // before this check.
    EXPECT_FALSE(connection.HasBytesToSend());
    FakeEditorPeer::Message message;
    ASSERT_TRUE(tool.ReceiveId(GeneralConnection::kFileTransferMessage, message, kToolReceiveMs));

    tool.Close();
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        return tool.Accept(0) || false;
    }));
    // The tool can have accepted before the player has seen its own connect finish, so polling
    // goes on until the connection is registered.
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        return connection.HasConnections();
    }));
    PlayerConnection::Cleanup();
}

TEST(PlayerConnectionConnectFreshProcessTest, WithNoToolReachableTheStartUpAsksThePlayerToQuit)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    EnableLoopbackLink();
    s_QuitRequests = 0;
    LogCapture capture;
    PlayerConnection::Initialize(DataFolder("connect 127.0.0.3"), false);
    EXPECT_EQ(1u, capture.Count("Connecting to host failed, aborting playback")) << capture.Text();
    EXPECT_EQ(1, s_QuitRequests.load());
    // The quit request is only a callback: the instance is still created, and it can be polled
    // afterwards.
    ASSERT_NE(nullptr, PlayerConnection::Get());
    // During play a failed attempt is reported and tried again, never waited for.
    PlayerConnection::Get()->Poll();
    // One failure comes from start-up and one from the single Poll above. The connect is expected
    // to fail at once here, so one call covers a whole attempt.
    EXPECT_EQ(2u, capture.Count("Connect failed for direct socket. Ip=127.0.0.3, port=54999")) << capture.Text();
    PlayerConnection::Cleanup();
}

TEST(PlayerConnectionConnectFreshProcessTest, AnUnansweredConnectIsPolledWithoutWaitingAndGivenUpAfterItsTimeout)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    EnableLoopbackLink();
    // A tool whose accept queue is full: further connection requests go
    // unanswered, so a connect stays in progress.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = FakeEditorPeer::Loopback(PlayerConnection::kDirectConnectPort);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    // The smallest backlog and the eight connects below fill the queue. Their descriptors stay
    // open until the end of the test so that it remains full.
    ASSERT_EQ(0, listen(listener, 0));
    std::vector<int> fillers;
    for (int i = 0; i < 8; i++)
    {
        const int filler = Socket::BeginConnect(reinterpret_cast<sockaddr*>(&address), sizeof(address), true);
        ASSERT_GE(filler, 0);
        fillers.push_back(filler);
    }
    {
        s_StartupNow = 0;
        // At one second per reading, the 4000 ms connect timeout is passed within a few steps, so
        // start-up gives up early in real time.
        GeneralConnection::SetClock(&SecondPerReadingClock);
        LogCapture capture;
        PlayerConnection::Initialize(DataFolder("connect 127.0.0.1"), false);
        EXPECT_EQ(1u, capture.Count("Connecting to host failed, aborting playback")) << capture.Text();
    }
    ASSERT_NE(nullptr, PlayerConnection::Get());
    PlayerConnection& connection = *PlayerConnection::Get();
    // The attempt starts at 1 s on this clock. After 3999 ms it is still within the 4000 ms limit;
    // 2 ms more make 4001 ms, which is over it and ends the attempt.
    s_ManualNow = 1000000000u;
    GeneralConnection::SetClock(&ManualClock);
    // A new capture leaves out the failure already logged during start-up.
    LogCapture capture;
    connection.Poll();  // starts the attempt
    s_ManualNow += 3999ull * 1000000u;
    connection.Poll();
    EXPECT_EQ(0u, capture.Count("Connect failed for direct socket")) << capture.Text();
    s_ManualNow += 2ull * 1000000u;
    connection.Poll();
    EXPECT_EQ(1u, capture.Count("Connect failed for direct socket. Ip=127.0.0.1, port=54999")) << capture.Text();
    EXPECT_FALSE(connection.HasConnections());
    GeneralConnection::SetClock(nullptr);
    PlayerConnection::Cleanup();
    for (int filler : fillers)
        close(filler);
    close(listener);
}

TEST(PlayerConnectionListenFreshProcessTest, WhileConnectedFurtherToolsAreAcceptedOncePerSecond)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    EnableLoopbackLink();
    // The last announcement time begins at 0, so at 10 s the first poll is due to announce, and
    // that sets the reference for the one-second limit below.
    s_ManualNow = 10ull * 1000000000u;
    GeneralConnection::SetClock(&ManualClock);
    PlayerConnection::Initialize(DataFolder("listen 5 0 0"), false);
    ASSERT_NE(nullptr, PlayerConnection::Get());
    PlayerConnection& connection = *PlayerConnection::Get();
    FakeEditorPeer first, second;
    ASSERT_TRUE(first.Connect(55278));
    // Without a connection each poll tries to accept, so the clock need not move here.
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        return connection.HasConnections();
    }));
    ASSERT_TRUE(second.Connect(55278));
    s_ManualNow += 500ull * 1000000u;
    connection.Poll();
    // Ids count up from 1 within the process, so the second tool gets 2. This relies on no earlier
    // test having made a connection in the same process.
    EXPECT_EQ(nullptr, connection.GetConnection(2)) << "accepted before a second had passed";
    // 500 + 501 = 1001 ms, just over the limit. The clock then stands still, so only the first
    // poll of this loop gets past the early return; it finds the second tool waiting because that
    // one connected before.
    s_ManualNow += 501ull * 1000000u;
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        return connection.GetConnection(2) != nullptr;
    }));
    EXPECT_NE(nullptr, connection.GetConnection(1));
    GeneralConnection::SetClock(nullptr);
    PlayerConnection::Cleanup();
}
