#pragma once
// Writes an archive in the current format: the caller opens blocks (chunked
// blocks of a fixed uncompressed size, each chunk compressed on its own, or
// one continuous streamed block), feeds the uncompressed data, declares the
// directory nodes with their positions in that data, and finalizes. A chunk
// the codec cannot shrink is stored (codec 0 in its own block record). The
// blocks information with the directory is compressed with LZ4HC when that
// makes it smaller.
//
// Layouts: blocks information in front (header, information, data; the data
// goes to path + ".tmp" first and the CRC-32 of the uncompressed data is
// kept), or at the end (header, data, information).
//
// Every failure is logged once as an error naming the archive and returns
// false; the partly written file stays, and the creator is not used again.
// One thread at a time.
#include <map>
#include "Runtime/File/Compression.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

class ArchiveStorageCreator
{
public:
    enum : uint32_t { kStreamChunkSize = 0xFFFFFFFFu, kStreamOutputSize = 131072, kCopySize = 32768, kMaxBlockSize = 0xFFFFFFFFu };

    ArchiveStorageCreator();
    ~ArchiveStorageCreator();

    bool Initialize(const core::string& path, bool infoAtStart);
    bool BeginBlock(CompressionType codec, CompressionLevel level, uint32_t chunkSize);
    bool BeginStreamBlock(CompressionType codec, CompressionLevel level);
    bool AppendData(const void* data, uint32_t size);
    bool AppendRawNode(const core::string& name, uint32_t flags, uint64_t offset, uint64_t size);
    // Starts where the last node ends (0 for the first).
    bool AppendNode(const core::string& name, uint32_t flags, uint64_t size);
    bool AppendData(const core::string& name, uint32_t flags, const void* data, uint32_t size);
    // A folder becomes a directory node; a file a node with its bytes.
    bool AppendDataFromFile(const core::string& sourcePath, const core::string& name, uint32_t flags);
    // crcOut (may be null): the CRC-32 of the uncompressed data, 0 when the
    // blocks information is at the end.
    bool Finalize(uint32_t* crcOut);

    static uint64_t GetEstimatedHeaderSize(uint32_t nodeCount, uint64_t totalSize, uint32_t blockSize);

    const ArchiveStorageHeader::Header& GetHeader() const { return m_Header; }
    const ArchiveStorageHeader::BlocksInfo& GetBlocksInfo() const { return m_BlocksInfo; }
    const ArchiveStorageHeader::DirectoryInfo& GetDirectoryInfo() const { return m_DirectoryInfo; }
    uint64_t GetTotalUncompressed() const { return m_TotalUncompressed; }
    uint64_t GetTotalCompressed() const { return m_TotalCompressed; }
    uint64_t GetDataOffset() const { return m_DataOffset; }

private:
    bool BeginBlockInternal(bool streamed, CompressionType codec, CompressionLevel level, uint32_t chunkSize);
    bool StoreChunk();
    bool StoreStream(bool final);
    bool StoreCurrentBlock(bool final);
    bool StoreDirectory();
    bool WriteAll(const void* data, uint64_t size);
    bool IsStreamed() const { return (m_CurrentBlock.flags & ArchiveStorageHeader::kBlockStreamed) != 0; }
    bool InfoAtStart() const { return (m_Header.flags & ArchiveStorageHeader::kHeaderInfoAtEnd) == 0; }
    void DestroyCompressor();
    void ReportNoBlock();

    core::string m_Path;
    FileAccessor m_Accessor;
    std::map<core::string, uint32_t> m_NodeIndexByName;
    ArchiveStorageHeader::Header m_Header;
    ArchiveStorageHeader::BlocksInfo m_BlocksInfo;
    ArchiveStorageHeader::DirectoryInfo m_DirectoryInfo;
    uint64_t m_TotalUncompressed;
    uint64_t m_TotalCompressed;
    uint64_t m_DataOffset;
    uint32_t m_CRC;
    CompressionLevel m_Level;
    uint32_t m_ChunkSize;
    ICompressor* m_Compressor;
    void* m_CompressorStream;
    dynamic_array<uint8_t> m_Pending;
    // A streamed block's input, borrowed from the caller while it is pushed.
    const uint8_t* m_BorrowedData;
    uint64_t m_BorrowedSize;
    dynamic_array<uint8_t> m_Output;
    ArchiveStorageHeader::StorageBlock m_CurrentBlock;
    bool m_BlockOpen;
};
