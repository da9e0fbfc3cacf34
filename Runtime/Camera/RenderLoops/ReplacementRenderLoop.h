#pragma once
// The depth pass and the replacement-shader pass of a camera's scene: the
// camera draws its depth texture and its depth-normals texture with them.
// Main thread.
#include <string>

class Shader;
class SharedRendererScene;
struct ShaderPassContext;
struct ShaderReplaceData;

// Every opaque node of the scene's queue with its shadow-caster pass.
void RenderSceneDepthPass(const SharedRendererScene& scene, const ShaderReplaceData& replaceData, bool disableDynamicBatching,
                          ShaderPassContext& passContext);
// Every node drawn with the sub-shader of shader that matches its material's
// value of tag (an empty tag takes the first sub-shader).
void RenderSceneShaderReplacement(const SharedRendererScene& scene, Shader* shader, const std::string& tag, ShaderPassContext& passContext);
