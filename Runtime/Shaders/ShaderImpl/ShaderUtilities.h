#pragma once
// The shader system's globals: its memory root, the one-time initialisation,
// the LOD limit, the name of the shader parsed last, and the per-frame
// built-in values (time, delta time, colour-space constants) written into
// the device's built-in parameters. Main thread, except that the memory root
// and the last parsed name are also used by the parse on the loading thread
// (one parse at a time).
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Math/Vector4.h"

// The allocation root the shader system's long-lived memory is counted
// under; null before start-up and after cleanup.
extern void* gPrismelContainer;

namespace Prismel
{
    extern int g_GlobalMaximumShaderLOD;

    // Once: sets the LOD limit to the largest int. A second call does nothing.
    void InitPrismel();
    void CleanupPrismel();
    bool IsPrismelInitialized();

    // Writes "_Time", "_SinTime", "_CosTime", "_PiTime", "korvi_DeltaTime"
    // and the colour-space constants into the device's built-in values.
    // time < 0 takes the time since the scene was loaded.
    void UpdateGlobalShaderProperties(float time);
    // The same values from given inputs (deltas are clamped to [0.005, 0.2]).
    void WriteGlobalShaderValues(float time, float deltaTime, float smoothDeltaTime, Vector4f* builtinVectors);
}

// GammaToLinearSpace(value) in a linear colour space, else value.
float GammaToActiveColorSpace(float value);

KorviStr& LastParsedShaderName();

// The current device is the recording null device: it draws nothing, so the
// shader runtime refuses none of its programs and passes for caps it lacks.
bool IsNullGfxDeviceCurrent();

// Start-up (order 0): the memory root, the keyword and tag registries and
// the parser's state stack; cleanup undoes them in reverse.
void ShaderUtilitiesStaticInitialize(void*);
void ShaderUtilitiesStaticCleanup(void*);
