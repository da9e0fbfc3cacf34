#pragma once
// An animation set's abstract values attached to one concrete hierarchy,
// the animator's root, and the writers that move evaluated values back
// into the scene. Three records per animator:
//   - the avatar binding constant: the transform that carries each avatar
//     skeleton node (full hierarchy), or the transforms exposed under the
//     root (optimized hierarchy, matched by skeleton node);
//   - the controller binding constant: the layout actually evaluated, the
//     scene's default values, the node map and per-layer root flags;
//   - the generic binding constant: one bound target per transform, float
//     and object-reference value, and the root's own value indices.
//
// Transforms are bound by pointer and bind type and written through the
// transform's own setters without notification: a transform's values live
// in its hierarchy's storage, which moves when the hierarchy grows or is
// reparented, so no address inside it is ever kept. The change
// notifications are delivered afterwards (SetTransformPropertyApplyMainThread).
//
// Lifetime: every bound object gets a destroy callback; when one is
// destroyed, exactly the curves (and skeleton bindings) that target it are
// cleared and the writers skip them. The destroy functions remove the
// callbacks, then free everything on the allocator the records were made on.
// Nothing is logged: an unmatched path or property stays unbound.
//
// Builders, destroy functions, notification calls and the float and
// reference writers: main thread. The transform and human writers write
// without notification and may run in the animator's write job.
#include <cstdint>
#include <vector>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/skeleton/Skeleton.h"

class Transform;
namespace anivora { namespace animation { struct ControllerConstant; } }

namespace anivora
{
namespace animation
{
    struct ControllerBindingConstant
    {
        ValueArrayConstant* m_ValueLayout = nullptr;  // the first N values of the set's layout
        ValueArray* m_DefaultValues = nullptr;        // read from the scene
        SkeletonTQSMap* m_SkeletonTQSMap = nullptr;   // one per avatar skeleton node; null without nodes
        uint8_t* m_LayerRootFlags = nullptr;          // one per controller layer
        const AvatarConstant* m_Avatar = nullptr;
        const ControllerConstant* m_Controller = nullptr;
        const AnimationSet* m_AnimationSet = nullptr;
    };

    // The animator's forward pass names the avatar through its binding constant.
    inline void EvaluateAvatarDX(const ControllerBindingConstant* binding, const AvatarInput* input, AvatarMemory* memory,
                                 AvatarWorkspace* workspace, AvatarOutput* output)
    {
        EvaluateAvatarDX(binding != nullptr ? binding->m_Avatar : nullptr, input, memory, workspace, output);
    }
}
}

namespace KorviEngine
{
namespace Animation
{
    struct BoundTransform
    {
        uint32_t pathHash;
        Transform* transform;
        int32_t skeletonIndex;
    };
    typedef std::vector<BoundTransform> BoundTransformList;

    struct ExposedTransform
    {
        Transform* transform;
        int32_t skeletonIndex;
        int32_t skeletonIndexForUpdateTransform;  // the node whose pose it takes
    };

    struct AvatarBindingConstant
    {
        uint32_t skeletonBindingCount;
        Transform** skeletonBindings;  // per avatar node, null where none drives it
        uint32_t transformChangedMask;
        int32_t rootInstanceID;
        uint32_t exposedTransformCount;
        ExposedTransform* exposedTransforms;
        anivora::skeleton::SkeletonPose* defaultPose;
    };

    struct AnimatorGenericBindingConstant
    {
        uint32_t transformBindingCount;
        BoundCurve* transformBindings;
        uint32_t genericBindingCount;
        BoundCurve* genericBindings;
        uint32_t genericPPtrBindingCount;
        BoundCurve* genericPPtrBindings;
        uint8_t* exposedTransformScaleFlags;
        uint32_t transformChangedMask;
        anivora::animation::ControllerBindingConstant* controllerBindingConstant;
        bool allowConstantClipSamplingOptimization;
        int32_t rootPositionIndex;
        int32_t rootRotationIndex;
        int32_t rootScaleIndex;
        // Per transform curve, the handle its transform had when the writer
        // last looked (null for none), valid while the transform access
        // version still reads transformAccessVersion: the writer then reaches
        // the slots without reading every Transform object. A version of 0
        // always looks them up, so the first write does (and one after the
        // counter wraps round).
        mutable TransformAccess* transformAccesses;
        mutable uint32_t transformAccessVersion;
    };

    // Change-mask bits of the transforms the writers touch.
    enum { kBoundPositionRotationChanged = 3, kBoundScaleChanged = 11 };

    AvatarBindingConstant* CreateAvatarBindingConstant(Transform& root, const anivora::animation::AvatarConstant* avatar,
                                                       anivora::memory::Allocator& allocator);
    AvatarBindingConstant* CreateAvatarBindingConstantOpt(Transform& root, const anivora::animation::AvatarConstant* avatar,
                                                          anivora::memory::Allocator& allocator);
    void DestroyAvatarBindingConstant(AvatarBindingConstant* constant, anivora::memory::Allocator& allocator);

    // avatar and controller may be null; the animator argument is not used.
    AnimatorGenericBindingConstant* CreateAnimatorGenericBindings(const AnimationSetBindings& setBindings, Transform& root,
                                                                  const anivora::animation::AvatarConstant* avatar,
                                                                  const anivora::animation::ControllerConstant* controller,
                                                                  bool allowConstantClipSamplingOptimization,
                                                                  anivora::memory::Allocator& allocator, Object* animator = nullptr);
    AnimatorGenericBindingConstant* CreateAnimatorGenericBindingsOpt(const AnimationSetBindings& setBindings, Transform& root,
                                                                     const anivora::animation::AvatarConstant* avatar,
                                                                     const anivora::animation::ControllerConstant* controller,
                                                                     const AvatarBindingConstant& avatarBinding,
                                                                     bool allowConstantClipSamplingOptimization,
                                                                     anivora::memory::Allocator& allocator, Object* animator = nullptr);
    void DestroyAnimatorGenericBindings(AnimatorGenericBindingConstant* constant, anivora::memory::Allocator& allocator);

    anivora::animation::ControllerBindingConstant* CreateControllerBindingConstant(const anivora::animation::ControllerConstant* controller,
                                                                                   const anivora::animation::AnimationSet* set,
                                                                                   const anivora::ValueArrayConstant* layout, uint32_t valueCount,
                                                                                   const anivora::animation::AvatarConstant* avatar,
                                                                                   anivora::memory::Allocator& allocator);
    void DestroyControllerBindingConstant(anivora::animation::ControllerBindingConstant* constant, anivora::memory::Allocator& allocator);
    // A node map from all transform bindings by skeleton node lookup (tools only).
    anivora::animation::SkeletonTQSMap* CreateAvatarTQSMap(const anivora::animation::AvatarConstant* avatar, const AnimationSetBindings& setBindings,
                                                           anivora::memory::Allocator& allocator);

    // Depth first in child order from transform; crc is the running path
    // register (0xFFFFFFFF at the root).
    void GenerateTransformBindingMapRecursive(Transform& transform, uint32_t crc, BoundTransformList& list,
                                              const anivora::animation::AvatarConstant* avatar, bool bySkeleton);
    int FindTransformBindingIndexByBindingHash(const BoundTransformList& list, uint32_t hash);
    int FindTransformBindingIndexBySkeletonIndex(const BoundTransformList& list, int32_t node);
    int32_t SkeletonFindNodeIndexByNameID(const anivora::animation::AvatarConstant* avatar, uint32_t id);

    void RegisterAvatarBindingObjects(AvatarBindingConstant* constant);
    void UnregisterAvatarBindingObjects(AvatarBindingConstant* constant);
    void UnregisterGenericBindingObjects(AnimatorGenericBindingConstant* constant);
    void AvatarBindingCallback(void* userData, void* sender, int event);
    void InvalidateAvatarBindingObject(AvatarBindingConstant* constant, Object* object);

    // Writers.
    void SetGenericFloatPropertyValues(const AnimatorGenericBindingConstant& constant, const anivora::ValueArray& values);
    void SetGenericPPtrPropertyValues(const AnimatorGenericBindingConstant& constant, const anivora::ValueArray& values);
    void SetGenericTransformPropertyValues(const AnimatorGenericBindingConstant& constant, const anivora::ValueArray& values, const Transform* skip);
    bool HasGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant, bool skipPositionRotation);
    void SetGenericRootTransformPropertyValues(const AnimatorGenericBindingConstant& constant, const anivora::ValueArray& values, Transform& root,
                                               bool skipPositionRotation);
    void GetHumanTransformPropertyValues(const AvatarBindingConstant& avatarBinding, anivora::skeleton::SkeletonPose& pose);
    void SetHumanTransformPropertyValues(const AvatarBindingConstant& avatarBinding, const anivora::skeleton::SkeletonPose& pose, bool skipRoot);
    void SetTransformPropertyApplyMainThread(Transform& root, const AnimatorGenericBindingConstant* constant, const AvatarBindingConstant* avatarBinding);
    void SetFlattenedSkeletonTransformsMainThread(Transform& root, const AvatarBindingConstant* avatarBinding);
}
}
