#include "Runtime/VR/VREyeTextureManager.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
    const float kVRMinRenderScale = 0.01f;
    const float kVRMaxRenderScale = 10.0f;
    // The double-wide texture's eye width is a multiple of this.
    const int kVRDoubleWideAlignment = 128;
    const int kVRColorBytesPerPixel = 4;
    const int kVRDepthBytesPerPixel = 4;

    // The plug-in's size may lie beyond int: it saturates rather than wraps.
    int VRScaledSize(uint32_t size, float scale)
    {
        return SaturatingDoubleToInt<int>(std::floor(0.5 + static_cast<double>(size) * scale));
    }

    // An eye's texture in a stage: its own, or the one both eyes share (side
    // by side, or as the eye's slice of an array).
    VRRenderTexture* VRStageEyeTexture(const VREyeTextureManager::TextureStage& stage, int eye)
    {
        if (stage.layout == kKorviVREyeTextureLayoutDoubleWide || stage.layout == kKorviVREyeTextureLayoutArray)
            return stage.textures[0];
        return eye >= 0 && eye < 2 ? stage.textures[eye] : nullptr;
    }

    int VRStageEyeSlice(const VREyeTextureManager::TextureStage& stage, int eye)
    {
        return stage.layout == kKorviVREyeTextureLayoutArray ? eye : 0;
    }
}

int64_t EstimateVRRenderTextureMemory(const VRRenderTexture& texture, float scale)
{
    const double width = std::floor(static_cast<double>(texture.width) * scale);
    const double height = std::floor(static_cast<double>(texture.height) * scale);
    if (!(width >= 1.0) || !(height >= 1.0))
        return 0;
    const double bytes = width * height * texture.volumeDepth * (kVRColorBytesPerPixel + kVRDepthBytesPerPixel)
        * std::max(texture.antiAliasing, 1);
    // Sizes of the target are 32-bit: anything beyond cannot be allocated.
    if (bytes > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return 0;
    return static_cast<int64_t>(bytes);
}

VREyeTextureManager::VREyeTextureManager()
{
    memset(&m_Configuration, 0, sizeof(m_Configuration));
}

VREyeTextureManager::~VREyeTextureManager()
{
    ReleaseEyeTextures();
}

void VREyeTextureManager::SetKorviTextureFormat(int layout, bool sRGB, int antiAliasing)
{
    m_EngineLayout = layout;
    m_SRGB = sRGB;
    m_AntiAliasing = antiAliasing < 1 ? 1 : antiAliasing;
}

void VREyeTextureManager::SetDeviceTextureFormat(const KorviVREyeTextureConfiguration& configuration)
{
    m_Configuration = configuration;
    if (m_Configuration.width == 0 || m_Configuration.height == 0)
    {
        const ScreenManager* screen = GetScreenManagerPtr();
        m_Configuration.width = screen != nullptr ? static_cast<uint32_t>(std::max(screen->GetWidth(), 0) / 2) : 0;
        m_Configuration.height = screen != nullptr ? static_cast<uint32_t>(std::max(screen->GetHeight(), 0)) : 0;
    }
}

bool VREyeTextureManager::CreateEyeTextures(float scale)
{
    m_RenderScale = std::min(std::max(scale, kVRMinRenderScale), kVRMaxRenderScale);
    if (!(m_RenderScale == m_RenderScale))
        m_RenderScale = 1.0f;
    const int deviceLayout = static_cast<int>(m_Configuration.layoutFlags);
    const int common = deviceLayout & m_EngineLayout;
    m_SeparateEngineStage = common != 0 ? m_Configuration.separateEngineTextures : true;
    bool ok;
    if (m_SeparateEngineStage)
    {
        ok = CreateEyeTextureStages(deviceLayout, true, 1);
        if (ok)
            ok = CreateEyeTextureStages(m_EngineLayout, false, m_AntiAliasing);
    }
    else
        ok = CreateEyeTextureStages(common, true, m_AntiAliasing);
    ClearEyeTextures(kGfxClearAll);
    return ok;
}

bool VREyeTextureManager::CreateEyeTextureStages(int layout, bool forDevice, int antiAliasing)
{
    if (!forDevice)
        return CreateEyeTextureStage(layout, false, antiAliasing, 0, m_EngineStage);
    m_DeviceStages.resize(m_Configuration.stageCount);
    for (size_t i = 0; i < m_DeviceStages.size(); i++)
        if (!CreateEyeTextureStage(layout, true, antiAliasing, static_cast<int>(i), m_DeviceStages[i]))
            return false;
    return true;
}

bool VREyeTextureManager::CreateEyeTextureStage(int layout, bool forDevice, int antiAliasing, int index, TextureStage& stage)
{
    const int w = VRScaledSize(m_Configuration.width, m_RenderScale);
    const int h = VRScaledSize(m_Configuration.height, m_RenderScale);
    char name[64];
    if (layout & kKorviVREyeTextureLayoutSeparate)
    {
        stage.layout = kKorviVREyeTextureLayoutSeparate;
        const char* eyes[2] = { "Left", "Right" };
        for (int eye = 0; eye < 2; eye++)
        {
            snprintf(name, sizeof(name), "RTEyeTexture%s%d", eyes[eye], index);
            if (!CreateTexture(stage.textures[eye], forDevice, 1, w, h, antiAliasing, false, name))
                return false;
        }
        return true;
    }
    if (layout & kKorviVREyeTextureLayoutDoubleWide)
    {
        stage.layout = kKorviVREyeTextureLayoutDoubleWide;
        const int64_t aligned = (static_cast<int64_t>(w) + kVRDoubleWideAlignment - 1) / kVRDoubleWideAlignment * kVRDoubleWideAlignment;
        const int wide = static_cast<int>(std::min<int64_t>(aligned * 2, std::numeric_limits<int>::max()));
        snprintf(name, sizeof(name), "RTEyeTextureDoubleWide%d", index);
        return CreateTexture(stage.textures[0], forDevice, 2, wide, h, antiAliasing, false, name);
    }
    if (layout & kKorviVREyeTextureLayoutArray)
    {
        stage.layout = kKorviVREyeTextureLayoutArray;
        snprintf(name, sizeof(name), "RTEyeTextureArray%d", index);
        return CreateTexture(stage.textures[0], forDevice, 2, w, h, antiAliasing, true, name);
    }
    stage.layout = kKorviVREyeTextureLayoutNone;
    return true;
}

bool VREyeTextureManager::CreateTexture(VRRenderTexture*& out, bool forDevice, int usage, int width, int height,
    int antiAliasing, bool isArray, const char* name)
{
    VRRenderTexture* texture = KORVI_NEW(VRRenderTexture, kMemVR)();
    texture->name = name;
    texture->width = width;
    texture->height = height;
    texture->colorFormat = m_Configuration.colorFormat;
    texture->sRGB = m_SRGB;
    texture->antiAliasing = antiAliasing;
    texture->usage = usage;
    texture->flag = !m_Configuration.extraFlag;
    if (isArray)
    {
        texture->dimension = kVRTextureDimension2DArray;
        texture->volumeDepth = 2;
    }
    // The size is already scaled: the estimate is taken at scale 1.
    if (EstimateVRRenderTextureMemory(*texture, 1.0f) <= 0 || !IsGfxDevice())
    {
        KORVI_DELETE(texture, kMemVR);
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    texture->textureID = device.CreateTextureID();
    // The texture joins its slot before its surfaces are made, so that the
    // device, asked to adopt them, finds which eye and stage they serve.
    out = texture;
    texture->colorSurface = device.CreateRenderColorSurface(texture->textureID, width, height, antiAliasing,
        texture->volumeDepth, texture->dimension, texture->colorFormat, 0);
    texture->depthSurface = device.CreateRenderDepthSurface(TextureID(), width, height, antiAliasing,
        texture->dimension, texture->depthFormat, 0);
    device.SetTextureName(texture->textureID, name);
    const bool failed = !texture->colorSurface.IsValid() || !texture->depthSurface.IsValid()
        || (texture->colorSurface.object->flags & RenderSurfaceBase::kSurfaceCreateFailed) != 0
        || (texture->depthSurface.object->flags & RenderSurfaceBase::kSurfaceCreateFailed) != 0;
    if (!failed && forDevice)
    {
        if (IVRDevice* vr = GetIVRDevice())
        {
            bool created = false;
            void* native = nullptr;
            vr->CreateEyeTextureResources(device.GetNativeGfxDevice(), texture->colorSurface.object, &created, &native);
        }
    }
    return !failed;
}

void VREyeTextureManager::UpdateFrameCount(unsigned int frame)
{
    if (m_DeviceStages.empty())
        return;
    m_CurrentDeviceStage = &m_DeviceStages[frame % m_DeviceStages.size()];
    // Without an engine stage of their own cameras render into the device's.
    m_CurrentEngineStage = m_SeparateEngineStage ? &m_EngineStage : m_CurrentDeviceStage;
}

VRRenderTexture* VREyeTextureManager::GetKorviRenderTexture(int eye) const
{
    return m_CurrentEngineStage != nullptr ? VRStageEyeTexture(*m_CurrentEngineStage, eye) : nullptr;
}

int VREyeTextureManager::GetKorviTextureFormat() const
{
    return m_CurrentEngineStage != nullptr ? m_CurrentEngineStage->layout : kKorviVREyeTextureLayoutNone;
}

int VREyeTextureManager::GetDeviceTextureFormat() const
{
    return m_DeviceStages.empty() ? kKorviVREyeTextureLayoutNone : m_DeviceStages.front().layout;
}

void VREyeTextureManager::FlushToDeviceTexture(float viewportScale)
{
    if (!m_SeparateEngineStage || m_CurrentDeviceStage == nullptr || m_CurrentDeviceStage->layout == kKorviVREyeTextureLayoutNone
        || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    const TextureStage& source = m_EngineStage;
    const TextureStage& target = *m_CurrentDeviceStage;
    const bool deviceWide = target.layout == kKorviVREyeTextureLayoutDoubleWide;
    const bool engineWide = source.layout == kKorviVREyeTextureLayoutDoubleWide;
    if (deviceWide == engineWide)
    {
        if (deviceWide)
        {
            if (source.textures[0] != nullptr && target.textures[0] != nullptr)
                device.CopyTexture(source.textures[0]->textureID, target.textures[0]->textureID);
            return;
        }
        // Per eye: a separate texture, or the eye's slice of an array.
        for (int eye = 0; eye < 2; eye++)
        {
            VRRenderTexture* from = VRStageEyeTexture(source, eye);
            VRRenderTexture* to = VRStageEyeTexture(target, eye);
            if (from == nullptr || to == nullptr)
                continue;
            device.CopyTexture(from->textureID, VRStageEyeSlice(source, eye), 0, 1, to->textureID, VRStageEyeSlice(target, eye), 0, 1);
        }
        return;
    }
    if (engineWide)
    {
        // Each half of the engine's texture into its eye's device texture.
        VRRenderTexture* wide = source.textures[0];
        if (wide == nullptr)
            return;
        for (int eye = 0; eye < 2; eye++)
        {
            VRRenderTexture* to = VRStageEyeTexture(target, eye);
            if (to == nullptr)
                continue;
            const int x = static_cast<int>(eye * 0.5f * viewportScale * wide->width);
            const int w = std::min(wide->width / 2, to->width);
            const int h = std::min(wide->height, to->height);
            device.CopyTexture(wide->textureID, 0, 0, 1, x, 0, w, h, to->textureID, VRStageEyeSlice(target, eye), 0, 1, 0, 0);
        }
        return;
    }
    // The engine's two eyes side by side into the device's double-wide texture.
    VRRenderTexture* wide = target.textures[0];
    if (wide == nullptr)
        return;
    for (int eye = 0; eye < 2; eye++)
    {
        VRRenderTexture* from = VRStageEyeTexture(source, eye);
        if (from == nullptr)
            continue;
        const int w = std::min(wide->width / 2, from->width);
        const int h = std::min(wide->height, from->height);
        device.CopyTexture(from->textureID, VRStageEyeSlice(source, eye), 0, 1, 0, 0, w, h,
            wide->textureID, 0, 0, 1, eye * (wide->width / 2), 0);
    }
}

void VREyeTextureManager::BlitLeftToRightForMonoscopic()
{
    if (m_CurrentEngineStage == nullptr || m_CurrentEngineStage->textures[0] == nullptr
        || m_CurrentEngineStage->textures[1] == nullptr || !IsGfxDevice())
        return;
    GetGfxDevice().CopyTexture(m_CurrentEngineStage->textures[0]->textureID, m_CurrentEngineStage->textures[1]->textureID);
}

void VREyeTextureManager::ClearEyeTextures(unsigned int clearFlags)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    GfxRenderTargetSetup previous;
    previous.color[0] = device.GetActiveRenderColorSurface(0).object;
    previous.depth = device.GetActiveRenderDepthSurface().object;
    const ColorRGBAf black(0.0f, 0.0f, 0.0f, 1.0f);
    auto clear = [&](VRRenderTexture* texture)
    {
        if (texture == nullptr)
            return;
        GfxRenderTargetSetup target;
        target.color[0] = texture->colorSurface.object;
        target.depth = texture->depthSurface.object;
        device.SetRenderTargets(target);
        device.Clear(clearFlags, black, 1.0f, 0);
    };
    for (TextureStage& stage : m_DeviceStages)
        for (VRRenderTexture* texture : stage.textures)
            clear(texture);
    if (m_SeparateEngineStage)
        for (VRRenderTexture* texture : m_EngineStage.textures)
            clear(texture);
    if (previous.color[0] != nullptr || previous.depth != nullptr)
        device.SetRenderTargets(previous);
}

void VREyeTextureManager::DestroyStage(TextureStage& stage, bool& destroyed)
{
    for (VRRenderTexture*& texture : stage.textures)
    {
        if (texture == nullptr)
            continue;
        if (IsGfxDevice())
        {
            GfxDevice& device = GetGfxDevice();
            // The device made its own resources for the surfaces it adopted
            // (those of its stages): it lets them go before the surface does.
            if (IVRDevice* vr = GetIVRDevice())
                vr->ReleaseEyeTextureResources(device.GetNativeGfxDevice(), texture->colorSurface.object);
            device.DestroyRenderSurface(texture->colorSurface);
            device.DestroyRenderSurface(texture->depthSurface);
            device.FreeTextureID(texture->textureID);
        }
        KORVI_DELETE(texture, kMemVR);
        destroyed = true;
    }
    stage.surfaces[0] = stage.surfaces[1] = nullptr;
    stage.layout = kKorviVREyeTextureLayoutNone;
}

bool VREyeTextureManager::ReleaseEyeTextures()
{
    bool destroyed = false;
    DestroyStage(m_EngineStage, destroyed);
    for (TextureStage& stage : m_DeviceStages)
        DestroyStage(stage, destroyed);
    m_DeviceStages.clear();
    m_CurrentEngineStage = nullptr;
    m_CurrentDeviceStage = nullptr;
    return destroyed;
}

int64_t VREyeTextureManager::EstimateEyeTextureMemorySizeWithRenderScale(const VRRenderTexture& texture, float scale) const
{
    return EstimateVRRenderTextureMemory(texture, scale);
}

int64_t VREyeTextureManager::EstimateEyeTextureMemorySize(float scale) const
{
    VRRenderTexture probe;
    probe.width = static_cast<int>(m_Configuration.width);
    probe.height = static_cast<int>(m_Configuration.height);
    probe.antiAliasing = m_AntiAliasing;
    return EstimateVRRenderTextureMemory(probe, scale);
}

int VREyeTextureManager::GetEyeTextureWidth() const
{
    return VRScaledSize(m_Configuration.width, m_RenderScale);
}

int VREyeTextureManager::GetEyeTextureHeight() const
{
    return VRScaledSize(m_Configuration.height, m_RenderScale);
}

bool VREyeTextureManager::SetRenderSurface(RenderSurfaceBase* surface, int& eye, int& stageIndex, bool& direct)
{
    if (surface == nullptr)
        return false;
    for (size_t s = 0; s < m_DeviceStages.size(); s++)
        for (int e = 0; e < 2; e++)
        {
            VRRenderTexture* texture = m_DeviceStages[s].textures[e];
            if (texture == nullptr || texture->textureID.m_ID == 0 || !(texture->textureID == surface->textureID))
                continue;
            m_DeviceStages[s].surfaces[e] = surface;
            eye = e;
            stageIndex = static_cast<int>(s);
            direct = m_Configuration.separateEngineTextures;
            return true;
        }
    return false;
}

bool VREyeTextureManager::HasRenderSurface(RenderSurfaceBase* surface, int& eye, int& stageIndex) const
{
    if (surface == nullptr)
        return false;
    for (size_t s = 0; s < m_DeviceStages.size(); s++)
        for (int e = 0; e < 2; e++)
            if (m_DeviceStages[s].surfaces[e] == surface)
            {
                eye = e;
                stageIndex = static_cast<int>(s);
                return true;
            }
    return false;
}

void VREyeTextureManager::CalculateVRBlitTextureCoordinates(const Rectf& rect, float scale, const Vector2f& screenSize,
    const Vector2f& eyeSize, Vector2f& offsetOut, Vector2f& scaleOut)
{
    scaleOut = Vector2f(rect.width, rect.height);
    offsetOut = Vector2f(rect.x, 1.0f - (rect.y + rect.height));
    if (screenSize.y > 0.0f && eyeSize.x > 0.0f && eyeSize.y > 0.0f)
    {
        const float r = (screenSize.x / screenSize.y) / (eyeSize.x / eyeSize.y);
        if (r >= 1.0f)
            scaleOut.y /= r;
        else
            scaleOut.x *= r;
    }
    offsetOut.x += (rect.width - scaleOut.x) * 0.5f;
    offsetOut.y += (rect.height - scaleOut.y) * 0.5f;
    offsetOut = Vector2f(offsetOut.x * scale, offsetOut.y * scale);
    scaleOut = Vector2f(scaleOut.x * scale, scaleOut.y * scale);
}
