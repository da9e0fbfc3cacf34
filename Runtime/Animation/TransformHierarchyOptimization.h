#pragma once
// Removing the bone transforms of an animated character that nothing else
// needs, and rebuilding them. Optimised, the Animator keeps the pose only
// in its avatar skeleton and only the exposed transforms remain, directly
// under the avatar root; deoptimised, the bones come back from the avatar's
// skeleton paths and default pose. Each operation does nothing unless its
// preconditions hold, and none reports an error. Main thread.
#include <vector>
#include "Runtime/Containers/KorviStr.h"

class GameObject;
struct HumanDescription;

// Destroys every transform under gameObject (inactive ones too) that carries
// nothing but itself, unless the description names it, a kept path
// (relative to gameObject) finds it, it is a skinned renderer's bone
// (keepSkinnedBones) or it is an ancestor of one kept. description may be null.
void RemoveUnnecessaryTransforms(GameObject& gameObject, const HumanDescription* description, const std::vector<KorviStr>& keptPaths,
                                 bool keepSkinnedBones);

// exposedTransformPaths: transforms to keep (their last path component
// names them once flattened under the avatar root).
void OptimizeTransformHierarchy(GameObject& gameObject, const std::vector<KorviStr>& exposedTransformPaths);
void DeoptimizeTransformHierarchy(GameObject& gameObject);
