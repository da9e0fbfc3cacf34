#pragma once
// The animation bindings of renderers, registered for class 25 so every
// renderer kind is covered: which material sits in each slot (object
// reference curves on "m_Materials.Array.data[i]"), single material
// properties written to the renderer's own property sheet (float curves on
// "material.<name>" or "material.<name>.<component>"; shared materials are
// never changed), and the receive-shadows switch ("m_ReceiveShadows").
// Installed only while the animation module is present. Main thread only.
#include <cstdint>
#include "Runtime/Interfaces/IAnimation.h"

class RendererAnimationBinding final : public IAnimationBinding
{
public:
    enum { kCustomType = 21, kMaterialClassID = 21 };

    float GetFloatValue(const KorviEngine::Animation::BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const KorviEngine::Animation::BoundCurve&, float) const override {}
    // Slots outside the material array read as no material and are not written.
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve& bound, int instanceID) const override;
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
};

class RendererMaterialAnimationBinding final : public IAnimationBinding
{
public:
    enum { kCustomType = 22, kFloatCurveClassID = 100002 };
    // The attribute word: bits 0-27 the property (name hash, then index
    // once bound), 28-29 the component, 30-31 the kind.
    enum { kPropertyMask = 0x0FFFFFFF, kComponentShift = 28, kKindShift = 30 };
    enum Kind { kVectorComponent = 0, kColorComponent = 1, kFloatProperty = 2 };

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
};

class GenericPropertyBinding;

// The receive-shadows switch of the property table: set beyond +-0.001.
float GetRendererReceiveShadows(Object* target);
void SetRendererReceiveShadows(Object* target, float value);

void InitializeRendererAnimationBindingInterface();
void CleanupRendererAnimationBindingInterface();
// Null while the animation module is absent.
const RendererAnimationBinding* GetRendererAnimationBinding();
const RendererMaterialAnimationBinding* GetRendererMaterialAnimationBinding();
const GenericPropertyBinding* GetRendererPropertyBinding();
