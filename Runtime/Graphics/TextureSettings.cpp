/*
 * Holds a texture's sampler state within valid ranges and hands it to the device in one
 * SetTextureParams call. The wrap override for non-power-of-two sizes and the anisotropic level
 * are worked out while applying and are not stored, so a change of the device's capabilities or of
 * the process-wide range takes effect at the next Apply. The ClearUnsupported methods do overwrite
 * the stored filter, so they have to run before Apply for the device to get point filtering.
 */
#include "Runtime/Graphics/TextureSettings.h"
#include <algorithm>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

int gUserMinAniso = 1;
int gUserMaxAniso = 16;

namespace
{
    const int kMinAnisoLevel = 1;
    const int kMaxAnisoLevel = 16;
    const int kRenderTextureFormatDepth = 1;
}

void TextureSettings::Reset()
{
    m_FilterMode = kTexFilterBilinear;
    m_Aniso = 1;
    m_MipBias = 0.0f;
    m_WrapMode = kTexWrapModeRepeat;
}

// Bounds filter and wrap only: a filter of 7 becomes 2, a wrap of -1 becomes 0. Anisotropy is left
// as stored because GetAniso bounds it when it is read.
void TextureSettings::CheckConsistency()
{
    m_FilterMode = std::min(std::max(m_FilterMode, int32_t(kTexFilterNearest)), int32_t(kTexFilterTrilinear));
    m_WrapMode = std::min(std::max(m_WrapMode, int32_t(kTexWrapModeRepeat)), int32_t(kTexWrapModeClamp));
}

int TextureSettings::GetAniso() const
{
    // Tested before the range, so level 0 and point filtering give 1 even when the minimum has
    // been raised, for example to 9.
    if (m_Aniso == 0 || m_FilterMode == kTexFilterNearest)
        return 1;
    if (m_Aniso < gUserMinAniso)
        return gUserMinAniso;
    if (m_Aniso > gUserMaxAniso)
        return gUserMaxAniso;
    return m_Aniso;
}

void TextureSettings::SetAnisoLimits(int minAniso, int maxAniso)
{
    gUserMinAniso = minAniso;
    gUserMaxAniso = maxAniso;
    if (minAniso < kMinAnisoLevel)
        ErrorString("gUserMinAniso < 1");
    if (maxAniso > kMaxAnisoLevel)
        ErrorString("gUserMaxAniso > 16");
}

void TextureSettings::GetAnisoLimits(int& minAniso, int& maxAniso)
{
    minAniso = gUserMinAniso;
    maxAniso = gUserMaxAniso;
}

void TextureSettings::ClearUnsupportedSettingsForColorFormat(int textureFormat)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if ((IsHalfTextureFormat(textureFormat) && !caps.hasHalfFloatFilter) || (IsFloatTextureFormat(textureFormat) && !caps.hasFloatFilter))
        m_FilterMode = kTexFilterNearest;
}

void TextureSettings::ClearUnsupportedSettingsForRenderTextureFormat(int renderTextureFormat)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if ((IsHalfRTFormat(renderTextureFormat) && !caps.hasHalfFloatFilter) || (IsFloatRTFormat(renderTextureFormat) && !caps.hasFloatFilter))
        m_FilterMode = kTexFilterNearest;
    if (renderTextureFormat == kRenderTextureFormatDepth && !caps.supportsDepthTexture)
        m_FilterMode = kTexFilterNearest;
}

void TextureSettings::Apply(GfxDevice& device, TextureID id, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace,
    ShadowSamplingMode shadowMode, bool isNPOT) const
{
    int wrap = m_WrapMode;
    // Relies on the capability levels being ordered with the restricted ones below kNPOTFull. Only
    // the local value changes; m_WrapMode keeps what was asked for.
    if (isNPOT && GetGraphicsCaps().npot < kNPOTFull && dimension == kTexDim2D)
        wrap = kTexWrapModeClamp;
    device.SetTextureParams(id, dimension, m_FilterMode, wrap, GetAniso(), m_MipBias, hasMipMap, colorSpace, shadowMode);
}

void TextureSettings::Apply(TextureID id, TextureDimension dimension, bool hasMipMap, TextureColorSpace colorSpace,
    ShadowSamplingMode shadowMode, bool isNPOT) const
{
    if (!IsGfxDevice())
        return;
    Apply(GetUncheckedGfxDevice(), id, dimension, hasMipMap, colorSpace, shadowMode, isNPOT);
}
