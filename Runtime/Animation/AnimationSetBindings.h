#pragma once
// The clips of one controller (or one clip sampled alone) merged into one
// value layout: every distinct target of any clip gets one value, every
// clip index tables saying which of its curves feeds which value. Transform
// curves that hold one bytewise-equal constant in every clip are recognised
// and put at the layout's tail, so that the animator can drop them.
//
// Layout order: floats (one per generic binding, in list order), integers
// (one per object-reference binding), then one value per transform binding:
// the animated ones first, the constant ones at the end of the layout and
// at the end of their kinds. Truncating the layout therefore drops exactly
// a tail of constant transforms.
//
// Ownership: everything, the animation set included, is made on the
// caller's allocator and freed by DestroyAnimationSetBindings on the same
// one. The set points at the clip objects and borrows their object-reference
// tables; its owner rebuilds it when a clip changes.
//
// Limits: clip curve indices are stored as int16, so a clip with more than
// 32767 curves refuses the whole set (null, logged). Main thread.
#include <cstdint>
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/anivora/animation/AnimationSet.h"

namespace anivora { namespace animation { struct ControllerConstant; } }
class AnimationClip;

namespace KorviEngine
{
namespace Animation
{
    // What the merge reads of a clip: its runtime muscle clip (null while it
    // has none), the bindings of its curves in curve order, and the table its
    // object-reference curves index.
    class AnimationBindingClip : public anivora::animation::ClipSource
    {
    public:
        virtual const GenericBinding* GetGenericBindings(uint32_t& count) const = 0;
        virtual const int32_t* GetPPtrCurveMapping(uint32_t& count) const = 0;

    protected:
        ~AnimationBindingClip() {}
    };

    struct TransformBinding
    {
        uint32_t pathHash;
        uint32_t bindType;  // 1-4
    };

    struct AnimationSetBindings
    {
        uint32_t genericBindingCount;
        GenericBinding* genericBindings;  // binding i drives float value i
        uint32_t genericPPtrBindingCount;
        GenericBinding* genericPPtrBindings;  // binding i drives integer value i
        uint32_t animatedTransformCount;  // leading transform bindings animated somewhere
        uint32_t transformBindingCount;
        TransformBinding* transformBindings;
        uint32_t constantValueCount;
        float* constantValues;  // the constant transforms' values in their order, 4 or 3 each
        anivora::animation::AnimationSet* animationSet;
    };

    // One distinct binding while merging.
    struct BoundIndex
    {
        enum { kNotSeen = 0, kConstant = 2, kAnimated = 3 };
        int32_t valueType = anivora::kValueTypeUnset;
        int32_t index = -1;
        int32_t constantState = kNotSeen;
        float constantValues[4] = {0.0F, 0.0F, 0.0F, 0.0F};
    };

    // Animated before constant; then by the bindings' own order.
    bool BindingSort(const GenericBinding& a, const BoundIndex& ai, const GenericBinding& b, const BoundIndex& bi);

    enum { kMaxClipCurveCount = 32767 };

    // clips may hold nulls; controllerValues may be null.
    AnimationSetBindings* CreateAnimationSetBindings(const AnimationBindingClip* const* clips, uint32_t clipCount, uint32_t layerCount,
                                                     const anivora::ValueArrayConstant* controllerValues, anivora::memory::Allocator& allocator);
    // One layer, no controller values.
    AnimationSetBindings* CreateAnimationSetBindings(const AnimationBindingClip* const* clips, uint32_t clipCount,
                                                     anivora::memory::Allocator& allocator);
    // The controller's layers and values, then its layers' masks; null for a null controller.
    AnimationSetBindings* CreateAnimationSetBindings(const anivora::animation::ControllerConstant* controller, const AnimationBindingClip* const* clips,
                                                     uint32_t clipCount, anivora::memory::Allocator& allocator);
    // The same over a controller's clip list: references that resolve to no
    // clip are null entries.
    AnimationSetBindings* CreateAnimationSetBindings(const anivora::animation::ControllerConstant* controller,
                                                     const dynamic_array<PPtr<AnimationClip> >& clips, anivora::memory::Allocator& allocator);
    void DestroyAnimationSetBindings(AnimationSetBindings* bindings, anivora::memory::Allocator& allocator);
}
}
