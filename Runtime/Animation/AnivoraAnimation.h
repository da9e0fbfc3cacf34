#pragma once
// The animation module's side of the animation interface (IAnimation.h):
// custom bindings that other areas register land in the binding cache. The
// module's initialisation installs one instance with SetIAnimation.
#include "Runtime/Interfaces/IAnimation.h"

namespace KorviEngine
{
namespace Animation
{
    class AnivoraAnimation : public IAnimation
    {
    public:
        // Needs the binding cache to be started (it starts with the runtime).
        bool PathHashesToIndices(Korvi::Component& animator, const uint32_t* pathHashes, int count, uint16_t* outIndices) override;
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override;
        JobFence* GetReadWriteGlobalSpaceSkeletonPoseFence(Korvi::Component& animator) override;
    };
}
}

// The skinning-matrix job of skinned renderers over optimized skeletons
// (gCalculateAnimatorSkinMatricesFunc while the module runs).
void DoCalculateAnimatorSkinMatrices(void* task);
