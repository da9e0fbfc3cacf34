#pragma once
// Frame-buffer configurations: a wanted configuration (ConfigEGL), matching
// EGL's configurations against it, relaxing the request until something
// matches, and the least wasteful match. Also the host's OpenGL ES level
// query, EGL error texts and the EGL extension test.
//
// One thread at a time: the rejected-attribute list and the ES 3.1 probe
// flags are process-wide without a lock (ResetConfigEGLProbeState clears
// them for tests).
#include <string>
#include "Runtime/GfxDevice/egl/EGLApi.h"

// The API a configuration must render with.
enum GLApi
{
    kGLApiUnspecified = 0,
    kGLApiES1 = 1,
    kGLApiES2 = 2,
    kGLApiES3 = 3,
    kGLApiES31 = 4,
    kGLApiES31AEP = 5
};

class KORVI_EGL_EXPORT ConfigEGL
{
public:
    enum EGLBpp { kBppAny = 0, kBpp16 = 16, kBpp24 = 24, kBpp32 = 32 };
    enum { kMaxRejectedAttributes = 15 };

    ConfigEGL() {}
    ConfigEGL(EGLDisplay display, GLApi api) : m_EGLDisplay(display), m_GLApi(api) {}

    // 16: 565 no alpha; 24: 888; 32: 8888; 0 clears the sizes; other values only record the bpp.
    void SetBpp(int bpp);

    // The attribute's value; defaultValue when EGL rejects or fails it. An
    // attribute EGL once rejected with EGL_BAD_ATTRIBUTE is not asked again.
    static int GetConfigAttrib(EGLDisplay display, EGLConfig config, int attribute, int defaultValue);
    void SetFromEGLConfig(EGLConfig config);
    bool ShouldUsePBuffer() const { return false; }

    bool Match(EGLConfig config) const;
    int FindMatches(const EGLConfig* configs, EGLConfig* out, int count) const;
    EGLConfig FindFirstMatch(const EGLConfig* configs, int count) const;
    bool MatchAny(const EGLConfig* configs, int count) const;
    // Fewest stencil bits, then depth bits, then samples; the earlier on a tie.
    EGLConfig FindBestMatch(const EGLConfig* configs, int count) const;

    // Null when nothing matches.
    EGLConfig FindFirstMatchingConfig() const;
    // Relaxes colour depth, stencil, depth and samples step by step (see the .cpp).
    EGLConfig FindClosestMatchingConfig() const;
    // The same search over a list the caller chose (for surfaces other than
    // windows, such as the headless pbuffer).
    EGLConfig FindClosestMatchingConfig(const EGLConfig* configs, int count) const;

    std::string Describe() const;

    EGLDisplay m_EGLDisplay = EGL_NO_DISPLAY;
    GLApi m_GLApi = kGLApiUnspecified;
    EGLConfig m_EGLConfig = nullptr;
    int m_Bpp = kBppAny;
    int m_Red = 0, m_Green = 0, m_Blue = 0, m_Alpha = 0;
    int m_Depth = 0;
    int m_Stencil = 0;
    int m_Samples = 0;
    bool m_NonLinearDepth = false;
    int m_CoverageSamples = 0;
    int m_FramebufferTarget = 0;

private:
    // Every configuration eglChooseConfig gives for the API; empty on failure.
    bool ChooseAll(EGLConfig*& configs, int& count) const;
};

// The host's question: which OpenGL ES API level the game should get (a GLApi
// value; 0 when EGL cannot be reached, 2 when no wanted level has a config).
extern "C" KORVI_EGL_EXPORT int KorviGetSelectedGLESVersion();
// The candidate list for the build's graphics APIs: renderer 8 adds 2, 11 adds 5, 4, 3.
int SelectGLESVersion(EGLDisplay display, const int* graphicsAPIs, int count);

bool IsGLApiAvailable(EGLDisplay display, GLApi api);
// Whole-name test against the display's extension list.
bool IsEGLExtensionAvailable(EGLDisplay display, const char* name);
// True when name is one of the blank-separated words of list.
bool ExtensionListHas(const char* list, const char* name);

std::string GetEGLErrorString(int error);
void PrintEGLError(const char* call, const char* file, long line, int error);
// True (and reported) when eglGetError holds an error other than ignored.
bool CheckEGLError(const char* call, const char* file, long line, int ignored);
#define EGL_CHECK(call) CheckEGLError(call, __FILE__, __LINE__, EGL_SUCCESS)

// Forgets the rejected attributes and the ES 3.1 probe result.
void ResetConfigEGLProbeState();
