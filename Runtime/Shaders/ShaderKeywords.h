#pragma once
// The shader keyword registry: every keyword name gets a small id for the
// run (ids 0-255, in order of registration; the first 29 are built in), so
// that enabled keywords form a ShaderKeywordSet. Converts between sets and
// the space-separated keyword strings that stored objects keep.
//
// The registry exists between Initialize (the shader system's start-up) and
// Cleanup; GetKeywordName creates it when absent. One lock: the loading
// thread may register while the main thread registers and looks up; names
// returned stay valid until Cleanup.
#include <string>
#include <vector>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

namespace keywords
{
    enum
    {
        kBuiltinKeywordCount = 29,
        kFogLinear = 17, kFogExp = 18, kFogExp2 = 19,
        kShadowsScreen = 6,
        kLightmapOff = 11, kLightmapOn = 12, kDirLightmapCombined = 13, kDirLightmapSeparate = 14,
        kDynamicLightmapOff = 15, kDynamicLightmapOn = 16,
        kLODFadePercentage = 24, kLODFadeCrossfade = 25
    };

    void Initialize();
    void Cleanup();
    // The id of the name (case-sensitive), registering it when new. Past 256
    // names a new one is refused with an error (logged once per text) and 255
    // is returned.
    ShaderKeyword Create(const char* name);
    // "" for an id no name has.
    const char* GetKeywordName(int id);
    int GetTotalKeywordCount();

    // Splits at spaces (empty names skipped), registering each name.
    void StringToKeywordSet(const KorviStr& text, ShaderKeywordSet& set);
    void StringToKeywordSet(const char* text, size_t length, ShaderKeywordSet& set);
    // Names of the set, sorted by name.
    void KeywordSetToKeywordNames(const ShaderKeywordSet& set, std::vector<std::string>& names);
    void KeywordSetToString(const ShaderKeywordSet& set, KorviStr& text);
    // A sorted copy joined with single spaces.
    void KeywordNamesToString(const std::vector<std::string>& names, KorviStr& text);
    void KeywordNamesToString(const std::vector<KorviStr>& names, KorviStr& text);
}
