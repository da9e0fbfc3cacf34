// The GL error drain through a scripted glGetError: every queued error is
// one assertion entry with its text, at most eleven are read (then one
// console line, the rest left queued), a null message gives the text
// alone; the texts of the errors GL defines; and the pre-call check, which
// records the call for debug output and reports a missing context.
#include <deque>
#include <string>
#include "Runtime/GfxDevice/egl/EGLApi.h"
#include "Runtime/GfxDevice/opengles/AssertGLES.h"
#include "Runtime/GfxDevice/opengles/DebugGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"

namespace
{
    // At file scope because glGetError is a plain function pointer and has no way to carry the
    // queue along.
    std::deque<GLenum> s_QueuedErrors;
    // Like GL, hands out one error per call, removes it, and returns GL_NO_ERROR once none is
    // left.
    GLenum GL_APIENTRY ScriptedGetError()
    {
        if (s_QueuedErrors.empty())
            return GL_NO_ERROR;
        const GLenum error = s_QueuedErrors.front();
        s_QueuedErrors.pop_front();
        return error;
    }

    // Stands in for the entry while it lives.
    struct ScriptedErrors
    {
        // The real entry is saved in the initializer list, before the body replaces it. The queue
        // is filled with count copies of one error.
        explicit ScriptedErrors(ApiGLES& api, size_t count, GLenum error = GL_INVALID_ENUM) : m_Api(api), m_Real(api.glGetError)
        {
            s_QueuedErrors.assign(count, error);
            api.glGetError = &ScriptedGetError;
        }
        // Puts the real entry back and drops what the drain left behind, such as the four errors
        // of the 15-error case.
        ~ScriptedErrors()
        {
            m_Api.glGetError = m_Real;
            s_QueuedErrors.clear();
        }
        ApiGLES& m_Api;
        decltype(GLESFunctions::glGetError) m_Real;
    };

    // Counts the assertion entries among the captured log types; the tests call it while their
    // LogCapture is still alive.
    int AssertEntries()
    {
        int n = 0;
        for (LogType type : CapturedLogTypes())
            n += type == LogType_Assert ? 1 : 0;
        return n;
    }

    // Counts matches that do not overlap, as each search starts after the last match. The part
    // must not be empty, or the search would find the same place again and never end.
    size_t Occurrences(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            n++;
        return n;
    }
}

TEST_F(GLESDeviceTest, EveryQueuedErrorBecomesOneEntryUpToElevenThenOneConsoleLine)
{
    struct Case { size_t queued; int entries; bool overflow; size_t left; };
    // At 11 the queue is emptied, yet the console line is expected, since the drain stops at its
    // limit without asking once more. At 15, 11 are read and 4 stay.
    const Case cases[] = { { 0, 0, false, 0 }, { 5, 5, false, 0 }, { 11, 11, true, 0 }, { 15, 11, true, 4 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.queued);
        ScriptedErrors errors(Api(), c.queued);
        LogCapture log;
        CheckErrorGLES(&Api(), "Upload", "Upload.cpp", 40);
        EXPECT_EQ(AssertEntries(), c.entries);
        EXPECT_EQ(Occurrences(log.Text(), "Upload: GL_INVALID_ENUM: enum argument out of range"), size_t(c.entries));
        EXPECT_EQ(Occurrences(log.Text(), "GLES: error count exceeds 10, stop reporting errors\n"), c.overflow ? 1u : 0u);
        // Checked while the scripted entry is still in place, because its destructor clears the
        // queue.
        EXPECT_EQ(s_QueuedErrors.size(), c.left);
    }
}

TEST_F(GLESDeviceTest, ANullMessageLogsTheErrorTextAlone)
{
    ScriptedErrors errors(Api(), 1, GL_OUT_OF_MEMORY);
    LogCapture log;
    CheckErrorGLES(&Api(), nullptr, "Upload.cpp", 41);
    // Position 0 means that nothing comes before the error's text; the next check rules out a
    // separator left over from the absent message.
    EXPECT_EQ(0u, log.Text().find("GL_OUT_OF_MEMORY: Not enough memory left to execute command"));
    EXPECT_EQ(std::string::npos, log.Text().find(": GL_OUT_OF_MEMORY"));
}

TEST(GLESErrors, EachErrorGLDefinesHasItsText)
{
    struct Case { unsigned error; const char* text; };
    const Case cases[] = {
        { GL_INVALID_ENUM, "GL_INVALID_ENUM: enum argument out of range" },
        { GL_INVALID_VALUE, "GL_INVALID_VALUE: Numeric argument out of range" },
        { GL_INVALID_OPERATION, "GL_INVALID_OPERATION: Operation illegal in current state" },
        { GL_STACK_OVERFLOW_KHR, "GL_STACK_OVERFLOW_KHR: OpenGL stack overflow" },
        { GL_STACK_UNDERFLOW_KHR, "GL_STACK_UNDERFLOW_KHR: OpenGL stack underflow" },
        { GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY: Not enough memory left to execute command" },
        { GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION: Framebuffer is not complete or incompatible with command" },
        { 0x0507, "Unknown error" }, { GL_NO_ERROR, "Unknown error" },
    };
    // The last two rows take the default branch. GL_NO_ERROR has no text of its own because the
    // drain returns before asking for one.
    for (const Case& c : cases)
        EXPECT_STREQ(c.text, GetGLErrorStringGLES(c.error)) << std::hex << c.error;
}

TEST(GLESErrors, WithoutAnEntryTableNothingIsRead)
{
    // The null table is caught before any GL call, so this test needs neither a device nor a
    // context.
    LogCapture log;
    CheckErrorGLES(nullptr, "nothing", "X.cpp", 1);
    EXPECT_TRUE(log.Text().empty());
}

TEST_F(GLESDeviceTest, ThePreCallCheckRecordsTheCallAndReportsAMissingContext)
{
    {
        LogCapture log;
        // With a context current the call is only recorded, and the log stays empty. The record is
        // read back below.
        PreApiCallChecksGLES(&Api(), "glFlush", "Frame.cpp", 9);
        EXPECT_TRUE(log.Text().empty());
    }
    EXPECT_STREQ(Api().debug.GetLastCall().function, "glFlush");
    EXPECT_STREQ(Api().debug.GetLastCall().file, "Frame.cpp");
    EXPECT_EQ(Api().debug.GetLastCall().line, 9);

    const EGLApi& egl = GetEGLApi();
    // Display, surfaces and context are all kept, since making the context current again takes the
    // four of them.
    const EGLDisplay display = egl.GetCurrentDisplay();
    const EGLSurface draw = egl.GetCurrentSurface(EGL_DRAW), read = egl.GetCurrentSurface(EGL_READ);
    const EGLContext context = egl.GetCurrentContext();
    ASSERT_NE(context, EGL_NO_CONTEXT);
    ASSERT_EQ(egl.MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGLBoolean(EGL_TRUE));
    std::string text;
    int entries = 0;
    {
        LogCapture log;
        PreApiCallChecksGLES(&Api(), "glFinish", "Frame.cpp", 10);
        // The results are copied out so that the capture can end and the context return before
        // they are judged.
        text = log.Text();
        entries = AssertEntries();
    }
    // The context comes back before the expectations, so the fixture does not go on without one.
    ASSERT_EQ(egl.MakeCurrent(display, draw, read, context), EGLBoolean(EGL_TRUE));
    EXPECT_EQ(0u, text.find("glFinish: no current context")) << text;
    EXPECT_EQ(entries, 1);
}
