/*
 * Fills in, clamps and derives the values of the render-side light record. Stored fields pass
 * through CheckConsistency, UpdateTransform brings in the matrices, and Precalc computes the
 * linear colour, spot values, vertex light and area range from them. Neither of the first two
 * calls Precalc, so derived fields keep their last values until it runs. The vertex light takes
 * its position and direction from the matrices, so the transform has to be in place before that.
 * Each record owns a command buffer context, cloned with the record and deleted by its destructor.
 */
#include "Runtime/Camera/SharedLightData.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/TextureSettings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The angle limits keep the half angle between 0.5 and 89.5 degrees, where neither the sine
    // nor the cosine that UpdateSpotAngleValues divides by reaches zero.
    const float kMinSpotAngle = 1.0f, kMaxSpotAngle = 179.0f;
    const float kMaxShadowBias = 10.0f, kMaxShadowNormalBias = 3.0f, kMaxShadowNearPlane = 10.0f;
    // The near plane may come down to a hundredth of the range, never below 0.1 of a unit.
    const float kShadowNearPlaneRangeFraction = 0.01f, kShadowNearPlaneFloor = 0.1f;
    // An area light reaches where its intensity has fallen to this.
    const float kAreaLightCutoffIntensity = 0.005f;
    const int kVertexLightLinearColorSpace = 1;
    const float kSpotDegToRad = 3.14159265358979323846f / 180.0f;
}

// These defaults lie inside the ranges CheckConsistency enforces, so it leaves them as they are.
void ShadowSettings::Reset()
{
    m_Type = kShadowNone;
    m_Resolution = -1;
    m_CustomResolution = -1;
    m_Strength = 1.0f;
    m_Bias = 0.05f;
    m_NormalBias = 0.4f;
    m_NearPlane = 0.2f;
}

void* SharedLightData::operator new(size_t size)
{
    return KORVI_MALLOC_ALIGNED(kMemVertexData, size, 16);
}

void SharedLightData::operator delete(void* pointer)
{
    KORVI_FREE(kMemVertexData, pointer);
}

// The owner ID, baked index and matrices are set here and not in Reset, so resetting a light that
// is already placed keeps its identity and transform.
SharedLightData::SharedLightData()
    : m_OwnerInstanceID(0), m_BakedIndex(-1), m_RenderEvents(new RenderEventsContext(kRenderLightEventCount))
{
    m_LocalToWorld.SetIdentity();
    m_WorldToLocal.SetIdentity();
    Reset();
}

// Derived fields are copied with the stored ones, so the copy needs no Precalc of its own. The
// context is cloned because each destructor deletes its own; a shared pointer would be freed
// twice. A field added to the class must be added to this list by hand.
SharedLightData::SharedLightData(const SharedLightData& other)
    : ThreadSharedObject(), m_OwnerInstanceID(other.m_OwnerInstanceID), m_Color(other.m_Color), m_CullingMask(other.m_CullingMask),
      m_Type(other.m_Type), m_Intensity(other.m_Intensity), m_Range(other.m_Range), m_AreaSize(other.m_AreaSize),
      m_SpotAngle(other.m_SpotAngle), m_CookieSize(other.m_CookieSize), m_CotanHalfSpotAngle(other.m_CotanHalfSpotAngle),
      m_InvCosHalfSpotAngle(other.m_InvCosHalfSpotAngle), m_RenderMode(other.m_RenderMode), m_Lightmapping(other.m_Lightmapping),
      m_HasCookie(other.m_HasCookie), m_DrawHalo(other.m_DrawHalo), m_BakedIndex(other.m_BakedIndex), m_Cookie(other.m_Cookie),
      m_Shadows(other.m_Shadows), m_VertexLight(other.m_VertexLight), m_ColorLinear(other.m_ColorLinear), m_AreaRange(other.m_AreaRange),
      m_LocalToWorld(other.m_LocalToWorld), m_WorldToLocal(other.m_WorldToLocal), m_RenderEvents(new RenderEventsContext(*other.m_RenderEvents))
{
}

SharedLightData::~SharedLightData()
{
    // The light's main-thread clean-up removed them; a record dropped by its
    // last render job lets go of what is left.
    m_RenderEvents->RemoveAllCommandBuffers();
    delete m_RenderEvents;
}

void SharedLightData::PrepareCommandBuffer(int event, ShaderPassContext& passContext, RenderNodeQueue& queue) const
{
    m_RenderEvents->FlattenCommandBuffers(event, passContext, queue, kProfilerBlocksForRenderLightEvents, m_OwnerInstanceID);
}

void SharedLightData::InvokeCommandBuffer(int event, ShaderPassContext& passContext, RenderNodeQueue& queue) const
{
    m_RenderEvents->ExecuteCommandBuffers(event, passContext, queue, kProfilerBlocksForRenderLightEvents, m_OwnerInstanceID);
}

void SharedLightData::Reset()
{
    m_Shadows.Reset();
    m_Color = ColorRGBAf(1, 1, 1, 1);
    m_Intensity = 1.0f;
    m_AreaSize = Vector2f(1.0f, 1.0f);
    m_Type = kLightPoint;
    m_Range = 10.0f;
    m_SpotAngle = 30.0f;
    // Needs m_SpotAngle set first: 30 degrees gives a half angle of 15, a cotangent of about 3.73
    // and an inverse cosine of about 1.035.
    UpdateSpotAngleValues();
    m_CookieSize = 10.0f;
    m_RenderMode = kLightRenderModeAuto;
    m_HasCookie = false;
    m_DrawHalo = false;
    // White at intensity 1 stays white on the sRGB curve, so this constant equals what Precalc
    // would derive from the defaults.
    m_ColorLinear = ColorRGBAf(1, 1, 1, 1);
    m_Lightmapping = kLightmappingAuto;
    m_CullingMask = 0xFFFFFFFFu;
    // Comes after intensity and area size, which it reads. The defaults give 0.5 * sqrt(1 / 0.005
    // - 1), about 7.05.
    m_AreaRange = CalculateAreaRange();
}

Texture* SharedLightData::GetCookie() const
{
    return dynamic_pptr_cast<Texture*>(m_Cookie);
}

void SharedLightData::Precalc()
{
    m_HasCookie = GetCookie() != nullptr;
    // The linear colour is the sRGB curve of the scaled colour whatever the active space.
    const float i = m_Intensity;
    // Intensity is applied before the curve, so a channel of 0.5 at intensity 2 converts as 1.0.
    // Alpha is scaled but takes no curve.
    m_ColorLinear = ColorRGBAf(GammaToLinearSpace(i * m_Color.r), GammaToLinearSpace(i * m_Color.g), GammaToLinearSpace(i * m_Color.b), i * m_Color.a);
    UpdateSpotAngleValues();
    CalculateVertexLightData(*this, m_VertexLight);
    m_AreaRange = CalculateAreaRange();
}

void SharedLightData::UpdateSpotAngleValues()
{
    const float h = m_SpotAngle * 0.5f * kSpotDegToRad;
    m_CotanHalfSpotAngle = std::cos(h) / std::sin(h);
    m_InvCosHalfSpotAngle = 1.0f / std::cos(h);
}

// Solves intensity / (1 + (d / h)^2) = cut-off for the distance d, with h half the longer side. A
// 2 x 1 light of intensity 1 has h = 1 and reaches sqrt(199), about 14.1.
float SharedLightData::CalculateAreaRange() const
{
    // Below the cut-off the square root has no real value: no reach.
    const float ratio = m_Intensity / kAreaLightCutoffIntensity - 1.0f;
    return std::max(m_AreaSize.x, m_AreaSize.y) * 0.5f * std::sqrt(std::max(ratio, 0.0f));
}

float SharedLightData::GetRange() const
{
    return m_Type == kLightArea ? m_AreaRange : m_Range;
}

// A value other than -1 in the record wins over the quality level. Without quality settings the
// answer is 0, the lowest resolution.
int SharedLightData::GetFinalShadowResolution() const
{
    if (m_Shadows.m_Resolution != -1)
        return m_Shadows.m_Resolution;
    QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().shadowResolution : 0;
}

// GetWorldForward reads a matrix column without normalising it, so the matrices are taken without
// scale. The vertex light still holds the old placement until the next Precalc.
void SharedLightData::UpdateTransform(const Transform& transform)
{
    m_LocalToWorld = transform.GetLocalToWorldMatrixNoScale();
    m_WorldToLocal = transform.GetWorldToLocalMatrixNoScale();
}

void SharedLightData::CheckConsistency()
{
    if (Texture* cookie = GetCookie())
    {
        const bool cube = cookie->GetDimension() == kTexDimCube;
        // A point light needs a cube cookie and the other types must not have one. Dropping the
        // reference leaves m_HasCookie alone; Precalc refreshes it.
        if (m_Type == kLightPoint ? !cube : cube)
            m_Cookie = PPtr<Texture>();
        else if (m_Type == kLightSpot && cookie->GetDataWidth() != cookie->GetDataHeight())
        {
            DebugStringToFile("Spotlight cookies must be square (width and height must be equal)", 0, __FILE__, __LINE__, kError,
                              m_OwnerInstanceID);
            m_Cookie = PPtr<Texture>();
        }
    }
    m_Type = std::clamp<int32_t>(m_Type, kLightSpot, kLightArea);
    const int32_t lm = m_Lightmapping;
    // The modes are single bits but not flags to combine: 0 or 3, for example, falls back to
    // automatic.
    if (lm != kLightmappingRealtimeOnly && lm != kLightmappingBakedOnly && lm != kLightmappingAuto)
        m_Lightmapping = kLightmappingAuto;
    // std::max keeps a NaN out: it answers its first argument when the comparison fails.
    m_Range = std::max(0.0f, m_Range);
    m_AreaSize.x = std::max(0.0f, m_AreaSize.x);
    m_AreaSize.y = std::max(0.0f, m_AreaSize.y);
    m_CookieSize = std::max(0.0f, m_CookieSize);
    m_SpotAngle = std::clamp(m_SpotAngle, kMinSpotAngle, kMaxSpotAngle);
    m_Shadows.m_Bias = std::clamp(m_Shadows.m_Bias, 0.0f, kMaxShadowBias);
    m_Shadows.m_NormalBias = std::clamp(m_Shadows.m_NormalBias, 0.0f, kMaxShadowNormalBias);
    m_Shadows.m_Strength = std::clamp(m_Shadows.m_Strength, 0.0f, 1.0f);
    // The lower bound is the smaller of the two values: range 5 gives 0.05, and from range 10
    // upwards it stays at 0.1.
    const float nearMin = std::min(kShadowNearPlaneRangeFraction * m_Range, kShadowNearPlaneFloor);
    m_Shadows.m_NearPlane = std::clamp(m_Shadows.m_NearPlane, nearMin, kMaxShadowNearPlane);
}

void CalculateVertexLightData(const SharedLightData& light, GfxVertexLight& out)
{
    out.type = light.m_Type;
    const Vector3f position = light.GetWorldPosition();
    const Vector3f forward = light.GetWorldForward();
    switch (light.m_Type)
    {
        case kLightSpot:
            out.position = Vector4f(position.x, position.y, position.z, 1.0f);
            out.spotDirection = Vector4f(forward.x, forward.y, forward.z, 0.0f);
            out.spotAngle = light.m_SpotAngle;
            out.quadAtten = CalculateLightQuadFac(light.m_Range);
            break;
        case kLightDirectional:
            // With w = 0 the vector is a direction, so the light's world position plays no part.
            out.position = Vector4f(forward.x, forward.y, forward.z, 0.0f);
            out.spotAngle = -1.0f;
            out.quadAtten = 0.0f;
            // The target is reused between calls, so a fixed direction replaces one left from a
            // time when the light was a spot.
            out.spotDirection = Vector4f(1, 0, 0, 0);
            break;
        case kLightPoint:
            out.position = Vector4f(position.x, position.y, position.z, 1.0f);
            out.spotAngle = -1.0f;
            out.quadAtten = CalculateLightQuadFac(light.m_Range);
            out.spotDirection = Vector4f(1, 0, 0, 0);
            break;
        case kLightArea:
            // Position, spot values and attenuation are not written for an area light and keep
            // what the target held; type, colour and range are still set.
            break;
        default:
            DebugStringToFile("Unsupported light type", 0, __FILE__, __LINE__, kError, light.m_OwnerInstanceID);
            break;
    }
    ColorRGBAf color = light.m_Color;
    color *= light.m_Intensity;
    // Unlike m_ColorLinear, this colour follows the active colour space, so a switch of colour
    // space needs another Precalc to show here.
    if (GetActiveColorSpace() == kVertexLightLinearColorSpace)
    {
        color.r = GammaToLinearSpace(color.r);
        color.g = GammaToLinearSpace(color.g);
        color.b = GammaToLinearSpace(color.b);
    }
    out.color = color;
    out.range = light.GetRange();
}
