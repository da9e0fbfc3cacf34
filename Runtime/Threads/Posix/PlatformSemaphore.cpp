#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cerrno>
#include <cstring>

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
