/*
 * Turns six square face images into one device cube texture and edits their pixels on the CPU.
 * InitTexture admits only square power-of-two faces and leaves storage to Texture2D. UploadTexture
 * checks the data again, hands the whole buffer to the device, and then drops the CPU copy if the
 * texture is not readable. RebuildMipMap and FixupEdges work on that CPU copy, so they must run
 * before such an upload, and need an upload after them to show on the device. FixupEdges turns
 * each mip level into floats, lets FixupCubeEdges blend them and writes them back.
 */
#include "Runtime/Graphics/Cubemap.h"
#include <algorithm>
#include <cmath>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/CubemapProcessor.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The fix-up the script call asks for: pull both edges to their average
    // with a smooth taper.
    const int kFixupTypeScript = 2;
}

float GammaToLinearSpaceXenon(float g)
{
    if (g < 0.0f)
        return 0.0f;
    if (g < 0.25f)
        return g * 0.25f;
    if (g < 0.375f)
        return 0.0625f + (g - 0.25f) * 0.5f;
    if (g < 0.75f)
        return (g - 0.375f) + 0.125f;
    if (g < 1.0f)
        return (g - 0.75f) * 2.0f + 0.5f;
    if (g == 1.0f)
        return 1.0f;
    return std::pow(g, 2.2f);
}

// Each segment undoes its counterpart in GammaToLinearSpaceXenon, so the limits here are that
// curve's outputs 0.0625, 0.125 and 0.5, and the two functions must change together. An input of
// 0.25 gives 0.125 + 0.375 = 0.5, which the other curve maps back to 0.25.
float LinearToGammaSpaceXenon(float l)
{
    if (l < 0.0f)
        return 0.0f;
    if (l < 0.0625f)
        return l * 4.0f;
    if (l < 0.125f)
        return (l - 0.0625f) * 2.0f + 0.25f;
    if (l < 0.5f)
        return (l - 0.125f) + 0.375f;
    if (l < 1.0f)
        return 0.75f + (l - 0.5f) * 0.5f;
    if (l == 1.0f)
        return 1.0f;
    return std::pow(l, 1.0f / 2.2f);
}

ColorRGBAf GammaToLinearSpaceXenon(const ColorRGBAf& c)
{
    return ColorRGBAf(GammaToLinearSpaceXenon(c.r), GammaToLinearSpaceXenon(c.g), GammaToLinearSpaceXenon(c.b), c.a);
}

ColorRGBAf LinearToGammaSpaceXenon(const ColorRGBAf& c)
{
    return ColorRGBAf(LinearToGammaSpaceXenon(c.r), LinearToGammaSpaceXenon(c.g), LinearToGammaSpaceXenon(c.b), c.a);
}

// dataSize and height play no part: the faces are square, so size gives both sides, and the device
// is told the bytes of one face. The result is true whatever the device does.
bool UploadCubemapData(TextureID textureID, const uint8_t* data, int dataSize, int faceDataSize, int size, int height, int mipCount,
    int format, unsigned int uploadFlags, TextureColorSpace colorSpace, GfxDevice& device)
{
    (void)dataSize;
    (void)height;
    device.UploadTextureCube(textureID, data, faceDataSize, size, format, mipCount, uploadFlags, colorSpace);
    return true;
}

Cubemap::Cubemap(const MemLabelId& label, ObjectCreationMode mode) : Texture2D(label, mode), m_SourceTextures(kFaceCount)
{
}

Cubemap::~Cubemap()
{
}

void Cubemap::SetSourceTexture(int face, Texture2D* texture)
{
    if (face >= 0 && face < kFaceCount)
        m_SourceTextures[face] = texture;
}

Texture2D* Cubemap::GetSourceTexture(int face) const
{
    return face >= 0 && face < int(m_SourceTextures.size()) ? static_cast<Texture2D*>(m_SourceTextures[face]) : nullptr;
}

// The unnamed image count is ignored and six is passed on in its place. Both checks come before
// Texture2D::InitTexture, so a refused size leaves the texture as it was.
bool Cubemap::InitTexture(int width, int height, int format, int flags, int, int mipCount, intptr_t nativeTexture)
{
    // A power of two shares no bit with the number below it: 32 & 31 is 0, while 48 & 47 is 32 and
    // is refused.
    if ((width & (width - 1)) != 0 || (height & (height - 1)) != 0)
    {
        ErrorStringObject("Texture has non-power of two size", this);
        return false;
    }
    if (width != height)
    {
        ErrorStringObject("Cubemap faces must be square", this);
        return false;
    }
    return Texture2D::InitTexture(width, height, format, flags, kFaceCount, mipCount, nativeTexture);
}

void Cubemap::UploadTexture(bool dontUseSubImage)
{
    // Six faces of equal square size or nothing: the device reads six face
    // sizes from the buffer.
    if (GetGPUWidth() != GetGPUHeight() || m_TexData == nullptr || GetImageCount() != kFaceCount)
    {
        ErrorString("GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6");
        return;
    }
    if (!IsGfxDevice())
        return;
    UnshareTextureData();
    GfxDevice& device = GetGfxDevice();
    SharedTextureData* data = AcquireSharedTextureData();
    // The first upload has to create the device texture; later ones refresh it unless
    // dontUseSubImage rules that out.
    const unsigned int flags = (dontUseSubImage || !m_TextureUploaded) ? kUploadCreate : kUploadRefresh;
    // No more levels than the data holds or the size allows, and at least one: a 4 x 4 face allows
    // 3 (4, 2, 1).
    const int mipCount = HasMipMap() ? std::max(1, std::min(data->GetMipCount(), CalculateMipMapCount3D(data->GetWidth(), data->GetHeight(), 1))) : 1;
    const int faceBytes = int(data->GetImageSize());
    UploadCubemapData(m_TexID, data->GetData(), faceBytes * kFaceCount, faceBytes, GetGPUWidth(), GetGPUHeight(), mipCount, GetTextureFormat(),
        flags, GetActiveTextureColorSpace(), device);
    device.ReleaseSharedTextureData(data);
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    m_TextureSettings.m_WrapMode = kTexWrapModeClamp;
    ApplySettings();
    m_TextureUploaded = true;
    device.SetTextureName(m_TexID, GetName());
    // From here an unreadable cube map has no CPU data, so another UploadTexture stops at the
    // check at the top and RebuildMipMap can only report an error.
    if (!m_IsReadable)
    {
        m_TexData->Release();
        m_TexData = nullptr;
    }
}

void Cubemap::RebuildMipMap()
{
    if (!HasMipMap())
        return;
    const int format = GetTextureFormat();
    if (IsAnyCompressedTextureFormat(format))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", this);
        return;
    }
    if (m_TexData == nullptr || GetImageCount() != kFaceCount)
    {
        ErrorStringObject("Cubemap must have 6 faces", this);
        return;
    }
    RebuildMipMapsOfEveryImage();
}

// faceDataSize covers one face with its mips and dataSize the whole buffer: 340 and 2040 bytes for
// an 8 x 8 RGBA32 cube with mips. The texture must hold its data when this is called. The scaling
// fields are cleared, so values left in the instruction do not survive.
void Cubemap::UpdateFileTextureUploadInstruction(FileTextureUploadInstruction* instruction)
{
    instruction->imageCount = 1;
    instruction->faceDataSize = m_TexData->GetImageSize();
    instruction->dataSize = m_TexData->GetDataSize();
    instruction->width = GetGPUWidth();
    instruction->height = GetGPUHeight();
    m_TextureSettings.m_WrapMode = kTexWrapModeClamp;
    instruction->wrapMode = kTexWrapModeClamp;
    instruction->needsScaledPadded = 0;
    instruction->uploadUnscaled = 0;
    instruction->unscaledTextureID = TextureID();
}

void Cubemap::FixupEdges(int fixupWidth)
{
    UnshareTextureData();
    if (!HasMipMap() || fixupWidth == 0 || m_TexData == nullptr || !m_TexData->HasData() || GetImageCount() != kFaceCount)
        return;
    // The working copies are sized from the width: faces of a damaged file
    // that are not square (a wide strip) would claim far more than they hold.
    if (GetDataWidth() != GetDataHeight())
    {
        ErrorStringObject("Cubemap faces must be square", this);
        return;
    }
    const int size0 = GetDataWidth();
    std::vector<float> storage[kFaceCount];
    CImageSurface surfaces[kFaceCount];
    for (int f = 0; f < kFaceCount; f++)
    {
        // Sized for the largest level and reused for the smaller ones, which fill only the front
        // of each buffer.
        storage[f].resize(size_t(size0) * size0 * 4);
        if (storage[f].size() != size_t(size0) * size0 * 4)
        {
            ErrorStringObject("Unable to allocate enough memory to process 'Fixup Edge Seemless' operation", this);
            return;
        }
    }
    const int colorSpace = GetStoredColorSpace();
    std::vector<ColorRGBAf> texels(size_t(size0) * size0);
    const int mipCount = std::min(m_MipCount, CountDataMipmaps());
    for (int mip = 0, size = size0; mip < mipCount; mip++, size = std::max(size / 2, 1))
    {
        ImageReference faces[kFaceCount];
        bool complete = true;
        for (int f = 0; f < kFaceCount && complete; f++)
            if (!GetWriteImageReference(&faces[f], f, mip))
            {
                ErrorStringObject("Can't draw into cubemap", this);
                complete = false;
            }
        // Blending needs all six faces, so a level with one that cannot be written is left alone;
        // the next level is still tried.
        if (!complete)
            continue;
        for (int f = 0; f < kFaceCount; f++)
        {
            GetImagePixelBlock(faces[f].GetImageData(), size, size, faces[f].GetFormat(), 0, 0, size, size, texels.data());
            float* out = storage[f].data();
            for (int i = 0; i < size * size; i++)
            {
                ColorRGBAf c = texels[i];
                // Averages are taken on linear values, so stored gamma values are converted first;
                // the same colorSpace test after the blend applies the inverse curve.
                if (colorSpace == 1)
                    c = GammaToLinearSpace(c);
                else if (colorSpace == 2)
                    c = GammaToLinearSpaceXenon(c);
                out[4 * i + 0] = c.r;
                out[4 * i + 1] = c.g;
                out[4 * i + 2] = c.b;
                out[4 * i + 3] = c.a;
            }
            surfaces[f] = CImageSurface{ size, size, 4, out };
        }
        FixupCubeEdges(surfaces, kFixupTypeScript, fixupWidth);
        for (int f = 0; f < kFaceCount; f++)
        {
            const float* in = storage[f].data();
            for (int i = 0; i < size * size; i++)
            {
                ColorRGBAf c(in[4 * i + 0], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]);
                if (colorSpace == 1)
                    c = LinearToGammaSpace(c);
                else if (colorSpace == 2)
                    c = LinearToGammaSpaceXenon(c);
                texels[i] = c;
            }
            SetImagePixelBlock(faces[f].GetImageData(), size, size, faces[f].GetFormat(), 0, 0, size, size, size * size, texels.data());
        }
    }
}

template<class TransferFunction>
void Cubemap::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(Cubemap)

void RegisterClass_Cubemap()
{
    RegisterInitializeClassCallback(Cubemap::GetClassIDStatic(), &Cubemap::RegisterClass, nullptr, nullptr, nullptr);
}
