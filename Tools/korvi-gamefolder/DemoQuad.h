#pragma once
// The demo's quad: the game object "Quad" in the first scene (level0) with
// its Transform (at kDemoQuadPosition, turned by kDemoQuadEulerDegrees so
// that the camera sees its back: the coloured shader draws both sides),
// a MeshFilter naming the built-in "Quad.fbx" mesh of the resource file
// (BuiltinResourcesWriter.h) and a MeshRenderer drawing it with the shared
// assets' material "DemoColored" (DemoMaterials.h). It stands left of the
// cube (DemoCube.h), clear of it in the camera's view.
//
// The objects live as long as this holder (the writer keeps pointers until
// it builds).
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class SerializedFileWriter;

const char* const kDemoQuadName = "Quad";
// Local identifiers in the scene, after the cube's.
enum
{
    kDemoQuadGameObjectLocalID = 14,
    kDemoQuadTransformLocalID = 15,
    kDemoQuadMeshFilterLocalID = 16,
    kDemoQuadMeshRendererLocalID = 17
};
const Vector3f kDemoQuadPosition(-2.3f, 0.7f, 5.0f);
const Vector3f kDemoQuadEulerDegrees(0.0f, 160.0f, 25.0f);
// The rotation the quad's transform stores (the engine's Euler conversion).
Quaternionf GetDemoQuadRotation();

class DemoQuadSceneObjects
{
public:
    // sharedFileIndex: the scene writer's external index of the shared assets.
    DemoQuadSceneObjects(SerializedFileWriter& scene, int sharedFileIndex);
    ~DemoQuadSceneObjects();
    DemoQuadSceneObjects(const DemoQuadSceneObjects&) = delete;
    DemoQuadSceneObjects& operator=(const DemoQuadSceneObjects&) = delete;

private:
    GameObject* m_Quad;
};
