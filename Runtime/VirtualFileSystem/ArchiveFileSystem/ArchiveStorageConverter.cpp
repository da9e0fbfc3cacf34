/*
 * Moves received archive bytes through a ring buffer into a target archive, in steps that can stop
 * and resume at any byte count. DecompressAndStore is the step for both modes, run by ProcessData
 * or looped by the conversion thread: it opens a reader over the ring, tells the listener, then
 * copies raw bytes or re-encodes decoded ones. InitializeTargetArchive needs that reader, so it
 * belongs in the blocks callback; a step that finds no target fails. FinalizeTargetArchive ends
 * the input, joins the thread and runs the last step itself.
 */
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageConverter.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageCreator.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFileAdapter.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/RingBufferMemoryFileData.h"

#include <algorithm>

ArchiveStorageConverter::ArchiveStorageConverter(IArchiveStorageConverterListener* listener, bool threaded)
    : m_Listener(listener), m_Ring(new RingBufferMemoryFileData(kMemFile)), m_ReceivedBytes(0), m_ConsumedPosition(0), m_RingFile(nullptr),
      m_SourceReader(nullptr), m_BytesNeededForHeader(0), m_ProcessedBytes(0), m_TotalBytes(0), m_HeaderProcessed(false), m_Copying(false), m_Converting(false),
      m_DirectoryReported(false), m_TargetFile(nullptr), m_Creator(nullptr), m_Buffer(kMemFile), m_ChunkSize(0), m_Threaded(threaded),
      m_ThreadFailed(false)
{
    m_Ring->SetGrowable(true);
    // Unthreaded, a blocking ring would wait for bytes that only the waiting thread itself could
    // supply.
    m_Ring->SetBlocking(threaded);
    // The memory file holds the ring's only reference from here on.
    m_RingFile = new MemoryFile(kMemFile, m_Ring, kReadPermission);
    m_Ring->Release();
}

// The thread uses everything released here, so it is stopped first. The source reader reads
// through m_RingFile and is let go before that file is deleted.
ArchiveStorageConverter::~ArchiveStorageConverter()
{
    StopThread();
    if (m_TargetFile != nullptr)
    {
        m_TargetFile->Close();
        delete m_TargetFile;
    }
    delete m_Creator;
    if (m_SourceReader != nullptr)
    {
        m_SourceReader->MakeStorageUnused();
        m_SourceReader->Release();
    }
    delete m_RingFile;
}

void ArchiveStorageConverter::StopThread()
{
    // Must come before the wait: a thread asleep in a ring read would not get back to its quit
    // check. Calling this again after the thread has ended does no harm, as the destructor does
    // after a finalize.
    m_Ring->SetBlocking(false);
    if (m_Thread.IsRunning())
        m_Thread.WaitForExit(true);
}

uint64_t ArchiveStorageConverter::GetRingLimitBytes() const
{
    return m_RingLimitBytes;
}

uint64_t ArchiveStorageConverter::GetRingAllocatedBytes() const
{
    // Widened before multiplying, so the product is formed in 64 bits.
    return uint64_t(m_Ring->GetAllocatedBlocksCount()) * m_Ring->GetBlockSize();
}

int ArchiveStorageConverter::ProcessData(const void* data, uint32_t size)
{
    // m_ReceivedBytes is the write offset and moves on only after a full write. On a bounded,
    // blocking ring this call is where the feeder waits; a short write fails the feed.
    if (m_Ring->Write(m_ReceivedBytes, size, data) != size)
        return -1;
    m_ReceivedBytes += size;
    if (!m_Threaded)
        return DecompressAndStore();
    // Checked before the start below, because a thread that ended in failure is no longer running
    // and would otherwise be started again.
    if (m_ThreadFailed.load())
        return -1;
    if (!m_Thread.IsRunning())
        m_Thread.Run(ConversionThreadFunc, this);
    return 0;
}

void* ArchiveStorageConverter::ConversionThreadFunc(void* self)
{
    ArchiveStorageConverter* converter = static_cast<ArchiveStorageConverter*>(self);
    while (!converter->m_Thread.IsQuitSignaled())
    {
        // Taken before the pass: bytes that arrive while it runs may be past
        // what it looked at, and must not be waited for again.
        const uint64_t seen = converter->m_Ring->Size();
        const int result = converter->DecompressAndStore();
        if (result < 0)
        {
            // Set before the ring is unblocked, so a feeder whose write then completes finds the
            // failure in ProcessData.
            converter->m_ThreadFailed.store(true);
            // A feeder waiting for room in the ring must not wait for ever.
            converter->m_Ring->SetBlocking(false);
            break;
        }
        // Everything the pass saw is processed: wait in the ring for the
        // first byte after it rather than spin (at once when it is already
        // there, or once the ring is non-blocking).
        uint8_t probe;
        converter->m_Ring->Read(seen, 1, &probe);
    }
    return nullptr;
}

// The position only moves forward. The reader may go back in the ring file, so after 5000 a call
// with 4000 is ignored: bytes already given up cannot be taken back.
void ArchiveStorageConverter::ConsumeTo(uint64_t position)
{
    if (position <= m_ConsumedPosition)
        return;
    m_ConsumedPosition = position;
    m_Ring->ConsumeReadBytes(position);
}

// Works in two stages across steps: first it learns how many bytes the header and blocks
// information need, then, once they are all in, it opens the reader. Returning 1 in either stage
// leaves the state ready for another try.
int ArchiveStorageConverter::OpenSourceReader()
{
    FileSystemEntry entry = IFileAdapter::CreateEntry(m_RingFile, false);
    if (m_BytesNeededForHeader == 0)
    {
        // The longest signature and its terminator, and a version word.
        if (m_Ring->Size() < kMinimumBytesForSignature)
            return 1;
        FileAccessor accessor;
        if (!accessor.Open(entry, kReadPermission) || !accessor.Seek(0, kBeginning))
            return -1;
        ArchiveStorageHeader::Header header;
        int result = ArchiveStorageHeader::ReadHeaderSignature(accessor, header);
        // A result of 1 is passed on as well. m_BytesNeededForHeader is still 0 then, so the next
        // step parses again from the first byte.
        if (result != 0)
            return result;
        if (ArchiveStorageHeader::CanReadHeaderAndBlocksInfo(header))
        {
            ArchiveStorageHeader::BlocksInfo blocks;
            result = ArchiveStorageHeader::ReadHeaderAndBlocksInfo(accessor, header, blocks);
        }
        else
            result = ArchiveStorageHeader::ReadHeader(accessor, header);
        if (result != 0)
            return result;
        // Remembered so that later steps compare sizes and skip the parsing above.
        m_BytesNeededForHeader = ArchiveStorageHeader::GetSizeRequiredToParseHeaderAndBlocksInfo(header);
    }
    if (m_BytesNeededForHeader == 0 || m_Ring->Size() < m_BytesNeededForHeader)
        return 1;
    // The parsing above worked on this same ring file and may have left its position elsewhere.
    m_RingFile->Seek(0, kBeginning);
    ArchiveStorageReader* reader = new ArchiveStorageReader();
    const int initialized = reader->Initialize(entry, 0);
    if (initialized != 0)
    {
        // m_SourceReader is not set yet, so the destructor would not release this reader.
        reader->Release();
        return initialized;
    }
    m_SourceReader = reader;
    // Nothing is dropped yet: a copy starts again from the first byte.
    m_ConsumedPosition = 0;
    m_ProcessedBytes = 0;
    // Counts decoded bytes, which suits a conversion. InitializeTargetArchive replaces it with the
    // file's size when the archive is copied.
    m_TotalBytes = reader->GetUncompressedSize();
    // Set after m_SourceReader, since the queries use that pointer as soon as they see this flag.
    m_HeaderProcessed = true;
    return 0;
}

int ArchiveStorageConverter::DecompressAndStore()
{
    if (!m_HeaderProcessed)
    {
        const int opened = OpenSourceReader();
        if (opened != 0)
            return opened;
        // Runs before the target is looked at below, because the listener is what creates it.
        // m_HeaderProcessed is already true, so a refusal is not followed by a second call.
        if (m_Listener != nullptr && !m_Listener->OnArchiveStorageBlocksInfoProcessed(this, m_SourceReader))
            return -1;
    }
    // The directory may become readable later than the header. This is checked once per step, so
    // one that turns up during the loops below is reported by the next step, at the latest the one
    // FinalizeTargetArchive runs.
    if (!m_DirectoryReported && m_SourceReader->HasDirectory())
    {
        m_DirectoryReported = true;
        if (m_Listener != nullptr && !m_Listener->OnArchiveStorageDirectoryInfoProcessed(this, m_SourceReader))
            return -1;
    }
    if (m_TargetFile != nullptr)
    {
        m_Buffer.resize_uninitialized(kCopyBufferSize);
        while (m_ProcessedBytes < m_TotalBytes)
        {
            // The last piece is shorter: a 100000-byte archive is copied as 65536 and then 34464
            // bytes.
            const uint64_t want = std::min<uint64_t>(kCopyBufferSize, m_TotalBytes - m_ProcessedBytes);
            uint64_t read = 0;
            if (!m_RingFile->Read(m_ProcessedBytes, want, m_Buffer.data(), &read))
                return -1;
            // Nothing more is readable yet. m_ProcessedBytes keeps the place, and the next step
            // goes on from there.
            if (read == 0)
                return 1;
            uint64_t written = 0;
            if (!m_TargetFile->Write(read, m_Buffer.data(), &written) || written != read)
                return -1;
            m_ProcessedBytes += read;
            ConsumeTo(m_ProcessedBytes);
        }
        return 0;
    }
    if (m_Creator != nullptr)
    {
        m_Buffer.resize_uninitialized(m_ChunkSize);
        while (m_ProcessedBytes < m_TotalBytes)
        {
            // Offsets here are in decoded data, whereas the copy above counts bytes of the archive
            // file.
            const uint64_t want = std::min<uint64_t>(m_ChunkSize, m_TotalBytes - m_ProcessedBytes);
            uint64_t read = 0;
            if (!m_SourceReader->Read(m_ProcessedBytes, want, m_Buffer.data(), &read))
                return -1;
            if (read == 0)
                return 1;
            // A directory that can never be read fails the conversion now,
            // not after the whole stream was decoded.
            if (m_SourceReader->HasDirectoryFailed())
                return -1;
            if (!m_Creator->AppendData(m_Buffer.data(), static_cast<uint32_t>(read)))
                return -1;
            m_ProcessedBytes += read;
            // A decoded offset says nothing about the compressed input, so the ring is released up
            // to where the reader has got in the ring file.
            ConsumeTo(m_RingFile->Position());
        }
        return 0;
    }
    return -1;
}

// One unsuitable block is enough to convert the whole archive. Without a reader there is nothing
// to judge and the answer is false.
bool ArchiveStorageConverter::ArchiveRequiresConversion(CompressionType codec) const
{
    if (m_SourceReader == nullptr)
        return false;
    for (const ArchiveStorageHeader::StorageBlock& block : m_SourceReader->GetBlocksInfo().blocks)
    {
        const uint32_t blockCodec = block.flags & ArchiveStorageHeader::kBlockCodecMask;
        // A compressed streamed block is converted even when its codec matches, so streamed LZMA
        // to LZMA is not a copy. A stored streamed block passes this test.
        if ((block.flags & ArchiveStorageHeader::kBlockStreamed) != 0 && blockCodec != kCompressionNone)
            return true;
        // An LZ4 target takes LZ4 and LZ4HC blocks but not stored ones, so a single stored chunk
        // leads to a conversion. Other codecs must match exactly.
        if (codec == kCompressionLz4 ? (blockCodec != kCompressionLz4 && blockCodec != kCompressionLz4HC) : blockCodec != uint32_t(codec))
            return true;
    }
    return false;
}

// Succeeds at most once while a target exists. A failed attempt resets its pointer, so the caller
// may try another path. The chunk size matters for a conversion and is ignored for a copy.
bool ArchiveStorageConverter::InitializeTargetArchive(const core::string& path, CompressionType codec, uint32_t chunkSize)
{
    if (m_TargetFile != nullptr || m_Creator != nullptr || m_SourceReader == nullptr)
        return false;
    if (ArchiveRequiresConversion(codec))
    {
        if (chunkSize == 0)
            return false;
        m_ChunkSize = chunkSize;
        m_Creator = new ArchiveStorageCreator();
        // A compressed target gets separate chunks of chunkSize bytes; a stored target gets one
        // streamed block for all the data.
        const bool begun = m_Creator->Initialize(path, false) &&
                           (codec != kCompressionNone ? m_Creator->BeginBlock(codec, kCompressionLevelFastest, chunkSize)
                                                      : m_Creator->BeginStreamBlock(kCompressionNone, kCompressionLevelFastest));
        if (!begun)
        {
            delete m_Creator;
            m_Creator = nullptr;
            return false;
        }
        if (m_Threaded)
        {
            // The download waits while the thread is behind. The window
            // follows the cache estimate, which a streamed block of tiny ratio
            // can push to any size, so it is capped; it still holds the
            // largest whole block, whose bytes must all be in at once.
            uint64_t largestWholeBlock = 0;
            for (const ArchiveStorageHeader::StorageBlock& block : m_SourceReader->GetBlocksInfo().blocks)
                if ((block.flags & ArchiveStorageHeader::kBlockStreamed) == 0)
                    largestWholeBlock = std::max<uint64_t>(largestWholeBlock, block.compressedSize);
            // With an estimate of 64 MiB the product is 192 MiB and the cap brings it down to 8
            // MiB.
            const uint64_t estimated = std::min<uint64_t>(3ull * m_SourceReader->GetCacheBlockSizeEstimate(), kMaxConversionWindow);
            const uint64_t window = std::max<uint64_t>({ estimated, largestWholeBlock, chunkSize });
            m_Ring->SetGrowable(false);
            // With an 8 MiB window and, say, 64 KiB ring blocks this gives 256 + 2 = 258 blocks.
            // The extra two make up for the division rounding down.
            const uint32_t ringBlocks = static_cast<uint32_t>(window * 2 / m_Ring->GetBlockSize() + 2);
            m_Ring->SetMaxAllocatedBlocksCount(ringBlocks);
            m_RingLimitBytes = uint64_t(ringBlocks) * m_Ring->GetBlockSize();
        }
        // Published once the ring is bounded: a feeder that sees the
        // conversion under way must find its window in place.
        m_Converting.store(true, std::memory_order_release);
        return true;
    }
    m_TargetFile = new FileAccessor();
    if (!m_TargetFile->Open(path.c_str(), kWritePermission))
    {
        ErrorString(Format("Unable to open archive file for writing: '%s'", path.c_str()).c_str());
        delete m_TargetFile;
        m_TargetFile = nullptr;
        return false;
    }
    // A copy starts at the first byte of the file and includes the header, so the total is the
    // size the header states.
    m_TotalBytes = m_SourceReader->GetHeader().size;
    m_Copying.store(true, std::memory_order_release);
    return true;
}

// The order matters: the ring learns that no more bytes will come, the thread is joined, and only
// then does the caller touch the fields the thread was using.
bool ArchiveStorageConverter::FinalizeTargetArchive(uint32_t* crcOut)
{
    m_Ring->NotifyWriteDone();
    StopThread();
    // Picks up what the thread had not processed. A result of 1 fails too, since at this point it
    // means that the source is incomplete.
    if (m_ThreadFailed.load() || DecompressAndStore() != 0)
        return false;
    if (m_TargetFile != nullptr)
    {
        // The result is kept because a write error may show up only on closing; the accessor is
        // deleted either way.
        const bool closed = m_TargetFile->Close();
        delete m_TargetFile;
        m_TargetFile = nullptr;
        m_Copying.store(false, std::memory_order_release);
        if (!closed)
        {
            ErrorString("Failed to close archive file after conversion");
            return false;
        }
        // A copy computes no checksum and reports 0.
        if (crcOut != nullptr)
            *crcOut = 0;
        return true;
    }
    if (m_Creator != nullptr)
    {
        if (!m_SourceReader->HasDirectory())
            return false;
        // The decoded data was appended in its original order, so the source's node offsets and
        // sizes hold in the target unchanged.
        for (const ArchiveStorageHeader::Node& node : m_SourceReader->GetDirectoryInfo().nodes)
            m_Creator->AppendRawNode(node.path, node.flags, node.offset, node.size);
        return m_Creator->Finalize(crcOut);
    }
    return true;
}

const ArchiveStorageHeader::BlocksInfo* ArchiveStorageConverter::GetBlocksInfo() const
{
    return m_HeaderProcessed ? &m_SourceReader->GetBlocksInfo() : nullptr;
}

const ArchiveStorageHeader::DirectoryInfo* ArchiveStorageConverter::GetDirectoryInfo() const
{
    return m_HeaderProcessed && m_SourceReader->HasDirectory() ? &m_SourceReader->GetDirectoryInfo() : nullptr;
}

uint64_t ArchiveStorageConverter::GetOriginalArchiveSize() const
{
    return m_HeaderProcessed ? m_SourceReader->GetHeader().size : 0;
}

uint64_t ArchiveStorageConverter::GetUncompressedArchiveSize() const
{
    if (!m_HeaderProcessed)
        return 0;
    return ArchiveStorageHeader::GetHeaderSize(m_SourceReader->GetHeader()) + ArchiveStorageHeader::GetBlocksInfoSize(m_SourceReader->GetBlocksInfo()) +
           ArchiveStorageHeader::GetDirectoryInfoSize(m_SourceReader->GetDirectoryInfo()) + m_SourceReader->GetUncompressedSize();
}

float ArchiveStorageConverter::GetProgress() const
{
    // Also keeps an archive with no data from dividing by zero.
    if (!m_HeaderProcessed || m_TotalBytes == 0)
        return 0.0f;
    // Divided as doubles, since a float cannot hold large byte counts exactly.
    return static_cast<float>(static_cast<double>(m_ProcessedBytes) / static_cast<double>(m_TotalBytes));
}
