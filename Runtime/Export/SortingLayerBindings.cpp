/*
 * Copies the unique IDs of the sorting layers into a managed int array, using the loaded tag
 * manager or, failing that, a default one made on demand.
 */
#include "Runtime/Export/SortingLayerBindings.h"
#include <cstdint>
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace SortingLayerBindings
{
    const TagManager& GetTagManagerOrDefaults()
    {
        if (const TagManager* loaded = GetTagManagerPtr())
            return *loaded;
        static TagManager* s_Defaults = nullptr;
        if (s_Defaults == nullptr)
        {
            // Made at most once and kept for later calls; a loaded manager still takes precedence
            // as soon as there is one.
            s_Defaults = static_cast<TagManager*>(Object::Produce(TagManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            s_Defaults->Reset();
        }
        return *s_Defaults;
    }

    ScriptingArrayPtr GetSortingLayerIDs()
    {
        const TagManager& tags = GetTagManagerOrDefaults();
        const int count = tags.GetSortingLayerCount();
        ScriptingArrayPtr ids = scripting_array_new(mono_get_int32_class(), sizeof(int32_t), size_t(count));
        // Entry i is the unique ID of the layer at position i, so the array keeps the layer order.
        for (int i = 0; i < count; i++)
            *static_cast<int32_t*>(scripting_array_element_ptr(ids, i, sizeof(int32_t))) = int32_t(tags.GetSortingLayerUniqueID(i));
        return ids;
    }
}
