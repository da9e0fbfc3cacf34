#pragma once
// The demo's navmesh, in the first scene (level0), over the bodies' ground:
// - the shared assets get the NavMeshData "DemoNavMesh": 2 x 2 tiles of
//   kDemoNavTileSize written with the build writer's tile writer, flat at the
//   ground's height but for one tile, a ramp rising along +z by
//   kDemoNavRampRise, which carries a height mesh of the same slope;
// - the scene gets its NavMeshSettings naming that data, and with a game
//   assembly the game object "NavProbe" with NavProbe (Demo/Scripts), which
//   samples a point on the mesh and asks for a path up the ramp once, and
//   logs "NavProbe: sampled" and "NavProbe: path complete";
// - a second floor, the tile east of the flat tiles (x in [5, 10], z in
//   [0, 5]) with its first metre left open: a 1 m gap at x in [5, 6] that
//   the OffMeshLink on "NavLinkStart" crosses to "NavLinkEnd";
// - the box "NavObstacle" with a carving NavMeshObstacle standing in the
//   walker's way (cut out of the mesh once it rests), and with a game assembly
//   the capsule "NavWalker" with a NavMeshAgent and AgentProbe
//   (Demo/Scripts), which sends it to kDemoNavWalkerDestination on the
//   second floor and logs "AgentProbe: on link" and "AgentProbe: arrived".
// The objects live as long as the holders (the writer keeps pointers until
// it builds).
#include <cstdint>
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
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
    kDemoNavFirstLocalID = 1902,
    // The walker, the obstacle and the link's objects.
    kDemoNavAgentFirstLocalID = 3000,
    // The walker's path probe: its script asset and its component.
    kDemoPathProbeScriptLocalID = 3950,
    kDemoPathProbeComponentLocalID = 3951
};
const char* const kDemoNavWalkerName = "NavWalker";
const char* const kDemoNavObstacleName = "NavObstacle";
const char* const kDemoAgentProbeScriptClass = "AgentProbe";
// On the walker too: once it has arrived, asks its agent for paths back to
// the start (with the link on, then off) and walks it on to
// kDemoPathProbeOnward; logs "PathProbe: corners", "PathProbe: partial"
// and "PathProbe: walked to".
const char* const kDemoPathProbeScriptClass = "PathProbe";
const Vector3f kDemoPathProbeOnward(8.0f, -1.5f, 2.5f);
// On the ground along z = 4.5, short of the ramp; the walker's base, the
// box's centre (0.6 high, standing on the ground), the link's two ends.
const Vector3f kDemoNavWalkerStart(-4.5f, -1.5f, 4.5f);
const Vector3f kDemoNavWalkerDestination(8.0f, -1.5f, 4.5f);
const Vector3f kDemoNavObstaclePosition(0.5f, -1.2f, 4.3f);
const float kDemoNavObstacleSize = 0.6f;
const Vector3f kDemoNavLinkStart(4.5f, -1.5f, 4.5f);
const Vector3f kDemoNavLinkEnd(6.5f, -1.5f, 4.5f);
// The walker: the built-in capsule (2 high, 1 wide) scaled to 1 high and
// 0.4 wide; its centre stands half its height above its base.
const Vector3f kDemoNavWalkerScale(0.4f, 0.5f, 0.4f);
// The second floor's tile: 1 m cells, the first column a hole.
const int kDemoNavSecondFloorTileX = 1;
const int kDemoNavSecondFloorCells = 5;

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
                               const FirstSceneScript& script, const Material& material, int64_t materialLocalID);
    ~DemoNavigationSceneObjects();
    DemoNavigationSceneObjects(const DemoNavigationSceneObjects&) = delete;
    DemoNavigationSceneObjects& operator=(const DemoNavigationSceneObjects&) = delete;

private:
    NavMeshSettings* m_Settings = nullptr;
    GameObject* m_Probe = nullptr;
    MonoScript* m_Script = nullptr;
    GameObject* m_Walker = nullptr;
    MonoScript* m_AgentScript = nullptr;
    MonoScript* m_PathScript = nullptr;
    GameObject* m_Obstacle = nullptr;
    GameObject* m_LinkStart = nullptr;
    GameObject* m_LinkEnd = nullptr;
};
