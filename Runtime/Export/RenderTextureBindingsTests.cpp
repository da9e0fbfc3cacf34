// RenderTexture from C#, over the real runtime and the recording null
// device: depth bits both ways, the refusal texts of every setter once the
// surfaces exist (the value stays), the dimension switches, the
// power-of-two query, the do-nothing setters, the temporary pool with its
// refused sample count, the render buffers made on demand (and the empty
// one of a null texture), the surfaces' made-by-script flag and the active
// target.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Export/RenderTextureBindings.h"
#include "Runtime/Export/GraphicsScriptTestSupport.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Testing/LogCapture.h"

namespace
{
    class RenderTextureBindingsTest : public GraphicsScriptTest
    {
    protected:
        RenderTextureBindingsTest() : GraphicsScriptTest("RenderTextureScripts") {}

        void SetUp() override
        {
            GraphicsScriptTest::SetUp();
            for (int f = 0; f < 10; f++)
                m_Caps->supportsRenderTextureFormat[f] = true;
            m_Caps->supportsRenderTextures = true;
            m_Caps->maxRenderTextureSize = 4096;
            m_Caps->hasRenderTextureMips = true;
            // The active target is found through the surface map, which
            // nothing else in this program sets up.
            RenderTextureMap::Initialize();
            m_OwnManager = GetRenderBufferManagerPtr() == nullptr;
            if (m_OwnManager)
                InitRenderBufferManager();
        }
        void TearDown() override
        {
            RenderTexture::SetBackbufferActive();
            if (m_OwnManager)
                CleanupRenderBufferManager();
            GraphicsScriptTest::TearDown();
            RenderTextureMap::Cleanup();
        }

        RenderTexture* Make(int width, int height, int depth)
        {
            MonoObject* made = Call("Make", {&width, &height, &depth});
            return ScriptingObjectOfType<RenderTexture>(made).GetPtr();
        }

        ScopedGraphicsCaps m_Caps;

    private:
        bool m_OwnManager = false;
    };
}

TEST_F(RenderTextureBindingsTest, DepthBitsMapToTheThreeDepthFormatsAndBack)
{
    const std::pair<int, const char*> cases[] = {{-1, "0"}, {0, "0"}, {1, "16"}, {8, "16"}, {16, "16"}, {17, "24"}, {24, "24"}, {32, "24"}};
    for (const auto& c : cases)
    {
        int bits = c.first;
        EXPECT_EQ(c.second, CallString("Depth", {&bits})) << bits;
    }
}

TEST_F(RenderTextureBindingsTest, EverySetterRefusesACreatedTextureWithItsTextAndKeepsTheValue)
{
    const std::pair<const char*, const char*> setters[] = {
        {"width", "width"},
        {"height", "height"},
        {"sRGB", "sRGB mode"},
        {"depth", "depth format"},
        {"format", "color format"},
        {"useMipMap", "mipmap mode"},
        {"generateMips", "mipmap generation"},
        {"dimension", "dimension"},
        {"volumeDepth", "volume depth"},
        {"antiAliasing", "anti-aliasing"},
        {"enableRandomWrite", "random write mode"},
    };
    // sRGB reads and writes only happen when rendering in linear space; this
    // program has no colour-space query unless a test installs one.
    ASSERT_EQ(-1, GetActiveColorSpace());
    SetValidatedColorSpaceQuery([] { return 1; });
    struct RestoreNoQuery
    {
        ~RestoreNoQuery() { SetValidatedColorSpaceQuery(nullptr); }
    } restore;
    for (const auto& setter : setters)
    {
        SCOPED_TRACE(setter.first);
        // Unmade, the value changes without a word.
        RenderTexture* fresh = Make(64, 32, 24);
        const std::string before = CallString("Set", {Wrap(fresh), String(setter.first)});
        RenderTexture* created = Make(64, 32, 24);
        ASSERT_TRUE(created->Create());
        LogCapture capture;
        const std::string refused = CallString("Set", {Wrap(created), String(setter.first)});
        const std::string text = std::string("Setting ") + setter.second + " of already created render texture is not supported!";
        EXPECT_EQ(1u, CountText(capture.Text(), text)) << capture.Text();
        EXPECT_NE(before, refused);
    }
}

TEST_F(RenderTextureBindingsTest, DimensionSwitchesPowerOfTwoAndTheSettersThatDoNothing)
{
    struct Case
    {
        int width, height;
        const char* first;  // set first (or "")
        const char* then;
        const char* outcome;
    };
    const Case cases[] = {
        {32, 32, "isCubemapOn", "isVolumeOff", "2"},
        {32, 32, "isVolumeOn", "isCubemapOff", "2"},
        {32, 32, "", "isCubemapOn", "True False 4"},
        {32, 32, "", "isVolumeOn", "False True 3"},
        // Read only: the setter changes nothing.
        {0, 0, "", "isPowerOfTwo", "True"},
        {256, 100, "", "isPowerOfTwo", "False"},
        {256, 128, "", "isPowerOfTwo", "True"},
        {16, 16, "", "enabled", "True"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.first << " " << c.then);
        RenderTexture* rt = Make(c.width, c.height, 0);
        if (*c.first != '\0')
            CallString("Set", {Wrap(rt), String(c.first)});
        EXPECT_EQ(c.outcome, CallString("Set", {Wrap(rt), String(c.then)}));
    }
}

TEST_F(RenderTextureBindingsTest, TemporaryTexturesComeFromThePoolAndABadSampleCountGetsNone)
{
    const std::tuple<int, int, int, const char*> cases[] = {
        {64, 32, 1, "64x32 1 16 False"}, {64, 32, 2, "64x32 2 16 False"}, {64, 32, 8, "64x32 8 16 False"}, {64, 32, 3, "null"}, {64, 32, 0, "null"},
    };
    for (const auto& c : cases)
    {
        int width = std::get<0>(c), height = std::get<1>(c), aa = std::get<2>(c);
        EXPECT_EQ(std::get<3>(c), CallString("Temporary", {&width, &height, &aa})) << aa;
    }
    // Released textures wait in the pool for the next request.
    EXPECT_EQ(0u, GetRenderBufferManager().GetTakenBuffers().size());
    EXPECT_FALSE(GetRenderBufferManager().GetFreeBuffers().empty());
}

TEST_F(RenderTextureBindingsTest, RenderBuffersCreateTheTextureAndItsSurfacesCarryTheScriptFlag)
{
    RenderTexture* rt = Make(32, 32, 24);
    m_Device.ClearCalls();
    EXPECT_EQ("False True True True True True", CallString("Buffers", {Wrap(rt)}));
    EXPECT_EQ(2u, CountCalls("SetSurfaceFlags(")) << testing::PrintToString(m_Device.GetCalls());
    for (const std::string& call : m_Device.GetCalls())
        if (call.compare(0, 16, "SetSurfaceFlags(") == 0)
        {
            EXPECT_NE(std::string::npos, call.find(",2,")) << call;
        }

    // A null texture hands out the empty buffer without raising.
    ScriptingRenderBuffer buffer = {7, &buffer};
    ScriptingExceptionRecord exception;
    RenderTextureBindings::GetColorBuffer(nullptr, buffer, exception);
    EXPECT_EQ(0, buffer.m_RenderTextureInstanceID);
    EXPECT_EQ(nullptr, buffer.m_BufferPtr);
    buffer = {7, &buffer};
    RenderTextureBindings::GetDepthBuffer(nullptr, buffer, exception);
    EXPECT_EQ(0, buffer.m_RenderTextureInstanceID);
    EXPECT_EQ(nullptr, buffer.m_BufferPtr);
    EXPECT_FALSE(exception.IsSet());
}

TEST_F(RenderTextureBindingsTest, TheActiveTargetIsTheTextureSetAndNullIsTheBackBuffer)
{
    RenderTexture* rt = Make(16, 16, 0);
    EXPECT_EQ("True True", CallString("Active", {Wrap(rt)}));
    EXPECT_EQ(nullptr, RenderTexture::GetActive(0));
}
