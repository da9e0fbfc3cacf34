#pragma once
// Writes one seed of a fuzz target, <folder>/<Target>_seeds/<name>, where
// the folder is what KORVI_FUZZ_SEED_DIR names (the repository's fuzz
// folder): an optional prefix (a target's mode bytes), then the bytes. For
// the disabled tests that turn a reproduction made by code into a seed
// (run with --gtest_also_run_disabled_tests). Test code only.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

inline testing::AssertionResult WriteFuzzSeed(const char* target, const char* name, const void* bytes, size_t size,
                                              const void* prefix = nullptr, size_t prefixSize = 0)
{
    const char* folder = getenv("KORVI_FUZZ_SEED_DIR");
    if (folder == nullptr)
        return testing::AssertionFailure() << "KORVI_FUZZ_SEED_DIR names no folder";
    const std::string path = std::string(folder) + "/" + target + "_seeds/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return testing::AssertionFailure() << "cannot write " << path;
    const bool written = (prefixSize == 0 || fwrite(prefix, 1, prefixSize, f) == prefixSize) && fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && written ? testing::AssertionSuccess() : testing::AssertionFailure() << "cannot write " << path;
}
