/*
 * Holds the CPU side of a video picture and hands it to the graphics device. InitVideoMemory frees
 * the old pixels, allocates and blackens new ones and creates the device texture; after that
 * YuvToRgb or YUYVToRGBA converts a frame, storing its top row last, and UploadTextureData sends
 * the result. AwakeFromLoad enters a texture in a process-wide list and MainThreadCleanup takes it
 * out, so the cleanup has to run before the object is deleted. The static broadcasts walk that
 * list and are offered to callers as a table of function pointers.
 */
#include "Runtime/Interfaces/IVideoTextures.h"
#include "Runtime/Graphics/BaseVideoTexture.h"
#include <algorithm>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/TextureKindsSupport.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Opaque black in ARGB32 (bytes 255, 0, 0, 0).
    const uint32_t kOpaqueBlack = 255;
    const float kInitialTexelSize = 1.0f / 16.0f;
    enum { kInitialSize = 16 };

    BaseVideoTexture::YuvTables BuildYuvTables()
    {
        BaseVideoTexture::YuvTables t;
        // Chroma 128 is neutral: (0 + 128) >> 8 is 0 in all four chroma tables, so grey pixels
        // depend on luma alone. Luma 235 gives 298 * 219 = 65262, which the shift turns into 254.
        for (int i = 0; i < 256; i++)
        {
            // Arithmetic shifts of the BT.601 video-range coefficients.
            t.y[i] = (298 * (i - 16)) >> 8;
            t.rv[i] = (409 * (i - 128) + 128) >> 8;
            t.gu[i] = (100 * (i - 128) + 128) >> 8;
            t.gv[i] = (208 * (i - 128) + 128) >> 8;
            t.bu[i] = (516 * (i - 128) + 128) >> 8;
        }
        for (int i = 0; i < 1012; i++)
        {
            // Entry i stands for the sum i - 372, so the 1012 entries cover -372 to 639.
            const int v = i - BaseVideoTexture::kClampOffset;
            t.clamp[i] = uint8_t(std::clamp(v, 0, 255));
        }
        return t;
    }

    inline uint8_t Clamp(const BaseVideoTexture::YuvTables& t, int v)
    {
        // The sums WriteRGB forms run from -277 (blue, y 0 and u 0) to 534 (blue, y 255 and u
        // 255), which is index 95 to 906; the inner clamp keeps other values inside the table as
        // well.
        return t.clamp[std::clamp(v + BaseVideoTexture::kClampOffset, 0, 1011)];
    }

    // ARGB32 bytes in memory: A, R, G, B; alpha is left as it is.
    inline void WriteRGB(uint32_t* pixel, const BaseVideoTexture::YuvTables& t, int y, int u, int v)
    {
        uint8_t* p = reinterpret_cast<uint8_t*>(pixel);
        const int luma = t.y[y];
        p[1] = Clamp(t, luma + t.rv[v]);
        p[2] = Clamp(t, luma - t.gu[u] - t.gv[v]);
        p[3] = Clamp(t, luma + t.bu[u]);
    }
}

const BaseVideoTexture::YuvTables& BaseVideoTexture::GetYuvTables()
{
    // Built exactly once, whichever thread asks first.
    static const YuvTables s_Tables = BuildYuvTables();
    return s_Tables;
}

BaseVideoTexture::VideoList& BaseVideoTexture::VideoTextures()
{
    static VideoList s_List;
    return s_List;
}

const BaseVideoTexture::VideoList& BaseVideoTexture::GetVideoTextures()
{
    return VideoTextures();
}

BaseVideoTexture::BaseVideoTexture(const MemLabelId& label, ObjectCreationMode mode)
    : Texture(label, mode), m_ImageBuffer(nullptr), m_Width(kInitialSize), m_Height(kInitialSize), m_IsPlaying(false),
      m_UploadedThisFrame(false), m_UseImageBuffer(true)
{
    m_TexelSizeX = kInitialTexelSize;
    m_TexelSizeY = kInitialTexelSize;
}

BaseVideoTexture::~BaseVideoTexture()
{
    // In a destructor the virtual call resolves to this class's version, so an override in a
    // derived class is not run from here.
    ReleaseVideoMemory();
}

void BaseVideoTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    VideoList& list = VideoTextures();
    // Awaking again must not list the texture twice, or each broadcast would reach it twice.
    if (std::find(list.begin(), list.end(), this) == list.end())
        list.push_back(this);
    GetYuvTables();
}

void BaseVideoTexture::MainThreadCleanup()
{
    if (IsGfxDevice())
        GetGfxDevice().DeleteTexture(m_TexID);
    VideoList& list = VideoTextures();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Super::MainThreadCleanup();
}

void BaseVideoTexture::InitVideoMemory(int width, int height)
{
    // A power of two shares no bit with the number below it: 256 & 255 is 0, while 320 & 319 is
    // 256. A failed test only warns; the setup goes on.
    const bool pot = (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
    if (!pot && !IsNPOTTextureAllowed(false))
        DebugStringToFile("Warning! Video texture requires non-power-of-two-textures support in hardware.", 0, __FILE__, __LINE__,
            kScriptingWarning | kDontExtractStacktrace, GetInstanceID());
    // Must come before the new width is stored: ReleaseVideoMemory finds the start of the
    // allocation by stepping back m_Width pixels, so it needs the width the buffer was allocated
    // with.
    ReleaseVideoMemory();
    m_Width = width;
    m_Height = height;
    m_TexelSizeX = GetDataWidth() != 0 ? 1.0f / GetDataWidth() : 1.0f;
    m_TexelSizeY = GetDataHeight() != 0 ? 1.0f / GetDataHeight() : 1.0f;
    if (m_UseImageBuffer)
    {
        // height + 1 below is computed as an int, so the largest int is refused first. On this and
        // the later failures the new size stays set, the image buffer stays null and no device
        // texture is created.
        if (height == std::numeric_limits<int>::max() || width < 0 || height < 0)
        {
            ErrorStringObject("integer overflow in addition", this);
            return;
        }
        const uint64_t pixels = uint64_t(width) * uint64_t(height + 1);
        // Keeps the byte count within an int, as the uploads compute it in int. 320 by 240 needs
        // 320 * 241 = 77120 pixels, or 308480 bytes.
        if (pixels > uint64_t(std::numeric_limits<int>::max()) / 4)
        {
            ErrorStringObject("integer overflow in multiplication", this);
            return;
        }
        uint32_t* allocation = static_cast<uint32_t*>(KORVI_MALLOC_NULL(kMemTexture, size_t(pixels) * 4));
        if (allocation == nullptr)
            return;
        m_ImageBuffer = allocation + width;
        std::fill(m_ImageBuffer, m_ImageBuffer + uint64_t(width) * height, kOpaqueBlack);
        std::fill(allocation, m_ImageBuffer, 0u);
    }
    CreateGfxTextureAndUploadData();
}

void BaseVideoTexture::ReleaseVideoMemory()
{
    if (m_ImageBuffer != nullptr)
        KORVI_FREE(kMemTexture, m_ImageBuffer - m_Width);
    m_ImageBuffer = nullptr;
}

void BaseVideoTexture::CreateGfxTextureAndUploadData()
{
    if (m_UseImageBuffer && m_ImageBuffer != nullptr)
    {
        UploadGfxTextureBuffer(m_ImageBuffer);
        m_UploadedThisFrame = true;
    }
    if (IsGfxDevice())
        GetGfxDevice().SetTextureParams(m_TexID, kTexDim2D, kTexFilterBilinear, kTexWrapModeClamp, 1, 0.0f, false,
            GetActiveTextureColorSpace(), kShadowSamplingNone);
}

void BaseVideoTexture::UploadGfxTextureBuffer(uint32_t* pixels)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    // The texture is made anew under the same id, so a change of size comes through here and not
    // through UploadTextureData, which overwrites part of an existing texture.
    device.DeleteTexture(m_TexID);
    device.UploadTexture2D(m_TexID, kTexDim2D, reinterpret_cast<const uint8_t*>(pixels), m_Width * m_Height * 4, m_Width, m_Height,
        GetBufferTextureFormat(), 1, 2, 0, GetActiveTextureColorSpace());
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
}

void BaseVideoTexture::UploadTextureData()
{
    uint32_t* buffer = GetImageBuffer();
    if (buffer != nullptr && IsGfxDevice())
        GetGfxDevice().UploadTextureSubData2D(m_TexID, reinterpret_cast<const uint8_t*>(buffer), m_Width * m_Height * 4, 0, 0, 0, m_Width,
            m_Height, GetBufferTextureFormat(), GetActiveTextureColorSpace());
    // With a buffer this is true even if there is no device. Without one it is true only when the
    // texture is set not to use an image buffer.
    m_UploadedThisFrame = buffer != nullptr ? true : !m_UseImageBuffer;
}

bool BaseVideoTexture::ExtractImageImpl(ImageReference* dst, int blitMode, bool, int) const
{
    if (m_ImageBuffer == nullptr || dst == nullptr)
        return false;
    ImageReference source(m_Width, m_Height, m_Width * 4, GetBufferTextureFormat(), m_ImageBuffer);
    dst->BlitImage(source, blitMode);
    return true;
}

void BaseVideoTexture::YuvToRgb(const YuvFrame* frame)
{
    if (frame == nullptr || frame->u == nullptr || frame->v == nullptr || frame->y == nullptr || m_ImageBuffer == nullptr)
        return;
    const YuvTables& t = GetYuvTables();
    // Never more than the buffer holds.
    const int width = std::min(frame->width, m_Width) & ~1;
    // Rounded down to even, since pixels are handled in blocks of 2 by 2: a height of 5 converts 4
    // rows.
    const int height = std::min(frame->height, m_Height) & ~1;
    for (int row = 0; row < height; row += 2)
    {
        const uint8_t* y0 = frame->y + (frame->offsetY + row) * frame->yStride + frame->offsetX;
        const uint8_t* y1 = y0 + frame->yStride;
        const int uvOffset = (row / 2) * frame->uvStride + frame->offsetX / 2 + (frame->offsetY / 2) * frame->uvStride;
        const uint8_t* u = frame->u + uvOffset;
        const uint8_t* v = frame->v + uvOffset;
        // Source row 0 is the top of the picture, the buffer's last row.
        uint32_t* out0 = m_ImageBuffer + (m_Height - 1 - row) * m_Width;
        // The next source row lies one row earlier in the buffer. Both rows share the same chroma
        // samples, one pair for each block of four pixels.
        uint32_t* out1 = out0 - m_Width;
        for (int x = 0; x < width; x += 2, u += frame->uvStep, v += frame->uvStep)
        {
            WriteRGB(out0 + x, t, y0[x], *u, *v);
            WriteRGB(out0 + x + 1, t, y0[x + 1], *u, *v);
            WriteRGB(out1 + x, t, y1[x], *u, *v);
            WriteRGB(out1 + x + 1, t, y1[x + 1], *u, *v);
        }
    }
}

void BaseVideoTexture::YUYVToRGBA(const uint16_t* src)
{
    // The stride counts 16-bit pixels, not bytes, and here equals the width, so rows are taken to
    // follow each other without padding.
    YUYVToRGBA(src, GetDataWidth());
}

void BaseVideoTexture::YUYVToRGBA(const uint16_t* src, int stride)
{
    if (src == nullptr || m_ImageBuffer == nullptr)
        return;
    const YuvTables& t = GetYuvTables();
    for (int row = 0; row < GetDataHeight(); row++, src += stride)
    {
        const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
        uint32_t* out = m_ImageBuffer + (m_Height - 1 - row) * m_Width;
        // Four bytes hold two pixels with a shared chroma pair. With an odd width the last pixel
        // of the row is left as it was.
        for (int pair = 0; pair < m_Width / 2; pair++, in += 4)
        {
            reinterpret_cast<uint8_t*>(out + 2 * pair)[0] = 255;
            reinterpret_cast<uint8_t*>(out + 2 * pair + 1)[0] = 255;
            WriteRGB(out + 2 * pair, t, in[0], in[1], in[3]);
            WriteRGB(out + 2 * pair + 1, t, in[2], in[1], in[3]);
        }
    }
}

void BaseVideoTexture::UpdateVideoTextures()
{
    // Walks a copy, so a texture that joins or leaves the list during Update does not upset the
    // loop. One that leaves is still visited, so it must not be deleted before the loop ends.
    for (BaseVideoTexture* texture : VideoList(VideoTextures()))
    {
        texture->m_UploadedThisFrame = false;
        if (texture->IsPlaying())
            texture->Update();
    }
}

void BaseVideoTexture::PauseVideoTextures()
{
    for (BaseVideoTexture* texture : VideoList(VideoTextures()))
        texture->Pause();
}

void BaseVideoTexture::StopVideoTextures()
{
    for (BaseVideoTexture* texture : VideoList(VideoTextures()))
    {
        texture->Stop();
        texture->UnloadFromGfxDevice(false);
        texture->UploadToGfxDevice();
    }
}

void BaseVideoTexture::SuspendVideoTextures()
{
    for (BaseVideoTexture* texture : VideoList(VideoTextures()))
        texture->Suspend();
}

void BaseVideoTexture::ResumeVideoTextures()
{
    for (BaseVideoTexture* texture : VideoList(VideoTextures()))
        texture->Resume();
}

namespace
{
    // The entries are matched by position, so their order must follow the fields of
    // VideoTextureCalls.
    const VideoTextureCalls kVideoTextureCalls = {
        &BaseVideoTexture::UpdateVideoTextures, &BaseVideoTexture::PauseVideoTextures, &BaseVideoTexture::StopVideoTextures,
        &BaseVideoTexture::SuspendVideoTextures, &BaseVideoTexture::ResumeVideoTextures,
    };
    void InstallVideoTextureCalls() { SetVideoTextureCalls(&kVideoTextureCalls); }
    void RemoveVideoTextureCalls() { SetVideoTextureCalls(nullptr); }
}

void RegisterClass_BaseVideoTexture()
{
    RegisterInitializeClassCallback(BaseVideoTexture::GetClassIDStatic(), &BaseVideoTexture::RegisterClass, &InstallVideoTextureCalls, nullptr,
                                    &RemoveVideoTextureCalls);
}
