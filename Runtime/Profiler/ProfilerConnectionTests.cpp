// The profiler's end of the tools link over real loopback connections (two
// fake tools on ports the system picks): which tool is served, what the
// enable request does to the next frame, which requests are answered and to
// whom, the object profile's flag, and frames sent as the word stream (read
// back with the profiler's own reader) only while a tool is connected.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/MemorySnapshots.h"
#include "Runtime/Profiler/ProfilerConnection.h"
#include "Runtime/Profiler/ProfilerFrameData.h"
#include "Testing/FakeEditorPeer.h"
#include "Testing/LoopbackToolConnection.h"
#include "Testing/WaitUntil.h"

namespace
{
    const int kConnectionReceiveMs = 10000;
    const ProfilerInformation kWork("Test.ConnectionWork", kGroupScripts);

    std::vector<int>& WalkFlags()
    {
        static std::vector<int> s_Flags;
        return s_Flags;
    }
    void RecordingWalk(ObjectReferences&, int flag) { WalkFlags().push_back(flag); }

    std::string Word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

    class ProfilerConnectionTest : public ActiveMemoryManager
    {
    protected:
        void SetUp() override
        {
            ActiveMemoryManager::SetUp();
            KorviProfiler::SetHooks(ProfilerHooks());
            KorviProfiler::Initialize();
            profiler = KorviProfiler::Get();
            ASSERT_NE(profiler, nullptr);
            ProfilerConnection::Initialize(connection);
            ASSERT_NE(ProfilerConnection::Get(), nullptr);
            WalkFlags().clear();
            SetObjectReferenceWalk(&RecordingWalk);
        }
        void TearDown() override
        {
            SetObjectReferenceWalk(nullptr);
            ProfilerConnection::Cleanup();
            connection.DisconnectAll();
            KorviProfiler::Cleanup();
            KorviProfiler::SetHooks(ProfilerHooks());
        }
        void Connect(unsigned guid, FakeEditorPeer& tool) { connection.ConnectTool(guid, tool); }
        // Sends the message, then a callees query behind it on the same
        // connection, and polls until the served tool has the answer to that
        // query: by then the message before it was handled. Returns what the
        // served tool received before the answer.
        std::vector<FakeEditorPeer::Message> SendAndSettle(FakeEditorPeer& from, uint16_t id, const std::string& payload, FakeEditorPeer& served)
        {
            std::vector<FakeEditorPeer::Message> before;
            EXPECT_TRUE(from.SendMessage(id, payload));
            EXPECT_TRUE(from.SendMessage(ProfilerConnection::kProfileQueryFunctionCallees, std::string("f\0", 2)));
            bool answered = false;
            EXPECT_TRUE(WaitUntil([&] {
                connection.Poll();
                FakeEditorPeer::Message message;
                while (!answered && served.IsReadable(0) && served.Receive(message, kConnectionReceiveMs))
                {
                    if (message.id == ProfilerConnection::kProfileFunctionsDataMessage)
                        answered = true;
                    else
                        before.push_back(message);
                }
                return answered;
            }));
            return before;
        }
        void Frame()
        {
            KorviProfiler::StartNewFrame(kModePlaying);
            profiler_begin_object(&kWork, nullptr);
            profiler_end();
            KorviProfiler::RecordPreviousFrame(kModePlaying);
        }

        LoopbackToolConnection connection;
        KorviProfiler* profiler = nullptr;
    };
}

TEST_F(ProfilerConnectionTest, TheLatestConnectionIsServedAndOnlyItsEnableRequestsCount)
{
    FakeEditorPeer first, second;
    Connect(1, first);
    EXPECT_EQ(ProfilerConnection::Get()->GetEditorGuid(), 1u);
    Connect(2, second);
    EXPECT_EQ(ProfilerConnection::Get()->GetEditorGuid(), 2u);

    // Mode 3 from the connection that is not served makes it served and
    // enables with the playing bit, from the next frame on.
    SendAndSettle(first, ProfilerConnection::kProfileEnableMessage, Word(3), first);
    EXPECT_EQ(ProfilerConnection::Get()->GetEditorGuid(), 1u);
    EXPECT_FALSE(profiler->GetEnabled());
    EXPECT_TRUE(KorviProfiler::StartNewFrame(kModePlaying));
    EXPECT_EQ(profiler->GetMode(), kModeEnabled | kModePlaying);
    KorviProfiler::RecordPreviousFrame(kModePlaying);

    // Mode 0 from another connection changes nothing, not even who is served.
    SendAndSettle(second, ProfilerConnection::kProfileEnableMessage, Word(0), first);
    EXPECT_EQ(ProfilerConnection::Get()->GetEditorGuid(), 1u);
    EXPECT_TRUE(KorviProfiler::StartNewFrame(kModePlaying));
    KorviProfiler::RecordPreviousFrame(kModePlaying);

    // Payloads shorter than the mode word are no request.
    SendAndSettle(first, ProfilerConnection::kProfileEnableMessage, std::string(), first);
    SendAndSettle(first, ProfilerConnection::kProfileEnableMessage, std::string("\0\0\0", 3), first);
    EXPECT_TRUE(profiler->GetEnabled());

    // Mode 0 from the served tool: the next frame is not recorded.
    SendAndSettle(first, ProfilerConnection::kProfileEnableMessage, Word(0), first);
    EXPECT_TRUE(profiler->GetEnabled());
    EXPECT_FALSE(KorviProfiler::StartNewFrame(kModePlaying));
    EXPECT_FALSE(profiler->GetEnabled());
}

TEST_F(ProfilerConnectionTest, RequestsAreAnsweredToTheServedToolAndOnlyWhenItAsks)
{
    FakeEditorPeer other, served;
    Connect(1, other);
    Connect(2, served);
    // A snapshot, object profile or instrumentation request of the other
    // tool is unanswered; its callees query is answered, but to the served
    // tool. Anything wrongly sent would reach the served tool before the
    // answer to its own request at the end.
    for (uint16_t id : {ProfilerConnection::kMemorySnapshotRequest, ProfilerConnection::kObjectMemoryProfileSnapshot,
                        ProfilerConnection::kProfileQueryInstrumentableFunctions})
        EXPECT_TRUE(SendAndSettle(other, id, std::string(), served).empty()) << id;
    EXPECT_TRUE(WalkFlags().empty());
    std::vector<FakeEditorPeer::Message> before = SendAndSettle(served, ProfilerConnection::kObjectMemoryProfileSnapshot, std::string(), served);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].id, ProfilerConnection::kObjectMemoryProfileDataMessage);
    EXPECT_FALSE(other.IsReadable(0));

    // From the served tool: the snapshot, its tags first and last.
    before = SendAndSettle(served, ProfilerConnection::kMemorySnapshotRequest, std::string(), served);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].id, ProfilerConnection::kMemorySnapshotDataMessage);
    ASSERT_GE(before[0].payload.size(), 12u);
    uint32_t first = 0, last = 0;
    memcpy(&first, before[0].payload.data(), 4);
    memcpy(&last, before[0].payload.data() + before[0].payload.size() - 4, 4);
    EXPECT_EQ(first, MemorySnapshots::kSignature);
    EXPECT_EQ(last, MemorySnapshots::kEnd);
    // The instrumentation query's empty answer ends the wait; the callees
    // query's follows, then nothing for the unsupported requests.
    before = SendAndSettle(served, ProfilerConnection::kProfileQueryInstrumentableFunctions, std::string(), served);
    EXPECT_TRUE(before.empty());
    ASSERT_TRUE(WaitUntil([&] {
        connection.Poll();
        return served.IsReadable(0);
    }));
    FakeEditorPeer::Message message;
    ASSERT_TRUE(served.Receive(message, kConnectionReceiveMs));
    EXPECT_EQ(message.id, ProfilerConnection::kProfileFunctionsDataMessage);
    EXPECT_TRUE(message.payload.empty());
    for (uint16_t id : {53, 54, 55, 202})
        EXPECT_TRUE(SendAndSettle(served, id, std::string("x"), served).empty()) << id;
    WalkFlags().clear();
    before = SendAndSettle(served, ProfilerConnection::kObjectMemoryProfileSnapshot, std::string(), served);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].id, ProfilerConnection::kObjectMemoryProfileDataMessage);
}

TEST_F(ProfilerConnectionTest, TheObjectProfileFlagIsTheFirstWordAndNoPayloadMeansTrue)
{
    FakeEditorPeer tool;
    Connect(1, tool);
    struct Case
    {
        std::string payload;
        int flag;  // -1: no answer
    } const cases[] = {{std::string(), 1}, {Word(0), 0}, {Word(7), 1}, {Word(0) + "tail", 0}, {std::string("\1\0", 2), -1}};
    for (const Case& c : cases)
    {
        WalkFlags().clear();
        const std::vector<FakeEditorPeer::Message> before = SendAndSettle(tool, ProfilerConnection::kObjectMemoryProfileSnapshot, c.payload, tool);
        if (c.flag < 0)
        {
            EXPECT_TRUE(before.empty()) << c.payload.size();
            EXPECT_TRUE(WalkFlags().empty());
            continue;
        }
        ASSERT_EQ(before.size(), 1u) << c.payload.size();
        EXPECT_EQ(before[0].id, ProfilerConnection::kObjectMemoryProfileDataMessage);
        EXPECT_EQ(before[0].payload.size() % 4, 0u);
        EXPECT_EQ(WalkFlags(), std::vector<int>{c.flag}) << c.payload.size();
    }
}

TEST_F(ProfilerConnectionTest, FinalisedFramesGoToTheServedToolAsTheWordStreamOnlyWhileConnected)
{
    profiler->SetEnabled(true);
    for (int i = 0; i < 4; ++i)
        Frame();
    ASSERT_NE(profiler->GetRecentFrame(), nullptr);
    EXPECT_EQ(ProfilerConnection::Get()->GetSerializedFrameCount(), 0);

    FakeEditorPeer other, served;
    Connect(1, other);
    Connect(2, served);
    Frame();
    EXPECT_EQ(ProfilerConnection::Get()->GetSerializedFrameCount(), 1);
    FakeEditorPeer::Message message;
    ASSERT_TRUE(served.Receive(message, kConnectionReceiveMs));
    EXPECT_EQ(message.id, ProfilerConnection::kProfileDataMessage);
    ProfilerFrameData frame(0, 0);
    ASSERT_TRUE(KorviProfiler::DeserializeFrameData(frame, message.payload.data(), message.payload.size()));
    ASSERT_FALSE(frame.threads.empty());
    EXPECT_EQ(frame.threads[0].threadName, "Main Thread");
    bool found = false;
    for (const ProfilerSample& sample : frame.threads[0].samples)
        found |= sample.information != nullptr && strcmp(sample.information->name, "Test.ConnectionWork") == 0;
    EXPECT_TRUE(found);
    EXPECT_FALSE(other.IsReadable(0));
}
