#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"

namespace KorviEngine
{
namespace Animation
{
    void AnivoraAnimation::RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding)
    {
        KorviEngine::Animation::RegisterIAnimationBinding(classID, customType, binding);
    }
}
}
