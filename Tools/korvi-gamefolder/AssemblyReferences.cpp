/*
 * Lists the assemblies that a .NET assembly refers to by parsing the bytes of its PE file, without
 * loading it. Control runs from the PE header through the CLI header and the metadata root to the
 * tables and strings streams. Tables lie back to back with no stored offsets, so the size of each
 * table before 0x23 is worked out from its column kinds and the row counts. A failed check ends
 * the parse with false and a short reason.
 */
#include "Tools/korvi-gamefolder/AssemblyReferences.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
    // Metadata tables up to the assembly-reference table (0x23): the row of
    // each is made of these column kinds.
    enum Column : unsigned char
    {
        k2, k4, k1,              // fixed-size fields
        kString, kGuid, kBlob,   // heap indexes
        // From here to kTypeOrMethodDef the order must match the entries of kCoded, which is
        // indexed by the distance from kTypeDefOrRef.
        kTypeDefOrRef, kHasConstant, kHasCustomAttribute, kHasFieldMarshal, kHasDeclSecurity, kMemberRefParent,
        kHasSemantics, kMethodDefOrRef, kMemberForwarded, kImplementation, kCustomAttributeType, kResolutionScope,
        kTypeOrMethodDef,        // coded indexes
        // The high bit marks a simple index and the low bits hold the table: 0x84 is an index into
        // table 0x04. The kinds above must stay below 0x80.
        kTableIndex = 0x80       // | table number: a simple index into that table
    };
    const unsigned kAssemblyRefTable = 0x23;
    // One for each bit of the 64-bit mask of present tables.
    const int kTableCount = 64;

    struct CodedIndex
    {
        // Low bits of the value that tell which table is meant; they leave 16 - tagBits bits for
        // the row number in a two-byte index.
        int tagBits;
        // Only the largest row count among these is used, so their order has no effect on the
        // size.
        std::vector<int> tables;
    };

    // Valid only for the coded kinds; a fixed-size or heap kind would index before the array.
    const CodedIndex& CodedIndexOf(Column column)
    {
        static const CodedIndex kCoded[] = {
            {2, {0x02, 0x01, 0x1B}},
            {2, {0x04, 0x08, 0x17}},
            {5, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14, 0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28,
                 0x2A, 0x2C, 0x2B}},
            {1, {0x04, 0x08}},
            {2, {0x02, 0x06, 0x20}},
            {3, {0x02, 0x01, 0x1A, 0x06, 0x1B}},
            {1, {0x14, 0x17}},
            {1, {0x06, 0x0A}},
            {1, {0x04, 0x06}},
            {2, {0x26, 0x23, 0x27}},
            {3, {0x06, 0x0A}},
            {2, {0x00, 0x1A, 0x23, 0x01}},
            {1, {0x02, 0x06}},
        };
        return kCoded[column - kTypeDefOrRef];
    }

    std::vector<unsigned char> Row(std::initializer_list<unsigned> columns) { return std::vector<unsigned char>(columns.begin(), columns.end()); }

    // The columns of tables 0x00 to 0x22 (ECMA-335 partition II, 22).
    const std::vector<std::vector<unsigned char> >& TableColumns()
    {
        // The position in the list is the table number, so a row may not be left out or moved.
        const unsigned T = kTableIndex;
        static const std::vector<std::vector<unsigned char> > kTables = {
            Row({k2, kString, kGuid, kGuid, kGuid}),                           // 00 Module
            Row({kResolutionScope, kString, kString}),                         // 01 TypeRef
            Row({k4, kString, kString, kTypeDefOrRef, T | 0x04, T | 0x06}),    // 02 TypeDef
            Row({T | 0x04}),                                                   // 03 FieldPtr
            Row({k2, kString, kBlob}),                                         // 04 Field
            Row({T | 0x06}),                                                   // 05 MethodPtr
            Row({k4, k2, k2, kString, kBlob, T | 0x08}),                       // 06 MethodDef
            Row({T | 0x08}),                                                   // 07 ParamPtr
            Row({k2, k2, kString}),                                            // 08 Param
            Row({T | 0x02, kTypeDefOrRef}),                                    // 09 InterfaceImpl
            Row({kMemberRefParent, kString, kBlob}),                           // 0A MemberRef
            Row({k1, k1, kHasConstant, kBlob}),                                // 0B Constant
            Row({kHasCustomAttribute, kCustomAttributeType, kBlob}),           // 0C CustomAttribute
            Row({kHasFieldMarshal, kBlob}),                                    // 0D FieldMarshal
            Row({k2, kHasDeclSecurity, kBlob}),                                // 0E DeclSecurity
            Row({k2, k4, T | 0x02}),                                           // 0F ClassLayout
            Row({k4, T | 0x04}),                                               // 10 FieldLayout
            Row({kBlob}),                                                      // 11 StandAloneSig
            Row({T | 0x02, T | 0x14}),                                         // 12 EventMap
            Row({T | 0x14}),                                                   // 13 EventPtr
            Row({k2, kString, kTypeDefOrRef}),                                 // 14 Event
            Row({T | 0x02, T | 0x17}),                                         // 15 PropertyMap
            Row({T | 0x17}),                                                   // 16 PropertyPtr
            Row({k2, kString, kBlob}),                                         // 17 Property
            Row({k2, T | 0x06, kHasSemantics}),                                // 18 MethodSemantics
            Row({T | 0x02, kMethodDefOrRef, kMethodDefOrRef}),                 // 19 MethodImpl
            Row({kString}),                                                    // 1A ModuleRef
            Row({kBlob}),                                                      // 1B TypeSpec
            Row({k2, kMemberForwarded, kString, T | 0x1A}),                    // 1C ImplMap
            Row({k4, T | 0x04}),                                               // 1D FieldRVA
            Row({k4, k4}),                                                     // 1E EncLog
            Row({k4}),                                                         // 1F EncMap
            Row({k4, k2, k2, k2, k2, k4, kBlob, kString, kString}),            // 20 Assembly
            Row({k4}),                                                         // 21 AssemblyProcessor
            Row({k4, k4, k4}),                                                 // 22 AssemblyOS
        };
        return kTables;
    }

    // Holds a reference to the bytes, so the vector must outlive it.
    class Reader
    {
    public:
        explicit Reader(const std::vector<unsigned char>& bytes) : m_Bytes(bytes) {}
        // Compares by subtraction so that huge offsets cannot wrap. With 100 bytes, offset 96 and
        // length 4 pass and length 5 fails; the first test keeps the subtraction from going below
        // zero.
        bool Has(uint64_t offset, uint64_t length) const { return offset <= m_Bytes.size() && length <= m_Bytes.size() - offset; }
        // Little-endian read of up to four bytes, highest byte first: 4D 5A gives 0x5A4D. It does
        // no bounds check, so callers test the range with Has beforehand.
        uint32_t U(uint64_t offset, int size) const
        {
            uint32_t value = 0;
            for (int i = size - 1; i >= 0; i--)
                value = value << 8 | m_Bytes[offset + i];
            return value;
        }
        const std::vector<unsigned char>& Bytes() const { return m_Bytes; }

    private:
        const std::vector<unsigned char>& m_Bytes;
    };

    // Returns false so that a caller can report and leave in one statement; a null error is
    // accepted.
    bool Fail(std::string* error, const char* what)
    {
        if (error != nullptr)
            *error = what;
        return false;
    }
}

// Fills names in table order, keeping duplicates. If a later row is bad, the result is false but
// names still holds those read before it.
bool ReadAssemblyReferences(const std::vector<unsigned char>& image, std::vector<std::string>& names, std::string* error)
{
    names.clear();
    const Reader in(image);
    if (!in.Has(0, 0x40) || in.U(0, 2) != 0x5A4D)
        return Fail(error, "not a PE file");
    const uint64_t pe = in.U(0x3C, 4);
    // 24 bytes are the 4-byte signature and the 20-byte file header, which holds the section count
    // and the optional header size.
    if (!in.Has(pe, 24) || in.U(pe, 4) != 0x4550)
        return Fail(error, "no PE header");
    const uint32_t sectionCount = in.U(pe + 6, 2);
    const uint32_t optionalSize = in.U(pe + 20, 2);
    const uint64_t optional = pe + 24;
    if (!in.Has(optional, 2))
        return Fail(error, "no optional header");
    const uint32_t magic = in.U(optional, 2);
    // The directories start further in for PE32+ (0x20B) than for PE32 (0x10B). Any other magic is
    // rejected just below, before this offset is used.
    const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    // Directory 14 is the CLI header, at 8 bytes per entry: optional + 208 for PE32, optional +
    // 224 for PE32+.
    const uint64_t cliDirectory = directories + 14 * 8;
    if ((magic != 0x10B && magic != 0x20B) || cliDirectory + 8 > optional + optionalSize || !in.Has(cliDirectory, 8))
        return Fail(error, "no CLI header directory");
    const uint64_t sections = optional + optionalSize;
    // Maps a virtual address to a file position through the section table. With a section at
    // 0x2000 stored at 0x200, 0x2008 becomes 0x208. The result can still lie past the end of the
    // file, so callers check it with Has.
    auto fileOffset = [&](uint32_t rva, uint64_t& offset) {
        for (uint32_t i = 0; i < sectionCount; i++)
        {
            const uint64_t header = sections + uint64_t(i) * 40;
            if (!in.Has(header, 40))
                return false;
            const uint32_t virtualAddress = in.U(header + 12, 4);
            // Either the size in memory or the size in the file may be the larger one, so the
            // greater counts as the section's extent.
            const uint32_t virtualSize = std::max(in.U(header + 8, 4), in.U(header + 16, 4));
            if (rva >= virtualAddress && rva - virtualAddress < virtualSize)
            {
                offset = uint64_t(in.U(header + 20, 4)) + (rva - virtualAddress);
                return true;
            }
        }
        return false;
    };
    uint64_t cli = 0, root = 0;
    // The order matters: cli must be found and checked before the metadata address at cli + 8 is
    // read. The last test is the metadata signature, the bytes BSJB.
    if (!fileOffset(in.U(cliDirectory, 4), cli) || !in.Has(cli, 16) || !fileOffset(in.U(cli + 8, 4), root) || !in.Has(root, 16) ||
        in.U(root, 4) != 0x424A5342)
        return Fail(error, "no metadata");
    const uint64_t versionLength = in.U(root + 12, 4);
    // The version text follows 16 fixed bytes. The 64-bit sum cannot wrap, whatever length the
    // file claims.
    const uint64_t streamsAt = root + 16 + versionLength;
    if (!in.Has(streamsAt, 4))
        return Fail(error, "metadata root cut short");
    const uint32_t streamCount = in.U(streamsAt + 2, 2);
    uint64_t tables = 0, strings = 0, stringsSize = 0;
    uint64_t at = streamsAt + 4;
    for (uint32_t i = 0; i < streamCount; i++)
    {
        if (!in.Has(at, 8))
            return Fail(error, "stream header cut short");
        const uint64_t offset = root + in.U(at, 4), size = in.U(at + 4, 4);
        std::string name;
        uint64_t n = at + 8;
        // Stops at the terminator, the end of the file or 32 characters, so an unterminated name
        // cannot run on.
        for (; in.Has(n, 1) && image[n] != 0 && name.size() < 32; n++)
            name += char(image[n]);
        // Steps over the terminator and rounds up to four. For #~ at a header on a multiple of
        // four, n is at + 10 and the next header is at + 12.
        at = (n + 1 + 3) & ~uint64_t(3);
        if (!in.Has(offset, size))
            return Fail(error, "stream outside the file");
        // Both names of the tables stream are accepted, the compressed and the uncompressed form.
        if (name == "#~" || name == "#-")
            tables = offset;
        else if (name == "#Strings")
        {
            strings = offset;
            stringsSize = size;
        }
    }
    // Zero can stand for not found because stream offsets are counted from the metadata root,
    // which never lies at 0: the file starts with the PE mark there.
    if (tables == 0 || strings == 0 || !in.Has(tables, 24))
        return Fail(error, "no tables or strings stream");
    const uint32_t heapSizes = image[tables + 6];
    // Bit t is set when table t is present.
    const uint64_t valid = uint64_t(in.U(tables + 8, 4)) | uint64_t(in.U(tables + 12, 4)) << 32;
    uint32_t rows[kTableCount] = {};
    uint64_t cursor = tables + 24;
    for (int t = 0; t < kTableCount; t++)
    {
        // Row counts are stored only for present tables, in table order, so an absent one must not
        // advance the cursor. Its count stays 0.
        if ((valid >> t & 1) == 0)
            continue;
        if (!in.Has(cursor, 4))
            return Fail(error, "row counts cut short");
        rows[t] = in.U(cursor, 4);
        cursor += 4;
    }
    // An assembly without this table refers to nothing, which is a success with no names.
    if ((valid >> kAssemblyRefTable & 1) == 0)
        return true;
    auto columnSize = [&](unsigned column) -> int {
        if (column & kTableIndex)
            return rows[column & 0x3F] < 0x10000 ? 2 : 4;
        switch (column)
        {
            case k1: return 1;
            case k2: return 2;
            case k4: return 4;
            case kString: return heapSizes & 1 ? 4 : 2;
            case kGuid: return heapSizes & 2 ? 4 : 2;
            case kBlob: return heapSizes & 4 ? 4 : 2;
            default:
            {
                const CodedIndex& coded = CodedIndexOf(Column(column));
                uint32_t most = 0;
                for (int table : coded.tables)
                    most = std::max(most, rows[table]);
                // With 2 tag bits the limit is 1 << 14: a largest table of 16383 rows gives 2
                // bytes, 16384 gives 4.
                return most < (1u << (16 - coded.tagBits)) ? 2 : 4;
            }
        }
    };
    // The cursor stands just after the row counts, where table data begins. Adding the size of
    // each earlier table brings it to the first reference row; absent tables add nothing.
    for (unsigned t = 0; t < kAssemblyRefTable; t++)
    {
        if (t >= TableColumns().size())
            return Fail(error, "unknown table before the assembly references");
        // With narrow indexes a Module row is 2 + 2 + 2 + 2 + 2 = 10 bytes.
        uint64_t rowSize = 0;
        for (unsigned char column : TableColumns()[t])
            rowSize += columnSize(column);
        cursor += rowSize * rows[t];
    }
    // AssemblyRef: four 2-byte version parts, flags, public key blob, name, culture, hash blob.
    const int stringSize = columnSize(kString), blobSize = columnSize(kBlob);
    // 20 bytes when string and blob indexes are both two bytes wide, 28 when both are four.
    const uint64_t refRowSize = 4 * 2 + 4 + blobSize + 2 * stringSize + blobSize;
    for (uint32_t r = 0; r < rows[kAssemblyRefTable]; r++)
    {
        const uint64_t row = cursor + r * refRowSize;
        if (!in.Has(row, refRowSize))
            return Fail(error, "assembly references outside the file");
        // The name comes after 8 bytes of version, 4 of flags and the key index, so at 14 with
        // narrow blob indexes.
        const uint64_t nameIndex = in.U(row + 12 + blobSize, stringSize);
        if (nameIndex >= stringsSize)
            return Fail(error, "assembly reference name outside the strings");
        std::string name;
        // Bounded by the end of the stream, as the last string might lack its terminator.
        for (uint64_t c = strings + nameIndex; c < strings + stringsSize && image[c] != 0; c++)
            name += char(image[c]);
        names.push_back(name);
    }
    return true;
}

bool ReadAssemblyReferencesFromFile(const std::string& path, std::vector<std::string>& names, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    // Leaves before names is cleared, so on this failure the caller's old contents remain.
    if (!file)
        return Fail(error, "cannot read the assembly");
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ReadAssemblyReferences(bytes, names, error);
}
