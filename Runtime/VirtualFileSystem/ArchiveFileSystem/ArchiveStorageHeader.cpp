/*
 * Reads, writes and measures the big-endian headers, block tables and directories of archives, in
 * the current layout and three older ones told apart by their signature. ReadHeaderSignature comes
 * first, because the later functions branch on the signature it leaves in the Header. The current
 * layout then goes through ReadHeader, ReadBlocksInfo and ReadDirectoryInfo, web and raw through
 * ReadHeaderAndBlocksInfo, and raw and the legacy archive can be taken whole by ReadAll. The int
 * results share one meaning: 0 is success, 1 is what a short read gives and -1 refuses the
 * content. State lives in the caller's structures and the accessor's position.
 */
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

#include <cstring>

namespace ArchiveStorageHeader
{
    const char* const kSignature = "KorviFS";
    const char* const kSignatureWeb = "KorviWeb";
    const char* const kSignatureRaw = "KorviRaw";
    const char* const kSignatureLegacyArchive = "KorviArchive";
    const char* const kPlayerVersion = "5.x.x";
    const char* const kEngineVersion = "5.4.5p5";

    // Bytes of the smallest record of each kind, to bound counts by the data left.
    enum
    {
        // Two 32-bit sizes and 16 bits of flags.
        kStorageBlockSize = 10,
        // Offset and size of 8 bytes each, 4 of flags and the terminator of an empty path: 8 + 8 +
        // 4 + 1.
        kMinNodeSize = 21,
        // The terminator of an empty path and two 32-bit numbers.
        kMinLegacyNodeSize = 9,
        kLegacyLevelSize = 8,
        // One 8-byte uncompressed position, then 16 bytes for a compressed position, a codec and a
        // streamed word.
        kLegacyBlockRecordsSize = 8 + 16,
        kLongestSignature = 13
    };

    // The default signature matters when reading as well: ReadHeaderSignature leaves it untouched
    // for a current archive, and ReadHeader refuses any other.
    Header::Header()
        : signature(kSignature), version(kCurrentVersion), playerVersion(kPlayerVersion), engineVersion(kEngineVersion), size(0),
        compressedBlocksInfoSize(0), uncompressedBlocksInfoSize(0), flags(0), legacyDataOffset(0)
    {
    }

    static bool Is(const core::string& text, const char* signature) { return strcmp(text.c_str(), signature) == 0; }

    // Gives 0 when the position is at or past the end, where a plain unsigned subtraction would
    // wrap to a huge number and let every count through.
    static uint64_t Remaining(FileAccessor& accessor)
    {
        const uint64_t size = accessor.Size(), position = accessor.Position();
        return size > position ? size - position : 0;
    }

    // count records of at least recordSize bytes fit in what the accessor holds.
    static bool CountFits(FileAccessor& accessor, uint64_t count, uint64_t recordSize)
    {
        // Dividing what is left avoids the overflow that count * recordSize could have. With 25
        // bytes left and records of 10, 25 / 10 = 2, so a count of 3 is refused. The record size
        // must not be 0.
        return count <= Remaining(accessor) / recordSize;
    }

    // A partial read counts as failure, although the accessor may already have moved and the
    // buffer may be partly filled.
    static bool ReadBytes(FileAccessor& accessor, void* buffer, uint64_t size)
    {
        uint64_t read = 0;
        return accessor.Read(size, buffer, &read) && read == size;
    }

    static bool Skip(FileAccessor& accessor, uint64_t size)
    {
        // Checked before seeking, so skipped fields that are cut off are reported here as missing.
        if (Remaining(accessor) < size)
            return false;
        return accessor.Seek(static_cast<int64_t>(size), kCurrent);
    }

    // Builds the number from its bytes, first byte highest, so the result does not depend on the
    // byte order of the machine: 0x01 then 0x02 gives 0x0102. On failure value keeps what it held.
    template<class T>
    static bool ReadValue(FileAccessor& accessor, T& value)
    {
        uint8_t bytes[sizeof(T)];
        if (!ReadBytes(accessor, bytes, sizeof(T)))
            return false;
        T result = 0;
        for (size_t i = 0; i < sizeof(T); i++)
            result = static_cast<T>((result << 8) | bytes[i]);
        value = result;
        return true;
    }

    // The mirror of ReadValue: for a 32-bit value the shifts are 24, 16, 8 and 0, so the highest
    // byte goes out first.
    template<class T>
    static bool WriteValue(FileAccessor& accessor, T value)
    {
        uint8_t bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); i++)
            bytes[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
        uint64_t written = 0;
        return accessor.Write(sizeof(T), bytes, &written) && written == sizeof(T);
    }

    // The overloads take the width in the file from the type of the argument. Changing the type of
    // a header, block or node field therefore changes the format, and the byte counts used for
    // sizes must follow.
    bool ReadBigEndianValue(FileAccessor& accessor, uint16_t& value) { return ReadValue(accessor, value); }
    bool ReadBigEndianValue(FileAccessor& accessor, uint32_t& value) { return ReadValue(accessor, value); }
    bool ReadBigEndianValue(FileAccessor& accessor, uint64_t& value) { return ReadValue(accessor, value); }
    bool WriteBigEndianValue(FileAccessor& accessor, uint16_t value) { return WriteValue(accessor, value); }
    bool WriteBigEndianValue(FileAccessor& accessor, uint32_t value) { return WriteValue(accessor, value); }
    bool WriteBigEndianValue(FileAccessor& accessor, uint64_t value) { return WriteValue(accessor, value); }

    // 1 when the accessor runs out first, -1 past maxLength characters.
    static int ReadString(FileAccessor& accessor, core::string& text, size_t maxLength)
    {
        text.clear();
        for (;;)
        {
            char c;
            if (!ReadBytes(accessor, &c, 1))
                return 1;
            if (c == '\0')
                return 0;
            // Tested after the terminator, so a text of exactly maxLength characters still passes.
            // With a limit of 13, the 14th character that is not zero gives -1.
            if (text.size() >= maxLength)
                return -1;
            text += c;
        }
    }

    // Folds both failures into false; the parsers in here call ReadString directly to keep them
    // apart.
    bool ReadCString(FileAccessor& accessor, core::string& text) { return ReadString(accessor, text, kMaxStringLength) == 0; }

    bool WriteCString(FileAccessor& accessor, const core::string& text)
    {
        uint64_t written = 0;
        // The terminator is written too, since it is the only thing that marks the end of the text
        // for ReadString.
        const uint64_t size = text.size() + 1;
        return accessor.Write(size, text.c_str(), &written) && written == size;
    }

    // ---- detection ---------------------------------------------------------

    SignatureTest TestArchiveSignature(FileAccessor& accessor)
    {
        core::string text;
        // Reading stops at the limit, so a large file of another kind is turned down after a few
        // bytes. Data that ends before a terminator counts as incomplete, whatever the characters
        // so far. The accessor is left after what was read, not put back.
        const int result = ReadString(accessor, text, kLongestSignature);
        if (result > 0)
            return kSignatureIncomplete;
        if (result < 0)
            return kSignatureNotArchive;
        return Is(text, kSignature) || Is(text, kSignatureWeb) || Is(text, kSignatureRaw) || Is(text, kSignatureLegacyArchive)
                   ? kSignatureArchive
                   : kSignatureNotArchive;
    }

    // An incomplete signature is false here; a caller still receiving data needs
    // TestArchiveSignature to tell it from a wrong one.
    bool IsArchiveFile(FileAccessor& accessor)
    {
        return TestArchiveSignature(accessor) == kSignatureArchive;
    }

    // Settles which layout follows and leaves the accessor on the version field, just after the
    // signature. Later steps rely on that position: they find the start of the archive by
    // subtracting the length of the signature from it.
    int ReadHeaderSignature(FileAccessor& accessor, Header& header)
    {
        core::string text;
        const int result = ReadString(accessor, text, kLongestSignature);
        if (result != 0)
            return result;
        // The signature is not assigned, as the Header constructor has already put this one there.
        if (Is(text, kSignature))
            return 0;
        if (Is(text, kSignatureLegacyArchive) || Is(text, kSignatureRaw))
        {
            header.signature = text;
            // The low seven bits are cleared before the directory flag is set; higher bits stay as
            // they were.
            header.flags = (header.flags & ~0x7fu) | kHeaderInfoHasDirectory;
            return 0;
        }
        if (!Is(text, kSignatureWeb))
            return -1;
        uint32_t version = 0;
        // The version is only peeked at. Going back 4 bytes lets ReadHeader or
        // ReadHeaderAndBlocksInfo read it again as its own first field.
        if (!ReadBigEndianValue(accessor, version) || !accessor.Seek(-4, kCurrent))
            return 1;
        if (version == kUpgradedWebVersion)
        {
            // From here on the archive is handled as a current one: ReadHeader accepts it, and
            // only the flag still tells that the file began with the web signature.
            header.signature = kSignature;
            header.flags |= kHeaderUpgradedWeb;
        }
        else
        {
            header.signature = text;
            header.flags &= ~static_cast<uint32_t>(kHeaderCodecMask | kHeaderInfoHasDirectory);
        }
        return 0;
    }

    // Reads the fields after the signature in the order WriteHeader puts them. The strings have no
    // fixed length, so each field can be found only by reading the ones before it.
    int ReadHeader(FileAccessor& accessor, Header& header)
    {
        if (!Is(header.signature, kSignature))
            return -1;
        if (!ReadBigEndianValue(accessor, header.version))
            return 1;
        if (header.version > kCurrentVersion)
            return -1;
        int result = ReadString(accessor, header.playerVersion, kMaxStringLength);
        if (result == 0)
            result = ReadString(accessor, header.engineVersion, kMaxStringLength);
        if (result != 0)
            return result;
        if (!ReadBigEndianValue(accessor, header.size) || !ReadBigEndianValue(accessor, header.compressedBlocksInfoSize) ||
            !ReadBigEndianValue(accessor, header.uncompressedBlocksInfoSize))
            return 1;
        // Equal sizes are accepted, which is the case of information stored as it is; a compressed
        // size above the uncompressed one is refused.
        if (header.compressedBlocksInfoSize > header.uncompressedBlocksInfoSize)
            return -1;
        uint32_t flags = 0;
        if (!ReadBigEndianValue(accessor, flags))
            return 1;
        // The stored word replaces the flags, but an upgraded web header stays
        // marked as one: its size (and so every offset after it) depends on it.
        header.flags = flags | (header.flags & kHeaderUpgradedWeb);
        return 0;
    }

    // Expects the accessor on the decoded information: 16 bytes of hash, the count, then 10 bytes
    // for each block. After success it stands right behind the last block.
    int ReadBlocksInfo(FileAccessor& accessor, const Header&, BlocksInfo& blocksInfo)
    {
        uint32_t count = 0;
        if (!ReadBytes(accessor, blocksInfo.hash.hashData.u8, 16) || !ReadBigEndianValue(accessor, count))
            return 1;
        // Comes before the resize, so a damaged count cannot ask for memory far beyond the data
        // present.
        if (!CountFits(accessor, count, kStorageBlockSize))
            return 1;
        blocksInfo.blocks.resize(count);
        for (StorageBlock& block : blocksInfo.blocks)
            if (!ReadBigEndianValue(accessor, block.uncompressedSize) || !ReadBigEndianValue(accessor, block.compressedSize) ||
                !ReadBigEndianValue(accessor, block.flags))
                return 1;
        return 0;
    }

    static int ReadNode(FileAccessor& accessor, Node& node)
    {
        if (!ReadBigEndianValue(accessor, node.offset) || !ReadBigEndianValue(accessor, node.size) ||
            !ReadBigEndianValue(accessor, node.flags))
            return 1;
        // Written as a subtraction because offset + size could itself wrap. Once it passes, the
        // end of the node can be computed in 64 bits without overflow.
        if (node.size > UINT64_MAX - node.offset)
            return -1;
        return ReadString(accessor, node.path, kMaxStringLength);
    }

    // Shared by the current directory and the legacy archive, which store nodes alike. On failure
    // the directory keeps the nodes read so far and empty ones after them, so it must not be used.
    static int ReadNodes(FileAccessor& accessor, DirectoryInfo& directory)
    {
        uint32_t count = 0;
        if (!ReadBigEndianValue(accessor, count))
            return 1;
        if (!CountFits(accessor, count, kMinNodeSize))
            return 1;
        directory.nodes.clear();
        directory.nodes.resize(count);
        for (Node& node : directory.nodes)
        {
            const int result = ReadNode(accessor, node);
            if (result != 0)
                return result;
        }
        return 0;
    }

    // The legacy directory stores no flags, so they are derived from the path. The text after its
    // last dot decides, case included: "level0" and "main.assets" give true, "main.resource" gives
    // false.
    static bool IsLegacySerializedFile(const core::string& path)
    {
        const char* dot = strrchr(path.c_str(), '.');
        const char* extension = dot != nullptr ? dot + 1 : "";
        return dot == nullptr || *extension == '\0' || strcmp(extension, "assets") == 0 || strcmp(extension, "sharedAssets") == 0;
    }

    int ReadDirectoryInfo_KorviWebAndKorviRaw(FileAccessor& accessor, DirectoryInfo& directory, uint64_t streamSize)
    {
        uint32_t count = 0;
        if (!ReadBigEndianValue(accessor, count))
            return 1;
        // The directory opens the decoded stream: a count whose entries
        // cannot fit in all of it is damage, however much has arrived.
        const uint64_t countSize = 4;
        // For a stream of 22 bytes the limit is (22 - 4) / 9 = 2, so a count of 3 gives -1. The
        // first test keeps the subtraction from wrapping.
        if (streamSize < countSize || count > (streamSize - countSize) / kMinLegacyNodeSize)
            return -1;
        // The count is possible but its entries are not all here yet, hence 1 and not -1.
        if (!CountFits(accessor, count, kMinLegacyNodeSize))
            return 1;
        directory.nodes.clear();
        directory.nodes.resize(count);
        for (Node& node : directory.nodes)
        {
            const int result = ReadString(accessor, node.path, kMaxStringLength);
            if (result != 0)
                return result;
            // Stored as 32 bits and widened to 64 below, so offset + size cannot overflow and
            // needs no check like the one in ReadNode.
            uint32_t offset = 0, size = 0;
            if (!ReadBigEndianValue(accessor, offset) || !ReadBigEndianValue(accessor, size))
                return 1;
            node.offset = offset;
            node.size = size;
            node.flags = IsLegacySerializedFile(node.path) ? kNodeSerializedFile : 0;
        }
        return 0;
    }

    // The stream size matters only for web and raw, whose directory lies at the start of the data
    // itself. The legacy archive is refused because its directory is read by ReadAll together with
    // the header.
    int ReadDirectoryInfo(FileAccessor& accessor, const Header& header, DirectoryInfo& directory, uint64_t streamSize)
    {
        if (Is(header.signature, kSignatureWeb) || Is(header.signature, kSignatureRaw))
            return ReadDirectoryInfo_KorviWebAndKorviRaw(accessor, directory, streamSize);
        if (Is(header.signature, kSignatureLegacyArchive))
            return -1;
        return ReadNodes(accessor, directory);
    }

    bool CanReadHeaderAndBlocksInfo(const Header& header)
    {
        return Is(header.signature, kSignatureWeb) || Is(header.signature, kSignatureRaw);
    }

    // Web is left out because its directory lies inside the compressed stream, so it cannot be
    // read straight from the file as the raw one can.
    bool CanReadAll(const Header& header)
    {
        return Is(header.signature, kSignatureLegacyArchive) || Is(header.signature, kSignatureRaw);
    }

    // Reads the old web and raw header and turns its table of levels into a single block for the
    // whole stream. ReadHeaderSignature must have run, for the signature and for the position.
    int ReadHeaderAndBlocksInfo(FileAccessor& accessor, Header& header, BlocksInfo& blocksInfo)
    {
        if (!CanReadHeaderAndBlocksInfo(header))
            return -1;
        // The accessor stands just after the 9-byte signature.
        const uint64_t start = accessor.Position();
        if (start < 9)
            return -1;
        // The archive may begin inside a larger container. Sizes in the header count from this
        // start and not from the start of the accessor.
        const uint64_t base = start - 9;
        if (!ReadBigEndianValue(accessor, header.version))
            return 1;
        int result = ReadString(accessor, header.playerVersion, kMaxStringLength);
        if (result == 0)
            result = ReadString(accessor, header.engineVersion, kMaxStringLength);
        if (result != 0)
            return result;
        uint32_t headerSize = 0, firstCount = 0, levelCount = 0;
        // The order follows the file: version 4 and above has 20 more bytes ahead of the 4 that
        // are skipped for all versions.
        if ((header.version >= 4 && !Skip(accessor, 16 + 4)) || !Skip(accessor, 4) || !ReadBigEndianValue(accessor, headerSize) ||
            !ReadBigEndianValue(accessor, firstCount) || !ReadBigEndianValue(accessor, levelCount))
            return 1;
        if (firstCount > levelCount || !CountFits(accessor, levelCount, kLegacyLevelSize))
            return 1;
        uint32_t compressedEnd = 0, uncompressedEnd = 0;
        // Each pair overwrites the one before, so the last level gives the total sizes. Levels
        // (100, 250) and (180, 400) give one block of 180 compressed and 400 uncompressed bytes.
        for (uint32_t i = 0; i < levelCount; i++)
            if (!ReadBigEndianValue(accessor, compressedEnd) || !ReadBigEndianValue(accessor, uncompressedEnd))
                return 1;
        uint32_t completeSize = 0;
        // The complete size exists from version 2 and another 4 bytes from version 3. An older
        // header leaves header.size at 0.
        if ((header.version >= 2 && !ReadBigEndianValue(accessor, completeSize)) || (header.version >= 3 && !Skip(accessor, 4)))
            return 1;
        // The data cannot start inside the header just read, and a stream
        // needs at least one level to say how long it is.
        if (levelCount == 0 || headerSize < accessor.Position() - base)
            return -1;
        header.size = completeSize;
        // For these layouts both fields hold the size of the whole header, not of a block table.
        // GetDataOffset and GetSizeRequiredToParseHeaderAndBlocksInfo return it directly.
        header.compressedBlocksInfoSize = headerSize;
        header.uncompressedBlocksInfoSize = headerSize;
        header.flags = 0;
        StorageBlock block;
        block.compressedSize = compressedEnd;
        block.uncompressedSize = uncompressedEnd;
        // A web stream gets codec 1 and a raw one codec 0; otherwise the two headers are read
        // alike.
        block.flags = static_cast<uint16_t>(kBlockStreamed | (Is(header.signature, kSignatureWeb) ? 1 : 0));
        blocksInfo.blocks.assign(1, block);
        return 0;
    }

    // Follows two offsets: one just after the signature that leads to the header, and one in the
    // header that leads to the directory. Both are checked against the container before the seek.
    static int ReadLegacyArchive(FileAccessor& accessor, Header& header, BlocksInfo& blocksInfo, DirectoryInfo& directory)
    {
        const uint64_t start = accessor.Position();
        if (start < 13)
            return -1;
        // The signature of 12 characters and its terminator take 13 bytes, so this is where the
        // archive starts.
        const uint64_t base = start - 13;
        uint64_t headerOffset = 0;
        if (!ReadBigEndianValue(accessor, headerOffset))
            return 1;
        const uint64_t containerSize = accessor.Size();
        // The read above succeeded, so the container ends after base and the subtraction cannot
        // wrap. Adding base to an unchecked offset could.
        if (headerOffset > containerSize - base)
            return 1;
        if (!accessor.Seek(static_cast<int64_t>(base + headerOffset), kBeginning))
            return 1;
        if (!ReadBigEndianValue(accessor, header.version))
            return 1;
        if (header.version != kLegacyArchiveVersion)
            return -1;
        int result = ReadString(accessor, header.playerVersion, kMaxStringLength);
        if (result == 0)
            result = ReadString(accessor, header.engineVersion, kMaxStringLength);
        if (result != 0)
            return result;
        uint32_t directoryOffset = 0;
        if (!Skip(accessor, 16 + 4 + 4) || !ReadBigEndianValue(accessor, directoryOffset))
            return 1;
        // The earlier check on headerOffset keeps this difference from going below zero.
        if (directoryOffset > containerSize - base - headerOffset)
            return 1;
        if (!accessor.Seek(static_cast<int64_t>(base + headerOffset + directoryOffset), kBeginning))
            return 1;
        uint32_t dataOffset = 0;
        if (!ReadBigEndianValue(accessor, dataOffset))
            return 1;
        result = ReadNodes(accessor, directory);
        if (result != 0)
            return result;
        uint32_t blockCount = 0;
        if (!ReadBigEndianValue(accessor, blockCount))
            return 1;
        blocksInfo.blocks.clear();
        if (blockCount > 0)
        {
            // The table holds block borders, one more than there are blocks. The sum is made in 64
            // bits so that the largest 32-bit count does not wrap to 0.
            const uint64_t records = uint64_t(blockCount) + 1;
            if (!CountFits(accessor, records, kLegacyBlockRecordsSize))
                return 1;
            std::vector<uint64_t> uncompressed(records), compressed(records);
            std::vector<uint32_t> codecs(records), streamed(records);
            // All uncompressed positions come first; the compressed positions follow, each with
            // its codec and streamed word, so two loops are needed.
            for (uint64_t i = 0; i < records; i++)
                if (!ReadBigEndianValue(accessor, uncompressed[i]))
                    return 1;
            for (uint64_t i = 0; i < records; i++)
                if (!ReadBigEndianValue(accessor, compressed[i]) || !ReadBigEndianValue(accessor, codecs[i]) ||
                    !ReadBigEndianValue(accessor, streamed[i]))
                    return 1;
            blocksInfo.blocks.resize(blockCount);
            // Each size is the distance between neighbouring borders: positions 0, 100 and 250
            // give blocks of 100 and 150. The codec and streamed word come from the record that
            // opens the block, so those of the last record go unused.
            for (uint32_t i = 0; i < blockCount; i++)
            {
                // Positions run forwards, and each block's size fits its 32-bit field.
                if (uncompressed[i + 1] < uncompressed[i] || compressed[i + 1] < compressed[i] ||
                    uncompressed[i + 1] - uncompressed[i] > UINT32_MAX || compressed[i + 1] - compressed[i] > UINT32_MAX)
                    return -1;
                StorageBlock& block = blocksInfo.blocks[i];
                block.uncompressedSize = static_cast<uint32_t>(uncompressed[i + 1] - uncompressed[i]);
                block.compressedSize = static_cast<uint32_t>(compressed[i + 1] - compressed[i]);
                block.flags = static_cast<uint16_t>((codecs[i] & kBlockCodecMask) | ((streamed[i] & 1) != 0 ? kBlockStreamed : 0));
            }
        }
        header.compressedBlocksInfoSize = dataOffset;
        header.uncompressedBlocksInfoSize = dataOffset;
        // GetDataOffset takes this field for the legacy archive, ahead of its other cases.
        header.legacyDataOffset = dataOffset;
        header.flags = kHeaderInfoHasDirectory;
        return 0;
    }

    // Reads everything in one go, for the layouts whose directory is not compressed. It can end
    // far from where it began, as both branches seek.
    int ReadAll(FileAccessor& accessor, Header& header, BlocksInfo& blocksInfo, DirectoryInfo& directory)
    {
        if (Is(header.signature, kSignatureLegacyArchive))
            return ReadLegacyArchive(accessor, header, blocksInfo, directory);
        if (!Is(header.signature, kSignatureRaw))
            return -1;
        // A position below 9 would wrap here, but ReadHeaderAndBlocksInfo refuses it before base
        // is used.
        const uint64_t base = accessor.Position() - 9;
        int result = ReadHeaderAndBlocksInfo(accessor, header, blocksInfo);
        if (result != 0)
            return result;
        // The raw directory opens the data, which starts where the header ends. That point must
        // lie within the container before seeking to it.
        if (header.compressedBlocksInfoSize > accessor.Size() - base ||
            !accessor.Seek(static_cast<int64_t>(base + header.compressedBlocksInfoSize), kBeginning))
            return 1;
        // Summed in 64 bits; it is the upper bound for the directory count.
        uint64_t streamSize = 0;
        for (const StorageBlock& block : blocksInfo.blocks)
            streamSize += block.uncompressedSize;
        return ReadDirectoryInfo_KorviWebAndKorviRaw(accessor, directory, streamSize);
    }

    // ---- writing -------------------------------------------------------------

    bool WriteHeader(FileAccessor& accessor, const Header& header)
    {
        return WriteCString(accessor, header.signature) && WriteBigEndianValue(accessor, header.version) &&
               WriteCString(accessor, header.playerVersion) && WriteCString(accessor, header.engineVersion) &&
               WriteBigEndianValue(accessor, header.size) && WriteBigEndianValue(accessor, header.compressedBlocksInfoSize) &&
               WriteBigEndianValue(accessor, header.uncompressedBlocksInfoSize) && WriteBigEndianValue(accessor, header.flags);
    }

    // Writes the layout that ReadBlocksInfo expects, GetBlocksInfoSize bytes in all. It stops at
    // the first failed write and leaves the bytes already written.
    bool WriteBlocksInfo(FileAccessor& accessor, const BlocksInfo& blocksInfo)
    {
        uint64_t written = 0;
        if (!accessor.Write(16, blocksInfo.hash.hashData.u8, &written) || written != 16 ||
            !WriteBigEndianValue(accessor, static_cast<uint32_t>(blocksInfo.blocks.size())))
            return false;
        for (const StorageBlock& block : blocksInfo.blocks)
            if (!WriteBigEndianValue(accessor, block.uncompressedSize) || !WriteBigEndianValue(accessor, block.compressedSize) ||
                !WriteBigEndianValue(accessor, block.flags))
                return false;
        return true;
    }

    // Read back by ReadNodes. An empty directory is still 4 bytes, the count of zero.
    bool WriteDirectoryInfo(FileAccessor& accessor, const DirectoryInfo& directory)
    {
        if (!WriteBigEndianValue(accessor, static_cast<uint32_t>(directory.nodes.size())))
            return false;
        for (const Node& node : directory.nodes)
            if (!WriteBigEndianValue(accessor, node.offset) || !WriteBigEndianValue(accessor, node.size) ||
                !WriteBigEndianValue(accessor, node.flags) || !WriteCString(accessor, node.path))
                return false;
        return true;
    }

    // ---- sizes and offsets -----------------------------------------------------

    uint64_t GetHeaderSize(const Header& header)
    {
        const uint64_t signature = (header.flags & kHeaderUpgradedWeb) != 0 ? 9 : header.signature.size();
        // The 27 bytes are three string terminators, 4 for the version, 8 for the size and 4 each
        // for the two information sizes and the flags. The default header takes 7 + 5 + 7 + 27 =
        // 46.
        return signature + header.playerVersion.size() + header.engineVersion.size() + 27;
    }

    // The 20 bytes are the hash of 16 and the count of 4; three blocks make 20 + 30 = 50.
    uint64_t GetBlocksInfoSize(const BlocksInfo& blocksInfo) { return 20 + uint64_t(kStorageBlockSize) * blocksInfo.blocks.size(); }

    uint64_t GetDirectoryInfoSize(const DirectoryInfo& directory)
    {
        uint64_t size = 4;
        // The minimum size of a node already counts the terminator, so only the characters of the
        // path are added.
        for (const Node& node : directory.nodes)
            size += node.path.size() + kMinNodeSize;
        return size;
    }

    // With a header of 46 bytes and 60 of compressed information, the data starts at 106 when the
    // information is in front and at 46 when it is at the end.
    uint64_t GetDataOffset(const Header& header)
    {
        if (Is(header.signature, kSignatureLegacyArchive))
            return header.legacyDataOffset;
        if (CanReadHeaderAndBlocksInfo(header))
            return header.compressedBlocksInfoSize;
        uint64_t offset = GetHeaderSize(header);
        if ((header.flags & kHeaderInfoAtEnd) == 0)
            offset += header.compressedBlocksInfoSize;
        return offset;
    }

    uint64_t GetBlocksInfoOffset(const Header& header)
    {
        // Just past the signature of 8 characters and its terminator, where the rest of the old
        // header begins.
        if (CanReadHeaderAndBlocksInfo(header))
            return 9;
        if ((header.flags & kHeaderInfoAtEnd) != 0)
        {
            // Without a usable total size the end of the archive is unknown, so callers must check
            // for UINT64_MAX before seeking. A size of 1000 with 60 bytes of information gives
            // 940.
            if (header.size == 0 || header.size < header.compressedBlocksInfoSize)
                return UINT64_MAX;
            return header.size - header.compressedBlocksInfoSize;
        }
        return GetHeaderSize(header);
    }

    // Tells how many bytes from the start of the archive must be present before parsing.
    // Information at the end needs the whole archive; in front, the header and the information are
    // enough, 46 + 60 = 106.
    uint64_t GetSizeRequiredToParseHeaderAndBlocksInfo(const Header& header)
    {
        if (CanReadHeaderAndBlocksInfo(header))
            return header.compressedBlocksInfoSize;
        if ((header.flags & kHeaderInfoAtEnd) != 0)
            return header.size;
        return GetBlocksInfoOffset(header) + header.compressedBlocksInfoSize;
    }
}
