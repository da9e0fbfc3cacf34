/*
 * Implements the scene light as a component whose settings sit in a reference-counted record that
 * other holders may share. A setter first makes the record the light's own, then writes, and where
 * the value affects derived data or the halo and flare it ends in Precalc. Transform messages take
 * the same path while the light is in the manager's list. Joining the manager reads the transform
 * and sets up halo and flare, and leaving it deletes both. MainThreadCleanup gives up the record,
 * and the methods that use it must not be called afterwards.
 */
#include "Runtime/Camera/Light.h"
#include <algorithm>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/LightAnimationBinding.h"
#include "Runtime/Camera/LightHaloFlare.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    const float kMaxLightIntensity = 8.0f;
    // The two empty values differ: 0 means no halo, but 0 is not the empty value for a flare.
    const int kNoHalo = 0, kNoFlare = -1;
    // Flares ignore the "Ignore Raycast" (2) and "TransparentFX" (1) layers' occluders.
    const uint32_t kFlareIgnoreLayers = 6;
    const int kLoadLinearColorSpace = 1;
    // Layers become bits of a 32-bit mask. A shift by 32 or more would be undefined, so such a
    // layer gives the mask 0.
    const uint32_t kLightLayerCount = 32;

    ILightHaloFlareManagers* s_HaloFlareManagers = nullptr;
}

ILightHaloFlareManagers* GetLightHaloFlareManagers()
{
    return s_HaloFlareManagers;
}

// The pointer is not owned and may be null. Handles that lights already hold are not carried over
// to the new managers.
void SetLightHaloFlareManagers(ILightHaloFlareManagers* managers)
{
    s_HaloFlareManagers = managers;
}

Light::Light(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_ListNode(this), m_LightData(new SharedLightData()), m_BounceIntensity(1.0f),
      m_HaloHandle(kNoHalo), m_FlareHandle(kNoFlare)
{
}

Light::~Light()
{
    // MainThreadCleanup dropped the record; a light destroyed without it still frees its own.
    if (m_LightData != nullptr)
        m_LightData->Release();
}

// The same code reads and writes, so the order of the calls is the order of the data. The version
// checks apply only when reading and are cumulative: version 2 data passes through all three
// upgrades.
template<class TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    SharedLightData& d = *m_LightData;
    transfer.Transfer(d.m_Type, "m_Type", 0x800);
    transfer.Transfer(d.m_Color, "m_Color", 0x800);
    transfer.Transfer(d.m_Intensity, "m_Intensity");
    transfer.Transfer(d.m_Range, "m_Range", 0x800);
    transfer.Transfer(d.m_SpotAngle, "m_SpotAngle", 0x800);
    transfer.Transfer(d.m_CookieSize, "m_CookieSize");
    transfer.Transfer(d.m_Shadows, "m_Shadows");
    transfer.Transfer(d.m_Cookie, "m_Cookie");
    transfer.Transfer(d.m_DrawHalo, "m_DrawHalo", 0x800);
    // Brings the stream back to its alignment after the single bool.
    transfer.Align();
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(6))
    {
        // Before baked indices a flag said whether the light was baked.
        bool actuallyLightmapped = d.m_BakedIndex >= 0;
        transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped");
        // Both results are negative, so an upgraded light has no index yet, but -1 and -2 keep the
        // flag's two answers apart.
        d.m_BakedIndex = actuallyLightmapped ? -1 : -2;
    }
    else
        transfer.Transfer(d.m_BakedIndex, "m_BakedIndex", 0x800001);
    transfer.Align();
    transfer.Transfer(m_Flare, "m_Flare");
    transfer.Transfer(d.m_RenderMode, "m_RenderMode");
    CameraCullingMaskField cullingMask{d.m_CullingMask};
    transfer.Transfer(cullingMask, "m_CullingMask");
    transfer.Transfer(d.m_Lightmapping, "m_Lightmapping");
    transfer.Transfer(d.m_AreaSize, "m_AreaSize");
    transfer.Transfer(m_BounceIntensity, "m_BounceIntensity");

    // The upgrades run after all fields are read because they compute from them.
    if (transfer.IsReading())
    {
        // Replaces whatever cookie size was read: a spot angle of 30 gives 60.
        if (transfer.IsVersionSmallerOrEqual(2))
            d.m_CookieSize = 2.0f * d.m_SpotAngle;
        if (transfer.IsVersionSmallerOrEqual(5))
        {
            // Older data stored half the intensity.
            const float doubled = 2.0f * d.m_Intensity;
            // A stored 0.25 becomes 0.5, which is also converted to gamma when the active color
            // space is linear.
            d.m_Intensity = GetActiveColorSpace() == kLoadLinearColorSpace ? LinearToGammaSpace(doubled) : doubled;
        }
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Light)

void Light::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &Light::TransformChanged, kMessageParameterInt);
    // Lets data saved under m_IndirectIntensity load into m_BounceIntensity.
    RegisterAllowNameConversion(GetClassStringStatic(), "m_IndirectIntensity", "m_BounceIntensity");
    LightManager::InitializeClass();
    InitializeLightAnimationBindingInterface();
}

// Undoes InitializeClass in reverse order.
void Light::CleanupClass()
{
    CleanupLightAnimationBindingInterface();
    LightManager::CleanupClass();
}

// Copy on write. With one reference the record is changed in place; otherwise the light moves to
// its own copy and other holders keep the old values. A reference to *m_LightData taken before
// this call may no longer be the light's record.
void Light::UnshareLightData()
{
    if (m_LightData->GetRefCount() == 1)
        return;
    // Copied before the release, while this light's reference still keeps the source alive.
    SharedLightData* copy = new SharedLightData(*m_LightData);
    m_LightData->Release();
    m_LightData = copy;
}

// The record's derived values come first, since the halo and flare are then set up from the
// record.
void Light::Precalc()
{
    UnshareLightData();
    m_LightData->Precalc();
    SetupHalo();
    SetupFlare();
}

void Light::SetType(LightType type)
{
    // Has to come before the write. The same call inside Precalc would be too late, as the new
    // value would already be in the shared record.
    UnshareLightData();
    m_LightData->m_Type = type;
    Precalc();
}

void Light::SetColor(const ColorRGBAf& color)
{
    UnshareLightData();
    m_LightData->m_Color = color;
    Precalc();
}

void Light::SetIntensity(float intensity)
{
    UnshareLightData();
    // Values outside the range are clamped: 12 becomes 8 and -1 becomes 0.
    m_LightData->m_Intensity = std::clamp(intensity, 0.0f, kMaxLightIntensity);
    Precalc();
}

void Light::SetRange(float range)
{
    UnshareLightData();
    m_LightData->m_Range = range;
    Precalc();
}

void Light::SetSpotAngle(float angle)
{
    UnshareLightData();
    m_LightData->m_SpotAngle = angle;
    // Runs before Precalc so that derived values come from the corrected angle.
    CheckConsistency();
    Precalc();
}

void Light::SetCookieSize(float size)
{
    UnshareLightData();
    m_LightData->m_CookieSize = size;
    CheckConsistency();
    Precalc();
}

// No Precalc, since neither SetupHalo nor SetupFlare reads the shadow type.
void Light::SetShadowType(ShadowType type)
{
    UnshareLightData();
    m_LightData->m_Shadows.m_Type = type;
}

void Light::SetCookie(Texture* cookie)
{
    // Setting the same cookie returns before a shared record would be copied.
    if (PPtr<Texture>(cookie) == m_LightData->m_Cookie)
        return;
    UnshareLightData();
    m_LightData->m_Cookie = cookie;
    CheckConsistency();
    Precalc();
}

// The flare is kept in the light, not in the shared record, so nothing is unshared. An inactive
// light only stores it, and AddToManager sets it up later.
void Light::SetFlare(PPtr<Flare> flare)
{
    if (flare == m_Flare)
        return;
    m_Flare = flare;
    if (IsEnabledAndActive())
        SetupFlare();
}

void Light::SetBakedIndex(int index)
{
    if (index == m_LightData->m_BakedIndex)
        return;
    UnshareLightData();
    m_LightData->m_BakedIndex = index;
}

void Light::SetCullingMask(uint32_t mask)
{
    UnshareLightData();
    m_LightData->m_CullingMask = mask;
}

void Light::SetRenderMode(int mode)
{
    UnshareLightData();
    m_LightData->m_RenderMode = mode;
}

void Light::SetDrawHalo(bool draw)
{
    UnshareLightData();
    m_LightData->m_DrawHalo = draw;
    Precalc();
}

bool Light::IsEnabledAndActive() const
{
    return GetEnabled() && IsActive();
}

// A light outside the manager can ignore the move because AddToManager reads the transform afresh.
void Light::TransformChanged(void* receiver, int, MessageData&)
{
    Light* light = static_cast<Light*>(receiver);
    if (!light->IsAddedToManager())
        return;
    light->UnshareLightData();
    light->m_LightData->UpdateTransform(light->GetGameObject().GetComponentTransform());
    light->Precalc();
}

// The transform is read before the light is listed and before the halo and flare are set up, as
// both use the world position or direction.
void Light::AddToManager()
{
    UnshareLightData();
    if (GetGameObjectPtr() != nullptr)
        if (Transform* transform = GetGameObject().QueryComponentTransform())
            m_LightData->UpdateTransform(*transform);
    if (LightManager* manager = GetLightManager())
        manager->AddLight(this);
    SetupHalo();
    SetupFlare();
}

// May be called repeatedly or for a light that was never added: the list check and the empty
// handles make those steps do nothing.
void Light::RemoveFromManager()
{
    if (m_ListNode.IsInList())
        if (LightManager* manager = GetLightManager())
            manager->RemoveLight(this);
    // A light outside any manager's list is unlinked all the same.
    m_ListNode.RemoveFromList();
    DeleteHaloAndFlare();
}

// The handles are cleared even when the managers are gone, so a later setup asks for new ones
// instead of using stale ones.
void Light::DeleteHaloAndFlare()
{
    ILightHaloFlareManagers* managers = GetLightHaloFlareManagers();
    if (m_HaloHandle != kNoHalo && managers != nullptr)
        managers->DeleteHalo(m_HaloHandle);
    m_HaloHandle = kNoHalo;
    if (m_FlareHandle != kNoFlare && managers != nullptr)
        managers->DeleteFlare(m_FlareHandle);
    m_FlareHandle = kNoFlare;
}

void Light::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UnshareLightData();
    // Written after unsharing, so another holder of the old record does not get this light's ID.
    m_LightData->m_OwnerInstanceID = GetInstanceID();
    if ((mode & kDidLoadFromDisk) == 0 && IsEnabledAndActive())
        if (Transform* transform = GetGameObject().QueryComponentTransform())
            m_LightData->UpdateTransform(*transform);
    Precalc();
}

void Light::Reset()
{
    Super::Reset();
    UnshareLightData();
    m_LightData->Reset();
    m_BounceIntensity = 1.0f;
}

void Light::CheckConsistency()
{
    Super::CheckConsistency();
    UnshareLightData();
    m_LightData->CheckConsistency();
}

void Light::MainThreadCleanup()
{
    RemoveFromManager();
    if (m_LightData != nullptr)
    {
        // The record can outlive this light through another holder, so its command buffers are
        // removed explicitly and not left to its destruction.
        m_LightData->GetRenderEvents().RemoveAllCommandBuffers();
        m_LightData->Release();
        // Null tells the destructor and a second cleanup that the reference is already released.
        m_LightData = nullptr;
    }
    Super::MainThreadCleanup();
}

// Brings the halo in line with the current state: deletes it when it is not wanted, creates it
// when missing, otherwise updates it under the same handle.
void Light::SetupHalo()
{
    ILightHaloFlareManagers* managers = GetLightHaloFlareManagers();
    const SharedLightData& d = *m_LightData;
    if (!d.m_DrawHalo || !IsEnabledAndActive() || managers == nullptr)
    {
        if (m_HaloHandle != kNoHalo && managers != nullptr)
            managers->DeleteHalo(m_HaloHandle);
        m_HaloHandle = kNoHalo;
        return;
    }
    RenderSettings* settings = GetRenderSettingsPtr();
    const float strength = settings != nullptr ? settings->GetHaloStrength() : 0.0f;
    if (m_HaloHandle == kNoHalo)
    {
        m_HaloHandle = managers->AddHalo();
        // The manager may give no handle; the next setup tries again.
        if (m_HaloHandle == kNoHalo)
            return;
    }
    const float scale = d.m_Intensity * LinearToGammaSpace(strength);
    const ColorRGBA32 color(NormalizedToByte(scale * d.m_Color.r), NormalizedToByte(scale * d.m_Color.g), NormalizedToByte(scale * d.m_Color.b),
                            NormalizedToByte(scale * d.m_Color.a));
    // With strength 0.5, a 4 by 2 area light gets size 2 from its longer side, and any other type
    // with range 10 gets 5.
    const float size = d.m_Type == kLightArea ? strength * std::max(d.m_AreaSize.x, d.m_AreaSize.y) : strength * d.m_Range;
    const uint32_t layer = GetGameObject().GetLayer();
    managers->UpdateHalo(m_HaloHandle, d.GetWorldPosition(), color, size, layer < kLightLayerCount ? 1u << layer : 0u, this);
}

void Light::SetupFlare()
{
    ILightHaloFlareManagers* managers = GetLightHaloFlareManagers();
    // Resolved through the instance ID on each setup, so a flare that is unset or no longer exists
    // leads to deletion below.
    Object* flare = InstanceIDToObject(m_Flare.GetInstanceID());
    if (flare == nullptr || !IsEnabledAndActive() || managers == nullptr)
    {
        if (m_FlareHandle != kNoFlare && managers != nullptr)
            managers->DeleteFlare(m_FlareHandle);
        m_FlareHandle = kNoFlare;
        return;
    }
    if (m_FlareHandle == kNoFlare)
    {
        m_FlareHandle = managers->AddFlare();
        if (m_FlareHandle == kNoFlare)
            return;
    }
    const SharedLightData& d = *m_LightData;
    RenderSettings* settings = GetRenderSettingsPtr();
    const bool directional = d.m_Type == kLightDirectional;
    ColorRGBAf color = d.m_Color;
    color *= d.m_Intensity;
    const uint32_t layer = GetGameObject().GetLayer();
    // A directional light passes its forward direction in place of a position, and the flag tells
    // the manager which it is. Without render settings the flare keeps strength 1, whereas the
    // halo falls to 0.
    managers->UpdateFlare(m_FlareHandle, flare, directional ? d.GetWorldForward() : d.GetWorldPosition(), directional,
                          settings != nullptr ? settings->GetFlareStrength() : 1.0f, color,
                          settings != nullptr ? settings->GetFlareFadeSpeed() : 3.0f, layer < kLightLayerCount ? 1u << layer : 0u,
                          kFlareIgnoreLayers);
}

void RegisterClass_Light()
{
    RegisterInitializeClassCallback(Light::GetClassIDStatic(), &Light::RegisterClass, &Light::InitializeClass, nullptr, &Light::CleanupClass);
}
