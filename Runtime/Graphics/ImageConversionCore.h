#pragma once
// Buffer encoders of PNG and JPEG over libpng and libjpeg, and the libjpeg
// source and destination managers the decoders and encoders share.
//
// Pixels come bottom row first (engine images are stored bottom-up) and are
// written top row first, as the file formats want. Every library error ends
// in a long jump back into the encoder, which then returns false: no codec
// error ends the process or escapes as an exception. Any thread; all state
// lives in the caller's buffers.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>
#include "Runtime/Utilities/dynamic_array.h"

struct png_struct_def;
// The library version the player was written against; libpng accepts any
// 1.6 release's structures for it.
extern const char* const kPngLibraryVersion;
// libpng's warnings are not the player's: they are dropped.
void PngQuietWarningFunc(png_struct_def* png, const char* message);

// Receives encoded bytes in order; userData is the caller's.
typedef void (*ImageWriteFunc)(void* userData, const void* bytes, size_t size);
// Delivers up to size bytes of encoded input; fewer (or 0) at its end.
typedef size_t (*ImageReadFunc)(void* readData, void* buffer, size_t size);

struct ImageUserContext
{
    void* readData = nullptr;
    ImageReadFunc readFunc = nullptr;
};

// The engine's write callback: appends to the dynamic_array<unsigned char>
// behind userData, growing its capacity to the larger of the needed size and
// 1.5 x the old capacity.
void AppendToDynamicArrayWriteFunc(void* userData, const void* bytes, size_t size);

// Encodes 8-bit RGB (format RGB24) or RGBA (any other format) pixels at zlib
// level 1. False after a library error or when the structures cannot be made.
bool ConvertBufferToPNGBuffer(const void* pixels, int width, int height, int rowBytes, int format, void* userData, ImageWriteFunc writeFunc);
// Encodes RGB24 pixels through one 65,535-byte buffer handed to writeFunc
// whenever it is full, then with what is left. False after a library error
// (an image wider than the library's 65,500 pixels, say).
bool ConvertBufferToJPGBuffer(const void* pixels, int width, int height, int rowBytes, int quality, void* userData, ImageWriteFunc writeFunc);

// The libjpeg error manager of this engine: the library's message goes to the
// console log, then the call jumps back to `jump` (set by the caller with
// setjmp before any library call).
struct JpegErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// Installs the standard error routines with the long-jumping exit; returns
// the manager as libjpeg wants it.
jpeg_error_mgr* InitJpegErrorManager(JpegErrorManager* manager);
// That manager's error exit: prints the library's message, then jumps.
void JpegLongJumpErrorExit(j_common_ptr cinfo);

// Source manager reading through userContext in 65,536-byte fills from the
// decompressor's permanent pool; a short fill is followed by the end-of-image
// marker (0xFF 0xD9), so truncated files decode as far as they go.
void jpeg_user_src(j_decompress_ptr cinfo, ImageUserContext* userContext);
// Destination manager writing into buffer (bufferSize bytes). The first form
// fails (library error) when the buffer fills; the second hands a full buffer
// to flushFunc and starts again. The bytes used at the end are added to
// *outSize when it is not null.
void jpeg_memory_dest(j_compress_ptr cinfo, uint8_t* buffer, size_t bufferSize, size_t* outSize);
void jpeg_memory_dest(j_compress_ptr cinfo, uint8_t* buffer, size_t bufferSize, size_t* outSize, void* userData, ImageWriteFunc flushFunc);

// The size of the encoder's output buffer: what a full buffer hands on.
const size_t kJpegOutputBufferSize = 65535;
// The size of one fill of the decoder's source manager.
const size_t kJpegInputBufferSize = 65536;
