#pragma once
// A compiled GPU program made by the device, and which program types the
// current device can create. Main/owning thread of the device.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class GpuProgramParameters;
class ChannelAssigns;
class PropertyNamesSet;

class GpuProgram
{
public:
    virtual ~GpuProgram() {}
    virtual bool IsSupported() const { return !m_NotSupported; }
    // The shader system marks a program whose needs exceed the device's (texture units).
    void SetNotSupported() { m_NotSupported = true; }
    // The stage the program runs as (a ShaderType), 6 for a program that
    // runs as both the vertex and the fragment stage; -1 until known.
    int GetImplType() const { return m_ImplType; }

protected:
    // The GLES device's programs use 6.
    int m_ImplType = -1;
    bool m_NotSupported = false;
    bool m_Flag = false;
    int m_Count = 1;
};

// A program of this implementation type runs as the vertex and the fragment stage.
enum { kGpuProgramVertexAndFragment = 6 };
// Sets active[stage] for every stage one of the programs runs as (a
// program runs as the stage it is placed at when its type says so).
void GetActiveShaderStages(GpuProgram* const programs[kShaderTypeCount], bool active[kShaderTypeCount]);

// What creating a program produces besides the program; owns both.
struct CreateGpuProgramOutput
{
    CreateGpuProgramOutput() = default;
    ~CreateGpuProgramOutput();
    CreateGpuProgramOutput(const CreateGpuProgramOutput&) = delete;
    CreateGpuProgramOutput& operator=(const CreateGpuProgramOutput&) = delete;

    // Made empty on first request (kMemGfxDevice), freed with the output.
    GpuProgramParameters& CreateParams();
    ChannelAssigns& CreateChannelAssigns();

    GpuProgramParameters* params = nullptr;
    ChannelAssigns* channelAssigns = nullptr;
    void* extra = nullptr;
    // The shader the program belongs to, for messages (null: unknown).
    const char* shaderName = nullptr;
    // Collects the property names the program reads (null: not wanted).
    PropertyNamesSet* propertyNames = nullptr;
};

// 0 when the current device can run programs of this type, else 1: types
// 2-8 need a GL-family renderer at a GL level in their range, 1 and 9-24
// (other APIs) never run. The null device answers 0 for every type.
int CheckGpuProgramUsable(ShaderGpuProgramType type);
// The real device's program, or null when its renderer and level do not run
// the type (silently); an unknown type is reported once per call.
GpuProgram* CreateGpuProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output);
void DeleteGpuProgram(const GpuProgram* program);

// The device's program maker (the GL device fills it); null makes none.
typedef GpuProgram* (*GpuProgramFactory)(ShaderGpuProgramType type, const dynamic_array<uint8_t>& source, CreateGpuProgramOutput& output);
void SetGpuProgramFactory(GpuProgramFactory factory);
