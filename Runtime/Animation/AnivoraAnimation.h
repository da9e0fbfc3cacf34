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
        void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding) override;
    };
}
}

// The skinning-matrix job of skinned renderers over optimized skeletons
// (gCalculateAnimatorSkinMatricesFunc while the module runs).
void DoCalculateAnimatorSkinMatrices(void* task);
