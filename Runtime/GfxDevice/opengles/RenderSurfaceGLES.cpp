/*
 * Creates, shares and destroys the GL storage behind render surfaces, and draws textured blits
 * with a small program of its own. Creation settles format, counter and sample count first,
 * because the final sample count decides between a texture and a renderbuffer. Aliases raise the
 * shared counter, and DestroyRenderSurface lowers it and deletes the GL objects at zero. For
 * blits, InitializeBlitFramebuffer must succeed before BlitFramebuffer draws, and
 * UninitializeBlitFramebuffer returns the quad to its unbuilt state. The code works through the
 * globals gGL and g_DeviceStateGLES as well as its arguments.
 */
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include <cstdio>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    enum { kSurfaceDimCube = 4, kSurfaceDim3D = 3 };

    // The counter lives on the heap because copies of the surface struct share it through the
    // pointer. It starts at 1 for the surface itself.
    void NewSurfaceRefCountGLES(RenderSurfaceGLES* rs)
    {
        rs->refCount = static_cast<int32_t*>(KORVI_MALLOC(kMemGfxDevice, sizeof(int32_t)));
        __atomic_store_n(rs->refCount, 1, __ATOMIC_SEQ_CST);
    }

    void CreateRenderSurfaceCommonGLES(RenderSurfaceGLES* rs, gl::TexFormat format)
    {
        rs->format = format;
        // An existing counter is kept, so setting up storage again does not cut the surface off
        // from its aliases.
        if (rs->refCount == nullptr)
            NewSurfaceRefCountGLES(rs);
        // The limit is at least 1 even if the capabilities report 0. With a limit of 4, a request
        // for 8 samples becomes 4 and a request for 0 becomes 1. Clamping must precede the test
        // for a single sample below: with a limit of 1, a 4-sample request ends up as a texture.
        const int maxSamples = GetGraphicsCaps().gles.maxSamples < 1 ? 1 : GetGraphicsCaps().gles.maxSamples;
        if (rs->samples > maxSamples)
            rs->samples = maxSamples;
        if (rs->samples < 1)
            rs->samples = 1;
        // Only single-sampled surfaces with an ID are textures; the others render into renderbuffers.
        if (rs->textureID.IsValid() && rs->samples == 1 && rs->buffer == 0)
            TextureIdMapGLES_QueryOrAlloc(rs->textureID)->format = format;
    }

    void InitRenderSurfaceStorageGLES(ApiGLES* api, RenderSurfaceGLES* rs)
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        // A multisampled surface gets no record here even with a valid ID, which sends it to the
        // renderbuffer path.
        GLESTexture* record = (rs->textureID.IsValid() && rs->samples == 1) ? TextureIdMapGLES_Query(rs->textureID) : nullptr;
        if (record != nullptr)
        {
            // A name already in the record is reused, so the storage is redefined under the same
            // GL texture.
            if (record->texture == 0)
            {
                api->glGenTextures(1, &record->texture);
                record->texDim = rs->dim;
            }
            gles::SetTexture(*g_DeviceStateGLES, record->texture, rs->dim, 0, kSamplerNone);
            const gl::FormatDesc& desc = api->translate.GetFormatDesc(rs->format);
            record->internalFormat = desc.internalFormat;
            const int depth = rs->dim == kSurfaceDim3D ? (rs->depth < 1 ? 1 : rs->depth) : 1;
            int mips = (rs->flags & kSurfaceMipmapped) ? CalculateMipMapCount3D(rs->width, rs->height, depth) : 1;
            // The returned level count replaces the requested one and is what the record stores.
            mips = api->CreateTexture(record->texture, rs->dim, rs->format, mips, rs->width, rs->height,
                rs->dim == 5 ? rs->depth : depth);
            record->width = rs->width;
            record->height = rs->height;
            // The record counts a cube's six faces as depth, while the creation call above was
            // given a depth of 1 for it.
            record->depth = rs->dim == kSurfaceDimCube ? 6 : (rs->depth < 1 ? 1 : rs->depth);
            record->mipCount = mips;
            record->format = rs->format;
            if (rs->dim == kTexDim2D)
                api->TextureSampler(record->texture, rs->dim, 1, 1, 0, 0.0f, false, 2);
            return;
        }
        // Existing renderbuffers are kept, so this allocates only what the surface still lacks.
        if (rs->buffer == 0)
            rs->buffer = api->CreateRenderbuffer(rs->samples, rs->format, rs->width, rs->height);
        const gl::FormatDesc& desc = api->translate.GetFormatDesc(rs->format);
        // Without a packed format the stencil part of a depth-stencil surface needs its own
        // renderbuffer. It takes the same sample count and size, as attachments of one framebuffer
        // must agree in samples.
        if (caps.hasRenderToCubemapDepth && !caps.gles.hasPackedDepthStencil && gl::IsFormatDepthStencil(desc) && rs->stencilBuffer == 0)
            rs->stencilBuffer = api->CreateRenderbuffer(rs->samples, gl::kTexFormatStencil8, rs->width, rs->height);
    }
}

void gles::CreateColorRenderSurface(ApiGLES* api, RenderSurfaceGLES* rs, gl::TexFormat format)
{
    CreateRenderSurfaceCommonGLES(rs, format);
    // A dummy still got its format and counter above, so it can be aliased and destroyed like
    // other surfaces.
    if (IsDummySurface(rs))
        return;
    InitRenderSurfaceStorageGLES(api, rs);
}

void gles::CreateDepthRenderSurface(ApiGLES* api, RenderSurfaceGLES* rs, gl::TexFormat format)
{
    CreateRenderSurfaceCommonGLES(rs, format);
    if (IsDummySurface(rs))
        return;
    InitRenderSurfaceStorageGLES(api, rs);
    const GLuint texture = SurfaceTexture(rs);
    // A renderbuffer yields texture 0 and skips this. With compare mode on, sampling returns the
    // result of testing the reference against the stored depth, passing when reference <= stored,
    // instead of the depth itself.
    if (texture != 0 && (rs->flags & kSurfaceShadowCompare) && (rs->samples <= 1 || GetGraphicsCaps().gles.hasTextureMultisample))
    {
        gles::SetTexture(*g_DeviceStateGLES, texture, rs->dim, 0, kSamplerNone);
        const GLenum target = api->translate.GetTextureTarget(rs->dim);
        api->glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        api->glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
}

void gles::RenderSurfaceGLES_InitDummy(RenderSurfaceGLES& rs, bool colorSurface, int width, int height, bool backBuffer)
{
    // The counter is saved across the wipe so that aliases stay linked. It is read from rs, which
    // must therefore hold null or a live counter, not uninitialised memory. The wipe forgets GL
    // names without deleting them, so rs should not be the sole owner of any.
    int32_t* counter = rs.refCount;
    std::memset(static_cast<void*>(&rs), 0, sizeof(rs));
    rs.samples = 1;
    rs.dim = kTexDim2D;
    rs.colorSurface = colorSurface;
    rs.width = width;
    rs.height = height;
    rs.flags = kSurfaceDummy;
    rs.backBuffer = backBuffer;
    rs.refCount = counter;
    if (rs.refCount == nullptr)
        NewSurfaceRefCountGLES(&rs);
}

// Null counts as a dummy, so an absent attachment needs no separate check by the caller.
bool gles::IsDummySurface(const RenderSurfaceBase* rs)
{
    return rs == nullptr || (rs->flags & kSurfaceDummy) != 0;
}

// Since rs is already a copy, its refCount points at the source's counter and is simply raised.
// The texture record is copied as it stands now; later changes to the source's record do not reach
// the alias.
void gles::AliasRenderSurface(RenderSurfaceGLES* rs, TextureID source)
{
    if (rs->refCount != nullptr)
        __atomic_add_fetch(rs->refCount, 1, __ATOMIC_SEQ_CST);
    if (!source.IsValid() || !rs->textureID.IsValid())
        return;
    const GLESTexture* original = TextureIdMapGLES_Query(source);
    if (original == nullptr)
        return;
    *TextureIdMapGLES_QueryOrAlloc(rs->textureID) = *original;
}

void gles::DestroyRenderSurface(ApiGLES* api, RenderSurfaceGLES* rs)
{
    if (rs->refCount == nullptr)
        return;
    // The decrement returns the new value, so exactly one holder sees 0. With a surface and one
    // alias the count goes 2, 1, 0: the first call removes just its ID, the second deletes the GL
    // objects, whichever of the two was created first.
    if (__atomic_sub_fetch(rs->refCount, 1, __ATOMIC_SEQ_CST) == 0)
    {
        KORVI_FREE(kMemGfxDevice, rs->refCount);
        if (rs->textureID.IsValid())
            gles::DeleteTexture(api, *g_DeviceStateGLES, rs->textureID);
        api->DeleteRenderbuffer(rs->buffer);
        api->DeleteRenderbuffer(rs->stencilBuffer);
    }
    else if (rs->textureID.IsValid())
        // Only this alias goes: its ID and its copy of the record, not the GL texture.
        TextureIdMapGLES_Remove(rs->textureID);
    // A null counter turns a repeated destroy of the same struct into a no-op.
    rs->refCount = nullptr;
    rs->buffer = 0;
    rs->stencilBuffer = 0;
}

gl::TexFormat gles::SurfaceTexFormat(const RenderSurfaceGLES* rs)
{
    // The window's format is not taken from rs->format, which InitDummy leaves zeroed, but chosen
    // by the surface's sRGB flag.
    if (rs->backBuffer)
        return gGL->translate.GetRenderTextureFormat(GetGraphicsCaps().gles.defaultRenderTextureFormat,
            (rs->flags & kSurfaceSRGB) ? kTexColorSpaceSRGB : kTexColorSpaceLinear);
    return rs->format;
}

GLuint gles::SurfaceTexture(const RenderSurfaceGLES* rs)
{
    if (rs == nullptr || rs->buffer != 0 || !rs->textureID.IsValid() || IsDummySurface(rs))
        return 0;
    const GLESTexture* record = TextureIdMapGLES_Query(rs->textureID);
    return record != nullptr ? record->texture : 0;
}

void gles::GetBlitFramebufferSources(GfxDeviceLevelGL level, BlitFramebufferAlphaMode alpha,
    BlitFramebufferColorSpaceConversion conversion, char* vertex, size_t vertexSize, char* fragment, size_t fragmentSize)
{
    // A #version line must come first in a shader, so it leads both texts. Levels outside the two
    // tests get an empty line, which GLSL ES reads as version 1.00, matching the attribute and
    // varying macros.
    const char* version = IsGfxLevelES3(level) ? "#version 300 es" : (level >= kGfxLevelLegacy ? "#version 150" : "");
    const char* macros = level == kGfxLevelES2
        ? "#define ATTRIBUTE_IN attribute\n#define VARYING_IN varying\n#define VARYING_OUT varying\n#define FRAG_COLOR gl_FragColor\n#define SAMPLE_TEXTURE_2D texture2D\n"
        : "#define ATTRIBUTE_IN in\n#define VARYING_IN in\n#define VARYING_OUT out\n#define DECLARE_FRAG_COLOR out vec4 fragColor\n#define FRAG_COLOR fragColor\n#define SAMPLE_TEXTURE_2D texture\n";
    snprintf(vertex, vertexSize,
        "%s\n%s\nprecision highp float;\nATTRIBUTE_IN vec4 vertex;\nuniform vec4 uvOffsetAndScale;\nVARYING_OUT vec2 texCoord;\nvoid main()\n{\n    gl_Position = vec4(vertex.xy, 0.0, 1.0);\n    texCoord = vertex.zw * uvOffsetAndScale.zw + uvOffsetAndScale.xy;\n}\n",
        version, macros);
    const bool toSRGB = conversion == kBlitFramebufferLinearToSRGB;
    // Step picks the branch per channel: below 0.00313 the linear part applies, so 0.002 becomes
    // about 0.026, and above it the power curve, so 0.5 becomes about 0.735.
    const char* function = toSRGB
        ? "vec3 LinearToSRGB(vec3 c)\n{\n    return mix(c * 12.92, pow(c, vec3(0.41666)) * 1.055 - vec3(0.055), step(vec3(0.003130), c));\n}\n"
        : "";
    const char* output = toSRGB ? (alpha == kBlitFramebufferOpaque ? "vec4(LinearToSRGB(c.rgb), 1.0)" : "vec4(LinearToSRGB(c.rgb), c.a)")
                                : (alpha == kBlitFramebufferOpaque ? "vec4(c.rgb, 1.0)" : "c");
    // DECLARE_FRAG_COLOR is undefined for ES2, so the #ifdef drops the output declaration there
    // and gl_FragColor is written. The helper function must stand before main, which uses it.
    snprintf(fragment, fragmentSize,
        "%s\n%s\nprecision mediump float;\nVARYING_IN vec2 texCoord;\n#ifdef DECLARE_FRAG_COLOR\n    DECLARE_FRAG_COLOR;\n#endif\nuniform sampler2D tex;\n%svoid main()\n{\n    vec4 c = SAMPLE_TEXTURE_2D(tex, texCoord);\n    FRAG_COLOR = %s;\n}\n",
        version, macros, function, output);
}

bool gles::InitializeBlitFramebuffer(BlitFramebufferDrawQuad& quad, BlitFramebufferAlphaMode alpha, BlitFramebufferColorSpaceConversion conversion)
{
    // A nonzero program marks the quad as built, and alpha and conversion are then ignored, so
    // each combination needs its own quad.
    if (quad.program != 0)
        return true;
    ApiGLES& api = *gGL;
    char vertexText[1024], fragmentText[1536];
    GetBlitFramebufferSources(api.GetLevel(), alpha, conversion, vertexText, sizeof(vertexText), fragmentText, sizeof(fragmentText));
    GLuint vs = api.CreateShader(gl::kVertexShaderStage, vertexText);
    GLuint fs = api.CreateShader(gl::kFragmentShaderStage, fragmentText);
    quad.program = api.CreateGraphicsProgram(vs, 0, 0, 0, fs);
    // An attribute binding takes effect at link time, so it has to precede LinkProgram. Slot 0 is
    // the one DrawBlitQuadGLES feeds.
    api.glBindAttribLocation(quad.program, 0, "vertex");
    api.LinkProgram(quad.program);
    api.DeleteShader(vs);
    api.DeleteShader(fs);
    // Uniform locations exist only after linking.
    quad.texLocation = api.glGetUniformLocation(quad.program, "tex");
    quad.uvOffsetAndScaleLocation = api.glGetUniformLocation(quad.program, "uvOffsetAndScale");
    // Program stays 0 on this path, so the next call tries to build again.
    if (quad.program == 0)
        return false;
    // One triangle that covers the viewport: (x, y, u, v).
    const float vertices[12] = { -1.0f, 3.0f, 0.0f, 2.0f, -1.0f, -1.0f, 0.0f, 0.0f, 3.0f, -1.0f, 2.0f, 0.0f };
    // The triangle reaches past the viewport and is clipped. Along x, u runs from 0 at -1 to 2 at
    // 3, so at the visible edge x = 1 it is 1, and the viewport shows exactly 0 to 1.
    const uint16_t indices[3] = { 0, 1, 2 };
    quad.vertexBuffer = api.CreateBuffer(gl::kArrayBuffer, sizeof(vertices), vertices, GL_STATIC_DRAW);
    quad.indexBuffer = api.CreateBuffer(gl::kElementArrayBuffer, sizeof(indices), indices, GL_STATIC_DRAW);
    GfxDevice& device = GetRealGfxDevice();
    GfxDepthState depth;
    depth.depthWrite = 0;
    depth.depthFunc = 0;
    quad.depthState = device.CreateDepthState(depth);
    quad.stencilState = device.CreateStencilState(GfxStencilState());
    quad.blendState = device.CreateBlendState(GfxBlendState());
    GfxRasterState raster;
    // Culling is off, so the triangle is drawn whatever winding counts as front.
    raster.cullMode = kCullOff;
    quad.rasterState = device.CreateRasterState(raster);
    return true;
}

void gles::UninitializeBlitFramebuffer(BlitFramebufferDrawQuad& quad)
{
    // Without a wrapper there is nothing to delete through, but the quad is still reset. The state
    // objects are merely forgotten, since they belong to the device.
    if (gGL != nullptr && quad.program != 0)
    {
        gGL->DeleteProgram(quad.program);
        gGL->DeleteBuffer(quad.vertexBuffer);
        gGL->DeleteBuffer(quad.indexBuffer);
    }
    quad = BlitFramebufferDrawQuad();
}

// Gives offset in uv[0..1] and scale in uv[2..3], the order the vertex shader reads. For a 256 x
// 128 texture and source (64, 32, 128, 64) the result is 0.25, 0.25, 0.5, 0.5. A size of zero or
// less is treated as 1 to avoid dividing by zero.
void gles::BlitFramebufferUVs(int textureWidth, int textureHeight, int srcX, int srcY, int srcWidth, int srcHeight, float uv[4])
{
    const float w = textureWidth > 0 ? float(textureWidth) : 1.0f;
    const float h = textureHeight > 0 ? float(textureHeight) : 1.0f;
    uv[0] = float(srcX) / w;
    uv[1] = float(srcY) / h;
    uv[2] = float(srcWidth) / w;
    uv[3] = float(srcHeight) / h;
}

namespace
{
    void DrawBlitQuadGLES(BlitFramebufferDrawQuad& quad, GfxDevice& device, TextureID texture, const float uv[4])
    {
        ApiGLES& api = *gGL;
        // The quad's program goes in behind the device's set-up: the one bound
        // before comes back after the draw, so a draw of the pass set up before
        // the blit does not run through the quad's program.
        const GLuint previousProgram = api.GetBoundProgram();
        api.BindProgram(quad.program, false);
        // Four floats per vertex make the stride of 16 bytes: position in xy, texture coordinate
        // in zw.
        api.EnableVertexArrayAttrib(0, quad.vertexBuffer, gl::kVertexArrayAttribFloat, 4, 0, 16, nullptr);
        api.BindElementArrayBuffer(quad.indexBuffer);
        const GLESTexture* record = TextureIdMapGLES_Query(texture);
        gles::SetTexture(*g_DeviceStateGLES, record != nullptr ? record->texture : 0, kTexDim2D, 0, kSamplerNone);
        // Uniform calls act on the bound program, so they must follow BindProgram.
        api.glUniform1i(quad.texLocation, 0);
        api.glUniform4fv(quad.uvOffsetAndScaleLocation, 1, uv);
        // Set through the device rather than the wrapper. These four states are not put back after
        // the draw; only the program is.
        device.SetBlendState(quad.blendState);
        device.SetDepthState(quad.depthState);
        device.SetStencilState(quad.stencilState, 0);
        device.SetRasterState(quad.rasterState);
        api.DrawElements(kPrimitiveTriangles, nullptr, 3, 0, 1);
        api.BindElementArrayBuffer(0);
        api.BindProgram(previousProgram, false);
    }
}

void gles::BlitFramebuffer(BlitFramebufferDrawQuad& quad, GfxDevice& device, TextureID texture)
{
    // Offset 0 and scale 1 leave the triangle's own coordinates unchanged, so the whole texture is
    // shown.
    const float uv[4] = { 0.0f, 0.0f, 1.0f, 1.0f };
    DrawBlitQuadGLES(quad, device, texture, uv);
}

void gles::BlitFramebuffer(BlitFramebufferDrawQuad& quad, GfxDevice& device, int textureWidth, int textureHeight, TextureID texture,
    int srcX, int srcY, int srcWidth, int srcHeight, int dstX, int dstY, int dstWidth, int dstHeight)
{
    float uv[4];
    BlitFramebufferUVs(textureWidth, textureHeight, srcX, srcY, srcWidth, srcHeight, uv);
    // The old viewport and scissor must be read before the calls below change them.
    GfxDeviceViewportScissorRestore restore;
    restore.device = &device;
    restore.scissorEnabled = device.IsScissorEnabled();
    restore.scissor = device.GetScissorRect();
    restore.viewport = device.GetViewport();
    // The triangle fills whatever viewport is set, so the viewport alone places the destination
    // rectangle. The scissor goes off because it could cut into that rectangle.
    device.SetViewport(RectInt(dstX, dstY, dstWidth, dstHeight));
    device.DisableScissor();
    DrawBlitQuadGLES(quad, device, texture, uv);
}
