/*
 * Writes GPU program records as runs of 32-bit words and padded strings, and packs several of them
 * into one blob behind a table of offsets and sizes. The blob can then be compressed as a single
 * LZ4 block, and single words in finished bytes can be overwritten.
 */
#include "Tools/BuildWriter/GpuProgramBlobWriter.h"
#include <lz4.h>

namespace
{
    // Least significant byte first on any host: 0x01020304 is written as 04 03 02 01.
    void Word(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The length written is the one without padding. Padding goes by the size of the whole buffer,
    // which works because everything before the string is already a multiple of 4. "abcde" takes 4
    // + 5 + 3 = 12 bytes.
    void Bytes(std::vector<uint8_t>& out, const std::string& s)
    {
        Word(out, static_cast<uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        while (out.size() % 4 != 0)
            out.push_back(0);
    }
}

// Every list is preceded by its count, and nothing marks where a field begins, so the order of the
// calls is the format.
std::vector<uint8_t> WriteGpuProgramRecord(const GpuProgramRecord& r)
{
    std::vector<uint8_t> out;
    Word(out, r.stamp);
    Word(out, static_cast<uint32_t>(r.programType));
    for (int i = 0; i < 3; i++)
        Word(out, 0);
    Word(out, static_cast<uint32_t>(r.keywords.size()));
    for (const std::string& k : r.keywords)
        Bytes(out, k);
    Bytes(out, r.code);
    Word(out, r.sourceChannelMask);
    Word(out, static_cast<uint32_t>(r.bindings.size()));
    for (const auto& b : r.bindings)
    {
        Word(out, static_cast<uint32_t>(b.first));
        Word(out, static_cast<uint32_t>(b.second));
    }
    Word(out, static_cast<uint32_t>(r.blocks.size()));
    for (const GpuProgramRecord::ParamBlock& block : r.blocks)
    {
        Bytes(out, block.name);
        Word(out, static_cast<uint32_t>(block.size));
        Word(out, static_cast<uint32_t>(block.params.size()));
        for (const GpuProgramRecord::Param& p : block.params)
        {
            Bytes(out, p.name);
            Word(out, static_cast<uint32_t>(p.type));
            Word(out, static_cast<uint32_t>(p.rows));
            Word(out, static_cast<uint32_t>(p.columns));
            Word(out, p.isMatrix ? 1 : 0);
            Word(out, static_cast<uint32_t>(p.arraySize));
            Word(out, static_cast<uint32_t>(p.index));
        }
    }
    Word(out, static_cast<uint32_t>(r.resources.size()));
    for (const GpuProgramRecord::Resource& res : r.resources)
    {
        Bytes(out, res.name);
        Word(out, res.kind);
        Word(out, static_cast<uint32_t>(res.index));
        Word(out, res.extra);
    }
    return out;
}

std::vector<uint8_t> BuildGpuProgramBlob(const std::vector<std::vector<uint8_t> >& records)
{
    std::vector<uint8_t> out;
    Word(out, static_cast<uint32_t>(records.size()));
    // Offsets count from the start of the blob, so the first record follows the count and 8 bytes
    // per entry: with two records it starts at 4 + 16 = 20.
    uint32_t offset = static_cast<uint32_t>(4 + 8 * records.size());
    for (const std::vector<uint8_t>& r : records)
    {
        Word(out, offset);
        Word(out, static_cast<uint32_t>(r.size()));
        offset += static_cast<uint32_t>(r.size());
    }
    for (const std::vector<uint8_t>& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

std::vector<uint8_t> CompressGpuProgramBlob(const std::vector<uint8_t>& blob)
{
    // Room for the worst case, as data that does not compress grows slightly; the buffer is cut to
    // the real size afterwards.
    std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(blob.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(blob.data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(blob.size()), static_cast<int>(out.size()));
    // LZ4 returns 0 on failure, which becomes an empty result.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool SetBlobWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // Subtracting only after the first test keeps the unsigned difference from wrapping. With 10
    // bytes, offset 6 is the last one accepted. On false nothing was changed.
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return false;
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}
