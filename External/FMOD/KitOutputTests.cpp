// The outputs: SDL 1.2 on its dummy driver, the no-sound output's own
// thread, and the WAV tee, read back against the pulled mix.
#include "External/FMOD/KitTestSupport.h"
#include "Testing/ScopedEnvironment.h"
#include "Testing/WaitUntil.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace KitTest;

namespace
{
    // Waits for a threaded output to mix `frames` frames.
    bool ClockReaches(FMOD::System* system, uint64_t frames)
    {
        // The clock is only polled here, never advanced: the frames must come from the output's
        // own thread.
        return WaitUntil([&] { return DSPClock(system) >= frames; });
    }

    FMOD::System* RealSystem()
    {
        // The backend applies to the next system made, so this has to come before
        // FMOD_System_Create.
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
        FMOD::System* system = nullptr;
        EXPECT_EQ(FMOD_System_Create(&system), FMOD_OK);
        return system;
    }
}

#if defined(KORVI_KIT_TEST_SDL)
TEST(FMODOutput, SDLOnTheDummyDriverReportsOneDriverAndItsCallbackMixes)
{
    // SDL picks its audio driver from this variable when its audio starts, so it is set before the
    // system asks for drivers.
    ScopedEnvironment driver("SDL_AUDIODRIVER", "dummy");
    ScopedEnvironment wav(AudioKitLayer::kWavTeeVariable, nullptr);
    FMOD::System* system = RealSystem();
    int drivers = 0;
    ASSERT_EQ(system->getNumDrivers(&drivers), FMOD_OK);
    EXPECT_EQ(drivers, 1);
    char name[64] = {};
    FMOD_GUID guid;
    // Filled with a non-zero pattern first, so the comparison with zero shows that getDriverInfo
    // wrote the whole GUID.
    memset(&guid, 0xAB, sizeof(guid));
    ASSERT_EQ(system->getDriverInfo(0, name, sizeof(name), &guid), FMOD_OK);
    const FMOD_GUID zero = {};
    EXPECT_EQ(memcmp(&guid, &zero, sizeof(guid)), 0);
    ASSERT_EQ(system->setDSPBufferSize(512, 4), FMOD_OK);
    ASSERT_EQ(system->init(32, 0, nullptr), FMOD_OK);
    EXPECT_EQ(AudioKitLayer::RenderBlocks(system, 1, nullptr), FMOD_ERR_UNSUPPORTED) << "the device drives this system";
    const std::vector<float> tone = Sine(48000, 100.0);
    FMOD::Sound* sound = FloatSound(system, tone, 1, 48000, FMOD_LOOP_NORMAL);
    Play(system, sound);
    EXPECT_TRUE(ClockReaches(system, 4 * 512)) << "the mixer thread runs";
    system->close();
    sound->release();
    system->release();
}

TEST(FMODOutput, WithoutADeviceNoDriverIsReportedAndInitFails)
{
    // SDL finds no driver of this name, which stands in for a machine without an audio device.
    ScopedEnvironment driver("SDL_AUDIODRIVER", "no-such-driver");
    FMOD::System* system = RealSystem();
    int drivers = -1;
    system->getNumDrivers(&drivers);
    EXPECT_EQ(drivers, 0);
    EXPECT_EQ(system->init(32, 0, nullptr), FMOD_ERR_OUTPUT_INIT);
    // The engine then falls back to no sound.
    ASSERT_EQ(system->setOutput(FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
    // The same system is initialised again, so the failed init above must leave it usable.
    ASSERT_EQ(system->init(32, 0, nullptr), FMOD_OK);
    EXPECT_TRUE(ClockReaches(system, 2048));
    system->release();
}
#endif

TEST(FMODOutput, NoSoundRunsItsOwnPacedMixerSoTheClockAdvances)
{
    ScopedEnvironment wav(AudioKitLayer::kWavTeeVariable, nullptr);
    FMOD::System* system = RealSystem();
    ASSERT_EQ(system->setOutput(FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
    ASSERT_EQ(system->setDSPBufferSize(256, 4), FMOD_OK);
    ASSERT_EQ(system->init(16, 0, nullptr), FMOD_OK);
    // The callback below is a plain function pointer and cannot capture, so its count lives in a
    // static; the reset keeps a repeated run from starting at the old value.
    static int s_Ends;
    s_Ends = 0;
    FMOD::Sound* sound = FloatSound(system, std::vector<float>(300, 0.5f));
    // Started paused, so the callback is in place before the mixer thread can reach the end of so
    // short a sound.
    FMOD::Channel* channel = Play(system, sound, true);
    channel->setCallback([](FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*) -> FMOD_RESULT {
        s_Ends += type == FMOD_CHANNEL_CALLBACKTYPE_END;
        return FMOD_OK;
    });
    channel->setPaused(false);
    EXPECT_TRUE(ClockReaches(system, 4 * 256));
    // The voice ended on the mixer thread; its callback comes from update.
    bool playing = true;
    EXPECT_TRUE(WaitUntil([&] {
        channel->isPlaying(&playing);
        return !playing;
    }));
    EXPECT_FALSE(playing);
    system->update();
    EXPECT_EQ(s_Ends, 1);
    sound->release();
    system->release();
}

TEST(FMODOutput, TheWavTeeReadsBackAsThePulledMix)
{
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/korvi-audiokit-wav-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed: the tee opens the path itself and truncates the empty file.
    close(fd);
    std::vector<float> pulled;
    {
        ScopedEnvironment wav(AudioKitLayer::kWavTeeVariable, path);
        // Declared after the environment guard, so the system is destroyed first and the variable
        // is still set for its whole life.
        PullSystem pull(512);
        FMOD::Sound* sound = FloatSound(pull.system, Sine(48000, 37.0), 1, 48000, FMOD_LOOP_NORMAL);
        FMOD::Channel* channel = Play(pull.system, sound);
        // Panning makes left and right differ, so swapped channels in the file would fail the
        // comparison.
        channel->setPan(0.4f);
        pulled = pull.Render(5);
        sound->release();
    } // release closes the tee and writes its sizes
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    remove(path);
    // An ASSERT, because the header reads below index into these bytes. As an example, 5120 pulled
    // floats need 44 + 20480 = 20524 bytes.
    ASSERT_EQ(bytes.size(), 44 + pulled.size() * 4);
    // The top byte is widened to unsigned before the shift: a byte of 0x80 or more shifted by 24
    // does not fit an int.
    auto u32 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24; };
    auto u16 = [&](size_t at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
    EXPECT_EQ(memcmp(bytes.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the 4-byte tag and the size field itself.
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(u16(20), 3u) << "float samples";
    EXPECT_EQ(u16(22), 2u);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(40), pulled.size() * 4);
    std::vector<float> read(pulled.size());
    memcpy(read.data(), bytes.data() + 44, read.size() * 4);
    // Exact equality is right for floats here, since the tee writes the mixed samples without
    // converting them.
    EXPECT_EQ(read, pulled);
}
