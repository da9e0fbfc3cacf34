#pragma once
// The demo's post layers (korvi-gamefolder --post-layers): what the camera
// draws over and into its image besides the scene's renderers.
//
// The shared assets get the Texture2D "DemoBadge" (kDemoBadgeSize square,
// DemoBadgePixel), the Texture2D "DemoFlareGlow" (the built-in soft disc,
// BuiltinSoftTexturePixel), the Flare "DemoFlare" on it (layout 2, one image;
// a glow at the source and two ghosts towards and past the view's centre,
// no fog), the Shader "Korvi/DemoProjector" and the Material
// "DemoProjector" on it. The shader's one pass adds kDemoProjectorColor
// where the projected checkerboard (kDemoProjectorCells cells a side over the
// projector's image) has its odd cells, inside the projector's frustum, with
// depth test and offset, no depth writes.
//
// The scene gets:
//   - a GUILayer and a FlareLayer on the camera;
//   - a Halo on the demo's cube (kDemoHaloColor, kDemoHaloSize);
//   - the game object "Badge" with a GUITexture of "DemoBadge" at the
//     screen's lower left corner (position 0, scale 0, kDemoBadgeInset, its
//     default grey colour, so the texture shows as it is);
//   - the game object "FlareSource" at kDemoFlarePosition with a LensFlare of
//     "DemoFlare";
//   - the game object "Projector" at kDemoProjectorPosition looking at the
//     cube with a perspective Projector of "DemoProjector".
// The objects live as long as this holder; the shared assets must outlive
// the scene's.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector3.h"

class Flare;
class GameObject;
class Material;
class PreloadData;
class SerializedFileWriter;
class Texture2D;

enum
{
    kDemoBadgeTextureLocalID = 600,
    kDemoFlareTextureLocalID = 601,
    kDemoFlareLocalID = 602,
    kDemoProjectorShaderLocalID = 603,
    kDemoProjectorMaterialLocalID = 604,
    // In the scene.
    kDemoGUILayerLocalID = 600,
    kDemoFlareLayerLocalID = 601,
    kDemoHaloLocalID = 602,
    kDemoBadgeFirstLocalID = 603,       // game object, transform, GUI texture
    kDemoFlareSourceFirstLocalID = 606, // game object, transform, lens flare
    kDemoProjectorFirstLocalID = 609    // game object, transform, projector
};

const char* const kDemoBadgeName = "Badge";
const char* const kDemoFlareSourceName = "FlareSource";
const char* const kDemoProjectorName = "Projector";
const char* const kDemoProjectorShaderName = "Korvi/DemoProjector";

enum { kDemoBadgeSize = 64, kDemoBadgeBorder = 6 };
// A white border around an orange field, opaque.
ColorRGBA32 DemoBadgePixel(int x, int y);
// Pixels from the camera rectangle's lower left corner.
const Rectf kDemoBadgeInset(12.0f, 12.0f, float(kDemoBadgeSize), float(kDemoBadgeSize));

const ColorRGBA32 kDemoHaloColor(255, 200, 80, 255);
const float kDemoHaloSize = 1.1f;

const Vector3f kDemoFlarePosition(-1.5f, 1.4f, 6.0f);

const Vector3f kDemoProjectorPosition(0.8f, 0.9f, 2.6f);
const float kDemoProjectorFieldOfView = 30.0f;
enum { kDemoProjectorCells = 6 };
// 0.4 is exact in 8 bits (102).
const ColorRGBAf kDemoProjectorColor(0.4f, 0.4f, 0.0f, 0.0f);

class DemoPostLayerSharedAssets
{
public:
    DemoPostLayerSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoPostLayerSharedAssets();
    DemoPostLayerSharedAssets(const DemoPostLayerSharedAssets&) = delete;
    DemoPostLayerSharedAssets& operator=(const DemoPostLayerSharedAssets&) = delete;

    Texture2D* GetBadgeTexture() const { return m_Badge; }
    Flare* GetFlare() const { return m_Flare; }
    Material* GetProjectorMaterial() const { return m_ProjectorMaterial; }

private:
    Texture2D* m_Badge;
    Texture2D* m_FlareTexture;
    Flare* m_Flare;
    Material* m_ProjectorMaterial;
};

class DemoPostLayerSceneObjects
{
public:
    // camera: the scene's camera game object; the demo's cube must be in
    // the scene already.
    DemoPostLayerSceneObjects(SerializedFileWriter& scene, int sharedFileIndex, const DemoPostLayerSharedAssets& assets, GameObject& camera);
    ~DemoPostLayerSceneObjects();
    DemoPostLayerSceneObjects(const DemoPostLayerSceneObjects&) = delete;
    DemoPostLayerSceneObjects& operator=(const DemoPostLayerSceneObjects&) = delete;

private:
    GameObject* m_Badge;
    GameObject* m_FlareSource;
    GameObject* m_Projector;
};
