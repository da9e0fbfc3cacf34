/*
 * Issues the Linux membarrier call for the whole process, or a fence on the calling thread when
 * that cannot be used.
 */
#include "Runtime/Threads/ProcessWideFence.h"
#include <atomic>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    bool RegisterProcessWideFence()
    {
        const long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        // A failed query returns -1, whose set bits would pass the mask, hence the sign test. The
        // expedited command is refused until the process has registered.
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }
}

bool ProcessWideFenceAvailable()
{
    static const bool available = RegisterProcessWideFence();
    return available;
}

void ProcessWideFence()
{
    if (!ProcessWideFenceAvailable() || syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}
