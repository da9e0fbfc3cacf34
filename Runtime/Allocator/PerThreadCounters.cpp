/*
 * Defines the thread-local block, which starts null and zero in each thread.
 */
#include "Runtime/Allocator/PerThreadCounters.h"

namespace PerThreadCounters
{
    __thread ThreadLocals t_Locals = {nullptr, nullptr, nullptr, 0, 0};
}
