#pragma once
// The demo's lightmapped quad (korvi-gamefolder --lightmaps): a quad lit only
// by a baked lightmap that the scene's lightmap settings hold.
//
// The shared assets get the Texture2D "DemoLightmap" (kDemoLightmapSize
// square, point-sampled and clamped, texel (x, y) DemoLightmapTexel(x, y),
// rows bottom to top), the Mesh "DemoLightmapQuad" (the built-in quad's unit
// square in the xy plane, its lightmap coordinates in the second UV set
// running 0..1 from its lower left corner), the Shader "Korvi/DemoLightmapped"
// (one "ForwardBase" pass of GLSL ES 1.00 for both device levels, drawing
// both sides: the lightmap korvi_Lightmap sampled at uv1 × korvi_LightmapST.xy
// + korvi_LightmapST.zw, opaque) and the Material "DemoLightmapped" on it.
//
// The scene gets the game object "LightmapQuad" (Transform at
// kDemoLightmapQuadPosition, scaled by kDemoLightmapQuadScale, unturned, so
// it faces the camera; a MeshFilter with "DemoLightmapQuad" and a
// MeshRenderer with "DemoLightmapped" whose m_LightmapIndex is 0 and whose
// m_LightmapTilingOffset is kDemoLightmapQuadST), and the scene's lightmap
// settings hold "DemoLightmap" as their one lightmap. The scale and offset
// pick the upper row of the lightmap, so the quad shows its left texel on
// its left half and its right texel on its right half; the lower row would
// show only if the forward loop dropped the scale and offset.
//
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class GameObject;
class LightmapSettings;
class Material;
class Mesh;
class PreloadData;
class SerializedFileWriter;
class Texture2D;

const char* const kDemoLightmapTextureName = "DemoLightmap";
const char* const kDemoLightmapQuadMeshName = "DemoLightmapQuad";
const char* const kDemoLightmappedShaderName = "Korvi/DemoLightmapped";
const char* const kDemoLightmappedMaterialName = "DemoLightmapped";
const char* const kDemoLightmapQuadName = "LightmapQuad";
// Local identifiers in the shared assets and in the scene.
enum
{
    kDemoLightmapTextureLocalID = 190,
    kDemoLightmapQuadMeshLocalID = 191,
    kDemoLightmappedShaderLocalID = 192,
    kDemoLightmappedMaterialLocalID = 193,
    kDemoLightmapQuadGameObjectLocalID = 190,
    kDemoLightmapQuadTransformLocalID = 191,
    kDemoLightmapQuadMeshFilterLocalID = 192,
    kDemoLightmapQuadMeshRendererLocalID = 193
};
const int kDemoLightmapSize = 2;
// Left of the cube, clear of the other demo objects in the camera's view.
const Vector3f kDemoLightmapQuadPosition(-6.2f, 0.4f, 8.0f);
const float kDemoLightmapQuadScale = 1.2f;
// u over the whole width, v over the upper half.
const Vector4f kDemoLightmapQuadST(1.0f, 0.5f, 0.0f, 0.5f);

// The lightmap's texel (x, y), y = 0 the bottom row.
ColorRGBA32 DemoLightmapTexel(int x, int y);

class DemoLightmapSharedAssets
{
public:
    DemoLightmapSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoLightmapSharedAssets();
    DemoLightmapSharedAssets(const DemoLightmapSharedAssets&) = delete;
    DemoLightmapSharedAssets& operator=(const DemoLightmapSharedAssets&) = delete;

    Texture2D* GetLightmap() const { return m_Lightmap; }
    Mesh* GetMesh() const { return m_Mesh; }
    Material* GetMaterial() const { return m_Material; }

private:
    Texture2D* m_Lightmap;
    Mesh* m_Mesh;
    Material* m_Material;
};

class DemoLightmapSceneObjects
{
public:
    DemoLightmapSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoLightmapSharedAssets& assets,
                             LightmapSettings& lightmapSettings);
    ~DemoLightmapSceneObjects();
    DemoLightmapSceneObjects(const DemoLightmapSceneObjects&) = delete;
    DemoLightmapSceneObjects& operator=(const DemoLightmapSceneObjects&) = delete;

private:
    GameObject* m_Quad;
};
