#pragma once
// The only way the OpenGL ES device talks to GL. ApiGLES owns the GL entry
// table (filled by Load from the system library and eglGetProcAddress), the
// translation tables and the debug layer, and mirrors GL's binding state
// (program, framebuffers, buffers per target and index, vertex array and
// attributes, texture units, samplers, enabled capabilities, cull, stencil,
// patch state) so that binding what is already bound costs no GL call.
//
// One instance lives inside the GLES device; gGL points at it from Init on.
// Not thread-safe: only the thread that owns the GL context calls it. Until
// Invalidate has run the cache is bypassed for every cached bind except
// framebuffers and stencil state. Names 0 and kInvalidValue both mean "no
// object" to every delete operation.
#include <cstdint>
#include <string>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TranslateGLES.h"
#include "Runtime/Math/Color.h"

struct GraphicsCaps;
struct GfxStencilState;
class DebugGLES;
class GfxContextGLES;

namespace gles
{
    // dlopen of the system GLES library ("libGLESv2.so.2", then "libGLESv2.so"),
    // retried after a failed open; null when the symbol is missing.
    void* GetProcAddress_core(const char* name);
    // eglGetProcAddress.
    void* GetProcAddress(const char* name);
}

// One framebuffer attachment: the attachment point, GL_RENDERBUFFER or a
// texture target, the object, its mip level and sample count.
struct AttachmentDescGLES
{
    GLenum attachment = GL_COLOR_ATTACHMENT0;
    GLenum type = GL_TEXTURE_2D;
    GLuint name = 0;
    GLint level = 0;
    GLsizei samples = 1;
};

class ApiGLES : public GLESFunctions
{
public:
    enum : GLuint { kInvalidValue = 0xFFFFFFFFu };
    enum { kMaxVertexAttribs = 11, kMaxTextureUnits = 32, kMaxUniformBufferBindings = 64,
           kMaxTransformFeedbackBindings = 4, kMaxStorageBufferBindings = 24, kMaxAtomicCounterBindings = 8 };

    ApiGLES();
    ~ApiGLES();

    // Records the current context, publishes gGL, loads the entries, fills
    // the capability record (may lower level), the translation tables and the
    // render-texture probes. False when no context is current or an ES 2.0
    // core entry could not be found.
    bool Init(const GfxContextGLES& context, GfxDeviceLevelGL& level);
    // Fills the entry table for the level (see ApiGLESLoad.cpp).
    void Load(GfxDeviceLevelGL level);
    // True when every ES 2.0 core entry resolved.
    bool HasAllES20Entries() const;
    // Brings GL and the cache to the known state.
    void Invalidate(const GfxContextGLES& context);

    GLint Get(GLenum name) const;
    const char* GetDriverString(gl::DriverQuery query) const;
    bool QueryExtension(const char* name) const;
    std::string GetExtensionString() const;
    GfxDeviceLevelGL GetLevel() const { return m_Level; }

    void DebugPushMarker(const char* name);
    void DebugPopMarker();
    void DebugLabel(gl::ObjectType type, GLuint name, GLsizei length, const char* label);

    void DrawArrays(GfxPrimitiveType topology, GLint first, GLsizei count, GLsizei instances);
    void DrawElements(GfxPrimitiveType topology, const void* indices, GLsizei count, GLint baseVertex, GLsizei instances);
    // DrawElements of one instance; the frame's common draw (a triangle list
    // at base vertex 0, no tessellation) goes to GL without the call.
    void DrawElementsOnce(GfxPrimitiveType topology, const void* indices, GLsizei count, GLint baseVertex)
    {
        if (topology == kPrimitiveTriangles && baseVertex == 0 && !m_ProgramUsesTessellation) [[likely]]
            glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, indices);
        else
            DrawElements(topology, indices, count, baseVertex, 1);
    }
    void DrawCapture(GfxPrimitiveType topology, GLsizei count);
    void DrawIndirect(GfxPrimitiveType topology, intptr_t offset);
    void Dispatch(GLuint x, GLuint y, GLuint z);
    void DispatchIndirect(intptr_t offset);
    // alphaOnly writes only the alpha channel and then leaves the colour mask
    // as the device's applied blend state has it (fully on without one).
    void Clear(GLbitfield mask, const ColorRGBAf& color, bool alphaOnly, float depth, int stencil);
    void Submit(gl::SubmitMode mode);

    void BindProgram(GLuint program, bool usesTessellation);
    GLuint GetBoundProgram() const { return m_Program; }

    void BindFramebuffer(gl::FramebufferTarget target, GLuint framebuffer);
    GLuint GetFramebufferBinding(gl::FramebufferTarget target) const { return m_Framebuffers[target]; }
    // Wherever framebuffer is bound, replacement is bound instead (0 when equal).
    void DeleteFramebuffer(GLuint& framebuffer, GLuint replacement);
    void BindFramebufferDrawBuffers(GLuint framebuffer, GLsizei count, const GLenum* buffers);

    void ActiveTextureUnit(int unit);
    int GetActiveTextureUnit() const { return m_ActiveUnit; }
    void BindTexture(GLuint texture, TextureDimension dimension);
    void BindTexture(int unit, GLuint texture, TextureDimension dimension);
    GLuint GetBoundTexture(int unit) const { return m_Textures[unit]; }
    void DeleteTexture(GLuint& texture);
    void BindSampler(int unit, GLuint sampler);
    GLuint GetBoundSampler(int unit) const { return m_Samplers[unit]; }
    void DeleteSampler(GLuint& sampler);

    GLenum BindMemoryBuffer(GLuint buffer, gl::BufferTarget target);
    void UnbindMemoryBuffer(gl::BufferTarget target);
    void BindArrayBuffer(GLuint buffer);
    void BindElementArrayBuffer(GLuint buffer);
    // Whether BindElementArrayBuffer would find the buffer bound (and make no GL call).
    bool IsElementArrayBufferBound(GLuint buffer) const { return m_CacheValid && m_Buffers[gl::kElementArrayBuffer] == buffer; }
    void BindReadBuffer(GLuint buffer);
    void BindDrawIndirectBuffer(GLuint buffer);
    void BindDispatchIndirectBuffer(GLuint buffer);
    void BindUniformBuffer(int index, GLuint buffer);
    void BindTransformFeedbackBuffer(int index, GLuint buffer);
    void BindShaderStorageBuffer(int index, GLuint buffer);
    void BindAtomicCounterBuffer(int index, GLuint buffer);
    GLuint GetBoundBuffer(gl::BufferTarget target) const { return m_Buffers[target]; }
    // The cached binding of an indexed uniform or transform-feedback buffer.
    GLuint GetBoundIndexedBuffer(gl::BufferTarget target, int index) const
    { return target == gl::kUniformBuffer ? m_UniformBuffers[index] : m_TransformFeedbackBuffers[index]; }
    void DeleteBuffer(GLuint& buffer);

    GLuint CreateVertexArray();
    void DeleteVertexArray(GLuint& vertexArray);
    void BindVertexArray(GLuint vertexArray);
    bool IsVertexArray(GLuint vertexArray) const;
    void EnableVertexArrayAttrib(GLuint index, GLuint buffer, gl::VertexArrayAttribKind kind, GLint components,
        int channelFormat, GLsizei stride, const void* pointer);
    void DisableVertexArrayAttrib(GLuint index);
    // DisableVertexArrayAttrib of every index of the mask, in rising order,
    // without calling it for those the valid cache knows are off.
    void DisableVertexArrayAttribs(uint32_t mask);
    // Changes whenever an attribute is enabled, disabled or pointed anew and
    // at every invalidation: while it stays, the attribute state is what it
    // was (VertexStateCacheGLES skips a repeated set-up on it).
    uint32_t GetVertexAttribVersion() const { return m_VertexAttribVersion; }
    bool IsCacheValid() const { return m_CacheValid; }

    void Enable(gl::EnabledCap cap);
    void Disable(gl::EnabledCap cap);
    bool IsEnabled(gl::EnabledCap cap) const { return (m_EnabledCaps & (uint64_t(1) << cap)) != 0; }
    void BindStencilState(const GfxStencilState* state, int reference);
    void SetCullMode(CullMode mode);
    CullMode GetCullMode() const { return m_CullMode; }
    void SetPolygonMode(bool wireframe);
    void SetPatchVertices(int count);

    GLuint CreateQuery();
    void DeleteQuery(GLuint& query);
    uint64_t Query(GLuint query, GLenum result);

    // Object helpers (ApiGLESObjects.cpp).
    GLuint CreateShader(gl::ShaderStage stage, const char* source);
    // Reads the info log only on failure (then reports, deletes and answers false).
    bool CheckShader(GLuint& shader);
    void DeleteShader(GLuint& shader);
    // Attaches the non-zero stages in the order given; no link.
    GLuint CreateGraphicsProgram(GLuint vertex, GLuint tessControl, GLuint tessEvaluation, GLuint geometry, GLuint fragment);
    // Creates a program, attaches the compute stage and links it.
    GLuint CreateComputeProgram(GLuint compute);
    void LinkProgram(GLuint program) { glLinkProgram(program); }
    bool CheckProgram(GLuint& program);
    void DeleteProgram(GLuint& program);
    GLuint CreateFramebuffer();
    // True when complete; report logs the status and the attachments otherwise.
    bool CheckFramebuffer(GLuint framebuffer, bool report);
    // Texture name 0 makes a new one. Answers the number of levels allocated.
    int CreateTexture(GLuint texture, TextureDimension dimension, gl::TexFormat format, int mipCount, int width, int height, int depth);
    GLuint CreateTexture(TextureDimension dimension, gl::TexFormat format, int width, int height, int mipCount);
    // A complete framebuffer from the attachments, else kInvalidValue (the
    // incomplete one is deleted). The draw binding is kept.
    GLuint CreateFramebuffer(int count, const AttachmentDescGLES* attachments, bool report);
    // Red, green, blue, alpha, depth, stencil bits; sample buffers, samples;
    // coverage samples and buffers (each only where the device has it).
    void GetFramebufferInfo(GLint info[10]);
    GLuint CreateRenderbuffer(int samples, gl::TexFormat format, int width, int height);
    void DeleteRenderbuffer(GLuint& renderbuffer);
    // resolve is the framebuffer a multisampled source is resolved through
    // when the sizes differ and scaled resolves are not available.
    void BlitFramebuffer(GLuint src, int read, GLuint dst, GLuint resolve, int srcX, int srcY, int srcW, int srcH,
        int dstX, int dstY, int dstW, int dstH, gl::FramebufferMask mask);
    void BlitFramebuffer(GLuint src, int read, GLuint dst, int width, int height, gl::FramebufferMask mask);
    void GenerateMipmap(GLuint texture, TextureDimension dimension);
    void TextureImage(GLuint texture, TextureDimension dimension, int face, gl::TexFormat format, int level,
        int width, int height, int depth, int imageSize, const void* data);
    void TextureSubImage(GLuint texture, TextureDimension dimension, gl::TexFormat format, int level,
        int x, int y, int z, int width, int height, int depth, int imageSize, const void* data);
    // Filtering, wrapping, anisotropy, bias and compare mode of the texture bound to the dimension's target.
    void TextureSampler(GLuint texture, TextureDimension dimension, TextureFilterMode filter, TextureWrapMode wrap,
        int anisotropy, float mipBias, bool hasMips, ShadowSamplingMode shadowMode);
    void TextureSwizzle(GLuint texture, TextureDimension dimension, gl::TextureSwizzleFunc swizzle);
    GLuint CreateSampler(TextureFilterMode filter, TextureWrapMode wrap, int anisotropy);

    // Buffer data, bound through BindMemoryBuffer.
    GLuint CreateBuffer(gl::BufferTarget target, GLsizeiptr size, const void* data, GLenum usage);
    void RecreateBuffer(GLuint buffer, gl::BufferTarget target, GLsizeiptr size, const void* data, GLenum usage);
    void UploadBufferSubData(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size, const void* data);
    void* MapBuffer(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size, GLbitfield access);
    void UnmapBuffer(GLuint buffer, gl::BufferTarget target);
    void FlushBuffer(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size);
    void CopyBufferSubData(GLuint src, GLuint dst, GLintptr srcOffset, GLintptr dstOffset, GLsizeiptr size);
    // Zeroes the whole 32-bit words of the range.
    void ClearBufferSubData(GLuint buffer, gl::BufferTarget target, GLintptr offset, GLsizeiptr size);

    // Levels a mipCount request gets for the format (small levels of block formats dropped).
    static int GetAllocatedLevels(gl::TexFormat format, const gl::FormatDesc& desc, TextureDimension dimension, int mipCount);

    const TranslateGLES& translate;
    DebugGLES& debug;

private:
    void SetBufferBinding(gl::BufferTarget target, GLuint buffer);
    void AfterBufferUse(gl::BufferTarget target);
    void BindIndexed(gl::BufferTarget target, GLuint* cache, int index, GLuint buffer);

    struct VertexAttrib
    {
        GLuint buffer;
        GLsizei stride;
        const void* pointer;
        uint32_t bits;
        bool operator==(const VertexAttrib& o) const { return buffer == o.buffer && stride == o.stride && pointer == o.pointer && bits == o.bits; }
    };

    TranslateGLES* m_Translate;
    DebugGLES* m_Debug;
    void* m_Context = nullptr;
    GfxDeviceLevelGL m_Level = 0;
    bool m_CacheValid = false;

    GLuint m_Program = kInvalidValue;
    bool m_ProgramUsesTessellation = false;
    GLuint m_Framebuffers[gl::kFramebufferTargetCount];
    GLuint m_Buffers[gl::kBufferTargetSingleCount];
    GLuint m_UniformBuffers[kMaxUniformBufferBindings];
    GLuint m_TransformFeedbackBuffers[kMaxTransformFeedbackBindings];
    GLuint m_StorageBuffers[kMaxStorageBufferBindings];
    GLuint m_AtomicCounterBuffers[kMaxAtomicCounterBindings];
    GLuint m_VertexArray = 0;
    VertexAttrib m_Attribs[kMaxVertexAttribs];
    uint32_t m_EnabledAttribs = 0;
    uint32_t m_VertexAttribVersion = 0;
    uint64_t m_EnabledCaps = 0;
    CullMode m_CullMode = kCullBack;
    int m_PolygonMode = -1;
    int m_PatchVertices = -1;
    const GfxStencilState* m_StencilState = nullptr;
    int m_StencilRef = 0;
    int m_ActiveUnit = -1;
    GLuint m_Textures[kMaxTextureUnits];
    TextureDimension m_TextureDims[kMaxTextureUnits];
    GLuint m_Samplers[kMaxTextureUnits];
};

extern ApiGLES* gGL;
