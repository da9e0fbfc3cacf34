#pragma once
// Capability detection: asks the driver what it can do, fills the
// process-wide GraphicsCaps (and its GraphicsCapsGLES part), settles the
// device level actually reached and probes which render-texture formats can
// be rendered into. Runs once per device initialisation on the thread that
// owns the context, with the context current; the record is read-only after.
// A flag is set only when every GL entry its code path calls was resolved.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class ApiGLES;
struct GraphicsCaps;

namespace gles
{
    // Fills caps and lowers level to the level reached.
    void InitCaps(ApiGLES* api, GraphicsCaps* caps, GfxDeviceLevelGL& level);
    // After the format tables exist: 16 x 16 framebuffer probes.
    void InitRenderTextureFormatSupport(ApiGLES* api, GraphicsCaps* caps);
    // 50, 41, 40 or 30 by level.
    int GetShaderTargetLevel(GfxDeviceLevelGL level);
    // max(min(P / 4, P - M), M / 16), P the power of two at or above M.
    int ComputeVideoMemoryMB(int physicalMemoryMB);
    // The level a context of this version supports, for a requested level.
    GfxDeviceLevelGL ClampLevelToVersion(GfxDeviceLevelGL requested, int major, int minor);
}
