#pragma once
// Screenshots of the next rendered frame. Any thread may queue a request;
// the main thread's player loop takes it after rendering and records whether
// the file was written. The last request queued before a frame wins.
#include <string>

enum ScreenshotState { kScreenshotNone = 0, kScreenshotQueued = 1, kScreenshotWritten = 2, kScreenshotFailed = 3 };

// Returns the request's ticket; ScreenshotStateForTicket tells how it went.
unsigned QueueScreenshot(const std::string& path, int superSize);
ScreenshotState ScreenshotStateForTicket(unsigned ticket);
// Main thread, once per rendered frame.
void UpdateCaptureScreenshot();
// Main thread, at shutdown: pending requests fail.
void FinishAllCaptureScreenshot();
