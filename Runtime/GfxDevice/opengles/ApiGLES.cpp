/*
 * Wraps the GL entry points of one context and keeps a shadow copy of its bindings and enables, so
 * that a call which would change nothing is mostly dropped before the driver. Init loads the entry
 * points and capabilities; Invalidate then puts GL into a known state, fills the shadow copy to
 * match and sets m_CacheValid, which most setters require before they skip a call. Deleting an
 * object also clears its name from the shadow copy, because GL may hand the same name out again.
 * State set by direct GL calls elsewhere goes unseen until the next Invalidate.
 */
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include <cstring>
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/egl/ConfigEGL.h"
#include "Runtime/GfxDevice/opengles/CapsGLES.h"
#include "Runtime/GfxDevice/opengles/DebugGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/GfxDevice/opengles/GLEnumsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

// Set by Init once a context is current and cleared by the destructor of the object it points to.
ApiGLES* gGL = nullptr;

namespace
{
    // Stands for "binding unknown" in the caches. It differs from 0, which is a real binding
    // (nothing bound), so a slot holding it lets the next bind through, even a bind of 0.
    const GLuint kInvalid = ApiGLES::kInvalidValue;

    // A dimension the translation cannot express falls back to GL_TEXTURE_2D, so the bind calls
    // always get a usable enum.
    GLenum TextureTargetOf(const TranslateGLES& translate, TextureDimension dimension)
    {
        const GLenum target = translate.GetTextureTarget(dimension);
        return target == gl::kNotExpressible ? GL_TEXTURE_2D : target;
    }
}

// Builds the translator and the debug helper first, then puts the caches into their unknown state.
// No GL call is made here, as no entry point is loaded yet.
ApiGLES::ApiGLES()
    : GLESFunctions()
    , translate(*(m_Translate = new TranslateGLES()))
    , debug(*(m_Debug = new DebugGLES(*this)))
{
    // Only the function-pointer base is zeroed, so entries Load does not fill stay null and can be
    // tested before use, as glGetStringi and glDrawBuffer are. The members of the derived class
    // lie outside the cleared range.
    std::memset(static_cast<GLESFunctions*>(this), 0, sizeof(GLESFunctions));
    for (GLuint& f : m_Framebuffers) f = kInvalid;
    for (GLuint& b : m_Buffers) b = kInvalid;
    for (GLuint& b : m_UniformBuffers) b = kInvalid;
    for (GLuint& b : m_TransformFeedbackBuffers) b = kInvalid;
    for (GLuint& b : m_StorageBuffers) b = kInvalid;
    for (GLuint& b : m_AtomicCounterBuffers) b = kInvalid;
    for (GLuint& t : m_Textures) t = 0;
    for (TextureDimension& d : m_TextureDims) d = kTexDim2D;
    for (GLuint& s : m_Samplers) s = kInvalid;
    std::memset(m_Attribs, 0, sizeof(m_Attribs));
}

ApiGLES::~ApiGLES()
{
    if (gGL == this)
        gGL = nullptr;
    delete m_Debug;
    delete m_Translate;
}

// Needs a current EGL context on the calling thread. Returns false after logging when there is
// none or when core ES 2.0 functions are missing; the caches are not set up here but in
// Invalidate.
bool ApiGLES::Init(const GfxContextGLES& context, GfxDeviceLevelGL& level)
{
    (void)context;
    m_Context = GetEGLApi().GetCurrentContext();
    if (m_Context == EGL_NO_CONTEXT)
    {
        ErrorString("OpenGL ES: no current context; the device cannot start");
        return false;
    }
    gGL = this;
    // Set before the capability queries, because QueryExtension and GetExtensionString choose
    // their path by m_Level.
    m_Level = level;
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.featureLevel = level;
    Load(level);
    // Checked before InitCaps, which is handed this object to query the driver through and would
    // otherwise run into null entries.
    if (!HasAllES20Entries())
    {
        ErrorString("OpenGL ES: the driver lacks OpenGL ES 2.0 core functions; the device cannot start");
        return false;
    }
    gles::InitCaps(this, &caps, level);
    // Stored again so that a level changed during InitCaps is the one used from here on.
    m_Level = level;
    if (caps.gles.rebindArrayBufferAfterElementArray)
        InstallElementArrayRebindGLES(*this);
    // Comes after InitCaps, since the translation is set up from the capabilities and the final
    // level.
    m_Translate->Init(caps, level);
    gles::InitRenderTextureFormatSupport(this, &caps);
    return true;
}

GLint ApiGLES::Get(GLenum name) const
{
    // Starts at 0 because GL leaves the value untouched when it rejects the name; loops over a
    // count then run zero times.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

const char* ApiGLES::GetDriverString(gl::DriverQuery query) const
{
    // Relies on the GL enums being consecutive: GL_VENDOR is 0x1F00, so query 1 gives 0x1F01,
    // GL_RENDERER, and query 2 gives 0x1F02, GL_VERSION. The values of DriverQuery must keep that
    // order.
    const GLubyte* text = glGetString(GL_VENDOR + query);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Asks for one extension by its exact name. Above ES 2.0 the names are read one by one by index;
// otherwise the single space-separated string is searched. The "no-extensions" argument makes
// every answer false, while GetExtensionString still lists what the driver has.
bool ApiGLES::QueryExtension(const char* name) const
{
    if (HasARGV("no-extensions") || name == nullptr || name[0] == '\0')
        return false;
    if (m_Level != kGfxLevelES2 && glGetStringi != nullptr)
    {
        const GLint count = Get(GL_NUM_EXTENSIONS);
        for (GLint i = 0; i < count; i++)
        {
            const GLubyte* ext = glGetStringi(GL_EXTENSIONS, i);
            if (ext != nullptr && std::strcmp(reinterpret_cast<const char*>(ext), name) == 0)
                return true;
        }
        return false;
    }
    // Whole names only: a longer name listed first must neither match nor hide the real one.
    return ExtensionListHas(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), name);
}

std::string ApiGLES::GetExtensionString() const
{
    // ES 2.0 has no indexed query, so the driver's own string is returned as it is, or an empty
    // one when GL gives null.
    if (m_Level == kGfxLevelES2 || glGetStringi == nullptr)
    {
        const GLubyte* text = glGetString(GL_EXTENSIONS);
        return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    std::string text;
    const GLint count = Get(GL_NUM_EXTENSIONS);
    for (GLint i = 0; i < count; i++)
    {
        const GLubyte* ext = glGetStringi(GL_EXTENSIONS, i);
        if (ext != nullptr)
        {
            // The space goes before each name, so this form of the list starts with one: two
            // extensions A and B give " A B".
            text += ' ';
            text += reinterpret_cast<const char*>(ext);
        }
    }
    return text;
}

// Markers nest, so each push needs a matching DebugPopMarker. Both choose the KHR or the
// marker-extension entry by the same tests, which keeps a pair on one stack.
void ApiGLES::DebugPushMarker(const char* name)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    if (!g.hasDebugMarker)
        return;
    if (g.hasDebugKHR)
        glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, name);
    else if (glPushGroupMarker != nullptr)
        glPushGroupMarker(0, name);
}

void ApiGLES::DebugPopMarker()
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    if (!g.hasDebugMarker)
        return;
    if (g.hasDebugKHR)
        glPopDebugGroup();
    else if (glPopGroupMarker != nullptr)
        glPopGroupMarker();
}

void ApiGLES::DebugLabel(gl::ObjectType type, GLuint name, GLsizei length, const char* label)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    if (!g.hasDebugLabel)
        return;
    if (g.hasDebugKHR)
        glObjectLabel(translate.ObjectType(type), name, length, label);
    else if (glLabelObject != nullptr)
        glLabelObject(translate.ObjectType(type), name, length, label);
}

// Draws with the vertex state already bound. Counts of 0 or 1 instances both take the plain call,
// so an instance count of 0 still draws once.
void ApiGLES::DrawArrays(GfxPrimitiveType topology, GLint first, GLsizei count, GLsizei instances)
{
    // GL accepts only GL_PATCHES while a tessellation program is bound, so the flag left by
    // BindProgram overrides the caller's topology.
    const GLenum mode = m_ProgramUsesTessellation ? GL_PATCHES : TranslateGLES::Topology(topology);
    if (GetGraphicsCaps().supportsInstancing && instances > 1)
        glDrawArraysInstanced(mode, first, count, instances);
    else
        glDrawArrays(mode, first, count);
}

// Indices are 16-bit throughout. With an element array buffer bound, the indices pointer is a byte
// offset into it: starting at index 6 means offset 12.
void ApiGLES::DrawElements(GfxPrimitiveType topology, const void* indices, GLsizei count, GLint baseVertex, GLsizei instances)
{
    const GLenum mode = m_ProgramUsesTessellation ? GL_PATCHES : TranslateGLES::Topology(topology);
    // The common draw (one instance, base vertex 0) reads no capability.
    const bool instanced = instances > 1 && GetGraphicsCaps().supportsInstancing;
    // The base-vertex entries are used only when there is an offset to add and the device has
    // them; the other branches pass the indices as they stand.
    if (baseVertex != 0 && GetGraphicsCaps().gles.hasDrawBaseVertex)
    {
        if (instanced)
            glDrawElementsInstancedBaseVertex(mode, count, GL_UNSIGNED_SHORT, indices, instances, baseVertex);
        else
            glDrawElementsBaseVertex(mode, count, GL_UNSIGNED_SHORT, indices, baseVertex);
    }
    else if (instanced)
        glDrawElementsInstanced(mode, count, GL_UNSIGNED_SHORT, indices, instances);
    else
        glDrawElements(mode, count, GL_UNSIGNED_SHORT, indices);
}

// Draws one instance with its vertex output captured. The program and the transform feedback
// buffers must be bound beforehand, and GL wants the primitive mode of the begin call to agree
// with what the draw produces.
void ApiGLES::DrawCapture(GfxPrimitiveType topology, GLsizei count)
{
    const GLenum mode = TranslateGLES::Topology(topology);
    glBeginTransformFeedback(mode);
    DrawArrays(topology, 0, count, 1);
    glEndTransformFeedback();
}

// The offset is in bytes into the buffer bound with BindDrawIndirectBuffer, from which GL reads
// the counts; it is passed as a pointer only because the GL signature asks for one.
void ApiGLES::DrawIndirect(GfxPrimitiveType topology, intptr_t offset)
{
    const GLenum mode = m_ProgramUsesTessellation ? GL_PATCHES : TranslateGLES::Topology(topology);
    glDrawArraysIndirect(mode, reinterpret_cast<const void*>(offset));
}

void ApiGLES::Dispatch(GLuint x, GLuint y, GLuint z) { glDispatchCompute(x, y, z); }
// As with DrawIndirect, the offset counts bytes into a bound buffer, here the one from
// BindDispatchIndirectBuffer.
void ApiGLES::DispatchIndirect(intptr_t offset) { glDispatchComputeIndirect(offset); }

// Clears the buffers named in the mask with the given values. GL applies the current write masks
// and the scissor to a clear, so depth or stencil is cleared only where its writes are enabled.
void ApiGLES::Clear(GLbitfield mask, const ColorRGBAf& color, bool alphaOnly, float depth, int stencil)
{
    if (mask == 0)
        return;
    // glClear honours the colour mask, so closing red, green and blue leaves those channels of the
    // target as they were.
    if (alphaOnly)
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    if (mask & GL_COLOR_BUFFER_BIT)
        glClearColor(color.r, color.g, color.b, color.a);
    if (mask & GL_DEPTH_BUFFER_BIT)
    {
        // OpenGL ES has only the float entry; the double one is the desktop form and is used when
        // the float one is not offered.
        if (GetGraphicsCaps().gles.hasClearDepthf || glClearDepth == nullptr)
            glClearDepthf(depth);
        else
            glClearDepth(depth);
    }
    if (mask & GL_STENCIL_BUFFER_BIT)
        glClearStencil(stencil);
    glClear(mask);
    if (alphaOnly)
    {
        // The device applies a blend state's mask only when the state
        // changes: give GL back the mask of the state it has applied, so
        // that the state's next draws write the channels it says.
        uint32_t write = kColorWriteAll;
        const DeviceStateGLES* state = g_DeviceStateGLES;
        if (state != nullptr && state->api == this && state->blendState != nullptr)
            write = state->blendState->sourceState.renderTargetWriteMask;
        // Each bit opens one channel: a mask of kColorWriteR | kColorWriteA gives true, false,
        // false, true. Without an applied blend state of this device, all four are opened.
        glColorMask((write & kColorWriteR) != 0, (write & kColorWriteG) != 0, (write & kColorWriteB) != 0, (write & kColorWriteA) != 0);
    }
}

// A flush only hands the queued commands to the driver, while a finish blocks until they are done.
// Any other mode does nothing.
void ApiGLES::Submit(gl::SubmitMode mode)
{
    if (mode == gl::kSubmitFlush)
        glFlush();
    else if (mode == gl::kSubmitFinish)
        glFinish();
}

void ApiGLES::BindProgram(GLuint program, bool usesTessellation)
{
    // Recorded before the early return, so the draw calls see the current flag even when the
    // program itself is already bound.
    m_ProgramUsesTessellation = usesTessellation;
    if (m_CacheValid && m_Program == program)
        return;
    m_Program = program;
    glUseProgram(program);
}

// Binds for drawing or reading. This cache is compared without asking m_CacheValid, so Invalidate
// has to set its entries to kInvalid to force the next bind through.
void ApiGLES::BindFramebuffer(gl::FramebufferTarget target, GLuint framebuffer)
{
    if (m_Framebuffers[target] == framebuffer)
        return;
    const GLenum glTarget = translate.FramebufferTarget(target);
    // Where the translation has no separate draw and read targets, one GL call changes both, and
    // both entries must follow. Binding 5 for drawing then makes 5 the read framebuffer too, and a
    // later read bind of 5 is rightly skipped.
    if (glTarget == GL_FRAMEBUFFER)
        m_Framebuffers[gl::kDrawFramebuffer] = m_Framebuffers[gl::kReadFramebuffer] = framebuffer;
    else
        m_Framebuffers[target] = framebuffer;
    glBindFramebuffer(glTarget, framebuffer);
}

// Binds the replacement wherever the framebuffer is still bound, deletes it and sets the caller's
// name to kInvalid, so a second call with the same variable does nothing.
void ApiGLES::DeleteFramebuffer(GLuint& framebuffer, GLuint replacement)
{
    if (framebuffer == 0 || framebuffer == kInvalid)
        return;
    // A framebuffer cannot replace itself; binding 0 avoids leaving a deleted name in the cache.
    if (replacement == framebuffer)
        replacement = 0;
    for (int t = 0; t < gl::kFramebufferTargetCount; t++)
    {
        if (m_Framebuffers[t] == framebuffer)
        {
            m_Framebuffers[t] = replacement;
            glBindFramebuffer(translate.FramebufferTarget(static_cast<gl::FramebufferTarget>(t)), replacement);
        }
    }
    glDeleteFramebuffers(1, &framebuffer);
    framebuffer = kInvalid;
}

// The draw-buffer selection belongs to the framebuffer object, so that object has to be bound
// first. The array needs at least one entry, as the single-buffer call reads buffers[0].
void ApiGLES::BindFramebufferDrawBuffers(GLuint framebuffer, GLsizei count, const GLenum* buffers)
{
    BindFramebuffer(gl::kDrawFramebuffer, framebuffer);
    // OpenGL ES has only the plural form; the singular entry is used for a single buffer on
    // desktop GL.
    if (count > 1 || IsGfxLevelES(m_Level) || glDrawBuffer == nullptr)
        glDrawBuffers(count, buffers);
    else
        glDrawBuffer(buffers[0]);
}

void ApiGLES::ActiveTextureUnit(int unit)
{
    if (m_CacheValid && m_ActiveUnit == unit)
        return;
    m_ActiveUnit = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
}

// Binds to whichever unit is active, so the unit must have been chosen before. Only the name is
// compared: a texture keeps the target of its first bind, so the same name implies the same
// target.
void ApiGLES::BindTexture(GLuint texture, TextureDimension dimension)
{
    // A unit of -1 means none has been chosen yet and is counted as unit 0, where a new GL context
    // starts.
    const int unit = m_ActiveUnit < 0 ? 0 : m_ActiveUnit;
    if (m_CacheValid && m_Textures[unit] == texture)
        return;
    m_Textures[unit] = texture;
    m_TextureDims[unit] = dimension;
    glBindTexture(TextureTargetOf(translate, dimension), texture);
}

void ApiGLES::BindTexture(int unit, GLuint texture, TextureDimension dimension)
{
    ActiveTextureUnit(unit);
    BindTexture(texture, dimension);
}

// Unbinds the texture from the cached units before deleting it. Without that, a new texture given
// the same name would look already bound and its bind would be skipped.
void ApiGLES::DeleteTexture(GLuint& texture)
{
    if (texture == 0 || texture == kInvalid)
        return;
    const int active = m_ActiveUnit;
    const int units = GetGraphicsCaps().maxTexCoords < kMaxTextureUnits ? GetGraphicsCaps().maxTexCoords : int(kMaxTextureUnits);
    // The stored dimension matters here: binding 0 to another target would leave the texture bound
    // to its own.
    for (int unit = 0; unit < units; unit++)
        if (m_Textures[unit] == texture)
            BindTexture(unit, 0, m_TextureDims[unit]);
    // The unbinding above moves the active unit, and the unit-less BindTexture depends on it, so
    // the caller's choice is put back.
    if (active >= 0)
        ActiveTextureUnit(active);
    glDeleteTextures(1, &texture);
    texture = kInvalid;
}

void ApiGLES::BindSampler(int unit, GLuint sampler)
{
    if (m_CacheValid && m_Samplers[unit] == sampler)
        return;
    m_Samplers[unit] = sampler;
    glBindSampler(unit, sampler);
}

void ApiGLES::DeleteSampler(GLuint& sampler)
{
    if (sampler == 0 || sampler == kInvalid)
        return;
    for (GLuint& s : m_Samplers)
        if (s == sampler)
            s = kInvalid;
    glDeleteSamplers(1, &sampler);
    sampler = kInvalid;
}

void ApiGLES::SetBufferBinding(gl::BufferTarget target, GLuint buffer)
{
    if (m_CacheValid && m_Buffers[target] == buffer)
        return;
    m_Buffers[target] = buffer;
    glBindBuffer(translate.GetBufferTarget(target), buffer);
}

// Binds a buffer for filling or mapping and returns the GL target that was really used. Callers
// must pass that value to their following buffer calls, because a device that does not bind
// buffers to their own targets sends them all through memoryBufferTarget.
GLenum ApiGLES::BindMemoryBuffer(GLuint buffer, gl::BufferTarget target)
{
    if (!GetGraphicsCaps().gles.bindBuffersToOwnTarget)
        target = static_cast<gl::BufferTarget>(GetGraphicsCaps().gles.memoryBufferTarget);
    SetBufferBinding(target, buffer);
    return translate.GetBufferTarget(target);
}

void ApiGLES::UnbindMemoryBuffer(gl::BufferTarget target)
{
    // The same redirection as in BindMemoryBuffer, so that the target cleared is the one the bind
    // used.
    if (!GetGraphicsCaps().gles.bindBuffersToOwnTarget)
        target = static_cast<gl::BufferTarget>(GetGraphicsCaps().gles.memoryBufferTarget);
    m_Buffers[target] = 0;
    glBindBuffer(translate.GetBufferTarget(target), 0);
}

void ApiGLES::BindArrayBuffer(GLuint buffer) { SetBufferBinding(gl::kArrayBuffer, buffer); }

void ApiGLES::BindElementArrayBuffer(GLuint buffer)
{
    // Runs even when the bind below is skipped because the buffer is already bound.
    MarkMatricesForIndexBufferGLES();
    SetBufferBinding(gl::kElementArrayBuffer, buffer);
}

void ApiGLES::BindReadBuffer(GLuint buffer) { SetBufferBinding(gl::kCopyReadBuffer, buffer); }
void ApiGLES::BindDrawIndirectBuffer(GLuint buffer) { SetBufferBinding(gl::kDrawIndirectBuffer, buffer); }
void ApiGLES::BindDispatchIndirectBuffer(GLuint buffer) { SetBufferBinding(gl::kDispatchIndirectBuffer, buffer); }

// Shared by the four indexed binding kinds, each with its own cache array. The index is not
// checked here and must lie within that array.
void ApiGLES::BindIndexed(gl::BufferTarget target, GLuint* cache, int index, GLuint buffer)
{
    if (m_CacheValid && cache[index] == buffer)
        return;
    cache[index] = buffer;
    glBindBufferBase(translate.GetBufferTarget(target), index, buffer);
}

void ApiGLES::BindUniformBuffer(int index, GLuint buffer) { BindIndexed(gl::kUniformBuffer, m_UniformBuffers, index, buffer); }
void ApiGLES::BindTransformFeedbackBuffer(int index, GLuint buffer) { BindIndexed(gl::kTransformFeedbackBuffer, m_TransformFeedbackBuffers, index, buffer); }
void ApiGLES::BindShaderStorageBuffer(int index, GLuint buffer) { BindIndexed(gl::kShaderStorageBuffer, m_StorageBuffers, index, buffer); }
void ApiGLES::BindAtomicCounterBuffer(int index, GLuint buffer) { BindIndexed(gl::kAtomicCounterBuffer, m_AtomicCounterBuffers, index, buffer); }

// Removes a buffer from the binding points and attribute records in the cache before deleting it.
// If buffer 7 were deleted while the cache still held 7, a new buffer named 7 would never be
// bound.
void ApiGLES::DeleteBuffer(GLuint& buffer)
{
    // The kInvalid test also protects the searches below: unknown slots hold that same value and
    // would otherwise count as matches.
    if (buffer == 0 || buffer == kInvalid)
        return;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    auto unbind = [this, buffer](gl::BufferTarget target)
    {
        if (m_Buffers[target] == buffer)
        {
            m_Buffers[target] = 0;
            glBindBuffer(translate.GetBufferTarget(target), 0);
        }
    };
    unbind(gl::kArrayBuffer);
    unbind(gl::kElementArrayBuffer);
    // Targets a device may lack are looked at only when the capability says they exist.
    if (g.hasQueryBuffer) unbind(gl::kQueryBuffer);
    if (g.hasIndirectParameters) unbind(gl::kParameterBuffer);
    if (g.hasCopyBuffer) { unbind(gl::kCopyReadBuffer); unbind(gl::kCopyWriteBuffer); }
    if (caps.supportsComputeShaders) unbind(gl::kDispatchIndirectBuffer);
    if (g.hasDrawIndirect) unbind(gl::kDrawIndirectBuffer);
    auto unbindIndexed = [this, buffer](gl::BufferTarget target, GLuint* cache, int count)
    {
        for (int i = 0; i < count; i++)
        {
            if (cache[i] == buffer)
            {
                cache[i] = 0;
                glBindBufferBase(translate.GetBufferTarget(target), i, 0);
            }
        }
    };
    // No capability test is needed for these: on a device without the feature the slots stay
    // kInvalid after Invalidate, so none matches and no GL call is made.
    unbindIndexed(gl::kUniformBuffer, m_UniformBuffers, kMaxUniformBufferBindings);
    unbindIndexed(gl::kTransformFeedbackBuffer, m_TransformFeedbackBuffers, kMaxTransformFeedbackBindings);
    unbindIndexed(gl::kShaderStorageBuffer, m_StorageBuffers, kMaxStorageBufferBindings);
    unbindIndexed(gl::kAtomicCounterBuffer, m_AtomicCounterBuffers, kMaxAtomicCounterBindings);
    // GL detaches the buffer from the attributes it fed (they keep their
    // layout), and the driver may give its name to the next buffer: an
    // attribute set up with that name again must reach GL.
    for (int i = 0; i < kMaxVertexAttribs; i++)
    {
        if (m_Attribs[i].buffer == buffer)
        {
            m_Attribs[i].buffer = 0;
            m_VertexAttribVersion++;
        }
    }
    glDeleteBuffers(1, &buffer);
    buffer = kInvalid;
}

GLuint ApiGLES::CreateVertexArray()
{
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    return vertexArray;
}

void ApiGLES::DeleteVertexArray(GLuint& vertexArray)
{
    if (vertexArray == m_VertexArray)
        m_VertexArray = kInvalid;
    glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
}

void ApiGLES::BindVertexArray(GLuint vertexArray)
{
    if (m_CacheValid && m_VertexArray == vertexArray)
        return;
    m_VertexArray = vertexArray;
    glBindVertexArray(vertexArray);
}

bool ApiGLES::IsVertexArray(GLuint vertexArray) const { return glIsVertexArray(vertexArray) == GL_TRUE; }

// Enables one attribute and describes its data, sending only what differs from the record. The
// buffer, stride, pointer, kind, component count and format all take part in the comparison.
// Indices from kMaxVertexAttribs up are ignored.
void ApiGLES::EnableVertexArrayAttrib(GLuint index, GLuint buffer, gl::VertexArrayAttribKind kind, GLint components,
    int channelFormat, GLsizei stride, const void* pointer)
{
    if (index >= kMaxVertexAttribs)
        return;
    const uint32_t bit = 1u << index;
    if (!m_CacheValid || (m_EnabledAttribs & bit) == 0)
    {
        m_EnabledAttribs |= bit;
        // The version rises whenever the enabled set or an attribute record changes here.
        m_VertexAttribVersion++;
        glEnableVertexAttribArray(index);
    }
    VertexAttrib record = { buffer, stride, pointer,
        TranslateGLES::VertexArrayKindBitfield(kind) | TranslateGLES::VertexArraySizeBitfield(components)
            | TranslateGLES::VertexArrayTypeBitfield(channelFormat) };
    if (m_CacheValid && record == m_Attribs[index])
        return;
    m_Attribs[index] = record;
    m_VertexAttribVersion++;
    // Must come before the pointer call, because GL stores the buffer bound to GL_ARRAY_BUFFER at
    // that moment as the attribute's source.
    BindArrayBuffer(buffer);
    const GLenum type = translate.VertexType(channelFormat);
    switch (kind)
    {
        case gl::kVertexArrayAttribFloat: glVertexAttribPointer(index, components, type, GL_FALSE, stride, pointer); break;
        // Normalized integers are scaled on the way to the shader: an unsigned byte of 255 arrives
        // as 1.0, where the plain float kind gives 255.0.
        case gl::kVertexArrayAttribNormalized: glVertexAttribPointer(index, components, type, GL_TRUE, stride, pointer); break;
        // The integer entry hands the values over unconverted, for shader inputs declared as
        // integers.
        case gl::kVertexArrayAttribInteger: glVertexAttribIPointer(index, components, type, stride, pointer); break;
        case gl::kVertexArrayAttribLong: if (glVertexAttribLPointer != nullptr) glVertexAttribLPointer(index, components, type, stride, pointer); break;
        default: break;
    }
}

void ApiGLES::DisableVertexArrayAttrib(GLuint index)
{
    if (index >= kMaxVertexAttribs)
        return;
    const uint32_t bit = 1u << index;
    if (m_CacheValid && (m_EnabledAttribs & bit) == 0)
        return;
    m_EnabledAttribs &= ~bit;
    m_VertexAttribVersion++;
    glDisableVertexAttribArray(index);
}

void ApiGLES::DisableVertexArrayAttribs(uint32_t mask)
{
    // Drops bits beyond the attribute arrays. The shift needs kMaxVertexAttribs to stay below 32,
    // the width of the mask.
    mask &= (1u << kMaxVertexAttribs) - 1u;
    if (m_CacheValid)
        mask &= m_EnabledAttribs;
    // Takes the lowest set bit each round and then clears it: for mask 10 (binary 1010) it
    // disables attribute 1, leaves 8, disables attribute 3 and ends at 0.
    for (; mask != 0; mask &= mask - 1u)
        DisableVertexArrayAttrib(GLuint(__builtin_ctz(mask)));
}

void ApiGLES::Enable(gl::EnabledCap cap)
{
    // One bit per capability in a 64-bit word, so the EnabledCap values must stay below 64.
    const uint64_t bit = uint64_t(1) << cap;
    if (m_CacheValid && (m_EnabledCaps & bit) != 0)
        return;
    m_EnabledCaps |= bit;
    glEnable(TranslateGLES::Enable(cap));
}

void ApiGLES::Disable(gl::EnabledCap cap)
{
    const uint64_t bit = uint64_t(1) << cap;
    if (m_CacheValid && (m_EnabledCaps & bit) == 0)
        return;
    m_EnabledCaps &= ~bit;
    glDisable(TranslateGLES::Enable(cap));
}

// Applies a stencil state with its reference value; null changes nothing. States are compared by
// address, so one altered in place while bound would not be sent again. Invalidate forgets the
// pointer, since m_CacheValid is not asked here.
void ApiGLES::BindStencilState(const GfxStencilState* state, int reference)
{
    if (state == nullptr || (m_StencilState == state && m_StencilRef == reference))
        return;
    m_StencilState = state;
    m_StencilRef = reference;
    if (state->stencilEnable)
        Enable(gl::kStencilTest);
    else
        Disable(gl::kStencilTest);
    glStencilFuncSeparate(GL_FRONT, TranslateGLES::Func(state->stencilFuncFront), reference, state->readMask);
    glStencilOpSeparate(GL_FRONT, TranslateGLES::StencilOperation(state->stencilFailOpFront),
        TranslateGLES::StencilOperation(state->stencilZFailOpFront), TranslateGLES::StencilOperation(state->stencilPassOpFront));
    glStencilFuncSeparate(GL_BACK, TranslateGLES::Func(state->stencilFuncBack), reference, state->readMask);
    glStencilOpSeparate(GL_BACK, TranslateGLES::StencilOperation(state->stencilFailOpBack),
        TranslateGLES::StencilOperation(state->stencilZFailOpBack), TranslateGLES::StencilOperation(state->stencilPassOpBack));
    // Sets the write mask of both faces at once. It also limits later stencil clears.
    glStencilMask(state->writeMask);
}

void ApiGLES::SetCullMode(CullMode mode)
{
    if (m_CacheValid && m_CullMode == mode)
        return;
    m_CullMode = mode;
    // With culling off the face choice is left alone in GL; it is sent again when culling returns,
    // because the cached mode then differs.
    if (mode == kCullOff)
    {
        Disable(gl::kCullFace);
        return;
    }
    glCullFace(mode == kCullFront ? GL_FRONT : GL_BACK);
    Enable(gl::kCullFace);
}

void ApiGLES::SetPolygonMode(bool wireframe)
{
    if (!GetGraphicsCaps().gles.hasPolygonMode || glPolygonMode == nullptr)
        return;
    if (m_CacheValid && m_PolygonMode == int(wireframe))
        return;
    m_PolygonMode = wireframe;
    if (wireframe)
    {
        // Polygon offset has a separate enable for polygons drawn as lines, so it is switched
        // together with the mode to keep depth bias working in wireframe.
        Enable(gl::kPolygonOffsetLine);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
    else
    {
        Disable(gl::kPolygonOffsetLine);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
}

void ApiGLES::SetPatchVertices(int count)
{
    if (m_CacheValid && m_PatchVertices == count)
        return;
    m_PatchVertices = count;
    glPatchParameteri(GL_PATCH_VERTICES, count);
}

GLuint ApiGLES::CreateQuery()
{
    GLuint query = 0;
    glGenQueries(1, &query);
    return query;
}

void ApiGLES::DeleteQuery(GLuint& query)
{
    glDeleteQueries(1, &query);
    query = kInvalid;
}

// With GL_QUERY_RESULT this waits until the GPU has the answer; GL_QUERY_RESULT_AVAILABLE asks
// without waiting for it.
uint64_t ApiGLES::Query(GLuint query, GLenum result)
{
    GLuint64 value = 0;
    glGetQueryObjectui64v(query, result, &value);
    return value;
}

// Brings GL and the shadow copy back into agreement, as is needed for a new context or after
// foreign code has changed GL state. The cache is declared invalid first, so the setters used here
// really reach the driver, and valid again only at the end.
void ApiGLES::Invalidate(const GfxContextGLES& context)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCapsGLES& g = caps.gles;
    m_Context = GetEGLApi().GetCurrentContext();
    m_CacheValid = false;
    m_VertexAttribVersion++;
    m_EnabledCaps = 0;

    Disable(gl::kDepthTest);
    Disable(gl::kBlend);
    Disable(gl::kSampleAlphaToCoverage);
    Disable(gl::kStencilTest);
    Disable(gl::kPolygonOffsetFill);
    Disable(gl::kScissorTest);
    if (g.hasSRGBWriteControl)
        Disable(gl::kFramebufferSRGB);
    Enable(gl::kDither);
    if (IsGfxLevelCore(m_Level) && caps.hasMultiSample)
        Enable(gl::kMultisample);
    if (g.hasDesktopContext)
        Enable(gl::kTextureCubeMapSeamless);

    // Depth, blend and colour-mask state has no shadow copy in these methods, so it is set
    // directly.
    glDepthFunc(GL_NEVER);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Source times one plus destination times zero: the new colour simply replaces the old.
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glStencilFuncSeparate(GL_FRONT, GL_ALWAYS, 0, 255);
    glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFuncSeparate(GL_BACK, GL_ALWAYS, 0, 255);
    glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(255);
    // Makes the next BindStencilState with a real state go through, whatever was bound before.
    m_StencilState = nullptr;
    SetCullMode(kCullBack);
    // Clockwise triangles count as front faces, the reverse of GL's default, so the back-face
    // culling set above drops the counter-clockwise ones.
    glFrontFace(GL_CW);
    if (g.hasPolygonMode)
        SetPolygonMode(false);

    // All slots become unknown first; only those the device has are then bound to 0.
    for (GLuint& s : m_Samplers)
        s = kInvalid;
    if (g.hasSamplerObjects)
    {
        const int units = caps.maxTexUnits < kMaxTextureUnits ? caps.maxTexUnits : int(kMaxTextureUnits);
        for (int i = 0; i < units; i++)
            BindSampler(i, 0);
    }

    for (GLuint& b : m_Buffers)
        b = kInvalid;
    auto reset = [this](gl::BufferTarget target) { m_Buffers[target] = 0; glBindBuffer(translate.GetBufferTarget(target), 0); };
    reset(gl::kArrayBuffer);
    reset(gl::kElementArrayBuffer);
    if (g.hasQueryBuffer) reset(gl::kQueryBuffer);
    if (g.hasIndirectParameters) reset(gl::kParameterBuffer);
    if (g.hasDrawIndirect) reset(gl::kDrawIndirectBuffer);
    if (g.hasCopyBuffer) { reset(gl::kCopyReadBuffer); reset(gl::kCopyWriteBuffer); }
    // Marks the whole cache array unknown, then binds 0 to the slots the device offers. A limit of
    // 0, passed for a missing feature, makes no GL call, and slots past the limit stay kInvalid.
    auto resetIndexed = [this](gl::BufferTarget target, GLuint* cache, int count, int limit)
    {
        for (int i = 0; i < count; i++)
            cache[i] = kInvalid;
        for (int i = 0; i < limit && i < count; i++)
        {
            cache[i] = 0;
            glBindBufferBase(translate.GetBufferTarget(target), i, 0);
        }
    };
    resetIndexed(gl::kUniformBuffer, m_UniformBuffers, kMaxUniformBufferBindings, g.hasUniformBuffer ? g.maxUniformBufferBindings : 0);
    resetIndexed(gl::kTransformFeedbackBuffer, m_TransformFeedbackBuffers, kMaxTransformFeedbackBindings,
        caps.hasTransformFeedback ? g.maxTransformFeedbackBuffers : 0);
    resetIndexed(gl::kShaderStorageBuffer, m_StorageBuffers, kMaxStorageBufferBindings,
        caps.supportsComputeShaders ? g.maxShaderStorageBufferBindings : 0);
    resetIndexed(gl::kAtomicCounterBuffer, m_AtomicCounterBuffers, kMaxAtomicCounterBindings,
        caps.supportsComputeShaders ? g.maxAtomicCounterBufferBindings : 0);
    if (caps.supportsComputeShaders)
        reset(gl::kDispatchIndirectBuffer);

    // No real patch size is -1, so the first SetPatchVertices reaches GL.
    m_PatchVertices = -1;
    m_Program = kInvalid;
    BindProgram(0, false);
    m_ActiveUnit = -1;
    const int units = caps.maxTexUnits < kMaxTextureUnits ? caps.maxTexUnits : int(kMaxTextureUnits);
    // Counts down so that unit 0 is the active one afterwards: with 16 units it visits 15 first
    // and 0 last.
    for (int unit = units - 1; unit >= 0; unit--)
    {
        ActiveTextureUnit(unit);
        m_Textures[unit] = 0;
        m_TextureDims[unit] = kTexDim2D;
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Core ES 2.0 does not know the row length setting, so it is left out there.
    if (!IsGfxLevelES(m_Level) || IsGfxLevelES3(m_Level))
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rows are tightly packed in both directions. Three RGB pixels of 8 bits take 9 bytes a row,
    // where GL's default alignment of 4 would pad them to 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // BindFramebuffer compares its cache even while m_CacheValid is false, so the entries must be
    // made unknown for the binds below to happen.
    m_Framebuffers[gl::kDrawFramebuffer] = m_Framebuffers[gl::kReadFramebuffer] = kInvalid;
    BindFramebuffer(gl::kDrawFramebuffer, context.GetDefaultFBO());
    BindFramebuffer(gl::kReadFramebuffer, 0);

    // Bound before the loop below, because the enabled flags of attributes belong to the bound
    // vertex array.
    m_VertexArray = context.GetDefaultVertexArray();
    if (g.usesDefaultVertexArray)
        glBindVertexArray(m_VertexArray);
    // Stays within the device's own attribute count, as GL rejects higher indices.
    const int attribs = g.maxVertexAttributes < kMaxVertexAttribs ? g.maxVertexAttributes : int(kMaxVertexAttribs);
    for (int i = 0; i < attribs; i++)
        glDisableVertexAttribArray(i);
    m_EnabledAttribs = 0;
    std::memset(m_Attribs, 0, sizeof(m_Attribs));
    // Only now do all the caches describe what GL holds, so the setters may start skipping calls.
    m_CacheValid = true;
}
