#pragma once
// The demo's skinned mesh: a strip of three rows of two vertices over two
// bones with one blend-shape channel, drawn with the cube's material.
//
// The shared assets get the Mesh "DemoSkinned" (positions and colours,
// bottom row on bone 0, middle row half on each, top row on bone 1 whose
// bind pose undoes its place two units up; the channel "widen" moves the
// top row outwards). The scene (level0) gets the game object "Skinned" at
// kDemoSkinnedPosition with its Transform and SkinnedMeshRenderer, and two
// child bones "Bone0" and "Bone1"; with a script assembly, Bone1 carries
// the script "BoneWaver" (Demo/Scripts), which moves it every frame, so the
// skinning pass deforms the strip every frame.
#include <cstdint>
#include "Runtime/Math/Vector3.h"

class Material;
class Mesh;
class GameObject;
class MonoScript;
class PreloadData;
class SerializedFileWriter;
struct FirstSceneScript;

const char* const kDemoSkinnedName = "Skinned";
const char* const kDemoSkinnedMeshName = "DemoSkinned";
const char* const kDemoBoneScriptClass = "BoneWaver";
const char* const kDemoBlendShapeName = "widen";
const float kDemoBlendShapeWeight = 50.0f;
const Vector3f kDemoSkinnedPosition(2.0f, -1.0f, 6.0f);
enum
{
    kDemoSkinnedMeshLocalID = 30,
    // The scene's objects follow one another from here (after the sprite's).
    kDemoSkinnedGameObjectLocalID = 50
};

// A new strip mesh as the one above (the caller destroys it), its upper
// bone boneHeight above the lower one; with boneHashes (two), the mesh names
// its bones by those path hashes, for a skeleton without transforms.
Mesh* MakeDemoSkinnedStripMesh(const char* name, float boneHeight, const uint32_t* boneHashes);

class DemoSkinnedSharedAssets
{
public:
    DemoSkinnedSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoSkinnedSharedAssets();
    DemoSkinnedSharedAssets(const DemoSkinnedSharedAssets&) = delete;
    DemoSkinnedSharedAssets& operator=(const DemoSkinnedSharedAssets&) = delete;

    Mesh* GetMesh() const { return m_Mesh; }

private:
    Mesh* m_Mesh;
};

class DemoSkinnedSceneObjects
{
public:
    // material: the shared assets' material the strip is drawn with (its
    // local identifier materialLocalID); script: the assembly of the bone's
    // script (no script when its assembly name is empty).
    DemoSkinnedSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSkinnedSharedAssets& assets, Material& material,
                            int64_t materialLocalID, const FirstSceneScript& script);
    ~DemoSkinnedSceneObjects();
    DemoSkinnedSceneObjects(const DemoSkinnedSceneObjects&) = delete;
    DemoSkinnedSceneObjects& operator=(const DemoSkinnedSceneObjects&) = delete;

private:
    GameObject* m_Root;
    MonoScript* m_Script = nullptr;
};
