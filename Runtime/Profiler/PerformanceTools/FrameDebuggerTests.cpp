// The frame debugger without a device: frames of events reported through
// the client's hooks, the limit and the selected event, the events hash,
// the property entries, and the messages to a fake tool on a loopback
// connection compared byte for byte with payloads written here from the
// message layouts; the editor's commands, short and damaged ones included.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/EngineTestSupport.h"
#include "Runtime/GfxDevice/threaded/GfxCommandRecords.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxThreadedTestSupport.h"
#include "Runtime/Profiler/PerformanceTools/ConnectionDataWriter.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Testing/FakeEditorPeer.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackToolConnection.h"

namespace
{
    // Upper bound for waiting on one message; a message that has arrived ends the wait sooner.
    const int kDebuggerReceiveMs = 10000;

    // A payload written field by field from the layouts.
    struct Bytes
    {
        // The writing methods return *this, so an expected message reads as one chain in wire
        // order, and b is the finished payload.
        std::string b;
        // Copies the value's four bytes in the machine's own order; U goes through here, so signed
        // and unsigned words look the same on the wire.
        Bytes& I(int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); return *this; }
        Bytes& U(uint32_t v) { return I(static_cast<int32_t>(v)); }
        Bytes& F(float v) { b.append(reinterpret_cast<const char*>(&v), 4); return *this; }
        Bytes& B(uint8_t v) { b.push_back(static_cast<char>(v)); return *this; }
        // A four-byte length and then the characters, with neither terminator nor padding. Where a
        // layout pads after a string, the test adds A() itself.
        Bytes& S(const std::string& s) { I(static_cast<int32_t>(s.size())); b += s; return *this; }
        // Pads to a multiple of four counted from the start of the payload, not of the last field:
        // 14 bytes grow to 16, and 16 stay 16.
        Bytes& A() { while (b.size() % 4) b.push_back('\0'); return *this; }
    };

    struct Event
    {
        FrameEventType type;
        std::vector<const char*> profilerEvents;  // open around it
    };

    // Connects the debugger to a fake tool for each test. The debugger's state is reached through
    // free functions and a single Get(), so it outlives the fixture object, and TearDown has to
    // reset it.
    class FrameDebuggerTest : public ActiveMemoryManager
    {
    protected:
        void SetUp() override
        {
            ActiveMemoryManager::SetUp();
            FrameDebugger::Initialize(connection);
            connection.ConnectTool(1, tool);
        }
        void TearDown() override
        {
            // Switched off and cleaned up while the connection is still there; the connection is
            // dropped last.
            FrameDebugger::SetEnabled(false, -1);
            FrameDebugger::Cleanup();
            connection.DisconnectAll();
        }
        // One recorded frame as the client reports it; returns how many of
        // its events were executed.
        int Frame(int eventCount, FrameEventType type = kFrameEventMeshDraw)
        {
            int executed = 0;
            FrameDebugger::EnterGameViewRendering();
            for (int i = 0; i < eventCount; ++i)
            {
                // With the debugger off or outside the game view nothing is reported and the event
                // simply counts as executed, as in a normal frame.
                if (FrameDebugger::IsLocalEnabled() && FrameDebugger::InGameRendering())
                {
                    // The event is added before ShouldExecuteEvent is asked, since the answer
                    // concerns the event just added: with a limit of 10 the tenth still runs and
                    // the eleventh does not.
                    FrameDebugger::AddNewEvent(type);
                    FrameDebugger::UpdateLastEvent(3, 6, 1);
                    executed += FrameDebugger::ShouldExecuteEvent() ? 1 : 0;
                }
                else
                    executed++;
            }
            // The frame's end is where the limit is clamped and where a list or details message
            // goes out, so tests look at both only after this call.
            FrameDebugger::LeaveGameViewRendering();
            return executed;
        }
        // The next 204 message.
        std::string Next()
        {
            // A timeout is recorded as a failure without ending the test; the payload is then
            // whatever the untouched message holds.
            FakeEditorPeer::Message message;
            EXPECT_TRUE(tool.Receive(message, kDebuggerReceiveMs));
            EXPECT_EQ(message.id, FrameDebugger::kPlayerToEditorMessage);
            return message.payload;
        }
        int TypeOf(const std::string& payload)
        {
            // The type is the second word, after the version. A payload too short to hold both
            // gives -1, which matches no message type used here.
            int32_t type = -1;
            if (payload.size() >= 8)
                memcpy(&type, payload.data() + 4, 4);
            return type;
        }

        LoopbackToolConnection connection;
        FakeEditorPeer tool;
    };
}

TEST(FrameDebuggerConnectionData, WriterLaysOutNumbersStringsAndAlignmentAndTheReaderStopsAtTheEnd)
{
    dynamic_array<uint8_t> bytes;
    {
        // The inner block destroys the writer before the array is compared, so the comparison sees
        // its finished output.
        ConnectionDataWriter writer(bytes);
        writer.Write(-2);
        writer.Write(0x01020304u);
        writer.Write(1.5f);
        // The two single bytes bring the size from 12 to 14, and Align pads it to 16. The string
        // \"abc\" then takes 7 bytes, to 23, and the next Align ends at 24.
        writer.Write(static_cast<unsigned char>(7));
        writer.Write(true);
        writer.Align();
        writer.WriteString("abc");
        writer.Align();
        // A string longer than one of the writer's blocks.
        writer.WriteString(std::string(300, 'x'));
    }
    const std::string expected = Bytes().I(-2).U(0x01020304u).F(1.5f).B(7).B(1).A().S("abc").A().S(std::string(300, 'x')).b;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), expected);

    // One whole word and two stray bytes: the first read succeeds, and the later ones find too
    // little left. A failed read must leave its argument alone, which is why value stays 4 and f
    // stays 9.
    const std::string six = Bytes().I(4).B(1).B(2).b;
    ConnectionDataReader reader(six.data(), six.size());
    int value = 0;
    float f = 9.0f;
    EXPECT_TRUE(reader.Read(value));
    EXPECT_EQ(value, 4);
    EXPECT_FALSE(reader.Read(value));
    EXPECT_FALSE(reader.Read(f));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(f, 9.0f);
    // A null pointer with length 0 is accepted as an empty payload; the read reports failure.
    ConnectionDataReader empty(nullptr, 0);
    EXPECT_FALSE(empty.Read(value));
}

TEST_F(FrameDebuggerTest, NestedProfilerEventsMakeTheEventsPath)
{
    FrameDebugger::SetEnabled(true, 1);
    FrameDebugger::EnterGameViewRendering();
    FrameDebugger::AddNewEvent(static_cast<FrameEventType>(3));
    FrameDebugger::BeginProfilerEvent("outer");
    FrameDebugger::BeginProfilerEvent("inner");
    // The path is built from the profiler events open at this moment, outermost first and joined
    // by a slash.
    FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
    FrameDebugger::EndProfilerEvent();
    // Only \"inner\" has been closed, so this event still lies under \"outer\". The path belongs
    // to the moment of adding and not to the end of the frame.
    FrameDebugger::AddNewEvent(kFrameEventComputeDispatch);
    FrameDebugger::EndProfilerEvent();
    FrameDebugger::EndProfilerEvent();  // one too many: ignored
    FrameDebugger::LeaveGameViewRendering();
    const FrameDebugger::FrameDebuggerData& d = FrameDebugger::FrameDebuggerData::Get();
    ASSERT_EQ(d.lastEvents.size(), 3u);
    EXPECT_EQ(d.lastEvents[0].path, "");
    EXPECT_EQ(d.lastEvents[1].path, "outer/inner");
    EXPECT_EQ(d.lastEvents[2].path, "outer");
    EXPECT_EQ(d.lastEvents[0].type, 3);
}

TEST_F(FrameDebuggerTest, TheLimitSelectsTheEventAndIsClampedAtTheFrameEnd)
{
    FrameDebugger::SetEnabled(true, 1);
    // The first frame after enabling executes everything and takes its count.
    EXPECT_EQ(Frame(57), 57);
    EXPECT_EQ(FrameDebugger::GetDrawCallLimit(), 57);
    EXPECT_EQ(FrameDebugger::GetFinalDrawCallCount(), 57);
    std::string list = Next();
    EXPECT_EQ(TypeOf(list), 5);
    int32_t limit = 0, final = 0;
    // Offsets in the list message: version at 0, type at 4, hash at 8, limit at 12 and the frame's
    // event count at 16.
    memcpy(&limit, list.data() + 12, 4);
    memcpy(&final, list.data() + 16, 4);
    EXPECT_EQ(limit, 57);
    EXPECT_EQ(final, 57);

    // The limit counts events and eventIndex starts at 0, so limit 10 selects index 9. With 100 no
    // event of the frame is the hundredth: all 57 run, the index stays -1, and the limit drops to
    // 57 only at the end. Limit 0 runs nothing and selects nothing.
    struct Case
    {
        int limit, executed, limitAfter, eventIndex;
    } const cases[] = {{100, 57, 57, -1}, {57, 57, 57, 56}, {0, 0, 0, -1}, {10, 10, 10, 9}, {1, 1, 1, 0}};
    for (const Case& c : cases)
    {
        FrameDebugger::SetDrawCallLimit(c.limit);
        EXPECT_EQ(Frame(57), c.executed) << c.limit;
        EXPECT_EQ(FrameDebugger::GetDrawCallLimit(), c.limitAfter) << c.limit;
        EXPECT_EQ(FrameDebugger::FrameDebuggerData::Get().lastEventData.eventIndex, c.eventIndex) << c.limit;
    }
}

TEST_F(FrameDebuggerTest, AnUnchangedListSendsOnlyTheDetailsOfANewSelection)
{
    FrameDebugger::SetEnabled(true, 1);
    Frame(20);
    EXPECT_EQ(TypeOf(Next()), 5);
    // The same 20 events give the same hash, so moving the limit needs no new list and the next
    // message is the details alone.
    FrameDebugger::SetDrawCallLimit(10);
    Frame(20);
    std::string details = Next();
    EXPECT_EQ(TypeOf(details), 6);
    FrameDebugger::SetDrawCallLimit(5);
    Frame(20);
    details = Next();
    ASSERT_EQ(TypeOf(details), 6);
    // After the two strings (both empty here) the event index.
    int32_t index = 0;
    // Version, type and two string lengths of zero fill the first 16 bytes. The limit of 5 then
    // shows as index 4.
    memcpy(&index, details.data() + 16, 4);
    EXPECT_EQ(index, 4);
    // Same selection, same list: nothing more is sent.
    Frame(20);
    EXPECT_FALSE(tool.IsReadable(0));
    // Another list (a different event type) is sent again as a list.
    Frame(20, kFrameEventProcedural);
    EXPECT_EQ(TypeOf(Next()), 5);
}

TEST_F(FrameDebuggerTest, TheEventsHashChainsTypeAndObjectThenPath)
{
    std::vector<FrameDebugger::FrameDebuggerEvent> events(2);
    events[0].type = kFrameEventMeshDraw;
    events[0].objectInstanceID = -42;
    events[0].path = "Camera/Render";
    events[1].type = static_cast<FrameEventType>(7);
    uint32_t expected = 0x1337;
    for (const FrameDebugger::FrameDebuggerEvent& e : events)
    {
        // Type and object ID are hashed together as eight bytes, then the path, each result
        // seeding the next call. The second event's empty path still goes through a call of length
        // 0, which changes the value, so it can't be skipped.
        const int32_t words[2] = {e.type, e.objectInstanceID};
        expected = MurmurHash2A(words, 8, expected);
        expected = MurmurHash2A(e.path.data(), e.path.size(), expected);
    }
    EXPECT_EQ(FrameDebugger::ComputeEventsHash(events), expected);
    // 4919 is 0x1337 in decimal: an empty list returns the starting seed unchanged.
    EXPECT_EQ(FrameDebugger::ComputeEventsHash({}), 4919u);
    events[0].objectInstanceID = 42;
    EXPECT_NE(FrameDebugger::ComputeEventsHash(events), expected);
}

// The mask has bit 1 << stage set for each stage that reports the name: stages 1 and 2 give 2 + 4
// = 6, and stage 2 alone gives 4.
TEST_F(FrameDebuggerTest, APropertyOfSeveralStagesIsOneEntryWithTheFirstStagesValue)
{
    FrameDebugger::ShaderProperties properties;
    const Prismel::FastPropertyName color("_Color"), scale("_Scale");
    const float first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
    properties.AddVector(color, 1, first);
    // Only adds its stage to the entry made above; the values 5 to 8 are dropped.
    properties.AddVector(color, 2, second);
    properties.AddFloat(scale, 2, 0.5f);
    properties.AddFloat(scale, 40, 9.0f);  // no bit for stages past 31
    ASSERT_EQ(properties.vectors.size(), 1u);
    EXPECT_EQ(properties.vectors[0].shaderTypeMask, 6u);
    EXPECT_EQ(properties.vectors[0].value.x, 1.0f);
    EXPECT_EQ(properties.vectors[0].value.w, 4.0f);
    ASSERT_EQ(properties.floats.size(), 1u);
    EXPECT_EQ(properties.floats[0].shaderTypeMask, 4u);
    EXPECT_EQ(properties.floats[0].value, 0.5f);
}

TEST_F(FrameDebuggerTest, WithoutAConnectionTheDebuggerSwitchesItselfOff)
{
    FrameDebugger::SetEnabled(true, 1);
    connection.DisconnectAll();
    // Must exist before PlayerLoop, which is the call that notices the lost connection and logs
    // the message.
    LogCapture capture;
    FrameDebugger::PlayerLoop();
    EXPECT_FALSE(FrameDebugger::IsLocalEnabled());
    EXPECT_NE(capture.Text().find("Lost connection with editor, disabling Frame Debugger."), std::string::npos);
}

// Padding would show here: the header takes 24 bytes, the first event 8 and the string \"a\" 5, so
// the next type starts at the odd offset 37.
TEST_F(FrameDebuggerTest, TheFrameEventsMessageIsTheListWithoutPadding)
{
    FrameDebugger::SetEnabled(true, 1);
    FrameDebugger::EnterGameViewRendering();
    FrameDebugger::AddNewEvent(static_cast<FrameEventType>(1));
    FrameDebugger::BeginProfilerEvent("a");
    FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
    FrameDebugger::EndProfilerEvent();
    FrameDebugger::BeginProfilerEvent("abc");
    FrameDebugger::AddNewEvent(kFrameEventComputeDispatch);
    FrameDebugger::EndProfilerEvent();
    FrameDebugger::LeaveGameViewRendering();
    const uint32_t hash = FrameDebugger::GetFrameEventsHash();
    // Version, type, hash, limit, event count and the number of entries, then a path and a type
    // per event. The limit is 3 because the first frame after enabling takes its own count. The
    // hash is read back, since its computation has a test of its own.
    const std::string expected = Bytes().I(4).I(5).U(hash).I(3).I(3).I(3).S("").I(1).S("a").I(14).S("abc").I(19).b;
    EXPECT_EQ(Next(), expected);
}

TEST_F(FrameDebuggerTest, TheDetailsMessageFollowsItsLayoutAndAMissingMeshIsNotAvailable)
{
    FrameDebugger::SetEnabled(true, 1);
    // Takes the first frame after enabling, which would replace any limit with its own count; its
    // list message is then discarded so that Next() later returns the following one.
    Frame(3);
    Next();
    // Selects the second event of the coming frame. The states, keywords and properties set
    // between the two AddNewEvent calls are the ones its details have to show.
    FrameDebugger::SetDrawCallLimit(2);
    FrameDebugger::EnterGameViewRendering();
    FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
    GfxBlendState blend;
    // The blend factors and operations mostly differ from each other, so that two fields written
    // in the wrong order show up in the comparison.
    blend.renderTargetWriteMask = 0xE;
    blend.srcBlend = 5;
    blend.dstBlend = 10;
    blend.srcBlendAlpha = 1;
    blend.dstBlendAlpha = 0;
    blend.blendOp = 2;
    blend.blendOpAlpha = 3;
    blend.alphaToMask = 1;
    FrameDebugger::UpdateBlendState(blend);
    GfxRasterState raster;
    raster.cullMode = 1;
    raster.depthBias = -3;
    raster.slopeScaledDepthBias = 0.25f;
    FrameDebugger::UpdateRasterState(raster);
    GfxDepthState depth;
    depth.depthWrite = 0;
    depth.depthFunc = 6;
    FrameDebugger::UpdateDepthState(depth);
    ShaderKeywordSet keywords;
    keywords.Enable(3);
    // Keywords 3 and 255 land near both ends of the set and so check the first and the last word
    // of the mask.
    keywords.Enable(255);
    FrameDebugger::SetNextShaderKeywords(keywords);
    FrameDebugger::SetNextShaderInfo(987654, 2);  // no such shader
    FrameDebugger::SetNextEventInfo(11, 987655, 1);  // no such mesh
    FrameDebugger::FrameDebuggerData::Get().eventData.shaderProperties.AddFloat(Prismel::FastPropertyName("_Cutoff"), 2, 0.5f);
    const float v[4] = {1, 0, 0, 1};
    FrameDebugger::FrameDebuggerData::Get().eventData.shaderProperties.AddVector(Prismel::FastPropertyName("_Tint"), 1, v);
    float m[16] = {};
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(i);
    FrameDebugger::FrameDebuggerData::Get().eventData.shaderProperties.AddMatrix(Prismel::FastPropertyName("_M"), 1, m);
    FrameDebugger::FrameDebuggerData::Get().eventData.shaderProperties.AddTexture(Prismel::FastPropertyName("_MainTex"), 2, TextureID(5), nullptr);
    FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
    FrameDebugger::UpdateLastEvent(24, 36, 1);
    // State after the selected event does not count.
    FrameDebugger::UpdateDepthState(GfxDepthState());
    // Adds a third event, so that the selected one is not simply the last of the frame.
    FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
    FrameDebugger::LeaveGameViewRendering();

    Bytes b;
    b.I(4).I(6).S("").S("<Unknown Shader>").A();
    // Event index 1, since the limit of 2 counts from one, and then the three numbers given to
    // UpdateLastEvent.
    b.I(1).I(24).I(36).I(1).I(2);
    // The size in bytes comes first: eight words, 32 bytes. Keyword 3 is bit 3 of word 0, which is
    // 8; keyword 255 is 7 * 32 + 31, the top bit of word 7.
    b.I(32).U(8).U(0).U(0).U(0).U(0).U(0).U(0).U(0x80000000u).A();
    b.I(1).I(0).I(0).I(0).I(2).I(0).I(0).B(0).A();
    // The write mask takes a whole word and the other seven fields one byte each, in the order
    // they were assigned above, with padding only after the last.
    b.U(0xE).B(5).B(10).B(1).B(0).B(2).B(3).B(1).A();
    b.I(1).I(-3).F(0.25f);
    // These are the depth values set before the selected event; the default state reported after
    // it must not replace them.
    b.B(0).B(6).A();
    // The counts of floats, vectors, matrices and textures. The entries follow in that order, each
    // as a padded name, the stage mask and the value.
    b.I(1).I(1).I(1).I(1);
    // Stage 2 gives the mask 1 << 2 = 4; the vector below came from stage 1 and has 2.
    b.S("_Cutoff").A().I(4).F(0.5f);
    b.S("_Tint").A().I(2).F(1).F(0).F(0).F(1);
    b.S("_M").A().I(2);
    for (int i = 0; i < 16; ++i)
        b.F(static_cast<float>(i));
    b.S("_MainTex").A().I(4).S("<none>").A();
    // The mesh ID belongs to no object, so the block is this text and a vertex count of 0, with
    // nothing after it.
    b.S("<NotAvailable>").A().I(0);
    // The list changed (an object ID came with the second event): the list
    // is what went; the details are built from the same frame.
    EXPECT_EQ(TypeOf(Next()), 5);
    dynamic_array<uint8_t> bytes;
    FrameDebugger::BuildFrameEventDataMessage(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), b.b);
}

TEST_F(FrameDebuggerTest, CommandsAreCheckedForVersionSupportAndLength)
{
    LogCapture capture;
    // Another version: type 7 with the editor's version word, and a warning.
    const std::string old = Bytes().I(3).I(0).b;
    FrameDebugger::HandleDataFromEditor(old.data(), static_cast<unsigned>(old.size()), 1);
    const std::string text = "Incompatible Frame Debugger versions - player version was 4, editor version was 3";
    // The reply repeats the editor's version 3 in its first word, while the text names both
    // versions.
    EXPECT_EQ(Next(), Bytes().I(3).I(7).S(text).b);
    EXPECT_NE(capture.Text().find(text), std::string::npos);
    EXPECT_FALSE(FrameDebugger::IsLocalEnabled());

    // No threaded device here: enabling is refused.
    const std::string enable = Bytes().I(4).I(0).b;
    FrameDebugger::HandleDataFromEditor(enable.data(), static_cast<unsigned>(enable.size()), 1);
    EXPECT_EQ(Next(), Bytes().I(4).I(7).S("Requires multithreaded rendering to be enabled.").b);
    EXPECT_NE(capture.Text().find("Failed to enable Frame Debugger: Requires multithreaded rendering to be enabled."), std::string::npos);
    EXPECT_FALSE(FrameDebugger::IsLocalEnabled());

    // On (as the enable would make it): a limit, display options, short
    // forms of both, and a disable.
    FrameDebugger::SetEnabled(true, 1);
    // The rows run in order against the same debugger, so each limit is the one left by the rows
    // before: 12 outlasts the short command after it, and the -1 that -9 was clamped to stays to
    // the end. A null line means the command must be ignored without a log entry.
    struct Case
    {
        std::string payload;
        int limit;
        const char* line;
    } const cases[] = {
        {Bytes().I(4).I(2).I(12).b, 12, "Changing Frame Debugger Draw Call Limit to 12\n"},
        {Bytes().I(4).I(2).b, 12, nullptr},
        {Bytes().I(4).I(2).I(-9).b, -1, "Changing Frame Debugger Draw Call Limit to -1\n"},
        {Bytes().I(4).I(3).I(-1).F(1).F(0).F(0).F(0).F(0.5f).F(2).b, -1, "Setting Frame Debugger Render Target display options\n"},
        {Bytes().I(4).I(3).I(2).F(1).b, -1, nullptr},
        {Bytes().I(4).b, -1, nullptr},
        {std::string("\4\0", 2), -1, nullptr},
        {Bytes().I(4).I(99).b, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        // The captured text keeps growing, so only what was added after this mark belongs to the
        // current row.
        const size_t mark = capture.Text().size();
        FrameDebugger::HandleDataFromEditor(c.payload.data(), static_cast<unsigned>(c.payload.size()), 2);
        EXPECT_EQ(FrameDebugger::GetDrawCallLimit(), c.limit) << c.payload.size();
        const std::string said = capture.Text().substr(mark);
        if (c.line != nullptr)
            EXPECT_NE(said.find(c.line), std::string::npos) << c.line;
        else
            EXPECT_EQ(said, "") << c.payload.size();
    }
    // The values come from the one complete display command. The shorter one after it carried
    // target 2, so a displayTarget of -1 shows that a cut-off command is not applied in part.
    const FrameDebugger::FrameDebuggerData& d = FrameDebugger::FrameDebuggerData::Get();
    EXPECT_EQ(d.displayTarget, -1);
    EXPECT_EQ(d.displayChannels[1], 0.0f);
    EXPECT_EQ(d.displayLevelMax, 2.0f);
    const std::string disable = Bytes().I(4).I(1).b;
    FrameDebugger::HandleDataFromEditor(disable.data(), static_cast<unsigned>(disable.size()), 2);
    EXPECT_FALSE(FrameDebugger::IsLocalEnabled());
    EXPECT_NE(capture.Text().find("Disabling Frame Debugger\n"), std::string::npos);
    // None of the commands since the refused enable is answered, not even the damaged ones.
    EXPECT_FALSE(tool.IsReadable(0));
}

TEST(FrameDebuggerClient, TheThreadedClientReportsEveryEventAndDropsThoseAfterTheSelectedOne)
{
    GfxDeviceNull real;
    // Created without a real device thread to drain the queue, so the commands stay in it and the
    // test can decode them itself.
    GfxDeviceClient client(true, kGfxCreateFlagNoRealDevice, 256 * 1024);
    client.SetRealGfxDevice(&real);
    auto frame = [&] {
        client.BeginGameViewRendering();
        // Cleared before \"Camera\" opens, so this event has an empty path. With the three draws a
        // frame has four events.
        client.Clear(kGfxClearColor | kGfxClearDepth, ColorRGBAf(0, 0, 0, 1), 1.0f, 0);
        client.BeginProfileEvent("Camera");
        for (int i = 0; i < 3; ++i)
        {
            // The IDs 70 to 72 and the vertex counts 3, 6 and 9 tell the draws apart, both in the
            // recorded list and in the queue.
            client.SetNextDrawCallInfo(70 + i, 0, 0);
            client.DrawNullGeometry(kPrimitiveTriangles, 3 * (i + 1), 1);
        }
        client.EndProfileEvent();
        client.EndGameViewRendering();
        client.SubmitCommands();
    };
    // What reached the render thread's queue: the clear, the profile event
    // and the vertex counts of the draws, in order.
    auto queued = [&] {
        // Reads the queue in the order it was written. Each command's data has to be taken in
        // full, or the next Command() would read from the middle of it.
        GfxStreamDecoder d(*client.GetCurrentCommandQueue());
        std::vector<int> draws;
        EXPECT_EQ(d.Command(), kGfxCmd_Clear);
        d.Item<GfxCmdClear>();
        EXPECT_EQ(d.Command(), kGfxCmd_BeginProfileEvent);
        EXPECT_EQ(d.Text(), "Camera");
        // The command that ends the loop has been taken as well, and AtEnd() then checks that
        // nothing follows it.
        for (uint32_t command = d.Command(); command == kGfxCmd_DrawNullGeometry; command = d.Command())
        {
            // Of the three numbers of a draw only the middle one, the vertex count, is kept; the
            // other two are read to move past them.
            d.Item<int32_t>();
            draws.push_back(d.Item<int32_t>());
            d.Item<int32_t>();
        }
        EXPECT_TRUE(d.AtEnd());
        return draws;
    };

    FrameDebugger::SetEnabled(true, 1);
    frame();
    EXPECT_EQ(queued(), (std::vector<int>{3, 6, 9}));
    // A reference to the live data, so the checks further down see each later frame without
    // fetching it again.
    const FrameDebugger::FrameDebuggerData& d = FrameDebugger::FrameDebuggerData::Get();
    ASSERT_EQ(d.lastEvents.size(), 4u);
    EXPECT_EQ(d.lastEvents[0].type, 3);
    EXPECT_EQ(d.lastEvents[0].path, "");
    EXPECT_EQ(d.lastEvents[1].type, kFrameEventProcedural);
    EXPECT_EQ(d.lastEvents[1].path, "Camera");
    EXPECT_EQ(d.lastEvents[1].objectInstanceID, 70);
    EXPECT_EQ(d.lastEvents[3].objectInstanceID, 72);
    EXPECT_EQ(FrameDebugger::GetDrawCallLimit(), 4);

    // The second event selected: the draws after it never reach the queue.
    FrameDebugger::SetDrawCallLimit(2);
    frame();
    // The clear is the first event and the draw of 3 vertices the second, so the draws of 6 and 9
    // are missing. The profile event commands are queued all the same.
    EXPECT_EQ(queued(), std::vector<int>{3});
    EXPECT_EQ(d.lastEventData.eventIndex, 1);
    EXPECT_EQ(d.lastEventData.vertexCount, 3);
    EXPECT_EQ(d.lastEventData.objectInstanceID, 70);
    // Dropped draws are still recorded, so the list keeps its length whatever event is selected.
    EXPECT_EQ(d.lastEvents.size(), 4u);

    // Off: everything runs and nothing is recorded.
    FrameDebugger::SetEnabled(false, -1);
    frame();
    EXPECT_EQ(queued(), (std::vector<int>{3, 6, 9}));
    EXPECT_TRUE(d.lastEvents.empty());
}

TEST(FrameDebuggerShaderProps, TheStagesPreparedValuesGiveOneEntryPerNameWithTheFirstElementAndStage)
{
    GpuProgramParameters params;
    // Both stages share this one description of the parameters; only the property sheets, and so
    // the prepared buffers, differ.
    params.AddVectorParam("_Scale", 0, 1, 0, 1, -1, nullptr);
    params.AddVectorParam("_Colors", 1, 3, 0, 4, -1, nullptr);
    params.AddMatrixParam("_Bones", 2, 2, 0, 4, 4, -1, nullptr);
    params.AddTextureParam("_MainTex", 3, 0, kTexDim2D, nullptr);
    params.UpdateParamBufferSize();
    ShaderPropertySheet vertexValues(kMemShader), fragmentValues(kMemShader);
    const Vector4f colors[3] = {Vector4f(1, 2, 3, 4), Vector4f(5, 6, 7, 8), Vector4f(9, 9, 9, 9)};
    // Three elements go in, but the entry is expected to hold only the first, 1 to 4.
    vertexValues.SetArrayProperty(Prismel::FastPropertyName("_Colors"), ShaderPropertySheet::kPropertyVector, colors, sizeof(Vector4f), 3);
    Matrix4x4f bones[2];
    for (int i = 0; i < 16; ++i)
    {
        // Element 15 is 15 in the first matrix and 100 in the second, so the check below tells
        // which one was taken.
        bones[0][i] = static_cast<float>(i);
        bones[1][i] = 100.0f;
    }
    vertexValues.SetArrayProperty(Prismel::FastPropertyName("_Bones"), ShaderPropertySheet::kPropertyMatrix, bones, sizeof(Matrix4x4f), 2);
    vertexValues.SetFloat(Prismel::FastPropertyName("_Scale"), 0.5f);
    vertexValues.SetTextureWithNoAuxiliaryProperties(Prismel::FastPropertyName("_MainTex"), TextureID(4242), kTexDim2D);
    // Differs from the vertex value 0.5, so the result shows that the first stage to report a name
    // keeps its value.
    fragmentValues.SetFloat(Prismel::FastPropertyName("_Scale"), 7.0f);
    dynamic_array<uint8_t> vertexBuffer(kMemTempAlloc), fragmentBuffer(kMemTempAlloc);
    // Packs the sheet's values into a byte buffer, which SetNextShaderProps can read only together
    // with the same params.
    params.PrepareValues(&vertexValues, nullptr, vertexBuffer);
    params.PrepareValues(&fragmentValues, nullptr, fragmentBuffer);

    FrameDebugger::SetEnabled(true, 1);
    FrameDebugger::SetDrawCallLimit(1);
    FrameDebugger::EnterGameViewRendering();
    // Properties are gathered for the event added next, so both stages have to be reported before
    // AddNewEvent.
    FrameDebugger::SetNextShaderProps(kShaderVertex, &params, vertexBuffer.data());
    FrameDebugger::SetNextShaderProps(kShaderFragment, &params, fragmentBuffer.data());
    FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
    // After the selected event nothing is recorded, not even the reset.
    FrameDebugger::SetNextShaderProps(kShaderVertex, nullptr, nullptr);
    // Looks at eventData, the record of the frame in progress, and therefore before
    // LeaveGameViewRendering.
    const FrameDebugger::ShaderProperties& p = FrameDebugger::FrameDebuggerData::Get().eventData.shaderProperties;
    ASSERT_EQ(p.floats.size(), 1u);
    EXPECT_STREQ(p.floats[0].name.GetName(), "_Scale");
    EXPECT_EQ(p.floats[0].shaderTypeMask, 6u);
    EXPECT_EQ(p.floats[0].value, 0.5f);
    ASSERT_EQ(p.vectors.size(), 1u);
    EXPECT_EQ(p.vectors[0].value.x, 1.0f);
    EXPECT_EQ(p.vectors[0].value.w, 4.0f);
    ASSERT_EQ(p.matrices.size(), 1u);
    EXPECT_EQ(p.matrices[0].value[15], 15.0f);
    ASSERT_EQ(p.textures.size(), 1u);
    EXPECT_EQ(p.textures[0].value.m_ID, 4242u);
    // The ID 4242 was made up for this test and has no texture object behind it to give a name.
    EXPECT_STREQ(p.textures[0].textureName.GetName(), "<none>");
    // The fragment sheet never set _MainTex, yet both stage bits are there: the stage counts
    // because its params list the texture.
    EXPECT_EQ(p.textures[0].shaderTypeMask, 6u);
    FrameDebugger::LeaveGameViewRendering();
    FrameDebugger::SetEnabled(false, -1);
}

namespace
{
    // Needs real objects, since the details look the mesh up by instance ID. It works without a
    // connection by building the message directly.
    class FrameDebuggerMeshTest : public testing::Test
    {
    protected:
        // Runs once before the first test of the suite, so the object system is not started again
        // for each test.
        static void SetUpTestSuite()
        {
            Thread::SetMainThreadID();
            StartObjectSystemForTests();
        }
        void TearDown() override
        {
            FrameDebugger::SetEnabled(false, -1);
            // A test that destroys the mesh itself sets the pointer to null, which keeps it from
            // being destroyed twice.
            if (mesh != nullptr)
                DestroySingleObject(mesh);
        }
        // The mesh block at the end of the details of a frame whose selected
        // event drew the mesh.
        std::string MeshBlock(int meshInstanceID)
        {
            // The 24 bytes cut off below come from 4 for the length and 14 characters, padded from
            // 18 to 20, plus 4 for the count.
            const std::string all = Details(meshInstanceID);
            // What comes before the block is the same for any mesh; with no
            // mesh the block is the 24 bytes of "<NotAvailable>", align, 0.
            const size_t prefix = Details(0).size() - 24;
            // A message shorter than the prefix gives an empty string and a failed comparison,
            // where substr would throw.
            return all.size() < prefix ? std::string() : all.substr(prefix);
        }
        std::string Details(int meshInstanceID)
        {
            FrameDebugger::SetEnabled(true, 1);
            // The frame has a single event, and a limit of 1 selects it, so its mesh is the one
            // described.
            FrameDebugger::SetDrawCallLimit(1);
            FrameDebugger::EnterGameViewRendering();
            FrameDebugger::SetNextEventInfo(1, meshInstanceID, 0);
            FrameDebugger::AddNewEvent(kFrameEventMeshDraw);
            FrameDebugger::LeaveGameViewRendering();
            dynamic_array<uint8_t> bytes;
            FrameDebugger::BuildFrameEventDataMessage(bytes);
            return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        Mesh* mesh = nullptr;
    };
}

TEST_F(FrameDebuggerMeshTest, AReadableMeshSendsItsPositionsAndIndicesAndOthersOnlyTheirName)
{
    mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetName("Tri");
    const Vector3f points[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 2, 3)};
    mesh->SetVertices(points, 3);
    const uint16_t indices[3] = {0, 1, 2};
    mesh->SetIndexBuffer(indices, 3);
    // The submesh is filled in by hand: its index count and topology are sent ahead of the
    // indices.
    dynamic_array<SubMesh>& subMeshes = mesh->GetWritableSubMeshes();
    subMeshes.resize_initialized(1);
    subMeshes[0].indexCount = 3;
    subMeshes[0].vertexCount = 3;
    mesh->SetReadableAndKeepFlags(true, true, true);
    Bytes readable;
    // The padded name, three positions of three floats, then one submesh with its 3 indices and
    // its topology.
    readable.S("Tri").A().I(3).F(0).F(0).F(0).F(1).F(0).F(0).F(0).F(2).F(3).U(1).U(3).U(subMeshes[0].topology);
    // The indices 0, 1 and 2 as 16-bit values, low byte first.
    readable.B(0).B(0).B(1).B(0).B(2).B(0);
    EXPECT_EQ(MeshBlock(mesh->GetInstanceID()), readable.b);

    // The positions are still in the mesh, but once it is not readable the block stops after the
    // name and a count of 0.
    mesh->SetReadableAndKeepFlags(false, true, true);
    EXPECT_EQ(MeshBlock(mesh->GetInstanceID()), Bytes().S("Tri").A().I(0).b);

    // Gone between capture and sending: looked up again, not available.
    const int id = mesh->GetInstanceID();
    // The ID was copied first because the pointer can't be used after this. The details find no
    // object under it and report the mesh as not available.
    DestroySingleObject(mesh);
    mesh = nullptr;
    EXPECT_EQ(MeshBlock(id), Bytes().S("<NotAvailable>").A().I(0).b);
}

TEST(FrameDebuggerShaderProps, TheKeywordsReadAsTheirNamesInKeywordOrder)
{
    FrameDebugger::FrameDebuggerEventData data;
    EXPECT_EQ(data.ShaderKeywordsToString(), "");
    // B is created before A but enabled after it, so the expected text follows neither the
    // alphabet nor the order of enabling. The names are joined by one space, with none at the end.
    const ShaderKeyword second = keywords::Create("FRAME_DEBUGGER_TEST_B");
    const ShaderKeyword first = keywords::Create("FRAME_DEBUGGER_TEST_A");
    data.keywords.Enable(first);
    data.keywords.Enable(second);
    // Ids in the order the names were made.
    EXPECT_EQ(data.ShaderKeywordsToString(), "FRAME_DEBUGGER_TEST_B FRAME_DEBUGGER_TEST_A");
}
