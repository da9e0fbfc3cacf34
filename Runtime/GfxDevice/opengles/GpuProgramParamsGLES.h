#pragma once
// Uniform reflection of linked GLSL programs into GpuProgramParameters, and
// the application of prepared parameter buffers (GpuProgramParameters.h
// gives their layout) with glUniform calls, the per-program uniform cache
// and constant-buffer writes. Thread of the GL context only.
//
// Bounds: a value record applies at most max(1, array size) elements of its
// parameter, whatever count it carries (the rest is skipped); a
// constant-buffer write never reaches past the buffer's size.
#include <cstdint>
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"

class GpuProgramParameters;
class PropertyNamesSet;
class UniformCacheGLES;
struct DeviceStateGLES;

// The process-wide target; by default (null) the current device's constant
// buffers, and when there is no device values of uniform blocks are dropped.
void SetConstantBufferTargetGLES(ConstantBufferTargetGLES* target);
ConstantBufferTargetGLES* GetConstantBufferTargetGLES();

// Reflection of program into params; names collects the properties read.
void FillParamsBaseGLES(GLuint program, GpuProgramParameters& params, PropertyNamesSet* names);
// The engine name of a GLSL name, or null when it stays as it is.
const char* GetGLSLPropertyNameRemapGLES(const char* name);

namespace gles
{
    void UseGLSLProgram(DeviceStateGLES& state, GLuint program, bool usesTessellation, int patchVertices);
}

// Walks one run of value records against params (floats, vectors, matrices
// in that order, with the given group counts), writing plain uniforms
// through cache (first cache index cacheBase) or, with cbHandle >= 0, into
// that constant buffer of cbSize bytes. Answers the position after the run.
const uint8_t* ApplyValueParametersGLES(const GpuProgramParameters& params, int constantBuffer, UniformCacheGLES& cache,
    const uint8_t* buffer);
