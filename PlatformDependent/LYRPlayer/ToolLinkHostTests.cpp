// The tools link of a development build end to end: the real desktop host
// plays the demo folder (its own process) inside this test's private network
// namespace, while a fake tool on 127.0.0.1 hears the player's announcement,
// connects to the port it names, and receives the forwarded log lines, the
// file the camera script sends and the quit message. A release build of the
// same demo opens no link at all.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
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

    void RunTool(FakeAnnouncementReceiver& announcements, ToolSession& session)
    {
        if (!announcements.Receive(session.announcement, kToolWaitMs))
            return;
        GeneralConnection::MulticastInfo info;
        FakeEditorPeer tool;
        if (!info.Parse(session.announcement.c_str(), nullptr) || !tool.Connect(static_cast<uint16_t>(info.m_Port)))
            return;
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
    HostGameFolder folder("--development");
    ASSERT_EQ(0, folder.Written().status) << folder.Written().output;
    // Listen mode, waiting for the tool at start-up, instead of the demo's
    // connect mode: the tool learns the port from the announcement.
    ASSERT_TRUE(WriteConfig(folder, "listen 77 0 1"));

    FakeAnnouncementReceiver announcements;
    ASSERT_TRUE(announcements.Open(54997));
    ToolSession session;
    std::thread tool([&] { RunTool(announcements, session); });
    const HostRun run = folder.RunHost("--quit-after-frames 30");
    tool.join();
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
