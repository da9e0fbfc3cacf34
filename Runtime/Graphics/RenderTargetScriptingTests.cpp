// Render targets set from script RenderBuffer values: the checks in their
// order with their exact texts (the exception record standing in for the
// raise), the ninth colour buffer never looked at, the back buffer for
// screen buffers or without render-texture support, and a render-texture
// setup carrying the surfaces' pending load and store actions, which the
// first form takes off the surfaces.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/RenderTargetScripting.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/Scripting/ScriptingRenderBuffer.h"

namespace
{
    // An empty result means that nothing was recorded. The prefix makes an exception of another
    // kind fail the comparison even when its text is right.
    std::string Raised(const ScriptingExceptionRecord& e)
    {
        return e.IsSet() ? std::string(e.GetKind() == ScriptingExceptionRecord::kArgument ? "" : "(not an argument exception) ") + e.GetMessage()
                         : std::string();
    }

    // An instance ID of 0 is enough for depth buffers and for the check, since the ID is read from
    // colour buffers alone, and only when binding.
    ScriptingRenderBuffer Buffer(RenderSurfaceBase* surface, int instanceID = 0)
    {
        ScriptingRenderBuffer b;
        b.m_RenderTextureInstanceID = instanceID;
        b.m_BufferPtr = surface;
        return b;
    }

    // The null device keeping the last setup; formats 0..3, device and
    // capabilities put back after each test.
    class TargetKeepingDevice : public GfxDeviceNull
    {
    public:
        // The copy lets a test read the setup after the call returns. The base call still has to
        // run, because GetActive asks the device which surfaces are bound. A back buffer binding
        // replaces lastSetup too.
        void SetRenderTargets(const GfxRenderTargetSetup& setup) override
        {
            lastSetup = setup;
            GfxDeviceNull::SetRenderTargets(setup);
        }
        GfxRenderTargetSetup lastSetup;
    };

    // Runs each test on its own device with a fresh render texture map. Textures come from Make,
    // which records them so that TearDown can destroy them while that device is still set.
    class RenderTargetScriptingTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            // Null when no device was set, so TearDown puts back that state as well.
            m_SavedDevice = IsGfxDevice() ? &GetUncheckedGfxDevice() : nullptr;
            SetGfxDevice(&m_Device);
            for (int f = 0; f < 4; f++)
                m_Caps->supportsRenderTextureFormat[f] = true;
            m_Caps->supportsRenderTextures = true;
            // With multisampling off, Create settles on one sample and makes no resolve surface,
            // so the colour surface is the one that carries the texture.
            m_Caps->hasMultiSample = false;
            RenderTextureMap::Initialize();
        }
        void TearDown() override
        {
            // The order matters: unbinding first keeps Release from finding an active texture and
            // logging an error, the textures go while the map and the device still exist, and the
            // saved device returns last because m_Device dies with the fixture.
            RenderTexture::SetActive(nullptr);
            for (RenderTexture* rt : m_Textures)
                DestroySingleObject(rt);
            RenderTextureMap::Cleanup();
            SetGfxDevice(m_SavedDevice);
        }
        RenderTexture* Make()
        {
            RenderTexture* rt = static_cast<RenderTexture*>(
                Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            rt->SetWidth(32);
            rt->SetHeight(32);
            // Recorded before Create, so a texture whose creation fails is destroyed as well.
            m_Textures.push_back(rt);
            EXPECT_TRUE(rt->Create());
            return rt;
        }
        // The bare surface pointer is what a script buffer carries. It is good only until the
        // texture's surfaces are destroyed.
        static RenderSurfaceBase* Color(RenderTexture* rt) { return rt->GetColorSurfaceHandle().object; }
        static RenderSurfaceBase* Depth(RenderTexture* rt) { return rt->GetDepthSurfaceHandle().object; }

        ScopedGraphicsCaps m_Caps;
        TargetKeepingDevice m_Device;
        GfxDevice* m_SavedDevice = nullptr;
        std::vector<RenderTexture*> m_Textures;
    };
}

TEST(RenderTargetScripting, RenderBuffersAreCheckedInOrderAndNineColorsUseEight)
{
    RenderSurfaceBase texture, texture2, screen, screenDepth, textureDepth;
    // The check reads no more of a surface than this flag, so plain stack objects will do and no
    // device is needed.
    screen.backBuffer = true;
    screenDepth.backBuffer = true;
    auto buffer = [](RenderSurfaceBase* surface) {
        ScriptingRenderBuffer b;
        b.m_RenderTextureInstanceID = 0;
        b.m_BufferPtr = surface;
        return b;
    };
    // A case that passes has an empty message; a case that fails expects 0 used buffers together
    // with the exact text.
    struct Case
    {
        const char* name;
        std::vector<RenderSurfaceBase*> colors;
        RenderSurfaceBase* depth;
        int used;
        const char* message;
    };
    std::vector<RenderSurfaceBase*> nine(8, &texture);
    nine.push_back(nullptr); // the ninth is never looked at
    // The mixed case puts the texture first, which agrees with the texture depth. Its second
    // buffer breaks both rules, so the expected text also pins down which rule is tested first.
    const Case cases[] = {
        {"two render-texture colours", {&texture, &texture2}, &textureDepth, 2, ""},
        {"the screen", {&screen}, &screenDepth, 1, ""},
        {"nine colours", nine, &textureDepth, 8, ""},
        {"no colours", {}, &textureDepth, 0, "Graphics.SetRenderTarget called with empty (or null) color RenderBuffer array."},
        {"no depth surface", {&texture}, nullptr, 0, "Graphics.SetRenderTarget called with bad depth RenderBuffer."},
        {"a colour without a surface", {&texture, nullptr}, &textureDepth, 0, "Graphics.SetRenderTarget called with bad color RenderBuffer."},
        {"screen and texture colours", {&texture, &screen}, &textureDepth, 0,
         "Graphics.SetRenderTarget called with the color RenderBuffer array having both from-RT and from-Screen RenderBuffers."},
        {"screen colour, texture depth", {&screen}, &textureDepth, 0,
         "Graphics.SetRenderTarget called with color RenderBuffer from screen and depth RenderBuffer from RenderTexture"},
        {"texture colour, screen depth", {&texture}, &screenDepth, 0,
         "Graphics.SetRenderTarget called with depth RenderBuffer from screen and color RenderBuffer from RenderTexture"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ScriptingRenderBuffer> colors;
        for (RenderSurfaceBase* s : c.colors)
            colors.push_back(buffer(s));
        const ScriptingRenderBuffer depth = buffer(c.depth);
        ScriptingExceptionRecord e;
        // The case without colours passes a count of 0 and a null array together; either one alone
        // would be refused.
        EXPECT_EQ(c.used, CheckRenderBuffersFromScript(int(colors.size()), colors.empty() ? nullptr : colors.data(), &depth, e));
        EXPECT_EQ(c.message, Raised(e));
    }
    ScriptingExceptionRecord e;
    // Here the depth pointer itself is null, unlike the table's case, where a depth buffer exists
    // but holds no surface.
    const ScriptingRenderBuffer one = buffer(&texture);
    EXPECT_EQ(0, CheckRenderBuffersFromScript(1, &one, nullptr, e));
    EXPECT_EQ("Graphics.SetRenderTarget called with bad depth RenderBuffer.", Raised(e));
}

TEST_F(RenderTargetScriptingTest, RenderTextureBuffersBecomeTheTargetWithTheirPendingActions)
{
    RenderTexture* a = Make();
    RenderTexture* b = Make();
    // The values differ between load and store and between the two textures, so an action copied
    // to the wrong slot shows up.
    Color(a)->loadAction = 1;
    Color(a)->storeAction = 2;
    Color(b)->storeAction = 1;
    Depth(a)->loadAction = 2;
    // Both parts of a buffer are needed: the instance ID leads to the RenderTexture and the
    // pointer gives the surface to bind.
    const ScriptingRenderBuffer colors[] = {Buffer(Color(a), a->GetInstanceID()), Buffer(Color(b), b->GetInstanceID())};
    SetRenderTargetFromScript(2, colors, Buffer(Depth(a), a->GetInstanceID()), 0, -1, 0);

    EXPECT_EQ(a, RenderTexture::GetActive(0));
    const GfxRenderTargetSetup& setup = m_Device.lastSetup;
    // An assertion that stops the test, since the entries below mean nothing if fewer than two
    // colours arrived.
    ASSERT_EQ(2, setup.colorCount);
    EXPECT_EQ(Color(a), setup.color[0]);
    EXPECT_EQ(Color(b), setup.color[1]);
    EXPECT_EQ(Depth(a), setup.depth);
    EXPECT_EQ(1, setup.colorLoadAction[0]);
    EXPECT_EQ(2, setup.colorStoreAction[0]);
    EXPECT_EQ(1, setup.colorStoreAction[1]);
    EXPECT_EQ(2, setup.depthLoadAction);
    // Taken over: the next binding starts without them.
    EXPECT_EQ(0, Color(a)->loadAction);
    EXPECT_EQ(0, Color(a)->storeAction);
    EXPECT_EQ(0, Depth(a)->loadAction);

    // The full form passes the given actions.
    const uint8_t loads[] = {2, 2}, stores[] = {1, 1};
    // The surfaces' own actions were cleared above, so the 2s expected here can come only from the
    // arguments.
    SetRenderTargetFromScript(2, colors, Buffer(Depth(a), a->GetInstanceID()), 0, -1, 0, loads, stores, 1, 2);
    EXPECT_EQ(2, m_Device.lastSetup.colorLoadAction[1]);
    EXPECT_EQ(2, m_Device.lastSetup.depthStoreAction);
}

TEST_F(RenderTargetScriptingTest, ScreenBuffersOrNoRenderTextureSupportBindTheBackBuffer)
{
    RenderTexture* a = Make();
    const ScriptingRenderBuffer texture[] = {Buffer(Color(a), a->GetInstanceID())};
    // Binding a texture first gives the null result further down something to change; otherwise an
    // untouched back buffer would pass as well.
    SetRenderTargetFromScript(1, texture, Buffer(Depth(a), a->GetInstanceID()), 0, -1, 0);
    ASSERT_EQ(a, RenderTexture::GetActive(0));

    RenderSurfaceBase screen, screenDepth;
    screen.backBuffer = true;
    screenDepth.backBuffer = true;
    // The screen surface is paired with the ID of a real render texture, so it is the backBuffer
    // flag, not a failed lookup, that has to lead to the back buffer.
    const ScriptingRenderBuffer colors[] = {Buffer(&screen, a->GetInstanceID())};
    SetRenderTargetFromScript(1, colors, Buffer(&screenDepth), 0, -1, 0);
    EXPECT_EQ(nullptr, RenderTexture::GetActive(0));

    // The texture is bound again for the second half, so that switching off the capability is the
    // one difference between this call and the next.
    SetRenderTargetFromScript(1, texture, Buffer(Depth(a), a->GetInstanceID()), 0, -1, 0);
    ASSERT_EQ(a, RenderTexture::GetActive(0));
    m_Caps->supportsRenderTextures = false;
    SetRenderTargetFromScript(1, texture, Buffer(Depth(a), a->GetInstanceID()), 0, -1, 0);
    EXPECT_EQ(nullptr, RenderTexture::GetActive(0));
}
