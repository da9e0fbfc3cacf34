#pragma once
// Light (class 108, a Behaviour): a spot, directional, point or area light.
// Everything rendering reads lives in the SharedLightData the light owns;
// every change first unshares it (a private copy when render jobs hold the
// record), so a job's snapshot never changes under it.
//
// Registration: while enabled and its game object is active, the light is
// in the light manager's list (AddToManager/RemoveFromManager) and follows
// its transform. Halo and flare registrations follow every Precalc. Main
// thread only.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Utilities/LinkedList.h"

class Texture;
class Flare;
class LightManager;

template<> inline const char* PPtr<Flare>::GetTypeString() { return "PPtr<Flare>"; }

class Light : public Behaviour
{
    REGISTER_DERIVED_CLASS(Light, Behaviour, 108, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 7 };

    Light(const MemLabelId& label, ObjectCreationMode mode);
    ~Light() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    const SharedLightData& GetLightData() const { return *m_LightData; }
    // The record with a counted reference for a render job, which releases it.
    SharedLightData* AcquireLightData() const { m_LightData->AddRef(); return m_LightData; }

    void UnshareLightData();
    void Precalc();

    LightType GetType() const { return LightType(m_LightData->m_Type); }
    void SetType(LightType type);
    const ColorRGBAf& GetColor() const { return m_LightData->m_Color; }
    void SetColor(const ColorRGBAf& color);
    float GetIntensity() const { return m_LightData->m_Intensity; }
    // Clamped to [0, 8].
    void SetIntensity(float intensity);
    float GetRange() const { return m_LightData->m_Range; }
    void SetRange(float range);
    float GetSpotAngle() const { return m_LightData->m_SpotAngle; }
    void SetSpotAngle(float angle);
    float GetCookieSize() const { return m_LightData->m_CookieSize; }
    void SetCookieSize(float size);
    ShadowType GetShadowType() const { return ShadowType(m_LightData->m_Shadows.m_Type); }
    void SetShadowType(ShadowType type);
    Texture* GetCookie() const { return m_LightData->GetCookie(); }
    // Checks the cookie's kind (CheckConsistency) before it is used.
    void SetCookie(Texture* cookie);
    PPtr<Flare> GetFlare() const { return m_Flare; }
    void SetFlare(PPtr<Flare> flare);
    int GetBakedIndex() const { return m_LightData->m_BakedIndex; }
    void SetBakedIndex(int index);
    void ResetBakedIndex() { SetBakedIndex(-2); }
    uint32_t GetCullingMask() const { return m_LightData->m_CullingMask; }
    void SetCullingMask(uint32_t mask);
    int GetRenderMode() const { return m_LightData->m_RenderMode; }
    void SetRenderMode(int mode);
    int GetLightmapping() const { return m_LightData->m_Lightmapping; }
    bool GetDrawHalo() const { return m_LightData->m_DrawHalo; }
    void SetDrawHalo(bool draw);
    float GetBounceIntensity() const { return m_BounceIntensity; }
    // On the component itself: no unsharing, no other effect.
    void SetBounceIntensity(float value) { m_BounceIntensity = value; }
    // Direct access for the animation binding and the script API: the caller
    // unshares first and runs what the changed field needs afterwards.
    SharedLightData& GetWritableLightData() { return *m_LightData; }

    void SetupHalo();
    void SetupFlare();
    int GetHaloHandle() const { return m_HaloHandle; }
    int GetFlareHandle() const { return m_FlareHandle; }

    static void TransformChanged(void* receiver, int messageID, MessageData& data);

private:
    friend class LightManager;
    void DeleteHaloAndFlare();
    bool IsEnabledAndActive() const;

    ListNode<Light> m_ListNode;
    SharedLightData* m_LightData;
    PPtr<Flare> m_Flare;
    float m_BounceIntensity;
    int m_HaloHandle;
    int m_FlareHandle;
};
