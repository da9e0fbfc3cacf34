// The log path: a suppressed repeating message (the cost callers pay for
// logging the same thing every frame) against the whole path with the
// console line vetoed by a handler.
#include <benchmark/benchmark.h>
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    bool Veto(LogType, const char*, va_list) { return false; }

    void SetUpLog()
    {
        static bool s_Done = false;
        if (!s_Done)
        {
            RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
            s_Done = true;
        }
        SetLogEntryHandler(Veto);
    }
}

static void BM_LogRepeatingSuppressed(benchmark::State& state)
{
    SetUpLog();
    ClearRepeatingLogMessageState();
    // A set holding as many other messages as the argument.
    for (int i = 0; i < state.range(0); i++)
        LogRepeatingStringWithFlags("The referenced script on this Behaviour is missing!", kScriptingWarning, i + 1);
    for (auto _ : state)
        LogRepeatingStringWithFlags("The referenced script on this Behaviour is missing!", kScriptingWarning, 1);
    ClearRepeatingLogMessageState();
}
BENCHMARK(BM_LogRepeatingSuppressed)->Arg(1)->Arg(1000);

static void BM_LogErrorVetoed(benchmark::State& state)
{
    SetUpLog();
    for (auto _ : state)
        DebugStringToFile("The referenced script on this Behaviour is missing!", 0, "Runtime/Mono/DozuZerorarod.cpp", 1234, kScriptingWarning);
}
BENCHMARK(BM_LogErrorVetoed);

static void BM_LogPlainVetoed(benchmark::State& state)
{
    SetUpLog();
    for (auto _ : state)
        DebugStringToFile("Loaded scene", 0, "", 0, kLog);
}
BENCHMARK(BM_LogPlainVetoed);
