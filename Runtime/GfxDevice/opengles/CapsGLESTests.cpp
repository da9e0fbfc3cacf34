// Capability detection: the record Mesa's llvmpipe gives at level ES 2.0 in
// each mode (golden values), the version-string and level rules, the GPU
// family rules with the driver strings replaced through a shimmed
// glGetString, and the requirement check of the record.
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/CapsGLES.h"

// The fixture's device runs at level ES 2.0 in both modes, but the context behind it differs, so
// expectations that depend on the context are written in terms of es2.
TEST_F(GLESDeviceTest, CapsAtES20MatchMesaInThisMode)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    const bool es2 = IsES20OverrideMode();
    EXPECT_EQ(g.majorVersion, 2);
    EXPECT_EQ(g.minorVersion, 0);
    // The level pins majorVersion to 2, while this number is read from the driver's text, so the
    // default context gives 3 here.
    EXPECT_EQ(g.versionFromString, es2 ? 2 : 3) << caps.driverVersionString;
    EXPECT_EQ(caps.driverVersionString.compare(0, 10, "OpenGL ES "), 0);
    EXPECT_EQ(caps.fixedVersionString, caps.driverVersionString);
    EXPECT_NE(caps.rendererString.find("llvmpipe"), std::string::npos);
    // Limits of llvmpipe, equal in both modes.
    EXPECT_EQ(g.maxVertexAttributes, 11);
    EXPECT_EQ(caps.maxTexUnits, 32);
    EXPECT_EQ(caps.maxTexCoords, 32);
    EXPECT_EQ(g.hasVertexTextures, 1);
    EXPECT_EQ(g.maxVertexUniforms, 16384);
    EXPECT_EQ(caps.maxTextureSize, 16384);
    EXPECT_TRUE(g.hasFragmentHighPrecision);
    EXPECT_EQ(caps.shaderLevel, 30);
    EXPECT_EQ(caps.shaderHardwareTier, 1);
    ASSERT_EQ(g.shaderRendererTagCount, 1);
    EXPECT_STREQ(g.shaderRendererTags[0], "gles ");
    EXPECT_FALSE(caps.hasTiledGPU);
    EXPECT_FALSE(g.isLowEndGPU);
    // What level 1 gets on Mesa: no multisampling, storage, LOD, sRGB, UBOs.
    EXPECT_FALSE(caps.hasMultiSample);
    EXPECT_EQ(g.maxSamples, 1);
    EXPECT_FALSE(g.hasTextureStorage);
    EXPECT_EQ(g.textureSwizzleSupport, 1);
    EXPECT_FALSE(g.hasShaderTextureLOD);
    EXPECT_FALSE(g.hasSRGB);
    EXPECT_FALSE(g.hasUniformBuffer);
    EXPECT_FALSE(caps.supportsInstancing);
    EXPECT_FALSE(caps.hasTransformFeedback);
    EXPECT_FALSE(caps.supportsComputeShaders);
    EXPECT_FALSE(g.hasFenceSync);
    EXPECT_FALSE(g.hasSamplerObjects);
    // Draw buffers, mapped ranges and framebuffer invalidation are core only from ES 3.0, so at
    // this level they can be true only because detection looks beyond the level number.
    EXPECT_TRUE(g.hasDrawBuffers);
    EXPECT_TRUE(g.hasMapBufferRange);
    EXPECT_TRUE(g.hasInvalidateFramebuffer);
    EXPECT_TRUE(g.hasDebugKHR);
    EXPECT_TRUE(g.hasPackedDepthStencil);
    EXPECT_TRUE(g.hasProgramBinary);
    EXPECT_TRUE(g.clearBeforePresent);
    EXPECT_EQ(g.memoryBufferTarget, int(gl::kArrayBuffer));
    // The disjoint-timer extension: the flag holds only because begin and
    // end were loaded with the names.
    EXPECT_TRUE(g.hasDisjointTimerQuery);
    EXPECT_TRUE(caps.hasTimerQuery);
    EXPECT_NE(Api().glBeginQuery, nullptr);
    EXPECT_NE(Api().glEndQuery, nullptr);
    EXPECT_FALSE(caps.SupportsTextureFormat(45));   // ETC2 off
    EXPECT_TRUE(caps.SupportsTextureFormat(48));    // ASTC on
    EXPECT_TRUE(caps.SupportsTextureFormat(10));    // S3TC on
    EXPECT_TRUE(caps.SupportsTextureFormat(34));    // ETC1
    // What only the default context offers at level 1.
    EXPECT_EQ(g.hasGeometryShader, !es2);
    EXPECT_EQ(g.hasCopyImage, !es2);
    EXPECT_EQ(g.hasSRGBWriteControl, !es2);
    EXPECT_EQ(g.hasSRGBDecode, !es2);
    // Render-texture probes: 8-bit RGBA always; half float only with the extension.
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(0));
    EXPECT_TRUE(caps.SupportsRenderTextureFormat(4));
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(21));
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(17));   // integer formats need ES 3
}

TEST_F(GLESDeviceTest, ES3LevelsReadTheContextVersionAndKeepES31ForA32Context)
{
    if (IsES20OverrideMode())
        GTEST_SKIP() << "the ES 2.0 context has no ES 3 levels";
    // A second device at a higher level refills the process-wide record, so g below shows the
    // values of this device and not of the fixture's.
    GfxDeviceGLES device;
    {
        LogCapture quiet;
        ASSERT_TRUE(device.Init(kGfxLevelES31));
    }
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    EXPECT_EQ(device.GetDeviceLevel(), kGfxLevelES31);
    EXPECT_EQ(device.GetRenderer(), kGfxRendererOpenGLES3x);
    // Major times ten plus minor gives one ordered number: a 3.1 context yields 31 and a 3.2
    // context 32. Both pass, while the device level must stay at the requested ES 3.1.
    EXPECT_GE(g.majorVersion * 10 + g.minorVersion, 31);
    EXPECT_TRUE(GetGraphicsCaps().supportsComputeShaders);
    EXPECT_TRUE(g.hasUniformBuffer);
    EXPECT_TRUE(g.hasSamplerObjects);
    EXPECT_NE(device.GetApi().glDispatchCompute, nullptr);
    EXPECT_EQ(GetGraphicsCaps().shaderLevel, 50);
    // Back to the fixture's device.
    LogCapture quiet;
    SetGfxDevice(nullptr);
}

// The clamp gives the lower of the requested level and what the context version allows, within the
// ES or the core family: ES 3.1 on a 3.2 context stays, while core 4.5 on a 4.1 context drops to
// core 4.1.
TEST(GLESCaps, LevelClampAndShaderTargetLevels)
{
    EXPECT_EQ(gles::ClampLevelToVersion(kGfxLevelES31AEP, 3, 0), kGfxLevelES3);
    EXPECT_EQ(gles::ClampLevelToVersion(kGfxLevelES31, 3, 2), kGfxLevelES31);
    EXPECT_EQ(gles::ClampLevelToVersion(kGfxLevelES3, 2, 0), kGfxLevelES2);
    EXPECT_EQ(gles::ClampLevelToVersion(kGfxLevelCore45, 3, 3), kGfxLevelCore33);
    EXPECT_EQ(gles::ClampLevelToVersion(kGfxLevelCore45, 4, 1), kGfxLevelCore41);
    EXPECT_EQ(gles::ClampLevelToVersion(kGfxLevelCore33, 3, 1), kGfxLevelCore32);
    struct Case { int level; int target; };
    const Case cases[] = { { kGfxLevelCore45, 50 }, { kGfxLevelES31, 50 }, { kGfxLevelES31AEP, 50 }, { kGfxLevelCore42, 41 },
        { kGfxLevelCore40, 40 }, { kGfxLevelES3, 40 }, { kGfxLevelES2, 30 }, { kGfxLevelLegacy, 30 } };
    for (const Case& c : cases)
        EXPECT_EQ(gles::GetShaderTargetLevel(c.level), c.target) << c.level;
}

TEST(GLESCaps, VideoMemoryFromPhysicalMemory)
{
    // P is 1024, so P - M is 0 and the floor M / 16 = 64 wins over min(256, 0).
    EXPECT_EQ(gles::ComputeVideoMemoryMB(1024), 64);
    // P is 2048, so P / 4 = 512 is below P - M = 548 and above the floor of 93.
    EXPECT_EQ(gles::ComputeVideoMemoryMB(1500), 512);
    EXPECT_EQ(gles::ComputeVideoMemoryMB(512), 32);
}

namespace
{
    // File-scope state, because glGetString is a plain function pointer and leaves FakeGetString
    // no argument through which the replacement strings could arrive.
    const char* s_Renderer = nullptr;
    const char* s_Vendor = nullptr;
    const char* s_Version = nullptr;
    decltype(GLESFunctions::glGetString) s_RealGetString = nullptr;
    const GLubyte* FakeGetString(GLenum name)
    {
        const char* text = nullptr;
        if (name == GL_RENDERER) text = s_Renderer;
        if (name == GL_VENDOR) text = s_Vendor;
        if (name == GL_VERSION) text = s_Version;
        // Names other than these three, and those with a null replacement, reach the driver's
        // function, so the rest of detection still sees Mesa.
        return text != nullptr ? reinterpret_cast<const GLubyte*>(text) : s_RealGetString(name);
    }

    // Runs detection at ES 2.0 with the driver strings replaced.
    void DetectWith(ApiGLES& api, const char* renderer, const char* vendor, const char* version)
    {
        s_Renderer = renderer;
        s_Vendor = vendor;
        s_Version = version;
        // The real pointer has to be saved before the shim goes in: FakeGetString forwards to it,
        // and saving afterwards would make the shim call itself without end.
        s_RealGetString = api.glGetString;
        api.glGetString = &FakeGetString;
        GfxDeviceLevelGL level = kGfxLevelES2;
        {
            LogCapture quiet;
            // The process-wide record is refilled, which is how tests read the outcome after this
            // returns; they have to run detection again with null strings to undo it.
            gles::InitCaps(&api, &GetGraphicsCaps(), level);
        }
        api.glGetString = s_RealGetString;
    }
}

TEST_F(GLESDeviceTest, GPUFamilyRulesFollowTheRendererString)
{
    DetectWith(Api(), "Mali-400 MP", "ARM", nullptr);
    // A reference to the process-wide record, so the same caps shows the new values after each
    // later DetectWith.
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_TRUE(caps.gles.isMali);
    EXPECT_TRUE(caps.gles.isLowEndGPU);
    EXPECT_TRUE(caps.hasTiledGPU);
    EXPECT_EQ(caps.shaderHardwareTier, 0);
    EXPECT_TRUE(caps.gles.useTiledClearWorkaround);
    EXPECT_TRUE(caps.gles.bindBuffersToOwnTarget);

    DetectWith(Api(), "AMD Radeon HD 4800", "ATI", nullptr);
    EXPECT_TRUE(caps.gles.isAMD);
    EXPECT_EQ(caps.gles.textureSwizzleSupport, 0);
    EXPECT_FALSE(caps.SupportsTextureFormat(14));

    DetectWith(Api(), "Adreno (TM) 330", "Qualcomm", nullptr);
    EXPECT_TRUE(caps.gles.isAdreno);
    // Mesa's own strings leave this flag true, and only the strings have changed, so a family rule
    // clears it. The same holds for hasProgramBinary with the Vivante strings.
    EXPECT_FALSE(caps.gles.hasDisjointTimerQuery);
    EXPECT_EQ(caps.shaderHardwareTier, 1);

    DetectWith(Api(), "GC2000", "Vivante Corporation", nullptr);
    EXPECT_TRUE(caps.gles.isVivante);
    EXPECT_FALSE(caps.gles.hasProgramBinary);
    EXPECT_FALSE(caps.supports2DArrayTextures);
    // Back to Mesa's own record for the later tests.
    DetectWith(Api(), nullptr, nullptr, nullptr);
}

TEST_F(GLESDeviceTest, VersionStringSplitsIntoVersionAndDriverText)
{
    struct Case { const char* version; int fromString; const char* library; const char* fixed; };
    // A leading OpenGL ES yields the major number, and the text after the version becomes the
    // library string, or n/a when nothing follows. Other strings give 0 and get OpenGL put in
    // front.
    const Case cases[] =
    {
        { "OpenGL ES 3.0 a b", 3, "a b", "OpenGL ES 3.0 a b" },
        { "OpenGL ES 2.0", 2, "n/a", "OpenGL ES 2.0" },
        { "3.3.0 NVIDIA 1", 0, "n/a", "OpenGL 3.3.0 NVIDIA 1" },
        { "", 0, "n/a", "OpenGL " },
    };
    for (const Case& c : cases)
    {
        DetectWith(Api(), nullptr, nullptr, c.version);
        EXPECT_EQ(GetGraphicsCaps().gles.versionFromString, c.fromString) << c.version;
        EXPECT_EQ(GetGraphicsCaps().driverLibraryString, c.library) << c.version;
        EXPECT_EQ(GetGraphicsCaps().fixedVersionString, c.fixed) << c.version;
    }
    DetectWith(Api(), nullptr, nullptr, nullptr);
}

TEST_F(GLESDeviceTest, CheckGPUSupportedByLevelAndVersion)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // Only the gles part is edited below, so only that part is saved; the expected messages quote
    // rendererString, which stays as detected.
    const GraphicsCapsGLES saved = caps.gles;
    EXPECT_EQ(caps.CheckGPUSupported(), "");
    caps.gles.featureLevel = kGfxLevelES3;
    caps.gles.majorVersion = 3;
    caps.gles.minorVersion = 0;
    EXPECT_EQ(caps.CheckGPUSupported(), "");
    caps.gles.majorVersion = 0;
    EXPECT_EQ(caps.CheckGPUSupported(), "Your GPU (" + caps.rendererString + ") or driver doesn't support OpenGL ES 3");
    caps.gles.featureLevel = kGfxLevelES31;
    // minorVersion is still 0 from the case above, so the record reads 3.0, one minor version
    // short of the level, and the message quotes it.
    caps.gles.majorVersion = 3;
    EXPECT_EQ(caps.CheckGPUSupported(),
        "OpenGL ES 3.1 is required. Your GPU (" + caps.rendererString + ") or OpenGL ES drivers only supports OpenGL 3.0");
    caps.gles = saved;
}

TEST(GLESCaps, CleanupEmptiesTheStringsAndKeepsTheNumbers)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // The whole record is copied, since cleanup empties strings in the process-wide record that
    // later tests may read.
    const GraphicsCaps saved = caps;
    caps.rendererString = "r";
    caps.vendorString = "v";
    caps.driverVersionString = "d";
    caps.fixedVersionString = "f";
    caps.driverLibraryString = "l";
    caps.maxTextureSize = 1234;
    GraphicsCaps::CleanupGraphicsCapsMemory();
    EXPECT_TRUE(caps.rendererString.empty() && caps.vendorString.empty() && caps.driverVersionString.empty()
        && caps.fixedVersionString.empty() && caps.driverLibraryString.empty());
    EXPECT_EQ(caps.maxTextureSize, 1234);
    caps = saved;
}

TEST(GLESCaps, DefaultsBeforeAnyDevice)
{
    // A record constructed here, because an earlier test may already have filled the process-wide
    // one.
    const GraphicsCaps fresh;
    for (int i = 0; i < kGraphicsCapsRenderTextureFormatCount; i++)
        EXPECT_EQ(fresh.supportsRenderTextureFormat[i], i == 7 || i == 9) << i;
    EXPECT_EQ(fresh.shaderLevel, 20);
    EXPECT_EQ(fresh.maxTexUnits, 8);
    EXPECT_EQ(fresh.gles.featureLevel, 0);
    EXPECT_FALSE(fresh.gles.clearBeforePresent);
}
