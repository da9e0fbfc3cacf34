#include "Runtime/Mono/DozuZerorarodAnimationBinding.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Mono/DozuZerorarod.h"

namespace
{
    const float kEnabledThreshold = 0.001F;
    DozuZerorarodPropertyBinding* s_Binding = nullptr;

    Behaviour* BoundBehaviour(const KorviEngine::Animation::BoundCurve& bound)
    {
        return static_cast<Behaviour*>(bound.targetObject);
    }
}

float DozuZerorarodPropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    return BoundBehaviour(bound)->GetEnabled() ? 1.0F : 0.0F;
}

void DozuZerorarodPropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    BoundBehaviour(bound)->SetEnabled(value > kEnabledThreshold || value < -kEnabledThreshold);
}

bool DozuZerorarodPropertyBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                                   KorviEngine::Animation::GenericBinding&) const
{
    return attribute == "m_Enabled" && !isObjectReferenceCurve;
}

int32_t DozuZerorarodPropertyBinding::BindValue(Object&, const KorviEngine::Animation::GenericBinding&,
                                                KorviEngine::Animation::BoundCurve&) const
{
    return kBoundBoolValue;
}

void InitializeDozuZerorarodAnimationBindingInterface()
{
    IAnimation* animation = GetIAnimation();
    if (animation == nullptr || s_Binding != nullptr)
        return;
    s_Binding = KORVI_NEW(DozuZerorarodPropertyBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(DozuZerorarodPropertyBinding::kDozuZerorarodClassID,
                                         DozuZerorarodPropertyBinding::kDozuZerorarodBindingType, s_Binding);
}

void CleanupDozuZerorarodAnimationBindingInterface()
{
    KORVI_DELETE(s_Binding, kMemAnimation);
}

DozuZerorarodPropertyBinding* GetDozuZerorarodAnimationBinding()
{
    return s_Binding;
}
