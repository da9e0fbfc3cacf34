#pragma once
// The demo's occlusion data in the first scene (level0): two cells of baked
// occlusion data joined by one gate, and the game object "FarCube" (the
// demo cube, scaled by kDemoFarCubeScale) in the far cell, up and to the
// left of the camera's view. The near cell holds everything else the demo
// shows, so every other renderer stays visible; the gate is the wall
// between the cells, which the game object "FarPortal" (an OcclusionPortal)
// opens or closes. With the portal closed the far cube is never drawn,
// though it stands inside the camera's view; with it open it is.
//
// The scene's SceneSettings hold the occlusion data: the far cube's
// renderer is the data's one object, the portal its one gate. With a game
// assembly the far cube carries the FarCubeVisibility script
// (Demo/Scripts), which logs when the cube becomes visible.
//
// The objects live as long as this holder (the writer keeps pointers until
// it builds).
#include <vector>
#include "Runtime/Math/Vector3.h"

class DemoCubeSharedAssets;
class GameObject;
class MonoScript;
class Object;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoFarCubeName = "FarCube";
const char* const kDemoFarPortalName = "FarPortal";
const char* const kDemoFarCubeVisibilityScriptClass = "FarCubeVisibility";
// Local identifiers in the scene, after every other demo object's.
enum
{
    kDemoFarCubeFirstLocalID = 500, // game object, transform, filter, renderer
    kDemoFarPortalFirstLocalID = 510, // game object, transform, portal
    kDemoSceneSettingsLocalID = 515,
    kDemoFarCubeVisibilityScriptLocalID = 516,
    kDemoFarCubeVisibilityComponentLocalID = 517
};
// The far cell starts at z = kDemoOcclusionWallZ, beyond every other demo
// object (the terrain's hills and trees end at z = 60); the camera starts at
// the origin looking along +z. The far cube stands inside the camera's far
// plane (100).
const float kDemoOcclusionWallZ = 64.0f;
const Vector3f kDemoFarCubePosition(-18.2f, 15.6f, 78.0f);
const float kDemoFarCubeScale = 7.8f;

class DemoOcclusionSceneObjects
{
public:
    // portalOpen is the portal's stored state.
    DemoOcclusionSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& assets,
                              const FirstSceneScript& script, bool portalOpen);
    ~DemoOcclusionSceneObjects();
    DemoOcclusionSceneObjects(const DemoOcclusionSceneObjects&) = delete;
    DemoOcclusionSceneObjects& operator=(const DemoOcclusionSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    std::vector<Object*> m_Objects;
};
