// The program-binary cache on Mesa (both modes have program binaries): the
// folder and its version record, a second build loading without compiling,
// and every file the cache must refuse before the driver sees it (damaged,
// truncated, foreign, 0/3/4 bytes, links, non-regular files, oversize),
// with the rebuilt program rewriting the file. Each test has its own folder.
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include "Runtime/File/RegularFile.h"
#include "Runtime/GfxDevice/opengles/GLESProgramTestSupport.h"
#include "Runtime/Utilities/CRC.h"

namespace
{
    // Both stages in one text, told apart by the VERTEX and FRAGMENT defines. ProgramFileName
    // repeats the stage texts, so a change here has to be made there too.
    const char kCacheProgram[] =
        "#ifdef VERTEX\nattribute vec4 _glesVertex;\nattribute vec4 _glesColor;\nvarying lowp vec4 c;\n"
        "void main() { gl_Position = _glesVertex; c = _glesColor; }\n#endif\n"
        "#ifdef FRAGMENT\nvarying lowp vec4 c;\nvoid main() { gl_FragColor = c; }\n#endif\n";

    // A file that cannot be opened gives an empty string, which the size checks in the tests then
    // report.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    void WriteAll(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Works out the name under which the cache stores kCacheProgram. The name is a hash of the
    // stage texts, so they must equal what the program build hands over, to the last character:
    // without the #ifdef lines and without a newline at the end.
    std::string ProgramFileName()
    {
        char name[33];
        GetCachedBinaryName(kTestProgramTypeGLES2, "attribute vec4 _glesVertex;\nattribute vec4 _glesColor;\nvarying lowp vec4 c;\n"
            "void main() { gl_Position = _glesVertex; c = _glesColor; }",
            "varying lowp vec4 c;\nvoid main() { gl_FragColor = c; }", "", "", "", name);
        return name;
    }

    // Overwrites four bytes at an offset, low byte first like the cache's own files. In a program
    // file offset 4 holds the format and 12 the checksum; in the version record offset 0 holds the
    // format version.
    void PutWord(std::string& bytes, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// Gives each test a device and a cache in a temporary folder of its own. Files stay there across
// StartCache, so one test can play several runs of the player.
class ShaderCacheGLESTest : public GLESDeviceTest
{
protected:
    void SetUp() override
    {
        GLESDeviceTest::SetUp();
        ASSERT_TRUE(GetGraphicsCaps().gles.hasProgramBinary);
        StartCache();
    }
    void TearDown() override
    {
        ShutdownShaderCacheGLES();
        // Takes back the process-wide path, so that a later cache set-up does not land in this
        // test's folder.
        systeminfo::SetTemporaryCachePath("");
        GLESDeviceTest::TearDown();
    }
    // The cache as the next run of the player finds it.
    void StartCache()
    {
        // Needed before every start: InitShaderCacheGLES does nothing while a path is still set.
        ShutdownShaderCacheGLES();
        systeminfo::SetTemporaryCachePath(m_Temp.path.c_str());
        InitShaderCacheGLES(Api());
    }
    std::string Folder() const { return m_Temp.path + "/KorviShaderCache/"; }
    std::string ProgramPath() const { return Folder() + ProgramFileName(); }

    // Builds the program, answering whether it came from the cache; it must work either way.
    bool BuildCountingCompiles(int& compiles)
    {
        // Counts the calls to glCompileShader while the program is built. A build from source
        // makes two, one per stage, and a load from the cache makes none. The shim has to be in
        // place before the program is constructed.
        GLES_COUNTING_SHIM(compileShim, Api(), glCompileShader);
        TestProgramGLES p(kCacheProgram);
        compiles = compileShim.Calls();
        EXPECT_TRUE(p.program->IsSupported());
        // Checked for both origins: a program from the cache must have its colour attribute at the
        // same location and report the same channel as a compiled one.
        EXPECT_EQ(gGL->glGetAttribLocation(p.program->GetGLProgram(), "_glesColor"), 1);
        EXPECT_EQ(p.Channels().GetSourceForTarget(1), kShaderChannelColor);
        return p.program->WasLoadedFromCache();
    }

    TempFolderForTests m_Temp;
};

TEST_F(ShaderCacheGLESTest, TheFolderHoldsAVersionRecordOfTheDriver)
{
    ASSERT_NE(GetShaderCachePathGLES(), nullptr);
    EXPECT_EQ(*GetShaderCachePathGLES(), Folder());
    const std::string record = ReadAll(Folder() + "version");
    ASSERT_EQ(record.size(), 20u);
    // The format version is stored low byte first, so the value 2 shows in the first byte.
    EXPECT_EQ(static_cast<uint8_t>(record[0]), kShaderCacheFormatVersion);
    uint8_t expected[kShaderCacheVersionRecordBytes];
    MakeShaderCacheVersionRecord(Api(), expected);
    EXPECT_EQ(memcmp(record.data(), expected, 20), 0);
}

TEST_F(ShaderCacheGLESTest, ASecondBuildLoadsTheBinaryWithoutCompiling)
{
    int compiles = 0;
    EXPECT_FALSE(BuildCountingCompiles(compiles));
    // The first build finds an empty folder, compiles both stages and leaves the file that the
    // second build loads.
    EXPECT_EQ(compiles, 2);
    const std::string file = ReadAll(ProgramPath());
    ASSERT_GT(file.size(), 16u);
    EXPECT_EQ(file.compare(0, 4, "KVPB"), 0);
    // The temporary name must be gone once the file has been renamed to its final one.
    EXPECT_FALSE(std::ifstream(ProgramPath() + ".tmp").good());
    StartCache();
    EXPECT_TRUE(BuildCountingCompiles(compiles));
    EXPECT_EQ(compiles, 0);
}

TEST_F(ShaderCacheGLESTest, RefusedFilesAreRebuiltFromSourceAndRewritten)
{
    int compiles = 0;
    BuildCountingCompiles(compiles);
    const std::string good = ReadAll(ProgramPath());
    // More than 32 bytes puts the middle byte behind the 16-byte header: for 33 bytes the index is
    // 33 / 2 = 16, the first byte of the binary. The flip below is therefore caught by the
    // checksum and by no header field.
    ASSERT_GT(good.size(), 32u);

    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x5A;
    std::string truncated = good.substr(0, good.size() - 7);
    std::string wrongMagic = good;
    wrongMagic[0] = 'X';
    // A binary of another driver: header and checksum in order, content foreign.
    std::string foreign = good;
    // Replaces the whole binary. With the checksum recomputed below and a format the driver knows,
    // the file passes every check of the cache, and only the driver's link status can turn it
    // down.
    for (size_t i = 16; i < foreign.size(); i++)
        foreign[i] = static_cast<char>(i * 31);
    PutWord(foreign, 12, CRCDone(CRCFeed(CRCBegin(), foreign.data() + 16, foreign.size() - 16)));
    std::string unknownFormat = good;
    // The checksum does not cover the format word, so this file still parses. It must be stopped
    // by the comparison with the driver's format list.
    PutWord(unknownFormat, 4, 0x1234);
    // The stated length is now four bytes short of what follows the header; extra bytes are
    // refused just like missing ones.
    std::string longerThanSaid = good + "tail";

    const struct { const char* what; std::string bytes; } cases[] =
    {
        { "damaged", flipped }, { "truncated", truncated }, { "magic", wrongMagic }, { "foreign driver", foreign },
        { "unknown format", unknownFormat }, { "length", longerThanSaid },
        { "0 bytes", "" }, { "3 bytes", good.substr(0, 3) }, { "4 bytes", good.substr(0, 4) }, { "header only", good.substr(0, 16) },
    };
    // Each round puts a bad file under the program's name and expects a full build from source
    // that writes a good file again. The rounds do not depend on each other, since every one
    // starts by overwriting the file.
    for (const auto& c : cases)
    {
        WriteAll(ProgramPath(), c.bytes);
        LogCapture quiet;
        EXPECT_FALSE(BuildCountingCompiles(compiles)) << c.what;
        EXPECT_EQ(compiles, 2) << c.what;
        EXPECT_EQ(ReadAll(ProgramPath()).size(), good.size()) << c.what << ": the rebuilt binary replaces the file";
    }
    // The file left by the last round must load, which shows that it was not merely restored to
    // the right size.
    EXPECT_TRUE(BuildCountingCompiles(compiles));
}

TEST_F(ShaderCacheGLESTest, LinksAndNonRegularFilesAreNeverRead)
{
    int compiles = 0;
    BuildCountingCompiles(compiles);
    const std::string elsewhere = m_Temp.path + "/elsewhere";
    // The link leads to a perfectly valid program file, so a refusal can only be due to the link
    // itself.
    ASSERT_EQ(rename(ProgramPath().c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), ProgramPath().c_str()), 0);
    EXPECT_FALSE(BuildCountingCompiles(compiles));
    EXPECT_EQ(compiles, 2);
    // The store replaced the link by a file of its own; the link's target is untouched.
    struct stat info;
    ASSERT_EQ(lstat(ProgramPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_GT(ReadAll(elsewhere).size(), 16u);

    shadercache::RemoveTree(ProgramPath());
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    // ReadRegularFile has to come back with false instead of hanging.
    ASSERT_EQ(mkfifo(ProgramPath().c_str(), 0600), 0);
    std::string content;
    EXPECT_FALSE(ReadRegularFile(ProgramPath(), 1024, content));
    shadercache::RemoveTree(ProgramPath());
    ASSERT_EQ(mkdir(ProgramPath().c_str(), 0700), 0);
    EXPECT_FALSE(ReadRegularFile(ProgramPath(), 1024, content));
    // The same 2048-byte file is refused at a cap of 1024 and accepted at 2048, so the cap itself
    // is still allowed.
    WriteAll(elsewhere, std::string(2048, 'x'));
    EXPECT_FALSE(ReadRegularFile(elsewhere, 1024, content)) << "above the size cap";
    EXPECT_TRUE(ReadRegularFile(elsewhere, 2048, content));
}

TEST_F(ShaderCacheGLESTest, AStaleOrDamagedVersionRecordEmptiesTheFolder)
{
    // Stands for a program left by an earlier run. Whether it survives StartCache tells if the
    // folder was emptied.
    const std::string stray = Folder() + "0123456789abcdef0123456789abcdef";
    std::string record = ReadAll(Folder() + "version");
    ASSERT_EQ(record.size(), 20u);
    std::string oldVersion = record;
    PutWord(oldVersion, 0, 1);
    std::string otherDriver = record;
    // Byte 10 lies in the digest, which fills bytes 4 to 19, so the format version still matches
    // and only the driver's identity differs.
    otherDriver[10] ^= 1;
    const struct { const char* what; std::string bytes; } cases[] =
    {
        { "format version 1", oldVersion }, { "other driver digest", otherDriver }, { "short", record.substr(0, 12) },
        { "long", record + "x" }, { "empty", "" },
    };
    for (const auto& c : cases)
    {
        WriteAll(stray, "old");
        WriteAll(Folder() + "version", c.bytes);
        StartCache();
        EXPECT_FALSE(std::ifstream(stray).good()) << c.what;
        // The rewritten record equals the original byte for byte, because engine, system and
        // driver are the same as before.
        EXPECT_EQ(ReadAll(Folder() + "version"), record) << c.what;
    }
    // A matching record keeps everything.
    WriteAll(stray, "old");
    StartCache();
    EXPECT_TRUE(std::ifstream(stray).good());
}

TEST_F(ShaderCacheGLESTest, ClearingNeverFollowsLinks)
{
    TempFolderForTests other;
    const std::string precious = other.path + "/precious";
    WriteAll(precious, "keep");
    // A link inside the folder to a tree outside it. Clearing has to remove the link and leave the
    // file behind it alone.
    ASSERT_EQ(symlink(other.path.c_str(), (Folder() + "link").c_str()), 0);
    ClearShaderCacheGLES();
    EXPECT_EQ(ReadAll(precious), "keep");
    EXPECT_NE(GetShaderCachePathGLES(), nullptr);

    // The cache folder itself a link to another tree: a version mismatch
    // removes the link only.
    ShutdownShaderCacheGLES();
    shadercache::RemoveTree(Folder());
    ASSERT_EQ(symlink(other.path.c_str(), (m_Temp.path + "/KorviShaderCache").c_str()), 0);
    StartCache();
    EXPECT_EQ(ReadAll(precious), "keep");
    struct stat info;
    ASSERT_EQ(lstat((m_Temp.path + "/KorviShaderCache").c_str(), &info), 0);
    // A real directory now stands where the link was, made by the same StartCache that removed the
    // link.
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(ShaderCacheGLESTest, AFolderAboveTheSizeCapIsCleared)
{
    const std::string big = Folder() + "ffffffffffffffffffffffffffffffff";
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing any data, so a file one byte above the 64 MiB cap
    // costs hardly any time. The cache adds up the stated sizes, and this one file is enough to
    // pass the limit.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kShaderCacheMaxTotalBytes) + 1), 0);
    close(fd);
    StartCache();
    EXPECT_FALSE(std::ifstream(big).good());
    EXPECT_EQ(ReadAll(Folder() + "version").size(), 20u);
}

TEST_F(ShaderCacheGLESTest, TheCacheIsOffWithoutAnAbsoluteTemporaryPath)
{
    // Both paths must leave the cache off without disturbing the build: the program still works,
    // compiled from source with its two stages.
    for (const char* path : { "", "relative/dir" })
    {
        ShutdownShaderCacheGLES();
        systeminfo::SetTemporaryCachePath(path);
        InitShaderCacheGLES(Api());
        EXPECT_EQ(GetShaderCachePathGLES(), nullptr) << path;
        int compiles = 0;
        EXPECT_FALSE(BuildCountingCompiles(compiles));
        EXPECT_EQ(compiles, 2);
    }
}

// Needs no device, since the name depends only on the arguments.
TEST(ShaderCacheNameTest, StagesTypeAndSplitAllNameTheProgram)
{
    char a[33], b[33], c[33], d[33];
    GetCachedBinaryName(5, "void main(){}", "x", "", "", "", a);
    // Joined together the stage texts are the same as for a, "void main(){}x"; only the place of
    // the split differs. The stage lengths in the hash keep the two names apart.
    GetCachedBinaryName(5, "void main(){", "}x", "", "", "", b);
    GetCachedBinaryName(4, "void main(){}", "x", "", "", "", c);
    GetCachedBinaryName(5, "void main(){}", "", "x", "", "", d);
    EXPECT_EQ(strlen(a), 32u);
    EXPECT_EQ(strspn(a, "0123456789abcdef"), 32u);
    EXPECT_STRNE(a, b) << "text moved between stages";
    EXPECT_STRNE(a, c) << "another program type";
    EXPECT_STRNE(a, d) << "the same text in another stage";
    // The same input must give the same name again, or a later run could never find its files.
    char again[33];
    GetCachedBinaryName(5, "void main(){}", "x", "", "", "", again);
    EXPECT_STREQ(a, again);
}
