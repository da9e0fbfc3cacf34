/*
 * Gives the particle code's profiler markers their one definition, each a profiler name and the
 * group its time is counted under. The single markers are used by name, while the module markers
 * sit in a table read by the index that ParticleModuleMarker gives.
 */
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"

// A const at namespace scope is private to its file by default in C++. The extern declarations in
// the included header are what make these visible elsewhere, so a new marker needs its declaration
// there too.
const ProfilerInformation gParticleSystemUpdateMarker("ParticleSystem.Update", kGroupParticles);
const ProfilerInformation gParticleSystemPrewarmMarker("ParticleSystem.Prewarm", kGroupParticles);
const ProfilerInformation gParticleSystemUpdate2Marker("ParticleSystem.Update2", kGroupParticles);
const ProfilerInformation gParticleSystemEndUpdateAllMarker("ParticleSystem.EndUpdateAll", kGroupParticles);
const ProfilerInformation gParticleSystemUpdateJobMarker("ParticleSystem.UpdateJob", kGroupParticles);
const ProfilerInformation gParticleSystemScheduleGeometryJobsMarker("ParticleSystem.ScheduleGeometryJobs", kGroupParticles);
const ProfilerInformation gParticleSystemGeometryJobMarker("ParticleSystem.GeometryJob", kGroupParticles);
const ProfilerInformation gParticleSystemSortMarker("ParticleSystem.Sort", kGroupParticles);
// The draw markers count under rendering, not under particles, unlike the update and job markers
// around them.
const ProfilerInformation gParticleSystemDrawMeshesMarker("ParticleSystem.DrawMeshes", kGroupRendering);
const ProfilerInformation gParticleSystemDrawMarker("ParticleSystem.Draw", kGroupRendering);
const ProfilerInformation gParticleUpdateMarker("Particle.Update", kGroupParticles);
const ProfilerInformation gParticleRendererRenderMarker("ParticleRenderer.Render", kGroupParticles);
const ProfilerInformation gParticleRendererDrawMarker("ParticleRenderer.Draw", kGroupRendering);

// The entries must stand in the order of ParticleModuleMarker: index 9 is kCollisionModuleMarker
// and finds the collision name. Two swapped entries would still compile and record each module's
// time under the other's name.
const ProfilerInformation gParticleModuleMarkers[kParticleModuleMarkerCount] = {
    ProfilerInformation("ParticleSystem.ClampVelocityModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.ColorOverLifetimeModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.ColorByVelocityModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.ForceModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.ExternalForcesModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.InheritVelocityModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.RotationOverLifetimeModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.RotationByVelocityModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.ShapeModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.CollisionModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.SizeOverLifetimeModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.SizeOverVelocityModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.TriggerModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.TextureSheetModule", kGroupParticles),
    ProfilerInformation("ParticleSystem.VelocityOverLifetimeModule", kGroupParticles),
};
