#pragma once
// The animation binding of rect transforms: curves may drive the local z
// position (attribute "m_LocalPosition.z", keyed by the CRC-32 of that
// text). It exists only while the animation module is present.
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"

extern const char* const kRectTransformSerializedPropertyPath;

class RectTransformPropertyBinding final : public IAnimationBinding
{
public:
    enum { kRectTransformBindingType = 28, kBoundFloatValue = 100002 };

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
    std::string SerializedPropertyPathToCurveAttribute(Object& target, const char* path) const override;
    std::string CurveAttributeToSerializedPath(const KorviEngine::Animation::BoundCurve& bound) const override;

    // The CRC-32 of the property path.
    static uint32_t GetAttribute();
};

void InitializeRectTransformAnimationBindingInterface();
void CleanupRectTransformAnimationBindingInterface();
// Null while the animation module is absent.
RectTransformPropertyBinding* GetRectTransformAnimationBinding();
