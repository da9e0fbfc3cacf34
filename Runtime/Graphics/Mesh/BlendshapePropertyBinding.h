#pragma once
// The animation binding of skinned-mesh blend-shape weights: a curve whose
// attribute is "blendShape." + a channel name drives that channel's weight.
// Generated bindings carry the CRC-32 of the channel name; bound curves
// carry the channel index and the renderer. One instance exists while the
// animation module is present (registered for class 137, custom type 20).
#include <cstdint>
#include "Runtime/Interfaces/IAnimation.h"

extern const char* const kBlendShapePrefix;
extern const char* const kBlendShapeSerializedPropertyPath;

class BlendshapePropertyBinding final : public IAnimationBinding
{
public:
    enum { kBlendShapeBindingType = 20, kBoundFloatValue = 100002 };

    float GetFloatValue(const KorviEngine::Animation::BoundCurve& bound) const override;
    void SetFloatValue(const KorviEngine::Animation::BoundCurve& bound, float value) const override;
    void SetPPtrValue(const KorviEngine::Animation::BoundCurve&, int) const override {}
    int GetPPtrValue(const KorviEngine::Animation::BoundCurve&) const override { return 0; }
    bool GenerateBinding(const std::string& attribute, bool isObjectReferenceCurve,
                         KorviEngine::Animation::GenericBinding& binding) const override;
    // -1 without a mesh or a channel of that name hash.
    int32_t BindValue(Object& target, const KorviEngine::Animation::GenericBinding& binding,
                      KorviEngine::Animation::BoundCurve& bound) const override;
    std::string SerializedPropertyPathToCurveAttribute(Object& target, const char* path) const override;
    std::string CurveAttributeToSerializedPath(const KorviEngine::Animation::BoundCurve& bound) const override;
};

// Registers the binding when the animation module is present; else nothing.
void InitializeBlendShapeAnimationBindingInterface();
// Frees it (the module keeps no registration past its own shutdown).
void CleanupBlendShapeAnimationBindingInterface();
// Null while the animation module is absent.
BlendshapePropertyBinding* GetBlendShapeAnimationBinding();
