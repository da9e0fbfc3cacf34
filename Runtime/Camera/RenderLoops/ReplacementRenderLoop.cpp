#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"

// The depth and replacement loops join with the effects; until then a
// camera's depth textures are cleared but receive no geometry.
void RenderSceneDepthPass(const SharedRendererScene&, const ShaderReplaceData&, bool, ShaderPassContext&)
{
}

void RenderSceneShaderReplacement(const SharedRendererScene&, Shader*, const std::string&, ShaderPassContext&)
{
}
