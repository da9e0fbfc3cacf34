// The built-in filters: unit creation and bypass with the component's
// state, the clamps of stored values, the low-pass curve and cutoff rules,
// the reverb presets (a golden table written from the published rows, and
// how a preset drives the fields), the parameter order each filter pushes
// (on the recording fake) and, on the real kit's pull output, the chains the
// source and the listener build and a low-pass filter's attenuation measured
// against the biquad response computed here.
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <sstream>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioChorusFilter.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioDistortionFilter.h"
#include "Runtime/Audio/AudioEchoFilter.h"
#include "Runtime/Audio/AudioHighPassFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioLowPassFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioReverbFilter.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/Audio/ReverbPresets.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"

using namespace AudioClipTesting;

namespace
{
    // EachFilterMakesItsOwnUnitType reads this array in step with its own list of unit types, so a
    // class added or moved here needs the same change there.
    const char* const kFilterClasses[] = {"AudioChorusFilter", "AudioDistortionFilter", "AudioEchoFilter",
                                          "AudioHighPassFilter", "AudioLowPassFilter", "AudioReverbFilter"};

    // Common fixture: Start builds the world for a chosen backend, Object, Add and AddFilter fill
    // it, and TearDown takes it apart. Derived fixtures replace SetUp without calling this one, so
    // Start runs once per test with their own arguments.
    class AudioFilterTest : public testing::Test
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Real, true); }
        void Start(AudioKitLayer::Backend backend, bool audio)
        {
            // Read before the next line forces the flag to false, so that TearDown can put back
            // the state found here and not leak it into later tests.
            wasPlaying = IsWorldPlaying();
            SetIsWorldPlaying(false);
            kit.Install(backend, false);
            manager = kit.manager;
            // Set before AwakeFromLoad, so the manager already sees the choice when it wakes.
            // AudioFilterWithoutAudio depends on this to get no kit system.
            manager->m_DisableAudio = !audio;
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            time->SetDeltaTimeHack(0.02f);
        }
        void TearDown() override
        {
            // Destruction runs from users to providers: game objects first, since their filters
            // own kit units and their sources refer to clips, then the clips, and the kit last.
            // Removing the kit earlier would leave units to be released after their system is
            // gone.
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            for (AudioClip* clip : clips)
                DestroySingleObject(clip);
            kit.Remove();
            RemoveManager(ManagerContext::kTimeManager);
            SetIsWorldPlaying(wasPlaying);
        }
        // Filters need a source or a listener on their game object.
        GameObject& Object(const char* name = "Filtered", const char* owner = "AudioSource")
        {
            // The class names form a list ended by nullptr. The owner stands before any filter, so
            // a filter added later finds the source or listener it needs.
            GameObject& gameObject = CreateGameObject(name, "Transform", owner, nullptr);
            // Registered here for TearDown, which destroys each entry. A test must therefore not
            // destroy such an object itself.
            objects.push_back(&gameObject);
            return gameObject;
        }
        // className must name the class T. The result is found by class ID afterwards, so a wrong
        // name would yield null or an older component of type T, not the one just added.
        template<class T>
        T* Add(GameObject& gameObject, const char* className)
        {
            AddComponent(gameObject, className);
            T* added = nullptr;
            // The scan runs to the end without a break, so with two components of class T the
            // later one is returned.
            for (int i = 0; i < gameObject.GetComponentCount(); i++)
                if (gameObject.GetComponentPtrAtIndex(i)->GetClassID() == T::GetClassIDStatic())
                    added = static_cast<T*>(gameObject.GetComponentPtrAtIndex(i));
            return added;
        }
        // Works by class name alone, for loops over kFilterClasses. It takes the last component,
        // relying on a new one being appended. If the add failed on a fresh object, the last one
        // would be the source or listener, and AsAudioFilter would answer null for it.
        AudioFilter* AddFilter(GameObject& gameObject, const char* className)
        {
            std::string error;
            AddComponent(gameObject, className, &error);
            EXPECT_EQ(error, "") << className;
            return AsAudioFilter(gameObject.GetComponentPtrAtIndex(gameObject.GetComponentCount() - 1));
        }
        std::vector<std::string> Log() { return AudioKitLayer::TakeLog(manager->GetFMODSystem()); }
        static float Parameter(FMOD::DSP* dsp, int index)
        {
            // A marker that no test expects: if the read fails without writing the value, the
            // caller's comparison fails as well and does not pass on a plausible 0.
            float value = -12345.0f;
            EXPECT_EQ(dsp->getParameter(index, &value, nullptr, 0), FMOD_OK);
            return value;
        }
        static bool Bypassed(FMOD::DSP* dsp)
        {
            bool bypass = false;
            EXPECT_EQ(dsp->getBypass(&bypass), FMOD_OK);
            return bypass;
        }

        bool wasPlaying = false;
        // Provides the manager; the manager pointer below is borrowed from it and must not be used
        // after kit.Remove.
        AudioManagerOnPullKit kit;
        AudioManager* manager = nullptr;
        TimeManager* time = nullptr;
        std::vector<GameObject*> objects;
        // Unlike objects, this list is not filled by a helper: a test that makes a clip has to add
        // it here to have it destroyed.
        std::vector<AudioClip*> clips;
    };

    // Same world with audio disabled before the manager wakes, so there is no kit system from
    // which a unit could be made.
    class AudioFilterWithoutAudio : public AudioFilterTest
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Real, false); }
    };

    // Runs on the recording backend, whose call log lets a test check the order and the values of
    // pushes, which reading parameters back from a unit could not show.
    class AudioFilterOnRecordingKit : public AudioFilterTest
    {
    protected:
        void SetUp() override { Start(AudioKitLayer::Backend::Recording, true); }
        // The setParameter entries of the log, in order.
        std::vector<std::string> Pushes()
        {
            // rfind with start position 0 can match at the beginning of the line alone, so it acts
            // as a starts-with test. Creation, bypass and connection calls in the log are left out
            // of the result.
            std::vector<std::string> pushes;
            for (const std::string& line : Log())
                if (line.rfind("DSP::setParameter(", 0) == 0)
                    pushes.push_back(line);
            return pushes;
        }
    };
}

TEST_F(AudioFilterWithoutAudio, NoFilterMakesAUnitAndGetDSPAnswersNull)
{
    for (const char* name : kFilterClasses)
    {
        GameObject& gameObject = Object();
        AudioFilter* filter = AddFilter(gameObject, name);
        ASSERT_NE(filter, nullptr) << name;
        // A filter without a unit is still a normal registered component; the lack of audio must
        // not keep it from being added.
        EXPECT_TRUE(filter->IsAddedToManager()) << name;
        EXPECT_EQ(filter->GetDSP(), nullptr) << name;
        // Runs the bypass and activation steps with no unit present, which must neither crash nor
        // make one.
        filter->SetEnabled(false);
        filter->SetEnabled(true);
        // PeekDSP and not GetDSP, so the check itself cannot trigger a creation attempt.
        EXPECT_EQ(filter->PeekDSP(), nullptr) << name;
    }
}

TEST_F(AudioFilterTest, EachFilterMakesItsOwnUnitType)
{
    // Entry i belongs to kFilterClasses[i].
    const int types[] = {FMOD_DSP_TYPE_CHORUS, FMOD_DSP_TYPE_DISTORTION, FMOD_DSP_TYPE_ECHO, FMOD_DSP_TYPE_HIGHPASS, FMOD_DSP_TYPE_LOWPASS, FMOD_DSP_TYPE_SFXREVERB};
    for (size_t i = 0; i < 6; i++)
    {
        AudioFilter* filter = AddFilter(Object(), kFilterClasses[i]);
        // PeekDSP never creates, so a unit found here was already made while the component was
        // being added, before anyone asked for it.
        ASSERT_NE(filter->PeekDSP(), nullptr) << kFilterClasses[i];
        FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
        ASSERT_EQ(filter->PeekDSP()->getType(&type), FMOD_OK);
        EXPECT_EQ(type, types[i]) << kFilterClasses[i];
        EXPECT_FALSE(Bypassed(filter->PeekDSP())) << kFilterClasses[i];
    }
}

TEST_F(AudioFilterTest, AUnitOfADisabledFilterIsMadeBypassedAndFollowsTheComponent)
{
    GameObject& gameObject = Object();
    AudioEchoFilter* echo = Add<AudioEchoFilter>(gameObject, "AudioEchoFilter");
    echo->SetEnabled(false);
    // Adding the component while it was enabled made a unit. Releasing it after the disable gives
    // the state under test: a disabled filter with no unit.
    echo->Cleanup();
    // The setter stores 0.25 and calls Update, which finds no unit and pushes nothing. The value
    // waits in the field until GetDSP makes a unit below and is then read back as parameter 1.
    echo->SetDecayRatio(0.25f);
    EXPECT_EQ(echo->PeekDSP(), nullptr) << "a setter makes no unit";

    FMOD::DSP* dsp = echo->GetDSP();
    ASSERT_NE(dsp, nullptr);
    EXPECT_TRUE(Bypassed(dsp)) << "created bypassed while the component is disabled";
    EXPECT_FLOAT_EQ(Parameter(dsp, 1), 0.25f) << "a fresh unit starts with the filter's values";

    AudioSource* source = gameObject.QueryComponent<AudioSource>();
    // The groups must exist before ApplyFilters, since the filter units are connected into the
    // source's wet group.
    source->CreateFMODGroups();
    source->ApplyFilters();
    echo->SetEnabled(true);
    EXPECT_FALSE(Bypassed(dsp));
    int outputs = 0;
    ASSERT_EQ(dsp->getNumOutputs(&outputs), FMOD_OK);
    EXPECT_EQ(outputs, 1) << "connected by the source";
    echo->SetEnabled(false);
    EXPECT_TRUE(Bypassed(dsp));
    ASSERT_EQ(dsp->getNumOutputs(&outputs), FMOD_OK);
    EXPECT_EQ(outputs, 1) << "disabling leaves the unit in its chain";
    // The same pointer shows that disabling and enabling reuse the unit. A replacement would not
    // be connected in the source's chain.
    EXPECT_EQ(echo->GetDSP(), dsp);
}

TEST_F(AudioFilterTest, StoredValuesAreClampedToTheirRanges)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        // A std::function, because the NaN cases capture a variable and a capturing lambda does
        // not convert to a plain function pointer.
        std::function<float(GameObject&)> run;
        float expected;
    };
    // Setters store unchecked, so each case can plant a bad value, clamp it with CheckConsistency
    // and read it back. With AudioClampRange, chorus rate 40 passes the lower test, exceeds 20 and
    // becomes 20; a NaN fails v >= lo and becomes the lower bound, 0.1 for a chorus delay. Echo
    // delay differs for huge values: 9000 gives 5000, but 2^31 gives 10. The reverb cases need a
    // preset that drives no fields; under preset 1 the setter would replace decay 50 with 1.49
    // before the clamp.
    const Case cases[] = {
        {"echo delay 3", [](GameObject& g) { auto* f = g.QueryComponent<AudioEchoFilter>(); f->SetDelay(3); f->CheckConsistency(); return f->GetDelay(); }, 10.0f},
        {"echo delay 9000", [](GameObject& g) { auto* f = g.QueryComponent<AudioEchoFilter>(); f->SetDelay(9000); f->CheckConsistency(); return f->GetDelay(); }, 5000.0f},
        {"echo delay 2^31 compares as negative", [](GameObject& g) { auto* f = g.QueryComponent<AudioEchoFilter>(); f->SetDelay(2147483648.0f); f->CheckConsistency(); return f->GetDelay(); }, 10.0f},
        {"echo delay 2^32 - 1", [](GameObject& g) { auto* f = g.QueryComponent<AudioEchoFilter>(); f->SetDelay(4294967295.0f); f->CheckConsistency(); return f->GetDelay(); }, 10.0f},
        {"echo decay NaN", [nan](GameObject& g) { auto* f = g.QueryComponent<AudioEchoFilter>(); f->SetDecayRatio(nan); f->CheckConsistency(); return f->GetDecayRatio(); }, 0.0f},
        {"chorus delay 0", [](GameObject& g) { auto* f = g.QueryComponent<AudioChorusFilter>(); f->SetDelay(0); f->CheckConsistency(); return f->GetDelay(); }, 0.1f},
        {"chorus rate 40", [](GameObject& g) { auto* f = g.QueryComponent<AudioChorusFilter>(); f->SetRate(40); f->CheckConsistency(); return f->GetRate(); }, 20.0f},
        {"chorus dry mix NaN", [nan](GameObject& g) { auto* f = g.QueryComponent<AudioChorusFilter>(); f->SetDryMix(nan); f->CheckConsistency(); return f->GetDryMix(); }, 0.0f},
        {"distortion 2", [](GameObject& g) { auto* f = g.QueryComponent<AudioDistortionFilter>(); f->SetDistortionLevel(2); f->CheckConsistency(); return f->GetDistortionLevel(); }, 1.0f},
        {"high-pass cutoff 5", [](GameObject& g) { auto* f = g.QueryComponent<AudioHighPassFilter>(); f->SetCutoffFrequency(5); f->CheckConsistency(); return f->GetCutoffFrequency(); }, 10.0f},
        {"high-pass Q infinite", [](GameObject& g) { auto* f = g.QueryComponent<AudioHighPassFilter>(); f->SetHighpassResonanceQ(INFINITY); f->CheckConsistency(); return f->GetHighpassResonanceQ(); }, 10.0f},
        {"low-pass Q 0", [](GameObject& g) { auto* f = g.QueryComponent<AudioLowPassFilter>(); f->SetLowpassResonanceQ(0); f->CheckConsistency(); return f->GetLowpassResonanceQ(); }, 1.0f},
        {"reverb decay 50", [](GameObject& g) { auto* f = g.QueryComponent<AudioReverbFilter>(); f->SetDecayTime(50); f->CheckConsistency(); return f->GetDecayTime(); }, 20.0f},
        {"reverb rolloff 10 (stored default is out of its range)", [](GameObject& g) { auto* f = g.QueryComponent<AudioReverbFilter>(); f->CheckConsistency(); return f->GetRoomRolloff(); }, 0.0f},
        {"reverb HF reference 5", [](GameObject& g) { auto* f = g.QueryComponent<AudioReverbFilter>(); f->SetHFReference(5); f->CheckConsistency(); return f->GetHFReference(); }, 20.0f},
        {"reverb reflections delay NaN", [nan](GameObject& g) { auto* f = g.QueryComponent<AudioReverbFilter>(); f->SetReflectionsDelay(nan); f->CheckConsistency(); return f->GetReflectionsDelay(); }, 0.0f},
    };
    // All six filters share one object, each class once, so QueryComponent finds the right one by
    // type. The cases share these components too: the rolloff case sets nothing and needs the
    // field still at its default.
    GameObject& gameObject = Object();
    for (const char* name : kFilterClasses)
        AddComponent(gameObject, name);
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.run(gameObject), c.expected) << c.what;
}

TEST_F(AudioFilterTest, TheLowPassCurveGivesTheCutoff)
{
    AudioLowPassFilter* filter = Add<AudioLowPassFilter>(Object(), "AudioLowPassFilter");
    filter->Reset();
    ASSERT_EQ(filter->GetCustomLowpassLevelCurve().GetKeyCount(), 1) << "an empty curve gets the default key";
    EXPECT_FLOAT_EQ(filter->GetCustomLowpassLevelCurve().GetKey(0).value, 0.22727273f);
    // The curve's key maps 0..1 linearly onto 10..22000 Hz, so the default key gives 10 +
    // 0.22727273 * 21990, about 5007.7 Hz.
    EXPECT_FLOAT_EQ(filter->GetCutoffFrequency(), 10.0f + 0.22727273f * 21990.0f);

    struct Case
    {
        float hertz, key;
    };
    // The inverse mapping, key = (hertz - 10) / 21990, clamped to 0..1. 11005 Hz gives 10995 /
    // 21990 = 0.5; 5 Hz lies below the range and gives 0; 1e30 gives 1; NaN ends at the lower
    // bound, 0.
    const Case cases[] = {{22000.0f, 1.0f}, {5.0f, 0.0f}, {10.0f + 0.5f * 21990.0f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {1e30f, 1.0f}};
    for (const Case& c : cases)
    {
        filter->SetCutoffFrequency(c.hertz);
        // Setting a cutoff replaces the whole curve by a single key at time 0, so any custom shape
        // stored before is lost.
        ASSERT_EQ(filter->GetCustomLowpassLevelCurve().GetKeyCount(), 1) << c.hertz;
        EXPECT_FLOAT_EQ(filter->GetCustomLowpassLevelCurve().GetKey(0).value, c.key) << c.hertz;
        EXPECT_EQ(filter->GetCustomLowpassLevelCurve().GetKey(0).time, 0.0f);
    }
}

TEST_F(AudioFilterTest, ACustomLowPassCurveIsNormalisedInTime)
{
    AudioLowPassFilter* filter = Add<AudioLowPassFilter>(Object(), "AudioLowPassFilter");
    // The last key's time is the divisor: times 0, 5, 10 become 0, 0.5, 1. Slopes are value per
    // time, so they are multiplied by the same 10 to keep the shape; -0.1 becomes -1.
    AnimationCurve::Keyframe keys[3] = {AnimationCurve::Keyframe(0.0f, 1.0f, 0.0f, 0.5f), AnimationCurve::Keyframe(5.0f, 0.5f, -0.1f, -0.2f),
                                        AnimationCurve::Keyframe(10.0f, 0.0f, 0.3f, 0.0f)};
    AnimationCurve curve;
    curve.Assign(keys, keys + 3);
    filter->SetCustomLowpassLevelCurve(curve);
    // A reference to the filter's own curve, not a copy: the checks further down read the results
    // of later setter calls through it.
    const AnimationCurve& stored = filter->GetCustomLowpassLevelCurve();
    ASSERT_EQ(stored.GetKeyCount(), 3);
    const float times[] = {0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(stored.GetKey(i).time, times[i]);
        EXPECT_FLOAT_EQ(stored.GetKey(i).inSlope, keys[i].inSlope * 10.0f);
        EXPECT_FLOAT_EQ(stored.GetKey(i).outSlope, keys[i].outSlope * 10.0f);
    }

    // A curve ending at or before time 0 has nothing to normalise by.
    AnimationCurve::Keyframe early[2] = {AnimationCurve::Keyframe(-2.0f, 0.3f, 1.0f, 1.0f), AnimationCurve::Keyframe(0.0f, 0.6f, 1.0f, 1.0f)};
    // The last time is 0, which cannot serve as a divisor, so the keys are stored as given: time
    // -2 and slope 1 stay unscaled.
    curve.Assign(early, early + 2);
    filter->SetCustomLowpassLevelCurve(curve);
    EXPECT_EQ(stored.GetKey(0).time, -2.0f);
    EXPECT_EQ(stored.GetKey(1).inSlope, 1.0f);
    EXPECT_TRUE(std::isfinite(filter->GetCutoffFrequency()));

    // Declared just before the refused call, so the captured text holds its error message.
    LogCapture log;
    filter->SetCustomLowpassLevelCurve(AnimationCurve());
    EXPECT_NE(log.Text().find("AudioLowPassFilter.customCutoffCurve must be passed an AnimationCurve with at least 1 element."), std::string::npos);
    // The two keys are those of the early curve stored above; a refused empty curve does not clear
    // them.
    EXPECT_EQ(stored.GetKeyCount(), 2) << "refused, unchanged";

    // The copy is a separate heap object owned by the caller, hence the delete below.
    AnimationCurve* copy = filter->GetCustomLowpassLevelCurveCopy();
    EXPECT_TRUE(*copy == stored);
    delete copy;
}

TEST_F(AudioFilterTest, ADamagedLowPassCurveIsCutAndCleaned)
{
    AudioLowPassFilter* filter = Add<AudioLowPassFilter>(Object(), "AudioLowPassFilter");
    std::vector<AnimationCurve::Keyframe> keys;
    for (int i = 0; i < 5000; i++)
        keys.push_back(AnimationCurve::Keyframe(static_cast<float>(i), i == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.5f));
    // The const_cast plants the damage straight in the stored curve. Going through the setter
    // would normalise the times first, and CheckConsistency would not meet the raw data.
    AnimationCurve& curve = const_cast<AnimationCurve&>(filter->GetCustomLowpassLevelCurve());
    curve.Assign(keys.data(), keys.data() + keys.size());
    // Written again after Assign, so the key holds NaN whatever Assign does with such a value.
    curve.GetKey(3).value = std::numeric_limits<float>::quiet_NaN();
    filter->CheckConsistency();
    // The count shows the order of the two steps: cut to the cap first, then drop key 3, which
    // lies inside the part kept. Dropping first would leave 4999 keys, and the cut would then end
    // at the full cap.
    EXPECT_EQ(curve.GetKeyCount(), AudioLowPassFilter::kMaxLowpassCurveKeys - 1) << "capped, and the key without a value dropped";
    for (int i = 0; i < curve.GetKeyCount(); i++)
        ASSERT_TRUE(std::isfinite(curve.GetKey(i).value)) << i;

    // Here the time, not the value, is infinite. The key is dropped as well, and since the curve
    // may not stay empty, the default key takes its place.
    AnimationCurve::Keyframe bad(std::numeric_limits<float>::infinity(), 0.5f);
    curve.Assign(&bad, &bad + 1);
    filter->CheckConsistency();
    ASSERT_EQ(curve.GetKeyCount(), 1);
    EXPECT_FLOAT_EQ(curve.GetKey(0).value, AudioLowPassFilter::kDefaultCutoffKey);
}

TEST_F(AudioFilterTest, APresetDrivesTwelveReverbFieldsAndTheUserPresetNone)
{
    AudioReverbFilter* reverb = Add<AudioReverbFilter>(Object(), "AudioReverbFilter");
    FMOD::DSP* dsp = reverb->PeekDSP();
    ASSERT_NE(dsp, nullptr);

    // Preset 1 has a decay time of 1.49. SetDecayTime stores 5 and calls Update, which copies the
    // preset over the fields before pushing, so both the field and parameter 3 end at 1.49 and the
    // 5 is gone.
    reverb->SetReverbPreset(1);
    reverb->SetDecayTime(5.0f);
    EXPECT_FLOAT_EQ(reverb->GetDecayTime(), 1.49f) << "the setter's push applies the preset first";
    EXPECT_FLOAT_EQ(Parameter(dsp, 3), 1.49f);

    // Presets with a row are 0 to 26; values on either side leave the fields to the user. The last
    // one is the smallest int, written as a subtraction because 2147483648 does not fit in an int.
    for (int user : {27, 28, -1, -2147483647 - 1})
    {
        reverb->SetReverbPreset(user);
        reverb->SetDecayTime(5.0f);
        EXPECT_FLOAT_EQ(reverb->GetDecayTime(), 5.0f) << user;
        EXPECT_FLOAT_EQ(Parameter(dsp, 3), 5.0f) << user;
    }

    // The preset is still the last value of the loop, so these three values are kept as set. They
    // are fields that a preset does not touch: although the rows have a reflections delay, the 0.2
    // must survive the switch to preset 0.
    reverb->SetDryLevel(-300.0f);
    reverb->SetReflectionsDelay(0.2f);
    reverb->SetRoomRolloff(-7.0f);
    reverb->SetReverbPreset(0);
    EXPECT_FLOAT_EQ(reverb->GetDryLevel(), -300.0f);
    EXPECT_FLOAT_EQ(reverb->GetReflectionsDelay(), 0.2f);
    EXPECT_FLOAT_EQ(reverb->GetRoomRolloff(), -7.0f);
    // Preset 0 differs clearly from the others here, with room and room HF at -10000 and diffusion
    // 0, so these values cannot be left over from preset 1.
    EXPECT_FLOAT_EQ(reverb->GetRoom(), -10000.0f);
    EXPECT_FLOAT_EQ(reverb->GetRoomHF(), -10000.0f);
    EXPECT_FLOAT_EQ(reverb->GetDiffusion(), 0.0f);
    EXPECT_FLOAT_EQ(Parameter(dsp, 0), -300.0f);
    EXPECT_FLOAT_EQ(Parameter(dsp, 6), 0.2f);
}

// The published preset table: the columns every row shares, then one line
// per preset of the columns that differ, in the order env. diffusion, room
// HF, decay time, decay HF ratio, reflections, reflections delay, reverb,
// reverb delay, modulation time, modulation depth, diffusion, density, flags.
TEST(AudioReverbPresets, TheTableHoldsThePublishedRows)
{
    // The index in this array is the preset number, so the order of the lines matters as much as
    // their content.
    const char* const rows[27] = {
        "1.0 -10000 1.0 1.0 -2602 0.007 200 0.011 0.25 0 0 0 0x33F",   "1.0 -100 1.49 0.83 -2602 0.007 200 0.011 0.25 0 100 100 0x3F",
        "1.0 -6000 0.17 0.1 -1204 0.001 207 0.002 0.25 0 100 100 0x3F", "1.0 -454 0.4 0.83 -1646 0.002 53 0.003 0.25 0 100 100 0x3F",
        "1.0 -1200 1.49 0.54 -370 0.007 1030 0.011 0.25 0 100 60 0x3F", "1.0 -6000 0.5 0.1 -1376 0.003 -1104 0.004 0.25 0 100 100 0x3F",
        "1.0 -300 2.31 0.64 -711 0.012 83 0.017 0.25 0 100 100 0x3F",   "1.0 -476 4.32 0.59 -789 0.02 -289 0.03 0.25 0 100 100 0x3F",
        "1.0 -500 3.92 0.7 -1230 0.02 -2 0.029 0.25 0 100 100 0x3F",    "1.0 0 2.91 1.3 -602 0.015 -302 0.022 0.25 0 100 100 0x1F",
        "1.0 -698 7.24 0.33 -1166 0.02 16 0.03 0.25 0 100 100 0x3F",    "1.0 -1000 10.05 0.23 -602 0.02 198 0.03 0.25 0 100 100 0x3F",
        "1.0 -4000 0.3 0.1 -1831 0.002 -1630 0.03 0.25 0 100 100 0x3F", "1.0 -300 1.49 0.59 -1219 0.007 441 0.011 0.25 0 100 100 0x3F",
        "1.0 -237 2.7 0.79 -1214 0.013 395 0.02 0.25 0 100 100 0x3F",   "0.3 -270 1.49 0.86 -1204 0.007 -4 0.011 0.25 0 100 100 0x3F",
        "0.3 -3300 1.49 0.54 -2560 0.162 -229 0.088 0.25 0 79 100 0x3F", "0.5 -800 1.49 0.67 -2273 0.007 -1691 0.011 0.25 0 50 100 0x3F",
        "0.27 -2500 1.49 0.21 -2780 0.3 -1434 0.1 0.25 0 27 100 0x1F",  "1.0 -1000 1.49 0.83 -10000 0.061 500 0.025 0.25 0 100 100 0x3F",
        "0.21 -2000 1.49 0.5 -2466 0.179 -1926 0.1 0.25 0 21 100 0x3F", "1.0 0 1.65 1.5 -1363 0.008 -1153 0.012 0.25 0 100 100 0x1F",
        "0.8 -1000 2.81 0.14 429 0.014 1023 0.021 0.25 0 80 60 0x3F",   "1.0 -4000 1.49 0.1 -449 0.007 1700 0.011 1.18 0.348 100 100 0x3F",
        "0.5 0 8.39 1.39 -115 0.002 985 0.03 0.25 0 100 100 0x1F",      "0.6 -400 17.23 0.56 -1713 0.02 -613 0.03 0.25 0.31 100 100 0x1F",
        "0.5 -151 7.56 0.91 -626 0.02 774 0.03 0.25 0 100 100 0x1F"};
    // Rows are read up to kReverbPresetCount, so that constant and the 27 lines above have to
    // change together.
    for (int p = 0; p < kReverbPresetCount; p++)
    {
        std::istringstream in(rows[p]);
        float envDiffusion, decay, decayHF, reflectionsDelay, reverbDelay, modTime, modDepth, diffusion, density;
        int roomHF, reflections, reverb;
        // Read as text because stream extraction in decimal mode would stop at the x of 0x33F and
        // give 0. std::stoul with base 16 accepts the prefix.
        std::string flags;
        in >> envDiffusion >> roomHF >> decay >> decayHF >> reflections >> reflectionsDelay >> reverb >> reverbDelay >> modTime >> modDepth >> diffusion >>
            density >> flags;
        // Checks fail and not eof: reading the last token reaches the end of the string, which is
        // normal, while a short or malformed row sets the fail state.
        ASSERT_FALSE(in.fail()) << p;
        const FMOD_REVERB_PROPERTIES& row = ReverbPresets[p];
        EXPECT_EQ(row.Instance, 0) << p;
        // Environment runs one behind the index: row 0 holds -1 and row 26 holds 25.
        EXPECT_EQ(row.Environment, p - 1) << p;
        // Exact comparison is intended for the floats: the decimal text is parsed to float, which
        // gives the same value as the same number written as a float literal.
        EXPECT_EQ(row.EnvDiffusion, envDiffusion) << p;
        EXPECT_EQ(row.Room, p == 0 ? -10000 : -1000) << p;
        EXPECT_EQ(row.RoomHF, roomHF) << p;
        EXPECT_EQ(row.RoomLF, 0) << p;
        EXPECT_EQ(row.DecayTime, decay) << p;
        EXPECT_EQ(row.DecayHFRatio, decayHF) << p;
        EXPECT_EQ(row.DecayLFRatio, 1.0f) << p;
        EXPECT_EQ(row.Reflections, reflections) << p;
        EXPECT_EQ(row.ReflectionsDelay, reflectionsDelay) << p;
        EXPECT_EQ(row.Reverb, reverb) << p;
        EXPECT_EQ(row.ReverbDelay, reverbDelay) << p;
        EXPECT_EQ(row.ModulationTime, modTime) << p;
        EXPECT_EQ(row.ModulationDepth, modDepth) << p;
        EXPECT_EQ(row.HFReference, 5000.0f) << p;
        EXPECT_EQ(row.LFReference, 250.0f) << p;
        EXPECT_EQ(row.Diffusion, diffusion) << p;
        EXPECT_EQ(row.Density, density) << p;
        EXPECT_EQ(row.Flags, std::stoul(flags, nullptr, 16)) << p;
    }
    // Indexes just outside 0..26 give null, which is how a preset number without a row is told
    // apart. A valid index gives the address of the table entry itself, not of a copy.
    EXPECT_EQ(GetReverbPresetRow(-1), nullptr);
    EXPECT_EQ(GetReverbPresetRow(27), nullptr);
    EXPECT_EQ(GetReverbPresetRow(26), &ReverbPresets[26]);
}

TEST_F(AudioFilterOnRecordingKit, EachFilterPushesItsParametersInItsOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pushes;
    };
    // The values are the fields' defaults, in push order. The echo filter leaves out parameter 2,
    // and the low-pass filter pushes parameter 1 alone: its cutoff, parameter 0, depends on the
    // curve and reaches the unit by another path, shown in the listener test below.
    const Case cases[] = {
        {"AudioChorusFilter",
         {"DSP::setParameter(0, 0.5)", "DSP::setParameter(1, 0.5)", "DSP::setParameter(2, 0.5)", "DSP::setParameter(3, 0.5)",
          "DSP::setParameter(4, 40)", "DSP::setParameter(5, 0.8)", "DSP::setParameter(6, 0.03)"}},
        {"AudioDistortionFilter", {"DSP::setParameter(0, 0.5)"}},
        {"AudioEchoFilter", {"DSP::setParameter(0, 500)", "DSP::setParameter(1, 0.5)", "DSP::setParameter(3, 1)", "DSP::setParameter(4, 1)"}},
        {"AudioHighPassFilter", {"DSP::setParameter(0, 5000)", "DSP::setParameter(1, 1)"}},
        {"AudioLowPassFilter", {"DSP::setParameter(1, 1)"}},
        {"AudioReverbFilter",
         {"DSP::setParameter(0, 0)", "DSP::setParameter(1, 0)", "DSP::setParameter(2, 0)", "DSP::setParameter(3, 1)",
          "DSP::setParameter(4, 0.5)", "DSP::setParameter(5, -10000)", "DSP::setParameter(6, 0)", "DSP::setParameter(7, 0)",
          "DSP::setParameter(8, 0.04)", "DSP::setParameter(9, 100)", "DSP::setParameter(10, 100)", "DSP::setParameter(11, 5000)",
          "DSP::setParameter(12, 0)", "DSP::setParameter(13, 250)"}},
    };
    for (const Case& c : cases)
    {
        AudioFilter* filter = AddFilter(Object(), c.name);
        ASSERT_NE(filter->PeekDSP(), nullptr) << c.name;
        // Drops what was logged while the component was added, including its first pushes;
        // otherwise the list below would hold them twice.
        Log();
        filter->Update();
        EXPECT_EQ(Pushes(), c.pushes) << c.name;
    }
}

TEST_F(AudioFilterTest, TheListenerChainHoldsItsFiltersAndItsLowPassFollowsTheFirstKey)
{
    GameObject& ears = Object("Ears", "AudioListener");
    AudioLowPassFilter* lowPass = Add<AudioLowPassFilter>(ears, "AudioLowPassFilter");
    AudioEchoFilter* echo = Add<AudioEchoFilter>(ears, "AudioEchoFilter");
    ears.QueryComponent<AudioListener>()->ApplyFilters();

    FMOD::DSP* head = nullptr;
    ASSERT_EQ(manager->GetChannelGroup_FX_IgnoreVolume()->getDSPHead(&head), FMOD_OK);
    // Each unit goes directly below the head, so the last added is first:
    // the signal meets the filters in component order.
    FMOD::DSP* first = nullptr;
    FMOD::DSP* second = nullptr;
    // Walks up the chain from the output side: the head's input is the filter nearest the output,
    // and that filter's input is the one before it.
    ASSERT_EQ(head->getInput(0, &first, nullptr), FMOD_OK);
    ASSERT_EQ(first->getInput(0, &second, nullptr), FMOD_OK);
    EXPECT_EQ(first, echo->PeekDSP());
    EXPECT_EQ(second, lowPass->PeekDSP());

    // The setter changes the curve, but the filter's own Update does not push the cutoff. The
    // manager's update carries it to the unit, so without the next line parameter 0 would not
    // follow.
    lowPass->SetCutoffFrequency(1000.0f);
    manager->Update();
    // A tolerance is needed because 1000 Hz is stored as a key, 990 / 21990 or about 0.045, and
    // turned back into hertz, which rounds.
    EXPECT_NEAR(Parameter(lowPass->PeekDSP(), 0), lowPass->GetCutoffFrequency(), 0.01f);
    EXPECT_NEAR(Parameter(lowPass->PeekDSP(), 0), 1000.0f, 0.01f);

    // Taking the listener's echo into a source's chain takes it out of the listener's.
    GameObject& speaker = Object("Speaker");
    AudioSource* source = speaker.QueryComponent<AudioSource>();
    source->CreateFMODGroups();
    FMOD::DSP* moved = echo->PeekDSP();
    // The unit is taken out of the listener's chain before it is added to the wet group, so it
    // never sits in both. The chain closes behind it and the low-pass is directly below the head
    // again.
    ASSERT_EQ(moved->remove(), FMOD_OK);
    ASSERT_EQ(source->GetWetGroup()->addDSP(moved, nullptr), FMOD_OK);
    ASSERT_EQ(head->getInput(0, &first, nullptr), FMOD_OK);
    EXPECT_EQ(first, lowPass->PeekDSP());
}

TEST_F(AudioFilterTest, ADisabledListenerTakesItsFiltersOutOfTheChainUntilItIsEnabledAgain)
{
    // Two cameras: the first one's ears carry an underwater low-pass; the
    // game switches to the second.
    GameObject& first = Object("FirstEars", "AudioListener");
    AudioLowPassFilter* lowPass = Add<AudioLowPassFilter>(first, "AudioLowPassFilter");
    AudioListener* listener = first.QueryComponent<AudioListener>();
    listener->ApplyFilters();
    GameObject& second = Object("SecondEars", "AudioListener");
    AudioEchoFilter* echo = Add<AudioEchoFilter>(second, "AudioEchoFilter");
    // Applied after the first listener, so the echo goes in directly below the head, above the
    // first listener's low-pass.
    second.QueryComponent<AudioListener>()->ApplyFilters();

    FMOD::DSP* head = nullptr;
    ASSERT_EQ(manager->GetChannelGroup_FX_IgnoreVolume()->getDSPHead(&head), FMOD_OK);
    const auto outputs = [](FMOD::DSP* dsp) {
        // Starts at -1 so that a failed read cannot pass for an unconnected unit, which has 0
        // outputs.
        int count = -1;
        EXPECT_EQ(dsp->getNumOutputs(&count), FMOD_OK);
        return count;
    };
    ASSERT_EQ(outputs(lowPass->PeekDSP()), 1);

    // Disabling the listener differs from disabling a filter: the filter's unit would stay
    // connected and be bypassed, while here it is disconnected although its own component is still
    // enabled.
    listener->SetEnabled(false);
    EXPECT_EQ(outputs(lowPass->PeekDSP()), 0) << "a disabled listener's filter no longer processes every source";
    EXPECT_EQ(outputs(echo->PeekDSP()), 1) << "the other listener's stays";
    FMOD::DSP* below = nullptr;
    ASSERT_EQ(head->getInput(0, &below, nullptr), FMOD_OK);
    EXPECT_EQ(below, echo->PeekDSP());

    listener->SetEnabled(true);
    ASSERT_EQ(head->getInput(0, &below, nullptr), FMOD_OK);
    // Connecting again inserts at the head, so the low-pass now stands above the echo; its old
    // place below it is not restored.
    EXPECT_EQ(below, lowPass->PeekDSP()) << "enabled again, it is back in the chain";
}

TEST_F(AudioFilterTest, AKitRestartGivesEveryFilterAFreshUnitWithItsValues)
{
    GameObject& ears = Object("Ears", "AudioListener");
    AudioHighPassFilter* highPass = Add<AudioHighPassFilter>(ears, "AudioHighPassFilter");
    highPass->SetCutoffFrequency(1234.0f);
    // Disabled before the restart, so the test covers both things a new unit must take over: the
    // stored cutoff and the bypass state.
    highPass->SetEnabled(false);
    manager->ShutdownReinitializeAndReload();
    // The test calls no GetDSP after the restart, so a unit seen through PeekDSP must have been
    // requested while the audio was reloaded. Unit pointers taken before a restart must not be
    // used after it.
    ASSERT_NE(highPass->PeekDSP(), nullptr) << "the listener asks for it again";
    EXPECT_FLOAT_EQ(Parameter(highPass->PeekDSP(), 0), 1234.0f);
    EXPECT_TRUE(Bypassed(highPass->PeekDSP()));
}

namespace
{
    // |H(e^jw)| of the low-pass biquad of the published cookbook formula.
    double LowPassMagnitude(double f0, double q, double f, double rate)
    {
        const double pi = 3.14159265358979323846;
        // f0 and f are in hertz at the given sample rate; alpha sets the width of the resonance
        // and shrinks as q grows.
        const double w0 = 2.0 * pi * f0 / rate, alpha = std::sin(w0) / (2.0 * q), c = std::cos(w0);
        const double b0 = (1.0 - c) / 2.0, b1 = 1.0 - c, b2 = b0, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
        // z1 is one sample of delay at frequency f, and z2 is two. The coefficients need no
        // division by a0, since it would cancel in the quotient. At f = 0 both sums equal 2 - 2c,
        // so the gain is 1; for 1000 Hz, q 1, a 5000 Hz tone and a rate of 48000 the result is
        // about 0.038.
        const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / rate), z2 = z1 * z1;
        return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
    }

    // from must be less than samples.size(), because the mean is taken over samples.size() - from
    // values.
    double Rms(const std::vector<float>& samples, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < samples.size(); i++)
            sum += static_cast<double>(samples[i]) * samples[i];
        return std::sqrt(sum / static_cast<double>(samples.size() - from));
    }
}

TEST_F(AudioFilterTest, ALowPassAt1000HzAttenuatesA5kHzToneByTheBiquadResponse)
{
    // The tone is built at the mixer's own rate, and the same rate goes into the expected
    // response, so the test does not depend on one fixed output format.
    int rate = 0;
    manager->GetFMODSystem()->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    ResourceFolder folder;
    const std::vector<uint8_t> wav = SineWav(static_cast<size_t>(rate), 5000.0, rate);
    const uint64_t offset = folder.Append(wav);
    AudioClip* clip = NewClip(folder.FileName(), offset, wav.size(), 1, rate);
    clip->AwakeFromLoad(kDidLoadFromDisk);
    clips.push_back(clip);

    GameObject& speaker = Object("Speaker");
    AudioSource* source = speaker.QueryComponent<AudioSource>();
    source->SetAudioClip(clip);
    // Blend 0 plays the source without spatial effect, so the positions of speaker and listener do
    // not shape the level.
    source->SetSpatialBlendMix(0.0f);
    AudioLowPassFilter* lowPass = Add<AudioLowPassFilter>(speaker, "AudioLowPassFilter");
    lowPass->SetCutoffFrequency(1000.0f);

    // Index 0 is the level with the filter disabled, index 1 with it enabled; the loop variable
    // serves as both flag and index.
    double rms[2];
    for (int enabled = 0; enabled < 2; enabled++)
    {
        lowPass->SetEnabled(enabled != 0);
        // Both passes restart the clip from the beginning, so they render the same stretch of the
        // tone and differ in the filter alone.
        source->Stop(true);
        source->Play();
        // Has to come before rendering, because this update brings the 1000 Hz cutoff to the unit.
        manager->Update();
        std::vector<float> out;
        ASSERT_EQ(AudioKitLayer::RenderBlocks(manager->GetFMODSystem(), 12, &out), FMOD_OK);
        // Measures the second half of the output, which leaves the start of playback and the
        // filter's settling out of the level.
        rms[enabled] = Rms(out, out.size() / 2);
    }
    // Guards the quotient below: with a silent reference the ratio would say nothing about the
    // filter.
    ASSERT_GT(rms[0], 0.05) << "the tone is heard without the filter";
    // Dividing the two levels cancels the gain of the rest of the chain, leaving the filter's own
    // response. The Q of 1 is the low-pass filter's default, which the test leaves unchanged. The
    // tolerance is relative, so for an expected 0.038 it allows about 0.002 either way.
    const double expected = LowPassMagnitude(1000.0, 1.0, 5000.0, rate);
    EXPECT_NEAR(rms[1] / rms[0], expected, expected * 0.05) << "measured " << rms[1] / rms[0] << " against " << expected;
}
