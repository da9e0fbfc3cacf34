#pragma once
// Small helpers the texture kinds beyond Texture2D share (volume, array,
// cube, sparse and video textures): an error formatted against an object,
// the editor's field flags of their stored forms, and the copy of 32-bit
// colours into pixels of any uncompressed format.
#include <cstdint>
#include "Runtime/Graphics/Image.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/LogAssert.h"

class Object;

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

// The first width x height pixels of a buffer (mip 0 of its first layer or
// slice) blitted into dst; false without data.
inline bool BlitFirstImage(const uint8_t* data, int width, int height, int format, ImageReference* dst, int blitMode)
{
    if (data == nullptr || dst == nullptr)
        return false;
    ImageReference source(width, height, width * GetBytesFromTextureFormat(format), format, const_cast<uint8_t*>(data));
    dst->BlitImage(source, blitMode);
    return true;
}

// The script's apply of a texture that keeps its own pixels: a non-readable
// texture refuses; dropping readability keeps the pixels on the device only
// from then on; then the update (mips rebuilt when asked) and upload.
template<class T>
bool ApplyScriptChanges(T& texture, bool updateMipmaps, bool makeNoLongerReadable)
{
    if (!texture.IsReadable())
    {
        ErrorStringObject("Texture is not readable, the texture memory can not be accessed from scripts.", &texture);
        return false;
    }
    if (makeNoLongerReadable)
        texture.MarkOnlyOnGfxDevice();
    texture.UpdateImageData(updateMipmaps);
    return true;
}
