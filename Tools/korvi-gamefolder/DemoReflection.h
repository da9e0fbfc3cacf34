#pragma once
// The demo's reflection (korvi-gamefolder --reflection): a realtime
// reflection probe whose box holds the cube, and a mirror-like sphere that
// samples the probe's cube map.
//
// The shared assets get the Shader "Korvi/DemoReflective" (one
// "ForwardBase" pass: the camera's view direction reflected about the
// sphere's outward normal, its object-space position, in world space,
// read from the probe's cube map korvi_SpecCube0 at level 0, opaque) and
// the Material "DemoReflective" on it; the Shader "Korvi/DemoTwoColorSky"
// (background queue, no culling, no depth writes: kDemoReflectionSkyUpper
// for directions above the horizon, kDemoReflectionSkyLower below) and the
// Material "DemoTwoColorSky" on it. Both shaders have GLSL ES 1.00 and 3.00
// programs, so they also draw at the ES 3 level.
//
// The scene gets the game object "ReflectiveSphere" (Transform at
// kDemoReflectiveSpherePosition, scaled by kDemoReflectiveSphereScale, a
// MeshFilter naming the built-in "New-Sphere.fbx" and a MeshRenderer with
// "DemoReflective") and the game object "ReflectionProbe" at the sphere's
// centre, whose probe is realtime, refreshes every frame one face per frame
// (time slicing 1), 128 pixels, without HDR, clears with the sky, and whose
// box (kDemoReflectionProbeBoxSize, offset so it is centred on the cube)
// holds the sphere and the cube. The scene's render settings name
// "DemoTwoColorSky" as the skybox unless they name one already, so the
// probe sees the two-colour sky while the camera keeps its own clear.
//
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include <string>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Tools/BuildWriter/ShaderWriter.h"

class GameObject;
class Material;
class PreloadData;
class RenderSettings;
class SerializedFileWriter;

const char* const kDemoReflectiveShaderName = "Korvi/DemoReflective";
const char* const kDemoReflectiveMaterialName = "DemoReflective";
const char* const kDemoTwoColorSkyShaderName = "Korvi/DemoTwoColorSky";
const char* const kDemoTwoColorSkyMaterialName = "DemoTwoColorSky";
const char* const kDemoReflectiveSphereName = "ReflectiveSphere";
const char* const kDemoReflectionProbeName = "ReflectionProbe";
// Local identifiers in the shared assets and in the scene.
enum
{
    kDemoReflectiveShaderLocalID = 170,
    kDemoReflectiveMaterialLocalID = 171,
    kDemoTwoColorSkyShaderLocalID = 172,
    kDemoTwoColorSkyMaterialLocalID = 173,
    kDemoReflectiveSphereGameObjectLocalID = 170,
    kDemoReflectiveSphereTransformLocalID = 171,
    kDemoReflectiveSphereMeshFilterLocalID = 172,
    kDemoReflectiveSphereMeshRendererLocalID = 173,
    kDemoReflectionProbeGameObjectLocalID = 174,
    kDemoReflectionProbeTransformLocalID = 175,
    kDemoReflectionProbeComponentLocalID = 176
};
// Steps of 0.2: exact in 8 bits.
const ColorRGBAf kDemoReflectionSkyUpper(0.2f, 0.6f, 1.0f, 1.0f);
const ColorRGBAf kDemoReflectionSkyLower(0.6f, 0.4f, 0.2f, 1.0f);
const Vector3f kDemoReflectiveSpherePosition(1.0f, 1.7f, 6.5f);
const float kDemoReflectiveSphereScale = 1.3f;
const Vector3f kDemoReflectionProbeBoxSize(6.0f, 6.0f, 6.0f);
const int kDemoReflectionProbeResolution = 128;

// The two shaders' stored forms (also drawn by the probe tests on Mesa).
ShaderStoredForm MakeDemoReflectiveShaderForm();
ShaderStoredForm MakeDemoTwoColorSkyShaderForm();

class DemoReflectionSharedAssets
{
public:
    DemoReflectionSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoReflectionSharedAssets();
    DemoReflectionSharedAssets(const DemoReflectionSharedAssets&) = delete;
    DemoReflectionSharedAssets& operator=(const DemoReflectionSharedAssets&) = delete;

    Material* GetReflectiveMaterial() const { return m_Reflective; }
    Material* GetSkyMaterial() const { return m_Sky; }

private:
    Material* m_Reflective;
    Material* m_Sky;
};

class DemoReflectionSceneObjects
{
public:
    // sharedFileIndex: the scene writer's external index of the shared assets.
    DemoReflectionSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoReflectionSharedAssets& assets,
                               RenderSettings& renderSettings);
    ~DemoReflectionSceneObjects();
    DemoReflectionSceneObjects(const DemoReflectionSceneObjects&) = delete;
    DemoReflectionSceneObjects& operator=(const DemoReflectionSceneObjects&) = delete;

private:
    GameObject* m_Sphere;
    GameObject* m_Probe;
};
