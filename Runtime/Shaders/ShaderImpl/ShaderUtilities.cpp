/*
 * Sets up and tears down what the shader system shares, and fills the built-in shader values that
 * depend on time and colour space. Start-up creates the memory root first, because the registries
 * and the parser stack are then built with it as the current allocation root. The per-frame path
 * goes from UpdateGlobalShaderProperties, which gathers the times, to WriteGlobalShaderValues,
 * which computes the vectors and stores them in the table it is given. InitPrismel and
 * CleanupPrismel guard the LOD limit with a separate flag.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include <climits>
#include <cmath>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserStateStack.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/RuntimeStatic.h"

void* gPrismelContainer = nullptr;

namespace
{
    bool s_PrismelInitialized = false;
    RuntimeStatic<KorviStr> g_LastParsedShaderName(kMemShader, 16, nullptr, nullptr);
    RegisterRuntimeInitializeAndCleanup s_ShaderUtilitiesCallbacks(ShaderUtilitiesStaticInitialize, ShaderUtilitiesStaticCleanup, 0);

    // The built-in vector numbers of the device's table that are written here.
    enum
    {
        kVecTime = 70, kVecSinTime = 71, kVecCosTime = 72, kVecPiTime = 73, kVecDeltaTime = 74,
        kVecColorSpaceGrey = 84, kVecColorSpaceDouble = 85, kVecColorSpaceLuminance = 86, kVecColorSpaceDielectricSpec = 97
    };

    const float kPiFloat = 3.14159274F;

    // The lower bound also keeps the reciprocals in WriteGlobalShaderValues finite: a delta of 0
    // becomes 0.005, whose reciprocal is 200.
    float ClampDelta(float dt)
    {
        if (dt < 0.005F)
            return 0.005F;
        if (dt > 0.2F)
            return 0.2F;
        return dt;
    }
}

namespace Prismel
{
    int g_GlobalMaximumShaderLOD = INT_MAX;

    void InitPrismel()
    {
        if (s_PrismelInitialized)
            return;
        s_PrismelInitialized = true;
        g_GlobalMaximumShaderLOD = INT_MAX;
    }

    // Clearing the flag lets the next InitPrismel reset the LOD limit. The swap moves the old name
    // into a local, which releases it on return.
    void CleanupPrismel()
    {
        s_PrismelInitialized = false;
        KorviStr empty;
        LastParsedShaderName().swap(empty);
    }

    bool IsPrismelInitialized() { return s_PrismelInitialized; }

    void UpdateGlobalShaderProperties(float time)
    {
        float t = time;
        // These stay 0 without a time manager and are then raised to 0.005 by the clamp.
        float dt = 0.0F, sdt = 0.0F;
        TimeManager* timeManager = GetTimeManagerPtr();
        if (timeManager != nullptr)
        {
            if (t < 0.0F)
                t = static_cast<float>(timeManager->GetTimeSinceLevelLoad());
            dt = timeManager->GetDeltaTime();
            sdt = timeManager->GetSmoothDeltaTime();
        }
        else if (t < 0.0F)
            t = 0.0F;
        // Without a device there is no table to fill, so the call has no effect.
        if (IsGfxDevice())
            WriteGlobalShaderValues(t, dt, sdt, GetGfxDevice().GetBuiltinParamValues().vectors);
    }

    // The table must reach at least index 97, the highest one written here.
    void WriteGlobalShaderValues(float t, float dt, float sdt, Vector4f* v)
    {
        dt = ClampDelta(dt);
        sdt = ClampDelta(sdt);
        // For t = 2 this is (0.1, 2, 4, 6).
        v[kVecTime] = Vector4f(t * 0.05F, t, t + t, 3.0F * t);
        v[kVecSinTime] = Vector4f(std::sin(t * 0.125F), std::sin(t * 0.25F), std::sin(t * 0.5F), std::sin(t));
        v[kVecCosTime] = Vector4f(std::cos(t * 0.125F), std::cos(t * 0.25F), std::cos(t * 0.5F), std::cos(t));
        // For t of zero or more each part wraps into 0 up to pi: t = 2 gives about (2, 0.858,
        // 2.858, 1.717).
        v[kVecPiTime] = Vector4f(std::fmod(t, kPiFloat), std::fmod(2.0F * t, kPiFloat), std::fmod(3.0F * t, kPiFloat), std::fmod(4.0F * t, kPiFloat));
        v[kVecDeltaTime] = Vector4f(dt, 1.0F / dt, sdt, 1.0F / sdt);

        const float grey = GammaToActiveColorSpace(0.5F);
        // Only the colour parts are converted; the last part stays 0.5 in both colour spaces.
        v[kVecColorSpaceGrey] = Vector4f(grey, grey, grey, 0.5F);
        const float twice = GammaToActiveColorSpace(2.0F);
        v[kVecColorSpaceDouble] = Vector4f(twice, twice, twice, 2.0F);
        const float dielectric = GammaToActiveColorSpace(0.220916301F);
        // The last part is what remains after the converted value, so it differs by colour space:
        // without conversion it is about 0.779.
        v[kVecColorSpaceDielectricSpec] = Vector4f(dielectric, dielectric, dielectric, 1.0F - dielectric);
        // The last part tells a shader which set it got: 1 for linear, 0 otherwise.
        if (GetActiveColorSpace() == 1)
            v[kVecColorSpaceLuminance] = Vector4f(GammaToLinearSpace(0.22F), GammaToLinearSpace(0.707F), GammaToLinearSpace(0.071F), 1.0F);
        else
            v[kVecColorSpaceLuminance] = Vector4f(0.22F, 0.707F, 0.071F, 0.0F);
    }
}

float GammaToActiveColorSpace(float value)
{
    return GetActiveColorSpace() == 1 ? GammaToLinearSpace(value) : value;
}

KorviStr& LastParsedShaderName()
{
    return *g_LastParsedShaderName;
}

// The root must exist before the registries, since tag registration makes gPrismelContainer the
// current root whenever it adds a name.
void ShaderUtilitiesStaticInitialize(void*)
{
    // The root is a 4-byte block of its own; making it pushes it, so pop at once.
    gPrismelContainer = new (kMemShader, 16, "Prismel", "", __FILE__, __LINE__) int(0);
    pop_allocation_root();
    AutoScopeRoot root(gPrismelContainer);
    keywords::Initialize();
    shadertag::Initialize();
    Prismel::CreateParserStateStack();
}

void ShaderUtilitiesStaticCleanup(void*)
{
    Prismel::DestroyParserStateStack();
    keywords::Cleanup();
    shadertag::Cleanup();
    // The root block goes last, after the owners of the memory allocated under it.
    if (gPrismelContainer != nullptr)
    {
        free_alloc_internal(gPrismelContainer, kMemShader);
        gPrismelContainer = nullptr;
    }
}

bool IsNullGfxDeviceCurrent()
{
    // The device is asked for its renderer only once it is known to exist.
    return IsGfxDevice() && GetGfxDevice().GetRenderer() == kGfxRendererNull;
}
