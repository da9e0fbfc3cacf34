#pragma once
// The demo's ambient-lit cube (korvi-gamefolder --ambient-cube): a cube lit
// by nothing but the scene's ambient probe, baked from the scene's sky.
//
// The shared assets get the Shader "Korvi/DemoOneColorSky" (background
// queue, no culling, no depth writes, kDemoAmbientSkyColor in every
// direction, GLSL ES 1.00 and 3.00 programs) with the Material
// "DemoOneColorSky" on it, the Mesh "DemoAmbientCube" (the demo cube's 24
// vertices, white, with one flat normal per face) and the Shader
// "Korvi/DemoAmbientLit" (one "ForwardBase" pass of GLSL ES 1.00 for both
// device levels: the probe's light in the direction of the surface's world
// normal, from korvi_SHAr..korvi_SHC, bands 0 to 2, at least 0, opaque)
// with the Material "DemoAmbientLit".
//
// The scene gets the game object "AmbientCube" (Transform at
// kDemoAmbientCubePosition, scaled by kDemoAmbientCubeScale, unturned; a
// MeshFilter with "DemoAmbientCube" and a MeshRenderer with "DemoAmbientLit"
// that uses no light probes, so the forward loop hands it the ambient
// probe). The render settings take ambient mode 0 (from the sky): when they
// name no sky yet they name "DemoOneColorSky", and their stored ambient
// probe is that sky baked through the engine's projection of the six cube
// faces, as a build stores the probe baked from its sky. A sky named
// already (the reflection demo's two-colour one) is baked the same way from
// the radiance the caller gives for it.
//
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include <functional>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class Mesh;
class PreloadData;
class RenderSettings;
class SerializedFileWriter;

const char* const kDemoOneColorSkyShaderName = "Korvi/DemoOneColorSky";
const char* const kDemoOneColorSkyMaterialName = "DemoOneColorSky";
const char* const kDemoAmbientCubeMeshName = "DemoAmbientCube";
const char* const kDemoAmbientLitShaderName = "Korvi/DemoAmbientLit";
const char* const kDemoAmbientLitMaterialName = "DemoAmbientLit";
const char* const kDemoAmbientCubeName = "AmbientCube";
// Local identifiers in the shared assets and in the scene.
enum
{
    kDemoOneColorSkyShaderLocalID = 195,
    kDemoOneColorSkyMaterialLocalID = 196,
    kDemoAmbientCubeMeshLocalID = 197,
    kDemoAmbientLitShaderLocalID = 198,
    kDemoAmbientLitMaterialLocalID = 199,
    kDemoAmbientCubeGameObjectLocalID = 195,
    kDemoAmbientCubeTransformLocalID = 196,
    kDemoAmbientCubeMeshFilterLocalID = 197,
    kDemoAmbientCubeMeshRendererLocalID = 198
};
// Steps of 0.2: exact in 8 bits.
const ColorRGBAf kDemoAmbientSkyColor(0.8f, 0.6f, 0.4f, 1.0f);
// Below the lightmapped quad (DemoLightmaps.h), clear of the other objects.
const Vector3f kDemoAmbientCubePosition(-6.2f, -0.8f, 8.0f);
const float kDemoAmbientCubeScale = 0.8f;

// A sky's colour in a direction (unit length), as stored (gamma).
typedef std::function<ColorRGBAf(const Vector3f&)> DemoSkyRadiance;

// The probe the run-time baker makes of a sky: its six 128 x 128 faces
// projected through AmbientProbeBaker::AddFace from the 8-bit colours
// turned linear.
SphericalHarmonicsL2 BakeDemoSkyProbe(const DemoSkyRadiance& radiance);

class DemoAmbientSharedAssets
{
public:
    DemoAmbientSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoAmbientSharedAssets();
    DemoAmbientSharedAssets(const DemoAmbientSharedAssets&) = delete;
    DemoAmbientSharedAssets& operator=(const DemoAmbientSharedAssets&) = delete;

    Material* GetSkyMaterial() const { return m_Sky; }
    Mesh* GetMesh() const { return m_Mesh; }
    Material* GetMaterial() const { return m_Material; }

private:
    Material* m_Sky;
    Mesh* m_Mesh;
    Material* m_Material;
};

class DemoAmbientSceneObjects
{
public:
    // namedSky: the radiance of the sky the render settings already name
    // (null when they name none, or when it is unknown: the ambient stays
    // as the settings have it then).
    DemoAmbientSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoAmbientSharedAssets& assets, RenderSettings& renderSettings,
                            const DemoSkyRadiance* namedSky);
    ~DemoAmbientSceneObjects();
    DemoAmbientSceneObjects(const DemoAmbientSceneObjects&) = delete;
    DemoAmbientSceneObjects& operator=(const DemoAmbientSceneObjects&) = delete;

private:
    GameObject* m_Cube;
};
