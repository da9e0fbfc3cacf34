#pragma once
// BaseVideoTexture (class 237, abstract): the base of textures whose pixels
// come from a video source frame by frame. It owns a CPU buffer of ARGB32
// pixels (allocated one row before m_ImageBuffer, which points at the
// image), converts decoded YUV frames into it in software, uploads it to a
// device texture, and keeps a process-wide list of all video textures so
// that the audio side can update, pause, stop, suspend and resume them
// together. Concrete video classes add the decoding and the per-frame update.
//
// The YUV tables are built once, before any conversion reads them. Main thread.
#include <cstdint>
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Graphics/Texture.h"

// One planar frame for YuvToRgb.
struct YuvFrame
{
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int width;
    int height;
    int yStride;
    int uvStride;
    int offsetX;
    int offsetY;
    int uvStep;   // bytes between successive chroma samples
};

class BaseVideoTexture : public Texture
{
    REGISTER_DERIVED_CLASS(BaseVideoTexture, Texture, 237, true, false)
public:
    typedef std::vector<BaseVideoTexture*, stl_allocator<BaseVideoTexture*, kMemTextureId> > VideoList;

    BaseVideoTexture(const MemLabelId& label, ObjectCreationMode mode);
    ~BaseVideoTexture() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    size_t GetRuntimeMemorySize() const override { return size_t(m_Width) * size_t(m_Height) * 4; }

    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    TextureDimension GetDimension() const override { return kTexDim2D; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    bool ExtractImageImpl(ImageReference* dst, int blitMode, bool flipped, int mip) const override;

    // Slots BaseVideoTexture adds, in order.
    virtual void InitVideoMemory(int width, int height);
    virtual void ReleaseVideoMemory();
    virtual uint32_t* GetImageBuffer() const { return m_ImageBuffer; }
    virtual void UploadTextureData();
    virtual void Update() = 0;
    virtual void Play() { m_IsPlaying = true; }
    virtual void Pause() { m_IsPlaying = false; }
    virtual void Stop() { m_IsPlaying = false; }
    virtual bool IsPlaying() const { return m_IsPlaying; }
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual int GetVideoRotationAngle() const { return 0; }
    virtual bool IsVideoVerticallyMirrored() const { return false; }
    virtual int GetBufferTextureFormat() const { return kTexFormatARGB32; }

    void CreateGfxTextureAndUploadData();
    void UploadGfxTextureBuffer(uint32_t* pixels);
    void YuvToRgb(const YuvFrame* frame);
    void YUYVToRGBA(const uint16_t* src);
    void YUYVToRGBA(const uint16_t* src, int stride);

    bool IsUploadedThisFrame() const { return m_UploadedThisFrame; }
    void SetUseImageBuffer(bool use) { m_UseImageBuffer = use; }

    static void UpdateVideoTextures();
    static void PauseVideoTextures();
    static void StopVideoTextures();
    static void SuspendVideoTextures();
    static void ResumeVideoTextures();
    static const VideoList& GetVideoTextures();

    // The conversion tables (index 0..255), built once on first use.
    struct YuvTables
    {
        int32_t y[256];
        int32_t rv[256];
        int32_t gu[256];
        int32_t gv[256];
        int32_t bu[256];
        uint8_t clamp[1012];   // indexed by value + kClampOffset
    };
    enum { kClampOffset = 372 };
    static const YuvTables& GetYuvTables();

protected:
    uint32_t* m_ImageBuffer;
    int32_t m_Width;
    int32_t m_Height;
    bool m_IsPlaying;
    bool m_UploadedThisFrame;
    bool m_UseImageBuffer;

private:
    static VideoList& VideoTextures();
};
