#pragma once
// In-place pixel transforms of images: premultiplied alpha, RGBM decode and
// encode, alpha rewrites, colour-space curves of four-float images, normal-map
// unpacking, border padding for scaled uploads, and block copies of
// compressed images. Pixel pointers are the caller's; nothing is kept.
#include <cstdint>
#include "Runtime/Graphics/Image.h"

// RGBA32 and ARGB32 only; other formats log "Unsupported" and stay as they are.
void Premultiply(ImageReference& image);
void Premultiply(uint8_t* data, int format, int count);

// 32-bit pixels, through the format's channel masks and shifts.
void DecodeRGBM(int width, int height, uint8_t* data, int rowBytes, int format, float ranges);
void SetAlphaChannel(int width, int height, uint8_t* data, int rowBytes, int format, uint8_t alpha);
void SetAlphaToRedChannel(int width, int height, uint8_t* data, int rowBytes, int format);
void XenonToNormalSRGBTexture(int width, int height, uint8_t* data, int rowBytes, int format);

// Four-float pixels, element 0 the alpha (ARGBFloat order). The rows run as
// one job-for-each of min(height, 64) ranges, waited for before returning.
void SRGB_GammaToLinear(ImageReference& image);
void SRGB_LinearToGamma(ImageReference& image);
void ConvertImageToRGBM(ImageReference& image);
void ConvertImageToDoubleLDR(ImageReference& image);

// 32-bit pixels holding x in byte 3 and y in byte 1; z is rebuilt.
void ConvertDXT5nmNormalMapToPlain(uint8_t* data, int count);
void ConvertDXT5nmNormalMapToPlain(ImageReference& image);

// Repeats the last used column and row into the unused right and top parts.
void PadImageBorder(ImageReference& image, int usedWidth, int usedHeight);

// Copies the source blocks to the start of each destination block row; with
// clearRest the remaining bytes are zeroed. The destination must be at least
// as large as the source in both directions (else nothing is copied).
void BlitCopyCompressedImage(int format, const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight, bool clearRest);
// Each DXT1 block becomes a DXT5 block with an opaque alpha block.
void BlitCopyCompressedDXT1ToDXT5(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth, int dstHeight);
