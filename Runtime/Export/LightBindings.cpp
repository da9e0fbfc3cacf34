/*
 * Carries out the script calls on a light that need a check, an unshare or a conversion around the
 * native call. The setters that take the raw script object judge the value first and resolve the
 * light afterwards, so a bad mode is reported even when the light is gone; shadow strength is
 * clamped with a warning instead. Direct writes to the shared light data, and changes to its
 * command buffers, unshare the record first, while reads leave it shared. A failed check leaves
 * its error in the exception record and returns before the light is changed.
 */
#include "Runtime/Export/LightBindings.h"
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Export/CameraBindings.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kLightBindingsSource[] = "artifacts/generated/common/runtime/KorviEngineLightBindings.gen";
}

namespace
{
    // Receivers of the rows that check their value first.
    Light* UnwrapLight(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        // GetPtr yields null for a missing or destroyed light, and that null becomes the recorded
        // exception here. Callers need only test the result and skip their write.
        Light* light = ScriptingObjectOfType<Light>(self).GetPtr();
        if (light == nullptr)
            exception.NullObject();
        return light;
    }
}

namespace LightBindings
{
    SharedLightData& WriteLightData(Light& self)
    {
        // Has to come before the reference is taken: unsharing can replace the record, and an
        // older reference would write into the one a job still holds.
        self.UnshareLightData();
        return self.GetWritableLightData();
    }

    void SetShadows(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception)
    {
        // Checked as a plain int, so the cast to ShadowType below sees only values inside the
        // enum's range.
        if (value < kShadowNone || value > kShadowSoft)
        {
            exception.Argument("Invalid value for shadows");
            return;
        }
        if (Light* light = UnwrapLight(self, exception))
            light->SetShadowType(ShadowType(value));
    }

    void SetShadowStrength(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception)
    {
        // Below 0 becomes 0 and above 1 becomes 1, so -0.5 gives 0 and 1.5 gives 1. NaN fails both
        // range tests; value != value catches it and it is stored as 1.
        const float stored = value < 0.0f ? 0.0f : (value > 1.0f || value != value ? 1.0f : value);
        // True when the clamp changed the value, and for NaN, which never equals the 1 stored for
        // it.
        if (!(stored == value))
        {
            // Looked up without recording an exception, so the warning is logged even for a light
            // that is gone, with instance ID 0. The null is reported by UnwrapLight below.
            Light* light = ScriptingObjectOfType<Light>(self).GetPtr();
            DebugStringToFile(Format("Shadow strength %f was clamped to 0..1 range.", value).c_str(), 0, kLightBindingsSource, __LINE__, kScriptingWarning,
                              light != nullptr ? light->GetInstanceID() : 0);
        }
        if (Light* light = UnwrapLight(self, exception))
            WriteLightData(*light).m_Shadows.m_Strength = stored;
    }

    void SetShadowResolution(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception)
    {
        // -1 is a valid value here, so the accepted range is -1 to 3.
        if (value < -1 || value > 3)
        {
            exception.Argument("Invalid value for shadowResolution");
            return;
        }
        if (Light* light = UnwrapLight(self, exception))
            WriteLightData(*light).m_Shadows.m_Resolution = value;
    }

    void SetRenderMode(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception)
    {
        if (value < kLightRenderModeAuto || value > kLightRenderModeForceVertex)
        {
            exception.Argument("Invalid value for renderMode");
            return;
        }
        // Goes through the light's own setter rather than WriteLightData, as SetShadows does.
        if (Light* light = UnwrapLight(self, exception))
            light->SetRenderMode(value);
    }

    Flare* UnwrapFlare(ScriptingObjectPtr value)
    {
        // The cached pointer is untyped, so it is read as a plain Object first. The cast to Flare
        // waits until the class check has passed, which also lets derived classes through.
        Object* object = value != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(value)) : nullptr;
        return object != nullptr && object->IsDerivedFrom(Flare::GetClassIDStatic()) ? static_cast<Flare*>(object) : nullptr;
    }

    void SetFlare(Light& self, ScriptingObjectPtr value, ScriptingExceptionRecord&)
    {
        self.SetFlare(PPtr<Flare>(UnwrapFlare(value)));
    }

    void AddCommandBuffer(Light& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        // The buffer is judged before the event, and a null one ends the condition there, so one
        // call records at most one of the two errors. Both checks precede the unshare, so a
        // refused call leaves the record shared.
        RenderingCommandBuffer* native = CameraBindings::UnwrapCommandBuffer(buffer, exception);
        if (native == nullptr || !CameraBindings::CheckRenderEvent(evt, kRenderLightEventCount, exception))
            return;
        self.UnshareLightData();
        // The render events are reached through the light data, so the data is fetched after the
        // unshare to get the light's own record.
        self.GetLightData().GetRenderEvents().AddCommandBuffer(evt, native);
    }

    void RemoveCommandBuffer(Light& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception)
    {
        RenderingCommandBuffer* native = CameraBindings::UnwrapCommandBuffer(buffer, exception);
        if (native == nullptr || !CameraBindings::CheckRenderEvent(evt, kRenderLightEventCount, exception))
            return;
        self.UnshareLightData();
        self.GetLightData().GetRenderEvents().RemoveCommandBuffer(evt, native);
    }

    void RemoveCommandBuffers(Light& self, int evt, ScriptingExceptionRecord& exception)
    {
        if (!CameraBindings::CheckRenderEvent(evt, kRenderLightEventCount, exception))
            return;
        self.UnshareLightData();
        self.GetLightData().GetRenderEvents().RemoveCommandBuffers(evt);
    }

    void RemoveAllCommandBuffers(Light& self)
    {
        // There is no event index to check here, so the record is unshared unconditionally.
        self.UnshareLightData();
        self.GetLightData().GetRenderEvents().RemoveAllCommandBuffers();
    }

    ScriptingArrayPtr GetCommandBuffers(Light& self, int evt, ScriptingExceptionRecord& exception)
    {
        if (!CameraBindings::CheckRenderEvent(evt, kRenderLightEventCount, exception))
            return nullptr;
        // Only reads, so the record stays shared. The script gets wrappers around the buffers, not
        // the light's own list.
        return CameraBindings::WrapCommandBuffers(self.GetLightData().GetRenderEvents().GetCommandBuffers(evt));
    }

    ScriptingArrayPtr GetLights(LightType type, int layer, ScriptingExceptionRecord&)
    {
        // The list is a plain vector of pointers gone before this returns;
        // nothing here raises.
        std::vector<Object*> lights;
        // Without a manager the list stays empty and the array is built from that. The layer is
        // passed on unchecked.
        if (LightManager* manager = GetLightManager())
            for (Light* light : manager->GetLights(type, layer))
                lights.push_back(light);
        return CreateScriptingArrayFromKorviObjects(lights, Light::GetClassIDStatic());
    }
}
