/*
 * Turns the engine's texture data into GL textures and keeps two sets of state in step: the record
 * behind a TextureID and the cache of what each texture unit has bound. An upload picks the format
 * GL will get, binds the texture on unit 0 through SetTexture, then sends it face by face and
 * level by level, passing through a scratch buffer when the format has to change. A GL name must
 * leave the unit cache before it is deleted, because GL may hand out the same number again and the
 * cache would then skip a needed bind. The uploads take the cache from g_DeviceStateGLES, the
 * binding functions from their parameter.
 */
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include <algorithm>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/TextureDecompression.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // A dimension outside these three is uploaded as a single face of depth 1.
    enum { kTexDimTexture3D = 3, kTexDimCubeMap = 4, kTexDim2DArray = 5 };

    // Wrapping and filtering of the built-in sampler states 0-3.
    const TextureFilterMode kBuiltinSamplerFilter[kBuiltinSamplerStateCount] = { 0, 1, 0, 1 };
    // Read with the filter table by the same index: sampler 1 gives filter 1 and wrap 1 (linear,
    // clamp), sampler 2 gives filter 0 and wrap 0 (point, repeat).
    const TextureWrapMode kBuiltinSamplerWrap[kBuiltinSamplerStateCount] = { 1, 1, 0, 0 };

    // The source formats whose channels GL reads in another order: a swizzle fixes them where it can.
    bool TextureFormatNeedsSwizzleGLES(TextureFormat_t format)
    {
        return format == kTexFormatAlpha8 || format == kTexFormatBGR24 || format == kTexFormatAlpha16 || format == kTexFormatBGRA32;
    }

    // Converts or decodes one level (d slices) into the scratch buffer.
    bool ConvertTextureLevelGLES(TextureFormat_t srcFormat, TextureFormat_t uploadFormat, bool decompress, const uint8_t* src,
        size_t srcBytes, int width, int height, int depth, uint8_t* dst)
    {
        // Decoding can fail, and the callers then stop their upload; the blit path below always
        // answers true.
        if (decompress)
            return DecompressNativeTextureFormat(srcFormat, width, height, src, srcBytes, width, height, dst);
        // The two sides step by their own slice size: a 4x4 Alpha8 slice of 16 bytes becomes 64
        // bytes as RGBA32, so slice 1 is read at 16 and written at 64.
        const int64_t srcSlice = CalculateImageSize(width, height, srcFormat);
        const int64_t dstSlice = CalculateImageSize(width, height, uploadFormat);
        for (int z = 0; z < depth; z++)
        {
            ImageReference from(width, height, GetRowBytesFromWidthAndFormat(width, srcFormat), srcFormat,
                const_cast<uint8_t*>(src + z * srcSlice));
            ImageReference to(width, height, GetRowBytesFromWidthAndFormat(width, uploadFormat), uploadFormat, dst + z * dstSlice);
            to.BlitImage(from);
        }
        return true;
    }
}

GLESTexture* TextureIdMapGLES_Query(TextureID id)
{
    // The map's native value is the address of a record, not a GL name; the name sits inside the
    // record.
    return reinterpret_cast<GLESTexture*>(TextureIdMap::QueryNativeTexture(id));
}

GLESTexture* TextureIdMapGLES_QueryOrAlloc(TextureID id)
{
    GLESTexture* record = TextureIdMapGLES_Query(id);
    if (record != nullptr)
        return record;
    // The map holds just the address, so the record lives until TextureIdMapGLES_Remove or
    // gles::DeleteTexture frees it, under the same memory label.
    record = KORVI_NEW_ALIGNED(GLESTexture, kMemGfxDevice, 16)();
    TextureIdMap::UpdateTexture(id, reinterpret_cast<intptr_t>(record));
    return record;
}

GLESTexture* TextureIdMapGLES_QueryOrCreate(ApiGLES* api, TextureDimension dimension, TextureID id)
{
    GLESTexture* record = TextureIdMapGLES_QueryOrAlloc(id);
    // The dimension is stored only together with a new name. A record that has a name keeps its
    // texDim even when another dimension is passed, and UploadTexture goes by the stored one.
    if (record->texture == 0)
    {
        api->glGenTextures(1, &record->texture);
        record->texDim = dimension;
    }
    return record;
}

void TextureIdMapGLES_Remove(TextureID id)
{
    GLESTexture* record = TextureIdMapGLES_Query(id);
    if (record == nullptr)
        return;
    // Out of the map before it is freed, so that no lookup can return a dangling address.
    TextureIdMap::RemoveTexture(id);
    KORVI_DELETE(record, kMemGfxDevice);
}

void TextureIdMapGLES_ForgetAllNames()
{
    // The records stay in the map, so the IDs remain usable and get a new name at their next
    // TextureIdMapGLES_QueryOrCreate.
    TextureIdMap::ForEach(
        [](TextureID, intptr_t nativeTex, void*) {
            if (GLESTexture* record = reinterpret_cast<GLESTexture*>(nativeTex))
            {
                record->texture = 0;
                // Goes with the name: left true, an upload of another shape would take the newly
                // generated name for one with fixed storage and replace it.
                record->uploadedStorage = false;
            }
        },
        nullptr);
}

TextureFormat_t gles::GetUploadFormat(TextureFormat_t format)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Tested before the switch, so a format that must be decoded is never matched by a case below.
    if (NeedToDecompressTextureFormat(format))
        return kTexFormatRGBA32;
    switch (format)
    {
        case kTexFormatAlpha8:
            // Only a desktop-level context whose swizzle support is not 2 expands Alpha8 to four
            // channels; the others keep one byte per texel.
            return (!caps.gles.isNonDesktopLevel && caps.gles.textureSwizzleSupport != 2) ? kTexFormatRGBA32 : kTexFormatAlpha8;
        case kTexFormatARGB32: return kTexFormatRGBA32;
        case kTexFormatBGR24: return kTexFormatRGB24;
        case kTexFormatARGB16: return kTexFormatRGBA16;
        case kTexFormatARGBFloat:
            if (caps.SupportsTextureFormat(kTexFormatARGBFloat))
                return kTexFormatARGBFloat;
            // Falls back in steps: ARGBFloat itself, then RGBAFloat with the channels moved, then
            // RGBA32, which gives up the float range.
            return caps.SupportsTextureFormat(kTexFormatRGBAFloat) ? kTexFormatRGBAFloat : kTexFormatRGBA32;
        case kTexFormatBGRA32:
            return caps.SupportsTextureFormat(kTexFormatBGRA32) ? kTexFormatBGRA32 : kTexFormatRGBA32;
        default:
            return format;
    }
}

// The record must already have its GL name and texDim. Its size and format are written before the
// first level is sent, so after data that ran out they describe the intended texture, not the part
// that arrived.
int64_t gles::UploadTexture(ApiGLES* api, GLESTexture* texture, TextureFormat_t srcFormat, const void* data, size_t dataSize,
    size_t faceStride, int width, int height, int depth, int mipCount, TextureColorSpace colorSpace, TextureUsageMode usage)
{
    (void)usage;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (width <= 0 || height <= 0 || depth <= 0 || mipCount <= 0 || data == nullptr)
        return 0;
    const TextureDimension dimension = texture->texDim;
    const TextureFormat_t uploadFormat = GetUploadFormat(srcFormat);
    const gl::TexFormat glFormat = api->translate.GetFormat(uploadFormat, colorSpace);
    const gl::FormatDesc& desc = api->translate.GetFormatDesc(glFormat);
    if (glFormat != gl::kTexFormatNone && (desc.flags & gl::kFormatImmutableStorage) && texture->texture != 0 && texture->uploadedStorage)
    {
        // Immutable storage keeps the shape of its first upload: an upload
        // of another size, format or level count (a resized texture, another
        // image loaded into it) gets a GL texture of its own.
        const int recordDepth = dimension == kTexDimCubeMap ? 6 : depth;
        // The level count is compared with what GetAllocatedLevels answers, since the record keeps
        // the allocated count and not the requested one. An 8x4 upload over a 2x2 record fails on
        // the width and gets a new name; a second 8x4 upload matches and keeps it.
        if (texture->width != width || texture->height != height || texture->depth != recordDepth || texture->format != glFormat
            || texture->mipCount != ApiGLES::GetAllocatedLevels(glFormat, desc, dimension, mipCount))
        {
            // The record stays and only its name changes, so a GL name copied from it earlier is
            // stale after this. Parameters set on the old GL texture go with it.
            ForgetTexture(*g_DeviceStateGLES, texture->texture);
            api->DeleteTexture(texture->texture);
            texture->texture = 0;
            texture->uploadedStorage = false;
            api->glGenTextures(1, &texture->texture);
        }
    }
    // The texture stays bound on unit 0 afterwards. For a newly generated name this first bind
    // also fixes its GL target.
    SetTexture(*g_DeviceStateGLES, texture->texture, dimension, 0, kSamplerNone);
    if (caps.gles.textureSwizzleSupport == 2 && TextureFormatNeedsSwizzleGLES(srcFormat))
    {
        const gl::FormatDesc& row = api->translate.GetFormatDesc(api->translate.GetFormat(srcFormat, colorSpace));
        api->TextureSwizzle(texture->texture, dimension, static_cast<gl::TextureSwizzleFunc>(row.swizzle));
    }

    if (glFormat == gl::kTexFormatNone)
    {
        // The record still describes the previous upload here, because its fields are written
        // further down.
        ErrorStringMsg("Texture upload: format %d has no GL format on this device", srcFormat);
        return 0;
    }
    const bool decompress = NeedToDecompressTextureFormat(srcFormat);
    // ARGB32 sets convert alone, since RGBA32 differs from it; a DXT1 texture the GPU cannot
    // sample sets both flags.
    const bool convert = decompress || uploadFormat != srcFormat;
    texture->width = width;
    texture->height = height;
    texture->depth = depth;
    texture->format = glFormat;
    // Binding the texture as an image names its sized format.
    texture->internalFormat = api->translate.GetFormatDesc(glFormat).internalFormat;
    if (decompress)
        PrintWarningAboutDecompressingTexture(srcFormat);
    if (desc.flags & gl::kFormatImmutableStorage)
    {
        // The answer replaces mipCount, so the loop below and the record follow the levels that
        // were really allocated.
        mipCount = api->CreateTexture(texture->texture, dimension, glFormat, mipCount, width, height, depth);
        texture->uploadedStorage = true;
    }
    texture->mipCount = mipCount;

    // Every return from here on has to pass scratch to KORVI_FREE.
    uint8_t* scratch = nullptr;
    if (convert)
    {
        const int minSize = GetMinimumTextureMipSizeForFormat(uploadFormat);
        // One buffer serves every level, so it is sized for level 0, the largest, and for the
        // bigger of the two formats: a 4x4 DXT1 texture decoded to RGBA32 takes max(64, 8) = 64
        // bytes. A volume is converted a whole level at a time and needs room for all its slices.
        const int64_t slice = std::max(CalculateImageSize(std::max(width, minSize), std::max(height, minSize), uploadFormat),
            CalculateImageSize(std::max(width, minSize), std::max(height, minSize), srcFormat));
        const int64_t bytes = slice * (dimension == kTexDimTexture3D ? depth : 1);
        scratch = static_cast<uint8_t*>(KORVI_MALLOC(kMemTempAlloc, static_cast<size_t>(bytes)));
    }

    // Array slices count as faces with their own run of levels, while a volume is one face whose
    // depth shrinks by level: an array of three slices gives 3 faces of depth 1, a 2x2x2 volume 1
    // face with depth 2, then 1.
    const int faces = dimension == kTexDimCubeMap ? 6 : (dimension == kTexDim2DArray ? depth : 1);
    const int baseDepth = dimension == kTexDimTexture3D ? depth : 1;
    // Replaces the depth passed in, and matches the 6 that recordDepth expects at the next upload.
    if (dimension == kTexDimCubeMap)
        texture->depth = 6;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint64_t offset = 0;
    int64_t uploaded = 0;
    for (int face = 0; face < faces; face++)
    {
        // A stride of 64 starts face 2 at byte 128, whatever the levels before it used. Without a
        // stride the offset simply runs on.
        if (faceStride != 0)
            offset = uint64_t(face) * faceStride;
        for (int level = 0; level < mipCount; level++)
        {
            const int w = std::max(width >> level, 1);
            const int h = std::max(height >> level, 1);
            const int d = std::max(baseDepth >> level, 1);
            const int64_t srcSize = int64_t(d) * CalculateImageSize(w, h, srcFormat);
            // Tested before the level is read, in 64 bits so that the sum does not wrap. Levels
            // sent earlier stay in the texture and are counted in the result.
            if (offset + uint64_t(srcSize) > dataSize)
            {
                ErrorStringMsg("Texture upload: data of %d bytes ends before face %d mip %d (%dx%d, format %d); the rest is not uploaded",
                    static_cast<int>(dataSize), face, level, w, h, srcFormat);
                KORVI_FREE(kMemTempAlloc, scratch);
                return uploaded;
            }
            const uint8_t* pixels = bytes + offset;
            const int64_t uploadSize = int64_t(d) * CalculateImageSize(w, h, uploadFormat);
            if (convert)
            {
                if (!ConvertTextureLevelGLES(srcFormat, uploadFormat, decompress, pixels, static_cast<size_t>(srcSize), w, h, d, scratch))
                {
                    ErrorStringMsg("Texture upload: could not decode format %d", srcFormat);
                    KORVI_FREE(kMemTempAlloc, scratch);
                    return uploaded;
                }
                pixels = scratch;
            }
            api->TextureImage(texture->texture, dimension, face, glFormat, level, w, h, d, static_cast<int>(uploadSize), pixels);
            // The offset moves by source bytes and the result by uploaded bytes: a 4x4 DXT1 level
            // decoded to RGBA32 adds 8 to one and 64 to the other.
            offset += uint64_t(srcSize);
            uploaded += uploadSize;
        }
    }
    KORVI_FREE(kMemTempAlloc, scratch);
    return uploaded;
}

// No record is consulted: the GL format is derived again from the source format, so the texture
// needs storage in the format GetUploadFormat gives for it.
bool gles::UploadTexture2DSubData(ApiGLES* api, GLuint texture, TextureFormat_t format, const void* data, size_t dataSize,
    int mip, int x, int y, int width, int height, TextureColorSpace colorSpace)
{
    if (width <= 0 || height <= 0 || data == nullptr)
        return false;
    const int64_t srcSize = CalculateImageSize(width, height, format);
    if (uint64_t(srcSize) > dataSize)
    {
        ErrorStringMsg("Texture upload: data of %d bytes is shorter than the %dx%d rectangle (format %d)",
            static_cast<int>(dataSize), width, height, format);
        return false;
    }
    // Bound only after the input has passed, so a refused call leaves GL and the unit cache as
    // they were.
    SetTexture(*g_DeviceStateGLES, texture, kTexDim2D, 0, kSamplerNone);
    const TextureFormat_t uploadFormat = GetUploadFormat(format);
    const gl::TexFormat glFormat = api->translate.GetFormat(uploadFormat, colorSpace);
    if (uploadFormat == format)
    {
        api->TextureSubImage(texture, kTexDim2D, glFormat, mip, x, y, 0, width, height, 1, static_cast<int>(srcSize), data);
        return true;
    }
    const int minSize = GetMinimumTextureMipSizeForFormat(uploadFormat);
    const int64_t bytes = CalculateImageSize(std::max(width, minSize), std::max(height, minSize), uploadFormat);
    uint8_t* scratch = static_cast<uint8_t*>(KORVI_MALLOC(kMemTempAlloc, static_cast<size_t>(bytes)));
    const bool ok = ConvertTextureLevelGLES(format, uploadFormat, NeedToDecompressTextureFormat(format),
        static_cast<const uint8_t*>(data), static_cast<size_t>(srcSize), width, height, 1, scratch);
    // A failed decode sends nothing and is reported by the result alone.
    if (ok)
        api->TextureSubImage(texture, kTexDim2D, glFormat, mip, x, y, 0, width, height, 1,
            static_cast<int>(CalculateImageSize(width, height, uploadFormat)), scratch);
    KORVI_FREE(kMemTempAlloc, scratch);
    return ok;
}

// Calls GL without a comparison; SetTexture makes that test. Changing the active unit in GL
// directly would leave the cached number wrong, and later binds would land on another unit.
void gles::ActivateTextureUnit(DeviceStateGLES& state, unsigned int unit)
{
    state.api->ActiveTextureUnit(static_cast<int>(unit));
    state.activeTextureUnit = static_cast<int>(unit);
}

void gles::SetTexture(DeviceStateGLES& state, GLuint texture, TextureDimension dimension, unsigned int unit, int sampler)
{
    if (unit >= DeviceStateGLES::kMaxTextureUnits)
        return;
    ApiGLES& api = *state.api;
    // Done even when the texture turns out to be bound already, so GL calls that follow act on
    // this unit.
    if (static_cast<int>(unit) != state.activeTextureUnit)
        ActivateTextureUnit(state, unit);
    TextureUnitStateGLES& slot = state.textures[unit];
    // Sampler objects exist exactly when the context has them; their release
    // (ReleaseBuiltinSamplers) asks the same flag.
    if (slot.sampler != sampler && GetGraphicsCaps().gles.hasSamplerObjects)
    {
        if (sampler >= 0 && sampler < kBuiltinSamplerStateCount)
        {
            // Made at first use and shared by all units from then on.
            uint32_t& object = state.builtinSamplers[sampler];
            if (object == 0)
                object = api.CreateSampler(kBuiltinSamplerFilter[sampler], kBuiltinSamplerWrap[sampler], 0);
            api.BindSampler(static_cast<int>(unit), object);
        }
        else
            api.BindSampler(static_cast<int>(unit), 0);
        slot.sampler = sampler;
    }
    // A unit at or above the count was not bound since the last reset, so its slot proves nothing.
    // Binding unit 3 first raises the count to 4; slots 0 to 2 still hold reset values, which
    // differ from a real texture.
    if (static_cast<int>(unit) < state.textureUnitsInUse)
    {
        if (slot.texture == texture && slot.dimension == dimension)
            return;
    }
    else
        state.textureUnitsInUse = static_cast<int>(unit) + 1;
    api.BindTexture(texture, dimension);
    slot.texture = texture;
    slot.dimension = dimension;
}

void gles::Invalidate(TextureUnitStateGLES& unit)
{
    unit = TextureUnitStateGLES();
}

void gles::InvalidateTextureUnits(DeviceStateGLES& state)
{
    for (TextureUnitStateGLES& unit : state.textures)
        Invalidate(unit);
    // No unit equals -1, so the next SetTexture activates its unit. The sampler objects are kept,
    // being GL objects and not bindings.
    state.activeTextureUnit = -1;
    state.textureUnitsInUse = 0;
}

void gles::ForgetTexture(DeviceStateGLES& state, GLuint texture)
{
    const int units = std::min<int>(GetGraphicsCaps().maxTexCoords, DeviceStateGLES::kMaxTextureUnits);
    // Several units may hold the same texture, so the search goes on after a match.
    for (int i = 0; i < units; i++)
        if (state.textures[i].texture == texture)
            Invalidate(state.textures[i]);
}

void gles::DeleteTexture(ApiGLES* api, DeviceStateGLES& state, TextureID id)
{
    GLESTexture* record = TextureIdMapGLES_Query(id);
    if (record == nullptr)
        return;
    register_external_gfx_deallocation(record, __FILE__, __LINE__);
    // The record is freed last because this call and the GL deletion still read its name.
    ForgetTexture(state, record->texture);
    TextureIdMap::RemoveTexture(id);
    api->DeleteTexture(record->texture);
    KORVI_DELETE(record, kMemGfxDevice);
}

void gles::ReleaseBuiltinSamplers(DeviceStateGLES& state)
{
    if (!GetGraphicsCaps().gles.hasSamplerObjects || state.api == nullptr)
        return;
    for (uint32_t& sampler : state.builtinSamplers)
        if (sampler != 0)
            state.api->DeleteSampler(sampler);
    // Zero means not created, so a later SetTexture can make the sampler anew.
    for (uint32_t& sampler : state.builtinSamplers)
        sampler = 0;
}
