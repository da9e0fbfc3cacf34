#include "Runtime/Misc/CaptureScreenshot.h"
#include <unistd.h>
#include <climits>
#include <mutex>
#include <vector>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    struct ScreenshotQueue
    {
        std::mutex mutex;
        std::string path;
        int superSize = 0;
        unsigned queuedTicket = 0;    // 0: nothing queued
        unsigned lastTicket = 0;
        unsigned finishedTicket = 0;  // the newest request taken
        ScreenshotState finishedState = kScreenshotNone;
        ScreenshotPassCallback* pass = nullptr;
    };

    ScreenshotQueue& Queue()
    {
        static ScreenshotQueue s_Queue;
        return s_Queue;
    }

    std::string MakeScreenshotPathAbsolute(const std::string& path)
    {
        if (!path.empty() && path[0] == '/')
            return path;
        char directory[PATH_MAX];
        if (getcwd(directory, sizeof(directory)) == nullptr)
            return path;
        return std::string(directory) + "/" + path;
    }

    // Reads the frame (s sub-frames per side when super-sized) and writes the file.
    bool CaptureToFile(const std::string& path, int superSize, ScreenshotPassCallback* pass)
    {
        const ScreenManager* screen = GetScreenManagerPtr();
        const int width = screen != nullptr ? screen->GetWidth() : 0;
        const int height = screen != nullptr ? screen->GetHeight() : 0;
        const int s = superSize < 2 ? 1 : superSize;
        const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(s) * s;
        // The RGBA picture and its RGB copy must fit, or the capture would
        // take the memory the game runs in.
        const uint64_t needed = pixels * 4 + pixels * 3;
        if (needed > kMaxScreenshotBytes)
        {
            ErrorStringMsg("Screen shot of %dx%d at super-size %d needs %llu MB, more than the %llu MB allowed", width, height, s,
                           static_cast<unsigned long long>(needed >> 20), static_cast<unsigned long long>(kMaxScreenshotBytes >> 20));
            return false;
        }
        if (width <= 0 || height <= 0)
        {
            ErrorString("Failed to capture screen shot");
            return false;
        }
        GfxDevice& device = GetGfxDevice();
        std::vector<uint8_t> image(static_cast<size_t>(pixels) * 4);
        if (s == 1)
        {
            if (!device.CaptureScreenshot(0, 0, width, height, image.data()))
            {
                ErrorString("Failed to capture screen shot");
                return false;
            }
        }
        else
        {
            std::vector<uint8_t> scratch(static_cast<size_t>(width) * height * 4);
            const size_t largeWidth = static_cast<size_t>(width) * s;
            for (int r = 0; r < s; r++)
                for (int c = 0; c < s; c++)
                {
                    // The renderer draws the sub-frame offset by (c, r) / s of a pixel.
                    if (pass != nullptr)
                        pass(c, r, s);
                    if (!device.CaptureScreenshot(0, 0, width, height, scratch.data()))
                    {
                        ErrorString("Failed to capture screen shot");
                        return false;
                    }
                    for (int py = 0; py < height; py++)
                        for (int px = 0; px < width; px++)
                            memcpy(&image[((static_cast<size_t>(py) * s + r) * largeWidth + static_cast<size_t>(px) * s + c) * 4],
                                   &scratch[(static_cast<size_t>(py) * width + px) * 4], 4);
                }
            if (pass != nullptr)
                pass(-1, -1, s);
        }
        if (!WriteRGBA32BottomUpAsPNGFile(image.data(), width * s, height * s, path.c_str()))
        {
            ErrorString("Failed to store screen shot");
            return false;
        }
        return true;
    }
}

unsigned QueueScreenshot(const std::string& path, int superSize)
{
    const std::string absolute = MakeScreenshotPathAbsolute(path);
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.path = absolute;
    queue.superSize = superSize < 0 ? 0 : (superSize > kMaxScreenshotSuperSize ? kMaxScreenshotSuperSize : superSize);
    queue.queuedTicket = ++queue.lastTicket;
    return queue.queuedTicket;
}

bool IsScreenshotQueued()
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.queuedTicket != 0;
}

std::string GetQueuedScreenshotPath(int* superSize)
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (superSize != nullptr)
        *superSize = queue.superSize;
    return queue.queuedTicket != 0 ? queue.path : std::string();
}

void SetScreenshotPassCallback(ScreenshotPassCallback* pass)
{
    ScreenshotQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.pass = pass;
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
    int superSize;
    ScreenshotPassCallback* pass;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.queuedTicket == 0)
            return;
        path = queue.path;
        ticket = queue.queuedTicket;
        superSize = queue.superSize;
        pass = queue.pass;
        queue.queuedTicket = 0;
    }
    bool written = false;
    if (IsGfxDevice())
        written = CaptureToFile(path, superSize, pass);
    else
        ErrorString("Failed to capture screen shot");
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
