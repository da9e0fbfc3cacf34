/*
 * Turns the GLSL text of one shader variant into a linked GL program and gathers what drawing with
 * it needs. The constructor drives the work: Create splits the text into stages, CompileProgram
 * loads a cached binary or compiles, binds attributes and links, and FinishLinkedProgram queries
 * the result; parameters and the uniform cache are then filled from the program. Attribute
 * locations have to be bound before the link, and text added to a source goes behind its #version
 * and #extension lines. A failed compile or link, or too many textures, leaves an object that is
 * marked as not supported.
 */
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GlslUtilities.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    // Replaces the built-in clamp by min and max. As a function-like macro it acts on the name
    // clamp followed by a parenthesis, so a longer identifier that merely contains the word is
    // unaffected.
    const char kGlslClampDefine[] = "#define clamp(a, b, c) min(max(a, b), c)\n";
    const char kGlslAdrenoDefine[] = "#define KORVI_ADRENO_ES3 1\n";
    const char kGlslTooManyAttributes[] = "Shader uses too many vertex attributes for this platform";
    const char kGlslTrimmed[] = " \n\t";

    // One vertex input: the two spellings it can have in the source, the attribute location it is
    // bound to, and the shader channel and vertex component that feed it.
    struct GlslAttributeRow
    {
        const char* name;
        const char* alternate;
        int location;          // -1: the placeholder row binds nothing
        const char* channel;   // null: no shader channel
        VertexComponent component;
    };
    // Each row's component equals its index. The placeholder takes component 3 but no location, so
    // from TexCoord0 onwards the location is the component minus one: TexCoord2 has component 6
    // and location 5.
    const GlslAttributeRow kGlslAttributeRows[12] =
    {
        { "_glesVertex", "in_POSITION0", 0, "Vertex", 0 },
        { "_glesColor", "in_COLOR0", 1, "Color", 1 },
        { "_glesNormal", "in_NORMAL0", 2, "Normal", 2 },
        { "_gles_unused__", "_gles_unused__", -1, nullptr, 3 },
        { "_glesMultiTexCoord0", "in_TEXCOORD0", 3, "TexCoord", 4 },
        { "_glesMultiTexCoord1", "in_TEXCOORD1", 4, "TexCoord1", 5 },
        { "_glesMultiTexCoord2", "in_TEXCOORD2", 5, "TexCoord2", 6 },
        { "_glesMultiTexCoord3", "in_TEXCOORD3", 6, "TexCoord3", 7 },
        { "_glesMultiTexCoord4", "in_TEXCOORD4", 7, "TexCoord4", 8 },
        { "_glesMultiTexCoord5", "in_TEXCOORD5", 8, "TexCoord5", 9 },
        { "_glesMultiTexCoord6", "in_TEXCOORD6", 9, "TexCoord6", 10 },
        { "_glesMultiTexCoord7", "in_TEXCOORD7", 10, "TexCoord7", 11 },
    };
    // Vertex components that the tangent may take: those of texture
    // coordinates 2-7, whose locations (component - 1) the draw feeds from the
    // same component; higher components would land on attribute 0 onwards.
    const VertexComponent kGlslFirstTangentComponent = 6;
    const VertexComponent kGlslLastTangentComponent = 11;

    bool GlslContains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

    // Callers use the count to tell a declared input from a used one: a single occurrence is just
    // the declaration.
    int GlslCountOccurrences(const std::string& text, const char* word)
    {
        int count = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            count++;
        return count;
    }

    std::string InsertAdrenoDefine(const std::string& source)
    {
        std::string header, rest;
        GlslGpuProgramGLES::SplitVersionHeader(source, header, rest);
        return header + kGlslAdrenoDefine + rest;
    }
}

// Header receives the leading blanks and the #version and #extension lines, rest everything from
// the first other character. For "#version 300 es\nvoid main" the header is "#version 300 es\n",
// so inserted text starts on its own line. Any other text, even a comment or an #ifdef, ends the
// header. Joining the two parts gives the input back.
void GlslGpuProgramGLES::SplitVersionHeader(const std::string& text, std::string& header, std::string& rest)
{
    size_t at = 0;
    size_t end = 0;   // end of the header so far
    for (;;)
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            at++;
        // Comparing four characters is enough to recognise both directives; the rest of the line
        // is skipped without being read.
        if (at < text.size() && (text.compare(at, 4, "#ver") == 0 || text.compare(at, 4, "#ext") == 0))
        {
            const size_t lineEnd = text.find_first_of("\r\n", at);
            at = lineEnd == std::string::npos ? text.size() : lineEnd;
            end = at;
            continue;
        }
        break;
    }
    // Blanks after the last directive belong to the header, line break included, and a text made
    // of nothing else goes into it entirely.
    if (at >= text.size())
        end = text.size();
    else
        end = at;
    header.assign(text, 0, end);
    rest.assign(text, end, std::string::npos);
}

void GlslGpuProgramGLES::InsertDefineAfterVersion(std::string& source)
{
    std::string header, rest;
    SplitVersionHeader(source, header, rest);
    // GLSL requires #version to come before anything but blanks and comments, so the define cannot
    // simply be put at the front.
    source = header + kGlslClampDefine + rest;
}

// Gives the inputs found in the vertex source their fixed locations and records in channels which
// component feeds each one. It must run before LinkProgram, because GL applies
// glBindAttribLocation at the next link. It returns false when the inputs do not fit the device's
// attribute limit.
bool GlslGpuProgramGLES::BindVertexAttributes(const std::string& vertexSource, ChannelAssigns& channels, GLuint program)
{
    const int maxAttributes = GetGraphicsCaps().gles.maxVertexAttributes;
    uint32_t usedLocations = 0;
    for (const GlslAttributeRow& row : kGlslAttributeRows)
    {
        if (row.location < 0)
            continue;
        // The _gles spelling is tried first, and the one found is the name that is bound, since GL
        // matches attributes by exact name.
        const char* found = GlslContains(vertexSource, row.name) ? row.name : GlslContains(vertexSource, row.alternate) ? row.alternate : nullptr;
        if (found == nullptr)
            continue;
        // With a limit of 8 the locations 0 to 7 are usable, so a shader that names TexCoord5
        // (location 8) is refused as a whole.
        if (row.location >= maxAttributes)
        {
            ErrorString(kGlslTooManyAttributes);
            return false;
        }
        gGL->glBindAttribLocation(program, static_cast<GLuint>(row.location), found);
        usedLocations |= 1u << row.location;
        const int channel = GetShaderChannelFromName(row.channel);
        if (channel >= 0)
            channels.Bind(static_cast<ShaderChannel>(channel), row.component);
    }
    // The tessellation position takes the place of the ordinary vertex position, at component 0
    // and location 0. It needs two occurrences, so an input that is declared but unused is not
    // bound.
    if (GlslCountOccurrences(vertexSource, "INTERNALTESSPOS") >= 2)
    {
        channels.Bind(kShaderChannelVertex, 0);
        gGL->glBindAttribLocation(program, 0, GlslContains(vertexSource, "in_INTERNALTESSPOS0") ? "in_INTERNALTESSPOS0" : "_glesInternalTessPos");
        usedLocations |= 1u;
    }
    // The tangent has no fixed row and comes last, when the locations taken by the other inputs
    // are known. It borrows the first free texture-coordinate slot: if TexCoord2 is used
    // (component 6, location 5), the search goes on to component 7 at location 6.
    if (GlslCountOccurrences(vertexSource, "TANGENT") >= 2)
    {
        VertexComponent component = -1;
        for (VertexComponent c = kGlslFirstTangentComponent; c <= kGlslLastTangentComponent && component < 0; c++)
        {
            const bool componentFree = (channels.GetTargetMap() & (1u << c)) == 0;
            const bool locationFree = (usedLocations & (1u << (c - 1))) == 0;
            // The component, its location and the device limit must all allow the slot. With 8
            // attributes the last candidate is component 8 at location 7.
            if (componentFree && locationFree && c - 1 < maxAttributes)
                component = c;
        }
        if (component < 0)
        {
            ErrorString(kGlslTooManyAttributes);
            return false;
        }
        channels.Bind(kShaderChannelTangent, component);
        gGL->glBindAttribLocation(program, static_cast<GLuint>(component - 1), GlslContains(vertexSource, "in_TANGENT0") ? "in_TANGENT0" : "_glesTANGENT");
    }
    return true;
}

GlslGpuProgramGLES::GlslGpuProgramGLES(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, CreateGpuProgramOutput& output)
    : m_Type(type)
{
    m_ImplType = kImplTypeGLES;
    if (code.empty())
        return;
    // Set before the work starts, so each early return below leaves the program unsupported; only
    // the last line clears it.
    m_NotSupported = true;
    const char* shaderName = output.shaderName != nullptr ? output.shaderName : "<unknown>";
    if (!Create(type, code, output.CreateChannelAssigns()))
    {
        printf_console("Note: Creation of internal variant of shader '%s' failed.\n", shaderName);
        return;
    }
    GpuProgramParameters& params = output.CreateParams();
    // Parameters are read from the linked program, so this has to follow Create, and the uniform
    // cache is in turn laid out from the filled parameters.
    FillParams(m_Program, params, output.propertyNames);
    m_UniformCache.Create(params);
    if (static_cast<int>(params.GetTextureParams().size()) > GetGraphicsCaps().maxTexUnits)
    {
        printf_console("Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n", shaderName);
        return;
    }
    m_NotSupported = false;
}

GlslGpuProgramGLES::~GlslGpuProgramGLES()
{
    // The API pointer can already be gone when a program outlives the device. The GL names are
    // then left alone, while the uniform cache is still released.
    if (gGL != nullptr)
    {
        for (GLuint& shader : m_Shaders)
            gGL->DeleteShader(shader);
        gGL->DeleteProgram(m_Program);
    }
    m_UniformCache.Release();
}

bool GlslGpuProgramGLES::Create(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, ChannelAssigns& channels)
{
    m_Type = type;
    std::string shared(reinterpret_cast<const char*>(code.data()), code.size());
    // Code read from a file may carry its terminator.
    const size_t zero = shared.find('\0');
    // Without the cut, a terminator in the middle of the joined text would hide the stage block
    // appended after it, as the sources are handed to GL as C strings.
    if (zero != std::string::npos)
        shared.resize(zero);
    std::string blocks[5];
    // The order here fixes the block indices used below: 3 is domain and 4 is hull, while
    // CompileProgram takes hull before domain.
    const char* const names[5] = { "VERTEX", "FRAGMENT", "GEOMETRY", "DOMAIN", "HULL" };
    // Each pass takes one stage's block out and writes the remaining text back to shared. All five
    // must be out before shared is put in front of a stage, or one stage would contain another's
    // code.
    for (int i = 0; i < 5; i++)
        blocks[i] = glsl::ExtractDefineBlock(names[i], shared, shared);
    std::string vertex = shared + blocks[0];
    std::string fragment = shared + blocks[1];
    // The optional stages get the shared text only when their block holds more than two
    // characters. A blank block stays blank, is trimmed to nothing, and CompileProgram then treats
    // the stage as absent.
    std::string geometry = blocks[2].size() > 2 ? shared + blocks[2] : blocks[2];
    std::string domain = blocks[3].size() > 2 ? shared + blocks[3] : blocks[3];
    std::string hull = blocks[4].size() > 2 ? shared + blocks[4] : blocks[4];
    for (std::string* s : { &vertex, &fragment, &geometry, &domain, &hull })
        *s = Trim(*s, kGlslTrimmed);
    return CompileProgram(vertex, fragment, geometry, hull, domain, channels);
}

GLuint GlslGpuProgramGLES::CreateFragmentShader(const std::string& source, bool lodWorkaround)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    std::string text = source;
    // GLSL ES gives floats in fragment shaders no default precision, so a source that states
    // neither form would not compile. The line goes behind the header because #extension lines
    // must precede ordinary code.
    if (IsGfxLevelES(gGL->GetLevel()) && !GlslContains(text, "precision highp float") && !GlslContains(text, "precision mediump float"))
    {
        std::string header, rest;
        SplitVersionHeader(text, header, rest);
        text = header + (g.hasFragmentHighPrecision ? "precision highp float" : "precision mediump float") + ";\n" + rest;
    }
    if (g.isAdreno)
        text = InsertAdrenoDefine(text);
    if (lodWorkaround && g.hasFaultyShaderTextureLOD && (GlslContains(text, "textureCubeLodEXT") || GlslContains(text, "textureCubeGradEXT")))
    {
        printf_console("textureCubeLodEXT or textureCubeGradEXT usage detected.\n");
        printf_console("GL_EXT_shader_texture_lod extension is buggy on PowerVR drivers.\n");
        printf_console("replacing textureCubeLodEXT->textureCubeLod and textureCubeGradEXT->textureCubeGradARB as a workaround.\n");
        // Both replacements keep the length: LodEXT becomes Lod and three blanks, GradEXT becomes
        // GradARB. Positions therefore stay valid while the loop edits the text, and each search
        // resumes behind the 11 characters of "textureCube".
        for (size_t at = text.find("textureCube"); at != std::string::npos; at = text.find("textureCube", at + 11))
        {
            if (text.compare(at + 11, 6, "LodEXT") == 0)
                text.replace(at + 14, 3, "   ");
            else if (text.compare(at + 11, 7, "GradEXT") == 0)
                text.replace(at + 15, 3, "ARB");
        }
    }
    return gGL->CreateShader(gl::kFragmentShaderStage, text.c_str());
}

bool GlslGpuProgramGLES::CompileProgram(const std::string& vertex, const std::string& fragment, const std::string& geometry,
    const std::string& hull, const std::string& domain, ChannelAssigns& channels)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    std::string cachePath;
    const std::string* cacheFolder = GetShaderCachePathGLES();
    // An empty cachePath means no caching for this program: neither the load nor the store below
    // is then attempted.
    if (g.hasProgramBinary && cacheFolder != nullptr && (!g.noBinariesWithGeometry || geometry.empty()))
    {
        char name[33];
        // The name is derived from the program type and all five sources as they were passed in,
        // before the edits made for this device further down.
        GetCachedBinaryName(m_Type, vertex, fragment, geometry, hull, domain, name);
        cachePath = *cacheFolder + name;
    }
    // A hit skips compiling, attribute binding and linking. The vertex source and channels are
    // passed along because BindVertexAttributes does not run on that path.
    m_LoadedFromCache = !cachePath.empty() && LoadFromBinaryShaderCache(vertex, channels, cachePath.c_str());
    if (!m_LoadedFromCache)
    {
        std::string vertexCopy = vertex;
        std::string fragmentCopy = fragment;
        if (GlslContains(vertexCopy, "clamp"))
            InsertDefineAfterVersion(vertexCopy);
        if (GlslContains(fragmentCopy, "clamp"))
            InsertDefineAfterVersion(fragmentCopy);
        // Tested before any shader object is created, so a variant with an unavailable stage costs
        // no compile.
        if ((!geometry.empty() && !g.hasGeometryShader) || ((!hull.empty() || !domain.empty()) && !g.hasTessellationShader))
            return false;
        if (!vertexCopy.empty())
        {
            if (!g.hasVertexTextures && (GlslContains(vertexCopy, "texture2D") || GlslContains(vertexCopy, "tex2D")))
                ErrorString("GLES20: vprog textures are used, but not supported.\n");
            else
            {
                if (g.isAdreno)
                    vertexCopy = InsertAdrenoDefine(vertexCopy);
                m_Shaders[kStageVertex] = gGL->CreateShader(gl::kVertexShaderStage, vertexCopy.c_str());
            }
        }
        // The first attempt keeps the LOD function names as written; they are replaced only if
        // this source fails to compile.
        if (!fragmentCopy.empty())
            m_Shaders[kStageFragment] = CreateFragmentShader(fragmentCopy, false);
        if (!geometry.empty())
            m_Shaders[kStageGeometry] = gGL->CreateShader(gl::kGeometryShaderStage, geometry.c_str());
        if (!hull.empty())
            m_Shaders[kStageHull] = gGL->CreateShader(gl::kControlShaderStage, hull.c_str());
        if (!domain.empty())
            m_Shaders[kStageDomain] = gGL->CreateShader(gl::kEvalShaderStage, domain.c_str());

        // The loop goes on after a failure, so every created stage gets checked. Empty slots are
        // stages this program does not have.
        bool compiled = true;
        for (int stage = kStageVertex; stage < kStageCount; stage++)
        {
            if (m_Shaders[stage] == 0)
                continue;
            if (gGL->CheckShader(m_Shaders[stage]))
                continue;
            // On drivers with the LOD fault a failed fragment shader gets a second attempt with
            // the functions renamed, and that result decides whether the stage counts as compiled.
            if (stage == kStageFragment && g.hasFaultyShaderTextureLOD)
            {
                m_Shaders[stage] = CreateFragmentShader(fragmentCopy, true);
                if (gGL->CheckShader(m_Shaders[stage]))
                    continue;
            }
            compiled = false;
        }
        // A stage whose source was refused (vertex textures) leaves its slot
        // empty: a program without it cannot link either.
        if (!compiled || (!vertexCopy.empty() && m_Shaders[kStageVertex] == 0))
            return false;

        m_Program = gGL->CreateGraphicsProgram(m_Shaders[kStageVertex], m_Shaders[kStageHull], m_Shaders[kStageDomain],
            m_Shaders[kStageGeometry], m_Shaders[kStageFragment]);
        // This sits between creating and linking the program, the only place where the locations
        // can take effect. On failure the name is cleared after the deletion, so the destructor
        // does not delete it twice.
        if (!BindVertexAttributes(vertexCopy, channels, m_Program))
        {
            gGL->DeleteProgram(m_Program);
            m_Program = 0;
            return false;
        }
        gGL->LinkProgram(m_Program);
        if (!gGL->CheckProgram(m_Program))
        {
            m_Program = 0;
            return false;
        }
        // Stored only after a successful link, and only when caching applies.
        if (!cachePath.empty())
            StoreInBinaryShaderCache(cachePath.c_str());
    }
    return FinishLinkedProgram(geometry, hull, domain);
}

// Runs for freshly linked and cached programs alike, so what it records has to come from the
// program object and the source texts, not from the compile step.
bool GlslGpuProgramGLES::FinishLinkedProgram(const std::string& geometry, const std::string& hull, const std::string& domain)
{
    m_StagePresent[kStageVertex] = true;
    m_StagePresent[kStageFragment] = true;
    m_StagePresent[kStageGeometry] = !geometry.empty();
    m_StagePresent[kStageHull] = !hull.empty();
    m_StagePresent[kStageDomain] = !domain.empty();
    if (m_StagePresent[kStageHull])
    {
        // The patch size is declared inside the hull shader, so it is asked from the linked
        // program.
        GLint vertices = 0;
        gGL->glGetProgramiv(m_Program, GL_TESS_CONTROL_OUTPUT_VERTICES, &vertices);
        m_PatchVertices = vertices;
    }
    if (m_StagePresent[kStageGeometry])
    {
        GLint input = 0;
        gGL->glGetProgramiv(m_Program, GL_GEOMETRY_INPUT_TYPE, &input);
        // The input primitive is kept as an engine topology. Types with adjacency have no case
        // here and end in the default branch, which gives up the program and makes the whole
        // creation fail.
        switch (input)
        {
            case GL_POINTS: m_GeometryInputTopology = kPrimitivePoints; break;
            case GL_LINES: m_GeometryInputTopology = kPrimitiveLines; break;
            case GL_LINE_STRIP: m_GeometryInputTopology = kPrimitiveLineStrip; break;
            case GL_TRIANGLES: m_GeometryInputTopology = kPrimitiveTriangles; break;
            case GL_TRIANGLE_STRIP: m_GeometryInputTopology = kPrimitiveTriangleStrip; break;
            default:
                ErrorString("GLSL shader program has a geometry shader with unsupported primitive input type");
                gGL->DeleteProgram(m_Program);
                m_Program = 0;
                return false;
        }
    }
    return true;
}

GpuProgram* CreateGlslGpuProgramGLES(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, CreateGpuProgramOutput& output)
{
    // The caller gets an object even when compiling failed; the outcome is in its not-supported
    // flag, not in a null pointer.
    return KORVI_NEW(GlslGpuProgramGLES, kMemGfxDevice)(type, code, output);
}
