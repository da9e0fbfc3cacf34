#pragma once
// Helpers that put a pass's programs and values on the device.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class GpuProgram;
class GpuProgramParameters;
class ShaderPropertySheet;
struct SubPrograms;

namespace GraphicsHelper
{
// Per stage: the program, its parameters and a pointer to its prepared
// values in buffer (all null for a stage without a sub-program or program).
// The values of every present stage are appended to buffer; the pointers are
// set after the last stage, so they stay valid however often buffer grew,
// until buffer changes again.
void PrepareShaderParameterBuffer(dynamic_array<uint8_t>& buffer, GpuProgram* programs[kShaderTypeCount],
    const GpuProgramParameters* params[kShaderTypeCount], const uint8_t* values[kShaderTypeCount], const SubPrograms& subPrograms,
    const ShaderPropertySheet* local, const ShaderPropertySheet* global);
}
