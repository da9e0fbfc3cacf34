#pragma once
// The CPU pixels of a 2D texture or cube map, shared by counted reference
// between the main thread, the asynchronous upload and the render thread.
// A holder never writes a buffer another may see: it copies it first
// (Texture2D::UnshareTextureData). Created with one reference; the last
// Release frees it under kMemTexture.
//
// Layout: image 0 .. imageCount-1 back to back, imageSize bytes each; inside
// an image the mips from the largest, mip m at CalculateMipMapOffset. An
// owned buffer is one pixel longer than imageSize x imageCount (nothing more
// for block formats) so that a scaling kernel reading one pixel past its row
// stays inside. A buffer wrapping foreign memory has no such slack: IsExternal
// tells the scaling paths to copy it first.
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class SharedTextureData : public ThreadSharedObject
{
public:
    // New owned pixel bytes read this until written.
    enum { kFillValue = 0xCD };

    explicit SharedTextureData(const MemLabelId& label);
    // Wraps imageSize x imageCount bytes at data without owning them.
    SharedTextureData(const MemLabelId& label, int width, int height, int format, uint32_t imageSize, uint32_t imageCount, int mipCount,
        bool unused, void* data);
    // With allocate, owns imageSize x imageCount + one pixel, filled with 0xCD when fillMemory is set.
    SharedTextureData(const MemLabelId& label, int width, int height, int format, uint32_t imageSize, uint32_t imageCount, int mipCount,
        bool fillMemory, bool allocate);
    // A private copy of another buffer's bytes and sizes.
    SharedTextureData(const MemLabelId& label, const SharedTextureData& other);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetFormat() const { return m_Format; }
    uint32_t GetImageSize() const { return m_ImageSize; }
    uint32_t GetImageCount() const { return m_ImageCount; }
    int GetMipCount() const { return m_MipCount; }
    bool HasData() const { return m_Data.data() != nullptr && m_Data.size() != 0; }
    bool IsExternal() const { return m_External; }
    // Bytes of all images (the slack not counted).
    uint64_t GetDataSize() const { return uint64_t(m_ImageSize) * m_ImageCount; }
    // Bytes allocated, the slack counted (0 without data).
    size_t GetAllocatedSize() const { return m_Data.size(); }
    uint8_t* GetData() { return m_Data.data(); }
    const uint8_t* GetData() const { return m_Data.data(); }
    uint8_t* GetImageData(int image) { return m_Data.data() + uint64_t(image) * m_ImageSize; }
    const uint8_t* GetImageData(int image) const { return m_Data.data() + uint64_t(image) * m_ImageSize; }

    // False for an empty buffer or a block format.
    bool GetImageReference(ImageReference* out, int image, int mip) const;
    ImageReference GetImageReference(int image, int mip) const;
    const MemLabelId& GetLabel() const { return m_Label; }

private:
    ~SharedTextureData() override {}

    MemLabelId m_Label;
    dynamic_array<uint8_t> m_Data;
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_Format;
    uint32_t m_ImageSize;
    uint32_t m_ImageCount;
    int32_t m_MipCount;
    bool m_External;
};

// The plain record an upload instruction carries.
struct TextureData
{
    uint8_t* data;
    uint32_t imageSize;
    int32_t width;
    int32_t height;
    int32_t imageCount;
    int32_t format;
    int32_t mipCount;

    TextureData() { Reset(); }
    void Reset();
    ImageReference GetImageReference(int image, int mip) const;
    // The mips an image really holds: at most mipCount and the full chain,
    // and no more than fit in imageSize (at least 1).
    int GetStoredMipCount() const;
};

template<class T> struct TextureOp;
template<> struct TextureOp<TextureData>
{
    // The device size of a data size, and its image size with or without mips.
    static void SetSize(TextureData* data, int format, bool hasMips, int width, int height);
    // As TextureOp<SharedTextureData>::ExtractImage, from the record's pixels.
    static bool ExtractImage(const TextureData& source, ImageReference* dst, int blitMode, bool useMipForBlit, int image,
        bool* decodeFailed = nullptr);
};

template<> struct TextureOp<SharedTextureData>
{
    // Copies (decoding, converting, scaling) a mip of the buffer into dst.
    // The source mip is the one SourceMipLevelForBlit picks with
    // useMipForBlit, else 0. A block format the player cannot decode fills
    // dst with opaque magenta and sets *decodeFailed, so no undefined memory
    // travels on. Copy mode repeats the border into the rest of dst.
    static bool ExtractImage(const SharedTextureData* data, ImageReference* dst, int blitMode, bool useMipForBlit, int image,
        bool* decodeFailed = nullptr);
};
