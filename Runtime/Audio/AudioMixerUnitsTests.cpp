// The mixer's signal units on blocks made here: the fast power against the
// C library, fader gains, meters and the suspend level, sends and receives
// on side-chain slices (bounded by the slice whatever the block), and the
// duck volume unit's static curve, detector and parameters.
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>
#include "Runtime/Audio/AudioMixerFastMath.h"
#include "Runtime/Audio/AudioMixerUnits.h"
#include "Testing/WaitUntil.h"

using namespace audio::mixer;

namespace
{
    std::vector<float> Ramp(size_t samples, float scale = 0.25f)
    {
        std::vector<float> block(samples);
        for (size_t i = 0; i < samples; i++)
            block[i] = scale * static_cast<float>((i % 7) + 1) * ((i & 1) ? -1.0f : 1.0f);
        return block;
    }

    double RelativeError(double approximate, double exact) { return std::fabs(approximate / exact - 1.0); }
}

TEST(AudioMixerFastMath, ThePowerStaysWithinOnePercentOfPowfOverTheMixersRange)
{
    double gainError = 0.0, powerError = 0.0, constantError = 0.0;
    for (float db = -79.99f; db <= 40.0f; db += 0.01f)
    {
        gainError = std::fmax(gainError, RelativeError(DecibelsToGain(db), std::pow(10.0, db / 20.0)));
        powerError = std::fmax(powerError, RelativeError(FastPow(10.0f, db / 10.0f), std::pow(10.0, db / 10.0)));
    }
    EXPECT_LT(gainError, 0.01);
    EXPECT_LT(powerError, 0.01);
    EXPECT_GT(gainError, 0.0);  // an approximation, not powf in disguise
    // Powers of two land exactly, as the mantissa terms vanish there.
    EXPECT_EQ(0.25f, FastPow(2.0f, -2.0f));
    EXPECT_EQ(8.0f, FastExp2(3.0f));
    EXPECT_EQ(-1.0f, FastLog2(0.5f));
    // The clamp at -127 gives the smallest power it reaches, not garbage.
    EXPECT_EQ(std::ldexp(1.0f, -127), FastExp2(-1000.0f));
    EXPECT_EQ(std::ldexp(1.0f, -127), FastExp2(NAN));
    // Time constants as the faders use them.
    for (float frames : {1.0f, 10.0f, 14400.0f, 81600.0f})
        for (float fraction : {0.5f, 0.9f, 0.99f})
            constantError = std::fmax(constantError, RelativeError(GetTimeConstant(fraction, frames),
                                                                   1.0 - std::pow(1.0 - fraction, 1.0 / frames)));
    EXPECT_LT(constantError, 0.06);
    EXPECT_EQ(1.0f, GetTimeConstant(0.5f, 0.0f));
    EXPECT_EQ(1.0f, GetTimeConstant(0.5f, -2.0f));
}

TEST(AudioMixerFastMath, MinusEightyDecibelsAndBelowAreExactlySilent)
{
    const float silent[] = {-80.0f, -80.0001f, -200.0f, -INFINITY};
    for (float db : silent)
        EXPECT_EQ(0.0f, DecibelsToGain(db)) << db;
    EXPECT_GT(DecibelsToGain(-79.99f), 0.0f);
    EXPECT_NEAR(1.0f, DecibelsToGain(0.0f), 1e-6f);
}

TEST(AudioMixerFader, TheGainRampsOverTheBlockOrTheBlockIsCopied)
{
    const unsigned int frames = 64;
    const int channels = 2;
    struct Case
    {
        const char* what;
        uint32_t flags;
        float current;
        float target;
        bool ramps;
    };
    const Case cases[] = {
        {"gain 1 copies", kFaderApplyGain, 0.25f, 1.0f, false},
        {"within 0.001 of 1 copies", kFaderApplyGain, 0.25f, 1.0009f, false},
        {"no gain flag copies", kFaderKeepMeters, 0.25f, 0.5f, false},
        {"a new gain ramps from the current one", kFaderApplyGain, 0.0f, 0.5f, true},
        {"silence ramps down", kFaderApplyGain, 1.0f, 0.0f, true},
    };
    for (const Case& c : cases)
    {
        ChannelGroupData data;
        data.flags = c.flags;
        data.currentGain = c.current;
        data.targetGain = c.target;
        MixerUnitState state;
        state.effectData = &data;
        std::vector<float> in = Ramp(frames * channels), out(in.size(), 9.0f);
        AudioMixerFaderProcessCallback(&state, in.data(), out.data(), frames, channels, channels);
        for (unsigned int i = 0; i < frames; i++)
            for (int k = 0; k < channels; k++)
            {
                const size_t at = i * channels + k;
                const float expected = c.ramps ? in[at] * (c.current + i * (c.target - c.current) / frames) : in[at];
                ASSERT_EQ(expected, out[at]) << c.what << " frame " << i;
            }
        EXPECT_EQ(c.ramps ? c.target : c.current, data.currentGain) << c.what;
    }
}

TEST(AudioMixerFader, MetersFollowPeaksAndMeanSquaresOfTheFirstEightChannels)
{
    const int rate = 1000;
    ChannelGroupData data;
    InitializeChannelGroupData(data, rate);
    EXPECT_EQ(2000, data.holdLength);
    EXPECT_FLOAT_EQ(GetTimeConstant(0.99f, 300.0f), data.levelCoefficient);
    EXPECT_FLOAT_EQ(1.0f - GetTimeConstant(0.9f, 1700.0f), data.peakReleaseFactor);
    EXPECT_NEAR(std::pow(10.0, -0.5 / rate), data.holdDecayFactor, 2e-4);  // the fast power's error
    data.flags = kFaderKeepMeters;
    MixerUnitState state;
    state.effectData = &data;
    // Ten channels of a constant level each: channel c at (c + 1) / 16.
    const int channels = 10;
    const unsigned int frames = 3000;  // 0.3 s reaches 99 % of the mean square
    std::vector<float> in(frames * channels), out(in.size());
    for (unsigned int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            in[i * channels + c] = (c + 1) / 16.0f * ((i & 1) ? -1.0f : 1.0f);
    AudioMixerFaderProcessCallback(&state, in.data(), out.data(), frames, channels, channels);
    EXPECT_EQ(0.5f, data.channels[7].peak);
    EXPECT_EQ(0.5f, data.maxPeak);  // channels 8 and 9 are not metered
    EXPECT_NEAR(0.25f, data.maxMeanSquare, 0.25f * 0.011f);
    EXPECT_GE(data.maxHeldMeanSquare, data.maxMeanSquare);
    // Silence: the peak falls at once, the held peak waits out its hold.
    std::vector<float> silence(200 * channels, 0.0f);
    AudioMixerFaderProcessCallback(&state, silence.data(), out.data(), 200, channels, channels);
    EXPECT_LT(data.maxPeak, 0.5f);
    EXPECT_EQ(0.5f, data.maxHeldPeak);

    // Hours of quiet later (a countdown long run out) the held values go on
    // falling, and the countdown does not run past its end.
    data.channels[0].heldPeakCountdown = INT32_MIN + 3;
    data.channels[0].heldMeanSquareCountdown = INT32_MIN;
    const float heldPeak = data.channels[0].heldPeak, heldMeanSquare = data.channels[0].heldMeanSquare;
    AudioMixerFaderProcessCallback(&state, silence.data(), out.data(), 200, channels, channels);
    EXPECT_LT(data.channels[0].heldPeak, heldPeak);
    EXPECT_LT(data.channels[0].heldMeanSquare, heldMeanSquare);
    EXPECT_EQ(-1, data.channels[0].heldPeakCountdown);
    EXPECT_EQ(-1, data.channels[0].heldMeanSquareCountdown);
}

TEST(AudioMixerFader, MetersOverLoudQuietAndSilentBlocksFollowTheFrameByFrameRule)
{
    // The followers written frame by frame in the test, against the unit
    // over blocks of a tone, a quiet tone and silence long enough for the
    // holds to run out, then the tone again, in blocks of uneven length.
    // The unit steps the mean square as ms (1 - c) + (x^2 c + guard); with
    // that step every follower, held value and hold countdown (run-out
    // counts as one) must match exactly, and the mean square stays within
    // float rounding of the step as first written, ms + (x^2 - ms) c + guard.
    const int rate = 1000;
    for (int channels : {2, 3})
    {
        ChannelGroupData data;
        InitializeChannelGroupData(data, rate);
        data.flags = kFaderKeepMeters;
        MixerUnitState state;
        state.effectData = &data;
        ChannelGroupData::Channel expected[3] = {};
        float meanSquare[3] = {};
        const float c = data.levelCoefficient;
        const auto follow = [&](float value, float& held, int32_t& countdown) {
            if (value > held)
                held = value, countdown = data.holdLength;
            else if (--countdown < 0)
                held = 1e-16f + held * data.holdDecayFactor;
        };
        const auto sameCountdown = [](int32_t a, int32_t b) { return a == b || (a < 0 && b < 0); };
        size_t frame = 0;
        int block = 0;
        bool ranOut = false;
        double worst = 0.0;
        for (int phase = 0; phase < 4; phase++)
        {
            const float amplitude = phase == 0 || phase == 3 ? 0.5f : phase == 1 ? 0.05f : 0.0f;
            for (unsigned int frames : {256u, 300u, 700u, 256u, 256u, 1024u, 256u, 256u, 512u, 256u})
            {
                std::vector<float> in(static_cast<size_t>(frames) * channels), out(in.size());
                for (unsigned int i = 0; i < frames; i++, frame++)
                    for (int ch = 0; ch < channels; ch++)
                        in[i * channels + ch] = amplitude * static_cast<float>(std::sin(0.07 * frame + ch));
                AudioMixerFaderProcessCallback(&state, in.data(), out.data(), frames, channels, channels);
                for (unsigned int i = 0; i < frames; i++)
                    for (int ch = 0; ch < channels; ch++)
                    {
                        ChannelGroupData::Channel& m = expected[ch];
                        const float x = in[i * channels + ch];
                        m.meanSquare = m.meanSquare * (1.0f - c) + (x * x * c + 1e-16f);
                        meanSquare[ch] += 1e-16f + (x * x - meanSquare[ch]) * c;
                        follow(m.meanSquare, m.heldMeanSquare, m.heldMeanSquareCountdown);
                        m.peak = std::fabs(x) >= m.peak ? std::fabs(x) : 1e-16f + m.peak * data.peakReleaseFactor;
                        follow(m.peak, m.heldPeak, m.heldPeakCountdown);
                    }
                block++;
                for (int ch = 0; ch < channels; ch++)
                {
                    const ChannelGroupData::Channel &m = expected[ch], &got = data.channels[ch];
                    ASSERT_EQ(m.meanSquare, got.meanSquare) << channels << " channels, block " << block << ", channel " << ch;
                    ASSERT_EQ(m.heldMeanSquare, got.heldMeanSquare) << block;
                    ASSERT_TRUE(sameCountdown(m.heldMeanSquareCountdown, got.heldMeanSquareCountdown)) << block;
                    ASSERT_EQ(m.peak, got.peak) << block;
                    ASSERT_EQ(m.heldPeak, got.heldPeak) << block;
                    ASSERT_TRUE(sameCountdown(m.heldPeakCountdown, got.heldPeakCountdown)) << block;
                    ranOut = ranOut || (got.heldPeakCountdown < 0 && got.heldMeanSquareCountdown < 0);
                    worst = std::fmax(worst, RelativeError(got.meanSquare, meanSquare[ch]));
                }
            }
        }
        EXPECT_TRUE(ranOut) << channels;  // the holds ran out and the held values fell
        EXPECT_LT(worst, 1e-5) << channels;
    }
}

TEST(AudioMixerFader, TheSuspendLevelFollowsTheLoudestChannelAndTheCountdownStopsAtZero)
{
    ChannelGroupData data;
    InitializeChannelGroupData(data, 100);
    data.flags = kFaderMeasureSuspendLevel;
    MixerUnitState state;
    state.effectData = &data;
    struct Case
    {
        int32_t countdown;
        int32_t after;
    };
    const Case cases[] = {{500, 300}, {150, 0}, {0, 0}, {-1, -1}};
    for (const Case& c : cases)
    {
        data.suspendCountdown = c.countdown;
        std::vector<float> in(200 * 2, 0.0f), out(in.size());
        for (size_t i = 0; i < in.size(); i += 2)
            in[i + 1] = -0.5f;  // the loudest channel is the second
        AudioMixerFaderProcessCallback(&state, in.data(), out.data(), 200, 2, 2);
        EXPECT_EQ(c.after, data.suspendCountdown.load()) << c.countdown;
    }
    EXPECT_NEAR(0.25f, data.suspendLevel.load(), 0.01f);
}

TEST(AudioMixerFader, TheMixerThreadFadesAndCountsDownWhileTheMainThreadChangesTheFader)
{
    // The main thread restarts the countdown to a count that is not a whole
    // number of blocks, sets gains and flags, and ends the countdown once it
    // reads 0; the mixer thread processes blocks throughout. The count must
    // stop at exactly 0 (else the end never comes) and stay at -1 once ended.
    const unsigned int frames = 64;
    const int channels = 2;
    const int32_t restart = 10 * frames + 37;
    ChannelGroupData data;
    InitializeChannelGroupData(data, 48000);
    data.flags = kFaderApplyGain | kFaderMeasureSuspendLevel;
    data.targetGain = 0.5f;
    data.suspendCountdown = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> louderThanAnyGain{false};
    std::thread mixer([&] {
        MixerUnitState state;
        state.effectData = &data;
        std::vector<float> in = Ramp(frames * channels);
        std::vector<float> out(in.size());
        while (!stop.load())
        {
            AudioMixerFaderProcessCallback(&state, in.data(), out.data(), frames, channels, channels);
            for (size_t i = 0; i < out.size(); i++)
                if (std::fabs(out[i]) > 0.5f * std::fabs(in[i]) + 1e-6f)
                    louderThanAnyGain = true;
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 20; round++)
    {
        data.targetGain.store(round % 2 ? 0.25f : 0.5f, std::memory_order_relaxed);
        if (round % 2)
            data.flags.fetch_or(kFaderKeepMeters, std::memory_order_relaxed);
        else
            data.flags.fetch_and(~uint32_t(kFaderKeepMeters), std::memory_order_relaxed);
        data.suspendCountdown.store(restart, std::memory_order_relaxed);
        // A failure leaves the loop, so that the mixer thread is still joined.
        int32_t finished = 0;
        const bool ran = WaitUntil([&] { return data.suspendCountdown.load(std::memory_order_relaxed) <= 0; });
        const bool ended = ran && data.suspendCountdown.compare_exchange_strong(finished, -1, std::memory_order_relaxed);
        EXPECT_TRUE(ended) << "round " << round << " stopped at " << finished;
        const uint64_t at = blocks.load();
        if (!ended || !WaitUntil([&] { return blocks.load() >= at + 2; }))
            break;
        EXPECT_EQ(-1, data.suspendCountdown.load(std::memory_order_relaxed)) << round;
    }
    stop = true;
    mixer.join();
    EXPECT_FALSE(louderThanAnyGain.load());
}

namespace
{
    struct SideChainFixture
    {
        EffectRecord record;
        std::vector<float> slice;
        MixerUnitState state;
        explicit SideChainFixture(size_t sliceLength, float fill = 0.0f) : slice(sliceLength + 4, fill)
        {
            state.effectData = &record;
            state.sideChain = slice.data();
            state.sideChainLength = static_cast<uint32_t>(sliceLength);
        }
    };
}

TEST(AudioMixerSend, TheSendRampsItsLevelIntoTheSliceAndLeavesItsOwnSignal)
{
    const unsigned int frames = 32;
    const int channels = 2;
    const size_t n = frames * channels;
    SideChainFixture f(n, 0.125f);
    f.record.currentSendLevel = 0.25f;
    f.record.wetLevel = 0.75f;
    std::vector<float> in = Ramp(n), out(n);
    AudioMixerSendProcessCallback(&f.state, in.data(), out.data(), frames, channels, channels);
    EXPECT_EQ(in, out);
    for (size_t k = 0; k < n; k++)
        ASSERT_EQ(0.125f + in[k] * (0.25f + k * (0.75f - 0.25f) / n), f.slice[k]) << k;
    EXPECT_EQ(0.75f, f.record.currentSendLevel);

    // At level 0 the target's slice keeps every bit.
    SideChainFixture zero(n, 0.125f);
    std::vector<float> before = zero.slice;
    AudioMixerSendProcessCallback(&zero.state, in.data(), out.data(), frames, channels, channels);
    EXPECT_EQ(0, memcmp(before.data(), zero.slice.data(), before.size() * sizeof(float)));
}

TEST(AudioMixerSideChain, LoopsStopAtTheSliceWhateverTheBlock)
{
    // A block of eight input channels over a slice sized for two.
    const unsigned int frames = 16;
    const int channels = 8;
    const size_t n = frames * channels, sliceLength = frames * 2;
    std::vector<float> in = Ramp(n), out(n);

    SideChainFixture send(sliceLength);
    send.record.currentSendLevel = send.record.wetLevel = 1.0f;
    AudioMixerSendProcessCallback(&send.state, in.data(), out.data(), frames, channels, channels);
    for (size_t k = sliceLength; k < send.slice.size(); k++)
        EXPECT_EQ(0.0f, send.slice[k]) << k;

    SideChainFixture receive(sliceLength, 1.0f);
    AudioMixerReceiveProcessCallback(&receive.state, in.data(), out.data(), frames, channels, channels);
    for (size_t k = 0; k < n; k++)
        ASSERT_EQ(k < sliceLength ? in[k] + 1.0f : in[k], out[k]) << k;

    DuckState duck{};
    for (int i = 0; i < kDuckParameterCount; i++)
        duck.parameters[i] = kDuckVolumeParameters[i].defaultValue;
    SideChainFixture duckSlice(sliceLength, 1.0f);
    duckSlice.state.effectData = &duck;
    AudioMixerDuckingProcessCallback(&duckSlice.state, in.data(), out.data(), frames, channels, channels);
    EXPECT_EQ(1.0f, duckSlice.slice[sliceLength]);  // never read past, never written
}

TEST(AudioMixerReceive, AReceiveWithoutSendersPassesItsInputThrough)
{
    const size_t n = 64;
    SideChainFixture f(n);
    std::vector<float> in = Ramp(n), out(n);
    AudioMixerReceiveProcessCallback(&f.state, in.data(), out.data(), 32, 2, 2);
    EXPECT_EQ(in, out);
    // In place too.
    std::vector<float> inPlace = in;
    AudioMixerReceiveProcessCallback(&f.state, inPlace.data(), inPlace.data(), 32, 2, 2);
    EXPECT_EQ(in, inPlace);
}

namespace
{
    struct DuckFixture
    {
        DuckState duck{};
        std::vector<float> slice;
        MixerUnitState state;
        DuckFixture()
        {
            for (int i = 0; i < kDuckParameterCount; i++)
                duck.parameters[i] = kDuckVolumeParameters[i].defaultValue;
            duck.parameters[kDuckAttackTime] = 0.0f;  // the detector follows at once
            duck.parameters[kDuckReleaseTime] = 0.0f;
            state.effectData = &duck;
            state.sampleRate = 48000;
        }
        // The gain in dB applied to a constant input at inputDb with a
        // constant side chain at sideDb (none for -inf).
        float GainDb(float inputDb, float sideDb)
        {
            const size_t n = 256;
            const float x = std::pow(10.0f, inputDb / 20.0f);
            std::vector<float> in(n, x), out(n);
            slice.assign(n, std::isinf(sideDb) ? 0.0f : std::pow(10.0f, sideDb / 20.0f));
            state.sideChain = slice.data();
            state.sideChainLength = static_cast<uint32_t>(n);
            AudioMixerDuckingProcessCallback(&state, in.data(), out.data(), 128, 2, 2);
            return 20.0f * std::log10(out[n - 1] / x);
        }
    };
}

TEST(AudioMixerDuckVolume, TheStaticCurveFollowsThresholdRatioKneeAndMakeUp)
{
    struct Case
    {
        const char* what;
        float threshold, ratio, knee, makeUp, mix;
        float inputDb, sideDb;
        float expectedDb;
    };
    const float none = -INFINITY;
    const Case cases[] = {
        {"defaults, -30 dB is below the knee", -10, 2, 10, 0, 1, 0, -30, 0},
        {"defaults, +10 dB is lowered by 10 dB", -10, 2, 10, 0, 1, 0, 10, -10},
        {"in the knee the reduction is quadratic", -10, 2, 10, 0, 1, 0, -10, -0.5f * 100 / 40},
        {"make-up gain is added everywhere", -10, 2, 10, 6, 1, 0, -30, 6},
        {"knee 0 has no reduction just below the threshold", -10, 4, 0, 0, 1, 0, -10.1f, 0},
        {"knee 0 reduces by (1/ratio - 1) just above it", -10, 4, 0, 0, 1, 0, -9.0f, -0.75f},
        {"mix 0 detects its own input", -10, 2, 10, 0, 0, 10, none, -10},
        {"mix 0 ignores a loud side chain", -10, 2, 10, 0, 0, -30, 20, 0},
        {"mix 1 ignores a loud own input", -10, 2, 10, 0, 1, 10, none, 0},
    };
    for (const Case& c : cases)
    {
        DuckFixture f;
        float* p = f.duck.parameters;
        p[kDuckThreshold] = c.threshold, p[kDuckRatio] = c.ratio, p[kDuckKnee] = c.knee, p[kDuckMakeUpGain] = c.makeUp;
        p[kDuckSidechainMix] = c.mix;
        EXPECT_NEAR(c.expectedDb, f.GainDb(c.inputDb, c.sideDb), 0.1f) << c.what;
    }
}

TEST(AudioMixerDuckVolume, TheDetectorFollowsAtOnceWithoutAttackAndSlowlyWithIt)
{
    EXPECT_EQ(0x3C23D700u, [] {
        const float base = DuckTimeConstantBase();
        uint32_t bits;
        memcpy(&bits, &base, 4);
        return bits;
    }());
    EXPECT_LT(DuckTimeConstantBase(), 0.01f);
    DuckFixture immediate;
    immediate.GainDb(0, 10);
    EXPECT_NEAR(10.0f, 10.0f * std::log10(immediate.duck.detectedLevel), 0.01f);
    DuckFixture slow;
    slow.duck.parameters[kDuckAttackTime] = 1.0f;
    slow.GainDb(0, 10);
    EXPECT_LT(10.0f * std::log10(slow.duck.detectedLevel), 0.0f);  // 128 frames of a 1 s attack: far from +10 dB
}

TEST(AudioMixerDuckVolume, BlocksOfBurstsFollowAPlainPerSampleCompressor)
{
    // A side chain of loud and quiet bursts over a steady tone, in blocks
    // longer than the unit's working runs and of uneven length, against the
    // compressor written sample by sample in double precision with exact
    // powers. The detector may differ from it by float rounding only; the
    // gains also by the error of the fast log2 and power (together 1.5 %).
    DuckState duck{};
    for (int i = 0; i < kDuckParameterCount; i++)
        duck.parameters[i] = kDuckVolumeParameters[i].defaultValue;
    float* p = duck.parameters;
    p[kDuckThreshold] = -20.0f, p[kDuckAttackTime] = 0.005f, p[kDuckReleaseTime] = 0.02f, p[kDuckMakeUpGain] = 3.0f;
    const int rate = 48000, channels = 2;
    MixerUnitState state;
    state.effectData = &duck;
    state.sampleRate = rate;

    const double base = DuckTimeConstantBase();
    const auto coefficient = [&](double seconds) {
        const double n = rate * seconds * channels;
        return n > 0 ? 1.0 - std::pow(base, 1.0 / n) : 1.0;
    };
    const double attack = coefficient(p[kDuckAttackTime]), release = coefficient(p[kDuckReleaseTime]);
    const double makeUp = std::pow(10.0, 0.05 * p[kDuckMakeUpGain]), threshold = std::pow(10.0, -0.1 * p[kDuckThreshold]);
    const double knee = p[kDuckKnee], lower = std::pow(10.0, -0.1 * knee), upper = 1.0 / lower;
    const double slope = (1.0 / p[kDuckRatio] - 1.0) * 0.5, kneeFactor = 0.025 * slope / knee;
    double level = 0.0;

    size_t sample = 0, kneeSamples = 0, aboveSamples = 0;
    double worstGain = 0.0, worstLevel = 0.0;
    for (unsigned int frames : {700u, 1024u, 333u, 2048u, 1500u, 1024u, 900u})
    {
        const size_t n = static_cast<size_t>(frames) * channels;
        std::vector<float> in(n), side(n), out(n);
        for (size_t k = 0; k < n; k++, sample++)
        {
            in[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(sample / channels)));
            const float burst = (sample / 2400) % 3 == 0 ? 0.9f : (sample / 2400) % 3 == 1 ? 0.2f : 0.01f;
            side[k] = burst * static_cast<float>(std::sin(0.3 * static_cast<double>(sample / channels) + (k & 1)));
        }
        state.sideChain = side.data();
        state.sideChainLength = static_cast<uint32_t>(n);
        AudioMixerDuckingProcessCallback(&state, in.data(), out.data(), frames, channels, channels);
        for (size_t k = 0; k < n; k++)
        {
            const double x = in[k], d = x + (side[k] - x) * p[kDuckSidechainMix], v = 1e-11 + d * d;
            level += 1e-16 + (v - level) * (v > level ? attack : release);
            const double q = level * threshold;
            double gain = makeUp;
            if (q >= upper)
                gain = makeUp * std::pow(q, slope), aboveSamples++;
            else if (q >= lower)
            {
                const double a = knee + 10.0 * std::log10(q);
                gain = makeUp * std::pow(10.0, kneeFactor * a * a), kneeSamples++;
            }
            if (x != 0.0)
                worstGain = std::fmax(worstGain, RelativeError(out[k] / x, gain));
        }
        worstLevel = std::fmax(worstLevel, RelativeError(duck.detectedLevel, level));
    }
    EXPECT_GT(kneeSamples, 1000u);  // every part of the curve was crossed
    EXPECT_GT(aboveSamples, 1000u);
    EXPECT_LT(worstLevel, 1e-4);
    EXPECT_LT(worstGain, 0.015);
}

TEST(AudioMixerDuckVolume, ParametersAreSetByIndexAndLevelsReadBackInDecibels)
{
    MixerUnitState state;
    ASSERT_EQ(0, AudioMixerDuckingCreateCallback(&state));
    ASSERT_NE(nullptr, state.effectData);
    DuckState* duck = static_cast<DuckState*>(state.effectData);
    EXPECT_EQ(0.0f, duck->detectedLevel);
    EXPECT_EQ(0.0f, duck->parameters[kDuckSidechainMix]);
    AudioMixerDuckingSetParameterCallback(&state, kDuckRatio, 4.0f);
    AudioMixerDuckingSetParameterCallback(&state, 7, 99.0f);  // ignored
    AudioMixerDuckingSetParameterCallback(&state, -1, 99.0f);
    EXPECT_EQ(4.0f, duck->parameters[kDuckRatio]);
    duck->detectedLevel = 0.01f;
    duck->currentGain = 0.5f;
    float values[2];
    AudioMixerDuckingGetFloatBufferCallback(&state, "anything", values);
    EXPECT_NEAR(-20.0f, values[0], 1e-4f);
    EXPECT_NEAR(-6.0206f, values[1], 1e-3f);
    AudioMixerDuckingDestroyCallback(&state);
    EXPECT_EQ(nullptr, state.effectData);
    AudioMixerDuckingSetParameterCallback(&state, 0, 1.0f);  // no state: nothing
    EXPECT_STREQ("Sidechain threshold above which ducking is applied", kDuckVolumeParameters[kDuckThreshold].description);
}
