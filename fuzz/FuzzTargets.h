#pragma once
// The fuzz targets of the one fuzz program: each target's entry points under
// names of its own, found by the name the program was started under.
#include <cstddef>
#include <cstdint>

struct KorviFuzzTarget
{
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
    // Null when the target needs no set-up before its first input.
    int (*initialize)(int* argc, char*** argv);
};

extern const KorviFuzzTarget kKorviFuzzTargets[];
extern const size_t kKorviFuzzTargetCount;
