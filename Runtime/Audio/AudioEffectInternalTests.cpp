// Native audio effects: a test plug-in library (Testing/Plugins/
// TestAudioPlugin.c), signed and loaded through the plug-in registry like a
// game's, exports an effect with parameters, a spatializer and a bare
// effect. The definitions list follows the loaded plug-ins; DSPs made from
// them run on the real kit (pull output) and reach the plug-in's callbacks
// with the state the host fills; the bridges' codes, the side-chain
// clearing and the master clock unit built the same way.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioPluginTestSupport.h"
#include "Runtime/Audio/AudioTestSupport.h"

namespace
{
    const char kGain[] = "Test Gain";
    const char kSpatializer[] = "Test Spatializer";
    const std::string kBare = "BareBareBareBareBareBareBareBare"; // fills its 32 bytes

    class NativeAudioEffectTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            plugins.Open();
            m_SavedClock = g_AudioMasterDSPInternal.dspClock.load();
            kit.Install(AudioKitLayer::Backend::Real, true);
            manager = kit.manager;
            system = manager->GetFMODSystem();
            control = Load("AudioEffects");
            ASSERT_NE(control, nullptr);
        }
        void TearDown() override
        {
            for (FMOD::DSP* dsp : m_DSPs)
                dsp->release();
            kit.Remove();
            plugins.Close();
            g_AudioMasterDSPInternal.dspClock.store(m_SavedClock);
        }
        TestAudioPluginControl* Load(const std::string& name) { return plugins.Load(name); }
        AudioEffectInternalDefinition* Find(const std::string& name)
        {
            int count = 0;
            AudioEffectInternalDefinition** definitions = GetAudioEffectDefinitions(&count);
            for (int i = 0; i < count; i++)
                if (definitions[i]->GetName() == name)
                    return definitions[i];
            return nullptr;
        }
        std::vector<std::string> Names()
        {
            int count = 0;
            AudioEffectInternalDefinition** definitions = GetAudioEffectDefinitions(&count);
            std::vector<std::string> names;
            for (int i = 0; i < count; i++)
                names.push_back(definitions[i]->GetName());
            return names;
        }
        // A DSP released by the fixture unless the test releases it.
        FMOD::DSP* Create(AudioEffectInternalDefinition* definition, void* effectData = nullptr, float* sideChain = nullptr,
                          KorviAudioSpatializerData** data = nullptr, size_t sideChainLength = 0)
        {
            FMOD::DSP* dsp = definition->CreateDSP(system, effectData, sideChain, data, sideChainLength);
            if (dsp != nullptr)
                m_DSPs.push_back(dsp);
            return dsp;
        }
        void Released(FMOD::DSP* dsp)
        {
            ASSERT_EQ(dsp->release(), FMOD_OK);
            m_DSPs.erase(std::remove(m_DSPs.begin(), m_DSPs.end(), dsp), m_DSPs.end());
        }
        // Calls a bridge the kit would call, with the kit's view of the DSP.
        static FMOD_DSP_STATE KitState(FMOD::DSP* dsp) { return FMOD_DSP_STATE{dsp, nullptr}; }

        AudioManagerOnPullKit kit;
        AudioManager* manager = nullptr;
        FMOD::System* system = nullptr;
        TestAudioPluginControl* control = nullptr;
        TestAudioPlugins plugins;
        uint64_t m_SavedClock = 0;
        std::vector<FMOD::DSP*> m_DSPs;
    };
}

TEST_F(NativeAudioEffectTest, TheListFollowsTheLoadedPluginsByExactName)
{
    EXPECT_EQ(Names(), (std::vector<std::string>{kGain, kSpatializer, kBare}));
    AudioEffectInternalDefinition* gain = Find(kGain);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(Find(kGain), gain) << "a refresh keeps the entries where they are";

    // The kit description: the name, the bridges and the parameter table
    // read up to the plug-in's field sizes.
    const FMOD_DSP_DESCRIPTION& kit = gain->GetDescription()->kitDescription;
    EXPECT_STREQ(kit.name, kGain);
    ASSERT_EQ(kit.numparameters, 2);
    EXPECT_STREQ(kit.paramdesc[0].name, "GainGainGainGai") << "a name filling its 16 bytes is cut, not overrun";
    EXPECT_STREQ(kit.paramdesc[0].label, "x");
    ASSERT_NE(kit.paramdesc[0].description, nullptr);
    EXPECT_STREQ(kit.paramdesc[0].description, "Linear gain");
    EXPECT_NE(kit.paramdesc[0].description, gain->GetDefinition().parameters[0].description) << "an owned copy";
    EXPECT_EQ(kit.paramdesc[0].min, 0.0f);
    EXPECT_EQ(kit.paramdesc[0].max, 4.0f);
    EXPECT_EQ(kit.paramdesc[0].defaultval, 1.0f);
    EXPECT_EQ(kit.paramdesc[1].description, nullptr);
    EXPECT_EQ(gain->GetDefinition().pluginFields[2], 3u) << "the whole record is copied";
    EXPECT_STREQ(Find(kBare)->GetDescription()->kitDescription.name, kBare.substr(0, 31).c_str());

    // The spatializers and the settings' choice among them.
    dynamic_array<AudioEffectInternalDefinition*> spatializers(kMemTempAlloc);
    GetAudioSpatializerDefinitions(spatializers);
    ASSERT_EQ(spatializers.size(), 1u);
    EXPECT_EQ(spatializers[0]->GetName(), kSpatializer);
    const struct
    {
        const char* setting;
        bool found;
    } choices[] = {{kSpatializer, true}, {"Test Spatial", false}, {"Test Spatializer2", false}, {"", false}, {kGain, false}};
    for (const auto& choice : choices)
    {
        manager->m_SpatializerPlugin = choice.setting;
        EXPECT_EQ(manager->GetCurrentSpatializerDefinition() == spatializers[0], choice.found) << choice.setting;
        EXPECT_EQ(manager->GetCurrentSpatializerDefinitionName(), choice.found ? kSpatializer : "") << choice.setting;
    }

    // Definitions a plug-in stops exporting go; disabled audio neither
    // refreshes nor returns the list.
    control->exportMask = 2;
    EXPECT_EQ(Names(), std::vector<std::string>{kSpatializer});
    control->exportMask = 7;
    manager->m_DisableAudio = true;
    int count = -1;
    EXPECT_EQ(GetAudioEffectDefinitions(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(manager->GetAudioEffectInternalDefinitions().size(), 1u) << "not refreshed while disabled";
    spatializers.clear();
    GetAudioSpatializerDefinitions(spatializers);
    EXPECT_TRUE(spatializers.empty());
    manager->m_SpatializerPlugin = kSpatializer;
    EXPECT_EQ(manager->GetCurrentSpatializerDefinition(), nullptr);
    manager->m_DisableAudio = false;
    control->exportMask = 0;
    EXPECT_EQ(GetAudioEffectDefinitions(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(NativeAudioEffectTest, OfTwoPluginsExportingOneNameTheFirstIsKept)
{
    TestAudioPluginControl* second = Load("AudioEffectsAgain");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, control) << "two copies, two plug-ins";
    EXPECT_EQ(Names(), (std::vector<std::string>{kGain, kSpatializer, kBare}));
    ASSERT_NE(Create(Find(kGain)), nullptr);
    EXPECT_EQ(control->creates, 1);
    EXPECT_EQ(second->creates, 0);
    // While only the second exports the names, it only keeps the first's
    // entries alive.
    control->exportMask = 0;
    EXPECT_EQ(Names(), (std::vector<std::string>{kGain, kSpatializer, kBare}));
    ASSERT_NE(Create(Find(kGain)), nullptr);
    EXPECT_EQ(control->creates, 2);
    EXPECT_EQ(second->creates, 0);
}

TEST_F(NativeAudioEffectTest, DSPsReachThePluginsCallbacksWithTheHostsState)
{
    AudioEffectInternalDefinition* gain = Find(kGain);
    ASSERT_NE(gain, nullptr);
    int effectData = 0;
    std::vector<float> sideChain(64, 0.0f);
    KorviAudioSpatializerData* data = nullptr;
    FMOD::DSP* dsp = Create(gain, &effectData, sideChain.data(), &data);
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(data, nullptr) << "not a spatializer";

    const KorviAudioEffectState& created = control->lastState;
    EXPECT_EQ(control->creates, 1);
    EXPECT_EQ(created.recordSize, sizeof(KorviAudioEffectState));
    EXPECT_EQ(created.hostVersion, 0x010300u);
    EXPECT_EQ(created.effectData, &effectData) << "the host's, before the plug-in replaces it";
    EXPECT_EQ(created.sideChainBuffer, sideChain.data());
    EXPECT_EQ(created.hostInternal, &g_AudioMasterDSPInternal);
    EXPECT_EQ(created.spatializerData, nullptr);
    EXPECT_EQ(created.sampleRate, g_AudioMasterDSPInternal.sampleRate.load());
    EXPECT_NE(created.sampleRate, 0u);
    EXPECT_EQ(created.dspBufferLength, g_AudioMasterDSPInternal.dspBufferLength.load());
    EXPECT_EQ(created.flags & kKorviAudioEffectStateFlagIsSideChainTarget, uint32_t(kKorviAudioEffectStateFlagIsSideChainTarget));
    for (uint8_t byte : created.reserved)
        EXPECT_EQ(byte, 0);

    // Parameters: the kit checks the range against the copied table, the
    // plug-in sees the rest; text and value come back.
    const struct
    {
        int index;
        float value;
        FMOD_RESULT result;
        int sets;
    } writes[] = {{0, 2.0f, FMOD_OK, 1}, {1, 0.25f, FMOD_OK, 2}, {0, 4.5f, FMOD_ERR_INVALID_PARAM, 2}, {2, 0.0f, FMOD_ERR_INVALID_PARAM, 2}};
    for (const auto& write : writes)
    {
        EXPECT_EQ(dsp->setParameter(write.index, write.value), write.result) << write.index << " " << write.value;
        EXPECT_EQ(control->sets, write.sets) << write.index << " " << write.value;
    }
    float value = 0.0f;
    char text[32] = "";
    EXPECT_EQ(dsp->getParameter(0, &value, text, sizeof(text)), FMOD_OK);
    EXPECT_EQ(value, 2.0f);
    EXPECT_STREQ(text, "gain");

    // Samples through the unit as the mixer runs it: in x 2 + 0.25.
    const float in[8] = {0.0f, 0.5f, -0.5f, 1.0f, 0.125f, -1.0f, 0.25f, 0.0f};
    float out[8] = {};
    EXPECT_EQ(AudioKitLayer::ProcessUnit(dsp, const_cast<float*>(in), out, 4, 2, 2), FMOD_OK);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out[i], in[i] * 2.0f + 0.25f) << i;
    EXPECT_EQ(control->processes, 1);

    // Reset and set-position are forwarded; a plug-in's failure is the
    // kit's unsupported-operation code.
    EXPECT_EQ(dsp->reset(), FMOD_OK);
    EXPECT_EQ(control->resets, 1);
    EXPECT_EQ(dsp->getParameter(0, &value, nullptr, 0), FMOD_OK);
    EXPECT_EQ(value, 1.0f);
    FMOD_DSP_STATE state = KitState(dsp);
    const FMOD_DSP_DESCRIPTION& kit = gain->GetDescription()->kitDescription;
    EXPECT_EQ(kit.setposition(&state, 4410), FMOD_OK);
    EXPECT_EQ(control->lastPosition, 4410u);
    control->processResult = 7;
    EXPECT_EQ(kit.read(&state, out, out, 4, 2, 2), FMOD_ERR_UNSUPPORTED);
    control->processResult = 0;

    // A DSP that lost its instance answers invalid handle, and so does a
    // state without a DSP.
    void* instance = nullptr;
    ASSERT_EQ(dsp->getUserData(&instance), FMOD_OK);
    dsp->setUserData(nullptr);
    const int processes = control->processes;
    EXPECT_EQ(kit.read(&state, out, out, 4, 2, 2), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(kit.setparameter(&state, 0, 1.0f), FMOD_ERR_INVALID_HANDLE);
    FMOD_DSP_STATE empty = {nullptr, nullptr};
    EXPECT_EQ(kit.reset(&empty), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(control->processes, processes);
    dsp->setUserData(instance);

    Released(dsp);
    EXPECT_EQ(control->releases, 1);
}

TEST_F(NativeAudioEffectTest, ARefusedCreateLeavesNoDSPAndAnEffectWithoutProcessLeavesTheOutput)
{
    control->createResult = 3;
    EXPECT_EQ(Create(Find(kGain)), nullptr);
    EXPECT_EQ(control->creates, 1);
    EXPECT_EQ(control->releases, 0) << "never created, never released";
    control->createResult = 0;

    AudioEffectInternalDefinition* bare = Find(kBare);
    ASSERT_NE(bare, nullptr);
    FMOD::DSP* dsp = Create(bare);
    ASSERT_NE(dsp, nullptr);
    float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float out[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
    FMOD_DSP_STATE state = KitState(dsp);
    const FMOD_DSP_DESCRIPTION& kit = bare->GetDescription()->kitDescription;
    EXPECT_EQ(kit.read(&state, in, out, 2, 2, 2), FMOD_OK);
    for (float sample : out)
        EXPECT_EQ(sample, -7.0f);
    float value = 0.0f;
    EXPECT_EQ(kit.getparameter(&state, 0, &value, nullptr), FMOD_OK);
    EXPECT_EQ(kit.reset(&state), FMOD_OK);
}

TEST_F(NativeAudioEffectTest, ASpatializerStartsWithIdentityMatricesAndItsOwnAttenuation)
{
    KorviAudioSpatializerData* data = nullptr;
    FMOD::DSP* dsp = Create(Find(kSpatializer), nullptr, nullptr, &data);
    ASSERT_NE(dsp, nullptr);
    ASSERT_NE(data, nullptr);
    const KorviAudioSpatializerData& first = control->createdSpatializerData;
    for (int i = 0; i < 16; i++)
    {
        const float identity = i % 5 == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(first.listenerMatrix[i], identity) << i;
        EXPECT_EQ(first.sourceMatrix[i], identity) << i;
    }
    EXPECT_EQ(first.spatialBlend, 0.0f);
    EXPECT_EQ(first.reverbZoneMix, 0.0f);
    EXPECT_EQ(first.spread, 0.0f);
    EXPECT_EQ(first.stereoPan, 0.0f);
    EXPECT_EQ(first.distanceAttenuationCallback, nullptr);
    EXPECT_EQ(control->lastState.spatializerData, data);
    ASSERT_NE(data->distanceAttenuationCallback, nullptr) << "set by the plug-in";

    // The source's data reaches the plug-in's processing.
    data->spread = 3.0f;
    float in[4] = {1.0f, 1.0f, 0.5f, 0.5f};
    float out[4] = {};
    EXPECT_EQ(AudioKitLayer::ProcessUnit(dsp, in, out, 2, 2, 2), FMOD_OK);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[3], 0.125f);
}

TEST_F(NativeAudioEffectTest, ARemovedDefinitionsDSPsKeepTheirDescription)
{
    FMOD::DSP* dsp = Create(Find(kGain));
    ASSERT_NE(dsp, nullptr);
    control->exportMask = 6;
    EXPECT_EQ(Find(kGain), nullptr);
    EXPECT_EQ(dsp->setParameter(1, 0.5f), FMOD_OK) << "the range table is the DSP's own reference";
    float in[2] = {0.0f, 0.0f};
    float out[2] = {};
    EXPECT_EQ(AudioKitLayer::ProcessUnit(dsp, in, out, 1, 2, 2), FMOD_OK);
    EXPECT_EQ(out[1], 0.5f);
    Released(dsp);
    EXPECT_EQ(control->releases, 1);
}

TEST_F(NativeAudioEffectTest, ASideChainTargetSeesOnlyThisBlocksContribution)
{
    // Two channels of eight frames, a slice of 16 floats; the plug-in marks
    // the slice and reports its first sample.
    std::vector<float> slice(16, 0.0f);
    FMOD::DSP* dsp = Create(Find(kGain), nullptr, slice.data(), nullptr, slice.size());
    ASSERT_NE(dsp, nullptr);
    FMOD_DSP_STATE state = KitState(dsp);
    const FMOD_DSP_DESCRIPTION& kit = Find(kGain)->GetDescription()->kitDescription;
    std::vector<float> in(32, 0.0f), out(32, 0.0f);
    const struct
    {
        uint64_t clock;
        float before;  // what the senders left in the slice
        float seen;    // what the plug-in sees
        float after;   // what is left for the next block
        unsigned int frames, channels;
    } blocks[] = {
        {1000, 5.0f, 0.0f, 99.0f, 8, 2},  // first block: stale data cleared
        {1008, 7.0f, 7.0f, 0.0f, 8, 2},   // next block: the senders' data, then cleared
        {1032, 3.0f, 0.0f, 99.0f, 8, 2},  // blocks were skipped while bypassed
        {1048, 2.0f, 2.0f, 0.0f, 16, 2},  // a longer block clears no more than the slice
    };
    for (const auto& block : blocks)
    {
        g_AudioMasterDSPInternal.dspClock.store(block.clock);
        slice[0] = block.before;
        EXPECT_EQ(kit.read(&state, in.data(), out.data(), block.frames, block.channels, block.channels), FMOD_OK);
        EXPECT_EQ(control->sideChainSeen, block.seen) << block.clock;
        EXPECT_EQ(slice[0], block.after) << block.clock;
        EXPECT_EQ(control->lastState.dspClock, block.clock);
    }
}

TEST_F(NativeAudioEffectTest, TheMasterClockUnitIsAnEngineBuiltEffect)
{
    FMOD::DSP* master = manager->GetMasterDSP();
    ASSERT_NE(master, nullptr);
    char name[32] = "";
    ASSERT_EQ(master->getInfo(name, nullptr, nullptr, nullptr, nullptr), FMOD_OK);
    EXPECT_STREQ(name, "MasterDSP");
    void* user = nullptr;
    ASSERT_EQ(master->getUserData(&user), FMOD_OK);
    ASSERT_NE(user, nullptr);
    const KorviAudioEffectState& state = static_cast<AudioEffectInternalInstance*>(user)->state;
    EXPECT_EQ(state.effectData, &g_AudioMasterDSPInternal);
    EXPECT_EQ(state.hostVersion, 0x010300u);

    // An effect on the master group runs in the mix: silence plus the
    // offset comes out, and each block it sees starts at the clock the
    // master unit has advanced to.
    FMOD::DSP* gain = Create(Find(kGain));
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(gain->setParameter(1, 0.5f), FMOD_OK);
    ASSERT_EQ(manager->GetChannelGroup_FMODMaster()->addDSP(gain, nullptr), FMOD_OK);
    std::vector<float> mix;
    ASSERT_EQ(AudioKitLayer::RenderBlocks(system, 1, &mix), FMOD_OK);
    const uint64_t first = control->lastState.dspClock;
    ASSERT_EQ(AudioKitLayer::RenderBlocks(system, 1, &mix), FMOD_OK);
    EXPECT_EQ(control->processes, 2);
    EXPECT_EQ(control->lastState.dspClock - first, g_AudioMasterDSPInternal.dspBufferLength.load());
    ASSERT_FALSE(mix.empty());
    for (size_t i = 0; i < mix.size(); i += 97)
        EXPECT_FLOAT_EQ(mix[i], 0.5f) << i;
}

TEST_F(NativeAudioEffectTest, DefinitionsStayWhereTheyArePastTheReservedRoom)
{
    AudioEffectInternalDefinition* gain = Find(kGain);
    ASSERT_NE(gain, nullptr);
    dynamic_array<AudioEffectInternalDefinition*>& list = manager->GetAudioEffectInternalDefinitions();
    EXPECT_GE(list.capacity(), 1024u);
    // More entries than the room reserved: the list's storage moves, the
    // definitions do not.
    for (int i = 0; i < 1100; i++)
    {
        KorviAudioEffectDefinition extra;
        memset(&extra, 0, sizeof(extra));
        snprintf(extra.name, sizeof(extra.name), "Extra %d", i);
        list.push_back(KORVI_NEW(AudioEffectInternalDefinition, kMemAudio)(extra));
    }
    EXPECT_EQ(gain->GetName(), kGain);
    EXPECT_NE(Create(gain), nullptr);
    // No plug-in exports the extras: the next refresh lets them all go.
    EXPECT_EQ(Names(), (std::vector<std::string>{kGain, kSpatializer, kBare}));
    EXPECT_EQ(Find(kGain), gain);
}
