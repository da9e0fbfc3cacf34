#pragma once
// Streaming-upload tests, fuzz targets and benchmarks: the read manager kept
// running (started here only when the engine has not started it, and then
// stopped again), a resource file of pixel blocks in a temporary data folder
// that is the current directory while it lives, a hand-filled upload
// instruction, and a clock that moves only when told.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

class ScopedAsyncReadManager
{
public:
    ScopedAsyncReadManager() : m_Started(GetAsyncReadManager() == nullptr)
    {
        if (m_Started)
            InitializeAsyncReadManager();
    }
    ~ScopedAsyncReadManager()
    {
        if (m_Started)
            CleanupAsyncReadManager();
    }
    ScopedAsyncReadManager(const ScopedAsyncReadManager&) = delete;
    ScopedAsyncReadManager& operator=(const ScopedAsyncReadManager&) = delete;

private:
    bool m_Started;
};

// A temporary data folder, current while it lives, holding one resource file
// that blocks of bytes are appended to.
class StreamedResourceFolder
{
public:
    explicit StreamedResourceFolder(const char* fileName = "sharedassets0.assets.resS") : m_FileName(fileName)
    {
        char pattern[] = "/tmp/korvi-stream-XXXXXX";
        m_Root = mkdtemp(pattern) != nullptr ? pattern : "";
        m_PreviousDirectory = LocalFileSystemHandler::SetCurrentDirectory(m_Root);
        std::FILE* file = std::fopen(AppendPathName(m_Root, m_FileName).c_str(), "wb");
        if (file != nullptr)
            std::fclose(file);
    }
    ~StreamedResourceFolder()
    {
        LocalFileSystemHandler::SetCurrentDirectory(m_PreviousDirectory);
        if (!m_Root.empty())
            FileSystemEntry(m_Root).Delete(true);
    }
    StreamedResourceFolder(const StreamedResourceFolder&) = delete;
    StreamedResourceFolder& operator=(const StreamedResourceFolder&) = delete;

    // Appends the bytes; returns their offset in the file.
    uint32_t Append(const std::vector<uint8_t>& bytes)
    {
        std::FILE* file = std::fopen(AbsolutePath().c_str(), "ab");
        if (file == nullptr)
            return 0;
        std::fseek(file, 0, SEEK_END);
        const uint32_t offset = static_cast<uint32_t>(std::ftell(file));
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return offset;
    }
    const core::string& FileName() const { return m_FileName; }
    core::string AbsolutePath() const { return AppendPathName(m_Root, m_FileName); }
    const core::string& Root() const { return m_Root; }

private:
    core::string m_FileName;
    core::string m_Root;
    core::string m_PreviousDirectory;
};

// Bytes that differ per position and per seed, so a misplaced block shows.
inline std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; i++)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// A plain 2D instruction (one image, one mip, no copies) for offset in path.
inline FileTextureUploadInstruction* MakePlainInstruction(AsyncUploadManager& manager, const core::string& path, uint32_t offset,
    int width, int height, int format, TextureID id, const char* name = "tex")
{
    FileTextureUploadInstruction* instruction = manager.CreateInstruction();
    instruction->textureID = id;
    instruction->unscaledTextureID = TextureID();
    instruction->dataSize = static_cast<uint32_t>(CalculateImageSize(width, height, format));
    instruction->faceDataSize = 0;
    instruction->imageCount = 1;
    instruction->width = width;
    instruction->height = height;
    instruction->dataWidth = width;
    instruction->dataHeight = height;
    instruction->uploadFlags = Texture2D::kUploadCreate;
    instruction->format = format;
    instruction->mipCount = 1;
    instruction->dimension = kTexDim2D;
    instruction->usageMode = 0;
    instruction->needsScaledPadded = 0;
    instruction->uploadUnscaled = 0;
    instruction->hasMipMaps = 0;
    instruction->scaled.Reset();
    instruction->padded.Reset();
    instruction->fileOffset = offset;
    instruction->path = path;
    instruction->name = name;
    return instruction;
}

// A clock the test moves; the upload manager reads it through a plain function.
struct ManualUploadClock
{
    static uint64_t& Nanoseconds()
    {
        static uint64_t s_Now = 0;
        return s_Now;
    }
    static uint64_t Read() { return Nanoseconds(); }
};
