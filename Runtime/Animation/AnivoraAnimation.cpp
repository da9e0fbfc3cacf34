#include "Runtime/Animation/AnivoraAnimation.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Utilities/LogAssert.h"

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

void DoCalculateAnimatorSkinMatrices(void* data)
{
    PROFILER_AUTO(gMeshSkinningCalculateSkinningMatricesMarker, nullptr);
    CalculateSkinMatricesTask* task = static_cast<CalculateSkinMatricesTask*>(data);
    if (task == nullptr)
        return;
    // No animator in this player keeps a pose of an optimized skeleton yet:
    // the renderer gets rest matrices and one line saying why.
    ErrorString("no animated pose. thread failure.");
    for (int i = 0; i < task->boneCount; i++)
        task->outPoses[i].SetIdentity();
    if (task->bindPoseOwner != nullptr)
        task->bindPoseOwner->Release();
    KORVI_DELETE(task, kMemTempJobAlloc);
}
