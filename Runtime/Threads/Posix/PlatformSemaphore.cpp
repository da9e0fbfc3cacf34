/*
 * Wraps sem_t so that waits interrupted by a signal handler are resumed. Create and Destroy track
 * m_Created and may be repeated; the wait and signal calls do not check it, so Create has to
 * succeed first. ReportSemaphoreError reads errno, so it must directly follow the failing call.
 */
#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cerrno>
#include <cstring>
#include <ctime>

static void ReportSemaphoreError(const char* verb)
{
    ErrorStringMsg("Failed to %s a semaphore (%s)\n", verb, strerror(errno));
}

void PlatformSemaphore::Create()
{
    if (m_Created)
        return;
    if (sem_init(&m_Semaphore, 0, 0) == -1)
    {
        ReportSemaphoreError("open");
        return;
    }
    m_Created = true;
}

void PlatformSemaphore::Destroy()
{
    if (!m_Created)
        return;
    if (sem_destroy(&m_Semaphore) == -1)
        ReportSemaphoreError("destroy");
    m_Created = false;
}

void PlatformSemaphore::WaitForSignal()
{
    while (sem_wait(&m_Semaphore) == -1)
    {
        if (errno != EINTR)
        {
            ReportSemaphoreError("wait on");
            return;
        }
    }
}

void PlatformSemaphore::Signal()
{
    if (sem_post(&m_Semaphore) == -1)
        ReportSemaphoreError("post to");
}

bool PlatformSemaphore::TryWait()
{
    while (sem_trywait(&m_Semaphore) == -1)
    {
        // A count of zero gives EAGAIN and ends here, unlogged.
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool PlatformSemaphore::WaitForSignal(int timeoutMs)
{
    // The deadline is absolute, so a retry after EINTR does not lengthen the wait.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // tv_nsec must stay below one second. For 1500 ms from 10.7 s, the sums are 11 s and
    // 1200000000 ns, which carry to 12.2 s.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&m_Semaphore, &deadline) == -1)
    {
        if (errno == ETIMEDOUT)
            return false;
        if (errno != EINTR)
        {
            ReportSemaphoreError("wait on");
            return false;
        }
    }
    return true;
}
