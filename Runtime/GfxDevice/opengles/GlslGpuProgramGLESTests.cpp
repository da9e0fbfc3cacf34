// GLSL programs on Mesa: splitting one code text into stages, the directive
// header and the text inserted after it, compiling and linking, and the
// binding of every attribute name to its location and vertex component
// (tangent included), with the refusals and their messages. Run in both
// Mesa modes.
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/GfxDevice/GlslUtilities.h"

namespace
{
    // A vertex stage reading the attributes named, a fragment stage writing a colour.
    std::string CorpusProgram(const std::string& attributes, const std::string& sum)
    {
        // The sum must use each attribute whose location a test looks up: the GLSL linker may drop
        // an attribute that does not contribute to the output, and its location then reads -1.
        return "#ifdef VERTEX\n" + attributes +
            "void main() { gl_Position = " + sum + "; }\n"
            "#endif\n"
            "#ifdef FRAGMENT\n"
            "void main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }\n"
            "#endif\n";
    }

    // Asks the linked program itself, so the answer is the location GL really uses; -1 means the
    // name is not an active attribute.
    GLint AttribLocation(const TestProgramGLES& p, const char* name)
    {
        return gGL->glGetAttribLocation(p.program->GetGLProgram(), name);
    }
}

// The extracted block keeps the line break after its opening line and the one before its closing
// line. The nested #if has its own #endif, which must not end the block early, and VERTEXY must
// not be taken for VERTEX although it starts with it. A stage that is absent yields an empty block
// and leaves the whole text in rest.
TEST(GlslUtilitiesTest, ExtractDefineBlockTakesNestedBlocksAndLeavesTheRest)
{
    std::string rest;
    const std::string source = "shared;\n#ifdef VERTEX\nv1;\n#if X\nx;\n#endif\nv2;\n#endif\ntail;\n#ifdef VERTEXY\ny;\n#endif\n";
    EXPECT_EQ(glsl::ExtractDefineBlock("VERTEX", source, rest), "\nv1;\n#if X\nx;\n#endif\nv2;\n");
    EXPECT_EQ(rest, "shared;\n\ntail;\n#ifdef VERTEXY\ny;\n#endif\n");
    EXPECT_EQ(glsl::ExtractDefineBlock("FRAGMENT", source, rest), "");
    EXPECT_EQ(rest, source);
    bool zero = false;
    // A "[0]" suffix makes an array even at size 1, and a size above 1 makes one even without the
    // suffix; the flag tells the two apart, and parameter reflection refuses the second kind. A
    // bare "[0]" has no name in front of it and is no array.
    EXPECT_TRUE(glsl::IsShaderParameterArray("_A[0]", 5, 1, zero));
    EXPECT_TRUE(zero);
    EXPECT_TRUE(glsl::IsShaderParameterArray("_A", 2, 3, zero));
    EXPECT_FALSE(zero);
    EXPECT_FALSE(glsl::IsShaderParameterArray("[0]", 3, 1, zero));
}

TEST(GlslGpuProgramGLESTest, VersionHeaderSplitsAfterVersionAndExtensionLines)
{
    // White space at the start counts as header even when no directive follows it, a last
    // directive line needs no line break, and a #define already belongs to the rest.
    const struct { const char* text; const char* header; } cases[] =
    {
        { "#version 100\n#extension GL_OES_standard_derivatives : enable\nvoid main(){}", "#version 100\n#extension GL_OES_standard_derivatives : enable\n" },
        { "  \n#version 300 es", "  \n#version 300 es" },
        { "void main(){}", "" },
        { "\n\n#define X 1\n", "\n\n" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        std::string header, rest;
        GlslGpuProgramGLES::SplitVersionHeader(c.text, header, rest);
        EXPECT_EQ(header, c.header) << c.text;
        // Joining the two parts must give back the input, so the split neither drops nor repeats a
        // character.
        EXPECT_EQ(header + rest, c.text);
    }
    // GLSL demands that #version come before anything but white space and comments, so the
    // inserted macro has to follow that line and still precede the first use of clamp.
    std::string source = "#version 100\nx = clamp(a, b, c);";
    GlslGpuProgramGLES::InsertDefineAfterVersion(source);
    EXPECT_EQ(source, "#version 100\n#define clamp(a, b, c) min(max(a, b), c)\nx = clamp(a, b, c);");
}

TEST_F(GLESDeviceTest, AProgramCompilesLinksAndMarksItsStages)
{
    TestProgramGLES p(CorpusProgram("attribute vec4 _glesVertex;\n", "_glesVertex"));
    ASSERT_NE(p.program, nullptr);
    EXPECT_TRUE(p.program->IsSupported());
    EXPECT_NE(p.program->GetGLProgram(), 0u);
    EXPECT_EQ(p.program->GetImplType(), GlslGpuProgramGLES::kImplTypeGLES);
    EXPECT_TRUE(p.program->HasStage(GlslGpuProgramGLES::kStageVertex));
    EXPECT_TRUE(p.program->HasStage(GlslGpuProgramGLES::kStageFragment));
    EXPECT_FALSE(p.program->HasStage(GlslGpuProgramGLES::kStageGeometry));
    // Location and vertex component are separate numberings that happen to agree for the position:
    // the attribute sits at location 0, and component 0 is fed by the vertex channel.
    EXPECT_EQ(AttribLocation(p, "_glesVertex"), 0);
    EXPECT_EQ(p.Channels().GetSourceForTarget(0), kShaderChannelVertex);
}

// Empty code has nothing that could fail, so it counts as supported while the GL name stays 0.
// FillParams and ApplyGpuProgramGLES both return early on that name.
TEST_F(GLESDeviceTest, EmptyCodeIsSupportedWithoutAProgram)
{
    TestProgramGLES p("");
    EXPECT_TRUE(p.program->IsSupported());
    EXPECT_EQ(p.program->GetGLProgram(), 0u);
}

TEST_F(GLESDeviceTest, CodeWithoutBlocksIsBothStagesAndTinyGeometryBlocksAreAbsent)
{
    // A vertex text with no stage blocks goes to the fragment stage as well,
    // where its attribute fails to compile; a one-character geometry block is absent.
    LogCapture quiet;
    TestProgramGLES whole("#ifdef GEOMETRY\n\n#endif\n attribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n\t");
    EXPECT_FALSE(whole.program->IsSupported());
    // A failed stage holds kFailedShader while an absent one holds 0, as the geometry slot checked
    // below does, so the slot alone tells the two cases apart.
    EXPECT_EQ(whole.program->GetShader(GlslGpuProgramGLES::kStageFragment), GlslGpuProgramGLES::kFailedShader);
    const GLuint vertex = whole.program->GetShader(GlslGpuProgramGLES::kStageVertex);
    ASSERT_NE(vertex, 0u);
    // The length GL reports includes the terminating null, so the string is cut at strlen before
    // the comparison. The expected text lacks the leading space and the trailing line break and
    // tab of the input, which shows that the stage text is trimmed before GL receives it.
    GLint length = 0;
    gGL->glGetShaderiv(vertex, GL_SHADER_SOURCE_LENGTH, &length);
    std::string source(static_cast<size_t>(length), '\0');
    gGL->glGetShaderSource(vertex, length, nullptr, &source[0]);
    source.resize(strlen(source.c_str()));
    EXPECT_EQ(source, "attribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }");
    EXPECT_EQ(whole.program->GetShader(GlslGpuProgramGLES::kStageGeometry), 0u);
}

TEST_F(GLESDeviceTest, EveryAttributeNameBindsItsLocationAndComponent)
{
    // Component -1 marks a name that gets a location but no channel. Texture coordinate n sits at
    // location n + 3, and coordinates 0 to 3 feed component n + 4: coordinate 1 has location 4 and
    // component 5. The in_ names must land on the same places as their _gles counterparts.
    const struct { const char* name; int location; int component; int channel; } rows[] =
    {
        { "_glesVertex", 0, 0, kShaderChannelVertex }, { "_glesColor", 1, 1, kShaderChannelColor },
        { "_glesNormal", 2, 2, kShaderChannelNormal }, { "_glesMultiTexCoord0", 3, 4, kShaderChannelTexCoord0 },
        { "_glesMultiTexCoord1", 4, 5, kShaderChannelTexCoord1 }, { "_glesMultiTexCoord2", 5, 6, kShaderChannelTexCoord2 },
        { "_glesMultiTexCoord3", 6, 7, kShaderChannelTexCoord3 }, { "_glesMultiTexCoord4", 7, -1, -1 },
        { "_glesMultiTexCoord5", 8, -1, -1 }, { "_glesMultiTexCoord6", 9, -1, -1 }, { "_glesMultiTexCoord7", 10, -1, -1 },
        { "in_POSITION0", 0, 0, kShaderChannelVertex }, { "in_TEXCOORD1", 4, 5, kShaderChannelTexCoord1 },
    };
    for (const auto& row : rows)
    {
        const std::string declaration = std::string("attribute vec4 ") + row.name + ";\n";
        TestProgramGLES p(CorpusProgram(declaration, row.name));
        ASSERT_TRUE(p.program->IsSupported()) << row.name;
        EXPECT_EQ(AttribLocation(p, row.name), row.location) << row.name;
        // With a single attribute in the program, an empty target map proves that the name
        // assigned no channel at all, not merely a different one.
        if (row.component >= 0)
            EXPECT_EQ(p.Channels().GetSourceForTarget(row.component), row.channel) << row.name;
        else
            EXPECT_EQ(p.Channels().GetTargetMap(), 0u) << row.name;
    }
}

// Binding searches the source text and does not parse declarations. The commented name therefore
// assigns component 5 although the linked program has no such attribute, and a change to real
// parsing would break this expectation.
TEST_F(GLESDeviceTest, ANameInACommentStillBinds)
{
    TestProgramGLES p(CorpusProgram("// _glesMultiTexCoord1\nattribute vec4 _glesVertex;\n", "_glesVertex"));
    ASSERT_TRUE(p.program->IsSupported());
    EXPECT_EQ(p.Channels().GetSourceForTarget(5), kShaderChannelTexCoord1);
}

TEST_F(GLESDeviceTest, TangentTakesAFreeComponentAndLocationOfItsOwn)
{
    // The trailing comment gives the word TANGENT a second occurrence besides the one in the
    // attribute's name. The word occurring just once binds nothing, as
    // TangentOnceBindsNothingAndInternalTessPosTakesLocation0 checks.
    const std::string tangent = "attribute vec4 _glesTANGENT; // TANGENT\n";
    // The search for a free place starts at component 6. Coordinate 2 occupies that one, which
    // moves the tangent to 7. With coordinates 2, 3 and 4 the locations 5, 6 and 7 are taken, so
    // the tangent gets location 8, which is component 9.
    const struct { const char* attributes; const char* sum; int component; } cases[] =
    {
        { "", "_glesTANGENT", 6 },
        { "attribute vec4 _glesMultiTexCoord2;\n", "_glesMultiTexCoord2 + _glesTANGENT", 7 },
        // Texture coordinates 4-7 name no channel but hold their locations: the
        // tangent must not share location 7 with coordinate 4.
        { "attribute vec4 _glesMultiTexCoord2;\nattribute vec4 _glesMultiTexCoord3;\nattribute vec4 _glesMultiTexCoord4;\n",
          "_glesMultiTexCoord2 + _glesMultiTexCoord3 + _glesMultiTexCoord4 + _glesTANGENT", 9 },
    };
    for (const auto& c : cases)
    {
        TestProgramGLES p(CorpusProgram(std::string(c.attributes) + tangent, c.sum));
        ASSERT_TRUE(p.program->IsSupported()) << c.sum;
        EXPECT_EQ(p.Channels().GetSourceForTarget(c.component), kShaderChannelTangent) << c.sum;
        // From component 4 upwards the location is one less than the component, so component 6
        // must show up as location 5 in the linked program.
        EXPECT_EQ(AttribLocation(p, "_glesTANGENT"), c.component - 1) << c.sum;
        // Never on the attributes of the first components (position and up).
        for (int component = 12; component < kVertexCompCount; component++)
            EXPECT_EQ(p.Channels().GetSourceForTarget(component), kShaderChannelNone);
    }
}

TEST_F(GLESDeviceTest, TangentWithEveryTexcoordLocationTakenIsRefused)
{
    std::string attributes, sum = "_glesTANGENT";
    // Coordinates 2 to 7 occupy locations 5 to 10, which leaves the tangent no location in the
    // texture coordinate range. The build must then be refused instead of letting two attributes
    // share a location.
    for (int i = 2; i <= 7; i++)
    {
        attributes += "attribute vec4 _glesMultiTexCoord" + std::to_string(i) + ";\n";
        sum += " + _glesMultiTexCoord" + std::to_string(i);
    }
    LogCapture log;
    TestProgramGLES p(CorpusProgram(attributes + "attribute vec4 _glesTANGENT; // TANGENT\n", sum), kTestProgramTypeGLES2, "Corpus/Tangent");
    EXPECT_FALSE(p.program->IsSupported());
    EXPECT_NE(log.Text().find("Shader uses too many vertex attributes for this platform"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Note: Creation of internal variant of shader 'Corpus/Tangent' failed.\n"), std::string::npos);
}

TEST_F(GLESDeviceTest, TangentOnceBindsNothingAndInternalTessPosTakesLocation0)
{
    // Here the word TANGENT stands only in the comment, so it occurs once and no component may
    // receive the tangent channel.
    TestProgramGLES once(CorpusProgram("attribute vec4 _glesVertex; // TANGENT\n", "_glesVertex"));
    ASSERT_TRUE(once.program->IsSupported());
    for (int component = 0; component < kVertexCompCount; component++)
        EXPECT_NE(once.Channels().GetSourceForTarget(component), kShaderChannelTangent);
    // The uppercase word appears twice in the comment, while the attribute's own name is in mixed
    // case. The attribute must take the place of the position: location 0, with component 0 fed by
    // the vertex channel.
    TestProgramGLES tess(CorpusProgram("attribute vec4 _glesInternalTessPos; // INTERNALTESSPOS INTERNALTESSPOS\n", "_glesInternalTessPos"));
    ASSERT_TRUE(tess.program->IsSupported());
    EXPECT_EQ(AttribLocation(tess, "_glesInternalTessPos"), 0);
    EXPECT_EQ(tess.Channels().GetSourceForTarget(0), kShaderChannelVertex);
}

TEST_F(GLESDeviceTest, WithEightAttributesTexCoord5IsRefused)
{
    GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const int saved = g.maxVertexAttributes;
    // Eight attributes mean locations 0 to 7, and coordinate 5 needs location 8, the first one
    // beyond the limit.
    g.maxVertexAttributes = 8;
    LogCapture log;
    TestProgramGLES p(CorpusProgram("attribute vec4 _glesMultiTexCoord5;\n", "_glesMultiTexCoord5"), kTestProgramTypeGLES2);
    // The build is complete once the constructor has returned, so the shared capability goes back
    // before the checks. The program was given no shader name, which the note prints as
    // '<unknown>'.
    g.maxVertexAttributes = saved;
    EXPECT_FALSE(p.program->IsSupported());
    EXPECT_NE(log.Text().find("Shader uses too many vertex attributes for this platform"), std::string::npos);
    EXPECT_NE(log.Text().find("Note: Creation of internal variant of shader '<unknown>' failed.\n"), std::string::npos);
}

// The test for vertex textures is a text search too, so tex2D inside a comment is enough for a
// refusal. The vertex slot stays 0 and not kFailedShader, because the refusal comes before a
// shader is compiled.
TEST_F(GLESDeviceTest, VertexTexturesAreRefusedWithoutVertexTextureUnitsEvenInComments)
{
    GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const int saved = g.hasVertexTextures;
    g.hasVertexTextures = false;
    LogCapture log;
    TestProgramGLES p(CorpusProgram("// tex2D\nattribute vec4 _glesVertex;\n", "_glesVertex"));
    g.hasVertexTextures = saved;
    EXPECT_FALSE(p.program->IsSupported());
    EXPECT_NE(log.Text().find("GLES20: vprog textures are used, but not supported.\n"), std::string::npos);
    EXPECT_EQ(p.program->GetShader(GlslGpuProgramGLES::kStageVertex), 0u);
}

TEST_F(GLESDeviceTest, FragmentPrecisionIsInsertedOnlyWhenMissing)
{
    TestProgramGLES p("#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nprecision mediump float;\nuniform float _F;\nvoid main() { gl_FragColor = vec4(_F); }\n#endif\n");
    ASSERT_TRUE(p.program->IsSupported());
    GLint length = 0;
    const GLuint fragment = p.program->GetShader(GlslGpuProgramGLES::kStageFragment);
    gGL->glGetShaderiv(fragment, GL_SHADER_SOURCE_LENGTH, &length);
    std::string source(static_cast<size_t>(length), '\0');
    gGL->glGetShaderSource(fragment, length, nullptr, &source[0]);
    // The first and the last occurrence are the same one, so no second precision statement was
    // added to a text that brings its own.
    EXPECT_EQ(source.find("precision"), source.rfind("precision"));

    // Without one, highp goes first (llvmpipe has high fragment precision).
    TestProgramGLES q("#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = clamp(_glesVertex, -1.0, 1.0); }\n#endif\n"
        "#ifdef FRAGMENT\nuniform float _F;\nvoid main() { gl_FragColor = vec4(_F); }\n#endif\n");
    ASSERT_TRUE(q.program->IsSupported());
    const GLuint fragment2 = q.program->GetShader(GlslGpuProgramGLES::kStageFragment);
    gGL->glGetShaderiv(fragment2, GL_SHADER_SOURCE_LENGTH, &length);
    source.assign(static_cast<size_t>(length), '\0');
    gGL->glGetShaderSource(fragment2, length, nullptr, &source[0]);
    // This text has no directive header, so an insertion after the header lands at position 0. The
    // clamp macro in the vertex stage below is expected at the very start for the same reason.
    EXPECT_EQ(source.find("precision highp float;\n"), 0u) << source;
    const GLuint vertex2 = q.program->GetShader(GlslGpuProgramGLES::kStageVertex);
    gGL->glGetShaderiv(vertex2, GL_SHADER_SOURCE_LENGTH, &length);
    source.assign(static_cast<size_t>(length), '\0');
    gGL->glGetShaderSource(vertex2, length, nullptr, &source[0]);
    EXPECT_EQ(source.find("#define clamp(a, b, c) min(max(a, b), c)\n"), 0u) << source;
}

TEST_F(GLESDeviceTest, ACompileErrorLeavesTheProgramUnsupportedWithTheLog)
{
    LogCapture log;
    TestProgramGLES p(CorpusProgram("attribute vec4 _glesVertex;\n", "_glesVertex + undeclared"), kTestProgramTypeGLES2, "Broken");
    EXPECT_FALSE(p.program->IsSupported());
    // The undeclared identifier breaks the vertex stage alone, and its slot must record the
    // failure while the log carries both the compiler section and the note with the shader's name.
    EXPECT_EQ(p.program->GetShader(GlslGpuProgramGLES::kStageVertex), GlslGpuProgramGLES::kFailedShader);
    EXPECT_NE(log.Text().find("-------- Shader compilation failed\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Note: Creation of internal variant of shader 'Broken' failed.\n"), std::string::npos);
}

TEST_F(GLESDeviceTest, TooManyTexturesMarksTheProgramUnsupported)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const int saved = caps.maxTexUnits;
    // Both samplers contribute to the colour, so the linker cannot drop either, and two textures
    // stand against a limit of one. The GLSL itself is valid; the refusal comes from the engine's
    // own limit.
    caps.maxTexUnits = 1;
    LogCapture log;
    TestProgramGLES p("#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nuniform sampler2D _A;\nuniform sampler2D _B;\nvoid main() { gl_FragColor = texture2D(_A, vec2(0.0)) + texture2D(_B, vec2(0.0)); }\n#endif\n",
        kTestProgramTypeGLES2, "TwoTextures");
    caps.maxTexUnits = saved;
    EXPECT_FALSE(p.program->IsSupported());
    EXPECT_NE(log.Text().find("Warning: Shader 'TwoTextures' exceeds the number of texture image units, marking as unsupported.\n"), std::string::npos);
}

TEST_F(GLESDeviceTest, TheDeviceMakesGLSLProgramsOfTheTypesItsLevelRuns)
{
    // The device hands the reflected parameters and the channel bindings back through this output,
    // so both must be filled when a program is returned.
    CreateGpuProgramOutput output;
    GpuProgram* program = m_Device->CreateGpuProgram(kTestProgramTypeGLES2,
        CodeBytes(CorpusProgram("attribute vec4 _glesVertex;\n", "_glesVertex")), output);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetImplType(), GlslGpuProgramGLES::kImplTypeGLES);
    EXPECT_TRUE(program->IsSupported());
    ASSERT_NE(output.params, nullptr);
    ASSERT_NE(output.channelAssigns, nullptr);
    EXPECT_EQ(output.channelAssigns->GetSourceForTarget(0), kShaderChannelVertex);
    m_Device->DestroyGpuProgram(program);
    // The ES 3 program type does not run on the ES 2.0 device.
    CreateGpuProgramOutput other;
    EXPECT_EQ(m_Device->CreateGpuProgram(4, CodeBytes("void main() {}"), other), nullptr);
}

namespace
{
    std::string ShaderSource(GLuint shader)
    {
        GLint length = 0;
        gGL->glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
        // At least one character is allocated so that &source[0] points to writable storage even
        // when GL reports length 0; the resize then drops the terminator that GL counted.
        std::string source(static_cast<size_t>(std::max(length, 1)), '\0');
        gGL->glGetShaderSource(shader, length, nullptr, &source[0]);
        source.resize(strlen(source.c_str()));
        return source;
    }
}

TEST_F(GLESDeviceTest, AdrenoGetsItsDefineAfterTheHeaderOfBothStages)
{
    GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const bool saved = g.isAdreno;
    g.isAdreno = true;
    // The expected header has four line breaks: one ends the version line, two remain where the
    // stage blocks were cut out, and one opens the stage's own block. The define goes after them,
    // and in the fragment stage the precision statement follows the define.
    TestProgramGLES p("#version 100\n#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n");
    g.isAdreno = saved;
    ASSERT_TRUE(p.program->IsSupported());
    // The stage blocks leave line breaks after the version line: they belong to the header.
    EXPECT_EQ(ShaderSource(p.program->GetShader(GlslGpuProgramGLES::kStageVertex)),
        "#version 100\n\n\n\n#define KORVI_ADRENO_ES3 1\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }");
    EXPECT_EQ(ShaderSource(p.program->GetShader(GlslGpuProgramGLES::kStageFragment)),
        "#version 100\n\n\n\n#define KORVI_ADRENO_ES3 1\nprecision highp float;\nvoid main() { gl_FragColor = vec4(1.0); }");
}

TEST_F(GLESDeviceTest, AFaultyCubeLodDriverRetriesTheFragmentOnceWithTheRewrite)
{
    GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    const bool saved = g.hasFaultyShaderTextureLOD;
    g.hasFaultyShaderTextureLOD = true;
    // The shim counts calls of glCompileShader, which makes the retry visible: one call for the
    // vertex stage, one for the fragment stage and one for the rewritten fragment text.
    GLES_COUNTING_SHIM(compileShim, Api(), glCompileShader);
    LogCapture log;
    TestProgramGLES p("#ifdef VERTEX\nattribute vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
        "#ifdef FRAGMENT\nuniform samplerCube _Cube;\nvoid main() { gl_FragColor = textureCubeLodEXT(_Cube, vec3(1.0), 0.0) + textureCubeGradEXT(_Cube, vec3(1.0), vec3(0.0), vec3(0.0)); }\n#endif\n");
    g.hasFaultyShaderTextureLOD = saved;
    EXPECT_EQ(compileShim.Calls(), 3) << "vertex, fragment, and the fragment once more";
    EXPECT_NE(log.Text().find("textureCubeLodEXT or textureCubeGradEXT usage detected.\n"), std::string::npos);
    EXPECT_NE(log.Text().find("replacing textureCubeLodEXT->textureCubeLod and textureCubeGradEXT->textureCubeGradARB as a workaround.\n"), std::string::npos);
    // Neither form exists in GLSL ES 1.00 without the extension: the program stays refused.
    EXPECT_FALSE(p.program->IsSupported());
    // Three spaces pad the shorter name, so textureCubeLodEXT and its replacement both take 17
    // characters and the rewritten text keeps its length.
    EXPECT_NE(log.Text().find("textureCubeLod   (_Cube"), std::string::npos) << "the retried text, printed with its failure";
    EXPECT_NE(log.Text().find("textureCubeGradARB(_Cube"), std::string::npos);
}
