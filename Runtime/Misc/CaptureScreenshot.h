#pragma once
// Screenshots of the next rendered frame. Any thread may queue a request;
// the main thread's player loop takes it after rendering and records whether
// the file was written. The last request queued before a frame wins.
#include <string>

enum ScreenshotState { kScreenshotNone = 0, kScreenshotQueued = 1, kScreenshotWritten = 2, kScreenshotFailed = 3 };

// A super-size of s writes a picture s times the screen in each direction
// (0 and 1: screen size), at most kMaxScreenshotSuperSize, assembled from
// s x s renderings of the frame: pass (c, r) moves every camera's picture
// by (c / s - 0.5, r / s - 0.5) pixels and gives the picture's pixels
// (px * s + c, py * s + r). The cameras get their own viewport and
// projection (a set matrix included) back afterwards. A capture whose
// picture and RGB copy would need more than kMaxScreenshotBytes is refused
// with a message.
enum { kMaxScreenshotSuperSize = 16 };
static const unsigned long long kMaxScreenshotBytes = 512ull << 20;

// Relative paths are made absolute against the current directory. Returns
// the request's ticket; ScreenshotStateForTicket tells how it went.
unsigned QueueScreenshot(const std::string& path, int superSize);
// A screenshot whose name comes from outside (a script): the name is taken
// relative to folder, and a name that is empty or would be written outside
// folder (absolute, or climbing above it with "..") is refused with one
// error line, as is an empty folder. Returns the ticket, 0 when refused.
unsigned QueueScreenshotInFolder(const std::string& folder, const std::string& name, int superSize);
bool IsScreenshotQueued();
// The pending path (empty when none) and its clamped super-size.
std::string GetQueuedScreenshotPath(int* superSize);
// The player's steps that draw one whole frame (canvases, cameras, GUI). A
// super-sized capture runs them once per pass, after shifting every
// camera's projection by that pass's fraction of a pixel; without them a
// pass draws the render manager's cameras only.
typedef void ScreenshotFrameRenderer();
void SetScreenshotFrameRenderer(ScreenshotFrameRenderer* renderer);
ScreenshotState ScreenshotStateForTicket(unsigned ticket);
// Reads the rectangle at (x, y) from the screen's bottom-left corner now and
// writes it to path (made absolute as above); false, with one line, when the
// rectangle is empty, too large or cannot be read. Render-owning thread only.
bool CaptureScreenshotImmediate(const std::string& path, int x, int y, int width, int height);
// Main thread, once per rendered frame.
void UpdateCaptureScreenshot();
// Main thread, at shutdown: pending requests fail.
void FinishAllCaptureScreenshot();
