// The audio script API on the real runtime, driven from the C# of
// AudioScriptApiScripts.cs over the audio manager on our kit layer: the
// real mixer on the pull output (no thread; the clock moves by rendered
// blocks), or the recording fake where a kit call must fail with a chosen
// code. The manager's states are made as loading makes them: running,
// disabled by the project settings (no kit is ever made) and not started.
// Each suite covers one class's members: settings and listener, sources,
// clips, mixers, filters and zones.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <thread>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioChorusFilter.h"
#include "Runtime/Audio/AudioDistortionFilter.h"
#include "Runtime/Audio/AudioReverbFilter.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioHighPassFilter.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioMixerTestSupport.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioPullKitSupport.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Matched as exact text in two shapes: FromBindings looks for it after "[" and before " line
    // ", and the kit-failure test expects it in front of "(" at the start of the logged line.
    const char* const kBindingsFile = "artifacts/generated/common/modules/Audio/AudioBindings.gen";

    // Start turns a state into the three arguments of ProduceAudioManagerOnPullKit. Running and
    // Recording differ in the backend and leave a kit system to call; Disabled and NotStarted
    // leave GetFMODSystem() null, so Render must not be used in them.
    enum class KitState
    {
        Running,    // the real mixer on the pull output
        Recording,  // the recording fake on the pull output
        Disabled,   // the project disables audio: no kit
        NotStarted  // the manager has not started its kit
    };

    // Tests call script methods by name through CallString and compare the returned text. A raised
    // exception comes back as text too, as "Type: message", so one string comparison covers both a
    // value and a refusal.
    class AudioScriptApiTest : public ScriptObjectsTest
    {
    protected:
        AudioScriptApiTest() : ScriptObjectsTest("AudioScriptApiScripts") {}

        void SetUp() override
        {
            // The base fixture comes first, then the module, then the manager. Derived fixtures
            // call this SetUp before making sources, clips or mixers, so a running manager is
            // there when those are created.
            ScriptObjectsTest::SetUp();
            InitializeAudioModule();
            Start(KitState::Running);
        }
        void TearDown() override
        {
            // The base fixture is torn down while the manager still exists; the manager goes next
            // and the module last. A derived fixture with objects of its own must release them
            // before calling this, as the mixer fixture does.
            ScriptObjectsTest::TearDown();
            Stop();
            CleanupAudioModule();
        }

        // Replaces the manager by one in the given state.
        void Start(KitState state)
        {
            // Tests call Start again halfway through to change state, so the manager in use has to
            // go first. Pointers taken from the old manager or its kit system must not be kept
            // across this call.
            Stop();
            // Arguments in order: the backend, whether the project disables audio, and whether the
            // kit is started. NotStarted, for example, gives Real, false, false.
            audio = ProduceAudioManagerOnPullKit(state == KitState::Recording ? AudioKitLayer::Backend::Recording : AudioKitLayer::Backend::Real,
                                                 state == KitState::Disabled, state != KitState::NotStarted);
            // Checks both ways: a state that should run must have a system, and one that should
            // not must have none. A fatal failure here leaves Start but not the test body that
            // called it.
            ASSERT_EQ(audio->GetFMODSystem() != nullptr, state == KitState::Running || state == KitState::Recording);
        }
        void Stop()
        {
            // Makes Stop harmless when nothing is there: SetUp reaches it through Start before a
            // first manager has been made.
            if (audio == nullptr)
                return;
            DestroyAudioManagerOnPullKit(audio);
            // Cleared so that a second Stop, from Start or from TearDown, does not destroy the
            // same manager twice.
            audio = nullptr;
        }
        // Mixes the given number of blocks on the calling thread, which is what moves the clock on
        // this output. With a mix vector the samples come back interleaved, left then right for a
        // frame. Needs a state that has a kit system.
        void Render(unsigned blocks, std::vector<float>* mix = nullptr)
        {
            ASSERT_EQ(AudioKitLayer::RenderBlocks(audio->GetFMODSystem(), blocks, mix), FMOD_OK);
        }
        // Mono takes a value-type argument by address. The result points at the caller's variable,
        // so that variable must live until the call returns; this is why the tests keep arguments
        // in named locals instead of passing literals.
        static void* Int(int& value) { return &value; }
        // A script's log entry carries its managed stack after the text.
        static std::string FirstLine(const LoggedEntry& entry) { return entry.message.substr(0, entry.message.find('\n')); }
        static bool FromBindings(const LoggedEntry& entry)
        {
            // Searches the whole entry and not just FirstLine, since the location may stand after
            // the first line break.
            return entry.message.find(std::string("[") + kBindingsFile + " line ") != std::string::npos;
        }
        // Comparing the returned vector with an expected one checks the number, the order and the
        // text of the entries in one step; an empty vector stands for silence.
        static std::vector<std::string> Messages(const MonoTest::LogSink& sink)
        {
            std::vector<std::string> messages;
            for (const LoggedEntry& entry : sink.Entries())
                messages.push_back(FirstLine(entry));
            return messages;
        }

        // Owned by the fixture from Start to Stop and null outside that span. Tests read its
        // members directly to compare what a script sees with what the manager holds.
        AudioManager* audio = nullptr;
    };

}

TEST_F(AudioScriptApiTest, TheDeprecatedSettersWarnAndRestartWithOneFieldChanged)
{
    // The kit keeps 4 buffers of its own: 9 would show if it were passed on.
    int length = 1024, count = 9;
    // A sink is made just before the calls it watches, so that entries logged by the set-up do not
    // count among the ones expected.
    MonoTest::LogSink sink;
    const std::string running = CallString("SetDSPBufferSize", {Int(length), Int(count)});
    ASSERT_EQ(sink.Entries().size(), 1u) << sink.Text();
    EXPECT_EQ(FirstLine(sink.Entries()[0]),
              "SetDSPBufferSize is deprecated and has been replaced by audio project settings and the "
              "AudioSettings.GetConfiguration/AudioSettings.Reset API.");
    EXPECT_EQ(sink.Entries()[0].mode, kScriptingWarning);
    EXPECT_TRUE(FromBindings(sink.Entries()[0])) << sink.Text();
    EXPECT_EQ(audio->m_DSPBufferSize, 1024) << "the project setting the restart used";
    // The kit is asked directly, because the manager's setting alone would not show that the
    // restart reached it. Length 1024 arrives, while the count stays 4 and does not become 9.
    unsigned int kitLength = 0;
    int kitCount = 0;
    ASSERT_EQ(audio->GetFMODSystem()->getDSPBufferSize(&kitLength, &kitCount), FMOD_OK);
    EXPECT_EQ(kitLength, 1024u);
    EXPECT_EQ(kitCount, 4) << "the number of buffers is not the script's";
    // Keeps the text up to its second blank: the inner find gives the first blank and the outer
    // one starts just after it. A text "2 1024 x y" is cut to "2 1024", so the remaining fields do
    // not matter here.
    EXPECT_EQ(running.substr(0, running.find(' ', running.find(' ') + 1)), "2 1024") << running;
}

TEST_F(AudioScriptApiTest, GetConfigurationAfterResetReportsWhatTheKitChose)
{
    // Both values are reused below: rate stays 22050 throughout, and length becomes 3 for the
    // refused restart.
    int length = 4096, rate = 22050;
    EXPECT_EQ(CallString("Reset", {Int(length), Int(rate)}), "True 2 4096 22050 " + std::to_string(audio->m_ActiveRealVoiceCount) + " " +
                                                              std::to_string(audio->m_ActiveVirtualVoiceCount));
    // Read from the kit to show that the 22050 in the script's text is the running rate and not
    // just the request handed back.
    int kitRate = 0;
    audio->GetFMODSystem()->getSoftwareFormat(&kitRate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kitRate, 22050);
    {
        // A length the kit refuses: the restart fails, and says so.
        MonoTest::LogSink failing;
        length = 3;
        EXPECT_EQ(CallString("Reset", {Int(length), Int(rate)}), "False 0 0 0 0 0") << "nothing runs";
    }

    // A fresh manager without a kit. Since length is still 3 here, m_DSPBufferSize staying 0 shows
    // that the request was not stored, and the empty sink sets this case apart from one that logs.
    Start(KitState::NotStarted);
    MonoTest::LogSink sink;
    EXPECT_EQ(CallString("Reset", {Int(length), Int(rate)}), "False 0 0 0 0 0") << "no kit: false at once, all zero";
    EXPECT_EQ(audio->m_DSPBufferSize, 0) << "nothing changed";
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
}

TEST_F(AudioScriptApiTest, WithoutAKitTheReadsAnswerZeroAndOnlyDisabledAudioSaysSo)
{
    // The texts are listed in the order of the calls in the loop: sample rate, buffer size, output
    // data, spectrum data. The empty list for NotStarted demands silence, although the returned
    // values are the same in both states.
    const struct
    {
        KitState state;
        std::vector<std::string> texts;
    } cases[] = {
        {KitState::Disabled,
         {"Audio system is disabled, so AudioSettings.outputSampleRate cannot be queried. Please check the audio project settings.",
          "Audio system is disabled, so AudioSettings.GetDSPBufferSize cannot be called. Please check the audio project settings.",
          "Audio system is disabled, so AudioSettings.GetOutputData cannot be called. Please check the audio project settings.",
          "Audio system is disabled, so AudioSettings.GetSpectrumData cannot be called. Please check the audio project settings."}},
        {KitState::NotStarted, {}},
    };
    for (const auto& c : cases)
    {
        Start(c.state);
        // Made after Start, so messages from replacing the manager are not mixed with those of the
        // four reads.
        MonoTest::LogSink sink;
        EXPECT_EQ(CallString("OutputSampleRate", {}), "0");
        EXPECT_EQ(CallString("GetDSPBufferSize", {}), "-7 -9") << "the outs stay as passed";
        int length = 256, channel = 0;
        bool spectrum = false;
        EXPECT_EQ(CallString("OutputData", {Int(length), Int(channel), &spectrum}), "changed 0");
        // The flag sends the same script method to the spectrum binding, which has a message of
        // its own. That gives the fourth text for disabled audio.
        spectrum = true;
        EXPECT_EQ(CallString("OutputData", {Int(length), Int(channel), &spectrum}), "changed 0");
        EXPECT_EQ(Messages(sink), c.texts);
        for (const LoggedEntry& entry : sink.Entries())
            EXPECT_EQ(entry.mode, kError) << entry.message;
    }
}

TEST_F(AudioScriptApiTest, AChannelTheOutputLacksRaisesAndOneItHasFillsTheArray)
{
    Render(2);
    // The output has two channels, so 0 and 1 are valid. The rows take the nearest values outside,
    // -1 and 2, and the last valid one, 1, for both kinds of data.
    const struct
    {
        int channel;
        bool spectrum;
        const char* outcome;
    } cases[] = {
        {-1, false, "ArgumentException: AudioListener.GetOutputDataHelper failed; invalid channel"},
        {2, false, "ArgumentException: AudioListener.GetOutputDataHelper failed; invalid channel"},
        {1, false, "changed 256"},
        {-1, true, "ArgumentException: AudioListener.GetSpectrumDataHelper failed; invalid channel"},
        {2, true, "ArgumentException: AudioListener.GetSpectrumDataHelper failed; invalid channel"},
        {1, true, "changed 256"},
    };
    for (const auto& c : cases)
    {
        int length = 256, channel = c.channel;
        bool spectrum = c.spectrum;
        EXPECT_EQ(CallString("OutputData", {Int(length), Int(channel), &spectrum}), c.outcome) << c.channel << " " << c.spectrum;
    }
    // A length the kit refuses for a spectrum leaves the array, silently.
    MonoTest::LogSink sink;
    // FMOD computes a spectrum for power-of-two lengths. 256 above is one and 100 is not, so the
    // kit refuses; unlike a bad channel, this neither raises nor logs.
    int length = 100, channel = 0;
    bool spectrum = true;
    EXPECT_EQ(CallString("OutputData", {Int(length), Int(channel), &spectrum}), "changed 0");
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
}

TEST_F(AudioScriptApiTest, AKitFailureOfTheBufferQueryLogsTheTableTextWithTheExpression)
{
    // The real mixer cannot be told to fail with a given code. The recording backend can, through
    // ScriptResult.
    Start(KitState::Recording);
    // 36 has a text in the kit's error table and 200 lies outside it, so the pair covers a known
    // code and the fallback text.
    for (FMOD_RESULT code : {36, 200})
    {
        // The result is set for one kit method by its name and must be in place before the script
        // call that reaches that method.
        AudioKitLayer::ScriptResult(audio->GetFMODSystem(), "System::getDSPBufferSize", code);
        MonoTest::LogSink sink;
        CallString("GetDSPBufferSize", {});
        ASSERT_EQ(sink.Entries().size(), 1u) << sink.Text();
        const LoggedEntry& entry = sink.Entries()[0];
        const std::string line = FirstLine(entry);
        // The line has the form path(number) : text. Comparing from the first ")" leaves the line
        // number out, so the test holds when code moves within the bindings; the part before "("
        // is compared separately.
        EXPECT_EQ(line.substr(line.find(')')), std::string(") : Error executing system->getDSPBufferSize((unsigned int*)bufferLength, numBuffers) (") +
                                     FMOD_ErrorString(code) + ")");
        EXPECT_EQ(line.substr(0, line.find('(')), kBindingsFile) << "the binding's own file and line";
        EXPECT_EQ(entry.mode, kError);
        // The expected line above was built with FMOD_ErrorString itself, so it would agree with
        // whatever the table says. These literals pin the two texts, including the blank before
        // the closing bracket for code 36.
        if (code == 200)
            EXPECT_NE(entry.message.find("(Unknown error.)"), std::string::npos);
        else
            EXPECT_NE(entry.message.find("(The object passed is no longer valid. )"), std::string::npos) << "the blank is in the line";
    }
}

TEST_F(AudioScriptApiTest, TheListenersOutputDataIsTheLastBlockOfTheMix)
{
    std::vector<float> mix;
    Render(3, &mix);
    int length = 512, channel = 1;
    bool spectrum = false;
    ASSERT_EQ(CallString("OutputData", {Int(length), Int(channel), &spectrum}), "changed 512");
    // LastArray hands back the array that the latest OutputData call filled, so it has to be
    // fetched before the next such call. The 512 elements counted as changed all read 0, which
    // means the count is taken against a filling other than silence.
    MonoArray* silence = reinterpret_cast<MonoArray*>(ScriptApiTest::CallScript("AudioScriptApiScripts", "LastArray", {}));
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(mono_array_get(silence, float, i), 0.0f) << "silence: nothing plays";

    // A script sine (period 64 frames, amplitude 0.5) playing: the values are
    // the right channel of the last 512 frames the pull output rendered.
    AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(clip->GetInstanceID());
    // The script gives the clip its reader first and the sound is made after it, the same order
    // ScriptClip follows.
    ScriptApiTest::CallScript("AudioReaders", "Sine", {Wrap(clip)});
    ASSERT_TRUE(clip->CreateUserSound("Sine", 48000, 1, 48000, true));
    SoundChannel playing = clip->AllocateChannel(true, 0);
    ASSERT_TRUE(playing.IsValid());
    // The channel plays once its pause is lifted. No sample of the sine can be mixed before the
    // next Render, because this output has no thread of its own.
    playing->GetFMODChannel()->setPaused(false);
    // Emptied so that the frame count below covers the second render and not the silent first one.
    mix.clear();
    Render(3, &mix);
    MonoTest::LogSink sink;
    ASSERT_EQ(CallString("OutputData", {Int(length), Int(channel), &spectrum}), "changed 512");
    MonoArray* read = reinterpret_cast<MonoArray*>(ScriptApiTest::CallScript("AudioScriptApiScripts", "LastArray", {}));
    ASSERT_NE(read, nullptr);
    // Two samples make a frame. The check that follows must come before the loop, since frames -
    // 512 is unsigned and would wrap around for a shorter mix.
    const size_t frames = mix.size() / 2;
    ASSERT_GE(frames, 512u);
    // Two silent buffers would also be equal. The sine peaks at 0.5 * cos(pi/4), about 0.35, on
    // one side, so a sample above 0.1 proves that sound was compared.
    bool heard = false;
    for (int i = 0; i < 512; i++)
    {
        // Starts 512 frames before the end and takes the second sample of a frame, the right
        // channel. With 1536 frames, i = 0 reads element (1536 - 512) * 2 + 1 = 2049. The
        // comparison is exact because both sides are copies of the same mixed floats.
        const float expected = mix[(frames - 512 + size_t(i)) * 2 + 1];
        ASSERT_EQ(mono_array_get(read, float, i), expected) << "frame " << i;
        heard = heard || std::fabs(expected) > 0.1f;
    }
    EXPECT_TRUE(heard) << "the sine is in the mix";
    playing->Stop();
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
}

TEST_F(AudioScriptApiTest, TheListenersVolumeAndPauseAreTheManagers)
{
    MonoTest::LogSink sink;
    float volume = 0.25f;
    bool pause = true;
    EXPECT_EQ(CallString("ListenerVolumeAndPause", {&volume, &pause}), "0.25 True");
    EXPECT_TRUE(audio->GetListenerPause());
    // The second call passes the same volume and changes the pause alone, so both directions of
    // the switch are seen on the manager while the volume holds. 0.25 is exact in binary, which
    // makes the equality checks sound.
    pause = false;
    EXPECT_EQ(CallString("ListenerVolumeAndPause", {&volume, &pause}), "0.25 False");
    EXPECT_FALSE(audio->GetListenerPause());
    EXPECT_EQ(audio->GetVolume(), 0.25f);
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
}

TEST_F(AudioScriptApiTest, TheListenersVelocityModeIsItsStoredValueAndADestroyedOneRaises)
{
    AudioListener& listener = MakeWith<AudioListener>("AudioListener");
    // The wrapper is taken while the listener lives. It is the managed object and outlasts the
    // native one, which the last check relies on.
    void* wrapper = Wrap(&listener);
    int mode = 2;
    EXPECT_EQ(CallString("ListenerVelocityUpdateMode", {wrapper, &mode}), "2");
    EXPECT_EQ(listener.GetVelocityUpdateMode(), 2);
    mode = 0;
    EXPECT_EQ(CallString("ListenerVelocityUpdateMode", {wrapper, &mode}), "0") << "0: chosen again at the next update";
    // Destroying the game object takes its listener along. From here on the reference `listener`
    // must not be used; the wrapper still can be, and raises when it is unwrapped.
    DestroyObjectHighLevel(listener.GetGameObjectPtr(), true);
    EXPECT_EQ(CallString("ListenerVelocityUpdateMode", {wrapper, &mode}), "NullReferenceException: ");
}

TEST_F(AudioScriptApiTest, TheSettingsReadTheManagerAndTheClockAnswersOffTheMainThreadToo)
{
    // The clock stands still without rendering, so the check for a time above zero needs these
    // blocks.
    Render(4);
    const std::string settings = CallString("Settings", {});
    // The clock is the last field of the text. It is split off at the last blank and compared as a
    // number, the fields before it as text.
    EXPECT_EQ(settings.substr(0, settings.rfind(' ')),
              std::to_string(audio->m_DriverSpeakerMode) + " " + std::to_string(audio->m_DefaultSpeakerMode) + " False");
    // An exact comparison works because no block is mixed between the script's read and this one.
    EXPECT_EQ(std::stod(settings.substr(settings.rfind(' ') + 1)), audio->GetDSPTime());
    EXPECT_GT(audio->GetDSPTime(), 0.0) << "four blocks on the clock";
    int rate = 0;
    audio->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(CallString("OutputSampleRate", {}), std::to_string(rate));

    // A worker's read of the clock is the clock, and no refusal.
    std::string fromWorker;
    std::thread worker([&] {
        // A thread must be attached to the runtime before it runs managed code and detached before
        // it ends. The outcome travels back as a string, so the checks themselves stay on the main
        // thread.
        MonoThread* thread = mono_thread_attach(mono_get_root_domain());
        ScriptingExceptionPtr exception = nullptr;
        MonoObject* result = CallStaticMonoMethod(MonoTest::TestClass("AudioScriptApiScripts"), "DspTime", nullptr, &exception);
        fromWorker = exception != nullptr ? "raised" : MonoStringToCpp(reinterpret_cast<MonoString*>(result));
        mono_thread_detach(thread);
    });
    // fromWorker is written by the worker without a lock; reading it is correct only after the
    // join.
    worker.join();
    EXPECT_EQ(std::stod(fromWorker), audio->GetDSPTime()) << fromWorker;
}

namespace
{
    // A source on its own game object, playing nothing yet, with a script
    // clip (the sine of AudioReaders) as its clip.
    class AudioScriptApiSourceTest : public AudioScriptApiTest
    {
    protected:
        void SetUp() override
        {
            AudioScriptApiTest::SetUp();
            // The source is made first, then given its clip, and the wrapper is taken last. Tests
            // that destroy the source go on using this wrapper.
            source = &MakeWith<AudioSource>("AudioSource");
            clip = ScriptClip();
            source->SetAudioClip(clip);
            wrapper = Wrap(source);
        }
        // Makes a streamed mono clip of 48000 frames at 48000 Hz, one second long, with the sine
        // reader attached before the sound is created. EXPECT is used because a fatal gtest check
        // needs a function that returns void.
        AudioClip* ScriptClip()
        {
            AudioClip* made = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Objects.push_back(made->GetInstanceID());
            ScriptApiTest::CallScript("AudioReaders", "Sine", {Wrap(made)});
            EXPECT_TRUE(made->CreateUserSound("Sine", 48000, 1, 48000, true));
            return made;
        }
        // The name picks the play form in the script, and value is its single number: samples for
        // Play, seconds for PlayDelayed, a clock time for PlayScheduled. It is a double in each
        // case, as the script method takes its address.
        std::string Play(const char* how, double value)
        {
            return CallString("Play", {wrapper, String(how), &value});
        }
        // The source goes with its game object, so the member source dangles afterwards and must
        // not be read. The wrapper remains usable for showing what a script gets from a destroyed
        // source.
        void DestroySource() { DestroyObjectHighLevel(source->GetGameObjectPtr(), true); }

        AudioSource* source = nullptr;
        AudioClip* clip = nullptr;
        void* wrapper = nullptr;
    };
}

TEST_F(AudioScriptApiSourceTest, ThePlayFormsConvertTheirTimesAndOnlyTheSampleDelayWarns)
{
    // The requested time carries its kind in its sign: negative is a delay from now, positive a
    // time on the clock, zero at once. Play with 22050 samples gives -22050 / 44100 = -0.5, and
    // PlayDelayed with 1.5 gives -1.5. Negative inputs to PlayDelayed and PlayScheduled become 0,
    // so they cannot be mistaken for the other kind.
    const struct
    {
        const char* how;
        double value;
        double requested;
        bool warns;
    } cases[] = {
        {"Play", 0, 0.0, false},           {"Play", 44100, -1.0, true},       {"Play", 22050, -0.5, true},
        {"PlayDelayed", 1.5, -1.5, false}, {"PlayDelayed", -2, 0.0, false},   {"PlayScheduled", -5, 0.0, false},
        {"PlayScheduled", 3.25, 3.25, false},
    };
    // The sample delay counts at 44100 Hz whatever the output runs at.
    for (int rate : {48000, 22050})
    {
        // At an output rate of 22050 the two readings of the delay differ: 22050 samples would be
        // a whole second if counted at the output rate, but the expected value stays -0.5.
        int length = 1024, sampleRate = rate;
        ASSERT_EQ(CallString("Reset", {Int(length), Int(sampleRate)}).substr(0, 4), "True");
        for (const auto& c : cases)
        {
            MonoTest::LogSink sink;
            ASSERT_EQ(Play(c.how, c.value), "ok") << c.how << " " << c.value;
            EXPECT_EQ(source->GetRequestedScheduleTime(), c.requested) << c.how << " " << c.value << " at " << rate;
            EXPECT_TRUE(source->IsPlaying()) << c.how << " " << c.value;
            if (c.warns)
            {
                // Fatal on a mismatch, because the next lines index the first entry.
                ASSERT_EQ(Messages(sink), std::vector<std::string>{
                                              "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!"});
                EXPECT_EQ(sink.Entries()[0].mode, kScriptingWarning);
                EXPECT_EQ(sink.Entries()[0].instanceID, source->GetInstanceID()) << "the source is the context";
            }
            else
                EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
        }
    }
}

TEST_F(AudioScriptApiSourceTest, ANonFinitePitchIsRefusedBeforeTheSourceIsUnwrapped)
{
    float pitch = 1.5f;
    // A known finite pitch, so that a refused value can be told from a stored one: the source must
    // still read 1.5 afterwards.
    ASSERT_EQ(CallString("SetPitch", {wrapper, &pitch}), "ok");
    const struct
    {
        float value;
        const char* text;
    } cases[] = {
        {INFINITY, "Attempt to set pitch to infinite value from script ignored!"},
        {-INFINITY, "Attempt to set pitch to infinite value from script ignored!"},
        {NAN, "Attempt to set pitch to NaN value from script ignored!"},
    };
    // The live source comes first and the destroyed one second, since the destruction cannot be
    // undone. The same "ok" and the same message in the second pass show that the value is checked
    // before the source is looked up.
    for (bool destroyed : {false, true})
    {
        if (destroyed)
            DestroySource();
        for (const auto& c : cases)
        {
            MonoTest::LogSink sink;
            float value = c.value;
            EXPECT_EQ(CallString("SetPitch", {wrapper, &value}), "ok") << c.value << " destroyed " << destroyed;
            EXPECT_EQ(Messages(sink), std::vector<std::string>{c.text});
            // After DestroySource the pointer source dangles, so neither its pitch nor its id may
            // be read.
            if (!destroyed)
            {
                EXPECT_EQ(source->GetPitch(), 1.5f) << "kept";
                EXPECT_EQ(sink.Entries()[0].instanceID, source->GetInstanceID());
            }
        }
    }
    // The counterpart to the second pass: with 1.5 there is nothing to refuse, so the call goes on
    // to the destroyed source and raises.
    EXPECT_EQ(CallString("SetPitch", {wrapper, &pitch}), "NullReferenceException: ") << "a finite pitch unwraps";
}

TEST_F(AudioScriptApiSourceTest, CurvesNeedKeysBeforeTheirTypeAndEachReadIsANewCurve)
{
    // A null outcome marks a refused row. The row with type 9 and 0 keys is wrong in both ways and
    // reports the missing keys, which fixes the order of the two checks; type 7 with 2 keys gets
    // past the first and fails on the type.
    const struct
    {
        int type;
        int keys;
        const char* outcome;
        const char* text;
    } cases[] = {
        {0, 3, "3", nullptr},
        {1, 2, "2", nullptr},
        {2, 1, "1", nullptr},
        {3, 4, "4", nullptr},
        {9, 0, nullptr, "AudioSource.SetCustomCurve must be passed an AnimationCurve with at least 1 element."},
        {0, -1, nullptr, "AudioSource.SetCustomCurve must be passed an AnimationCurve with at least 1 element."},
        {7, 2, nullptr, "Unknown AudioSourceCurveType passed to AudioSource.SetCustomCurve."},
    };
    for (const auto& c : cases)
    {
        MonoTest::LogSink sink;
        int type = c.type, keys = c.keys;
        const std::string outcome = CallString("SetCustomCurve", {wrapper, Int(type), Int(keys)});
        if (c.outcome != nullptr)
        {
            EXPECT_EQ(outcome, c.outcome) << c.type;
            EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
            continue;
        }
        // A refused call answers with the key count of the rolloff curve. The first row gave type
        // 0 its 3 keys and no later accepted row touches type 0, so changing that row or its place
        // changes this number.
        EXPECT_EQ(outcome, "3") << c.type << ": the rolloff curve set first is kept";
        EXPECT_EQ(Messages(sink), std::vector<std::string>{c.text}) << c.type << " " << c.keys;
        EXPECT_EQ(sink.Entries()[0].instanceID, source->GetInstanceID());
        EXPECT_EQ(sink.Entries()[0].mode, kError);
    }
    int type = 0;
    EXPECT_EQ(CallString("GetCustomCurveTwice", {wrapper, Int(type)}), "new 3");
    // Types 0 to 3 were accepted above, so 4 is the first number past them. The script reads the
    // curve twice, hence the same message two times.
    type = 4;
    MonoTest::LogSink sink;
    EXPECT_EQ(CallString("GetCustomCurveTwice", {wrapper, Int(type)}), "null");
    EXPECT_EQ(Messages(sink), (std::vector<std::string>(2, "Unknown AudioSourceCurveType passed to AudioSource.GetCustomCurve.")));
}

TEST_F(AudioScriptApiSourceTest, RemovedPropertiesAndAOneShotWithoutAClipNeverUnwrapTheSource)
{
    // Destroyed before the first call, so anything that did unwrap the source would raise instead
    // of giving the expected answer.
    DestroySource();
    MonoTest::LogSink sink;
    EXPECT_EQ(CallString("RemovedProperties", {wrapper}), "0 0 0");
    const std::string minVolume = "minVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead.";
    const std::string maxVolume = "maxVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead.";
    const std::string rolloff = "rolloffFactor is not supported anymore. Use min-, maxDistance and rolloffMode instead.";
    // The three texts come twice in the same order, one round for each of the two accesses the
    // script makes to a property.
    EXPECT_EQ(Messages(sink), (std::vector<std::string>{minVolume, maxVolume, rolloff, minVolume, maxVolume, rolloff}));
    for (const LoggedEntry& entry : sink.Entries())
        EXPECT_EQ(entry.instanceID, 0) << "no context";
    EXPECT_EQ(Play("PlayOneShotNull", 1), "ok");
    // Confirms that the wrapper really has no source behind it; without this, the passing calls
    // above would prove little.
    EXPECT_EQ(Play("Play", 0), "NullReferenceException: ");
}

TEST_F(AudioScriptApiSourceTest, ThePropertiesForwardToTheSourceAndTheClipClears)
{
    // The number is passed as a float for each property and the script converts it to the
    // property's type, so 1 reads back as "True" for a switch and 17 as an integer. The fractions
    // are exact in binary and print without a rounding tail.
    const struct
    {
        const char* property;
        float value;
        const char* read;
    } cases[] = {
        {"volume", 0.25f, "0.25"},       {"loop", 1, "True"},           {"ignoreListenerVolume", 1, "True"},
        {"playOnAwake", 0, "False"},     {"ignoreListenerPause", 1, "True"}, {"velocityUpdateMode", 1, "1"},
        {"panStereo", -0.5f, "-0.5"},    {"spatialBlend", 0.75f, "0.75"}, {"spatialize", 1, "True"},
        {"reverbZoneMix", 0.5f, "0.5"},  {"bypassEffects", 1, "True"},  {"bypassListenerEffects", 1, "True"},
        {"bypassReverbZones", 1, "True"}, {"dopplerLevel", 2, "2"},     {"spread", 90, "90"},
        {"priority", 17, "17"},          {"mute", 1, "True"},           {"minDistance", 3, "3"},
        {"maxDistance", 40, "40"},       {"rolloffMode", 1, "1"},       {"pitch", 0.5f, "0.5"},
        {"timeSamples", 1234, "1234"},
    };
    for (const auto& c : cases)
    {
        float value = c.value;
        EXPECT_EQ(CallString("SetAndRead", {wrapper, String(c.property), &value}), c.read) << c.property;
    }
    // These reads go to the native source and show that the values arrived there. timeSamples is
    // the last row, so no later setter can have moved the position.
    EXPECT_EQ(source->GetVolume(), 0.25f);
    EXPECT_EQ(source->GetPriority(), 17);
    EXPECT_EQ(source->GetSamplePosition(), 1234u);
    int length = 256;
    MonoTest::LogSink sink;
    EXPECT_EQ(CallString("SourceOutput", {wrapper, Int(length)}), "zeros 256") << "never played: zeros";
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
    EXPECT_EQ(CallString("ClearClip", {wrapper}), "null");
    EXPECT_EQ(source->GetAudioClip(), nullptr);
}

TEST_F(AudioScriptApiSourceTest, TheSamplePositionFromAWorkerFindsTheSourceOrNothing)
{
    int value = 777;
    // One worker call at a time, on a thread attached to the runtime.
    auto fromWorker = [&](int position) {
        std::string outcome;
        std::thread worker([&] {
            MonoThread* thread = mono_thread_attach(mono_get_root_domain());
            // An object argument is passed as the pointer itself and a value type by its address.
            // position belongs to the outer lambda's frame, which stays alive until the join.
            void* args[] = {wrapper, &position};
            ScriptingExceptionPtr exception = nullptr;
            MonoObject* result = CallStaticMonoMethod(MonoTest::TestClass("AudioScriptApiScripts"), "TimeSamples", args, &exception);
            outcome = exception != nullptr ? "raised" : MonoStringToCpp(reinterpret_cast<MonoString*>(result));
            mono_thread_detach(thread);
        });
        worker.join();
        return outcome;
    };
    EXPECT_EQ(fromWorker(value), "777") << "no main-thread refusal";
    // The script's answer alone could come from the managed side; this shows that the worker's
    // write reached the native source.
    EXPECT_EQ(source->GetSamplePosition(), 777u);
    // Done between two worker calls, with no thread running, so the lookup on the worker meets a
    // source that is gone and not one that is going.
    DestroySource();
    EXPECT_EQ(fromWorker(value), "0") << "gone: nothing written, 0 read, nothing raised";
    EXPECT_EQ(CallString("TimeSamples", {wrapper, &value}), "NullReferenceException: ") << "the main thread unwraps as ever";
}

namespace
{
    class AudioScriptApiClipTest : public AudioScriptApiTest
    {
    protected:
        // A clip of the kit's own: 1 s at 48000 Hz with the channel count.
        AudioClip* SampleClipOf(int channels)
        {
            AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            m_Objects.push_back(clip->GetInstanceID());
            // Not streamed, unlike the sine clips. The data tests write samples into this sound
            // and read them back.
            EXPECT_TRUE(clip->CreateUserSound("Pad", 48000, static_cast<int16_t>(channels), 48000, false));
            return clip;
        }
        // The script fills the array with steps of an eighth, starting at 0.125, as the stereo
        // test reads back. The offset counts frames, the length single values.
        std::string SetData(AudioClip* clip, int length, int offset)
        {
            return CallString("SetData", {Wrap(clip), Int(length), Int(offset)});
        }
        // The answer is the call's result followed by the array's elements, so values left
        // unfilled are visible as 0.
        std::string GetData(AudioClip* clip, int length, int offset)
        {
            return CallString("GetData", {Wrap(clip), Int(length), Int(offset)});
        }
    };
}

TEST_F(AudioScriptApiClipTest, SetDataRefusesOffsetsOutsideTheClipAndAnEmptyArray)
{
    AudioClip* clip = SampleClipOf(1);
    // The clip has 48000 frames, so offsets 0 to 47999 are valid: 48000 is the first one past the
    // end and 47999 the last accepted. Lengths 0 and -1 use a valid offset, so it is the data that
    // is refused.
    const struct
    {
        int length, offset;
        const char* outcome;
    } cases[] = {
        {4, 48000, "ArgumentException: AudioClip.SetData failed; invalid offsetSamples"},
        {4, -1, "ArgumentException: AudioClip.SetData failed; invalid offsetSamples"},
        {0, 0, "ArgumentException: AudioClip.SetData failed; invalid data"},
        {-1, 0, "ArgumentException: AudioClip.SetData failed; invalid data"},
        {1, 47999, "True"}, // the last frame (a longer write there goes on at frame 0)
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetData(clip, c.length, c.offset), c.outcome) << c.length << " at " << c.offset;
    EXPECT_EQ(GetData(clip, 2, 0), "True 0 0") << "the refused writes left the start alone";
}

TEST_F(AudioScriptApiClipTest, AStereoClipTakesWholeFramesOnly)
{
    AudioClip* clip = SampleClipOf(2);
    // Five values on two channels make 5 / 2 = 2 whole frames, and the odd value is dropped. The
    // call still succeeds.
    ASSERT_EQ(SetData(clip, 5, 10), "True");
    // Frames 10 and 11 hold the first four values; the fifth is not written.
    EXPECT_EQ(GetData(clip, 6, 10), "True 0.125 0.25 0.375 0.5 0 0");
    EXPECT_EQ(GetData(clip, 5, 10), "True 0.125 0.25 0.375 0.5 0") << "a partial frame is not read either";
}

TEST_F(AudioScriptApiClipTest, ReadingAClipWithoutPermissionRaisesBeforeAnythingElse)
{
    // This clip has a sound, so the exception can come from the missing permission and not from
    // missing data.
    AudioClip* clip = SampleClipOf(1);
    clip->SetReadAllowed(false);
    EXPECT_EQ(GetData(clip, 4, 0), "SecurityException: No read access to the audioclip data: Pad");
    // No CreateUserSound follows, so this clip has no data. Without permission it raises; once
    // permission is given below, the same call returns False and logs. The permission is therefore
    // tested before the data.
    AudioClip* empty = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(empty->GetInstanceID());
    empty->SetName("Blank");
    empty->SetReadAllowed(false);
    MonoTest::LogSink sink;
    EXPECT_EQ(GetData(empty, 4, 0), "SecurityException: No read access to the audioclip data: Blank") << "even with no channels";
    EXPECT_TRUE(sink.Entries().empty()) << sink.Text();
    empty->SetReadAllowed(true);
    EXPECT_EQ(GetData(empty, 4, 0), "False 0 0 0 0");
    EXPECT_EQ(Messages(sink), std::vector<std::string>{"AudioClip.GetData failed; AudioClip Blank contains no data"});
    // Taken before the clip is destroyed, because a wrapper needs a live object. The managed side
    // then stands alone and raises when it is unwrapped.
    void* wrapper = Wrap(clip);
    DestroySingleObject(clip);
    int length = 4, offset = 0;
    EXPECT_EQ(CallString("GetData", {wrapper, Int(length), Int(offset)}), "NullReferenceException: ");
}

TEST_F(AudioScriptApiClipTest, AConstructedClipHasNoDataUntilItsSoundIsMade)
{
    MonoTest::LogSink sink;
    EXPECT_EQ(CallString("Constructed", {}), "0 0 0 True False False");
    ASSERT_EQ(sink.Entries().size(), 2u) << sink.Text();
    // Searched for in part, since the message goes on after these words. The order of the entries
    // shows that the script reads before it writes.
    EXPECT_NE(FirstLine(sink.Entries()[0]).find("AudioClip.GetData failed; AudioClip"), std::string::npos);
    EXPECT_NE(FirstLine(sink.Entries()[1]).find("AudioClip.SetData failed; AudioClip"), std::string::npos);
    for (const LoggedEntry& entry : sink.Entries())
        EXPECT_NE(entry.instanceID, 0) << "the clip is the context";
}

TEST_F(AudioScriptApiClipTest, LoadStatesOfAScriptClipAndOfAStoredOneOpeningInTheBackground)
{
    int period = 64;
    bool stream = false;
    MonoObject* made = Call("CreateSine", {Int(period), &stream});
    ASSERT_NE(made, nullptr);
    // The way from a script object to its native clip: the wrapper's instance id, then the object
    // with that id, then a checked cast that gives null for another type.
    AudioClip* clip = dynamic_pptr_cast<AudioClip*>(Object::IDToPointer(Scripting::GetInstanceIDFor(made)));
    ASSERT_NE(clip, nullptr);
    m_Objects.push_back(clip->GetInstanceID());
    EXPECT_EQ(CallString("Describe", {made}), "Tone 1 48000 48000 1 True 0 False");
    EXPECT_EQ(CallString("LoadState", {made}), "2") << "a ready script clip";

    // Bytes that are no sound, where a stored clip says its sound is.
    AudioClipTesting::ResourceFolder folder;
    // Append returns where the bytes begin in the file. The clip is given that offset and the size
    // 100, so it looks in exactly this range and finds nothing the kit can open.
    const uint64_t offset = folder.Append(std::vector<uint8_t>(100, 0x55));
    AudioClip* failed = AudioClipTesting::NewClip(folder.FileName(), offset, 100);
    m_Objects.push_back(failed->GetInstanceID());
    // Opened in the background: loading until the kit's open is done.
    failed->m_LoadInBackground = true;
    MonoTest::LogSink sink;
    // The background flag has to be set before this call, which starts the load. The state read
    // next is still loading.
    failed->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(CallString("LoadState", {Wrap(failed)}), "1") << "still opening";
    // Nothing runs the engine's frame in this test, so the loop updates the sound manager itself.
    // Both loading stages have to end, as a sound may still be opening its subsound. Waiting also
    // keeps the folder in place until the open is over, because it goes at the end of the test.
    ASSERT_TRUE(WaitUntil([&] {
        GetSoundManagerPtr()->Update();
        return failed->GetLoadState() != SoundHandle::kLoading && failed->GetLoadState() != SoundHandle::kLoadingSubsound;
    }));
    // The engine lets a sound that failed to open go: no sound, state 0.
    EXPECT_EQ(failed->GetLoadState(), SoundHandle::kUnloaded);
    EXPECT_EQ(CallString("LoadState", {Wrap(failed)}), "0");
}

TEST_F(AudioScriptApiClipTest, AScriptClipsSineIsWhatThePullOutputPlays)
{
    // The clip a script makes with AudioClip.Create, through the whole
    // path: the reader fills the sound, the mixer plays it.
    int period = 48;
    bool stream = true;
    MonoObject* made = Call("CreateSine", {Int(period), &stream});
    AudioClip* clip = dynamic_pptr_cast<AudioClip*>(Object::IDToPointer(Scripting::GetInstanceIDFor(made)));
    ASSERT_NE(clip, nullptr);
    m_Objects.push_back(clip->GetInstanceID());
    // The channel is made on the native side, but the samples come from the managed reader that
    // CreateSine attached to the clip.
    SoundChannel channel = clip->AllocateChannel(true, 0);
    ASSERT_TRUE(channel.IsValid());
    channel->GetFMODChannel()->setPaused(false);
    std::vector<float> mix;
    Render(4, &mix);
    // The loop reads up to element 4095, that is 2048 frames of two samples. A shorter mix has to
    // stop the test here.
    ASSERT_GE(mix.size(), 2u * 2048u);
    // A mono sound in the middle: cos(pi/4) on each side, by the kit's pan law.
    const double side = std::cos(M_PI / 4.0);
    for (size_t f = 0; f < 2048; f++)
    {
        // Frame 0 of the mix must be the sine's first sample, so a late start or a lost block
        // shows as a phase error. For period 48, frame 12 is a quarter turn: 0.5 * 1 * 0.7071,
        // about 0.354 on both sides.
        const double expected = 0.5 * std::sin(2.0 * M_PI * static_cast<double>(f) / period) * side;
        ASSERT_NEAR(mix[f * 2], expected, 1e-5) << "frame " << f;
        ASSERT_NEAR(mix[f * 2 + 1], expected, 1e-5) << "frame " << f;
    }
    channel->Stop();
}

namespace
{
    // Two Master/Music mixers, each with the snapshots "Snapshot" and "Quiet".
    class AudioScriptApiMixerTest : public AudioScriptApiTest
    {
    protected:
        void SetUp() override
        {
            AudioScriptApiTest::SetUp();
            // The two mixers have the same group and snapshot names, and "Quiet" has the same id
            // in both. A snapshot of the other mixer can therefore not be told apart by name or
            // id, but by the mixer it belongs to.
            for (const char* name : {"Main", "Other"})
            {
                MixerConstantDescription d = MakeMasterMusicMixerDescription(-6.0f);
                // Added after the snapshot the description already has, so snapshots[1] is "Quiet"
                // in both mixers.
                d.AddSnapshot("Quiet", KorviGUID(0x35, 0, 0, 0));
                mixers.push_back(MixerAssets::Make(d, name, true));
            }
        }
        void TearDown() override
        {
            // The assets go while the audio manager still runs. A test that destroys a mixer or
            // snapshot itself must first take it out of its MixerAssets or set it to null before
            // this loop, or it would be destroyed twice.
            for (MixerAssets& assets : mixers)
                assets.Destroy();
            AudioScriptApiTest::TearDown();
        }
        // A managed snapshot array, null where the element is null.
        MonoArray* Snapshots(const std::vector<AudioMixerSnapshot*>& snapshots) const
        {
            // The element class is read from the wrapper of a live snapshot, so mixers[0] must
            // still have its first one. The array is then of the snapshot type that the script
            // method takes.
            MonoClass* klass = mono_object_get_class(reinterpret_cast<MonoObject*>(Wrap(mixers[0].snapshots[0])));
            MonoArray* array = mono_array_new(mono_domain_get(), klass, snapshots.size());
            // mono_array_setref stores the reference through the collector's write barrier, which
            // a plain store into the array would leave out.
            for (size_t i = 0; i < snapshots.size(); i++)
                mono_array_setref(array, i, reinterpret_cast<MonoObject*>(Wrap(snapshots[i])));
            return array;
        }
        std::string Transition(std::vector<AudioMixerSnapshot*> snapshots, int weights, bool nullArray = false)
        {
            // The weights are given by their count alone, apart from the number of snapshots, so
            // the two can be made to differ. With nullArray no managed array is built and the
            // script receives null.
            return CallString("TransitionToSnapshots", {Wrap(mixers[0].mixer), nullArray ? nullptr : Snapshots(snapshots), Int(weights)});
        }

        // Index 0 is "Main" and index 1 is "Other".
        std::vector<MixerAssets> mixers;
    };
}

TEST_F(AudioScriptApiMixerTest, TransitionToSnapshotsChecksEachSnapshotThenTheWeights)
{
    AudioMixerSnapshot* own = mixers[0].snapshots[1];
    AudioMixerSnapshot* foreign = mixers[1].snapshots[1];
    // Most rows hold two mistakes so that the order of the checks shows. A null snapshot is
    // reported although 3 weights do not fit 2 snapshots. A foreign snapshot before a null one is
    // reported as foreign, so the elements are judged in turn. The counts are compared once the
    // snapshots have passed.
    const struct
    {
        std::vector<AudioMixerSnapshot*> snapshots;
        int weights;
        const char* outcome;
    } cases[] = {
        {{own, nullptr}, 3, "ArgumentException: null Snapshot passed to AudioMixer.TransitionToSnapshots of AudioMixer 'Main'"},
        {{foreign, nullptr}, 1,
         "ArgumentException: Snapshot 'Quiet' passed to AudioMixer.TransitionToSnapshots is not a snapshot from AudioMixer 'Main'"},
        {{own, own}, 3, "ArgumentException: Number of items in name and weight lists don't match!"},
        {{own}, -1, "ArgumentException: Number of items in name and weight lists don't match!"},
        {{own, mixers[0].snapshots[0]}, 2, "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Transition(c.snapshots, c.weights), c.outcome) << c.snapshots.size() << " " << c.weights;
    // No snapshots and no weights pass the checks and reach the mixer.
    MonoTest::LogSink sink;
    EXPECT_EQ(Transition({}, 0, true), "ok");
    // A destroyed snapshot reads as none.
    AudioMixerSnapshot* gone = mixers[1].snapshots[0];
    // The array is filled while the snapshot lives, so its element is a real wrapper and not null.
    // Once the native snapshot is destroyed, the call reports it just as it reports a null
    // element.
    MonoArray* array = Snapshots({gone});
    // Taken out of the assets so that TearDown does not destroy it again. "Quiet" moves to index 0
    // of this mixer for the rest of the test.
    mixers[1].snapshots.erase(mixers[1].snapshots.begin());
    DestroySingleObject(gone);
    int one = 1;
    EXPECT_EQ(CallString("TransitionToSnapshots", {Wrap(mixers[0].mixer), array, Int(one)}),
              "ArgumentException: null Snapshot passed to AudioMixer.TransitionToSnapshots of AudioMixer 'Main'");
}

TEST_F(AudioScriptApiMixerTest, LookupsFindGroupsByPathAndSnapshotsByExactName)
{
    void* mixer = Wrap(mixers[0].mixer);
    EXPECT_EQ(CallString("FindMatchingGroups", {mixer, String("Music")}), "1 Music@Main");
    // The answer is the count followed by name@mixer for the groups found. "Master" matches the
    // master itself and also Music, whose path runs through the master, so two groups come back.
    EXPECT_EQ(CallString("FindMatchingGroups", {mixer, String("Master")}), "2 Master@Main Music@Main") << "the tree from the master";
    EXPECT_EQ(CallString("FindMatchingGroups", {mixer, String("Drums")}), "0") << "an empty array, not null";
    EXPECT_EQ(CallString("FindSnapshot", {mixer, String("Quiet")}), "Quiet@Main");
    EXPECT_EQ(CallString("FindSnapshot", {mixer, String("quiet")}), "null") << "case counts";
    // The same name asked of the other mixer gives that mixer's own snapshot.
    EXPECT_EQ(CallString("FindSnapshot", {Wrap(mixers[1].mixer), String("Quiet")}), "Quiet@Other");
}

TEST_F(AudioScriptApiMixerTest, TheUpdateModeIsStoredAndTheOutputClearsWithNull)
{
    void* mixer = Wrap(mixers[0].mixer);
    int mode = 5;
    EXPECT_EQ(CallString("UpdateModeAndOutput", {mixer, Int(mode), Wrap(mixers[1].groups[1])}), "5 Music");
    EXPECT_EQ(mixers[0].mixer->GetUpdateMode(), 5);
    mode = 0;
    // Also clears the way for the loop below: if Main still fed Other, it would be the next call
    // that closes the circle.
    EXPECT_EQ(CallString("UpdateModeAndOutput", {mixer, Int(mode), nullptr}), "0 null");
    MonoTest::LogSink sink;
    // Other now feeds Main's Music group. Sending Main into Other's group afterwards would lead
    // the signal back to its start, so that call logs and Main's output stays null.
    EXPECT_EQ(CallString("UpdateModeAndOutput", {Wrap(mixers[1].mixer), Int(mode), Wrap(mixers[0].groups[1])}), "0 Music");
    EXPECT_EQ(CallString("UpdateModeAndOutput", {mixer, Int(mode), Wrap(mixers[1].groups[1])}), "0 null") << "a loop is refused";
    EXPECT_EQ(Messages(sink), std::vector<std::string>{"Cannot set Output Mixer for AudioMixer: Main, creates curcular routing."});
}

TEST_F(AudioScriptApiMixerTest, AnUnknownParameterIsFalseAndASnapshotMovesItsOwnMixer)
{
    MonoTest::LogSink sink;
    float value = -3.0f;
    EXPECT_EQ(CallString("Floats", {Wrap(mixers[0].mixer), String("Nothing"), &value}), "False False 0 False");
    ASSERT_FALSE(sink.Entries().empty());
    // The first entry alone is compared, as the script makes several calls with the same unknown
    // name.
    EXPECT_EQ(FirstLine(sink.Entries()[0]), "Exposed name does not exist: Nothing");
    EXPECT_EQ(CallString("TransitionTo", {Wrap(mixers[1].snapshots[1])}), "ok");
    // A snapshot whose mixer is gone moves nothing and raises nothing.
    AudioMixerSnapshot* orphan = mixers[1].snapshots[1];
    DestroySingleObject(mixers[1].mixer);
    // TearDown destroys what the assets still point to, so the pointer is cleared once the mixer
    // is gone. The snapshot stays in the list and is released there.
    mixers[1].mixer = nullptr;
    EXPECT_EQ(CallString("TransitionTo", {Wrap(orphan)}), "ok");
}

namespace
{
    class AudioScriptApiFilterTest : public AudioScriptApiTest
    {
    protected:
        // A filter needs a source (or a listener) on its game object.
        template<class T>
        T& FilterOn(const char* component)
        {
            // The class name also serves as the game object's name. It must name the class T:
            // QueryComponent would find nothing for another type, and its result is dereferenced
            // here.
            GameObject& gameObject = CreateGameObject(component, "Transform", "AudioSource", component, nullptr);
            // The newest object is at the end of the list, which the tests rely on when they
            // destroy a filter and then call pop_back.
            m_Objects.push_back(gameObject.GetInstanceID());
            return *gameObject.QueryComponent<T>();
        }
        // Sets the property and returns what the script then reads, so a clamped value shows up as
        // a difference between input and answer.
        std::string Zone(AudioReverbZone& zone, const char* property, float value)
        {
            return CallString("Zone", {Wrap(&zone), String(property), &value});
        }
        std::string Filter(Object& filter, const char* property, float value)
        {
            return CallString("Filter", {Wrap(&filter), String(property), &value});
        }
        static FMOD_REVERB_PROPERTIES KitProperties(AudioReverbZone& zone)
        {
            // Zeroed first, so a caller gets defined values when the zone has no reverb or the
            // kit's call fails. The checks are non-fatal because the function returns a value.
            FMOD_REVERB_PROPERTIES properties = {};
            EXPECT_NE(zone.GetFMODReverb(), nullptr);
            if (zone.GetFMODReverb() != nullptr)
                EXPECT_EQ(zone.GetFMODReverb()->getProperties(&properties), FMOD_OK);
            return properties;
        }
    };
}

TEST_F(AudioScriptApiFilterTest, AZoneClampsWhatItIsGiven)
{
    AudioReverbZone& zone = MakeWith<AudioReverbZone>("AudioReverbZone");
    ASSERT_EQ(Zone(zone, "reverbPreset", 27), "27") << "the zone's own values";
    // Limits are tested from outside, for example room 500 becomes 0 and -20000 becomes -10000.
    // The distance rows depend on their order: minDistance is left at 10, so maxDistance 1 is
    // raised to 10, while 40 is kept.
    const struct
    {
        const char* property;
        float value;
        const char* read;
    } cases[] = {
        {"room", 500, "0"},           {"room", -20000, "-10000"},    {"roomHF", -50, "-50"},         {"roomLF", 1, "0"},
        {"decayTime", 0, "0.1"},      {"decayTime", 30, "20"},       {"decayHFRatio", 5, "2"},       {"reflections", 5000, "1000"},
        {"reflectionsDelay", 1, "0.3"}, {"reverb", 3000, "2000"},    {"reverbDelay", -1, "0"},       {"HFReference", 50000, "20000"},
        {"LFReference", 5, "20"},     {"roomRolloffFactor", 11, "10"}, {"diffusion", 150, "100"},   {"density", -4, "0"},
        {"minDistance", -3, "0"},     {"minDistance", 10, "10"},     {"maxDistance", 1, "10"},       {"maxDistance", 40, "40"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Zone(zone, c.property, c.value), c.read) << c.property << " " << c.value;
}

TEST_F(AudioScriptApiFilterTest, APresetHidesTheZonesOwnValuesFromTheKitUntilTheUserPreset)
{
    AudioReverbZone& zone = MakeWith<AudioReverbZone>("AudioReverbZone");
    ASSERT_EQ(Zone(zone, "roomRolloffFactor", 4), "4");
    ASSERT_EQ(Zone(zone, "reverbPreset", 5), "5");
    // Changing to preset 5 cleared the factor set at the start, so it is set again; otherwise the
    // zero after preset 6 would prove nothing.
    EXPECT_EQ(Zone(zone, "roomRolloffFactor", 4), "4");
    ASSERT_EQ(Zone(zone, "reverbPreset", 6), "6");
    EXPECT_EQ(zone.GetRoomRolloffFactor(), 0.0f) << "a preset change zeroes the rolloff factor";
    ASSERT_EQ(Zone(zone, "roomRolloffFactor", 4), "4");
    ASSERT_EQ(Zone(zone, "reverbPreset", 6), "6");
    EXPECT_EQ(zone.GetRoomRolloffFactor(), 4.0f) << "the same preset again changes nothing";

    // Under a preset the zone still stores and reads back its own room, while the kit keeps the
    // preset's. The two are compared separately for that reason.
    ASSERT_EQ(Zone(zone, "room", -1234), "-1234");
    EXPECT_NE(KitProperties(zone).Room, -1234) << "preset 6's room reaches the kit, not the zone's";
    ASSERT_EQ(Zone(zone, "reverbPreset", 27), "27");
    ASSERT_EQ(Zone(zone, "room", -1234), "-1234");
    EXPECT_EQ(KitProperties(zone).Room, -1234) << "the user preset hands the zone's own values over";
    // A preset outside the table is the zone's own values too, never a row
    // before or past the table.
    for (float preset : {-5.0f, 400.0f})
    {
        ASSERT_EQ(Zone(zone, "room", -777), "-777");
        ASSERT_EQ(Zone(zone, "reverbPreset", preset), std::to_string(static_cast<int>(preset)));
        // Sets one of the zone's own values after the preset change. The room checked in the kit
        // afterwards must still be the zone's -777 and not a preset's.
        ASSERT_EQ(Zone(zone, "decayTime", 3), "3");
        EXPECT_EQ(zone.GetRoom(), -777) << preset;
        EXPECT_EQ(KitProperties(zone).Room, -777) << preset;
    }
}

TEST_F(AudioScriptApiFilterTest, FilterSettersStoreAndTheEchoDelaySaturates)
{
    AudioLowPassFilter& low = FilterOn<AudioLowPassFilter>("AudioLowPassFilter");
    AudioEchoFilter& echo = FilterOn<AudioEchoFilter>("AudioEchoFilter");
    AudioHighPassFilter& high = FilterOn<AudioHighPassFilter>("AudioHighPassFilter");
    AudioReverbFilter& reverb = FilterOn<AudioReverbFilter>("AudioReverbFilter");
    AudioDistortionFilter& distortion = FilterOn<AudioDistortionFilter>("AudioDistortionFilter");
    // Created last on purpose of the list order: its game object is the final entry in m_Objects,
    // and the pop_back further down removes exactly that entry.
    AudioChorusFilter& chorus = FilterOn<AudioChorusFilter>("AudioChorusFilter");
    // The low-pass cutoff is held between 10 and 22000, while the high-pass stores 30000 as given.
    // The echo delay is a whole number without sign: 500.9 is cut to 500, and -20 and NaN become
    // 0, since C++ leaves converting such floats to an unsigned type undefined. Rows on the same
    // filter build on each other: preset 27 still shows the room of -500 set two rows earlier.
    const struct
    {
        Object* filter;
        const char* property;
        float value;
        const char* read;
    } cases[] = {
        {&low, "lowCutoff", 30000, "22000"}, {&low, "lowCutoff", 5, "10"},      {&low, "lowQ", 3, "3"},
        {&echo, "echoDelay", 500.9f, "500"}, {&echo, "echoDelay", -20, "0"},    {&echo, "echoDelay", NAN, "0"},
        {&echo, "echoDecay", 0.25f, "0.25"}, {&echo, "echoWet", 0.5f, "0.5"},   {&echo, "echoDry", 2, "2"},
        {&high, "highCutoff", 30000, "30000"}, {&high, "highQ", 9, "9"},       {&distortion, "distortion", 0.75f, "0.75"},
        {&chorus, "chorusDepth", 0.5f, "0.5"}, {&chorus, "chorusWet2", 0.25f, "0.25"}, {&chorus, "chorusFeedback", 0.9f, "0"},
        {&reverb, "reverbRoom", -500, "-500"}, {&reverb, "reverbLF", 300, "300"}, {&reverb, "reverbPreset", 27, "27 -500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Filter(*c.filter, c.property, c.value), c.read) << c.property << " " << c.value;
    // A built-in preset loads its values; one outside the table keeps them.
    const std::string preset = Filter(reverb, "reverbPreset", 3);
    EXPECT_EQ(preset.substr(0, 2), "3 ");
    EXPECT_NE(preset, "3 -500");
    const float room = reverb.GetRoom();
    // The inner call sets the room to the value it already has and is used for its text, so the
    // expected number is formatted by the same script. Preset -1 must leave the room that preset 3
    // loaded.
    EXPECT_EQ(Filter(reverb, "reverbPreset", -1), "-1 " + Filter(reverb, "reverbRoom", room));
    // The last echoDelay row was NaN; the native field holds 0 and not merely a value that prints
    // as 0.
    EXPECT_EQ(echo.GetStoredDelay(), 0u);

    void* wrapper = Wrap(&chorus);
    DestroyObjectHighLevel(chorus.GetGameObjectPtr(), true);
    // The chorus object is destroyed already, so its id leaves the list. It is the last entry
    // because no object was created after it.
    m_Objects.pop_back();
    float value = 0.9f;
    EXPECT_EQ(CallString("Filter", {wrapper, String("chorusFeedback"), &value}), "0") << "feedback never unwraps";
    // Shows that the wrapper is dead, so the 0 read for the feedback just before cannot have come
    // from a filter.
    EXPECT_EQ(CallString("Filter", {wrapper, String("chorusDepth"), &value}), "NullReferenceException: ");
}

TEST_F(AudioScriptApiFilterTest, TheCutoffCurveNeedsKeysAndEachReadIsANewCurve)
{
    AudioLowPassFilter& low = FilterOn<AudioLowPassFilter>("AudioLowPassFilter");
    void* wrapper = Wrap(&low);
    int keys = 3;
    // The curve with 3 keys set here is what the refused calls below must still find.
    EXPECT_EQ(CallString("CutoffCurve", {wrapper, Int(keys)}), "3 new");
    const char* empty = "AudioLowPassFilter.customCutoffCurve must be passed an AnimationCurve with at least 1 element.";
    for (int refused : {0, -1})
    {
        MonoTest::LogSink sink;
        keys = refused;
        // The script sets and then reads. A refused curve logs one error with the filter as its
        // context, and the read gives the earlier 3 keys in a new curve object.
        EXPECT_EQ(CallString("CutoffCurve", {wrapper, Int(keys)}), "3 new") << "the old curve stays";
        EXPECT_EQ(Messages(sink), std::vector<std::string>{empty});
        EXPECT_EQ(sink.Entries()[0].instanceID, low.GetInstanceID());
    }
    DestroyObjectHighLevel(low.GetGameObjectPtr(), true);
    m_Objects.pop_back();
    MonoTest::LogSink sink;
    keys = 0;
    // The set with 0 keys is refused before the destroyed filter is looked up, so it logs and goes
    // on; the exception comes from the read that follows. The single logged message confirms that
    // order.
    EXPECT_EQ(CallString("CutoffCurve", {wrapper, Int(keys)}), "NullReferenceException: ") << "the read after the refusal raises";
    EXPECT_EQ(Messages(sink), std::vector<std::string>{empty});
    EXPECT_EQ(sink.Entries()[0].instanceID, 0) << "no context once the filter is gone";
}
