/*
 * Fills small textures from per-texel generator functions and publishes their IDs in the graphics
 * device's built-in shader slots. GenerateBuiltinTextures makes each empty slot of one shared
 * state: a build function creates the texture object and runs a generator over its texels, sampler
 * settings are adjusted, the pixels are uploaded, and ReinitBuiltinTextures copies IDs and
 * dimensions to the device. When a texture goes away, ForgetBuiltinTexture empties its slot and
 * clears the generated flag, so the next generation makes just what is missing. Until a slot is
 * filled its getter returns null, and lookups by ID give an empty ID.
 */
#include "Runtime/Graphics/BuiltinTextures.h"
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/LightAttenuation.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture2DArray.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace builtintex
{
namespace
{
    // Made from code, never saved, never unloaded, not shown.
    const int kBuiltinHideFlags = 61;
    const float kPi = 3.14159265358979323846f;

    // floor of a negative value is truncation of (v - 0.99999994).
    int FloorfToInt(float v) { return v >= 0.0f ? int(v) : int(v - 0.99999994f); }
    // Rounds to nearest by adding a half before the floor, then clamps: 0.5 gives floor(128.0) =
    // 128, and 1.2 gives 306, held at 255.
    uint8_t ToByte(float v) { return uint8_t(std::min(std::max(FloorfToInt(0.5f + v * 255.0f), 0), 255)); }
    uint16_t ToWord(float v) { return uint16_t(std::min(std::max(FloorfToInt(0.5f + v * 65535.0f), 0), 65535)); }
    void Put(uint8_t* t, uint8_t a, uint8_t b, uint8_t c, uint8_t d) { t[0] = a; t[1] = b; t[2] = c; t[3] = d; }
    // Copied with memcpy because the texel pointer is a byte pointer; the word lands in the
    // machine's own byte order.
    void PutWord(uint8_t* t, uint16_t v) { memcpy(t, &v, 2); }

    // One generator for the whole run, seeded at start-up with 0 (words 0, 1,
    // 0x6C078966, 0x714ACB3F), so the noise is the same every run.
    Rand& RotationRandom()
    {
        static Rand s_Rand(0);
        return s_Rand;
    }

    // Ranks of the 16 cells of a 4 x 4 tile. Half the cells carry the distinct ranks 0 to 7; the
    // rest carry 9, which is above every level GenerateDitherMask compares with, so they are set
    // only in the inverted levels.
    const uint8_t kDitherPattern[16] = { 0, 9, 3, 9, 9, 4, 9, 7, 2, 9, 1, 9, 9, 6, 9, 5 };

    // A null pointer means the texture has yet to be made, was forgotten, or is of a kind the
    // device does not support. The flag only short-cuts generation; the pointers decide what gets
    // made.
    struct Builtins
    {
        bool generated = false;
        Texture2D* normalMap = nullptr;
        Texture2D* white = nullptr;
        Texture2D* black = nullptr;
        Texture2D* randomRotation = nullptr;
        Texture2D* red = nullptr;
        Texture2D* grey = nullptr;
        Texture2D* grayscaleRamp = nullptr;
        Texture2D* halo = nullptr;
        Texture2D* attenuation = nullptr;
        Cubemap* blackCube = nullptr;
        Texture2D* default2D = nullptr;
        Texture3D* default3D = nullptr;
        Texture2DArray* default2DArray = nullptr;
        Cubemap* defaultCube = nullptr;
        Texture2D* ditherMask2D = nullptr;
        Texture3D* ditherMask3D = nullptr;
        Texture2D* nhxRoughness = nullptr;
    };
    Builtins& State()
    {
        // A function-local static, so it is ready whenever the first caller arrives, even during
        // static initialisation.
        static Builtins s_Builtins;
        return s_Builtins;
    }

    template<class T>
    T* MakeFromCode(const char* name)
    {
        T* t = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        t->Reset();
        t->SetHideFlags(kBuiltinHideFlags);
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        t->SetName(name);
        return t;
    }

    // Bytes per texel of the generators' formats.
    int TexelBytes(int format) { return format == kTexFormatAlpha16 ? 2 : format == kTexFormatAlpha8 ? 1 : 4; }

    // When InitTexture fails the texture is still returned, unfilled and not null, so its slot
    // counts as made and is not retried. The upload is left to the caller, which may change
    // sampler settings first.
    Texture3D* Build3D(const char* name, int w, int h, int d, int format, Generator3D generator, int colorSpace)
    {
        Texture3D* t = MakeFromCode<Texture3D>(name);
        if (!t->InitTexture(w, h, d, format, false))
            return t;
        t->SetStoredColorSpaceNoDirtyNoApply(static_cast<TextureColorSpace>(colorSpace));
        Generate3DTexture(t->GetData(), w, h, d, TexelBytes(format), generator);
        return t;
    }

    // The 4 x 64 texture stacks the 16 dither levels, four rows each. Texel (2, 9) reads byte 9 *
    // 4 + 2 = 38, which is level 2, cell 6. The mask is computed once, on first use.
    void DitherTexel(uint8_t* texel, int x, int y, int, int)
    {
        static const struct Mask
        {
            uint8_t bytes[256];
            Mask() { GenerateDitherMask(bytes); }
        } s_Mask;
        texel[0] = s_Mask.bytes[y * 4 + x];
    }
    // The same bytes with the level as depth: (x 2, y 1, z 2) becomes row 2 * 4 + 1 = 9 of the
    // stacked layout.
    void DitherTexel3D(uint8_t* texel, int x, int y, int z, int, int, int) { DitherTexel(texel, x, z * 4 + y, 4, 64); }

    TextureID IDOf(const Texture* t) { return t != nullptr ? t->GetTextureID() : TextureID(); }
    TextureDimension DimOf(const Texture* t) { return t != nullptr ? t->GetDimension() : 0; }
}

// Red, green and alpha all hold 127, which unpacks to 127 / 255 * 2 - 1, about -0.004, and blue
// unpacks to 1. A shader that takes x from alpha instead of red therefore gets the same flat
// normal.
void EmptyNormalMap(uint8_t* t, int, int, int, int) { Put(t, 127, 127, 255, 127); }
void White(uint8_t* t, int, int, int, int) { Put(t, 255, 255, 255, 255); }
void Black(uint8_t* t, int, int, int, int) { Put(t, 0, 0, 0, 0); }
void Red(uint8_t* t, int, int, int, int) { Put(t, 255, 0, 0, 0); }
void Gray(uint8_t* t, int, int, int, int) { Put(t, 127, 127, 127, 127); }
// The column number is the value, so this needs a width of at most 256; a wider texture would wrap
// back to 0.
void GrayscaleRamp(uint8_t* t, int x, int, int, int) { Put(t, uint8_t(x), uint8_t(x), uint8_t(x), uint8_t(x)); }
void Empty2D(uint8_t* t, int, int, int, int) { Put(t, 128, 128, 128, 128); }
void Empty3D(uint8_t* t, int, int, int, int, int, int) { Put(t, 128, 128, 128, 128); }
void EmptyCube(uint8_t* t, float, float, float) { Put(t, 128, 128, 128, 128); }
void BlackCube(uint8_t* t, float, float, float) { Put(t, 0, 0, 0, 0); }

// Writes one byte, so it fits only an 8-bit format. Distances run from the centre to texel
// centres: at width 64, columns 31 and 32 lie at -1/64 and +1/64, which keeps the spot symmetric.
// Brightness is 1 minus the squared distance, and the min holds the corners, where that sum
// exceeds 1, at 0.
void HaloTex(uint8_t* t, int x, int y, int width, int height)
{
    const int hw = width / 2, hh = height / 2;
    const float dx = (x - hw + 0.5f) / hw;
    const float dy = (y - hh + 0.5f) / hh;
    t[0] = ToByte(1.0f - std::min(dx * dx + dy * dy, 1.0f));
}

// Stores the rotation matrix (c, -s; s, c) with each entry moved from -1..1 to 0..1; a quarter
// turn gives about (0.5, 0, 1, 0.5). The position is ignored, so the noise depends on the order of
// the calls as well as on the seed.
void RandomRotation(uint8_t* t, int, int, int, int)
{
    const float angle = RotationRandom().GetFloat() * 2.0f * kPi;
    const float s = std::sin(angle), c = std::cos(angle);
    Put(t, NormalizedToByte(0.5f + c * 0.5f), NormalizedToByte(0.5f - s * 0.5f), NormalizedToByte(0.5f + s * 0.5f),
        NormalizedToByte(0.5f + c * 0.5f));
}

// Dividing by width, not width - 1, samples from 0 up to just short of 1: the last of 1024 columns
// is 1023 / 1024.
void LightAttenuation(uint8_t* t, int x, int, int width, int)
{
    t[0] = ToByte(LightAttenuateNormalized(float(x) / float(width)));
}

// The two-byte twin of LightAttenuation; it must be paired with a 16-bit format, or each write
// would spill into the next texel.
void LightAttenuation16(uint8_t* t, int x, int, int width, int)
{
    PutWord(t, ToWord(LightAttenuateNormalized(float(x) / float(width))));
}

// One texel of a specular lookup table. Columns are the fourth power of nh, so the fourth root
// recovers it and most columns fall near nh = 1, where the highlight changes fastest. Rows are r,
// which stays below 1: row 63 of 64 gives 63 / 63.5.
float NHxRoughnessValue(int x, int y, int width, int height)
{
    const float nh = std::pow(float(x) / float(width - 1), 0.25f);
    const float r = float(y) / (float(height) - 0.5f);
    // The logarithm's argument runs from 0.998 at r = 0 down towards 0.03, so the logarithm is
    // never 0 and the division holds. The result is negative, but squaring it for n removes the
    // sign.
    const float l = 10.0f / std::log2((1.0f - r) * 0.968f + 0.03f);
    const float n = l * l / 4.0f;
    const float spec = std::pow(nh, n) * ((n + 2.0f) / (2.0f * kPi)) / 445.72195f;
    float v;
    // Clamps to 0..1 and applies the sRGB encoding curve, linear up to 0.0031308 and a power above
    // it. Encoding before the value is quantised leaves more steps for dim highlights. The clamp
    // is needed: at r = 0 and nh = 1, n is about 3 million and spec about 1070.
    if (spec <= 0.0f)
        v = 0.0f;
    else if (spec > 1.0f)
        v = 1.0f;
    else if (spec <= 0.0031308f)
        v = spec * 12.92f;
    else if (spec < 1.0f)
        v = 1.055f * std::pow(spec, 1.0f / 2.4f) - 0.055f;
    else
        v = 1.0f;
    // Fades the last column out over the lowest r values. With 64 rows this touches rows 0 to 3:
    // row 0 becomes 0 and row 3 keeps 0.047 / 0.05, about 94 percent.
    if (r <= 0.05f && x == width - 1)
        v *= r / 0.05f;
    return v;
}

void NHxRoughness(uint8_t* t, int x, int y, int width, int height) { t[0] = ToByte(NHxRoughnessValue(x, y, width, height)); }
void NHxRoughness16(uint8_t* t, int x, int y, int width, int height) { PutWord(t, ToWord(NHxRoughnessValue(x, y, width, height))); }

// Writes 16 levels of 16 cells, 0 or 255 each. Level n up to 7 sets the n cells ranked below n, so
// level 0 is empty and level 3 has three.
void GenerateDitherMask(uint8_t out[256])
{
    for (int level = 0; level < 8; level++)
        for (int i = 0; i < 16; i++)
        {
            out[level * 16 + i] = kDitherPattern[i] < level ? 255 : 0;
            // The upper half mirrors the lower one inverted, so it must follow the line that
            // writes the source cell. Level 8 inverts level 7 and has 9 cells set; level 15
            // inverts level 0 and is full.
            out[(15 - level) * 16 + i] = uint8_t(~out[level * 16 + i]);
        }
}

// Visits texels row by row, which RandomRotation depends on for repeatable noise. The buffer must
// hold width * height * bytesPerTexel bytes with no padding between rows, and the generator must
// write no more than bytesPerTexel.
void GenerateTexture(uint8_t* data, int width, int height, int bytesPerTexel, Generator2D generator)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            generator(data + (size_t(y) * width + x) * bytesPerTexel, x, y, width, height);
}

// Faces come in the order +x, -x, +y, -y, +z, -z. The direction points at the texel's corner
// rather than its centre and is not normalised: with size 1, u and v are both -1 and face 0 gets
// (1, 1, 1).
void GenerateCubeTexture(uint8_t* faces[6], int size, int bytesPerTexel, GeneratorCube generator)
{
    for (int f = 0; f < 6; f++)
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
            {
                const float u = 2.0f * x / size - 1.0f;
                const float v = 2.0f * y / size - 1.0f;
                float d[3];
                switch (f)
                {
                    case 0: d[0] = 1.0f; d[1] = -v; d[2] = -u; break;
                    case 1: d[0] = -1.0f; d[1] = -v; d[2] = u; break;
                    case 2: d[0] = u; d[1] = 1.0f; d[2] = v; break;
                    case 3: d[0] = u; d[1] = -1.0f; d[2] = -v; break;
                    case 4: d[0] = u; d[1] = -v; d[2] = 1.0f; break;
                    default: d[0] = -u; d[1] = -v; d[2] = -1.0f; break;
                }
                generator(faces[f] + (size_t(y) * size + x) * bytesPerTexel, d[0], d[1], d[2]);
            }
}

void Generate3DTexture(uint8_t* data, int width, int height, int depth, int bytesPerTexel, Generator3D generator)
{
    for (int z = 0; z < depth; z++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                generator(data + ((size_t(z) * height + y) * width + x) * bytesPerTexel, x, y, z, width, height, depth);
}

// Unlike Generate3DTexture, slices start sliceSize bytes apart, so a slice may be longer than its
// texels; the rows inside it are still tightly packed.
void Generate2DArrayTexture(uint8_t* data, uint32_t sliceSize, int width, int height, int depth, int bytesPerTexel, Generator3D generator)
{
    for (int z = 0; z < depth; z++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                generator(data + size_t(z) * sliceSize + (size_t(y) * width + x) * bytesPerTexel, x, y, z, width, height, depth);
}

// Fills only the top level and does not upload, so that callers can set wrap and filter modes
// first and then call Upload. As in Build3D, a failed InitTexture still returns the texture.
Texture2D* BuildTexture(const char* name, int width, int height, int format, Generator2D generator, int colorSpace, bool mipMaps)
{
    Texture2D* t = MakeFromCode<Texture2D>(name);
    t->GetSettings().m_Aniso = 0;
    if (!t->InitTexture(width, height, format, mipMaps ? Texture2D::kMipmapMask : Texture2D::kNoMipmap, 1, -1))
        return t;
    t->SetStoredColorSpaceNoDirtyNoApply(static_cast<TextureColorSpace>(colorSpace));
    // The pixel data may be shared, so the texture takes its own copy before the const_cast below
    // writes into it.
    t->UnshareTextureData();
    GenerateTexture(const_cast<SharedTextureData*>(t->GetTextureData())->GetData(), width, height, TexelBytes(format), generator);
    return t;
}

// Uploads the cube map itself, unlike BuildTexture, so callers must not pass the result through
// Upload.
Cubemap* BuildCubeTexture(const char* name, int size, int format, GeneratorCube generator, int colorSpace)
{
    Cubemap* t = MakeFromCode<Cubemap>(name);
    if (!t->InitTexture(size, size, format, Texture2D::kNoMipmap, Cubemap::kFaceCount))
        return t;
    t->SetStoredColorSpaceNoDirtyNoApply(static_cast<TextureColorSpace>(colorSpace));
    t->UnshareTextureData();
    SharedTextureData* data = const_cast<SharedTextureData*>(t->GetTextureData());
    uint8_t* faces[6];
    for (int f = 0; f < 6; f++)
        faces[f] = data->GetImageData(f);
    GenerateCubeTexture(faces, size, TexelBytes(format), generator);
    t->UploadTexture(false);
    return t;
}

namespace
{
    // The flag must match the one given to BuildTexture; only the red texture uses mipmaps.
    Texture2D* Upload(Texture2D* t, bool mipMaps)
    {
        if (mipMaps)
            t->UpdateImageData();
        else
            t->UpdateImageDataDontTouchMipmap();
        return t;
    }
    Texture2D* Clamped(Texture2D* t)
    {
        t->GetSettings().m_WrapMode = kTexWrapModeClamp;
        return t;
    }
    Texture2D* PointFiltered(Texture2D* t)
    {
        t->GetSettings().m_FilterMode = kTexFilterNearest;
        return t;
    }
}

bool AreBuiltinTexturesGenerated()
{
    return State().generated;
}

namespace
{
    // A slot is made only while empty: the textures live until destroyed
    // (the engine's object clean-up at shutdown takes every one), and the
    // next generation then makes only those again.
    template<class T, class Build>
    void MakeIfMissing(T*& slot, Build build)
    {
        if (slot == nullptr)
            slot = build();
    }

    template<class T>
    bool Forget(T*& slot, const Texture* texture)
    {
        // The null test comes first so that a null argument cannot match an empty slot and count
        // as forgotten.
        if (slot == nullptr || slot != texture)
            return false;
        slot = nullptr;
        return true;
    }
}

// Does nothing once the flag is set. After ForgetBuiltinTexture has cleared it, a call walks all
// slots again but makes only the empty ones, so pointers to surviving textures stay valid.
void GenerateBuiltinTextures()
{
    Builtins& b = State();
    if (b.generated)
        return;
    b.generated = true;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool alpha16 = caps.SupportsTextureFormat(kTexFormatAlpha16);
    // Format and generator are both chosen by alpha16 and must stay in step: a 16-bit generator on
    // a one-byte format would write past the last texel.
    const int wideFormat = alpha16 ? kTexFormatAlpha16 : kTexFormatAlpha8;

    MakeIfMissing(b.normalMap, [] { return Upload(BuildTexture("KorviNormalMap", 4, 4, kTexFormatRGBA32, EmptyNormalMap, 0, false), false); });
    MakeIfMissing(b.white, [] { return Upload(BuildTexture("KorviWhite", 4, 4, kTexFormatRGBA32, White, 1, false), false); });
    MakeIfMissing(b.black, [] { return Upload(BuildTexture("KorviBlack", 4, 4, kTexFormatRGBA32, Black, 1, false), false); });
    MakeIfMissing(b.randomRotation, [] {
        // Made again, it has the same noise as the first time.
        RotationRandom().SetSeed(0);
        return Upload(BuildTexture("KorviRandomRotation", 16, 16, kTexFormatRGBA32, RandomRotation, 0, false), false);
    });
    MakeIfMissing(b.red, [] { return Upload(BuildTexture("KorviRed", 4, 4, kTexFormatRGBA32, Red, 1, true), true); });
    MakeIfMissing(b.grey, [] { return Upload(BuildTexture("KorviGrey", 4, 4, kTexFormatRGBA32, Gray, 1, false), false); });
    MakeIfMissing(b.grayscaleRamp,
        [] { return Upload(Clamped(BuildTexture("KorviGrayscaleRamp", 256, 2, kTexFormatRGBA32, GrayscaleRamp, 0, false)), false); });
    MakeIfMissing(b.halo, [] { return Upload(Clamped(BuildTexture("KorviHalo", 64, 64, kTexFormatAlpha8, HaloTex, 0, false)), false); });
    MakeIfMissing(b.attenuation, [&] {
        return Upload(
            Clamped(BuildTexture("KorviAttenuation", 1024, 1, wideFormat, alpha16 ? LightAttenuation16 : LightAttenuation, 0, false)), false);
    });
    MakeIfMissing(b.blackCube, [] { return BuildCubeTexture("KorviBlackCube", 1, kTexFormatRGBA32, BlackCube, 1); });
    MakeIfMissing(b.default2D, [] { return Upload(BuildTexture("KorviDefault2D", 16, 16, kTexFormatRGBA32, Empty2D, 1, false), false); });
    // Without 3D support the slot stays null, and GetDefaultTexture then returns an empty ID for
    // that dimension.
    if (caps.supports3DTextures)
        MakeIfMissing(b.default3D, [] {
            Texture3D* t = Build3D("KorviDefault3D", 1, 1, 1, kTexFormatRGBA32, Empty3D, 1);
            t->UpdateImageData(false);
            return t;
        });
    if (caps.supports2DArrayTextures)
        MakeIfMissing(b.default2DArray, [] {
            Texture2DArray* t = MakeFromCode<Texture2DArray>("KorviDefault2DArray");
            // Filled and uploaded only if the storage was made; otherwise the bare texture still
            // takes the slot.
            if (t->InitTexture(1, 1, 1, kTexFormatRGBA32, false))
            {
                t->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
                Generate2DArrayTexture(t->GetData(), t->GetSliceSize(), 1, 1, 1, 4, Empty3D);
                t->UpdateImageData(false);
            }
            return t;
        });
    MakeIfMissing(b.defaultCube, [] { return BuildCubeTexture("KorviDefaultCube", 1, kTexFormatRGBA32, EmptyCube, 1); });
    MakeIfMissing(b.ditherMask2D,
        [] { return Upload(PointFiltered(BuildTexture("KorviDitherMask2D", 4, 64, kTexFormatAlpha8, DitherTexel, 0, false)), false); });
    if (caps.supports3DTextures)
        MakeIfMissing(b.ditherMask3D, [] {
            Texture3D* t = Build3D("KorviDitherMask3D", 4, 4, 16, kTexFormatAlpha8, DitherTexel3D, 0);
            t->GetSettings().m_FilterMode = kTexFilterNearest;
            t->GetSettings().m_Aniso = 0;
            t->UpdateImageData(false);
            return t;
        });
    MakeIfMissing(b.nhxRoughness, [&] {
        return Upload(Clamped(BuildTexture("KorviNHxRoughness", 256, 64, wideFormat, alpha16 ? NHxRoughness16 : NHxRoughness, 0, false)),
            false);
    });
    // Runs last, so the device gets the IDs of everything just made.
    ReinitBuiltinTextures();
}

void ForgetBuiltinTexture(const Texture* texture)
{
    Builtins& b = State();
    // The chain stops at the first match, which is enough because each texture is held by one slot
    // only.
    const bool forgotten = Forget(b.normalMap, texture) || Forget(b.white, texture) || Forget(b.black, texture) ||
        Forget(b.randomRotation, texture) || Forget(b.red, texture) || Forget(b.grey, texture) || Forget(b.grayscaleRamp, texture) ||
        Forget(b.halo, texture) || Forget(b.attenuation, texture) || Forget(b.blackCube, texture) || Forget(b.default2D, texture) ||
        Forget(b.default3D, texture) || Forget(b.default2DArray, texture) || Forget(b.defaultCube, texture) ||
        Forget(b.ditherMask2D, texture) || Forget(b.ditherMask3D, texture) || Forget(b.nhxRoughness, texture);
    // A texture that is not one of these leaves the flag and the device's values untouched.
    if (!forgotten)
        return;
    // The device's slots must not keep the texture's ID: the device hands
    // freed IDs out again, to other textures.
    b.generated = false;
    ReinitBuiltinTextures();
}

void ReinitBuiltinTextures()
{
    // Without a device there is nowhere to publish; a later call can do it, since the textures
    // stay in the shared state.
    if (!IsGfxDevice())
        return;
    const Builtins& b = State();
    // The position in this list is the device's slot number, so the order must not change. Several
    // slots share a texture, and a null entry, or one left off the end, publishes an empty ID with
    // dimension 0.
    const Texture* slots[kBuiltinSlotCount] = {
        b.white, b.black, b.red, b.grey, b.grey, b.grayscaleRamp, b.grayscaleRamp, b.normalMap, b.blackCube,
        b.black, b.black, b.black, b.black, b.black, b.black, b.ditherMask3D, b.ditherMask2D, b.randomRotation, b.nhxRoughness,
        b.blackCube,
    };
    Prismel::TexEnv* envs = GetGfxDevice().GetBuiltinParamValues().texEnvs;
    for (int k = 0; k < kBuiltinSlotCount; k++)
    {
        envs[k].textureID = IDOf(slots[k]);
        envs[k].dim = DimOf(slots[k]);
    }
}

Texture2D* GetWhiteTexture() { return State().white; }
Texture2D* GetBlackTexture() { return State().black; }
Texture2D* GetDitherMaskTexture2D() { return State().ditherMask2D; }
Texture3D* GetDitherMaskTexture3D() { return State().ditherMask3D; }
Texture2D* GetAttenuationTexture() { return State().attenuation; }
Texture2D* GetHaloTexture() { return State().halo; }
Cubemap* GetBlackCube() { return State().blackCube; }
TextureID GetBlackTextureID() { return IDOf(State().black); }
TextureID GetBlackCubeTextureID() { return IDOf(State().blackCube); }

// Gives an empty ID for any other dimension, and also for a listed one whose texture has not been
// made.
TextureID GetDefaultTexture(TextureDimension dimension)
{
    const Builtins& b = State();
    switch (dimension)
    {
        case kTexDim2D:
        case 6: return IDOf(b.default2D);
        case kTexDimTex3D: return IDOf(b.default3D);
        case kTexDimCube: return IDOf(b.defaultCube);
        case kTexDim2DArrayTex: return IDOf(b.default2DArray);
        default: return TextureID();
    }
}

const Prismel::TexEnv& GetDefaultTexEnv(TextureDimension dimension)
{
    // One entry per dimension, shared by all callers: the returned reference stays valid, but a
    // later call for the same dimension may change what it holds.
    static Prismel::TexEnv s_Defaults[7];
    // Keeps the index inside the table; a dimension outside 0 to 6 gets the 2D entry.
    const int d = dimension >= 0 && dimension < 7 ? dimension : kTexDim2D;
    // Refreshed on each call: the textures appear after the first lookups.
    const TextureID id = GetDefaultTexture(d);
    s_Defaults[d].declaredDim = d;
    // The texture is set again only when its ID has changed, for instance when it was made or
    // forgotten since the last call.
    if (s_Defaults[d].textureID != id)
    {
        static const Prismel::FastPropertyName s_Name("default TexEnvs");
        s_Defaults[d].SetTextureInfo(id, d, s_Name);
    }
    // Set outside the branch, so the dimension is right even while the ID is still empty and
    // SetTextureInfo has not run.
    s_Defaults[d].dim = d;
    return s_Defaults[d];
}
}
