#pragma once
// The demo's sprite: a SpriteRenderer beside the cube showing the whole demo
// texture, so the first scene draws geometry made on the CPU every frame as
// well as an uploaded mesh.
//
// The shared assets get the Sprite "DemoSprite" (the 64 x 64 demo texture
// around its centre at kDemoSpritePixelsPerUnit: one unit square), the
// Shader "Korvi/DemoSprite" (one pass, no culling, so flipped sprites still
// show; a GLSL ES 1.00 program writing the texture's colour at the vertex's
// texture coordinate times the vertex colour) and the Material "DemoSprite"
// on it, all listed by the scene's preload data.
//
// The scene gets the game object "Sprite" with its Transform at
// kDemoSpritePosition and a SpriteRenderer on that sprite and material with
// an opaque white tint, so its pixels are the texture's.
//
// The objects live as long as these holders (the writers keep pointers
// until they build); the shared assets must outlive the scene's holder.
#include "Runtime/Math/Vector3.h"

class GameObject;
class Material;
class PreloadData;
class SerializedFileWriter;
class Sprite;
class Texture2D;

const char* const kDemoSpriteName = "Sprite";
const char* const kDemoSpriteAssetName = "DemoSprite";
const char* const kDemoSpriteMaterialName = "DemoSprite";
const char* const kDemoSpriteShaderName = "Korvi/DemoSprite";
// Local identifiers in the shared assets and in the scene, clear of the
// cube's and the camera's.
enum
{
    kDemoSpriteAssetLocalID = 40,
    kDemoSpriteShaderLocalID = 41,
    kDemoSpriteMaterialLocalID = 42,
    kDemoSpriteGameObjectLocalID = 40,
    kDemoSpriteTransformLocalID = 41,
    kDemoSpriteRendererLocalID = 42
};
// Up and to the right of the cube (the demo quad stands on its left),
// facing the camera at the same depth.
const Vector3f kDemoSpritePosition(2.0f, 1.0f, 5.0f);
const float kDemoSpritePixelsPerUnit = 64.0f;

class DemoSpriteSharedAssets
{
public:
    DemoSpriteSharedAssets(SerializedFileWriter& shared, PreloadData& preload, Texture2D& texture);
    ~DemoSpriteSharedAssets();
    DemoSpriteSharedAssets(const DemoSpriteSharedAssets&) = delete;
    DemoSpriteSharedAssets& operator=(const DemoSpriteSharedAssets&) = delete;

    Sprite* GetSprite() const { return m_Sprite; }
    Material* GetMaterial() const { return m_Material; }

private:
    Sprite* m_Sprite;
    Material* m_Material;
};

class DemoSpriteSceneObjects
{
public:
    // sharedFileIndex: the scene writer's external index of the shared assets.
    DemoSpriteSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoSpriteSharedAssets& assets);
    ~DemoSpriteSceneObjects();
    DemoSpriteSceneObjects(const DemoSpriteSceneObjects&) = delete;
    DemoSpriteSceneObjects& operator=(const DemoSpriteSceneObjects&) = delete;

private:
    GameObject* m_GameObject;
};
