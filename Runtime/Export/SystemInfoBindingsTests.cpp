// The profiler and system-information calls of the script API over the real
// managed runtime: the format ranges and their exact refusals, the shadow
// answer that needs the build, the caps and the platform together, fixed
// device answers, the profiler switches, and samples that reach the calling
// thread's recorder with a gone context recorded as 0. The fixture keeps the
// capabilities, the build settings and the profiler as it found them.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Testing/LogCapture.h"

namespace
{
    class SystemInfoBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            m_PreviousBuild = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
            m_Build = static_cast<BuildSettings*>(Object::Produce(BuildSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Build->hasShadows = true;
            SetManagerPtrInContext(ManagerContext::kBuildSettings, m_Build);
            KorviProfiler::Initialize();
        }
        void TearDown() override
        {
            if (KorviProfiler* profiler = KorviProfiler::Get())
                profiler->SetLogPath("");
            KorviProfiler::Cleanup();
            std::remove("frames.log");
            std::remove("frames.log.data");
            SetManagerPtrInContext(ManagerContext::kBuildSettings, m_PreviousBuild);
            DestroySingleObject(m_Build);
        }
        static std::string Call(const char* method, std::vector<void*> args = {})
        {
            return ScriptApiTest::CallScriptString("SystemInfoScripts", method, std::move(args));
        }
        static void* Text(const char* text) { return text != nullptr ? mono_string_new(mono_domain_get(), text) : nullptr; }

        ScopedGraphicsCaps m_Caps;
        BuildSettings* m_Build = nullptr;
        Object* m_PreviousBuild = nullptr;
    };

    const char kBadTextureFormat[] = "ArgumentException: Failed SupportsTextureFormat; format is not a valid TextureFormat";
    const char kBadRenderTextureFormat[] = "ArgumentException: Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat";
}

TEST_F(SystemInfoBindingsTest, FormatQueriesAnswerInsideTheirRangesAndRaiseOutside)
{
    (*m_Caps).supportsTextureFormat[61] = true;
    (*m_Caps).supportsTextureFormat[1] = false;
    (*m_Caps).supportsRenderTextureFormat[22] = true;
    (*m_Caps).supportsRenderTextureFormat[0] = true;
    struct Case { bool render; int format; const char* seen; };
    const Case cases[] = {
        {false, 0, kBadTextureFormat}, {false, 1, "False"}, {false, 61, "True"}, {false, 62, kBadTextureFormat}, {false, -1, kBadTextureFormat},
        {true, -1, kBadRenderTextureFormat}, {true, 0, "True"}, {true, 22, "True"}, {true, 23, kBadRenderTextureFormat}, {true, 5, "False"},
    };
    for (const Case& c : cases)
    {
        int format = c.format;
        EXPECT_EQ(c.seen, Call(c.render ? "RenderTextureFormat" : "TextureFormat", {&format})) << c.render << " " << c.format;
    }
    // Without render textures no render-texture format is supported.
    (*m_Caps).supportsRenderTextures = false;
    int format = 22;
    EXPECT_EQ("False", Call("RenderTextureFormat", {&format}));
}

TEST_F(SystemInfoBindingsTest, ShadowsNeedRenderTexturesTheBuildAndThePlatform)
{
    (*m_Caps).supportsRenderTextures = true;
    (*m_Caps).supportsRenderToCubemap = true;
    (*m_Caps).isES2Level = false;
    (*m_Caps).supportsRenderTextureFormat[RenderTexture::kFormatDepth] = true;
    (*m_Caps).hasRawShadowDepthSampling = true;
    EXPECT_EQ("True True", Call("Shadows"));

    struct Case { const char* what; void (*change)(GraphicsCaps&, BuildSettings&); };
    const Case cases[] = {
        {"a build without shadows", [](GraphicsCaps&, BuildSettings& b) { b.hasShadows = false; }},
        {"no render textures", [](GraphicsCaps& c, BuildSettings&) { c.supportsRenderTextures = false; }},
        {"no depth render textures", [](GraphicsCaps& c, BuildSettings&) { c.supportsRenderTextureFormat[RenderTexture::kFormatDepth] = false; }},
    };
    for (const Case& c : cases)
    {
        const GraphicsCaps saved = *m_Caps;
        c.change(*m_Caps, *m_Build);
        EXPECT_EQ("False False", Call("Shadows")) << c.what;
        *m_Caps = saved;
        m_Build->hasShadows = true;
    }
    // Raw depth sampling also needs its own flag.
    (*m_Caps).hasRawShadowDepthSampling = false;
    EXPECT_EQ("True False", Call("Shadows"));
    // No build settings at all: no shadows.
    SetManagerPtrInContext(ManagerContext::kBuildSettings, nullptr);
    EXPECT_EQ("False False", Call("Shadows"));
    SetManagerPtrInContext(ManagerContext::kBuildSettings, m_Build);
}

TEST_F(SystemInfoBindingsTest, DeviceAndGraphicsAnswersComeFromThePlatformAndTheCaps)
{
    // Device type 1, the platform's model and name, audio only when the
    // kit sees an output device, no vibration nor gyroscope without the
    // motion remote.
    // (The audio module's own tests cover a kit with a device.)
    EXPECT_EQ("1 STANDARD_14 LYR True False False False True", Call("Device")) << "no audio manager";

    GraphicsCaps& caps = *m_Caps;
    caps.rendererString = "Renderer";
    caps.vendorString = "Vendor";
    caps.fixedVersionString = "OpenGL ES 3.0";
    caps.videoMemoryMB = 511.9f;
    caps.maxTextureSize = 4096;
    caps.npot = kNPOTRestricted;
    caps.shaderLevel = 30;
    caps.maxMRTs = 4;
    caps.supportsRenderTextures = true;
    caps.supportsRenderToCubemap = true;
    caps.npotRT = 1;
    caps.sparseTextureSupport = 2;
    caps.copyTextureSupport = 1;
    EXPECT_EQ("Renderer|Vendor|OpenGL ES 3.0|511 4096 Restricted 30 4 True True True Basic Null False False", Call("Graphics"));

    // Without render textures the targets, cubemaps and image effects go.
    caps.supportsRenderTextures = false;
    caps.videoMemoryMB = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ("Renderer|Vendor|OpenGL ES 3.0|0 4096 Restricted 30 0 False False True Basic Null False False", Call("Graphics"));
}

TEST_F(SystemInfoBindingsTest, ProfilerSwitchesKeepWhatScriptsSetAndRefuseAnOutOfRangeLimit)
{
    LogCapture capture;
    // "enabled" reads the current frame's mode: the request waits for the next frame.
    EXPECT_EQ("True False True frames.log 4096 4096", Call("Switches"));
    EXPECT_NE(std::string::npos, capture.Text().find("Profiler.maxNumberOfSamplesPerFrame has to be within the range 0-8M")) << capture.Text();
    EXPECT_TRUE(KorviProfiler::StartNewFrame(kModePlaying));
    EXPECT_TRUE(KorviProfiler::Get()->GetEnabled());
    KorviProfiler::RecordPreviousFrame(kModePlaying);
    EXPECT_EQ("frames.log", KorviProfiler::Get()->GetLogPath());
}

TEST_F(SystemInfoBindingsTest, AddFramesFromFileRefusesAnEmptyPathAndPassesOthersOn)
{
    const char* const empties[] = {"", nullptr};
    for (const char* path : empties)
    {
        LogCapture capture;
        EXPECT_EQ("ok", Call("AddFrames", {Text(path)}));
        EXPECT_NE(std::string::npos, capture.Text().find("AddFramesFromFile: Invalid empty path")) << (path ? "empty" : "null");
    }
    // A path is accepted and has no effect in the player.
    LogCapture capture;
    EXPECT_EQ("ok", Call("AddFrames", {Text("saved.data")}));
    EXPECT_EQ("", capture.Text());
}

TEST_F(SystemInfoBindingsTest, SamplesReachTheThreadsRecorderWithAGoneContextRecordedAsZero)
{
    // Outside a recorded frame samples (and an extra end) are dropped silently.
    {
        LogCapture capture;
        EXPECT_EQ("ok", Call("Samples", {nullptr}));
        EXPECT_EQ("", capture.Text());
    }
    KorviProfiler::Get()->SetEnabled(true);
    ASSERT_TRUE(KorviProfiler::StartNewFrame(kModePlaying));
    Texture2D* live = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    Texture2D* gone = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    void* liveWrapper = Scripting::ScriptingWrapperFor(live);
    void* goneWrapper = Scripting::ScriptingWrapperFor(gone);
    DestroySingleObject(gone);

    LogCapture capture;
    EXPECT_EQ("ok", Call("Samples", {liveWrapper}));
    EXPECT_EQ("ok", Call("Samples", {goneWrapper}));
    EXPECT_EQ("ok", Call("Samples", {nullptr}));
    KorviProfilerPerThread* recorder = KorviProfilerPerThread::Get();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->GetInnermostSampleIndex(), 0);
    // Each call runs inside its own method sample, which the script's extra
    // end closes: nothing is left open and nothing is reported.
    EXPECT_EQ("", capture.Text());
    std::vector<std::pair<std::string, int>> named;
    int methodSamples = 0;
    for (int i = 1; i < recorder->GetUsedSamples(); ++i)
    {
        const ProfilerSample& sample = recorder->GetSamples()[i];
        if (sample.information != nullptr && (strcmp(sample.information->name, "outer") == 0 || strcmp(sample.information->name, "inner") == 0))
            named.emplace_back(sample.information->name, i);
        if (sample.information != nullptr && strcmp(sample.information->name, "SystemInfoScripts.Samples()") == 0)
        {
            EXPECT_EQ(ProfilerInformation::kFlagsScriptMethod, sample.information->flags);
            EXPECT_EQ(kGroupScripts, sample.information->group);
            methodSamples++;
        }
    }
    EXPECT_EQ(3, methodSamples);
    ASSERT_EQ(6u, named.size());
    for (size_t i = 0; i < named.size(); ++i)
        EXPECT_EQ(i % 2 == 0 ? "outer" : "inner", named[i].first) << i;
    // Only the live context carries its instance ID.
    ASSERT_EQ(1u, recorder->GetInstanceIDs().size());
    EXPECT_EQ(named[0].second, recorder->GetInstanceIDs()[0].sampleIndex);
    EXPECT_EQ(live->GetInstanceID(), recorder->GetInstanceIDs()[0].instanceID);
    KorviProfiler::RecordPreviousFrame(kModePlaying);
    DestroySingleObject(live);
}

TEST_F(SystemInfoBindingsTest, MemoryFiguresAreConsistentAndADestroyedObjectRaises)
{
    Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    void* wrapper = Scripting::ScriptingWrapperFor(texture);
    EXPECT_EQ("True True True True", Call("Memory", {wrapper}));
    DestroySingleObject(texture);
    EXPECT_EQ(0u, Call("Memory", {wrapper}).find("NullReferenceException")) << Call("Memory", {wrapper});
    EXPECT_EQ(0u, Call("Memory", {nullptr}).find("NullReferenceException"));
}

TEST_F(SystemInfoBindingsTest, SetDirtyNeedsALiveScriptableObject)
{
    const std::string seen = Call("SetDirty");
    EXPECT_EQ(0u, seen.find("ok / NullReferenceException")) << seen;
}
