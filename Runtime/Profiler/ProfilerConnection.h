#pragma once
// The profiler's end of the tools link: a connected tool switches profiling
// on and off and chooses the mode (33), receives every finalised frame (32),
// and asks for an object memory profile (40 -> 41), a memory snapshot
// (42 -> 43) and the instrumentation queries (50, 51 -> 52). It serves one
// tool at a time: the latest connection, or the latest that asked to enable
// profiling; profile and snapshot requests of any other are ignored.
//
// Only development builds have the tools link, so only they have this.
//
// Threads: main thread only (the link's poll runs the handlers; frames are
// finalised at the main thread's frame end).
#include <cstdint>
#include "Runtime/Profiler/ProfilerStats.h"

class GeneralConnection;
class ProfilerFrameData;

class ProfilerConnection
{
public:
    enum MessageID
    {
        kProfileDataMessage = 32,
        kProfileEnableMessage = 33,
        kObjectMemoryProfileSnapshot = 40,
        kObjectMemoryProfileDataMessage = 41,
        kMemorySnapshotRequest = 42,
        kMemorySnapshotDataMessage = 43,
        kProfileQueryInstrumentableFunctions = 50,
        kProfileQueryFunctionCallees = 51,
        kProfileFunctionsDataMessage = 52,
        kProfileBeginInstrumentFunction = 53,
        kProfileEndInstrumentFunction = 54,
        kProfileSetAutoInstrumentedAssemblies = 55,
        kProfileCaptureHeapshotMessage = 202,
    };

    // Over the player connection (nothing when the build has none), or over
    // the connection given (tests).
    static void Initialize();
    static void Initialize(GeneralConnection& connection);
    static void Cleanup();
    static ProfilerConnection* Get() { return ms_Instance; }

    static void HandleConnectionMessage(unsigned guid);
    static void EnableProfilerMessage(const void* data, unsigned size, unsigned guid);
    static void GetObjectMemoryProfile(const void* data, unsigned size, unsigned guid);
    static void GetMemorySnapshot(const void* data, unsigned size, unsigned guid);
    static void HandleQueryInstrumentableFunctionsMessage(const void* data, unsigned size, unsigned guid);
    static void HandleQueryFunctionCalleesMessage(const void* data, unsigned size, unsigned guid);
    static void HandleBeginInstrumentFunctionMessage(const void*, unsigned, unsigned) {}
    static void HandleEndInstrumentFunctionMessage(const void*, unsigned, unsigned) {}
    static void HandleSetAutoInstrumentedAssembliesMessage(const void*, unsigned, unsigned) {}
    static void HandleCaptureHeapshotMessage(const void*, unsigned, unsigned) {}

    void SendFrameDataToEditor(const ProfilerFrameData& frame);
    unsigned GetEditorGuid() const { return m_EditorGuid; }
    // Frames serialised so far (a frame with nobody to receive it is not).
    int GetSerializedFrameCount() const { return m_SerializedFrames; }

    static const unsigned ms_EditorGuid;

private:
    explicit ProfilerConnection(GeneralConnection& connection) : m_Connection(connection) {}
    bool IsServedEditor(unsigned guid) const { return guid == m_EditorGuid; }
    void SendToEditor(int id, const void* data, unsigned size);

    GeneralConnection& m_Connection;
    unsigned m_EditorGuid = ms_EditorGuid;
    // Kept between frames: a frame's words are built into the same room.
    ProfilerWords m_FrameWords;
    int m_SerializedFrames = 0;

    static ProfilerConnection* ms_Instance;
};
