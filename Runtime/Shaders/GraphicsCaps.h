#pragma once
// The graphics capabilities as the player host reads them. The device layer
// fills them when it creates the device; until a real device exists they
// hold the defaults of a capable GLES device.
#include <string>

struct GraphicsCaps
{
    // sRGB reads and writes: the linear colour space can be honoured.
    bool hasSRGBReadWrite = true;
    // The back buffer's alpha must be cleared before presenting.
    bool needsAlphaClearBeforePresent = false;
    // Vertical-sync counts up to this one are done by the device's swap interval.
    int maxVSyncCount = 4;
    // Empty when this GPU can run the player; else why not.
    std::string gpuNotSupportedReason;

    std::string CheckGPUSupported() const { return gpuNotSupportedReason; }
};

GraphicsCaps& GetGraphicsCaps();
