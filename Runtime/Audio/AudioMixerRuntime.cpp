/*
 * Builds, drives and tears down the running FMOD graph of a compiled mixer. CreateAudioMixerMemory
 * turns the constant's groups and effects into channel groups and DSPs, held under a muting group
 * until AssignOutputGroup. UpdateAudioMixerMemory then blends snapshot values, lays the exposed
 * overrides over them and sends on what changed. The setters for snapshots, weighted mixes and
 * overrides only write state, which takes effect at the next update. DestroyAudioMixerMemory
 * releases the DSPs before it frees the arrays they point into.
 */
#include "Runtime/Audio/AudioMixerRuntime.h"
#include <cmath>
#include <cstring>
#include <new>
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioMixerFastMath.h"
#include "Runtime/Utilities/LogAssert.h"

#define MIXER_KIT_CALL(call) CheckMixerKitResult((call), __FILE__, __LINE__)

namespace audio
{
namespace mixer
{
    // A failure is logged and returned as false, nothing more; a caller that ignores the result
    // carries on, so one failed kit call does not undo a whole mixer.
    bool CheckMixerKitResult(FMOD_RESULT result, const char* file, int line)
    {
        if (result == FMOD_OK)
            return true;
        printf_console("FMOD error in %s line %d: code=%s (%d)\n", file, line, FMOD_ErrorString(result), result);
        return false;
    }

    namespace
    {
        // Marks an exposed parameter without an override and a value not yet sent. Negative
        // infinity equals itself, so a plain comparison finds it, which NaN would not allow.
        const float kUnset = -INFINITY;
        // Subgroups deeper than this are not searched for playing channels
        // (the kit's tree cannot loop, this only bounds the walk).
        const int kMaxGroupDepth = 64;

        // Elements are value-initialised, so pointers start null and floats at 0. Null means
        // either a count of zero or a failed allocation; the caller has to look at the count to
        // tell them apart.
        template<class T>
        T* NewArray(anivora::memory::Allocator& allocator, size_t count)
        {
            if (count == 0)
                return nullptr;
            T* elements = static_cast<T*>(allocator.Allocate(sizeof(T) * count, alignof(T) < 4 ? 4 : alignof(T)));
            if (elements != nullptr)
                for (size_t i = 0; i < count; i++)
                    new (elements + i) T();
            return elements;
        }
        // Needs the count the array was made with, as it is not stored beside the elements. Null
        // is accepted, which lets a half-built mixer be torn down.
        template<class T>
        void DeleteArray(anivora::memory::Allocator& allocator, T* elements, size_t count)
        {
            if (elements == nullptr)
                return;
            for (size_t i = 0; i < count; i++)
                elements[i].~T();
            allocator.Deallocate(elements);
        }

        typedef int (*MixerProcessCallback)(MixerUnitState*, float*, float*, unsigned int, int, int);

        // The mixer's own units are engine-built native effects whose state
        // carries the unit's MixerUnitState as its effect data. A side-chain
        // target's slice is emptied by the effect bridge: after a block that
        // followed the previous one, before a block after a gap (the first,
        // or one after the unit was bypassed), so it never holds stale sends.
        template<MixerProcessCallback kProcess>
        int ProcessMixerUnit(KorviAudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels)
        {
            MixerUnitState* unit = static_cast<MixerUnitState*>(state->effectData);
            return unit != nullptr ? kProcess(unit, in, out, length, inChannels, outChannels) : 0;
        }

        int SetDuckParameter(KorviAudioEffectState* state, int index, float value)
        {
            return AudioMixerDuckingSetParameterCallback(static_cast<MixerUnitState*>(state->effectData), index, value);
        }

        int GetDuckFloatBuffer(KorviAudioEffectState* state, const char* name, float* buffer, int count)
        {
            // The callback is not told the count, so a buffer with room for fewer than two floats
            // is turned away here.
            if (buffer == nullptr || count < 2)
                return 1;
            return AudioMixerDuckingGetFloatBufferCallback(static_cast<MixerUnitState*>(state->effectData), name, buffer);
        }

        KorviAudioEffectDefinition MakeDefinition(const char* name, KorviAudioEffectProcessCallback process, bool sideChainTarget)
        {
            KorviAudioEffectDefinition d;
            // Zeroing leaves the callbacks not set here null and provides the terminator of the
            // name, because strncpy below stops one byte short of the field.
            memset(&d, 0, sizeof(d));
            d.recordSize = sizeof(KorviAudioEffectDefinition);
            d.parameterRecordSize = sizeof(AudioEffectParameterDefinition);
            strncpy(d.name, name, sizeof(d.name) - 1);
            d.flags = sideChainTarget ? kKorviAudioEffectDefinitionFlagIsSideChainTarget : 0;
            d.process = process;
            return d;
        }

        // "Duck Volume": a side-chain target with its seven parameters.
        KorviAudioEffectDefinition MakeDuckDefinition(AudioEffectParameterDefinition (&parameters)[kDuckParameterCount])
        {
            KorviAudioEffectDefinition d = MakeDefinition("Duck Volume", ProcessMixerUnit<AudioMixerDuckingProcessCallback>, true);
            for (int i = 0; i < kDuckParameterCount; i++)
            {
                const DuckParameterDefinition& from = kDuckVolumeParameters[i];
                AudioEffectParameterDefinition& to = parameters[i];
                memset(&to, 0, sizeof(to));
                strncpy(to.name, from.name, sizeof(to.name) - 1);
                strncpy(to.unit, from.unit, sizeof(to.unit) - 1);
                to.description = from.description;
                to.minimum = from.minimum;
                to.maximum = from.maximum;
                to.defaultValue = from.defaultValue;
                to.displayScale = from.displayScale;
                to.displayExponent = from.displayExponent;
            }
            d.numParameters = kDuckParameterCount;
            // Only the pointer is stored: the caller's array must stay alive as long as the
            // returned definition is used.
            d.parameters = parameters;
            d.setFloatParameter = SetDuckParameter;
            d.getFloatBuffer = GetDuckFloatBuffer;
            return d;
        }

        // Creates the unit, bypassed, and adds it to the group's chain. The
        // definition lives for this call; the unit keeps its description.
        FMOD::DSP* CreateUnit(FMOD::System* system, FMOD::ChannelGroup* group, const KorviAudioEffectDefinition& definition, MixerUnitState* unit)
        {
            AudioEffectInternalDefinition internal(definition);
            // The unit goes along as the effect data that ProcessMixerUnit reads back, and its
            // side-chain fields are read here, so they must be filled in before.
            FMOD::DSP* dsp = internal.CreateDSP(system, unit, unit->sideChain, nullptr, unit->sideChainLength);
            if (dsp == nullptr)
                return nullptr;
            // The unit joins the chain already bypassed, and step 11 of CreateAudioMixerMemory
            // lifts that once the whole graph is wired. Bypassing after addDSP could let a block
            // through in between.
            MIXER_KIT_CALL(dsp->setBypass(true));
            if (group != nullptr)
                MIXER_KIT_CALL(group->addDSP(dsp, nullptr));
            return dsp;
        }

        // Searches depth first, a group's own channels before its subgroups, and stops at the
        // first channel playing. A kit call that fails counts as nothing playing there. With the
        // master at depth 0, groups down to depth 64 are searched.
        bool AnyChannelPlaying(FMOD::ChannelGroup* group, int depth)
        {
            if (group == nullptr || depth > kMaxGroupDepth)
                return false;
            int channels = 0;
            if (group->getNumChannels(&channels) == FMOD_OK)
                for (int i = 0; i < channels; i++)
                {
                    FMOD::Channel* channel = nullptr;
                    bool playing = false;
                    if (group->getChannel(i, &channel) == FMOD_OK && channel != nullptr && channel->isPlaying(&playing) == FMOD_OK && playing)
                        return true;
                }
            int groups = 0;
            if (group->getNumGroups(&groups) == FMOD_OK)
                for (int i = 0; i < groups; i++)
                {
                    FMOD::ChannelGroup* child = nullptr;
                    if (group->getGroup(i, &child) == FMOD_OK && AnyChannelPlaying(child, depth + 1))
                        return true;
                }
            return false;
        }

        // Step 9 gives these units no dry connection. The embedded fader is not in the list, so
        // for it the wet level index decides.
        bool IsMixerOwnUnit(int32_t type)
        {
            return type == kEffectTypeSend || type == kEffectTypeReceive || type == kEffectTypeDuckVolume;
        }

        // The native plug-in definition a plug-in effect type names, found
        // by its exact name among the loaded plug-ins' definitions.
        AudioEffectInternalDefinition* FindPluginDefinition(const AudioMixerConstant& constant, int32_t type,
                                                            AudioEffectInternalDefinition** definitions, int count)
        {
            // Built-in types leave before the name lookup. With a count of 0 the loop does not
            // touch definitions, which may then be null.
            if (type < kEffectTypeFirstPlugin)
                return nullptr;
            const char* name = GetPluginEffectName(constant, type);
            for (int i = 0; i < count; i++)
                if (definitions[i] != nullptr && definitions[i]->HasName(name))
                    return definitions[i];
            return nullptr;
        }
    }

    // Moves from a to b by the parameter's curve, for t in 0 to 1. From -80 to 0 at t = 0.25,
    // curve 0 gives -60, curve 1 -67.5, curve 2 -75 and curve 3 -40. Curve 4 jumps to b just after
    // the start, curve 5 holds a until t reaches 1.
    float InterpolateTransition(uint32_t curve, float a, float b, float t)
    {
        // Comes before the curve is looked at: a parameter that does not move keeps its value even
        // under an unknown curve, and equal infinities do not become NaN by subtraction.
        if (a == b)
            return b;
        switch (curve)
        {
            case 0: return a + (b - a) * t;
            case 1:
            {
                const float c = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
                return a + (b - a) * (3.0f * c * c - 2.0f * c * c * c);
            }
            case 2: return a + (b - a) * t * t;
            case 3: return a + (b - a) * std::sqrt(t);
            case 4: return t > 1e-9f ? b : a;
            case 5: return t < 1.0f ? a : b;
            default: return 0.0f;
        }
    }

    bool ShouldBypassEffect(const AudioMixerConstant& constant, const AudioMixerMemory& memory, uint32_t effectIndex)
    {
        const EffectConstant& e = constant.effects[effectIndex];
        const float wet = memory.effects[effectIndex].wetLevel.load(std::memory_order_relaxed);
        // Exactly 0 is what DecibelsToGain delivers at -80 dB or less; a quiet effect above that
        // keeps running.
        const bool off = wet == 0.0f || constant.groups[e.groupConstantIndex].bypassEffects || e.bypass;
        // Types below zero ignore the bypass flags; of them, just a send at wet level 0 is
        // bypassed.
        return off && (e.type >= 0 || (e.type == kEffectTypeSend && wet == 0.0f));
    }

    // Returns null for a missing system, a constant without snapshots or groups, or arrays that
    // cannot be allocated. A DSP that cannot be made is logged and left null, and later code steps
    // over it. The block keeps a pointer to the constant, which must outlive it, and goes back to
    // DestroyAudioMixerMemory with the same allocator.
    AudioMixerMemory* CreateAudioMixerMemory(const AudioMixerConstant& constant, FMOD::System* system, anivora::memory::Allocator& allocator,
                                             int startSnapshotIndex, bool suspensionEnabled)
    {
        if (system == nullptr || constant.snapshotCount == 0 || constant.groupCount == 0)
            return nullptr;
        // 1. The block and its arrays, zeroed.
        AudioMixerMemory* m = static_cast<AudioMixerMemory*>(allocator.Allocate(sizeof(AudioMixerMemory), alignof(AudioMixerMemory)));
        if (m == nullptr)
            return nullptr;
        // Null arrays are what lets DestroyAudioMixerMemory work on a block whose allocation
        // stopped halfway.
        memset(static_cast<void*>(m), 0, sizeof(AudioMixerMemory));
        const uint32_t G = constant.groupCount, E = constant.effectCount, P = GetParameterCount(constant);
        const uint32_t X = constant.exposedParameterCount;
        m->constant = &constant;
        m->groupCount = G;
        m->effectCount = E;
        m->exposedCount = X;
        m->parameterCount = P;
        // Clamps into the snapshot range: with 3 snapshots, -1 starts on 0 and 7 starts on 2.
        m->currentSnapshot = startSnapshotIndex < 0 ? 0 : (startSnapshotIndex >= static_cast<int>(constant.snapshotCount) ? static_cast<int>(constant.snapshotCount) - 1 : startSnapshotIndex);
        m->channelGroups = NewArray<FMOD::ChannelGroup*>(allocator, G);
        m->vuFaders = NewArray<FMOD::DSP*>(allocator, G);
        m->embeddedFaderData = NewArray<ChannelGroupData>(allocator, G);
        m->vuFaderData = NewArray<ChannelGroupData>(allocator, G);
        m->vuFaderUnits = NewArray<MixerUnitState>(allocator, G);
        m->mutedGroups = NewArray<bool>(allocator, G);
        m->effects = NewArray<EffectRecord>(allocator, E);
        m->effectUnits = NewArray<MixerUnitState>(allocator, E);
        m->startValues = NewArray<float>(allocator, P);
        m->liveValues = NewArray<float>(allocator, P);
        m->appliedValues = NewArray<float>(allocator, P);
        m->changed = NewArray<bool>(allocator, P);
        m->weightedTargets = NewArray<float>(allocator, P);
        m->exposedOverrides = NewArray<float>(allocator, X);
        // An empty array is null by design, so the arrays counted by E, P and X are tested only
        // when their count is above zero.
        if (m->channelGroups == nullptr || m->vuFaders == nullptr || m->embeddedFaderData == nullptr || m->vuFaderData == nullptr
            || m->vuFaderUnits == nullptr || m->mutedGroups == nullptr || (E > 0 && (m->effects == nullptr || m->effectUnits == nullptr))
            || (P > 0 && (m->startValues == nullptr || m->liveValues == nullptr || m->appliedValues == nullptr || m->changed == nullptr
                          || m->weightedTargets == nullptr))
            || (X > 0 && m->exposedOverrides == nullptr))
        {
            DestroyAudioMixerMemory(m, constant, system, allocator);
            return nullptr;
        }

        // 2. The group that keeps the mixer silent until it is routed.
        if (MIXER_KIT_CALL(system->createChannelGroup("MuteGroup", &m->muteGroup)))
            MIXER_KIT_CALL(m->muteGroup->setMute(true));

        // 3. The output format.
        int rate = 0, outputChannels = 0, maxInputChannels = 0, bits = 0;
        FMOD_SOUND_FORMAT format;
        FMOD_DSP_RESAMPLER resampler;
        if (system->getSoftwareFormat(&rate, &format, &outputChannels, &maxInputChannels, &resampler, &bits) != FMOD_OK || rate <= 0
            || outputChannels <= 0)
        {
            rate = kFallbackSampleRate;
            outputChannels = kFallbackOutputChannels;
        }
        unsigned int bufferLength = 0;
        int bufferCount = 0;
        // Should bufferLength stay 0, every slice is empty, no side-chain memory is made and step
        // 7 leaves out the sends.
        MIXER_KIT_CALL(system->getDSPBufferSize(&bufferLength, &bufferCount));
        m->sampleRate = rate;

        // 4. A kit channel group per mixer group.
        for (uint32_t g = 0; g < G; g++)
        {
            // Keeping meters gives the master a VU fader in step 8 even when an embedded fader
            // applies its gain. The suspension test reads its level and countdown from this data.
            if (g == 0)
            {
                InitializeChannelGroupData(m->vuFaderData[0], rate);
                m->vuFaderData[0].flags.fetch_or(kFaderKeepMeters, std::memory_order_relaxed);
            }
            m->vuFaderData[g].flags.fetch_or(kFaderApplyGain, std::memory_order_relaxed);
            MIXER_KIT_CALL(system->createChannelGroup(GetGroupName(constant, g), &m->channelGroups[g]));
        }
        // 5. The tree, under the muting group until AssignOutputGroup.
        if (m->muteGroup != nullptr && m->channelGroups[0] != nullptr)
            MIXER_KIT_CALL(m->muteGroup->addGroup(m->channelGroups[0]));
        // The groups may come in any order, since step 4 has created them all. Group 0 is the root
        // and already has its place.
        for (uint32_t g = 1; g < G; g++)
        {
            FMOD::ChannelGroup* parent = m->channelGroups[constant.groups[g].parentConstantIndex];
            if (parent != nullptr && m->channelGroups[g] != nullptr)
                MIXER_KIT_CALL(parent->addGroup(m->channelGroups[g]));
        }

        // 6. Side-chain memory, sized from the targets really present:
        // receives, ducks and plug-in effects whose definition is a target.
        int definitionCount = 0;
        AudioEffectInternalDefinition** definitions = nullptr;
        for (uint32_t e = 0; e < E; e++)
            if (constant.effects[e].type >= kEffectTypeFirstPlugin)
            {
                definitions = GetAudioEffectDefinitions(&definitionCount);
                break;
            }
        // Asked once to count the targets and again to deal out the slices. Both passes must
        // agree, or a slice would lie beyond the allocated memory.
        auto isTarget = [&](const EffectConstant& effect) {
            if (IsSideChainTarget(effect))
                return true;
            AudioEffectInternalDefinition* definition = FindPluginDefinition(constant, effect.type, definitions, definitionCount);
            return definition != nullptr && definition->IsSideChainTarget();
        };
        // One block of all output channels, in floats: 2 channels and 1024 samples give 2048, so
        // three targets need 6144 and the third slice starts at 4096.
        const size_t slice = static_cast<size_t>(outputChannels) * bufferLength;
        uint32_t targets = 0;
        for (uint32_t e = 0; e < E; e++)
            if (isTarget(constant.effects[e]))
                targets++;
        m->sideChainFloats = slice * targets;
        if (m->sideChainFloats > 0)
        {
            // Running out of memory here does not end the creation: the targets get no buffer and
            // the sends to them are left out.
            m->sideChainMemory = NewArray<float>(allocator, m->sideChainFloats);
            if (m->sideChainMemory == nullptr)
                m->sideChainFloats = 0;
        }
        // All slices are dealt before any effect is created, because a send may stand earlier in
        // the list than its target, whose buffer it reads. The counter next runs over targets, not
        // effects: if effects 1 and 4 are targets, they get slices 0 and 1.
        for (uint32_t e = 0, next = 0; e < E && m->sideChainMemory != nullptr; e++)
            if (isTarget(constant.effects[e]))
            {
                m->effects[e].sideChainBuffer = m->sideChainMemory + slice * next++;
                m->effects[e].sideChainLength = static_cast<uint32_t>(slice);
            }

        // 7. The effects.
        for (uint32_t e = 0; e < E; e++)
        {
            const EffectConstant& effect = constant.effects[e];
            EffectRecord& record = m->effects[e];
            MixerUnitState& unit = m->effectUnits[e];
            FMOD::ChannelGroup* group = m->channelGroups[effect.groupConstantIndex];
            unit.sampleRate = rate;
            int reportedType = 1;
            bool skipped = false;
            switch (effect.type)
            {
                case kEffectTypeSend:
                {
                    const uint32_t target = effect.sendTargetEffectIndex;
                    // The test for kNoIndex must come first, since target is used as an index
                    // right after it. A send with no buffer to write to gets no DSP.
                    if (target == kNoIndex || m->effects[target].sideChainBuffer == nullptr)
                    {
                        skipped = true;
                        break;
                    }
                    // The send borrows the target's slice and does not own it; several sends to
                    // one target share the same floats.
                    record.sideChainBuffer = m->effects[target].sideChainBuffer;
                    record.sideChainLength = m->effects[target].sideChainLength;
                    unit.effectData = &record;
                    unit.sideChain = record.sideChainBuffer;
                    unit.sideChainLength = record.sideChainLength;
                    record.dsp = CreateUnit(system, group, MakeDefinition("Send", ProcessMixerUnit<AudioMixerSendProcessCallback>, false), &unit);
                    break;
                }
                case kEffectTypeReceive:
                case kEffectTypeDuckVolume:
                {
                    const bool duck = effect.type == kEffectTypeDuckVolume;
                    unit.effectData = &record;
                    unit.sideChain = record.sideChainBuffer;
                    unit.sideChainLength = record.sideChainLength;
                    // Declared here, not inside MakeDuckDefinition, because the definition points
                    // into it until CreateUnit has returned.
                    AudioEffectParameterDefinition duckParameters[kDuckParameterCount];
                    const KorviAudioEffectDefinition d = duck ? MakeDuckDefinition(duckParameters)
                                                              : MakeDefinition("Receive", ProcessMixerUnit<AudioMixerReceiveProcessCallback>, true);
                    // Its own state replaces the unit's effect data.
                    if (duck)
                        AudioMixerDuckingCreateCallback(&unit);
                    record.dsp = CreateUnit(system, group, d, &unit);
                    if (record.dsp == nullptr && duck)
                        AudioMixerDuckingDestroyCallback(&unit);
                    break;
                }
                case kEffectTypeEmbeddedFader:
                {
                    // The data is kept per group, not per effect, so the fader finds the gain that
                    // UpdateAudioMixerMemory stores for its group.
                    ChannelGroupData& data = m->embeddedFaderData[effect.groupConstantIndex];
                    unit.effectData = &data;
                    record.dsp = CreateUnit(system, group, MakeDefinition("EmbeddedFader", ProcessMixerUnit<AudioMixerFaderProcessCallback>, false),
                                            &unit);
                    InitializeChannelGroupData(data, rate);
                    data.flags.fetch_or(kFaderApplyGain, std::memory_order_relaxed);
                    // The group's gain is applied here now, not at its VU fader.
                    m->vuFaderData[effect.groupConstantIndex].flags.fetch_and(~uint32_t(kFaderApplyGain), std::memory_order_relaxed);
                    break;
                }
                default:
                    if (effect.type >= kEffectTypeFirstPlugin)
                    {
                        reportedType = 0;
                        AudioEffectInternalDefinition* definition = FindPluginDefinition(constant, effect.type, definitions, definitionCount);
                        if (definition == nullptr)
                        {
                            ErrorStringMsg("Audio effect %s could not be found. Check that the project contains the correct native audio "
                                           "plugin libraries and that the importer settings are set up correctly.",
                                           GetPluginEffectName(constant, effect.type));
                            skipped = true;
                            break;
                        }
                        record.dsp = definition->CreateDSP(system, nullptr, record.sideChainBuffer, nullptr, record.sideChainLength);
                        if (record.dsp == nullptr)
                            ErrorStringMsg("Audio effect %s could not be found. Check that the project contains the correct native audio "
                                           "plugin libraries and that the importer settings are set up correctly.",
                                           definition->GetName().c_str());
                        else if (group != nullptr)
                            MIXER_KIT_CALL(group->addDSP(record.dsp, nullptr));
                        break;
                    }
                    {
                        const int kitType = effect.type >= 1 ? effect.type : 1;
                        reportedType = kitType;
                        if (system->createDSPByType(static_cast<FMOD_DSP_TYPE>(kitType), &record.dsp) != FMOD_OK || record.dsp == nullptr)
                        {
                            // Also covers a failed call that wrote a pointer: the later steps take
                            // a null dsp to mean that there is no unit.
                            record.dsp = nullptr;
                            ErrorStringMsg("Could not initialise internal audio effect");
                        }
                        else if (group != nullptr)
                            MIXER_KIT_CALL(group->addDSP(record.dsp, nullptr));
                    }
                    break;
            }
            // Only a send left out on purpose stays quiet. A missing plug-in sets skipped too, yet
            // gets this general message after its own.
            if (record.dsp == nullptr && !(skipped && effect.type == kEffectTypeSend))
                ErrorStringMsg("AudioMixer: Instantiation of DSP effect of type %d failed. The target platform does not seem to support it.\n",
                               reportedType);
        }

        // 8. VU faders where a group still applies its gain or meters.
        for (uint32_t g = 0; g < G; g++)
        {
            if ((m->vuFaderData[g].flags.load(std::memory_order_relaxed) & (kFaderApplyGain | kFaderKeepMeters)) == 0)
                continue;
            m->vuFaderUnits[g].effectData = &m->vuFaderData[g];
            m->vuFaderUnits[g].sampleRate = rate;
            m->vuFaders[g] = CreateUnit(system, m->channelGroups[g], MakeDefinition("VUFader", ProcessMixerUnit<AudioMixerFaderProcessCallback>, false),
                                        &m->vuFaderUnits[g]);
        }

        // 9. Wet and dry paths of the kit's own effects.
        for (uint32_t e = 0; e < E; e++)
        {
            EffectRecord& record = m->effects[e];
            record.wetConnection = record.dryConnection = nullptr;
            record.wetLevel.store(record.dsp != nullptr ? 1.0f : 0.0f, std::memory_order_relaxed);
            const EffectConstant& effect = constant.effects[e];
            if (IsMixerOwnUnit(effect.type) || record.dsp == nullptr || effect.wetMixLevelIndex == kNoIndex)
                continue;
            // Joins the unit's input neighbour straight to its output neighbour, so a dry path
            // runs beside the unit and both meet at the output. This needs the units to sit in
            // their chains already. If a neighbour is not found, dryConnection stays null and the
            // updates leave it alone.
            FMOD::DSP* input = nullptr;
            FMOD::DSP* output = nullptr;
            if (MIXER_KIT_CALL(record.dsp->getInput(0, &input, nullptr)) && MIXER_KIT_CALL(record.dsp->getOutput(0, &output, &record.wetConnection))
                && input != nullptr && output != nullptr)
                MIXER_KIT_CALL(output->addInput(input, &record.dryConnection));
        }

        // 10. Parameters start on snapshot 0 with the transition complete.
        const SnapshotConstant& first = constant.snapshots[0];
        for (uint32_t p = 0; p < P; p++)
        {
            // Just the start of the blend: with progress at 1, the first update already lands on
            // the values of currentSnapshot, which need not be snapshot 0.
            m->startValues[p] = first.values[p];
            // Differs from every finite value, so the first update sends all such parameters.
            m->appliedValues[p] = kUnset;
        }
        for (uint32_t x = 0; x < X; x++)
            m->exposedOverrides[x] = kUnset;
        m->transitionProgress = 1.0f;
        m->transitionTime = 0.0f;

        // 11. Everything runs from now on.
        for (uint32_t e = 0; e < E; e++)
            if (m->effects[e].dsp != nullptr)
                MIXER_KIT_CALL(m->effects[e].dsp->setBypass(false));
        for (uint32_t g = 0; g < G; g++)
            if (m->vuFaders[g] != nullptr)
                MIXER_KIT_CALL(m->vuFaders[g]->setBypass(false));

        // 12. and 13. An idle mixer may suspend at once.
        if (suspensionEnabled)
            m->vuFaderData[0].flags.fetch_or(kFaderMeasureSuspendLevel, std::memory_order_relaxed);
        // The measuring flag has to be set before this call, as the suspension test at its end
        // passes over a master without it. The update also sends the starting values and decides
        // the bypass of effects with a wet level, which step 11 has just lifted.
        UpdateAudioMixerMemory(constant, *m, 0.0f, system, kCreationSuspendLevel);
        return m;
    }

    // Accepts a finished block as well as one whose creation broke off, hence the null tests on
    // the arrays. DSPs and groups go first and memory last, because the units, side-chain buffers
    // and fader data the DSPs use lie in these arrays.
    void DestroyAudioMixerMemory(AudioMixerMemory* m, const AudioMixerConstant&, FMOD::System* system, anivora::memory::Allocator& allocator)
    {
        if (m == nullptr)
            return;
        for (uint32_t e = 0; m->effects != nullptr && e < m->effectCount; e++)
        {
            if (m->effects[e].dsp != nullptr)
                MIXER_KIT_CALL(m->effects[e].dsp->release());
            m->effects[e].dsp = nullptr;
            // The duck unit's own state outlives its DSP only until here.
            if (m->effectUnits != nullptr && m->constant != nullptr && m->constant->effects[e].type == kEffectTypeDuckVolume)
                AudioMixerDuckingDestroyCallback(&m->effectUnits[e]);
        }
        for (uint32_t g = 0; g < m->groupCount; g++)
        {
            if (m->vuFaders != nullptr && m->vuFaders[g] != nullptr)
                MIXER_KIT_CALL(m->vuFaders[g]->release());
            if (m->channelGroups != nullptr && m->channelGroups[g] != nullptr)
                MIXER_KIT_CALL(m->channelGroups[g]->release());
        }
        if (m->muteGroup != nullptr)
            MIXER_KIT_CALL(m->muteGroup->release());
        if (system != nullptr)
            MIXER_KIT_CALL(system->update());
        DeleteArray(allocator, m->channelGroups, m->groupCount);
        DeleteArray(allocator, m->vuFaders, m->groupCount);
        DeleteArray(allocator, m->embeddedFaderData, m->groupCount);
        DeleteArray(allocator, m->vuFaderData, m->groupCount);
        DeleteArray(allocator, m->vuFaderUnits, m->groupCount);
        DeleteArray(allocator, m->mutedGroups, m->groupCount);
        DeleteArray(allocator, m->effects, m->effectCount);
        DeleteArray(allocator, m->effectUnits, m->effectCount);
        DeleteArray(allocator, m->startValues, m->parameterCount);
        DeleteArray(allocator, m->liveValues, m->parameterCount);
        DeleteArray(allocator, m->appliedValues, m->parameterCount);
        DeleteArray(allocator, m->changed, m->parameterCount);
        DeleteArray(allocator, m->weightedTargets, m->parameterCount);
        DeleteArray(allocator, m->exposedOverrides, m->exposedCount);
        DeleteArray(allocator, m->sideChainMemory, m->sideChainFloats);
        // Goes last because the counts above are read from it. It was set up by memset, not by a
        // constructor, so no destructor runs for it.
        allocator.Deallocate(m);
    }

    // deltaTime is in the unit of transitionTime. The order of the steps matters: overrides must
    // follow the blend or they would be overwritten, and changed has to compare the final live
    // values with those last sent, before step 7 copies them.
    void UpdateAudioMixerMemory(const AudioMixerConstant& constant, AudioMixerMemory& m, float deltaTime, FMOD::System*, float suspendLevel)
    {
        const uint32_t P = m.parameterCount;
        // 1. Progress.
        if (m.transitionTime > 0.0f)
            m.transitionProgress += deltaTime / m.transitionTime;
        else
            m.transitionProgress = 1.0f;
        // Progress adds up in shares of the whole time: 0.5 of 2.0 adds 0.25, so four calls
        // finish. Without the clamp a late call would overshoot: at t = 1.25 a linear fade from
        // -80 to 0 would reach 20.
        if (m.transitionProgress > 1.0f)
            m.transitionProgress = 1.0f;
        const float t = m.transitionProgress;
        // 2. Live values.
        if (m.weightedMixActive)
        {
            // A weighted mix has no single snapshot to take curves from, so its parameters all
            // move linearly.
            for (uint32_t p = 0; p < P; p++)
                m.liveValues[p] = InterpolateTransition(0, m.startValues[p], m.weightedTargets[p], t);
        }
        else
        {
            const SnapshotConstant& snapshot = constant.snapshots[m.currentSnapshot];
            for (uint32_t p = 0; p < P; p++)
                m.liveValues[p] = InterpolateTransition(0, m.startValues[p], snapshot.values[p], t);
            // Parameters with a curve of their own are worked out again here from the start value,
            // not from the linear result of the pass above.
            for (uint32_t k = 0; k < snapshot.transitionIndexCount; k++)
            {
                const uint32_t p = snapshot.transitionIndices[k];
                m.liveValues[p] = InterpolateTransition(snapshot.transitionTypes[k], m.startValues[p], snapshot.values[p], t);
            }
        }
        // 3. Overrides win.
        for (uint32_t x = 0; x < m.exposedCount; x++)
            if (m.exposedOverrides[x] != kUnset)
                m.liveValues[constant.exposedParameterIndices[x]] = m.exposedOverrides[x];
        // 4. What changed.
        for (uint32_t p = 0; p < P; p++)
            m.changed[p] = m.liveValues[p] != m.appliedValues[p];
        // 5. Groups.
        for (uint32_t g = 0; g < m.groupCount; g++)
        {
            const GroupConstant& group = constant.groups[g];
            FMOD::ChannelGroup* channelGroup = m.channelGroups[g];
            if (m.changed[group.volumeIndex])
            {
                // For -6 dB the exponent is -0.3, a gain of about 0.5; -80 dB and below give
                // exactly 0.
                const float gain = DecibelsToGain(m.liveValues[group.volumeIndex]);
                // The gain goes to the fader that carries kFaderApplyGain, as decided at creation.
                // The store is atomic because the fader's unit reads this data from the mixer
                // thread.
                for (ChannelGroupData* data : {&m.vuFaderData[g], &m.embeddedFaderData[g]})
                    if ((data->flags.load(std::memory_order_relaxed) & kFaderApplyGain) != 0)
                    {
                        data->targetGain.store(gain, std::memory_order_relaxed);
                        if (channelGroup != nullptr)
                            MIXER_KIT_CALL(channelGroup->setAudibilityFactor(gain));
                    }
            }
            if (m.changed[group.pitchIndex] && channelGroup != nullptr)
                MIXER_KIT_CALL(channelGroup->setPitch(m.liveValues[group.pitchIndex]));
        }
        // 6. Effects.
        for (uint32_t e = 0; e < m.effectCount; e++)
        {
            const EffectConstant& effect = constant.effects[e];
            EffectRecord& record = m.effects[e];
            if (record.dsp == nullptr)
                continue;
            // Effects without a wet level index keep the wetLevel from creation, and their bypass
            // is left to UpdateBypass.
            if (effect.wetMixLevelIndex != kNoIndex && m.changed[effect.wetMixLevelIndex])
            {
                const float wet = DecibelsToGain(m.liveValues[effect.wetMixLevelIndex]);
                record.wetLevel.store(wet, std::memory_order_relaxed);
                if (record.wetConnection != nullptr)
                {
                    MIXER_KIT_CALL(record.wetConnection->setMix(wet));
                    if (record.dryConnection != nullptr)
                    {
                        // The dry share is scaled by the wet level of the effect before it if that
                        // one has a dry path too: wet 0.25 after an effect at wet 0.5 gives 0.75 *
                        // 0.5 = 0.375, otherwise 0.75.
                        float previous = 1.0f;
                        if (effect.prevEffectIndex != kNoIndex && m.effects[effect.prevEffectIndex].dryConnection != nullptr)
                            previous = m.effects[effect.prevEffectIndex].wetLevel.load(std::memory_order_relaxed);
                        MIXER_KIT_CALL(record.dryConnection->setMix((1.0f - wet) * previous));
                    }
                }
                bool bypassed = false;
                // Asked again because a wet level that reaches or leaves 0 changes the answer. The
                // new wetLevel must be stored before this, as ShouldBypassEffect reads it from the
                // record.
                const bool bypass = ShouldBypassEffect(constant, m, e);
                if (record.dsp->getBypass(&bypassed) == FMOD_OK && bypassed != bypass)
                    MIXER_KIT_CALL(record.dsp->setBypass(bypass));
            }
            for (uint32_t k = 0; k < effect.parameterCount; k++)
            {
                // k is the DSP's own parameter number, p the place of the value in the mixer's
                // arrays.
                const uint32_t p = effect.parameterIndices[k];
                if (!m.changed[p])
                    continue;
                const FMOD_RESULT result = record.dsp->setParameter(static_cast<int>(k), m.liveValues[p]);
                // FMOD_ERR_INVALID_FLOAT passes without a log line. The value still counts as
                // applied below, so it is not sent again until the live value compares unequal to
                // it, which a NaN does every time.
                if (result != FMOD_ERR_INVALID_FLOAT)
                    MIXER_KIT_CALL(result);
            }
        }
        // 7. Applied.
        for (uint32_t p = 0; p < P; p++)
            m.appliedValues[p] = m.liveValues[p];
        // 8. Suspension.
        if (AnyChannelPlaying(m.channelGroups[0], 0))
            SetSuspended(m, false);
        else
        {
            // With nothing playing, three things must hold before the mixer is suspended:
            // measuring is on, the measured level is under the caller's threshold, and the
            // countdown stands at 0.
            ChannelGroupData& master = m.vuFaderData[0];
            if ((master.flags.load(std::memory_order_relaxed) & kFaderMeasureSuspendLevel) != 0
                && master.suspendLevel.load(std::memory_order_relaxed) < suspendLevel)
            {
                // Only a finished countdown may end; the mixer thread counts
                // it down concurrently, so it is taken in one exchange.
                int32_t finished = 0;
                // Swapping 0 for -1 marks the countdown as used, so the following updates do not
                // suspend again. With any other value nothing happens, and the next update tries
                // anew.
                if (master.suspendCountdown.compare_exchange_strong(finished, -1, std::memory_order_relaxed))
                    SetSuspended(m, true);
            }
        }
    }

    // Starts from the live values, not from the old snapshot, so a change in mid-fade makes no
    // jump: halfway through a linear fade from -80 to 0 the new one starts at -40. Overrides are
    // part of the live values and so of the start.
    void TransitionToSnapshot(AudioMixerMemory& m, int snapshotIndex, float time)
    {
        if (snapshotIndex < 0 || static_cast<uint32_t>(snapshotIndex) >= m.constant->snapshotCount)
            return;
        // Asking for the snapshot already in use changes just the time: at progress 0.5, a new
        // time of 4 leaves 2 to go. A weighted mix is left even for the same snapshot, as its
        // targets may differ.
        if (snapshotIndex != m.currentSnapshot || m.weightedMixActive)
        {
            for (uint32_t p = 0; p < m.parameterCount; p++)
                m.startValues[p] = m.liveValues[p];
            m.weightedMixActive = false;
            m.currentSnapshot = snapshotIndex;
            m.transitionProgress = 0.0f;
        }
        // With 0 or less, the next update completes the transition at once.
        m.transitionTime = time;
    }

    // Blends several snapshots into one set of targets. Weights are normalised and negative ones
    // count as 0: values -20 and 0 with weights 3 and 1 give -15. With no positive weight the
    // targets are all 0.
    void SetWeightedMix(const AudioMixerConstant& constant, AudioMixerMemory& m, const int* snapshotIndices, const float* weights, int count,
                        float time)
    {
        // The indices are checked before anything is written, so one bad index drops the whole
        // call and leaves the running transition as it was.
        for (int i = 0; i < count; i++)
            if (snapshotIndices[i] < 0 || static_cast<uint32_t>(snapshotIndices[i]) >= constant.snapshotCount)
                return;
        float sum = 0.0f;
        for (int i = 0; i < count; i++)
            sum += weights[i] > 0.0f ? weights[i] : 0.0f;
        for (uint32_t p = 0; p < m.parameterCount; p++)
        {
            float target = 0.0f;
            if (sum > 0.0f)
                for (int i = 0; i < count; i++)
                    if (weights[i] > 0.0f)
                        target += constant.snapshots[snapshotIndices[i]].values[p] * weights[i] / sum;
            m.weightedTargets[p] = target;
            m.startValues[p] = m.liveValues[p];
        }
        // Restarts on every call, even for the same mix. currentSnapshot keeps its old value
        // meanwhile; TransitionToSnapshot is what ends the mix.
        m.transitionProgress = 0.0f;
        m.weightedMixActive = true;
        m.transitionTime = time;
    }

    // Works on the head DSP of the master group, through which the whole tree below is mixed.
    // Without a master group or a head nothing changes.
    void SetSuspended(AudioMixerMemory& m, bool suspend)
    {
        FMOD::DSP* head = nullptr;
        if (m.channelGroups[0] == nullptr || m.channelGroups[0]->getDSPHead(&head) != FMOD_OK || head == nullptr)
            return;
        bool active = false;
        // Refilled on each call while the mixer is awake, so the countdown runs from the last
        // update that saw a channel playing. A call that wakes a suspended mixer finds the head
        // inactive and just activates it; the next one refills the countdown.
        if (!suspend && head->getActive(&active) == FMOD_OK && active)
            m.vuFaderData[0].suspendCountdown.store(m.sampleRate, std::memory_order_relaxed);
        MIXER_KIT_CALL(head->setActive(!suspend));
    }

    // A missing master group, a missing head and a failed query all read as not suspended.
    bool IsSuspended(const AudioMixerMemory& m)
    {
        FMOD::DSP* head = nullptr;
        bool active = true;
        if (m.channelGroups[0] == nullptr || m.channelGroups[0]->getDSPHead(&head) != FMOD_OK || head == nullptr)
            return false;
        return head->getActive(&active) == FMOD_OK && !active;
    }

    // Moves the master, and with it the whole tree, out of the muting group of step 5. A null
    // parent leaves the mixer where it is.
    void AssignOutputGroup(const AudioMixerConstant&, AudioMixerMemory& m, FMOD::ChannelGroup* parent)
    {
        if (parent != nullptr && m.channelGroups[0] != nullptr)
            MIXER_KIT_CALL(parent->addGroup(m.channelGroups[0]));
    }

    FMOD::ChannelGroup* FindChannelGroup(const AudioMixerConstant& constant, const AudioMixerMemory& m, const KorviGUID& groupGUID)
    {
        const int index = FindGroupIndex(constant, groupGUID);
        if (index < 0 || static_cast<uint32_t>(index) >= m.groupCount)
            return nullptr;
        // A muted group answers with the muting group, so channels put into the result are silent.
        // The answer reflects the mute state at the time of the call.
        return m.mutedGroups[index] ? m.muteGroup : m.channelGroups[index];
    }

    // Leaves the kit's channel group as it is: the stored flag redirects later calls of
    // FindChannelGroup.
    void SetResultingMuteState(const AudioMixerConstant& constant, AudioMixerMemory& m, int groupIndex, bool muted)
    {
        if (groupIndex < 0 || static_cast<uint32_t>(groupIndex) >= m.groupCount)
            return;
        m.mutedGroups[groupIndex] = muted;
        // Plug-in effects of the group learn it through their state (the
        // mixer's own units and the kit's are not native effects here).
        for (uint32_t e = 0; e < m.effectCount; e++)
            if (constant.effects[e].groupConstantIndex == static_cast<uint32_t>(groupIndex) && constant.effects[e].type >= kEffectTypeFirstPlugin)
                SetAudioEffectStateFlag(m.effects[e].dsp, kKorviAudioEffectStateFlagIsMuted, muted);
    }

    // Needed after a bypass flag in the constant has changed, because UpdateAudioMixerMemory
    // decides anew only for effects whose wet level moved.
    void UpdateBypass(const AudioMixerConstant& constant, AudioMixerMemory& m)
    {
        for (uint32_t e = 0; e < m.effectCount; e++)
        {
            FMOD::DSP* dsp = m.effects[e].dsp;
            if (dsp == nullptr)
                continue;
            bool bypassed = false;
            const bool bypass = ShouldBypassEffect(constant, m, e);
            if (dsp->getBypass(&bypassed) == FMOD_OK && bypassed != bypass)
                MIXER_KIT_CALL(dsp->setBypass(bypass));
        }
    }

    // Takes hold at the next update without a fade, and wins over every snapshot until it is
    // cleared. Negative infinity equals kUnset, so setting it is the same as clearing.
    void SetExposedProperty(AudioMixerMemory& m, int index, float value)
    {
        if (index >= 0 && static_cast<uint32_t>(index) < m.exposedCount)
            m.exposedOverrides[index] = value;
    }

    // The blend goes on beneath an override, so at the next update the parameter falls back to
    // wherever the blend stands by then.
    void ClearExposedProperty(AudioMixerMemory& m, int index)
    {
        if (index >= 0 && static_cast<uint32_t>(index) < m.exposedCount)
            m.exposedOverrides[index] = kUnset;
    }

    void ClearExposedParameterValues(const AudioMixerConstant&, AudioMixerMemory& m)
    {
        for (uint32_t x = 0; x < m.exposedCount; x++)
            m.exposedOverrides[x] = kUnset;
    }

    // An override is returned as soon as it is set, before an update has used it. Otherwise the
    // answer is the live value of the last update, which may be in mid-fade and still shows an
    // override cleared since then. A bad index gives negative infinity.
    float GetExposedPropertyValue(const AudioMixerMemory& m, int index)
    {
        if (index < 0 || static_cast<uint32_t>(index) >= m.exposedCount)
            return kUnset;
        if (m.exposedOverrides[index] != kUnset)
            return m.exposedOverrides[index];
        return m.liveValues[m.constant->exposedParameterIndices[index]];
    }
}
}
