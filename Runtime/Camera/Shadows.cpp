/*
 * Holds the arithmetic and decisions behind shadow map rendering; nothing here draws. A map's size
 * is worked out first, then turned into a texture description, which the budget step halves in
 * place until it fits or is given up. Other functions place cascade splits, fit and snap cascade
 * bounds, compute bias vectors, and build and sort caster keys. The job functions go together: the
 * job count is chosen first, then each job derives its own caster or face range from its index.
 * Apart from a log-once flag and a constant matrix, no state is kept between calls.
 */
#include "Runtime/Camera/Shadows.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/BitUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Part of the video memory not yet used that shadow maps may take.
    const float kShadowMapBudgetShare = 0.3f;
    // A map this small or smaller is not worth rendering.
    const int kMinShadowMapSize = 4;
    // Cascade split entries past the count grow by this factor each.
    const float kSplitTailGrowth = 1.01f;
    bool s_BudgetUnknownLogged = false;

    // Zero and negative values give 0 and not a power of two, so the lower limits in
    // CalculateShadowMapSize decide the final size.
    int NextPOT(int value)
    {
        return value > 0 ? int(NextPowerOfTwo(uint32_t(value))) : 0;
    }
}

int32_t GetShadowMapCacheKey(const ActiveLight& light)
{
    // Lights without a Light object all get key 0, so the key cannot tell them apart.
    return light.light != nullptr ? light.light->GetLightData().m_OwnerInstanceID : 0;
}

bool CheckPlatformSupportsShadows(const GraphicsCaps& caps)
{
    // The depth render texture: at ES 2.0 only through the depth-texture extension.
    const bool depthTextures = caps.SupportsRenderTextureFormat(RenderTexture::kFormatDepth) && (!caps.isES2Level || caps.supportsDepthTexture);
    return caps.supportsRenderTextures && depthTextures && caps.supportsRenderToCubemap;
}

bool CheckPlatformSupportsShadows()
{
    return CheckPlatformSupportsShadows(GetGraphicsCaps());
}

bool ShouldUseShadows(bool needDistance)
{
    const BuildSettings* build = GetBuildSettingsPtr();
    const QualitySettings* quality = GetQualitySettingsPtr();
    if (build == nullptr || quality == nullptr || !build->hasShadows || !CheckPlatformSupportsShadows())
        return false;
    if (quality->GetCurrent().shadows == 0)
        return false;
    // With needDistance false, shadows count as usable even at a shadow distance of zero.
    return !needDistance || QualitySettings::GetShadowDistanceForRendering() > 0.0f;
}

bool GetSoftShadowsEnabled(bool hasShadows, bool hasSoftShadows, int qualityShadows, float shadowDistance)
{
    // A quality level of 1 passes ShouldUseShadows, which only rejects 0, but soft filtering needs
    // exactly 2.
    return hasShadows && hasSoftShadows && !GetGraphicsCaps().isES2Level && qualityShadows == 2 && shadowDistance > 0.0f;
}

int CalculateShadowMapSize(const ShadowMapSizeInput& input, const GraphicsCaps& caps)
{
    const bool large = caps.videoMemoryMB >= float(kShadowLargeVideoMemoryMB);
    const float screen = std::max(input.lightRectWidth * input.cameraPixelWidth, input.lightRectHeight * input.cameraPixelHeight);
    // A negative shift count would be undefined behaviour, so it is treated as no reduction.
    const int shift = std::max(input.resolutionShift, 0);
    int size = 0;
    switch (input.lightType)
    {
        case kLightPoint:
            // The shift applies only to the automatic size; a custom resolution ignores it. A
            // light rectangle of 0.5 by 0.25 on a 1920x1080 camera gives max(960, 270) = 960,
            // rounded up to 1024, and a shift of 1 makes that 512.
            size = input.customResolution > 0 ? NextPOT(input.customResolution) : NextPOT(SaturatingFloatToInt<int>(screen)) >> shift;
            size = std::min(size, std::min(caps.maxCubeMapSize, large ? 1024 : 512));
            return size <= 15 ? 16 : size;
        case kLightSpot:
            size = input.customResolution > 0 ? NextPOT(input.customResolution) : NextPOT(SaturatingFloatToInt<int>(2.0f * screen)) >> shift;
            size = std::min(size, std::min(caps.maxRenderTextureSize, large ? 2048 : 1024));
            return size <= 15 ? 16 : size;
        case kLightDirectional:
        {
            // The light rectangle plays no part here. A camera 1920 pixels wide gives 3.8 * 1920 =
            // 7296, rounded up to 8192; a shift of 1 leaves 4096, which the smaller memory class
            // then caps at 2048.
            const int pixels = SaturatingFloatToInt<int>(std::max(input.cameraPixelWidth, input.cameraPixelHeight));
            size = input.customResolution > 0 ? NextPOT(input.customResolution) : NextPOT(SaturatingFloatToInt<int>(3.8f * float(pixels))) >> shift;
            size = std::min(size, std::min(caps.maxRenderTextureSize, large ? 4096 : 2048));
            return size <= 31 ? 32 : size;
        }
        default:
            return 128;
    }
}

bool ChooseShadowMapTexture(int lightType, int cascadeCount, int size, const GraphicsCaps& caps, ShadowMapTextureDesc& out)
{
    // The size is written before the format checks, so out is partly filled even when the result
    // is false.
    out.width = out.height = size;
    if (lightType == kLightPoint)
    {
        // Distances are encoded in a colour cube: this player's devices are
        // all OpenGL ES, where depth cube maps cannot be sampled for shadows.
        if (!caps.supportsRenderToCubemap || !caps.SupportsRenderTextureFormat(0))
            return false;
        out.format = 0;
        out.cube = true;
        return true;
    }
    // Two cascades sit side by side in a map half as high.
    if (cascadeCount == 2)
        out.height = size / 2;
    out.format = caps.SupportsRenderTextureFormat(RenderTexture::kFormatShadowMap) ? int(RenderTexture::kFormatShadowMap)
                                                                                   : int(RenderTexture::kFormatDepth);
    out.cube = false;
    return true;
}

// Shrinks desc in place and returns false once either side is down to kMinShadowMapSize; desc then
// holds the shrunken size, not the requested one. Halving both sides together keeps the 2:1 shape
// of a two-cascade map.
bool FitShadowMapIntoBudget(ShadowMapTextureDesc& desc, const GraphicsCaps& caps, int64_t deviceAllocatedBytes)
{
    if (caps.videoMemoryMB <= 0.0f)
    {
        // Drivers that report no video memory would otherwise get a budget
        // of zero or less and every map halved away.
        if (!s_BudgetUnknownLogged)
        {
            s_BudgetUnknownLogged = true;
            LogString("Shadow map memory budget unknown; budget check disabled");
        }
    }
    else
    {
        const int64_t totalKB = SaturatingFloatToInt<int>(caps.videoMemoryMB * 1024.0f);
        // Worked in signed 64-bit because more may be allocated than the reported total. The
        // budget is then negative, no estimate falls below it, and the loop runs down to the
        // minimum. With 262144 KB in total and 162144 KB allocated, the budget is 30000 KB.
        const int64_t budgetKB = int64_t(double(totalKB - deviceAllocatedBytes / 1024) * double(kShadowMapBudgetShare));
        const TextureDimension dimension = desc.cube ? RenderTexture::kDimCube : RenderTexture::kDim2D;
        while (desc.width > kMinShadowMapSize && desc.height > kMinShadowMapSize &&
               RenderTexture::EstimateRenderTextureSize(desc.width, desc.height, 1, desc.format, RenderTexture::kDepth16, dimension, false) / 1024 >=
                   budgetKB)
        {
            desc.width /= 2;
            desc.height /= 2;
        }
    }
    return desc.width > kMinShadowMapSize && desc.height > kMinShadowMapSize;
}

void ResetShadowMapBudgetLogForTests()
{
    s_BudgetUnknownLogged = false;
}

void CalculateShadowCascadeSplits(int lightType, bool orthographicCamera, const ShadowCascadeSettings& settings, float nearPlane,
                                  float shadowDistance, ShadowCascadeSplits& out)
{
    int count = 1;
    // Any cascade setting other than 2 or 4 falls back to a single cascade.
    if (lightType == kLightDirectional && !orthographicCamera && settings.tierCascades)
        count = settings.cascades == 2 || settings.cascades == 4 ? settings.cascades : 1;
    out.count = count;
    out.fractions[0] = 0.0f;
    out.fractions[count] = 1.0f;
    if (count == 2)
        out.fractions[1] = settings.split2;
    else if (count == 4)
    {
        out.fractions[1] = settings.split4.x;
        out.fractions[2] = settings.split4.y;
        out.fractions[3] = settings.split4.z;
    }
    // With a near plane of 0.3, a distance of 100 and a split of 0.25, the boundary lies at 0.3 +
    // 99.7 * 0.25 = 25.225.
    for (int i = 0; i <= count; ++i)
        out.distances[i] = nearPlane + (shadowDistance - nearPlane) * out.fractions[i];
    // The end points are set again exactly, since the interpolation above can be off by a rounding
    // error.
    out.distances[0] = nearPlane;
    out.distances[count] = shadowDistance;
    // Fills the unused entries so that they keep rising past the shadow distance: two cascades
    // ending at 50 are followed by 50.5 and 51.005. Both arrays need kMaxShadowCascades + 1
    // entries.
    for (int i = count + 1; i <= kMaxShadowCascades; ++i)
    {
        out.fractions[i] = out.fractions[i - 1] * kSplitTailGrowth;
        out.distances[i] = out.distances[i - 1] * kSplitTailGrowth;
    }
}

const Matrix4x4f& GetShadowBiasMatrix()
{
    // Scales by 0.5 and adds 0.5 on each axis, so -1 becomes 0 and 1 becomes 1.
    static const Matrix4x4f s_Bias(0.5f, 0.0f, 0.0f, 0.0f,
                                   0.0f, 0.5f, 0.0f, 0.0f,
                                   0.0f, 0.0f, 0.5f, 0.0f,
                                   0.5f, 0.5f, 0.5f, 1.0f);
    return s_Bias;
}

float CalculateStableFitScale(const Vector4f& corner, float projectionFar, float sphereOffset)
{
    if (std::fabs(corner.w) <= 1e-7f || projectionFar <= 0.0f)
        return 1.0f;
    const float x = corner.x / corner.w, y = corner.y / corner.w, z = corner.z / corner.w;
    const float g = std::sqrt(x * x + y * y + z * z) / projectionFar;
    const float h = sphereOffset;
    const float g2 = g * g;
    // For a corner on the far plane, this is the larger root of g2*s*s - 2*h*s + h*h =
    // (1-h)*(1-h): the scale at which the ray to the corner leaves a sphere centred h along the
    // view axis with radius 1-h, in units of the far distance. With g = 1.25, h = 0 gives 0.8 and
    // h = 0.5 gives 0.64.
    return (std::sqrt(g2 * (1.0f - h) * (1.0f - h) - g2 * h * h + h * h) + h) / g2;
}

Vector3f SnapToShadowTexel(const Vector3f& p, float texelSizeX, float texelSizeY)
{
    // fmod keeps the sign of its first argument, so snapping goes toward zero: with a texel of
    // 0.5, 1.3 becomes 1.0 and -1.3 becomes -1.0. A size of zero would make fmod return NaN, so
    // that axis is left unsnapped.
    const double x = texelSizeX > 0.0f ? double(p.x) - std::fmod(double(p.x), double(texelSizeX)) : double(p.x);
    const double y = texelSizeY > 0.0f ? double(p.y) - std::fmod(double(p.y), double(texelSizeY)) : double(p.y);
    return Vector3f(float(x), float(y), p.z);
}

void CalculateCascadeDepthRange(float zMin, float zMax, float nearPlaneOffset, float& outNear, float& outFar)
{
    // Only the extent matters, not where it lies. For zMin 10 and zMax 30, half is 10, giving near
    // 1 and far 22; an offset of 2 moves near to -1.
    const float half = (zMax - zMin) * 0.5f;
    outNear = 0.1f * half - std::max(nearPlaneOffset, 0.0f);
    outFar = 2.2f * half;
}

uint64_t MakeShadowCasterSortKey(bool twoSided, uint32_t materialID, bool batching, uint32_t meshKey, int subMesh, float depth)
{
    return MakeShadowCasterPartKeyBits(twoSided, materialID, batching, meshKey, subMesh) | MakeShadowCasterDepthKeyBits(depth);
}

void SortShadowCasters(CompactCasterSortData* data, int count)
{
    // Casters with equal keys may come out in any order, whereas RadixSortShadowCasters keeps
    // their input order.
    std::sort(data, data + count, [](const CompactCasterSortData& a, const CompactCasterSortData& b) { return a.key < b.key; });
}

// Sorts by ascending key, lowest digit first. scratch must hold count entries and not overlap
// data; its contents are overwritten.
void RadixSortShadowCasters(CompactCasterSortData* data, int count, CompactCasterSortData* scratch)
{
    if (count < 2)
        return;
    // Only the bits that differ between keys need passes: casters share a
    // handful of materials and meshes, so most bytes of their keys are the same.
    uint64_t inAll = ~uint64_t(0), inAny = 0;
    for (int i = 0; i < count; ++i)
    {
        inAll &= data[i].key;
        inAny |= data[i].key;
    }
    // One 8-bit digit from each lowest varying bit not yet covered.
    int shifts[8];
    int digits = 0;
    for (uint64_t varying = inAll ^ inAny; varying != 0; ++digits)
    {
        // Keys differing only in bits 3 and 12 need two passes, at shifts 3 and 12. Digit starts
        // are at least 8 bits apart, so a 64-bit key never yields more than eight.
        shifts[digits] = __builtin_ctzll(varying);
        varying &= ~(uint64_t(0xFF) << shifts[digits]);
    }
    if (digits == 0)
        return;
    // Every digit's histogram in one pass over the keys.
    uint32_t offsets[8][256];
    std::fill(&offsets[0][0], &offsets[0][0] + 256 * digits, 0u);
    for (int i = 0; i < count; ++i)
    {
        const uint64_t key = data[i].key;
        for (int d = 0; d < digits; ++d)
            ++offsets[d][(key >> shifts[d]) & 0xFFu];
    }
    CompactCasterSortData* from = data;
    CompactCasterSortData* to = scratch;
    for (int d = 0; d < digits; ++d)
    {
        const int shift = shifts[d];
        uint32_t* offset = offsets[d];
        uint32_t sum = 0;
        for (int v = 0; v < 256; ++v)
        {
            const uint32_t n = offset[v];
            // Turns counts into start positions: counts of 3, 0, 2 become 0, 3, 3.
            offset[v] = sum;
            sum += n;
        }
        // Going forward keeps entries with equal digits in their current order, which preserves
        // the work of the earlier passes.
        for (int i = 0; i < count; ++i)
            to[offset[(from[i].key >> shift) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes the sorted entries are in scratch and must be copied back.
    if (from != data)
        std::copy(from, from + count, data);
}

int CalculateShadowRenderJobCount(bool pointLight, int renderJobThreads, int casterCount)
{
    const int t = std::max(renderJobThreads, 1);
    // 300 casters on 4 threads give min(4, 300 / 128 + 1) = 3 jobs.
    if (!pointLight)
        return std::max(std::min(t, casterCount / 128 + 1), 1);
    // The six faces split into 1, 2, 3 or 6 jobs as the casters grow.
    const int jobs384 = t >= 2 ? 2 : 1;
    const int jobs768 = t >= 3 ? 3 : jobs384;
    if (casterCount <= 256)
        return 1;
    if (casterCount <= 384)
        return jobs384;
    if (casterCount <= 768)
        return jobs768;
    // Four or five threads still give 3 jobs, because GetShadowJobFaceRange needs a count that
    // divides six.
    return t >= 6 ? 6 : jobs768;
}

void GetShadowJobCasterRange(int job, int jobCount, int casterCount, int& first, int& end)
{
    const int slice = jobCount > 0 ? casterCount / jobCount : casterCount;
    first = job * slice;
    // end is exclusive, and the last job takes the remainder: 10 casters over 4 jobs give slices
    // of 2, 2, 2 and 4.
    end = job == jobCount - 1 ? casterCount : first + slice;
}

void GetShadowJobFaceRange(int job, int jobCount, int& firstFace, int& lastFace)
{
    const int faces = kCubeFaceCount / std::max(jobCount, 1);
    firstFace = job * faces;
    // lastFace is inclusive, unlike end in GetShadowJobCasterRange: job 1 of 3 covers faces 2 to
    // 3.
    lastFace = firstFace + faces - 1;
}

Vector4f CalculateDirectionalShadowBias(float bias, float projection22, float normalBias, float texelSizeX, float texelSizeY,
                                        bool softNormalBias)
{
    const float n = softNormalBias ? 2.5f * normalBias : normalBias;
    // The normal offset follows the coarser texel axis: a soft normalBias of 0.4 with texels of
    // 0.02 and 0.01 gives 1.0 * 0.02 = 0.02. y is 1 here but 0 in CalculateLocalShadowBias.
    return Vector4f(-bias * projection22, 1.0f, n * std::max(texelSizeX, texelSizeY), 0.0f);
}

Vector4f CalculateLocalShadowBias(float bias, bool usesOpenGLTextureCoords)
{
    // GL clip depth spans -1..1, twice the range the bias was tuned for.
    return Vector4f(bias * (usesOpenGLTextureCoords ? 2.0f : 1.0f), 0.0f, 0.0f, 0.0f);
}

// Gives each cascade's scale relative to the first: first-column lengths of 0.1 and 0.05 give
// about 2. All four matrices are read whatever the cascade count, so m must point to four.
Vector4f CalculateShadowCascadeScales(const Matrix4x4f* m)
{
    auto column = [](const Matrix4x4f& x) {
        // The small addend keeps the divisions below finite for an all-zero matrix.
        return std::sqrt(x.Get(0, 0) * x.Get(0, 0) + x.Get(1, 0) * x.Get(1, 0) + x.Get(2, 0) * x.Get(2, 0)) + 1e-6f;
    };
    const float first = column(m[0]);
    return Vector4f(1.0f, first / column(m[1]), first / column(m[2]), first / column(m[3]));
}
