#pragma once
// Small helpers the texture kinds beyond Texture2D share (volume, array,
// cube, sparse and video textures): an error formatted against an object,
// the editor's field flags of their stored forms, and the copy of 32-bit
// colours into pixels of any uncompressed format.
#include <cstdint>
#include "Runtime/Graphics/Image.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/LogAssert.h"

// An error against the object's instance ID, formatted into a bounded buffer.
#define KorviErrorObjectMsg(object, ...) KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(object), __VA_ARGS__)
#define KorviWarningObjectMsg(object, ...) KORVI_LOG_FORMATTED(kScriptingWarning, GetObjectInstanceID(object), __VA_ARGS__)

// The editor's field flags a stored form describes its fields with.
enum { kKorviHideInEditorMetaFlag = 1 << 0, kKorviNotEditableMetaFlag = 1 << 4 };

// count = width x rows colours, rows packed, converted into dst of format.
inline void BlitColors32(const ColorRGBA32* colors, uint8_t* dst, int width, int rows, int format)
{
    ImageReference source(width, rows, width * 4, kTexFormatRGBA32, const_cast<ColorRGBA32*>(colors));
    ImageReference target(width, rows, width * GetBytesFromTextureFormat(format), format, dst);
    target.BlitImage(source, ImageReference::kBlitCopy);
}
