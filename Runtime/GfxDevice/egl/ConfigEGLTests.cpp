// EGL configuration choice and the level query: matching, relaxation and the
// best match on a scripted EGL (drivers Mesa does not imitate: rejected
// attributes, 16-bit-only, ES 3.0-only), descriptions, whole-name extension
// tests, and the level query on Mesa itself.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/egl/FakeEGLForTests.h"
#include "Testing/LogCapture.h"

#ifndef EGL_COVERAGE_SAMPLES_NV
// Used only when the EGL headers lack the name. The number must stay below 0x4000, the size of the
// fake's call counter, for the call count below to work.
#define EGL_COVERAGE_SAMPLES_NV 0x30E1
#endif

TEST(EGLConfig, ARejectedAttributeIsNotAskedAgain)
{
    // Building the fake first matters: its constructor installs the scripted table and clears the
    // remembered rejections, so the first query below really reaches GetConfigAttrib.
    FakeEGL egl;
    egl.AddConfig(8, 8, 8, 8, 24, 8);
    egl.rejected.push_back(EGL_COVERAGE_SAMPLES_NV);
    EXPECT_EQ(ConfigEGL::GetConfigAttrib(egl.Display(), egl.ConfigAt(0), EGL_COVERAGE_SAMPLES_NV, 7), 7);
    // A different default, 9 after 7, shows that the remembered rejection returns the caller's own
    // default and not the earlier result.
    EXPECT_EQ(ConfigEGL::GetConfigAttrib(egl.Display(), egl.ConfigAt(0), EGL_COVERAGE_SAMPLES_NV, 9), 9);
    EXPECT_EQ(egl.getAttribCalls[EGL_COVERAGE_SAMPLES_NV], 1);
    // The rejection is remembered per attribute, so the depth size is still read from the driver.
    EXPECT_EQ(ConfigEGL::GetConfigAttrib(egl.Display(), egl.ConfigAt(0), EGL_DEPTH_SIZE, 0), 24);
}

TEST(EGLConfig, ClosestMatchRelaxesColourStencilAndDepthOnA16BitDriver)
{
    FakeEGL egl;
    egl.AddConfig(5, 6, 5, 0, 16, 0);
    // The request of 8888 with 24/8 differs from the sole configuration, 565 with 16/0, in colour,
    // depth and stencil, so all three must give way before anything matches.
    ConfigEGL request(egl.Display(), kGLApiES2);
    request.SetBpp(32);
    request.m_Depth = 24;
    request.m_Stencil = 8;
    LogCapture log;
    EXPECT_EQ(request.FindClosestMatchingConfig(), egl.ConfigAt(0));
    // The log must name the original request, not the relaxed one that finally matched.
    EXPECT_NE(log.Text().find("[EGL] Request: ES 2.0 RGBA32 8888 24/8\n"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("[EGL] Found: ID[1] ES 2.0 RGB16 565 16/0\n"), std::string::npos) << log.Text();
}

TEST(EGLConfig, BestMatchTakesFewestStencilThenDepthThenSamples)
{
    FakeEGL egl;
    egl.AddConfig(8, 8, 8, 8, 24, 8, 4);
    egl.AddConfig(8, 8, 8, 8, 24, 8, 0);
    egl.AddConfig(8, 8, 8, 8, 16, 8, 0);
    egl.AddConfig(8, 8, 8, 8, 24, 0, 4);
    egl.AddConfig(8, 8, 8, 8, 32, 0, 4);
    ConfigEGL request(egl.Display(), kGLApiES2);
    request.SetBpp(32);
    // Handles are taken only after the last AddConfig, because they point into a vector that may
    // move as it grows.
    std::vector<EGLConfig> all;
    for (int i = 0; i < 5; i++)
        all.push_back(egl.ConfigAt(i));
    // With no stencil asked for, the last two configurations win with 0 stencil bits, and 24 depth
    // bits beat 32. Their 4 samples don't count against them, as samples are compared last.
    EXPECT_EQ(request.FindBestMatch(all.data(), 5), egl.ConfigAt(3));
    request.m_Stencil = 8;
    // Asking for 8 stencil bits rules out the last two; of the first three, the one with 16 depth
    // bits wins.
    EXPECT_EQ(request.FindBestMatch(all.data(), 5), egl.ConfigAt(2));
    // A list longer than the stack scratch space: the heap takes over.
    std::vector<EGLConfig> many(600, egl.ConfigAt(1));
    EXPECT_EQ(request.FindBestMatch(many.data(), 600), egl.ConfigAt(1));
}

TEST(EGLConfig, A32BitBufferWithoutAlphaReadsBackAs24)
{
    FakeEGL egl;
    egl.AddConfig(8, 8, 8, 0, 24, 8);
    // AddConfig stored 8+8+8+0 = 24. The override imitates a driver that reports 32 buffer bits
    // although alpha has none.
    egl.configs[0].attributes[EGL_BUFFER_SIZE] = 32;
    ConfigEGL config(egl.Display(), kGLApiES3);
    config.SetFromEGLConfig(egl.ConfigAt(0));
    EXPECT_EQ(config.m_Bpp, 24);
    EXPECT_EQ(config.Describe(), "ID[1] ES 3.0 RGB24 888 24/8");
    // None of these parts appeared in the first text, while the fields were zero or false; each
    // one set adds its own piece.
    config.m_Samples = 4;
    config.m_NonLinearDepth = true;
    config.m_CoverageSamples = 2;
    config.m_FramebufferTarget = 1;
    EXPECT_EQ(config.Describe(), "ID[1] ES 3.0 RGB24 888 24NLZ/8 AAx4 CSAAx2 AFBT");
}

TEST(EGLConfig, LevelCandidatesFollowTheBuildsRenderers)
{
    {
        // Each block has its own fake, which clears the probe result on entry and exit, so one
        // block's answer can't leak into the next.
        FakeEGL egl;
        egl.AddConfig(8, 8, 8, 8, 24, 8, 0, EGL_OPENGL_ES2_BIT);
        const int gles3[] = { 11 };
        LogCapture log;
        // Renderer 11 asks for levels 5, 4 and 3, but the configuration has only the ES 2 bit, so
        // the fallback 2 is returned.
        EXPECT_EQ(SelectGLESVersion(egl.Display(), gles3, 1), 2);
        EXPECT_EQ(SelectGLESVersion(egl.Display(), nullptr, 0), 2);
    }
    {
        // An ES 3.0-only driver: the ES 3.1 probe fails once, 3.0 is the answer.
        FakeEGL egl;
        egl.AddConfig(8, 8, 8, 8, 24, 8);
        // The configuration does carry the ES 3 bit; only making a context fails, which rules out
        // 5 and 4 but leaves 3.
        egl.failContexts = true;
        const int gles3[] = { 11 };
        LogCapture log;
        EXPECT_EQ(SelectGLESVersion(egl.Display(), gles3, 1), 3);
        const std::string& text = log.Text();
        // Equal first and last positions mean the message isn't repeated, though two candidate
        // levels depend on the probe.
        EXPECT_EQ(text.find("[EGL] Checking ES 3.1 support..."), text.rfind("[EGL] Checking ES 3.1 support...")) << text;
        EXPECT_NE(text.find("[EGL] ES3.1 not supported"), std::string::npos);
    }
    {
        // ES 3.1 without the extension pack: the pack is read from the probe
        // context's extensions, so the answer is 3.1, not 3.1 with the pack.
        FakeEGL egl;
        egl.AddConfig(8, 8, 8, 8, 24, 8);
        egl.glExtensions = "GL_EXT_a GL_ANDROID_extension_pack_es31a_x";
        const int both[] = { 8, 11 };
        const int es3First[] = { 11, 8 };
        LogCapture log;
        // The order of the build's list decides: with 8 first, level 2 matches before any ES 3
        // level is tried.
        EXPECT_EQ(SelectGLESVersion(egl.Display(), both, 2), 2);
        EXPECT_EQ(SelectGLESVersion(egl.Display(), es3First, 2), 4);
        EXPECT_NE(log.Text().find("[EGL] ES 3.1 support detected"), std::string::npos);
        EXPECT_EQ(egl.currentContext, EGL_NO_CONTEXT);   // the probe left nothing current
    }
    {
        FakeEGL egl;
        egl.AddConfig(8, 8, 8, 8, 24, 8);
        egl.glExtensions = "GL_EXT_a GL_ANDROID_extension_pack_es31a";
        const int gles3[] = { 11 };
        LogCapture log;
        EXPECT_EQ(SelectGLESVersion(egl.Display(), gles3, 1), 5);
    }
}

TEST(EGLConfig, ExtensionTestsMatchWholeNames)
{
    struct Case { const char* list; const char* name; bool expected; };
    const Case cases[] =
    {
        { "EGL_KHR_image_base EGL_KHR_image", "EGL_KHR_image", true },     // a longer name first
        { "EGL_KHR_image_base", "EGL_KHR_image", false },
        { "GL_WEBGL_depth_texture", "WEBGL_depth_texture", false },
        { "A B C", "C", true },
        { "A B C", "", false },
        { "", "A", false },
    };
    // The list and name are streamed so that a failing row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(ExtensionListHas(c.list, c.name), c.expected) << c.list << " / " << c.name;
    EXPECT_FALSE(ExtensionListHas(nullptr, "A"));
    FakeEGL egl;
    egl.extensions = "EGL_EXT_protected_surface_x EGL_EXT_protected_surface";
    EXPECT_TRUE(IsEGLExtensionAvailable(egl.Display(), "EGL_EXT_protected_surface"));
    // The fake's QueryString ignores its display argument and would return the list, so the false
    // answer must come from the display check itself.
    EXPECT_FALSE(IsEGLExtensionAvailable(EGL_NO_DISPLAY, "EGL_EXT_protected_surface"));
}

TEST(EGLConfig, ErrorTexts)
{
    EXPECT_EQ(GetEGLErrorString(EGL_BAD_SURFACE),
        "EGL_BAD_SURFACE: An EGLSurface argument does not name a valid surface (window, pixel buffer or pixmap) configured for GL rendering.");
    EXPECT_EQ(GetEGLErrorString(0x1234), "Unknown error: 0x1234");
    FakeEGL egl;
    LogCapture log;
    // This plants the error that the next check reads. Reading clears it, so the second check
    // finds EGL_SUCCESS and returns false.
    FakeEGL::Error(EGL_BAD_ALLOC);
    EXPECT_TRUE(CheckEGLError("eglCall()", __FILE__, __LINE__, EGL_SUCCESS));
    EXPECT_FALSE(CheckEGLError("eglCall()", __FILE__, __LINE__, EGL_SUCCESS));
    EXPECT_NE(log.Text().find("[EGL] eglCall(): EGL_BAD_ALLOC: EGL failed to allocate"), std::string::npos) << log.Text();
}

TEST(EGLConfig, MesaHeadlessHasNoWindowConfigsSoTheLevelIsES20)
{
    // No fake is built here, so the table holds the system's functions. The result 2 needs a
    // reachable EGL; without one the query returns 0.
    ResetConfigEGLProbeState();
    LogCapture log;
    // EGL_PLATFORM=surfaceless: no configuration has the window bit.
    EXPECT_EQ(KorviGetSelectedGLESVersion(), 2);
}
