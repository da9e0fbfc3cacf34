#pragma once
// The framebuffer manager of one GL context: what the device renders into.
//
// Each distinct render-target setup (colour surfaces, depth surface, mip,
// face, slice) maps to one GL framebuffer object, made on first use and kept
// in a cache for the context's life; a new framebuffer's completeness is
// checked once, when it is made, and an incomplete one is reported. Render
// targets are activated lazily: Activate records the setup and Prepare, which
// must precede every draw, clear and read, binds the framebuffer, applies
// viewport and scissor and turns load actions into invalidations or clears.
// The window's buffers are the default setup: framebuffer 0, or an object of
// the platform's when its window surface is one (SetupDefaultFramebuffer,
// UpdateDefaultFramebuffer; the device never deletes it). Destroying a
// surface drops every cached framebuffer that uses it; destroying the one
// being rendered into falls back to the window.
//
// Read-back, grab and resolve (TextureReadbackGLES.cpp) copy pixels out of
// the current target. Render (GL-owning) thread only.
#include <map>
#include <vector>
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class ApiGLES;
class GfxContextGLES;
class ImageReference;

// The cache key: the GL objects a setup names, compared member by member.
struct GLESRenderTargetSetup
{
    int colorCount = 0;
    uint32_t colorTexture[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
    GLuint colorBuffer[GfxRenderTargetSetup::kMaxColorSurfaces] = {};
    bool hasDepth = false;
    GLuint depthBuffer = 0;
    uint32_t depthTexture = 0;
    GLuint stencilBuffer = 0;
    int mipLevel = 0;
    int depthSlice = 0;
    int cubemapFace = -1;

    GLESRenderTargetSetup() {}
    explicit GLESRenderTargetSetup(const GfxRenderTargetSetup& setup);
    bool operator<(const GLESRenderTargetSetup& o) const;
    bool operator==(const GLESRenderTargetSetup& o) const { return !(*this < o) && !(o < *this); }
    // True when the key names one of the surface's GL objects.
    bool UsesSurface(const RenderSurfaceGLES* rs) const;
};

namespace gles
{
    // A setup of one colour surface (or none) and a depth surface.
    void FillRenderTargetSetup(GfxRenderTargetSetup* setup, RenderSurfaceBase* color, RenderSurfaceBase* depth);
}

class GfxFramebufferGLES
{
public:
    enum Builtin { kDefault = 0, kPending = 1, kActive = 2 };

    explicit GfxFramebufferGLES(ApiGLES& api);
    ~GfxFramebufferGLES();

    // Records the setup to render into; GL sees it at the next Prepare.
    void Activate(const GfxRenderTargetSetup& setup);
    void Activate(Builtin builtin, bool discard);
    // The window framebuffer; setViewport resets the viewport to all of it.
    void Activate(bool setViewport);
    // Binds what was activated, applies viewport and scissor and the load
    // actions. Every draw asks; only a draw after an Activate has work.
    void Prepare()
    {
        if (m_ActivatePending) [[unlikely]]
            PreparePending();
    }
    // Binds the default framebuffer (true) or the active one.
    void MakeCurrentFramebuffer(bool defaultFramebuffer);
    void SetViewport(const RectInt& rect);
    void SetScissor(const RectInt& rect);
    void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, int stencil);
    // Forgets the applied viewport, scissor and binding (after GL state was lost).
    void InvalidateState();
    // Forgets every cached framebuffer without deleting it (the context is gone).
    void Invalidate();
    // Reads the window's size from the current draw surface (the default
    // framebuffer object, when there is one, keeps the size it was given).
    void UpdateDefaultFramebufferViewport();
    // The default setup and its name are registered in the cache once per
    // cache lifetime; with a non-zero name, a setup of surfaces without GL
    // objects still maps to the window, name 0.
    void EnsureDefaultFBOInited();
    // The default surfaces become bare window surfaces (back-buffer flags,
    // one sample, 2D; the size kept) rendered through the framebuffer named;
    // they are handed back through the pointers given (which may be null).
    void SetupDefaultFramebuffer(RenderSurfaceBase** color, RenderSurfaceBase** depth, GLuint framebuffer);
    // The default surfaces become copies of those given, rendered through the framebuffer named.
    void UpdateDefaultFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, GLuint framebuffer);
    GLuint GetDefaultFramebufferName() const { return m_DefaultFramebuffer; }
    // GL's state was changed behind the manager's back: the next Prepare
    // binds and applies again; the current name is read from GL.
    void InvalidateActiveFramebufferState();
    // Another context became current: its default surfaces are handed back,
    // the state is taken from GL and a valid target restored, and surfaces
    // destroyed while other contexts were current are dropped.
    void ActiveContextChanged(RenderSurfaceBase** color, RenderSurfaceBase** depth);
    // Drops the depth and stencil contents of the default framebuffer when
    // it is the current one and the GPU can invalidate.
    void TryInvalidateDefaultFramebufferDepth();
    int GetBackBufferWidth() const { return m_DefaultColor.width; }
    int GetBackBufferHeight() const { return m_DefaultColor.height; }
    RenderSurfaceGLES* GetDefaultColorSurface() { return &m_DefaultColor; }
    RenderSurfaceGLES* GetDefaultDepthSurface() { return &m_DefaultDepth; }

    GLuint GetFramebufferName(const GfxRenderTargetSetup& setup);
    GLuint GetFramebufferNameFromColorAttachment(RenderSurfaceBase* rs);
    GLuint GetFramebufferNameFromDepthAttachment(RenderSurfaceBase* rs);
    GLuint GetCurrentFramebufferName() const { return m_CurrentFramebuffer; }
    GLuint GetPendingFramebufferName() const { return m_PendingFramebuffer; }
    // The last activated setup (what the engine renders into).
    const GfxRenderTargetSetup& GetPendingSetup() const { return m_Pending; }
    const GfxRenderTargetSetup& GetCurrentSetup() const { return m_Current; }
    int GetSamplesCount() const;
    size_t GetFramebufferCount() const { return m_Framebuffers.size(); }

    // Invalidates attachments whose store action is discard.
    void InvalidateAttachments();
    void InvalidateAttachments(const bool* color, bool depth);
    void DiscardContents(RenderSurfaceHandle& rs);
    // A surface is going: drop its framebuffers, fall back when it is the
    // target, then release its GL objects. With the contexts given, every
    // other context drops its framebuffers of the surface when it is next
    // current.
    void ReleaseFramebuffer(RenderSurfaceBase* rs, GfxContextGLES* contexts = nullptr);
    // A framebuffer made outside the device, used for the setup from now on.
    void RegisterExternalFBO(const GfxRenderTargetSetup& setup, GLuint framebuffer);
    // The surface went while another context was current: it leaves the
    // active and pending setups now, and its framebuffers here go when
    // ProcessInvalidatedRenderSurfaces runs in this context.
    void AddRenderSurfaceToDeferredFBOInvalidateList(const RenderSurfaceGLES* rs);
    void ProcessInvalidatedRenderSurfaces();
    // Delete every cached framebuffer that uses the texture or renderbuffer.
    void CleanupFBOMapForTextureID(uint32_t textureID);
    void CleanupFBOMapForRBID(GLuint renderbuffer);

    // Mip chains of render textures generated before they are next used.
    void AddPendingMipGen(RenderSurfaceBase* rs);
    void CancelPendingMipGen(RenderSurfaceBase* rs);
    void ProcessPendingMipGens();

    // Pixels out of the current target (TextureReadbackGLES.cpp).
    bool ReadbackImage(ImageReference& image, int x, int y, int width, int height, int destX, int destY);
    void GrabIntoRenderTexture(RenderSurfaceGLES* dst, int x, int y, int width, int height);
    void ReadbackResolveMSAA(RenderSurfaceGLES* dst, RenderSurfaceGLES* src);
    void ReadbackDepthIntoRenderTexture(RenderSurfaceGLES* dst);

    BlitFramebufferDrawQuad& BlitQuad();

private:
    void PreparePending();
    GLuint CreateFramebufferForSetup(const GfxRenderTargetSetup& setup);
    void ApplyViewport();
    void ApplyScissor();
    void FallbackToValidFramebufferState();
    void RegisterDefault(GLuint framebuffer);
    void ReplaceBackBufferSurfaces(GfxRenderTargetSetup& setup);
    bool SetupUsesSurface(const GfxRenderTargetSetup& setup, const RenderSurfaceBase* rs) const;
    bool NeedsMSAAResolve(const RenderSurfaceGLES* src, const RenderSurfaceGLES* dst) const;
    RenderSurfaceGLES* ResolveIntoTemporarySurface(RenderSurfaceGLES* src, RenderSurfaceGLES* dst);
    void ReleaseTemporarySurface(RenderSurfaceGLES* rs);

    ApiGLES& m_Api;
    std::map<GLESRenderTargetSetup, GLuint> m_Framebuffers;
    GfxRenderTargetSetup m_Default;
    GfxRenderTargetSetup m_Current;
    GLuint m_CurrentFramebuffer = 0;
    bool m_CurrentValid = false;
    GfxRenderTargetSetup m_Pending;
    GLuint m_PendingFramebuffer = 0;
    bool m_PendingValid = false;
    bool m_ActivatePending = true;
    RectInt m_Viewport = RectInt(0, 0, 0, 0);
    RectInt m_Scissor = RectInt(0, 0, 0, 0);
    RectInt m_AppliedViewport = RectInt(0, 0, -1, -1);
    RectInt m_AppliedScissor = RectInt(0, 0, -1, -1);
    GLuint m_DefaultFramebuffer = 0;
    bool m_DefaultRegistered = false;
    RenderSurfaceGLES m_DefaultColor;
    RenderSurfaceGLES m_DefaultDepth;
    BlitFramebufferDrawQuad m_BlitQuad;
    std::vector<RenderSurfaceBase*> m_PendingMipGens;
    std::vector<uint32_t> m_DeferredTextureIDs;
    std::vector<GLuint> m_DeferredRenderbuffers;
};
