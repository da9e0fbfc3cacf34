#pragma once
// The demo's shadows (korvi-gamefolder --shadows, which also writes the lit
// cube and the bodies, whose ground receives): the lit cube casts the Sun's
// hard shadow onto the ground "Ground" through the forward loop's
// screen-space shadow mask.
// - The Sun casts hard shadows (m_Shadows.m_Type 1, the default strength
//   and bias).
// - The one quality level: shadows 1 (hard only), distance kDemoShadowDistance,
//   kDemoShadowCascades cascades and resolution 2 (high: at the demo's
//   1024 x 768 screen a 2048 x 1024 map, one tile per cascade).
// - GraphicsSettings: screen-space shadows (type 3) use the shader
//   "Korvi/DemoScreenSpaceShadows" of the built-in resource file, and every
//   tier enables cascaded shadow maps (the forward loop collects a
//   directional light's map into the mask only then, and then renders the
//   camera's depth texture the mask reads).
// - The lit cube's shader (DemoLitCube.h) gets the pass of light mode
//   "ShadowCaster" below: its depth into the light's map and into the
//   camera's depth texture.
// - The ground's material "DemoGround" takes the shader
//   "Korvi/DemoShadowReceiver" (in the shared assets, listed by the preload
//   data); the ground receives shadows and casts none.
//
// The shaders, GLSL ES 1.00 ("gles ") with ES 3.00 ("gles3 ") programs
// where the map is sampled (a device takes those of its own level):
// - "Korvi/DemoScreenSpaceShadows": one pass (no culling, depth test
//   always, no depth writes) over the forward loop's full-screen quad. It
//   rebuilds each pixel's world position from _CameraDepthTexture and the
//   far-plane ray the quad's normals carry (korvi_CameraToWorld,
//   _ZBufferParams), takes the cascade whose [_LightSplitsNear,
//   _LightSplitsFar) holds its view depth, and writes 1 where lit and
//   _LightShadowData.x (1 - strength) where the map holds something nearer
//   the light: at ES 2.0 by comparing with the depth texture's value (the
//   map is format 1), at ES 3.x through sampler2DShadow (format 3). The
//   second sub-shader, tagged "ShadowmapFilter" = "PCF_5x5", averages the
//   compares of a 5 x 5 texel grid (soft shadows, at ES 3.x only).
// - "Korvi/DemoShadowReceiver": "_MainTex" at the first texture coordinate
//   times "_Color" (the ground's checker from its script), in one pass of
//   light mode "ForwardBase" with no culling; its "SHADOWS_SCREEN" variant
//   samples "_ShadowMapTexture" (the mask) at the pixel's screen position
//   and scales the colour by kDemoShadowedBrightness + (1 -
//   kDemoShadowedBrightness) x mask, so lit pixels keep the colour the
//   variant without shadows writes. Its "ShadowCaster" pass puts the ground
//   into the camera's depth texture.
#include <string>
#include <vector>
#include "Runtime/Graphics/QualitySettings.h"
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"

class GameObject;
class GraphicsSettings;
class Material;
class PreloadData;
class SerializedFileWriter;

const char* const kDemoScreenSpaceShadowsShaderName = "Korvi/DemoScreenSpaceShadows";
const char* const kDemoShadowReceiverShaderName = "Korvi/DemoShadowReceiver";
const float kDemoShadowDistance = 40.0f;
const int kDemoShadowCascades = 2;
const int kDemoShadowResolution = 2;
// The ground's brightness in the shadow, a fraction of its lit colour.
const float kDemoShadowedBrightness = 0.45f;
enum
{
    // In the built-in resource file, past the engine's own rows.
    kDemoScreenSpaceShadowsFileID = 10800,
    // In the shared assets.
    kDemoShadowReceiverShaderLocalID = 140
};

// A pass of light mode "ShadowCaster" whose programs are record recordIndex,
// and that record: the position through glstate_matrix_mvp, pushed away
// from the light by korvi_LightShadowBias.x.
std::string DemoShadowCasterPassText(int recordIndex);
GpuProgramRecord MakeDemoShadowCasterProgramRecord();

// The stored forms of the two shaders above.
ShaderStoredForm MakeDemoScreenSpaceShadowsShader();
ShaderStoredForm MakeDemoShadowReceiverShader();

// The default built-in resource rows and the screen-space shadow shader's.
std::vector<BuiltinResourceRow> DemoShadowsBuiltinResourceRows();
// The quality level's shadows (shadows 1, distance, cascades, resolution).
void SetDemoShadowsQuality(QualitySettings::QualitySetting& level);
// Screen-space shadows from the built-in resource file (resourcesFileIndex
// in managerWriter, the file holding graphics) and cascades on every tier.
void SetDemoShadowsGraphics(GraphicsSettings& graphics, SerializedFileWriter& managerWriter, int resourcesFileIndex);
// Adds the receiver's shader to the shared assets and draws groundMaterial with it.
void AddDemoShadowReceiver(SerializedFileWriter& shared, PreloadData& preload, Material& groundMaterial);
// The Sun's light casts hard shadows; the ground's renderer receives them and casts none.
void SetDemoShadowsLights(GameObject& sun, GameObject& ground);
