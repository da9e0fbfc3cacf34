#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    GpuProgramFactory s_Factory = nullptr;

    struct LevelRange
    {
        int first;
        int last;
    };
    // By program type 2..8: the device levels that run it.
    const LevelRange kUsableLevels[] = { { 4, 4 }, { 3, 4 }, { 2, 4 }, { 1, 4 }, { 6, 13 }, { 9, 13 }, { 11, 13 } };
    const int kLastKnownType = 24;
}

int CheckGpuProgramUsable(ShaderGpuProgramType type)
{
    if (type < 2 || type > 8 || !IsGfxDevice())
        return 1;
    const int level = GetGfxDevice().GetDeviceLevel();
    const LevelRange& range = kUsableLevels[type - 2];
    return level >= range.first && level <= range.last ? 0 : 1;
}

GpuProgram* CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output)
{
    if (type < 1 || type > kLastKnownType)
    {
        ErrorString("GpuProgram creation error: shader program type is unrecognised. You might have a precompiled shader asset from an old Korvi version.");
        return nullptr;
    }
    if (CheckGpuProgramUsable(type) != 0 || s_Factory == nullptr)
        return nullptr;
    return s_Factory(type, source, output);
}

void DeleteGpuProgram(const GpuProgram* program)
{
    delete program;
}

void SetGpuProgramFactory(GpuProgramFactory factory)
{
    s_Factory = factory;
}

CreateGpuProgramOutput::~CreateGpuProgramOutput()
{
}
