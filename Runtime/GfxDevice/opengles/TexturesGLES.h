#pragma once
// Textures of the OpenGL ES device: the GLES record kept for every
// TextureID in the TextureIdMap, uploads of the engine's texture formats
// (converting or decoding what the GPU cannot take as it is), and the cache
// of what is bound on each texture unit with the built-in sampler objects.
//
// Uploads are given the byte count of the data: a level that would read past
// it is not uploaded; the upload logs once and stops there. Render
// (GL-owning) thread only.
#include <cstddef>
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"

struct DeviceStateGLES;
struct TextureUnitStateGLES;

// The device's record of one texture, stored as the TextureIdMap's native
// value. Name 0 until a GL texture was generated for it.
struct GLESTexture
{
    GLuint texture = 0;
    // Serial of the last shader write into the texture as an image.
    uint64_t imageWriteSerial = 0;
    TextureDimension texDim = kTexDim2D;
    gl::TexFormat format = gl::kTexFormatRGBA8;
    int width = 1;
    int height = 1;
    // Volume depth, slice count of an array, 6 for a cube map.
    int depth = 1;
    int mipCount = 1;
    GLenum internalFormat = 0;
    // The GL texture's immutable storage was allocated by an upload, in the
    // shape recorded above (not so for a texture made elsewhere and registered).
    bool uploadedStorage = false;
};

// The record of an ID, or null.
GLESTexture* TextureIdMapGLES_Query(TextureID id);
// The record, made with the defaults when missing (no GL name yet).
GLESTexture* TextureIdMapGLES_QueryOrAlloc(TextureID id);
// The record with a GL name: generated (and the dimension recorded) when it had none.
GLESTexture* TextureIdMapGLES_QueryOrCreate(ApiGLES* api, TextureDimension dimension, TextureID id);
// Removes and frees the record; the GL texture is left alone.
void TextureIdMapGLES_Remove(TextureID id);
// The GL context was lost: every record forgets its GL name without
// deleting it (the new context gives those names to other textures).
void TextureIdMapGLES_ForgetAllNames();

// Built-in sampler objects: point or bilinear, clamp or repeat; 4 is none.
enum BuiltinSamplerState
{
    kSamplerPointClamp = 0, kSamplerLinearClamp = 1, kSamplerPointRepeat = 2, kSamplerLinearRepeat = 3,
    kBuiltinSamplerStateCount = 4, kSamplerNone = 4
};

namespace gles
{
    // The TextureFormat actually sent to GL for a source format.
    TextureFormat_t GetUploadFormat(TextureFormat_t format);

    // Uploads width x height (x depth) with mipCount levels; a cube map takes
    // six faces and a 2D array depth slices, each faceStride bytes apart (0:
    // right after the previous one). dataSize bounds every read. Answers the
    // bytes uploaded (in the upload format); stops, logging, when the data
    // runs out.
    int64_t UploadTexture(ApiGLES* api, GLESTexture* texture, TextureFormat_t srcFormat, const void* data, size_t dataSize,
        size_t faceStride, int width, int height, int depth, int mipCount, TextureColorSpace colorSpace, TextureUsageMode usage);
    // False (nothing uploaded) when the data is shorter than the rectangle.
    bool UploadTexture2DSubData(ApiGLES* api, GLuint texture, TextureFormat_t format, const void* data, size_t dataSize,
        int mip, int x, int y, int width, int height, TextureColorSpace colorSpace);

    void ActivateTextureUnit(DeviceStateGLES& state, unsigned int unit);
    // Binds texture on unit with the built-in sampler (kSamplerNone: the
    // texture's own parameters); calls only what differs from the cache.
    void SetTexture(DeviceStateGLES& state, GLuint texture, TextureDimension dimension, unsigned int unit, int sampler);
    void Invalidate(TextureUnitStateGLES& unit);
    // Every unit unknown, no active unit, none in use.
    void InvalidateTextureUnits(DeviceStateGLES& state);
    // Forgets units that hold texture (it is being deleted).
    void ForgetTexture(DeviceStateGLES& state, GLuint texture);
    // Removes the ID's record, forgets units that hold its texture and
    // deletes the GL texture. Nothing for an ID without record.
    void DeleteTexture(ApiGLES* api, DeviceStateGLES& state, TextureID id);
    // Deletes the built-in sampler objects; decided by the same flag as their use.
    void ReleaseBuiltinSamplers(DeviceStateGLES& state);
}
