// The fuzzer's entry points for the one fuzz program: the target is the one
// the program's own name names (fuzz/<Name>Fuzzer links to it), chosen once,
// before the fuzzer reads its first input; every input then goes to it.
#include "fuzz/FuzzTargets.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    const KorviFuzzTarget* s_Target = nullptr;

    const KorviFuzzTarget* FindTarget(const char* programPath)
    {
        const char* slash = programPath != nullptr ? strrchr(programPath, '/') : nullptr;
        const char* name = slash != nullptr ? slash + 1 : programPath;
        if (name == nullptr)
            return nullptr;
        for (size_t i = 0; i < kKorviFuzzTargetCount; i++)
            if (strcmp(kKorviFuzzTargets[i].name, name) == 0)
                return &kKorviFuzzTargets[i];
        return nullptr;
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    s_Target = FindTarget(*argc > 0 ? (*argv)[0] : nullptr);
    if (s_Target == nullptr)
    {
        fprintf(stderr, "%s: no fuzz target has this name; start it as one of:\n", *argc > 0 ? (*argv)[0] : "KorviFuzz");
        for (size_t i = 0; i < kKorviFuzzTargetCount; i++)
            fprintf(stderr, "  %s\n", kKorviFuzzTargets[i].name);
        exit(2);
    }
    return s_Target->initialize != nullptr ? s_Target->initialize(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return s_Target->testOneInput(data, size);
}
