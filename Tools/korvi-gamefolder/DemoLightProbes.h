#pragma once
// The demo's light probes (korvi-gamefolder --light-probes): a LightProbes
// asset of eight probes at the corners of a box around the scene, which the
// scene's lightmap settings name, and a sphere lit by them alone.
//
// The shared assets get the LightProbes "DemoLightProbes" (probe i at
// kDemoLightProbesCenter + kDemoLightProbesHalfSize × (±1, ±1, ±1), cut into
// six cells with their twelve outer cells, baked with GetDemoLightProbeSH),
// the Shader "Korvi/DemoProbeLit" (one "ForwardBase" pass of GLSL ES 1.00
// for both device levels: the probe's light in the direction of the
// surface's outward normal, from korvi_SHAr..korvi_SHC, bands 0 to 2,
// clamped at 0, opaque) and the Material "DemoProbeLit" on it.
//
// The scene gets the game object "ProbeSphere" (Transform at
// kDemoProbeSpherePosition, scaled by kDemoProbeSphereScale, a MeshFilter
// naming the built-in "New-Sphere.fbx" and a MeshRenderer with
// "DemoProbeLit" that blends light probes), and the scene's lightmap
// settings name "DemoLightProbes", so the forward loop interpolates the
// probes at the sphere's centre and hands them to its pass.
//
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class LightProbes;
class LightmapSettings;
class Material;
class PreloadData;
class SerializedFileWriter;

const char* const kDemoLightProbesName = "DemoLightProbes";
const char* const kDemoProbeLitShaderName = "Korvi/DemoProbeLit";
const char* const kDemoProbeLitMaterialName = "DemoProbeLit";
const char* const kDemoProbeSphereName = "ProbeSphere";
// Local identifiers in the shared assets and in the scene.
enum
{
    kDemoLightProbesLocalID = 180,
    kDemoProbeLitShaderLocalID = 181,
    kDemoProbeLitMaterialLocalID = 182,
    kDemoProbeSphereGameObjectLocalID = 180,
    kDemoProbeSphereTransformLocalID = 181,
    kDemoProbeSphereMeshFilterLocalID = 182,
    kDemoProbeSphereMeshRendererLocalID = 183
};
const Vector3f kDemoLightProbesCenter(0.0f, 0.5f, 6.0f);
const Vector3f kDemoLightProbesHalfSize(5.0f, 3.0f, 4.0f);
const Vector3f kDemoProbeSpherePosition(3.4f, -0.3f, 5.5f);
const float kDemoProbeSphereScale = 0.9f;

// The baked light of a probe at position: a warm light on the box's right
// side fading to a cool one on its left, brighter from above. Linear in the
// position, so the cell interpolation gives this light anywhere inside the box.
SphericalHarmonicsL2 GetDemoLightProbeSH(const Vector3f& position);

class DemoLightProbesSharedAssets
{
public:
    DemoLightProbesSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoLightProbesSharedAssets();
    DemoLightProbesSharedAssets(const DemoLightProbesSharedAssets&) = delete;
    DemoLightProbesSharedAssets& operator=(const DemoLightProbesSharedAssets&) = delete;

    LightProbes* GetLightProbes() const { return m_Probes; }
    Material* GetMaterial() const { return m_Material; }

private:
    LightProbes* m_Probes;
    Material* m_Material;
};

class DemoLightProbesSceneObjects
{
public:
    // sharedFileIndex: the scene writer's external index of the shared assets.
    DemoLightProbesSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoLightProbesSharedAssets& assets,
                                LightmapSettings& lightmapSettings);
    ~DemoLightProbesSceneObjects();
    DemoLightProbesSceneObjects(const DemoLightProbesSceneObjects&) = delete;
    DemoLightProbesSceneObjects& operator=(const DemoLightProbesSceneObjects&) = delete;

private:
    GameObject* m_Sphere;
};
