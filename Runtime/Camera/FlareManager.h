#pragma once
// Lens flares. A LensFlare component (class 123) puts a Flare asset at its
// game object's position, or in its forward direction for a directional
// flare; lights with a flare register slots the same way. A camera shows
// lens flares only while its game object carries an enabled FlareLayer
// (class 124). The flare manager keeps one slot per registered flare and,
// per flare-layer camera, one brightness per slot that fades towards 1 while
// the flare is in view and not occluded (a raycast from the camera through
// IRaycast; none means never occluded) and towards 0 otherwise, out half as
// fast as in. After the halos, the camera's post layers draw the visible
// flares: every element becomes a camera-facing quad, made by geometry jobs
// of at most kMaxFlareElements elements, drawn with the lens-flare material
// (the graphics settings' lens-flare shader), one draw per run of
// consecutive flares that share a texture.
//
// Slots are never removed: a deleted slot is reused by the next AddFlare,
// starting at brightness 0 for every camera. Main thread only: update jobs
// raycast, which only the main thread may do, and say so when they run elsewhere.
#include <cstdint>
#include <map>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/PostLayerGeometry.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Material;

class FlareManager
{
public:
    struct FlareEntry
    {
        ColorRGBAf color = ColorRGBAf(0, 0, 0, 0);
        // The world position, or the direction of a directional flare.
        Vector3f position = Vector3f(0, 0, 0);
        PPtr<Flare> flare;
        uint32_t layers = ~0u;
        uint32_t ignoreLayers = ~0u;
        float brightness = 0.0f;
        float fadeSpeed = 3.0f;
        bool directional = false;
        bool used = true;
    };
    // Slots per update job.
    enum { kSlotsPerUpdateJob = 10 };
    // How far a directional flare's occlusion ray reaches.
    static constexpr float kDirectionalRayLength = 10000.0f;

    FlareManager();
    ~FlareManager();

    int AddFlare();
    void DeleteFlare(int handle);
    void UpdateFlare(int handle, PPtr<Flare> flare, const Vector3f& positionOrDirection, bool directional, float brightness,
                     const ColorRGBAf& color, float fadeSpeed, uint32_t layers, uint32_t ignoreLayers);
    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);
    // The brightness step for the camera (nothing when it has no entry).
    void Update(Camera& camera);
    // Draws for the current camera with its view matrix.
    void RenderFlares(const Matrix4x4f& view);

    const dynamic_array<FlareEntry>& GetFlares() const { return m_Flares; }
    // The camera's brightness of a slot, or -1 when it has none.
    float GetCameraBrightness(const Camera& camera, int handle) const;
    bool HasCamera(const Camera& camera) const { return m_Brightness.count(const_cast<Camera*>(&camera)) != 0; }
    Material* GetMaterial() const { return m_Material.Get(); }
    // Releases the material (its shader may be going).
    void ReleaseMaterial();

    // Whether a slot's viewport point is in view: in front of the camera,
    // strictly inside the viewport and, unless directional, nearer than the
    // far plane.
    static bool IsInView(const Vector3f& viewportPoint, bool directional, float farPlane);

    struct UpdateJobData;
    static void UpdateJob(void* data);
    static void RenderGeometryJob(GeometryJobData* data);

private:
    dynamic_array<FlareEntry> m_Flares;
    std::map<Camera*, dynamic_array<float>> m_Brightness;
    PostLayerMaterial m_Material;
};

FlareManager& GetFlareManager();

class LensFlare : public Behaviour
{
    REGISTER_DERIVED_CLASS(LensFlare, Behaviour, 123, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    LensFlare(const MemLabelId& label, ObjectCreationMode mode);
    ~LensFlare() override {}

    static void InitializeClass();
    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;
    // Sends this flare's values to its slot (while it holds one).
    void UpdateFlare();

    Flare* GetFlare() const;
    void SetFlare(Flare* flare);
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color);
    float GetBrightness() const { return m_Brightness; }
    void SetBrightness(float brightness);
    float GetFadeSpeed() const { return m_FadeSpeed; }
    void SetFadeSpeed(float speed);
    uint32_t GetIgnoreLayers() const { return m_IgnoreLayers; }
    void SetIgnoreLayers(uint32_t mask);
    bool GetDirectional() const { return m_Directional; }
    void SetDirectional(bool directional);
    // -1 while not registered.
    int GetHandle() const { return m_Handle; }

private:
    static void TransformChanged(void* receiver, int messageID, MessageData& data);

    PPtr<Flare> m_Flare;
    ColorRGBAf m_Color = ColorRGBAf(1, 1, 1, 0);
    float m_Brightness = 1.0f;
    float m_FadeSpeed = 3.0f;
    // Layers 1 and 2 by default: such colliders never hide a flare.
    uint32_t m_IgnoreLayers = 6;
    bool m_Directional = false;
    int m_Handle = -1;
};

class FlareLayer : public Behaviour
{
    REGISTER_DERIVED_CLASS(FlareLayer, Behaviour, 124, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    FlareLayer(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~FlareLayer() override {}
    // The camera of the same game object takes part in flare fading.
    void AddToManager() override;
    void RemoveFromManager() override;
};
