/*
 * Sets up the demo's hard shadows across the files a build consists of: shader text, quality
 * level, graphics settings, ground material and scene lights. The caster pass fills the light's
 * map and the camera's depth texture, the screen-space shader turns both into a mask, and the
 * receiver shader darkens the ground by that mask. The setters are independent calls that change
 * objects owned by the caller. They work together only if the built-in resource file is written
 * from the rows given here, because the graphics settings refer to the mask shader by its
 * identifier in that file.
 */
#include "Tools/korvi-gamefolder/DemoShadows.h"
#include <string>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/PreloadManager/PreloadData.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include "Tools/BuildWriter/ShaderWriter.h"

namespace
{
    // Instance IDs no object has, standing for the shaders while the files are written.
    const int kReceiverShaderPlaceholderID = -3000140;
    // Mapped in the writer of the file holding the graphics settings; the receiver's ID above is
    // mapped in the shared assets' writer.
    const int kScreenSpaceShadowsPlaceholderID = -3000142;

    // The bias is multiplied by w so that it survives the perspective divide unchanged: with a
    // bias of 0.01 and w = 4, z grows by 0.04, which is 0.01 after the division. The colour
    // written is irrelevant, as the pass is drawn for its depth.
    const char* const kCasterProgram =
        "#ifdef VERTEX\n"
        "attribute vec4 _glesVertex;\n"
        "uniform highp mat4 glstate_matrix_mvp;\n"
        "uniform highp vec4 korvi_LightShadowBias;\n"
        "void main() {\n"
        "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
        // Away from the light in clip space (0 in the camera's depth pass).
        "  gl_Position.z += korvi_LightShadowBias.x * gl_Position.w;\n"
        "}\n"
        "#endif\n"
        "#ifdef FRAGMENT\n"
        "void main() { gl_FragData[0] = vec4(0.0); }\n"
        "#endif\n";

    // The mask of one pixel of the forward loop's full-screen quad, whose
    // normals carry the camera-space point on the far plane behind it.
    std::string ScreenSpaceShadowsProgram(bool es3, bool pcf)
    {
        const std::string in = es3 ? "in" : "attribute", out = es3 ? "out" : "varying", fragmentIn = es3 ? "in" : "varying";
        const std::string depth = es3 ? "texture" : "texture2D";
        // One compare: 1 where the receiver is not behind what the map holds.
        const std::string compare = es3 ? "texture(_ShadowMapTexture, c)" : "(c.z <= texture2D(_ShadowMapTexture, c.xy).r ? 1.0 : 0.0)";
        // A pixel outside every split gets a coord of all zeros. Its depth of 0 is not behind
        // anything a map can hold, so the compare yields 1 and the pixel stays lit without a
        // special case.
        std::string shadow = "  float shadow = Compare(coord.xyz);\n";
        // Replaces the single compare by 25, at offsets of -2 to 2 texels in x and y with the
        // depth unchanged. If 10 of them pass, shadow is 10 / 25 = 0.4. The divisor has to follow
        // the loop bounds.
        if (pcf)
            shadow = "  float shadow = 0.0;\n"
                     "  for (int y = -2; y <= 2; y++)\n"
                     "    for (int x = -2; x <= 2; x++)\n"
                     "      shadow += Compare(coord.xyz + vec3(float(x), float(y), 0.0) * vec3(_ShadowMapTexture_TexelSize.xy, 0.0));\n"
                     "  shadow /= 25.0;\n";
        // The divisor turns the stored depth into far distance over view depth: for near 1 and far
        // 100 it is -99 * d + 100, so d = 1 leaves the ray on the far plane and d = 0 shortens it
        // to a hundredth, the near plane. Split ranges exclude their far end, so a depth on the
        // border of two adjoining cascades selects one, not the sum of both. coord is used without
        // dividing by w, which suits a directional light's orthographic projection. The final max
        // keeps a shadowed pixel from going below _LightShadowData.x.
        return std::string(es3 ? "#version 300 es\n" : "") +
               "#ifdef VERTEX\n" + in + " highp vec4 _glesVertex;\n" + in + " highp vec3 _glesNormal;\n" + in + " highp vec4 _glesMultiTexCoord0;\n"
               "uniform highp mat4 glstate_matrix_mvp;\n" +
               out + " highp vec2 xlv_TEXCOORD0;\n" + out + " highp vec3 xlv_RAY;\n"
               "void main() {\n"
               "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
               "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
               "  xlv_RAY = _glesNormal;\n"
               "}\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "precision highp float;\n"
               "uniform highp sampler2D _CameraDepthTexture;\n"
               "uniform highp " + (es3 ? "sampler2DShadow" : "sampler2D") + " _ShadowMapTexture;\n"
               "uniform highp vec4 _ShadowMapTexture_TexelSize;\n"
               "uniform highp vec4 _ZBufferParams;\n"
               "uniform highp mat4 korvi_CameraToWorld;\n"
               "uniform highp mat4 korvi_WorldToShadow[4];\n"
               "uniform highp vec4 _LightSplitsNear;\n"
               "uniform highp vec4 _LightSplitsFar;\n"
               "uniform highp vec4 _LightShadowData;\n" +
               fragmentIn + " highp vec2 xlv_TEXCOORD0;\n" + fragmentIn + " highp vec3 xlv_RAY;\n" +
               (es3 ? "layout(location = 0) out mediump vec4 fragColor;\n" : "") +
               "float Compare(vec3 c) { return " + compare + "; }\n"
               "void main() {\n"
               "  float d = " + depth + "(_CameraDepthTexture, xlv_TEXCOORD0).r;\n"
               // The view depth over the far distance, then the point itself.
               "  vec3 view = xlv_RAY / (_ZBufferParams.x * d + _ZBufferParams.y);\n"
               "  vec4 world = korvi_CameraToWorld * vec4(view, 1.0);\n"
               // The cascade whose split range holds the view depth; none past the shadow distance (lit).
               "  vec4 inSplit = vec4(greaterThanEqual(vec4(view.z), _LightSplitsNear)) * vec4(lessThan(vec4(view.z), _LightSplitsFar));\n"
               "  vec4 coord = (korvi_WorldToShadow[0] * world) * inSplit.x + (korvi_WorldToShadow[1] * world) * inSplit.y +\n"
               "               (korvi_WorldToShadow[2] * world) * inSplit.z + (korvi_WorldToShadow[3] * world) * inSplit.w;\n" +
               shadow +
               "  " + (es3 ? "fragColor" : "gl_FragData[0]") + " = vec4(max(shadow, _LightShadowData.x));\n"
               "}\n"
               "#endif\n";
    }

    std::string ScreenSpaceShadowsShaderText()
    {
        // The quad must cover each pixel whatever depth is already there, and must leave that
        // depth alone. The index pairs below refer to the records in
        // MakeDemoScreenSpaceShadowsShader: 0 and 1 are the single compare, 2 and 3 the 5 x 5
        // filter.
        const std::string state = "Cull Off ZWrite Off ZTest Always ";
        return std::string("Shader \"") + kDemoScreenSpaceShadowsShaderName + "\" { "
               "SubShader { Pass { " + state + PassProgramsTextForLevels({{0, 1}}) + " } } "
               "SubShader { Tags { \"ShadowmapFilter\"=\"PCF_5x5\" } Pass { " + state + PassProgramsTextForLevels({{2, 3}}) + " } } }\n";
    }

    // The ground's colour; with the mask, scaled by it.
    std::string ReceiverProgram(bool withMask)
    {
        // Becomes the text 0.450000, a float literal, which mix needs because GLSL ES does not
        // convert integers implicitly. The factor is then 0.45 for a mask of 0, 0.725 for 0.5 and
        // 1 for a mask of 1.
        const std::string brightness = std::to_string(kDemoShadowedBrightness);
        // The clip position is passed on undivided and divided by w per pixel, since dividing in
        // the vertex stage would interpolate wrongly under perspective. Scaling by 0.5 and adding
        // 0.5 takes -1..1 to the mask's 0..1. Only rgb is scaled, so alpha stays as it was.
        return std::string("#ifdef VERTEX\n"
                           "attribute vec4 _glesVertex;\n"
                           "attribute vec4 _glesMultiTexCoord0;\n"
                           "uniform highp mat4 glstate_matrix_mvp;\n"
                           "varying highp vec2 xlv_TEXCOORD0;\n"
                           "varying highp vec4 xlv_SCREEN;\n"
                           "void main() {\n"
                           "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
                           "  xlv_TEXCOORD0 = _glesMultiTexCoord0.xy;\n"
                           "  xlv_SCREEN = gl_Position;\n"
                           "}\n"
                           "#endif\n"
                           "#ifdef FRAGMENT\n"
                           "uniform sampler2D _MainTex;\n"
                           "uniform sampler2D _ShadowMapTexture;\n"
                           "uniform lowp vec4 _Color;\n"
                           "varying highp vec2 xlv_TEXCOORD0;\n"
                           "varying highp vec4 xlv_SCREEN;\n"
                           "void main() {\n"
                           "  lowp vec4 c = texture2D(_MainTex, xlv_TEXCOORD0) * _Color;\n") +
               (withMask ? "  highp vec2 screen = xlv_SCREEN.xy / xlv_SCREEN.w * 0.5 + 0.5;\n"
                           "  c.rgb *= mix(" + brightness + ", 1.0, texture2D(_ShadowMapTexture, screen).r);\n"
                         : std::string()) +
               "  gl_FragData[0] = c;\n"
               "}\n"
               "#endif\n";
    }
}

ShaderStoredForm MakeDemoScreenSpaceShadowsShader()
{
    // The order is ES 1.00 then ES 3.00, first without and then with the filter, to match the
    // index pairs in the shader text.
    return MakeShaderStoredForm(kDemoScreenSpaceShadowsShaderName, ScreenSpaceShadowsShaderText(),
                                {MakeGLSLProgramRecord(ScreenSpaceShadowsProgram(false, false)), MakeGLSLProgramRecord(ScreenSpaceShadowsProgram(true, false)),
                                 MakeGLSLProgramRecord(ScreenSpaceShadowsProgram(false, true)), MakeGLSLProgramRecord(ScreenSpaceShadowsProgram(true, true))});
}

ShaderStoredForm MakeDemoShadowReceiverShader()
{
    GpuProgramRecord masked = MakeGLSLProgramRecord(ReceiverProgram(true));
    // The keyword sets this record apart from the plain one, which carries none and serves when
    // screen-space shadows are off.
    masked.keywords = {"SHADOWS_SCREEN"};
    // GLSL ES 1.00 at both levels: the pass samples no map itself.
    const std::string variants = PassProgramsTextForLevels({{0, 0}, {1, 1}});
    // The caster pass is given index 2, so its record has to stay third in the list below, after
    // the plain and the masked program.
    const std::string text = std::string("Shader \"") + kDemoShadowReceiverShaderName +
                             "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} _Color (\"Color\", Color) = (1,1,1,1) } SubShader { "
                             "Pass { Tags { \"LightMode\"=\"ForwardBase\" } Cull Off " + variants + " } " +
                             DemoShadowCasterPassText(2) + " } }\n";
    return MakeShaderStoredForm(kDemoShadowReceiverShaderName, text,
                                {MakeGLSLProgramRecord(ReceiverProgram(false)), masked, MakeDemoShadowCasterProgramRecord()});
}

std::string DemoShadowCasterPassText(int recordIndex)
{
    // The same record serves both levels, as the caster samples no texture. The index counts in
    // the caller's own list, so whoever embeds this pass must also put the record from
    // MakeDemoShadowCasterProgramRecord at that place.
    return "Pass { Tags { \"LightMode\"=\"ShadowCaster\" } Cull Back " + PassProgramsTextForLevels({{recordIndex, recordIndex}}) + " }";
}

GpuProgramRecord MakeDemoShadowCasterProgramRecord()
{
    return MakeGLSLProgramRecord(kCasterProgram);
}

std::vector<BuiltinResourceRow> DemoShadowsBuiltinResourceRows()
{
    std::vector<BuiltinResourceRow> rows = DefaultBuiltinResourceRows();
    // The row's identifier is handed back to the callback as id, so the shader is stored under the
    // same number that SetDemoShadowsGraphics refers to. The form is built only when the callback
    // runs.
    rows.push_back({kDemoScreenSpaceShadowsFileID,
                    [](SerializedFileWriter& writer, int64_t id, std::vector<Object*>&) { AddShaderObject(writer, id, MakeDemoScreenSpaceShadowsShader()); }});
    return rows;
}

void SetDemoShadowsQuality(QualitySettings::QualitySetting& level)
{
    // Hard shadows here agree with the type SetDemoShadowsLights gives the Sun.
    level.shadows = QualitySettings::kShadowsHardOnly;
    level.shadowDistance = kDemoShadowDistance;
    level.shadowCascades = kDemoShadowCascades;
    level.shadowResolution = kDemoShadowResolution;
}

void SetDemoShadowsGraphics(GraphicsSettings& graphics, SerializedFileWriter& managerWriter, int resourcesFileIndex)
{
    // resourcesFileIndex has to come from this same writer, as the mapping pairs it with an
    // identifier inside that file.
    managerWriter.MapReference(kScreenSpaceShadowsPlaceholderID, resourcesFileIndex, kDemoScreenSpaceShadowsFileID);
    BuiltinShaderSettings& screenSpace = graphics.GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
    screenSpace.m_Mode = kBuiltinShaderModeDefault;
    screenSpace.m_Shader = PPtr<Shader>(kScreenSpaceShadowsPlaceholderID);
    // Setting each tier keeps the mask from depending on which tier a device runs at.
    for (int tier = 0; tier < GraphicsSettings::kTierCount; tier++)
        graphics.GetTierSettings(tier).useCascadedShadowMaps = true;
}

void AddDemoShadowReceiver(SerializedFileWriter& shared, PreloadData& preload, Material& groundMaterial)
{
    // The material can name the shader only through the placeholder, which this writer alone
    // resolves, so groundMaterial has to be written to the same shared file.
    AddShaderObject(shared, kDemoShadowReceiverShaderLocalID, MakeDemoShadowReceiverShader());
    shared.MapReference(kReceiverShaderPlaceholderID, 0, kDemoShadowReceiverShaderLocalID);
    preload.m_Assets.push_back(PPtr<Object>(kReceiverShaderPlaceholderID));
    groundMaterial.SetShaderReference(PPtr<Shader>(kReceiverShaderPlaceholderID));
}

void SetDemoShadowsLights(GameObject& sun, GameObject& ground)
{
    // The component is used without a null check, so sun must carry a Light; likewise ground must
    // carry a Renderer below.
    sun.QueryComponent<Light>()->SetShadowType(kShadowHard);
    Renderer& renderer = *ground.QueryComponent<Renderer>();
    // This keeps the ground out of the light's map only. It still has to reach the camera's depth
    // texture, or the mask would be computed for whatever lies behind the ground.
    renderer.SetCastShadows(kShadowCastingOff);
    renderer.SetReceiveShadows(true);
}
