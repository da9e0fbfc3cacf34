#pragma once
// The render-side record of a light: everything culling, forward lighting
// and shadow jobs read of it. A Light owns one reference; render jobs take
// further references while a frame is built. The record is never written
// while anybody but its light holds it: the light copies it first
// (Light::UnshareLightData), so a job keeps the snapshot it took.
//
// Allocated 16-aligned under kMemVertexData (the class's own new/delete, so
// the last Release frees it under the same label). Main thread writes only.
#include <cstddef>
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Threads/ThreadSharedObject.h"

class Texture;
class Transform;

enum LightType { kLightSpot = 0, kLightDirectional = 1, kLightPoint = 2, kLightArea = 3 };
enum LightRenderMode { kLightRenderModeAuto = 0, kLightRenderModeForcePixel = 1, kLightRenderModeForceVertex = 2 };
enum ShadowType { kShadowNone = 0, kShadowHard = 1, kShadowSoft = 2 };
// The baking modes of m_Lightmapping: exactly one of these bits.
enum LightmappingMode { kLightmappingRealtimeOnly = 1, kLightmappingBakedOnly = 2, kLightmappingAuto = 4 };

struct ShadowSettings
{
    int32_t m_Type;
    // -1: the quality settings' shadow resolution; else 0 low .. 3 very high.
    int32_t m_Resolution;
    // Above 0 overrides the computed shadow-map size.
    int32_t m_CustomResolution;
    float m_Strength;
    float m_Bias;
    float m_NormalBias;
    float m_NearPlane;

    ShadowSettings() { Reset(); }
    void Reset();

    static const char* GetTypeString() { return "ShadowSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_Resolution, "m_Resolution");
        transfer.Transfer(m_CustomResolution, "m_CustomResolution");
        transfer.Transfer(m_Strength, "m_Strength");
        transfer.Transfer(m_Bias, "m_Bias");
        transfer.Transfer(m_NormalBias, "m_NormalBias");
        transfer.Transfer(m_NearPlane, "m_NearPlane");
    }
};

// A light in the form per-vertex lighting takes it.
struct GfxVertexLight
{
    // (world position, 1); for a directional light (forward, 0).
    Vector4f position = Vector4f(0, 0, 0, 1);
    Vector4f spotDirection = Vector4f(0, 0, 1, 1);
    ColorRGBAf color = ColorRGBAf(0, 0, 0, 1);
    float range = 0.0f;
    float quadAtten = 0.0f;
    // -1 when not a spot light.
    float spotAngle = 0.0f;
    int32_t type = 1;
};

class RenderEventsContext;
class RenderNodeQueue;
struct ShaderPassContext;

class SharedLightData : public ThreadSharedObject
{
public:
    SharedLightData();
    // A copy of every field (the count of the copy is 1).
    explicit SharedLightData(const SharedLightData& other);

    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    void Reset();
    // The derived values: has cookie, linear colour, spot values, the vertex light, the area range.
    void Precalc();
    // Clamps the stored fields into their ranges and drops a cookie of the wrong kind.
    void CheckConsistency();
    void UpdateTransform(const Transform& transform);
    void UpdateSpotAngleValues();
    float CalculateAreaRange() const;
    // The area range for an area light, m_Range otherwise.
    float GetRange() const;
    // m_Shadows.m_Resolution, or the quality level's for -1.
    int GetFinalShadowResolution() const;

    Vector3f GetWorldPosition() const { return Vector3f(m_LocalToWorld.Get(0, 3), m_LocalToWorld.Get(1, 3), m_LocalToWorld.Get(2, 3)); }
    // The direction the light shines along (the third column of local-to-world).
    Vector3f GetWorldForward() const { return Vector3f(m_LocalToWorld.Get(0, 2), m_LocalToWorld.Get(1, 2), m_LocalToWorld.Get(2, 2)); }
    Texture* GetCookie() const;

    // The command buffers of the light's 4 events (RenderLightEventType).
    // Flatten or execute the buffers of one event with the light markers and
    // the owner's instance ID; nothing without buffers.
    RenderEventsContext& GetRenderEvents() const { return *m_RenderEvents; }
    void PrepareCommandBuffer(int event, ShaderPassContext& passContext, RenderNodeQueue& queue) const;
    void InvokeCommandBuffer(int event, ShaderPassContext& passContext, RenderNodeQueue& queue) const;

    // Context of the record's log messages.
    int32_t m_OwnerInstanceID;
    ColorRGBAf m_Color;
    uint32_t m_CullingMask;
    int32_t m_Type;
    float m_Intensity;
    float m_Range;
    Vector2f m_AreaSize;
    float m_SpotAngle;
    float m_CookieSize;
    float m_CotanHalfSpotAngle;
    float m_InvCosHalfSpotAngle;
    int32_t m_RenderMode;
    int32_t m_Lightmapping;
    bool m_HasCookie;
    bool m_DrawHalo;
    int32_t m_BakedIndex;
    PPtr<Texture> m_Cookie;
    ShadowSettings m_Shadows;
    GfxVertexLight m_VertexLight;
    ColorRGBAf m_ColorLinear;
    float m_AreaRange;
    Matrix4x4f m_LocalToWorld;
    Matrix4x4f m_WorldToLocal;

private:
    ~SharedLightData() override;
    // A copy of the record takes its buffers; the source keeps copies of them.
    RenderEventsContext* m_RenderEvents;
    SharedLightData& operator=(const SharedLightData&) = delete;
};

// The light's per-vertex form from its record (Precalc calls it).
void CalculateVertexLightData(const SharedLightData& light, GfxVertexLight& out);
