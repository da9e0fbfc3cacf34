#pragma once
// The texture bound to one texture property: the texture and its dimension,
// the dimension the shader declared for the property (6 accepts any) and
// the name of the declared default texture (-1 for none), which stands in
// while nothing is bound. 16 bytes, stored inside property sheets.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/FastPropertyName.h"

namespace Prismel
{
struct ParserTextureProperty;

struct TexEnv
{
    enum { kTexDimAny = 6 };

    TextureID textureID;
    TextureDimension dim = 0;
    TextureDimension declaredDim = kTexDimAny;
    FastPropertyName defaultName;

    TexEnv() = default;
    // No texture; the declared dimension and default name of the property.
    explicit TexEnv(const ParserTextureProperty& declaration);

    // Binds a texture. A dimension other than the declared one is reported
    // ("Error assigning ...") and stored all the same.
    void SetTextureInfo(TextureID texture, TextureDimension dimension, const FastPropertyName& propertyName);

    // The 12-byte binding record a device's SetTextures reads; without a
    // bound texture, the built-in default texture of the declared dimension.
    void PrepareData(int gpuIndex, int samplerIndex, GfxTextureParam* out) const;
};
static_assert(sizeof(TexEnv) == 16, "the texture block of a property sheet holds 16 bytes of environment");
}

namespace builtintex
{
    // The environment that answers when no texture of the dimension is set:
    // the built-in default texture of the dimension (Runtime/Graphics/BuiltinTextures.h;
    // texture 0 before they are generated).
    const Prismel::TexEnv& GetDefaultTexEnv(TextureDimension dimension);
    TextureID GetDefaultTexture(TextureDimension dimension);
}
