#pragma once
// The textures no game ships but shaders and render loops need: white,
// black, a flat normal map, grey, red, a greyscale ramp, the attenuation and
// halo lookups, dither masks, a random-rotation noise, the specular lookup,
// a black cube map and a neutral default per texture dimension. Generated
// after the device exists (GenerateBuiltinTextures), bound to the device's
// built-in texture slots and to the default texture environments, never
// unloaded; only the engine's object clean-up at shutdown destroys them, and
// a later graphics start makes them again. Main thread.
#include <cstdint>
#include "Runtime/Shaders/TexEnv.h"

class Texture;
class Texture2D;
class Texture3D;
class Cubemap;

namespace builtintex
{
    // The built-in slots 0..19 in order of their property numbers.
    enum { kBuiltinSlotCount = 20 };

    // Makes every texture not alive yet (later calls do nothing), then binds them.
    void GenerateBuiltinTextures();
    // A texture being destroyed leaves its slots (its ID too, which the
    // device gives out again); the next generation makes it again.
    void ForgetBuiltinTexture(const Texture* texture);
    // (Re)binds the device's built-in slots, after a device was recreated.
    void ReinitBuiltinTextures();
    bool AreBuiltinTexturesGenerated();

    Texture2D* GetWhiteTexture();
    Texture2D* GetBlackTexture();
    Texture2D* GetDitherMaskTexture2D();
    Texture3D* GetDitherMaskTexture3D();
    Texture2D* GetAttenuationTexture();
    Texture2D* GetHaloTexture();
    Cubemap* GetBlackCube();
    TextureID GetBlackTextureID();
    TextureID GetBlackCubeTextureID();
    // GetDefaultTexture and GetDefaultTexEnv are declared with TexEnv.

    // Texel generators: each gets the texel's coordinates and the texture's
    // size and writes the texel's bytes (8-bit channels, or one 16-bit value).
    typedef void (*Generator2D)(uint8_t* texel, int x, int y, int width, int height);
    typedef void (*Generator3D)(uint8_t* texel, int x, int y, int z, int width, int height, int depth);
    // A cube texel gets its direction (not normalised).
    typedef void (*GeneratorCube)(uint8_t* texel, float dx, float dy, float dz);

    void EmptyNormalMap(uint8_t* texel, int x, int y, int width, int height);
    void White(uint8_t* texel, int x, int y, int width, int height);
    void Black(uint8_t* texel, int x, int y, int width, int height);
    void Red(uint8_t* texel, int x, int y, int width, int height);
    void Gray(uint8_t* texel, int x, int y, int width, int height);
    void GrayscaleRamp(uint8_t* texel, int x, int y, int width, int height);
    void Empty2D(uint8_t* texel, int x, int y, int width, int height);
    void Empty3D(uint8_t* texel, int x, int y, int z, int width, int height, int depth);
    void EmptyCube(uint8_t* texel, float dx, float dy, float dz);
    void BlackCube(uint8_t* texel, float dx, float dy, float dz);
    void HaloTex(uint8_t* texel, int x, int y, int width, int height);
    void RandomRotation(uint8_t* texel, int x, int y, int width, int height);
    void LightAttenuation(uint8_t* texel, int x, int y, int width, int height);
    void LightAttenuation16(uint8_t* texel, int x, int y, int width, int height);
    void NHxRoughness(uint8_t* texel, int x, int y, int width, int height);
    void NHxRoughness16(uint8_t* texel, int x, int y, int width, int height);
    // The value of the specular lookup before it is stored, 0..1.
    float NHxRoughnessValue(int x, int y, int width, int height);

    // The 16 levels of the 4 x 4 dither pattern, level L in rows 4L..4L+3.
    void GenerateDitherMask(uint8_t out[256]);

    void GenerateTexture(uint8_t* data, int width, int height, int bytesPerTexel, Generator2D generator);
    void GenerateCubeTexture(uint8_t* faces[6], int size, int bytesPerTexel, GeneratorCube generator);
    void Generate3DTexture(uint8_t* data, int width, int height, int depth, int bytesPerTexel, Generator3D generator);
    void Generate2DArrayTexture(uint8_t* data, uint32_t sliceSize, int width, int height, int depth, int bytesPerTexel, Generator3D generator);

    Texture2D* BuildTexture(const char* name, int width, int height, int format, Generator2D generator, int colorSpace, bool mipMaps);
    Cubemap* BuildCubeTexture(const char* name, int size, int format, GeneratorCube generator, int colorSpace);
}
