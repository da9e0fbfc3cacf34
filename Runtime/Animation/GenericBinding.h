#pragma once
// What the bind types of a curve binding mean, and the order and equality
// of binding records. The record itself (GenericBinding) and its resolved
// form (BoundCurve) are the animation interface's, Runtime/Interfaces/
// IAnimation.h, so that other areas can implement bindings of their own.
//
// Bind types are shared by the animator's bindings, the animation-set
// merge and the legacy curve binder: 0 is unbound (writers skip it), 1-4
// are transform channels, 5-12 plain values, 20 and up the custom type of
// the custom binding that bound the curve.
#include <cstddef>
#include <cstdint>
#include "Runtime/Interfaces/IAnimation.h"

namespace KorviEngine
{
namespace Animation
{
    enum BindType
    {
        kBindTypeUnbound = 0,
        kBindTypePosition = 1,
        kBindTypeRotation = 2,  // a quaternion, 4 curves
        kBindTypeScale = 3,
        kBindTypeEuler = 4,     // degrees, 3 curves
        kBindTypeFloat = 5,
        kBindTypeBool = 6,      // a bool, or a byte marked as boolean
        kBindTypeGameObjectActive = 7,
        kBindTypeMaterialReference = 8,
        kBindTypeObjectReference = 9,
        kBindTypeMaterialFloat = 10,
        kBindTypeMaterialColor = 11,
        kBindTypeMaterialTextureScaleOffset = 12,
        kBindTypeFirstCustom = 20
    };

    // What the bind operations answer: nothing bound, a bool-like or a
    // float target; an object-reference target answers its class ID.
    enum { kBindResultNone = -1, kBoolTypeID = 100001, kFloatTypeID = 100002 };

    // Custom types that no binding registers: muscles of the animator, and
    // 10 + rotation order for transform Euler curves.
    enum { kMuscleCustomType = 8, kEulerCustomTypeBase = 10 };

    // The classes the bindings know by ID.
    enum
    {
        kGameObjectBindingClassID = 1,
        kTransformBindingClassID = 4,
        kAnimatorBindingClassID = 95,
        kScriptBindingClassID = 114,
        kRectTransformBindingClassID = 224
    };

    // 4 for a quaternion, 3 for the other transform channels, 1 otherwise.
    int GetCurveCountForBindingType(uint32_t bindType);

    inline bool IsMuscleBinding(const GenericBinding& b) { return b.classID == kAnimatorBindingClassID && b.customType == kMuscleCustomType; }
    inline bool IsTransformType(int classID) { return classID == kTransformBindingClassID || classID == kRectTransformBindingClassID; }
    inline bool IsPPtrAnimation(const GenericBinding& b) { return b.isPPtrCurve != 0; }
    // Only transform curves may be dropped for holding one value everywhere.
    inline bool DoesBindingSupportConstantCurveOptimization(const GenericBinding& b) { return b.classID == kTransformBindingClassID; }

    // Transforms first, grouped by channel (a rotation's two forms as one)
    // and then by path; other classes by class, then reference flag, custom
    // type, path, script and attribute.
    bool operator<(const GenericBinding& a, const GenericBinding& b);
    // Equality of the value a binding drives: a quaternion and an Euler
    // curve of one transform drive one value.
    struct GenericBindingValueArrayUnique
    {
        bool operator()(const GenericBinding& a, const GenericBinding& b) const;
    };
    struct GenericBindingHashFunctor
    {
        size_t operator()(const GenericBinding& b) const;
    };
}
}
