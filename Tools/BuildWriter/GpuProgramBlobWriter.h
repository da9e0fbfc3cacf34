#pragma once
// Writes built shaders' GPU program blobs: one record per program variant
// (the format LoadGpuProgramFromData reads), the blob's index of records,
// and its LZ4 compression (kind 3) as a Shader stores it. Tests damage a
// chosen word of a record or of the index through the returned bytes.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct GpuProgramRecord
{
    struct Param
    {
        std::string name;
        int32_t type = 0;        // ShaderParamType
        int32_t rows = 1;
        int32_t columns = 4;
        bool isMatrix = false;
        int32_t arraySize = 0;
        int32_t index = 0;
    };
    struct ParamBlock
    {
        std::string name;
        int32_t size = 0;
        std::vector<Param> params;
    };
    struct Resource
    {
        std::string name;
        uint32_t kind = 0;       // 0 texture, 1 constant-buffer bind point, 2 buffer
        int32_t index = 0;
        uint32_t extra = 0;      // textures: dimension | sampler slot << 8
    };

    uint32_t stamp = 201510240u;
    int32_t programType = 0;
    std::vector<std::string> keywords;
    std::string code;
    uint32_t sourceChannelMask = 0;
    std::vector<std::pair<int32_t, int32_t> > bindings;   // (shader channel, vertex component)
    // The first block holds the loose parameters; the others are constant buffers.
    std::vector<ParamBlock> blocks;
    std::vector<Resource> resources;

    static uint32_t TextureExtra(int dimension, int samplerSlot) { return static_cast<uint32_t>(dimension) | (samplerSlot < 0 ? 0xFFFFFF00u : static_cast<uint32_t>(samplerSlot) << 8); }
};

std::vector<uint8_t> WriteGpuProgramRecord(const GpuProgramRecord& record);
// The blob: the 32-bit count, (offset, length) per entry, then the entries.
std::vector<uint8_t> BuildGpuProgramBlob(const std::vector<std::vector<uint8_t> >& records);
// The blob LZ4-compressed, as stored in a Shader's "m_SubProgramBlob".
std::vector<uint8_t> CompressGpuProgramBlob(const std::vector<uint8_t>& blob);
// Overwrites the little-endian 32-bit word at byte offset; false when it does not fit.
bool SetBlobWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
