/*
 * Moves GL's pending errors into the engine log as assertion entries. CheckErrorGLES reads codes
 * through the entry table, turns each into text and passes it to LogGLES, which
 * PreApiCallChecksGLES also uses when no context is current. Nothing is stored here: the errors
 * wait in GL, and reading one removes it.
 */
#include "Runtime/GfxDevice/opengles/AssertGLES.h"
#include <string>
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DebugGLES.h"
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/Utilities/LogAssert.h"

const char* GetGLErrorStringGLES(unsigned error)
{
    switch (error)
    {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM: enum argument out of range";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE: Numeric argument out of range";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION: Operation illegal in current state";
        case GL_STACK_OVERFLOW_KHR: return "GL_STACK_OVERFLOW_KHR: OpenGL stack overflow";
        case GL_STACK_UNDERFLOW_KHR: return "GL_STACK_UNDERFLOW_KHR: OpenGL stack underflow";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY: Not enough memory left to execute command";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION: Framebuffer is not complete or incompatible with command";
        default: return "Unknown error";
    }
}

void LogGLES(const char* message, const char* text, const char* file, long line)
{
    // Only the message may be null; the text is made into a std::string either way and must be a
    // real string.
    std::string entry = message != nullptr ? std::string(message) + ": " + text : std::string(text);
    DebugStringToFile(entry.c_str(), 0, file, static_cast<int>(line), kAssert);
}

void CheckErrorGLES(const ApiGLES* api, const char* message, const char* file, long line)
{
    if (api == nullptr || api->glGetError == nullptr)
        return;
    // The bound is inclusive, so 11 reads are made for a limit of 10. With exactly 11 queued the
    // loop ends before it sees GL_NO_ERROR, and the console line is printed as well.
    for (int reported = 0; reported <= kMaxReportedErrorsGLES; reported++)
    {
        const GLenum error = api->glGetError();
        if (error == GL_NO_ERROR)
            return;
        LogGLES(message, GetGLErrorStringGLES(error), file, line);
    }
    printf_console("GLES: error count exceeds %i, stop reporting errors\n", static_cast<int>(kMaxReportedErrorsGLES));
}

void PreApiCallChecksGLES(const ApiGLES* api, const char* message, const char* file, long line)
{
    // A null table skips only the record; the context is checked regardless.
    if (api != nullptr)
        api->debug.LogApiCall(message, file, line);
    if (GetEGLApi().GetCurrentContext() == EGL_NO_CONTEXT)
        LogGLES(message, "no current context", file, line);
}
