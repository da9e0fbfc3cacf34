#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Camera/SceneNode.h"

float CalculateLODFade(const LODDataArray* arrays, const SceneNode& node)
{
    if (arrays == nullptr || node.lodIndexMask == 0)
        return LODGroupManagerConstants::kLODFadeDisabled;
    const LODDataArray& array = arrays[node.lodDataIndex];
    if (array.lodFade == nullptr || node.lodGroupIndex >= array.count)
        return LODGroupManagerConstants::kLODFadeDisabled;
    return array.lodFade[node.lodGroupIndex];
}
