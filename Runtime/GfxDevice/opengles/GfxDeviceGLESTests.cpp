// The OpenGL ES device on Mesa: creation at ES 2.0 whatever renderer is
// asked, the frame (clear, present with the alpha clear), invalidation and
// recovery, and the render-state objects (made once per description, applied
// with only the GL calls that differ, counted through shims). Every test runs
// in both Mesa modes (default ES 3.x and MESA_GLES_VERSION_OVERRIDE=2.0).
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

namespace
{
    // The callback is a plain function without a context argument, so the counts live in file
    // statics, and the test that uses them must reset them first. Other event numbers are ignored,
    // which also keeps the index inside the array.
    int s_DeviceEvents[2] = { 0, 0 };
    void CountDeviceEvent(int event) { if (event == 0 || event == 1) s_DeviceEvents[event]++; }
}

TEST_F(GLESDeviceTest, AnyRendererStartsAtES20WithRenderer8)
{
    EXPECT_EQ(m_Device->GetDeviceLevel(), kGfxLevelES2);
    EXPECT_EQ(m_Device->GetRenderer(), kGfxRendererOpenGLES20);
    EXPECT_EQ(GetGraphicsCaps().gles.featureLevel, kGfxLevelES2);
    EXPECT_EQ(GetGraphicsCaps().glLevel, kGfxLevelES2);
    EXPECT_EQ(m_Device->GetPresentMode(), kPresentBeforeUpdate);
    // GL code reaches the API and the cached state through these two globals, so they must point
    // into the device that is current.
    EXPECT_EQ(gGL, &m_Device->GetApi());
    EXPECT_EQ(g_DeviceStateGLES, &m_Device->GetState());
}

TEST_F(GLESDeviceTest, CreationPrintsTheDeviceLineAndTellsPlugins)
{
    // The existing device is detached and deleted before the callback is registered, so its own
    // shutdown is not counted.
    SetGfxDevice(nullptr);
    delete_internal(m_Device, kMemGfxDevice);
    GlobalCallbacks::Get().didChangeGfxDevice.Register(CountDeviceEvent);
    s_DeviceEvents[0] = s_DeviceEvents[1] = 0;
    {
        LogCapture log;
        // Desktop GL is requested on purpose: the log must still announce an ES 2.0 device.
        m_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLCore));
        ASSERT_NE(m_Device, nullptr);
        EXPECT_NE(log.Text().find("OPENGL LOG: Creating OpenGL ES 2.0 graphics device ; Context level  <OpenGL ES 2.0> ; Context handle "),
            std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("Renderer: "), std::string::npos);
        EXPECT_NE(log.Text().find("GLES:     "), std::string::npos);
    }
    SetGfxDevice(m_Device);
    EXPECT_EQ(s_DeviceEvents[0], 1);
    // Deleting the device must report event 1 exactly once, just as creating it reported event 0
    // once.
    SetGfxDevice(nullptr);
    delete_internal(m_Device, kMemGfxDevice);
    EXPECT_EQ(s_DeviceEvents[1], 1);
    // The callback is removed before m_Device is filled again, so the replacement device does not
    // touch the counters.
    GlobalCallbacks::Get().didChangeGfxDevice.Unregister(CountDeviceEvent);
    m_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES20));
    SetGfxDevice(m_Device);
}

TEST_F(GLESDeviceTest, FrameClearsToTheColourAndPresentMakesAlphaOpaque)
{
    m_Device->BeginFrame();
    // Each channel is stored as value * 255, rounded: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153,
    // and 0.5 gives 127.5, which becomes 128. The alpha below 1 is what lets the test see the
    // present's change to 255.
    m_Device->Clear(kGfxClearAll, ColorRGBAf(0.2f, 0.4f, 0.6f, 0.5f), 1.0f, 0);
    uint8_t before[4] = {};
    ReadPixel(3, 3, before);
    EXPECT_EQ(before[0], 51);
    EXPECT_EQ(before[1], 102);
    EXPECT_EQ(before[2], 153);
    EXPECT_EQ(before[3], 128);
    m_Device->EndFrame();
    m_Device->PresentFrame();
    // A pbuffer keeps its contents across the swap: the present's alpha
    // clear is what shows.
    uint8_t after[4] = {};
    ReadPixel(3, 3, after);
    EXPECT_EQ(after[0], 51);
    EXPECT_EQ(after[1], 102);
    EXPECT_EQ(after[2], 153);
    EXPECT_EQ(after[3], 255);
}

TEST_F(GLESDeviceTest, ClearingColourOpensTheColourMaskOfACurrentNoWriteState)
{
    GfxBlendState noWrite;
    // glClear obeys the colour mask, so with this state current a plain clear would leave the
    // pixel unchanged. The device has to open the mask itself for the red to arrive.
    noWrite.renderTargetWriteMask = 0;
    m_Device->SetBlendState(m_Device->CreateBlendState(noWrite));
    m_Device->Clear(kGfxClearColor, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    uint8_t pixel[4] = {};
    ReadPixel(0, 0, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
}

TEST_F(GLESDeviceTest, InvalidStateWithoutRecreationInvalidatesButDoesNotReload)
{
    EXPECT_TRUE(m_Device->IsValidState());
    // Handling succeeds here with the context still alive, so the cached state is rebuilt but no
    // resource reload is counted.
    EXPECT_TRUE(m_Device->HandleInvalidState());
    EXPECT_EQ(m_Device->GetReloadCount(), 0);
    // The state was rebuilt: a blend state applies its calls again.
    GLES_COUNTING_SHIM(enable, Api(), glEnable);
    GfxBlendState alpha;
    alpha.srcBlend = 5;
    alpha.dstBlend = 10;
    // After the rebuild the cache no longer holds any earlier blend state, so turning blending on
    // must reach GL with one glEnable.
    m_Device->SetBlendState(m_Device->CreateBlendState(alpha));
    EXPECT_EQ(enable.Calls(), 1);
}

TEST_F(GLESDeviceTest, LevelNamesAndTheClampedTable)
{
    EXPECT_STREQ(GetGfxDeviceLevelString(0), " <OpenGL>");
    EXPECT_STREQ(GetGfxDeviceLevelString(kGfxLevelES3), " <OpenGL ES 3.0>");
    EXPECT_STREQ(GetGfxDeviceLevelString(kGfxLevelCore45), " <OpenGL 4.5>");
    // A level outside the table falls back to the same text as level 0 instead of reading past its
    // end.
    EXPECT_STREQ(GetGfxDeviceLevelString(99), " <OpenGL>");
    EXPECT_STREQ(GetGfxDeviceLevelNames(), " <OpenGL ES 2.0>");
}

TEST_F(GLESDeviceTest, InitFailsWithoutACurrentContextAndTheFactoryGivesNull)
{
    // Both the current context and the registered display context are taken away, so device
    // creation has nothing to fall back on.
    ContextGLES::Release();
    GfxDisplayContext none;
    SetGfxDisplayContext(none);
    GfxDevice* device = nullptr;
    {
        LogCapture log;
        device = CreateGLESGfxDevice(kGfxRendererOpenGLES20);
        EXPECT_NE(log.Text().find("no current context"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(device, nullptr);
    // The display context is registered again before Acquire, which needs it to make a context
    // current for the rest of the test.
    ContextGLES::RegisterDisplayContext();
    ASSERT_TRUE(ContextGLES::Acquire());
    // The device in the fixture must find its GL state again.
    gGL = &m_Device->GetApi();
    g_DeviceStateGLES = &m_Device->GetState();
}

TEST_F(GLESDeviceTest, EqualDescriptionsGiveOneObjectAndZeroMaskGivesTheNoWriteObject)
{
    GfxBlendState a;
    a.srcBlend = 5;
    GfxBlendState b = a;
    // Descriptions are compared by value: two separate but equal structs give the same pointer,
    // and changing one factor gives another object.
    EXPECT_EQ(m_Device->CreateBlendState(a), m_Device->CreateBlendState(b));
    b.dstBlend = 10;
    EXPECT_NE(m_Device->CreateBlendState(a), m_Device->CreateBlendState(b));

    GfxBlendState none;
    none.renderTargetWriteMask = 0;
    // The factor differs from the default on purpose. With a write mask of 0 it has no effect on
    // the result, so the shared no-write object must still be chosen.
    none.srcBlend = 5;
    m_Device->SetBlendState(m_Device->CreateBlendState(none));
    EXPECT_EQ(m_Device->GetState().blendState, m_Device->GetState().noColorWriteState);

    // The colour and alpha operations both add to the flags, so one object can carry the min/max
    // flag and the advanced flag together.
    const DeviceBlendStateGLES* flagged = static_cast<const DeviceBlendStateGLES*>(m_Device->CreateBlendState([] {
        GfxBlendState s; s.blendOp = 3; s.blendOpAlpha = 22; return s; }()));
    EXPECT_EQ(flagged->flags, kBlendFlagMinMax | kBlendFlagAdvanced);
}

TEST_F(GLESDeviceTest, BlendStatesIssueOnlyTheCallsThatDiffer)
{
    GfxBlendState alpha;
    alpha.srcBlend = 5;
    alpha.dstBlend = 10;
    GfxBlendState additive = alpha;
    additive.dstBlend = kBlendOne;
    DeviceBlendState* a = m_Device->CreateBlendState(alpha);
    DeviceBlendState* b = m_Device->CreateBlendState(additive);
    // The counters start after both objects exist, so the numbers below belong to SetBlendState
    // alone.
    GLES_COUNTING_SHIM(func, Api(), glBlendFuncSeparate);
    GLES_COUNTING_SHIM(equation, Api(), glBlendEquationSeparate);
    GLES_COUNTING_SHIM(enable, Api(), glEnable);
    GLES_COUNTING_SHIM(mask, Api(), glColorMask);
    m_Device->SetBlendState(a);
    EXPECT_EQ(func.Calls(), 1);
    EXPECT_EQ(equation.Calls(), 1);
    EXPECT_EQ(enable.Calls(), 1);
    for (int i = 0; i < 100; i++)
    {
        m_Device->SetBlendState(b);
        m_Device->SetBlendState(a);
    }
    // The first set costs one call and the loop 100 * 2 more, as the two states differ in a blend
    // factor: 201. Their equation, enable and colour mask are equal, so those counts do not grow
    // in the loop.
    EXPECT_EQ(func.Calls(), 201);
    EXPECT_EQ(equation.Calls(), 1);
    EXPECT_EQ(enable.Calls(), 1);
    EXPECT_EQ(mask.Calls(), 0);
    EXPECT_EQ(m_Device->GetState().blendStates.size(), 4u);   // default, no-write, a, b
}

TEST_F(GLESDeviceTest, DepthFunctionZeroDisablesTheTestWithoutDepthFunc)
{
    GfxDepthState less;
    less.depthFunc = 2;
    // The depth test is switched on first. Otherwise switching it off would be no change, and the
    // single glDisable expected below would not be issued.
    m_Device->SetDepthState(m_Device->CreateDepthState(less));
    GLES_COUNTING_SHIM(func, Api(), glDepthFunc);
    GLES_COUNTING_SHIM(disable, Api(), glDisable);
    GfxDepthState off;
    off.depthFunc = 0;
    off.depthWrite = 1;
    m_Device->SetDepthState(m_Device->CreateDepthState(off));
    EXPECT_EQ(func.Calls(), 0);
    EXPECT_EQ(disable.Calls(), 1);
    EXPECT_FALSE(Api().glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(GLESDeviceTest, GlobalDepthBiasAddsAndTruncates)
{
    struct Case { float global; int object; int expected; };
    // The global and object biases are added as floats and then cut towards zero: 1.0 + 2 gives 3,
    // -1.5 + 1 gives -0.5 and so 0 (rounding down would give -1), and 0.0 + 4 gives 4.
    const Case cases[] = { { 1.0f, 2, 3 }, { -1.5f, 1, 0 }, { 0.0f, 4, 4 } };
    for (const Case& c : cases)
    {
        GfxRasterState raster;
        raster.depthBias = c.object;
        m_Device->SetGlobalDepthBias(c.global, 0.0f);
        m_Device->SetRasterState(m_Device->CreateRasterState(raster));
        EXPECT_EQ(m_Device->GetState().rasterState->sourceState.depthBias, c.expected) << c.global << " " << c.object;
        // Polygon offset is enabled just when the combined bias is not zero, so the middle case
        // must leave it off although both of its inputs are set.
        EXPECT_EQ(Api().glIsEnabled(GL_POLYGON_OFFSET_FILL) != GL_FALSE, c.expected != 0);
    }
    m_Device->SetGlobalDepthBias(0.0f, 0.0f);
}

TEST_F(GLESDeviceTest, ForcedCullModeAppliesAndMinusOneRestoresTheObjectsOwn)
{
    GfxRasterState front;
    front.cullMode = kCullFront;
    m_Device->SetRasterState(m_Device->CreateRasterState(front));
    GLint face = 0;
    Api().glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_FRONT);
    // Forcing a mode must act at once on the current raster state, without another SetRasterState.
    // Passing kCullUnknown afterwards ends the override and brings the object's own front culling
    // back.
    m_Device->SetForceCullMode(kCullOff);
    EXPECT_FALSE(Api().glIsEnabled(GL_CULL_FACE));
    m_Device->SetForceCullMode(kCullUnknown);
    EXPECT_TRUE(Api().glIsEnabled(GL_CULL_FACE));
    Api().glGetIntegerv(GL_CULL_FACE_MODE, &face);
    EXPECT_EQ(face, GL_FRONT);
}

TEST_F(GLESDeviceTest, FrontFaceFollowsBothBackfaceFlags)
{
    struct Case { bool backface; bool user; GLint face; };
    // The two flags combine as an exclusive or: one alone flips the front face to
    // counter-clockwise, and both together cancel out to clockwise.
    const Case cases[] = { { false, false, GL_CW }, { true, false, GL_CCW }, { false, true, GL_CCW }, { true, true, GL_CW } };
    for (const Case& c : cases)
    {
        m_Device->SetBackfaceMode(c.backface);
        m_Device->SetUserBackfaceMode(c.user);
        GLint face = 0;
        Api().glGetIntegerv(GL_FRONT_FACE, &face);
        EXPECT_EQ(face, c.face) << c.backface << c.user;
    }
}

TEST_F(GLESDeviceTest, StencilStateAndReferenceApplyOnce)
{
    GfxStencilState stencil;
    stencil.stencilEnable = 1;
    stencil.stencilFuncFront = stencil.stencilFuncBack = 3;
    stencil.stencilPassOpFront = 2;
    DeviceStencilState* object = m_Device->CreateStencilState(stencil);
    GLES_COUNTING_SHIM(func, Api(), glStencilFuncSeparate);
    m_Device->SetStencilState(object, 7);
    m_Device->SetStencilState(object, 7);
    EXPECT_EQ(func.Calls(), 2);   // front and back, once
    // Only the reference changes, yet it is an argument of glStencilFuncSeparate, so both faces
    // are sent again: 2 + 2 = 4 calls.
    m_Device->SetStencilState(object, 8);
    EXPECT_EQ(func.Calls(), 4);
    GLint ref = 0, pass = 0;
    Api().glGetIntegerv(GL_STENCIL_REF, &ref);
    // This query returns the front-face operation, the only pass operation that the description
    // set.
    Api().glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &pass);
    EXPECT_EQ(ref, 8);
    EXPECT_EQ(pass, GL_REPLACE);
    EXPECT_TRUE(Api().glIsEnabled(GL_STENCIL_TEST));
}

TEST_F(GLESDeviceTest, ScissorEnablesOnceAndViewportIsCached)
{
    // Targets are bound lazily: until the next Prepare a viewport is only recorded.
    m_Device->GetFramebuffer().Prepare();
    GLES_COUNTING_SHIM(viewport, Api(), glViewport);
    GLES_COUNTING_SHIM(enable, Api(), glEnable);
    m_Device->SetViewport(RectInt(0, 0, 16, 16));
    m_Device->SetViewport(RectInt(0, 0, 16, 16));
    EXPECT_EQ(viewport.Calls(), 1);
    // The two rectangles differ, but the scissor test is already on for the second one, so one
    // glEnable is enough for both.
    m_Device->SetScissorRect(RectInt(1, 1, 4, 4));
    m_Device->SetScissorRect(RectInt(2, 2, 4, 4));
    EXPECT_EQ(enable.Calls(), 1);
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    m_Device->DisableScissor();
    EXPECT_FALSE(Api().glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(m_Device->GetViewport().width, 16);
}

TEST_F(GLESDeviceTest, CaptureScreenshotReadsTheBackBuffer)
{
    m_Device->Clear(kGfxClearColor, ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    // Sixteen RGBA pixels of four bytes each, the size that CaptureScreenshot fills for a 4x4
    // area.
    uint8_t pixels[4 * 4 * 4] = {};
    EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, 4, 4, pixels));
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[0], 0);
    // An empty area is refused before any GL call and reported as a failure.
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 0, 4, pixels));
}
