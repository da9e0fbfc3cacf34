#pragma once
// The demo's cube: what the first scene shows in front of its camera, and
// what the rendering tests compare against an image they compute themselves.
//
// The shared assets (sharedassets0.assets) get the cube's Mesh "DemoCube"
// (24 vertices with positions and colours, one flat colour per face,
// 36 indices, wound clockwise as seen from outside, as the engine's front
// faces are), the Shader "Korvi/DemoVertexColor" (one sub-shader, one pass
// of light mode "Always", culling back faces; a GLSL ES 1.00 program
// writing the vertex colour times _Color) and the Material "DemoCube" on it
// with its _Color. All three are listed by the scene's preload data.
//
// The scene (level0) gets the game object "Cube" with its Transform (at
// kDemoCubePosition, turned by kDemoCubeEulerDegrees), MeshFilter and
// MeshRenderer, referring to the shared assets' mesh and material. With a
// game assembly the cube also carries the CubeVisibility script
// (Demo/Scripts), which logs the cube's "OnBecameVisible" and
// "OnBecameInvisible" messages and tints the cube's own copy of its material
// with kDemoCubeScriptTint.
//
// With the sky, the shared assets also get the Shader "Korvi/DemoSky" (one
// sub-shader of the background queue, one pass, no culling, no depth
// writes, writing kDemoSkyColor) and the Material "DemoSky" on it; the
// scene's render settings name that material as the skybox and the camera
// clears with the skybox.
//
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class Mesh;
class MonoScript;
struct FirstSceneScript;
class PreloadData;
class SerializedFileWriter;

const char* const kDemoCubeName = "Cube";
const char* const kDemoCubeMeshName = "DemoCube";
const char* const kDemoCubeMaterialName = "DemoCube";
const char* const kDemoCubeShaderName = "Korvi/DemoVertexColor";
// Local identifiers in the shared assets (after the demo texture, material
// and variant collection) and in the scene (after the camera's objects).
enum
{
    kDemoCubeMeshLocalID = 5,
    kDemoCubeShaderLocalID = 6,
    kDemoCubeMaterialLocalID = 7,
    kDemoCubeGameObjectLocalID = 10,
    kDemoCubeTransformLocalID = 11,
    kDemoCubeMeshFilterLocalID = 12,
    kDemoCubeMeshRendererLocalID = 13,
    kDemoSkyShaderLocalID = 8,
    kDemoSkyMaterialLocalID = 9,
    // In the scene, after every other demo object's.
    kDemoCubeVisibilityScriptLocalID = 80,
    kDemoCubeVisibilityComponentLocalID = 81
};
const char* const kDemoCubeVisibilityScriptClass = "CubeVisibility";
const char* const kDemoSkyShaderName = "Korvi/DemoSky";
const char* const kDemoSkyMaterialName = "DemoSky";
// Steps of 0.2 and 0.6: exact in 8 bits.
const ColorRGBAf kDemoSkyColor(0.6f, 0.2f, 1.0f, 1.0f);

const Vector3f kDemoCubePosition(0.0f, 0.0f, 5.0f);
const Vector3f kDemoCubeEulerDegrees(30.0f, 45.0f, 0.0f);
// The material's _Color (gamma colour space: used as stored).
const ColorRGBAf kDemoCubeMaterialColor(1.0f, 0.8f, 1.0f, 1.0f);
// The _Color the cube's script (CubeVisibility.cs) gives the cube's own
// instance of its material at start; steps of 0.2 and 0.6, exact in 8 bits.
const ColorRGBAf kDemoCubeScriptTint(1.0f, 0.6f, 0.2f, 1.0f);

enum { kDemoCubeVertexCount = 24, kDemoCubeIndexCount = 36, kDemoCubeFaceCount = 6 };
struct DemoCubeMeshData
{
    Vector3f positions[kDemoCubeVertexCount];
    // Channel values from {0, 0.2, 0.6, 1}: exact in 8 bits.
    ColorRGBA32 colors[kDemoCubeVertexCount];
    uint16_t indices[kDemoCubeIndexCount];
};
// Faces in the order +x, -x, +y, -y, +z, -z; four vertices and six indices each.
const DemoCubeMeshData& GetDemoCubeMeshData();
// The rotation the cube's transform stores (the engine's Euler conversion
// of kDemoCubeEulerDegrees).
Quaternionf GetDemoCubeRotation();

class DemoCubeSharedAssets
{
public:
    DemoCubeSharedAssets(SerializedFileWriter& shared, PreloadData& preload, bool withSky);
    ~DemoCubeSharedAssets();
    DemoCubeSharedAssets(const DemoCubeSharedAssets&) = delete;
    DemoCubeSharedAssets& operator=(const DemoCubeSharedAssets&) = delete;

    Mesh* GetMesh() const { return m_Mesh; }
    Material* GetMaterial() const { return m_Material; }
    // Null without the sky.
    Material* GetSkyMaterial() const { return m_SkyMaterial; }

private:
    Mesh* m_Mesh;
    Material* m_Material;
    Material* m_SkyMaterial;
};

// Gives object (with a Transform, MeshFilter and MeshRenderer) the mesh and
// its one material, and adds the four to the scene under the local
// identifiers firstLocalID to firstLocalID + 3 in that order.
void AddMeshGameObjectToScene(SerializedFileWriter& scene, GameObject& object, int meshInstanceID, int materialInstanceID,
                              int64_t firstLocalID);

class DemoLitCubeSharedAssets;
class DemoCubeSceneObjects
{
public:
    // sharedFileIndex: the scene writer's external index of the shared assets;
    // the visibility script comes with a script that names a game assembly.
    // With lit assets the cube takes their mesh and material.
    DemoCubeSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& assets,
                         const FirstSceneScript& script, const DemoLitCubeSharedAssets* lit = nullptr);
    ~DemoCubeSceneObjects();
    DemoCubeSceneObjects(const DemoCubeSceneObjects&) = delete;
    DemoCubeSceneObjects& operator=(const DemoCubeSceneObjects&) = delete;
    GameObject& GetCube() const { return *m_Cube; }

private:
    GameObject* m_Cube;
    MonoScript* m_VisibilityScript;
};
