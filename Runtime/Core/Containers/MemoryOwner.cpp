#include "Runtime/Core/Containers/MemoryOwner.h"
#include "Runtime/Allocator/MemoryManager.h"

namespace
{
    // The memory profiler's current root of this thread (null without a profiler).
    AllocationRootReference* GetCurrentRootReference()
    {
        return get_current_allocation_root_reference_internal();
    }
}

MemLabelId SetCurrentMemoryOwner(const MemLabelId& label)
{
    if (label.identifier < kMemRegularLabelsId || label.rootReference != nullptr)
        return label;
    AllocationRootReference* root = GetCurrentRootReference();
    if (root == nullptr)
        return label;
    return MemLabelId(label.identifier, root);
}
