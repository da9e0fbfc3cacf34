// The player on a written game folder starts the audio kit from the loaded
// audio manager, on SDL's dummy audio driver: the kit's WAV copy of its mix
// then exists, carries the rate the kit runs at, and grows with the kit's
// clock (silence, as no clip plays). With the game's scripts the listener's
// script filter measures that mix on the mixer thread and logs its level.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>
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

TEST(PlayerAudio, TheDemoSpeakerIsHeardThroughItsMixerGroupAtMinusSixDecibels)
{
    HostGameFolder folder("--no-game-scripts");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const std::string wav = folder.Folder() + "/audio.wav";
    const HostRun run = folder.RunHost("--quit-after-frames 40", "KORVI_AUDIO_WAV=" + QuoteForShell(wav) + " ");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Mixer is not initialized"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Invalid AudioMixerGroup output"), std::string::npos) << run.output;
    const std::string bytes = ReadWholeFile(wav);
    ASSERT_GE(bytes.size(), 44u) << run.output;
    const uint32_t channels = Read32(bytes, 22) & 0xFFFF;
    ASSERT_EQ(channels, 2u);
    // The speaker's echo (250 ms) adds in only after its delay: the first
    // 200 ms of the tone are the dry signal, later the echoes raise it.
    const uint32_t rate = Read32(bytes, 24);
    const size_t dryFrames = rate / 5;
    size_t frame = 0, first = 0;
    bool started = false;
    float peakLeft = 0.0f, peakRight = 0.0f, laterLeft = 0.0f;
    for (size_t at = 44; at + 8 <= bytes.size(); at += 8, frame++)
    {
        float left, right;
        memcpy(&left, bytes.data() + at, 4);
        memcpy(&right, bytes.data() + at + 4, 4);
        if (!started && std::fabs(left) > 1e-3f)
        {
            started = true;
            first = frame;
        }
        if (!started)
            continue;
        if (frame - first < dryFrames)
        {
            peakLeft = std::max(peakLeft, std::fabs(left));
            peakRight = std::max(peakRight, std::fabs(right));
        }
        else
            laterLeft = std::max(laterLeft, std::fabs(left));
    }
    // Tone 0.8, volume 0.5, pan -0.5 (left at cos(pi/8)), Music at -6 dB.
    const double expected = 0.8 * 0.5 * std::cos(M_PI / 8.0) * std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(peakLeft, expected, 0.03 * expected) << run.output;
    EXPECT_LT(peakRight, peakLeft);
    // A run long enough to record past the first echo hears it add in.
    if (started && frame - first > rate * 3 / 10)
    {
        EXPECT_GT(laterLeft, 1.2f * peakLeft) << "the echoes add to the looping tone";
    }
}

TEST(PlayerAudio, TheListenersScriptFilterLogsTheLevelOfTheSpeakersToneOnceASecond)
{
    HostGameFolder folder;
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    // The meter logs at its first frame (before any block reached it) and
    // then once a second of game time, which follows the wall clock. The run
    // ends after a number of frames, not seconds, so a slower machine only
    // plays longer: 1,500 unpaced frames are about four seconds here, and
    // well over one on a machine several times as fast.
    const HostRun run = folder.RunHost("--quit-after-frames 1500");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::regex line("AudioMeter: rms ([0-9]+\\.[0-9]{3})\n");
    size_t lines = 0;
    double loudest = 0.0;
    for (std::sregex_iterator at(run.output.begin(), run.output.end(), line), end; at != end; ++at, lines++)
        loudest = std::max(loudest, std::stod((*at)[1].str()));
    EXPECT_GE(lines, 2u) << run.output;
    EXPECT_GT(loudest, 0.0) << run.output;
}
