/*
 * Keeps linked GL programs on disk so that a later run can load them instead of compiling.
 * InitShaderCacheGLES picks the folder and keeps its contents only if the stored version record
 * equals one computed from the current engine, system and driver; otherwise the folder is removed
 * and made anew. After that, GlslGpuProgramGLES stores a program as a header plus binary and loads
 * it back through ParseProgramFile, which checks the bytes before GL receives them. The path, on
 * flag, byte count and api pointer are shared without any locking, so all calls belong on one
 * thread. Init comes first, and only Shutdown lets it choose another folder.
 */
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "PlatformDependent/WebSupport/MD5.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/File/RegularFile.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Utilities/CRC.h"

namespace
{
    // Ends with '/'. It can be set while the cache is off, for instance when the folder could not
    // be created, so users ask GetShaderCachePathGLES instead of testing this string.
    std::string s_ShaderCachePath;
    bool s_ShaderCacheOn = false;
    // Running byte count held against kShaderCacheMaxTotalBytes before each store, which saves
    // scanning the folder every time. It starts from FolderSize for a kept folder, or from the
    // 20-byte record for a fresh one.
    uint64_t s_ShaderCacheBytes = 0;

    const char kShaderCacheFolderName[] = "/KorviShaderCache/";
    const char kShaderCacheVersionFile[] = "version";

    // Writes the low byte first by shifting, so the stored form does not depend on the host's byte
    // order. The magic 0x4250564B becomes 4B 56 50 42, which reads "KVPB".
    void ShaderCachePutU32(uint8_t* at, uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    }

    uint32_t ShaderCacheGetU32(const uint8_t* at)
    {
        // The casts come before the shifts: a plain uint8_t would be promoted to int, and a top
        // byte of 0x80 or more shifted by 24 would run into the sign bit.
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    }

    // With withZero the terminating zero is hashed too and marks where a text ends. Without it
    // "ab" followed by "c" would give the same digest as "a" followed by "bc".
    void Md5Text(md5_context& ctx, const char* text, bool withZero)
    {
        md5_update(&ctx, reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text) + (withZero ? 1 : 0)));
    }

    // Callback for nftw in RemoveTree. An entry that has already vanished counts as removed; any
    // other failure returns -1, which stops the walk and makes RemoveTree answer false.
    int RemoveTreeEntry(const char* path, const struct stat*, int flag, struct FTW*)
    {
        // FTW_PHYS reports links as links: they are removed, never followed.
        const int result = (flag == FTW_DP || flag == FTW_D) ? rmdir(path) : unlink(path);
        return result == 0 || errno == ENOENT ? 0 : -1;
    }

    // Creates the folder with a fresh version record; false leaves the cache off.
    bool CreateShaderCacheFolder(const ApiGLES& api)
    {
        // The trailing slash has to go: with it, lstat would look through a symbolic link to the
        // folder behind it, and the check below could not tell a link from a real directory.
        const std::string folder = s_ShaderCachePath.substr(0, s_ShaderCachePath.size() - 1);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat info;
        // EEXIST only says that something has this name. A file or a link in its place is refused
        // here.
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        uint8_t record[kShaderCacheVersionRecordBytes];
        MakeShaderCacheVersionRecord(api, record);
        s_ShaderCacheBytes = sizeof(record);
        return WriteFileAtomically(s_ShaderCachePath + kShaderCacheVersionFile, record, sizeof(record));
    }

    // Kept so that ClearShaderCacheGLES can write a new version record without being given the
    // api. It is not owned; the object must stay alive until ShutdownShaderCacheGLES.
    const ApiGLES* s_ShaderCacheApi = nullptr;
}

// A path that does not exist counts as success, and a file or link is simply unlinked. Pass a
// folder without its trailing slash if it might be a link, or lstat resolves it.
bool shadercache::RemoveTree(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return unlink(path.c_str()) == 0;
    // FTW_DEPTH reports a folder's contents before the folder itself, which rmdir needs because it
    // only removes empty ones. The 16 limits how many directories nftw holds open at once.
    return nftw(path.c_str(), RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// Subfolders are not entered and links are not counted. A folder that cannot be opened counts as 0
// bytes.
uint64_t shadercache::FolderSize(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    uint64_t total = 0;
    const int dirFd = dirfd(dir);
    while (struct dirent* entry = readdir(dir))
    {
        struct stat info;
        // Looks the name up relative to the open directory, so no path has to be built. The "."
        // and ".." entries drop out as directories. The descriptor belongs to dir, and closedir
        // closes it.
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            total += static_cast<uint64_t>(info.st_size);
    }
    closedir(dir);
    return total;
}

// On success view.binary points into bytes, so the buffer must outlive the view. On failure the
// view is left as it was.
bool shadercache::ParseProgramFile(const uint8_t* bytes, size_t size, ProgramFileView& view)
{
    // This check must come first, since the header reads below need 16 bytes. A file of exactly 16
    // bytes is refused too, as it has no binary.
    if (bytes == nullptr || size <= kShaderCacheFileHeaderBytes || size > kShaderCacheMaxFileBytes)
        return false;
    const uint32_t length = ShaderCacheGetU32(bytes + 8);
    // The length must match exactly: a file of 116 bytes has to state 100. Both a truncated file
    // and one with extra bytes fail, and the checksum below can then rely on length staying inside
    // the buffer.
    if (ShaderCacheGetU32(bytes) != kShaderCacheFileMagic || length != size - kShaderCacheFileHeaderBytes)
        return false;
    const uint8_t* binary = bytes + kShaderCacheFileHeaderBytes;
    if (ShaderCacheGetU32(bytes + 12) != CRCDone(CRCFeed(CRCBegin(), binary, length)))
        return false;
    view.format = ShaderCacheGetU32(bytes + 4);
    view.binary = binary;
    view.length = length;
    return true;
}

// Must stay in step with ParseProgramFile, which reads the same four words at offsets 0, 4, 8 and
// 12. The checksum covers the binary only, not the format word. A change to this layout needs a
// new kShaderCacheFormatVersion, so that folders with old files are emptied.
void shadercache::MakeProgramFileHeader(uint32_t format, const uint8_t* binary, uint32_t length, uint8_t header[kShaderCacheFileHeaderBytes])
{
    ShaderCachePutU32(header, kShaderCacheFileMagic);
    ShaderCachePutU32(header + 4, format);
    ShaderCachePutU32(header + 8, length);
    ShaderCachePutU32(header + 12, CRCDone(CRCFeed(CRCBegin(), binary, length)));
}

void MakeShaderCacheVersionRecord(const ApiGLES& api, uint8_t record[kShaderCacheVersionRecordBytes])
{
    md5_context ctx;
    md5_starts(&ctx);
    Md5Text(ctx, kKorviVersion, true);
    Md5Text(ctx, systeminfo::GetOperatingSystem().c_str(), true);
    // The driver's identity: a driver update clears the cache instead of
    // relying on the driver to refuse binaries it no longer understands.
    for (GLenum name : { GL_VENDOR, GL_RENDERER, GL_VERSION })
    {
        // A missing function or a null string is hashed as an empty text with its zero byte, so
        // each field keeps its place in the digest.
        const GLubyte* text = api.glGetString != nullptr ? api.glGetString(name) : nullptr;
        Md5Text(ctx, text != nullptr ? reinterpret_cast<const char*>(text) : "", true);
    }
    const GLint formatCount = api.glGetIntegerv != nullptr ? api.Get(GL_NUM_PROGRAM_BINARY_FORMATS) : 0;
    // The count comes from the driver and sizes the vector it then writes to. With 0, or with 256
    // and more, the formats are left out of the digest.
    if (formatCount > 0 && formatCount < 256)
    {
        std::vector<GLint> formats(static_cast<size_t>(formatCount));
        api.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
        for (GLint f : formats)
        {
            uint8_t word[4];
            ShaderCachePutU32(word, static_cast<uint32_t>(f));
            md5_update(&ctx, word, 4);
        }
    }
    // The format version stands unhashed in bytes 0 to 3 and the 16-byte MD5 in bytes 4 to 19,
    // which makes the 20 bytes of the record.
    ShaderCachePutU32(record, kShaderCacheFormatVersion);
    md5_finish(&ctx, record + 4);
}

void InitShaderCacheGLES(const ApiGLES& api)
{
    // A set path means an earlier call has already chosen, even if the cache ended up off. After
    // the early return for an unusable temporary path it is still empty, so a later call tries
    // again.
    if (!s_ShaderCachePath.empty())
        return;
    const core::string temp = GetTemporaryCachePathApplicationSpecific();
    // A relative or empty base would put the folder (and its recursive
    // clearing) wherever the process happens to stand, or at the root.
    if (temp.empty() || temp.c_str()[0] != '/')
        return;
    s_ShaderCachePath = std::string(temp.c_str()) + kShaderCacheFolderName;
    s_ShaderCacheApi = &api;
    const std::string folder = s_ShaderCachePath.substr(0, s_ShaderCachePath.size() - 1);

    uint8_t expected[kShaderCacheVersionRecordBytes];
    MakeShaderCacheVersionRecord(api, expected);
    struct stat info;
    // lstat, not stat: a link in place of the folder is then seen as no directory, fails the test
    // below and is itself removed, while its target stays.
    if (lstat(folder.c_str(), &info) == 0)
    {
        std::string stored;
        // The order protects the memcmp: the read is capped at 20 bytes, and the size test turns
        // away shorter records before 20 bytes are compared.
        const bool valid = S_ISDIR(info.st_mode)
            && ReadRegularFile(s_ShaderCachePath + kShaderCacheVersionFile, kShaderCacheVersionRecordBytes, stored)
            && stored.size() == kShaderCacheVersionRecordBytes && memcmp(stored.data(), expected, sizeof(expected)) == 0;
        if (valid)
        {
            s_ShaderCacheBytes = shadercache::FolderSize(folder);
            // A valid folder above the cap falls through to the removal below, like one with a
            // foreign record.
            if (s_ShaderCacheBytes <= kShaderCacheMaxTotalBytes)
            {
                s_ShaderCacheOn = true;
                return;
            }
        }
        shadercache::RemoveTree(folder);
    }
    s_ShaderCacheOn = CreateShaderCacheFolder(api);
}

const std::string* GetShaderCachePathGLES()
{
    return s_ShaderCacheOn ? &s_ShaderCachePath : nullptr;
}

void ClearShaderCacheGLES()
{
    // Only the path and api are required, not the on flag, so a clear can also bring the cache
    // back after an earlier failure to create the folder.
    if (s_ShaderCachePath.empty() || s_ShaderCacheApi == nullptr)
        return;
    shadercache::RemoveTree(s_ShaderCachePath.substr(0, s_ShaderCachePath.size() - 1));
    s_ShaderCacheOn = CreateShaderCacheFolder(*s_ShaderCacheApi);
}

// Resets memory only; the files stay on disk for the next InitShaderCacheGLES to find.
void ShutdownShaderCacheGLES()
{
    s_ShaderCachePath.clear();
    s_ShaderCacheOn = false;
    s_ShaderCacheApi = nullptr;
    s_ShaderCacheBytes = 0;
}

void GetCachedBinaryName(ShaderGpuProgramType type, const std::string& vertex, const std::string& fragment,
    const std::string& geometry, const std::string& hull, const std::string& domain, char name[33])
{
    // Each stage contributes its tag and length before its text, so text
    // moved from one stage to the next gives another name.
    md5_context ctx;
    md5_starts(&ctx);
    uint8_t word[4];
    ShaderCachePutU32(word, static_cast<uint32_t>(type));
    md5_update(&ctx, word, 4);
    const std::string* stages[] = { &vertex, &fragment, &geometry, &hull, &domain };
    const unsigned char tags[] = { 'V', 'F', 'G', 'H', 'D' };
    // Empty stages take part as well, with their tag and a length of 0. For example "ab" and "c"
    // are hashed as V 2 ab F 1 c, while "a" and "bc" give V 1 a F 2 bc.
    for (int i = 0; i < 5; i++)
    {
        md5_update(&ctx, &tags[i], 1);
        ShaderCachePutU32(word, static_cast<uint32_t>(stages[i]->size()));
        md5_update(&ctx, word, 4);
        md5_update(&ctx, reinterpret_cast<const unsigned char*>(stages[i]->data()), static_cast<int>(stages[i]->size()));
    }
    unsigned char digest[16];
    md5_finish(&ctx, digest);
    static const char kHexDigitsShaderCache[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++)
    {
        // High half of the byte first: 0xA3 becomes 'a' and then '3'. Sixteen bytes fill 32
        // characters, and the zero byte takes the 33rd.
        name[i * 2] = kHexDigitsShaderCache[digest[i] >> 4];
        name[i * 2 + 1] = kHexDigitsShaderCache[digest[i] & 15];
    }
    name[32] = '\0';
}

bool GlslGpuProgramGLES::StoreInBinaryShaderCache(const char* path)
{
    if (m_Program == 0 || m_Program == ApiGLES::kInvalidValue || gGL == nullptr || gGL->glGetProgramBinary == nullptr)
        return false;
    GLint length = 0;
    gGL->glGetProgramiv(m_Program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0 || static_cast<uint64_t>(length) + kShaderCacheFileHeaderBytes > kShaderCacheMaxFileBytes)
        return false;
    // One buffer holds header and binary. GL writes the binary from offset 16, and the header goes
    // in front afterwards, because it needs the format and the checksum of what was actually
    // written.
    std::vector<uint8_t> file(static_cast<size_t>(length) + kShaderCacheFileHeaderBytes);
    GLenum format = 0;
    GLsizei written = 0;
    gGL->glGetProgramBinary(m_Program, length, &written, &format, file.data() + kShaderCacheFileHeaderBytes);
    if (written <= 0 || written > length)
        return false;
    file.resize(static_cast<size_t>(written) + kShaderCacheFileHeaderBytes);
    shadercache::MakeProgramFileHeader(format, file.data() + kShaderCacheFileHeaderBytes, static_cast<uint32_t>(written), file.data());
    // Past the folder's size cap the old programs go: the cache refills with
    // what this run uses.
    if (s_ShaderCacheBytes + file.size() > kShaderCacheMaxTotalBytes)
        ClearShaderCacheGLES();
    // The path is asked for only after the possible clear, since that clear can leave the cache
    // off. A count of 63 MiB plus a 2 MiB file, for instance, passes the 64 MiB cap and empties
    // the folder before this write.
    if (GetShaderCachePathGLES() == nullptr || !WriteFileAtomically(path, file.data(), file.size()))
        return false;
    s_ShaderCacheBytes += file.size();
    return true;
}

// Answers false whenever the caller has to build from source. Until the program is known to be
// linked, only locals are changed, so channels and m_Program keep their values on every failure.
bool GlslGpuProgramGLES::LoadFromBinaryShaderCache(const std::string& vertexSource, ChannelAssigns& channels, const char* path)
{
    // Owns the bytes that view points into, so it has to live until glProgramBinary has taken
    // them.
    std::string file;
    if (gGL == nullptr || gGL->glProgramBinary == nullptr || !ReadRegularFile(path, kShaderCacheMaxFileBytes, file))
        return false;
    shadercache::ProgramFileView view;
    if (!shadercache::ParseProgramFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), view))
        return false;
    const uint32_t format = view.format;

    GLint formatCount = gGL->Get(GL_NUM_PROGRAM_BINARY_FORMATS);
    if (formatCount <= 0 || formatCount > 256)
        return false;
    std::vector<GLint> formats(static_cast<size_t>(formatCount));
    gGL->glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
    bool known = false;
    // The format word lies outside the checksum, so it is compared with the formats this driver
    // offers before the binary is passed on.
    for (GLint f : formats)
        known = known || static_cast<uint32_t>(f) == format;
    if (!known)
        return false;

    GLuint program = gGL->glCreateProgram();
    if (program == 0)
        return false;
    // No shader is compiled here, so the vertex channels are worked out from the source text. They
    // are collected in a local until the load has succeeded.
    ChannelAssigns bound;
    if (!BindVertexAttributes(vertexSource, bound, program))
    {
        gGL->DeleteProgram(program);
        return false;
    }
    gGL->glProgramBinary(program, format, view.binary, static_cast<GLsizei>(view.length));
    // GL reports a refused binary through the link status, just as for a failed link.
    GLint linked = 0;
    gGL->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
    {
        // A driver that refuses the binary leaves the source build to replace it.
        for (int i = 0; i < 16 && gGL->glGetError() != GL_NO_ERROR; i++) {}
        gGL->DeleteProgram(program);
        return false;
    }
    channels = bound;
    m_Program = program;
    return true;
}
