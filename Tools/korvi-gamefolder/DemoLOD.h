#pragma once
// The demo's levels of detail, lines and trail (korvi-gamefolder --lod).
//
// The shared assets get the Shader "Korvi/DemoRibbon" (one pass, no
// culling, so camera-facing strips show whichever way they wind; the vertex
// colour times _Color), its Materials "DemoLODFine" (green), "DemoLODCoarse"
// (red) and "DemoRibbon" (white), and the Texture2D "DemoOutlineShape" the
// writer paints (a five-pointed star, opaque inside, clear outside) with the
// Sprite "DemoOutline" cut from it as a tight mesh that follows the star's
// outline.
//
// The scene gets:
//   - "LOD Group", a LODGroup over two demo cubes at the same place, the
//     fine green one for LOD 0 and the coarse red one for LOD 1, placed up
//     and left of the main cube just past the distance where LOD 0 ends for
//     the camera at the origin (the quality level's LOD bias included), so
//     the coarse cube shows;
//   - "Ribbon", a world-space LineRenderer, a closed square framing the main
//     cube a little in front of it, cyan to magenta;
//   - "Trail", a child of the main cube with a TrailRenderer, above the
//     cube's centre and in front of it (kDemoTrailOffset in the world), so
//     it draws a yellow streak across the view as the cube turns;
//   - "Outline", a SpriteRenderer showing the star sprite in yellow above
//     the main cube: its pixels are the star's tight mesh;
//   - "Lamp Path", a world-space LineRenderer, white, with (in a game with
//     scripts) the LampPath script (Demo/Scripts/LampPath.cs), which moves
//     the scene's Lamp round a circle of kDemoLampPathRadius about its place
//     and draws the lamp's recent path with the line: after the first turn
//     (kDemoLampPathStepsPerTurn frames) the whole circle.
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include <cstdint>
#include "Runtime/Math/Vector3.h"

class DemoCubeSharedAssets;
class GameObject;
class MonoScript;
struct FirstSceneScript;
class Material;
class PreloadData;
class SerializedFileWriter;
class Sprite;
class Texture2D;

const char* const kDemoLODGroupName = "LOD Group";
const char* const kDemoRibbonName = "Ribbon";
const char* const kDemoTrailName = "Trail";
const char* const kDemoOutlineName = "Outline";
const char* const kDemoLampPathName = "Lamp Path";
const char* const kDemoLampPathScriptClass = "LampPath";
// The script's circle and pace (LampPath.kRadius, kStepsPerTurn) and the line's width.
const float kDemoLampPathRadius = 0.3f;
const int kDemoLampPathStepsPerTurn = 48;
const float kDemoLampPathWidth = 0.1f;
const char* const kDemoRibbonShaderName = "Korvi/DemoRibbon";
// Heights of the screen below which LOD 0 and LOD 1 end.
const float kDemoLODHeights[2] = { 0.03f, 0.002f };
// How far past the end of LOD 0 the group stands, and the direction from
// the camera it stands in (up and left of the main cube).
const float kDemoLODDistanceFactor = 1.05f;
const Vector3f kDemoLODDirection(-0.74f, 0.37f, 1.0f);
// The star sprite above the main cube.
const Vector3f kDemoOutlinePosition(0.0f, 2.0f, 5.0f);
const float kDemoOutlinePixelsPerUnit = 64.0f;
// Where the trail starts, from the main cube's centre in the world.
const Vector3f kDemoTrailOffset(0.0f, 0.55f, -2.2f);

// Local identifiers in the shared assets and in the scene, clear of the
// other demo objects'.
enum
{
    kDemoRibbonShaderLocalID = 690,
    kDemoLODFineMaterialLocalID = 691,
    kDemoLODCoarseMaterialLocalID = 692,
    kDemoRibbonMaterialLocalID = 693,
    kDemoOutlineTextureLocalID = 694,
    kDemoOutlineSpriteLocalID = 695,
    // In the scene.
    kDemoLODGroupFirstLocalID = 690,    // game object, transform, LOD group
    kDemoLODFineFirstLocalID = 693,     // game object, transform, filter, renderer
    kDemoLODCoarseFirstLocalID = 697,   // game object, transform, filter, renderer
    kDemoRibbonFirstLocalID = 701,      // game object, transform, line
    kDemoTrailFirstLocalID = 704,       // game object, transform, trail
    kDemoOutlineFirstLocalID = 707,     // game object, transform, sprite renderer
    kDemoLampPathFirstLocalID = 710     // game object, transform, line, script, script component
};

// Where the LOD group stands: along kDemoLODDirection, kDemoLODDistanceFactor
// times the distance at which a group of size 1 leaves LOD 0 for a camera of
// the first scene's field of view under the written quality level's bias.
Vector3f GetDemoLODGroupPosition();

class DemoLODSharedAssets
{
public:
    DemoLODSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoLODSharedAssets();
    DemoLODSharedAssets(const DemoLODSharedAssets&) = delete;
    DemoLODSharedAssets& operator=(const DemoLODSharedAssets&) = delete;

    Material* GetFineMaterial() const { return m_Fine; }
    Material* GetCoarseMaterial() const { return m_Coarse; }
    Material* GetRibbonMaterial() const { return m_Ribbon; }
    Sprite* GetSprite() const { return m_Sprite; }

private:
    Material* m_Fine;
    Material* m_Coarse;
    Material* m_Ribbon;
    Texture2D* m_Texture;
    Sprite* m_Sprite;
};

class DemoLODSceneObjects
{
public:
    // sharedFileIndex: the scene writer's external index of the shared
    // assets; cube: the main cube's game object, which the trail follows;
    // script: the game assembly (none: the lamp path stays an empty line).
    DemoLODSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoCubeSharedAssets& cubeAssets, const DemoLODSharedAssets& assets,
                        GameObject& cube, const FirstSceneScript& script);
    ~DemoLODSceneObjects();
    DemoLODSceneObjects(const DemoLODSceneObjects&) = delete;
    DemoLODSceneObjects& operator=(const DemoLODSceneObjects&) = delete;

private:
    GameObject* m_Group;
    GameObject* m_Ribbon;
    GameObject* m_Trail;
    GameObject* m_Outline;
    GameObject* m_LampPath;
    MonoScript* m_LampPathScript;
};
