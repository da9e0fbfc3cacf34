#include "Runtime/Allocator/PerThreadCounters.h"

namespace PerThreadCounters
{
    __thread ThreadLocals t_Locals = {nullptr, nullptr};
}
