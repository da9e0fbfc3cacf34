// The tools link of a development build end to end: the real desktop host
// plays the demo folder (its own process) inside this test's private network
// namespace, while a fake tool on 127.0.0.1 hears the player's announcement,
// connects to the port it names, and receives the forwarded log lines, the
// file the camera script sends and the quit message. A release build of the
// same demo opens no link at all.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/ProfilerFrameData.h"
#include "Testing/FakeEditorPeer.h"
#include "Testing/PrivateNetworkNamespace.h"

namespace
{
    // Generous: the player starts its managed runtime first.
    const int kToolWaitMs = 60000;

    struct ToolSession
    {
        std::string announcement;
        std::vector<std::string> logLines;
        std::vector<std::string> files;
        bool quit = false;
    };

    bool WriteConfig(const HostGameFolder& folder, const char* text)
    {
        FILE* config = fopen(folder.DataFile("PlayerConnectionConfigFile").c_str(), "w");
        if (config == nullptr)
            return false;
        fputs(text, config);
        return fclose(config) == 0;
    }

    // A development build of the demo in listen mode, waiting for its tool
    // at start-up (the tool learns the port from the announcement, instead
    // of the demo's connect mode), played by the host while toolBody talks
    // to it over a tool connected to the announced port.
    template<class ToolBody>
    void RunDevelopmentHostWithTool(const char* hostOptions, std::string& announcement, HostRun& run, ToolBody toolBody)
    {
        HostGameFolder folder("--development");
        ASSERT_EQ(0, folder.Written().status) << folder.Written().output;
        ASSERT_TRUE(WriteConfig(folder, "listen 77 0 1"));
        FakeAnnouncementReceiver announcements;
        ASSERT_TRUE(announcements.Open(54997));
        std::thread tool([&] {
            GeneralConnection::MulticastInfo info;
            FakeEditorPeer peer;
            if (announcements.Receive(announcement, kToolWaitMs) && info.Parse(announcement.c_str(), nullptr) &&
                peer.Connect(static_cast<uint16_t>(info.m_Port)))
                toolBody(peer);
        });
        run = folder.RunHost(hostOptions);
        tool.join();
    }

    void RunTool(FakeEditorPeer& tool, ToolSession& session)
    {
        FakeEditorPeer::Message message;
        while (tool.Receive(message, kToolWaitMs))
        {
            if (message.id == GeneralConnection::kLogMessage)
                session.logLines.push_back(message.payload);
            else if (message.id == GeneralConnection::kFileTransferMessage)
                session.files.push_back(message.payload);
            else if (message.id == GeneralConnection::kApplicationQuitMessage)
                session.quit = true;
        }
    }
}

TEST(ToolLinkHostFreshProcessTest, ADevelopmentBuildAnnouncesItselfAndForwardsItsLogAndFilesToTheTool)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    ToolSession session;
    HostRun run;
    RunDevelopmentHostWithTool("--quit-after-frames 30", session.announcement, run, [&](FakeEditorPeer& tool) { RunTool(tool, session); });
    ASSERT_EQ(0, run.status) << run.output;

    EXPECT_NE(std::string::npos, session.announcement.find("[EditorId] 77 [Version] 1048832")) << session.announcement;
    EXPECT_NE(std::string::npos, session.announcement.find("[Flags] 3")) << session.announcement;
    EXPECT_EQ('\0', session.announcement.empty() ? 'x' : session.announcement.back());
    size_t cameraLines = 0;
    for (const std::string& line : session.logLines)
        if (line.compare(0, 14, "CameraCounter:") == 0)
            cameraLines++;
    EXPECT_GT(cameraLines, 3u) << run.output;
    ASSERT_EQ(1u, session.files.size());
    const std::string body = "camera counter started";
    EXPECT_EQ(std::string("\x12\0\0\0camera-counter.txt\x16\0\0\0", 26) + body, session.files[0]);
    EXPECT_TRUE(session.quit);
}

TEST(ToolLinkHostFreshProcessTest, AReleaseBuildOpensNoLink)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    HostGameFolder folder;
    ASSERT_EQ(0, folder.Written().status) << folder.Written().output;
    ASSERT_TRUE(WriteConfig(folder, "connect 127.0.0.1"));
    FakeEditorPeer tool;
    ASSERT_TRUE(tool.Listen(54999));
    const HostRun run = folder.RunHost("--quit-after-frames 5");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_FALSE(tool.Accept(0));
    EXPECT_EQ(std::string::npos, run.output.find("PlayerConnection")) << run.output;
}

namespace
{
    std::string Word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
    int32_t WordAt(const std::string& bytes, size_t at)
    {
        int32_t value = 0;
        if (at + 4 <= bytes.size())
            memcpy(&value, bytes.data() + at, 4);
        return value;
    }

    struct ProfilingSession
    {
        int frames = 0;
        int undecodedFrames = 0;
        int framesWithMainThreadSamples = 0;
        std::vector<std::string> debuggerReplies;
        std::string listedReply, detailsReply;
        bool resumedAfterDebugger = false;
    };

    // Profiles five frames, then freezes the player with the frame
    // debugger, selects the frame's last event, reads its details and lets
    // the player go on; log lines after that show it runs again.
    void ProfileAndDebug(FakeEditorPeer& tool, ProfilingSession& session)
    {
        tool.SendMessage(33, Word(3));
        bool debuggerDone = false;
        FakeEditorPeer::Message message;
        while (tool.Receive(message, kToolWaitMs))
        {
            if (message.id == GeneralConnection::kProfileDataMessage && session.frames < 5)
            {
                ProfilerFrameData frame(0, 0);
                if (!KorviProfiler::DeserializeFrameData(frame, message.payload.data(), message.payload.size()))
                    session.undecodedFrames++;
                else if (!frame.threads.empty() && frame.threads[0].threadName == "Main Thread" && frame.threads[0].samples.size() > 1 &&
                         frame.threads[0].samples[0].nbChildren > 0)
                    session.framesWithMainThreadSamples++;
                if (++session.frames == 5)
                {
                    tool.SendMessage(33, Word(0));
                    tool.SendMessage(203, Word(4) + Word(0));
                }
            }
            else if (message.id == 204)
            {
                const int type = WordAt(message.payload, 4);
                session.debuggerReplies.push_back(message.payload);
                if (type == 5 && session.listedReply.empty())
                {
                    session.listedReply = message.payload;
                    tool.SendMessage(203, Word(4) + Word(2) + Word(static_cast<uint32_t>(WordAt(message.payload, 20))));
                }
                else if ((type == 6 && session.detailsReply.empty()) || type == 7)
                {
                    session.detailsReply = message.payload;
                    tool.SendMessage(203, Word(4) + Word(1));
                    debuggerDone = true;
                }
            }
            else if (message.id == GeneralConnection::kLogMessage && debuggerDone && message.payload.compare(0, 14, "CameraCounter:") == 0)
                session.resumedAfterDebugger = true;
        }
    }
}

TEST(ToolLinkHostFreshProcessTest, AToolProfilesThePlayerAndStepsThroughAFrozenFrame)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    ProfilingSession session;
    std::string announcement;
    HostRun run;
    // The player does not wait for the tool between frames: the frames after
    // the fifth profiled one are the tool's time to freeze the player, which
    // a loaded machine may stretch, so the run is long enough to leave it
    // plenty (a few seconds at most).
    RunDevelopmentHostWithTool("--quit-after-frames 600", announcement, run, [&](FakeEditorPeer& tool) { ProfileAndDebug(tool, session); });
    ASSERT_EQ(0, run.status) << run.output;

    EXPECT_EQ(session.frames, 5) << run.output;
    EXPECT_EQ(session.undecodedFrames, 0);
    EXPECT_EQ(session.framesWithMainThreadSamples, 5);
    // The list, then the details of its last event.
    ASSERT_FALSE(session.listedReply.empty()) << run.output;
    EXPECT_EQ(WordAt(session.listedReply, 0), 4);
    const int events = WordAt(session.listedReply, 20);
    EXPECT_GT(events, 0);
    EXPECT_EQ(WordAt(session.listedReply, 12), events);
    ASSERT_FALSE(session.detailsReply.empty()) << run.output;
    ASSERT_EQ(WordAt(session.detailsReply, 4), 6) << session.detailsReply.substr(12);
    // The event index follows the two strings and their alignment.
    size_t at = 8;
    for (int i = 0; i < 2; ++i)
        at += 4 + static_cast<size_t>(WordAt(session.detailsReply, at));
    at = (at + 3) & ~size_t(3);
    EXPECT_EQ(WordAt(session.detailsReply, at), events - 1);
    EXPECT_TRUE(session.resumedAfterDebugger) << run.output;
}
