#pragma once
// The animation module's named profiler markers, one definition each. The
// legacy component's and the states' markers measure code in this area;
// the animator's, the avatar builder's and the controller playable's are
// defined here for the code that will measure with them. All are in the
// animation group, except skinning (rendering). The "[Triggers
// RebuildInternalState]" markers that flag a costly rebuild a script asked
// for are warnings, so their samples show in the frame's warnings.
#include "Runtime/Profiler/Profiler.h"

extern const ProfilerInformation gAnimationRebuildInternalStateMarker;
extern const ProfilerInformation gAnimationUpdateMarker;
extern const ProfilerInformation gAnimationSampleMarker;
extern const ProfilerInformation gAnimationDestroyClipMarker;
extern const ProfilerInformation gAnimationAddClipMarker;
extern const ProfilerInformation gAnimationRemoveClipMarker;
extern const ProfilerInformation gAnimationCloneMarker;
extern const ProfilerInformation gAnimationDeactivateMarker;
extern const ProfilerInformation gValidateBoundCurvesMarker;
extern const ProfilerInformation gAddMixingTransformMarker;
extern const ProfilerInformation gRemoveMixingTransformMarker;
extern const ProfilerInformation gModifyAnimationClipMarker;
extern const ProfilerInformation gAvatarBuilderBuildAvatarMarker;
extern const ProfilerInformation gGameObjectSampleAnimationMarker;
extern const ProfilerInformation gMeshSkinningCalculateSkinningMatricesMarker;
extern const ProfilerInformation gAnimatorControllerPlayablePrepareFrameMarker;

// The module's own markers above, in their table order, and the animator's.
enum { kAnimationModuleMarkerCount = 16, kAnimatorMarkerCount = 21 };
extern const ProfilerInformation* const kAnimationModuleMarkers[kAnimationModuleMarkerCount];
extern const ProfilerInformation kAnimatorMarkers[kAnimatorMarkerCount];
// The animator's marker of that name (the first one for an unknown name).
const ProfilerInformation& AnimatorMarker(const char* name);
// The same, looked up once per call site: the passes name markers per
// animator and per step, every frame.
#define KORVI_ANIMATOR_MARKER(name) ([]() -> const ProfilerInformation& { static const ProfilerInformation& m = AnimatorMarker(name); return m; }())
