/*
 * Turns PNG or JPEG bytes into texture pixels, and images back into such bytes. A load picks a
 * decoder by the first byte; SetData reads the header at once through a read function, the texture
 * is prepared for the size found, and DecodePixelsImpl fills the rows. Library errors jump back
 * into the small bool methods that armed setjmp, and their callers turn false into the sticky
 * error. When no image comes out, the loaders put the error picture in the texture. The off-thread
 * path decodes the same way and leaves upload and registration to a second call.
 */
#include "Runtime/Graphics/ImageConversion.h"
#include <png.h>
#include <jerror.h>
#include <zlib.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/File.h"
#include "Runtime/Graphics/DXTCompression.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"

static std::atomic<uint64_t> s_ImageDecodeByteBudget(kDefaultImageDecodeByteBudget);

void SetImageDecodeByteBudget(uint64_t bytes)
{
    s_ImageDecodeByteBudget.store(bytes, std::memory_order_relaxed);
}

uint64_t GetImageDecodeByteBudget()
{
    return s_ImageDecodeByteBudget.load(std::memory_order_relaxed);
}

// --- ImageDecoder -----------------------------------------------------------

void ImageDecoder::SetData(const void* data, size_t size)
{
    if (data == nullptr)
    {
        SetError();
        return;
    }
    // The source must be complete before SetReadFunc, which runs InitDecoder and so reads the
    // header within this call. The bytes are not copied and have to outlive the decoding. With a
    // caller's own read function m_EncodedSize stays 0, which skips the plausibility checks.
    m_Memory.data = static_cast<const uint8_t*>(data);
    m_Memory.remaining = size;
    m_EncodedSize = size;
    SetReadFunc(&m_Memory, MemoryReadFunc);
}

void ImageDecoder::SetReadFunc(void* readData, ImageReadFunc readFunc)
{
    m_Context.readData = readData;
    m_Context.readFunc = readFunc;
    InitDecoder();
}

// Hands out at most what is left: asked for 100 bytes with 30 left it copies 30, and the next call
// returns 0. PngDecoder::ReadData takes a short count as an error, the JPEG source takes it as the
// end of the file.
size_t ImageDecoder::MemoryReadFunc(void* source, void* buffer, size_t size)
{
    MemorySource& memory = *static_cast<MemorySource*>(source);
    const size_t count = size < memory.remaining ? size : memory.remaining;
    if (count != 0)
        memcpy(buffer, memory.data, count);
    memory.data += count;
    memory.remaining -= count;
    return count;
}

void ImageDecoder::SetError()
{
    m_Error = true;
    m_Width = 0;
    m_Height = 0;
}

bool ImageDecoder::AcceptImageSize(uint32_t width, uint32_t height)
{
    // The side limits are tested first, which keeps the 64-bit product from overflowing. The
    // budget is inclusive: at the default 67,108,864 bytes, 4096 x 4096 x 4 just fits it and one
    // more row does not.
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(Texture2D::kMaxTextureSide) ||
        height > static_cast<uint32_t>(Texture2D::kMaxTextureSide) || uint64_t(width) * height * 4 > GetImageDecodeByteBudget())
    {
        SetError();
        return false;
    }
    return true;
}

// --- PngDecoder -------------------------------------------------------------

void PngDecoder::ReadData(png_structp png, png_bytep data, size_t length)
{
    // libpng calls this for the bytes it needs, the signature included. png_error does not return:
    // it jumps to the setjmp armed last, in ReadHeader or DecodeRows. The running CRC starts at 0,
    // the start value crc32 expects.
    PngDecoder* decoder = static_cast<PngDecoder*>(png_get_io_ptr(png));
    const size_t count = decoder->m_Context.readFunc(decoder->m_Context.readData, data, length);
    if (count < length)
        png_error(png, "Read Error");
    if (decoder->m_ComputeCrc)
        decoder->m_RunningCrc = static_cast<uint32_t>(crc32(decoder->m_RunningCrc, data, static_cast<uInt>(length)));
}

bool PngDecoder::ReadHeader()
{
    // The jump target has to be in a live frame, so ReadHeader and DecodeRows each arm their own.
    // The user limits and the CRC action come before png_read_info because that call already
    // applies both to the header chunks.
    if (setjmp(png_jmpbuf(m_Png)))
        return false;
    png_set_read_fn(m_Png, this, ReadData);
    png_set_user_limits(m_Png, Texture2D::kMaxTextureSide, Texture2D::kMaxTextureSide);
    if (!m_ComputeCrc)
        png_set_crc_action(m_Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(m_Png, m_Info);
    return true;
}

void PngDecoder::InitDecoder()
{
    if (m_Error)
        return;
    m_Png = png_create_read_struct(kPngLibraryVersion, nullptr, nullptr, PngQuietWarningFunc);
    if (m_Png != nullptr)
        m_Info = png_create_info_struct(m_Png);
    if (m_Png == nullptr || m_Info == nullptr || !ReadHeader())
    {
        SetError();
        Cleanup();
        return;
    }
    const png_uint_32 width = png_get_image_width(m_Png, m_Info);
    const png_uint_32 height = png_get_image_height(m_Png, m_Info);
    // From memory, a header that claims more rows than the data can hold is
    // refused before the rows are allocated.
    if (!AcceptImageSize(width, height) || (m_EncodedSize != 0 && !DecodedImageSizeIsPlausible(width, height, m_EncodedSize)))
    {
        SetError();
        Cleanup();
        return;
    }
    m_Width = static_cast<int32_t>(width);
    m_Height = static_cast<int32_t>(height);
}

bool PngDecoder::DecodeRows(int rowBytes, int format)
{
    // The transforms are only requests until png_read_update_info, and libpng runs them in its own
    // fixed order, not in call order. Palette, gray and 1 to 16 bit files all have to end as four
    // 8-bit channels in the byte order of format, with 0xFF where the file has no alpha.
    if (setjmp(png_jmpbuf(m_Png)))
        return false;
    const int colorType = png_get_color_type(m_Png, m_Info);
    const int bitDepth = png_get_bit_depth(m_Png, m_Info);
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (format == kTexFormatARGB32)
    {
        if (!hasAlpha)
            png_set_filler(m_Png, 0xFF, PNG_FILLER_BEFORE);
        // Also for a transparency chunk turned into alpha below.
        png_set_swap_alpha(m_Png);
    }
    else if (format == kTexFormatBGRA32)
    {
        png_set_bgr(m_Png);
        if (!hasAlpha)
            png_set_filler(m_Png, 0xFF, PNG_FILLER_AFTER);
    }
    else if (!hasAlpha)
        png_set_filler(m_Png, 0xFF, PNG_FILLER_AFTER);
    if (bitDepth == 16)
        png_set_strip_16(m_Png);
    if (bitDepth < 8)
        png_set_packing(m_Png);
    if (!m_ComputeCrc)
        png_set_crc_action(m_Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(m_Png);
    // Scales as well as unpacks: a 2-bit gray of 3 becomes 255, where packing alone would leave 3.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(m_Png);
    if (png_get_valid(m_Png, m_Info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(m_Png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(m_Png);
    // Without a file gamma the samples stay as stored. With one, libpng corrects for a screen
    // gamma of 2.0; a file gamma of 0.5 gives a product of 1 and so no change.
    double fileGamma = 0;
    if (png_get_gAMA(m_Png, m_Info, &fileGamma))
        png_set_gamma(m_Png, 2.0, fileGamma);
    // An interlaced file takes seven passes, any other takes one. Each pass gets the same row
    // table, because later passes fill in the pixels between those the earlier ones wrote.
    const int passes = png_set_interlace_handling(m_Png);
    png_read_update_info(m_Png, m_Info);
    // The transforms above give four bytes a pixel; anything wider would
    // write past the caller's rows.
    if (png_get_rowbytes(m_Png, m_Info) > static_cast<size_t>(rowBytes) || png_get_rowbytes(m_Png, m_Info) != size_t(m_Width) * 4)
        png_error(m_Png, "Unexpected row size");
    for (int pass = 0; pass < passes; pass++)
        png_read_rows(m_Png, m_Rows.data(), nullptr, static_cast<png_uint_32>(m_Height));
    // Taken before png_read_end, so the chunks after the image stay out of it. They are read under
    // the same guard: an error there fails the decode although the rows are already written.
    m_Crc = m_RunningCrc;
    png_read_end(m_Png, nullptr);
    return true;
}

void PngDecoder::DecodePixelsImpl(void* dst, int rowBytes, bool flipY, int format)
{
    if (m_Error)
        return;
    if ((format != kTexFormatARGB32 && format != kTexFormatBGRA32 && format != kTexFormatRGBA32) || dst == nullptr ||
        rowBytes < m_Width * 4)
    {
        SetError();
        Cleanup();
        return;
    }
    // The row table is filled before the long-jump guard is set, so nothing
    // the guard's frame owns changes after it.
    m_Rows.resize(static_cast<size_t>(m_Height));
    uint8_t* const base = static_cast<uint8_t*>(dst);
    // With flipY and a height of 4, decoded row 0 points at stored row 3. Widening to ptrdiff_t
    // before the multiplication keeps large offsets from overflowing int.
    for (int i = 0; i < m_Height; i++)
        m_Rows[i] = base + static_cast<ptrdiff_t>(flipY ? m_Height - 1 - i : i) * rowBytes;
    if (!DecodeRows(rowBytes, format))
    {
        SetError();
        Cleanup();
    }
}

void PngDecoder::Cleanup()
{
    if (m_Png != nullptr)
        png_destroy_read_struct(&m_Png, m_Info != nullptr ? &m_Info : nullptr, nullptr);
    m_Png = nullptr;
    m_Info = nullptr;
}

// --- JpegDecoder ------------------------------------------------------------

void JpegDecoder::ErrorExit(j_common_ptr cinfo)
{
    JpegLongJumpErrorExit(cinfo);
}

bool JpegDecoder::ReadHeader()
{
    if (setjmp(m_Errors->jump))
        return false;
    // Inside the guard because creation can already fail. The memory limit has to follow it, as
    // this call makes mem. The image size is still unknown, so the whole budget stands until
    // InitDecoder lowers it.
    jpeg_create_decompress(m_Info);
    // The library's own buffers (a progressive file's coefficients for the
    // whole image, above all) come out of the decode budget too: a virtual
    // array the rest of it cannot hold ends in the library's error exit.
    m_Info->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(GetImageDecodeByteBudget(), LONG_MAX));
    jpeg_user_src(m_Info, &m_Context);
    return jpeg_read_header(m_Info, TRUE) == JPEG_HEADER_OK && m_Info->image_height != 0;
}

void JpegDecoder::InitDecoder()
{
    if (m_Error)
        return;
    // The parentheses zero the struct, so jpeg_destroy_decompress finds a null mem and frees
    // nothing if creation fails early. The error manager is attached before the first library call
    // that could report through it.
    m_Info = new jpeg_decompress_struct();
    m_Errors = new JpegErrorManager();
    m_Info->err = InitJpegErrorManager(m_Errors);
    m_Info->err->error_exit = ErrorExit;
    // From memory, a header that claims more blocks than the data can hold
    // is refused before the library allocates for them.
    if (!ReadHeader() || !AcceptImageSize(m_Info->image_width, m_Info->image_height) ||
        (m_EncodedSize != 0 && !DecodedJpegSizeIsPlausible(m_Info->image_width, m_Info->image_height, m_EncodedSize)))
    {
        SetError();
        Cleanup();
        return;
    }
    m_Width = static_cast<int32_t>(m_Info->image_width);
    m_Height = static_cast<int32_t>(m_Info->image_height);
    // What the decoded pixels take leaves the rest of the budget to the
    // library (never 0, which the library reads as no limit).
    const uint64_t pixels = uint64_t(m_Info->image_width) * m_Info->image_height * 4;
    // At the default budget a 4000 x 3000 image counts 48,000,000 bytes of pixels and leaves
    // 19,108,864 to the library. The clamp to LONG_MAX matters where long has 32 bits.
    const uint64_t budget = GetImageDecodeByteBudget();
    m_Info->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(budget > pixels ? budget - pixels : 1, LONG_MAX));
}

bool JpegDecoder::DecodeRows(void* dst, int rowBytes, bool flipY, J_COLOR_SPACE colorSpace)
{
    if (setjmp(m_Errors->jump))
        return false;
    // Has to be chosen before jpeg_start_decompress, which works out output_components from it.
    // Only then can the row size be checked: 100 pixels take 300 bytes as RGB24 and 400 with a
    // fourth channel. ERREXIT jumps back to the guard above.
    m_Info->out_color_space = colorSpace;
    jpeg_start_decompress(m_Info);
    if (m_Info->output_width != static_cast<JDIMENSION>(m_Width) || m_Info->output_height != static_cast<JDIMENSION>(m_Height) ||
        static_cast<int64_t>(m_Info->output_width) * m_Info->output_components > rowBytes)
        ERREXIT(m_Info, JERR_WIDTH_OVERFLOW);
    uint8_t* const base = static_cast<uint8_t*>(dst);
    while (m_Info->output_scanline < m_Info->output_height)
    {
        const int i = static_cast<int>(m_Info->output_scanline);
        JSAMPROW row = base + static_cast<ptrdiff_t>(flipY ? m_Height - 1 - i : i) * rowBytes;
        jpeg_read_scanlines(m_Info, &row, 1);
    }
    jpeg_finish_decompress(m_Info);
    return true;
}

void JpegDecoder::DecodePixelsImpl(void* dst, int rowBytes, bool flipY, int format)
{
    if (m_Error)
        return;
    J_COLOR_SPACE colorSpace;
    switch (format)
    {
        case kTexFormatRGB24: colorSpace = JCS_RGB; break;
        case kTexFormatRGBA32: colorSpace = JCS_EXT_RGBA; break;
        case kTexFormatARGB32: colorSpace = JCS_EXT_ARGB; break;
        case kTexFormatBGR24: colorSpace = JCS_EXT_BGR; break;
        case kTexFormatBGRA32: colorSpace = JCS_EXT_BGRA; break;
        default: colorSpace = JCS_UNKNOWN; break;
    }
    if (colorSpace == JCS_UNKNOWN || dst == nullptr || !DecodeRows(dst, rowBytes, flipY, colorSpace))
        SetError();
    // Runs on success too, so the library state is gone after one decode. Width and height stay
    // set, and the caller still needs them to compress.
    Cleanup();
}

void JpegDecoder::Cleanup()
{
    if (m_Info != nullptr)
    {
        jpeg_destroy_decompress(m_Info);
        delete m_Info;
        m_Info = nullptr;
    }
    delete m_Errors;
    m_Errors = nullptr;
}

// --- Loading into textures --------------------------------------------------

// A red question mark on white; rows in storage order.
#define W 255, 255, 255
#define R 255, 0, 0
// Storage row 0 is the bottom of the picture, as in the decoded textures, so the two rows of the
// dot come first. Each W or R expands to three bytes, which gives 24 a row and 192 in all.
const uint8_t kDummyErrorImage[8 * 8 * 3] = {
    W, W, W, R, R, W, W, W,
    W, W, W, R, R, W, W, W,
    W, W, W, W, W, W, W, W,
    W, W, W, R, R, W, W, W,
    W, W, W, W, R, R, W, W,
    W, R, R, W, W, R, R, W,
    W, R, R, W, W, R, R, W,
    W, W, R, R, R, R, W, W,
};
#undef W
#undef R

namespace
{
    bool IsDXTFormat(int format)
    {
        return format == kTexFormatDXT1 || format == kTexFormatDXT3 || format == kTexFormatDXT5;
    }

    // The decoded RGBA32 image (with its chain when the texture has mips) goes
    // into every DXT5 level of the texture, so no level is left unwritten.
    bool CompressIntoTexture(Texture2D& texture, std::vector<uint8_t>& rgba, int width, int height, bool dither)
    {
        SharedTextureData* data = texture.AcquireSharedTextureData();
        if (data == nullptr)
            return false;
        // A block format's texture counts its levels from its size rounded up
        // to whole blocks (3 x 5 counts four, as 4 x 8 does), but its data
        // holds only the image's own chain (three): the levels compressed are
        // those both the data and the decoded pixels hold.
        int mipCount = std::min(data->GetMipCount(), CalculateMipMapCount3D(width, height, 1));
        // The offset of level mipCount is the size of all levels before it. For 3 x 5 the three
        // levels take 60 + 8 + 4 = 72 bytes; a buffer with level 0 alone (60 bytes) brings the
        // count down to 1.
        while (mipCount > 1 && static_cast<uint64_t>(CalculateMipMapOffset(width, height, kTexFormatRGBA32, mipCount)) > rgba.size())
            mipCount--;
        if (mipCount > 1)
            CreateMipMap(rgba.data(), rgba.size(), width, height, 1, kTexFormatRGBA32);
        for (int mip = 0; mip < mipCount; mip++)
        {
            const int mipWidth = std::max(width >> mip, 1);
            const int mipHeight = std::max(height >> mip, 1);
            FastCompressImage(mipWidth, mipHeight, rgba.data() + CalculateMipMapOffset(width, height, kTexFormatRGBA32, mip),
                data->GetImageData(0) + CalculateMipMapOffset(width, height, kTexFormatDXT5, mip), true, dither);
        }
        data->Release();
        return true;
    }
}

bool PrepareTextureForDecode(Texture2D& texture, int format, int width, int height, bool compress, ImageReference* outImage,
    std::vector<uint8_t>& tempArray)
{
    // Read before InitTexture, which gets the answer back in its flags, so a texture with mips
    // asks for them again at its new size. One that already matches is not set up again and is
    // written in place.
    const bool mipMaps = (texture.GetInitFlags() & Texture2D::kMipmapMask) != 0 || texture.HasMipMap();
    if (!texture.HasTextureData() || texture.GetDataWidth() != width || texture.GetDataHeight() != height ||
        texture.GetTextureFormat() != format)
    {
        const int flags = (mipMaps ? Texture2D::kMipmapMask : 0) | Texture2D::kDontFillMemory;
        if (!texture.InitTexture(width, height, format, flags, 1, -1, 0))
            return false;
    }
    if (!compress)
        return texture.GetWriteImageReference(outImage, 0, 0);
    // The image made below points into tempArray, so the vector must not be resized until the
    // pixels are compressed. A 256 x 256 image takes 262,144 bytes, or 349,524 with its full
    // chain.
    const int64_t size = mipMaps ? CalculateImageMipMapSize(width, height, kTexFormatRGBA32) : CalculateImageSize(width, height, kTexFormatRGBA32);
    if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX)
        return false;
    tempArray.resize(static_cast<size_t>(size));
    *outImage = ImageReference(width, height, width * 4, kTexFormatRGBA32, tempArray.data());
    return true;
}

bool DecodeImageIntoTexture(Texture2D& texture, const void* data, size_t size, int compression, bool markNonReadable, bool* decodedOut)
{
    std::vector<uint8_t> tempArray;
    if (!GetGraphicsCaps().hasS3TCCompression)
        compression = kLoadImageUncompressed;
    const bool compress = compression != kLoadImageUncompressed;
    texture.UnshareTextureData();

    bool decoded = false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Only the first byte is looked at: 0xFF opens a JPEG's start marker, 0x89 the PNG signature.
    // The library's header read checks the rest, and any other byte leads straight to the error
    // picture.
    if (bytes != nullptr && size != 0 && (bytes[0] == 0xFF || bytes[0] == 0x89))
    {
        const bool isJpeg = bytes[0] == 0xFF;
        PngDecoder png;
        JpegDecoder jpeg;
        ImageDecoder& decoder = isJpeg ? static_cast<ImageDecoder&>(jpeg) : static_cast<ImageDecoder&>(png);
        decoder.SetData(data, size);
        // This is the texture's format, not always the decoder's: when compressing, target is the
        // RGBA32 scratch image, so the decode below asks for target's own format.
        const int format = compress ? kTexFormatDXT5 : (isJpeg ? kTexFormatRGB24 : kTexFormatARGB32);
        ImageReference target;
        if (!decoder.HasError() && PrepareTextureForDecode(texture, format, decoder.GetWidth(), decoder.GetHeight(), compress, &target, tempArray))
        {
            decoder.DecodePixelsImpl(target.GetImageData(), target.GetRowBytes(), true, target.GetFormat());
            decoded = !decoder.HasError();
            if (decoded && compress)
                decoded = CompressIntoTexture(texture, tempArray, decoder.GetWidth(), decoder.GetHeight(),
                    compression == kLoadImageDXTCompressDithered);
        }
    }
    tempArray.clear();
    tempArray.shrink_to_fit();
    if (decodedOut != nullptr)
        *decodedOut = decoded;

    // A load that failed late may have left the texture at the refused image's size, so it is set
    // up again as 8 x 8. The caller's flag is written above and holds even when this part returns
    // false.
    if (!decoded)
    {
        if (!texture.InitTexture(8, 8, kTexFormatRGB24, Texture2D::kNoMipmap, 1, -1, 0))
            return false;
        texture.UnshareTextureData();
        ImageReference target;
        if (!texture.GetWriteImageReference(&target, 0, 0))
            return false;
        for (int y = 0; y < 8; y++)
            memcpy(target.GetRowPtr(y), kDummyErrorImage + y * 8 * 3, 8 * 3);
    }
    if (markNonReadable)
        texture.MarkOnlyOnGfxDevice();
    return true;
}

bool LoadMemoryBufferIntoTexture(Texture2D& texture, const void* data, size_t size, int compression, bool markNonReadable, bool* decoded)
{
    if (!DecodeImageIntoTexture(texture, data, size, compression, markNonReadable, decoded))
        return false;
    // A DXT texture keeps the levels compressed from the decoded chain.
    texture.Apply(true, false);
    return true;
}

Texture2D* StartCreateTextureFromBuffer(const void* data, size_t size, bool markNonReadable)
{
    void* memory = operator new(sizeof(Texture2D), kMemBaseObject, 16, __FILE__, __LINE__);
    Texture2D* texture = ::new (memory) Texture2D(kMemBaseObject, kCreateObjectFromNonMainThread);
    texture->Reset();
    // The new texture's own format decides, and each of the three DXT formats leads to DXT5. The
    // decode result is not passed out, so the caller is not told when it gets the error picture.
    const int compression = IsDXTFormat(texture->GetTextureFormat()) ? kLoadImageDXTCompress : kLoadImageUncompressed;
    if (!DecodeImageIntoTexture(*texture, data, size, compression, markNonReadable))
    {
        delete_object_internal(texture);
        return nullptr;
    }
    return texture;
}

void UpdateTextureImageDataOnMainThread(Texture2D& texture)
{
    AllocateAndAssignInstanceID(&texture);
    texture.Apply(true, false);
    texture.AwakeFromLoad(kDidLoadThreaded);
}

// --- Encoding ---------------------------------------------------------------

namespace
{
    // The image itself when it has the format, else a copy in it (converted).
    const ImageReference& ImageInFormat(const ImageReference& image, int format, Image& converted)
    {
        // No pixels are copied when the format fits. The result refers to image or to converted,
        // so both have to outlive it.
        if (image.GetFormat() == format)
            return image;
        converted.SetImage(image.GetWidth(), image.GetHeight(), format, true);
        converted.BlitImage(image, ImageReference::kBlitCopy);
        return converted;
    }
}

bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<unsigned char>& buffer)
{
    // The two formats the encoder is given here: RGBA32 keeps alpha, RGB24 is for the rest. Output
    // is appended, so bytes already in the buffer stay in front, and a failed encode can leave
    // part of a file behind them.
    const int target = HasAlphaTextureFormat(image.GetFormat()) ? kTexFormatRGBA32 : kTexFormatRGB24;
    Image converted;
    const ImageReference* source = &ImageInFormat(image, target, converted);
    if (buffer.capacity() < 4096)
        buffer.reserve(4096);
    if (!ConvertBufferToPNGBuffer(source->GetImageData(), source->GetWidth(), source->GetHeight(), source->GetRowBytes(), target, &buffer,
            AppendToDynamicArrayWriteFunc))
        return false;
    return !buffer.empty();
}

bool ConvertImageToPNGFile(const ImageReference& image, const char* path)
{
    if (path == nullptr)
        return false;
    dynamic_array<unsigned char> buffer(kMemTempAlloc);
    // The whole file is encoded in memory first, so a failed encode leaves the path untouched.
    if (!ConvertImageToPNGBuffer(image, buffer))
        return false;
    return WriteBytesToFile(buffer.data(), buffer.size(), path);
}

bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<unsigned char>& buffer, int quality)
{
    Image converted;
    const ImageReference* source = &ImageInFormat(image, kTexFormatRGB24, converted);
    if (!ConvertBufferToJPGBuffer(source->GetImageData(), source->GetWidth(), source->GetHeight(), source->GetRowBytes(), quality, &buffer,
            AppendToDynamicArrayWriteFunc))
        return false;
    return !buffer.empty();
}
