#pragma once
// The allocation root a new long-lived allocation should belong to.
#include "Runtime/Allocator/MemLabels.h"

// Returns the label with an allocation root filled in. Temporary labels
// (identifiers below 4) and labels that already name a root come back as they
// are; any other label takes the memory profiler's current root of this
// thread. Without a memory profiler there is no current root and the label
// comes back unchanged.
MemLabelId SetCurrentMemoryOwner(const MemLabelId& label);
