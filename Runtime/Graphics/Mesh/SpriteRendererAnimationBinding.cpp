/*
 * Lets animation curves read and swap the sprite of a renderer through one shared binding object,
 * created at class initialization if there is an animation module. A curve is first accepted by
 * name, then bound to a target object, and each later read or write checks that target's class
 * again.
 */
#include "Runtime/Graphics/Mesh/SpriteRendererAnimationBinding.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"

namespace
{
    SpriteRendererAnimationBinding* s_SpriteBinding = nullptr;

    // BindValue stores its target unchecked, so the class test here is what makes the downcast
    // valid.
    SpriteRenderer* BoundSpriteRenderer(const KorviEngine::Animation::BoundCurve& bound)
    {
        Object* target = bound.targetObject;
        if (target == nullptr || !target->IsDerivedFrom(SpriteRenderer::GetClassIDStatic()))
            return nullptr;
        return static_cast<SpriteRenderer*>(target);
    }
}

int SpriteRendererAnimationBinding::GetPPtrValue(const KorviEngine::Animation::BoundCurve& bound) const
{
    SpriteRenderer* renderer = BoundSpriteRenderer(bound);
    return renderer != nullptr ? renderer->GetSprite().GetInstanceID() : 0;
}

// Writing the sprite already shown is cheap, because SetSprite returns early on an equal instance
// ID. Other targets are ignored.
void SpriteRendererAnimationBinding::SetPPtrValue(const KorviEngine::Animation::BoundCurve& bound, int instanceID) const
{
    if (SpriteRenderer* renderer = BoundSpriteRenderer(bound))
        renderer->SetSprite(PPtr<Sprite>(instanceID));
}

// A refused curve leaves the binding untouched.
bool SpriteRendererAnimationBinding::GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                                                     KorviEngine::Animation::GenericBinding& binding) const
{
    if (!isObjectReferenceCurve || attribute != "m_Sprite")
        return false;
    binding.attribute = 0;
    return true;
}

// The generic binding is not needed, as only one property can be bound.
int32_t SpriteRendererAnimationBinding::BindValue(Object& target, const KorviEngine::Animation::GenericBinding&,
                                                  KorviEngine::Animation::BoundCurve& bound) const
{
    bound.targetObject = &target;
    return kSpriteClassID;
}

void InitializeSpriteRendererAnimationBindingInterface()
{
    // A repeated call keeps the existing object and doesn't register it twice.
    IAnimation* animation = GetIAnimation();
    if (animation == nullptr || s_SpriteBinding != nullptr)
        return;
    s_SpriteBinding = KORVI_NEW(SpriteRendererAnimationBinding, kMemAnimation)();
    animation->RegisterIAnimationBinding(SpriteRenderer::GetClassIDStatic(), SpriteRendererAnimationBinding::kSpriteBindingType, s_SpriteBinding);
}

void CleanupSpriteRendererAnimationBindingInterface()
{
    if (s_SpriteBinding != nullptr)
        KORVI_DELETE(s_SpriteBinding, kMemAnimation);
}

SpriteRendererAnimationBinding* GetSpriteRendererAnimationBinding()
{
    return s_SpriteBinding;
}
