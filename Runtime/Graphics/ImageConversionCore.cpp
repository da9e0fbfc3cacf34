/*
 * Encodes pixel rows as PNG or JPEG and supplies the error, source and destination managers that
 * libjpeg works through. The encoders hand their output in pieces to a caller's write function;
 * AppendToDynamicArrayWriteFunc is one that collects them. JPEG output passes through a fixed
 * buffer, flushed when full and once more at the end, and JPEG input is pulled through a similar
 * one. Both encoders write the last stored row first. A fatal library error jumps to the setjmp
 * around the library calls, and the encoder then cleans up and returns false.
 */
#include "Runtime/Graphics/ImageConversionCore.h"
#include <png.h>
#include <jerror.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Utilities/LogAssert.h"

// libpng compares this with its own version when a structure is created. A different major or
// minor number makes creation return null, and decoding and encoding then fail.
const char* const kPngLibraryVersion = "1.6.10";

void PngQuietWarningFunc(png_structp, png_const_charp) {}

void AppendToDynamicArrayWriteFunc(void* userData, const void* bytes, size_t size)
{
    dynamic_array<unsigned char>& buffer = *static_cast<dynamic_array<unsigned char>*>(userData);
    const size_t oldSize = buffer.size();
    const size_t needed = oldSize + size;
    // Growing by at least half keeps many small writes from reallocating each time: a full
    // 4096-byte buffer given 100 more bytes reserves 6144, given 5000 more it reserves 9096.
    if (needed > buffer.capacity())
        buffer.reserve(std::max(needed, buffer.capacity() + buffer.capacity() / 2));
    buffer.resize_uninitialized(needed);
    memcpy(buffer.data() + oldSize, bytes, size);
}

namespace
{
    struct PngWriteContext
    {
        void* userData;
        ImageWriteFunc writeFunc;
    };

    void PngWriteData(png_structp png, png_bytep data, png_size_t length)
    {
        PngWriteContext* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
        context->writeFunc(context->userData, data, length);
    }

    // Has to exist although it does nothing: given a null flush function, libpng falls back to its
    // own, which treats the io pointer as a FILE.
    void PngFlush(png_structp) {}
}

bool ConvertBufferToPNGBuffer(const void* pixels, int width, int height, int rowBytes, int format, void* userData, ImageWriteFunc writeFunc)
{
    if (pixels == nullptr || writeFunc == nullptr || width <= 0 || height <= 0)
        return false;
    png_structp png = png_create_write_struct(kPngLibraryVersion, nullptr, nullptr, PngQuietWarningFunc);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    PngWriteContext context = { userData, writeFunc };
    const uint8_t* const rows = static_cast<const uint8_t*>(pixels);
    // The locals used after a jump (png, info, context, rows) are all set before this point and
    // not changed later, so their values still hold here. context has to stay in this frame
    // because libpng keeps only its address.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &context, PngWriteData, PngFlush);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
        format == kTexFormatRGB24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Row 0 in memory is the bottom of the picture while PNG stores the top first: a height of 3
    // writes rows 2, 1, 0. Loading with flipY turns it back.
    for (int y = height - 1; y >= 0; y--)
        png_write_row(png, rows + static_cast<ptrdiff_t>(y) * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// --- libjpeg managers -------------------------------------------------------

namespace
{
    void JpegOutputMessage(j_common_ptr cinfo)
    {
        char message[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, message);
        printf_console("%s\n", message);
    }

}

void JpegLongJumpErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    // The cast relies on pub being at the start of JpegErrorManager. The function that filled jump
    // must still be running, so library calls that can fail belong inside it.
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

jpeg_error_mgr* InitJpegErrorManager(JpegErrorManager* manager)
{
    // Fills in the library's defaults, so the two replacements have to come after it.
    jpeg_error_mgr* err = jpeg_std_error(&manager->pub);
    err->error_exit = JpegLongJumpErrorExit;
    err->output_message = JpegOutputMessage;
    return err;
}

namespace
{
    struct UserSource
    {
        jpeg_source_mgr pub;
        ImageUserContext* context;
        JOCTET* buffer;
    };

    void UserSourceInit(j_decompress_ptr) {}
    void UserSourceTerm(j_decompress_ptr) {}

    boolean UserSourceFill(j_decompress_ptr cinfo)
    {
        UserSource* source = reinterpret_cast<UserSource*>(cinfo->src);
        // A reader must fill the whole request until its data ends, since a short count is taken
        // as the end: 100 bytes returned become 102 with the marker, and 0 become 2. A refill
        // therefore never leaves the buffer empty.
        size_t count = source->context->readFunc(source->context->readData, source->buffer, kJpegInputBufferSize);
        if (count > kJpegInputBufferSize)
            count = kJpegInputBufferSize;
        if (count < kJpegInputBufferSize)
        {
            // The end of the data (or a truncated file): an end-of-image marker
            // lets the library finish with what it has. The buffer has two
            // bytes of room past its fill size for exactly this.
            source->buffer[count++] = 0xFF;
            source->buffer[count++] = JPEG_EOI;
        }
        source->pub.next_input_byte = source->buffer;
        source->pub.bytes_in_buffer = count;
        return TRUE;
    }

    void UserSourceSkip(j_decompress_ptr cinfo, long count)
    {
        if (count <= 0)
            return;
        UserSource* source = reinterpret_cast<UserSource*>(cinfo->src);
        size_t remaining = static_cast<size_t>(count);
        // Skipping 1000 bytes with 300 buffered uses those up, refills and goes on with 700. Past
        // the end of the data each refill still brings the two marker bytes, so the loop comes to
        // an end.
        while (remaining > source->pub.bytes_in_buffer)
        {
            remaining -= source->pub.bytes_in_buffer;
            UserSourceFill(cinfo);
        }
        source->pub.next_input_byte += remaining;
        source->pub.bytes_in_buffer -= remaining;
    }
}

void jpeg_user_src(j_decompress_ptr cinfo, ImageUserContext* userContext)
{
    // Allocated once from the permanent pool, so it lasts until the decompressor is destroyed and
    // a later call reuses it. A src already set must come from this function, because it is cast
    // below. userContext is kept by pointer and must outlive the decode.
    if (cinfo->src == nullptr)
    {
        UserSource* source = static_cast<UserSource*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(UserSource)));
        source->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegInputBufferSize + 2));
        cinfo->src = &source->pub;
    }
    UserSource* source = reinterpret_cast<UserSource*>(cinfo->src);
    source->context = userContext;
    source->pub.init_source = UserSourceInit;
    source->pub.fill_input_buffer = UserSourceFill;
    source->pub.skip_input_data = UserSourceSkip;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = UserSourceTerm;
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
}

namespace
{
    // With a 1000-byte buffer and 2300 bytes of output, the buffer is flushed twice when full and
    // the last 300 go out at the end. outSize is only ever added to, so the caller sets its start
    // value. Without flushFunc the output has to fit the buffer, or the library's error exit is
    // taken.
    struct MemoryDestination
    {
        jpeg_destination_mgr pub;
        uint8_t* buffer;
        size_t bufferSize;
        size_t* outSize;
        void* userData;
        ImageWriteFunc flushFunc;
    };

    void MemoryDestinationInit(j_compress_ptr cinfo)
    {
        MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
        dest->pub.next_output_byte = dest->buffer;
        dest->pub.free_in_buffer = dest->bufferSize;
    }

    boolean MemoryDestinationEmpty(j_compress_ptr cinfo)
    {
        MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
        if (dest->flushFunc == nullptr)
            ERREXIT(cinfo, JERR_BUFFER_SIZE);
        // Called only when the whole buffer is full, whatever free_in_buffer says.
        dest->flushFunc(dest->userData, dest->buffer, dest->bufferSize);
        if (dest->outSize != nullptr)
            *dest->outSize += dest->bufferSize;
        dest->pub.next_output_byte = dest->buffer;
        dest->pub.free_in_buffer = dest->bufferSize;
        return TRUE;
    }

    void MemoryDestinationTerm(j_compress_ptr cinfo)
    {
        MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
        const size_t used = dest->bufferSize - dest->pub.free_in_buffer;
        if (dest->flushFunc != nullptr && used != 0)
            dest->flushFunc(dest->userData, dest->buffer, used);
        if (dest->outSize != nullptr)
            *dest->outSize += used;
    }
}

void jpeg_memory_dest(j_compress_ptr cinfo, uint8_t* buffer, size_t bufferSize, size_t* outSize, void* userData, ImageWriteFunc flushFunc)
{
    if (cinfo->dest == nullptr)
        cinfo->dest = static_cast<jpeg_destination_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDestination)));
    MemoryDestination* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->pub.init_destination = MemoryDestinationInit;
    dest->pub.empty_output_buffer = MemoryDestinationEmpty;
    dest->pub.term_destination = MemoryDestinationTerm;
    dest->buffer = buffer;
    dest->bufferSize = bufferSize;
    dest->outSize = outSize;
    dest->userData = userData;
    dest->flushFunc = flushFunc;
}

void jpeg_memory_dest(j_compress_ptr cinfo, uint8_t* buffer, size_t bufferSize, size_t* outSize)
{
    jpeg_memory_dest(cinfo, buffer, bufferSize, outSize, nullptr, nullptr);
}

namespace
{
    // The part of the encoder that libjpeg may leave by a long jump: no C++
    // object with a destructor lives in this frame.
    bool CompressRows(jpeg_compress_struct* cinfo, JpegErrorManager* errors, const uint8_t* pixels, int width, int height, int rowBytes,
        int quality, uint8_t* buffer, void* userData, ImageWriteFunc writeFunc)
    {
        if (setjmp(errors->jump))
            return false;
        jpeg_create_compress(cinfo);
        jpeg_memory_dest(cinfo, buffer, kJpegOutputBufferSize, nullptr, userData, writeFunc);
        cinfo->image_width = static_cast<JDIMENSION>(width);
        cinfo->image_height = static_cast<JDIMENSION>(height);
        // The component count and color space must be set before jpeg_set_defaults, which derives
        // its settings from them.
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_RGB;
        jpeg_set_defaults(cinfo);
        // The library clamps quality to 1 to 100. FALSE lets low qualities use quantization values
        // above 255.
        jpeg_set_quality(cinfo, quality, FALSE);
        jpeg_start_compress(cinfo, TRUE);
        while (cinfo->next_scanline < cinfo->image_height)
        {
            JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<ptrdiff_t>(height - 1 - static_cast<int>(cinfo->next_scanline)) * rowBytes);
            jpeg_write_scanlines(cinfo, &row, 1);
        }
        jpeg_finish_compress(cinfo);
        return true;
    }
}

bool ConvertBufferToJPGBuffer(const void* pixels, int width, int height, int rowBytes, int quality, void* userData, ImageWriteFunc writeFunc)
{
    if (pixels == nullptr || writeFunc == nullptr || width <= 0 || height <= 0)
        return false;
    uint8_t* buffer = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemMallocFree, kJpegOutputBufferSize, 16));
    if (buffer == nullptr)
        return false;
    jpeg_compress_struct cinfo;
    // Zeroed so that jpeg_destroy_compress finds a null mem if creation fails early. CompressRows
    // catches the jump and returns, so the destroy and the free below run on success and failure
    // alike.
    memset(&cinfo, 0, sizeof(cinfo));
    JpegErrorManager errors;
    memset(&errors, 0, sizeof(errors));
    cinfo.err = InitJpegErrorManager(&errors);
    const bool written = CompressRows(&cinfo, &errors, static_cast<const uint8_t*>(pixels), width, height, rowBytes, quality, buffer, userData, writeFunc);
    jpeg_destroy_compress(&cinfo);
    KORVI_FREE(kMemMallocFree, buffer);
    return written;
}
