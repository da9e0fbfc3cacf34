#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/SubProgram.h"

namespace GraphicsHelper
{
void PrepareShaderParameterBuffer(dynamic_array<uint8_t>& buffer, GpuProgram* programs[kShaderTypeCount],
    const GpuProgramParameters* params[kShaderTypeCount], const uint8_t* values[kShaderTypeCount], const SubPrograms& subPrograms,
    const ShaderPropertySheet* local, const ShaderPropertySheet* global)
{
    size_t offsets[kShaderTypeCount] = {};
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        programs[stage] = nullptr;
        params[stage] = nullptr;
        values[stage] = nullptr;
        const Prismel::SubProgram* sub = subPrograms.programs[stage];
        if (sub == nullptr || sub->GetGpuProgram() == nullptr || sub->GetParams() == nullptr)
            continue;
        offsets[stage] = buffer.size();
        sub->GetParams()->PrepareValues(local, global, buffer);
        programs[stage] = sub->GetGpuProgram();
        params[stage] = sub->GetParams();
    }
    for (int stage = 0; stage < kShaderTypeCount; stage++)
        if (programs[stage] != nullptr)
            values[stage] = buffer.data() + offsets[stage];
}
}
