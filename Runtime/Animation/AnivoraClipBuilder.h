#pragma once
// Builds a clip's run-time muscle clip and binding constant from its
// curves. Each accepted curve goes to the streamed (0), dense (1) or
// constant (2) store; within a store curve values are numbered positions,
// rotations, Euler, scales, generic, object-reference curves, each kind in
// the order added, and the stores follow one another in that order. A
// store's bindings line up with its curves only when the caller adds them
// kind by kind in that order. The builder keeps pointers to the caller's
// curves: they stay alive and unchanged until BuildMuscleClip returns.
#include <cstdint>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationClipBindingConstant.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"

struct AnivoraClipBuilder
{
    enum { kStreamed = 0, kDense = 1, kConstant = 2, kPartCount = 3 };
    struct Curves
    {
        dynamic_array<const AnimationCurveTpl<Vector3f>*> positionCurves{kMemDynamicArray};
        dynamic_array<const AnimationCurveTpl<Vector3f>*> eulerCurves{kMemDynamicArray};
        dynamic_array<const AnimationCurveTpl<Quaternionf>*> rotationCurves{kMemDynamicArray};
        dynamic_array<const AnimationCurveTpl<Vector3f>*> scaleCurves{kMemDynamicArray};
        dynamic_array<const AnimationCurveTpl<float>*> genericCurves{kMemDynamicArray};
        dynamic_array<const dynamic_array<AnimationClip::PPtrKeyframe>*> pptrCurves{kMemDynamicArray};
        uint32_t curveCount = 0;  // curve values
        uint32_t keyCount = 0;    // keys, counted per curve value
        dynamic_array<KorviEngine::Animation::GenericBinding> bindings{kMemDynamicArray};
    };

    AnivoraClipBuilder();

    int32_t muscleIndexArray[anivora::animation::kMuscleCurveCount];
    Curves curves[kPartCount];
    uint32_t totalBindingCount = 0;
    uint32_t totalCurveCount = 0;
    bool buildEmpty = false;
    float startTime;
    float stopTime;
    float sampleRate = 30.0F;
};

// The clip settings handed to the patch and read back from a muscle clip.
struct AnimationClipSettings
{
    PPtr<AnimationClip> additivePoseClip;
    float additivePoseTime = 0.0F;
    float startTime = 0.0F;
    float stopTime = 1.0F;
    float orientationOffsetY = 0.0F;
    float level = 0.0F;
    float cycleOffset = 0.0F;
    bool hasAdditivePose = false;
    bool loopTime = false;
    bool loopBlend = false;
    bool loopBlendOrientation = false;
    bool loopBlendPositionY = false;
    bool loopBlendPositionXZ = false;
    bool keepOriginalOrientation = false;
    bool keepOriginalPositionY = false;
    bool keepOriginalPositionXZ = false;
    bool heightFromFeet = false;
    bool mirror = false;
};

// The add calls return the store taken (0, 1, 2), or -1 for a curve that
// is not accepted (no keys, a range that is not finite) or refused.
int AddPositionCurveToClipBuilder(const AnimationCurveTpl<Vector3f>& curve, const char* path, AnivoraClipBuilder& builder,
                                  bool streamedOnly);
int AddScaleCurveToClipBuilder(const AnimationCurveTpl<Vector3f>& curve, const char* path, AnivoraClipBuilder& builder,
                               bool streamedOnly);
int AddEulerCurveToClipBuilder(const AnimationCurveTpl<Vector3f>& curve, const char* path, AnivoraClipBuilder& builder,
                               bool streamedOnly);
int AddRotationCurveToClipBuilder(const AnimationCurveTpl<Quaternionf>& curve, const char* path, AnivoraClipBuilder& builder,
                                  bool streamedOnly);
// A binding on a Transform is refused with a warning: transforms animate
// through the position, rotation and scale curves.
int AddGenericCurveToClipBuilder(const AnimationCurveTpl<float>& curve, const KorviEngine::Animation::GenericBinding& binding,
                                 AnivoraClipBuilder& builder, bool streamedOnly);
// Always streamed; an empty array or a Transform binding adds nothing.
void AddPPtrCurveToClipBuilder(const dynamic_array<AnimationClip::PPtrKeyframe>& keys,
                               const KorviEngine::Animation::GenericBinding& binding, AnivoraClipBuilder& builder);

// Counts curves and keys and fills the muscle slots; true when there is a
// curve value to build, otherwise buildEmpty.
bool PrepareClipBuilder(AnivoraClipBuilder& builder);
// A new muscle clip in the allocator (null when it could not be made);
// rewrites the binding constant. The builder is left as it was.
anivora::animation::ClipMuscleConstant* BuildMuscleClip(const AnivoraClipBuilder& builder,
                                                         KorviEngine::Animation::AnimationClipBindingConstant& bindings,
                                                         anivora::memory::Allocator& allocator);
// Applies the settings and computes the derived data (the human deltas
// and average speed only with human data).
void PatchMuscleClipWithInfo(const AnimationClipSettings& settings, bool hasHumanData,
                             anivora::animation::ClipMuscleConstant& muscleClip);
// The same, then, when the settings name an additive reference clip with a
// muscle clip, the reference pose of clip (whose muscle clip this is) from
// that clip at the settings' time, allocated in allocator.
void PatchMuscleClipWithInfo(const AnimationClipSettings& settings, bool hasHumanData, anivora::animation::ClipMuscleConstant& muscleClip,
                             const AnimationClip& clip, anivora::memory::Allocator& allocator);
namespace KorviEngine { namespace Animation { struct AnimationSetBindings; } }
// The target's reference pose (one value per curve, zero where the
// reference does not animate the same value): the reference clip sampled at
// time, through the set bindings of the two clips (target first).
void InitClipMuscleAdditivePose(anivora::animation::ClipMuscleConstant& target, const anivora::animation::ClipMuscleConstant& reference,
                                const KorviEngine::Animation::AnimationSetBindings& bindings, float time, anivora::memory::Allocator& allocator);
// The times, offsets and flags of the muscle clip; the additive pose
// fields are left as they were.
void CstToAnimationClipSettings(const anivora::animation::ClipMuscleConstant& muscleClip, AnimationClipSettings& settings);

// q and -q are one rotation.
bool CompareApproximately(const Quaternionf& a, const Quaternionf& b, float epsilon);
