#pragma once
// PNG and JPEG decoding into textures and encoding of images, over libpng and
// libjpeg (the buffer encoders and the libjpeg managers are in
// ImageConversionCore.h).
//
// Decoders live on the caller's stack for one load: construct, SetData (reads
// the header), DecodePixelsImpl once, destroy. Their error flag is sticky: a
// decoder that failed has width and height 0, its library structures gone,
// and decodes nothing. Library errors end in long jumps back into the
// decoder; none leaves it. Any thread.
//
// Outside data: a header asking for more than GetImageDecodeByteBudget()
// bytes of 4-byte pixels is refused before any pixel memory is taken, and the
// texture loaders then show the error picture.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Graphics/ImageConversionCore.h"

class Texture2D;
class ImageReference;
struct png_struct_def;
struct png_info_def;
struct jpeg_decompress_struct;

// The largest width x height x 4 a decoder accepts; 64 MiB unless set.
const uint64_t kDefaultImageDecodeByteBudget = 64ull << 20;
void SetImageDecodeByteBudget(uint64_t bytes);
uint64_t GetImageDecodeByteBudget();

class ImageDecoder
{
public:
    virtual ~ImageDecoder() {}
    // Null data is an error; otherwise the bytes become the source and the header is read.
    void SetData(const void* data, size_t size);
    virtual void SetReadFunc(void* readData, ImageReadFunc readFunc);
    // Writes height rows of width pixels in format (RGBA32, ARGB32, BGRA32;
    // JPEG also RGB24, BGR24); with flipY the first decoded row goes to the
    // last row of dst. Nothing after an error; another format is an error.
    virtual void DecodePixelsImpl(void* dst, int rowBytes, bool flipY, int format) = 0;

    bool HasError() const { return m_Error; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }

    static size_t MemoryReadFunc(void* source, void* buffer, size_t size);

protected:
    virtual void InitDecoder() = 0;
    void SetError();
    // False (and the error set) when width x height x 4 is above the budget.
    bool AcceptImageSize(uint32_t width, uint32_t height);

    struct MemorySource
    {
        const uint8_t* data = nullptr;
        size_t remaining = 0;
    };

    bool m_Error = false;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    ImageUserContext m_Context;
    MemorySource m_Memory;
    // The whole encoded size when the source is memory, else 0.
    size_t m_EncodedSize = 0;
};

class PngDecoder : public ImageDecoder
{
public:
    ~PngDecoder() override { Cleanup(); }
    // With true, libpng's own CRC handling applies (a damaged critical chunk
    // fails the decode); by default CRC errors are ignored and the data used.
    void SetComputeCrc(bool compute) { m_ComputeCrc = compute; }
    // With SetComputeCrc(true): the CRC-32 of the file's bytes up to the end
    // of its image data, taken once the rows were read; 0 otherwise (the
    // default decode does not pay for it).
    uint32_t GetCrc() const { return m_Crc; }
    void Cleanup();

    void DecodePixelsImpl(void* dst, int rowBytes, bool flipY, int format) override;

protected:
    void InitDecoder() override;

private:
    static void ReadData(png_struct_def* png, unsigned char* data, size_t length);
    bool DecodeRows(int rowBytes, int format);
    bool ReadHeader();

    png_struct_def* m_Png = nullptr;
    png_info_def* m_Info = nullptr;
    bool m_ComputeCrc = false;
    uint32_t m_Crc = 0;
    uint32_t m_RunningCrc = 0;
    std::vector<unsigned char*> m_Rows;
};

class JpegDecoder : public ImageDecoder
{
public:
    ~JpegDecoder() override { Cleanup(); }
    void Cleanup();
    // The library's fatal-error exit: prints the message, jumps back.
    static void ErrorExit(j_common_ptr cinfo);

    void DecodePixelsImpl(void* dst, int rowBytes, bool flipY, int format) override;

protected:
    void InitDecoder() override;

private:
    bool ReadHeader();
    bool DecodeRows(void* dst, int rowBytes, bool flipY, J_COLOR_SPACE colorSpace);

    jpeg_decompress_struct* m_Info = nullptr;
    JpegErrorManager* m_Errors = nullptr;
};

// 8 x 8 RGB24, white with a red question mark, rows in storage order.
extern const uint8_t kDummyErrorImage[8 * 8 * 3];

// What the loaders are asked for: 0 keeps the decoded pixels uncompressed,
// any other value asks for DXT5 when the device samples DXT.
enum LoadImageCompression
{
    kLoadImageUncompressed = 0,
    kLoadImageDXTCompressDithered = 1,
    kLoadImageDXTCompress = 2
};

// Decodes into the texture: ARGB32 for PNG, RGB24 for JPEG, DXT5 (compressed
// from the decoded pixels, mips included) when compressing. Data that does not
// decode leaves the 8 x 8 error picture in the texture and still counts as
// success; *decoded (when given) tells the two apart. False only when the
// texture cannot take the error picture.
bool DecodeImageIntoTexture(Texture2D& texture, const void* data, size_t size, int compression, bool markNonReadable, bool* decoded = nullptr);
// Makes the texture (width x height, format) ready to be decoded into and
// points outImage at the pixels to write: the texture's level 0, or, when
// compressing, tempArray sized for an RGBA32 image with its mip chain.
bool PrepareTextureForDecode(Texture2D& texture, int format, int width, int height, bool compress, ImageReference* outImage,
    std::vector<uint8_t>& tempArray);
// DecodeImageIntoTexture, then the texture's pixels go to the device.
bool LoadMemoryBufferIntoTexture(Texture2D& texture, const void* data, size_t size, int compression = kLoadImageUncompressed,
    bool markNonReadable = false, bool* decoded = nullptr);
// A texture decoded off the main thread: no instance ID yet, null when it
// cannot take even the error picture. UpdateTextureImageDataOnMainThread
// registers, uploads and awakes it.
Texture2D* StartCreateTextureFromBuffer(const void* data, size_t size, bool markNonReadable);
void UpdateTextureImageDataOnMainThread(Texture2D& texture);

// Image encoders: true when bytes were produced.
bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<unsigned char>& buffer);
bool ConvertImageToPNGFile(const ImageReference& image, const char* path);
bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<unsigned char>& buffer, int quality);
