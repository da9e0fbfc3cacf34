/*
 * Declares the markers that particle code passes to the profiler, and the enum that indexes the
 * table of module markers. The enum and the table are kept in step by hand, so a change to one
 * needs the same change to the other.
 */
#pragma once
// The profiler markers of the particle subsystem, one static each.
#include "Runtime/Profiler/Profiler.h"

extern const ProfilerInformation gParticleSystemUpdateMarker;
extern const ProfilerInformation gParticleSystemPrewarmMarker;
extern const ProfilerInformation gParticleSystemUpdate2Marker;
extern const ProfilerInformation gParticleSystemEndUpdateAllMarker;
extern const ProfilerInformation gParticleSystemUpdateJobMarker;
extern const ProfilerInformation gParticleSystemScheduleGeometryJobsMarker;
extern const ProfilerInformation gParticleSystemGeometryJobMarker;
extern const ProfilerInformation gParticleSystemSortMarker;
extern const ProfilerInformation gParticleSystemDrawMeshesMarker;
extern const ProfilerInformation gParticleSystemDrawMarker;
extern const ProfilerInformation gParticleUpdateMarker;
extern const ProfilerInformation gParticleRendererRenderMarker;
extern const ProfilerInformation gParticleRendererDrawMarker;

// One per module update, in the modules' order of this table.
enum ParticleModuleMarker
{
    kClampVelocityModuleMarker, kColorOverLifetimeModuleMarker, kColorByVelocityModuleMarker, kForceModuleMarker,
    kExternalForcesModuleMarker, kInheritVelocityModuleMarker, kRotationOverLifetimeModuleMarker, kRotationByVelocityModuleMarker,
    kShapeModuleMarker, kCollisionModuleMarker, kSizeOverLifetimeModuleMarker, kSizeOverVelocityModuleMarker, kTriggerModuleMarker,
    // The count must stay last: the names before it run from 0 to 14, so its value 15 is the size
    // of the table. A new module goes before it, at the same position as its table entry.
    kTextureSheetModuleMarker, kVelocityOverLifetimeModuleMarker, kParticleModuleMarkerCount
};
extern const ProfilerInformation gParticleModuleMarkers[kParticleModuleMarkerCount];
