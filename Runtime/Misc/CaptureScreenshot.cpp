#include "Runtime/Misc/CaptureScreenshot.h"
#include <mutex>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    struct ScreenshotQueue
    {
        std::mutex mutex;
        std::string path;
        unsigned queuedTicket = 0;    // 0: nothing queued
        unsigned lastTicket = 0;
        unsigned finishedTicket = 0;  // the newest request taken
        ScreenshotState finishedState = kScreenshotNone;
    };

    ScreenshotQueue& Queue()
    {
        static ScreenshotQueue s_Queue;
        return s_Queue;
    }

    // Reads the back buffer and writes the image; false when it cannot.
    bool CaptureToFile(const std::string& path)
    {
        // The device's back-buffer read-back and the PNG writer join here;
        // without them no image can be produced.
        ErrorStringMsg("Screenshot %s could not be captured: the graphics device cannot read back the frame", path.c_str());
        return false;
    }
}

unsigned QueueScreenshot(const std::string& path, int superSize)
{
    (void)superSize;
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.path = path;
    queue.queuedTicket = ++queue.lastTicket;
    return queue.queuedTicket;
}

ScreenshotState ScreenshotStateForTicket(unsigned ticket)
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (ticket == 0 || ticket > queue.lastTicket)
        return kScreenshotNone;
    if (ticket > queue.finishedTicket)
        return kScreenshotQueued;
    // An earlier request replaced by a later one before a frame took it fails with it.
    return queue.finishedState;
}

void UpdateCaptureScreenshot()
{
    ScreenshotQueue& queue = Queue();
    std::string path;
    unsigned ticket;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.queuedTicket == 0)
            return;
        path = queue.path;
        ticket = queue.queuedTicket;
        queue.queuedTicket = 0;
    }
    const bool written = IsGfxDevice() && CaptureToFile(path);
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.finishedTicket = ticket;
    queue.finishedState = written ? kScreenshotWritten : kScreenshotFailed;
}

void FinishAllCaptureScreenshot()
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.queuedTicket == 0)
        return;
    queue.finishedTicket = queue.queuedTicket;
    queue.finishedState = kScreenshotFailed;
    queue.queuedTicket = 0;
}
