#pragma once
// The native side of the script calls that set render targets from
// RenderBuffer values: the buffers are checked first (their texts reach the
// script as argument exceptions, recorded in exception for the binding thunk
// to raise), then bound. Main thread.
#include <cstdint>
#include "Runtime/Scripting/ScriptingBindingFrame.h"

struct ScriptingRenderBuffer;

// At most this many colour buffers take part in a render target.
enum { kMaxScriptingColorBuffers = 8 };
// Checks the buffers of a render target set by a script; returns how many
// colour buffers are used (min(count, 8)), 0 after recording an exception.
int CheckRenderBuffersFromScript(int count, const ScriptingRenderBuffer* colorBuffers, const ScriptingRenderBuffer* depthBuffer,
                                 ScriptingExceptionRecord& exception);

// Makes the buffers the render target: the back buffer when the first
// colour buffer has no render texture or is the screen's, else a setup of up
// to eight colour surfaces with the depth surface and their load and store
// actions. Call after CheckRenderBuffersFromScript; count is clamped to 8.
// The first form takes each surface's pending actions and resets them to 0.
void SetRenderTargetFromScript(int count, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth, int mipLevel, int face,
                               int depthSlice);
void SetRenderTargetFromScript(int count, const ScriptingRenderBuffer* colors, const ScriptingRenderBuffer& depth, int mipLevel, int face,
                               int depthSlice, const uint8_t* colorLoads, const uint8_t* colorStores, uint8_t depthLoad, uint8_t depthStore);
