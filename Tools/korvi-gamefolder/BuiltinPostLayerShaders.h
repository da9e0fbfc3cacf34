#pragma once
// The post layers' built-in shaders, written into the built-in resource file
// beside the others (BuiltinResourcesWriter.h) and named by the shader table;
// each one sub-shader of one pass whose programs are GLSL ES 1.00:
//   - "Hidden/Internal-GUITexture": _MainTex (its _MainTex_ST applied) times
//     the vertex colour times 2, so a GUI texture's default grey (0.5) shows
//     the texture as it is; blended by its alpha over what is there, no
//     depth test or writes, both faces (screen-space GUI draws downwards);
//   - "Hidden/Internal-Halo": the vertex colour times 1 − 4d², d the
//     distance of the texture coordinate from the disc's centre (0.5, 0.5),
//     0 beyond the rim: the full colour at the centre, nothing at the rim;
//     added to what is there (Blend One One), depth tested, no depth writes,
//     both faces;
//   - "Hidden/Internal-Flare": _FlareTexture's colour times its alpha times
//     the vertex colour, added, no depth test or writes, both faces (flare
//     quads are built mirrored).
// The game-folder writer puts the halo and flare shaders into the graphics
// settings' light-halo and lens-flare slots.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"

struct BuiltinShaderSource;
class GraphicsSettings;
class Shader;

const char* const kBuiltinGUITextureShaderName = "Hidden/Internal-GUITexture";
const char* const kBuiltinHaloShaderName = "Hidden/Internal-Halo";
const char* const kBuiltinFlareShaderName = "Hidden/Internal-Flare";
const char* const kBuiltinTextShaderName = "GUI/Text Shader";

// The three shaders' sources, appended in the order above.
void AppendBuiltinPostLayerShaderSources(std::vector<BuiltinShaderSource>& sources);
// The built-in text shader ("Font.shader"): vertex colour times the atlas's alpha, blended.
BuiltinShaderSource BuiltinTextShaderSource(int64_t fileID);
// Names shader in the graphics settings' slot of the built-in shader
// shaderName: the halo's or the flare's; any other name changes nothing.
void SetBuiltinPostLayerShaderSetting(GraphicsSettings& settings, const char* shaderName, PPtr<Shader> shader);
