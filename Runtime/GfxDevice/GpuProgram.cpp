/*
 * Decides which program types the current device can run and creates programs through a registered
 * factory. The usability check and creation share one table of GL level ranges, so they apply the
 * same limits. SetGpuProgramFactory has to be called before creation, which otherwise returns
 * null. The creation output allocates its parts on demand and frees them in its destructor.
 */
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GraphicsCaps.h"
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

namespace
{
    // Whether a device of this renderer at this GL level runs the type.
    bool TypeRunsOn(ShaderGpuProgramType type, GfxDeviceRenderer renderer, int level)
    {
        // This also guards the table index below, which is type - 2. Type 6 reads entry 4, { 6, 13
        // }, so level 5 is refused and level 6 accepted.
        if (type < 2 || type > 8 || !IsUnifiedGLRenderer(renderer))
            return false;
        const LevelRange& range = kUsableLevels[type - 2];
        return level >= range.first && level <= range.last;
    }
}

int CheckGpuProgramUsable(ShaderGpuProgramType type)
{
    const GfxDeviceRenderer renderer = IsGfxDevice() ? GetGfxDevice().GetRenderer() : kGfxRendererNull;
    // 0 is also the answer for a type that runs, so with no device nothing is reported as
    // unusable.
    if (renderer == kGfxRendererNull)
        return 0;
    if (type < 1 || type > kLastKnownType)
        return 0;   // reported when creation is attempted
    return TypeRunsOn(type, renderer, GetGraphicsCaps().glLevel) ? 0 : 1;
}

GpuProgram* CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output)
{
    // Type 1 and types 9 to 24 pass this test but have no level range, so they return null below
    // without an error message.
    if (type < 1 || type > kLastKnownType)
    {
        ErrorString("GpuProgram creation error: shader program type is unrecognised. You might have a precompiled shader asset from an old Korvi version.");
        return nullptr;
    }
    const GfxDeviceRenderer renderer = IsGfxDevice() ? GetRealGfxDevice().GetRenderer() : kGfxRendererNull;
    if (!TypeRunsOn(type, renderer, GetGraphicsCaps().glLevel) || s_Factory == nullptr)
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
    // Whatever the two members still point to is deleted here, so references from the Create
    // methods must not outlive this object.
    if (params != nullptr)
        KORVI_DELETE(params, kMemGfxDevice);
    if (channelAssigns != nullptr)
        KORVI_DELETE(channelAssigns, kMemGfxDevice);
}

GpuProgramParameters& CreateGpuProgramOutput::CreateParams()
{
    // Repeated calls return the same object, so parameters can be filled in several steps.
    if (params == nullptr)
        params = KORVI_NEW(GpuProgramParameters, kMemGfxDevice)();
    return *params;
}

ChannelAssigns& CreateGpuProgramOutput::CreateChannelAssigns()
{
    if (channelAssigns == nullptr)
        channelAssigns = KORVI_NEW(ChannelAssigns, kMemGfxDevice)();
    return *channelAssigns;
}

void GetActiveShaderStages(GpuProgram* const programs[kShaderTypeCount], bool active[kShaderTypeCount])
{
    // Cleared in a loop of its own because a combined program in one slot also sets another
    // stage's flag, which clearing inside the main loop could wipe.
    for (int stage = 0; stage < kShaderTypeCount; stage++)
        active[stage] = false;
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        if (programs[stage] == nullptr)
            continue;
        // A program in a slot that does not match its type activates nothing, except a combined
        // one, which sets both its stages from any slot.
        const int type = programs[stage]->GetImplType();
        if (type == stage)
            active[stage] = true;
        else if (type == kGpuProgramVertexAndFragment)
            active[kShaderVertex] = active[kShaderFragment] = true;
    }
}
