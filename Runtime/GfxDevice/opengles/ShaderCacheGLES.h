#pragma once
// The on-disk cache of linked program binaries. Folder: the application's
// temporary cache path + "/KorviShaderCache/"; inside it a 20-byte "version"
// record and one file per program, named by 32 lowercase hex digits.
//
// Stored form (little-endian on the target):
//   version record: u32 format version (kShaderCacheFormatVersion), then the
//     MD5 of the engine version text with its zero byte, the kernel text, and
//     GL_VENDOR, GL_RENDERER, GL_VERSION and the driver's binary formats, so
//     an engine, kernel or driver change empties the folder;
//   program file: u32 magic "KVPB", u32 GL binary format, u32 binary length,
//     u32 CRC-32 of the binary, then the binary. A file whose header, length
//     or checksum does not match is never handed to the driver.
//
// Damage policy: every failure falls back to compiling from source, silently.
// Files are written to "<name>.tmp", synced and renamed, so a power cut never
// leaves a torn file under a program's name. Loads open regular files only,
// never through a symbolic link, and refuse files above kShaderCacheMaxFileBytes.
// The folder is cleared (without following links) when the version record
// differs or its files together exceed kShaderCacheMaxTotalBytes. The cache is
// off unless the temporary cache path is absolute and non-empty.
//
// Set up once by the capability detection, on the thread that owns the GL context.
#include <cstddef>
#include <cstdint>
#include <string>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class ApiGLES;

enum
{
    kShaderCacheFormatVersion = 2,
    kShaderCacheVersionRecordBytes = 20,
    kShaderCacheFileHeaderBytes = 16,
    kShaderCacheFileMagic = 0x4250564B,   // "KVPB"
    kShaderCacheMaxFileBytes = 16 * 1024 * 1024,
    kShaderCacheMaxTotalBytes = 64 * 1024 * 1024
};

// Prepares the folder (first call only) from the current temporary cache
// path and the driver strings of api. Does nothing, leaving the cache off,
// when that path is empty or relative.
void InitShaderCacheGLES(const ApiGLES& api);
// The folder path (ends with '/'), null while the cache is off.
const std::string* GetShaderCachePathGLES();
// Empties the folder (never following links) and writes a fresh version record.
void ClearShaderCacheGLES();
// Forgets the folder; the next InitShaderCacheGLES starts over (device shutdown, tests).
void ShutdownShaderCacheGLES();

// The file name of a program: MD5 over the program type and, per stage in
// the order vertex, fragment, geometry, hull, domain, a stage tag, the text's
// length and the text; as 32 lowercase hex digits and a zero byte.
void GetCachedBinaryName(ShaderGpuProgramType type, const std::string& vertex, const std::string& fragment,
    const std::string& geometry, const std::string& hull, const std::string& domain, char name[33]);

// The version record expected for this engine, kernel and driver.
void MakeShaderCacheVersionRecord(const ApiGLES& api, uint8_t record[kShaderCacheVersionRecordBytes]);

// File helpers of the cache, shared with its tests.
namespace shadercache
{
    // A program file's content as read: the GL binary format and the binary.
    struct ProgramFileView
    {
        uint32_t format = 0;
        const uint8_t* binary = nullptr;
        uint32_t length = 0;
    };
    // Checks the header (magic, length equal to what follows, checksum) of
    // size bytes of a program file; false for anything else.
    bool ParseProgramFile(const uint8_t* bytes, size_t size, ProgramFileView& view);
    // The header for a binary; the binary follows it in the file.
    void MakeProgramFileHeader(uint32_t format, const uint8_t* binary, uint32_t length, uint8_t header[kShaderCacheFileHeaderBytes]);

    // Removes path and everything below it without following links.
    bool RemoveTree(const std::string& path);
    // The bytes of the regular files directly inside the folder.
    uint64_t FolderSize(const std::string& folder);
}
