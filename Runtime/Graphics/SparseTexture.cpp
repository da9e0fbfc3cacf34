/*
 * Creates a tile-committed texture on the device and passes single tiles of its mips on to it.
 * InitTexture has to succeed first: it sets the size, format, mip count and tile size that the
 * later checks and size calculations read. An upload goes through TileUploadErrorCheck, then a
 * size check against GetUploadTileSize, then to the device; colour uploads convert to the
 * texture's format and join the same path. m_IsCreated tells whether a device texture exists, and
 * deletion clears it.
 */
#include "Runtime/Graphics/SparseTexture.h"
#include <algorithm>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

// A tile size of 1 x 1 keeps the divisors in the tile index check nonzero from the start.
SparseTexture::SparseTexture(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode), m_Width(0), m_Height(0), m_TileWidth(1), m_TileHeight(1), m_Format(kTexFormatARGB32), m_IsCreated(false)
{
}

SparseTexture::~SparseTexture()
{
    // Does nothing after MainThreadCleanup, because the first deletion has cleared m_IsCreated.
    DeleteGfxTexture();
}

void SparseTexture::MainThreadCleanup()
{
    DeleteGfxTexture();
    Super::MainThreadCleanup();
}

void SparseTexture::DeleteGfxTexture()
{
    // The flag is cleared even when no device is left to take the call, so a repeated deletion has
    // no effect. Size, format and mip count keep their values.
    if (m_IsCreated && IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_IsCreated = false;
}

// Every check comes before the first change, so a refused call leaves an existing texture and its
// description as they were. A successful call replaces the old texture.
bool SparseTexture::InitTexture(int width, int height, int format, int mipCount, bool linear)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!IsValidTextureFormat(format))
    {
        ErrorString("Invalid texture format for SparseTexture");
        return false;
    }
    if (caps.sparseTextureSupport == 0 || !IsGfxDevice())
    {
        ErrorString("Sparse textures are not supported");
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    {
        ErrorString("SparseTexture has out of range width / height");
        return false;
    }
    if (!caps.SupportsTextureFormat(format))
    {
        ErrorString("SparseTexture format is not supported on this platform");
        return false;
    }
    // The length of the chain follows the larger side: 1000 x 600 halves down to 1 x 1 in 10 mips.
    const int full = CalculateMipMapCount3D(width, height, 1);
    if (mipCount == -1)
        mipCount = full;
    // The old device texture has to go before the new one is created under the same m_TexID.
    DeleteGfxTexture();
    // With a full chain of 10, a request for 0 gives 1 mip and a request for 99 gives 10.
    m_MipCount = std::max(1, std::min(mipCount, full));
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_ColorSpace = linear ? kTexColorSpaceLinear : kTexColorSpaceSRGB;
    m_IsCreated = true;
    const GfxDevice::SparseTextureInfo tiles =
        GetGfxDevice().CreateSparseTexture(m_TexID, width, height, format, m_MipCount, GetActiveTextureColorSpace());
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    ApplySettings();
    // A device answering with no tile would make every index check divide by zero.
    m_TileWidth = std::max(tiles.tileWidth, 1);
    m_TileHeight = std::max(tiles.tileHeight, 1);
    return true;
}

// The size is that of a whole tile, or of the mip where the mip is smaller. With 128 x 128 tiles
// on 1000 x 600, mip 4 gives 62 x 37. The tile's position plays no part: the last column of mip 0
// covers just 104 texels but still takes 128 texels of data per row.
void SparseTexture::GetUploadTileSize(int mip, int& width, int& height) const
{
    width = std::min(m_TileWidth, std::max(m_Width >> mip, 1));
    height = std::min(m_TileHeight, std::max(m_Height >> mip, 1));
}

bool SparseTexture::TileUploadErrorCheck(int tileX, int tileY, int mip) const
{
    // Fails without a message, unlike the checks below.
    if (GetGraphicsCaps().sparseTextureSupport == 0)
        return false;
    if (!m_IsCreated)
    {
        ErrorStringObject("Uploading sparse texture tile before the texture is initialized!", this);
        return false;
    }
    if (mip < 0 || mip >= m_MipCount)
    {
        ErrorStringObject("Invalid mip level for sparse texture tile upload", this);
        return false;
    }
    // The index ranges are those of mip 0 at every mip.
    const int tilesX = (m_Width + m_TileWidth - 1) / m_TileWidth;
    // Rounded up so that a partly covered last tile counts: 1000 x 600 with tiles of 128 has 8 x 5
    // tiles, so the last valid index is 7, 4.
    const int tilesY = (m_Height + m_TileHeight - 1) / m_TileHeight;
    if (tileX < 0 || tileX >= tilesX)
    {
        ErrorStringObject("Invalid tile X index for sparse texture tile upload", this);
        return false;
    }
    if (tileY < 0 || tileY >= tilesY)
    {
        ErrorStringObject("Invalid tile Y index for sparse texture tile upload", this);
        return false;
    }
    return true;
}

// Null data skips the size check and reaches the device as a request to clear the tile. Data
// longer than the tile is accepted, and its full size is passed on.
bool SparseTexture::UploadTile(int tileX, int tileY, int mip, const uint8_t* data, int size)
{
    if (!TileUploadErrorCheck(tileX, tileY, mip))
        return false;
    int w, h;
    GetUploadTileSize(mip, w, h);
    const int64_t bytes = CalculateImageSize(w, h, m_Format);
    if (data != nullptr && size < bytes)
    {
        ErrorStringObject("Not enough data passed for sparse texture tile upload", this);
        return false;
    }
    // The last argument is the bytes per row: a 128 x 128 RGBA32 tile has 65536 bytes, which gives
    // 512.
    GetGfxDevice().UploadSparseTextureTile(m_TexID, tileX, tileY, mip, data, size, int(bytes / h));
    return true;
}

bool SparseTexture::UploadTileColor32(int tileX, int tileY, int mip, const ColorRGBA32* colors, int count)
{
    if (!TileUploadErrorCheck(tileX, tileY, mip))
        return false;
    if (IsAnyCompressedTextureFormat(m_Format))
    {
        ErrorStringObject("Can't upload color data into a compressed sparse texture", this);
        return false;
    }
    // The clearing request needs no colours, so it leaves before count is looked at.
    if (colors == nullptr)
        return UploadTile(tileX, tileY, mip, nullptr, 0);
    int w, h;
    GetUploadTileSize(mip, w, h);
    if (count < w * h)
    {
        ErrorStringObject("Not enough data passed for sparse texture tile upload", this);
        return false;
    }
    // ColorRGBA32 already has this format's byte layout, so the colours go up without a copy.
    if (m_Format == kTexFormatRGBA32)
        return UploadTile(tileX, tileY, mip, reinterpret_cast<const uint8_t*>(colors), count * 4);
    const int64_t bytes = CalculateImageSize(w, h, m_Format);
    // The buffer has 16 bytes beyond the image; the size passed to UploadTile leaves them out.
    std::vector<uint8_t> converted(size_t(bytes) + 16);
    BlitColors32(colors, converted.data(), w, h, m_Format);
    return UploadTile(tileX, tileY, mip, converted.data(), int(bytes));
}

template<class TransferFunction>
void SparseTexture::Transfer(TransferFunction& transfer)
{
    // The base class's fields are skipped as well for this kind of transfer.
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_MipCount, "m_MipCount");
        transfer.Transfer(m_Format, "m_Format");
        // The enum travels as a 32-bit integer. Writing it back afterwards makes a read take
        // effect and changes nothing on a write.
        int32_t colorSpace = m_ColorSpace;
        transfer.Transfer(colorSpace, "m_ColorSpace");
        m_ColorSpace = static_cast<TextureColorSpace>(colorSpace);
        transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    }
}

IMPLEMENT_OBJECT_SERIALIZE(SparseTexture)

void RegisterClass_SparseTexture()
{
    RegisterInitializeClassCallback(SparseTexture::GetClassIDStatic(), &SparseTexture::RegisterClass, nullptr, nullptr, nullptr);
}
