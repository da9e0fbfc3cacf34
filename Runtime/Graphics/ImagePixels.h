#pragma once
// Reading and writing single pixels and rectangles of images in any
// uncompressed format, and of DXT, ETC1/ETC2 (and, for whole images, PVRTC)
// data through the software decoders. Formats without a reader or writer log
// one of the two messages below and yield white, or change nothing.
// data points at row 0; uncompressed rows are width x bytes per pixel long,
// compressed data is CalculateImageSize(width, height, format) bytes.
#include <cstdint>
#include "Runtime/Graphics/Image.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"

extern const char* const kUnsupportedGetPixelOpFormatMessage;
extern const char* const kUnsupportedSetPixelOpFormatMessage;

// 0 repeat, any other value clamp.
enum { kTexWrapRepeat = 0, kTexWrapClamp = 1 };

template<typename T> T ReadPixel(const uint8_t* pixel, int format);
template<> ColorRGBA32 ReadPixel<ColorRGBA32>(const uint8_t* pixel, int format);
template<> ColorRGBAf ReadPixel<ColorRGBAf>(const uint8_t* pixel, int format);
void WritePixel(uint8_t* pixel, const ColorRGBA32& color, int format);
void WritePixel(uint8_t* pixel, const ColorRGBAf& color, int format);

int TextureWrap(int coordinate, int size, int wrapMode);

template<typename T>
T GetImagePixel(const uint8_t* data, int width, int height, int format, int wrapMode, int x, int y);
ColorRGBAf GetImagePixelBilinear(const uint8_t* data, int width, int height, int format, int wrapMode, float u, float v);
// blockWidth x blockHeight pixels from (x, y) into out, rows packed.
template<typename T>
bool GetImagePixelBlock(const uint8_t* data, int width, int height, int format, int x, int y, int blockWidth, int blockHeight, T* out);

void SetImagePixel(ImageReference& image, int x, int y, int wrapMode, const ColorRGBAf& color);
bool SetImagePixelBlock(uint8_t* data, int width, int height, int format, int x, int y, int blockWidth, int blockHeight,
                        int pixelCount, const ColorRGBAf* pixels);

// The shader constants that decode encoded textures, by usage mode.
Vector4f GetTextureDecodeValues(int usageMode, int linearColorSpace);
Vector4f GetTextureDecodeValuesWithIntensity(int usageMode, int linearColorSpace, float intensity);
