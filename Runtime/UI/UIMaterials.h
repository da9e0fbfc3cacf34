#pragma once
// The canvas UI's shared materials, made on first use from the script
// mapper's "UI/Default" and "UI/DefaultETC1" shaders (the engine's default
// shader when the mapper has none) and kept for later calls; made again
// only when the kept one was destroyed. Engine-internal: hidden and never
// saved. Main thread only.
class Material;

namespace UI
{
    Material* GetDefaultUIMaterial();
    // For textures whose alpha lives in a separate texture.
    Material* GetETC1SupportedCanvasMaterial();
}
