#pragma once
// The build writer's archives: the packaged data file and bundle storage as
// the player reads them (Runtime/VirtualFileSystem/ArchiveFileSystem), in the
// current form and the legacy forms, with every block codec. LZ4 and LZ4HC
// blocks are encoded with liblz4, LZMA blocks with the LZMA SDK's encoder.
//
// Use:
//     ArchiveWriter::Settings settings;
//     settings.blockCodec = kCompressionLzma;   // codec of the data blocks
//     settings.blockSize = 128 * 1024;          // bytes per block (0: one block)
//     ArchiveWriter writer(settings);
//     writer.AddFile("CAB-1234", bytes, ArchiveStorageHeader::kNodeSerializedFile);
//     SerializedFileImage image = writer.Build();
//     image.Set("header.version", 7);            // optional: damage a chosen field
//     image.bytes.resize(40);                    // or cut the archive short
//
// A block that does not get smaller when encoded is stored (codec 0).
//
// Fields recorded by Build (all big-endian), by form:
//     every form:    header.signature  header.version
//     current form:  header.size  header.compressedBlocksInfoSize  header.uncompressedBlocksInfoSize
//                    header.flags  blocksInfo  block[i].data
//       and, when the blocks information is stored (codec 0), inside it:
//                    blockCount  block[i].uncompressedSize  block[i].compressedSize  block[i].flags
//                    nodeCount  node[i].offset  node[i].size  node[i].flags  node[i].path
//       (with a coded blocks information, damageBlocksInfo gets the decoded
//       image with the same names, to change before it is encoded)
//     web and raw:   legacy.headerSize  legacy.firstCount  legacy.levelCount  legacy.compressedEnd
//                    legacy.uncompressedEnd  legacy.completeSize  data
//     whole archive: legacy.headerOffset  legacy.directoryOffset  legacy.dataOffset  nodeCount
//                    node[i].offset  node[i].size  blockCount  legacy.uncompressedPosition[i]
//                    legacy.compressedPosition[i]  legacy.codec[i]  legacy.streamFlag[i]  block[i].data
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/File/Compression.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

class ArchiveWriter
{
public:
    enum Form
    {
        kFormCurrent,       // "KorviFS", version 6
        kFormUpgradedWeb,   // "KorviWeb" version 6: the current form behind the web signature
        kFormWeb,           // legacy "KorviWeb" (versions 1 to 5): one LZMA stream
        kFormRaw,           // legacy "KorviRaw": one stored stream
        kFormWholeArchive   // legacy "KorviArchive", version 5
    };

    struct Settings
    {
        Form form = kFormCurrent;
        // Legacy web and raw forms: their version.
        uint32_t legacyVersion = 3;
        CompressionType blocksInfoCodec = kCompressionLz4HC;
        CompressionType blockCodec = kCompressionLz4;
        // Bytes of uncompressed data per block; 0 puts all data in one block.
        uint32_t blockSize = 128 * 1024;
        // Blocks are continuous streams decoded in windows (LZMA or stored only).
        bool streamed = false;
        bool blocksInfoAtEnd = false;
        uint32_t lzmaDictionarySize = 1 << 20;
        // Current form, coded blocks information: changes its decoded bytes before encoding.
        std::function<void(SerializedFileImage&)> damageBlocksInfo;
        // Web and raw forms: changes the decoded stream (directory, then data) before encoding.
        std::function<void(std::vector<uint8_t>&)> damageLegacyStream;
    };

    ArchiveWriter() : ArchiveWriter(Settings()) {}
    explicit ArchiveWriter(const Settings& settings) : m_Settings(settings) {}

    void AddFile(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t flags = 0);
    void AddFile(const std::string& path, const std::string& text, uint32_t flags = 0)
    {
        AddFile(path, std::vector<uint8_t>(text.begin(), text.end()), flags);
    }
    void AddDirectory(const std::string& path);

    SerializedFileImage Build() const;
    bool WriteToFile(const std::string& path) const { return Build().WriteToFile(path); }

private:
    struct File
    {
        std::string path;
        std::vector<uint8_t> bytes;
        uint32_t flags;
    };

    Settings m_Settings;
    std::vector<File> m_Files;
};

// Encodes one block: false when the codec has no encoder here.
bool EncodeArchiveBlock(CompressionType codec, const uint8_t* data, size_t size, std::vector<uint8_t>& out, uint32_t lzmaDictionarySize = 1 << 20);
