#pragma once
// The animation binding of sprite renderers: an object-reference curve on
// "m_Sprite" swaps the sprite a renderer shows. Registered for class 212
// under custom binding type 23 while the animation module is present; the
// curve's values are sprite references (class 213). Main thread only.
#include <cstdint>
#include "Runtime/Interfaces/IAnimation.h"

class SpriteRendererAnimationBinding final : public IAnimationBinding
{
public:
    enum { kSpriteBindingType = 23, kSpriteClassID = 213 };

    float GetFloatValue(const KorviEngine::Animation::BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const KorviEngine::Animation::BoundCurve&, float) const override {}
    // The bound renderer's sprite reference; 0 when the target is no sprite renderer.
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    // Goes through SpriteRenderer::SetSprite, so bounds and properties follow.
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve& bound, int instanceID) const override;
    // Only an object-reference curve on exactly "m_Sprite"; its attribute is 0.
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    // Always the sprite class.
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
};

// Registers the binding when the animation module is present; else nothing.
void InitializeSpriteRendererAnimationBindingInterface();
// Frees it (the module keeps no registration past its own shutdown).
void CleanupSpriteRendererAnimationBindingInterface();
// Null while the animation module is absent.
SpriteRendererAnimationBinding* GetSpriteRendererAnimationBinding();
