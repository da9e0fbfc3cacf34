#pragma once
// Shader tag names and values as small integers. One registry, compared
// without regard to letter case, shares its id space between names and
// values; ids follow registration order and the first thirteen are fixed.
// The registry exists between Initialize and Cleanup (the shader system's
// start-up). Safe for the loading thread registering while the main thread
// registers and looks up (one lock).
namespace shadertag
{
    enum ShaderTagID
    {
        kLightMode = 0,
        kShadowCaster = 1,
        kShadowCollector = 2,
        kVertex = 3,
        kVertexLM = 4,
        kVertexLMRGBM = 5,
        kTrue = 6,
        kQueue = 7,
        kRequireOptions = 8,
        kForceNoShadowCasting = 9,
        kIgnoreProjector = 10,
        kShadowSupport = 11,
        kPassFlags = 12,
        kFixedTagCount = 13
    };

    void Initialize();
    void Cleanup();
    // The id of the name, registering it when new.
    int GetShaderTagID(const char* name);
    // The first name with that id in the registry's order; "<unknown tag>" when none.
    const char* GetShaderTagName(int id);
    int GetShaderTagCount();
}
