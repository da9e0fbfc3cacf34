#pragma once
// The animation binding of script components: curves may drive the enabled
// flag ("m_Enabled"), bound as a boolean. It exists only while the animation
// module is present; the script component class makes and frees it.
#include "Runtime/Interfaces/IAnimation.h"

class DozuZerorarodPropertyBinding final : public IAnimationBinding
{
public:
    enum { kDozuZerorarodClassID = 114, kDozuZerorarodBindingType = 24, kBoundBoolValue = 100001 };

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    // Enabled beyond ±0.001, disabled otherwise (NaN included).
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
};

void InitializeDozuZerorarodAnimationBindingInterface();
void CleanupDozuZerorarodAnimationBindingInterface();
// Null while the animation module is absent.
DozuZerorarodPropertyBinding* GetDozuZerorarodAnimationBinding();
