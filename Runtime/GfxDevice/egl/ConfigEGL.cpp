/*
 * Picks EGL framebuffer configurations and the GLES version to run with. A ConfigEGL describes a
 * request: ChooseAll lists window configurations for its API, Match tests one, and the find
 * methods return the first match or the closest one after relaxing the request. SelectGLESVersion
 * sends API candidates through the same search. Attributes the driver rejected and the ES 3.1
 * probe results sit in file-level state without a lock, shared by all displays until
 * ResetConfigEGLProbeState. The display must be initialised before any search.
 */
#include "Runtime/GfxDevice/egl/ConfigEGL.h"
#include <cstdio>
#include <cstring>
#include <vector>
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Utilities/LogAssert.h"

#ifndef EGL_DEPTH_ENCODING_NV
// Fallbacks for EGL headers without these names. A driver that does not know such an attribute
// answers EGL_BAD_ATTRIBUTE, and GetConfigAttrib then uses its default.
#define EGL_DEPTH_ENCODING_NV 0x30E2
#define EGL_DEPTH_ENCODING_NONLINEAR_NV 0x30E3
#endif
#ifndef EGL_COVERAGE_SAMPLES_NV
#define EGL_COVERAGE_SAMPLES_NV 0x30E1
#endif
#ifndef EGL_FRAMEBUFFER_TARGET_ANDROID
#define EGL_FRAMEBUFFER_TARGET_ANDROID 0x3147
#endif

namespace
{
    // A visual type some drivers give their off-screen-only configurations.
    const int kUnusableNativeVisualType = 264;

    // A zero-terminated list. The extra last slot is not written by AddRejected, so the scan in
    // IsRejected ends even when the list is full.
    int s_RejectedAttributes[ConfigEGL::kMaxRejectedAttributes + 1] = {};
    // The probed flag separates "not asked yet" from "asked and refused".
    bool s_ES31Probed = false;
    bool s_ES31Supported = false;
    bool s_AEPProbed = false;
    bool s_AEPSupported = false;

    bool IsRejected(int attribute)
    {
        for (int i = 0; s_RejectedAttributes[i] != 0; i++)
            if (s_RejectedAttributes[i] == attribute)
                return true;
        return false;
    }

    // When the list is full the attribute is dropped, and later reads simply ask the driver again.
    // Duplicates do not arise, because GetConfigAttrib tests IsRejected first.
    void AddRejected(int attribute)
    {
        for (int i = 0; i < ConfigEGL::kMaxRejectedAttributes; i++)
        {
            if (s_RejectedAttributes[i] == 0)
            {
                s_RejectedAttributes[i] = attribute;
                return;
            }
        }
    }

    // Writes five values, two pairs and the terminator, so the array needs at least that many. The
    // ES 3.x requests share one renderable bit; ProbeES31 tells 3.1 apart later. An unspecified
    // API asks for ES 2.
    void FillApiAttributes(GLApi api, EGLint* attributes)
    {
        int renderable = EGL_OPENGL_ES2_BIT;
        switch (api)
        {
            case kGLApiES1: renderable = EGL_OPENGL_ES_BIT; break;
            case kGLApiES3: case kGLApiES31: case kGLApiES31AEP: renderable = EGL_OPENGL_ES3_BIT_KHR; break;
            default: break;
        }
        attributes[0] = EGL_RENDERABLE_TYPE;
        attributes[1] = renderable;
        attributes[2] = EGL_SURFACE_TYPE;
        attributes[3] = EGL_WINDOW_BIT;
        attributes[4] = EGL_NONE;
    }

    const char* const kExtensionPackName = "GL_ANDROID_extension_pack_es31a";

    // Makes the probe context current without a surface, reads its GL
    // extension list and puts back what was current.
    bool ProbeExtensionPack(EGLDisplay display, EGLContext context)
    {
        EGLApi& egl = GetEGLApi();
        // The caller may have a context in use, so the whole current binding is saved before the
        // probe replaces it.
        const EGLDisplay previousDisplay = egl.GetCurrentDisplay();
        const EGLSurface previousDraw = egl.GetCurrentSurface(EGL_DRAW);
        const EGLSurface previousRead = egl.GetCurrentSurface(EGL_READ);
        const EGLContext previousContext = egl.GetCurrentContext();
        // Binding without surfaces needs driver support; a refusal counts as not having the
        // extension pack.
        if (egl.MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE)
        {
            // Takes the error off so that a later check does not report it.
            egl.GetError();
            return false;
        }
        typedef const unsigned char* (*GetStringFunc)(unsigned int);
        GetStringFunc getString = reinterpret_cast<GetStringFunc>(egl.GetProcAddress("glGetString"));
        const unsigned kGLExtensions = 0x1F03;
        // A missing glGetString or a null result becomes a null list, which ExtensionListHas
        // answers with false.
        const char* extensions = getString != nullptr ? reinterpret_cast<const char*>(getString(kGLExtensions)) : nullptr;
        const bool found = ExtensionListHas(extensions, kExtensionPackName);
        // With no earlier context the saved display may be EGL_NO_DISPLAY, so the release goes
        // through the probe's display. Either way the probe context stops being current before
        // ProbeES31 destroys it.
        if (previousContext != EGL_NO_CONTEXT)
            egl.MakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
        else
            egl.MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return found;
    }

    // Creates a real 3.1 context, since the renderable bit says no more than ES 3. The first
    // configuration to get here decides, and its answer is reused for later configurations and
    // displays.
    bool ProbeES31(EGLDisplay display, EGLConfig config, GLApi api)
    {
        (void)api;
        if (s_ES31Probed)
            return s_ES31Supported;
        printf_console("[EGL] Checking ES 3.1 support...\n");
        // Set before the attempt, so that a failure is remembered as well and the context is not
        // tried again for each configuration.
        s_ES31Probed = true;
        EGLApi& egl = GetEGLApi();
        const EGLint attributes[] = { EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_MINOR_VERSION_KHR, 1, EGL_NONE };
        EGLContext context = egl.CreateContext(display, config, EGL_NO_CONTEXT, attributes);
        // A context returned together with an error also counts as a failure and is destroyed.
        if (context == EGL_NO_CONTEXT || egl.GetError() != EGL_SUCCESS)
        {
            if (context != EGL_NO_CONTEXT)
                egl.DestroyContext(display, context);
            printf_console("[EGL] ES3.1 not supported\n");
            return false;
        }
        s_ES31Supported = true;
        // The extension pack is a GL extension: the probe context itself says
        // whether it has it, rather than taking ES 3.1 for the pack.
        s_AEPProbed = true;
        s_AEPSupported = ProbeExtensionPack(display, context);
        egl.DestroyContext(display, context);
        printf_console("[EGL] ES 3.1 support detected\n");
        return true;
    }

    const char* ApiName(GLApi api)
    {
        switch (api)
        {
            case kGLApiES2: return "ES 2.0";
            case kGLApiES3: return "ES 3.0";
            case kGLApiES31: return "ES 3.1";
            case kGLApiES31AEP: return "ES 3.1+AEP";
            default: return "ES-Unknown";
        }
    }

    // Scratch space for configuration lists: small lists stay on the stack.
    class ConfigList
    {
    public:
        explicit ConfigList(int count)
        {
            if (count > kInline)
            {
                m_Heap.resize(count);
                m_Data = m_Heap.data();
            }
            else
                m_Data = m_Inline;
        }
        EGLConfig* data() { return m_Data; }
    private:
        // A 2000-byte budget: 250 handles with 8-byte pointers, 500 with 4-byte ones.
        enum { kInline = 2000 / sizeof(EGLConfig) };
        EGLConfig m_Inline[kInline];
        std::vector<EGLConfig> m_Heap;
        // Points into this same object for small lists, so a copied ConfigList would still refer
        // to the source's storage.
        EGLConfig* m_Data;
    };
}

// Makes the next queries ask the driver again for rejected attributes, ES 3.1 and the extension
// pack.
void ResetConfigEGLProbeState()
{
    std::memset(s_RejectedAttributes, 0, sizeof(s_RejectedAttributes));
    s_ES31Probed = s_ES31Supported = s_AEPProbed = s_AEPSupported = false;
}

// A depth outside the listed cases is stored but leaves the channel sizes as they were. For
// kBppAny the zero sizes are not compared, as Match returns before the colour test.
void ConfigEGL::SetBpp(int bpp)
{
    m_Bpp = bpp;
    switch (bpp)
    {
        case kBpp16: m_Red = 5; m_Green = 6; m_Blue = 5; m_Alpha = 0; break;
        case kBpp24: m_Red = 8; m_Green = 8; m_Blue = 8; m_Alpha = 0; break;
        case kBpp32: m_Red = 8; m_Green = 8; m_Blue = 8; m_Alpha = 8; break;
        case kBppAny: m_Red = m_Green = m_Blue = m_Alpha = 0; break;
        default: break;
    }
}

// Returns the default on any failure. An attribute the driver does not know is remembered and no
// longer queried, which keeps scans over many configurations quiet; other errors are logged each
// time.
int ConfigEGL::GetConfigAttrib(EGLDisplay display, EGLConfig config, int attribute, int defaultValue)
{
    if (IsRejected(attribute))
        return defaultValue;
    EGLApi& egl = GetEGLApi();
    EGLint value = defaultValue;
    egl.GetConfigAttrib(display, config, attribute, &value);
    const EGLint error = egl.GetError();
    if (error == EGL_SUCCESS)
        return value;
    if (error == EGL_BAD_ATTRIBUTE)
        AddRejected(attribute);
    else
        PrintEGLError("eglGetConfigAttrib()", __FILE__, __LINE__, error);
    return defaultValue;
}

// Overwrites the sizes with what the configuration really has, 0 where the driver has no answer.
// The API is left alone, so the caller supplies it.
void ConfigEGL::SetFromEGLConfig(EGLConfig config)
{
    m_Bpp = GetConfigAttrib(m_EGLDisplay, config, EGL_BUFFER_SIZE, 0);
    m_Red = GetConfigAttrib(m_EGLDisplay, config, EGL_RED_SIZE, 0);
    m_Green = GetConfigAttrib(m_EGLDisplay, config, EGL_GREEN_SIZE, 0);
    m_Blue = GetConfigAttrib(m_EGLDisplay, config, EGL_BLUE_SIZE, 0);
    m_Alpha = GetConfigAttrib(m_EGLDisplay, config, EGL_ALPHA_SIZE, 0);
    m_Depth = GetConfigAttrib(m_EGLDisplay, config, EGL_DEPTH_SIZE, 0);
    m_Stencil = GetConfigAttrib(m_EGLDisplay, config, EGL_STENCIL_SIZE, 0);
    m_Samples = GetConfigAttrib(m_EGLDisplay, config, EGL_SAMPLES, 0);
    m_NonLinearDepth = GetConfigAttrib(m_EGLDisplay, config, EGL_DEPTH_ENCODING_NV, 0) == EGL_DEPTH_ENCODING_NONLINEAR_NV;
    m_CoverageSamples = GetConfigAttrib(m_EGLDisplay, config, EGL_COVERAGE_SAMPLES_NV, 0);
    m_FramebufferTarget = GetConfigAttrib(m_EGLDisplay, config, EGL_FRAMEBUFFER_TARGET_ANDROID, 0);
    m_EGLConfig = config;
    // A 32-bit buffer without alpha counts as 24, so Describe prints RGB24 888 and a closest
    // search starting from it tries 24 first.
    if (m_Bpp == kBpp32 && m_Alpha == 0)
        m_Bpp = kBpp24;
}

// Depth, stencil and samples are minimums, while colour channels must be equal: a request for 565
// with depth 16 accepts 565 with depth 24 but refuses 8888.
bool ConfigEGL::Match(EGLConfig config) const
{
    if (config == nullptr || GetConfigAttrib(m_EGLDisplay, config, EGL_NATIVE_VISUAL_TYPE, 0) == kUnusableNativeVisualType)
        return false;
    if (m_GLApi != kGLApiUnspecified)
    {
        const int renderable = GetConfigAttrib(m_EGLDisplay, config, EGL_RENDERABLE_TYPE, 0);
        // The >= test below relies on the ES 3.1 values following kGLApiES3 in the enum.
        int needed = EGL_OPENGL_ES2_BIT;
        if (m_GLApi == kGLApiES1)
            needed = EGL_OPENGL_ES_BIT;
        else if (m_GLApi >= kGLApiES3)
            needed = EGL_OPENGL_ES3_BIT_KHR;
        if ((renderable & needed) == 0)
            return false;
        // Comes after the renderable test, so a probe context is not created on a configuration
        // that lacks ES 3.
        if ((m_GLApi == kGLApiES31 || m_GLApi == kGLApiES31AEP) && !ProbeES31(m_EGLDisplay, config, m_GLApi))
            return false;
        // s_AEPSupported is filled in by ProbeES31, so this test has to follow that call.
        if (m_GLApi == kGLApiES31AEP && !s_AEPSupported)
            return false;
    }
    if (GetConfigAttrib(m_EGLDisplay, config, EGL_DEPTH_SIZE, 0) < m_Depth)
        return false;
    if (GetConfigAttrib(m_EGLDisplay, config, EGL_STENCIL_SIZE, 0) < m_Stencil)
        return false;
    const int samples = GetConfigAttrib(m_EGLDisplay, config, EGL_SAMPLES, 0);
    // One is taken off the coverage count before the larger value is used: 2 samples with coverage
    // 5 gives max(2, 4) = 4 and meets a request for 4. Without the attribute this is -1 and the
    // plain samples decide.
    const int coverage = GetConfigAttrib(m_EGLDisplay, config, EGL_COVERAGE_SAMPLES_NV, 0) - 1;
    if ((samples > coverage ? samples : coverage) < m_Samples)
        return false;
    if (m_NonLinearDepth && GetConfigAttrib(m_EGLDisplay, config, EGL_DEPTH_ENCODING_NV, 0) != EGL_DEPTH_ENCODING_NONLINEAR_NV)
        return false;
    if (m_Bpp == kBppAny)
        return true;
    return GetConfigAttrib(m_EGLDisplay, config, EGL_RED_SIZE, 0) == m_Red
        && GetConfigAttrib(m_EGLDisplay, config, EGL_GREEN_SIZE, 0) == m_Green
        && GetConfigAttrib(m_EGLDisplay, config, EGL_BLUE_SIZE, 0) == m_Blue
        && GetConfigAttrib(m_EGLDisplay, config, EGL_ALPHA_SIZE, 0) == m_Alpha;
}

// out needs room for count entries, since all may match. The driver's order is kept.
int ConfigEGL::FindMatches(const EGLConfig* configs, EGLConfig* out, int count) const
{
    int found = 0;
    for (int i = 0; i < count; i++)
        if (Match(configs[i]))
            out[found++] = configs[i];
    return found;
}

EGLConfig ConfigEGL::FindFirstMatch(const EGLConfig* configs, int count) const
{
    for (int i = 0; i < count; i++)
        if (Match(configs[i]))
            return configs[i];
    return nullptr;
}

bool ConfigEGL::MatchAny(const EGLConfig* configs, int count) const
{
    return FindFirstMatch(configs, count) != nullptr;
}

// Picks the smallest stencil, then the smallest depth, then the fewest samples, and keeps the
// earlier one on a tie. Stencil 0, depth 24, 4 samples beats stencil 8, depth 16, 0 samples,
// because stencil is compared first.
EGLConfig ConfigEGL::FindBestMatch(const EGLConfig* configs, int count) const
{
    if (count <= 0)
        return nullptr;
    ConfigList matches(count);
    const int found = FindMatches(configs, matches.data(), count);
    EGLConfig best = nullptr;
    int bestStencil = 0, bestDepth = 0, bestSamples = 0;
    for (int i = 0; i < found; i++)
    {
        EGLConfig c = matches.data()[i];
        const int stencil = GetConfigAttrib(m_EGLDisplay, c, EGL_STENCIL_SIZE, 0);
        const int depth = GetConfigAttrib(m_EGLDisplay, c, EGL_DEPTH_SIZE, 0);
        const int samples = GetConfigAttrib(m_EGLDisplay, c, EGL_SAMPLES, 0);
        const bool better = best == nullptr || stencil < bestStencil
            || (stencil == bestStencil && (depth < bestDepth || (depth == bestDepth && samples < bestSamples)));
        if (better)
        {
            best = c;
            bestStencil = stencil;
            bestDepth = depth;
            bestSamples = samples;
        }
    }
    return best;
}

// On true the caller owns the array and must delete[] it; on false configs is null and count is 0,
// so there is nothing to free.
bool ConfigEGL::ChooseAll(EGLConfig*& configs, int& count) const
{
    configs = nullptr;
    count = 0;
    EGLApi& egl = GetEGLApi();
    EGLint configAttribs[8];
    FillApiAttributes(m_GLApi, configAttribs);
    EGLint eglConfigCount = 0;
    // With a null array EGL reports just the number of matches, which sizes the allocation.
    egl.ChooseConfig(m_EGLDisplay, configAttribs, nullptr, 0, &eglConfigCount);
    if (CheckEGLError("eglChooseConfig(m_EGLDisplay, configAttribs, NULL, 0, &eglConfigCount)", __FILE__, __LINE__, EGL_SUCCESS)
        || eglConfigCount < 1)
        return false;
    EGLConfig* eglConfigurations = new EGLConfig[eglConfigCount];
    // This call overwrites the count with the number actually stored, so it is checked again
    // before the array is handed out.
    egl.ChooseConfig(m_EGLDisplay, configAttribs, eglConfigurations, eglConfigCount, &eglConfigCount);
    if (CheckEGLError("eglChooseConfig(m_EGLDisplay, configAttribs, eglConfigurations, eglConfigCount, &eglConfigCount)",
            __FILE__, __LINE__, EGL_SUCCESS) || eglConfigCount < 1)
    {
        delete[] eglConfigurations;
        return false;
    }
    configs = eglConfigurations;
    count = eglConfigCount;
    return true;
}

// Returns the first configuration that meets the request as it stands, in the driver's order and
// without relaxing anything.
EGLConfig ConfigEGL::FindFirstMatchingConfig() const
{
    printf_console("[EGL] Request: %s\n", Describe().c_str());
    EGLConfig* configs = nullptr;
    int count = 0;
    if (!ChooseAll(configs, count))
        return nullptr;
    EGLConfig found = FindFirstMatch(configs, count);
    // The array holds handles owned by EGL, so the chosen one remains usable after the array is
    // freed.
    delete[] configs;
    if (found != nullptr)
    {
        // Reads the values back for the log, since the match can have more depth, stencil or
        // samples than requested.
        ConfigEGL readBack(m_EGLDisplay, m_GLApi);
        readBack.SetFromEGLConfig(found);
        printf_console("[EGL] Found: %s\n", readBack.Describe().c_str());
    }
    return found;
}

EGLConfig ConfigEGL::FindClosestMatchingConfig() const
{
    printf_console("[EGL] Request: %s\n", Describe().c_str());
    EGLConfig* configs = nullptr;
    int count = 0;
    if (!ChooseAll(configs, count))
        return nullptr;
    EGLConfig found = FindClosestMatchingConfig(configs, count);
    delete[] configs;
    return found;
}

// Settles one property at a time and keeps each result while the next is tried: colour, stencil,
// depth, samples, then non-linear depth. An earlier property therefore wins when no configuration
// offers both.
EGLConfig ConfigEGL::FindClosestMatchingConfig(const EGLConfig* configs, int count) const
{
    if (configs == nullptr || count < 1)
        return nullptr;
    // Works on a copy with the other demands cleared, so colour is chosen by colour and API alone.
    ConfigEGL relaxed = *this;
    relaxed.m_Depth = relaxed.m_Stencil = relaxed.m_Samples = relaxed.m_CoverageSamples = 0;
    relaxed.m_NonLinearDepth = false;
    relaxed.m_EGLConfig = nullptr;

    // The colour depths to try, in order, for the requested one.
    int order[3] = { 0, 0, 0 };
    switch (m_Bpp)
    {
        case kBpp32: order[0] = 32; order[1] = 24; order[2] = 16; break;
        // Tries 32 before 16, which keeps 8 bits per channel instead of dropping to 565.
        case kBpp24: order[0] = 24; order[1] = 32; order[2] = 16; break;
        case kBpp16: order[0] = 16; order[1] = 24; order[2] = 32; break;
        default: break;
    }
    bool colourFound = false;
    for (int i = 0; i < 3 && order[i] != 0 && !colourFound; i++)
    {
        relaxed.SetBpp(order[i]);
        colourFound = relaxed.MatchAny(configs, count);
    }
    // The API is not relaxed, so null here means that no listed configuration has the API with any
    // of the colour depths tried.
    if (!colourFound)
        return nullptr;

    // Steps down until something matches. Zero needs no test, because the colour step already
    // matched with it. A value off the step is clamped: 12 goes to 4, then -4, then 0.
    for (relaxed.m_Stencil = m_Stencil; relaxed.m_Stencil > 0 && !relaxed.MatchAny(configs, count); relaxed.m_Stencil -= 8) {}
    if (relaxed.m_Stencil < 0)
        relaxed.m_Stencil = 0;
    // With stencil now fixed, a request for 24 where just 16 is offered fails once and stops at
    // 16.
    for (relaxed.m_Depth = m_Depth; relaxed.m_Depth > 0 && !relaxed.MatchAny(configs, count); relaxed.m_Depth -= 8) {}
    if (relaxed.m_Depth < 0)
        relaxed.m_Depth = 0;
    // Samples drop in twos: 4, 2, 0.
    for (relaxed.m_Samples = m_Samples; relaxed.m_Samples > 0 && !relaxed.MatchAny(configs, count); relaxed.m_Samples -= 2) {}
    if (relaxed.m_Samples < 0)
        relaxed.m_Samples = 0;
    // A preference rather than a demand: non-linear encoding is tried whenever some depth was
    // kept, whatever the request says, and is given up if nothing matches.
    if (relaxed.m_Depth > 0)
    {
        relaxed.m_NonLinearDepth = true;
        if (!relaxed.MatchAny(configs, count))
            relaxed.m_NonLinearDepth = false;
    }

    // Several configurations may pass the settled minimums; this takes the one with the least
    // stencil, depth and samples, in that order.
    EGLConfig found = relaxed.FindBestMatch(configs, count);
    if (found != nullptr)
    {
        ConfigEGL readBack(m_EGLDisplay, m_GLApi);
        readBack.SetFromEGLConfig(found);
        printf_console("[EGL] Found: %s\n", readBack.Describe().c_str());
    }
    return found;
}

// Builds a log text such as "ID[5] ES 3.0 RGBA32 8888 24/8 AAx4", where 24/8 is depth and stencil.
// The ID appears once SetFromEGLConfig has stored a handle.
std::string ConfigEGL::Describe() const
{
    char buffer[64];
    std::string text;
    if (m_EGLConfig != nullptr)
    {
        snprintf(buffer, sizeof(buffer), "ID[%d] ", GetConfigAttrib(m_EGLDisplay, m_EGLConfig, EGL_CONFIG_ID, -1));
        text += buffer;
    }
    text += ApiName(m_GLApi);
    if (m_Alpha != 0)
        snprintf(buffer, sizeof(buffer), " RGBA%d %d%d%d%d", m_Bpp, m_Red, m_Green, m_Blue, m_Alpha);
    else
        snprintf(buffer, sizeof(buffer), " RGB%d %d%d%d", m_Bpp, m_Red, m_Green, m_Blue);
    text += buffer;
    snprintf(buffer, sizeof(buffer), " %d%s/%d", m_Depth, m_NonLinearDepth ? "NLZ" : "", m_Stencil);
    text += buffer;
    if (m_Samples != 0)
    {
        snprintf(buffer, sizeof(buffer), " AAx%d", m_Samples);
        text += buffer;
    }
    if (m_CoverageSamples != 0)
    {
        snprintf(buffer, sizeof(buffer), " CSAAx%d", m_CoverageSamples);
        text += buffer;
    }
    if (m_FramebufferTarget != 0)
        text += " AFBT";
    return text;
}

// Runs a full search with the constructor's default sizes, so asking for ES 3.1 can create the
// probe context.
bool IsGLApiAvailable(EGLDisplay display, GLApi api)
{
    ConfigEGL request(display, api);
    return request.FindFirstMatchingConfig() != nullptr;
}

// The order of graphicsAPIs is the order of preference, and the first available candidate wins. An
// empty list, or one with nothing available, gives kGLApiES2.
int SelectGLESVersion(EGLDisplay display, const int* graphicsAPIs, int count)
{
    const int kRendererGLES2 = 8;
    const int kRendererGLES3 = 11;
    GLApi candidates[64];
    int candidateCount = 0;
    // One entry adds up to three candidates, so the loop goes on only while three slots are free;
    // entries after that are ignored.
    for (int i = 0; i < count && candidateCount + 3 <= 64; i++)
    {
        if (graphicsAPIs[i] == kRendererGLES2)
            candidates[candidateCount++] = kGLApiES2;
        else if (graphicsAPIs[i] == kRendererGLES3)
        {
            // Strongest first, since the search stops at the first version available.
            candidates[candidateCount++] = kGLApiES31AEP;
            candidates[candidateCount++] = kGLApiES31;
            candidates[candidateCount++] = kGLApiES3;
        }
    }
    for (int i = 0; i < candidateCount; i++)
        if (IsGLApiAvailable(display, candidates[i]))
            return candidates[i];
    return kGLApiES2;
}

// Returns a GLApi value, or 0 when the display cannot be opened. The display is left initialised.
extern "C" int KorviGetSelectedGLESVersion()
{
    EGLApi& egl = GetEGLApi();
    EGLDisplay display = egl.GetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY)
    {
        ErrorString("Unable to retrieve the default EGL display!");
        return 0;
    }
    if (egl.Initialize(display, nullptr, nullptr) != EGL_TRUE)
    {
        ErrorString("Unable to initialize EGL!");
        return 0;
    }
    const BuildSettings* settings = GetBuildSettingsPtr();
    // With no settings the empty list leads straight to kGLApiES2 without querying any
    // configuration.
    if (settings == nullptr)
        return SelectGLESVersion(display, nullptr, 0);
    return SelectGLESVersion(display, settings->m_GraphicsAPIs.data(), static_cast<int>(settings->m_GraphicsAPIs.size()));
}

bool ExtensionListHas(const char* list, const char* name)
{
    // An empty name is refused because strstr would find it at every position.
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return false;
    const size_t length = std::strlen(name);
    // Every occurrence is checked as a whole word: a longer name that starts
    // (or ends) with the wanted one must not count, nor hide a later match.
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        // at[-1] is read only when the match is not at the start of the list. Looking for GL_a in
        // "GL_a_b GL_a", the first hit is followed by '_' and fails, and the second is accepted.
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[length] == '\0' || at[length] == ' ';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

bool IsEGLExtensionAvailable(EGLDisplay display, const char* name)
{
    if (display == EGL_NO_DISPLAY || name == nullptr || name[0] == '\0')
        return false;
    // A null string from the driver ends up as false in ExtensionListHas.
    return ExtensionListHas(GetEGLApi().QueryString(display, EGL_EXTENSIONS), name);
}

std::string GetEGLErrorString(int error)
{
    switch (error)
    {
        case EGL_SUCCESS: return "EGL_SUCCESS: The last function succeeded without error.";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED: EGL is not initialized, or could not be initialized, for the specified EGL display connection.";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS: EGL cannot access a requested resource (for example a context is bound in another thread).";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC: EGL failed to allocate resources for the requested operation.";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE: An unrecognized attribute or attribute value was passed in the attribute list.";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG: An EGLConfig argument does not name a valid EGL frame buffer configuration.";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT: An EGLContext argument does not name a valid EGL rendering context.";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE: The current surface of the calling thread is a window, pixel buffer or pixmap that is no longer valid.";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY: An EGLDisplay argument does not name a valid EGL display connection.";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH: Arguments are inconsistent (for example, a valid context requires buffers not supplied by a valid surface).";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP: A NativePixmapType argument does not refer to a valid native pixmap.";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW: A NativeWindowType argument does not refer to a valid native window.";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER: One or more argument values are invalid.";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE: An EGLSurface argument does not name a valid surface (window, pixel buffer or pixmap) configured for GL rendering.";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST: A power management event has occurred. The application must destroy all contexts and reinitialise OpenGL ES state and objects to continue rendering.";
        default:
        {
            // The longest text is 17 characters of prefix, 8 hex digits and the terminator, 26
            // bytes in all. The return copies it into a string.
            char buffer[32];
            snprintf(buffer, sizeof(buffer), "Unknown error: 0x%x", error);
            return buffer;
        }
    }
}

// Logs under the caller's file and line, so the entry points at the failing call. A text that does
// not fit the buffer is cut off by snprintf.
void PrintEGLError(const char* call, const char* file, long line, int error)
{
    char message[1024];
    if (call != nullptr)
        snprintf(message, sizeof(message), "[EGL] %s: %s", call, GetEGLErrorString(error).c_str());
    else
        snprintf(message, sizeof(message), "[EGL] %s", GetEGLErrorString(error).c_str());
    DebugStringToFile(message, 0, file, static_cast<int>(line), kError);
}

// Call it straight after the EGL call, because GetError reports the latest one and resets it. The
// ignored code is consumed without a log entry; passing EGL_SUCCESS ignores nothing more.
bool CheckEGLError(const char* call, const char* file, long line, int ignored)
{
    const EGLint error = GetEGLApi().GetError();
    if (error == EGL_SUCCESS || error == ignored)
        return false;
    PrintEGLError(call, file, line, error);
    return true;
}
