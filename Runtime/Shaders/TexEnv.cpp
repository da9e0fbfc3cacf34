/*
 * Holds the texture bound to one shader property and fills in the parameters the device needs to
 * bind it. The declared dimension is fixed at construction and serves twice: to check assigned
 * textures and to choose the default.
 */
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const char* DimensionName(TextureDimension d)
    {
        switch (d)
        {
            case 2: return "2D";
            case 3: return "3D";
            case 4: return "Cube";
            case 5: return "2DArray";
            case 6: return "Any";
            default: return "None";
        }
    }
}

namespace Prismel
{
TexEnv::TexEnv(const ParserTextureProperty& declaration) : declaredDim(declaration.dimension)
{
    if (!declaration.defaultTextureName.empty())
        defaultName.Init(declaration.defaultTextureName.c_str());
}

void TexEnv::SetTextureInfo(TextureID texture, TextureDimension dimension, const FastPropertyName& propertyName)
{
    // An invalid texture skips the check, as does a property declared to take any dimension. A
    // mismatch is logged, and the assignment below still happens.
    if (texture.IsValid() && declaredDim != kTexDimAny && dimension != declaredDim)
        ErrorStringMsg("Error assigning %s texture to %s texture property '%s': Dimensions must match", DimensionName(dimension),
            DimensionName(declaredDim), propertyName.GetName());
    textureID = texture;
    dim = dimension;
}

void TexEnv::PrepareData(int gpuIndex, int samplerIndex, GfxTextureParam* out) const
{
    out->gpuIndex = gpuIndex;
    out->samplerIndex = samplerIndex;
    // Without a valid texture, the default follows the declared dimension, not the last assigned
    // one.
    out->textureID = textureID.IsValid() ? textureID : builtintex::GetDefaultTexture(declaredDim);
}
}
