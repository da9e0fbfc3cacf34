/*
 * Gives the light layer one static object that passes halo and flare calls on to the halo and
 * flare managers, and a function that puts that object in place or takes it out.
 */
#include "Runtime/Camera/LightPostLayers.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/LightHaloFlare.h"

namespace
{
    class LightPostLayerManagers : public ILightHaloFlareManagers
    {
    public:
        int AddHalo() override
        {
            // The halo manager is fetched on each call and may be null. Adding then returns handle
            // 0, while updating and deleting do nothing.
            HaloManager* halos = GetHaloManager();
            return halos != nullptr ? halos->AddHalo() : 0;
        }
        void UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size, uint32_t layerMask, Light* owner) override
        {
            (void)owner;
            // The owner is dropped and the halo manager gets a null one, as it does on delete.
            if (HaloManager* halos = GetHaloManager())
                halos->UpdateHalo(handle, position, color, size, layerMask, nullptr);
        }
        void DeleteHalo(int handle) override
        {
            if (HaloManager* halos = GetHaloManager())
                halos->DeleteHalo(handle, nullptr);
        }
        int AddFlare() override { return GetFlareManager().AddFlare(); }
        void UpdateFlare(int handle, Object* flare, const Vector3f& positionOrDirection, bool directional, float brightness,
                         const ColorRGBAf& color, float fadeSpeed, uint32_t layerMask, uint32_t ignoreLayerMask) override
        {
            // The flare goes on as a PPtr built from its instance ID, and a null flare becomes ID
            // 0.
            GetFlareManager().UpdateFlare(handle, PPtr<Flare>(flare != nullptr ? flare->GetInstanceID() : 0), positionOrDirection, directional,
                                          brightness, color, fadeSpeed, layerMask, ignoreLayerMask);
        }
        void DeleteFlare(int handle) override { GetFlareManager().DeleteFlare(handle); }
    };
    LightPostLayerManagers s_Managers;
}

void InstallLightPostLayerManagers(bool install)
{
    // Removal clears the slot only while it still holds this object, so managers installed by
    // someone else stay in place.
    if (install)
        SetLightHaloFlareManagers(&s_Managers);
    else if (GetLightHaloFlareManagers() == &s_Managers)
        SetLightHaloFlareManagers(nullptr);
}
