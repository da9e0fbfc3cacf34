#pragma once
// For the native audio effect tests: the test plug-in library
// (Testing/Plugins/TestAudioPlugin.c) installed as a game's plug-in in a
// folder of the test's own, signed with a key made for the test, and loaded
// through the plug-in registry. Each Load installs a copy of its own (a
// plug-in with its own state). Close unloads every plug-in and restores the
// registry's folders and key: call it after the DSPs made from the plug-in
// are gone, since their callbacks live in it.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include "Runtime/Audio/AudioPluginInterface.h"
#include "Runtime/Misc/Plugins.h"
#include "Testing/TestSigningKey.h"

// Mirrors the test plug-in's record: chosen by the test, then what the
// callbacks saw.
struct TestAudioPluginControl
{
    int exportMask; // bit 0 "Test Gain", bit 1 "Test Spatializer", bit 2 the bare effect
    int createResult;
    int processResult;
    int creates, releases, resets, processes, positions, sets, gets;
    unsigned int lastPosition;
    KorviAudioEffectState lastState;
    KorviAudioSpatializerData createdSpatializerData;
    float* lastSideChain;
    float sideChainSeen;
};

class TestAudioPlugins
{
public:
    void Open()
    {
        char pattern[] = "/tmp/korvi-audio-plugins-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_Root = pattern;
        ASSERT_TRUE(m_Key.IsValid());
        const std::vector<unsigned char> blob = m_Key.PublicBlob();
        ASSERT_TRUE(LYRVerify::SetPublicKey(false, blob.data(), blob.size()));
        SetPluginFolders(m_Root, m_Root);
    }
    void Close()
    {
        if (m_Root.empty())
            return;
        UnloadAllPlugins();
        SetPluginFolders("", "");
        LYRVerify::RestoreDefaults();
        ASSERT_EQ(0, std::system(("rm -rf '" + m_Root + "'").c_str()));
        m_Root.clear();
    }
    // Installs a signed copy as lib<name>.so and loads it; its control
    // record, or null when it did not load.
    TestAudioPluginControl* Load(const std::string& name)
    {
        std::ifstream in(KORVI_TEST_AUDIO_PLUGIN, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = m_Root + "/lib" + name + ".so";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        std::ofstream(path + ".signature", std::ios::binary | std::ios::trunc) << m_Key.Sign(bytes);
        void* handle = nullptr;
        if (*FindAndLoadKorviPlugin(name.c_str(), &handle) == '\0' || handle == nullptr)
            return nullptr;
        typedef TestAudioPluginControl* (*ControlFunction)();
        ControlFunction function = reinterpret_cast<ControlFunction>(dlsym(handle, "TestAudioPluginControl"));
        return function != nullptr ? function() : nullptr;
    }

private:
    TestSigningKey m_Key;
    std::string m_Root;
};
