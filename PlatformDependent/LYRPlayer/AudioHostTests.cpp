// The player on a written game folder starts the audio kit from the loaded
// audio manager, on SDL's dummy audio driver: the kit's WAV copy of its mix
// then exists, carries the rate the kit runs at, and grows with the kit's
// clock (silence, as no clip plays).
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"

namespace
{
    uint32_t Read32(const std::string& bytes, size_t at)
    {
        uint32_t v = 0;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    }
}

TEST(PlayerAudio, TheGameFoldersAudioManagerStartsTheKitWhoseMixIsWritten)
{
    HostGameFolder folder("--no-game-scripts");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const std::string wav = folder.Folder() + "/audio.wav";
    const HostRun run = folder.RunHost("--quit-after-frames 20", "KORVI_AUDIO_WAV=" + QuoteForShell(wav) + " ");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("FMOD failed"), std::string::npos) << run.output;
    const std::string bytes = ReadWholeFile(wav);
    ASSERT_GE(bytes.size(), 44u) << run.output;
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    const uint32_t channels = Read32(bytes, 22) & 0xFFFF;
    const uint32_t rate = Read32(bytes, 24);
    EXPECT_EQ(rate, 48000u) << "the kit's own rate: the stored settings keep it";
    const uint32_t data = Read32(bytes, 40);
    EXPECT_GT(data, 0u) << "the kit's clock advanced";
    EXPECT_EQ(data, bytes.size() - 44);
    EXPECT_EQ(data % (channels * 4), 0u) << "whole float frames";
}
