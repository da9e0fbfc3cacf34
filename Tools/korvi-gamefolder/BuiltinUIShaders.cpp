/*
 * Appends one shader, as shader text plus a GLSL program in stored form, to the caller's list of
 * built-in sources. The text holds the render states and refers to the program by its place in a
 * record list, while the program itself sits in a single string that covers both stages.
 */
#include "Tools/korvi-gamefolder/BuiltinUIShaders.h"
#include <string>
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

namespace
{
    // One string serves both stages, each picked by its define. The add comes before the multiply:
    // an alpha-only sample (0, 0, 0, 0.5) plus (1, 1, 1, 0) gives (1, 1, 1, 0.5), which the vertex
    // colour then tints.
    const char* const kUIDefaultProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "attribute vec4 _glesColor;\n"
        "attribute vec4 _glesMultiTexCoord0;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "varying lowp vec4 xlv_COLOR;\n"
        "varying highp vec2 xlv_TEXCOORD0;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        "  xlv_COLOR = _glesColor;\n"
        "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
        "}\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "uniform sampler2D _MainTex;\n"
        "uniform lowp vec4 _TextureSampleAdd;\n"
        "varying lowp vec4 xlv_COLOR;\n"
        "varying highp vec2 xlv_TEXCOORD0;\n"
        "void main() { gl_FragData[0] = (texture2D(_MainTex, xlv_TEXCOORD0) + _TextureSampleAdd) * xlv_COLOR; }\n"
        "#endif\n";
}

void AppendBuiltinUIShaderSources(std::vector<BuiltinShaderSource>& sources)
{
    // The 0 given to PassProgramsText refers to the first entry of the record list passed below.
    const std::string text = std::string("Shader \"") + kBuiltinUIDefaultShaderName +
                             "\" { Properties { _MainTex (\"Sprite Texture\", 2D) = \"white\" {} _Color (\"Tint\", Color) = (1,1,1,1) } "
                             "SubShader { Tags { \"Queue\" = \"Transparent\" } Pass { Cull Off ZWrite Off ZTest [korvi_GUIZTestMode] "
                             "Blend SrcAlpha OneMinusSrcAlpha " +
                             PassProgramsText(0) + " } } }\n";
    sources.push_back(BuiltinShaderSource{ kBuiltinUIDefaultShaderFileID, "UI-Default.shader", kBuiltinUIDefaultShaderName,
                                           MakeShaderStoredForm("UI-Default", text, { MakeGLSLProgramRecord(kUIDefaultProgram) }) });
}
