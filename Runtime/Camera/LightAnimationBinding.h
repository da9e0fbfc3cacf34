#pragma once
// The animation binding of lights: thirteen float properties that curves may
// drive, keyed by the CRC-32 of their property path. Every write goes
// through the light's own operations, so it unshares the render record and
// refreshes what depends on it. Exists only while the animation module is
// present. Main thread only.
#include <cstdint>
#include "Runtime/Interfaces/IAnimation.h"

class LightPropertyBinding final : public IAnimationBinding
{
public:
    enum { kLightBindingType = 25, kBoolCurveClassID = 100001, kFloatCurveClassID = 100002 };
    enum { kAttributeCount = 13, kDrawHaloAttribute = 5 };

    LightPropertyBinding();

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    // The bound curve keeps the property's index in customBinding.
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
    std::string SerializedPropertyPathToCurveAttribute(Object&, const char*) const override { return std::string(); }

    // 100001 for the halo switch, 100002 for the float properties, -1 for an unknown hash.
    int32_t GetClassIDForAttribute(uint32_t attribute) const;
    // -1 for an unknown hash.
    int IndexOfAttribute(uint32_t attribute) const;
    uint32_t GetAttributeHash(int index) const { return m_Attributes[index]; }

    static const char* const kPropertyPaths[kAttributeCount];

private:
    uint32_t m_Attributes[kAttributeCount];
};

void InitializeLightAnimationBindingInterface();
void CleanupLightAnimationBindingInterface();
// Null while the animation module is absent.
LightPropertyBinding* GetLightAnimationBinding();
