// The audio kit layer's tests. Mixer behaviour runs on the pull output, so
// every test renders whole blocks and checks samples exactly where the
// arithmetic is exact (pitch 1, integer steps) and within float tolerance
// otherwise; the expected values are computed here from the documented pan
// law, not taken from the layer. This file covers units and the DSP graph
// and the recording fake; KitMixerTests.cpp covers channels, groups, voices
// and 3D; KitSoundTests.cpp decoders and sounds; KitOutputTests.cpp the
// SDL, no-sound and WAV outputs.
#include "External/FMOD/KitTestSupport.h"
#include <algorithm>
#include <set>
#include <string>
#include <thread>

using namespace KitTest;

namespace
{
    // DoubleSamples fills this through the unit's user data. The count adds up over calls, while
    // length and inChannels show the latest call only.
    struct ReadRecord
    {
        int calls = 0;
        unsigned int length = 0;
        int inChannels = 0;
    };

    // Doubling makes the unit's share of a mix easy to read off. The user data is used without a
    // check, so a unit with this callback must be given a ReadRecord that outlives its last block.
    FMOD_RESULT DoubleSamples(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inChannels, int)
    {
        void* data = nullptr;
        state->instance->getUserData(&data);
        ReadRecord* record = static_cast<ReadRecord*>(data);
        record->calls++;
        record->length = length;
        record->inChannels = inChannels;
        // The buffers are interleaved and length counts frames, so 3 frames of 2 channels are 6
        // floats. The output is taken to have as many channels as the input.
        for (unsigned int i = 0; i < length * static_cast<unsigned int>(inChannels); i++)
            out[i] = in[i] * 2.0f;
        return FMOD_OK;
    }

    FMOD_RESULT WritesNothing(FMOD_DSP_STATE*, float*, float*, unsigned int, int, int) { return FMOD_OK; }

    // The description is zeroed so that every field not set here is null or 0, and snprintf cuts a
    // name that is too long for the field. The caller releases the unit.
    FMOD::DSP* UserUnit(FMOD::System* system, FMOD_DSP_READCALLBACK read, void* userData, const char* name = "unit")
    {
        FMOD_DSP_DESCRIPTION description = {};
        snprintf(description.name, sizeof(description.name), "%s", name);
        description.read = read;
        description.userdata = userData;
        FMOD::DSP* dsp = nullptr;
        EXPECT_EQ(system->createDSP(&description, &dsp), FMOD_OK);
        return dsp;
    }

    // Under the constant-power pan law a centred mono channel reaches each speaker at cos(45
    // degrees), about 0.7071, so a sample of 0.5 comes out as about 0.3536.
    const float kCentre = static_cast<float>(std::cos(kPi / 4.0)); // a mono channel at pan 0
}

TEST(FMODUnit, AUnitReadsThroughItsCallbackUnlessBypassed)
{
    PullSystem pull;
    ReadRecord record;
    FMOD::DSP* dsp = UserUnit(pull.system, &DoubleSamples, &record);

    std::vector<float> in = {1, 2, 3, 4, 5, 6};
    std::vector<float> out(6, 0.0f);
    EXPECT_EQ(AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), 3, 2, 2), FMOD_OK);
    EXPECT_EQ(out, std::vector<float>({2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.length, 3u);
    EXPECT_EQ(record.inChannels, 2);

    bool bypass = false;
    dsp->setBypass(true);
    dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    EXPECT_EQ(AudioKitLayer::ProcessUnit(dsp, in.data(), out.data(), 3, 2, 2), FMOD_OK);
    // The buffer still held the doubled values, so equality with the input shows that the bypass
    // wrote the samples. The unchanged call count below shows that it did so without running the
    // callback.
    EXPECT_EQ(out, in) << "a bypassed unit passes its input through";
    EXPECT_EQ(record.calls, 1);

    EXPECT_EQ(AudioKitLayer::ProcessUnit(dsp, nullptr, out.data(), 3, 2, 2), FMOD_ERR_INVALID_PARAM);
    FMOD::DSP* none = nullptr;
    EXPECT_EQ(pull.system->createDSP(nullptr, &none), FMOD_ERR_INVALID_PARAM);
    dsp->release();
}

TEST(FMODUnit, AUnitWhoseReadWritesNothingPassesTheSignalInTheMix)
{
    PullSystem pull(256);
    FMOD::ChannelGroup* master = nullptr;
    ASSERT_EQ(pull.system->getMasterChannelGroup(&master), FMOD_OK);
    FMOD::DSP* silent = UserUnit(pull.system, &WritesNothing, nullptr);
    ASSERT_EQ(master->addDSP(silent, nullptr), FMOD_OK);
    // 4096 frames outlast the two blocks of 256 rendered below, so the level stays constant to the
    // last sample.
    FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(4096, 0.5f));
    Play(pull.system, dc);
    // Two blocks, so a stale buffer from the first would show in the second.
    const std::vector<float> out = pull.Render(2);
    // A stopping assertion, so a broken mix reports its first bad sample and not hundreds of them.
    for (size_t i = 0; i < out.size(); i++)
        ASSERT_FLOAT_EQ(out[i], 0.5f * kCentre) << "sample " << i;
    silent->release();
    dc->release();
}

TEST(FMODGraph, UnitsInAGroupChainShapeItsMixAsConnectedMixedBypassedOrInactive)
{
    struct Case
    {
        const char* what;
        bool bypass;
        bool active;
        float mix;
        float expected; // per unit of the channel's output
    };
    // Bypassed and inactive differ: a bypassed unit hands its input on (factor 1), while an
    // inactive one silences the chain (factor 0). The connection's mix scales the doubled output,
    // 2 * 0.25 = 0.5; blending in the dry signal for the rest would give 0.75 + 0.5 = 1.25.
    const Case cases[] = {
        {"doubled", false, true, 1.0f, 2.0f},
        {"bypassed", true, true, 1.0f, 1.0f},
        {"inactive", false, false, 1.0f, 0.0f},
        {"connection at a quarter", false, true, 0.25f, 0.5f},
    };
    for (const Case& c : cases)
    {
        // A fresh system for each case keeps the units and playing channels of one row out of the
        // next.
        PullSystem pull(128);
        FMOD::ChannelGroup* group = nullptr;
        ASSERT_EQ(pull.system->createChannelGroup("sfx", &group), FMOD_OK);
        ReadRecord record;
        FMOD::DSP* unit = UserUnit(pull.system, &DoubleSamples, &record);
        FMOD::DSPConnection* connection = nullptr;
        ASSERT_EQ(group->addDSP(unit, &connection), FMOD_OK);
        unit->setBypass(c.bypass);
        unit->setActive(c.active);
        connection->setMix(c.mix);
        FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(1024, 0.25f));
        FMOD::Channel* channel = Play(pull.system, dc);
        // The channel is moved before the first block is rendered, so no frame reaches the master
        // without passing the unit.
        channel->setChannelGroup(group);
        const std::vector<float> out = pull.Render(1);
        // Output is interleaved stereo, so index 10 is the left sample of frame 5. The source is
        // constant, so one sample stands for the block: doubled, it is 0.25 * 0.7071 * 2, about
        // 0.3536.
        EXPECT_FLOAT_EQ(out[10], 0.25f * kCentre * c.expected) << c.what;
        unit->release();
        dc->release();
        group->release();
    }
}

TEST(FMODGraph, TheMasterRoutingWalkFindsTheSystemReverbAndMovesIt)
{
    PullSystem pull(128);
    FMOD::ChannelGroup* master = nullptr;
    ASSERT_EQ(pull.system->getMasterChannelGroup(&master), FMOD_OK);
    // As the engine sets it up: its master unit on the master group, a group below.
    FMOD::DSP* masterUnit = UserUnit(pull.system, &WritesNothing, nullptr, "Master");
    ASSERT_EQ(master->addDSP(masterUnit, nullptr), FMOD_OK);
    FMOD::ChannelGroup* fx = nullptr;
    ASSERT_EQ(pull.system->createChannelGroup("FX_UseVol", &fx), FMOD_OK);

    // The walk: head, its output (the parent), head's input 0, that unit's input 0 (the target).
    FMOD::DSP *head = nullptr, *parent = nullptr, *first = nullptr, *target = nullptr;
    ASSERT_EQ(master->getDSPHead(&head), FMOD_OK);
    ASSERT_EQ(head->getOutput(0, &parent, nullptr), FMOD_OK);
    ASSERT_EQ(head->getInput(0, &first, nullptr), FMOD_OK);
    EXPECT_EQ(first, masterUnit);
    ASSERT_EQ(first->getInput(0, &target, nullptr), FMOD_OK);
    int inputs = 0;
    ASSERT_EQ(parent->getNumInputs(&inputs), FMOD_OK);
    EXPECT_EQ(inputs, 2) << "the master head and the system reverb";
    FMOD::DSP* reverb = nullptr;
    // The reverb is found by its name and not by its position, so the test does not depend on the
    // order of the parent's inputs.
    for (int n = 0; n < inputs; n++)
    {
        FMOD::DSP* unit = nullptr;
        ASSERT_EQ(parent->getInput(n, &unit, nullptr), FMOD_OK);
        char name[32] = {};
        ASSERT_EQ(unit->getInfo(name, nullptr, nullptr, nullptr, nullptr), FMOD_OK);
        if (std::string(name) == "SFX Reverb")
            reverb = unit;
    }
    ASSERT_NE(reverb, nullptr);
    // The arguments are inputs, then outputs: only the reverb's outputs are cut. This comes before
    // addInput, since otherwise the reverb would feed both the parent and the target, and the
    // parent would still count two inputs.
    ASSERT_EQ(reverb->disconnectAll(false, true), FMOD_OK);
    ASSERT_EQ(target->addInput(reverb, nullptr), FMOD_OK);
    parent->getNumInputs(&inputs);
    EXPECT_EQ(inputs, 1);
    FMOD::DSP* out = nullptr;
    ASSERT_EQ(reverb->getOutput(0, &out, nullptr), FMOD_OK);
    EXPECT_EQ(out, target);
    // The moved graph still mixes.
    FMOD::Sound* dc = FloatSound(pull.system, std::vector<float>(512, 0.5f));
    FMOD::Channel* channel = Play(pull.system, dc);
    channel->setChannelGroup(fx);
    // The channel plays through the fx group, so the sample crosses the rearranged part of the
    // graph. The expected value is the plain centred level, so the move must not change the dry
    // signal.
    EXPECT_FLOAT_EQ(pull.Render(1)[0], 0.5f * kCentre);
    masterUnit->release();
    dc->release();
    fx->release();
}

TEST(FMODGraph, BuiltInTypesAreTheSixAndOthersAreUnsupported)
{
    PullSystem pull(128);
    const struct
    {
        FMOD_DSP_TYPE type;
        FMOD_RESULT result;
        int parameters;
    } cases[] = {{FMOD_DSP_TYPE_LOWPASS, FMOD_OK, 2},    {FMOD_DSP_TYPE_HIGHPASS, FMOD_OK, 2}, {FMOD_DSP_TYPE_ECHO, FMOD_OK, 5},
                 {FMOD_DSP_TYPE_DISTORTION, FMOD_OK, 1}, {FMOD_DSP_TYPE_CHORUS, FMOD_OK, 8},   {FMOD_DSP_TYPE_SFXREVERB, FMOD_OK, 14},
                 {1, FMOD_ERR_UNSUPPORTED, 0},           {9, FMOD_ERR_UNSUPPORTED, 0}};
    for (const auto& c : cases)
    {
        FMOD::DSP* dsp = nullptr;
        ASSERT_EQ(pull.system->createDSPByType(c.type, &dsp), c.result) << c.type;
        // The unsupported rows end here with the pointer still null, so nothing below touches a
        // unit that was never made.
        if (dsp == nullptr)
            continue;
        int n = 0;
        dsp->getNumParameters(&n);
        EXPECT_EQ(n, c.parameters) << c.type;
        // Valid indices run from 0 to n - 1, so n itself is the first one that must be refused.
        EXPECT_EQ(dsp->setParameter(n, 0.0f), FMOD_ERR_INVALID_PARAM) << "index past the last";
        dsp->release();
    }
}

TEST(FMODGraph, FiltersPassTheirBandAndStopTheOther)
{
    // A low-pass at 500 Hz keeps a 100 Hz tone and removes most of a 10 kHz
    // one; a high-pass at 5 kHz does the opposite.
    struct Case
    {
        FMOD_DSP_TYPE type;
        float cutoff;
        double period; // frames of the tone at 48 kHz
        bool passes;
    };
    // The periods are 48000 / 100 = 480 frames and 48000 / 10000 = 4.8 frames.
    const Case cases[] = {{FMOD_DSP_TYPE_LOWPASS, 500.0f, 480.0, true},
                          {FMOD_DSP_TYPE_LOWPASS, 500.0f, 4.8, false},
                          {FMOD_DSP_TYPE_HIGHPASS, 5000.0f, 4.8, true},
                          {FMOD_DSP_TYPE_HIGHPASS, 5000.0f, 480.0, false}};
    for (const Case& c : cases)
    {
        PullSystem pull(1024);
        FMOD::DSP* filter = nullptr;
        ASSERT_EQ(pull.system->createDSPByType(c.type, &filter), FMOD_OK);
        ASSERT_EQ(filter->setParameter(0, c.cutoff), FMOD_OK);
        FMOD::ChannelGroup* master = nullptr;
        pull.system->getMasterChannelGroup(&master);
        master->addDSP(filter, nullptr);
        // The second of sound holds a whole number of periods in both cases, 100 and 10000, so the
        // loop joins without a click that would add other frequencies.
        FMOD::Sound* tone = FloatSound(pull.system, Sine(48000, c.period, 0.5f), 1, 48000, FMOD_LOOP_NORMAL);
        Play(pull.system, tone);
        // These 4096 frames are thrown away, because the filter's response to the sudden start
        // would otherwise count towards the peak.
        pull.Render(4); // settle
        const std::vector<float> out = pull.Render(4);
        double peak = 0.0;
        // The step of 2 reads the left speaker only.
        for (size_t i = 0; i < out.size(); i += 2)
            peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
        // The tone's amplitude of 0.5 arrives at about 0.3536 unfiltered. A passed tone must stay
        // above 0.8 of that, about 0.283, and a stopped one below a tenth, about 0.035.
        const double input = 0.5 * kCentre;
        if (c.passes)
            EXPECT_GT(peak, 0.8 * input) << c.type << " at " << c.period;
        else
            EXPECT_LT(peak, 0.1 * input) << c.type << " at " << c.period;
        filter->release();
        tone->release();
    }
}

TEST(FMODRecordingFake, LogsEveryCallAndAnswersWithScriptedResults)
{
    PullSystem pull(1024, 32, 64, AudioKitLayer::Backend::Recording, false);
    FMOD::System* system = pull.system;
    // Whatever setting up the system logged is dropped here, so each step below finds only its own
    // entry.
    AudioKitLayer::TakeLog(system);
    // Each script is used up by one call, so the second setSoftwareFormat and the second init in
    // the table are answered normally. The scripts match by call name, so the order of these four
    // lines does not matter.
    AudioKitLayer::ScriptResult(system, "System::setSoftwareFormat", FMOD_ERR_INVALID_PARAM);
    AudioKitLayer::ScriptResult(system, "System::init", FMOD_ERR_OUTPUT_INIT);
    AudioKitLayer::ScriptResult(system, "System::setDriver", FMOD_ERR_OUTPUT_INIT);
    AudioKitLayer::ScriptResult(system, "System::setSpeakerMode", FMOD_ERR_INVALID_PARAM);
    // Starting from -1, the 0 checked at the end can only have been written by getNumDrivers.
    int drivers = -1;
    // The steps run in order on one system and build on each other: a refused format is set again,
    // and a failed init is tried again after a change of output. In the entries, pointers appear
    // as ptr or null and enum values as numbers.
    const struct
    {
        const char* entry;
        FMOD_RESULT expected;
        FMOD_RESULT (*call)(FMOD::System*, int*);
    } steps[] = {
        {"System::getNumDrivers(ptr)", FMOD_OK, [](FMOD::System* s, int* d) { return s->getNumDrivers(d); }},
        {"System::setDriver(0)", FMOD_ERR_OUTPUT_INIT, [](FMOD::System* s, int*) { return s->setDriver(0); }},
        {"System::setSpeakerMode(5)", FMOD_ERR_INVALID_PARAM, [](FMOD::System* s, int*) { return s->setSpeakerMode(FMOD_SPEAKERMODE_5POINT1); }},
        {"System::setSoftwareFormat(44100, 2, 0, 8, 1)", FMOD_ERR_INVALID_PARAM,
         [](FMOD::System* s, int*) { return s->setSoftwareFormat(44100, FMOD_SOUND_FORMAT_PCM16, 0, 8, FMOD_DSP_RESAMPLER_LINEAR); }},
        {"System::setSoftwareFormat(44100, 2, 0, 8, 1)", FMOD_OK,
         [](FMOD::System* s, int*) { return s->setSoftwareFormat(44100, FMOD_SOUND_FORMAT_PCM16, 0, 8, FMOD_DSP_RESAMPLER_LINEAR); }},
        {"System::init(512, 0, null)", FMOD_ERR_OUTPUT_INIT, [](FMOD::System* s, int*) { return s->init(512, 0, nullptr); }},
        {"System::setOutput(2)", FMOD_OK, [](FMOD::System* s, int*) { return s->setOutput(FMOD_OUTPUTTYPE_NOSOUND); }},
        {"System::init(512, 0, null)", FMOD_OK, [](FMOD::System* s, int*) { return s->init(512, 0, nullptr); }},
        {"System::createChannelGroup(\"FX_IgnoreVol\", ptr)", FMOD_OK,
         [](FMOD::System* s, int*) {
             FMOD::ChannelGroup* g = nullptr;
             return s->createChannelGroup("FX_IgnoreVol", &g);
         }},
    };
    for (const auto& step : steps)
    {
        EXPECT_EQ(step.call(system, &drivers), step.expected) << step.entry;
        const std::vector<std::string> log = AudioKitLayer::TakeLog(system);
        // Taking the log after every step makes this an exact count: a call that logs nothing, or
        // that logs calls it makes internally, fails here. It has to stop the test, since log[0]
        // is read next.
        ASSERT_EQ(log.size(), 1u) << step.entry;
        EXPECT_EQ(log[0], step.entry);
    }
    EXPECT_EQ(drivers, 0) << "the fake has no drivers";
    // The sample rate of the repeated call was kept; the system still plays by pull.
    int rate = 0;
    system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(AudioKitLayer::RenderBlocks(system, 1, nullptr), FMOD_OK);
}

TEST(FMODRecordingFake, RaisesTheDeviceListCallbackOnDemand)
{
    PullSystem pull(1024, 32, 64, AudioKitLayer::Backend::Recording);
    static int s_Raised;
    // The callback captures nothing and can only count in a static, which is reset for repeated
    // runs in one process.
    s_Raised = 0;
    pull.system->setCallback([](FMOD_SYSTEM*, FMOD_SYSTEM_CALLBACKTYPE type, void*, void*) -> FMOD_RESULT {
        // Other callback types may arrive during rendering and update, so only this one is
        // counted.
        if (type == FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
            s_Raised++;
        return FMOD_OK;
    });
    pull.Render(2);
    pull.system->update();
    EXPECT_EQ(s_Raised, 0) << "never by itself";
    EXPECT_EQ(AudioKitLayer::RaiseDeviceListChanged(pull.system), FMOD_OK);
    EXPECT_EQ(s_Raised, 1);
}

TEST(FMODErrors, SuccessAndUnknownCodesHaveTheirFixedTexts)
{
    EXPECT_STREQ(FMOD_ErrorString(FMOD_OK), "No errors.");
    EXPECT_STREQ(FMOD_ErrorString(12345), "Unknown error.");
    EXPECT_STREQ(FMOD_ErrorString(-1), "Unknown error.");
    EXPECT_STREQ(FMOD_ErrorString(96), "Unknown error.") << "the table ends at 95";
    std::set<std::string> seen;
    // A code missing from the table would return the unknown text, which has no blank at its end,
    // and so would fail the ending check.
    for (FMOD_RESULT r = 1; r <= 95; r++)
    {
        const std::string text = FMOD_ErrorString(r);
        // Two characters are cut from the end below. On a shorter text size() - 2 would wrap round
        // and substr would throw, so the loop stops here first.
        ASSERT_GE(text.size(), 3u) << r;
        EXPECT_EQ(text.substr(text.size() - 2), ". ") << r << ": one sentence, then the blank the log line carries";
        // insert reports false in second when the text is already in the set, which is how two
        // codes with the same text are caught.
        EXPECT_TRUE(seen.insert(text).second) << r << " shares its text";
    }
    EXPECT_STREQ(FMOD_ErrorString(FMOD_ERR_INVALID_HANDLE), "The object passed is no longer valid. ");
}

TEST(FMODGraph, EchoRepeatsOnItsDelayAndDistortionAtLevelZeroIsClean)
{
    PullSystem pull(1024);
    FMOD::DSP* echo = nullptr;
    ASSERT_EQ(pull.system->createDSPByType(FMOD_DSP_TYPE_ECHO, &echo), FMOD_OK);
    echo->setParameter(0, 10.0f); // 480 frames at 48 kHz
    // The repeats fall to half each time. The two levels set below are the dry and the wet mix,
    // both at 1, so the click itself and its first repeat come out equally loud.
    echo->setParameter(1, 0.5f);
    echo->setParameter(3, 1.0f);
    echo->setParameter(4, 1.0f);
    FMOD::ChannelGroup* master = nullptr;
    pull.system->getMasterChannelGroup(&master);
    master->addDSP(echo, nullptr);
    // A single sample of 1 makes every repeat one isolated sample that can be checked at its exact
    // frame.
    std::vector<float> click(1, 1.0f);
    FMOD::Sound* sound = FloatSound(pull.system, click);
    Play(pull.system, sound);
    // One block of 1024 frames is enough, since the second repeat falls at frame 960. The factor 2
    // in the indices below selects the left speaker.
    const std::vector<float> out = pull.Render(1);
    const float centre = static_cast<float>(std::cos(kPi / 4.0));
    EXPECT_FLOAT_EQ(out[0], centre);
    EXPECT_FLOAT_EQ(out[480 * 2], centre) << "the first repeat";
    EXPECT_FLOAT_EQ(out[960 * 2], 0.5f * centre) << "the second, decayed";
    EXPECT_EQ(out[100 * 2], 0.0f);
    float value = 0.0f;
    echo->getParameter(0, &value, nullptr, 0);
    EXPECT_EQ(value, 10.0f);
    // An oversized value is clamped rather than refused, so the test reads the parameter back.
    echo->setParameter(0, 1e9f);
    echo->getParameter(0, &value, nullptr, 0);
    EXPECT_EQ(value, 5000.0f) << "clamped to the unit's range";
    echo->release();
    sound->release();

    FMOD::DSP* distortion = nullptr;
    ASSERT_EQ(pull.system->createDSPByType(FMOD_DSP_TYPE_DISTORTION, &distortion), FMOD_OK);
    std::vector<float> in = {0.5f, -0.25f}, result(2);
    for (float level : {0.0f, 0.9f})
    {
        distortion->setParameter(0, level);
        // One stereo frame, straight through the unit without a mix, so no pan factor enters the
        // expected values.
        AudioKitLayer::ProcessUnit(distortion, in.data(), result.data(), 1, 2, 2);
        if (level == 0.0f)
            EXPECT_EQ(result, in);
        else
            EXPECT_GT(result[0], 0.9f) << "driven towards full scale";
    }
    distortion->release();
}

TEST(FMODGraph, TheSpectrumPeaksAtTheTonesBinInEveryWindow)
{
    PullSystem pull(1024);
    FMOD::ChannelGroup* master = nullptr;
    pull.system->getMasterChannelGroup(&master);
    // Bin k of 512 values covers k * 48000 / 1024 Hz: a tone of period 32 frames lands in bin 32.
    FMOD::Sound* tone = FloatSound(pull.system, Sine(48000, 32.0, 0.5f), 1, 48000, FMOD_LOOP_NORMAL);
    Play(pull.system, tone);
    pull.Render(2);
    // The tone fits exactly 32 times into 1024 frames, so it lies at the centre of its bin. A
    // window spreads energy evenly to both sides of that bin, so the highest value stays at 32 for
    // each shape.
    for (FMOD_DSP_FFT_WINDOW window : {FMOD_DSP_FFT_WINDOW_RECT, FMOD_DSP_FFT_WINDOW_TRIANGLE, FMOD_DSP_FFT_WINDOW_HAMMING,
                                       FMOD_DSP_FFT_WINDOW_HANNING, FMOD_DSP_FFT_WINDOW_BLACKMAN, FMOD_DSP_FFT_WINDOW_BLACKMANHARRIS})
    {
        std::vector<float> spectrum(512);
        ASSERT_EQ(master->getSpectrum(spectrum.data(), 512, 0, window), FMOD_OK) << window;
        const size_t peak = static_cast<size_t>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
        EXPECT_EQ(peak, 32u) << "window " << window;
    }
    std::vector<float> wave(256);
    ASSERT_EQ(master->getWaveData(wave.data(), 256, 1), FMOD_OK);
    const std::vector<float> last = pull.Render(1);
    std::vector<float> spectrum(100);
    EXPECT_EQ(master->getSpectrum(spectrum.data(), 100, 0, FMOD_DSP_FFT_WINDOW_RECT), FMOD_ERR_INVALID_PARAM) << "not a power of two";
    ASSERT_EQ(master->getWaveData(wave.data(), 256, 1), FMOD_OK);
    for (size_t i = 0; i < 256; i++)
        ASSERT_EQ(wave[i], last[(1024 - 256 + i) * 2 + 1]) << "the last frames of the right speaker, " << i;
    tone->release();
}

// A group keeps the last frames of its mix (16384 per speaker) only once
// something reads them: a mixer's many groups cost no history each, and the
// first read starts the group's history from the next block on.
TEST(FMODGraph, OnlyAGroupThatIsReadKeepsItsMixHistory)
{
    // Short blocks: the units' own block buffers of a group stay far below
    // one history.
    PullSystem pull(256);
    const int kGroups = 64;
    // With 4-byte floats this is 131072 bytes, so the first check allows an average growth of
    // 65536 bytes for each group.
    const unsigned int kHistoryBytes = 16384 * 2 * sizeof(float);
    FMOD::Sound* tone = FloatSound(pull.system, Sine(48000, 32.0, 0.5f), 1, 48000, FMOD_LOOP_NORMAL);
    unsigned int before = 0, after = 0;
    // The first reading comes after the tone is made, so the tone's own samples do not count as
    // growth caused by the groups.
    ASSERT_EQ(pull.system->getMemoryInfo(0xFFFFFFFFu, 0, &before, nullptr), FMOD_OK);
    std::vector<FMOD::ChannelGroup*> groups(kGroups);
    for (FMOD::ChannelGroup*& g : groups)
        ASSERT_EQ(pull.system->createChannelGroup("many", &g), FMOD_OK);
    FMOD::Channel* channel = Play(pull.system, tone);
    ASSERT_NE(channel, nullptr);
    // One group carries a signal, so later it can be seen to keep a mix.
    channel->setChannelGroup(groups[0]);
    pull.Render(2);
    ASSERT_EQ(pull.system->getMemoryInfo(0xFFFFFFFFu, 0, &after, nullptr), FMOD_OK);
    EXPECT_LT((after - before) / kGroups, kHistoryBytes / 2) << "no group's history was made by mixing";
    // With the baseline moved, the next comparison covers only what the read and one more block
    // added.
    before = after;

    // Filled with ones, so the zeros expected below show that the call wrote the buffer. This
    // first read also makes the group start its history.
    std::vector<float> wave(256, 1.0f);
    ASSERT_EQ(groups[0]->getWaveData(wave.data(), 256, 0), FMOD_OK);
    EXPECT_EQ(wave, std::vector<float>(256, 0.0f)) << "nothing kept before the first read";
    // One block is 256 frames, exactly the length read back, so the second read holds nothing but
    // audio mixed after the first.
    pull.Render(1);
    ASSERT_EQ(pull.system->getMemoryInfo(0xFFFFFFFFu, 0, &after, nullptr), FMOD_OK);
    // The growth must be at least one whole history. It may be more, since other allocations can
    // fall into the same span.
    EXPECT_GE(after, before + kHistoryBytes) << "the group that was read keeps one now";
    ASSERT_EQ(groups[0]->getWaveData(wave.data(), 256, 0), FMOD_OK);
    EXPECT_GT(*std::max_element(wave.begin(), wave.end()), 0.1f) << "the tone mixed since";
    tone->release();
    for (FMOD::ChannelGroup* g : groups)
        g->release();
}

TEST(FMODGraph, AReverbZoneAddsATailInsideItsRangeOnlyAtTheChannelsSendLevel)
{
    // The channel's Room (mB) is its send level into the reverb, 10^(Room / 2000).
    const struct
    {
        float listenerX;
        int channelRoom;
    } cases[] = {{0.0f, 0}, {50.0f, 0}, {0.0f, -10000}};
    // The energies outlive the loop because the last check compares two separate runs. Each run
    // has its own system, so no tail carries over from one to the next.
    double energies[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < 3; i++)
    {
        PullSystem pull(1024);
        FMOD::Reverb* zone = nullptr;
        ASSERT_EQ(pull.system->createReverb(&zone), FMOD_OK);
        FMOD_REVERB_PROPERTIES properties = {};
        properties.Room = 0;
        properties.Reverb = 0;
        properties.DecayTime = 2.0f;
        properties.DecayHFRatio = 1.0f;
        zone->setProperties(&properties);
        const FMOD_VECTOR at = {0, 0, 0};
        // The zone has full effect within 5 units of the origin and none beyond 20, so a listener
        // at 0 is inside and one at 50 outside.
        zone->set3DAttributes(&at, 5.0f, 20.0f);
        const auto& c = cases[i];
        const FMOD_VECTOR listener = {c.listenerX, 0, 0};
        pull.system->set3DListenerAttributes(0, &listener, nullptr, nullptr, nullptr);
        // FMOD applies changes of 3D position in update, so it runs before anything is played.
        pull.system->update();
        // The burst lasts 1024 frames, exactly the first block. The three blocks measured
        // afterwards therefore hold no dry signal, which is why the energy outside the zone can be
        // required to be exactly 0.
        FMOD::Sound* burst = FloatSound(pull.system, Sine(1024, 20.0));
        // Started paused, so the send level is in place before the first sample is mixed.
        FMOD::Channel* channel = Play(pull.system, burst, true);
        FMOD_REVERB_CHANNELPROPERTIES send = {0, 0, 0, nullptr};
        send.Room = c.channelRoom;
        ASSERT_EQ(channel->setReverbProperties(&send), FMOD_OK);
        channel->setPaused(false);
        pull.Render(1);
        const std::vector<float> after = pull.Render(3);
        double energy = 0.0;
        for (float v : after)
            energy += static_cast<double>(v) * v;
        energies[i] = energy;
        zone->release();
        burst->release();
    }
    // This lower bound also gives the ratio below a divisor well away from zero.
    EXPECT_GT(energies[0], 1e-3) << "inside the zone";
    EXPECT_EQ(energies[1], 0.0) << "outside the zone";
    // -10000 mB is an amplitude of 10^-5: the tail's energy falls by 10^-10.
    EXPECT_NEAR(energies[2] / energies[0], 1e-10, 1e-11);
}
