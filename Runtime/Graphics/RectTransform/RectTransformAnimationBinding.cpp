/*
 * Lets animation curves read and write one float of a rect transform, the z of its local position.
 * GenerateBinding turns the property path into a CRC, BindValue recognises that CRC and answers
 * with a value type, and GetFloatValue and SetFloatValue then work on the target held by the bound
 * curve. One shared binding object is registered at initialization and deleted at cleanup.
 */
#include "Runtime/Graphics/RectTransform/RectTransformAnimationBinding.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Utilities/CRC.h"

const char* const kRectTransformSerializedPropertyPath = "m_LocalPosition.z";

namespace
{
    // What SetFloatValue awakes the target with: its properties were animated.
    enum { kAnimatedPropertiesAwakeFromLoad = 16 };

    RectTransformPropertyBinding* s_Binding = nullptr;

    // Null when the curve has no target or the target's class ID differs. The ID is compared
    // before the static_cast, which checks nothing itself.
    UI::RectTransform* BoundRectTransform(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || target->GetClassID() != UI::RectTransform::GetClassIDStatic())
            return nullptr;
        return static_cast<UI::RectTransform*>(target);
    }
}

uint32_t RectTransformPropertyBinding::GetAttribute()
{
    // strlen leaves the terminating zero out of the CRC.
    return CRCDone(CRCFeed(CRCBegin(), kRectTransformSerializedPropertyPath, strlen(kRectTransformSerializedPropertyPath)));
}

float RectTransformPropertyBinding::GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    UI::RectTransform* target = BoundRectTransform(bound);
    return target != nullptr ? target->GetLocalPosition().z : 0.0f;
}

void RectTransformPropertyBinding::SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const
{
    UI::RectTransform* target = BoundRectTransform(bound);
    if (target == nullptr)
        return;
    Vector3f position = target->GetLocalPosition();
    // An unchanged z returns early and so avoids awaking the target again.
    if (position.z == value)
        return;
    position.z = value;
    // The position is stored silently first, so that the awake that follows already sees the new
    // z; x and y keep their values.
    target->SetLocalPositionWithoutNotification(position);
    target->AwakeFromLoad(static_cast<AwakeFromLoadMode>(kAnimatedPropertiesAwakeFromLoad));
}

bool RectTransformPropertyBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                                   KorviEngine::Animation::GenericBinding& binding) const
{
    if (attribute != kRectTransformSerializedPropertyPath || isObjectReferenceCurve)
        return false;
    // Only the attribute is filled in, and on rejection the binding is left untouched.
    binding.attribute = GetAttribute();
    return true;
}

int32_t RectTransformPropertyBinding::BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                                                KorviEngine::Animation::BoundCurve& bound) const
{
    (void)target;
    (void)bound;
    // The bound curve is not filled in here; its target must be set before a value is read or
    // written.
    return binding.attribute == GetAttribute() ? kBoundFloatValue : -1;
}

std::string RectTransformPropertyBinding::SerializedPropertyPathToCurveAttribute(Object& target, const char* path) const
{
    (void)target;
    return path != nullptr && strcmp(path, kRectTransformSerializedPropertyPath) == 0 ? kRectTransformSerializedPropertyPath : "";
}

std::string RectTransformPropertyBinding::CurveAttributeToSerializedPath(const KorviEngine::Animation::BoundCurve& bound) const
{
    (void)bound;
    return kRectTransformSerializedPropertyPath;
}

void InitializeRectTransformAnimationBindingInterface()
{
    IAnimation* animation = GetIAnimation();
    // Without the module nothing is created, so a later call can still register; a second call
    // with a binding in place does nothing.
    if (animation == nullptr || s_Binding != nullptr)
        return;
    s_Binding = KORVI_NEW(RectTransformPropertyBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(kRectTransformClassID,
                                         RectTransformPropertyBinding::kRectTransformBindingType, s_Binding);
}

void CleanupRectTransformAnimationBindingInterface()
{
    KORVI_DELETE(s_Binding, kMemAnimation);
}

RectTransformPropertyBinding* GetRectTransformAnimationBinding()
{
    return s_Binding;
}
