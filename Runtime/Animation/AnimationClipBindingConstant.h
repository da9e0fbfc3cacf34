#pragma once
// Which property each curve group of a clip's muscle clip drives, in clip
// curve order, and the objects that the integer values of object-reference
// curves index.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Interfaces/IAnimation.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace KorviEngine { namespace Animation
{
    struct AnimationClipBindingConstant
    {
        DECLARE_SERIALIZE(AnimationClipBindingConstant)
        dynamic_array<GenericBinding> genericBindings{kMemAnimation};
        dynamic_array<PPtr<Object> > pptrCurveMapping{kMemAnimation};
    };

    template<class TransferFunction>
    void AnimationClipBindingConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(genericBindings, "genericBindings");
        transfer.Transfer(pptrCurveMapping, "pptrCurveMapping");
    }
}}

template<>
struct SerializeTraits<KorviEngine::Animation::GenericBinding> : SerializeTraits<KorviEngine::Animation::GenericBinding, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = 24 };
    static bool MightContainPPtr() { return true; }
};
