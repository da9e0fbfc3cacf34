/*
 * Defines the animation profiler markers and two tables over them. The module's markers are
 * separate objects that their table points to, while the animator's exist only inside their own
 * table and are found by name through AnimatorMarker. Table order and the counts in the header
 * have to be kept in step with the definitions.
 */
#include "Runtime/Animation/AnimationMarkers.h"
#include <cstring>

namespace
{
    const bool kTriggersRebuild = true;
}

// A const object at namespace scope is private to its source file by default; the extern
// declarations in the included header are what make these visible elsewhere.
const ProfilerInformation gAnimationRebuildInternalStateMarker("Animation.RebuildInternalState", kGroupAnimation);
const ProfilerInformation gAnimationUpdateMarker("Animation.Update", kGroupAnimation);
const ProfilerInformation gAnimationSampleMarker("Animation.Sample", kGroupAnimation);
// The third argument marks the sample as a warning. It is given to five markers: destroying,
// adding, removing and cloning clips, and deactivating.
const ProfilerInformation gAnimationDestroyClipMarker("Animation.DestroyAnimationClip [Triggers RebuildInternalState]", kGroupAnimation, kTriggersRebuild);
const ProfilerInformation gAnimationAddClipMarker("Animation.AddClip [Triggers RebuildInternalState]", kGroupAnimation, kTriggersRebuild);
const ProfilerInformation gAnimationRemoveClipMarker("Animation.RemoveClip [Triggers RebuildInternalState]", kGroupAnimation, kTriggersRebuild);
const ProfilerInformation gAnimationCloneMarker("Animation.Clone [Triggers RebuildInternalState]", kGroupAnimation, kTriggersRebuild);
const ProfilerInformation gAnimationDeactivateMarker("Animation.Deactivate [Triggers RebuildInternalState]", kGroupAnimation, kTriggersRebuild);
const ProfilerInformation gValidateBoundCurvesMarker("ValidateBoundCurves", kGroupAnimation);
// This and the next two carry the rebuild text in their names but not the flag, so they count as
// ordinary samples. The name alone does not make a warning.
const ProfilerInformation gAddMixingTransformMarker("Animation.AddMixingTransform [Triggers RebuildInternalState]", kGroupAnimation);
const ProfilerInformation gRemoveMixingTransformMarker("Animation.RemoveMixingTransform [Triggers RebuildInternalState]", kGroupAnimation);
const ProfilerInformation gModifyAnimationClipMarker("Animation.ModifyAnimationClip [Triggers RebuildInternalState]", kGroupAnimation);
const ProfilerInformation gAvatarBuilderBuildAvatarMarker("AvatarBuilder.BuildAvatar", kGroupAnimation);
const ProfilerInformation gGameObjectSampleAnimationMarker("GameObject.SampleAnimation", kGroupAnimation);
const ProfilerInformation gMeshSkinningCalculateSkinningMatricesMarker("MeshSkinning.CalculateSkinningMatrices", kGroupRendering);
const ProfilerInformation gAnimatorControllerPlayablePrepareFrameMarker("AnimatorControllerPlayable.PrepareFrame", kGroupAnimation);

// Holds addresses, so it does not depend on the markers having been constructed first. An entry
// too many does not compile, but one too few leaves a null pointer at the end, which code walking
// the table would follow.
const ProfilerInformation* const kAnimationModuleMarkers[kAnimationModuleMarkerCount] = {
    &gAnimationRebuildInternalStateMarker, &gAnimationUpdateMarker, &gAnimationSampleMarker, &gAnimationDestroyClipMarker,
    &gAnimationAddClipMarker, &gAnimationRemoveClipMarker, &gAnimationCloneMarker, &gAnimationDeactivateMarker,
    &gValidateBoundCurvesMarker, &gAddMixingTransformMarker, &gRemoveMixingTransformMarker, &gModifyAnimationClipMarker,
    &gAvatarBuilderBuildAvatarMarker, &gGameObjectSampleAnimationMarker, &gMeshSkinningCalculateSkinningMatricesMarker,
    &gAnimatorControllerPlayablePrepareFrameMarker,
};

// The first entry doubles as the answer for unknown names, so moving it changes that fallback.
const ProfilerInformation kAnimatorMarkers[kAnimatorMarkerCount] = {
    {"Animators.Update", kGroupAnimation}, {"Animators.ApplyOnAnimatorMove", kGroupAnimation},
    {"Animators.FireAnimationEventsAndBehaviours", kGroupAnimation}, {"Animators.DirtySceneObjects", kGroupAnimation},
    {"Animators.PrepareFirstPass", kGroupAnimation}, {"Animators.PrepareSecondPass", kGroupAnimation},
    {"Animators.ProcessAnimationsJob", kGroupAnimation}, {"Animators.RetargeterJob", kGroupAnimation},
    {"Animators.IKJob", kGroupAnimation}, {"Animators.WriteJob", kGroupAnimation},
    {"Animator.Initialize", kGroupAnimation}, {"Animator.SetupAvatarDataSet", kGroupAnimation},
    {"Animator.SetupControllerDataSet", kGroupAnimation}, {"Animator.ProcessAnimations", kGroupAnimation},
    {"Animator.EvaluateRetargeter", kGroupAnimation}, {"Animator.EvaluateIK", kGroupAnimation},
    {"Animator.WriteAnimatedValues", kGroupAnimation}, {"Animator.FireAnimationEvents", kGroupAnimation},
    {"Animator.FireStateMachineBehaviours", kGroupAnimation}, {"Animator.ApplyBuiltinRootMotion", kGroupAnimation},
    {"Animator.ApplyOnAnimatorMove", kGroupAnimation},
};

// Compares whole names, case included, one after the other; the name must not be null.
// "Animator.Update" is not in the table, for example, so it yields the first entry,
// "Animators.Update". A mistyped name therefore shows up as time under that marker and not as an
// error.
const ProfilerInformation& AnimatorMarker(const char* name)
{
    for (const ProfilerInformation& m : kAnimatorMarkers)
        if (std::strcmp(m.name, name) == 0)
            return m;
    return kAnimatorMarkers[0];
}
