/*
 * Looks up a label's printable name in a table expanded in identifier order.
 */
#include "Runtime/Allocator/MemLabels.h"

namespace
{
    const char* const kMemLabelNames[kMemLabelCount] =
    {
#define KORVI_MEM_LABEL(name) #name,
        KORVI_FOR_EACH_MEM_LABEL(KORVI_MEM_LABEL)
#undef KORVI_MEM_LABEL
    };
}

const char* GetMemcatName(const MemLabelId& label)
{
    // The lower bound keeps kMemLabelInvalid, which is -1, from indexing the table.
    if (label.identifier >= 0 && label.identifier < kMemLabelCount)
        return kMemLabelNames[label.identifier];
    return "Custom";
}
