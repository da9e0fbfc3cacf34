#pragma once
// RenderTexture (class 84): a texture the device draws into. It owns up to
// three device render surfaces (colour, multisample resolve, depth) that
// exist only while it is created; size, formats, samples, dimension and
// flags change only while it is not. Every render texture is in one global
// list, and every created surface in RenderTextureMap, so that the active
// render texture can be found from the device's bound surfaces.
// Main thread only; device work goes through the (possibly threaded) device.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureFormat.h"

struct GfxRenderTargetSetup;
struct ShaderPassContext;
namespace Prismel { struct FastPropertyName; }

class RenderTexture : public Texture
{
    REGISTER_DERIVED_CLASS(RenderTexture, Texture, 84, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kFormatCount = 23, kDepthFormatCount = 3 };
    enum
    {
        kFormatDefault = 7, kFormatDefaultHDR = 9, kFormatDepth = 1, kFormatShadowMap = 3
    };
    enum { kDepthNone = 0, kDepth16 = 1, kDepth24 = 2 };
    enum { kDim2D = 2, kDim3D = 3, kDimCube = 4, kDim2DArray = 5 };
    // SetActive flags.
    enum
    {
        kFlagDontSetViewport = 1 << 0, kFlagForceResolve = 1 << 1, kFlagDontRestoreColor = 1 << 2,
        kFlagDontRestoreDepth = 1 << 3, kFlagBit4 = 1 << 4, kFlagBit5 = 1 << 5
    };
    // Setup flag that skips resolving the previously bound multisampled targets.
    enum { kSetupNoResolve = 0x20, kSetupForceResolve = 0x08 };

    RenderTexture(const MemLabelId& label, ObjectCreationMode mode);
    ~RenderTexture() override;
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    size_t GetRuntimeMemorySize() const override;

    // Texture's slots.
    void ApplySettings() override;
    ShadowSamplingMode GetShadowSamplingMode() const override { return m_ShadowSamplingMode; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    int GetTextureLayerCount() const override;
    TextureDimension GetDimension() const override { return m_Dimension; }
    int GetStorageMemorySize() const override { return 0; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}
    bool ExtractImageImpl(ImageReference*, int, bool, int) const override { return false; }

    // Setters; each refuses with an error once created and leaves the field.
    void SetWidth(int width);
    void SetHeight(int height);
    void SetMipMap(bool mipMap);
    void SetColorFormat(RenderTextureFormat format);
    void SetDepthFormat(DepthBufferFormat format);
    void SetAntiAliasing(int samples);
    void SetDimension(TextureDimension dim);
    void SetVolumeDepth(int depth);
    void SetGenerateMips(bool generate);
    void SetSRGBReadWrite(bool srgb);
    // What SetSRGBReadWrite stores for a request: sRGB only in linear colour
    // space and never for the device's default HDR format.
    static bool ResolveSRGBReadWrite(bool srgb, RenderTextureFormat format);
    void SetVRUsage(int usage);
    void SetEnableRandomWrite(bool enable);
    void SetShadowSamplingMode(ShadowSamplingMode mode);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetAntiAliasing() const { return m_AntiAliasing; }
    int GetVolumeDepth() const { return m_VolumeDepth; }
    RenderTextureFormat GetColorFormat() const { return m_ColorFormat; }
    DepthBufferFormat GetDepthFormat() const { return m_DepthFormat; }
    bool GetMipMap() const { return m_MipMap; }
    bool GetGenerateMips() const { return m_GenerateMips; }
    bool GetSRGBReadWrite() const { return m_SRGB; }
    int GetVRUsage() const { return m_VRUsage; }
    bool GetEnableRandomWrite() const { return m_EnableRandomWrite; }
    bool IsDepthSampleable() const { return m_DepthSampleable; }
    TextureID GetSecondaryTextureID() const { return m_SecondaryTexID; }
    void SetLazySurfaceFlag(bool lazy) { m_LazySurfaceFlag = lazy; }
    void SetDepthSurfaceFlag(bool depth) { m_DepthSurfaceFlag = depth; }
    void SetAllowProjectionFlip(bool allow) { m_AllowProjectionFlip = allow; }
    // The device memory of the created surfaces (0 while not created); the
    // fields it depends on are fixed while created.
    int64_t GetCreatedBytes() const { return IsCreated() ? static_cast<int64_t>(GetRuntimeMemorySize()) : 0; }

    bool IsCreated() const { return m_ColorSurface.IsValid() || m_DepthSurface.IsValid(); }
    // The surface that carries the texture's identifier (the resolved one of a
    // multisampled texture): the one a VR device adopts. Null when not created.
    RenderSurfaceBase* GetVRSurface() const;
    bool Create();
    bool Create(RenderSurfaceHandle colorToAlias, RenderSurfaceHandle depthToAlias);
    void Release();
    void DestroySurfaces();
    void DiscardContents();
    void DiscardContents(bool color, bool depth);
    void MarkRestoreExpected();
    void GrabPixels(int x, int y, int width, int height);
    // Copies the current target's region into the given surfaces as they are.
    static void GrabPixels(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width, int height);
    // Sets this texture as the context's property name.
    void SetGlobalProperty(Prismel::FastPropertyName name, ShaderPassContext& context) const;
    void FitGivenRect(int& x, int& y, int& width, int& height) const;
    void ResolveAntiAliasedSurface();
    bool CalculateNeedsInvertedProjection() const;
    void CorrectVerticalTexelSize(bool positive);

    RenderSurfaceHandle GetColorSurfaceHandle() const { return m_ColorSurface; }
    RenderSurfaceHandle GetResolvedColorSurfaceHandle() const { return m_ResolvedSurface; }
    RenderSurfaceHandle GetDepthSurfaceHandle() const { return m_DepthSurface; }

    static void ReleaseAll();
    static bool SetActive(RenderTexture* rt, int mipLevel = 0, int face = -1, int depthSlice = 0, uint32_t flags = 0);
    static bool SetActive(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture** rts, int mipLevel,
        int face, int depthSlice, uint32_t flags);
    static bool SetActive(const GfxRenderTargetSetup& setup, RenderTexture** rts, uint32_t flags);
    static void SetBackbufferActive();
    static RenderTexture* GetActive(int index = 0);

    // 64-bit: a large 3D or cube texture overflows 32 bits.
    static int64_t EstimateRenderTextureSize(int width, int height, int depth, RenderTextureFormat colorFormat,
        DepthBufferFormat depthFormat, TextureDimension dimension, bool mipMaps);

private:
    template<class TransferFunction> void TransferFields(TransferFunction& transfer);
    void OnUpdateExtents(bool mipMaps);
    bool GetSupportedMipMapFlag(bool mipMap) const;
    bool IsPOT() const;
    bool FailCreate(const char* message);
    void JoinGlobalList();

    int32_t m_Width = 256;
    int32_t m_Height = 256;
    int32_t m_AntiAliasing = 1;
    int32_t m_VolumeDepth = 1;
    RenderTextureFormat m_ColorFormat = 0;
    DepthBufferFormat m_DepthFormat = kDepth24;
    TextureDimension m_Dimension = kDim2D;
    ShadowSamplingMode m_ShadowSamplingMode = 2;
    int m_VRUsage = 0;
    bool m_MipMap = false;
    bool m_GenerateMips = true;
    bool m_SRGB = false;
    bool m_EnableRandomWrite = false;
    bool m_LazySurfaceFlag = false;
    bool m_DepthSurfaceFlag = false;
    bool m_AllowProjectionFlip = true;
    bool m_DepthSampleable = false;
    bool m_InGlobalList = false;
    TextureID m_SecondaryTexID;
    RenderSurfaceHandle m_ColorSurface;
    RenderSurfaceHandle m_ResolvedSurface;
    RenderSurfaceHandle m_DepthSurface;
};

// rt when the device supports render textures and rt is (or becomes) created, else null.
RenderTexture* EnsureRenderTextureIsCreated(RenderTexture* rt);
// rt may be null for the back buffer.
void RenderTextureDiscardContents(RenderTexture* rt, bool color, bool depth);
bool RenderTextureSupportsStencil(const RenderTexture* rt);
int GetLiveRenderTextureCount();
int GetCreatedRenderTextureCount();
int64_t GetCreatedRenderTextureBytes();
// Bytes per pixel of a colour format (0..22) and of a depth format (0..2); 0 outside.
int GetRenderTextureFormatBytesPerPixel(RenderTextureFormat format);
int GetDepthBufferFormatBytesPerPixel(DepthBufferFormat format);

// Surface -> owning render texture.
namespace RenderTextureMap
{
    void Initialize();
    void Cleanup();
    void Update(RenderSurfaceBase* surface, RenderTexture* rt);
    void Remove(RenderSurfaceBase* surface);
    RenderTexture* Query(const RenderSurfaceBase* surface);
}
