/*
 * Keeps the requested size, formats and sample count of a render texture, turns them into device
 * surfaces, binds those as render targets and gives them back. Setters only record a request and
 * refuse to change it while surfaces exist; Create checks it against the device's abilities,
 * lowers or rejects it, and registers the new surfaces. That registration lets GetActive find the
 * texture again from what the device has bound, and SetActive uses this to resolve multisampled
 * textures as they are left. A process-wide list of textures that were loaded or created serves
 * ReleaseAll and the counts at the end. Surfaces can be released and made again any number of
 * times while the object and its settings live on.
 */
#include "Runtime/Graphics/RenderTexture.h"
#include <algorithm>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kSetActiveMarker("RenderTexture.SetActive");
    const ProfilerInformation kGrabPixelsMarker("RenderTexture.GrabPixels");
    const ProfilerInformation kResolveMarker("RenderTexture.ResolveAA");

    // Indexed by the format value, so the order must follow the format numbering. A list that is
    // too long fails to compile, but one that is too short is silently filled up with 0, so a new
    // format needs its entry here.
    const int kColorBytesPerPixel[RenderTexture::kFormatCount] = {4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8, 16, 8, 4, 4, 2, 1, 16, 8, 4, 4, 4, 4};
    const int kDepthBytesPerPixel[RenderTexture::kDepthFormatCount] = {0, 2, 4};

    // Built on first use, so it does not depend on the order of static initialisation. The
    // pointers do not own their textures: MainThreadCleanup must take an object out before it
    // goes, or ReleaseAll would call into freed memory.
    std::vector<RenderTexture*>& GlobalList()
    {
        static std::vector<RenderTexture*> list;
        return list;
    }

    // The device mark for a failed create shares its bit with the no-storage
    // request, so only a mark the caller did not ask for is a failure.
    bool SurfaceMissing(RenderSurfaceHandle h, uint32_t requested)
    {
        if (!h.IsValid())
            return true;
        return (h.object->flags & RenderSurfaceBase::kSurfaceCreateFailed) != 0 && (requested & RenderSurfaceBase::kSurfaceCreateFailed) == 0;
    }

}

// A value outside the table gives 0 instead of reading past it, so a size estimate then leaves the
// colour part out.
int GetRenderTextureFormatBytesPerPixel(RenderTextureFormat format)
{
    return format >= 0 && format < RenderTexture::kFormatCount ? kColorBytesPerPixel[format] : 0;
}

int GetDepthBufferFormatBytesPerPixel(DepthBufferFormat format)
{
    return format >= 0 && format < RenderTexture::kDepthFormatCount ? kDepthBytesPerPixel[format] : 0;
}

// ---- construction and the stored form

RenderTexture::RenderTexture(const MemLabelId& label, ObjectCreationMode mode) : Texture(label, mode)
{
    m_TextureSettings.m_WrapMode = 1;
    // The second ID is reserved for the object's whole life, although Create uses it only when the
    // depth buffer can be sampled beside the colour. The first ID then stands for colour and this
    // one for depth.
    m_SecondaryTexID = CreateTextureIDForTexture();
}

RenderTexture::~RenderTexture()
{
    if (m_SecondaryTexID.IsValid())
        FreeTextureIDForTexture(m_SecondaryTexID);
}

// AwakeFromLoad and Create both call this, and Create runs again after each release. The flag
// keeps the texture from being entered twice, which would falsify the counts.
void RenderTexture::JoinGlobalList()
{
    if (m_InGlobalList)
        return;
    GlobalList().push_back(this);
    m_InGlobalList = true;
}

// The surfaces go first, while the object is still complete and known to the other systems. The
// device test is needed because tearing down surfaces fetches the device without asking whether
// there is one.
void RenderTexture::MainThreadCleanup()
{
    if (IsGfxDevice())
        Release();
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->OnRenderTextureDestroyed(PPtr<RenderTexture>(this));
    if (m_InGlobalList)
    {
        std::vector<RenderTexture*>& list = GlobalList();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        m_InGlobalList = false;
    }
    TextureIDMapErase(m_SecondaryTexID);
    Super::MainThreadCleanup();
}

// The remapping pass is turned away before the base class is reached, so a reference field added
// to the stored form would not be remapped until this exit changes. With if constexpr the field
// code is not even instantiated for that pass.
template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    if constexpr (std::is_same_v<TransferFunction, RemapPPtrTransfer>)
        return;
    else
        TransferFields(transfer);
}

// The order and names of these calls are the stored form. Dimension and volume depth are not
// transferred here, so AwakeFromLoad works with the values the object already has for them.
template<class TransferFunction>
void RenderTexture::TransferFields(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_DepthFormat, "m_DepthFormat");
    transfer.Transfer(m_ColorFormat, "m_ColorFormat");
    transfer.Transfer(m_MipMap, "m_MipMap");
    transfer.Transfer(m_GenerateMips, "m_GenerateMips");
    transfer.Transfer(m_SRGB, "m_SRGB");
    // The flags before this are smaller than the alignment; padding here lets the settings that
    // follow start on an aligned position.
    transfer.Align();
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
}

IMPLEMENT_OBJECT_SERIALIZE(RenderTexture)

void RenderTexture::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Raised to 1 before anything else because the power-of-two test and the texel sizes below
    // depend on them.
    m_Width = std::max(1, m_Width);
    m_Height = std::max(1, m_Height);
    m_VolumeDepth = std::max(1, m_VolumeDepth);
    // Stored values go through the setters' rules: a file cannot hand the
    // device a format or sample count the setters would have refused.
    if (m_ColorFormat < 0 || m_ColorFormat >= kFormatCount)
    {
        ErrorStringObject("Invalid RenderTextureFormat!", this);
        m_ColorFormat = 0;
    }
    if (m_DepthFormat < 0 || m_DepthFormat >= kDepthFormatCount)
    {
        ErrorStringObject("Invalid DepthBufferFormat!", this);
        m_DepthFormat = kDepth24;
    }
    // The clamp comes before the check, so 0 silently becomes 1 and 16 silently becomes 8, while 3
    // passes the clamp, is reported and becomes 1.
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 8);
    if (m_AntiAliasing != 1 && m_AntiAliasing != 2 && m_AntiAliasing != 4 && m_AntiAliasing != 8)
    {
        ErrorStringObject("Invalid antiAliasing value (must be 1, 2, 4 or 8)", this);
        m_AntiAliasing = 1;
    }
    if (IsDepthRTFormat(m_ColorFormat))
        m_MipMap = false;
    // This must come before the power-of-two test: a cube stored as 256 x 100 becomes 256 x 256
    // and may then keep wrap mode 0.
    if (m_Dimension == kDimCube)
        m_Height = m_Width;
    if (!IsPOT() && m_TextureSettings.m_WrapMode == 0)
        m_TextureSettings.m_WrapMode = 1;
    if (IsDepthRTFormat(m_ColorFormat))
        m_TextureSettings.m_WrapMode = 1;
    // A loaded texture joins the list before it has any surface, so the live count can be higher
    // than the created count.
    JoinGlobalList();
    OnUpdateExtents(m_MipMap);
}

bool RenderTexture::IsPOT() const { return m_Width > 0 && m_Height > 0 && IsPowerOfTwo(m_Width) && IsPowerOfTwo(m_Height); }

int RenderTexture::GetTextureLayerCount() const
{
    if (m_Dimension == kDim3D || m_Dimension == kDim2DArray)
        return m_VolumeDepth;
    return m_Dimension == kDimCube ? 6 : 1;
}

// The mip choice is a parameter because Create may drop mips the request still asks for. A zero
// side leaves the old texel sizes in place and avoids the division. The vertical size comes out
// positive again, so a sign set by CorrectVerticalTexelSize lasts only until the next call.
void RenderTexture::OnUpdateExtents(bool mipMaps)
{
    m_MipCount = 1;
    if (m_Width != 0 && m_Height != 0)
    {
        m_TexelSizeX = 1.0f / m_Width;
        m_TexelSizeY = 1.0f / m_Height;
        if (mipMaps)
            m_MipCount = CalculateMipMapCount3D(m_Width, m_Height, 1);
    }
}

// SetMipMap stores this answer, but a loaded flag has not been through that setter, so Create asks
// again.
bool RenderTexture::GetSupportedMipMapFlag(bool mipMap) const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasRenderTextureMips)
        return false;
    // This device has one mip capability for every dimension.
    return mipMap;
}

// Needs the colour space and the sampleable-depth flag that Create settles, which is why Create
// calls it last among its own settings. The stored colour space counts only while the active one
// is 1; otherwise the texture is sampled as linear. Both texture IDs get the same settings, so
// depth and colour are sampled alike.
void RenderTexture::ApplySettings()
{
    if (IsDepthRTFormat(m_ColorFormat) || m_DepthSampleable || m_VRUsage != 0)
        m_TextureSettings.m_Aniso = 0;
    const bool npot = !IsPOT();
    const TextureColorSpace colorSpace = GetActiveColorSpace() == 1 ? m_ColorSpace : kTexColorSpaceLinear;
    m_TextureSettings.Apply(m_TexID, m_Dimension, HasMipMap(), colorSpace, m_ShadowSamplingMode, npot);
    if (m_DepthSampleable)
        m_TextureSettings.Apply(m_SecondaryTexID, m_Dimension, HasMipMap(), colorSpace, m_ShadowSamplingMode, npot);
}

// An estimate from the requested settings, whether or not surfaces exist. For 1024 x 1024 with 4
// colour and 4 depth bytes, no mips and 4 samples it gives (4 + 4) MiB * 4 = 32 MiB. The cap
// matters where size_t is narrower than 64 bits: without it a large result would wrap to a small
// one.
size_t RenderTexture::GetRuntimeMemorySize() const
{
    const int64_t bytes = EstimateRenderTextureSize(m_Width, m_Height, m_VolumeDepth, m_ColorFormat, m_DepthFormat, m_Dimension, m_MipMap) *
        m_AntiAliasing;
    return static_cast<size_t>(std::min<int64_t>(bytes, int64_t(SIZE_MAX >> 1)));
}

// ---- setters

#define KORVI_REFUSE_IF_CREATED(what) \
    do { if (IsCreated()) { ErrorStringObject("Setting " what " of already created render texture is not supported!", this); return; } } while (0)

// On a created texture the macro reports an error and returns from the setter, so the fields keep
// describing the surfaces that exist. The value itself is not checked here; Create refuses sizes
// below 1.
void RenderTexture::SetWidth(int width)
{
    KORVI_REFUSE_IF_CREATED("width");
    m_Width = width;
    OnUpdateExtents(m_MipMap);
}

void RenderTexture::SetHeight(int height)
{
    KORVI_REFUSE_IF_CREATED("height");
    m_Height = height;
    OnUpdateExtents(m_MipMap);
}

void RenderTexture::SetMipMap(bool mipMap)
{
    KORVI_REFUSE_IF_CREATED("mipmap mode");
    m_MipMap = GetSupportedMipMapFlag(mipMap);
    OnUpdateExtents(m_MipMap);
}

// The default format is translated at once if there is a device, otherwise it stays stored until
// Create translates it. The HDR default is left to Create in both cases. There is no early exit
// for an equal value, so even setting the same format on a created texture is refused.
void RenderTexture::SetColorFormat(RenderTextureFormat format)
{
    if (format == kFormatDefault && IsGfxDevice())
        format = GetGfxDevice().GetDefaultRTFormat();
    if (format < 0 || format >= kFormatCount)
    {
        ErrorString("Invalid RenderTextureFormat!");
        return;
    }
    KORVI_REFUSE_IF_CREATED("color format");
    m_ColorFormat = format;
    if (IsDepthRTFormat(format) || m_VRUsage != 0)
        m_TextureSettings.m_Aniso = 0;
}

// The equality test stands before the refusal, so repeating the current value on a created texture
// passes without an error. The setters below that compare first behave the same way.
void RenderTexture::SetDepthFormat(DepthBufferFormat format)
{
    if (format < 0 || format >= kDepthFormatCount)
    {
        ErrorStringObject("Invalid DepthBufferFormat!", this);
        return;
    }
    if (format == m_DepthFormat)
        return;
    KORVI_REFUSE_IF_CREATED("depth format");
    m_DepthFormat = format;
}

void RenderTexture::SetAntiAliasing(int samples)
{
    if (samples != 1 && samples != 2 && samples != 4 && samples != 8)
    {
        ErrorStringObject("Invalid antiAliasing value (must be 1, 2, 4 or 8)", this);
        return;
    }
    if (samples == m_AntiAliasing)
        return;
    KORVI_REFUSE_IF_CREATED("anti-aliasing");
    m_AntiAliasing = samples;
}

void RenderTexture::SetDimension(TextureDimension dim)
{
    if (dim != kDim2D && dim != kDim3D && dim != kDimCube && dim != kDim2DArray)
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(),
            "Setting unsupported RenderTexture dimension %d (only 2D, Cube, 3D, 2DArray are supported)", static_cast<int>(dim));
        return;
    }
    if (dim == m_Dimension)
        return;
    KORVI_REFUSE_IF_CREATED("dimension");
    m_Dimension = dim;
}

// Takes any value; Create rejects a depth below 1 or beyond the device's limit for volumes or
// arrays.
void RenderTexture::SetVolumeDepth(int depth)
{
    if (depth == m_VolumeDepth)
        return;
    KORVI_REFUSE_IF_CREATED("volume depth");
    m_VolumeDepth = depth;
}

// Looks at the mip flag and depth format as they are at the time of the call. With both set, a
// request for manual generation is turned into an automatic one, with a warning, and then goes
// through the same tests as any other value.
void RenderTexture::SetGenerateMips(bool generate)
{
    if (m_MipMap && m_DepthFormat != kDepthNone && !generate)
    {
        DebugStringToFile("Mipmapped RenderTextures with manual mip generation can't have depth buffer", 0, __FILE__, __LINE__,
            kScriptingWarning, GetInstanceID());
        generate = true;
    }
    if (generate == m_GenerateMips)
        return;
    KORVI_REFUSE_IF_CREATED("mipmap generation");
    m_GenerateMips = generate;
}

// The wish for sRGB is dropped without a message when the active colour space is not 1 or when the
// format is the device's HDR default. Without a device the HDR comparison cannot be made and
// counts as false.
bool RenderTexture::ResolveSRGBReadWrite(bool srgb, RenderTextureFormat format)
{
    const bool hdrDefault = IsGfxDevice() && format == GetGfxDevice().GetDefaultHDRRTFormat();
    return srgb && GetActiveColorSpace() == 1 && !hdrDefault;
}

// The answer depends on the stored colour format, so the format has to be set before this.
// Changing it later does not work the flag out again.
void RenderTexture::SetSRGBReadWrite(bool srgb)
{
    const bool value = ResolveSRGBReadWrite(srgb, m_ColorFormat);
    if (value == m_SRGB)
        return;
    KORVI_REFUSE_IF_CREATED("sRGB mode");
    m_SRGB = value;
}

void RenderTexture::SetVRUsage(int usage)
{
    if (usage == m_VRUsage)
        return;
    KORVI_REFUSE_IF_CREATED("VR usage");
    m_VRUsage = usage;
}

void RenderTexture::SetEnableRandomWrite(bool enable)
{
    if (enable == m_EnableRandomWrite)
        return;
    KORVI_REFUSE_IF_CREATED("random write mode");
    m_EnableRandomWrite = enable;
}

// This changes only how the texture is sampled, not its surfaces, so it is allowed after creation
// and applied at once. Create puts the mode back to 0 for shadow maps, so a different mode has to
// be set after Create.
void RenderTexture::SetShadowSamplingMode(ShadowSamplingMode mode)
{
    if (mode == m_ShadowSamplingMode || m_ColorFormat != kFormatShadowMap)
        return;
    m_ShadowSamplingMode = mode;
    ApplySettings();
}

#undef KORVI_REFUSE_IF_CREATED

// ---- creation

bool RenderTexture::FailCreate(const char* message)
{
    // Cleans up before returning false, so each check in Create can leave with a single return
    // statement.
    ErrorStringObject(message, this);
    DestroySurfaces();
    return false;
}

bool RenderTexture::Create() { return Create(RenderSurfaceHandle(), RenderSurfaceHandle()); }

// The checks run first, then the format, mip and sample choices are settled in local variables,
// then the surfaces are made, and only when all of them exist is the texture registered. A valid
// handle makes the matching surface an alias instead of a new one. If the texture already exists
// the result is true and the handles are ignored.
bool RenderTexture::Create(RenderSurfaceHandle colorToAlias, RenderSurfaceHandle depthToAlias)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.supportsRenderTextures || !IsGfxDevice())
        return false;
    if (IsCreated())
        return true;
    GfxDevice& device = GetGfxDevice();
    // IsCreated was false just above, so this only does work when a resolve surface was left
    // behind on its own.
    DestroySurfaces();
    char message[256];

    if (m_Width < 1 || m_Height < 1)
        return FailCreate("RenderTexture.Create failed: width & height must be larger than 0");
    if (m_Dimension == kDimCube && (!IsPOT() || m_Width != m_Height))
        return FailCreate("RenderTexture.Create failed: cube maps must be power of two and width must match height");
    // A slice count beyond what the device can hold would be handed on unchecked.
    if ((m_Dimension == kDim3D && m_VolumeDepth > caps.maxTextureSize) || (m_Dimension == kDim2DArray && m_VolumeDepth > caps.maxTextureArraySlices) ||
        m_VolumeDepth < 1)
    {
        snprintf(message, sizeof(message), "RenderTexture.Create failed: volume depth %d is not supported.", m_VolumeDepth);
        return FailCreate(message);
    }
    if (!device.IsRenderTargetConfigValid(m_Width, m_Height, m_ColorFormat, m_DepthFormat))
    {
        // Only power-of-two sizes are shrunk to fit; any other size fails outright.
        if (!IsPOT())
            return FailCreate("RenderTexture.Create failed: requested size is too large.");
        if (caps.maxRenderTextureSize < 4)
        {
            snprintf(message, sizeof(message), "RenderTexture.Create failed: maxRenderTextureSize(%d) is too small", caps.maxRenderTextureSize);
            return FailCreate(message);
        }
        // Halves both sides until the device accepts the size: 8192 x 2048 becomes 4096 x 1024,
        // then 2048 x 512. The floor of 4 guarantees an end, but it can change the proportions, as
        // 8192 x 4 becomes 4096 x 4. The members themselves are changed, so the smaller size stays
        // for later calls.
        while (!device.IsRenderTargetConfigValid(m_Width, m_Height, m_ColorFormat, m_DepthFormat) && (m_Width > 4 || m_Height > 4))
        {
            m_Width = std::max(4, m_Width / 2);
            m_Height = std::max(4, m_Height / 2);
        }
    }

    // The translation stays local: the member keeps the placeholder, so a later Create asks the
    // device again. The error messages print the stored number, not the translated one.
    RenderTextureFormat colorFormat = m_ColorFormat;
    if (colorFormat == kFormatDefault)
        colorFormat = device.GetDefaultRTFormat();
    else if (colorFormat == kFormatDefaultHDR)
        colorFormat = device.GetDefaultHDRRTFormat();
    if (!caps.SupportsRenderTextureFormat(colorFormat))
    {
        snprintf(message, sizeof(message), "RenderTexture.Create failed: format unsupported - %d.", m_ColorFormat);
        return FailCreate(message);
    }
    // The GL renderers check random-write targets' formats.
    if (m_EnableRandomWrite && IsUnifiedGLRenderer(device.GetRenderer()) &&
        !(colorFormat >= 0 && colorFormat < kFormatCount && caps.supportsRandomWriteFormat[colorFormat]))
    {
        snprintf(message, sizeof(message), "RenderTexture.Create failed: format unsupported for random writes - %d.", m_ColorFormat);
        return FailCreate(message);
    }
    const bool pot = IsPOT();
    if (!pot && caps.npotRT == 0 && caps.npot == kNPOTNone)
        return FailCreate("RenderTexture.Create failed: non-power-of-two sizes not supported.");
    if (m_Dimension == kDimCube && (!caps.supportsRenderToCubemap || IsDepthRTFormat(colorFormat)))
        return FailCreate("RenderTexture.Create failed: cubemap not supported.");
    if (m_Dimension == kDim3D && (!caps.supports3DTextures || !caps.hasRenderTo3D))
        return FailCreate("RenderTexture.Create failed: volume texture not supported.");
    if (m_Dimension == kDim2DArray && !caps.supports2DArrayTextures)
        return FailCreate("RenderTexture.Create failed: 2DArray textures are not supported.");

    // True when the depth buffer itself is what shaders sample. On a device without that ability
    // the same formats are handled like ordinary colour formats.
    const bool nativeDepth = (colorFormat == kFormatDepth && caps.supportsDepthTexture) || (colorFormat == kFormatShadowMap && caps.hasNativeShadowMap);
    if (nativeDepth && m_DepthFormat == kDepthNone)
    {
        DebugStringToFile("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. Changing to a 16 bit depth buffer.",
            0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        // Without a depth buffer there would be nothing to sample. The change is written to the
        // member and so outlasts this call.
        m_DepthFormat = kDepth16;
    }
    bool mipMaps = GetSupportedMipMapFlag(m_MipMap) && pot;

    int samples = std::clamp(m_AntiAliasing, 1, 8);
    if (!caps.hasMultiSample)
        samples = 1;
    else
    {
        // Sample counts are powers of two, so a count can be tested directly as a bit of the mask.
        // With a colour mask of 6 and a depth mask of 14, a request for 8 fails on colour (8 & 6
        // is 0) and 4 passes both. One sample is accepted without a test.
        const int colorMask = colorFormat >= 0 && colorFormat < kFormatCount
            ? (m_SRGB ? caps.srgbRenderTextureSampleMasks[colorFormat] : caps.renderTextureSampleMasks[colorFormat]) : 0;
        const int depthMask = caps.depthSampleMasks[m_DepthFormat];
        while (samples > 1 && !((colorMask & samples) != 0 && (depthMask & samples) != 0))
            samples /= 2;
    }
    if (m_Dimension != kDim2D)
        samples = 1;
    // Samples win over mips. Since this looks at the final count, a texture lowered to one sample
    // keeps its mips.
    if (samples > 1)
        mipMaps = false;

    TextureID colorTexID, resolveTexID, depthTexID;
    if (nativeDepth)
    {
        // The depth surface takes the main ID, so sampling the texture reads depth, and the second
        // ID is not needed.
        if (samples == 1)
            depthTexID = m_TexID;
        m_DepthSampleable = false;
    }
    else
    {
        // The main ID goes to the surface that holds finished single-sample pixels: the colour
        // surface if it has one sample or the device resolves it by itself, else the separate
        // resolve surface.
        if (samples == 1 || caps.hasMultiSampleAutoResolve)
            colorTexID = m_TexID;
        else
            resolveTexID = m_TexID;
        m_DepthSampleable = samples == 1 && m_Dimension == kDim2D && m_DepthFormat != kDepthNone && caps.supportsDepthTexture;
        if (m_DepthSampleable)
            depthTexID = m_SecondaryTexID;
    }

    uint32_t colorFlags = 0;
    if (mipMaps) colorFlags |= 2;
    if (m_SRGB) colorFlags |= 4;
    if (m_EnableRandomWrite) colorFlags |= 0x10;
    if ((!colorTexID.IsValid() && samples == 1) || nativeDepth) colorFlags |= 0x40;
    if (m_GenerateMips) colorFlags |= 0x80;
    if (m_VRUsage != 0) colorFlags |= 0x400;
    if (colorToAlias.IsValid())
        m_ColorSurface = device.AliasRenderSurface(colorTexID, colorToAlias.object);
    else
        m_ColorSurface = device.CreateRenderColorSurface(colorTexID, m_Width, m_Height, samples, m_VolumeDepth, m_Dimension, colorFormat, colorFlags);
    // Made with one sample but otherwise like the colour surface. Its existence is what tells
    // GrabPixels, GetVRSurface and ResolveAntiAliasedSurface that resolving is done by hand.
    if (samples > 1 && !caps.hasMultiSampleAutoResolve)
        m_ResolvedSurface = device.CreateRenderColorSurface(resolveTexID, m_Width, m_Height, 1, m_VolumeDepth, m_Dimension, colorFormat, colorFlags);

    uint32_t depthFlags = 0;
    if (colorFormat == kFormatShadowMap)
    {
        depthFlags |= 8;
        m_ShadowSamplingMode = 0;
    }
    if (m_DepthSurfaceFlag) depthFlags |= 0x20;
    // Even a texture without depth asks the device for a depth surface, because an invalid handle
    // counts as a failure below.
    if (!depthTexID.IsValid() && m_DepthFormat == kDepthNone) depthFlags |= 0x40;
    if (depthToAlias.IsValid())
        m_DepthSurface = device.AliasRenderSurface(depthTexID, depthToAlias.object);
    else
        m_DepthSurface = device.CreateRenderDepthSurface(depthTexID, m_Width, m_Height, samples, m_Dimension, m_DepthFormat, depthFlags);

    // An aliased surface was not made with these flags, so 0 is passed for it and a failure mark
    // on it counts as a failure.
    if (SurfaceMissing(m_ColorSurface, colorToAlias.IsValid() ? 0 : colorFlags) || SurfaceMissing(m_DepthSurface, depthToAlias.IsValid() ? 0 : depthFlags) ||
        (m_ResolvedSurface.IsValid() && SurfaceMissing(m_ResolvedSurface, colorFlags)))
        return FailCreate("RenderTexture.Create failed");

    // From here on nothing fails, so a refused Create leaves no map entry behind.
    TextureIDMapInsert(std::make_pair(m_TexID, static_cast<Texture*>(this)));
    if (m_DepthSampleable)
        TextureIDMapInsert(std::make_pair(m_SecondaryTexID, static_cast<Texture*>(this)));
    if (m_LazySurfaceFlag)
    {
        device.SetSurfaceFlags(m_ColorSurface, 2, ~3u);
        device.SetSurfaceFlags(m_DepthSurface, 2, ~3u);
    }
    device.SetRenderSurfaceName(m_ColorSurface.object, GetName());
    device.SetRenderSurfaceName(m_DepthSurface.object, GetName());
    // GetActive relies on these two entries. The resolve surface is not entered, as SetActive
    // binds the colour surface and never that one.
    RenderTextureMap::Update(m_ColorSurface.object, this);
    RenderTextureMap::Update(m_DepthSurface.object, this);
    m_ColorSpace = m_SRGB ? kTexColorSpaceSRGB : kTexColorSpaceLinear;
    JoinGlobalList();
    // Repeated because the size may have been halved and the mips dropped since the setters ran.
    OnUpdateExtents(mipMaps);
    ApplySettings();
    // Each time an eye texture's surfaces are made (first, or again after
    // they were released with every render texture when the device was
    // lost) the VR device is offered the surface that carries the texture,
    // so the plug-in's resources always follow the surface that exists.
    if (m_VRUsage != 0)
        if (IVRDevice* vr = GetIVRDevice())
        {
            bool created = false;
            void* native = nullptr;
            vr->CreateEyeTextureResources(device.GetNativeGfxDevice(), GetVRSurface(), &created, &native);
        }
    return true;
}

RenderSurfaceBase* RenderTexture::GetVRSurface() const
{
    return m_ResolvedSurface.IsValid() ? m_ResolvedSurface.object : m_ColorSurface.object;
}

// Gives null for a texture that cannot be created, which SetActive takes to mean the back buffer.
RenderTexture* EnsureRenderTextureIsCreated(RenderTexture* rt)
{
    if (rt == nullptr || !GetGraphicsCaps().supportsRenderTextures)
        return nullptr;
    if (!rt->IsCreated() && !rt->Create())
        return nullptr;
    return rt;
}

// The back buffer is bound first so that the device is not left drawing into surfaces that are
// about to go. The settings stay, and Create can make the surfaces again.
void RenderTexture::Release()
{
    if (IsCreated() && GetActive(0) == this)
    {
        ErrorStringObject("Releasing render texture that is set to be RenderTexture.active!", this);
        SetBackbufferActive();
    }
    DestroySurfaces();
}

void RenderTexture::ReleaseAll()
{
    if (!IsGfxDevice())
        return;
    // Done once up front, so that the loop does not report an error for the texture that was
    // active.
    SetBackbufferActive();
    // Works on a copy, since releasing calls into other systems and a change to the list would
    // invalidate the loop. The textures stay listed; only their surfaces go.
    const std::vector<RenderTexture*> list = GlobalList();
    for (RenderTexture* rt : list)
        rt->Release();
}

// The order matters: the map entries are removed while the handles can still name them, the render
// manager hears of each surface before the device destroys it, and the handle is reset last. The
// early exit comes before the device is fetched, so a texture without surfaces needs no device.
void RenderTexture::DestroySurfaces()
{
    if (!IsCreated() && !m_ResolvedSurface.IsValid())
        return;
    RenderTextureMap::Remove(m_ColorSurface.object);
    RenderTextureMap::Remove(m_DepthSurface.object);
    GfxDevice& device = GetGfxDevice();
    // What the VR device made for an eye texture's surface goes before the surface does.
    if (m_VRUsage != 0 && GetVRSurface() != nullptr)
        if (IVRDevice* vr = GetIVRDevice())
            vr->ReleaseEyeTextureResources(device.GetNativeGfxDevice(), GetVRSurface());
    RenderManager* manager = GetRenderManagerPtr();
    RenderSurfaceHandle* surfaces[] = {&m_ColorSurface, &m_ResolvedSurface, &m_DepthSurface};
    for (RenderSurfaceHandle* surface : surfaces)
    {
        if (!surface->IsValid())
            continue;
        if (manager != nullptr)
            manager->OnRenderSurfaceDestroyed(*surface, PPtr<RenderTexture>(this));
        device.DestroyRenderSurface(*surface);
        surface->Reset();
    }
}

void RenderTexture::DiscardContents() { DiscardContents(true, true); }

void RenderTexture::DiscardContents(bool color, bool depth)
{
    if (IsCreated())
        RenderTextureDiscardContents(this, color, depth);
}

// Null stands for the back buffer, which has no resolve surface here. Each handle is tested on its
// own, so a texture lacking one of the surfaces is fine.
void RenderTextureDiscardContents(RenderTexture* rt, bool color, bool depth)
{
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle colorSurface = rt != nullptr ? rt->GetColorSurfaceHandle() : device.GetBackBufferColorSurface();
    RenderSurfaceHandle resolved = rt != nullptr ? rt->GetResolvedColorSurfaceHandle() : RenderSurfaceHandle();
    RenderSurfaceHandle depthSurface = rt != nullptr ? rt->GetDepthSurfaceHandle() : device.GetBackBufferDepthSurface();
    if (color && colorSurface.IsValid())
        device.DiscardContents(colorSurface);
    if (color && resolved.IsValid())
        device.DiscardContents(resolved);
    if (depth && depthSurface.IsValid())
        device.DiscardContents(depthSurface);
}

void RenderTexture::MarkRestoreExpected()
{
    GfxDevice& device = GetGfxDevice();
    device.IgnoreNextUnresolveOnRS(m_ColorSurface);
    device.IgnoreNextUnresolveOnRS(m_DepthSurface);
    device.IgnoreNextUnresolveOnRS(m_ResolvedSurface);
}

// ---- reading back and resolving

void RenderTexture::FitGivenRect(int& x, int& y, int& width, int& height) const
{
    // A negative start is cut off the size: x = -10 with width 600 becomes x = 0 with width 590,
    // and a texture 512 wide then limits it to 512. The result may be zero or negative, which the
    // GrabPixels overload taking surfaces turns away.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
}

void RenderTexture::GrabPixels(int x, int y, int width, int height)
{
    if (!IsCreated() && !Create())
        return;
    // The surface that carries the texture: the resolve surface of a
    // multisampled texture the device does not resolve by itself, else the
    // colour surface (one sample, or resolved by the device).
    RenderSurfaceHandle target = m_ResolvedSurface.IsValid() ? m_ResolvedSurface : m_ColorSurface;
    if (!target.IsValid())
        return;
    FitGivenRect(x, y, width, height);
    GrabPixels(target, m_DepthSurface, x, y, width, height);
}

void RenderTexture::GrabPixels(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width, int height)
{
    if (!color.IsValid() || width <= 0 || height <= 0)
        return;
    PROFILER_AUTO(kGrabPixelsMarker, nullptr);
    GetGfxDevice().GrabIntoRenderTexture(color, depth, x, y, width, height);
}

void RenderTexture::SetGlobalProperty(Prismel::FastPropertyName name, ShaderPassContext& context) const
{
    context.properties.SetTexture(name, this);
}

// Does nothing without a separate resolve surface, so it may be called for a texture whose samples
// were lowered to 1 or are resolved by the device.
void RenderTexture::ResolveAntiAliasedSurface()
{
    if (!m_ResolvedSurface.IsValid())
        return;
    PROFILER_AUTO(kResolveMarker, this);
    GetGfxDevice().ResolveColorSurface(m_ColorSurface, m_ResolvedSurface);
}

bool RenderTexture::CalculateNeedsInvertedProjection() const
{
    return m_AllowProjectionFlip && !GetGraphicsCaps().usesOpenGLTextureCoords;
}

// The sign of the texel height tells which way up the image is. Taking the absolute value first
// makes repeated calls harmless.
void RenderTexture::CorrectVerticalTexelSize(bool positive)
{
    if (GetGraphicsCaps().usesOpenGLTextureCoords)
        return;
    m_TexelSizeY = positive ? std::abs(m_TexelSizeY) : -std::abs(m_TexelSizeY);
}

// ---- the active target

bool RenderTexture::SetActive(RenderTexture* rt, int mipLevel, int face, int depthSlice, uint32_t flags)
{
    rt = EnsureRenderTextureIsCreated(rt);
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle color = rt != nullptr ? rt->m_ColorSurface : device.GetBackBufferColorSurface();
    RenderSurfaceHandle depth = rt != nullptr ? rt->m_DepthSurface : device.GetBackBufferDepthSurface();
    // A texture without mips has only level 0 to bind, whatever the caller asks for.
    if (rt == nullptr || !rt->HasMipMap())
        mipLevel = 0;
    return SetActive(1, &color, depth, &rt, mipLevel, face, depthSlice, flags);
}

bool RenderTexture::SetActive(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture** rts, int mipLevel,
    int face, int depthSlice, uint32_t flags)
{
    GfxDevice& device = GetGfxDevice();
    GfxRenderTargetSetup setup;
    // At least one target is bound, so colors must hold one element even when count is 0.
    count = std::clamp(count, 1, int(GfxRenderTargetSetup::kMaxColorSurfaces));
    if (!GetGraphicsCaps().supportsRenderTextures)
    {
        count = 1;
        setup.color[0] = device.GetBackBufferColorSurface().object;
        setup.depth = device.GetBackBufferDepthSurface().object;
    }
    else
    {
        for (int i = 0; i < count; i++)
            setup.color[i] = colors[i].IsValid() ? colors[i].object : device.GetBackBufferColorSurface().object;
        setup.depth = depth.IsValid() ? depth.object : device.GetBackBufferDepthSurface().object;
    }
    setup.colorCount = count;
    // The surfaces carry no pending actions of their own here: a restore is
    // either asked for (load action 2) or left to the device.
    for (int i = 0; i < count; i++)
        setup.colorLoadAction[i] = (flags & kFlagDontRestoreColor) != 0 ? 2 : 0;
    setup.depthLoadAction = (flags & kFlagDontRestoreDepth) != 0 ? 2 : 0;

    const RenderSurfaceBase* first = setup.color[0];
    // The limit follows from the first surface's size and is at least one level, so a level of -1
    // becomes 0. The back buffer counts as having a single level.
    const int mipCount = first == nullptr || first->backBuffer ? 1 : CalculateMipMapCount3D(first->width, first->height, 1);
    setup.mipLevel = std::clamp(mipLevel, 0, std::max(0, mipCount - 1));
    setup.cubemapFace = face;
    setup.depthSlice = depthSlice;
    uint32_t setupFlags = 0;
    // The caller's restore and resolve flags have other positions in the setup and are translated
    // one by one, while bits 4 and 5 are passed on as they are.
    if (flags & kFlagDontRestoreColor) setupFlags |= 1;
    if (flags & kFlagDontRestoreDepth) setupFlags |= 2;
    if (flags & kFlagForceResolve) setupFlags |= kSetupForceResolve;
    setupFlags |= flags & (kFlagBit4 | kFlagBit5);
    setup.flags = setupFlags;
    return SetActive(setup, rts, flags);
}

bool RenderTexture::SetActive(const GfxRenderTargetSetup& setup, RenderTexture** rts, uint32_t flags)
{
    GfxDevice& device = GetGfxDevice();
    // Has to run before the new targets are set, because the textures being left are found by
    // asking the device what is bound.
    if ((setup.flags & kSetupNoResolve) == 0)
    {
        const int bound = device.GetActiveRenderTargetCount();
        for (int i = 0; i < bound; i++)
        {
            RenderTexture* previous = GetActive(i);
            if (previous == nullptr || previous->m_AntiAliasing <= 1)
                continue;
            const RenderSurfaceBase* surface = device.GetActiveRenderColorSurface(i).object;
            bool boundAgain = false;
            for (int j = 0; j < setup.colorCount; j++)
                boundAgain = boundAgain || setup.color[j] == surface;
            // A surface that stays bound will be drawn to further, so its resolve waits until it
            // is really left, unless the caller forces it.
            if (boundAgain && (setup.flags & kSetupForceResolve) == 0)
                continue;
            previous->ResolveAntiAliasedSurface();
        }
    }
    RenderTexture* firstRT = rts != nullptr ? rts[0] : nullptr;
    {
        PROFILER_AUTO(kSetActiveMarker, firstRT);
        device.SetRenderTargets(setup);
    }
    bool flip = firstRT != nullptr && firstRT->CalculateNeedsInvertedProjection();
    if ((flags & kFlagDontSetViewport) == 0)
    {
        // A texture's viewport covers the whole mip level: 1024 x 512 at level 3 gives 128 x 64,
        // and the lower bound of 1 catches sides that shift down to 0. For the back buffer it is
        // the rectangle of the camera now rendering, rounded to whole pixels, or else the whole
        // screen. A caller that suppresses this must set the viewport itself.
        const RenderSurfaceBase* first = setup.color[0];
        if (firstRT == nullptr)
        {
            RectInt viewport(0, 0, 0, 0);
            Camera* camera = GetRenderManagerPtr() != nullptr ? GetRenderManager().GetCurrentCamera() : nullptr;
            if (camera != nullptr && camera->IsCurrentlyRendering())
            {
                const Rectf r = camera->GetCameraRect(false);
                viewport = RectInt(int(std::lround(r.x)), int(std::lround(r.y)), int(std::lround(r.width)), int(std::lround(r.height)));
            }
            else if (ScreenManager* screen = GetScreenManagerPtr())
                viewport = RectInt(0, 0, screen->GetWidth(), screen->GetHeight());
            device.SetViewport(viewport);
            flip = false;
        }
        else if (first != nullptr)
            device.SetViewport(RectInt(0, 0, std::max(1, first->width >> setup.mipLevel), std::max(1, first->height >> setup.mipLevel)));
    }
    // Set on every bind, even when the viewport is left alone, so the flip of the previous target
    // does not carry over.
    device.SetInvertProjectionMatrix(flip);
    return true;
}

void RenderTexture::SetBackbufferActive() { SetActive(static_cast<RenderTexture*>(nullptr), 0, -1, 0, 0); }

RenderTexture* RenderTexture::GetActive(int index)
{
    if (!IsGfxDevice())
        return nullptr;
    GfxDevice& device = GetGfxDevice();
    // The depth surface is the second try, for targets whose colour surface is not in the map.
    // Null means that neither belongs to a render texture.
    if (RenderTexture* rt = RenderTextureMap::Query(device.GetActiveRenderColorSurface(index).object))
        return rt;
    return RenderTextureMap::Query(device.GetActiveRenderDepthSurface().object);
}

// ---- sizes and counts

int64_t RenderTexture::EstimateRenderTextureSize(int width, int height, int depth, RenderTextureFormat colorFormat,
    DepthBufferFormat depthFormat, TextureDimension dimension, bool mipMaps)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    int64_t bpp = GetRenderTextureFormatBytesPerPixel(colorFormat);
    // Same test as in Create: here only the depth surface takes memory.
    if ((colorFormat == kFormatDepth && caps.supportsDepthTexture) || (colorFormat == kFormatShadowMap && caps.hasNativeShadowMap))
        bpp = 0;
    // Widened before multiplying: 16384 x 16384 at 16 bytes is 4 GiB, too much for a 32-bit int.
    const int64_t pixels = int64_t(width) * int64_t(height);
    int64_t color = bpp * pixels;
    if (dimension == kDim3D || dimension == kDim2DArray)
        color *= depth;
    else if (dimension == kDimCube)
        color *= 6;
    // The smaller levels add 1/4 + 1/16 + ..., about a third. A 256 x 256 cube at 4 bytes is
    // 1572864 bytes for six faces and 2097152 with mips. Depth is added once, without layers or
    // mips, and samples are left to the caller.
    if (mipMaps && caps.hasRenderTextureMips)
        color += color / 3;
    return color + pixels * GetDepthBufferFormatBytesPerPixel(depthFormat);
}

int GetLiveRenderTextureCount() { return static_cast<int>(GlobalList().size()); }

int GetCreatedRenderTextureCount()
{
    int n = 0;
    for (RenderTexture* rt : GlobalList())
        n += rt->IsCreated() ? 1 : 0;
    return n;
}

int64_t GetCreatedRenderTextureBytes()
{
    int64_t bytes = 0;
    for (RenderTexture* rt : GlobalList())
        bytes += rt->GetCreatedBytes();
    return bytes;
}

bool RenderTextureSupportsStencil(const RenderTexture* rt)
{
    if (!GetGraphicsCaps().supportsStencil)
        return false;
    // Only formats above 1 carry stencil, so a texture with no depth or with the 2-byte depth
    // format answers false.
    if (rt != nullptr)
        return rt->GetDepthFormat() > 1;
    // The back buffer is made with a depth-and-stencil buffer.
    return true;
}

void RegisterClass_RenderTexture()
{
    RegisterInitializeClassCallback(RenderTexture::GetClassIDStatic(), &RenderTexture::RegisterClass, nullptr, nullptr, nullptr);
}
