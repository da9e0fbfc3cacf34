/*
 * Builds the shaders for GUI textures, halos, flares and text from one common vertex stage and a
 * fragment stage that is a single colour expression. PostLayerProgram joins the stages,
 * PostLayerShaderText writes the shader text around them, and Source packs both under a file
 * identifier. The first three are appended as a group, while the text shader is returned alone
 * under an identifier its caller picks. SetBuiltinPostLayerShaderSetting matches a shader to its
 * graphics setting by name.
 */
#include "Tools/korvi-gamefolder/BuiltinPostLayerShaders.h"
#include <cstring>
#include <string>
#include "Runtime/Camera/GraphicsSettings.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{

    // Position, colour and first texture coordinate, the post layers' vertex.
    const char* const kPostLayerVertexStage =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "attribute vec4 _glesColor;\n"
        "attribute vec4 _glesMultiTexCoord0;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "varying mediump vec4 xlv_COLOR;\n"
        "varying highp vec2 xlv_TEXCOORD0;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_COLOR = _glesColor;\n"
        "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
        "}\n"
        "#endif\n";

    // colour is the whole of main, so it must be a vec4 expression. declarations may be empty, as
    // for the halo.
    std::string FragmentStage(const char* declarations, const char* colour)
    {
        return std::string("#ifdef FRAGMENT\n"
                           "precision mediump float;\n"
                           "varying mediump vec4 xlv_COLOR;\n"
                           "varying highp vec2 xlv_TEXCOORD0;\n") +
               declarations + "void main() { gl_FragData[0] = " + colour + "; }\n#endif\n";
    }

    GpuProgramRecord PostLayerProgram(const char* declarations, const char* colour)
    {
        return MakeGLSLProgramRecord(std::string(kPostLayerVertexStage) + FragmentStage(declarations, colour));
    }

    // state holds all of the pass's render state: a command left out, such as ZTest for the halo
    // and the text, falls back to its default, which tests against depth.
    std::string PostLayerShaderText(const char* name, const char* properties, const char* state)
    {
        return std::string("Shader \"") + name + "\" { Properties { " + properties + " } SubShader { Pass { " + state + " " + PassProgramsText(0) +
               " } } }\n";
    }

    BuiltinShaderSource Source(int64_t fileID, const char* resourceName, const char* name, const char* properties, const char* state,
                               const GpuProgramRecord& program)
    {
        return BuiltinShaderSource{ fileID, resourceName, name, MakeShaderStoredForm(resourceName, PostLayerShaderText(name, properties, state), { program }) };
    }
}

void AppendBuiltinPostLayerShaderSources(std::vector<BuiltinShaderSource>& sources)
{
    // The factor 2.0 makes a vertex colour of 0.5 neutral, 0.5 * 2 = 1, and leaves room to
    // brighten above that. _MainTex_ST scales the coordinate by xy and shifts it by zw.
    sources.push_back(Source(kBuiltinGUITextureShaderFileID, "Internal-GUITexture.shader", kBuiltinGUITextureShaderName,
                             "_MainTex (\"Texture\", 2D) = \"white\" {}", "ZTest Always ZWrite Off Cull Off Blend SrcAlpha OneMinusSrcAlpha",
                             PostLayerProgram("uniform sampler2D _MainTex;\nuniform highp vec4 _MainTex_ST;\n",
                                              "texture2D(_MainTex, xlv_TEXCOORD0 * _MainTex_ST.xy + _MainTex_ST.zw) * xlv_COLOR * 2.0")));
    // The glow is computed, not sampled: 1 at the centre, 0.75 halfway to the side (1 - 4 *
    // 0.0625) and 0 at the middle of a side (1 - 4 * 0.25). A corner would give -1, which the
    // clamp turns to 0 so that additive blending never darkens.
    sources.push_back(Source(kBuiltinHaloShaderFileID, "Internal-Halo.shader", kBuiltinHaloShaderName, "", "ZWrite Off Cull Off Blend One One",
                             PostLayerProgram("", "xlv_COLOR * clamp(1.0 - 4.0 * dot(xlv_TEXCOORD0 - 0.5, xlv_TEXCOORD0 - 0.5), 0.0, 1.0)")));
    // The flare's texture is no material property: the flare manager sets it
    // on the pass context per run of flares, and a material default would
    // hide it.
    sources.push_back(Source(kBuiltinFlareShaderFileID, "Internal-Flare.shader", kBuiltinFlareShaderName, "",
                             "ZTest Always ZWrite Off Cull Off Blend One One",
                             PostLayerProgram("uniform sampler2D _FlareTexture;\n",
                                              "vec4(texture2D(_FlareTexture, xlv_TEXCOORD0).rgb * texture2D(_FlareTexture, xlv_TEXCOORD0).a, 1.0) * xlv_COLOR")));
}

// Unlike the GUI's text shader it takes no clip texture and leaves the depth test on, so nearer
// geometry can hide the text.
BuiltinShaderSource BuiltinTextShaderSource(int64_t fileID)
{
    // The glyph atlas is Alpha8: its alpha is the coverage, the vertex colour the text's.
    return Source(fileID, "Font.shader", kBuiltinTextShaderName, "_MainTex (\"Font Texture\", 2D) = \"white\" {}",
                  "ZWrite Off Cull Off Blend SrcAlpha OneMinusSrcAlpha",
                  PostLayerProgram("uniform sampler2D _MainTex;\n", "vec4(xlv_COLOR.rgb, xlv_COLOR.a * texture2D(_MainTex, xlv_TEXCOORD0).a)"));
}

// Other names change nothing, so it can be called with a shader that has no setting here, such as
// the GUI texture's.
void SetBuiltinPostLayerShaderSetting(GraphicsSettings& settings, const char* shaderName, PPtr<Shader> shader)
{
    // Compares the text, since the caller's pointer need not be the constant's own.
    if (std::strcmp(shaderName, kBuiltinHaloShaderName) == 0)
        settings.GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader = shader;
    else if (std::strcmp(shaderName, kBuiltinFlareShaderName) == 0)
        settings.GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader = shader;
}
