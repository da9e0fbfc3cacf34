#pragma once
// The inputs of one GPU program (value uniforms, textures, buffers, constant
// buffers) and the prepared-value buffer made from property sheets before a
// draw. Built once per program by the device, then prepared per use.
//
// Prepared buffer layout (32-bit little-endian, 4-byte aligned entries):
// the global value section (floats, then vectors, then matrices: per
// parameter a header of two 16-bit values (index within its group, n) and n
// elements of 4, 16 or 64 bytes; the section ends with (-1, 0)); one such
// section per constant buffer (only the end header for a buffer marked as
// not written); the texture section (a 32-bit count and one 12-byte
// GfxTextureParam per texture); the buffer section (per buffer its index and
// value, ending with -1).
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPatch.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Utilities/dynamic_array.h"

class ShaderPropertySheet;

typedef int ShaderParamType;

// A sorted set of user property name indices, without duplicates.
class PropertyNamesSet
{
public:
    void insert(uint32_t nameIndex);
    const std::vector<uint32_t>& names() const { return m_Names; }

private:
    std::vector<uint32_t> m_Names;
};

class GpuProgramParameters
{
public:
    enum { kMatrixFlag = 1, kVectorizedMatrixFlag = 2 };

    struct ValueParameter
    {
        Prismel::FastPropertyName name;
        int gpuIndex;
        int arraySize;
        ShaderParamType type;
        uint8_t rowCount;
        uint8_t colCount;
        uint8_t flags;
    };
    struct TextureParameter
    {
        Prismel::FastPropertyName name;
        int gpuIndex;
        int samplerIndex;
        TextureDimension dim;
    };
    struct BufferParameter
    {
        Prismel::FastPropertyName name;
        int gpuIndex;
        int extra0;
        int extra1;
    };
    // An image the program writes or reads, on its image unit.
    struct ImageParameter
    {
        Prismel::FastPropertyName name;
        int gpuIndex;
    };
    // An atomic-counter buffer of the program, by its binding point.
    struct AtomicCounterBuffer
    {
        int binding;
    };
    typedef dynamic_array<ValueParameter> ValueParameterArray;
    struct ConstantBuffer
    {
        ConstantBuffer() : valueParams(kMemGfxDevice) {}
        Prismel::FastPropertyName name;
        ValueParameterArray valueParams;
        int size = 0;
        int bindIndex = -1;
        bool skipValues = false;
        // The buffer is one of the stereo buffers at its expected size.
        bool stereo = false;
        int floatCount = 0, vectorCount = 0, matrixCount = 0;
    };

    GpuProgramParameters();

    // No GLES program holds more uniform vectors than this, so a larger or a
    // negative array size can only come from a damaged program record: such
    // a parameter is left out rather than sized into the prepared buffer.
    static const int kMaxValueArraySize = 4096;

    void AddVectorParam(const char* name, int gpuIndex, int arraySize, ShaderParamType type, int columnCount, int cbIndex,
        PropertyNamesSet* names);
    // A per-object matrix name is bound in the built-in indices instead.
    void AddMatrixParamWithFlags(const char* name, int gpuIndex, int arraySize, ShaderParamType type, int rowCount, int columnCount,
        int cbIndex, uint8_t flags, PropertyNamesSet* names);
    void AddMatrixParam(const char* name, int gpuIndex, int arraySize, ShaderParamType type, int rowCount, int columnCount,
        int cbIndex, PropertyNamesSet* names)
    { AddMatrixParamWithFlags(name, gpuIndex, arraySize, type, rowCount, columnCount, cbIndex, kMatrixFlag, names); }
    void AddTextureParam(const char* name, int gpuIndex, int samplerIndex, TextureDimension dim, PropertyNamesSet* names);
    void AddTextureParam(const TextureParameter& param) { m_TextureParams.push_back(param); }
    void AddBufferParam(const char* name, int gpuIndex, PropertyNamesSet* names, int extra0, int extra1);
    void AddImageParam(const char* name, int gpuIndex, PropertyNamesSet* names);
    // Room for count loose value parameters, for a builder that knows them all.
    void ReserveValueParams(size_t count) { m_ValueParams.reserve(count); }
    int AddConstantBuffer(const char* name, int size);
    // New entries are unnamed (-1) and empty; entries past count are dropped.
    void SetConstantBufferCount(int count) { m_ConstantBuffers.resize(count < 0 ? 0 : static_cast<size_t>(count)); }
    ConstantBuffer& GetConstantBuffer(int index) { return m_ConstantBuffers[index]; }

    const ValueParameterArray& GetValueParams() const { return m_ValueParams; }
    const std::vector<ConstantBuffer>& GetConstantBuffers() const { return m_ConstantBuffers; }
    const dynamic_array<BufferParameter>& GetBufferParams() const { return m_BufferParams; }
    const std::vector<TextureParameter>& GetTextureParams() const { return m_TextureParams; }
    const std::vector<ImageParameter>& GetImageParams() const { return m_ImageParams; }
    const std::vector<AtomicCounterBuffer>& GetAtomicCounterBuffers() const { return m_AtomicCounterBuffers; }
    std::vector<AtomicCounterBuffer>& GetAtomicCounterBuffers() { return m_AtomicCounterBuffers; }
    const TextureParameter* FindTextureParam(const Prismel::FastPropertyName& name, TextureDimension dim) const;
    const BuiltinShaderParamIndices& GetBuiltinParams() const { return m_BuiltinParams; }

    // Groups the value parameters (rows, then columns, then matrices last)
    // and estimates the prepared buffer's size.
    void UpdateParamBufferSize();
    int GetValuesSize() const { return m_ValuesSize; }
    int GetFloatCount() const { return m_FloatCount; }
    int GetVectorCount() const { return m_VectorCount; }
    int GetMatrixCount() const { return m_MatrixCount; }

    // Appends the prepared buffer for the local then global sheet to out.
    // With patches, every value that may change after preparing (global,
    // built-in or found nowhere) is listed at its offset in out plus
    // baseOffset (where out's byte 0 sits in the replayed bytes). A texture
    // found nowhere cannot be patched: with patches it adds none and sets
    // *missingTexture, which is left false otherwise.
    void PrepareValues(const ShaderPropertySheet* local, const ShaderPropertySheet* global, dynamic_array<uint8_t>& out,
        uint32_t baseOffset = 0, GfxPatchInfo* patches = nullptr, bool* missingTexture = nullptr) const;
    // The same layout with values only for the parameters the sheet itself
    // sets: every other value parameter has a record of 0 elements (so a
    // reader tells the groups apart by the rising indices), and only the
    // sheet's textures and buffers are listed. Makes no patches.
    void PrepareOverridingValues(const ShaderPropertySheet& sheet, dynamic_array<uint8_t>& out) const;
    // The byte length of a buffer PrepareValues made with these parameters
    // (the layout carries no total of its own).
    size_t GetPreparedValuesSize(const uint8_t* buffer) const;

private:
    void AddValue(int cbIndex, const ValueParameter& param);
    static void Group(ValueParameterArray& params, int& floats, int& vectors, int& matrices);
    static int EstimateSize(const ValueParameterArray& params);
    static void PrepareSection(const ValueParameterArray& params, int floats, int vectors, const ShaderPropertySheet* local,
        const ShaderPropertySheet* global, dynamic_array<uint8_t>& out, bool onlyLocal, uint32_t baseOffset, GfxPatchInfo* patches);
    static void AddName(const Prismel::FastPropertyName& name, PropertyNamesSet* names);

    int m_FloatCount = 0, m_VectorCount = 0, m_MatrixCount = 0;
    int m_ValuesSize = 0;
    ValueParameterArray m_ValueParams;
    std::vector<TextureParameter> m_TextureParams;
    dynamic_array<BufferParameter> m_BufferParams;
    std::vector<ImageParameter> m_ImageParams;
    std::vector<AtomicCounterBuffer> m_AtomicCounterBuffers;
    std::vector<ConstantBuffer> m_ConstantBuffers;
    BuiltinShaderParamIndices m_BuiltinParams;
};

// Binds the texture section of a prepared buffer on the device and returns
// the position after it.
const uint8_t* ApplyTextureParameters(const uint8_t* buffer, GfxDevice& device, ShaderType shaderType);
