/*
 * Moves render settings, lightmaps and light probes between the scene's settings objects and
 * managed script objects. Lightmaps are converted element by element through the fields that
 * FindLightmapDataClass looks up on each call, while probe positions and coefficients are copied
 * as whole memory blocks. The setters that can refuse their input check it completely before they
 * touch the settings, so a recorded exception leaves the scene as it was.
 */
#include "Runtime/Export/RenderSettingsBindings.h"
#include <cstring>
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kRenderSettingsBindingsSource[] = "artifacts/generated/common/runtime/GraphicsBindings.gen";
}

namespace RenderSettingsBindings
{
    void Reset()
    {
        RenderSettings& settings = GetRenderSettings();
        settings.Reset();
        // Must follow Reset, because it applies the values the fields hold at that moment.
        settings.AwakeFromLoad(kDefaultAwakeFromLoad);
    }
}

namespace
{
    // The managed LightmapData and its two texture fields, looked up by name
    // in the loaded engine assembly (null members when it lacks them).
    struct LightmapDataClass
    {
        ScriptingClassPtr klass = nullptr;
        MonoClassField* lightmap = nullptr;
        MonoClassField* indirect = nullptr;
        bool IsComplete() const { return klass != nullptr && lightmap != nullptr && indirect != nullptr; }
    };

    // The class comes first because the field lookups need it; without it all three members stay
    // null. A failure is logged here, so callers only test IsComplete and leave.
    LightmapDataClass FindLightmapDataClass()
    {
        LightmapDataClass found;
        found.klass = GetBuiltinScriptingClass("LightmapData", "KorviEngine", true);
        if (found.klass != nullptr)
        {
            found.lightmap = mono_class_get_field_from_name(found.klass, "m_Light");
            found.indirect = mono_class_get_field_from_name(found.klass, "m_Dir");
        }
        if (!found.IsComplete())
            KORVI_BINDING_ERROR(kRenderSettingsBindingsSource, "%s", "The engine assembly has no LightmapData with m_Light and m_Dir.");
        return found;
    }

    // The texture a LightmapData field references: empty for null or a
    // wrapper whose texture is gone (or is not a 2D texture).
    PPtr<Texture2D> ReadTextureField(ScriptingObjectPtr data, MonoClassField* field)
    {
        // For a reference field the runtime writes the object reference itself into the variable,
        // so it is given the address of a pointer.
        MonoObject* wrapper = nullptr;
        mono_field_get_value(reinterpret_cast<MonoObject*>(data), field, &wrapper);
        Texture2D* texture = ScriptingObjectOfType<Texture2D>(wrapper).GetPtr();
        return PPtr<Texture2D>(texture);
    }

    // A null texture clears the field. Unlike the read above, the runtime's field setter takes the
    // reference itself, not the address of a variable holding it.
    void WriteTextureField(ScriptingObjectPtr data, MonoClassField* field, Texture2D* texture)
    {
        ScriptingObjectPtr wrapper = texture != nullptr ? Scripting::ScriptingWrapperFor(texture) : nullptr;
        // Through the runtime, which applies the write barrier.
        mono_field_set_value(reinterpret_cast<MonoObject*>(data), field, wrapper);
    }
}

namespace LightmapSettingsBindings
{
    ScriptingArrayPtr GetLightmaps(ScriptingExceptionRecord&)
    {
        const LightmapDataClass dataClass = FindLightmapDataClass();
        // Null means only that the managed class is incomplete; a scene without lightmaps gives an
        // array of length 0.
        if (!dataClass.IsComplete())
            return nullptr;
        const LightmapSettings::LightmapDataVector& lightmaps = GetLightmapSettings().GetLightmaps();
        ScriptingArrayPtr array = scripting_array_new(dataClass.klass, sizeof(ScriptingObjectPtr), lightmaps.size());
        for (size_t i = 0; i < lightmaps.size(); i++)
        {
            // Wrappers are made before the stores; each store goes through a barrier.
            ScriptingObjectPtr data = scripting_object_new(dataClass.klass);
            WriteTextureField(data, dataClass.lightmap, dynamic_pptr_cast<Texture2D*>(lightmaps[i].m_Lightmap));
            WriteTextureField(data, dataClass.indirect, dynamic_pptr_cast<Texture2D*>(lightmaps[i].m_IndirectLightmap));
            SetScriptingArrayObjectElement(array, static_cast<int>(i), data);
        }
        return array;
    }

    // Fills a temporary list and hands it over in one call at the end, which is why an early
    // return changes nothing. A null array skips the filling and hands over the empty list.
    void SetLightmaps(ScriptingArrayPtr lightmaps, ScriptingExceptionRecord& exception)
    {
        LightmapSettings::LightmapDataVector list(kMemTempAlloc);
        if (lightmaps != nullptr)
        {
            const LightmapDataClass dataClass = FindLightmapDataClass();
            // This way out records no exception: the script sees a normal return, the log has the
            // error and the old lightmaps stay.
            if (!dataClass.IsComplete())
                return;
            const int count = scripting_array_length(lightmaps);
            list.resize_initialized(count);
            for (int i = 0; i < count; i++)
            {
                ScriptingObjectPtr data = GetScriptingArrayObjectElement(lightmaps, i);
                if (data == nullptr)
                {
                    // For an array whose second element is null the loop stops at i = 1 with
                    // "Element 1 is null"; element 0 has been read by then, but only into the
                    // temporary list.
                    exception.Null("Element %d is null", i);
                    return;
                }
                list[i].m_Lightmap = ReadTextureField(data, dataClass.lightmap);
                list[i].m_IndirectLightmap = ReadTextureField(data, dataClass.indirect);
            }
        }
        GetLightmapSettings().SetLightmaps(list);
    }

    void SetLightmapsMode(int mode, ScriptingExceptionRecord& exception)
    {
        // The unsigned casts fold both bounds into one comparison: -1 becomes a huge number and
        // fails just as 3 does, while 0, 1 and 2 pass.
        if (static_cast<unsigned>(mode) >= static_cast<unsigned>(kLightmapsModeCount))
        {
            exception.Argument("Invalid value for lightmaps mode");
            return;
        }
        GetLightmapSettings().SetLightmapsMode(mode);
    }

    ScriptingObjectPtr GetLightProbes()
    {
        Object* probes = GetLightmapSettings().GetLightProbes();
        return probes != nullptr ? Scripting::ScriptingWrapperFor(probes) : nullptr;
    }

    void Reset()
    {
        LightmapSettings& settings = GetLightmapSettings();
        settings.Reset();
        settings.AwakeFromLoad(kDefaultAwakeFromLoad);
    }
}

namespace LightProbesBindings
{
    // Works in two steps: the position is turned into sampling coordinates, then the coefficients
    // for those coordinates are written to probe. The context is built anew from the current
    // settings, so earlier script changes take effect at once.
    void GetInterpolatedProbe(Vector3f& position, ScriptingObjectOfType<Renderer> renderer, SphericalHarmonicsL2& probe, ScriptingExceptionRecord&)
    {
        LightProbeContext context;
        context.Init(GetLightmapSettings(), GetRenderSettings());
        const Renderer* native = renderer.GetPtr();
        // Without a renderer the search starts with hint -1. The hint is a local copy, so the
        // renderer's own value is not changed through it.
        int32_t hint = native != nullptr ? native->GetLightProbeHint() : -1;
        const LightProbeSamplingCoordinates coordinates = CalculateLightProbeSamplingCoordinates(context, position, hint);
        context.InterpolateLightProbeCoefficientsOrGetAmbientProbe(coordinates, probe);
    }

    ScriptingArrayPtr GetPositions(LightProbes& self, ScriptingExceptionRecord&)
    {
        const dynamic_array<Vector3f>& positions = self.GetData().m_Positions;
        // The block copy below relies on the managed vector having exactly the size and layout of
        // Vector3f; a change to either type must be made to both.
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector3, sizeof(Vector3f), positions.size());
        // An empty array has no element 0 to take the address of. The elements are plain floats,
        // so the copy needs no write barrier.
        if (!positions.empty())
            memcpy(scripting_array_element_ptr(array, 0, sizeof(Vector3f)), positions.data(), positions.size() * sizeof(Vector3f));
        return array;
    }

    // Gives the script a copy: changing its elements leaves the probes alone until the array is
    // passed to SetBakedProbes.
    ScriptingArrayPtr GetBakedProbes(LightProbes& self, ScriptingExceptionRecord&)
    {
        const dynamic_array<SphericalHarmonicsL2>& baked = self.GetBakedCoefficients();
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().sphericalHarmonicsL2, sizeof(SphericalHarmonicsL2), baked.size());
        if (!baked.empty())
            memcpy(scripting_array_element_ptr(array, 0, sizeof(SphericalHarmonicsL2)), baked.data(), baked.size() * sizeof(SphericalHarmonicsL2));
        return array;
    }

    void SetBakedProbes(LightProbes& self, ScriptingArrayPtr probes, ScriptingExceptionRecord& exception)
    {
        // The safe length counts a null array as 0, so null is accepted exactly when there are no
        // probes.
        const int count = scripting_array_length_safe(probes);
        if (count != self.GetNumProbes())
        {
            exception.Argument("Coefficients array must have the same amount of elements as the probe count.");
            return;
        }
        // The pointer leads into the managed array itself, which the collector may move, so it
        // must not be kept beyond this call.
        const SphericalHarmonicsL2* elements =
            count != 0 ? static_cast<const SphericalHarmonicsL2*>(scripting_array_element_ptr(probes, 0, sizeof(SphericalHarmonicsL2))) : nullptr;
        self.SetBakedCoefficients(elements, count);
    }

    int GetCellCount(const LightProbes& self)
    {
        return static_cast<int>(self.GetData().m_Tetrahedralization.m_Tetrahedra.size());
    }
}
