// The state-caching wrapper on Mesa: which binds reach GL (counted through
// shims in front of the entry table), the known state after Invalidate read
// back with glGet, the clears, the entry-table loading rules, and deleted
// objects leaving the cached bindings.
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"

// Asks for the same state ten times and counts what reaches GL. A request that changes something
// once and is then remembered counts 1; a request for state already in place since Invalidate
// counts 0.
TEST_F(GLESDeviceTest, RedundantBindsMakeNoGLCall)
{
    ApiGLES& api = Api();
    GLuint texture = 0, buffer = 0;
    api.glGenTextures(1, &texture);
    api.glGenBuffers(1, &buffer);
    // The shims go in after the names are generated and before the first bind, since they count
    // only the calls made while they stand in the entry table.
    GLES_COUNTING_SHIM(bindTexture, api, glBindTexture);
    GLES_COUNTING_SHIM(activeTexture, api, glActiveTexture);
    GLES_COUNTING_SHIM(bindBuffer, api, glBindBuffer);
    GLES_COUNTING_SHIM(useProgram, api, glUseProgram);
    GLES_COUNTING_SHIM(enable, api, glEnable);
    GLES_COUNTING_SHIM(cullFace, api, glCullFace);
    for (int i = 0; i < 10; i++)
    {
        api.BindTexture(3, texture, kTexDim2D);
        api.BindArrayBuffer(buffer);
        api.BindProgram(0, false);
        api.Enable(gl::kBlend);
        api.SetCullMode(kCullFront);
    }
    EXPECT_EQ(bindTexture.Calls(), 1);
    // Unit 3 is not the active unit at first, so the first bind switches to it once. The later
    // rounds find it already active.
    EXPECT_EQ(activeTexture.Calls(), 1);
    EXPECT_EQ(bindBuffer.Calls(), 1);
    EXPECT_EQ(useProgram.Calls(), 0);    // program 0 is bound since Invalidate
    EXPECT_EQ(enable.Calls(), 1);        // blend; culling is on since Invalidate
    // Invalidate leaves the cull mode at back, so asking for front is one change and then nine
    // repeats.
    EXPECT_EQ(cullFace.Calls(), 1);
    // The bound name with another dimension is still the same binding.
    api.BindTexture(texture, 4);
    EXPECT_EQ(bindTexture.Calls(), 1);
    // Both deletes take the variable itself and overwrite it with kInvalidValue, so the old name
    // cannot be used again through it.
    api.DeleteTexture(texture);
    api.DeleteBuffer(buffer);
    EXPECT_EQ(texture, ApiGLES::kInvalidValue);
    EXPECT_EQ(buffer, ApiGLES::kInvalidValue);
}

// The texture sits on units 0 and 3 while unit 5 is active. The delete has to clear both units and
// still end with unit 5 active, in the cache and in GL alike.
TEST_F(GLESDeviceTest, DeletingATextureRebindsZeroWhereverItWasBound)
{
    ApiGLES& api = Api();
    GLuint texture = 0;
    api.glGenTextures(1, &texture);
    api.BindTexture(0, texture, kTexDim2D);
    api.BindTexture(3, texture, kTexDim2D);
    api.ActiveTextureUnit(5);
    api.DeleteTexture(texture);
    EXPECT_EQ(api.GetBoundTexture(0), 0u);
    EXPECT_EQ(api.GetBoundTexture(3), 0u);
    EXPECT_EQ(api.GetActiveTextureUnit(), 5);
    GLint active = 0;
    api.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0 + 5);
    // GL answers a texture binding query for the active unit only, so unit 3 is made active before
    // its binding is read.
    api.ActiveTextureUnit(3);
    // Starts at -1 so that a query that writes nothing cannot pass for the expected 0.
    GLint bound = -1;
    api.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(GLESDeviceTest, DeletingABoundFramebufferWithItselfAsReplacementBindsZero)
{
    ApiGLES& api = Api();
    GLuint framebuffer = api.CreateFramebuffer();
    api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    EXPECT_EQ(api.GetFramebufferBinding(gl::kDrawFramebuffer), framebuffer);
    // The second argument is the framebuffer to bind in place of the deleted one. Here it is the
    // name being deleted, which must not stay bound, so zero takes its place.
    api.DeleteFramebuffer(framebuffer, framebuffer);
    EXPECT_EQ(api.GetFramebufferBinding(gl::kDrawFramebuffer), 0u);
    EXPECT_EQ(api.GetFramebufferBinding(gl::kReadFramebuffer), 0u);
    GLint bound = -1;
    api.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(GLESDeviceTest, InvalidateLeavesGLInTheKnownState)
{
    ApiGLES& api = Api();
    // These calls go straight to the entry table, behind the cache. Apart from the program, each
    // sets a value other than the one expected below, so an Invalidate that skipped calls on the
    // strength of remembered values would fail.
    api.glDepthFunc(GL_LESS);
    api.glDepthMask(GL_TRUE);
    api.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE);
    api.glStencilMask(3);
    api.glFrontFace(GL_CCW);
    api.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    api.glUseProgram(0);
    m_Device->InvalidateState();
    // Reads a single integer, so it suits only queries that return one value.
    auto get = [&api](GLenum name) { GLint value = -1; api.glGetIntegerv(name, &value); return value; };
    EXPECT_EQ(get(GL_DEPTH_FUNC), GL_NEVER);
    EXPECT_EQ(get(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_EQ(get(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(get(GL_BLEND_DST_RGB), GL_ZERO);
    EXPECT_EQ(get(GL_BLEND_SRC_ALPHA), GL_ONE);
    EXPECT_EQ(get(GL_BLEND_DST_ALPHA), GL_ZERO);
    EXPECT_EQ(get(GL_STENCIL_FUNC), GL_ALWAYS);
    EXPECT_EQ(get(GL_STENCIL_BACK_FUNC), GL_ALWAYS);
    EXPECT_EQ(get(GL_STENCIL_REF), 0);
    EXPECT_EQ(get(GL_STENCIL_VALUE_MASK), 255);
    EXPECT_EQ(get(GL_STENCIL_FAIL), GL_KEEP);
    EXPECT_EQ(get(GL_STENCIL_WRITEMASK), 255);
    EXPECT_EQ(get(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_TRUE(api.glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(get(GL_FRONT_FACE), GL_CW);
    // With an alignment of 1, pixel rows follow each other without padding, whatever their width;
    // GL's own default is 4.
    EXPECT_EQ(get(GL_PACK_ALIGNMENT), 1);
    EXPECT_EQ(get(GL_UNPACK_ALIGNMENT), 1);
    EXPECT_EQ(get(GL_CURRENT_PROGRAM), 0);
    EXPECT_FALSE(api.glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(api.glIsEnabled(GL_BLEND));
    EXPECT_FALSE(api.glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(api.glIsEnabled(GL_DITHER));
}

TEST_F(GLESDeviceTest, AlphaOnlyClearWritesAlphaAndLeavesTheMaskOpen)
{
    ApiGLES& api = Api();
    // The first clear leaves red with alpha 0, the second offers cyan with alpha 1 for alpha
    // alone. The pixel (255, 0, 0, 255) then shows that colour was kept and alpha written.
    api.Clear(GL_COLOR_BUFFER_BIT, ColorRGBAf(1.0f, 0.0f, 0.0f, 0.0f), false, 1.0f, 0);
    api.Clear(GL_COLOR_BUFFER_BIT, ColorRGBAf(0.0f, 1.0f, 1.0f, 1.0f), true, 1.0f, 0);
    uint8_t pixel[4] = {};
    ReadPixel(1, 1, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 255);
    GLint masks[4] = {};
    api.glGetIntegerv(GL_COLOR_WRITEMASK, masks);
    // Mesa writes four integers for the boolean mask query.
    EXPECT_TRUE(masks[0] && masks[1] && masks[2] && masks[3]);
    GLES_COUNTING_SHIM(clear, api, glClear);
    // With no buffer bits set there is nothing to clear, so glClear must not be reached.
    api.Clear(0, ColorRGBAf(), false, 1.0f, 0);
    EXPECT_EQ(clear.Calls(), 0);
}

// The present's alpha clear runs between frames, under whatever blend state
// the last draw left: afterwards GL writes what that state's record says, so
// the next draws with that state (applied without a call) keep their mask.
TEST_F(GLESDeviceTest, AnAlphaOnlyClearGivesTheCurrentBlendStateItsMaskBack)
{
    ApiGLES& api = Api();
    struct Case { uint32_t mask; bool red, green, blue, alpha; };
    const Case cases[] = {
        { kColorWriteR | kColorWriteG | kColorWriteB, true, true, true, false },
        { kColorWriteA, false, false, false, true },
        { 0, false, false, false, false },
        { kColorWriteAll, true, true, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        GfxBlendState blend;
        blend.renderTargetWriteMask = c.mask;
        m_Device->SetBlendState(m_Device->CreateBlendState(blend));
        api.Clear(GL_COLOR_BUFFER_BIT, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), true, 1.0f, 0);
        GLint masks[4] = {};
        api.glGetIntegerv(GL_COLOR_WRITEMASK, masks);
        EXPECT_EQ(masks[0] != 0, c.red);
        EXPECT_EQ(masks[1] != 0, c.green);
        EXPECT_EQ(masks[2] != 0, c.blue);
        EXPECT_EQ(masks[3] != 0, c.alpha);
    }
}

TEST_F(GLESDeviceTest, DrawElementsWithoutBaseVertexSupportIgnoresTheBaseVertex)
{
    ApiGLES& api = Api();
    GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    // The capabilities are global and outlive this test, so the flag is put back at the end.
    const bool saved = g.hasDrawBaseVertex;
    g.hasDrawBaseVertex = false;
    GLES_COUNTING_SHIM(draw, api, glDrawElements);
    const uint16_t indices[3] = { 0, 1, 2 };
    // Without the capability the draw goes through plain glDrawElements, which has no base-vertex
    // parameter. The draw still happens; only the offset is dropped.
    api.DrawElements(kPrimitiveTriangles, indices, 3, 5, 1);
    EXPECT_EQ(draw.Calls(), 1);
    g.hasDrawBaseVertex = saved;
}

TEST_F(GLESDeviceTest, StencilStateIsComparedByObjectAndReference)
{
    ApiGLES& api = Api();
    GfxStencilState a;
    a.stencilEnable = 1;
    // glStencilMask stands for the whole state here: it is called each time the state is applied.
    // A new reference alone, 1 to 2, applies everything again although the mask is unchanged.
    GLES_COUNTING_SHIM(mask, api, glStencilMask);
    api.BindStencilState(&a, 1);
    api.BindStencilState(&a, 1);
    EXPECT_EQ(mask.Calls(), 1);
    api.BindStencilState(&a, 2);
    EXPECT_EQ(mask.Calls(), 2);
}

TEST_F(GLESDeviceTest, ExtensionQueriesMatchWholeNames)
{
    ApiGLES& api = Api();
    EXPECT_TRUE(api.QueryExtension("GL_OES_packed_depth_stencil"));
    // A prefix of a supported name, then the name without its GL_ start, then the empty string: a
    // plain substring search of the extension list would accept all three.
    EXPECT_FALSE(api.QueryExtension("GL_OES_packed_depth"));
    EXPECT_FALSE(api.QueryExtension("OES_packed_depth_stencil"));
    EXPECT_FALSE(api.QueryExtension(""));
    EXPECT_FALSE(api.GetExtensionString().empty());
}

TEST_F(GLESDeviceTest, LoadingAtES20UsesTheExtensionFormsOnly)
{
    ApiGLES& api = Api();
    // ES 3.0 core names are not asked at level 1; the extension forms fill them.
    EXPECT_NE(api.glDrawBuffers, nullptr);
    EXPECT_NE(api.glMapBufferRange, nullptr);
    EXPECT_NE(api.glBindVertexArray, nullptr);
    EXPECT_NE(api.glInvalidateFramebuffer, nullptr);
    // These three stay null at this level, so a caller has to test the pointer or the level first.
    // HasAllES20Entries still returns true, as they are not part of ES 2.0.
    EXPECT_EQ(api.glTexStorage2D, nullptr);
    EXPECT_EQ(api.glFenceSync, nullptr);
    EXPECT_EQ(api.glGetStringi, nullptr);
    EXPECT_TRUE(api.HasAllES20Entries());
}

TEST_F(GLESDeviceTest, AMissingCoreEntryIsNoticed)
{
    ApiGLES& api = Api();
    // The table is shared with the rest of the fixture, so the real entry is kept and put back.
    // EXPECT does not leave the test on failure, so the last line still runs.
    auto saved = api.glViewport;
    api.glViewport = nullptr;
    EXPECT_FALSE(api.HasAllES20Entries());
    api.glViewport = saved;
}

// GL detaches a deleted buffer from the attributes it fed, and a driver may
// give its name to the next buffer made: an attribute set up again with that
// name must reach GL, not be skipped as the set-up the cache remembers.
TEST_F(GLESDeviceTest, AnAttributeSetUpAgainAfterItsBufferWasDeletedReachesGL)
{
    ApiGLES& api = Api();
    GLuint first = api.CreateBuffer(gl::kArrayBuffer, 64, nullptr, GL_STATIC_DRAW);
    // A copy of the name, because DeleteBuffer overwrites the variable it is given.
    const GLuint name = first;
    api.EnableVertexArrayAttrib(1, first, gl::kVertexArrayAttribFloat, 3, kChannelFormatFloat, 12, nullptr);
    GLint bound = -1;
    api.glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
    ASSERT_EQ(bound, GLint(name));
    // The version is taken after the set-up, so a change seen later can only come from the delete.
    const uint32_t version = api.GetVertexAttribVersion();
    api.DeleteBuffer(first);
    api.glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0) << "GL let the deleted buffer go";
    EXPECT_NE(api.GetVertexAttribVersion(), version) << "the attribute state changed";

    // The next buffer under the old name. Mesa does not give names out
    // again, so binding the name makes that buffer, as ES allows.
    api.glBindBuffer(GL_ARRAY_BUFFER, name);
    api.glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    // The raw calls bypass the cache, so GL's array binding is returned to zero by hand instead of
    // being left on a buffer the cache has not seen.
    api.glBindBuffer(GL_ARRAY_BUFFER, 0);
    GLuint second = name;
    // Exactly the arguments of the first set-up. Had the cache kept the old entry, this call would
    // be skipped and GL would still report buffer 0 for the attribute.
    api.EnableVertexArrayAttrib(1, second, gl::kVertexArrayAttribFloat, 3, kChannelFormatFloat, 12, nullptr);
    api.glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, GLint(name));
    api.DisableVertexArrayAttrib(1);
    api.DeleteBuffer(second);
}
