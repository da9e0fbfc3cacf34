#pragma once
// Where the code of each method of a managed assembly file lies, for tests
// that damage an assembly's code and not its metadata: the method table of
// the metadata is read far enough to give each method's body (its header
// and code) as a file offset. Only what the compiler of C# writes is
// understood (PE32 or PE32+, the compressed table stream); anything else
// gives no bodies. Also where the assembly's own name is stored, for tests
// that load several copies of one assembly: the runtime hands back an
// assembly already loaded under a name instead of a new image.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct AssemblyMethodBody
{
    size_t codeOffset;  // the first byte of the code, after the body's header
    size_t codeSize;
};

namespace AssemblyMethodBodiesDetail
{
    inline uint32_t Read(const std::string& b, size_t at, int size)
    {
        uint32_t v = 0;
        if (at + static_cast<size_t>(size) > b.size())
            return 0;
        for (int i = size - 1; i >= 0; i--)
            v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        return v;
    }
}

inline std::vector<AssemblyMethodBody> FindAssemblyMethodBodies(const std::string& b)
{
    using AssemblyMethodBodiesDetail::Read;
    std::vector<AssemblyMethodBody> bodies;
    const size_t pe = Read(b, 0x3c, 4);
    if (Read(b, pe, 4) != 0x4550)
        return bodies;
    const size_t coff = pe + 4;
    const int sectionCount = static_cast<int>(Read(b, coff + 2, 2));
    const size_t optional = coff + 20;
    const size_t optionalSize = Read(b, coff + 16, 2);
    const bool plus = Read(b, optional, 2) == 0x20b;
    const size_t directories = optional + (plus ? 112 : 96);
    const size_t sections = optional + optionalSize;
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (int s = 0; s < sectionCount; s++)
        {
            const size_t h = sections + static_cast<size_t>(s) * 40;
            const uint32_t va = Read(b, h + 12, 4), raw = Read(b, h + 16, 4), pointer = Read(b, h + 20, 4);
            if (rva >= va && rva < va + raw)
                return pointer + (rva - va);
        }
        return 0;
    };
    const size_t cli = fileOffset(Read(b, directories + 14 * 8, 4));
    const size_t root = cli != 0 ? fileOffset(Read(b, cli + 8, 4)) : 0;
    if (root == 0 || Read(b, root, 4) != 0x424A5342)
        return bodies;
    const size_t versionLength = Read(b, root + 12, 4);
    size_t at = root + 16 + versionLength + 2;
    const int streams = static_cast<int>(Read(b, at, 2));
    at += 2;
    size_t tables = 0;
    for (int s = 0; s < streams && at < b.size(); s++)
    {
        const uint32_t offset = Read(b, at, 4);
        const std::string name = b.c_str() + at + 8;
        if (name == "#~")
            tables = root + offset;
        at += 8 + ((name.size() + 4) & ~size_t(3));
    }
    if (tables == 0)
        return bodies;
    const uint8_t heapSizes = static_cast<uint8_t>(Read(b, tables + 6, 1));
    const uint64_t valid = static_cast<uint64_t>(Read(b, tables + 8, 4)) | (static_cast<uint64_t>(Read(b, tables + 12, 4)) << 32);
    uint32_t rows[64] = {};
    size_t rowCounts = tables + 24;
    for (int t = 0; t < 64; t++)
        if ((valid >> t) & 1)
        {
            rows[t] = Read(b, rowCounts, 4);
            rowCounts += 4;
        }
    const int str = (heapSizes & 1) ? 4 : 2, guid = (heapSizes & 2) ? 4 : 2, blob = (heapSizes & 4) ? 4 : 2;
    auto index = [&](int t) { return rows[t] > 0xFFFF ? 4 : 2; };
    auto coded = [&](std::initializer_list<int> ts, int bits) {
        uint32_t most = 0;
        for (int t : ts)
            most = std::max(most, rows[t]);
        return most < (1u << (16 - bits)) ? 2 : 4;
    };
    const int rowSize[6] = {
        2 + str + 3 * guid,                               // Module
        coded({0, 26, 35, 1}, 2) + 2 * str,               // TypeRef
        4 + 2 * str + coded({2, 1, 27}, 2) + index(4) + index(6),  // TypeDef
        index(4),                                         // FieldPtr
        2 + str + blob,                                   // Field
        index(6),                                         // MethodPtr
    };
    size_t methodTable = rowCounts;
    for (int t = 0; t < 6; t++)
        methodTable += static_cast<size_t>(rows[t]) * static_cast<size_t>(rowSize[t]);
    const size_t methodRow = 4 + 2 + 2 + str + blob + index(8);
    for (uint32_t r = 0; r < rows[6]; r++)
    {
        const uint32_t rva = Read(b, methodTable + r * methodRow, 4);
        const size_t body = rva != 0 ? fileOffset(rva) : 0;
        if (body == 0)
            continue;
        const uint8_t first = static_cast<uint8_t>(Read(b, body, 1));
        if ((first & 3) == 2)
            bodies.push_back({body + 1, static_cast<size_t>(first >> 2)});
        else if ((first & 3) == 3)
            bodies.push_back({body + 4 * (Read(b, body, 2) >> 12), Read(b, body + 4, 4)});
    }
    return bodies;
}

// Where the strings heap holds the name (the assembly's and its module's,
// "name" and "name.dll"): the offsets of its first character.
inline std::vector<size_t> FindAssemblyNameBytes(const std::string& bytes, const std::string& name)
{
    std::vector<size_t> found;
    const std::string marked = std::string(1, '\0') + name;
    for (size_t at = bytes.find(marked); at != std::string::npos; at = bytes.find(marked, at + 1))
    {
        const size_t after = at + marked.size();
        if (after < bytes.size() && (bytes[after] == '\0' || bytes[after] == '.'))
            found.push_back(at + 1);
    }
    return found;
}
