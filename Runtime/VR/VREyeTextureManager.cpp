/*
 * Makes, rotates, copies and destroys the textures the two eyes are drawn into. The format setters
 * store what the engine and the device want, and CreateEyeTextures then builds a ring of device
 * stages plus, when needed, a separate engine stage for the cameras. UpdateFrameCount picks the
 * frame's stages, and the render texture getter and the blits work on nothing until it has run.
 * FlushToDeviceTexture carries the engine stage into the current device stage, and
 * BlitToFramebuffer mirrors the picture on screen. Surfaces are matched to an eye and stage while
 * textures are being created, and ReleaseEyeTextures undoes everything.
 */
#include "Runtime/VR/VREyeTextureManager.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/VR/VRGfxHelpers.h"

namespace
{
    // Bounds for the scale that CreateEyeTextures accepts: a request of 0 becomes 0.01 and one of
    // 25 becomes 10.
    const float kVRMinRenderScale = 0.01f;
    const float kVRMaxRenderScale = 10.0f;
    // The double-wide texture's eye width is a multiple of this.
    const int kVRDoubleWideAlignment = 128;
    const int kVRHideAndDontSave = 61;

    // The plug-in's size may lie beyond int: it saturates rather than wraps.
    int VRScaledSize(uint32_t size, float scale)
    {
        // Rounds to the nearest whole size with halves going up: 1001 at scale 0.5 is 500.5 and
        // gives 501. The work is done in double, which holds every uint32_t exactly.
        return SaturatingDoubleToInt<int>(std::floor(0.5 + static_cast<double>(size) * scale));
    }

    // An eye's texture in a stage: its own, or the one both eyes share (side
    // by side, or as the eye's slice of an array).
    RenderTexture* VRStageEyeTexture(const VREyeTextureManager::TextureStage& stage, int eye)
    {
        // The shared layouts ignore the eye index, so both eyes, and even an index out of range,
        // get the same texture.
        if (stage.layout == kKorviVREyeTextureLayoutDoubleWide || stage.layout == kKorviVREyeTextureLayoutArray)
            return stage.textures[0];
        return eye >= 0 && eye < 2 ? stage.textures[eye] : nullptr;
    }

    int VRStageEyeSlice(const VREyeTextureManager::TextureStage& stage, int eye)
    {
        // Goes together with VRStageEyeTexture: in an array both eyes get the same texture and
        // differ by slice alone. In a double-wide texture they differ by x offset instead, which
        // the callers work out.
        return stage.layout == kKorviVREyeTextureLayoutArray ? eye : 0;
    }

    // The render-texture estimate of an eye texture at scale, times its
    // samples. Sizes of the target are 32-bit: a texture beyond cannot be
    // allocated and counts 0, as does an empty one.
    int64_t EstimateEyeTextureBytes(int width, int height, int depth, RenderTextureFormat colorFormat,
        DepthBufferFormat depthFormat, TextureDimension dimension, int antiAliasing, float scale)
    {
        // Scaled sizes are rounded down here, unlike in VRScaledSize: 101 at scale 0.5 counts as
        // 50.
        const double w = std::floor(static_cast<double>(width) * scale);
        const double h = std::floor(static_cast<double>(height) * scale);
        // Written as negated comparisons so that a NaN, which fails every ordered comparison, is
        // also turned away along with sizes below one pixel.
        if (!(w >= 1.0) || !(h >= 1.0))
            return 0;
        const int samples = std::max(antiAliasing, 1);
        // The largest signed 32-bit value, 2147483647. A 16384 x 16384 texture with 8 samples has
        // 2147483648 samples in all, one too many, and so counts 0.
        const double limit = static_cast<double>(std::numeric_limits<int32_t>::max());
        // More pixels than 32 bits count cannot be allocated either, and
        // below that the exact count stays well within 64 bits.
        if (w * h * std::max(depth, 1) * samples > limit)
            return 0;
        // The casts to int cannot overflow: the test above bounds the product, and no factor in it
        // is below 1, so each side is within the limit too.
        const int64_t bytes = RenderTexture::EstimateRenderTextureSize(static_cast<int>(w), static_cast<int>(h), depth, colorFormat,
            depthFormat, dimension, false) * samples;
        return bytes > static_cast<int64_t>(limit) ? 0 : bytes;
    }
}

VREyeTextureManager::VREyeTextureManager()
{
    // Zeroes the size and the stage count, so the eye size getters report 0 until
    // SetDeviceTextureFormat supplies a configuration.
    memset(&m_Configuration, 0, sizeof(m_Configuration));
}

VREyeTextureManager::~VREyeTextureManager()
{
    ReleaseEyeTextures();
}

void VREyeTextureManager::SetKorviTextureFormat(int layout, bool sRGB, int antiAliasing)
{
    // These values are just stored and take effect at the next CreateEyeTextures. The layout is a
    // bit mask of what the engine can render to, not one chosen layout.
    m_EngineLayout = layout;
    m_SRGB = sRGB;
    m_AntiAliasing = antiAliasing < 1 ? 1 : antiAliasing;
}

void VREyeTextureManager::SetDeviceTextureFormat(const KorviVREyeTextureConfiguration& configuration)
{
    m_Configuration = configuration;
    // One missing dimension replaces both, so the pair keeps a consistent shape. Each eye gets
    // half the screen's width and its full height: a 1920 x 1080 screen gives 960 x 1080. Without
    // a screen manager the size stays 0 and CreateTexture refuses it.
    if (m_Configuration.width == 0 || m_Configuration.height == 0)
    {
        const ScreenManager* screen = GetScreenManagerPtr();
        m_Configuration.width = screen != nullptr ? static_cast<uint32_t>(std::max(screen->GetWidth(), 0) / 2) : 0;
        m_Configuration.height = screen != nullptr ? static_cast<uint32_t>(std::max(screen->GetHeight(), 0)) : 0;
    }
}

// Call ReleaseEyeTextures before calling this again, because CreateTexture overwrites its slot
// without destroying the texture already there. After a failure the stages may be partly filled,
// and the same release cleans them up.
bool VREyeTextureManager::CreateEyeTextures(float scale)
{
    m_RenderScale = std::min(std::max(scale, kVRMinRenderScale), kVRMaxRenderScale);
    // A NaN passes through both the max and the min unchanged, and it is the one value that
    // differs from itself; it falls back to full scale.
    if (!(m_RenderScale == m_RenderScale))
        m_RenderScale = 1.0f;
    const int deviceLayout = static_cast<int>(m_Configuration.layoutFlags);
    // Both sides are masks, so the result holds the layouts that both can use. If the device takes
    // separate textures alone and the engine double-wide alone, nothing is left, and the engine
    // needs a stage of its own that is copied across later.
    const int common = deviceLayout & m_EngineLayout;
    m_SeparateEngineStage = common != 0 ? m_Configuration.separateEngineTextures : true;
    bool ok;
    if (m_SeparateEngineStage)
    {
        // The cameras draw into the engine stage here, so that stage gets the requested samples
        // and the device textures are made with one.
        ok = CreateEyeTextureStages(deviceLayout, true, 1);
        if (ok)
            ok = CreateEyeTextureStages(m_EngineLayout, false, m_AntiAliasing);
    }
    else
        ok = CreateEyeTextureStages(common, true, m_AntiAliasing);
    // Runs after a failure as well, since the clear skips empty slots and textures that were not
    // created. New textures hold undefined contents until they are cleared.
    ClearEyeTextures(kGfxClearAll);
    return ok;
}

bool VREyeTextureManager::CreateEyeTextureStages(int layout, bool forDevice, int antiAliasing)
{
    if (!forDevice)
        return CreateEyeTextureStage(layout, false, antiAliasing, 0, m_EngineStage);
    // Sized once before any texture is made, so the stages do not move while SetRenderSurface
    // searches them from inside a texture's Create.
    m_DeviceStages.resize(m_Configuration.stageCount);
    for (size_t i = 0; i < m_DeviceStages.size(); i++)
        if (!CreateEyeTextureStage(layout, true, antiAliasing, static_cast<int>(i), m_DeviceStages[i]))
            return false;
    return true;
}

bool VREyeTextureManager::CreateEyeTextureStage(int layout, bool forDevice, int antiAliasing, int index, TextureStage& stage)
{
    // Engine and device textures are made alike: the render texture offers
    // its surface to the VR device, which adopts only those of its stages.
    (void)forDevice;
    // Both are the size of one eye; the double-wide branch doubles the width itself.
    const int w = VRScaledSize(m_Configuration.width, m_RenderScale);
    const int h = VRScaledSize(m_Configuration.height, m_RenderScale);
    char name[64];
    // The order of these tests is the order of preference: a mask with several bits gets separate
    // textures first, then double-wide, then an array. The stage records the single layout chosen,
    // and the other methods rely on that.
    if (layout & kKorviVREyeTextureLayoutSeparate)
    {
        stage.layout = kKorviVREyeTextureLayoutSeparate;
        const char* eyes[2] = { "Left", "Right" };
        for (int eye = 0; eye < 2; eye++)
        {
            snprintf(name, sizeof(name), "RTEyeTexture%s%d", eyes[eye], index);
            // The usage argument is 1 for a texture that serves one eye, and 2 below where both
            // eyes share it.
            if (!CreateTexture(stage.textures[eye], 1, w, h, antiAliasing, false, name))
                return false;
        }
        return true;
    }
    if (layout & kKorviVREyeTextureLayoutDoubleWide)
    {
        stage.layout = kKorviVREyeTextureLayoutDoubleWide;
        // Rounds one eye's width up to the alignment before doubling: 1000 becomes (1000 + 127) /
        // 128 = 8 blocks, or 1024, and the texture is 2048 wide. The sum is done in 64 bits
        // because a saturated width would overflow an int.
        const int64_t aligned = (static_cast<int64_t>(w) + kVRDoubleWideAlignment - 1) / kVRDoubleWideAlignment * kVRDoubleWideAlignment;
        const int wide = static_cast<int>(std::min<int64_t>(aligned * 2, std::numeric_limits<int>::max()));
        snprintf(name, sizeof(name), "RTEyeTextureDoubleWide%d", index);
        return CreateTexture(stage.textures[0], 2, wide, h, antiAliasing, false, name);
    }
    if (layout & kKorviVREyeTextureLayoutArray)
    {
        stage.layout = kKorviVREyeTextureLayoutArray;
        snprintf(name, sizeof(name), "RTEyeTextureArray%d", index);
        return CreateTexture(stage.textures[0], 2, w, h, antiAliasing, true, name);
    }
    // A mask without a known bit is no failure: the stage stays without textures, and users of the
    // stage test for this layout.
    stage.layout = kKorviVREyeTextureLayoutNone;
    return true;
}

bool VREyeTextureManager::CreateTexture(RenderTexture*& out, int usage, int width, int height, int antiAliasing, bool isArray,
    const char* name)
{
    // An array is estimated with two slices, the same depth it is given further down.
    const TextureDimension dimension = isArray ? RenderTexture::kDim2DArray : RenderTexture::kDim2D;
    const int depth = isArray ? 2 : 1;
    // The size is already scaled: the estimate is taken at scale 1.
    if (EstimateEyeTextureBytes(width, height, depth, m_Configuration.colorFormat, RenderTexture::kDepth24, dimension, antiAliasing, 1.0f) <= 0
        || !IsGfxDevice())
        return false;
    RenderTexture* texture = static_cast<RenderTexture*>(
        Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return false;
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(m_Configuration.colorFormat);
    texture->SetDepthFormat(RenderTexture::kDepth24);
    texture->SetSRGBReadWrite(m_SRGB);
    texture->SetAntiAliasing(antiAliasing);
    texture->SetHideFlags(kVRHideAndDontSave);
    texture->SetVRUsage(usage);
    texture->SetAllowProjectionFlip(!m_Configuration.extraFlag);
    if (isArray)
    {
        texture->SetDimension(RenderTexture::kDim2DArray);
        texture->SetVolumeDepth(2);
    }
    texture->SetName(name);
    // The texture joins its slot before its surfaces are made, so that the
    // device, asked to adopt them, finds which eye and stage they serve; one
    // that fails stays there to be destroyed with its stage.
    out = texture;
    return texture->Create();
}

void VREyeTextureManager::UpdateFrameCount(unsigned int frame)
{
    // With no device stages there is nothing to take the frame modulo of, and dividing by zero
    // must be avoided; the current stages keep their values, which are null after a release.
    if (m_DeviceStages.empty())
        return;
    // Walks the ring in frame order: with 3 stages, frame 7 uses stage 1 and frame 8 uses stage 2.
    // The pointer leads into the vector, so it is good until the vector is resized or cleared.
    m_CurrentDeviceStage = &m_DeviceStages[frame % m_DeviceStages.size()];
    // Without an engine stage of their own cameras render into the device's.
    m_CurrentEngineStage = m_SeparateEngineStage ? &m_EngineStage : m_CurrentDeviceStage;
}

RenderTexture* VREyeTextureManager::GetKorviRenderTexture(int eye) const
{
    // Null until UpdateFrameCount has chosen a stage, and again after ReleaseEyeTextures.
    return m_CurrentEngineStage != nullptr ? VRStageEyeTexture(*m_CurrentEngineStage, eye) : nullptr;
}

int VREyeTextureManager::GetKorviTextureFormat() const
{
    return m_CurrentEngineStage != nullptr ? m_CurrentEngineStage->layout : kKorviVREyeTextureLayoutNone;
}

int VREyeTextureManager::GetDeviceTextureFormat() const
{
    // Device stages are all built from the same mask, so the first one speaks for the rest.
    return m_DeviceStages.empty() ? kKorviVREyeTextureLayoutNone : m_DeviceStages.front().layout;
}

void VREyeTextureManager::FlushToDeviceTexture(float viewportScale)
{
    // When the cameras draw straight into the device stage there is nothing to copy.
    if (!m_SeparateEngineStage || m_CurrentDeviceStage == nullptr || m_CurrentDeviceStage->layout == kKorviVREyeTextureLayoutNone
        || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    const TextureStage& source = m_EngineStage;
    const TextureStage& target = *m_CurrentDeviceStage;
    // Only cameras make the engine's textures active; a device texture
    // released with every render texture when the graphics device was lost
    // is made again here, before it is copied into (and handed to the VR
    // device again as it is made).
    for (RenderTexture* texture : target.textures)
        if (texture != nullptr)
            EnsureRenderTextureIsCreated(texture);
    const bool deviceWide = target.layout == kKorviVREyeTextureLayoutDoubleWide;
    const bool engineWide = source.layout == kKorviVREyeTextureLayoutDoubleWide;
    // Separate and array layouts fall in one group here because both give each eye a whole image;
    // what matters is whether the eyes lie side by side.
    if (deviceWide == engineWide)
    {
        if (deviceWide)
        {
            // Both textures were made from the same configuration, scale and alignment, so their
            // sizes agree and one full copy moves both eyes.
            if (source.textures[0] != nullptr && target.textures[0] != nullptr)
                device.CopyTexture(source.textures[0]->GetTextureID(), target.textures[0]->GetTextureID());
            return;
        }
        // Per eye: a separate texture, or the eye's slice of an array.
        for (int eye = 0; eye < 2; eye++)
        {
            RenderTexture* from = VRStageEyeTexture(source, eye);
            RenderTexture* to = VRStageEyeTexture(target, eye);
            if (from == nullptr || to == nullptr)
                continue;
            // Going from separate textures to an array, the right eye is read from slice 0 of its
            // own texture and written to slice 1 of the shared one.
            device.CopyTexture(from->GetTextureID(), VRStageEyeSlice(source, eye), 0, 1, to->GetTextureID(), VRStageEyeSlice(target, eye), 0, 1);
        }
        return;
    }
    if (engineWide)
    {
        // Each half of the engine's texture into its eye's device texture.
        RenderTexture* wide = source.textures[0];
        if (wide == nullptr)
            return;
        for (int eye = 0; eye < 2; eye++)
        {
            RenderTexture* to = VRStageEyeTexture(target, eye);
            if (to == nullptr)
                continue;
            // With a reduced viewport the two eyes are packed towards the left, so the right one
            // does not begin at the middle: in a 2048 wide texture at viewport scale 0.5 it starts
            // at 0.5 * 0.5 * 2048 = 512.
            const int x = static_cast<int>(eye * 0.5f * viewportScale * wide->GetWidth());
            // Half of the aligned wide texture can be wider than the eye's own, for example 1024
            // against 1000, and the copy must fit in both.
            const int w = std::min(wide->GetWidth() / 2, to->GetWidth());
            const int h = std::min(wide->GetHeight(), to->GetHeight());
            device.CopyTexture(wide->GetTextureID(), 0, 0, 1, x, 0, w, h, to->GetTextureID(), VRStageEyeSlice(target, eye), 0, 1, 0, 0);
        }
        return;
    }
    // The engine's two eyes side by side into the device's double-wide texture.
    RenderTexture* wide = target.textures[0];
    if (wide == nullptr)
        return;
    for (int eye = 0; eye < 2; eye++)
    {
        RenderTexture* from = VRStageEyeTexture(source, eye);
        if (from == nullptr)
            continue;
        // The aligned half may be wider than the eye's texture, so the smaller width is copied.
        // The right eye's image is placed at the middle of the target, at x = 1024 in a 2048 wide
        // one.
        const int w = std::min(wide->GetWidth() / 2, from->GetWidth());
        const int h = std::min(wide->GetHeight(), from->GetHeight());
        device.CopyTexture(from->GetTextureID(), VRStageEyeSlice(source, eye), 0, 1, 0, 0, w, h,
            wide->GetTextureID(), 0, 0, 1, eye * (wide->GetWidth() / 2), 0);
    }
}

void VREyeTextureManager::BlitLeftToRightForMonoscopic()
{
    // Needs two textures, which only the separate layout fills; with a shared texture the second
    // slot is empty and the call does nothing.
    if (m_CurrentEngineStage == nullptr || m_CurrentEngineStage->textures[0] == nullptr
        || m_CurrentEngineStage->textures[1] == nullptr || !IsGfxDevice())
        return;
    GetGfxDevice().CopyTexture(m_CurrentEngineStage->textures[0]->GetTextureID(), m_CurrentEngineStage->textures[1]->GetTextureID());
}

void VREyeTextureManager::BlitToFramebuffer(int mode, const Rectf& rect, float viewportScale)
{
    const TextureStage* stage = m_CurrentEngineStage;
    if (stage == nullptr || stage->layout == kKorviVREyeTextureLayoutNone || mode == kKorviVRBlitModeNone || !IsGfxDevice() ||
        g_SharedPassContext == nullptr)
        return;
    const bool wide = stage->layout == kKorviVREyeTextureLayoutDoubleWide;
    if (mode == kKorviVRBlitModeBothEyes)
    {
        // A double-wide texture already shows both eyes side by side, so a plain blit to the null
        // target, the back buffer, is enough.
        if (wide)
        {
            if (stage->textures[0] != nullptr)
                ImageFilters::Blit(*g_SharedPassContext, stage->textures[0], nullptr);
        }
        else
            VRGfxHelpers::BlitLeftRight(stage->textures[0], stage->textures[1], nullptr);
        return;
    }
    // A double-wide stage has its one texture in slot 0, so for the right eye the choice of half
    // is left to the offset further down.
    RenderTexture* texture = !wide && mode == kKorviVRBlitModeRightEye ? stage->textures[1] : stage->textures[0];
    Material* copy = ImageFilters::GetBlitCopyMaterial();
    if (texture == nullptr || copy == nullptr)
        return;
    const ScreenManager* screen = GetScreenManagerPtr();
    const Vector2f screenSize = screen != nullptr ? Vector2f(float(screen->GetWidth()), float(screen->GetHeight()))
                                                  : Vector2f(float(texture->GetWidth()), float(texture->GetHeight()));
    // The nominal size of one eye is used, not the texture's, because a double-wide texture spans
    // two eyes and includes alignment padding that would distort the aspect ratio.
    const Vector2f eyeSize{ float(GetEyeTextureWidth()), float(GetEyeTextureHeight()) };
    Vector2f offset, scale;
    CalculateVRBlitTextureCoordinates(rect, viewportScale, screenSize, eyeSize, offset, scale);
    if (wide)
    {
        // The coordinates were worked out for a single eye, so they shrink to half the width. An
        // offset of 0.1 and a scale of 0.8 become 0.05 and 0.4; at viewport scale 1 the right eye
        // then starts at 0.55. The shift follows the viewport scale as the right eye's x does in
        // FlushToDeviceTexture.
        scale.x *= 0.5f;
        offset.x *= 0.5f;
        if (mode == kKorviVRBlitModeRightEye)
            offset.x += viewportScale * 0.5f;
    }
    ImageFilters::Blit(*g_SharedPassContext, texture, nullptr, copy, -1, true, -1, scale, offset);
}

void VREyeTextureManager::ClearEyeTextures(unsigned int clearFlags)
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    // Clearing works on the active target, so the one in use is remembered here and put back at
    // the end.
    RenderTexture* previous = RenderTexture::GetActive();
    const ColorRGBAf black(0.0f, 0.0f, 0.0f, 1.0f);
    auto clear = [&](RenderTexture* texture)
    {
        // A slot can hold a texture whose Create failed, and that one has no surface to clear.
        if (texture == nullptr || !texture->IsCreated())
            return;
        RenderTexture::SetActive(texture);
        device.Clear(clearFlags, black, 1.0f, 0);
    };
    for (TextureStage& stage : m_DeviceStages)
        for (RenderTexture* texture : stage.textures)
            clear(texture);
    if (m_SeparateEngineStage)
        for (RenderTexture* texture : m_EngineStage.textures)
            clear(texture);
    // The target that was active before: a render texture, or the back buffer.
    RenderTexture::SetActive(previous);
}

void VREyeTextureManager::DestroyStage(TextureStage& stage, bool& destroyed)
{
    // Iterates by reference so that the slot itself is set to null, which makes a second call
    // harmless.
    for (RenderTexture*& texture : stage.textures)
    {
        if (texture == nullptr)
            continue;
        // Its surfaces and identifiers go with it; the render texture lets
        // the device release what it made for them first.
        DestroySingleObject(texture);
        texture = nullptr;
        destroyed = true;
    }
    // Forgotten after the textures are gone, so HasRenderSurface can still name the eye and stage
    // while they are being destroyed.
    stage.surfaces[0] = stage.surfaces[1] = nullptr;
    stage.layout = kKorviVREyeTextureLayoutNone;
}

bool VREyeTextureManager::ReleaseEyeTextures()
{
    // Collects whether any texture was destroyed; a repeated call finds empty slots and returns
    // false.
    bool destroyed = false;
    DestroyStage(m_EngineStage, destroyed);
    for (TextureStage& stage : m_DeviceStages)
        DestroyStage(stage, destroyed);
    // The current stage pointers may lead into this vector, so they have to be reset together with
    // it.
    m_DeviceStages.clear();
    m_CurrentEngineStage = nullptr;
    m_CurrentDeviceStage = nullptr;
    return destroyed;
}

int64_t VREyeTextureManager::EstimateEyeTextureMemorySizeWithRenderScale(const RenderTexture& texture, float scale) const
{
    // The scale applies to the texture's present size, which already includes the render scale it
    // was made with. For one made at 1.5, passing 1 gives the cost at 1.5.
    return EstimateEyeTextureBytes(texture.GetWidth(), texture.GetHeight(), texture.GetVolumeDepth(), texture.GetColorFormat(),
        texture.GetDepthFormat(), texture.GetDimension(), texture.GetAntiAliasing(), scale);
}

int64_t VREyeTextureManager::EstimateEyeTextureMemorySize(float scale) const
{
    // Starts from the unscaled configured size, so the scale here is the full render scale. It
    // counts one eye in a texture of its own, without double-wide alignment.
    return EstimateEyeTextureBytes(VRScaledSize(m_Configuration.width, 1.0f), VRScaledSize(m_Configuration.height, 1.0f), 1,
        m_Configuration.colorFormat, RenderTexture::kDepth24, RenderTexture::kDim2D, m_AntiAliasing, scale);
}

int VREyeTextureManager::GetEyeTextureWidth() const
{
    // The size of one eye before any double-wide alignment, so a double-wide texture may be wider
    // than twice this value.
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
            RenderTexture* texture = m_DeviceStages[s].textures[e];
            // An identifier of 0 marks a texture that has none yet; without this test it would
            // match a surface whose identifier is also unset. The outputs are written on a match
            // alone, so the caller must look at the result first.
            if (texture == nullptr || texture->GetTextureID().m_ID == 0 || !(texture->GetTextureID() == surface->textureID))
                continue;
            m_DeviceStages[s].surfaces[e] = surface;
            eye = e;
            stageIndex = static_cast<int>(s);
            direct = m_Configuration.separateEngineTextures;
            return true;
        }
    return false;
}

// Has to run before the surface is freed, since surfaces are compared by address and a later one
// could be given the same address.
void VREyeTextureManager::ForgetRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    for (TextureStage& stage : m_DeviceStages)
        for (RenderSurfaceBase*& remembered : stage.surfaces)
            if (remembered == surface)
                remembered = nullptr;
}

bool VREyeTextureManager::HasRenderSurface(RenderSurfaceBase* surface, int& eye, int& stageIndex) const
{
    if (surface == nullptr)
        return false;
    // Compares the remembered pointers rather than texture identifiers, so it finds just those
    // surfaces that SetRenderSurface matched earlier.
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
    // The rectangle counts y from the top and texture coordinates from the bottom: y = 0 with
    // height 0.5 gives an offset of 0.5, the upper half.
    offsetOut = Vector2f(rect.x, 1.0f - (rect.y + rect.height));
    if (screenSize.y > 0.0f && eyeSize.x > 0.0f && eyeSize.y > 0.0f)
    {
        // Compares the two aspect ratios so that the picture is cropped, not stretched. For a 1920
        // x 1080 screen and a 1000 x 1000 eye, r is about 1.78 and the height shrinks to 0.5625; a
        // screen narrower than the eye loses width instead.
        const float r = (screenSize.x / screenSize.y) / (eyeSize.x / eyeSize.y);
        if (r >= 1.0f)
            scaleOut.y /= r;
        else
            scaleOut.x *= r;
    }
    // Centres the crop in the rectangle: in the example above half of the missing 0.4375 moves the
    // y offset to 0.21875.
    offsetOut.x += (rect.width - scaleOut.x) * 0.5f;
    offsetOut.y += (rect.height - scaleOut.y) * 0.5f;
    // Applied last, because the rendered picture fills only this fraction of the eye's texture,
    // measured from the origin. At 0.5 the example's offset becomes 0.109375 and its height
    // 0.28125.
    offsetOut = Vector2f(offsetOut.x * scale, offsetOut.y * scale);
    scaleOut = Vector2f(scaleOut.x * scale, scaleOut.y * scale);
}
