/*
 * Assembles the source text of the immediate-mode GUI's shaders from one shared vertex stage and a
 * fragment stage built around a colour expression. GUIProgram joins the two stages into a program
 * record, GUIShaderSource wraps that record in shader text with its render state, and
 * AppendBuiltinGUIShaderSources supplies the parts in which the shaders differ. The cut by the
 * clip texture sits in the shared fragment code, so a shader built through GUIProgram gets it
 * without asking.
 */
#include "Tools/korvi-gamefolder/BuiltinGUIShaders.h"
#include <string>
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{
    // Position, colour and first texture coordinate, with the clip texture's
    // coordinate of the vertex's GUI position.
    const char* const kGUIVertexStage =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "attribute vec4 _glesColor;\n"
        "attribute vec4 _glesMultiTexCoord0;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "uniform highp mat4 glstate_matrix_modelview0;\n"
        "uniform highp mat4 korvi_GUIClipTextureMatrix;\n"
        "varying mediump vec4 xlv_COLOR;\n"
        "varying highp vec2 xlv_TEXCOORD0;\n"
        "varying highp vec2 xlv_TEXCOORD1;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_COLOR = _glesColor;\n"
        "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
        "  xlv_TEXCOORD1 = (korvi_GUIClipTextureMatrix * (glstate_matrix_modelview0 * _glesVertex)).xy;\n"
        "}\n"
        "#endif\n";

    // colour is a GLSL expression pasted in as the initial value of c, so it must yield a vec4; it
    // may use the varyings and whatever declarations adds. The clip's alpha is multiplied in
    // afterwards: an alpha of 0.8 under a clip sample of 0 becomes 0, and SrcAlpha blending then
    // leaves the target as it was.
    GpuProgramRecord GUIProgram(const char* declarations, const char* colour)
    {
        // The explicit std::string makes the + signs concatenate; two character pointers cannot be
        // added.
        return MakeGLSLProgramRecord(std::string(kGUIVertexStage) +
                                     "#ifdef FRAGMENT\n"
                                     "precision mediump float;\n"
                                     "varying mediump vec4 xlv_COLOR;\n"
                                     "varying highp vec2 xlv_TEXCOORD0;\n"
                                     "varying highp vec2 xlv_TEXCOORD1;\n"
                                     "uniform sampler2D _GUIClipTexture;\n" +
                                     declarations + "void main() {\n  vec4 c = " + colour +
                                     ";\n  c.a *= texture2D(_GUIClipTexture, xlv_TEXCOORD1).a;\n  gl_FragData[0] = c;\n}\n#endif\n");
    }

    // Pairs PassProgramsText(0) with a list of one program; a second pass would have to change
    // both together.
    BuiltinShaderSource GUIShaderSource(int64_t fileID, const char* resourceName, const char* name, const char* properties, const char* blend,
                               const GpuProgramRecord& program)
    {
        const std::string text = std::string("Shader \"") + name + "\" { Properties { " + properties + " } SubShader { Pass { ZTest Always ZWrite Off Cull Off " +
                                 blend + " " + PassProgramsText(0) + " } } }\n";
        return BuiltinShaderSource{ fileID, resourceName, name, MakeShaderStoredForm(resourceName, text, { program }) };
    }

    // Ends in a newline because GUIProgram puts main directly behind it.
    const char* const kGUIMainTexture = "uniform sampler2D _MainTex;\n";
}

void AppendBuiltinGUIShaderSources(std::vector<BuiltinShaderSource>& sources)
{
    // With the white default, a draw that sets no texture multiplies by one and shows the plain
    // vertex colour.
    const char* const texture = "_MainTex (\"Texture\", 2D) = \"white\" {}";
    sources.push_back(GUIShaderSource(kBuiltinGUIClipShaderFileID, "Internal-GUITextureClip.shader", kBuiltinGUIClipShaderName, texture,
                             "Blend SrcAlpha OneMinusSrcAlpha", GUIProgram(kGUIMainTexture, "texture2D(_MainTex, xlv_TEXCOORD0) * xlv_COLOR")));
    // Colour comes from the vertex alone and the atlas gives just its alpha: a vertex alpha of 0.5
    // on a texel of 0.5 blends at 0.25 before the clip.
    sources.push_back(GUIShaderSource(kBuiltinGUIClipTextShaderFileID, "Internal-GUITextureClipText.shader", kBuiltinGUIClipTextShaderName,
                             "_MainTex (\"Font Texture\", 2D) = \"white\" {}", "Blend SrcAlpha OneMinusSrcAlpha",
                             GUIProgram(kGUIMainTexture, "vec4(xlv_COLOR.rgb, xlv_COLOR.a * texture2D(_MainTex, xlv_TEXCOORD0).a)")));
    // The blit keeps the texture's own alpha out of the blend: only the clip cuts.
    sources.push_back(GUIShaderSource(kBuiltinGUIBlitShaderFileID, "Internal-GUITextureBlit.shader", kBuiltinGUIBlitShaderName, texture,
                             "Blend SrcAlpha OneMinusSrcAlpha",
                             GUIProgram(kGUIMainTexture, "vec4((texture2D(_MainTex, xlv_TEXCOORD0) * xlv_COLOR).rgb, 1.0)")));
}
