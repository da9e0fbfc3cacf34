/*
 * Holds the pixel bytes of a texture, as images of equal size that each carry a mip chain, and
 * hands out references to single levels. The bytes are allocated here, copied from another object
 * or taken as external memory. Both GetImageReference families go through MakeMipReference, which
 * checks a level against its image and the buffer before any pointer is formed. TextureData does
 * the same over a plain pointer, and TextureOp works out its sizes.
 */
#include "Runtime/Graphics/SharedTextureData.h"
#include <algorithm>
#include <cstring>

SharedTextureData::SharedTextureData(const MemLabelId& label)
    : m_Label(label), m_Data(label), m_Width(0), m_Height(0), m_Format(0), m_ImageSize(0), m_ImageCount(0), m_MipCount(0), m_External(false)
{
}

// Takes the caller's memory as it is, with no slack and no fill; data must span GetDataSize()
// bytes. With null the object has its measures but an empty buffer and does not count as external.
SharedTextureData::SharedTextureData(const MemLabelId& label, int width, int height, int format, uint32_t imageSize, uint32_t imageCount,
    int mipCount, bool, void* data)
    : m_Label(label), m_Data(label), m_Width(width), m_Height(height), m_Format(format), m_ImageSize(imageSize), m_ImageCount(imageCount),
      m_MipCount(mipCount), m_External(data != nullptr)
{
    if (data != nullptr)
    {
        uint8_t* bytes = static_cast<uint8_t*>(data);
        m_Data.assign_external(bytes, bytes + GetDataSize());
    }
}

SharedTextureData::SharedTextureData(const MemLabelId& label, int width, int height, int format, uint32_t imageSize, uint32_t imageCount,
    int mipCount, bool fillMemory, bool allocate)
    : m_Label(label), m_Data(label), m_Width(width), m_Height(height), m_Format(format), m_ImageSize(imageSize), m_ImageCount(imageCount),
      m_MipCount(mipCount), m_External(false)
{
    if (!allocate)
        return;
    // Uncompressed formats get one pixel more than the images need: 16384 bytes at 4 bytes a pixel
    // become 16388.
    const uint64_t slack = IsAnyCompressedTextureFormat(format) ? 0 : GetBytesForOnePixel(format);
    m_Data.resize_uninitialized(static_cast<size_t>(GetDataSize() + slack));
    if (fillMemory && !m_Data.empty())
        memset(m_Data.data(), kFillValue, m_Data.size());
}

// The copy owns its bytes even when the source is external.
SharedTextureData::SharedTextureData(const MemLabelId& label, const SharedTextureData& other)
    : m_Label(label), m_Data(label), m_Width(other.m_Width), m_Height(other.m_Height), m_Format(other.m_Format),
      m_ImageSize(other.m_ImageSize), m_ImageCount(other.m_ImageCount), m_MipCount(other.m_MipCount), m_External(false)
{
    if (!other.HasData())
        return;
    // A copy of foreign memory gets the slack an owned buffer has.
    const uint64_t slack = IsAnyCompressedTextureFormat(m_Format) ? 0 : GetBytesForOnePixel(m_Format);
    // A foreign source of 16384 bytes at 4 bytes a pixel gives 16388 here; the copy fills the
    // first 16384 and the last 4 stay zero.
    const size_t bytes = static_cast<size_t>(std::max<uint64_t>(other.m_Data.size(), GetDataSize() + slack));
    m_Data.resize_initialized(bytes, 0);
    memcpy(m_Data.data(), other.m_Data.data(), other.m_Data.size());
}

namespace
{
    // The reference to one mip of one image, or false when the level does not
    // lie wholly inside its image's bytes and those inside the buffer: a
    // degenerate size (no pixels, though a level is at least 1 x 1), an image
    // size shorter than the chain, or fewer bytes than the images claim.
    bool MakeMipReference(ImageReference* out, uint8_t* data, uint64_t dataBytes, int width, int height, int format, uint32_t imageSize,
        int image, int mip)
    {
        // Shifting a 32-bit int by 32 or more is undefined, hence the limit of 31.
        if (data == nullptr || width < 1 || height < 1 || image < 0 || mip < 0 || mip > 31)
            return false;
        const int mipWidth = std::max(width >> mip, 1);
        const int mipHeight = std::max(height >> mip, 1);
        const int rowBytes = GetRowBytesFromWidthAndFormat(mipWidth, format);
        const uint64_t levelBytes = uint64_t(std::max(rowBytes, 0)) * uint64_t(mipHeight);
        const uint64_t offset = uint64_t(CalculateMipMapOffset(width, height, format, mip));
        const uint64_t imageStart = uint64_t(image) * imageSize;
        // At 4 bytes a pixel, mip 1 of a 4 x 4 image starts at 64 and takes 16, so it needs an
        // imageSize of at least 80. The sums are 64-bit so that large images do not wrap past the
        // test.
        if (rowBytes <= 0 || offset + levelBytes > imageSize || imageStart + imageSize > dataBytes)
            return false;
        *out = ImageReference(mipWidth, mipHeight, rowBytes, format, data + imageStart + offset);
        return true;
    }
}

bool SharedTextureData::GetImageReference(ImageReference* out, int image, int mip) const
{
    if (!HasData() || IsAnyCompressedTextureFormat(m_Format))
        return false;
    // A stored mip count may name more levels than the data chain holds.
    const int mips = std::max(1, std::min(m_MipCount, CalculateMipMapCount3D(m_Width, m_Height, 1)));
    if (image < 0 || static_cast<uint32_t>(image) >= m_ImageCount || mip < 0 || mip >= mips)
        return false;
    return MakeMipReference(out, const_cast<uint8_t*>(m_Data.data()), m_Data.size(), m_Width, m_Height, m_Format, m_ImageSize, image, mip);
}

ImageReference SharedTextureData::GetImageReference(int image, int mip) const
{
    ImageReference out;
    if (!GetImageReference(&out, image, mip))
        return ImageReference();
    return out;
}

// Forgets the pointer without freeing it; the memory stays with its owner.
void TextureData::Reset()
{
    data = nullptr;
    imageSize = 0;
    width = 0;
    height = 0;
    imageCount = 0;
    format = 0;
    mipCount = 0;
}

// A refused level still yields a reference of that mip's size and format, at least 1 x 1, but not
// onto these bytes.
ImageReference TextureData::GetImageReference(int image, int mip) const
{
    ImageReference out;
    if (image >= imageCount || !MakeMipReference(&out, data, uint64_t(imageSize) * uint64_t(std::max(imageCount, 0)), width, height, format,
            imageSize, image, mip))
        return ImageReference(std::max(width >> std::clamp(mip, 0, 31), 1), std::max(height >> std::clamp(mip, 0, 31), 1), format);
    return out;
}

int TextureData::GetStoredMipCount() const
{
    if (width < 1 || height < 1)
        return 1;
    int mips = std::max(1, std::min(mipCount, CalculateMipMapCount3D(width, height, 1)));
    // The offset of level mips is the total size of the levels before it. A 4 x 4 image at 4 bytes
    // a pixel with imageSize 80 starts at 3 levels, needs 84, and ends at 2.
    while (mips > 1 && uint64_t(CalculateMipMapOffset(width, height, format, mips)) > imageSize)
        mips--;
    return mips;
}

void TextureOp<TextureData>::SetSize(TextureData* data, int format, bool hasMips, int width, int height)
{
    // The size is computed from the adjusted width and height, not from the arguments.
    data->width = GetNextAllowedTextureSize(width, hasMips, format);
    data->height = GetNextAllowedTextureSize(height, hasMips, format);
    const int64_t size = hasMips ? CalculateImageMipMapSize(data->width, data->height, format)
                                 : CalculateImageSize(data->width, data->height, format);
    // Limits a size beyond 32 bits to the maximum; a plain cast would wrap it to a small,
    // plausible number.
    data->imageSize = static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
}
