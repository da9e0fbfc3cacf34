#pragma once
// The demo's terrain, in the first scene (level0), behind the cube and the
// bodies' ground:
// - the shared assets get the TerrainData "DemoHills": kDemoTerrainSamples²
//   samples of hills (two crossing sine waves) over kDemoTerrainSize;
// - the scene gets the game object "Terrain" at kDemoTerrainPosition with a
//   Terrain and a TerrainCollider on that data, and "Boulder", a sphere of
//   radius kDemoBoulderRadius with a Rigidbody, dropped from above the
//   bottom of one of the hills' hollows (kDemoBoulderDrop of the way across
//   the terrain), where it comes to rest on the height field.
// - the hills are drawn with two splat layers, "DemoGrass" and "DemoRock"
//   (solid-colour textures, kDemoGrassColor and kDemoRockColor), blended by
//   the alphamap "DemoSplatAlpha", which puts rock where the hills are
//   steep; the terrain's template material "DemoTerrainSplat" is on the
//   shader "Nature/Terrain/Diffuse" (lit by the Sun and the ambient light,
//   no shadows), whose add-pass and base-map dependencies are written too.
// - straw-coloured grass on the hills' near slope, right of the scene's
//   objects (kDemoGrassRegion, in terrain-normalised coordinates): billboard
//   grass on the texture "DemoGrassBlade" and, on its left half, tufts of
//   three triangles (the prefab "DemoTuft", inactive, with its mesh and
//   material), drawn with the three detail shaders that the built-in
//   resources carry (AppendBuiltinDetailShaderSources);
// - the scene gets "Wind", a directional WindZone (main kDemoWindMain, pulse
//   kDemoWindPulse) blowing along world +x, which the tree wind and the
//   grass's waving read;
// - the trees of DemoTrees.h, meshes near the camera and billboards beyond
//   kDemoTreeBillboardDistance.
// With a game assembly the boulder carries TerrainProbe (Demo/Scripts),
// which logs "TerrainProbe: boulder rests" with its height and the height
// Terrain.activeTerrain samples below it once its body sleeps, and at start
// the wind zone it finds ("TerrainProbe: wind zone ...").
//
// The objects live as long as the holders (the writer keeps pointers until
// it builds).
#include <cstdint>
#include <memory>
#include <vector>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class GameObject;
class MonoScript;
class PreloadData;
class SerializedFileWriter;
class Material;
class Shader;
class TerrainData;
class Texture2D;
struct FirstSceneScript;

const char* const kDemoTerrainName = "Terrain";
const char* const kDemoTerrainDataName = "DemoHills";
const char* const kDemoBoulderName = "Boulder";
const char* const kDemoTerrainScriptClass = "TerrainProbe";
// On the terrain, with a game assembly: raises a plateau through the script
// API (TerrainData.SetHeights) and logs its height as Terrain.SampleHeight
// finds it ("TerrainShaper: peak ...").
const char* const kDemoTerrainShaperScriptClass = "TerrainShaper";
const int kDemoTerrainSamples = 129;
const Vector3f kDemoTerrainSize(40.0f, 4.0f, 40.0f);
const Vector3f kDemoTerrainPosition(-20.0f, -6.0f, 20.0f);
const float kDemoBoulderRadius = 0.5f;
// Where the boulder is dropped, as a fraction of the terrain along x and z:
// the hills are lowest there (both waves at their minimum).
const float kDemoBoulderDrop = 0.375f;
const float kDemoBoulderDropHeight = 2.0f;
const char* const kDemoTerrainSplatShaderName = "Nature/Terrain/Diffuse";
const char* const kDemoTerrainAddPassShaderName = "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass";
const char* const kDemoTerrainBaseMapShaderName = "Diffuse";
// The vertex stage of the terrain programs (GLSL ES 1.00): the patches'
// position, world normal (xlv_NORMAL) and terrain UV (xlv_TEXCOORD0).
extern const char* const kDemoTerrainVertexStage;
const ColorRGBA32 kDemoGrassColor(70, 160, 40, 255);
const ColorRGBA32 kDemoRockColor(150, 120, 100, 255);
// The grass: its colour, where it grows (u0, v0, u1, v1) and the detail grid.
const ColorRGBA32 kDemoStrawColor(235, 205, 120, 255);
const float kDemoGrassRegion[4] = { 0.5f, 0.0f, 1.0f, 0.3f };
const int kDemoDetailPatchCount = 16;
const int kDemoDetailPatchSamples = 8;
const float kDemoWindMain = 0.6f;
const float kDemoWindPulse = 0.5f;
const char* const kDemoWindName = "Wind";
// The alphamap's side in texels.
const int kDemoSplatAlphaSize = 64;
enum
{
    kDemoTerrainDataLocalID = 1800,
    kDemoTerrainSplatShaderLocalID = 1801,
    kDemoTerrainAddPassShaderLocalID = 1802,
    kDemoTerrainBaseMapShaderLocalID = 1803,
    kDemoTerrainMaterialLocalID = 1804,
    kDemoGrassTextureLocalID = 1805,
    kDemoRockTextureLocalID = 1806,
    kDemoSplatAlphaLocalID = 1807,
    // The scene's objects follow one another from here.
    kDemoTerrainFirstLocalID = 1800,
    // Grass and wind: the shared assets, then the scene's wind zone.
    kDemoGrassBladeTextureLocalID = 3100,
    kDemoTuftMeshLocalID = 3101,
    kDemoTuftMaterialLocalID = 3102,
    kDemoTuftPrefabLocalID = 3103,  // and its two components after it
    kDemoWindFirstLocalID = 3110,
    // The terrain shaper's script and its component.
    kDemoTerrainShaperScriptLocalID = 3975,
    kDemoTerrainShaperComponentLocalID = 3976
};
// The built-in resource file's detail shaders.
enum { kBuiltinDetailBillboardShaderFileID = 10820, kBuiltinDetailVertexLitShaderFileID = 10821, kBuiltinDetailGrassShaderFileID = 10822 };
struct BuiltinShaderSource;
void AppendBuiltinDetailShaderSources(std::vector<BuiltinShaderSource>& out);

// The hills' normalised height at normalised (u, v).
float DemoTerrainHeight(float u, float v);

class DemoTerrainSharedAssets
{
public:
    DemoTerrainSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoTerrainSharedAssets();
    DemoTerrainSharedAssets(const DemoTerrainSharedAssets&) = delete;
    DemoTerrainSharedAssets& operator=(const DemoTerrainSharedAssets&) = delete;

    TerrainData* GetData() const { return m_Data; }
    Material* GetMaterial() const { return m_Material; }

private:
    void AddGrass(SerializedFileWriter& shared, PreloadData& preload);

    TerrainData* m_Data;
    Material* m_Material = nullptr;
    std::vector<Texture2D*> m_Textures;
    Material* m_TuftMaterial = nullptr;
    class Mesh* m_TuftMesh = nullptr;
    GameObject* m_TuftPrefab = nullptr;
    std::unique_ptr<class DemoTerrainTrees> m_Trees;
};

class DemoTerrainSceneObjects
{
public:
    DemoTerrainSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoTerrainSharedAssets& assets, const FirstSceneScript& script);
    ~DemoTerrainSceneObjects();
    DemoTerrainSceneObjects(const DemoTerrainSceneObjects&) = delete;
    DemoTerrainSceneObjects& operator=(const DemoTerrainSceneObjects&) = delete;

private:
    std::vector<GameObject*> m_GameObjects;
    MonoScript* m_Script = nullptr;
    MonoScript* m_ShaperScript = nullptr;
};
