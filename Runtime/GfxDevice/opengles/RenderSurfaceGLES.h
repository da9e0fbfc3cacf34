#pragma once
// Render surfaces of the GLES device: the GL objects behind a render
// texture or a window buffer. A surface is either a GL texture (reached
// through its TextureID's GLES record) or a renderbuffer, plus a separate
// stencil renderbuffer where the GPU lacks packed depth-stencil. A "dummy"
// surface has no storage and is left out of framebuffers. Aliases (copies
// made by the device base) share one reference counter; the GL objects go
// with the last holder.
//
// Also the blit quad: a small program that copies a texture into the
// current framebuffer with one viewport-covering triangle, where a
// framebuffer blit cannot do the job.
//
// Render (GL-owning) thread only, except the shared counter, which is
// changed atomically because aliases may be released elsewhere.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

class GfxDevice;
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceStencilState;
struct DeviceRasterState;

// Surface flags the GLES device reads.
enum RenderSurfaceFlagsGLES
{
    kSurfaceMipmapped = 0x2,
    kSurfaceSRGB = 0x4,
    kSurfaceShadowCompare = 0x8,
    // No storage (also what a failed creation leaves).
    kSurfaceDummy = RenderSurfaceBase::kSurfaceCreateFailed,
    kSurfaceAutoGenerateMips = 0x80,
    kSurfaceVRTexture = 0x400
};
static_assert(kSurfaceDummy == 0x40, "a dummy surface is flag 0x40");

// Load actions: 0 load, 1 clear, 2 don't care. Store actions: 0 store, 1 discard.
enum { kSurfaceLoadActionDontCare = 2, kSurfaceStoreActionDiscard = 1 };

struct RenderSurfaceGLES : RenderSurfaceBase
{
    // Renderbuffer holding the surface when it has no texture.
    GLuint buffer;
    gl::TexFormat format;
    GLuint stencilBuffer;
    // Shared by a surface and its aliases; null until storage was made.
    int32_t* refCount;
    uint8_t loadAction;
    uint8_t storeAction;
};

namespace gles
{
    // Allocate storage for a surface the device base filled in (texture ID,
    // size, samples, flags, dimension).
    void CreateColorRenderSurface(ApiGLES* api, RenderSurfaceGLES* rs, gl::TexFormat format);
    void CreateDepthRenderSurface(ApiGLES* api, RenderSurfaceGLES* rs, gl::TexFormat format);
    void RenderSurfaceGLES_InitDummy(RenderSurfaceGLES& rs, bool colorSurface, int width, int height, bool backBuffer);
    bool IsDummySurface(const RenderSurfaceBase* rs);
    // rs is a copy of another surface: share its counter; when source is
    // valid, rs's texture ID gets a copy of source's record (one GL texture, two IDs).
    void AliasRenderSurface(RenderSurfaceGLES* rs, TextureID source);
    // Drops one holder; the last one deletes the GL objects.
    void DestroyRenderSurface(ApiGLES* api, RenderSurfaceGLES* rs);
    // The GL format the surface renders in (the back buffer's from the capabilities).
    gl::TexFormat SurfaceTexFormat(const RenderSurfaceGLES* rs);
    // The surface's GL texture name, 0 for a renderbuffer or dummy surface.
    GLuint SurfaceTexture(const RenderSurfaceGLES* rs);
}

struct BlitFramebufferDrawQuad
{
    GLuint program = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    GLint texLocation = -1;
    GLint uvOffsetAndScaleLocation = -1;
    const DeviceDepthState* depthState = nullptr;
    const DeviceStencilState* stencilState = nullptr;
    const DeviceBlendState* blendState = nullptr;
    const DeviceRasterState* rasterState = nullptr;
};

enum BlitFramebufferAlphaMode { kBlitFramebufferOpaque = 0, kBlitFramebufferKeepAlpha = 1 };
enum BlitFramebufferColorSpaceConversion { kBlitFramebufferNoConversion = 0, kBlitFramebufferLinearToSRGB = 1 };

namespace gles
{
    // The vertex and fragment texts of the quad for the current level.
    void GetBlitFramebufferSources(GfxDeviceLevelGL level, BlitFramebufferAlphaMode alpha,
        BlitFramebufferColorSpaceConversion conversion, char* vertex, size_t vertexSize, char* fragment, size_t fragmentSize);
    bool InitializeBlitFramebuffer(BlitFramebufferDrawQuad& quad, BlitFramebufferAlphaMode alpha, BlitFramebufferColorSpaceConversion conversion);
    void UninitializeBlitFramebuffer(BlitFramebufferDrawQuad& quad);
    // Draws texture over the whole viewport.
    void BlitFramebuffer(BlitFramebufferDrawQuad& quad, GfxDevice& device, TextureID texture);
    // Draws the source rectangle of a textureWidth x textureHeight texture
    // into the destination rectangle; viewport and scissor are restored.
    void BlitFramebuffer(BlitFramebufferDrawQuad& quad, GfxDevice& device, int textureWidth, int textureHeight, TextureID texture,
        int srcX, int srcY, int srcWidth, int srcHeight, int dstX, int dstY, int dstWidth, int dstHeight);
    // uvOffsetAndScale of a source rectangle.
    void BlitFramebufferUVs(int textureWidth, int textureHeight, int srcX, int srcY, int srcWidth, int srcHeight, float uv[4]);
}
