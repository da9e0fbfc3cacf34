#pragma once
// One variant of one stage of a shader pass: the code from the shader's GPU
// program blob, the keywords it was compiled for, and, once compiled, the
// device's program with its parameter record and vertex channel bindings.
// The shader system owns sub-programs (Prismel::Program holds the variants);
// the device layer only reads the program, parameters and channels.
// SubPrograms names the sub-program of each of the six stages (null for an
// absent stage) of the pass about to draw.
//
// Compiling runs on the main thread or in a render job; a sub-program is
// compiled once (a second compile made concurrently is handed back to the device).
#include <atomic>
#include <cstdint>
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Utilities/dynamic_array.h"

class GpuProgram;
class GpuProgramParameters;
class PropertyNamesSet;
class Shader;

namespace Prismel
{
struct ParserSubProgram;

// A pass learns the properties its programs read only when a variant
// compiles, and variants compile on first use (in a render job too). Each
// compile that teaches a pass a new name counts here, so that filters and
// hashes built from the names known before can tell they are out of date.
// Read inline: every material property write asks it.
extern std::atomic<uint32_t> gCompiledPropertyNamesEpoch;
inline uint32_t GetCompiledPropertyNamesEpoch()
{
    return gCompiledPropertyNamesEpoch.load(std::memory_order_acquire);
}

// Moves whenever an answer of a runtime shader's hash filter may widen: a
// runtime shader made or destroyed, a filter rebuilt, a compile that taught
// names. A material remembers "this name leaves the hashes alone" only
// while it has not moved.
extern std::atomic<uint32_t> gHashFilterGeneration;
inline uint32_t GetHashFilterGeneration()
{
    return gHashFilterGeneration.load(std::memory_order_acquire);
}
inline void BumpHashFilterGeneration()
{
    gHashFilterGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// The code of one GPU program record, shared by every sub-program made from
// it: a shader's variants may all name one blob entry, which is then held
// once. Read-only once made; the last reference deletes it.
class SharedProgramCode
{
public:
    explicit SharedProgramCode(dynamic_array<uint8_t>&& bytes) : m_Bytes(std::move(bytes)) {}
    SharedProgramCode(const SharedProgramCode&) = delete;
    SharedProgramCode& operator=(const SharedProgramCode&) = delete;
    const dynamic_array<uint8_t>& GetBytes() const { return m_Bytes; }
    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

private:
    dynamic_array<uint8_t> m_Bytes;
    std::atomic<int> m_RefCount{1};
};

class SubProgram
{
public:
    // From the shader's GPU program blob when the parsed variant names an
    // entry of it (else from its inline code); null when the variant cannot
    // run here or its data is unusable.
    static SubProgram* CreateFromParsedSubProgram(const ParserSubProgram& parsed, PropertyNamesSet& names, const Shader* shader);
    // A stage over an existing program and parameters that the caller keeps
    // (device tests); nothing to compile.
    SubProgram(GpuProgram* program, const GpuProgramParameters* params);
    // A variant to compile from code; names collects the properties its program reads.
    SubProgram(ShaderGpuProgramType type, const dynamic_array<uint8_t>& code, PropertyNamesSet* names, const ShaderKeywordSet& keywords);
    // The same over shared code, taking a reference of its own.
    SubProgram(ShaderGpuProgramType type, SharedProgramCode* code, PropertyNamesSet* names, const ShaderKeywordSet& keywords);
    ~SubProgram();
    SubProgram(const SubProgram&) = delete;
    SubProgram& operator=(const SubProgram&) = delete;

    // Null when the device could not make the stage's program.
    GpuProgram* GetGpuProgram() const { return m_GpuProgram.load(std::memory_order_acquire); }
    const GpuProgramParameters* GetParams() const { return m_Params; }
    GpuProgramParameters& GetParamsForWrite() { return *m_OwnedParams; }
    const ChannelAssigns& GetChannels() const { return m_Channels; }
    ChannelAssigns& GetChannels() { return m_Channels; }
    const ShaderKeywordSet& GetKeywords() const { return m_Keywords; }
    ShaderGpuProgramType GetGpuProgramType() const { return m_Type; }
    // Empty once the program exists.
    const dynamic_array<uint8_t>& GetCode() const;

    // Makes the device's program unless it exists (marker "Shader.CreateGPUProgram").
    void EnsureCompiled();
    // Hands the program back to the device.
    void DestroyGpuProgram();

private:
    void Compile();

    std::atomic<GpuProgram*> m_GpuProgram;
    GpuProgramParameters* m_OwnedParams = nullptr;
    const GpuProgramParameters* m_Params;
    ChannelAssigns m_Channels;
    ShaderKeywordSet m_Keywords;
    ShaderGpuProgramType m_Type = 0;
    // Kept while the sub-program lives (a compile on another thread may
    // still read it); shared with the other variants of its record.
    SharedProgramCode* m_Code = nullptr;
    PropertyNamesSet* m_PropertyNames = nullptr;
    KorviStr m_Name;
    bool m_OwnsProgram = false;
};
}

struct SubPrograms
{
    Prismel::SubProgram* programs[kShaderTypeCount] = {};
};
