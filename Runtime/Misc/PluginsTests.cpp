// Native plug-ins, with test plug-ins built as shared libraries and signed
// here with keys made for the test: good, missing, foreign and stale
// signatures; a name resolved and verified once; entry points optional;
// device, render and audio forwarding; and unloading that closes each open
// exactly once (an extra reference taken by the test must survive it).
#include "Runtime/Misc/Plugins.h"
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include "Runtime/PluginInterface/PluginInterface.h"
#include "Testing/LogCapture.h"
#include "Testing/TestSigningKey.h"

namespace
{
    // Mirrors the state the test plug-in keeps about itself. Its address comes from the library's
    // exported TestPluginState function, so the field order and types here must match the
    // plug-in's own definition.
    struct TestPluginState
    {
        int loads;
        int unloads;
        int deviceEvents;
        int lastRenderer;
        int lastEvent;
        int renderEvents[8];
        int renderEventCount;
        void* interfaces;
    };

    // Opened as binary so the bytes that are signed equal the bytes on disk. A file that can't be
    // opened reads as an empty string.
    std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    void WriteAll(const std::string& path, const std::string& data)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }

    // Gives each test its own temporary plug-in and signature folders and a signing key of its
    // own. The plug-in state is process-wide, so TearDown has to undo everything SetUp changed.
    class PluginsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the X characters in place, so this has to be a writable array and
            // not a pointer to a literal.
            char pattern[] = "/tmp/korvi-plugins-XXXXXX";
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Root = pattern;
            m_Plugins = m_Root + "/dtv";
            m_Signatures = m_Root + "/app";
            ASSERT_EQ(0, system(("mkdir -p '" + m_Plugins + "' '" + m_Signatures + "'").c_str()));
            ASSERT_TRUE(m_Key.IsValid());
            const std::vector<unsigned char> blob = m_Key.PublicBlob();
            // Makes the verifier accept signatures by m_Key. The false here is the same value
            // OpenVerified passes to VerifySignature.
            ASSERT_TRUE(LYRVerify::SetPublicKey(false, blob.data(), blob.size()));
            SetPluginFolders(m_Plugins, m_Signatures);
        }
        void TearDown() override
        {
            // Several tests use the name "Full", and a cached result from one would answer the
            // request of the next.
            UnloadAllPlugins();
            SetPluginFolders("", "");
            LYRVerify::RestoreDefaults();
            ASSERT_EQ(0, system(("rm -rf '" + m_Root + "'").c_str()));
        }
        // Installs the library as /dtv/lib<name>.so, signed by key unless null.
        std::string Install(const char* library, const std::string& name, const TestSigningKey* key)
        {
            const std::string path = m_Plugins + "/lib" + name + ".so";
            const std::string bytes = ReadAll(library);
            WriteAll(path, bytes);
            if (key != nullptr)
                WriteAll(SignaturePath(name), key->Sign(bytes));
            return path;
        }
        // Has to follow the naming in SignatureLocation, or each installed plug-in would count as
        // unsigned.
        std::string SignaturePath(const std::string& name) const { return m_Signatures + "/lib" + name + ".so.signature"; }

        TestSigningKey m_Key;
        std::string m_Root;
        std::string m_Plugins;
        std::string m_Signatures;
    };
}

// Each refused case differs from a good plug-in in one respect: no signature, another key's
// signature, bytes changed after signing, or no file at all. The last part checks a file that
// verifies but is no library, and then a good one.
TEST_F(PluginsTest, OnlyPluginsWithAGoodSignatureLoad)
{
    TestSigningKey stranger;
    Install(KORVI_TEST_PLUGIN, "Unsigned", nullptr);
    const std::string foreign = Install(KORVI_TEST_PLUGIN, "Foreign", &stranger);
    const std::string stale = Install(KORVI_TEST_PLUGIN, "Stale", &m_Key);
    // Four bytes are appended after signing, so the signature still belongs to m_Key but no longer
    // to these contents.
    WriteAll(stale, ReadAll(stale) + "tail");

    struct Row { const char* name; const char* message; };
    const Row rows[] = {
        { "Unsigned", "ERROR: Unable to verify file " },
        { "Foreign", "ERROR: Unable to verify file " },
        { "Stale", "ERROR: Unable to verify file " },
        { "Absent", "ERROR: File does not exist " },
    };
    for (const Row& row : rows)
    {
        LogCapture capture;
        // Starts as a non-null dummy, so the null check below proves the call overwrote it.
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_STREQ("", FindAndLoadKorviPlugin(row.name, &handle)) << row.name;
        EXPECT_EQ(nullptr, handle) << row.name;
        const std::string path = m_Plugins + "/lib" + row.name + ".so";
        // Comparing the whole text also proves that a refusal prints one message and nothing else.
        EXPECT_EQ(std::string(row.message) + path + "\n", capture.Text()) << row.name;
        // This bypasses the name cache and checks the file again, logging a second time, so it has
        // to come after the text comparison.
        EXPECT_EQ("", FindPluginExecutable(row.name)) << row.name;
    }
    EXPECT_EQ(0, PluginsGetCount());
    // Nothing of a refused library was loaded.
    EXPECT_EQ(nullptr, dlopen(foreign.c_str(), RTLD_NOW | RTLD_NOLOAD));

    // Signed but no library: the load fails, is logged, and gives no path either.
    const std::string junk = m_Plugins + "/libJunk.so";
    WriteAll(junk, "not a shared library");
    WriteAll(SignaturePath("Junk"), m_Key.Sign("not a shared library"));
    {
        LogCapture capture;
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_STREQ("", FindAndLoadKorviPlugin("Junk", &handle));
        EXPECT_EQ(nullptr, handle);
        // Only the start is compared, since the rest of the line is the loader's own error text.
        EXPECT_NE(std::string::npos, capture.Text().find("Couldn't open " + junk + ", error: ")) << capture.Text();
        // FindPluginExecutable checks the signature without loading, so it still gives the path
        // that the load request withheld.
        EXPECT_EQ(junk, FindPluginExecutable("Junk")) << "the file itself verifies";
    }
    EXPECT_EQ(0, PluginsGetCount());

    const std::string good = Install(KORVI_TEST_PLUGIN, "Good", &m_Key);
    EXPECT_EQ(good, FindPluginExecutable("Good"));
    EXPECT_EQ(good, FindPluginExecutable("some/folder/Good")) << "only the last path component names the plug-in";
}

// Both outcomes are cached. For the accepted plug-in the signature is deleted between two
// requests; for the refused one a valid file is added between them. Neither change may show.
TEST_F(PluginsTest, ANameIsVerifiedAndLoadedOnce)
{
    const std::string path = Install(KORVI_TEST_PLUGIN, "Full", &m_Key);
    void* first = nullptr;
    EXPECT_EQ(path, FindAndLoadKorviPlugin("Full", &first));
    ASSERT_NE(nullptr, first);
    // Looks up the accessor in the loaded library itself, so the counters read are those of the
    // very copy the engine called.
    TestPluginState* (*state)() = reinterpret_cast<TestPluginState* (*)()>(dlsym(first, "TestPluginState"));
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(1, state()->loads);
    EXPECT_EQ(GetKorviInterfaces(), state()->interfaces);
    EXPECT_EQ(1, PluginsGetCount());

    // The signature is gone now: the cached answer stands, nothing is re-read.
    ASSERT_EQ(0, remove(SignaturePath("Full").c_str()));
    // Capture starts only now, so the empty text checked below covers the second request alone.
    LogCapture capture;
    void* second = nullptr;
    EXPECT_EQ(path, FindAndLoadKorviPlugin("Full", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, state()->loads);
    EXPECT_EQ(1, PluginsGetCount());
    EXPECT_EQ("", capture.Text());

    // A refusal is cached too: the file appearing later changes nothing until unload.
    EXPECT_STREQ("", FindAndLoadKorviPlugin("Later", nullptr));
    // Properly signed, so without the cached refusal the next request would load it.
    Install(KORVI_TEST_PLUGIN_BARE, "Later", &m_Key);
    EXPECT_STREQ("", FindAndLoadKorviPlugin("Later", nullptr));
}

TEST_F(PluginsTest, EntryPointsAreOptionalAndEventsReachThePlugins)
{
    Install(KORVI_TEST_PLUGIN_BARE, "Bare", &m_Key);
    Install(KORVI_TEST_PLUGIN, "Full", &m_Key);
    void* bare = nullptr;
    void* full = nullptr;
    // The order matters: Bare becomes index 0 and Full index 1, which the audio checks below
    // depend on.
    FindAndLoadKorviPlugin("Bare", &bare);
    FindAndLoadKorviPlugin("Full", &full);
    ASSERT_NE(nullptr, bare);
    ASSERT_NE(nullptr, full);
    EXPECT_EQ(2, PluginsGetCount());
    TestPluginState* state = reinterpret_cast<TestPluginState* (*)()>(dlsym(full, "TestPluginState"))();

    PluginsSetGraphicsDevice(nullptr, 4, kKorviGfxDeviceEventInitialize);
    // One and not two: with no graphics device present, registering the plug-in sent no device
    // event of its own.
    EXPECT_EQ(1, state->deviceEvents);
    EXPECT_EQ(4, state->lastRenderer);
    EXPECT_EQ(0, state->lastEvent);
    EXPECT_EQ(4, GetKorviGraphicsRenderer());
    PluginsSetGraphicsDevice(nullptr, 4, kKorviGfxDeviceEventShutdown);
    EXPECT_EQ(2, state->deviceEvents);
    EXPECT_EQ(1, state->lastEvent);

    // Load order: the bare plug-in is index 0.
    void** definitions = nullptr;
    EXPECT_EQ(0, GetAudioEffectDefinitions(0, &definitions));
    // The 2 is the plug-in's own return value passed through, while the 0 for Bare comes from its
    // missing entry.
    EXPECT_EQ(2, GetAudioEffectDefinitions(1, &definitions));
    ASSERT_NE(nullptr, definitions);
    EXPECT_EQ(42, *static_cast<int*>(definitions[0]));
    // Index 2 equals the registry size and is the first one out of range.
    EXPECT_EQ(0, GetAudioEffectDefinitions(2, &definitions));
    EXPECT_EQ(0, GetAudioEffectDefinitions(-1, &definitions));

    // Without a graphics device there is nothing to render into.
    PluginsRenderMarker(5);
    // The marker returns before it reaches the registry, so Full's render entry is not called.
    EXPECT_EQ(0, state->renderEventCount);
}

TEST_F(PluginsTest, UnloadingClosesEveryOpenExactlyOnce)
{
    const std::string fullPath = Install(KORVI_TEST_PLUGIN, "Full", &m_Key);
    const std::string barePath = Install(KORVI_TEST_PLUGIN_BARE, "Bare", &m_Key);
    void* handle = nullptr;
    FindAndLoadKorviPlugin("Full", &handle);
    // A cache hit, which must not take another reference, or one would remain after the unload.
    FindAndLoadKorviPlugin("Full", nullptr);
    FindAndLoadKorviPlugin("Bare", nullptr);
    ASSERT_NE(nullptr, handle);

    // The test's own reference keeps the library mapped through the unload.
    void* extra = dlopen(fullPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // The loader recognises the same file under a different name, so opening by path finds the
    // copy loaded through /proc.
    ASSERT_EQ(handle, extra) << "the library loaded through the descriptor is the file at the path";
    TestPluginState* state = reinterpret_cast<TestPluginState* (*)()>(dlsym(extra, "TestPluginState"))();

    UnloadAllPlugins();
    // Readable only because extra still holds the library; otherwise state would point into
    // unmapped memory.
    EXPECT_EQ(1, state->unloads);
    EXPECT_EQ(0, PluginsGetCount());
    EXPECT_EQ(nullptr, dlopen(barePath.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "the bare plug-in is closed";
    // Drops the last reference, so if the probe on the next line still finds the library, the
    // unload left one open.
    ASSERT_EQ(0, dlclose(extra));
    EXPECT_EQ(nullptr, dlopen(fullPath.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "no open is left behind";

    // The name cache is empty again: a new request verifies anew.
    ASSERT_EQ(0, remove(SignaturePath("Full").c_str()));
    LogCapture capture;
    // A surviving cache entry would return the old path without logging.
    EXPECT_STREQ("", FindAndLoadKorviPlugin("Full", nullptr));
    EXPECT_EQ("ERROR: Unable to verify file " + fullPath + "\n", capture.Text());
}
