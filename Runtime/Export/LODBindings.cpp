/*
 * Copies the levels of a LOD group into a script array of LOD records and back. No C++ struct
 * mirrors the record: its field offsets are looked up in the managed class on each call, and both
 * directions then copy bytes at those offsets. Reading builds new arrays, while writing fills a
 * temporary list that reaches the group only when every level has passed the checks. The
 * cross-fade duration belongs to the LOD group manager and not to a single group.
 */
#include "Runtime/Export/LODBindings.h"
#include <cstring>
#include <vector>
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kLODBindingsSource[] = "artifacts/generated/common/runtime/LODBindings.gen";
}

namespace
{
    // The script's LOD record as the runtime lays it out: the reference is 4
    // or 8 bytes wide, and the record's size follows.
    struct LODRecordLayout
    {
        MonoClass* klass = nullptr;
        size_t elementSize = 0;
        size_t heightOffset = 0;
        size_t fadeOffset = 0;
        size_t renderersOffset = 0;

        // Must return true before the offsets are used. If the class or one of its three fields is
        // not found, they keep their value 0, which would point every field at the start of the
        // element.
        bool Resolve()
        {
            klass = GetCoreScriptingClasses().lod;
            if (klass == nullptr)
                return false;
            MonoClassField* height = mono_class_get_field_from_name(klass, "screenRelativeTransitionHeight");
            MonoClassField* fade = mono_class_get_field_from_name(klass, "fadeTransitionWidth");
            MonoClassField* renderers = mono_class_get_field_from_name(klass, "renderers");
            if (height == nullptr || fade == nullptr || renderers == nullptr)
                return false;
            // Field offsets of a value type count its boxed header.
            const size_t header = GetManagedLayout().objectHeaderSize;
            // The distance from one array element to the next, taken from the runtime so that any
            // padding is counted.
            elementSize = size_t(mono_class_array_element_size(klass));
            // Array elements are stored without the header, so it is taken off: with a header of
            // 16 bytes, a reported offset of 20 becomes 4.
            heightOffset = size_t(mono_field_get_offset(height)) - header;
            fadeOffset = size_t(mono_field_get_offset(fade)) - header;
            renderersOffset = size_t(mono_field_get_offset(renderers)) - header;
            return true;
        }
    };

    enum { kRendererClassID = 25 };
}

namespace LODBindings
{
    // Null is returned only together with an exception; a group without levels gives an array of
    // length 0.
    ScriptingArrayPtr GetLODs(LODGroup& self, ScriptingExceptionRecord& exception)
    {
        LODRecordLayout layout;
        if (!layout.Resolve())
        {
            exception.InvalidOperation("The engine assembly has no LOD record.");
            return nullptr;
        }
        const int count = self.GetLODCount();
        MonoArray* lods = mono_array_new(mono_domain_get(), layout.klass, uintptr_t(count));
        for (int j = 0; j < count; j++)
        {
            const LODGroup::LOD& lod = self.GetLOD(j);
            // One entry is added for each stored renderer, so the script's array keeps the length
            // and order of the level.
            std::vector<Object*> renderers;
            renderers.reserve(lod.renderers.size());
            for (const LODGroup::LODRenderer& entry : lod.renderers)
                renderers.push_back(dynamic_pptr_cast<Renderer*>(entry.renderer));
            ScriptingArrayPtr rendererArray = CreateScriptingArrayFromKorviObjects(renderers, kRendererClassID);
            // The address is taken after the renderer array has been created, so no allocation
            // comes between it and the three stores that use it.
            char* element = mono_array_addr_with_size(lods, int(layout.elementSize), uintptr_t(j));
            memcpy(element + layout.heightOffset, &lod.screenRelativeHeight, sizeof(float));
            memcpy(element + layout.fadeOffset, &lod.fadeTransitionWidth, sizeof(float));
            // A reference stored into a heap array: through the collector's barrier.
            mono_gc_wbarrier_generic_store(element + layout.renderersOffset, reinterpret_cast<MonoObject*>(rendererArray));
        }
        return lods;
    }

    // All or nothing: a level that is refused ends the call before the group is touched, so it
    // keeps its old levels.
    void SetLODs(LODGroup& self, ScriptingArrayPtr lods, ScriptingExceptionRecord& exception)
    {
        if (lods == nullptr)
        {
            exception.ArgumentNull("lods");
            return;
        }
        LODRecordLayout layout;
        if (!layout.Resolve())
        {
            exception.InvalidOperation("The engine assembly has no LOD record.");
            return;
        }
        int count = scripting_array_length(lods);
        if (count > kMaxScriptLODs)
        {
            KORVI_BINDING_WARNING(kLODBindingsSource, "SetLODs: Attempting to set more then the maximum number of LODS (%i) clamping", int(kMaxScriptLODs));
            // The surplus is cut from the end, which drops the levels meant for the smallest
            // screen sizes, and the call goes on with the rest.
            count = kMaxScriptLODs;
        }
        LODGroup::LODArray levels(kMemTempAlloc);
        levels.resize_initialized(size_t(count));
        for (int i = 0; i < count; i++)
        {
            const char* element = mono_array_addr_with_size(reinterpret_cast<MonoArray*>(lods), int(layout.elementSize), uintptr_t(i));
            float height, fade;
            MonoArray* renderers;
            memcpy(&height, element + layout.heightOffset, sizeof(float));
            memcpy(&fade, element + layout.fadeOffset, sizeof(float));
            memcpy(&renderers, element + layout.renderersOffset, sizeof(renderers));
            LODGroup::LOD& level = levels[size_t(i)];
            // Clamped before the comparison, so heights of 1.5 and 1.2 both become 1 and the
            // second is refused as equal.
            level.screenRelativeHeight = Clamp01(height);
            // Heights must fall strictly from level to level: 0.6, 0.3, 0.1 passes, while 0.5, 0.5
            // does not. The first level has nothing to be compared with.
            if (i > 0 && level.screenRelativeHeight >= levels[size_t(i - 1)].screenRelativeHeight)
            {
                // This goes to the log and not into the exception record, so the script carries on
                // after the call.
                KORVI_BINDING_ERROR(kLODBindingsSource, "%s", "SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to a higher detail LOD level.");
                return;
            }
            level.fadeTransitionWidth = Clamp01(fade);
            // A record whose renderer array was never set counts as a level without renderers.
            const int rendererCount = renderers != nullptr ? int(mono_array_length(renderers)) : 0;
            level.renderers.resize_initialized(size_t(rendererCount));
            for (int r = 0; r < rendererCount; r++)
            {
                const Renderer* renderer = ScriptingObjectOfType<Renderer>(GetScriptingArrayObjectElement(renderers, r)).GetPtr();
                level.renderers[size_t(r)].renderer = PPtr<Renderer>(renderer);
            }
        }
        // The bounding box depends on the renderers, so it is computed again once the group
        // reports that it took the new levels.
        if (self.SetLODArray(levels))
            CalculateLODGroupBoundingBox(self);
    }

    void SetCrossFadeAnimationDuration(float duration, ScriptingExceptionRecord& exception)
    {
        // Written as a negated comparison so that NaN is refused along with 0 and negative values.
        // It comes before the manager lookup, so a bad duration raises the exception even when
        // there is no manager.
        if (!(duration > 0.0f))
        {
            exception.Argument("Duration must be positive.");
            return;
        }
        if (LODGroupManager* manager = GetLODGroupManagerPtr())
            manager->SetCrossFadeAnimationDuration(duration);
    }

    float GetCrossFadeAnimationDuration()
    {
        const LODGroupManager* manager = GetLODGroupManagerPtr();
        // The 0 stands for a missing manager; the setter above never passes a 0 on.
        return manager != nullptr ? manager->GetCrossFadeAnimationDuration() : 0.0f;
    }
}
