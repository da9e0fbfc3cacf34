/*
 * Turns native effect definitions into kit DSP descriptions and connects each DSP made from them
 * to the definition's callbacks. A refresh of the list wraps each newly exported name in a counted
 * description. CreateDSP then allocates an instance and hands it to the kit through the
 * description's user data, so the create bridge can complete the state before the plug-in sees it.
 * Every later bridge finds the instance in the DSP's user data and forwards the call if the
 * definition has that callback. The release bridge frees the instance, and the description goes
 * with its last reference.
 */
#include "Runtime/Audio/AudioEffectInternal.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Misc/Plugins.h"

namespace
{
    // The bits RefreshHostFields overwrites from the host's word. A bit set through
    // SetAudioEffectStateFlag must stay out of this mask, or the next block would replace it.
    const uint32_t kHostStateFlags = kKorviAudioEffectStateFlagIsPlaying | kKorviAudioEffectStateFlagIsPaused;

    // Copies a name field of a plug-in record into a kit field: at most the
    // source field's bytes are read, and the copy always ends in a zero.
    template<size_t kTo, size_t kFrom>
    void CopyName(char (&to)[kTo], const char (&from)[kFrom])
    {
        // One byte is kept for the zero, so a 32-byte name without a terminator arrives in a
        // 32-byte field as its first 31 characters.
        const size_t length = std::min(strnlen(from, kFrom), kTo - 1);
        memcpy(to, from, length);
        to[length] = '\0';
    }

    // Returns a copy from the audio heap that the caller owns, or null for null. FreeStorage frees
    // the copies made for the parameter table.
    char* CopyText(const char* text)
    {
        if (text == nullptr)
            return nullptr;
        const size_t length = strlen(text);
        char* copy = static_cast<char*>(KORVI_MALLOC(kMemAudio, length + 1));
        memcpy(copy, text, length + 1);
        return copy;
    }

    void RefreshHostFields(KorviAudioEffectState& state)
    {
        const AudioMasterDSPHost& host = g_AudioMasterDSPInternal;
        // The main thread may change another bit of the word meanwhile.
        const uint32_t hostFlags = host.flags.load(std::memory_order_relaxed) & kHostStateFlags;
        // Nearly every block finds them unchanged: no locked write then.
        uint32_t flags = __atomic_load_n(&state.flags, __ATOMIC_RELAXED);
        // A failed exchange reloads flags with the current word, so the next try merges the host
        // bits into whatever another thread has just written. The exchange is the weak kind and
        // may fail without a change, which the loop also absorbs. It ends as soon as the host bits
        // match.
        while ((flags & kHostStateFlags) != hostFlags &&
               !__atomic_compare_exchange_n(&state.flags, &flags, (flags & ~kHostStateFlags) | hostFlags, true, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED))
        {
        }
        state.dspClock = host.dspClock.load(std::memory_order_relaxed);
        state.sampleRate = host.sampleRate.load(std::memory_order_relaxed);
        state.dspBufferLength = host.dspBufferLength.load(std::memory_order_relaxed);
    }

    KorviAudioSpatializerData* NewSpatializerData()
    {
        KorviAudioSpatializerData* data = KORVI_NEW(KorviAudioSpatializerData, kMemAudio)();
        memset(data, 0, sizeof(*data));
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so both matrices start as
        // identity while the rest of the block stays zero.
        for (int i = 0; i < 4; i++)
        {
            data->listenerMatrix[i * 5] = 1.0f;
            data->sourceMatrix[i * 5] = 1.0f;
        }
        return data;
    }

    // Frees the instance and its data block; the description reference goes
    // with the instance.
    void DeleteInstance(AudioEffectInternalInstance* instance)
    {
        if (instance->state.spatializerData != nullptr)
        {
            KorviAudioSpatializerData* data = instance->state.spatializerData;
            KORVI_DELETE(data, kMemAudio);
        }
        KORVI_DELETE(instance, kMemAudio);
    }

    // The common frame of every bridge: the instance from the DSP's user
    // data, or the kit's error, or invalid handle for a DSP without one.
    FMOD_RESULT InstanceOf(FMOD_DSP_STATE* dspState, AudioEffectInternalInstance*& instance)
    {
        // Cleared first, so that every error return leaves the caller with null rather than an
        // uninitialised pointer.
        instance = nullptr;
        if (dspState == nullptr || dspState->instance == nullptr)
            return FMOD_ERR_INVALID_HANDLE;
        void* user = nullptr;
        const FMOD_RESULT result = dspState->instance->getUserData(&user);
        if (result != FMOD_OK)
            return result;
        if (user == nullptr)
            return FMOD_ERR_INVALID_HANDLE;
        instance = static_cast<AudioEffectInternalInstance*>(user);
        return FMOD_OK;
    }

    // The kit sees only success or one error code: a plug-in result of 3 and one of 7 both become
    // the unsupported error, and the number itself is lost.
    FMOD_RESULT PluginResult(int result) { return result == 0 ? FMOD_OK : FMOD_ERR_UNSUPPORTED; }

    // Runs inside the kit's createDSP call. The host fields and the spatializer block must be in
    // place before the plug-in's create callback, which may read them or fill in the block. On
    // failure the instance is not freed here, because CreateDSP still owns it and deletes it when
    // the kit reports the error.
    FMOD_RESULT CreateBridge(FMOD_DSP_STATE* dspState)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        RefreshHostFields(instance->state);
        if ((definition.flags & kKorviAudioEffectDefinitionFlagIsSpatializer) != 0)
            instance->state.spatializerData = NewSpatializerData();
        FMOD_RESULT result = FMOD_OK;
        if (definition.create != nullptr)
            result = PluginResult(definition.create(&instance->state));
        dspState->plugindata = instance;
        return result;
    }

    FMOD_RESULT ReleaseBridge(FMOD_DSP_STATE* dspState)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        // Detached before the plug-in's release callback runs, so any bridge call or flag change
        // that comes later finds no instance instead of one about to be freed.
        dspState->instance->setUserData(nullptr);
        dspState->plugindata = nullptr;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        FMOD_RESULT result = FMOD_OK;
        if (definition.release != nullptr)
            result = PluginResult(definition.release(&instance->state));
        // Must come last: definition refers into the description, and this instance may hold the
        // final reference to it.
        DeleteInstance(instance);
        return result;
    }

    FMOD_RESULT ResetBridge(FMOD_DSP_STATE* dspState)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        return definition.reset != nullptr ? PluginResult(definition.reset(&instance->state)) : FMOD_OK;
    }

    FMOD_RESULT SetPositionBridge(FMOD_DSP_STATE* dspState, unsigned int position)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        return definition.setPosition != nullptr ? PluginResult(definition.setPosition(&instance->state, position)) : FMOD_OK;
    }

    // The value is passed on unchecked. A definition without the callback still reports success,
    // so the kit does not treat a missing setter as an error.
    FMOD_RESULT SetParameterBridge(FMOD_DSP_STATE* dspState, int index, float value)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        return definition.setFloatParameter != nullptr ? PluginResult(definition.setFloatParameter(&instance->state, index, value))
                                                       : FMOD_OK;
    }

    FMOD_RESULT GetParameterBridge(FMOD_DSP_STATE* dspState, int index, float* value, char* valueText)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        // Without the callback, value and valueText are left as the caller had them and the result
        // is still success.
        return definition.getFloatParameter != nullptr
                   ? PluginResult(definition.getFloatParameter(&instance->state, index, value, valueText))
                   : FMOD_OK;
    }

    // Processes one block on the mixer thread. The host fields are refreshed first because the
    // side-chain test below compares this block's clock with the previous one.
    FMOD_RESULT ReadBridge(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length, int inChannels,
                           int outChannels)
    {
        AudioEffectInternalInstance* instance;
        const FMOD_RESULT found = InstanceOf(dspState, instance);
        if (found != FMOD_OK)
            return found;
        const KorviAudioEffectDefinition& definition = instance->description->definition;
        // Returns before anything is touched: outBuffer keeps its contents and previousDspClock
        // does not advance.
        if (definition.process == nullptr)
            return FMOD_OK;
        KorviAudioEffectState& state = instance->state;
        RefreshHostFields(state);

        // A target's buffer holds its senders' contribution to this block
        // only when the previous block was the one just before; after a gap
        // (first block, bypass) it holds stale data and starts empty.
        bool clearAfter = false;
        // Counts floats, not bytes, and takes a negative channel count as 0. With 2 channels and
        // 16 frames this is 32, which a sideChainLength of 16 cuts to 16, so the clearing stays
        // inside the caller's slice.
        size_t clearCount = static_cast<size_t>(std::max(inChannels, 0)) * length;
        if (instance->sideChainLength != 0)
            clearCount = std::min(clearCount, instance->sideChainLength);
        const bool target = state.sideChainBuffer != nullptr && (state.flags & kKorviAudioEffectStateFlagIsSideChainTarget) != 0;
        if (target)
        {
            // With blocks of 8 frames, clock 1008 after 1000 differs by 8, so the contribution is
            // kept for process and cleared afterwards. Clock 1032 after 1008 differs by 24, so the
            // buffer is cleared before process instead.
            if (state.dspClock - state.previousDspClock == length)
                clearAfter = true;
            else
                memset(state.sideChainBuffer, 0, clearCount * sizeof(float));
        }
        const int result = definition.process(&state, inBuffer, outBuffer, length, inChannels, outChannels);
        // Stored even when process fails, so that one failing block does not look like a gap to
        // the next.
        state.previousDspClock = state.dspClock;
        if (clearAfter)
            memset(state.sideChainBuffer, 0, clearCount * sizeof(float));
        return PluginResult(result);
    }

    // Frees what Create allocated, not the description itself. The texts go before the table that
    // points to them. Pointers that Create left null, for an effect without parameters or a
    // parameter without a text, are skipped.
    void FreeStorage(AudioEffectInternalDescription* description)
    {
        FMOD_DSP_PARAMETERDESC* kitParameters = description->kitDescription.paramdesc;
        if (kitParameters != nullptr)
        {
            for (int i = 0; i < description->kitDescription.numparameters; i++)
                if (kitParameters[i].description != nullptr)
                    KORVI_FREE(kMemAudio, const_cast<char*>(kitParameters[i].description));
            KORVI_FREE(kMemAudio, kitParameters);
        }
        if (description->definition.parameters != nullptr)
            KORVI_FREE(kMemAudio, description->definition.parameters);
    }
}

// Builds the description from a record that it copies, so the caller's record and parameter array
// need not outlive the call. The callback pointers are copied as they are and still lead into the
// code that supplied them.
AudioEffectInternalDescription* AudioEffectInternalDescription::Create(const KorviAudioEffectDefinition& definition)
{
    AudioEffectInternalDescription* description = KORVI_NEW(AudioEffectInternalDescription, kMemAudio)();
    memset(&description->kitDescription, 0, sizeof(description->kitDescription));
    description->definition = definition;
    description->referenceCount.store(0, std::memory_order_relaxed);

    // A count without an array has no parameters to read.
    const uint32_t count = definition.parameters != nullptr ? definition.numParameters : 0;
    description->definition.numParameters = count;
    // The copied record still points to the caller's array here. It is cleared so that FreeStorage
    // can only ever free an array allocated below.
    description->definition.parameters = nullptr;

    FMOD_DSP_DESCRIPTION& kit = description->kitDescription;
    CopyName(kit.name, definition.name);
    kit.create = &CreateBridge;
    kit.release = &ReleaseBridge;
    kit.reset = &ResetBridge;
    kit.read = &ReadBridge;
    kit.setposition = &SetPositionBridge;
    kit.setparameter = &SetParameterBridge;
    kit.getparameter = &GetParameterBridge;
    if (count > 0)
    {
        AudioEffectParameterDefinition* parameters =
            static_cast<AudioEffectParameterDefinition*>(KORVI_MALLOC(kMemAudio, count * sizeof(AudioEffectParameterDefinition)));
        memcpy(parameters, definition.parameters, count * sizeof(AudioEffectParameterDefinition));
        description->definition.parameters = parameters;
        FMOD_DSP_PARAMETERDESC* kitParameters =
            static_cast<FMOD_DSP_PARAMETERDESC*>(KORVI_MALLOC(kMemAudio, count * sizeof(FMOD_DSP_PARAMETERDESC)));
        // Zeroes the kit fields that the loop does not fill.
        memset(kitParameters, 0, count * sizeof(FMOD_DSP_PARAMETERDESC));
        for (uint32_t i = 0; i < count; i++)
        {
            const AudioEffectParameterDefinition& parameter = parameters[i];
            FMOD_DSP_PARAMETERDESC& kitParameter = kitParameters[i];
            kitParameter.min = parameter.minimum;
            kitParameter.max = parameter.maximum;
            kitParameter.defaultval = parameter.defaultValue;
            CopyName(kitParameter.name, parameter.name);
            CopyName(kitParameter.label, parameter.unit);
            // Only the kit's table gets its own copy of the text. The description pointer in the
            // copied parameter record remains the one the definition supplied.
            kitParameter.description = CopyText(parameter.description);
        }
        kit.paramdesc = kitParameters;
        // The kit counts in a signed int, so a larger unsigned count is capped instead of turning
        // negative.
        kit.numparameters = static_cast<int>(std::min<uint32_t>(count, 0x7FFFFFFF));
    }
    return description;
}

void AudioEffectInternalDescription::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order lets the thread that frees the storage see the writes other
    // threads made before dropping theirs.
    if (referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    FreeStorage(this);
    AudioEffectInternalDescription* self = this;
    KORVI_DELETE(self, kMemAudio);
}

AudioEffectInternalDescriptionPtr& AudioEffectInternalDescriptionPtr::operator=(AudioEffectInternalDescription* description)
{
    // The new reference is taken before the old one is dropped. Assigning a description to its
    // only holder goes from 1 to 2 and back to 1; in the other order it would reach 0 and be
    // freed.
    if (description != nullptr)
        description->AddReference();
    AudioEffectInternalDescription* previous = m_Description;
    m_Description = description;
    if (previous != nullptr)
        previous->Release();
    return *this;
}

AudioEffectInternalDefinition::AudioEffectInternalDefinition(const KorviAudioEffectDefinition& definition) : registered(true)
{
    // Create returns a count of 0, and this assignment raises it to 1.
    m_Description = AudioEffectInternalDescription::Create(definition);
}

// Drops only this definition's reference; DSPs still running keep the description through their
// instances.
AudioEffectInternalDefinition::~AudioEffectInternalDefinition() = default;

std::string AudioEffectInternalDefinition::GetName() const
{
    const KorviAudioEffectDefinition& definition = GetDefinition();
    return std::string(definition.name, strnlen(definition.name, sizeof(definition.name)));
}

bool AudioEffectInternalDefinition::HasName(const char* name) const
{
    if (name == nullptr)
        return false;
    const KorviAudioEffectDefinition& definition = GetDefinition();
    const size_t length = strnlen(definition.name, sizeof(definition.name));
    // The lengths must agree before the bytes are compared, so the 12 characters of "Test Spatial"
    // do not match the 16 of "Test Spatializer".
    return strlen(name) == length && memcmp(name, definition.name, length) == 0;
}

// The instance belongs to this method until the kit accepts the DSP; after that the release bridge
// frees it. effectData and sideChainBuffer are stored as given and never freed here, so the caller
// must keep them valid while the DSP uses them.
FMOD::DSP* AudioEffectInternalDefinition::CreateDSP(FMOD::System* system, void* effectData, float* sideChainBuffer,
                                                    KorviAudioSpatializerData** spatializerData, size_t sideChainLength)
{
    if (system == nullptr)
        return nullptr;
    AudioEffectInternalInstance* instance = KORVI_NEW(AudioEffectInternalInstance, kMemAudio)();
    KorviAudioEffectState& state = instance->state;
    memset(&state, 0, sizeof(state));
    state.recordSize = sizeof(KorviAudioEffectState);
    state.effectData = effectData;
    state.sideChainBuffer = sideChainBuffer;
    state.hostInternal = &g_AudioMasterDSPInternal;
    state.hostVersion = KORVI_AUDIO_HOST_VERSION;
    if (IsSideChainTarget())
        state.flags |= kKorviAudioEffectStateFlagIsSideChainTarget;
    // Takes the instance's own reference, which keeps the callbacks' table and parameter ranges
    // alive if the definition is removed.
    instance->description = m_Description.Get();
    instance->sideChainLength = sideChainLength;

    // The kit hands the description's user data to the new DSP, where the
    // create bridge finds the instance.
    m_Description->kitDescription.userdata = instance;
    FMOD::DSP* dsp = nullptr;
    const FMOD_RESULT result = system->createDSP(&m_Description->kitDescription, &dsp);
    // The description is shared by every DSP of this effect, so the pointer is taken out again
    // before another creation or the deletion below could leave it stale.
    m_Description->kitDescription.userdata = nullptr;
    if (result != FMOD_OK || dsp == nullptr)
    {
        if (dsp != nullptr)
        {
            // With the user data gone, a release bridge called from release finds no instance and
            // frees nothing, leaving the single delete to the line below.
            dsp->setUserData(nullptr);
            dsp->release();
        }
        DeleteInstance(instance);
        return nullptr;
    }
    instance->dsp = dsp;
    // For an effect that is no spatializer the caller's pointer is left untouched, so it should be
    // set to null beforehand.
    if (spatializerData != nullptr && state.spatializerData != nullptr)
        *spatializerData = state.spatializerData;
    return dsp;
}

// Works by mark and sweep: all entries are unmarked, those whose name is still exported are marked
// again, and the rest are deleted. Pointers to surviving definitions stay valid, but the returned
// array does not survive changes to the list.
AudioEffectInternalDefinition** GetAudioEffectDefinitions(int* count)
{
    if (count != nullptr)
        *count = 0;
    AudioManager* manager = GetAudioManagerPtr();
    if (manager == nullptr || manager->IsAudioDisabled())
        return nullptr;
    dynamic_array<AudioEffectInternalDefinition*>& list = manager->GetAudioEffectInternalDefinitions();
    for (AudioEffectInternalDefinition* entry : list)
        entry->registered = false;

    const int plugins = PluginsGetCount();
    for (int plugin = 0; plugin < plugins; plugin++)
    {
        void** definitions = nullptr;
        const int exported = GetAudioEffectDefinitions(plugin, &definitions);
        if (definitions == nullptr)
            continue;
        for (int i = 0; i < exported; i++)
        {
            const KorviAudioEffectDefinition* definition = static_cast<const KorviAudioEffectDefinition*>(definitions[i]);
            if (definition == nullptr)
                continue;
            // The name may fill its field without a final zero, while HasName needs a terminated
            // string.
            const std::string name(definition->name, strnlen(definition->name, sizeof(definition->name)));
            AudioEffectInternalDefinition* existing = nullptr;
            for (AudioEffectInternalDefinition* entry : list)
                if (entry->HasName(name.c_str()))
                {
                    existing = entry;
                    break;
                }
            // A known name only keeps its entry alive. The entry retains the record it was built
            // from, even when a different plug-in exports the name now. A new entry is marked by
            // its constructor, so it passes the sweep and also absorbs later duplicates in this
            // same pass.
            if (existing != nullptr)
                existing->registered = true;
            else
                list.push_back(KORVI_NEW(AudioEffectInternalDefinition, kMemAudio)(*definition));
        }
    }

    for (size_t i = 0; i < list.size();)
    {
        if (list[i]->registered)
        {
            i++;
            continue;
        }
        AudioEffectInternalDefinition* gone = list[i];
        KORVI_DELETE(gone, kMemAudio);
        // The last entry fills the hole and i stays put, so the moved entry is checked next.
        // Removing A from A, B, C leaves C, B, which means the order can change.
        list[i] = list.back();
        list.pop_back();
    }

    if (list.empty())
        return nullptr;
    if (count != nullptr)
        *count = static_cast<int>(list.size());
    return list.data();
}

// Refreshes the whole list as a side effect. Results are added after whatever the caller's array
// already holds, and a null list comes with count 0, so the loop does not run.
void GetAudioSpatializerDefinitions(dynamic_array<AudioEffectInternalDefinition*>& definitions)
{
    int count = 0;
    AudioEffectInternalDefinition** all = GetAudioEffectDefinitions(&count);
    for (int i = 0; i < count; i++)
        if (all[i]->IsSpatializer())
            definitions.push_back(all[i]);
}

void SetAudioEffectStateFlag(FMOD::DSP* dsp, uint32_t flag, bool set)
{
    void* user = nullptr;
    if (dsp == nullptr || dsp->getUserData(&user) != FMOD_OK || user == nullptr)
        return;
    // The cast relies on the user data being an instance set by CreateDSP; a DSP with other user
    // data must not be passed.
    uint32_t* flags = &static_cast<AudioEffectInternalInstance*>(user)->state.flags;
    if (set)
        __atomic_fetch_or(flags, flag, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(flags, ~flag, __ATOMIC_RELAXED);
}

// Deleting a definition drops its reference only, so DSPs made from it keep working. The list is
// emptied afterwards because its pointers are then dangling.
void ClearAudioEffectDefinitions(dynamic_array<AudioEffectInternalDefinition*>& definitions)
{
    for (AudioEffectInternalDefinition* definition : definitions)
        KORVI_DELETE(definition, kMemAudio);
    definitions.clear();
}
