/*
 * Keeps the GL framebuffers behind render target setups and decides when they are bound. Activate
 * records a setup as pending and looks up or creates its framebuffer by a key of GL object names;
 * PreparePending later binds it, applies viewport and scissor and carries out the load actions.
 * The pending and current setups, each with a framebuffer name and a valid flag, are the state
 * that nearly all methods share, and load and store actions travel on the surfaces themselves.
 * When a surface is destroyed, the framebuffers that use it are deleted, at once in this context
 * and on the next context change in others.
 */
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/RenderStatesGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{

    // Zeroing leaves the surface without texture or renderbuffer names, which marks it as the
    // window's in keys and lookups. Width and height become 0 as well, so a caller that wants to
    // keep them must save them first.
    void InitDefaultSurfaceGLES(RenderSurfaceGLES& rs, bool color)
    {
        std::memset(static_cast<void*>(&rs), 0, sizeof(rs));
        rs.samples = 1;
        rs.dim = kTexDim2D;
        rs.colorSurface = color;
        rs.backBuffer = true;
    }

    bool SameRectFramebufferGLES(const RectInt& a, const RectInt& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

    // Unchecked casts: each surface that reaches this code must be a RenderSurfaceGLES. Null stays
    // null, and callers test for it after the cast.
    const RenderSurfaceGLES* AsSurfaceFramebufferGLES(const RenderSurfaceBase* rs) { return static_cast<const RenderSurfaceGLES*>(rs); }
    RenderSurfaceGLES* AsSurfaceFramebufferGLES(RenderSurfaceBase* rs) { return static_cast<RenderSurfaceGLES*>(rs); }
}

// Builds the map key from GL names and not from surface pointers, so two surface objects over the
// same texture share a framebuffer. Slots with a null or dummy surface keep their default values.
GLESRenderTargetSetup::GLESRenderTargetSetup(const GfxRenderTargetSetup& setup)
{
    int count = std::min<int>(std::max(setup.colorCount, 0), GfxRenderTargetSetup::kMaxColorSurfaces);
    // A lone dummy colour means rendering to depth alone, so it gets the same key as a setup
    // without colours.
    if (count == 1 && gles::IsDummySurface(setup.color[0]))
        count = 0;
    colorCount = count;
    for (int i = 0; i < count; i++)
    {
        const RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(setup.color[i]);
        if (rs == nullptr || gles::IsDummySurface(rs))
            continue;
        // A renderbuffer takes precedence over a texture: a surface with buffer 7 and texture 3 is
        // keyed as buffer 7, texture 0. UsesSurface and the deferred lists follow the same rule
        // and must change together with it.
        colorTexture[i] = rs->buffer == 0 ? rs->textureID.m_ID : 0;
        colorBuffer[i] = rs->buffer;
    }
    const RenderSurfaceGLES* depth = AsSurfaceFramebufferGLES(setup.depth);
    hasDepth = depth != nullptr && !gles::IsDummySurface(depth);
    if (hasDepth)
    {
        depthBuffer = depth->buffer;
        depthTexture = depth->buffer == 0 ? depth->textureID.m_ID : 0;
        stencilBuffer = depth->stencilBuffer;
    }
    // The same texture at another mip, slice or face needs a framebuffer of its own, so these are
    // part of the key.
    mipLevel = setup.mipLevel;
    depthSlice = setup.depthSlice;
    cubemapFace = setup.cubemapFace;
}

// A strict ordering, field by field, for use as a map key. Each field that selects an attachment
// must take part, or two different setups would share one framebuffer. Keys with textures {3, 5}
// and {3, 6} are decided at the second slot.
bool GLESRenderTargetSetup::operator<(const GLESRenderTargetSetup& o) const
{
    if (colorCount != o.colorCount)
        return colorCount < o.colorCount;
    for (int i = 0; i < colorCount; i++)
    {
        if (colorTexture[i] != o.colorTexture[i])
            return colorTexture[i] < o.colorTexture[i];
        if (colorBuffer[i] != o.colorBuffer[i])
            return colorBuffer[i] < o.colorBuffer[i];
    }
    if (hasDepth != o.hasDepth)
        return hasDepth < o.hasDepth;
    // Both sides agree on hasDepth by now; without depth the three names carry no meaning and are
    // passed over.
    if (hasDepth)
    {
        if (depthBuffer != o.depthBuffer)
            return depthBuffer < o.depthBuffer;
        if (depthTexture != o.depthTexture)
            return depthTexture < o.depthTexture;
        if (stencilBuffer != o.stencilBuffer)
            return stencilBuffer < o.stencilBuffer;
    }
    if (mipLevel != o.mipLevel)
        return mipLevel < o.mipLevel;
    if (depthSlice != o.depthSlice)
        return depthSlice < o.depthSlice;
    return cubemapFace < o.cubemapFace;
}

// Tells whether a framebuffer under this key has the surface attached, by GL name. A name of 0 is
// not compared, since it would match empty slots; a surface without GL objects therefore matches
// no key.
bool GLESRenderTargetSetup::UsesSurface(const RenderSurfaceGLES* rs) const
{
    const uint32_t texture = rs->buffer == 0 ? rs->textureID.m_ID : 0;
    for (int i = 0; i < colorCount; i++)
        if ((texture != 0 && colorTexture[i] == texture) || (rs->buffer != 0 && colorBuffer[i] == rs->buffer))
            return true;
    if (!hasDepth)
        return false;
    // A separate stencil renderbuffer counts too, as it may be attached next to a depth texture or
    // buffer.
    return (texture != 0 && depthTexture == texture) || (rs->buffer != 0 && depthBuffer == rs->buffer)
        || (rs->stencilBuffer != 0 && stencilBuffer == rs->stencilBuffer);
}

void gles::FillRenderTargetSetup(GfxRenderTargetSetup* setup, RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    *setup = GfxRenderTargetSetup();
    setup->color[0] = color;
    setup->colorCount = color != nullptr ? 1 : 0;
    setup->depth = depth;
    // No face chosen. If a cube map is attached through such a setup, the clamp in
    // CreateFramebufferForSetup turns -1 into face 0.
    setup->cubemapFace = -1;
}

// The default setup points at the two surfaces inside this object, and the current and pending
// setups start as copies of it. Those pointers stay right only while the object remains at its
// address.
GfxFramebufferGLES::GfxFramebufferGLES(ApiGLES& api) : m_Api(api)
{
    InitDefaultSurfaceGLES(m_DefaultColor, true);
    InitDefaultSurfaceGLES(m_DefaultDepth, false);
    gles::FillRenderTargetSetup(&m_Default, &m_DefaultColor, &m_DefaultDepth);
    EnsureDefaultFBOInited();
    m_Current = m_Pending = m_Default;
}

// Enters the default framebuffer into the map once; the flag makes later calls cheap. Code that
// changes the default or empties the map must reset the flag before calling this.
void GfxFramebufferGLES::EnsureDefaultFBOInited()
{
    if (m_DefaultRegistered)
        return;
    m_DefaultRegistered = true;
    // Targets without GL objects of their own still reach the window (name
    // 0) when the default framebuffer is an object of the platform's. The
    // default setup goes last: when its surfaces have no GL objects either,
    // its key is that same one, and the default name must win.
    if (m_DefaultFramebuffer != 0)
    {
        RenderSurfaceGLES color, depth;
        InitDefaultSurfaceGLES(color, true);
        InitDefaultSurfaceGLES(depth, false);
        GfxRenderTargetSetup window;
        gles::FillRenderTargetSetup(&window, &color, &depth);
        m_Framebuffers[GLESRenderTargetSetup(window)] = 0;
    }
    m_Framebuffers[GLESRenderTargetSetup(m_Default)] = m_DefaultFramebuffer;
}

// Resets the window's surfaces for a new default framebuffer and hands them out. The returned
// pointers refer to members, so the caller must not delete them; either output may be null.
void GfxFramebufferGLES::SetupDefaultFramebuffer(RenderSurfaceBase** color, RenderSurfaceBase** depth, GLuint framebuffer)
{
    // The window keeps its size: only a new context or surface object is behind it.
    const int width = m_DefaultColor.width, height = m_DefaultColor.height;
    InitDefaultSurfaceGLES(m_DefaultColor, true);
    InitDefaultSurfaceGLES(m_DefaultDepth, false);
    m_DefaultColor.width = m_DefaultDepth.width = width;
    m_DefaultColor.height = m_DefaultDepth.height = height;
    RegisterDefault(framebuffer);
    if (color != nullptr)
        *color = &m_DefaultColor;
    if (depth != nullptr)
        *depth = &m_DefaultDepth;
}

// Copies the given surfaces into the members, so later edits of the caller's objects are not seen
// here. Null leaves the member as it is, and a pointer to the member itself needs no copy.
void GfxFramebufferGLES::UpdateDefaultFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, GLuint framebuffer)
{
    if (color != nullptr && color != &m_DefaultColor)
        m_DefaultColor = *AsSurfaceFramebufferGLES(color);
    if (depth != nullptr && depth != &m_DefaultDepth)
        m_DefaultDepth = *AsSurfaceFramebufferGLES(depth);
    RegisterDefault(framebuffer);
}

// Moves the default from one framebuffer name to another. The old key is erased before the default
// setup is rebuilt, because it can no longer be computed afterwards.
void GfxFramebufferGLES::RegisterDefault(GLuint framebuffer)
{
    // The old default's key may name other objects than the new one's.
    m_Framebuffers.erase(GLESRenderTargetSetup(m_Default));
    // Both comparisons need the old default name, so they come before it is overwritten. With a
    // default of 0 becoming 5, a pending 0 turns into 5, while a pending render texture
    // framebuffer 9 is left alone.
    const bool pendingIsDefault = m_PendingFramebuffer == m_DefaultFramebuffer;
    const bool currentIsDefault = m_CurrentFramebuffer == m_DefaultFramebuffer;
    gles::FillRenderTargetSetup(&m_Default, &m_DefaultColor, &m_DefaultDepth);
    m_DefaultFramebuffer = framebuffer;
    m_DefaultRegistered = false;
    EnsureDefaultFBOInited();
    // Rendering into the window goes on into the new object from the next draw.
    if (pendingIsDefault && m_PendingFramebuffer != framebuffer)
    {
        m_PendingFramebuffer = framebuffer;
        m_ActivatePending = true;
    }
    if (currentIsDefault)
        m_CurrentFramebuffer = framebuffer;
}

// Deletes what the map holds, provided the GL functions were loaded and this API is the active
// one; otherwise no GL call is made at all.
GfxFramebufferGLES::~GfxFramebufferGLES()
{
    if (m_Api.glDeleteFramebuffers == nullptr || gGL != &m_Api)
        return;
    // The platform's default framebuffer is its own to delete.
    for (auto& entry : m_Framebuffers)
        if (entry.second != 0 && entry.second != m_DefaultFramebuffer)
            m_Api.DeleteFramebuffer(entry.second, 0);
    gles::UninitializeBlitFramebuffer(m_BlitQuad);
}

// A back buffer surface may come from elsewhere, so it is exchanged for this object's own. The
// pointer comparisons in GetFramebufferName rely on that.
void GfxFramebufferGLES::ReplaceBackBufferSurfaces(GfxRenderTargetSetup& setup)
{
    if (setup.color[0] != nullptr && setup.color[0]->backBuffer)
        setup.color[0] = &m_DefaultColor;
    if (setup.depth != nullptr && setup.depth->backBuffer)
        setup.depth = &m_DefaultDepth;
}

// Returns the framebuffer for a setup, creating and caching it on first use. The window's surfaces
// are caught before the map is asked, so adding or dropping the window's depth does not create a
// new object.
GLuint GfxFramebufferGLES::GetFramebufferName(const GfxRenderTargetSetup& given)
{
    GfxRenderTargetSetup setup = given;
    ReplaceBackBufferSurfaces(setup);
    // Any setup on the window's buffers is the window framebuffer, with or without its depth.
    if (setup.color[0] == &m_DefaultColor || (setup.colorCount == 0 && setup.depth == &m_DefaultDepth))
        return m_DefaultFramebuffer;
    const GLESRenderTargetSetup key(setup);
    auto it = m_Framebuffers.find(key);
    if (it != m_Framebuffers.end())
        return it->second;
    const GLuint framebuffer = CreateFramebufferForSetup(setup);
    m_Framebuffers[key] = framebuffer;
    return framebuffer;
}

// Creates a framebuffer and attaches the setup's surfaces. It has to bind the new object to do so,
// and restores the earlier binding at the end, so Activate can call it without moving the
// rendering that is under way.
GLuint GfxFramebufferGLES::CreateFramebufferForSetup(const GfxRenderTargetSetup& setup)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    const GLuint previous = m_Api.GetFramebufferBinding(gl::kDrawFramebuffer);
    const GLuint framebuffer = m_Api.CreateFramebuffer();
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    const GLenum target = g.drawFramebufferTarget != 0 ? g.drawFramebufferTarget : GLenum(GL_FRAMEBUFFER);

    const int count = std::min<int>(std::max(setup.colorCount, 0), GfxRenderTargetSetup::kMaxColorSurfaces);
    GLenum drawBuffers[GfxRenderTargetSetup::kMaxColorSurfaces];
    int attached = 0;
    for (int i = 0; i < count; i++)
    {
        const RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(setup.color[i]);
        // An empty slot stays in the list as GL_NONE, so output i keeps going to attachment i.
        // Colours {A, null, B} give attachment 0, none, attachment 2, with a count of 3.
        drawBuffers[i] = GL_NONE;
        if (rs == nullptr || gles::IsDummySurface(rs))
            continue;
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
        const GLuint texture = gles::SurfaceTexture(rs);
        if (texture != 0)
        {
            // Where other levels cannot be rendered to, level 0 is attached after a warning. The
            // key still holds the requested level, so the warning comes once per cached setup.
            int level = setup.mipLevel;
            if (level != 0 && !g.supportsRenderToMipLevels)
            {
                WarningString("Warning: Rendering to mipmap levels other than zero is not supported on this device");
                level = 0;
            }
            // A cube map attaches one face: the face is clamped to 0..5 and added to the positive
            // X target, so face 3 gives negative Y.
            if (rs->dim == 4)
                m_Api.glFramebufferTexture2D(target, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::min(std::max(setup.cubemapFace, 0), 5),
                    texture, level);
            else if (rs->dim == 3 || rs->dim == 5)
            {
                // Slice -1 attaches all layers at once where GL offers that call. Without it, -1
                // is clamped and the first layer is attached.
                if (setup.depthSlice == -1 && m_Api.glFramebufferTexture != nullptr)
                    m_Api.glFramebufferTexture(target, attachment, texture, level);
                else
                    m_Api.glFramebufferTextureLayer(target, attachment, texture, level, std::max(setup.depthSlice, 0));
            }
            else if (rs->samples > 1 && caps.hasMultiSampleAutoResolve && m_Api.glFramebufferTexture2DMultisample != nullptr)
                m_Api.glFramebufferTexture2DMultisample(target, attachment, GL_TEXTURE_2D, texture, level, rs->samples);
            else
                m_Api.glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, texture, level);
        }
        else
            m_Api.glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, rs->buffer);
        drawBuffers[i] = attachment;
        attached++;
    }

    const RenderSurfaceGLES* depth = AsSurfaceFramebufferGLES(setup.depth);
    if (depth != nullptr && !gles::IsDummySurface(depth))
    {
        // Stencil is attached when the device supports it and the depth format carries it.
        const bool stencil = caps.supportsStencil && gl::IsFormatDepthStencil(m_Api.translate.GetFormatDesc(depth->format));
        const GLuint texture = gles::SurfaceTexture(depth);
        if (texture != 0)
        {
            m_Api.glFramebufferTexture2D(target, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
            if (stencil && caps.hasRenderToCubemapDepth)
            {
                // The stencil comes from its own renderbuffer if there is one, otherwise from the
                // depth texture itself, which then holds both. The renderbuffer branch below makes
                // the same choice.
                if (depth->stencilBuffer != 0)
                    m_Api.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth->stencilBuffer);
                else
                    m_Api.glFramebufferTexture2D(target, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
            }
        }
        else
        {
            m_Api.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->buffer);
            if (stencil)
                m_Api.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                    depth->stencilBuffer != 0 ? depth->stencilBuffer : depth->buffer);
        }
    }

    // The draw buffer list is framebuffer state, so setting it once here is enough. With no colour
    // attached, some devices need an explicit list of none instead.
    if (attached > 0 && g.hasDrawBuffers)
        m_Api.BindFramebufferDrawBuffers(framebuffer, count, drawBuffers);
    else if (attached == 0 && g.needsDrawBufferNone)
    {
        const GLenum none = GL_NONE;
        m_Api.BindFramebufferDrawBuffers(framebuffer, 1, &none);
    }
    // Checked once, here: an incomplete framebuffer is reported with its
    // attachments and kept, so the failure is not re-reported every frame.
    m_Api.CheckFramebuffer(framebuffer, true);
    // An unknown earlier binding is replaced by 0, since the invalid marker is no framebuffer
    // name.
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, previous == ApiGLES::kInvalidValue ? 0 : previous);
    return framebuffer;
}

// Uses a setup of this colour alone, so a framebuffer already made with a depth surface beside it
// is not found; a separate one is created. The window's colour gives the default framebuffer.
GLuint GfxFramebufferGLES::GetFramebufferNameFromColorAttachment(RenderSurfaceBase* rs)
{
    GfxRenderTargetSetup setup;
    gles::FillRenderTargetSetup(&setup, rs, nullptr);
    return GetFramebufferName(setup);
}

GLuint GfxFramebufferGLES::GetFramebufferNameFromDepthAttachment(RenderSurfaceBase* rs)
{
    GfxRenderTargetSetup setup;
    gles::FillRenderTargetSetup(&setup, nullptr, rs);
    return GetFramebufferName(setup);
}

// Makes a setup the pending one without binding it; several activations in a row thus cost no
// binding for those that were never drawn to. Viewport and scissor are reset to the full target,
// so callers set their own rectangles afterwards.
void GfxFramebufferGLES::Activate(const GfxRenderTargetSetup& setup)
{
    EnsureDefaultFBOInited();
    // Must come before the new actions are written below: it reads the store actions of the
    // framebuffer being left, and a surface may belong to both setups.
    InvalidateAttachments();
    m_Pending = setup;
    ReplaceBackBufferSurfaces(m_Pending);
    m_PendingValid = true;
    const int count = std::min<int>(std::max(m_Pending.colorCount, 0), GfxRenderTargetSetup::kMaxColorSurfaces);
    for (int i = 0; i < count; i++)
    {
        if (RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(m_Pending.color[i]))
        {
            // The larger action wins, so a load action that DiscardContents left on the surface
            // survives a setup that asks for 0. The store action is simply replaced.
            rs->loadAction = std::max(rs->loadAction, m_Pending.colorLoadAction[i]);
            rs->storeAction = m_Pending.colorStoreAction[i];
        }
    }
    if (RenderSurfaceGLES* depth = AsSurfaceFramebufferGLES(m_Pending.depth))
    {
        depth->loadAction = std::max(depth->loadAction, m_Pending.depthLoadAction);
        depth->storeAction = m_Pending.depthStoreAction;
    }
    m_ActivatePending = true;
    // The size comes from the first colour, or from depth when that slot is empty. With neither,
    // the rectangles are 0 by 0.
    const RenderSurfaceBase* first = count > 0 && m_Pending.color[0] != nullptr ? m_Pending.color[0] : m_Pending.depth;
    const RectInt full(0, 0, first != nullptr ? first->width : 0, first != nullptr ? first->height : 0);
    m_Viewport = full;
    m_Scissor = full;
    m_PendingFramebuffer = GetFramebufferName(m_Pending);
}

// Works on a copy, so marking the load actions as don't care leaves the stored default, pending
// and current setups unaltered until the copy is activated.
void GfxFramebufferGLES::Activate(Builtin builtin, bool discard)
{
    GfxRenderTargetSetup setup = builtin == kDefault ? m_Default : (builtin == kPending ? m_Pending : m_Current);
    if (discard)
    {
        for (int i = 0; i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
            setup.colorLoadAction[i] = kSurfaceLoadActionDontCare;
        setup.depthLoadAction = kSurfaceLoadActionDontCare;
    }
    Activate(setup);
}

void GfxFramebufferGLES::Activate(bool setViewport)
{
    Activate(kDefault, setViewport);
}

// Carries out the pending activation: the pending setup becomes current, is bound, and has its
// rectangles and load actions applied. It is kept out of line, away from callers that find nothing
// pending.
__attribute__((noinline)) void GfxFramebufferGLES::PreparePending()
{
    m_Current = m_Pending;
    m_CurrentFramebuffer = m_PendingFramebuffer;
    m_CurrentValid = true;
    m_Api.BindFramebuffer(gl::kDrawFramebuffer, m_CurrentFramebuffer);
    ApplyViewport();
    ApplyScissor();
    // Runs after the new target is bound, when drawing to the previous one has ended, and before
    // the loop below queues the new target's surfaces. Queued earlier, those would get mips made
    // from contents not yet drawn.
    ProcessPendingMipGens();

    bool discardColor[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
    bool discardDepth = false;
    const int count = std::min<int>(std::max(m_Current.colorCount, 0), GfxRenderTargetSetup::kMaxColorSurfaces);
    for (int i = 0; i < count; i++)
    {
        RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(m_Current.color[i]);
        if (rs == nullptr)
            continue;
        // Load actions are used once. Resetting to 0 keeps a second preparation of the same target
        // from throwing away what was drawn in between.
        discardColor[i] = rs->loadAction == kSurfaceLoadActionDontCare;
        rs->loadAction = 0;
        if ((rs->flags & kSurfaceMipmapped) && (rs->flags & kSurfaceAutoGenerateMips))
            AddPendingMipGen(rs);
    }
    if (RenderSurfaceGLES* depth = AsSurfaceFramebufferGLES(m_Current.depth))
    {
        discardDepth = depth->loadAction == kSurfaceLoadActionDontCare;
        depth->loadAction = 0;
    }
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    if (g.useAdrenoFramebufferWorkaround)
        InvalidateAttachments(discardColor, discardDepth);
    // A real clear stands in for the don't-care load: opaque black, depth 1, stencil 0. The first
    // colour's action alone decides for colour, and depth and stencil go together.
    if (g.useTiledClearWorkaround && (discardColor[0] || discardDepth))
        gles::ClearCurrentFramebuffer(&m_Api, discardColor[0], discardDepth, discardDepth, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    // Until this point SetViewport and SetScissor only record their rectangles; from here on they
    // reach GL directly.
    m_ActivatePending = false;
}

void GfxFramebufferGLES::MakeCurrentFramebuffer(bool defaultFramebuffer)
{
    if (defaultFramebuffer)
        Activate(kDefault, false);
    Prepare();
}

// Skips the GL call when the rectangle is already applied. Code that disturbs GL's viewport must
// reset m_AppliedViewport, or the next call is wrongly skipped.
void GfxFramebufferGLES::ApplyViewport()
{
    if (SameRectFramebufferGLES(m_Viewport, m_AppliedViewport))
        return;
    m_AppliedViewport = m_Viewport;
    m_Api.glViewport(m_Viewport.x, m_Viewport.y, m_Viewport.width, m_Viewport.height);
}

void GfxFramebufferGLES::ApplyScissor()
{
    if (SameRectFramebufferGLES(m_Scissor, m_AppliedScissor))
        return;
    m_AppliedScissor = m_Scissor;
    m_Api.glScissor(m_Scissor.x, m_Scissor.y, m_Scissor.width, m_Scissor.height);
}

// While an activation is pending, the old framebuffer is still bound, so the rectangle waits for
// PreparePending to apply it.
void GfxFramebufferGLES::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    if (!m_ActivatePending)
        ApplyViewport();
}

void GfxFramebufferGLES::SetScissor(const RectInt& rect)
{
    m_Scissor = rect;
    if (!m_ActivatePending)
        ApplyScissor();
}

// The surfaces are taken from the pending setup, which is what Prepare makes current before the
// clear. Flags for attachments the target lacks are dropped.
void GfxFramebufferGLES::Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    const RenderSurfaceGLES* colour0 = AsSurfaceFramebufferGLES(m_Pending.colorCount > 0 ? m_Pending.color[0] : nullptr);
    RenderSurfaceGLES* depthSurface = AsSurfaceFramebufferGLES(m_Pending.depth);
    if (GetGraphicsCaps().gles.useTiledClearWorkaround && m_ActivatePending && colour0 != nullptr
        && SameRectFramebufferGLES(m_Viewport, RectInt(0, 0, colour0->width, colour0->height)))
    {
        // The clear covers the target: Prepare need not clear it first.
        const_cast<RenderSurfaceGLES*>(colour0)->loadAction = 0;
        if (depthSurface != nullptr)
            depthSurface->loadAction = 0;
    }
    Prepare();
    const bool hasDepth = !gles::IsDummySurface(depthSurface);
    // A back buffer counts as having stencil without a look at its format, which
    // InitDefaultSurfaceGLES leaves at 0.
    const bool stencilFormat = hasDepth && (depthSurface->backBuffer
        || gl::IsFormatDepthStencil(m_Api.translate.GetFormatDesc(depthSurface->format)));
    gles::ClearCurrentFramebuffer(&m_Api, (clearFlags & kGfxClearColor) && !gles::IsDummySurface(colour0),
        (clearFlags & kGfxClearDepth) && hasDepth, (clearFlags & kGfxClearStencil) && stencilFormat, color, depth, stencil);
}

// Makes the next Prepare send everything again. The framebuffer last prepared becomes pending once
// more, so a target that was activated but not yet prepared is given up.
void GfxFramebufferGLES::InvalidateState()
{
    // No real rectangle has a width of -1, so the next comparison fails and the GL call is made.
    m_AppliedViewport = RectInt(0, 0, -1, -1);
    m_AppliedScissor = RectInt(0, 0, -1, -1);
    m_Pending = m_CurrentValid ? m_Current : m_Default;
    m_PendingFramebuffer = m_CurrentValid ? m_CurrentFramebuffer : m_DefaultFramebuffer;
    m_PendingValid = true;
    m_ActivatePending = true;
}

// Forgets all framebuffer names without deleting the objects, unlike the destructor, and starts
// over from the default. InvalidateState comes last because it copies the current setup into the
// pending one.
void GfxFramebufferGLES::Invalidate()
{
    m_Framebuffers.clear();
    m_DefaultRegistered = false;
    EnsureDefaultFBOInited();
    // A fresh value has program 0, which makes BlitQuad build it again on its next use.
    m_BlitQuad = BlitFramebufferDrawQuad();
    m_Current = m_Pending = m_Default;
    m_CurrentFramebuffer = m_PendingFramebuffer = m_DefaultFramebuffer;
    InvalidateState();
}

// Unlike InvalidateState, this keeps the pending setup and asks GL which framebuffer is bound. If
// the answer is unknown, the default is assumed.
void GfxFramebufferGLES::InvalidateActiveFramebufferState()
{
    m_ActivatePending = true;
    const GLuint bound = m_Api.GetFramebufferBinding(gl::kDrawFramebuffer);
    m_CurrentFramebuffer = bound == ApiGLES::kInvalidValue ? m_DefaultFramebuffer : bound;
    m_AppliedViewport = RectInt(0, 0, -1, -1);
    m_AppliedScissor = RectInt(0, 0, -1, -1);
}

// The order matters: the new default must be registered before the fallback may activate it.
// Framebuffers used by surfaces destroyed meanwhile are deleted last, once no invalid setup
// remains.
void GfxFramebufferGLES::ActiveContextChanged(RenderSurfaceBase** color, RenderSurfaceBase** depth)
{
    SetupDefaultFramebuffer(color, depth, m_DefaultFramebuffer);
    InvalidateActiveFramebufferState();
    FallbackToValidFramebufferState();
    ProcessInvalidatedRenderSurfaces();
}

void GfxFramebufferGLES::TryInvalidateDefaultFramebufferDepth()
{
    if (!GetGraphicsCaps().gles.hasInvalidateFramebuffer || !m_CurrentValid || m_CurrentFramebuffer != m_DefaultFramebuffer)
        return;
    // All false: the window's colour is still to be shown, so depth and stencil alone are given
    // up.
    const bool noColor[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
    InvalidateAttachments(noColor, true);
}

void GfxFramebufferGLES::UpdateDefaultFramebufferViewport()
{
    // A default framebuffer object has the size it was set up with.
    if (m_DefaultFramebuffer != 0)
        return;
    EGLApi& egl = GetEGLApi();
    EGLSurface surface = egl.GetCurrentSurface(EGL_DRAW);
    EGLint width = 0, height = 0;
    // Without a current surface the size stays 0 by 0 and is stored as such.
    if (surface != EGL_NO_SURFACE)
    {
        EGLDisplay display = egl.GetCurrentDisplay();
        egl.QuerySurface(display, surface, EGL_WIDTH, &width);
        egl.QuerySurface(display, surface, EGL_HEIGHT, &height);
    }
    m_DefaultColor.width = m_DefaultDepth.width = width;
    m_DefaultColor.height = m_DefaultDepth.height = height;
}

// Answers for the current setup, not the pending one. The window's count is asked of GL, where 0
// means no multisampling and becomes 1.
int GfxFramebufferGLES::GetSamplesCount() const
{
    const RenderSurfaceBase* rs = m_Current.colorCount > 0 ? m_Current.color[0] : m_Current.depth;
    if (rs == nullptr)
        return 1;
    if (rs->backBuffer)
        return std::max(m_Api.Get(GL_SAMPLES), 1);
    return rs->samples;
}

// Invalidates the attachments of the current framebuffer whose store action is discard. Each
// action is reset as it is read, so one request leads to one invalidation.
void GfxFramebufferGLES::InvalidateAttachments()
{
    if (!GetGraphicsCaps().gles.hasInvalidateFramebuffer || !m_CurrentValid)
        return;
    bool color[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
    bool depth = false;
    bool any = false;
    const int count = std::min<int>(std::max(m_Current.colorCount, 0), GfxRenderTargetSetup::kMaxColorSurfaces);
    for (int i = 0; i < count; i++)
    {
        RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(m_Current.color[i]);
        if (rs == nullptr)
            continue;
        color[i] = rs->storeAction == kSurfaceStoreActionDiscard;
        any |= color[i];
        rs->storeAction = 0;
    }
    if (RenderSurfaceGLES* d = AsSurfaceFramebufferGLES(m_Current.depth))
    {
        depth = d->storeAction == kSurfaceStoreActionDiscard;
        any |= depth;
        d->storeAction = 0;
    }
    if (any)
        InvalidateAttachments(color, depth);
}

void GfxFramebufferGLES::InvalidateAttachments(const bool* color, bool depth)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    if (!g.hasInvalidateFramebuffer || m_Api.glInvalidateFramebuffer == nullptr)
        return;
    // Room for every colour plus depth and stencil.
    GLenum list[GfxRenderTargetSetup::kMaxColorSurfaces + 2];
    int n = 0;
    // GL names the buffers of framebuffer 0 differently from the attachments of an object:
    // GL_COLOR against GL_COLOR_ATTACHMENT0. A platform default with a non-zero name is an object
    // and takes the attachment names.
    const bool window = m_CurrentFramebuffer == 0;
    const int count = std::min<int>(std::max(m_Current.colorCount, 0), GfxRenderTargetSetup::kMaxColorSurfaces);
    for (int i = 0; i < count; i++)
        if (color[i])
            list[n++] = window ? GLenum(GL_COLOR) : GLenum(GL_COLOR_ATTACHMENT0 + i);
    if (depth)
    {
        const RenderSurfaceGLES* d = AsSurfaceFramebufferGLES(m_Current.depth);
        if (!window)
        {
            list[n++] = GL_DEPTH_ATTACHMENT;
            list[n++] = GL_STENCIL_ATTACHMENT;
        }
        else if (d != nullptr && (m_Api.translate.GetFormatDesc(d->format).flags & gl::kFormatDepth))
        {
            list[n++] = GL_DEPTH;
            list[n++] = GL_STENCIL;
        }
    }
    if (n > 0)
    {
        // The invalidation acts on whatever is bound, so the framebuffer it is meant for is bound
        // first.
        m_Api.BindFramebuffer(gl::kDrawFramebuffer, m_CurrentFramebuffer);
        m_Api.glInvalidateFramebuffer(GL_FRAMEBUFFER, n, list);
    }
}

// Compares pointers first, then GL names, so another surface object over the same texture or
// renderbuffer counts as a use.
bool GfxFramebufferGLES::SetupUsesSurface(const GfxRenderTargetSetup& setup, const RenderSurfaceBase* rs) const
{
    if (rs == nullptr)
        return false;
    for (int i = 0; i < setup.colorCount && i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
        if (setup.color[i] == rs)
            return true;
    if (setup.depth == rs)
        return true;
    return GLESRenderTargetSetup(setup).UsesSurface(AsSurfaceFramebufferGLES(rs));
}

// Makes no GL call; it leaves notes on the surface. The store action is acted on when the current
// target is left, the load action when the surface is next activated and prepared. Without the
// matching capability the action is 0.
void GfxFramebufferGLES::DiscardContents(RenderSurfaceHandle& handle)
{
    RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(handle.object);
    if (rs == nullptr)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    rs->storeAction = (caps.gles.hasInvalidateFramebuffer && SetupUsesSurface(m_Pending, rs)) ? kSurfaceStoreActionDiscard : 0;
    rs->loadAction = caps.hasTiledGPU ? kSurfaceLoadActionDontCare : 0;
}

void GfxFramebufferGLES::ReleaseFramebuffer(RenderSurfaceBase* base, GfxContextGLES* contexts)
{
    RenderSurfaceGLES* rs = AsSurfaceFramebufferGLES(base);
    if (rs == nullptr)
        return;
    // The other contexts must note the surface's GL names now, while it still has them.
    if (contexts != nullptr)
        contexts->AddRenderSurfaceToDeferredFBOInvalidateList(rs);
    // The queue holds bare pointers, so an entry left behind would outlive the surface.
    CancelPendingMipGen(rs);
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        // Name 0 is the window and is not an object to delete. Erase returns the next entry, so
        // the loop advances only when nothing was removed.
        if (it->second != 0 && it->first.UsesSurface(rs))
        {
            GLuint framebuffer = it->second;
            m_Api.DeleteFramebuffer(framebuffer, 0);
            it = m_Framebuffers.erase(it);
        }
        else
            ++it;
    }
    if (m_PendingValid && SetupUsesSurface(m_Pending, rs))
    {
        m_PendingValid = false;
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
    }
    if (m_CurrentValid && SetupUsesSurface(m_Current, rs))
        m_CurrentValid = false;
    // Moves rendering off the surface before it is destroyed on the next line. The surface must
    // last until here, because the searches above read its names.
    FallbackToValidFramebufferState();
    gles::DestroyRenderSurface(&m_Api, rs);
}

// Puts a framebuffer made elsewhere under the setup's key, replacing any entry there. From then on
// it is treated like the others: it is deleted with its surfaces or by the destructor unless it is
// the default.
void GfxFramebufferGLES::RegisterExternalFBO(const GfxRenderTargetSetup& setup, GLuint framebuffer)
{
    m_Framebuffers[GLESRenderTargetSetup(setup)] = framebuffer;
}

namespace
{
    // Takes the surface out of a setup (the colour list closes up); true when
    // it was there.
    bool RemoveSurfaceFromSetup(GfxRenderTargetSetup& setup, const RenderSurfaceBase* rs)
    {
        bool found = false;
        int kept = 0;
        for (int i = 0; i < setup.colorCount && i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
        {
            if (setup.color[i] == rs)
            {
                found = true;
                continue;
            }
            // Keeps the remaining colours in order: {A, B, C} without B becomes {A, C, null} with
            // a count of 2.
            setup.color[kept++] = setup.color[i];
        }
        for (int i = kept; i < setup.colorCount && i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
            setup.color[i] = nullptr;
        setup.colorCount = kept;
        if (setup.depth == rs)
        {
            setup.depth = nullptr;
            found = true;
        }
        return found;
    }
}

// Called for a surface being destroyed, possibly while another context is active. Its pointers
// leave the setups at once, but framebuffer objects are not shared between contexts, so only the
// names are noted until this one is active again.
void GfxFramebufferGLES::AddRenderSurfaceToDeferredFBOInvalidateList(const RenderSurfaceGLES* rs)
{
    // The removal stands on the left of the && so that it runs even when the flag is already
    // false; swapped, a pointer to the destroyed surface could remain in the setup.
    m_PendingValid = !RemoveSurfaceFromSetup(m_Pending, rs) && m_PendingValid;
    m_CurrentValid = !RemoveSurfaceFromSetup(m_Current, rs) && m_CurrentValid;
    if (rs->buffer == 0 && rs->textureID.m_ID != 0)
        m_DeferredTextureIDs.push_back(rs->textureID.m_ID);
    if (rs->buffer != 0)
        m_DeferredRenderbuffers.push_back(rs->buffer);
    if (rs->stencilBuffer != 0)
        m_DeferredRenderbuffers.push_back(rs->stencilBuffer);
}

// Deletes the framebuffers noted earlier; this object's context must be the active one, as it is
// in ActiveContextChanged.
void GfxFramebufferGLES::ProcessInvalidatedRenderSurfaces()
{
    for (uint32_t id : m_DeferredTextureIDs)
        CleanupFBOMapForTextureID(id);
    for (GLuint buffer : m_DeferredRenderbuffers)
        CleanupFBOMapForRBID(buffer);
    m_DeferredTextureIDs.clear();
    m_DeferredRenderbuffers.clear();
}

void GfxFramebufferGLES::CleanupFBOMapForTextureID(uint32_t textureID)
{
    // The probe has just a texture name; its zero buffer names are skipped by UsesSurface, so
    // nothing but that texture can match.
    RenderSurfaceGLES probe = RenderSurfaceGLES();
    probe.textureID.m_ID = textureID;
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        if (it->second != 0 && it->first.UsesSurface(&probe))
        {
            m_Api.DeleteFramebuffer(it->second, 0);
            it = m_Framebuffers.erase(it);
        }
        else
            ++it;
    }
}

// A renderbuffer may serve as colour, depth or stencil, and all three are searched. The name must
// not be 0, which would match empty slots; the list is filled with non-zero names.
void GfxFramebufferGLES::CleanupFBOMapForRBID(GLuint renderbuffer)
{
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        const GLESRenderTargetSetup& key = it->first;
        bool uses = key.hasDepth && (key.depthBuffer == renderbuffer || key.stencilBuffer == renderbuffer);
        for (int i = 0; i < key.colorCount && !uses; i++)
            uses = key.colorBuffer[i] == renderbuffer;
        if (it->second != 0 && uses)
        {
            m_Api.DeleteFramebuffer(it->second, 0);
            it = m_Framebuffers.erase(it);
        }
        else
            ++it;
    }
}

// Repairs the setups after a surface went away, with the default taking the place of what was
// lost. If both are still valid nothing happens.
void GfxFramebufferGLES::FallbackToValidFramebufferState()
{
    if (m_PendingValid && m_CurrentValid)
        return;
    if (!m_PendingValid && !m_CurrentValid)
    {
        m_Current = m_Default;
        m_CurrentFramebuffer = m_DefaultFramebuffer;
        m_CurrentValid = true;
        // Bound at once, so that the framebuffer recorded as current is the one GL has; Activate
        // by itself binds nothing.
        m_Api.BindFramebuffer(gl::kDrawFramebuffer, m_DefaultFramebuffer);
        Activate(kDefault, false);
        return;
    }
    if (m_CurrentValid)
    {
        // Rendering was headed for the lost target, so it goes to the default; the binding waits
        // for the next Prepare.
        Activate(kDefault, false);
        return;
    }
    // The pending setup is intact, so it is made current right away, which replaces the invalid
    // one and sets its flag again.
    m_ActivatePending = true;
    Prepare();
}

void GfxFramebufferGLES::AddPendingMipGen(RenderSurfaceBase* rs)
{
    if (m_PendingMipGens.capacity() == 0)
        m_PendingMipGens.reserve(1);
    m_PendingMipGens.push_back(rs);
}

void GfxFramebufferGLES::CancelPendingMipGen(RenderSurfaceBase* rs)
{
    // Removes each occurrence, and does nothing if the surface is not queued.
    m_PendingMipGens.erase(std::remove(m_PendingMipGens.begin(), m_PendingMipGens.end(), rs), m_PendingMipGens.end());
}

void GfxFramebufferGLES::ProcessPendingMipGens()
{
    if (m_PendingMipGens.empty())
        return;
    for (RenderSurfaceBase* rs : m_PendingMipGens)
    {
        const GLuint texture = gles::SurfaceTexture(AsSurfaceFramebufferGLES(rs));
        // Surfaces without a texture, such as renderbuffers, have no mips to generate.
        if (texture != 0)
            m_Api.GenerateMipmap(texture, rs->dim);
    }
    // Swapping with an empty vector also frees the storage, which clear would keep;
    // AddPendingMipGen then reserves anew.
    std::vector<RenderSurfaceBase*>().swap(m_PendingMipGens);
}

// Built on first use. Program 0 means not built yet, which is also the state Invalidate returns it
// to.
BlitFramebufferDrawQuad& GfxFramebufferGLES::BlitQuad()
{
    if (m_BlitQuad.program == 0)
        gles::InitializeBlitFramebuffer(m_BlitQuad, kBlitFramebufferKeepAlpha, kBlitFramebufferNoConversion);
    return m_BlitQuad;
}
