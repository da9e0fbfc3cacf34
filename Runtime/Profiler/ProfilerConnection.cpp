/*
 * Connects the profiler to a tools connection: messages come in through static handlers, and
 * frames go out through a profiler hook. Initialize creates the one instance, registers the
 * handler table and installs the hook; Cleanup undoes this. The handlers and the hook find their
 * state through that instance and do nothing while there is none. The guid it remembers decides
 * whose requests count and where replies and frames are sent.
 */
#include "Runtime/Profiler/ProfilerConnection.h"
#include <cstring>
#include <vector>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/MemorySnapshots.h"
#include "Runtime/Profiler/ProfilerFrameData.h"

ProfilerConnection* ProfilerConnection::ms_Instance = nullptr;
// Starting value of m_EditorGuid, kept until a connection or an enabling request supplies a real
// guid.
const unsigned ProfilerConnection::ms_EditorGuid = 0xFFFFFFFFu;

namespace
{
    typedef void (*Handler)(const void*, unsigned, unsigned);
    struct HandlerEntry
    {
        int id;
        Handler handler;
    };
    // Initialize and Cleanup both walk this table, so a new row is registered and unregistered
    // without further changes. The handlers with empty bodies are listed too, so their messages
    // are accepted and have no effect.
    const HandlerEntry kHandlers[] = {
        {ProfilerConnection::kProfileEnableMessage, &ProfilerConnection::EnableProfilerMessage},
        {ProfilerConnection::kObjectMemoryProfileSnapshot, &ProfilerConnection::GetObjectMemoryProfile},
        {ProfilerConnection::kMemorySnapshotRequest, &ProfilerConnection::GetMemorySnapshot},
        {ProfilerConnection::kProfileQueryInstrumentableFunctions, &ProfilerConnection::HandleQueryInstrumentableFunctionsMessage},
        {ProfilerConnection::kProfileQueryFunctionCallees, &ProfilerConnection::HandleQueryFunctionCalleesMessage},
        {ProfilerConnection::kProfileBeginInstrumentFunction, &ProfilerConnection::HandleBeginInstrumentFunctionMessage},
        {ProfilerConnection::kProfileEndInstrumentFunction, &ProfilerConnection::HandleEndInstrumentFunctionMessage},
        {ProfilerConnection::kProfileSetAutoInstrumentedAssemblies, &ProfilerConnection::HandleSetAutoInstrumentedAssembliesMessage},
        {ProfilerConnection::kProfileCaptureHeapshotMessage, &ProfilerConnection::HandleCaptureHeapshotMessage},
    };

    // Builds the word byte by byte, low byte first, so the payload needs no alignment: 03 00 00 00
    // gives 3. The caller must have checked that four bytes are there.
    uint32_t ReadWord(const void* data)
    {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }

    void SendFrameThroughConnection(const ProfilerFrameData& frame)
    {
        if (ProfilerConnection* connection = ProfilerConnection::Get())
            connection->SendFrameDataToEditor(frame);
    }
}

void ProfilerConnection::Initialize()
{
    if (PlayerConnection* connection = PlayerConnection::Get())
        Initialize(*connection);
}

void ProfilerConnection::Initialize(GeneralConnection& connection)
{
    // A second call changes nothing, even when it names another connection; Cleanup has to come
    // first.
    if (ms_Instance != nullptr)
        return;
    ms_Instance = new ProfilerConnection(connection);
    connection.RegisterConnectionHandler(&HandleConnectionMessage);
    for (const HandlerEntry& entry : kHandlers)
        connection.RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(entry.id), entry.handler);
    // The hooks are set as a whole, so the current ones are read and only sendFrame is replaced;
    // the others keep their values.
    ProfilerHooks hooks = KorviProfiler::GetHooks();
    hooks.sendFrame = &SendFrameThroughConnection;
    KorviProfiler::SetHooks(hooks);
}

void ProfilerConnection::Cleanup()
{
    if (ms_Instance == nullptr)
        return;
    ProfilerHooks hooks = KorviProfiler::GetHooks();
    // A sendFrame hook that someone else has installed since then is left alone.
    if (hooks.sendFrame == &SendFrameThroughConnection)
    {
        hooks.sendFrame = nullptr;
        KorviProfiler::SetHooks(hooks);
    }
    // Fetched before the instance is deleted, because the unregistering below still needs it.
    GeneralConnection& connection = ms_Instance->m_Connection;
    for (const HandlerEntry& entry : kHandlers)
        connection.UnregisterMessageHandler(static_cast<GeneralConnection::MessageID>(entry.id), entry.handler);
    connection.UnregisterConnectionHandler(&HandleConnectionMessage);
    delete ms_Instance;
    ms_Instance = nullptr;
}

void ProfilerConnection::HandleConnectionMessage(unsigned guid)
{
    if (ms_Instance != nullptr)
        ms_Instance->m_EditorGuid = guid;
}

void ProfilerConnection::SendToEditor(int id, const void* data, unsigned size)
{
    m_Connection.SendMessage(m_EditorGuid, static_cast<GeneralConnection::MessageID>(id), data, size);
}

void ProfilerConnection::EnableProfilerMessage(const void* data, unsigned size, unsigned guid)
{
    // The mode is one word; anything shorter is not a request.
    if (ms_Instance == nullptr || size < 4)
        return;
    const uint32_t mode = ReadWord(data);
    // An enabling request takes over the service before the check below, so it passes from any
    // tool. Mode 3 has bit 1 set and moves the guid to its sender; mode 0 does not, so only the
    // served tool can switch profiling off.
    if ((mode & kModeEnabled) != 0)
        ms_Instance->m_EditorGuid = guid;
    if (!ms_Instance->IsServedEditor(guid))
        return;
    if (KorviProfiler* profiler = KorviProfiler::Get())
    {
        // Taken when the next frame starts.
        profiler->SetRequestedMode(static_cast<ProfilerMode>(mode));
        profiler->SetEnabled((mode & kModeEnabled) != 0);
    }
}

void ProfilerConnection::GetObjectMemoryProfile(const void* data, unsigned size, unsigned guid)
{
    if (ms_Instance == nullptr || !ms_Instance->IsServedEditor(guid))
        return;
    // No payload asks with the flag set; a partial word is not a request.
    if (size != 0 && size < 4)
        return;
    // A missing payload gives 1, a first word of 0 gives 0, and any other word, such as 7, gives
    // 1. Bytes after the first word are ignored.
    const int flag = size == 0 ? 1 : (ReadWord(data) != 0 ? 1 : 0);
    std::vector<int32_t> words;
    ObjectMemoryProfiler::TakeMemorySnapshot(words, flag);
    ms_Instance->SendToEditor(kObjectMemoryProfileDataMessage, words.data(), static_cast<unsigned>(words.size() * sizeof(int32_t)));
}

void ProfilerConnection::GetMemorySnapshot(const void*, unsigned, unsigned guid)
{
    if (ms_Instance == nullptr || !ms_Instance->IsServedEditor(guid))
        return;
    std::vector<uint8_t> bytes;
    MemorySnapshots::CaptureMemorySnapshot(bytes);
    ms_Instance->SendToEditor(kMemorySnapshotDataMessage, bytes.data(), static_cast<unsigned>(bytes.size()));
}

void ProfilerConnection::HandleQueryInstrumentableFunctionsMessage(const void*, unsigned, unsigned guid)
{
    if (ms_Instance == nullptr || !ms_Instance->IsServedEditor(guid))
        return;
    // An empty message is the whole answer: no functions are listed, but the asking tool is not
    // left waiting.
    ms_Instance->SendToEditor(kProfileFunctionsDataMessage, nullptr, 0);
}

// Answers whichever tool asks, but sends the reply to the served one. The connection tests rely on
// this to learn that an earlier message has been handled.
void ProfilerConnection::HandleQueryFunctionCalleesMessage(const void*, unsigned, unsigned)
{
    if (ms_Instance != nullptr)
        ms_Instance->SendToEditor(kProfileFunctionsDataMessage, nullptr, 0);
}

void ProfilerConnection::SendFrameDataToEditor(const ProfilerFrameData& frame)
{
    // Nobody to send to: the frame is not even serialised.
    if (!m_Connection.HasConnections())
        return;
    // Emptied rather than replaced, so the room from earlier frames is used again.
    m_FrameWords.clear();
    KorviProfiler::SerializeFrameData(frame, m_FrameWords);
    m_SerializedFrames++;
    SendToEditor(kProfileDataMessage, m_FrameWords.data(), static_cast<unsigned>(m_FrameWords.size() * sizeof(int32_t)));
}
