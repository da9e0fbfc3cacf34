#pragma once
// The GL debug companion of the wrapper: GL debug output (KHR_debug) with a
// callback that prints the driver's messages together with the last call the
// wrapper recorded, application messages into the GL debug stream, and
// checks that compare the wrapper's cached state with what GL reports.
//
// All of it is active only with GraphicsCapsGLES::debugStateVerification,
// which capability detection leaves off: then Init installs nothing, Log
// inserts nothing and every check answers true. The device's start-up does
// not call Init; a debugging build does.
//
// Thread of the GL context. The callback is installed synchronous, so it
// runs on the thread that made the call, which wrote the record just before.
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/GfxDevice/opengles/TranslateGLES.h"

class ApiGLES;

class DebugGLES
{
public:
    // The last call the wrapper made (null or 0 until the first).
    struct CallRecord
    {
        const char* function = nullptr;
        const char* file = nullptr;
        long line = 0;
    };

    explicit DebugGLES(const ApiGLES& api) : m_Api(api) {}

    void Init(ApiGLES& api);
    void Log(const char* message);
    void LogApiCall(const char* function, const char* file, long line);
    bool Verify() const { return true; }
    const CallRecord& GetLastCall() const { return m_LastCall; }

    // State checks: true while verification is off, else true when GL
    // agrees with the wrapper's cached value (a cached -1 always agrees).
    bool ShaderDeleteStatus(GLuint shader) const;
    bool ProgramDeleteStatus(GLuint program) const;
    bool FramebufferBindings() const;
    bool ProgramBinding() const;
    bool SamplerBindings() const;
    bool BufferBindings() const;
    bool CullMode() const;
    bool ActiveTexture() const;
    bool ProgramStatus() const;
    // GL's state of the capability against the wrapper's cached bit.
    bool EnableState(gl::EnabledCap cap) const;

    // The debug-output callback (userParam: the CallRecord).
    static void GL_APIENTRY Callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length, const GLchar* message,
        const void* userParam);
    // The words the callback prints; "" for a value outside the tables.
    static const char* SourceWord(GLenum source);
    static const char* TypeWord(GLenum type);
    static const char* SeverityWord(GLenum severity);

private:
    bool Active() const;

    const ApiGLES& m_Api;
    CallRecord m_LastCall;
};

// Drivers that lose the array-buffer binding when an element array is
// bound: the wrapper's glBindBuffer entry becomes one that binds the last
// array buffer again after every element-array bind.
void InstallElementArrayRebindGLES(ApiGLES& api);
