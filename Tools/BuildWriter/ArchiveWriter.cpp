/*
 * Builds an archive image in memory from a list of files and records where its named fields lie,
 * so that a caller can find them by name. AddFile and AddDirectory collect entries; Build joins
 * their bytes into one run of data, describes them as nodes and then branches on the form. The web
 * and raw forms store a directory and the data as a single stream, while the others cut the data
 * into blocks through EncodeBlocks. Header numbers pass through ArchiveEmitter; a size or offset
 * not yet known is written as zero and patched later.
 */
#include "Tools/BuildWriter/ArchiveWriter.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"

#include <algorithm>
#include <cstring>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma/LzmaEnc.h>

using namespace ArchiveStorageHeader;

namespace
{
    // The LZMA encoder takes and returns its memory through these two callbacks. The first
    // argument is the allocator itself, which is not needed since malloc keeps no state here.
    void* EncoderAlloc(void*, size_t size) { return malloc(size); }
    void EncoderFree(void*, void* address) { free(address); }
    // Passed to LzmaEncode twice, for its small and its large allocations.
    ISzAlloc s_EncoderAllocator = { EncoderAlloc, EncoderFree };

    // Appends big-endian values and notes where each named one lies.
    class ArchiveEmitter
    {
    public:
        explicit ArchiveEmitter(SerializedFileImage& image) : m_Image(image) {}

        size_t Size() const { return m_Image.bytes.size(); }
        // An empty name leaves the bytes unrecorded, and a name used again replaces the earlier
        // entry. The offset counts from the start of this emitter's image.
        void Note(const std::string& name, size_t offset, size_t size)
        {
            if (name.empty())
                return;
            SerializedFileImage::Field field;
            field.offset = offset;
            field.size = size;
            field.bigEndian = true;
            m_Image.fields[name] = field;
        }
        template<class T>
        void Value(T value, const std::string& name = std::string())
        {
            // Noted before the bytes are added, while Size() is still the offset of the first one.
            Note(name, Size(), sizeof(T));
            // The highest byte goes first whatever the machine's own order: a 32-bit 0x01020304 is
            // shifted by 24, 16, 8 and 0 and gives 01 02 03 04. T sets the width in the image, so
            // callers name it where the argument's type would not fit.
            for (size_t i = 0; i < sizeof(T); i++)
                m_Image.bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i))));
        }
        void Text(const std::string& text, const std::string& name = std::string())
        {
            // The noted size leaves out the closing zero byte, which is written all the same.
            Note(name, Size(), text.size());
            m_Image.bytes.insert(m_Image.bytes.end(), text.begin(), text.end());
            m_Image.bytes.push_back(0);
        }
        void Bytes(const std::vector<uint8_t>& bytes, const std::string& name = std::string())
        {
            Note(name, Size(), bytes.size());
            m_Image.bytes.insert(m_Image.bytes.end(), bytes.begin(), bytes.end());
        }
        void Zeros(size_t count) { m_Image.bytes.insert(m_Image.bytes.end(), count, 0); }
        // Overwrites a value written before (sizes known only later).
        template<class T>
        void Patch(size_t offset, T value)
        {
            for (size_t i = 0; i < sizeof(T); i++)
                m_Image.bytes[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
        }

    private:
        SerializedFileImage& m_Image;
    };

    // Gives "node[2].path" for a field of "path"; an empty field drops the dot too, as in
    // "legacy.codec[2]".
    std::string ArchiveFieldName(const char* name, size_t i, const char* field)
    {
        return std::string(name) + "[" + std::to_string(i) + "]" + (field[0] != '\0' ? "." : "") + field;
    }

    // The sizes and flags in info describe bytes as they are stored, so they are filled in after
    // the choice between coded and raw.
    struct EncodedBlock
    {
        StorageBlock info;
        std::vector<uint8_t> bytes;
    };

    std::vector<EncodedBlock> EncodeBlocks(const std::vector<uint8_t>& data, const ArchiveWriter::Settings& settings)
    {
        std::vector<EncodedBlock> blocks;
        // A blockSize of 0 puts all the data into one block. With a blockSize of 100, 250 bytes
        // give blocks of 100, 100 and 50; empty data gives no blocks at all.
        const size_t blockSize = settings.blockSize != 0 ? settings.blockSize : std::max<size_t>(data.size(), 1);
        for (size_t start = 0; start < data.size(); start += blockSize)
        {
            const size_t size = std::min(blockSize, data.size() - start);
            EncodedBlock block;
            block.info.uncompressedSize = static_cast<uint32_t>(size);
            uint16_t codec = static_cast<uint16_t>(settings.blockCodec);
            // A block is stored raw when no codec is asked for, when coding fails, or when it
            // saves nothing: 100 bytes coded to 100 stay raw. The codec is reset with it, so the
            // flags match the bytes block by block.
            if (codec == kCompressionNone ||
                !EncodeArchiveBlock(settings.blockCodec, data.data() + start, size, block.bytes, settings.lzmaDictionarySize) ||
                block.bytes.size() >= size)
            {
                codec = kCompressionNone;
                // Replaces whatever a failed or useless attempt left in the buffer.
                block.bytes.assign(data.begin() + start, data.begin() + start + size);
            }
            block.info.compressedSize = static_cast<uint32_t>(block.bytes.size());
            block.info.flags = static_cast<uint16_t>(codec | (settings.streamed ? kBlockStreamed : 0));
            blocks.push_back(block);
        }
        return blocks;
    }

    void EmitNodes(ArchiveEmitter& out, const std::vector<Node>& nodes)
    {
        // The count and the entries follow each other without padding. Offset, size and flags take
        // their width from the members of Node, so changing a type there changes the layout.
        out.Value<uint32_t>(static_cast<uint32_t>(nodes.size()), "nodeCount");
        for (size_t i = 0; i < nodes.size(); i++)
        {
            out.Value(nodes[i].offset, ArchiveFieldName("node", i, "offset"));
            out.Value(nodes[i].size, ArchiveFieldName("node", i, "size"));
            out.Value(nodes[i].flags, ArchiveFieldName("node", i, "flags"));
            out.Text(nodes[i].path.c_str(), ArchiveFieldName("node", i, "path"));
        }
    }
}

// Replaces the contents of out with the coded form of data. False means a failed encoder or a
// codec not handled here, kCompressionNone among them; out then holds nothing usable, and the
// caller must fall back to the raw bytes.
bool EncodeArchiveBlock(CompressionType codec, const uint8_t* data, size_t size, std::vector<uint8_t>& out, uint32_t lzmaDictionarySize)
{
    if (codec == kCompressionLz4 || codec == kCompressionLz4HC)
    {
        // LZ4 is given room for its worst case, so data that does not compress still fits. The
        // buffer is cut to the written length afterwards.
        out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
        const int written = codec == kCompressionLz4
            ? LZ4_compress_default(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data()), static_cast<int>(size), static_cast<int>(out.size()))
            : LZ4_compress_HC(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data()), static_cast<int>(size), static_cast<int>(out.size()), 9);
        // Both LZ4 calls report failure as 0, not as an error code.
        if (written <= 0)
            return false;
        out.resize(static_cast<size_t>(written));
        return true;
    }
    if (codec == kCompressionLzma)
    {
        CLzmaEncProps props;
        LzmaEncProps_Init(&props);
        props.level = 1;
        props.dictSize = lzmaDictionarySize;
        // Leaves room for data that grows: 300 bytes get 300 + 100 + 256 and the properties.
        // Should that not be enough, LzmaEncode returns an error and this function false.
        out.resize(size + size / 3 + 256 + LZMA_PROPS_SIZE);
        SizeT propsSize = LZMA_PROPS_SIZE;
        // Goes in as the room behind the properties and comes back as the length written, which
        // sets the final size below.
        SizeT streamSize = out.size() - LZMA_PROPS_SIZE;
        Byte properties[LZMA_PROPS_SIZE];
        const SRes result = LzmaEncode(out.data() + LZMA_PROPS_SIZE, &streamSize, data, size, &props, properties, &propsSize, 0, nullptr,
                                       &s_EncoderAllocator, &s_EncoderAllocator);
        if (result != SZ_OK || propsSize != LZMA_PROPS_SIZE)
            return false;
        // The properties stand in front of the coded bytes, because a decoder needs them before it
        // can start. The stream's uncompressed size is not stored here, so the caller has to keep
        // it.
        memcpy(out.data(), properties, LZMA_PROPS_SIZE);
        out.resize(LZMA_PROPS_SIZE + streamSize);
        return true;
    }
    return false;
}

void ArchiveWriter::AddFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t flags)
{
    m_Files.push_back(File{path, bytes, flags});
}

// A directory has no bytes: its node gets size 0 and the same offset as the entry that follows.
void ArchiveWriter::AddDirectory(const std::string& path) { m_Files.push_back(File{path, std::vector<uint8_t>(), kNodeDirectory}); }

// Leaves the collected files unchanged, so it can be called again. Entries keep the order in which
// they were added, in the directory as well as in the data.
SerializedFileImage ArchiveWriter::Build() const
{
    SerializedFileImage image;
    ArchiveEmitter out(image);

    std::vector<uint8_t> data;
    std::vector<Node> nodes;
    for (const File& file : m_Files)
    {
        Node node;
        // The offset is the length of the data so far, so it must be taken before this file's
        // bytes are appended. Files of 10 and 20 bytes get offsets 0 and 10.
        node.offset = data.size();
        node.size = file.bytes.size();
        node.flags = file.flags;
        node.path = file.path.c_str();
        nodes.push_back(node);
        data.insert(data.end(), file.bytes.begin(), file.bytes.end());
    }

    if (m_Settings.form == kFormWeb || m_Settings.form == kFormRaw)
    {
        // The legacy directory opens the data; offsets count from its first byte.
        size_t directorySize = 4;
        // An entry takes its path, a zero byte and two 32-bit numbers, after a count of 4 bytes. A
        // single file "a" gives 4 + 1 + 1 + 8 = 14.
        for (const File& file : m_Files)
            directorySize += file.path.size() + 1 + 8;
        SerializedFileImage directoryImage;
        ArchiveEmitter directory(directoryImage);
        directory.Value<uint32_t>(static_cast<uint32_t>(m_Files.size()));
        for (size_t i = 0; i < nodes.size(); i++)
        {
            directory.Text(m_Files[i].path);
            // Node offsets count from the first file's bytes, which here lie behind the directory.
            // With a directory of 14 bytes, the file at 0 is entered as 14. The size summed above
            // must therefore match exactly what this loop emits. Flags have no place in this form.
            directory.Value<uint32_t>(static_cast<uint32_t>(nodes[i].offset + directorySize));
            directory.Value<uint32_t>(static_cast<uint32_t>(nodes[i].size));
        }
        std::vector<uint8_t> stream = directoryImage.bytes;
        // The hook below sees the directory and data together, before coding. The sizes written
        // later are taken from the changed stream and so agree with it.
        stream.insert(stream.end(), data.begin(), data.end());
        if (m_Settings.damageLegacyStream)
            m_Settings.damageLegacyStream(stream);
        // In the raw form the stream is stored as it is; the web form replaces this copy with the
        // coded one.
        std::vector<uint8_t> stored = stream;
        if (m_Settings.form == kFormWeb)
        {
            EncodeArchiveBlock(kCompressionLzma, stream.data(), stream.size(), stored, m_Settings.lzmaDictionarySize);
            // The web stream keeps the uncompressed size (little-endian) after its properties.
            uint8_t sizeField[8];
            // The lowest byte goes first, unlike the header's numbers: a size of 300 (0x12C) gives
            // 2C 01 and six zeros.
            for (int i = 0; i < 8; i++)
                sizeField[i] = static_cast<uint8_t>(static_cast<uint64_t>(stream.size()) >> (8 * i));
            // The 5 bytes before it are the LZMA properties. With the 8 of the size, the coded
            // data starts at byte 13 of the stored stream.
            stored.insert(stored.begin() + 5, sizeField, sizeField + 8);
        }
        const uint32_t version = m_Settings.legacyVersion;
        out.Text(m_Settings.form == kFormWeb ? kSignatureWeb : kSignatureRaw, "header.signature");
        out.Value<uint32_t>(version, "header.version");
        out.Text(kPlayerVersion);
        out.Text(kEngineVersion);
        // The header grows with the version: the complete size comes in at 2, one more number at 3
        // and these 20 bytes at 4. Version 3 thus has the first two but not the zeros.
        if (version >= 4)
            out.Zeros(16 + 4);
        out.Value<uint32_t>(0);
        const size_t headerSizeAt = out.Size();
        out.Value<uint32_t>(0, "legacy.headerSize");
        out.Value<uint32_t>(1, "legacy.firstCount");
        out.Value<uint32_t>(1, "legacy.levelCount");
        // Both ends count from the start of the stored stream, not of the image. With one level
        // they are simply the whole sizes, coded and uncoded.
        out.Value<uint32_t>(static_cast<uint32_t>(stored.size()), "legacy.compressedEnd");
        out.Value<uint32_t>(static_cast<uint32_t>(stream.size()), "legacy.uncompressedEnd");
        const size_t completeAt = out.Size();
        if (version >= 2)
            out.Value<uint32_t>(0, "legacy.completeSize");
        if (version >= 3)
            out.Value<uint32_t>(0);
        // Measured after the last header value, so it is also the offset at which the stored
        // stream begins. A value added to the header must come before this line.
        const size_t headerSize = out.Size();
        out.Patch<uint32_t>(headerSizeAt, static_cast<uint32_t>(headerSize));
        out.Bytes(stored, "data");
        // The complete size takes in header and data, so it can be patched only after the data is
        // out.
        if (version >= 2)
            out.Patch<uint32_t>(completeAt, static_cast<uint32_t>(out.Size()));
        return image;
    }

    std::vector<EncodedBlock> blocks = EncodeBlocks(data, m_Settings);

    if (m_Settings.form == kFormWholeArchive)
    {
        out.Text(kSignatureLegacyArchive, "header.signature");
        const size_t headerOffsetAt = out.Size();
        out.Value<uint64_t>(0, "legacy.headerOffset");
        // The header proper starts right behind the 8-byte offset field, and the field can be
        // patched at once. This position is also the base for the directory offset.
        const size_t headerAt = out.Size();
        out.Patch<uint64_t>(headerOffsetAt, headerAt);
        out.Value<uint32_t>(kLegacyArchiveVersion, "header.version");
        out.Text(kPlayerVersion);
        out.Text(kEngineVersion);
        out.Zeros(16 + 4 + 4);
        const size_t directoryOffsetAt = out.Size();
        out.Value<uint32_t>(0, "legacy.directoryOffset");
        // Counts from headerAt and points just past its own field, at the data offset. The data
        // offset itself counts from the start of the image.
        out.Patch<uint32_t>(directoryOffsetAt, static_cast<uint32_t>(out.Size() - headerAt));
        const size_t dataOffsetAt = out.Size();
        out.Value<uint32_t>(0, "legacy.dataOffset");
        EmitNodes(out, nodes);
        out.Value<uint32_t>(static_cast<uint32_t>(blocks.size()), "blockCount");
        if (!blocks.empty())
        {
            uint64_t position = 0;
            // Writes one position more than there are blocks, so the difference between neighbours
            // is a block's size. Blocks of 100, 100 and 50 bytes give 0, 100, 200 and 250. Without
            // blocks both tables are left out.
            for (size_t i = 0; i <= blocks.size(); i++)
            {
                out.Value<uint64_t>(position, ArchiveFieldName("legacy.uncompressedPosition", i, ""));
                if (i < blocks.size())
                    position += blocks[i].info.uncompressedSize;
            }
            position = 0;
            for (size_t i = 0; i <= blocks.size(); i++)
            {
                out.Value<uint64_t>(position, ArchiveFieldName("legacy.compressedPosition", i, ""));
                // The closing entry has no block behind it: it carries the end position, with
                // codec and stream flag 0.
                out.Value<uint32_t>(i < blocks.size() ? blocks[i].info.flags & kBlockCodecMask : 0, ArchiveFieldName("legacy.codec", i, ""));
                out.Value<uint32_t>(i < blocks.size() && (blocks[i].info.flags & kBlockStreamed) != 0 ? 1 : 0, ArchiveFieldName("legacy.streamFlag", i, ""));
                if (i < blocks.size())
                    position += blocks[i].info.compressedSize;
            }
        }
        // Patched when the tables are complete; the blocks must follow directly, with nothing
        // written in between.
        out.Patch<uint32_t>(dataOffsetAt, static_cast<uint32_t>(out.Size()));
        for (size_t i = 0; i < blocks.size(); i++)
            out.Bytes(blocks[i].bytes, ArchiveFieldName("block", i, "data"));
        return image;
    }

    // The current form: the blocks information (block list and directory),
    // coded with its own codec.
    SerializedFileImage infoImage;
    ArchiveEmitter info(infoImage);
    // These 16 bytes belong to the information and are coded with it, so blockCount lies at offset
    // 16 once it is decoded.
    info.Zeros(16);
    info.Value<uint32_t>(static_cast<uint32_t>(blocks.size()), "blockCount");
    for (size_t i = 0; i < blocks.size(); i++)
    {
        info.Value(blocks[i].info.uncompressedSize, ArchiveFieldName("block", i, "uncompressedSize"));
        info.Value(blocks[i].info.compressedSize, ArchiveFieldName("block", i, "compressedSize"));
        info.Value(blocks[i].info.flags, ArchiveFieldName("block", i, "flags"));
    }
    EmitNodes(info, nodes);
    std::vector<uint8_t> codedInfo = infoImage.bytes;
    uint32_t infoCodec = kCompressionNone;
    if (m_Settings.blocksInfoCodec != kCompressionNone)
    {
        // Called before coding, so the coded bytes still decode properly and yield the changed
        // information. Both sizes in the header are also taken after this call.
        if (m_Settings.damageBlocksInfo)
            m_Settings.damageBlocksInfo(infoImage);
        std::vector<uint8_t> coded;
        // As with the blocks, coding is kept only if it makes the information smaller. Otherwise
        // infoCodec stays kCompressionNone and the raw bytes are written.
        if (EncodeArchiveBlock(m_Settings.blocksInfoCodec, infoImage.bytes.data(), infoImage.bytes.size(), coded, m_Settings.lzmaDictionarySize) &&
            coded.size() < infoImage.bytes.size())
        {
            codedInfo = coded;
            infoCodec = m_Settings.blocksInfoCodec;
        }
        else
            codedInfo = infoImage.bytes;
    }

    const bool upgradedWeb = m_Settings.form == kFormUpgradedWeb;
    out.Text(upgradedWeb ? kSignatureWeb : kSignature, "header.signature");
    out.Value<uint32_t>(kCurrentVersion, "header.version");
    out.Text(kPlayerVersion);
    out.Text(kEngineVersion);
    const size_t sizeAt = out.Size();
    out.Value<uint64_t>(0, "header.size");
    out.Value<uint32_t>(static_cast<uint32_t>(codedInfo.size()), "header.compressedBlocksInfoSize");
    out.Value<uint32_t>(static_cast<uint32_t>(infoImage.bytes.size()), "header.uncompressedBlocksInfoSize");
    // Names the codec really used, which may differ from the one in the settings after the
    // fallback above.
    out.Value<uint32_t>(infoCodec | kHeaderInfoHasDirectory | (m_Settings.blocksInfoAtEnd ? kHeaderInfoAtEnd : 0), "header.flags");
    // The upgraded web header counts its signature as 9 bytes: the reader
    // finds what follows one byte further on.
    if (upgradedWeb)
        out.Zeros(1);
    const size_t infoAt = out.Size();
    if (!m_Settings.blocksInfoAtEnd)
    {
        out.Bytes(codedInfo, "blocksInfo");
        // Raw information lies byte for byte in the image, so its fields are noted again, moved by
        // where it starts: blockCount at 16 becomes infoAt + 16. In coded information those
        // offsets would point at unrelated bytes.
        if (infoCodec == kCompressionNone)
            for (const std::pair<const std::string, SerializedFileImage::Field>& field : infoImage.fields)
                out.Note(field.first, infoAt + field.second.offset, field.second.size);
    }
    for (size_t i = 0; i < blocks.size(); i++)
        out.Bytes(blocks[i].bytes, ArchiveFieldName("block", i, "data"));
    if (m_Settings.blocksInfoAtEnd)
    {
        // Here the information follows the blocks, so its start is known only now, and the fields
        // are moved by this offset instead.
        const size_t endInfoAt = out.Size();
        out.Bytes(codedInfo, "blocksInfo");
        if (infoCodec == kCompressionNone)
            for (const std::pair<const std::string, SerializedFileImage::Field>& field : infoImage.fields)
                out.Note(field.first, endInfoAt + field.second.offset, field.second.size);
    }
    // The size covers the whole image, including information placed at the end, so this must
    // remain the last step.
    out.Patch<uint64_t>(sizeAt, out.Size());
    return image;
}
