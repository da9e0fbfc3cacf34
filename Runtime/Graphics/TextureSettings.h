#pragma once
// The four stored sampler fields of a texture and the one device call that
// applies them. The anisotropic clamp range (gUserMinAniso, gUserMaxAniso) is
// process-wide and set by the texture base's anisotropic policy. Main thread.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/TextureFormat.h"

class GfxDevice;

enum { kTexFilterNearest = 0, kTexFilterBilinear = 1, kTexFilterTrilinear = 2 };
enum { kTexWrapModeRepeat = 0, kTexWrapModeClamp = 1 };
enum { kTexDimTex3D = 3, kTexDimCube = 4, kTexDim2DArrayTex = 5 };
// The base reports "leave the comparison state untouched"; render textures override it.
enum { kShadowSamplingCompareDepths = 0, kShadowSamplingRawDepth = 1, kShadowSamplingNone = 2 };

struct TextureSettings
{
    int32_t m_FilterMode;
    int32_t m_Aniso;
    float m_MipBias;
    int32_t m_WrapMode;

    TextureSettings() { Reset(); }
    static const char* GetTypeString() { return "GLTextureSettings"; }

    void Reset();
    void CheckConsistency();
    // The level the device gets: 1 for point filtering or level 0, else the
    // stored level clamped to [gUserMinAniso, gUserMaxAniso].
    int GetAniso() const;

    // Stores both, then reports out-of-range values (they stay stored).
    static void SetAnisoLimits(int minAniso, int maxAniso);
    static void GetAnisoLimits(int& minAniso, int& maxAniso);

    // Point filtering for formats the device cannot filter.
    void ClearUnsupportedSettingsForColorFormat(int textureFormat);
    void ClearUnsupportedSettingsForRenderTextureFormat(int renderTextureFormat);

    // A non-power-of-two 2D texture is clamped on a device without full support.
    void Apply(GfxDevice& device, TextureID id, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace,
        ShadowSamplingMode shadowMode, bool isNPOT) const;
    // The same through the current device (no thread check); nothing without one.
    void Apply(TextureID id, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowMode,
        bool isNPOT) const;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapMode, "m_WrapMode");
    }
};

extern int gUserMinAniso;
extern int gUserMaxAniso;
