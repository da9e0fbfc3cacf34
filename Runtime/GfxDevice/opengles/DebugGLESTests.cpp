// GL debug output on Mesa: nothing is installed, inserted or checked while
// state verification is off; with it on the callback is installed
// synchronous and prints Mesa's own error reports with the last call the
// wrapper recorded; the callback's words, an unknown type's empty word and
// the vendor filters are checked through scripted calls.
#include <string>
#include "Runtime/GfxDevice/opengles/DebugGLES.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

namespace
{
    // The capabilities the tests switch, put back afterwards.
    struct ScopedDebugCaps
    {
        // Copies the whole GLES capability block, so a test may change several fields and get them
        // all back, also when a skip or an ASSERT leaves it early.
        ScopedDebugCaps() : m_Saved(GetGraphicsCaps().gles) {}
        ~ScopedDebugCaps() { GetGraphicsCaps().gles = m_Saved; }
        GraphicsCapsGLES m_Saved;
    };

    // Runs the callback directly, without GL, and returns what it logged; an empty string means
    // the message was filtered out.
    std::string ScriptedCallback(GLenum source, GLenum type, GLuint id, GLenum severity, const char* message,
        const DebugGLES::CallRecord& record)
    {
        LogCapture log;
        // The scripted message is null-terminated and nobody counts its length, hence -1; the
        // record travels as userParam.
        DebugGLES::Callback(source, type, id, severity, -1, message, &record);
        return log.Text();
    }

    // Reads the label back from GL, so the tests see what the driver stored and not what the
    // wrapper believes.
    std::string LabelOf(GLenum kind, GLuint name)
    {
        char label[64] = {};
        GLsizei length = 0;
        gGL->glGetObjectLabel(kind, name, GLsizei(sizeof(label)), &length, label);
        // GL's length leaves out the terminator, so "Bricks" gives 6. If no label arrives, length
        // stays 0 and the result is an empty string.
        return std::string(label, size_t(length));
    }
}

TEST_F(GLESDeviceTest, TexturesSurfacesAndProgramsGetTheirNamesAsGLLabels)
{
    if (!GetGraphicsCaps().gles.hasDebugKHR || Api().glGetObjectLabel == nullptr)
        GTEST_SKIP() << "no object labels on this context";
    const TextureID texture = m_Device->CreateTextureID();
    const uint8_t pixels[16] = {};
    m_Device->UploadTexture2D(texture, kTexDim2D, pixels, int(sizeof(pixels)), 2, 2, kTexFormatRGBA32, 1, 0, 0, kTexColorSpaceLinear);
    m_Device->SetTextureName(texture, "Bricks");
    // The label hangs on the GL name, not on the engine's TextureID, so the id map has to
    // translate first.
    EXPECT_EQ("Bricks", LabelOf(GL_TEXTURE, TextureIdMapGLES_Query(texture)->texture));
    m_Device->SetTextureName(m_Device->CreateTextureID(), "never uploaded");   // no GL name: nothing to label

    // A surface with a texture labels the texture, one without its renderbuffer.
    RenderSurfaceHandle textured = m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 4, 4, 1, 1, kTexDim2D, 0, 0);
    RenderSurfaceHandle plain = m_Device->CreateRenderDepthSurface(TextureID(), 4, 4, 1, kTexDim2D, 2, 0);
    m_Device->SetRenderSurfaceName(textured.object, "Target");
    m_Device->SetRenderSurfaceName(plain.object, "Depth");
    EXPECT_EQ("Target", LabelOf(GL_TEXTURE, gles::SurfaceTexture(static_cast<RenderSurfaceGLES*>(textured.object))));
    // With 0 the depth surface has no renderbuffer to read a label from, so only a real name is
    // checked.
    const GLuint renderbuffer = static_cast<RenderSurfaceGLES*>(plain.object)->buffer;
    if (renderbuffer != 0)
    {
        EXPECT_EQ("Depth", LabelOf(GL_RENDERBUFFER, renderbuffer));
    }
    m_Device->DestroyRenderSurface(textured);
    m_Device->DestroyRenderSurface(plain);

    TestProgramGLES program("#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                            "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    ASSERT_TRUE(program.program->IsSupported());
    m_Device->SetGpuProgramName(program.program, "Unlit");
    EXPECT_EQ("Unlit", LabelOf(GL_PROGRAM, program.program->GetGLProgram()));
    m_Device->DeleteTexture(texture);
    // A label call on an invalid name, for instance for the texture that was never uploaded, would
    // have left an error here.
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Shims count the calls of four entry points: the debug ones show that Init and Log stay silent,
// and the glGetIntegerv one that the checks answer true without asking GL.
TEST_F(GLESDeviceTest, WithoutStateVerificationDebugOutputInstallsAndInsertsNothing)
{
    ScopedDebugCaps caps;
    GetGraphicsCaps().gles.debugStateVerification = false;
    if (Api().glDebugMessageCallback == nullptr)
        GTEST_SKIP() << "no debug output on this context";
    GLES_COUNTING_SHIM(callback, Api(), glDebugMessageCallback);
    GLES_COUNTING_SHIM(control, Api(), glDebugMessageControl);
    GLES_COUNTING_SHIM(insert, Api(), glDebugMessageInsert);
    GLES_COUNTING_SHIM(query, Api(), glGetIntegerv);
    Api().debug.Init(Api());
    Api().debug.Log("a message nobody reads");
    EXPECT_TRUE(Api().debug.BufferBindings());
    EXPECT_TRUE(Api().debug.FramebufferBindings());
    EXPECT_TRUE(Api().debug.EnableState(gl::kBlend));
    EXPECT_EQ(callback.Calls() + control.Calls() + insert.Calls() + query.Calls(), 0);
}

// Follows one error all the way: Init installs the callback, a bad glEnable makes Mesa report it,
// and the callback prints that report with the record set by hand.
TEST_F(GLESDeviceTest, WithStateVerificationMesaReportsAnErrorWithTheLastRecordedCall)
{
    ScopedDebugCaps caps;
    GetGraphicsCaps().gles.debugStateVerification = true;
    if (Api().glDebugMessageCallback == nullptr || !GetGraphicsCaps().gles.hasDebugKHR)
        GTEST_SKIP() << "no debug output on this context";
    {
        // The shims live only in this block and have to pass the calls on: the message checked
        // further down needs the callback installed here.
        GLES_COUNTING_SHIM(callback, Api(), glDebugMessageCallback);
        GLES_COUNTING_SHIM(control, Api(), glDebugMessageControl);
        Api().debug.Init(Api());
        EXPECT_EQ(callback.Calls(), 1);
        EXPECT_EQ(control.Calls(), 5) << "all on, low messages off, three notification kinds off";
    }
    EXPECT_EQ(Api().glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS), GL_TRUE);
    // The wrapper's state agrees with GL's while nothing bypasses it.
    EXPECT_TRUE(Api().debug.BufferBindings());
    EXPECT_TRUE(Api().debug.FramebufferBindings());
    EXPECT_TRUE(Api().debug.ProgramBinding());
    EXPECT_TRUE(Api().debug.ActiveTexture());

    std::string text;
    {
        LogCapture log;
        // Recorded by hand so that file, line and function are fixed values; the raw glEnable
        // entry that follows must leave them alone.
        Api().debug.LogApiCall("glEnable", "DebugGLESTests.cpp", 77);
        Api().glEnable(0x1234);   // no such capability
        // Synchronous output has run the callback by the time glEnable returns, so the text is
        // complete while the capture is still open.
        text = log.Text();
    }
    EXPECT_EQ(Api().glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    // The callback and the synchronous mode are context state, so both are undone for whatever
    // uses this context next.
    Api().glDebugMessageCallback(nullptr, nullptr);
    Api().Disable(gl::kDebugOutputSynchronous);
    // Position 0 means that the log begins with this prefix; Mesa's own id and wording come after
    // it and are not compared.
    EXPECT_EQ(0u, text.find("OPENGL DEBUG: OpenGL: error(high) ")) << text;
    EXPECT_NE(std::string::npos, text.find(" (DebugGLESTests.cpp:77, glEnable)\n")) << text;
}

// The check sets the cached bit against GL's answer, so a raw glDisable makes the two differ:
// cache on, GL off.
TEST_F(GLESDeviceTest, WithStateVerificationACapabilityChangedBehindTheWrapperIsNoticed)
{
    ScopedDebugCaps caps;
    GetGraphicsCaps().gles.debugStateVerification = true;
    Api().Enable(gl::kBlend);
    EXPECT_TRUE(Api().debug.EnableState(gl::kBlend));
    Api().glDisable(GL_BLEND);   // not through the cache
    EXPECT_FALSE(Api().debug.EnableState(gl::kBlend));
    Api().glEnable(GL_BLEND);
    Api().Disable(gl::kBlend);
}

// A plain TEST without a device is enough, because the callback is static and takes what it prints
// from its arguments.
TEST(GLESDebugOutput, TheCallbackPrintsSourceTypeSeverityIdMessageAndTheLastCall)
{
    ScopedDebugCaps caps;
    GetGraphicsCaps().gles.isAdreno = GetGraphicsCaps().gles.isTegra = false;
    DebugGLES::CallRecord record;
    record.function = "glDrawArrays";
    record.file = "Draw.cpp";
    record.line = 12;
    EXPECT_EQ("OPENGL DEBUG: Shader Compiler: performance(medium) 7: slow path (Draw.cpp:12, glDrawArrays)\n",
        ScriptedCallback(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_PERFORMANCE, 7, GL_DEBUG_SEVERITY_MEDIUM, "slow path", record));
    // A value outside the tables gives an empty word.
    EXPECT_EQ("OPENGL DEBUG: Application: (notification) 8: odd (Draw.cpp:12, glDrawArrays)\n",
        ScriptedCallback(GL_DEBUG_SOURCE_APPLICATION, 0x1234, 8, GL_DEBUG_SEVERITY_NOTIFICATION, "odd", record));
    EXPECT_EQ("OPENGL DEBUG: : message() 9: both unknown (:0, )\n",
        ScriptedCallback(0x1, GL_DEBUG_TYPE_OTHER, 9, 0x2, "both unknown", DebugGLES::CallRecord()));

    // Each row carries its lookup function along with the value, so one loop covers the three
    // tables. Words the cases above already print, such as "performance" or "medium", are not
    // repeated.
    struct Word { GLenum value; const char* (*table)(GLenum); const char* word; };
    const Word words[] = {
        { GL_DEBUG_SOURCE_API, &DebugGLES::SourceWord, "OpenGL" }, { GL_DEBUG_SOURCE_WINDOW_SYSTEM, &DebugGLES::SourceWord, "Windows" },
        { GL_DEBUG_SOURCE_THIRD_PARTY, &DebugGLES::SourceWord, "Third Party" }, { GL_DEBUG_SOURCE_OTHER, &DebugGLES::SourceWord, "Other" },
        { GL_DEBUG_TYPE_ERROR, &DebugGLES::TypeWord, "error" }, { GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, &DebugGLES::TypeWord, "deprecated behavior" },
        { GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, &DebugGLES::TypeWord, "undefined behavior" }, { GL_DEBUG_TYPE_PORTABILITY, &DebugGLES::TypeWord, "portability" },
        { GL_DEBUG_TYPE_MARKER, &DebugGLES::TypeWord, "marker" }, { GL_DEBUG_TYPE_PUSH_GROUP, &DebugGLES::TypeWord, "push group" },
        { GL_DEBUG_TYPE_POP_GROUP, &DebugGLES::TypeWord, "pop group" }, { GL_DEBUG_SEVERITY_HIGH, &DebugGLES::SeverityWord, "high" },
        { GL_DEBUG_SEVERITY_LOW, &DebugGLES::SeverityWord, "low" },
    };
    for (const Word& w : words)
        EXPECT_STREQ(w.word, w.table(w.value)) << std::hex << w.value;
}

// Beside each row that drops a message stand rows that change one condition (vendor, type, id or
// last call) and must print again, which shows that these conditions have to hold together.
TEST(GLESDebugOutput, VendorFiltersDropOnlyTheKnownNoiseAfterItsCall)
{
    ScopedDebugCaps caps;
    GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    DebugGLES::CallRecord gen, map, clear;
    gen.function = "glGenBuffers";
    map.function = "glMapBufferRange";
    clear.function = "glClear";
    struct Case { bool adreno, tegra; GLenum type; GLuint id; const char* message; const DebugGLES::CallRecord* record; bool printed; };
    const Case cases[] = {
        { true, false, GL_DEBUG_TYPE_PERFORMANCE, 1, "Namespace collision detected for buffer 3", &gen, false },
        { true, false, GL_DEBUG_TYPE_PERFORMANCE, 1, "Namespace collision detected for buffer 3", &map, true },
        { true, false, GL_DEBUG_TYPE_PERFORMANCE, 1, "Ignoring EsxBufferMapUnsyncedBit here", &map, false },
        { true, false, GL_DEBUG_TYPE_ERROR, 1, "Ignoring EsxBufferMapUnsyncedBit here", &map, true },
        { false, false, GL_DEBUG_TYPE_PERFORMANCE, 1, "Namespace collision detected for buffer 3", &gen, true },
        { false, true, GL_DEBUG_TYPE_PERFORMANCE, 131222, "clear of a target that needs none", &clear, false },
        { false, true, GL_DEBUG_TYPE_PERFORMANCE, 131222, "clear of a target that needs none", &gen, true },
        { false, true, GL_DEBUG_TYPE_PERFORMANCE, 131223, "clear of a target that needs none", &clear, true },
        { false, false, GL_DEBUG_TYPE_PERFORMANCE, 131222, "clear of a target that needs none", &clear, true },
    };
    for (const Case& c : cases)
    {
        g.isAdreno = c.adreno;
        g.isTegra = c.tegra;
        const std::string text = ScriptedCallback(GL_DEBUG_SOURCE_API, c.type, c.id, GL_DEBUG_SEVERITY_MEDIUM, c.message, *c.record);
        EXPECT_EQ(c.printed, !text.empty()) << c.message << " after " << c.record->function << " (adreno " << c.adreno << ", tegra "
                                            << c.tegra << ")";
    }
}
