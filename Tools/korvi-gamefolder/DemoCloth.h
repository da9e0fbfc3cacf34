#pragma once
// The demo's flag: a cloth on a skinned grid, in the first scene (level0),
// up and right of the cube.
//
// The shared assets get the Mesh "DemoFlag": kDemoFlagGridSize x
// kDemoFlagGridSize vertices kDemoFlagSpacing apart in three coloured
// bands, vertex (i, j) at index i + j * kDemoFlagGridSize, row 0 along the
// flag's local x axis and the rows below it hanging in folds behind it
// (+z): row j's step down leans back from the vertical by
// kDemoFlagFoldAngle * sin(2 pi (j + 1/2) / kDemoFlagFoldRows). That rest
// pose (the cloth's start) looks draped from the first frame, and its
// lowest row lies well above where the unfolded flag hangs, so gravity
// pulls it further down. Its triangles face -z (the camera).
//
// The scene gets the game object "Flag" at kDemoFlagPosition (unturned,
// unscaled) with its Transform, a SkinnedMeshRenderer of the mesh without
// bones (its own transform is the root) drawn with the cube's material, and
// a Cloth whose row 0 is pinned (coefficient 0), blown towards the camera
// by kDemoFlagWind as its external acceleration, and kept off two sphere
// colliders "FlagPostLeft" and "FlagPostRight" in front of it, one pair, so
// the cloth joins them into a capsule across the flag that it drapes over.
// With a script assembly the flag carries FlagProbe (Demo/Scripts), which
// logs the cloth's lowest particle once a second.
//
// The objects live as long as the holders (the writer keeps pointers until
// it builds).
#include <cstdint>
#include <vector>
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class Mesh;
class MonoScript;
class Object;
class PreloadData;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoFlagName = "Flag";
const char* const kDemoFlagMeshName = "DemoFlag";
const char* const kDemoFlagScriptClass = "FlagProbe";
const char* const kDemoFlagPostNames[] = {"FlagPostLeft", "FlagPostRight"};
const int kDemoFlagGridSize = 16;
const float kDemoFlagSpacing = 0.1f;
// The rest pose's folds: the steepest lean of a row's step (radians) and
// the rows of one fold.
const float kDemoFlagFoldAngle = 1.0f;
const int kDemoFlagFoldRows = 8;
// The left end of the pinned row.
const Vector3f kDemoFlagPosition(4.3f, 2.2f, 7.0f);
const Vector3f kDemoFlagWind(0.0f, 0.0f, -6.0f);
const float kDemoFlagPostRadius = 0.2f;
// The posts' centres from the flag's position.
const Vector3f kDemoFlagPostOffsets[] = {Vector3f(0.25f, -0.55f, -0.3f), Vector3f(1.25f, -0.55f, -0.3f)};
enum
{
    kDemoFlagMeshLocalID = 1600,
    // The scene's objects follow one another from here (after the joints').
    kDemoFlagFirstLocalID = 1600
};

// The rest position of grid vertex (i, j) in the flag's frame.
Vector3f DemoFlagRestVertex(int i, int j);

class DemoClothSharedAssets
{
public:
    DemoClothSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoClothSharedAssets();
    DemoClothSharedAssets(const DemoClothSharedAssets&) = delete;
    DemoClothSharedAssets& operator=(const DemoClothSharedAssets&) = delete;

    Mesh* GetMesh() const { return m_Mesh; }

private:
    Mesh* m_Mesh;
};

class DemoClothSceneObjects
{
public:
    // material: the shared assets' material the flag is drawn with (its
    // local identifier materialLocalID); script: the assembly of the
    // flag's script (no script when its assembly name is empty).
    DemoClothSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoClothSharedAssets& assets, Material& material,
                          int64_t materialLocalID, const FirstSceneScript& script);
    ~DemoClothSceneObjects();
    DemoClothSceneObjects(const DemoClothSceneObjects&) = delete;
    DemoClothSceneObjects& operator=(const DemoClothSceneObjects&) = delete;

    // False when the cloth could not take its pinned row (the writer then
    // fails rather than write a flag that falls away).
    bool IsValid() const { return m_Valid; }

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_Script = nullptr;
    bool m_Valid = false;
};
