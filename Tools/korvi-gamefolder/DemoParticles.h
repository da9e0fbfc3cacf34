#pragma once
// The demo's fountain, in the first scene (level0): the game object
// "Fountain" at kDemoFountainPosition with its Transform and a looping
// ParticleSystem written through the class's own stored form: kDemoFountainRate
// particles a second, each living kDemoFountainLifetime seconds at
// kDemoFountainSpeed, and one burst of kDemoFountainBurst at time 0. Its
// count therefore climbs as burst + rate · t until the burst dies, then
// levels at rate · lifetime. Its ParticleSystemRenderer draws the particles
// as camera-facing cyan billboards, soft and round, in the demo's particle
// shader (DemoParticlesSharedAssets), added onto what is behind them.
//
// Beside it, "Chips" at kDemoChipsPosition: a slow looping system of mesh
// particles on the built-in cube mesh, sorted by distance, in pure magenta
// through a flat vertex-colour shader of the same kind.
//
// The objects live as long as the holder (the writer keeps pointers until
// it builds).
#include <cstdint>
#include <vector>
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class ParticleSystem;
class PreloadData;
class SerializedFileWriter;
class MonoScript;
struct FirstSceneScript;

const char* const kDemoFountainName = "Fountain";
// In a clear part of the first camera's view (scripts/run.sh looks for it there).
const Vector3f kDemoFountainPosition(3.2f, 2.3f, 6.0f);
const float kDemoFountainRate = 40.0f;
const float kDemoFountainLifetime = 2.0f;
const float kDemoFountainSpeed = 3.0f;
const int kDemoFountainBurst = 20;
const char* const kDemoParticleShaderName = "Korvi/DemoParticle";
// The fountain's particles: pure cyan.
const uint8_t kDemoFountainColor[4] = { 0, 255, 255, 255 };
enum { kDemoFountainFirstLocalID = 2000 };
// With a script assembly the fountain carries Demo/Scripts/FountainScript.cs,
// which emits ten particles from a template at its start and logs the live
// count from GetParticles once a second (scripts/run.sh checks it).
const char* const kDemoFountainScriptClass = "FountainScript";
enum
{
    kDemoFountainScriptLocalID = 3900,
    kDemoFountainScriptComponentLocalID = 3901
};
const char* const kDemoChipsName = "Chips";
// Mirrored from the fountain, in the upper left of the first camera's view
// (scripts/run.sh looks for it there).
const Vector3f kDemoChipsPosition(-3.2f, 2.3f, 6.0f);
const uint8_t kDemoChipsColor[4] = { 255, 0, 255, 255 };
enum { kDemoChipsFirstLocalID = 2010 };
// Above the middle of the first camera's view: "Sparks", a looping system
// emitting kDemoSparksRate a second and a burst of kDemoSparksBurst at 0 from
// a 25 degree cone, each spark living kDemoSparksLifetime seconds in a random
// colour between two oranges, pulled down by half the gravity; and "Shell",
// emitting from the surface of the built-in sphere mesh in pure green.
// The sparks carry the "ParticleProbe" script (Demo/Scripts/ParticleProbe.cs),
// which logs both counts once a second (scripts/run.sh checks the sparks'
// against the rate, the bursts and the lifetime).
const char* const kDemoSparksName = "Sparks";
const Vector3f kDemoSparksPosition(0.9f, 2.7f, 6.0f);
const float kDemoSparksRate = 20.0f;
const int kDemoSparksBurst = 30;
const float kDemoSparksLifetime = 1.5f;
const uint8_t kDemoSparksColorMin[4] = { 255, 96, 0, 255 };
const uint8_t kDemoSparksColorMax[4] = { 255, 224, 0, 255 };
// Over its life a spark turns from yellow to a fading red, shrinks to
// 1 − kDemoSparksShrink of its start size, is held below kDemoSparksSpeedLimit
// (dampen 0.5) and steps through a 2 × 2 texture sheet; the wind zone "Sparks Wind"
// (at the sparks, facing +x, kDemoWindStrength without pulse) pushes it
// right. The probe adds the sparks' mean x and mean current size to its line
// (scripts/run.sh checks that the mean x grows and the size stays below the
// start size).
const float kDemoSparksShrink = 0.7f;
const float kDemoSparksSpeedLimit = 3.0f;
const char* const kDemoSparksWindName = "Sparks Wind";
const float kDemoWindStrength = 1.5f;
enum { kDemoSparksWindFirstLocalID = 2800 };  // game object, transform, wind zone
const char* const kDemoShellName = "Shell";
const Vector3f kDemoShellPosition(-0.6f, 2.9f, 6.0f);
const uint8_t kDemoShellColor[4] = { 0, 255, 0, 255 };
const char* const kDemoParticleProbeScriptClass = "ParticleProbe";
enum
{
    kDemoSparksFirstLocalID = 2020,  // game object, transform, system, renderer
    kDemoParticleProbeScriptLocalID = 2024,
    kDemoParticleProbeComponentLocalID = 2025,
    kDemoShellFirstLocalID = 2030
};
// In the shared assets.
enum { kDemoParticleShaderLocalID = 1850, kDemoParticleMaterialLocalID = 1851 };
// The chips' flat vertex-colour shader and material (the built-in cube has no
// texture coordinates for the round spot).
const char* const kDemoChipsShaderName = "Korvi/DemoParticleFlat";
enum { kDemoChipsShaderLocalID = 1852, kDemoChipsMaterialLocalID = 1853 };

// The particle shader (GLSL ES 1.00: vertex colour times a round soft spot
// from the quad's UV, premultiplied, blended One OneMinusSrcAlpha) and its material.
class DemoParticlesSharedAssets
{
public:
    DemoParticlesSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoParticlesSharedAssets();
    DemoParticlesSharedAssets(const DemoParticlesSharedAssets&) = delete;
    DemoParticlesSharedAssets& operator=(const DemoParticlesSharedAssets&) = delete;
    Material* GetMaterial() const { return m_Material; }
    Material* GetChipsMaterial() const { return m_ChipsMaterial; }

private:
    Material* m_Material;
    Material* m_ChipsMaterial;
};

// With the 3D bodies, beside the fountain over the ground: "Spray", shooting
// kDemoSprayRate particles a second up from just above the ground in a
// narrow cone, pulled down by the gravity, colliding with the 3D world
// (bounce kDemoSprayBounce, lifetime loss kDemoSprayLifetimeLoss per contact,
// collision messages on) and simulated in world space; each particle that
// dies fires its death sub-emitter "Splash", a burst of small white drops.
// The sphere trigger "SprayKillZone" on one side of the spray's path kills
// the particles that enter it (the trigger module's default). The ground
// carries Demo/Scripts/ParticleHitLogger.cs, which counts the spray's
// "OnParticleCollision" messages and logs them, with the lowest spray
// particle, once a second (scripts/run.sh checks both).
const char* const kDemoSprayName = "Spray";
const char* const kDemoSplashName = "Splash";
const char* const kDemoSprayKillZoneName = "SprayKillZone";
const Vector3f kDemoSprayPosition(3.3f, -1.4f, 6.0f);
const float kDemoSprayRate = 30.0f;
const float kDemoSpraySpeed = 3.5f;
const float kDemoSprayBounce = 0.5f;
const float kDemoSprayLifetimeLoss = 0.2f;
const uint8_t kDemoSprayColor[4] = { 64, 160, 255, 255 };
const uint8_t kDemoSplashColor[4] = { 255, 255, 255, 255 };
const Vector3f kDemoSprayKillZonePosition(3.75f, -0.95f, 6.0f);
const float kDemoSprayKillZoneRadius = 0.2f;
const char* const kDemoParticleHitLoggerScriptClass = "ParticleHitLogger";
enum
{
    kDemoSprayFirstLocalID = 3550,   // game object, transform, system, renderer
    kDemoSplashFirstLocalID = 3560,  // game object, transform, system, renderer
    kDemoSprayKillZoneFirstLocalID = 3570,  // game object, transform, sphere collider
    kDemoParticleHitLoggerScriptLocalID = 3580,
    kDemoParticleHitLoggerComponentLocalID = 3581
};

// Sets a system up as the fountain (also used by tests that build it in code).
void ConfigureDemoFountain(ParticleSystem& system);
void ConfigureDemoChips(ParticleSystem& system);
void ConfigureDemoSparks(ParticleSystem& system);
// The sphere mesh is set by the caller (a reference into the built-in resources).
void ConfigureDemoShell(ParticleSystem& system);
void ConfigureDemoSpray(ParticleSystem& system);
void ConfigureDemoSplash(ParticleSystem& system);

// The spray, its splash and the kill zone; the hit logger goes onto ground
// (with a script assembly).
class DemoParticleCollisionSceneObjects
{
public:
    DemoParticleCollisionSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoParticlesSharedAssets& assets, GameObject& ground,
                                      const FirstSceneScript* script = nullptr);
    ~DemoParticleCollisionSceneObjects();
    DemoParticleCollisionSceneObjects(const DemoParticleCollisionSceneObjects&) = delete;
    DemoParticleCollisionSceneObjects& operator=(const DemoParticleCollisionSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_LoggerScript = nullptr;
};

class DemoParticlesSceneObjects
{
public:
    // With a script assembly the sparks get the particle probe.
    DemoParticlesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoParticlesSharedAssets& assets,
                              const FirstSceneScript* script = nullptr);
    ~DemoParticlesSceneObjects();
    DemoParticlesSceneObjects(const DemoParticlesSceneObjects&) = delete;
    DemoParticlesSceneObjects& operator=(const DemoParticlesSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_ProbeScript = nullptr;
    MonoScript* m_FountainScript = nullptr;
};
