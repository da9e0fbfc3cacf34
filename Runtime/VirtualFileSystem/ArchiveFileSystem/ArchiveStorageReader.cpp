/*
 * Presents the decoded contents of an archive, stored at some offset of a container file, as one
 * continuous range of bytes, and finds the named files inside it. Initialize comes first: it
 * parses the header, block list and directory and builds the running block offsets that Read
 * searches. Stored blocks are read straight from the container; the others go through cached
 * entries that hold a whole decoded block or a sliding window of a streamed one. An entry is
 * guarded by the cache mutex, its use count and its busy flag, while the container has a mutex of
 * its own. When the directory lies inside the decoded data, Read also passes what it decoded to
 * the directory parser until the directory is complete.
 */
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFileAdapter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileData.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

#include <algorithm>
#include <cstring>

using namespace ArchiveStorageHeader;

namespace
{
    // Marks a cached entry that holds no block. Lookups by a real index pass over it, and code
    // that asks whether the entry's block is streamed must test for it first.
    const uint32_t kNoBlock = 0xFFFFFFFFu;
    // The legacy web stream's size field: after the 5 properties bytes.
    const uint64_t kLegacyPropertiesSize = 5;
    const uint64_t kLegacySizeFieldSize = 8;
    // How long a reader waiting for another thread's decode sleeps between looks.
    const int kBusyWaitMilliseconds = 10;

    // Largest output an LZ4 block of the given size can decode to: every
    // byte of a match's length extension adds at most 255 bytes.
    uint64_t MaxLz4Output(uint64_t compressedSize) { return compressedSize * 255 + 64; }

    uint32_t CodecOf(const StorageBlock& block) { return block.flags & kBlockCodecMask; }
}

// A use count and busy flag of 0 mean idle: such an entry may be claimed for another block.
ArchiveStorageReader::CachedBlock::CachedBlock()
    : blockIndex(kNoBlock), windowStart(0), data(kMemFile), useCount(0), busy(0), lastUse(0), streamState(nullptr),
    streamDecoder(nullptr), input(kMemFile), inputConsumed(0), inputTotalRead(0)
{
}

ArchiveStorageReader::ArchiveStorageReader()
    : m_CacheBlockSizeEstimate(0), m_DirectoryScratchFile(nullptr), m_HasDirectory(false), m_DirectoryFailed(false), m_DataStart(0), m_StorageUseCount(0),
    m_SkipLegacySizeField(false), m_NextUseStamp(0), m_BlockDecodeCount(0)
{
    // Null means "not created yet" to GetDecompressor, which fills a slot on first use.
    for (int i = 0; i < kDecoderSlots; i++)
        m_Decoders[i].store(nullptr);
}

ArchiveStorageReader::~ArchiveStorageReader()
{
    delete m_DirectoryScratchFile;
    // Must come before the decoders are deleted: a streamed entry's state is released through the
    // decoder that made it.
    DestroyCachedBlocks();
    for (int i = 0; i < kDecoderSlots; i++)
    {
        IDecompressor* decoder = m_Decoders[i].load();
        if (decoder != nullptr)
            KORVI_DELETE(decoder, kMemFile);
    }
    m_Accessor.Close();
}

// Deletes the entries without looking at their use counts or busy flags, so no read may be under
// way when it is called.
void ArchiveStorageReader::DestroyCachedBlocks()
{
    Mutex::AutoLock lock(m_CacheMutex);
    for (CachedBlock* block : m_CachedBlocks)
    {
        if (block->streamState != nullptr && block->streamDecoder != nullptr)
            block->streamDecoder->DecompressStreamDeinit(block->streamState);
        KORVI_DELETE(block, kMemFile);
    }
    m_CachedBlocks.clear();
}

size_t ArchiveStorageReader::GetCachedBlockCount()
{
    Mutex::AutoLock lock(m_CacheMutex);
    return m_CachedBlocks.size();
}

// Creates each decoder on first use and keeps it for the reader's lifetime. Stored data and codecs
// without a decoder give null, which callers turn into an error.
const IDecompressor* ArchiveStorageReader::GetDecompressor(uint32_t codec)
{
    if (codec == kCompressionNone || codec >= kDecoderSlots)
        return nullptr;
    // The common case takes no lock. The acquire pairs with the release store below, so a thread
    // that sees the pointer also sees the finished object.
    IDecompressor* decoder = m_Decoders[codec].load(std::memory_order_acquire);
    if (decoder != nullptr)
        return decoder;
    // Two first uses at once: one creates, the other takes what it made.
    Mutex::AutoLock lock(m_DecoderMutex);
    decoder = m_Decoders[codec].load(std::memory_order_acquire);
    if (decoder == nullptr && codec < kCompressionCount)
    {
        decoder = CreateDecompressor(static_cast<CompressionType>(codec), kMemFile);
        m_Decoders[codec].store(decoder, std::memory_order_release);
    }
    return decoder;
}

// ---- storage ------------------------------------------------------------------

bool ArchiveStorageReader::MakeStorageUsed()
{
    Mutex::AutoLock lock(m_StorageMutex);
    if (m_StorageUseCount++ == 0 && !m_Accessor.Open(m_Entry, kReadPermission))
    {
        ErrorStringMsg("Unable to open archive file: %s", m_Entry.Path());
        return false;
    }
    return true;
}

void ArchiveStorageReader::MakeStorageUnused()
{
    bool closed = false;
    {
        Mutex::AutoLock lock(m_StorageMutex);
        // The test for a positive count keeps an unmatched call from wrapping the counter.
        if (m_StorageUseCount > 0 && --m_StorageUseCount == 0)
        {
            m_Accessor.Close();
            closed = true;
        }
    }
    // Done after the storage lock is left, so the storage and cache locks are not held together
    // here.
    if (closed)
        DestroyCachedBlocks();
}

// Position counts compressed bytes from the start of the archive's data, not of the file. Running
// into the end of the container is a success with fewer bytes; false means that the read itself
// failed or the position overflowed.
bool ArchiveStorageReader::ReadFromStorage(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    *bytesRead = 0;
    Mutex::AutoLock lock(m_StorageMutex);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0)
    {
        // The legacy web stream: its properties, then (past the size field
        // the decoder must not see) the compressed bytes.
        uint64_t filePosition = position, count = size;
        // For 10 bytes at position 3, the first pass takes the 2 property bytes at 3 and 4. The
        // next pass is at position 5 and reads its 8 bytes from 13, past the size field.
        if (m_SkipLegacySizeField)
        {
            if (position < kLegacyPropertiesSize)
                count = std::min(size, kLegacyPropertiesSize - position);
            else
                filePosition = position + kLegacySizeFieldSize;
        }
        if (filePosition > UINT64_MAX - m_DataStart)
            return false;
        uint64_t read = 0;
        if (!m_Accessor.Read(m_DataStart + filePosition, count, out, &read))
            return false;
        *bytesRead += read;
        // The container ended early. The caller compares the count to tell data still missing from
        // a failure.
        if (read < count)
            break;
        out += read;
        position += read;
        size -= read;
    }
    return true;
}

// ---- initialisation --------------------------------------------------------------

int ArchiveStorageReader::Initialize(const char* path, uint64_t offset) { return Initialize(FileSystemEntry(path), offset); }

// Returns 0 when the archive is ready, 1 when data is still missing and -1 when it is invalid or
// cannot be opened. Success keeps the storage in use; a parse that does not succeed gives its use
// back.
int ArchiveStorageReader::Initialize(const FileSystemEntry& entry, uint64_t offset)
{
    m_Entry = entry;
    if (!MakeStorageUsed())
        return -1;
    int result = ReadHeader(offset);
    if (result == 0)
        result = Validate();
    // Short data is not reported, because the same archive may open once more of it has arrived.
    if (result == -1)
        ErrorStringMsg("Unable to read header from archive file: %s", m_Entry.Path());
    if (result != 0)
    {
        MakeStorageUnused();
        return result;
    }

    // The largest whole block at its worst ratio: what the converter must be
    // ready to hold. Blocks claiming no bytes carry no ratio (and must not
    // divide by zero).
    uint32_t largest = 0;
    // The largest size counts whole blocks only, the ratio counts streamed ones too. With
    // 1,000,000 coded bytes as the largest block and a smallest ratio of 0.25, the estimate is
    // 4,000,000, provided the minimum estimate is lower.
    float smallestRatio = 0.0f;
    bool haveRatio = false;
    for (const StorageBlock& block : m_BlocksInfo.blocks)
    {
        if ((block.flags & kBlockStreamed) == 0)
            largest = std::max(largest, block.compressedSize);
        if (block.compressedSize == 0 || block.uncompressedSize == 0)
            continue;
        const float ratio = static_cast<float>(block.compressedSize) / static_cast<float>(block.uncompressedSize);
        if (!haveRatio || ratio < smallestRatio)
            smallestRatio = ratio;
        haveRatio = true;
    }
    m_CacheBlockSizeEstimate = 0;
    if (!m_BlocksInfo.blocks.empty())
    {
        const float estimate = static_cast<float>(std::max<uint32_t>(largest, kMinCacheBlockSizeEstimate)) / (haveRatio ? smallestRatio : 1.0f);
        // Converting a float that does not fit in 32 bits is undefined, so a huge estimate is held
        // at the largest value.
        m_CacheBlockSizeEstimate = estimate >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(estimate);
    }
    return 0;
}

// Parses the archive that starts at base and leaves m_DataStart at its first data byte. Sizes and
// offsets from the header are relative to base, so they are compared with what the container holds
// after it.
int ArchiveStorageReader::ReadHeader(uint64_t base)
{
    const uint64_t containerSize = m_Accessor.Size();
    // A base past the end counts as data not there yet. The INT64_MAX test is for Seek, which
    // takes a signed position.
    if (base > containerSize || base > INT64_MAX || !m_Accessor.Seek(static_cast<int64_t>(base), kBeginning))
        return 1;
    // A signature cut short is data still missing, not a foreign file.
    int result = ReadHeaderSignature(m_Accessor, m_Header);
    if (result != 0)
        return result;
    if (CanReadAll(m_Header))
    {
        // Everything, the directory included, can be read in one go for this kind of header.
        result = ReadAll(m_Accessor, m_Header, m_BlocksInfo, m_DirectoryInfo);
        m_HasDirectory = result == 0;
    }
    else if (CanReadHeaderAndBlocksInfo(m_Header))
    {
        // This kind keeps its directory in the decoded data. Leaving m_HasDirectory false is what
        // makes Read look for it.
        result = ReadHeaderAndBlocksInfo(m_Accessor, m_Header, m_BlocksInfo);
        m_HasDirectory = false;
    }
    else
    {
        result = ArchiveStorageHeader::ReadHeader(m_Accessor, m_Header);
        if (result == 0)
            result = ReadBlocksInfoAndDirectory(base);
    }
    if (result != 0)
        return result;

    const uint64_t dataOffset = GetDataOffset(m_Header);
    // base is no larger than the container by now, so the subtraction cannot wrap, while adding
    // the two offsets could.
    if (dataOffset > containerSize - base)
        return 1;
    m_DataStart = base + dataOffset;
    m_Accessor.Seek(static_cast<int64_t>(m_DataStart), kBeginning);
    if (strcmp(m_Header.signature.c_str(), kSignatureWeb) == 0 && !m_BlocksInfo.blocks.empty() &&
        m_BlocksInfo.blocks[0].compressedSize > kLegacySizeFieldSize)
    {
        // Block 0 counted the size field that ReadFromStorage leaves out, so 1013 bytes in the
        // file become 1005 for the decoder. The test above keeps the subtraction from wrapping.
        // This must precede Validate, which builds the compressed offsets from these sizes.
        m_BlocksInfo.blocks[0].compressedSize -= static_cast<uint32_t>(kLegacySizeFieldSize);
        m_SkipLegacySizeField = true;
    }
    return 0;
}

// Reads the block list, and the directory if the header announces one, either in place or from a
// decoded copy. The accessor may be left anywhere; ReadHeader moves it to the data afterwards.
int ArchiveStorageReader::ReadBlocksInfoAndDirectory(uint64_t base)
{
    const uint64_t containerSize = m_Accessor.Size();
    const uint64_t offset = GetBlocksInfoOffset(m_Header);
    // An offset of all ones means that the place is not known yet, which counts as short.
    if (offset == UINT64_MAX || offset > containerSize - base || !m_Accessor.Seek(static_cast<int64_t>(base + offset), kBeginning))
        return 1;
    const bool hasDirectory = (m_Header.flags & kHeaderInfoHasDirectory) != 0;
    const uint32_t codec = m_Header.flags & kHeaderCodecMask;
    int result;
    if (codec == kCompressionNone)
    {
        // Read directly from the container, so a result of 1 is passed on: the missing bytes may
        // still come.
        result = ReadBlocksInfo(m_Accessor, m_Header, m_BlocksInfo);
        if (result == 0 && hasDirectory)
            result = ReadDirectoryInfo(m_Accessor, m_Header, m_DirectoryInfo);
    }
    else
    {
        const IDecompressor* decoder = GetDecompressor(codec);
        // The decoded size comes from the header, so it is checked against the limit before a
        // buffer of that size is asked for.
        if (decoder == nullptr || m_Header.uncompressedBlocksInfoSize > kMaxUncompressedBlocksInfoSize)
            return -1;
        // The coded bytes must all be in the container before room is made for them.
        if (m_Header.compressedBlocksInfoSize > containerSize - (base + offset))
            return 1;
        dynamic_array<uint8_t> coded(kMemTempAlloc);
        coded.resize_uninitialized(m_Header.compressedBlocksInfoSize);
        uint64_t read = 0;
        if (!m_Accessor.Read(coded.size(), coded.data(), &read) || read != coded.size())
            return 1;
        // At least one byte is requested, so that a null result can only mean the allocation
        // failed.
        uint8_t* decoded = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemFile, std::max<uint32_t>(m_Header.uncompressedBlocksInfoSize, 1), 16));
        if (decoded == nullptr)
            return -1;
        size_t sourceSize = coded.size(), destinationSize = m_Header.uncompressedBlocksInfoSize;
        // Both sizes go in as capacity and come back as what was used. Producing fewer bytes than
        // the header claims is a failure even when the decoder is content.
        if (!decoder->DecompressMemory(coded.data(), &sourceSize, decoded, &destinationSize) ||
            destinationSize != m_Header.uncompressedBlocksInfoSize)
        {
            // The memory file has not taken the buffer over yet, so this path must free it. After
            // the file is created below, it must not be freed here.
            KORVI_FREE(kMemFile, decoded);
            return 1;
        }
        // The decoded information is read through a read-only memory file
        // that takes the buffer over.
        FileSystemEntry memory = MemoryFile::CreateFileSystemEntry(kMemFile, kReadPermission, decoded, destinationSize, true);
        FileAccessor info;
        if (!info.Open(memory, kReadPermission))
            return 1;
        result = ReadBlocksInfo(info, m_Header, m_BlocksInfo);
        if (result == 0 && hasDirectory)
            result = ReadDirectoryInfo(info, m_Header, m_DirectoryInfo);
        // Every decoded byte is here: information that still reads as short
        // (a count larger than its bytes) is damaged, and waiting for more
        // data would only decode it again on every feed.
        if (result > 0)
            result = -1;
    }
    // Also set when the header announces no directory: the node list is then empty, and Read does
    // not search the block data for one.
    m_HasDirectory = result == 0;
    return result;
}

// Builds the running offsets of the blocks and refuses sizes that contradict each other. The
// tables have one entry more than there are blocks, the last being the total: decoded sizes 1000,
// 1000 and 200 give 0, 1000, 2000, 2200.
int ArchiveStorageReader::Validate()
{
    const size_t count = m_BlocksInfo.blocks.size();
    m_UncompressedBlockOffsets.assign(count + 1, 0);
    m_CompressedBlockOffsets.assign(count + 1, 0);
    for (size_t i = 0; i < count; i++)
    {
        const StorageBlock& block = m_BlocksInfo.blocks[i];
        const uint32_t codec = CodecOf(block);
        // A stored block's bytes are read as they are: sizes that differ
        // would make its reads run into the next block.
        if (codec == kCompressionNone && block.compressedSize != block.uncompressedSize)
            return -1;
        // Streamed blocks are decoded a window at a time, so their full size is not allocated.
        // Equal sizes mean that the bytes are copied without decoding, so no ratio applies.
        if (codec != kCompressionNone && (block.flags & kBlockStreamed) == 0 && block.compressedSize != block.uncompressedSize)
        {
            // A whole block is decoded in memory: what it claims must be
            // something its bytes can produce.
            if (block.uncompressedSize > kMaxWholeBlockSize)
                return -1;
            // Ten coded bytes can give at most 10 * 255 + 64 = 2614, so a claim of 2615 is
            // refused.
            if ((codec == kCompressionLz4 || codec == kCompressionLz4HC) && block.uncompressedSize > MaxLz4Output(block.compressedSize))
                return -1;
        }
        // 2^32 blocks of at most 2^32 bytes cannot pass 64 bits.
        m_UncompressedBlockOffsets[i + 1] = m_UncompressedBlockOffsets[i] + block.uncompressedSize;
        m_CompressedBlockOffsets[i + 1] = m_CompressedBlockOffsets[i] + block.compressedSize;
    }
    const uint64_t total = m_UncompressedBlockOffsets[count];
    // Compared by subtraction, as offset plus size could wrap around and look small. A directory
    // found later in the data gets the same test when it is parsed.
    for (const Node& node : m_DirectoryInfo.nodes)
        if (node.offset > total || node.size > total - node.offset)
            return -1;
    return 0;
}

// ---- queries -----------------------------------------------------------------------

bool ArchiveStorageReader::HasStreamBlocks() const
{
    // A stored block does not count even with its streamed bit set, because ReadBlock never
    // decodes it.
    for (const StorageBlock& block : m_BlocksInfo.blocks)
        if ((block.flags & kBlockStreamed) != 0 && CodecOf(block) != kCompressionNone)
            return true;
    return false;
}

// Compares whole paths, case-sensitively, and the first of equal paths wins. The pointer refers
// into the directory itself and is null until the directory has been read.
const Node* ArchiveStorageReader::FindNode(const char* path) const
{
    if (!m_HasDirectory || path == nullptr)
        return nullptr;
    for (const Node& node : m_DirectoryInfo.nodes)
        if (strcmp(node.path.c_str(), path) == 0)
            return &node;
    return nullptr;
}

bool ArchiveStorageReader::Enumerate(const char* prefix, dynamic_array<FileEntryInfo>* out, int flags) const
{
    if (out == nullptr)
        return false;
    // A null prefix has length 0 and so matches every path.
    const size_t length = prefix != nullptr ? strlen(prefix) : 0;
    bool matched = false;
    for (const Node& node : m_DirectoryInfo.nodes)
    {
        const bool matches = strncmp(node.path.c_str(), prefix != nullptr ? prefix : "", length) == 0;
        if (!matches)
        {
            // Matching nodes are taken to lie together: the first miss after a match ends the
            // walk, so entries that share a prefix must be neighbours in the directory.
            if (matched)
                break;
            continue;
        }
        matched = true;
        // Paths that do not fit the fixed buffer with their NUL are left out of the list, though
        // they still count as part of the run.
        if (node.path.size() >= FileEntryInfo::kMaxPathLength || node.path.size() > FileEntryData::kMaxPathLength)
            continue;
        FileEntryInfo info = {};
        memcpy(info.path, node.path.c_str(), node.path.size() + 1);
        if (!IsEntryDroppedByEnumerationFilter(info, FilenameOfPath(info.path), flags))
            out->push_back(info);
    }
    return true;
}

bool ArchiveStorageReader::IsStreamed(uint32_t blockIndex) const
{
    // The index is not checked here, so kNoBlock has to be ruled out by the caller.
    return (m_BlocksInfo.blocks[blockIndex].flags & kBlockStreamed) != 0;
}

// ---- reading ---------------------------------------------------------------------------

bool ArchiveStorageReader::Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    if (bytesRead != nullptr)
        *bytesRead = 0;
    const size_t count = m_BlocksInfo.blocks.size();
    // A read at or past the end of the decoded data fails; one that starts inside and runs over
    // the end is cut short and succeeds.
    if (count == 0 || offset >= m_UncompressedBlockOffsets[count])
        return false;
    // Finds the first block starting after the offset and steps one back. With offsets 0, 1000,
    // 2000, 2200, offset 1500 stops at 2000 and gives block 1. An empty block shares its start
    // with the next one, so the search passes over it.
    size_t block = static_cast<size_t>(std::upper_bound(m_UncompressedBlockOffsets.begin(), m_UncompressedBlockOffsets.end(), offset) -
                                       m_UncompressedBlockOffsets.begin()) - 1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t copied = 0;
    for (; copied < size && block < count; block++)
    {
        // Only the first block is entered in its middle; the following ones are read from their
        // start.
        const uint64_t start = copied == 0 ? offset - m_UncompressedBlockOffsets[block] : 0;
        const uint64_t length = m_BlocksInfo.blocks[block].uncompressedSize;
        if (start >= length)
            continue;
        const uint64_t wanted = std::min(length - start, size - copied);
        uint64_t got = 0;
        if (!ReadBlock(static_cast<uint32_t>(block), start, wanted, out + copied, &got))
            return false;
        copied += got;
        // The container has no more bytes for now. The read still succeeds, and the count tells
        // how far it got.
        if (got == 0)
            break;
    }
    // Only for archives whose directory is still unknown. The two flags are tested without a lock
    // here and again under the directory mutex.
    if (!m_HasDirectory && !m_DirectoryFailed && copied > 0)
        TryToReadDirectoryFromBlockData(offset, buffer, copied);
    if (bytesRead != nullptr)
        *bytesRead = copied;
    return true;
}

// Copies part of one decoded block. False means a failure; data that is not there yet gives true
// with fewer bytes.
bool ArchiveStorageReader::ReadBlock(uint32_t blockIndex, uint64_t offsetInBlock, uint64_t size, uint8_t* buffer, uint64_t* bytesRead)
{
    *bytesRead = 0;
    const StorageBlock& info = m_BlocksInfo.blocks[blockIndex];
    if (CodecOf(info) == kCompressionNone)
        return ReadFromStorage(m_CompressedBlockOffsets[blockIndex] + offsetInBlock, size, buffer, bytesRead);

    int result = 0;
    CachedBlock* block = nullptr;
    // Looks for a usable entry, then claims one for the block. Between the two another thread may
    // have started the same whole block; retry then sends this one back to wait for that decode.
    for (;;)
    {
        block = AcquireCachedBlock(blockIndex, offsetInBlock);
        if (block != nullptr)
            break;
        bool retry = false;
        block = AcquireAndPrefillUnusedBlock(blockIndex, result, retry);
        if (block != nullptr || !retry)
            break;
    }
    if (block == nullptr)
        return result >= 0;

    uint64_t copied = 0;
    while (copied < size)
    {
        const uint64_t position = offsetInBlock + copied;
        const uint64_t windowEnd = uint64_t(block->windowStart) + block->data.size();
        // Happens for streamed blocks, whose window moves forward until it covers the position. A
        // whole block holds all its bytes from the start.
        if (position >= windowEnd)
        {
            result = FillStreamCachedBlock(block);
            if (result != 0)
                break;
            continue;
        }
        if (position < block->windowStart)
        {
            result = -1;   // cannot happen for an acquired block: it covers the start
            break;
        }
        const uint64_t count = std::min(windowEnd - position, size - copied);
        memcpy(buffer + copied, block->data.data() + (position - block->windowStart), static_cast<size_t>(count));
        copied += count;
    }
    ReleaseCachedBlock(block);
    *bytesRead = copied;
    return result >= 0;
}

// Finds an entry that can serve the block and marks it used, or returns null. A streamed entry
// belongs to one reader at a time, since reading moves its window; a whole block is shared by any
// number of readers.
ArchiveStorageReader::CachedBlock* ArchiveStorageReader::AcquireCachedBlock(uint32_t blockIndex, uint64_t offsetInBlock)
{
    Mutex::AutoLock lock(m_CacheMutex);
    for (CachedBlock* block : m_CachedBlocks)
    {
        if (block->blockIndex != blockIndex)
            continue;
        if (IsStreamed(blockIndex))
        {
            int idle = 0;
            if (!block->busy.compare_exchange_strong(idle, 1))
                continue;
            // A stream only decodes forward. With a window at 100 holding 50 bytes, offsets 100 to
            // 150 are accepted, 150 being where the next window starts; 99 would need decoding
            // from the beginning.
            if (offsetInBlock < block->windowStart || offsetInBlock > uint64_t(block->windowStart) + block->data.size())
            {
                block->busy.store(0);
                continue;
            }
            block->useCount.fetch_add(1);
            block->lastUse = ++m_NextUseStamp;
            return block;
        }
        // Counted as used before the cache lock is left, so no other thread
        // can take the entry over for another block while this one waits.
        block->useCount.fetch_add(1);
        // The cache lock must be free during the wait: a thread whose decode failed needs it to
        // reset the entry, and clears busy only after that.
        m_CacheMutex.Unlock();
        while (block->busy.load() != 0)
            Thread::Sleep(kBusyWaitMilliseconds / 1000.0);
        m_CacheMutex.Lock();
        // The decode failed and the entry was reset. Null lets the caller try the block itself and
        // get its own result.
        if (block->blockIndex != blockIndex)
        {
            block->useCount.fetch_sub(1);
            return nullptr;
        }
        block->lastUse = ++m_NextUseStamp;
        return block;
    }
    return nullptr;
}

// Claims an idle entry, or makes one, and decodes the block's first bytes into it. The entry comes
// back counted as used; on failure null is returned and result says why.
ArchiveStorageReader::CachedBlock* ArchiveStorageReader::AcquireAndPrefillUnusedBlock(uint32_t blockIndex, int& result, bool& retry)
{
    CachedBlock* chosen = nullptr;
    const bool streamed = IsStreamed(blockIndex);
    {
        Mutex::AutoLock lock(m_CacheMutex);
        // Another reader may have started this whole block since the lookup:
        // wait for its decode instead of decoding it a second time.
        if (!streamed)
            for (CachedBlock* block : m_CachedBlocks)
                if (block->blockIndex == blockIndex)
                {
                    retry = true;
                    return nullptr;
                }
        // Picks the idle entry used longest ago, holding each candidate busy while comparing. With
        // stamps 7, 3 and 5, the first is claimed, given back when 3 turns up, and 5 is released
        // at once.
        for (CachedBlock* block : m_CachedBlocks)
        {
            int idle = 0;
            if (!block->busy.compare_exchange_strong(idle, 1))
                continue;
            if (block->useCount.load() != 0 || (chosen != nullptr && block->lastUse >= chosen->lastUse))
            {
                block->busy.store(0);
                continue;
            }
            if (chosen != nullptr)
                chosen->busy.store(0);
            chosen = block;
        }
        // With no idle entry the cache grows, so its size follows the number of reads at the same
        // time. Entries stay until DestroyCachedBlocks.
        if (chosen == nullptr)
        {
            chosen = KORVI_NEW(CachedBlock, kMemFile)();
            chosen->lastUse = ++m_NextUseStamp;
            chosen->busy.store(1);
            m_CachedBlocks.push_back(chosen);
        }
        // The new index is set while busy is held and the lock is still taken, so another reader
        // of a whole block finds this entry and waits instead of decoding it again.
        ReinitCachedBlock(chosen, blockIndex);
        chosen->useCount.store(1);
    }

    m_BlockDecodeCount.fetch_add(1);
    // Runs outside the cache lock, so a slow decode does not hold up readers of other blocks. The
    // busy flag keeps the entry private meanwhile.
    result = streamed ? FillStreamCachedBlock(chosen) : FillChunkCachedBlock(chosen);
    // A stream that ran short is kept, because its decoder can go on when more bytes arrive. A
    // whole block is of no use until complete.
    if (result < 0 || (result == 1 && !streamed))
    {
        Mutex::AutoLock lock(m_CacheMutex);
        // The index is cleared before busy, so that a thread waiting on the entry sees that its
        // block is gone.
        ReinitCachedBlock(chosen, kNoBlock);
        chosen->useCount.fetch_sub(1);
        chosen->busy.store(0);
        return nullptr;
    }
    // From here on the whole block is only read, so others may share it; the use count keeps it
    // from being taken over. A streamed entry stays busy until ReleaseCachedBlock.
    if (!streamed)
        chosen->busy.store(0);
    return chosen;
}

void ArchiveStorageReader::ReleaseCachedBlock(CachedBlock* block)
{
    // Read before the use count drops: after that another thread may claim the entry and change
    // its index.
    const bool streamed = block->blockIndex != kNoBlock && IsStreamed(block->blockIndex);
    block->useCount.fetch_sub(1);
    if (streamed)
        block->busy.store(0);
}

// Empties an entry and prepares it for a block, or for none with kNoBlock. The caller holds the
// cache lock and has the entry marked busy.
void ArchiveStorageReader::ReinitCachedBlock(CachedBlock* block, uint32_t blockIndex)
{
    const bool streamed = blockIndex != kNoBlock && IsStreamed(blockIndex);
    const uint32_t codec = blockIndex != kNoBlock ? CodecOf(m_BlocksInfo.blocks[blockIndex]) : 0;
    const IDecompressor* decoder = streamed && codec != kCompressionNone ? GetDecompressor(codec) : nullptr;
    // A state can be started again only by the decoder that made it, so it is kept for the same
    // decoder and released for any other.
    if (block->streamState != nullptr && block->streamDecoder != decoder)
    {
        block->streamDecoder->DecompressStreamDeinit(block->streamState);
        block->streamState = nullptr;
        block->streamDecoder = nullptr;
    }
    block->blockIndex = blockIndex;
    block->windowStart = 0;
    block->data.resize_uninitialized(0);
    if (decoder != nullptr)
    {
        // When this fails the state is left null, which FillStreamCachedBlock reports as -1.
        if (!decoder->DecompressStreamInitSized(&block->streamState, m_BlocksInfo.blocks[blockIndex].uncompressedSize))
        {
            if (block->streamState != nullptr)
                decoder->DecompressStreamDeinit(block->streamState);
            block->streamState = nullptr;
            block->streamDecoder = nullptr;
        }
        else
            block->streamDecoder = decoder;
    }
    block->input.resize_uninitialized(0);
    block->inputConsumed = 0;
    block->inputTotalRead = 0;
    block->lastUse = ++m_NextUseStamp;
}

// Decodes a whole block into the entry. Returns 0 when done, 1 when bytes are missing, -1 when
// they do not decode to the stated size and -2 when the storage read fails.
int ArchiveStorageReader::FillChunkCachedBlock(CachedBlock* block)
{
    const StorageBlock& info = m_BlocksInfo.blocks[block->blockIndex];
    const uint64_t position = m_CompressedBlockOffsets[block->blockIndex];
    const IDecompressor* decoder = GetDecompressor(CodecOf(info));
    if (decoder == nullptr)
        return -1;
    // Nothing is allocated for a block whose bytes are not all in the file.
    {
        Mutex::AutoLock lock(m_StorageMutex);
        const uint64_t size = m_Accessor.Size();
        // Each comparison makes the next subtraction valid, so no sum of offsets is formed that
        // could wrap.
        if (m_DataStart > size || position > size - m_DataStart || info.compressedSize > size - m_DataStart - position)
            return 1;
    }
    block->windowStart = 0;
    block->data.resize_uninitialized(info.uncompressedSize);
    uint64_t read = 0;
    // Equal sizes mean that the block gained nothing from its codec and was kept as it is, so its
    // bytes go straight to the output.
    if (info.compressedSize == info.uncompressedSize)
    {
        if (!ReadFromStorage(position, info.compressedSize, block->data.data(), &read))
            return -2;
        return read == info.compressedSize ? 0 : 1;
    }
    block->input.resize_uninitialized(info.compressedSize);
    if (!ReadFromStorage(position, info.compressedSize, block->input.data(), &read))
        return -2;
    if (read != info.compressedSize)
        return 1;
    size_t sourceSize = info.compressedSize, destinationSize = info.uncompressedSize;
    const bool decoded = decoder->DecompressMemory(block->input.data(), &sourceSize, block->data.data(), &destinationSize);
    block->input.clear();
    return decoded && destinationSize == info.uncompressedSize ? 0 : -1;
}

// Replaces the window with the next one of the stream and returns the same results as
// FillChunkCachedBlock. The decoder state and the unread input carry over between calls, so
// windows can only follow each other.
int ArchiveStorageReader::FillStreamCachedBlock(CachedBlock* block)
{
    const StorageBlock& info = m_BlocksInfo.blocks[block->blockIndex];
    const uint32_t codec = CodecOf(info);
    if (codec != kCompressionNone && block->streamState == nullptr)
        return -1;
    block->windowStart += static_cast<uint32_t>(block->data.size());
    // The last window is whatever remains: 150 bytes with a window of 64 would give 64, 64 and 22.
    // Callers must not ask beyond the block's end, where the window is empty with result 0 and
    // ReadBlock would never advance.
    const uint32_t windowSize = std::min<uint32_t>(info.uncompressedSize - block->windowStart, kStreamWindowSize);
    block->data.resize_uninitialized(windowSize);
    uint32_t produced = 0;
    while (produced < windowSize)
    {
        // More input is fetched only after all of the last piece is consumed, as the new piece
        // overwrites it.
        if (block->inputConsumed == block->input.size() && block->inputTotalRead < info.compressedSize)
        {
            const uint32_t count = std::min<uint32_t>(info.compressedSize - block->inputTotalRead, kStreamReadSize);
            block->input.resize_uninitialized(count);
            uint64_t read = 0;
            if (!ReadFromStorage(m_CompressedBlockOffsets[block->blockIndex] + block->inputTotalRead, count, block->input.data(), &read))
            {
                // Cut to what was really decoded, because the next call advances windowStart by
                // this size and must agree with the decoder's position.
                block->data.resize_uninitialized(produced);
                return -2;
            }
            block->input.resize_uninitialized(static_cast<size_t>(read));
            block->inputConsumed = 0;
            // Counts the bytes that came, not those asked for, so after a short read the next
            // attempt goes on exactly where the data ended.
            block->inputTotalRead += static_cast<uint32_t>(read);
        }
        // Both values go in as what is offered and come back as what was consumed and produced.
        size_t available = block->input.size() - block->inputConsumed;
        size_t room = windowSize - produced;
        // True only in the block's last window and once all its coded bytes have been fetched;
        // before that the decoder has to expect more.
        const bool final = block->windowStart + windowSize == info.uncompressedSize && block->inputTotalRead == info.compressedSize;
        if (!block->streamDecoder->DecompressStream(block->streamState, block->input.data() + block->inputConsumed, &available,
                                                     block->data.data() + produced, &room, final))
        {
            block->data.resize_uninitialized(produced);
            return -1;
        }
        block->inputConsumed += static_cast<uint32_t>(available);
        produced += static_cast<uint32_t>(room);
        // No input used and no output made means that the decoder waits for bytes the container
        // does not have. Without this exit the loop would spin.
        if (available == 0 && room == 0)
        {
            block->data.resize_uninitialized(produced);
            return 1;
        }
    }
    block->data.resize_uninitialized(produced);
    return 0;
}

// ---- the legacy directory inside the data ----------------------------------------------

int ArchiveStorageReader::TryReadDirectoryInfoFromFile(IFile* file, bool ownsFile)
{
    FileSystemEntry entry = IFileAdapter::CreateEntry(file, ownsFile);
    FileAccessor accessor;
    if (!accessor.Open(entry, kReadPermission) || !accessor.Seek(0, kBeginning))
        return 1;
    // Parsed into a local first, so m_DirectoryInfo changes only when every node has passed and a
    // failed attempt leaves no partial list behind.
    DirectoryInfo directory;
    const uint64_t total = GetUncompressedSize();
    const int result = ReadDirectoryInfo(accessor, m_Header, directory, total);
    if (result != 0)
        return result;
    // Validate ran while the nodes were still unknown, so their bounds are checked here.
    for (const Node& node : directory.nodes)
        if (node.offset > total || node.size > total - node.offset)
            return -1;
    m_DirectoryInfo = directory;
    return 0;
}

// Gives the directory up for good. The exchange lets the report appear once, and the flag stops
// later reads from trying again. Called with the directory mutex held, as it deletes the scratch
// file.
void ArchiveStorageReader::FailDirectory(const char* reason)
{
    if (m_DirectoryFailed.exchange(true))
        return;
    delete m_DirectoryScratchFile;
    m_DirectoryScratchFile = nullptr;
    ErrorStringMsg("The directory of archive %s is damaged (%s)", m_Entry.Path(), reason);
}

// Takes freshly decoded bytes and tries to complete the directory from them, first in the caller's
// buffer, then in a scratch file that grows across reads.
void ArchiveStorageReader::TryToReadDirectoryFromBlockData(uint64_t offset, const void* data, uint64_t count)
{
    Mutex::AutoLock lock(m_DirectoryMutex);
    // Another read may have finished or failed the directory while this one waited for the lock.
    if (m_HasDirectory || m_DirectoryFailed)
        return;
    if (m_DirectoryScratchFile == nullptr && offset == 0)
    {
        // The bytes may hold the whole directory: parse them in place.
        MemoryFileData* wrapped = new SingleBlockMemoryFileData(kMemFile, const_cast<void*>(data), count, false);
        MemoryFile* file = new MemoryFile(kMemFile, wrapped, kReadPermission);
        wrapped->Release();
        const int result = TryReadDirectoryInfoFromFile(file, true);
        if (result == 0)
        {
            m_HasDirectory = true;
            return;
        }
        // A result of 1 falls through instead: the bytes are then copied to the scratch file, as
        // the caller's buffer cannot be relied on after Read returns.
        if (result < 0)
            return FailDirectory("its entries cannot fit in the archive");
    }
    if (m_DirectoryScratchFile == nullptr)
        m_DirectoryScratchFile = new MemoryFile(kMemFile, nullptr, kReadWritePermission);
    const uint64_t scratchSize = m_DirectoryScratchFile->Size();
    // Only bytes that continue the kept part are of use. With 100 kept, 80 bytes at 50 extend it
    // to 130; 60 bytes at 20 add nothing, and a read at 120 would leave a gap.
    if (offset > scratchSize || count <= scratchSize - offset)
        return;
    // Only the bytes past what is kept are new; the directory never reaches
    // past the decoded stream or the absolute limit.
    const uint64_t limit = std::min<uint64_t>(GetUncompressedSize(), kMaxLegacyDirectorySize);
    if (offset + count > limit)
        return FailDirectory("it does not end within the size a directory can have");
    uint64_t written = 0;
    m_DirectoryScratchFile->Write(offset, count, data, &written);
    // Parsing restarts from the first byte each time, so no half-finished parse is kept between
    // reads.
    const int result = TryReadDirectoryInfoFromFile(m_DirectoryScratchFile, false);
    if (result == 0)
    {
        m_HasDirectory = true;
        delete m_DirectoryScratchFile;
        m_DirectoryScratchFile = nullptr;
    }
    else if (result < 0)
        FailDirectory("its entries cannot fit in the archive");
}
