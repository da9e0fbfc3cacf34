#pragma once
// The managed runtime for the fuzz targets that need it: started once per
// process as the benchmarks start it (Testing/ManagedBenchRuntime.h: the
// build's assemblies in a folder of the target's own, removed at exit, every
// native call registered as the player does, a script manager with the
// engine assembly and the test scripts). A target calls it from its
// LLVMFuzzerInitialize; the source defines KORVI_MANAGED_BUILD_DIR.
#include <vector>
#include "Testing/ManagedBenchRuntime.h"

inline MonoManager& FuzzStartManagedRuntimeOnce(const char* folderName)
{
    // The folder goes when the process ends, with the static.
    static ManagedBenchRuntime s_Runtime(folderName);
    return *s_Runtime.manager;
}

// libFuzzer's leak check re-runs inputs with its allocation hooks, which the
// runtime's thread states do not survive (and the runtime's own allocations
// are not leaks of the code under test): a target on the runtime turns it off.
inline void FuzzTurnOffLeakCheck(int* argc, char*** argv)
{
    static std::vector<char*> arguments;
    static char noLeakCheck[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(noLeakCheck);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
}
