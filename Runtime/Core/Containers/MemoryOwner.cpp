#include "Runtime/Core/Containers/MemoryOwner.h"

namespace
{
    // The memory profiler's current root of this thread; no profiler runs in
    // this build, so there is never one.
    AllocationRootReference* GetCurrentRootReference()
    {
        return nullptr;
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
