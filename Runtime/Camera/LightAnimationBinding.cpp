/*
 * Lets animation curves read and write light fields by the hash of a property path.
 * GenerateBinding hashes the path, BindValue turns that hash into a table index kept in the bound
 * curve, and GetFloatValue and SetFloatValue switch on the index for each sample. The single
 * instance in s_Binding is created by the initialize function, registered with the animation
 * module for the light class, and deleted by the cleanup function.
 */
#include "Runtime/Camera/LightAnimationBinding.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Utilities/CRC.h"

// The position in this table is the property's index. The enum below, kDrawHaloAttribute (5) and
// the index kept in bound curves rely on the same order, so a path can only be added or moved
// together with them.
const char* const LightPropertyBinding::kPropertyPaths[kAttributeCount] = {
    "m_Color.r", "m_Color.g", "m_Color.b", "m_Color.a", "m_CookieSize", "m_DrawHalo", "m_Intensity", "m_Range",
    "m_Shadows.m_Strength", "m_Shadows.m_Bias", "m_Shadows.m_NormalBias", "m_Shadows.m_NearPlane", "m_SpotAngle",
};

namespace
{
    enum
    {
        kColorR, kColorG, kColorB, kColorA, kCookieSize, kDrawHalo, kIntensity, kRange,
        kShadowStrength, kShadowBias, kShadowNormalBias, kShadowNearPlane, kSpotAngle
    };

    LightPropertyBinding* s_Binding = nullptr;

    uint32_t HashPath(const char* path)
    {
        return CRCDone(CRCFeed(CRCBegin(), path, strlen(path)));
    }

    // The class ID must match exactly. A null or foreign target gives null, which the readers turn
    // into 0 and the writers into no effect.
    Light* BoundLight(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || target->GetClassID() != Light::GetClassIDStatic())
            return nullptr;
        return static_cast<Light*>(target);
    }
}

LightPropertyBinding::LightPropertyBinding()
{
    for (int i = 0; i < kAttributeCount; ++i)
        m_Attributes[i] = HashPath(kPropertyPaths[i]);
}

int LightPropertyBinding::IndexOfAttribute(uint32_t attribute) const
{
    for (int i = 0; i < kAttributeCount; ++i)
        if (m_Attributes[i] == attribute)
            return i;
    return -1;
}

int32_t LightPropertyBinding::GetClassIDForAttribute(uint32_t attribute) const
{
    const int index = IndexOfAttribute(attribute);
    if (index < 0)
        return -1;
    return index == kDrawHaloAttribute ? kBoolCurveClassID : kFloatCurveClassID;
}

// The hash is stored in the binding even when the path is unknown and the result is false.
bool LightPropertyBinding::GenerateBinding(const std::string& attribute, bool, KorviEngine::Animation::GenericBinding& binding) const
{
    binding.attribute = HashPath(attribute.c_str());
    return IndexOfAttribute(binding.attribute) >= 0;
}

int32_t LightPropertyBinding::BindValue(Object&, const KorviEngine::Animation::GenericBinding& binding,
                                        KorviEngine::Animation::BoundCurve& bound) const
{
    if (binding.isPPtrCurve)
        return -1;
    // For an unknown hash this stores -1 and the function also returns -1; reading such a curve
    // gives 0 and writing it does nothing.
    bound.SetCustomIndex(IndexOfAttribute(binding.attribute));
    return GetClassIDForAttribute(binding.attribute);
}

float LightPropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    const Light* light = BoundLight(bound);
    if (light == nullptr)
        return 0.0f;
    const SharedLightData& d = light->GetLightData();
    switch (bound.GetCustomIndex())
    {
        case kColorR: return d.m_Color.r;
        case kColorG: return d.m_Color.g;
        case kColorB: return d.m_Color.b;
        case kColorA: return d.m_Color.a;
        case kCookieSize: return d.m_CookieSize;
        case kDrawHalo: return d.m_DrawHalo ? 1.0f : 0.0f;
        case kIntensity: return d.m_Intensity;
        case kRange: return d.GetRange();
        case kShadowStrength: return d.m_Shadows.m_Strength;
        case kShadowBias: return d.m_Shadows.m_Bias;
        case kShadowNormalBias: return d.m_Shadows.m_NormalBias;
        case kShadowNearPlane: return d.m_Shadows.m_NearPlane;
        case kSpotAngle: return d.m_SpotAngle;
        default: return 0.0f;
    }
}

void LightPropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    Light* light = BoundLight(bound);
    if (light == nullptr)
        return;
    const int index = bound.GetCustomIndex();
    // The four colour indices are contiguous, so the index minus kColorR picks the component:
    // index 2 replaces blue and keeps the other three. The whole colour then goes through
    // SetColor.
    if (index >= kColorR && index <= kColorA)
    {
        ColorRGBAf color = light->GetColor();
        color.GetPtr()[index - kColorR] = value;
        light->SetColor(color);
        return;
    }
    if (index == kIntensity)
    {
        light->SetIntensity(value);
        return;
    }
    // Rejected before the unsharing below, so an unbound index of -1 never costs a private copy of
    // the record.
    if (index < 0 || index >= kAttributeCount)
        return;
    // Must come before the reference is taken: unsharing may replace the record, and a reference
    // to the old one would write into data that render jobs hold.
    light->UnshareLightData();
    SharedLightData& d = light->GetWritableLightData();
    switch (index)
    {
        // CheckConsistency goes first, so Precalc works from whatever it has corrected.
        case kCookieSize: d.m_CookieSize = value; light->CheckConsistency(); light->Precalc(); break;
        // A curve yields a float, so anything other than exactly 0 counts as on, 0.3 included.
        case kDrawHalo: d.m_DrawHalo = value != 0.0f; light->SetupHalo(); break;
        case kRange: d.m_Range = std::max(value, 0.0f); light->Precalc(); break;
        // The shadow fields are written as animated: no clamp, nothing derived from them.
        case kShadowStrength: d.m_Shadows.m_Strength = value; break;
        case kShadowBias: d.m_Shadows.m_Bias = value; break;
        case kShadowNormalBias: d.m_Shadows.m_NormalBias = value; break;
        case kShadowNearPlane: d.m_Shadows.m_NearPlane = value; break;
        case kSpotAngle: d.m_SpotAngle = value; light->CheckConsistency(); light->Precalc(); break;
        default: break;
    }
}

void InitializeLightAnimationBindingInterface()
{
    // Without the animation module nothing is created, and a second call keeps the existing
    // instance.
    IAnimation* animation = GetIAnimation();
    if (animation == nullptr || s_Binding != nullptr)
        return;
    s_Binding = KORVI_NEW(LightPropertyBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(Light::GetClassIDStatic(), LightPropertyBinding::kLightBindingType, s_Binding);
}

void CleanupLightAnimationBindingInterface()
{
    KORVI_DELETE(s_Binding, kMemAnimation);
}

LightPropertyBinding* GetLightAnimationBinding()
{
    return s_Binding;
}
