/*
 * Turns the stored code of one shader variant into a device program on demand and manages the
 * lifetime of both. EnsureCompiled is the entry: it calls Compile when an owned program is missing
 * and a device exists. Compile publishes its result with an atomic exchange, then merges what the
 * device reported into the pass's names, the parameters and the channels. The code bytes are
 * reference counted between variants, while the program belongs to one sub-program and goes back
 * to the device on destruction.
 */
#include "Runtime/Shaders/SubProgram.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"

namespace
{
    const ProfilerInformation gCreateGPUProgramMarker("Shader.CreateGPUProgram");
}

namespace Prismel
{
std::atomic<uint32_t> gCompiledPropertyNamesEpoch{0};
std::atomic<uint32_t> gHashFilterGeneration{0};

// m_OwnsProgram stays false and m_OwnedParams null, so neither the program nor the parameters are
// freed here, and GetParamsForWrite must not be called on such an object.
SubProgram::SubProgram(GpuProgram* program, const GpuProgramParameters* params) : m_GpuProgram(program), m_Params(params)
{
}

void SharedProgramCode::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        SharedProgramCode* self = this;
        KORVI_DELETE(self, kMemShader);
    }
}

SubProgram::SubProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, PropertyNamesSet* names, const ShaderKeywordSet& keywords)
    : SubProgram(type, static_cast<SharedProgramCode*>(nullptr), names, keywords)
{
    // A new record starts with a count of 1, which this sub-program takes over; calling Retain as
    // well would leak it.
    m_Code = KORVI_NEW(SharedProgramCode, kMemShader)(dynamic_array<uint8_t>(code, kMemShader));
}

SubProgram::SubProgram(ShaderGpuProgramType type, SharedProgramCode* code, PropertyNamesSet* names, const ShaderKeywordSet& keywords)
    : m_GpuProgram(nullptr), m_Keywords(keywords), m_Type(type), m_Code(code), m_PropertyNames(names), m_Name(LastParsedShaderName()),
    m_OwnsProgram(true)
{
    if (m_Code != nullptr)
        m_Code->Retain();
    m_OwnedParams = KORVI_NEW(GpuProgramParameters, kMemShader)();
    m_Params = m_OwnedParams;
}

SubProgram::~SubProgram()
{
    if (m_OwnsProgram)
        DestroyGpuProgram();
    if (m_OwnedParams != nullptr)
        KORVI_DELETE(m_OwnedParams, kMemShader);
    if (m_Code != nullptr)
        m_Code->Release();
}

const dynamic_array<uint8_t>& SubProgram::GetCode() const
{
    static const dynamic_array<uint8_t> s_None(kMemShader);
    return m_Code == nullptr || GetGpuProgram() != nullptr ? s_None : m_Code->GetBytes();
}

void SubProgram::EnsureCompiled()
{
    if (m_OwnsProgram && GetGpuProgram() == nullptr && IsGfxDevice())
        Compile();
}

void SubProgram::Compile()
{
    PROFILER_AUTO(gCreateGPUProgramMarker, nullptr);
    static const dynamic_array<uint8_t> s_NoCode(kMemShader);
    const dynamic_array<uint8_t>& code = m_Code != nullptr ? m_Code->GetBytes() : s_NoCode;
    const KorviStr name = m_Name;
    CreateGpuProgramOutput output;
    output.shaderName = name.c_str();
    // Names go into a local set first, so a compile that loses the exchange below leaves the
    // pass's set alone.
    PropertyNamesSet names;
    output.propertyNames = &names;
    GfxDevice& device = GetGfxDevice();
    GpuProgram* made = device.CreateGpuProgram(m_Type, code, output);
    if (made != nullptr && made->IsSupported())
        device.SetGpuProgramName(made, name.c_str());
    GpuProgram* expected = nullptr;
    if (!m_GpuProgram.compare_exchange_strong(expected, made))
    {
        // Another job compiled it meanwhile.
        if (made != nullptr)
            device.DestroyGpuProgram(made);
        return;
    }
    bool learnedNames = false;
    if (m_PropertyNames != nullptr)
    {
        // The set grows just when a name was new, so comparing sizes tells whether filters built
        // earlier are out of date.
        const size_t known = m_PropertyNames->names().size();
        for (uint32_t n : names.names())
            m_PropertyNames->insert(n);
        learnedNames = m_PropertyNames->names().size() != known;
    }
    if (output.params != nullptr)
        *m_OwnedParams = *output.params;
    if (output.channelAssigns != nullptr)
        m_Channels = *output.channelAssigns;
    if (made != nullptr)
        m_Name.clear();
    // Last, so that whoever sees the new count also sees the parameters.
    if (learnedNames)
    {
        gCompiledPropertyNamesEpoch.fetch_add(1, std::memory_order_acq_rel);
        BumpHashFilterGeneration();
    }
}

void SubProgram::DestroyGpuProgram()
{
    // Exchanging with null hands the pointer to a single caller, so a repeated call finds nothing
    // to destroy.
    GpuProgram* program = m_GpuProgram.exchange(nullptr);
    if (program != nullptr && IsGfxDevice())
        GetGfxDevice().DestroyGpuProgram(program);
}
}
