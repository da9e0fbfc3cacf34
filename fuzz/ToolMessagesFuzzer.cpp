// What a connected tool sends the profiler's and the frame debugger's ends
// of the tools link, straight to their handlers. First byte: which message
// (33, 40, 42, 50, 51, 203 by its value modulo 6); the second: bit 0 the
// sender (served tool or another), bit 1 the frame debugger switched on
// first (this process has no threaded device to enable it); the rest is the
// payload. No handler may read
// past a payload, and none may act on one shorter than its fields.
#include <cstddef>
#include <cstdint>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/MemorySnapshots.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include "Runtime/Profiler/ProfilerConnection.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    class FuzzConnection : public GeneralConnection
    {
    public:
        bool IsServer() const override { return true; }
    };

    // No objects to walk: the request's handling is under test, not the walk.
    void EmptyWalk(ObjectReferences&, int) {}

    void Setup()
    {
        static bool s_Done = false;
        if (s_Done)
            return;
        s_Done = true;
        static FuzzConnection* s_Connection = new FuzzConnection();
        KorviProfiler::Initialize();
        ProfilerConnection::Initialize(*s_Connection);
        FrameDebugger::Initialize(*s_Connection);
        SetObjectReferenceWalk(&EmptyWalk);
        ProfilerConnection::HandleConnectionMessage(1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    Setup();
    if (size < 2)
        return 0;
    const unsigned guid = 1 + (data[1] & 1);
    if (data[1] & 2)
        FrameDebugger::SetEnabled(true, static_cast<int>(guid));
    const void* payload = data + 2;
    const unsigned length = static_cast<unsigned>(size - 2);
    switch (data[0] % 6)
    {
        case 0: ProfilerConnection::EnableProfilerMessage(payload, length, guid); break;
        case 1: ProfilerConnection::GetObjectMemoryProfile(payload, length, guid); break;
        case 2: ProfilerConnection::GetMemorySnapshot(payload, length, guid); break;
        case 3: ProfilerConnection::HandleQueryInstrumentableFunctionsMessage(payload, length, guid); break;
        case 4: ProfilerConnection::HandleQueryFunctionCalleesMessage(payload, length, guid); break;
        default: FrameDebugger::HandleDataFromEditor(payload, length, guid); break;
    }
    // Every input starts from the debugger switched off.
    FrameDebugger::SetEnabled(false, -1);
    return 0;
}
