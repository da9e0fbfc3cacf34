/*
 * Builds one archive file on disk from data fed in sequence, keeping block and node records in
 * memory until the end. Appended bytes reach either StoreChunk, which compresses fixed-size pieces
 * independently, or StoreStream, which pushes them through one running codec stream; both write
 * through the shared accessor and add to the totals and the block list. The order is Initialize,
 * then a begin call, then appends, then Finalize, and beginning another block first flushes the
 * open one. Node records are separate bookkeeping: they describe ranges of the uncompressed data
 * and never move bytes themselves. Finalize serializes the records, places them before or after
 * the data, and writes the header last because its sizes are known only then.
 */
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageCreator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFileAdapter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"

#include <algorithm>
#include <cstring>

namespace
{
    const char* const kTemporarySuffix = ".tmp";

    // The format may hold at most one %s, which receives the path. Messages that need more
    // arguments call ErrorString directly.
    void LogError(const char* format, const core::string& path)
    {
        ErrorString(Format(format, path.c_str()).c_str());
    }

    core::string TemporaryPath(const core::string& path)
    {
        core::string temporary(path);
        temporary += kTemporarySuffix;
        return temporary;
    }
}

ArchiveStorageCreator::ArchiveStorageCreator()
    : m_TotalUncompressed(0), m_TotalCompressed(0), m_DataOffset(0), m_CRC(0), m_Level(kCompressionLevelMaximum), m_ChunkSize(0),
      m_Compressor(nullptr), m_CompressorStream(nullptr), m_Pending(kMemFile), m_BorrowedData(nullptr), m_BorrowedSize(0), m_Output(kMemFile),
      m_CurrentBlock(), m_BlockOpen(false)
{
}

ArchiveStorageCreator::~ArchiveStorageCreator()
{
    DestroyCompressor();
}

void ArchiveStorageCreator::DestroyCompressor()
{
    if (m_Compressor == nullptr)
        return;
    // The stream belongs to this compressor, so it has to be released while the compressor still
    // exists.
    if (m_CompressorStream != nullptr)
        m_Compressor->CompressStreamDeinit(m_CompressorStream);
    m_CompressorStream = nullptr;
    KORVI_DELETE(m_Compressor, kMemFile);
}

void ArchiveStorageCreator::ReportNoBlock()
{
    LogError("BeginBlock must be called before adding any data to the archive '%s'!", m_Path);
}

// Gives an estimate from counts alone, before any data exists. The extra block covers a partly
// filled last one, and a block size of 0 counts as a single block. For 2 nodes, 1000000 bytes and
// blocks of 131072, the division gives 7, so 8 blocks, and the result is 1024 + 4160 + 96 = 5280.
uint64_t ArchiveStorageCreator::GetEstimatedHeaderSize(uint32_t nodeCount, uint64_t totalSize, uint32_t blockSize)
{
    const uint64_t blocks = blockSize != 0 ? totalSize / blockSize + 1 : 1;
    return 1024 + 2080 * uint64_t(nodeCount) + 12 * blocks;
}

bool ArchiveStorageCreator::Initialize(const core::string& path, bool infoAtStart)
{
    m_Path = path;
    m_Header = ArchiveStorageHeader::Header();
    m_BlocksInfo = ArchiveStorageHeader::BlocksInfo();
    m_DirectoryInfo = ArchiveStorageHeader::DirectoryInfo();
    m_NodeIndexByName.clear();
    m_TotalUncompressed = m_TotalCompressed = m_DataOffset = 0;
    // This flag is the only record of the chosen layout. InfoAtStart reads it back whenever data
    // is stored and again in Finalize, so it must be set before the first append.
    if (infoAtStart)
        m_Header.flags &= ~uint32_t(ArchiveStorageHeader::kHeaderInfoAtEnd);
    else
        m_Header.flags |= ArchiveStorageHeader::kHeaderInfoAtEnd;
    m_CRC = infoAtStart ? CRCBegin() : 0;
    // With the information in front, its size is unknown until all data is stored, so the data is
    // collected in the temporary file, which holds nothing else and starts at byte 0.
    if (!m_Accessor.Open(infoAtStart ? TemporaryPath(path).c_str() : path.c_str(), kWritePermission))
        return false;
    if (!infoAtStart)
    {
        // Room for the header is reserved now and the position moved behind it, so that data can
        // be written straight to its final place. Finalize fills the gap later.
        const uint64_t headerSize = ArchiveStorageHeader::GetHeaderSize(m_Header);
        if (!m_Accessor.SetLength(headerSize) || !m_Accessor.Seek(0, kEnd))
            return false;
    }
    return true;
}

bool ArchiveStorageCreator::BeginBlock(CompressionType codec, CompressionLevel level, uint32_t chunkSize)
{
    return BeginBlockInternal(false, codec, level, chunkSize);
}

bool ArchiveStorageCreator::BeginStreamBlock(CompressionType codec, CompressionLevel level)
{
    // The chunk size given here only has to be non-zero; streamed appends are routed by the block
    // flag and do not cut data into chunks.
    return BeginBlockInternal(true, codec, level, kStreamChunkSize);
}

bool ArchiveStorageCreator::BeginBlockInternal(bool streamed, CompressionType codec, CompressionLevel level, uint32_t chunkSize)
{
    // The previous block still holds unsaved state, either a partial chunk or an unfinished codec
    // stream. It must be flushed before the compressor, level and chunk size below are replaced,
    // since flushing uses the old values.
    if (m_BlockOpen && !StoreCurrentBlock(true))
        return false;
    // A compressor is kept across blocks of the same codec. Dropping it on a change also covers a
    // switch to no compression: a null compressor is what tells the store methods to write bytes
    // unchanged.
    if (m_Compressor != nullptr && m_Compressor->GetType() != codec)
        DestroyCompressor();
    if (m_CompressorStream != nullptr)
    {
        m_Compressor->CompressStreamDeinit(m_CompressorStream);
        m_CompressorStream = nullptr;
    }
    // A chunk size of 0 would keep the chunk loop in AppendData from ever advancing.
    if (!streamed && chunkSize == 0)
        return false;
    m_Level = level;
    m_ChunkSize = chunkSize;
    if (m_Compressor == nullptr && codec != kCompressionNone)
    {
        m_Compressor = CreateCompressor(codec, kMemFile);
        if (m_Compressor == nullptr)
            return false;
    }
    if (streamed && m_Compressor != nullptr && !m_Compressor->CompressStreamInit(&m_CompressorStream, level))
    {
        m_CompressorStream = nullptr;
        return false;
    }
    m_CurrentBlock = ArchiveStorageHeader::StorageBlock();
    // Records the requested codec together with the streamed bit. IsStreamed reads this field, so
    // it decides the path of every later append to the block.
    m_CurrentBlock.flags = static_cast<uint16_t>((streamed ? ArchiveStorageHeader::kBlockStreamed : 0) | (codec & ArchiveStorageHeader::kBlockCodecMask));
    m_BlockOpen = true;
    return true;
}

bool ArchiveStorageCreator::WriteAll(const void* data, uint64_t size)
{
    uint64_t written = 0;
    // A write that succeeds but stores fewer bytes than asked counts as a failure, because block
    // sizes and offsets assume that every byte arrived.
    return m_Accessor.Write(size, data, &written) && written == size;
}

bool ArchiveStorageCreator::AppendData(const void* data, uint32_t size)
{
    if (!m_BlockOpen)
    {
        ReportNoBlock();
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (IsStreamed())
    {
        // The store methods read from the borrowed pointer in preference to the pending buffer, so
        // pending bytes would be silently skipped here.
        if (!m_Pending.empty())
        {
            LogError("Compression buffer must not be used for the streamed block!", m_Path);
            return false;
        }
        // The caller's bytes are lent only for the duration of this call. The pointer is cleared
        // on success and failure alike, so no later store can read memory the caller has released.
        m_BorrowedData = bytes;
        m_BorrowedSize = size;
        const bool stored = StoreCurrentBlock(false);
        m_BorrowedData = nullptr;
        m_BorrowedSize = 0;
        return stored;
    }
    // Between successful calls the pending buffer holds less than one chunk. With a chunk size of
    // 100, 30 bytes pending and 250 appended, the first 70 complete the pending chunk, the next
    // 100 are stored directly from the caller's memory, and the last 80 stay pending until more
    // data or a flush arrives.
    uint32_t used = 0;
    while (used < size)
    {
        if (m_Pending.empty() && size - used >= m_ChunkSize)
        {
            // A whole chunk of the caller's bytes is stored where it lies.
            m_BorrowedData = bytes + used;
            m_BorrowedSize = m_ChunkSize;
            const bool stored = StoreChunk();
            m_BorrowedData = nullptr;
            m_BorrowedSize = 0;
            if (!stored)
                return false;
            used += m_ChunkSize;
            continue;
        }
        const uint32_t count = std::min<uint32_t>(size - used, m_ChunkSize - static_cast<uint32_t>(m_Pending.size()));
        m_Pending.insert(m_Pending.end(), bytes + used, bytes + used + count);
        used += count;
        if (m_Pending.size() == m_ChunkSize && !StoreChunk())
            return false;
    }
    return true;
}

// Stores one chunk from the borrowed bytes or, without any, from the pending buffer, and adds one
// block record for it. An empty input succeeds without a record, so flushing a block that ended
// exactly on a chunk boundary adds nothing.
bool ArchiveStorageCreator::StoreChunk()
{
    const uint8_t* source = m_BorrowedData != nullptr ? m_BorrowedData : m_Pending.data();
    const uint64_t size = m_BorrowedData != nullptr ? m_BorrowedSize : m_Pending.size();
    if (size == 0)
        return true;
    // The checksum is fed the source bytes before compression, so it does not depend on the codec
    // or on whether the chunk could be shrunk.
    if (InfoAtStart())
        m_CRC = CRCFeed(m_CRC, source, static_cast<size_t>(size));
    const uint8_t* out = source;
    uint64_t outSize = size;
    uint32_t codec = kCompressionNone;
    if (m_Compressor != nullptr)
    {
        // The output gets no more room than the input, since a result that is not smaller is
        // discarded anyway. A 100-byte chunk that compresses to 100 is written raw; one that
        // compresses to 99 is written compressed.
        m_Output.resize_uninitialized(static_cast<size_t>(size));
        size_t compressed = static_cast<size_t>(size);
        if (m_Compressor->CompressMemory(source, static_cast<size_t>(size), m_Output.data(), &compressed, m_Level) && compressed < size)
        {
            out = m_Output.data();
            outSize = compressed;
            codec = m_Compressor->GetType();
        }
    }
    if (!WriteAll(out, outSize))
    {
        LogError("Failed to write compressed chunk to the archive '%s'!", m_Path);
        return false;
    }
    m_TotalUncompressed += size;
    m_TotalCompressed += outSize;
    ArchiveStorageHeader::StorageBlock block;
    block.uncompressedSize = static_cast<uint32_t>(size);
    block.compressedSize = static_cast<uint32_t>(outSize);
    // The codec bits come from what really happened to this chunk, not from what the block
    // requested, while the other flags are inherited. A reader can then treat each record on its
    // own.
    block.flags = static_cast<uint16_t>((m_CurrentBlock.flags & ~ArchiveStorageHeader::kBlockCodecMask) | codec);
    m_BlocksInfo.blocks.push_back(block);
    m_CurrentBlock.uncompressedSize = m_CurrentBlock.compressedSize = 0;
    m_Pending.clear();
    return true;
}

// Pushes the input through the codec stream, or writes it unchanged without a compressor, and adds
// the sizes to the open block. Only a final call appends the block record, so many appends can
// share one.
bool ArchiveStorageCreator::StoreStream(bool final)
{
    // The input is the pending bytes or the caller's borrowed bytes, never both.
    const uint8_t* source = m_BorrowedData != nullptr ? m_BorrowedData : m_Pending.data();
    uint64_t remaining = m_BorrowedData != nullptr ? m_BorrowedSize : m_Pending.size();
    uint64_t consumedTotal = 0, producedTotal = 0;
    for (;;)
    {
        // A final call goes on with no input left, because the codec may still hold output that
        // has to be drained. A non-final call stops as soon as its input is used up.
        if (remaining == 0 && !(final && m_Compressor != nullptr))
            break;
        size_t consumed = static_cast<size_t>(std::min<uint64_t>(remaining, kMaxCompressionBufferSize));
        const uint8_t* out = source;
        size_t produced = consumed;
        if (m_Compressor != nullptr)
        {
            m_Output.resize_uninitialized(kStreamOutputSize);
            produced = kStreamOutputSize;
            // On entry consumed and produced are the bytes offered and the room available; on
            // return they are the bytes actually used and written. The finish flag is set only
            // when this pass offers everything that remains, so earlier passes of a large final
            // input do not end the stream.
            if (!m_Compressor->CompressStream(m_CompressorStream, source, &consumed, m_Output.data(), &produced, final && consumed == remaining))
            {
                LogError("Failed to compress stream when creating archive '%s'!", m_Path);
                return false;
            }
            out = m_Output.data();
        }
        if (InfoAtStart() && consumed != 0)
            m_CRC = CRCFeed(m_CRC, source, consumed);
        if (produced != 0 && !WriteAll(out, produced))
        {
            LogError("Failed to write compressed stream to the archive '%s'!", m_Path);
            return false;
        }
        source += consumed;
        remaining -= consumed;
        consumedTotal += consumed;
        producedTotal += produced;
        // A pass that neither takes input nor gives output means the codec is finished, which is
        // how the draining loop of a final call ends.
        if (consumed == 0 && produced == 0)
            break;
    }
    m_Pending.clear();
    if (m_BorrowedData != nullptr)
    {
        m_BorrowedData = source;
        m_BorrowedSize = remaining;
    }
    m_TotalUncompressed += consumedTotal;
    m_TotalCompressed += producedTotal;
    m_CurrentBlock.uncompressedSize += static_cast<uint32_t>(consumedTotal);
    m_CurrentBlock.compressedSize += static_cast<uint32_t>(producedTotal);
    if (final && m_CurrentBlock.uncompressedSize != 0)
    {
        m_BlocksInfo.blocks.push_back(m_CurrentBlock);
        m_CurrentBlock.uncompressedSize = m_CurrentBlock.compressedSize = 0;
    }
    return true;
}

// Flushes whatever the open block holds. For chunked blocks the argument makes no difference, as a
// partial chunk is stored as a short one; for streamed blocks it decides whether the stream is
// ended.
bool ArchiveStorageCreator::StoreCurrentBlock(bool final)
{
    if (!m_BlockOpen)
    {
        ReportNoBlock();
        return false;
    }
    if (!IsStreamed())
        return StoreChunk();
    const uint64_t input = m_BorrowedData != nullptr ? m_BorrowedSize : m_Pending.size();
    // A block record counts 32 bits: what does not fit starts a new block.
    if (uint64_t(m_CurrentBlock.uncompressedSize) + input > kMaxBlockSize)
    {
        const uint64_t fits = kMaxBlockSize - m_CurrentBlock.uncompressedSize;
        const uint8_t* source = m_BorrowedData != nullptr ? m_BorrowedData : m_Pending.data();
        dynamic_array<uint8_t> rest(kMemFile);
        // The remainder is copied before the old block is finished, because StoreStream clears the
        // pending buffer and the source may point into it.
        rest.assign(source + fits, source + input);
        // Borrowing just the first part limits StoreStream to the bytes that fit, wherever they
        // came from.
        m_BorrowedData = source;
        m_BorrowedSize = fits;
        const bool stored = StoreStream(true);
        m_BorrowedData = nullptr;
        m_BorrowedSize = 0;
        if (!stored)
            return false;
        const uint16_t flags = m_CurrentBlock.flags;
        // The old codec stream was ended with its block, so the next block record needs a fresh
        // stream with the same level.
        if (m_Compressor != nullptr)
        {
            m_Compressor->CompressStreamDeinit(m_CompressorStream);
            m_CompressorStream = nullptr;
            if (!m_Compressor->CompressStreamInit(&m_CompressorStream, m_Level))
                return false;
        }
        m_CurrentBlock = ArchiveStorageHeader::StorageBlock();
        m_CurrentBlock.flags = flags;
        // The remainder becomes the pending input. With the borrowed pointer now null, the call
        // below takes it from there and leaves the buffer empty again.
        m_Pending.swap(rest);
    }
    return StoreStream(final);
}

bool ArchiveStorageCreator::AppendRawNode(const core::string& name, uint32_t flags, uint64_t offset, uint64_t size)
{
    // The map is used to refuse duplicate names; its value is the index the node will get in the
    // directory list.
    if (!m_NodeIndexByName.insert(std::make_pair(name, static_cast<uint32_t>(m_DirectoryInfo.nodes.size()))).second)
    {
        ErrorString(Format("Node '%s' already exists in the archive", name.c_str()).c_str());
        return false;
    }
    // The sum is unsigned and wraps on overflow, which shows as an end below the start. Checking
    // this first keeps the overlap test below meaningful.
    const uint64_t end = offset + size;
    if (end < offset)
        return false;
    for (const ArchiveStorageHeader::Node& node : m_DirectoryInfo.nodes)
    {
        // Ranges are half-open, so neighbours may touch. Beside a node covering 0 to 100, a new
        // one at 100 passes, while one at 90 with 50 bytes is refused because 90 < 100 and 0 <
        // 140. An empty node is accepted at a boundary but not strictly inside another node.
        if (offset < node.offset + node.size && node.offset < end)
        {
            ErrorString(Format("Node '%s' overlaps with existing node '%s' in the archive", name.c_str(), node.path.c_str()).c_str());
            return false;
        }
    }
    ArchiveStorageHeader::Node node;
    node.offset = offset;
    node.size = size;
    node.flags = flags;
    node.path = name;
    m_DirectoryInfo.nodes.push_back(node);
    return true;
}

bool ArchiveStorageCreator::AppendNode(const core::string& name, uint32_t flags, uint64_t size)
{
    // The position follows the node added last, not the node with the highest end nor the amount
    // of data appended so far. Callers that add raw nodes out of order or append unnamed data have
    // to keep the two in step.
    const uint64_t offset = m_DirectoryInfo.nodes.empty() ? 0 : m_DirectoryInfo.nodes.back().offset + m_DirectoryInfo.nodes.back().size;
    return AppendRawNode(name, flags, offset, size);
}

bool ArchiveStorageCreator::AppendData(const core::string& name, uint32_t flags, const void* data, uint32_t size)
{
    // The node is declared first, so a duplicate name or an overlap stops the call before any
    // bytes reach the archive.
    return AppendNode(name, flags, size) && AppendData(data, size);
}

bool ArchiveStorageCreator::AppendDataFromFile(const core::string& sourcePath, const core::string& name, uint32_t flags)
{
    // Checked before the node is added, so that a missing block does not leave a directory entry
    // without data.
    if (!m_BlockOpen)
    {
        ReportNoBlock();
        return false;
    }
    FileSystemEntry source(sourcePath.c_str());
    // A directory takes up no data, so its size of 0 leaves the position of the next node
    // unchanged.
    if (source.IsDir())
        return AppendNode(name, flags | ArchiveStorageHeader::kNodeDirectory, 0);
    const uint64_t size = source.Size();
    if (!AppendNode(name, flags, size))
        return false;
    FileAccessor file;
    const char* failure = "Failed to read data from file '%s' when adding to the archive '%s'!";
    if (!file.Open(source, kReadPermission))
    {
        ErrorString(Format(failure, sourcePath.c_str(), m_Path.c_str()).c_str());
        return false;
    }
    // Reading in pieces of exactly one chunk lets AppendData store each full piece without copying
    // it, provided nothing was pending beforehand.
    const uint32_t pieceSize = IsStreamed() ? kStreamOutputSize : m_ChunkSize;
    dynamic_array<uint8_t> piece(kMemFile);
    piece.resize_uninitialized(pieceSize);
    uint64_t done = 0;
    while (done < size)
    {
        const uint64_t want = std::min<uint64_t>(pieceSize, size - done);
        uint64_t read = 0;
        // The node already promises the size measured above. A short read, for instance from a
        // file that shrank meanwhile, must therefore fail, or the positions of all later nodes
        // would be off.
        if (!file.Read(want, piece.data(), &read) || read != want)
        {
            ErrorString(Format(failure, sourcePath.c_str(), m_Path.c_str()).c_str());
            file.Close();
            return false;
        }
        if (!AppendData(piece.data(), static_cast<uint32_t>(read)))
        {
            file.Close();
            return false;
        }
        done += read;
    }
    file.Close();
    return true;
}

// Serializes the block list followed by the node list, writes the result at the accessor's current
// position and completes the header fields that depend on it. It must run after the last block is
// stored, as it uses the final block list and compressed total.
bool ArchiveStorageCreator::StoreDirectory()
{
    // The information is written through the format's own writers into a
    // memory file, then read back as one blob.
    MemoryFile* memory = new MemoryFile(kMemFile, nullptr, kReadWritePermission);
    FileSystemEntry entry = IFileAdapter::CreateEntry(memory, true);
    FileAccessor writer;
    if (!writer.Open(entry, kReadWritePermission) || !ArchiveStorageHeader::WriteBlocksInfo(writer, m_BlocksInfo) ||
        !ArchiveStorageHeader::WriteDirectoryInfo(writer, m_DirectoryInfo))
        return false;
    dynamic_array<uint8_t> blob(kMemTempAlloc);
    blob.resize_uninitialized(static_cast<size_t>(writer.Size()));
    uint64_t read = 0;
    // The read names offset 0 explicitly, since the writers have left the position at the end of
    // the blob.
    if (!writer.Read(0, blob.size(), blob.data(), &read) || read != blob.size())
        return false;
    writer.Close();

    const uint8_t* out = blob.data();
    uint64_t outSize = blob.size();
    bool coded = false;
    dynamic_array<uint8_t> compressed(kMemTempAlloc);
    if (ICompressor* compressor = CreateCompressor(kCompressionLz4HC, kMemFile))
    {
        compressed.resize_uninitialized(blob.size());
        size_t size = compressed.size();
        // Compression is optional here: without a compressor, on failure, or when nothing is
        // gained, the plain blob is written and the codec bits stay 0.
        if (compressor->CompressMemory(blob.data(), blob.size(), compressed.data(), &size, kCompressionLevelMaximum) && size < blob.size())
        {
            out = compressed.data();
            outSize = size;
            coded = true;
        }
        KORVI_DELETE(compressor, kMemFile);
    }
    if (!WriteAll(out, outSize))
        return false;
    m_Header.compressedBlocksInfoSize = static_cast<uint32_t>(outSize);
    m_Header.uncompressedBlocksInfoSize = static_cast<uint32_t>(blob.size());
    // The low seven bits are cleared before the codec is put in, so no earlier value mixes with
    // it. The layout flag lies outside them and must survive, because Finalize still depends on
    // it.
    m_Header.flags = (m_Header.flags & ~uint32_t(0x7f)) | ArchiveStorageHeader::kHeaderInfoHasDirectory | (coded ? kCompressionLz4HC : 0);
    // The size covers the whole file: header, stored data and stored information, in whichever
    // order the last two lie.
    m_Header.size = ArchiveStorageHeader::GetHeaderSize(m_Header) + m_TotalCompressed + outSize;
    return true;
}

bool ArchiveStorageCreator::Finalize(uint32_t* crcOut)
{
    if (!StoreCurrentBlock(true))
    {
        LogError("Unable to process final block of to archive file: '%s'", m_Path);
        return false;
    }
    m_BlockOpen = false;
    const uint64_t headerSize = ArchiveStorageHeader::GetHeaderSize(m_Header);
    const bool infoAtStart = InfoAtStart();
    if (infoAtStart)
    {
        // The accessor changes from the temporary file to the final one. From here on the same
        // write helpers address the archive itself, so StoreDirectory lands directly behind the
        // reserved header.
        if (!m_Accessor.Close())
        {
            LogError("Failed to close temporary archive file: '%s'", m_Path);
            return false;
        }
        if (!m_Accessor.Open(m_Path.c_str(), kWritePermission))
        {
            LogError("Unable to open final archive file for writing: %s", m_Path);
            return false;
        }
        if (!m_Accessor.SetLength(headerSize) || !m_Accessor.Seek(0, kEnd))
        {
            LogError("Unable to reserve header in the archive file: '%s'", m_Path);
            return false;
        }
        m_CRC = CRCDone(m_CRC);
    }
    if (!StoreDirectory())
    {
        LogError("Unable to write directory to archive file: '%s'", m_Path);
        return false;
    }
    if (infoAtStart)
    {
        const core::string temporary = TemporaryPath(m_Path);
        FileAccessor data;
        if (!data.Open(temporary.c_str(), kReadPermission))
        {
            LogError("Unable to open temporary archive file for reading: '%s'", m_Path);
            return false;
        }
        dynamic_array<uint8_t> piece(kMemTempAlloc);
        piece.resize_uninitialized(kCopySize);
        uint64_t copied = 0;
        for (;;)
        {
            uint64_t read = 0;
            // End of file and a read error both leave the loop, as does a failed write. The
            // comparison of the copied count with the compressed total afterwards tells a complete
            // copy from an interrupted one.
            if (!data.Read(kCopySize, piece.data(), &read) || read == 0)
                break;
            if (!WriteAll(piece.data(), read))
                break;
            copied += read;
        }
        data.Close();
        if (copied != m_TotalCompressed)
        {
            LogError("Copying data failed when creating archive file: '%s'", m_Path);
            return false;
        }
        // The temporary file is removed only once its full length has been copied; the error
        // returns above leave it on disk.
        FileSystemEntry(temporary.c_str()).Delete(false);
    }
    // The header goes into the space reserved at the front, now that StoreDirectory has filled in
    // its sizes and flags.
    if (!m_Accessor.Seek(0, kBeginning))
    {
        LogError("Unable to seek archive file: '%s'", m_Path);
        return false;
    }
    if (!ArchiveStorageHeader::WriteHeader(m_Accessor, m_Header))
    {
        LogError("Unable to write header to archive file: '%s'", m_Path);
        return false;
    }
    // The sum is the same for both layouts. A difference means that some part was written short or
    // twice, or that the file held extra bytes, so the recorded sizes could not be relied on to
    // locate the data.
    const uint64_t expected = headerSize + m_Header.compressedBlocksInfoSize + m_TotalCompressed;
    const uint64_t actual = m_Accessor.Size();
    if (actual != expected)
    {
        ErrorString(Format("Mismatching archive size: '%s'. Expected %llu, got %llu", m_Path.c_str(), static_cast<unsigned long long>(expected),
                           static_cast<unsigned long long>(actual)).c_str());
        return false;
    }
    if (!m_Accessor.Close())
    {
        LogError("Failed to close archive file: '%s'", m_Path);
        return false;
    }
    m_DataOffset = headerSize + m_Header.compressedBlocksInfoSize;
    if (crcOut != nullptr)
        *crcOut = infoAtStart ? m_CRC : 0;
    return true;
}
