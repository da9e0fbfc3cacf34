/*
 * Builds the engine's default shaders, meshes and soft texture in memory and writes them to one
 * serialized file. Shader passes are assembled as text whose program blocks point by index into a
 * list of GLSL records, so the text and the order of the records have to agree.
 * MakeBuiltinShaderSources gathers the shaders, DefaultBuiltinResourceRows wraps them and the mesh
 * and texture makers in rows, and WriteBuiltinResourceFile runs each row's add function against a
 * single writer. Meshes and the texture are live engine objects, collected in keepAlive and
 * destroyed only once the file has been written.
 */
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoTerrain.h"
#include "Tools/korvi-gamefolder/DemoTrees.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/korvi-gamefolder/BuiltinGUIShaders.h"
#include "Tools/korvi-gamefolder/BuiltinUIShaders.h"
#include "Tools/korvi-gamefolder/BuiltinPostLayerShaders.h"
#include "Tools/korvi-gamefolder/BuiltinPrimitiveMeshes.h"

namespace
{
    enum { kGLSLProgramType = 5 };

    // Applies no matrix: the vertices have to be in clip space already. The clear shader uses this
    // program, so the colour and the depth a clear writes are those of the vertices it is drawn
    // with.
    std::string VertexColorProgram()
    {
        return "#ifdef VERTEX\n"
               "attribute vec4 _glesVertex;\n"
               "attribute vec4 _glesColor;\n"
               "varying lowp vec4 xlv_COLOR;\n"
               "void main() { gl_Position = _glesVertex; xlv_COLOR = _glesColor; }\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "varying lowp vec4 xlv_COLOR;\n"
               "void main() { gl_FragData[0] = xlv_COLOR; }\n"
               "#endif\n";
    }

    // Builds one pass for each combination of the three clear flags, so a pass's index is itself
    // the mask of what it clears. All eight differ only in render state.
    std::string ClearShaderText()
    {
        // Pass index: bit 0 clears colour, bit 1 depth, bit 2 stencil.
        std::string text = "Shader \"Hidden/InternalClear\" { SubShader { ZTest Always Cull Off\n";
        // The passes must stay in counting order, as the index is the mask. Pass 5 (1 + 4), for
        // example, writes colour and zeroes the stencil but leaves depth alone; pass 0 writes
        // nothing and is there to keep the numbering.
        for (int i = 0; i < 8; i++)
        {
            text += "Pass { ";
            text += (i & 1) ? "ColorMask RGBA " : "ColorMask 0 ";
            text += (i & 2) ? "ZWrite On " : "ZWrite Off ";
            // Without this block a pass leaves the stencil as it was. The value written is always
            // zero, whatever was there before, since the comparison always passes.
            if (i & 4)
                text += "Stencil { Ref 0 Comp Always Pass Zero } ";
            // Every pass reads record 0, the only one the clear shader is stored with.
            text += PassProgramsText(0) + " }\n";
        }
        return text + "} }\n";
    }

    // The reflection passes' shaders ("Hidden/CubeBlur", "Hidden/CubeCopy",
    // "Hidden/CubeBlend"): a full-target quad whose three texture
    // coordinates are the cube direction of its corner. GLSL ES 3.00 reads
    // the level "_Level" names; GLSL ES 1.00 cannot choose a level in the
    // fragment stage without GL_EXT_shader_texture_lod, and at that level
    // probes have no mip chain, so it reads level 0.
    std::string CubePassProgram(bool es3, const char* uniforms, const char* body)
    {
        // GLSL ES 3.00 replaced attribute and varying with in and out, and a varying that the
        // vertex stage writes as out is read by the fragment stage as in, hence three words for
        // two stages.
        const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
        // The #version line has to come before any other code in GLSL ES, so it stands ahead of
        // the #ifdef, and a define of VERTEX or FRAGMENT can only go in after it. The body must
        // declare a vec4 named color, which the closing lines write out, and should read cubes
        // through ReadCube, which hides the difference in level selection. GLSL ES 3.00 has no
        // gl_FragData, so that form declares its own output.
        std::string text = std::string(es3 ? "#version 300 es\n" : "") + "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" + in +
                           " highp vec4 _glesMultiTexCoord0;\n"
                           "uniform highp mat4 glstate_matrix_mvp;\n" +
                           out + " highp vec3 xlv_TEXCOORD0;\n"
                                 "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; xlv_TEXCOORD0 = _glesMultiTexCoord0.xyz; }\n"
                                 "#endif\n"
                                 "#ifdef FRAGMENT\n"
                                 "precision highp float;\n" +
                           uniforms + fragmentIn + " highp vec3 xlv_TEXCOORD0;\n" +
                           (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n"
                                  "vec4 ReadCube(samplerCube t, vec3 d, float level) { return textureLod(t, d, level); }\n"
                                : "vec4 ReadCube(samplerCube t, vec3 d, float level) { return textureCube(t, d); }\n") +
                           "void main() {\n" + body + "  " + (es3 ? "fragColor" : "gl_FragData[0]") + " = color;\n}\n#endif\n";
        return text;
    }

    // A box of (2r)² reads of the level below at the centres of its texels
    // (a face spans 2 units: a texel of level L - 1 is _Texel units across),
    // in the plane the direction's face lies in; r is _Radius, at most 3.
    // A texel's centre at level L is a corner of four texels at L - 1, so
    // reads a whole texel apart from it would land on texel edges, where the
    // passes' nearest filtering picks one side and every level would drift
    // half a texel the same way.
    const char kCubeBlurBody[] =
        "  vec3 n = xlv_TEXCOORD0;\n"
        "  vec3 a = abs(n);\n"
        "  vec3 u = a.x >= a.y && a.x >= a.z ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);\n"
        "  vec3 v = a.y >= a.x && a.y >= a.z ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 1.0, 0.0);\n"
        "  float stride = _Texel * _Scale;\n"
        "  vec4 sum = vec4(0.0);\n"
        "  float count = 0.0;\n"
        "  for (int i = -3; i < 3; i++) {\n"
        "    for (int j = -3; j < 3; j++) {\n"
        "      float du = float(i) + 0.5, dv = float(j) + 0.5;\n"
        "      if (abs(du) < _Radius && abs(dv) < _Radius) {\n"
        "        sum += ReadCube(_MainTex, n + (du * u + dv * v) * stride, _Level);\n"
        "        count += 1.0;\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "  vec4 color = sum / count;\n";
    // The blur's loops have constant bounds, which is all GLSL ES 1.00 guarantees, and _Radius
    // picks the reads inside them. The offsets run from -2.5 to 2.5 in steps of 1: radius 1 keeps
    // ±0.5, so 4 reads; radius 2 keeps 16 and radius 3 all 36. _Radius has to be above 0.5, or
    // count stays 0 and the average has nothing to divide by.
    const char kCubeBlurUniforms[] = "uniform highp samplerCube _MainTex;\nuniform highp float _Texel;\nuniform highp float _Scale;\n"
                                     "uniform highp float _Radius;\nuniform highp float _Level;\n";
    const char kCubeCopyUniforms[] = "uniform highp samplerCube _MainTex;\nuniform highp float _Level;\n";
    const char kCubeCopyBody[] = "  vec4 color = ReadCube(_MainTex, xlv_TEXCOORD0, _Level);\n";
    const char kCubeBlendUniforms[] = "uniform highp samplerCube _TexA;\nuniform highp samplerCube _TexB;\nuniform highp float _value;\n"
                                      "uniform highp float _Level;\n";
    // A _value of 0 gives _TexA alone and 1 gives _TexB alone; both cubes are read at the same
    // level.
    const char kCubeBlendBody[] =
        "  vec4 color = mix(ReadCube(_TexA, xlv_TEXCOORD0, _Level), ReadCube(_TexB, xlv_TEXCOORD0, _Level), _value);\n";

    // "Hidden/BlitCopy": _MainTex at the quad's first texture coordinates,
    // which cube-map renders copy each rendered face with.
    std::string BlitCopyProgram(bool es3)
    {
        // The same keyword switch as in CubePassProgram, but with a two-component coordinate for a
        // flat texture.
        const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
        return std::string(es3 ? "#version 300 es\n" : "") + "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" + in +
               " highp vec4 _glesMultiTexCoord0;\nuniform highp mat4 glstate_matrix_mvp;\n" + out +
               " highp vec2 xlv_TEXCOORD0;\n"
               "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; xlv_TEXCOORD0 = _glesMultiTexCoord0.xy; }\n"
               "#endif\n#ifdef FRAGMENT\nprecision highp float;\nuniform highp sampler2D _MainTex;\n" +
               fragmentIn + " highp vec2 xlv_TEXCOORD0;\n" + (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n" : "") +
               "void main() { " + (es3 ? "fragColor = texture(" : "gl_FragData[0] = texture2D(") + "_MainTex, xlv_TEXCOORD0); }\n#endif\n";
    }

    // The two records are listed ES 1.00 first and ES 3.00 second, which is what the pair {0, 1}
    // in the text refers to. Swapping them would hand each device level the source written for the
    // other.
    ShaderStoredForm CubePassShader(const char* name, const char* properties, const char* uniforms, const char* body)
    {
        const std::string text = std::string("Shader \"") + name + "\" { Properties { " + properties +
                                 " } SubShader { Pass { ZTest Always Cull Off ZWrite Off " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n";
        return MakeShaderStoredForm(name, text,
                                    { MakeGLSLProgramRecord(CubePassProgram(false, uniforms, body)), MakeGLSLProgramRecord(CubePassProgram(true, uniforms, body)) });
    }

    // Colours are passed as null, so the mesh is stored white. The mesh is put on keepAlive
    // because it has to outlive this call: WriteBuiltinResourceFile destroys it after writing.
    void AddMesh(SerializedFileWriter& writer, int64_t fileID, std::vector<Object*>& keepAlive, const char* name, const Vector3f* positions,
        int vertexCount, const uint16_t* indices, int indexCount)
    {
        Mesh* mesh = MakeColoredMesh(name, positions, nullptr, vertexCount, indices, indexCount);
        keepAlive.push_back(mesh);
        writer.AddObject(*mesh, fileID);
    }

    void AddQuad(SerializedFileWriter& writer, int64_t fileID, std::vector<Object*>& keepAlive)
    {
        const BuiltinQuadMeshData& quad = GetBuiltinQuadMeshData();
        Vector3f p[kBuiltinQuadVertexCount];
        for (int v = 0; v < kBuiltinQuadVertexCount; v++)
            p[v] = Vector3f(quad.positions[v][0], quad.positions[v][1], quad.positions[v][2]);
        AddMesh(writer, fileID, keepAlive, "Quad", p, kBuiltinQuadVertexCount, quad.indices, kBuiltinQuadIndexCount);
    }

    void AddCube(SerializedFileWriter& writer, int64_t fileID, std::vector<Object*>& keepAlive)
    {
        // The bits of a corner's number choose its side on each axis: bit 0 for x, bit 1 for y,
        // bit 2 for z. Corner 5 (1 + 4) is therefore (0.5, -0.5, 0.5). The faces share these eight
        // corners.
        Vector3f p[8];
        for (int v = 0; v < 8; v++)
            p[v] = Vector3f((v & 1) ? 0.5f : -0.5f, (v & 2) ? 0.5f : -0.5f, (v & 4) ? 0.5f : -0.5f);
        // Two triangles a face, in the order -z, +z, -x, +x, -y, +y, each clockwise as seen from
        // outside. The first, 0, 2, 1, goes up and then down to the right when looked at from -z.
        // The numbers depend on the corner bits above, so the two must change together.
        const uint16_t i[36] = { 0, 2, 1, 2, 3, 1, 4, 5, 6, 6, 5, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7 };
        AddMesh(writer, fileID, keepAlive, "Cube", p, 8, i, 36);
    }

    void AddSoftTexture(SerializedFileWriter& writer, int64_t fileID, std::vector<Object*>& keepAlive)
    {
        Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        keepAlive.push_back(texture);
        texture->SetName("Soft");
        texture->SetIsReadable(true);
        // The mip chain is allocated here, but the loop below fills only level 0.
        texture->InitTexture(kBuiltinSoftTextureSize, kBuiltinSoftTextureSize, kTexFormatRGBA32, Texture2D::kMipmapMask);
        for (int y = 0; y < kBuiltinSoftTextureSize; y++)
            for (int x = 0; x < kBuiltinSoftTextureSize; x++)
            {
                const ColorRGBA32 c = BuiltinSoftTexturePixel(x, y);
                texture->SetPixels32(x, y, 1, 1, 0, &c);
            }
        // Derives the smaller levels from level 0, so it has to come after the last pixel is set
        // and before the texture goes to the writer.
        texture->RebuildMipMap();
        writer.AddObject(*texture, fileID);
    }
}

ColorRGBA32 BuiltinSoftTexturePixel(int x, int y)
{
    // White, opaque at the centre and fading to nothing at the edge circle.
    const float half = kBuiltinSoftTextureSize * 0.5f;
    // Distances are taken from pixel centres and scaled so that the edge circle is at 1. With a
    // size of 32, half is 16 and pixel 15 lies at (15.5 - 16) / 16 = -0.03125. The four middle
    // pixels thus sit about 0.044 from the centre and get alpha 233, while the whole outermost
    // ring of pixels rounds to 0.
    const float dx = (x + 0.5f - half) / half;
    const float dy = (y + 0.5f - half) / half;
    // The clamp matters because the fade is squared below: corner pixel (0, 0) is about 1.37 from
    // the centre, and its fade of -0.37 would otherwise square to a visible alpha of about 35.
    const float fade = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
    return ColorRGBA32(255, 255, 255, static_cast<uint8_t>(fade * fade * 255.0f + 0.5f));
}

const BuiltinQuadMeshData& GetBuiltinQuadMeshData()
{
    // Corners are numbered as in AddCube, bit 0 for x and bit 1 for y, so these indices match the
    // cube's first face. The static is built once, and the returned reference stays valid for
    // later callers.
    static const BuiltinQuadMeshData data = {
        { { -0.5f, -0.5f, 0 }, { 0.5f, -0.5f, 0 }, { -0.5f, 0.5f, 0 }, { 0.5f, 0.5f, 0 } },
        { 0, 2, 1, 2, 3, 1 },
    };
    return data;
}

// positions, and colors and normals when given, must hold vertexCount entries. Indices are 16-bit,
// so they can reach no vertex past 65535.
Mesh* MakeColoredMesh(const char* name, const Vector3f* positions, const ColorRGBA32* colors, int vertexCount, const uint16_t* indices,
    int indexCount, const Vector3f* normals)
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetName(name);
    // Sizes the vertex storage before anything is written into it. The colour channel is present
    // even without colors, because shaders such as Internal-Colored multiply by the vertex colour;
    // the normal channel exists only when normals are given, and the loop below writes it under
    // the same condition.
    mesh->ResizeVertices(vertexCount, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (normals != nullptr ? 1u << kShaderChannelNormal : 0u));
    VertexData& data = mesh->GetWritableVertexData();
    for (int v = 0; v < vertexCount; v++)
    {
        data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = positions[v];
        data.MakeStrideIterator<ColorRGBA32>(kShaderChannelColor)[v] = colors != nullptr ? colors[v] : ColorRGBA32(255, 255, 255, 255);
        if (normals != nullptr)
            data.MakeStrideIterator<Vector3f>(kShaderChannelNormal)[v] = normals[v];
    }
    mesh->SetIndexBuffer(indices, indexCount);
    // The one sub-mesh is made to span the whole index buffer and all the vertices.
    SubMesh& sub = mesh->GetWritableSubMeshes()[0];
    sub.indexCount = indexCount;
    sub.vertexCount = vertexCount;
    // Culling reads the stored bounds.
    mesh->RecalculateBounds();
    return mesh;
}

// color is pasted into the fragment stage as source text, not passed as a value. That stage
// declares no uniforms or varyings, so the expression can't refer to any. The error shader passes
// vec4(1.0, 0.0, 1.0, 1.0), which is magenta.
std::string SolidColorProgram(const char* color)
{
    return std::string("#ifdef VERTEX\n"
                       "attribute vec4 _glesVertex;\n"
                       "uniform highp mat4 glstate_matrix_mvp;\n"
                       "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                       "#endif\n"
                       "#ifdef FRAGMENT\n"
                       "void main() { gl_FragData[0] = ") + color + "; }\n#endif\n";
}

// Only half a program: the caller appends a FRAGMENT block, which has to declare both varyings
// with the same names and types for the two stages to link.
std::string VertexColorUVVertexStage()
{
    return "#ifdef VERTEX\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesColor;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "uniform highp mat4 glstate_matrix_mvp;\n"
           "varying lowp vec4 xlv_COLOR;\n"
           "varying highp vec2 xlv_TEXCOORD0;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; xlv_COLOR = _glesColor; xlv_TEXCOORD0 = _glesMultiTexCoord0.xy; }\n"
           "#endif\n";
}

// Unlike VertexColorProgram, this transforms the position by the model-view-projection matrix, so
// it suits geometry placed in a scene.
std::string VertexColorTimesColorProgram()
{
    return "#ifdef VERTEX\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesColor;\n"
           "uniform highp mat4 glstate_matrix_mvp;\n"
           "varying lowp vec4 xlv_COLOR;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; xlv_COLOR = _glesColor; }\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "uniform lowp vec4 _Color;\n"
           "varying lowp vec4 xlv_COLOR;\n"
           "void main() { gl_FragData[0] = xlv_COLOR * _Color; }\n"
           "#endif\n";
}

GpuProgramRecord MakeGLSLProgramRecord(const std::string& code)
{
    GpuProgramRecord r;
    r.programType = kGLSLProgramType;
    r.code = code;
    r.bindings = { { 0, 0 } };   // the vertex channel to the position input
    return r;
}

// Both blocks can name the same record because a record's code holds both stages, told apart by
// VERTEX and FRAGMENT.
std::string PassProgramsText(int index)
{
    const std::string i = std::to_string(index);
    return "Program \"vp\" { SubProgram \"gles \" { GpuProgramIndex " + i + " } } Program \"fp\" { SubProgram \"gles \" { GpuProgramIndex " + i +
        " } }";
}

std::string PassProgramsTextForLevels(const std::vector<std::pair<int, int> >& variants)
{
    // Writes one Program block and is run once for each stage. For {{0, 1}} it gives gles3 record
    // 1 and then gles record 0; a second pair {2, 3} would add records 3 and 2 after them. The
    // pair is ordered ES 2.0 first although the text lists ES 3.x first.
    auto stage = [&](const char* name) {
        std::string text = std::string("Program \"") + name + "\" { ";
        for (const std::pair<int, int>& v : variants)
            text += "SubProgram \"gles3 \" { GpuProgramIndex " + std::to_string(v.second) + " } SubProgram \"gles \" { GpuProgramIndex " +
                    std::to_string(v.first) + " } ";
        return text + "}";
    };
    return stage("vp") + " " + stage("fp");
}

// In every entry the indices in the pass text count from 0 within that entry's own list of
// records, not across shaders. A record added to one shader therefore leaves the others' indices
// as they are.
std::vector<BuiltinShaderSource> MakeBuiltinShaderSources()
{
    std::vector<BuiltinShaderSource> out;
    out.push_back({ 17, "Internal-ErrorShader.shader", "Hidden/InternalErrorShader",
        MakeShaderStoredForm("Internal-ErrorShader", "Shader \"Hidden/InternalErrorShader\" { SubShader { Pass { " + PassProgramsText(0) + " } } }\n",
            { MakeGLSLProgramRecord(SolidColorProgram("vec4(1.0, 0.0, 1.0, 1.0)")) }) });
    out.push_back({ 68, "Internal-Clear.shader", "Hidden/InternalClear", MakeShaderStoredForm("Internal-Clear", ClearShaderText(), { MakeGLSLProgramRecord(VertexColorProgram()) }) });
    out.push_back({ 69, "Internal-Colored.shader", "Hidden/Internal-Colored",
        MakeShaderStoredForm("Internal-Colored",
            "Shader \"Hidden/Internal-Colored\" { Properties { _Color (\"Color\", Color) = (1,1,1,1) } SubShader { Pass { Cull Off " + PassProgramsText(0) +
                " } } }\n",
            { MakeGLSLProgramRecord(VertexColorTimesColorProgram()) }) });
    AppendBuiltinPostLayerShaderSources(out);
    AppendBuiltinGUIShaderSources(out);
    AppendBuiltinUIShaderSources(out);
    AppendBuiltinDetailShaderSources(out);
    AppendBuiltinTreeShaderSources(out);
    out.push_back({ kBuiltinBlitCopyShaderFileID, "Internal-BlitCopy.shader", "Hidden/BlitCopy",
        MakeShaderStoredForm("Hidden/BlitCopy",
            "Shader \"Hidden/BlitCopy\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} } SubShader { Pass { ZTest Always Cull Off "
            "ZWrite Off " + PassProgramsTextForLevels({{0, 1}}) + " } } }\n",
            { MakeGLSLProgramRecord(BlitCopyProgram(false)), MakeGLSLProgramRecord(BlitCopyProgram(true)) }) });
    // The property text shared by blur and copy, which both read a single cube. _Texel, _Scale,
    // _Radius and _Level are not declared as properties, so they have no default here and need to
    // be set by whoever draws the pass.
    const char* const cube = "_MainTex (\"Texture\", Cube) = \"\" {}";
    out.push_back({ kBuiltinCubeBlurShaderFileID, "Internal-CubeBlur.shader", "Hidden/CubeBlur",
        CubePassShader("Hidden/CubeBlur", cube, kCubeBlurUniforms, kCubeBlurBody) });
    out.push_back({ kBuiltinCubeCopyShaderFileID, "Internal-CubeCopy.shader", "Hidden/CubeCopy",
        CubePassShader("Hidden/CubeCopy", cube, kCubeCopyUniforms, kCubeCopyBody) });
    out.push_back({ kBuiltinCubeBlendShaderFileID, "Internal-CubeBlend.shader", "Hidden/CubeBlend",
        CubePassShader("Hidden/CubeBlend", "_TexA (\"A\", Cube) = \"\" {} _TexB (\"B\", Cube) = \"\" {} _value (\"Value\", Float) = 0.5",
                       kCubeBlendUniforms, kCubeBlendBody) });
    return out;
}

std::vector<BuiltinResourceRow> DefaultBuiltinResourceRows()
{
    std::vector<BuiltinResourceRow> rows;
    for (const BuiltinShaderSource& s : MakeBuiltinShaderSources())
    {
        // The lambda keeps its own copy of the form, because the vector being looped over is a
        // temporary that is gone by the time the row runs. Shader rows are written straight from
        // that form, so they put nothing on keepAlive.
        const ShaderStoredForm form = s.form;
        rows.push_back({ s.fileID, [form](SerializedFileWriter& w, int64_t id, std::vector<Object*>&) { AddShaderObject(w, id, form); } });
    }
    rows.push_back({ kBuiltinCubeMeshFileID, &AddCube });
    rows.push_back({ kBuiltinQuadMeshFileID, &AddQuad });
    rows.push_back({ kBuiltinSoftTextureFileID, &AddSoftTexture });
    AppendBuiltinPrimitiveMeshRows(rows);
    return rows;
}

// Returns whether the file was written. error may be null, and it is left untouched on success.
bool WriteBuiltinResourceFile(const std::string& path, const std::vector<BuiltinResourceRow>& rows, std::string* error)
{
    // The extra parentheses are needed: without them C++ would read this line as the declaration
    // of a function named writer.
    SerializedFileWriter writer((SerializedFileWriter::Settings()));
    std::vector<Object*> keepAlive;
    for (const BuiltinResourceRow& row : rows)
        row.add(writer, row.fileID, keepAlive);
    const bool written = writer.WriteToFile(path);
    // Runs after WriteToFile so that the objects are still alive while the file is being written,
    // and runs on failure too, so a failed write leaves none of them behind.
    for (Object* o : keepAlive)
        DestroySingleObject(o);
    if (!written && error != nullptr)
        *error = "cannot write " + path + ": " + strerror(errno);
    return written;
}
