#pragma once
// The demo's compute shader in the first scene's shared assets, listed by
// the scene's preload data: "DemoFill" (local identifier 62) with the one
// kernel "Fill", which writes values[i] = i x _Scale + _Offset into the
// storage buffer "_Values" (one unsigned int per thread, 4 threads a group)
// with the two values from the constant buffer "DemoFillParams". Its
// variants are for the ES 2.0 renderer at level 1 (loaded, never
// dispatched) and the ES 3 renderer at the ES 3.1 level.
#include <cstdint>
#include <string>

class PreloadData;
class SerializedFileWriter;

const char* const kDemoComputeShaderName = "DemoFill";
const char* const kDemoComputeKernelName = "Fill";
enum { kDemoComputeShaderLocalID = 62, kDemoComputeThreadsPerGroup = 4 };

// The kernel's GLSL ES 3.10 source.
std::string DemoFillKernelSource();
// What the kernel writes for thread index.
inline uint32_t DemoFillValue(uint32_t index, uint32_t scale, uint32_t offset) { return index * scale + offset; }

void AddDemoComputeShader(SerializedFileWriter& shared, PreloadData& preload);
