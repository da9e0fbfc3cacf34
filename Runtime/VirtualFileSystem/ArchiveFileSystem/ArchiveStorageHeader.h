#pragma once
// The archive's byte layout, in one place: the header, the blocks
// information (hash, block list and, normally, the directory), and the three
// legacy layouts still read. Every integer is big-endian with its exact
// width and no padding; strings end with one NUL and carry no length.
//
// Results of the parsing functions: 0 success, 1 a read came up short (the
// data is not all there yet, or it was cut), -1 not a valid archive. Each
// takes the accessor positioned where its part begins and leaves it just
// after what it consumed. Nothing here logs.
//
// Damaged input: every count read is checked against the bytes the accessor
// still holds before anything is allocated for it, every offset with checked
// 64-bit arithmetic before it is used to seek, and strings are bounded by the
// accessor's size; such an archive is reported as short (1) or invalid (-1),
// never trusted.
#include <cstdint>
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/Hash128.h"

class FileAccessor;

namespace ArchiveStorageHeader
{
    extern const char* const kSignature;               // "KorviFS": the current format
    extern const char* const kSignatureWeb;            // "KorviWeb": legacy streamed LZMA web archive
    extern const char* const kSignatureRaw;            // "KorviRaw": legacy streamed stored archive
    extern const char* const kSignatureLegacyArchive;  // "KorviArchive": legacy whole archive, version 5
    extern const char* const kPlayerVersion;           // written: "5.x.x"
    extern const char* const kEngineVersion;           // written: "5.4.5p5"

    enum
    {
        kCurrentVersion = 6,
        kLegacyArchiveVersion = 5,
        // A version-6 web archive is the current format behind a 9-byte signature.
        kUpgradedWebVersion = 6
    };

    enum HeaderFlags
    {
        kHeaderCodecMask = 0x3f,
        kHeaderInfoHasDirectory = 0x40,
        kHeaderInfoAtEnd = 0x80,
        kHeaderUpgradedWeb = 0x100
    };

    enum BlockFlags
    {
        kBlockCodecMask = 0x3f,
        kBlockStreamed = 0x40
    };

    enum NodeFlags
    {
        kNodeDirectory = 1,
        kNodeSerializedFile = 4
    };

    // Limits on what an archive may claim before memory is set aside for it.
    enum
    {
        // Decoded blocks information (block list and directory).
        kMaxUncompressedBlocksInfoSize = 64 << 20,
        // A string of the header or a path of the directory.
        kMaxStringLength = 4096,
        // The decoded bytes kept while the directory of a legacy web or raw
        // archive is not complete yet: far above any real directory (a few
        // KiB), and small for a 32-bit TV.
        kMaxLegacyDirectorySize = 16 << 20
    };

    struct Header
    {
        core::string signature;
        uint32_t version;
        core::string playerVersion;
        core::string engineVersion;
        uint64_t size;
        uint32_t compressedBlocksInfoSize;
        uint32_t uncompressedBlocksInfoSize;
        uint32_t flags;
        // "KorviArchive" only: where its data starts (read from its directory).
        uint64_t legacyDataOffset;

        Header();
    };

    struct StorageBlock
    {
        uint32_t uncompressedSize;
        uint32_t compressedSize;
        uint16_t flags;
    };

    struct BlocksInfo
    {
        Hash128 hash;
        std::vector<StorageBlock> blocks;
    };

    struct Node
    {
        uint64_t offset;
        uint64_t size;
        uint32_t flags;
        core::string path;
    };

    struct DirectoryInfo
    {
        std::vector<Node> nodes;
    };

    // What the bytes from the accessor's position say: an archive signature,
    // something else, or too few bytes to tell yet (the signature's text has
    // not ended).
    enum SignatureTest { kSignatureNotArchive, kSignatureArchive, kSignatureIncomplete };
    SignatureTest TestArchiveSignature(FileAccessor& accessor);
    bool IsArchiveFile(FileAccessor& accessor);

    int ReadHeaderSignature(FileAccessor& accessor, Header& header);
    int ReadHeader(FileAccessor& accessor, Header& header);
    int ReadBlocksInfo(FileAccessor& accessor, const Header& header, BlocksInfo& blocksInfo);
    // streamSize: for the legacy web and raw forms, the bytes the decoded
    // stream holds by its header; a node count that cannot fit in them is
    // invalid (-1) rather than short.
    int ReadDirectoryInfo(FileAccessor& accessor, const Header& header, DirectoryInfo& directory, uint64_t streamSize = UINT64_MAX);
    int ReadDirectoryInfo_KorviWebAndKorviRaw(FileAccessor& accessor, DirectoryInfo& directory, uint64_t streamSize = UINT64_MAX);
    int ReadHeaderAndBlocksInfo(FileAccessor& accessor, Header& header, BlocksInfo& blocksInfo);
    int ReadAll(FileAccessor& accessor, Header& header, BlocksInfo& blocksInfo, DirectoryInfo& directory);
    bool CanReadHeaderAndBlocksInfo(const Header& header);
    bool CanReadAll(const Header& header);

    bool WriteHeader(FileAccessor& accessor, const Header& header);
    bool WriteBlocksInfo(FileAccessor& accessor, const BlocksInfo& blocksInfo);
    bool WriteDirectoryInfo(FileAccessor& accessor, const DirectoryInfo& directory);

    uint64_t GetHeaderSize(const Header& header);
    uint64_t GetBlocksInfoSize(const BlocksInfo& blocksInfo);
    uint64_t GetDirectoryInfoSize(const DirectoryInfo& directory);
    uint64_t GetDataOffset(const Header& header);
    // All ones when the information is at the end and the size is unknown.
    uint64_t GetBlocksInfoOffset(const Header& header);
    uint64_t GetSizeRequiredToParseHeaderAndBlocksInfo(const Header& header);

    bool ReadBigEndianValue(FileAccessor& accessor, uint16_t& value);
    bool ReadBigEndianValue(FileAccessor& accessor, uint32_t& value);
    bool ReadBigEndianValue(FileAccessor& accessor, uint64_t& value);
    bool WriteBigEndianValue(FileAccessor& accessor, uint16_t value);
    bool WriteBigEndianValue(FileAccessor& accessor, uint32_t value);
    bool WriteBigEndianValue(FileAccessor& accessor, uint64_t value);
    // Fails when the accessor runs out before the NUL, or past kMaxStringLength.
    bool ReadCString(FileAccessor& accessor, core::string& text);
    bool WriteCString(FileAccessor& accessor, const core::string& text);
}
