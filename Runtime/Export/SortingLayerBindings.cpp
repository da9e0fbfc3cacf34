#include "Runtime/Export/SortingLayerBindings.h"
#include <cstdint>
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"

namespace SortingLayerBindings
{
    ScriptingArrayPtr GetSortingLayerIDs()
    {
        const TagManager& tags = GetTagManager();
        const int count = tags.GetSortingLayerCount();
        ScriptingArrayPtr ids = scripting_array_new(mono_get_int32_class(), sizeof(int32_t), size_t(count));
        for (int i = 0; i < count; i++)
            *static_cast<int32_t*>(scripting_array_element_ptr(ids, i, sizeof(int32_t))) = int32_t(tags.GetSortingLayerUniqueID(i));
        return ids;
    }
}
