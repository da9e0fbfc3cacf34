/*
 * Lets animation curves read and switch the enabled flag of a script component. One binding object
 * is allocated when the animation module is present and registered there under the class and
 * binding type; cleanup deletes it. GenerateBinding accepts the attribute and BindValue reports
 * the value kind, while the float calls look up the component anew from the bound curve each time.
 */
#include "Runtime/Mono/DozuZerorarodAnimationBinding.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Mono/DozuZerorarod.h"

namespace
{
    // Both signs count: 0.5 and -0.5 enable, while 0.0005 disables.
    const float kEnabledThreshold = 0.001F;
    DozuZerorarodPropertyBinding* s_Binding = nullptr;

    // The curve's target when it is a script: a stored clip may pair this
    // binding's type with any component, which then reads 0 and takes nothing.
    DozuZerorarod* BoundBehaviour(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || !target->IsDerivedFrom(DozuZerorarod::GetClassIDStatic()))
            return nullptr;
        // The class check above is what makes this static cast valid.
        return static_cast<DozuZerorarod*>(target);
    }
}

float DozuZerorarodPropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    const DozuZerorarod* behaviour = BoundBehaviour(bound);
    return behaviour != nullptr && behaviour->GetEnabled() ? 1.0F : 0.0F;
}

void DozuZerorarodPropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    if (DozuZerorarod* behaviour = BoundBehaviour(bound))
        behaviour->SetEnabled(value > kEnabledThreshold || value < -kEnabledThreshold);
}

bool DozuZerorarodPropertyBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                                   KorviEngine::Animation::GenericBinding&) const
{
    // Object reference curves are turned away because the flag travels as a float, 1 for enabled
    // and 0 for disabled.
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
    // A repeated call keeps the binding already registered instead of allocating a second one.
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
