#pragma once
// The demo's legacy particles, in the first scene (level0):
//
// "Embers" at kDemoEmbersPosition, left of the cube: an ellipsoid emitter
// (kDemoEmbersRate a second, each living kDemoEmbersMinEnergy to
// kDemoEmbersMaxEnergy seconds), a particle animator (five warm colours, the
// particles growing and pushed upwards) and a particle renderer drawing
// billboards on a 2 x 2 sheet of the demo texture (DemoTextures.h), so each
// ember shows one quadrant's colour per quarter of its life, through the
// shader "Korvi/DemoLegacyParticle" (texture times vertex colour, blended
// over what is behind).
//
// "Hail" at kDemoHailPosition, above the ground plane of the 3D bodies
// (DemoBodies.h): an ellipsoid emitter throwing particles down, an animator
// with gravity, a world particle collider (bounce kDemoHailBounce, a kill
// velocity, collision messages on) and a renderer of white billboards. It
// carries the "LegacyParticleProbe" script
// (Demo/Scripts/LegacyParticleProbe.cs), which counts its
// "OnParticleCollision" messages and logs, once a second,
// "LegacyParticleProbe: time %s, embers %d, hail hits %d" (scripts/run.sh
// checks the embers' count against rate x mean energy and that hail hit).
//
// The objects live as long as the holder (the writer keeps pointers until
// it builds).
#include <vector>
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class MonoScript;
class PreloadData;
class SerializedFileWriter;
class Texture2D;
struct FirstSceneScript;

const char* const kDemoEmbersName = "Embers";
const Vector3f kDemoEmbersPosition(-1.7f, -0.6f, 5.0f);
const float kDemoEmbersRate = 40.0f;
const float kDemoEmbersMinEnergy = 1.0f;
const float kDemoEmbersMaxEnergy = 2.0f;
const char* const kDemoHailName = "Hail";
const Vector3f kDemoHailPosition(-2.2f, 0.5f, 7.5f);
const float kDemoHailBounce = 0.5f;
const char* const kDemoLegacyParticleProbeScriptClass = "LegacyParticleProbe";
const char* const kDemoLegacyParticleShaderName = "Korvi/DemoLegacyParticle";
// Scene identifiers.
enum
{
    kDemoEmbersFirstLocalID = 2900,   // game object and its four components
    kDemoHailFirstLocalID = 2910,     // game object and its five components
    kDemoLegacyParticleProbeScriptLocalID = 2920,
    kDemoLegacyParticleProbeComponentLocalID = 2921
};
// In the shared assets.
enum { kDemoLegacyParticleShaderLocalID = 2990, kDemoLegacyParticleMaterialLocalID = 2991 };

// The shader and its material on the demo texture.
class DemoLegacyParticlesSharedAssets
{
public:
    DemoLegacyParticlesSharedAssets(SerializedFileWriter& shared, PreloadData& preload, Texture2D* demoTexture);
    ~DemoLegacyParticlesSharedAssets();
    DemoLegacyParticlesSharedAssets(const DemoLegacyParticlesSharedAssets&) = delete;
    DemoLegacyParticlesSharedAssets& operator=(const DemoLegacyParticlesSharedAssets&) = delete;
    Material* GetMaterial() const { return m_Material; }

private:
    Material* m_Material;
};

class DemoLegacyParticlesSceneObjects
{
public:
    DemoLegacyParticlesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoLegacyParticlesSharedAssets& assets,
                                    const FirstSceneScript& script);
    ~DemoLegacyParticlesSceneObjects();
    DemoLegacyParticlesSceneObjects(const DemoLegacyParticlesSceneObjects&) = delete;
    DemoLegacyParticlesSceneObjects& operator=(const DemoLegacyParticlesSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_ProbeScript = nullptr;
};
