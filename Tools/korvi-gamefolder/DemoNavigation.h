#pragma once
// The demo's navmesh, in the first scene (level0), over the bodies' ground:
// - the shared assets get the NavMeshData "DemoNavMesh": 2 x 2 tiles of
//   kDemoNavTileSize written with the build writer's tile writer, flat at the
//   ground's height but for one tile, a ramp rising along +z by
//   kDemoNavRampRise, which carries a height mesh of the same slope;
// - the scene gets its NavMeshSettings naming that data, and with a game
//   assembly the game object "NavProbe" with NavProbe (Demo/Scripts), which
//   samples a point on the mesh and asks for a path up the ramp once, and
//   logs "NavProbe: sampled" and "NavProbe: path complete".
// The objects live as long as the holders (the writer keeps pointers until
// it builds).
#include <cstdint>
#include "Runtime/Math/Vector3.h"

class GameObject;
class MonoScript;
class NavMeshData;
class NavMeshSettings;
class PreloadData;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoNavMeshDataName = "DemoNavMesh";
const char* const kDemoNavProbeName = "NavProbe";
const char* const kDemoNavProbeScriptClass = "NavProbe";
const float kDemoNavTileSize = 5.0f;
const float kDemoNavRampRise = 1.0f;
enum
{
    kDemoNavMeshDataLocalID = 1900,
    kDemoNavMeshSettingsLocalID = 1901,
    // The scene's objects follow one another from here.
    kDemoNavFirstLocalID = 1902
};

// The mesh's surface height at (x, z): the ground, or on the ramp tile
// (x in [0, size], z in [size, 2 size]) rising with z.
float DemoNavSurfaceHeight(float x, float z);

class DemoNavigationSharedAssets
{
public:
    DemoNavigationSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoNavigationSharedAssets();
    DemoNavigationSharedAssets(const DemoNavigationSharedAssets&) = delete;
    DemoNavigationSharedAssets& operator=(const DemoNavigationSharedAssets&) = delete;

    NavMeshData* GetData() const { return m_Data; }

private:
    NavMeshData* m_Data;
};

class DemoNavigationSceneObjects
{
public:
    DemoNavigationSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoNavigationSharedAssets& assets,
                               const FirstSceneScript& script);
    ~DemoNavigationSceneObjects();
    DemoNavigationSceneObjects(const DemoNavigationSceneObjects&) = delete;
    DemoNavigationSceneObjects& operator=(const DemoNavigationSceneObjects&) = delete;

private:
    NavMeshSettings* m_Settings = nullptr;
    GameObject* m_Probe = nullptr;
    MonoScript* m_Script = nullptr;
};
