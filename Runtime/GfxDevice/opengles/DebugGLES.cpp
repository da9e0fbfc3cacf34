/*
 * Compares the state ApiGLES has cached with what the driver reports, and prints the driver's
 * debug messages together with the GL call that caused them. Init hands the driver a pointer to
 * m_LastCall, LogApiCall keeps that record current, and Callback reads it both to name the call
 * site and to drop known noise. The checks return true for agreement, and also when verification
 * is off or the cache holds no known value, so false means a real mismatch. Separately, a wrapper
 * around glBindBuffer can restore the array buffer after each element array bind.
 */
#include "Runtime/GfxDevice/opengles/DebugGLES.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Tegra reports this after a clear of a target that needs none.
    const GLuint kTegraClearMessageId = 131222;
    // Binding queries of the wrapper's single buffer targets, in their order.
    const GLenum kBufferBindingQueries[gl::kBufferTargetSingleCount] =
    {
        GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_ARRAY_BUFFER_BINDING, GL_COPY_WRITE_BUFFER_BINDING, GL_COPY_READ_BUFFER_BINDING,
        GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING, GL_DISPATCH_INDIRECT_BUFFER_BINDING, GL_DRAW_INDIRECT_BUFFER_BINDING,
        0x80EF /* GL_PARAMETER_BUFFER_BINDING */, 0x9193 /* GL_QUERY_BUFFER_BINDING */,
    };

    // kInvalidValue means the cache does not know the binding, so there is nothing the driver
    // could contradict.
    bool Agrees(GLuint cached, GLint actual) { return cached == ApiGLES::kInvalidValue || cached == static_cast<GLuint>(actual); }

    // Compares the text and not the pointers, since equal literals from different source files
    // need not share an address.
    bool LastCallWas(const DebugGLES::CallRecord* record, const char* function)
    {
        return record != nullptr && record->function != nullptr && std::strcmp(record->function, function) == 0;
    }

    bool IsIntegerType(GLenum type)
    {
        switch (type)
        {
            case GL_INT: case GL_INT_VEC2: case GL_INT_VEC3: case GL_INT_VEC4:
            case GL_UNSIGNED_INT: case GL_UNSIGNED_INT_VEC2: case GL_UNSIGNED_INT_VEC3: case GL_UNSIGNED_INT_VEC4:
                return true;
            default:
                return false;
        }
    }

    // The driver entry the rebinding wrapper stands in front of, and the
    // array buffer bound through it last.
    decltype(GLESFunctions::glBindBuffer) s_RealBindBuffer = nullptr;
    // Zero matches a fresh context, where no array buffer is bound.
    GLuint s_LastArrayBuffer = 0;

    // After array buffer 7, binding element buffer 9 sends the driver element 9 and then array 7
    // again. Both calls use the saved driver entry, so the wrapper never re-enters itself. It only
    // knows array binds that passed through it.
    void GL_APIENTRY BindBufferRebindingArray(GLenum target, GLuint buffer)
    {
        s_RealBindBuffer(target, buffer);
        if (target == GL_ARRAY_BUFFER)
            s_LastArrayBuffer = buffer;
        else if (target == GL_ELEMENT_ARRAY_BUFFER)
            s_RealBindBuffer(GL_ARRAY_BUFFER, s_LastArrayBuffer);
    }
}

// An unknown value gives an empty string and not null, as in the two functions below, because the
// results go straight into a %s.
const char* DebugGLES::SourceWord(GLenum source)
{
    switch (source)
    {
        case GL_DEBUG_SOURCE_API: return "OpenGL";
        case GL_DEBUG_SOURCE_WINDOW_SYSTEM: return "Windows";
        case GL_DEBUG_SOURCE_SHADER_COMPILER: return "Shader Compiler";
        case GL_DEBUG_SOURCE_THIRD_PARTY: return "Third Party";
        case GL_DEBUG_SOURCE_APPLICATION: return "Application";
        case GL_DEBUG_SOURCE_OTHER: return "Other";
        default: return "";
    }
}

const char* DebugGLES::TypeWord(GLenum type)
{
    switch (type)
    {
        case GL_DEBUG_TYPE_ERROR: return "error";
        case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "deprecated behavior";
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "undefined behavior";
        case GL_DEBUG_TYPE_PORTABILITY: return "portability";
        case GL_DEBUG_TYPE_PERFORMANCE: return "performance";
        case GL_DEBUG_TYPE_OTHER: return "message";
        case GL_DEBUG_TYPE_MARKER: return "marker";
        case GL_DEBUG_TYPE_PUSH_GROUP: return "push group";
        case GL_DEBUG_TYPE_POP_GROUP: return "pop group";
        default: return "";
    }
}

const char* DebugGLES::SeverityWord(GLenum severity)
{
    switch (severity)
    {
        case GL_DEBUG_SEVERITY_HIGH: return "high";
        case GL_DEBUG_SEVERITY_MEDIUM: return "medium";
        case GL_DEBUG_SEVERITY_LOW: return "low";
        case GL_DEBUG_SEVERITY_NOTIFICATION: return "notification";
        default: return "";
    }
}

// The record behind userParam only names the right call because output is synchronous: the driver
// calls in here before the offending GL function returns. The length can be ignored, as GL passes
// a terminated string.
void GL_APIENTRY DebugGLES::Callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* message,
    const void* userParam)
{
    (void)length;
    const CallRecord* record = static_cast<const CallRecord*>(userParam);
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const char* text = message != nullptr ? message : "";
    if (g.isTegra)
    {
        // Both the id and the last call must match, so the same id raised by another call is still
        // printed.
        if (id == kTegraClearMessageId && LastCallWas(record, "glClear"))
            return;
    }
    else if (g.isAdreno && type == GL_DEBUG_TYPE_PERFORMANCE)
    {
        // Searches for a fragment, so the rest of the driver's text may vary.
        if (std::strstr(text, "Namespace collision detected") != nullptr && LastCallWas(record, "glGenBuffers"))
            return;
        if (std::strstr(text, "Ignoring EsxBufferMapUnsyncedBit") != nullptr && LastCallWas(record, "glMapBufferRange"))
            return;
    }
    // Before the first recorded call the pointers in the record are null, and null must not reach
    // a %s.
    const char* file = record != nullptr && record->file != nullptr ? record->file : "";
    const char* function = record != nullptr && record->function != nullptr ? record->function : "";
    const long line = record != nullptr ? record->line : 0;
    printf_console("OPENGL DEBUG: %s: %s(%s) %d: %s (%s:%ld, %s)\n", SourceWord(source), TypeWord(type), SeverityWord(severity),
        static_cast<int>(id), text, file, line, function);
}

// Gates the checks below, so that with verification off they cost no GL query, which can force the
// driver to synchronise.
bool DebugGLES::Active() const { return GetGraphicsCaps().gles.debugStateVerification; }

void DebugGLES::Init(ApiGLES& api)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    if (!g.debugStateVerification || api.glDebugMessageCallback == nullptr || api.glDebugMessageControl == nullptr)
        return;
    // The general output switch belongs to KHR_debug; the older ARB extension has only the
    // synchronous one.
    if (g.hasDebugKHR)
        api.Enable(gl::kDebugOutput);
    api.Enable(gl::kDebugOutputSynchronous);
    m_LastCall = CallRecord();
    // The driver keeps this address, so the object must stay in place for as long as the callback
    // is installed.
    api.glDebugMessageCallback(&DebugGLES::Callback, &m_LastCall);
    // Everything is switched on first and the chatter muted afterwards. In the reverse order this
    // call would undo the muting.
    api.glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    api.glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_LOW, 0, nullptr, GL_FALSE);
    // The notification severity exists only with KHR_debug, so naming it elsewhere would raise a
    // GL error.
    if (g.hasDebugKHR)
        for (GLenum type : { GL_DEBUG_TYPE_OTHER, GL_DEBUG_TYPE_PUSH_GROUP, GL_DEBUG_TYPE_POP_GROUP })
            api.glDebugMessageControl(GL_DONT_CARE, type, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr, GL_FALSE);
}

void DebugGLES::Log(const char* message)
{
    if (!Active() || message == nullptr || m_Api.glDebugMessageInsert == nullptr)
        return;
    // Low is the mildest severity available without KHR_debug.
    const GLenum severity = GetGraphicsCaps().gles.hasDebugKHR ? GL_DEBUG_SEVERITY_NOTIFICATION : GL_DEBUG_SEVERITY_LOW;
    // A length of -1 tells GL that the message is null-terminated.
    m_Api.glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 0, severity, -1, message);
}

// Stores the pointers without copying, so the strings must outlive the record, as literals do. It
// has to run before the GL call it describes, or a message would be attributed to the previous
// one.
void DebugGLES::LogApiCall(const char* function, const char* file, long line)
{
    m_LastCall.function = function;
    m_LastCall.file = file;
    m_LastCall.line = line;
}

// True means the shader is not marked for deletion. GL keeps a marked shader alive while it is
// attached to a program, so the name alone does not reveal the mark. Zero is no shader and passes.
bool DebugGLES::ShaderDeleteStatus(GLuint shader) const
{
    if (!Active() || shader == 0)
        return true;
    GLint status = 0;
    m_Api.glGetShaderiv(shader, GL_DELETE_STATUS, &status);
    return status == 0;
}

// As for shaders: a program marked for deletion lives on while it is current, and this reports
// false for it.
bool DebugGLES::ProgramDeleteStatus(GLuint program) const
{
    if (!Active() || program == 0)
        return true;
    GLint status = 0;
    m_Api.glGetProgramiv(program, GL_DELETE_STATUS, &status);
    return status == 0;
}

bool DebugGLES::FramebufferBindings() const
{
    if (!Active())
        return true;
    GLint draw = 0, read = 0;
    m_Api.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    // Without separate read and draw framebuffers there is a single binding, so the cached read
    // binding is compared with that one.
    m_Api.glGetIntegerv(GetGraphicsCaps().gles.hasMultisampleResolve ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING, &read);
    return Agrees(m_Api.GetFramebufferBinding(gl::kDrawFramebuffer), draw) && Agrees(m_Api.GetFramebufferBinding(gl::kReadFramebuffer), read);
}

bool DebugGLES::ProgramBinding() const
{
    if (!Active())
        return true;
    GLint program = 0;
    m_Api.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return Agrees(m_Api.GetBoundProgram(), program);
}

bool DebugGLES::SamplerBindings() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!Active() || !caps.gles.hasSamplerObjects || m_Api.glBindSampler == nullptr)
        return true;
    // The sampler query answers for the active unit only, so the loop has to switch units. It does
    // so through the raw entry, behind the cache's back, and the driver's unit must therefore be
    // put back at the end.
    GLint restore = GL_TEXTURE0;
    m_Api.glGetIntegerv(GL_ACTIVE_TEXTURE, &restore);
    bool same = true;
    // Bounded by the cache's capacity as well, so units the cache cannot hold are not looked up.
    const int units = std::min<int>(caps.maxTexUnits, ApiGLES::kMaxTextureUnits);
    for (int unit = 0; unit < units; unit++)
    {
        m_Api.glActiveTexture(GL_TEXTURE0 + unit);
        GLint sampler = 0;
        m_Api.glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        same = same && Agrees(m_Api.GetBoundSampler(unit), sampler);
    }
    m_Api.glActiveTexture(static_cast<GLenum>(restore));
    return same;
}

bool DebugGLES::BufferBindings() const
{
    if (!Active())
        return true;
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    bool same = true;
    for (int target = 0; target < gl::kBufferTargetSingleCount; target++)
    {
        // Asking for the binding of a target this context does not have would raise a GL error of
        // its own.
        if (m_Api.translate.GetBufferTarget(static_cast<gl::BufferTarget>(target)) == gl::kNotExpressible)
            continue;
        GLint bound = 0;
        m_Api.glGetIntegerv(kBufferBindingQueries[target], &bound);
        same = same && Agrees(m_Api.GetBoundBuffer(static_cast<gl::BufferTarget>(target)), bound);
    }
    // The indexed query is absent on older contexts, which then have only their single targets
    // checked.
    if (m_Api.glGetIntegeri_v != nullptr)
    {
        const int uniforms = std::min<int>(g.maxUniformBufferBindings, ApiGLES::kMaxUniformBufferBindings);
        for (int i = 0; i < uniforms; i++)
        {
            GLint bound = 0;
            m_Api.glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, static_cast<GLuint>(i), &bound);
            same = same && Agrees(m_Api.GetBoundIndexedBuffer(gl::kUniformBuffer, i), bound);
        }
        const int feedback = std::min<int>(g.maxTransformFeedbackBuffers, ApiGLES::kMaxTransformFeedbackBindings);
        for (int i = 0; i < feedback; i++)
        {
            GLint bound = 0;
            m_Api.glGetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, static_cast<GLuint>(i), &bound);
            same = same && Agrees(m_Api.GetBoundIndexedBuffer(gl::kTransformFeedbackBuffer, i), bound);
        }
    }
    return same;
}

bool DebugGLES::CullMode() const
{
    if (!Active())
        return true;
    // The global qualifier is needed because this method's name hides the enum inside the class.
    const ::CullMode cached = m_Api.GetCullMode();
    if (cached == kCullUnknown)
        return true;
    const bool enabled = m_Api.glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    GLint face = 0;
    m_Api.glGetIntegerv(GL_CULL_FACE_MODE, &face);
    // With culling off the face setting has no effect, so a leftover face is not a mismatch.
    if (cached == kCullOff)
        return !enabled;
    return enabled && face == (cached == kCullFront ? GL_FRONT : GL_BACK);
}

bool DebugGLES::ActiveTexture() const
{
    if (!Active() || m_Api.GetActiveTextureUnit() < 0)
        return true;
    GLint unit = 0;
    m_Api.glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // GL returns the enum and not the index: unit 3 is reported as GL_TEXTURE0 + 3. A negative
    // cached unit was already accepted above as unknown.
    return unit == GL_TEXTURE0 + m_Api.GetActiveTextureUnit();
}

// Examines the program the driver has current, whatever the cache says. The outcome depends on the
// vertex arrays and other state at the time, so it describes a draw only if called with that
// draw's state set up.
bool DebugGLES::ProgramStatus() const
{
    if (!Active())
        return true;
    GLint program = 0;
    m_Api.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0)
        return true;
    const GfxDeviceLevelGL level = m_Api.GetLevel();
    bool same = true;
    const bool interfaces = (level >= kGfxLevelES31 && level <= kGfxLevelES31AEP) || level >= kGfxLevelCore43;
    if (interfaces && m_Api.glGetProgramInterfaceiv != nullptr && m_Api.glGetProgramResourceiv != nullptr)
    {
        GLint inputs = 0;
        m_Api.glGetProgramInterfaceiv(static_cast<GLuint>(program), GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES, &inputs);
        for (GLint i = 0; i < inputs; i++)
        {
            // The values come back in the order of this list: type first, then location.
            const GLenum props[2] = { GL_TYPE, GL_LOCATION };
            GLint values[2] = { 0, -1 };
            m_Api.glGetProgramResourceiv(static_cast<GLuint>(program), GL_PROGRAM_INPUT, static_cast<GLuint>(i), 2, props, 2, nullptr, values);
            // Built-in inputs such as gl_VertexID have no location and no array behind them.
            if (values[1] < 0)
                continue;
            GLint enabled = 0, integer = 0;
            m_Api.glGetVertexAttribiv(static_cast<GLuint>(values[1]), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            m_Api.glGetVertexAttribiv(static_cast<GLuint>(values[1]), GL_VERTEX_ATTRIB_ARRAY_INTEGER, &integer);
            // An integer input read through a float array (or the reverse) reads garbage.
            if (enabled != 0 && (integer != 0) != IsIntegerType(static_cast<GLenum>(values[0])))
                same = false;
        }
    }
    m_Api.glValidateProgram(static_cast<GLuint>(program));
    GLint valid = 0;
    m_Api.glGetProgramiv(static_cast<GLuint>(program), GL_VALIDATE_STATUS, &valid);
    if (valid == 0)
    {
        GLint length = 0;
        m_Api.glGetProgramiv(static_cast<GLuint>(program), GL_INFO_LOG_LENGTH, &length);
        if (length > 0)
        {
            // The reported length already includes the terminator; the extra byte keeps the buffer
            // terminated in any case.
            std::string log(static_cast<size_t>(length) + 1, '\0');
            m_Api.glGetProgramInfoLog(static_cast<GLuint>(program), length, nullptr, &log[0]);
            ErrorStringMsg("-------- GLSL link error: %s\n\n", log.c_str());
        }
        else
            ErrorString("-------- GLSL link failed, no info log provided.");
    }
    // An attribute mismatch fails the check even when the driver considers the program valid.
    return same && valid != 0;
}

bool DebugGLES::EnableState(gl::EnabledCap cap) const
{
    if (!Active())
        return true;
    // A capability this context lacks has no enum to query, so it counts as agreeing.
    const GLenum value = TranslateGLES::Enable(cap);
    if (value == gl::kNotExpressible)
        return true;
    return (m_Api.glIsEnabled(value) == GL_TRUE) == m_Api.IsEnabled(cap);
}

// Installing twice must change nothing: saving the wrapper as the real entry would make it call
// itself without end. The remembered array buffer starts at zero, so this belongs before any array
// buffer is bound.
void InstallElementArrayRebindGLES(ApiGLES& api)
{
    if (api.glBindBuffer == nullptr || api.glBindBuffer == &BindBufferRebindingArray)
        return;
    s_RealBindBuffer = api.glBindBuffer;
    s_LastArrayBuffer = 0;
    api.glBindBuffer = &BindBufferRebindingArray;
}
