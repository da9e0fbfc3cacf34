#pragma once
// The demo terrain's trees (DemoTerrain.h): kDemoTreeCount trees of two
// prototypes on the hills right of the scene's objects, in the shared
// assets beside the terrain data:
// - "DemoTree", a legacy mesh tree: a trunk (kDemoTrunkColor) under a crown
//   (kDemoCrownColor), two sub-meshes with a material each on the shader
//   "Nature/Tree Soft Occlusion Bark" ("_Color", "_Cutoff"), whose
//   "BillboardShader" dependency draws the trees into the imposter texture;
//   near trees draw as meshes bending in the wind, far ones as billboards
//   on the built-in "Hidden/TerrainEngine/BillboardTree";
// - "DemoLODTree", an LOD group of a crown mesh and, last, a billboard
//   renderer of the billboard asset "DemoLODTreeBillboard".
// The trees use the shared file's identifiers kDemoTreeFirstLocalID on.
#include <vector>
#include "Runtime/Math/Color.h"

class BillboardAsset;
class Object;
class GameObject;
class Material;
class Mesh;
class PreloadData;
class SerializedFileWriter;
class TerrainData;
struct BuiltinShaderSource;

const int kDemoTreeCount = 40;
const ColorRGBA32 kDemoTrunkColor(120, 72, 36, 255);
const ColorRGBA32 kDemoCrownColor(34, 96, 30, 255);
// Trees nearer than this (metres, across the ground) draw as meshes.
const float kDemoTreeBillboardDistance = 30.0f;
const float kDemoTreeCrossFade = 4.0f;
enum { kDemoTreeFirstLocalID = 3700, kDemoTreeLastLocalID = 3749 };
enum { kBuiltinTreeBillboardShaderFileID = 10830 };

void AppendBuiltinTreeShaderSources(std::vector<BuiltinShaderSource>& out);

class DemoTerrainTrees
{
public:
    // Writes the prefabs, their meshes, materials and shaders, and gives data
    // its prototypes and trees (before data itself is written).
    DemoTerrainTrees(SerializedFileWriter& shared, PreloadData& preload, TerrainData& data);
    ~DemoTerrainTrees();
    DemoTerrainTrees(const DemoTerrainTrees&) = delete;
    DemoTerrainTrees& operator=(const DemoTerrainTrees&) = delete;

private:
    std::vector<GameObject*> m_Prefabs;
    std::vector<GameObject*> m_Roots;
    std::vector<Object*> m_Assets;
};
