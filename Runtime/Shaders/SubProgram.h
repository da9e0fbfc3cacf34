#pragma once
// One compiled stage of a shader pass as the device layer sees it: the
// device's program and the parameter record made with it. The shader system
// owns sub-programs; the device only reads them. SubPrograms names the
// sub-program of each of the six stages (null for an absent stage) of the
// pass about to draw.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GpuProgram;
class GpuProgramParameters;

namespace Prismel
{
class SubProgram
{
public:
    SubProgram(GpuProgram* program, const GpuProgramParameters* params) : m_GpuProgram(program), m_Params(params) {}
    // Null when the device could not make the stage's program.
    GpuProgram* GetGpuProgram() const { return m_GpuProgram; }
    const GpuProgramParameters* GetParams() const { return m_Params; }

private:
    GpuProgram* m_GpuProgram;
    const GpuProgramParameters* m_Params;
};
}

struct SubPrograms
{
    Prismel::SubProgram* programs[kShaderTypeCount] = {};
};
