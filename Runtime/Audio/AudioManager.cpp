/*
 * Owns the kit's system object, the channel groups under its master group, the master clock unit
 * and the sound manager, and drives the audio components each frame. InitFMOD builds this set and
 * CloseFMOD takes it down but keeps the system object, so a restart is the two in turn, followed
 * by filters, reverb zones and clips. Stored settings have active copies, and a difference found
 * on loading leads to that restart. Update runs mixers, scheduled sources, listeners, sources and
 * reverb zones before the kit's own update. Components sit in intrusive lists, so a loop that
 * calls into them steps past each node first.
 */
#include "Runtime/Audio/AudioManager.h"
#include <atomic>
#include <cmath>
#include <cstring>
#include <algorithm>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioMixerFastMath.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioFilter.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/Audio/AudioScriptingClasses.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Audio/AudioMixer.h"
#include "Runtime/Audio/AudioMixerGroup.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Profiler/AudioStats.h"
#include "Runtime/Audio/sound/SoundManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

// Set by the constructor and read by systemCallback, which runs on a kit thread; other code asks
// the manager context through GetAudioManagerPtr.
AudioManager* gAudioManager = nullptr;

namespace
{
    ProfilerInformation gAudioUpdateProfile("AudioManager.Update", 6);
    ProfilerInformation gAudioFixedUpdateProfile("AudioManager.FixedUpdate", 6);

    // The stored master volume carries this type-tree meta flag.
    const int kVolumeMetaFlag = 2048;
    // The upper ends to which CheckConsistency cuts the stored settings.
    const float kMaxRolloffScale = 10.0f;
    const float kMaxDopplerFactor = 10.0f;
    const int kMaxSampleRate = 96000;
    const int kMaxDSPBufferSize = 8192;
    const int kMaxVirtualVoices = 4095;
    const int kMaxRealVoices = 255;
    const int kDefaultVirtualVoices = 512;
    const int kDefaultRealVoices = 32;
    const unsigned int kStreamBufferBytes = 64000;
    const int kMaxInputChannels = 8;
    const int kDriverNameLength = 64;
    // Two nested rounds of the configuration callback are let through; the third is refused with
    // an error.
    const int kMaxConfigurationCallbackDepth = 2;
    const int kRigidbodyClassID = 54;

    const char* const kFailedToInitialize = "FMOD failed to initialize ... ";
    const char* const kFailedChannelGroups = "FMOD failed to setup channel groups ... ";

    template<class T>
    T Clamp(T value, T low, T high)
    {
        // NaN compares false both ways and becomes the low end.
        if (!(value >= low))
            return low;
        return value > high ? high : value;
    }

    bool IsZeroGUID(const FMOD_GUID& guid)
    {
        static const FMOD_GUID kZero = {};
        return memcmp(&guid, &kZero, sizeof(guid)) == 0;
    }

    // The kit gives its clock as two 32-bit halves: hi 1 and lo 5 make 4294967301. The low half
    // alone would wrap after about 24.9 hours at 48000 Hz, so both are joined before any
    // arithmetic.
    uint64_t ReadDSPClock(FMOD::System* system)
    {
        unsigned int hi = 0, lo = 0;
        system->getDSPClock(&hi, &lo);
        return (static_cast<uint64_t>(hi) << 32) | lo;
    }

    int SoftwareRate(FMOD::System* system)
    {
        int rate = 0;
        system->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
        return rate;
    }

    // Takes the pointer by reference and clears it, so a second call for the same group does
    // nothing.
    void ReleaseGroup(FMOD::ChannelGroup*& group)
    {
        if (group != nullptr)
            FMOD_CHECK(group->release());
        group = nullptr;
    }
}

AudioManager::AudioManager(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Volume(1.0f), m_RolloffScale(1.0f), m_DopplerFactor(1.0f), m_DefaultSpeakerMode(FMOD_SPEAKERMODE_STEREO), m_SampleRate(0),
      m_DSPBufferSize(0), m_VirtualVoiceCount(kDefaultVirtualVoices), m_RealVoiceCount(kDefaultRealVoices), m_DisableAudio(false),
      m_VirtualizeEffects(true), m_ActiveSpeakerMode(FMOD_SPEAKERMODE_STEREO), m_ActiveSampleRate(0), m_ActiveDSPBufferSize(0),
      m_ActiveVirtualVoiceCount(kDefaultVirtualVoices), m_ActiveRealVoiceCount(kDefaultRealVoices), m_ActiveVirtualizeEffects(false),
      m_DriverCaps(0), m_DriverSpeakerMode(FMOD_SPEAKERMODE_STEREO), m_ActiveVolume(1.0f), m_ListenerPause(false),
      m_ApplicationPause(false), m_FMODSystem(nullptr), m_ChannelGroup_FMODMaster(nullptr), m_ChannelGroup_FX_IgnoreVolume(nullptr),
      m_ChannelGroup_FX_UseVolume(nullptr), m_ChannelGroup_NoFX_IgnoreVolume(nullptr), m_ChannelGroup_NoFX_UseVolume(nullptr),
      m_MasterDSP(nullptr), m_EffectDefinitions(kMemAudio), m_LastFMODErrorResult(FMOD_OK), m_AccumulatedPauseTicks(0), m_PauseStartTicks(0), m_DefaultDSPBufferSize(0),
      m_SoundManager(nullptr), m_DeviceListChanged(false), m_PendingConfigurationChange(false), m_DeviceWasChanged(false),
      m_ResetRequested(false), m_ConfigurationCallbackDepth(0), m_LastDriverChangeResult(FMOD_OK), m_DefaultMicrophoneGUID(),
      m_ActiveOutputDriverGUID()
{
    // From here on the kit's device callback can reach this manager.
    gAudioManager = this;
}

AudioManager::~AudioManager()
{
    // A manager destroyed without its main-thread cleanup still lets go of
    // the kit, so no system outlives its owner.
    if (m_FMODSystem != nullptr)
    {
        // CloseFMOD leaves the system object alive for a restart, so the final release is a step
        // of its own.
        CloseFMOD();
        m_FMODSystem->release();
        m_FMODSystem = nullptr;
    }
    ClearAudioEffectDefinitions(m_EffectDefinitions);
    // Cleared only while it still names this manager, so a newer manager's entry is not wiped out.
    if (gAudioManager == this)
        gAudioManager = nullptr;
}

// Puts back the stored settings alone. The active copies and a running kit stay as they are until
// AwakeFromLoad compares the two.
void AudioManager::Reset()
{
    Super::Reset();
    m_Volume = 1.0f;
    m_RolloffScale = 1.0f;
    m_DopplerFactor = 1.0f;
    m_DefaultSpeakerMode = FMOD_SPEAKERMODE_STEREO;
    m_SampleRate = 0;
    m_DSPBufferSize = 0;
    m_VirtualVoiceCount = kDefaultVirtualVoices;
    m_RealVoiceCount = kDefaultRealVoices;
    m_SpatializerPlugin.clear();
    m_DisableAudio = false;
    m_VirtualizeEffects = true;
}

// The order and the names, spaces included, are the stored form: a renamed field would no longer
// find its value in data already saved.
template<class TransferFunction>
void AudioManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Volume, "m_Volume", kVolumeMetaFlag);
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_DefaultSpeakerMode, "Default Speaker Mode");
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_VirtualVoiceCount, "m_VirtualVoiceCount");
    transfer.Transfer(m_RealVoiceCount, "m_RealVoiceCount");
    transfer.Transfer(m_SpatializerPlugin, "m_SpatializerPlugin");
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
    transfer.Transfer(m_VirtualizeEffects, "m_VirtualizeEffects");
    // The stream ends in two bools, so it is brought back to its alignment for whatever follows.
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(AudioManager)

void AudioManager::CheckConsistency()
{
    // Out-of-range values are moved to the nearest end, not refused: a sample rate of 192000
    // becomes 96000 and a voice count of 0 becomes 1. Sample rate and buffer size may stay 0,
    // which InitNormal reads as "use the kit's own value".
    Super::CheckConsistency();
    m_Volume = Clamp(m_Volume, 0.0f, 1.0f);
    m_RolloffScale = Clamp(m_RolloffScale, 0.0f, kMaxRolloffScale);
    m_DopplerFactor = Clamp(m_DopplerFactor, 0.0f, kMaxDopplerFactor);
    m_DefaultSpeakerMode = Clamp(m_DefaultSpeakerMode, static_cast<int>(FMOD_SPEAKERMODE_MONO), static_cast<int>(FMOD_SPEAKERMODE_PROLOGIC));
    m_SampleRate = Clamp(m_SampleRate, 0, kMaxSampleRate);
    m_DSPBufferSize = Clamp(m_DSPBufferSize, 0, kMaxDSPBufferSize);
    m_VirtualVoiceCount = Clamp(m_VirtualVoiceCount, 1, kMaxVirtualVoices);
    m_RealVoiceCount = Clamp(m_RealVoiceCount, 1, kMaxRealVoices);
}

// For steps the start-up cannot do without: it keeps the error code and text for later, logs the
// message followed by the kit's text, and returns false so the caller can stop. FMOD_CHECK, by
// contrast, logs and lets the caller go on.
bool AudioManager::ValidateFMODResult(FMOD_RESULT result, const char* message)
{
    if (result == FMOD_OK)
        return true;
    m_LastErrorString = FMOD_ErrorString(result);
    m_LastFMODErrorResult = result;
    const std::string text = std::string(message) + m_LastErrorString;
    ErrorString(text.c_str());
    return false;
}

// After this call ActiveConfigurationDiffers is false until a stored setting changes.
void AudioManager::CopyConfigurationToActive()
{
    m_ActiveSampleRate = m_SampleRate;
    m_ActiveDSPBufferSize = m_DSPBufferSize;
    m_ActiveSpeakerMode = m_DefaultSpeakerMode;
    m_ActiveVirtualVoiceCount = m_VirtualVoiceCount;
    m_ActiveRealVoiceCount = m_RealVoiceCount;
    m_ActiveVirtualizeEffects = m_VirtualizeEffects;
}

// Effect virtualisation is left out on purpose of the comparison's result: a change of it needs no
// kit restart, and AwakeFromLoad copies it by itself.
bool AudioManager::ActiveConfigurationDiffers() const
{
    return m_ActiveSampleRate != m_SampleRate || m_ActiveDSPBufferSize != m_DSPBufferSize || m_ActiveSpeakerMode != m_DefaultSpeakerMode ||
           m_ActiveVirtualVoiceCount != m_VirtualVoiceCount || m_ActiveRealVoiceCount != m_RealVoiceCount;
}

void AudioManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_DisableAudio)
        return;
    // Both are tested because the system object outlives a failed start or a close; the sound
    // manager exists only after a start that got through.
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
    {
        if (InitFMOD())
            m_ListenerPause = false;
    }
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
        return;
    // Directly after a first start the copies are equal, so this branch is for settings loaded
    // while the kit was already running.
    if (ActiveConfigurationDiffers())
    {
        ShutdownReinitializeAndReload();
        // The restart can fail and leave no sound manager, and then the groups used below do not
        // exist either.
        if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
            return;
    }
    else if (m_ActiveVirtualizeEffects != m_VirtualizeEffects)
    {
        // The sources re-evaluate their effect virtualisation when they are built.
        m_ActiveVirtualizeEffects = m_VirtualizeEffects;
    }
    // The stored volume replaces whatever SetVolume had put in force.
    m_ActiveVolume = m_Volume;
    // The groups need no null check here: InitFMOD makes the sound manager after them, so a
    // present sound manager means they were made.
    FMOD_CHECK(m_ChannelGroup_FX_UseVolume->setVolume(m_ActiveVolume));
    FMOD_CHECK(m_ChannelGroup_NoFX_UseVolume->setVolume(m_ActiveVolume));
    // The kit's own Doppler stays off: the engine computes it per channel.
    FMOD_CHECK(m_FMODSystem->set3DSettings(0.0f, 1.0f, m_RolloffScale));
}

// Can be called again after CloseFMOD or after a failed attempt: the system object is created once
// and reused, the rest is built anew. Returns true only when the groups, the routing and the sound
// manager are in place.
bool AudioManager::InitFMOD()
{
    if (m_DisableAudio)
        return false;
    const std::string debugLevel = GetFirstValueForARGV("fmoddebuglevel");
    FMOD_Debug_SetLevel(debugLevel.empty() ? 0 : static_cast<FMOD_DEBUGLEVEL>(atoi(debugLevel.c_str())));

    if (m_FMODSystem == nullptr)
    {
        // The memory callbacks must be given before the first kit object is made, because the kit
        // does not accept them once it has allocated.
        FMOD_Memory_Initialize(nullptr, 0, &FMODMemoryAlloc, &FMODMemoryRealloc, &FMODMemoryFree, static_cast<FMOD_MEMORY_TYPE>(-1));
        FMOD::System* system = nullptr;
        if (!ValidateFMODResult(FMOD_System_Create(&system), kFailedToInitialize))
            return false;
        // Stored as soon as it exists, so if a later step fails the next attempt finds the object
        // and skips this block.
        m_FMODSystem = system;
        FMOD_CHECK(m_FMODSystem->setFileSystem(&FMOD_FILE_Open, &FMOD_FILE_Close, &FMOD_FILE_Read, &FMOD_FILE_Seek, nullptr, nullptr, -1));
    }

    unsigned int version = 0;
    FMOD_CHECK(m_FMODSystem->getVersion(&version));

    // A failed step releases what this call made, and the kit is closed
    // again, so that the next attempt does not stack a second master unit
    // and tree of groups on the kept system object.
    struct FailureCleanup
    {
        // Its destructor runs on each early return below. It releases groups and master unit
        // before closing the kit, the same order CloseFMOD uses, and does nothing once armed is
        // false.
        AudioManager* manager;
        bool armed = true;
        ~FailureCleanup()
        {
            if (armed)
            {
                manager->ReleaseChannelGroupsAndMasterDSP();
                manager->m_FMODSystem->close();
            }
        }
    } cleanup{this};

    // The kit is initialised in here; the calls that follow need a running system, such as the one
    // that fetches its master group.
    if (!InitNormal())
        return false;
    if (!ValidateFMODResult(m_FMODSystem->setStreamBufferSize(kStreamBufferBytes, FMOD_TIMEUNIT_PCMBYTES), kFailedToInitialize))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->setCallback(&AudioManager::systemCallback), "FMOD failed to setup system callbacks ... "))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->set3DRolloffCallback(&AudioSource::rolloffCallback), "FMOD failed to setup channel callbacks ... "))
        return false;
    if (!ValidateFMODResult(m_FMODSystem->getMasterChannelGroup(&m_ChannelGroup_FMODMaster), kFailedChannelGroups))
        return false;

    int rate = 0;
    m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    unsigned int bufferLength = 0;
    m_FMODSystem->getDSPBufferSize(&bufferLength, nullptr);
    g_AudioMasterDSPInternal.sampleRate.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
    g_AudioMasterDSPInternal.dspBufferLength.store(bufferLength, std::memory_order_relaxed);
    // The host clock starts from the kit's clock before the master unit is attached; from then on
    // the unit's process callback adds the length of each block.
    g_AudioMasterDSPInternal.dspClock.store(ReadDSPClock(m_FMODSystem), std::memory_order_relaxed);

    {
        // The master clock unit is an engine-built native effect; its
        // definition lives for this step only, the unit keeps what it needs.
        AudioEffectInternalDefinition definition(AudioMasterDSPDefinition());
        // The unit gets the host record filled just above, which is why rate, buffer length and
        // clock are stored first. If no unit comes back, the start still goes on without it.
        m_MasterDSP = definition.CreateDSP(m_FMODSystem, &g_AudioMasterDSPInternal, nullptr);
    }
    if (m_MasterDSP != nullptr)
        FMOD_CHECK(m_ChannelGroup_FMODMaster->addDSP(m_MasterDSP, nullptr));

    // Two pairs, with and without listener effects. In each pair the "UseVol" group will sit
    // inside the "IgnoreVol" group, and SetVolume touches only the inner ones.
    if (!ValidateFMODResult(m_FMODSystem->createChannelGroup("FX_IgnoreVol", &m_ChannelGroup_FX_IgnoreVolume), kFailedChannelGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("FX_UseVol", &m_ChannelGroup_FX_UseVolume), kFailedChannelGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("NoFX_IgnoreVol", &m_ChannelGroup_NoFX_IgnoreVolume), kFailedChannelGroups) ||
        !ValidateFMODResult(m_FMODSystem->createChannelGroup("NoFX_UseVol", &m_ChannelGroup_NoFX_UseVolume), kFailedChannelGroups))
        return false;
    // Sound in "FX_UseVol" passes its volume and then the filters on "FX_IgnoreVol"; sound put
    // straight into "FX_IgnoreVol" meets the same filters but not the listener volume. The NoFX
    // pair gives the same choice of volume without those filters.
    if (!ValidateFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_FX_IgnoreVolume), kFailedChannelGroups) ||
        !ValidateFMODResult(m_ChannelGroup_FX_IgnoreVolume->addGroup(m_ChannelGroup_FX_UseVolume), kFailedChannelGroups) ||
        !ValidateFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_NoFX_IgnoreVolume), kFailedChannelGroups) ||
        !ValidateFMODResult(m_ChannelGroup_NoFX_IgnoreVolume->addGroup(m_ChannelGroup_NoFX_UseVolume), kFailedChannelGroups))
        return false;

    FixMasterGroupRouting();
    // Copied again because InitNormal may have lowered the active speaker mode to the driver's.
    // Left that way, a project asking for 5.1 on a stereo driver would look changed at every
    // AwakeFromLoad and restart the kit each time.
    CopyConfigurationToActive();
    // Made after every step that can fail, so its presence tells the rest of the class that the
    // start succeeded.
    m_SoundManager = KORVI_NEW(SoundManager, kMemAudio)();
    cleanup.armed = false;
    // The DSP buffer may have grown: the script arrays follow the kit.
    if (m_ScriptBufferManager != nullptr)
        m_ScriptBufferManager->Init();
    return true;
}

// Settles driver, speaker mode, buffer, format and voice counts, then initialises the kit. The
// order matters: the kit takes these settings before init and refuses most of them afterwards.
bool AudioManager::InitNormal()
{
    CheckConsistency();
    int drivers = 0;
    if (!ValidateFMODResult(m_FMODSystem->getNumDrivers(&drivers), "FMOD failed to get number of drivers ... "))
        return false;
    // Without an output device the kit runs on its no-sound output, so the remaining steps and the
    // game's audio calls still work.
    if (drivers == 0 || m_DisableAudio)
    {
        if (!ValidateFMODResult(m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND), "FMOD failed to initialize nosound device ... "))
            return false;
    }
    int driver = 0;
    m_FMODSystem->getDriver(&driver);
    if (!ValidateFMODResult(m_FMODSystem->getDriverCaps(driver, &m_DriverCaps, nullptr, &m_DriverSpeakerMode),
                            "FMOD failed to get driver capabilities ... "))
        return false;

    CopyConfigurationToActive();
    // Speaker mode 7 is a matrix encoding over stereo and is asked as it is.
    if (m_DriverSpeakerMode < m_ActiveSpeakerMode && m_ActiveSpeakerMode != FMOD_SPEAKERMODE_PROLOGIC)
        m_ActiveSpeakerMode = m_DriverSpeakerMode;
    FMOD_RESULT result = m_FMODSystem->setSpeakerMode(static_cast<FMOD_SPEAKERMODE>(m_ActiveSpeakerMode));
    if (result != FMOD_OK)
    {
        WarningString("FMOD could not set speaker mode to the one specified in the project settings. Falling back to stereo.");
        result = m_FMODSystem->setSpeakerMode(FMOD_SPEAKERMODE_STEREO);
    }
    if (!ValidateFMODResult(result, "FMOD failed to set speaker mode ... "))
        return false;

    // Read on the first start only. Once setDSPBufferSize has run, the kit would answer with the
    // project's size, and a later return to 0 could not find the default again.
    if (m_DefaultDSPBufferSize == 0)
        m_FMODSystem->getDSPBufferSize(&m_DefaultDSPBufferSize, nullptr);
    int numBuffers = 0;
    if (!ValidateFMODResult(m_FMODSystem->getDSPBufferSize(nullptr, &numBuffers), "FMOD failed to get number of DSP buffers"))
        return false;
    // A stored size of 0 takes the remembered default and 512 is passed on as 512; the number of
    // buffers stays what the kit reports.
    const unsigned int bufferLength = m_DSPBufferSize != 0 ? static_cast<unsigned int>(m_DSPBufferSize) : m_DefaultDSPBufferSize;
    if (!ValidateFMODResult(m_FMODSystem->setDSPBufferSize(bufferLength, numBuffers), "FMOD failed to set DSP Buffer size ... "))
        return false;

    int kitRate = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
    if (!ValidateFMODResult(m_FMODSystem->getSoftwareFormat(&kitRate, &format, nullptr, nullptr, &resampler, nullptr),
                            "FMOD failed to get driver capabilities ... "))
        return false;
    const int rate = m_ActiveSampleRate != 0 ? m_ActiveSampleRate : kitRate;
    result = m_FMODSystem->setSoftwareFormat(rate, format, 0, kMaxInputChannels, resampler);
    // A rate the kit refuses is replaced by the rate it had before, with the other format values
    // unchanged, so an odd project rate does not end the start.
    if (result == FMOD_ERR_INVALID_PARAM)
        result = m_FMODSystem->setSoftwareFormat(kitRate, format, 0, kMaxInputChannels, resampler);
    if (!ValidateFMODResult(result, "FMOD failed to get driver capabilities ... "))
        return false;
    // The real voice count limits the voices mixed at once, while init below takes the larger set
    // of virtual voices; voices beyond the real count are tracked but not heard.
    if (!ValidateFMODResult(m_FMODSystem->setSoftwareChannels(m_RealVoiceCount), "FMOD failed to set software channel count ... "))
        return false;

    result = m_FMODSystem->init(m_VirtualVoiceCount, 0, nullptr);
    // A device that will not open costs the sound, not the start: the kit is tried once more on
    // its null output, and only a second failure is returned.
    if (result != FMOD_OK)
    {
        ErrorString("FMOD failed to initialize the output device, attempting to initialize the null output.");
        m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
        result = m_FMODSystem->init(m_VirtualVoiceCount, 0, nullptr);
    }
    return ValidateFMODResult(result, kFailedToInitialize);
}

// Moves each "SFX Reverb" unit found beside the master group's head to a point two inputs below
// that head, so the reverb's signal passes through the units in between, like the rest of the mix.
// If a link of that walk is missing, the routing stays as it is.
void AudioManager::FixMasterGroupRouting()
{
    if (m_FMODSystem == nullptr)
        return;
    FMOD_CHECK(m_FMODSystem->update());
    FMOD::DSP* head = nullptr;
    FMOD::DSP* parent = nullptr;
    FMOD::DSP* first = nullptr;
    FMOD::DSP* target = nullptr;
    if (m_ChannelGroup_FMODMaster == nullptr || FMOD_CHECK(m_ChannelGroup_FMODMaster->getDSPHead(&head)) != FMOD_OK || head == nullptr)
        return;
    if (FMOD_CHECK(head->getOutput(0, &parent, nullptr)) != FMOD_OK || parent == nullptr)
        return;
    if (FMOD_CHECK(head->getInput(0, &first, nullptr)) != FMOD_OK || first == nullptr)
        return;
    if (FMOD_CHECK(first->getInput(0, &target, nullptr)) != FMOD_OK || target == nullptr)
        return;
    int inputs = 0;
    FMOD_CHECK(parent->getNumInputs(&inputs));
    for (int n = 0; n < inputs; n++)
    {
        FMOD::DSP* unit = nullptr;
        if (FMOD_CHECK(parent->getInput(n, &unit, nullptr)) != FMOD_OK || unit == nullptr)
            continue;
        // The kit writes a unit name of up to 32 characters into this buffer.
        char name[32] = {};
        FMOD_CHECK(unit->getInfo(name, nullptr, nullptr, nullptr, nullptr));
        if (strcmp(name, "SFX Reverb") != 0)
            continue;
        // Cuts the outputs and keeps the inputs, so the reverb still receives what was sent to it
        // and only its destination changes.
        FMOD_CHECK(unit->disconnectAll(false, true));
        FMOD_CHECK(target->addInput(unit, nullptr));
    }
}

// Serves both a full close and a failed start, so each pointer may be null on entry and is null on
// return.
void AudioManager::ReleaseChannelGroupsAndMasterDSP()
{
    ReleaseGroup(m_ChannelGroup_FX_IgnoreVolume);
    ReleaseGroup(m_ChannelGroup_NoFX_IgnoreVolume);
    ReleaseGroup(m_ChannelGroup_FX_UseVolume);
    ReleaseGroup(m_ChannelGroup_NoFX_UseVolume);
    if (m_MasterDSP != nullptr)
        FMOD_CHECK(m_MasterDSP->release());
    m_MasterDSP = nullptr;
    // The master group belongs to the kit's system, so it is forgotten here and not released.
    m_ChannelGroup_FMODMaster = nullptr;
}

// Takes down everything that hangs on the running kit, in dependency order: component units and
// sounds, mixers, groups and master unit, sound manager, and the kit last. The system object
// itself stays, for InitFMOD to use again or for the caller to release.
void AudioManager::CloseFMOD()
{
    if (m_FMODSystem == nullptr)
        return;
    // Each script filter's bypass survives the restart.
    {
        // A pass of its own ahead of the rest, because the listeners' Cleanup below already lets
        // script units go and the bypass has to be saved before that.
        dynamic_array<Object*> objects;
        Object::FindObjectsOfType(DozuZerorarod::GetClassIDStatic(), objects);
        for (Object* object : objects)
            if (AudioCustomFilter* filter = static_cast<DozuZerorarod*>(object)->GetAudioCustomFilter())
                filter->SaveBypassState();
    }
    // The components' kit objects (filters, sources, reverb zones, mixers
    // and clips) are let go before the groups.
    for (ListNode<AudioListener>& node : m_Listeners)
        node->Cleanup();
    // Every source and clip lets go of its channels, groups and sounds.
    {
        // Searched by type and not through m_Sources, so sources that are not in the manager's
        // list at the moment are reached too.
        dynamic_array<Object*> objects;
        Object::FindObjectsOfType(AudioSource::GetClassIDStatic(), objects);
        for (Object* object : objects)
            static_cast<AudioSource*>(object)->Cleanup();
        objects.clear();
        Object::FindObjectsOfType(AudioClip::GetClassIDStatic(), objects);
        for (Object* object : objects)
            static_cast<AudioClip*>(object)->Cleanup();
    }
    // Built-in filters, script filters and reverb zones let go of their
    // units and reverbs; the collectors and the restart make them again, the
    // script filters' with the bypass they had.
    {
        // Also covers script filters on objects without a registered listener, which the listener
        // pass above did not visit.
        dynamic_array<Object*> objects;
        Object::FindObjectsOfType(DozuZerorarod::GetClassIDStatic(), objects);
        for (Object* object : objects)
            if (AudioCustomFilter* filter = static_cast<DozuZerorarod*>(object)->GetAudioCustomFilter())
                filter->Cleanup();
        objects.clear();
        Object::FindObjectsOfType(AudioFilter::GetClassIDStatic(), objects);
        for (Object* object : objects)
            static_cast<AudioFilter*>(object)->Cleanup();
        objects.clear();
        Object::FindObjectsOfType(AudioReverbZone::GetClassIDStatic(), objects);
        for (Object* object : objects)
            static_cast<AudioReverbZone*>(object)->Cleanup();
    }
    // Sources are not put back by the restart; one returns to the list through AddAudioSource, for
    // example when it is scheduled again.
    m_Sources.clear();
    m_ScheduledSources.clear();
    // Mixers make their kit objects again on their next use.
    for (ListNode<AudioMixer>& node : m_AudioMixers)
        node->CleanupMemory();
    ReleaseChannelGroupsAndMasterDSP();
    // Deleted while the kit is still open, and set to null so that a start that fails afterwards
    // is recognised.
    if (m_SoundManager != nullptr)
        KORVI_DELETE(m_SoundManager, kMemAudio);
    m_SoundManager = nullptr;
    FMOD_CHECK(m_FMODSystem->close());
}

// Restarts the kit with the stored settings, then restores what must outlive it: pause state,
// listener volume, listener filters, reverb zones and loaded clips. At the end the scripts are
// told, even if the restart failed, so callers look at the sound manager for the outcome.
void AudioManager::ShutdownReinitializeAndReload()
{
    if (m_FMODSystem == nullptr)
        return;
    CloseFMOD();
    InitFMOD();
    // The new kit's clock starts again at 0, and the pause bookkeeping with
    // it (spans set aside on the old clock would make the DSP time wrap
    // below 0); a pause in force goes on from the new clock's start.
    m_AccumulatedPauseTicks = 0;
    m_PauseStartTicks = 0;
    m_PauseStarted = false;
    // No sound manager means the start failed, and then there is no running clock to read.
    if (m_SoundManager != nullptr && (m_ApplicationPause || m_ListenerPause))
    {
        m_PauseStartTicks = ReadDSPClock(m_FMODSystem);
        m_PauseStarted = true;
    }
    // The new groups start at full volume: they take the listener volume
    // that was in force (and that the listener still reports).
    SetVolume(m_ActiveVolume);
    for (ListNode<AudioListener>& node : m_Listeners)
        node->ApplyFilters();
    for (ListNode<AudioReverbZone>& node : m_ReverbZones)
        node->Init();
    // Clips preloaded before the restart load again.
    {
        dynamic_array<Object*> objects;
        Object::FindObjectsOfType(AudioClip::GetClassIDStatic(), objects);
        for (Object* object : objects)
            static_cast<AudioClip*>(object)->Reload();
    }
    m_PendingConfigurationChange = true;
    HandlePendingAudioConfigurationCallback();
}

// Tells engine and scripts once about a finished change; several requests before the call become
// one.
void AudioManager::HandlePendingAudioConfigurationCallback()
{
    if (!m_PendingConfigurationChange)
        return;
    const bool deviceWasChanged = m_DeviceWasChanged;
    // Both flags are cleared before the scripts run. A script that calls SetConfiguration in its
    // handler sets the pending flag anew and gets its own nested round, instead of having that
    // request wiped out afterwards.
    m_PendingConfigurationChange = false;
    m_DeviceWasChanged = false;
    m_ConfigurationCallbackDepth++;
    // Traced: a handler that always sets a new configuration runs at depth 1, again at depth 2,
    // and at depth 3 the error is logged and no handler runs, so the chain unwinds.
    if (m_ConfigurationCallbackDepth > kMaxConfigurationCallbackDepth)
    {
        ErrorString("It appears that OnAudioConfigurationChanged is being called recursively and therefore the calls have been aborted "
                    "after two recursions. Use the deviceWasChanged argument to only call AudioSettings.SetConfiguration in response to "
                    "device changes.");
    }
    else
    {
        GlobalCallbacks::Get().audioConfigurationChanged.Invoke();
        static std::atomic<bool> s_Reported(false);
        const ScriptingMethodMono method = GetAudioScriptingClasses().audioSettingsInvokeOnAudioConfigurationChanged;
        if (IsModuleScriptingMethodAvailable(method, s_Reported,
                                             "AudioSettings.InvokeOnAudioConfigurationChanged is missing: scripts are not told of audio configuration changes."))
        {
            ScriptingInvocation invocation(method);
            invocation.arguments.AddBoolean(deviceWasChanged);
            invocation.Invoke();
        }
    }
    // Reached on both branches, so the depth is back to 0 when the outermost call ends.
    m_ConfigurationCallbackDepth--;
}

FMOD_RESULT AudioManager::systemCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void* data1, void* data2)
{
    if (type == FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
    {
        // Only noted here, on the kit's thread; the main thread's next
        // Update changes the driver and tells the scripts.
        int drivers = 0;
        const FMOD_RESULT result = reinterpret_cast<FMOD::System*>(system)->getNumDrivers(&drivers);
        // With no driver left there is nothing to switch to, so the change is not noted.
        if (result != FMOD_OK || drivers == 0 || gAudioManager == nullptr)
            return result;
        gAudioManager->m_DeviceListChanged.store(true, std::memory_order_release);
        return result;
    }
    if (type == FMOD_SYSTEM_CALLBACKTYPE_THREADCREATED)
        return data2 != nullptr ? SoundManager::OnCreateSoundPushAllocation(data1) : SoundManager::OnCreateSoundPopAllocation();
    return FMOD_OK;
}

// Switches to the driver with this GUID; null or an all-zero GUID selects driver 0. True means the
// wanted driver is in use; a failure of the search or the switch leaves its code in
// m_LastDriverChangeResult for the caller's message.
bool AudioManager::SetActiveOutputDriver(const FMOD_GUID* guid)
{
    if (m_FMODSystem == nullptr)
        return false;
    m_LastDriverChangeResult = FMOD_OK;
    if (guid == nullptr || IsZeroGUID(*guid))
    {
        m_ActiveOutputDriverGUID = FMOD_GUID();
        return FMOD_CHECK(m_FMODSystem->setDriver(0)) == FMOD_OK;
    }
    // Copied first, because Update passes the address of m_ActiveOutputDriverGUID, a member this
    // method writes.
    const FMOD_GUID wanted = *guid;
    int drivers = 0;
    int current = 0;
    if ((m_LastDriverChangeResult = m_FMODSystem->getNumDrivers(&drivers)) != FMOD_OK)
        return false;
    if ((m_LastDriverChangeResult = m_FMODSystem->getDriver(&current)) != FMOD_OK)
        return false;
    char name[kDriverNameLength];
    FMOD_GUID found;
    // Already on the wanted driver: true without marking a change. Update, which knows that the
    // device list changed, sets the flags itself in that case.
    if (m_FMODSystem->getDriverInfo(current, name, kDriverNameLength, &found) == FMOD_OK && memcmp(&found, &wanted, sizeof(found)) == 0)
        return true;
    for (int index = 0; index < drivers; index++)
    {
        // Drivers are matched by GUID and not by index, since an index can mean another device
        // once the list has changed.
        if (m_FMODSystem->getDriverInfo(index, name, kDriverNameLength, &found) != FMOD_OK || memcmp(&found, &wanted, sizeof(found)) != 0)
            continue;
        const FMOD_RESULT result = m_FMODSystem->setDriver(index);
        // The device was found but would not open: the former driver is put back and the search
        // ends. Other errors move on to the next driver with the same GUID.
        if (result == FMOD_ERR_OUTPUT_INIT)
        {
            m_LastDriverChangeResult = result;
            m_FMODSystem->setDriver(current);
            return false;
        }
        if (result != FMOD_OK)
        {
            m_LastDriverChangeResult = result;
            continue;
        }
        // Only marked here; the scripts hear of it when HandlePendingAudioConfigurationCallback
        // next runs.
        m_DeviceWasChanged = true;
        m_PendingConfigurationChange = true;
        m_ActiveOutputDriverGUID = wanted;
        m_LastDriverChangeResult = FMOD_OK;
        return true;
    }
    return false;
}

void AudioManager::SetDefaultMicrophoneDriver(const FMOD_GUID* guid)
{
    m_DefaultMicrophoneGUID = guid != nullptr ? *guid : FMOD_GUID();
}

int AudioManager::GetNumDevices() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    int drivers = 0;
    FMOD_CHECK(m_FMODSystem->getNumDrivers(&drivers));
    return drivers;
}

// The list keeps the order of registration, so when the front listener leaves, the next one takes
// over at once.
AudioListener* AudioManager::GetAudioListener()
{
    return m_Listeners.empty() ? nullptr : m_Listeners.front().GetData();
}

// Buffer size and rate are asked of the kit, so a stored 0 comes back as the real value; the other
// fields are the active copies. If the kit is not running, every field is zero.
AudioConfigurationScripting AudioManager::GetConfiguration() const
{
    AudioConfigurationScripting configuration = {};
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
        return configuration;
    unsigned int bufferLength = 0;
    int rate = 0;
    FMOD_CHECK(m_FMODSystem->getDSPBufferSize(&bufferLength, nullptr));
    FMOD_CHECK(m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr));
    configuration.speakerMode = m_ActiveSpeakerMode;
    configuration.dspBufferSize = static_cast<int32_t>(bufferLength);
    configuration.sampleRate = rate;
    configuration.numRealVoices = m_ActiveRealVoiceCount;
    configuration.numVirtualVoices = m_ActiveVirtualVoiceCount;
    return configuration;
}

// Writes the values into the stored settings, cuts them to their ranges and restarts the kit, even
// when nothing differs. The scripts' callback runs inside this call, before it returns.
bool AudioManager::SetConfiguration(const AudioConfigurationScripting& configuration)
{
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
        return false;
    m_SampleRate = configuration.sampleRate;
    m_DSPBufferSize = configuration.dspBufferSize;
    m_DefaultSpeakerMode = configuration.speakerMode;
    m_VirtualVoiceCount = configuration.numVirtualVoices;
    m_RealVoiceCount = configuration.numRealVoices;
    CheckConsistency();
    ShutdownReinitializeAndReload();
    if (m_FMODSystem == nullptr)
        return false;
    // After a failed restart the system object is still there but not initialised, and the kit's
    // update reveals that.
    return m_FMODSystem->update() != FMOD_ERR_UNINITIALIZED;
}

// The kit's modes do not number their speakers: 5.1 has 6 and 7.1 has 8. The matrix mode is
// carried over two channels and falls to the default, the same answer as for a kit that is not
// running.
int AudioManager::GetSpeakerCount() const
{
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
        return 2;
    switch (m_ActiveSpeakerMode)
    {
        case FMOD_SPEAKERMODE_MONO: return 1;
        case FMOD_SPEAKERMODE_STEREO: return 2;
        case FMOD_SPEAKERMODE_QUAD: return 4;
        case FMOD_SPEAKERMODE_SURROUND: return 5;
        case FMOD_SPEAKERMODE_5POINT1: return 6;
        case FMOD_SPEAKERMODE_7POINT1: return 8;
        default: return 2;
    }
}

// Looks the chosen plug-in up by name on each call, so a definition registered later is found
// without any cached pointer. Null means that no name is set or that no registered spatializer has
// it.
AudioEffectInternalDefinition* AudioManager::GetCurrentSpatializerDefinition()
{
    if (m_SpatializerPlugin.empty())
        return nullptr;
    dynamic_array<AudioEffectInternalDefinition*> spatializers(kMemTempAlloc);
    GetAudioSpatializerDefinitions(spatializers);
    for (AudioEffectInternalDefinition* definition : spatializers)
        if (definition->HasName(m_SpatializerPlugin.c_str()))
            return definition;
    return nullptr;
}

std::string AudioManager::GetCurrentSpatializerDefinitionName()
{
    AudioEffectInternalDefinition* definition = GetCurrentSpatializerDefinition();
    return definition != nullptr ? definition->GetName() : std::string();
}

dynamic_array<AudioEffectInternalDefinition*>& AudioManager::GetAudioEffectInternalDefinitions()
{
    // Room is made on first use, so the array does not grow step by step while the definitions are
    // added; callers get the array itself and not a copy.
    if (m_EffectDefinitions.capacity() == 0)
        m_EffectDefinitions.reserve(1024);
    return m_EffectDefinitions;
}

// Carries only the fixed-step share of listeners and sources; the kit's own update and all device
// handling stay in Update.
void AudioManager::FixedUpdate()
{
    if (m_FMODSystem == nullptr)
        return;
    PROFILER_AUTO(gAudioFixedUpdateProfile, nullptr);
    AutoScopeRoot root(this);
    // Listeners, then sources (as they are built); each successor is taken
    // first, so a component may leave the list during its own update.
    for (List<ListNode<AudioListener>>::iterator i = m_Listeners.begin(); i != m_Listeners.end();)
    {
        AudioListener* listener = i->GetData();
        ++i;
        listener->FixedUpdate();
    }
    for (List<ListNode<AudioSource>>::iterator i = m_Sources.begin(); i != m_Sources.end();)
    {
        AudioSource* source = i->GetData();
        ++i;
        source->FixedUpdate();
    }
}

// One audio frame: device changes, mixers, scheduled starts, listeners, sources, reverb zones, the
// host record, the kit, and last a restart if one is due. Sources therefore measure against the
// listener position of the same frame.
void AudioManager::Update()
{
    PROFILER_AUTO(gAudioUpdateProfile, nullptr);
    if (m_FMODSystem == nullptr)
        return;
    AutoScopeRoot root(this);
    // A device-list change the kit noted on its own thread.
    if (m_DeviceListChanged.exchange(false, std::memory_order_acq_rel))
    {
        if (SetActiveOutputDriver(&m_ActiveOutputDriverGUID))
        {
            m_DeviceWasChanged = true;
            m_PendingConfigurationChange = true;
        }
        else
        {
            WarningStringMsg("Default audio device was changed, but the audio system failed to initialize it (%s). Attempting to reset "
                             "sound system.",
                             FMOD_ErrorString(m_LastDriverChangeResult));
            // The restart waits until the kit's update is done, so the component loops below do
            // not run on a kit that was just replaced.
            m_ResetRequested = true;
        }
    }
    // Mixers come first, reverb zones after the sources.
    UpdateAudioMixers();
    ProcessScheduledSources();
    for (List<ListNode<AudioListener>>::iterator i = m_Listeners.begin(); i != m_Listeners.end();)
    {
        AudioListener* listener = i->GetData();
        ++i;
        listener->Update();
    }
    for (List<ListNode<AudioSource>>::iterator i = m_Sources.begin(); i != m_Sources.end();)
    {
        AudioSource* source = i->GetData();
        ++i;
        source->Update();
    }
    for (List<ListNode<AudioReverbZone>>::iterator i = m_ReverbZones.begin(); i != m_ReverbZones.end();)
    {
        AudioReverbZone* zone = i->GetData();
        ++i;
        zone->Update();
    }
    const int rate = SoftwareRate(m_FMODSystem);
    g_AudioMasterDSPInternal.sampleRate.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
    // A plain load, change and store is enough, because the main thread is the only writer of the
    // flags.
    uint32_t flags = g_AudioMasterDSPInternal.flags.load(std::memory_order_relaxed);
    flags |= AudioMasterDSPHost::kFlagPlaying;
    // The player hands its pause state over as the application pause.
    if (m_ApplicationPause)
        flags |= AudioMasterDSPHost::kFlagPaused;
    else
        flags &= ~static_cast<uint32_t>(AudioMasterDSPHost::kFlagPaused);
    g_AudioMasterDSPInternal.flags.store(flags, std::memory_order_relaxed);
    // Comes after the component updates, so the positions, volumes and delays they set take effect
    // together in this frame.
    FMOD_CHECK(m_FMODSystem->update());
    if (m_ResetRequested)
    {
        // Cleared first, so a restart that fails is not repeated every frame. The restart reports
        // its own change, and the call below then finds nothing pending unless a handler left
        // something.
        m_ResetRequested = false;
        ShutdownReinitializeAndReload();
    }
    HandlePendingAudioConfigurationCallback();
}

// Application and listener pause are separate switches: the DSP time stands still while either is
// on, and runs again when both are off.
void AudioManager::SetApplicationPause(bool pause)
{
    if (m_ApplicationPause == pause)
        return;
    m_ApplicationPause = pause;
    UpdatePauseState();
}

void AudioManager::SetListenerPause(bool pause)
{
    if (m_ListenerPause == pause)
        return;
    m_ListenerPause = pause;
    UpdatePauseState();
}

// Keeps the DSP time's bookkeeping and passes the new state to the sources. Switching one pause on
// while the other is already running opens no second span.
void AudioManager::UpdatePauseState()
{
    if (m_FMODSystem == nullptr)
        return;
    const uint64_t now = ReadDSPClock(m_FMODSystem);
    if (m_ApplicationPause || m_ListenerPause)
    {
        // A pause already running keeps its start, which may be clock 0
        // (a game paused before the kit mixed its first block).
        if (!m_PauseStarted)
        {
            m_PauseStartTicks = now;
            m_PauseStarted = true;
        }
    }
    else if (m_PauseStarted)
    {
        // A pause from clock 100000 to 148000 adds 48000 ticks, one second at 48000 Hz, which
        // GetDSPTime takes off from now on.
        m_AccumulatedPauseTicks += now - m_PauseStartTicks;
        m_PauseStartTicks = 0;
        m_PauseStarted = false;
    }
    for (List<ListNode<AudioSource>>::iterator i = m_Sources.begin(); i != m_Sources.end();)
    {
        AudioSource* source = i->GetData();
        ++i;
        source->UpdatePauseState();
    }
}

// The allocation is rooted at the clip it is made for, or at this manager when there is none.
// Without an info block, length and file offset are passed as 0.
FMOD_RESULT AudioManager::CreateAllocationBoundSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info,
                                                     SoundHandle::Instance** out, SampleClip* clip)
{
    AutoScopeRoot root(clip != nullptr ? static_cast<const void*>(clip) : static_cast<const void*>(this));
    return SoundManager::LoadFMODSound(out, nameOrData, mode, clip, info != nullptr ? info->length : 0,
                                       info != nullptr ? info->fileoffset : 0, info);
}

// Builds a sound that pulls its bytes from a running download. Returns null on failure and keeps
// the kit's error in m_LastErrorString and m_LastFMODErrorResult without logging it.
SoundHandle::Instance* AudioManager::CreateFMODSoundFromWWW(IWWWStream* stream, FMOD_SOUND_TYPE type, FMOD_SOUND_FORMAT format,
                                                            unsigned frequency, unsigned channels, bool isStream, bool isCompressed,
                                                            SampleClip* clip)
{
    if (m_FMODSystem == nullptr || stream == nullptr)
        return nullptr;
    FMOD_CREATESOUNDEXINFO info;
    // Zeroed because the kit reads every field of the block and takes 0 as "not given".
    memset(&info, 0, sizeof(info));
    info.cbsize = 136;
    info.decodebuffersize = 16384;
    info.suggestedsoundtype = type;
    info.format = format;
    info.defaultfrequency = static_cast<int>(frequency);
    info.numchannels = static_cast<int>(channels);
    // The four callbacks replace the engine's file callbacks for this sound alone, so its reads go
    // to the download.
    info.userdata = stream;
    info.useropen = &AudioClip::WWWOpen;
    info.userclose = &AudioClip::WWWClose;
    info.userread = &AudioClip::WWWRead;
    info.userseek = &AudioClip::WWWSeek;
    FMOD_MODE mode = type == FMOD_SOUND_TYPE_MPEG ? 0x8051u : 0x2000051u;
    // Streaming wins over compressed: a request with both flags set becomes a stream.
    mode |= isStream ? FMOD_CREATESTREAM : (isCompressed ? FMOD_CREATECOMPRESSEDSAMPLE : FMOD_CREATESAMPLE);
    // Raw data has no header, so the format, rate and channel count given above are what the kit
    // goes by.
    if (type == FMOD_SOUND_TYPE_RAW)
        mode |= FMOD_OPENRAW;
    // The download is the kit's opaque file handle, handed to the open
    // callback as the "name"; the kit never reads it as text.
    SoundHandle::Instance* instance = nullptr;
    const FMOD_RESULT result = CreateAllocationBoundSound(reinterpret_cast<const char*>(stream), mode, &info, &instance, clip);
    if (result != FMOD_OK)
    {
        m_LastErrorString = FMOD_ErrorString(result);
        m_LastFMODErrorResult = result;
        return nullptr;
    }
    return instance;
}

SoundHandle::Instance* AudioManager::CreateFMODSoundFromMovie(AudioClip* clip)
{
    if (m_FMODSystem == nullptr)
        return nullptr;
    FMOD_CREATESOUNDEXINFO info;
    memset(&info, 0, sizeof(info));
    info.cbsize = 136;
    // The length of a movie's sound is not known beforehand, so the largest value is given and the
    // read callback supplies samples as long as they are asked for.
    info.length = 0xFFFFFFFFu;
    // Counted in samples: 4096 at 22050 Hz is about 0.19 seconds of sound for each decode step.
    info.decodebuffersize = 4096;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.defaultfrequency = 22050;
    info.numchannels = 1;
    info.userdata = clip;
    info.pcmreadcallback = &AudioClip::moviepcmread;
    // Ignore tags, user-created, stream, software, 3D, loop off.
    const FMOD_MODE mode = 0x20004D1u;
    SoundHandle::Instance* instance = nullptr;
    const FMOD_RESULT result = CreateAllocationBoundSound(nullptr, mode, &info, &instance, clip);
    if (result != FMOD_OK)
    {
        m_LastErrorString = FMOD_ErrorString(result);
        m_LastFMODErrorResult = result;
        return nullptr;
    }
    return instance;
}

int AudioManager::GetPlayingSourceCount()
{
    int count = 0;
    for (ListNode<AudioSource>& node : m_Sources)
        if (node->IsPlaying())
            ++count;
    return count;
}

// Fills the profiler's record from three places: the engine's counters, the kit's own accounting
// and the memory labels. If the kit is not running the record is left untouched, and a kit query
// that fails leaves its fields as they were.
void AudioManager::GetProfilerData(AudioStats& stats)
{
    if (m_FMODSystem == nullptr || m_SoundManager == nullptr)
        return;
    stats.activeSources = AudioSource::s_GlobalActiveCount.load(std::memory_order_relaxed);
    stats.playingSources = GetPlayingSourceCount();
    // Whatever is active but not playing counts as paused.
    stats.pausedSources = stats.activeSources - stats.playingSources;
    stats.audioClipCount = AudioClip::s_GlobalCount.load(std::memory_order_relaxed);
    stats.channelInstanceCount = SoundManager::s_ChannelInstanceCount.load(std::memory_order_relaxed);
    stats.channelCount = SoundManager::s_ChannelCount.load(std::memory_order_relaxed);
    int playing = 0;
    if (m_FMODSystem->getChannelsPlaying(&playing) == FMOD_OK)
        stats.playingChannels = playing;
    stats.openAudioFiles = gOpenAudioFileCount.load(std::memory_order_relaxed);
    float dsp = 0.0f, stream = 0.0f, total = 0.0f;
    if (m_FMODSystem->getCPUUsage(&dsp, &stream, nullptr, nullptr, &total) == FMOD_OK)
    {
        // Kept in tenths of a percent: 12.34 percent becomes 123.
        stats.totalCPU = static_cast<int32_t>(std::lround(total * 10.0f));
        stats.dspCPU = static_cast<int32_t>(std::lround(dsp * 10.0f));
        stats.streamCPU = static_cast<int32_t>(std::lround(stream * 10.0f));
        // The rest after mixing and streaming, which includes the two shares passed as null above.
        stats.otherCPU = stats.totalCPU - stats.dspCPU - stats.streamCPU;
    }
    const MemoryManager& memory = GetMemoryManager();
    // Sizes are cut to the largest 32-bit signed value, so a very large heap does not show as a
    // negative number.
    const auto bytes = [&memory](const MemLabelId& label) { return static_cast<int32_t>(std::min<size_t>(memory.GetAllocatedMemory(label), 0x7FFFFFFF)); };
    stats.streamMemory = bytes(kMemFMODStream);
    stats.sampleMemory = bytes(kMemFMODSample);
    stats.extraDSPMemory = bytes(kMemFMODExtraDSP);
    stats.audioDataMemory = bytes(kMemAudioData);
    FMOD_MEMORY_USAGE_DETAILS details;
    memset(&details, 0, sizeof(details));
    unsigned int used = 0;
    if (m_FMODSystem->getMemoryInfo(0xFFFFFFFFu, 0, &used, &details) == FMOD_OK)
    {
        stats.channelMemory = static_cast<int32_t>(details.channel + details.channelgroup);
        stats.dspMemory = static_cast<int32_t>(details.dspconnection + details.dsp);
        stats.codecMemory = static_cast<int32_t>(details.codec + details.dspcodec);
        stats.recordMemory = static_cast<int32_t>(details.recordbuffer);
        stats.reverbMemory = static_cast<int32_t>(details.reverb);
    }
    // The total is built from the engine's labels, while the channel, DSP, codec, record and
    // reverb figures are the kit's breakdown; otherMemory below is what none of the named figures
    // explains.
    stats.totalMemory = stats.streamMemory + stats.sampleMemory + stats.extraDSPMemory + stats.audioDataMemory + bytes(kMemAudio) + bytes(kMemFMOD);
    stats.otherMemory = stats.totalMemory - (stats.streamMemory + stats.sampleMemory + stats.channelMemory + stats.dspMemory +
                                             stats.extraDSPMemory + stats.codecMemory + stats.recordMemory + stats.reverbMemory +
                                             stats.audioDataMemory);
}

void AudioManager::AddAudioSource(AudioSource* source)
{
    if (source == nullptr)
        return;
    ListNode<AudioSource>& node = source->GetManagerNode();
    // A node can be linked once, so a source already listed keeps its place instead of being added
    // again.
    if (!node.IsInList())
        m_Sources.push_back(node);
}

void AudioManager::RemoveAudioSource(AudioSource* source)
{
    if (source == nullptr)
        return;
    // Both lists are left, so a removed source does not start later from a pending schedule.
    source->GetManagerNode().RemoveFromList();
    source->GetScheduleNode().RemoveFromList();
}

// Notes a start for the next ProcessScheduledSources. A positive time is a point on the DSP time,
// a negative one a delay from now in seconds, and 0 means start without a delay.
void AudioManager::ScheduleSource(AudioSource* source, double time)
{
    if (source == nullptr)
        return;
    source->SetRequestedScheduleTime(time);
    ListNode<AudioSource>& node = source->GetScheduleNode();
    // Scheduling a source twice before the next update leaves one entry at the end of the list,
    // with the later time.
    node.RemoveFromList();
    m_ScheduledSources.push_back(node);
}

void AudioManager::UnScheduleSource(AudioSource* source)
{
    if (source != nullptr)
        source->GetScheduleNode().RemoveFromList();
}

void AudioManager::ProcessScheduledSources()
{
    if (m_FMODSystem == nullptr)
        return;
    const uint64_t now = ReadDSPClock(m_FMODSystem);
    const int rate = SoftwareRate(m_FMODSystem);
    while (!m_ScheduledSources.empty())
    {
        AudioSource* source = m_ScheduledSources.front().GetData();
        // Unlinked before the source is touched, so the list gets shorter with each turn and the
        // loop comes to its end.
        source->GetScheduleNode().RemoveFromList();
        const double time = source->GetRequestedScheduleTime();
        const SoundChannel& channel = source->GetMainChannel();
        if (time != 0.0 && channel.IsValid())
        {
            const double ticks = (time > 0.0 ? time : -time) * rate;
            // The bound lies just below 2 to the power of 64, about 1.845e19, since converting a
            // larger double would be undefined. NaN fails the comparisons and gives offset 0.
            const uint64_t offset = ticks > 0.0 && ticks < 1.8e19 ? static_cast<uint64_t>(ticks) : 0;
            // At 48000 Hz with 24000 paused ticks, time 2.0 starts at 24000 + 96000 = 120000 on
            // the kit's clock. Time -0.5 starts 24000 ticks after now. The paused ticks are added
            // because the DSP time had them taken off.
            uint64_t start = time > 0.0 ? m_AccumulatedPauseTicks + offset : now + offset;
            // The DSP time stands still during a pause; the source hears of
            // it from now on.
            if (time > 0.0 && ShouldSourcePause(source->GetIgnoreListenerPause()))
                start += GetPauseSpanBefore(now);
            // The kit takes the 64-bit start in two halves, the high one first.
            FMOD_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(start >> 32),
                                         static_cast<unsigned int>(start)));
            source->SetHasScheduledStartDelay(true);
        }
        // Every scheduled source is listed and brought up to date here, including one whose
        // channel is not valid or that has no delay.
        AddAudioSource(source);
        source->UpdateParameters();
        source->UpdatePauseState();
    }
}

// The kit's clock without the paused spans, in seconds: clock 480000 with 96000 paused ticks at
// 48000 Hz gives 8.0. During a pause the clock value at its start is used, so the result stands
// still. With no kit or no valid rate the answer is 0.
double AudioManager::GetDSPTime() const
{
    if (m_FMODSystem == nullptr)
        return 0.0;
    const uint64_t ticks = (m_ApplicationPause || m_ListenerPause) && m_PauseStarted
                               ? m_PauseStartTicks - m_AccumulatedPauseTicks
                               : ReadDSPClock(m_FMODSystem) - m_AccumulatedPauseTicks;
    const int rate = SoftwareRate(m_FMODSystem);
    return rate > 0 ? static_cast<double>(ticks) / rate : 0.0;
}

// The kit's clock in ticks, which runs on through pauses, unlike GetDSPTime.
uint64_t AudioManager::GetRealDSPTime() const
{
    return m_FMODSystem != nullptr ? ReadDSPClock(m_FMODSystem) : 0;
}

// Sets the listener volume in force on the two "UseVol" groups and leaves the stored m_Volume
// alone. Without groups nothing is remembered, so m_ActiveVolume keeps the value a restart puts
// back.
void AudioManager::SetVolume(float volume)
{
    if (m_ChannelGroup_FX_UseVolume == nullptr || m_ChannelGroup_NoFX_UseVolume == nullptr)
        return;
    FMOD_CHECK(m_ChannelGroup_FX_UseVolume->setVolume(volume));
    FMOD_CHECK(m_ChannelGroup_NoFX_UseVolume->setVolume(volume));
    m_ActiveVolume = volume;
}

void AudioManager::UpdateListener(const Vector3f& position, const Vector3f& velocity, const Vector3f& up, const Vector3f& forward)
{
    if (m_FMODSystem == nullptr)
        return;
    const FMOD_VECTOR p = {position.x, position.y, position.z};
    const FMOD_VECTOR v = {velocity.x, velocity.y, velocity.z};
    const FMOD_VECTOR f = {forward.x, forward.y, forward.z};
    const FMOD_VECTOR u = {up.x, up.y, up.z};
    // The kit expects forward before up, the reverse of this method's parameters.
    FMOD_CHECK(m_FMODSystem->set3DListenerAttributes(0, &p, &v, &f, &u));
}

// Walks from the object itself up to the root: a body anywhere on the way gives 1, the fixed step,
// otherwise 2, the frame update. A null object gives 2.
int AudioManager::GetAutomaticUpdateMode(GameObject* gameObject)
{
    for (Transform* t = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr; t != nullptr; t = t->GetParent())
    {
        GameObject* owner = t->GetGameObjectPtr();
        if (owner != nullptr && owner->QueryComponentExactTypeImplementation(kRigidbodyClassID) != nullptr)
            return 1;
    }
    return 2;
}

// The object's own body comes first, then, if asked for, the nearest ancestor's. On false the
// velocity argument is not written, so the caller has to measure the motion itself.
bool AudioManager::GetRigidbodyVelocity(const GameObject& gameObject, Vector3f& velocity, bool searchAncestors)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return false;
    Korvi::Component* body = gameObject.QueryComponentExactTypeImplementation(kRigidbodyClassID);
    if (searchAncestors && body == nullptr)
    {
        const Transform* transform = gameObject.QueryComponentTransform();
        for (const Transform* t = transform != nullptr ? transform->GetParent() : nullptr; t != nullptr && body == nullptr; t = t->GetParent())
            if (const GameObject* owner = t->GetGameObjectPtr())
                body = owner->QueryComponentExactTypeImplementation(kRigidbodyClassID);
    }
    if (body == nullptr)
        return false;
    // The audio area cannot name the physics classes: a Rigidbody derives
    // from Component alone, so its address is the component's (the physics
    // tests check it).
    velocity = physics->GetRigidBodyVelocity(*reinterpret_cast<Rigidbody*>(body));
    return true;
}

// The orderly end on the main thread. It leaves the system pointer null, so the destructor does
// not close the kit a second time.
void AudioManager::MainThreadCleanup()
{
    m_Sources.clear();
    m_Listeners.clear();
    m_ScheduledSources.clear();
    // The mixers outlive the manager; their kit objects must not.
    for (ListNode<AudioMixer>& node : m_AudioMixers)
        node->CleanupMemory();
    m_AudioMixers.clear();
    m_ReverbZones.clear();
    if (m_FMODSystem != nullptr)
    {
        CloseFMOD();
        m_FMODSystem->release();
        m_FMODSystem = nullptr;
    }
    // Goes after the kit is closed, when the script filters have let go of their units.
    if (m_ScriptBufferManager != nullptr)
        KORVI_DELETE(m_ScriptBufferManager, kMemAudio);
    m_ScriptBufferManager = nullptr;
    ClearAudioEffectDefinitions(m_EffectDefinitions);
    Super::MainThreadCleanup();
    if (gAudioManager == this)
        gAudioManager = nullptr;
}

// The mixer's one power approximation, as every measurement of the audio
// system uses it (the level meters call this per update).
float AudioMeasurement_GetTimeConstant(float fraction, float frames)
{
    return audio::mixer::GetTimeConstant(fraction, frames);
}

// C linkage keeps the name unmangled and default visibility keeps it in the library's exports, so
// code outside can find it by name.
extern "C" __attribute__((visibility("default"))) int KorviAudioSupportsPositiveGains()
{
    return 1;
}

AudioManager& GetAudioManager()
{
    return static_cast<AudioManager&>(GetManagerFromContext(ManagerContext::kAudioManager));
}

// Can be null, for example before the manager exists; the callers in this area test it.
// GetAudioManager is for places where the manager is certain to be there.
AudioManager* GetAudioManagerPtr()
{
    return static_cast<AudioManager*>(GetManagerPtrFromContext(ManagerContext::kAudioManager));
}

void RegisterClass_AudioManager()
{
    RegisterInitializeClassCallback(AudioManager::GetClassIDStatic(), &AudioManager::RegisterClass, &AudioManager::InitializeClass,
                                    &AudioManager::CleanupClass, nullptr);
}

// ---------------------------------------------------------------- mixers

AudioScriptBufferManager& AudioManager::GetScriptBufferManager()
{
    // Made on first use, so a project without script audio never pays for it; InitFMOD and the
    // domain hooks below act on it only if it exists.
    if (m_ScriptBufferManager == nullptr)
        m_ScriptBufferManager = KORVI_NEW(AudioScriptBufferManager, kMemAudio)();
    return *m_ScriptBufferManager;
}

void AudioManager::BeforeDomainUnload()
{
    if (m_ScriptBufferManager != nullptr)
        m_ScriptBufferManager->BeforeDomainReload();
}

void AudioManager::DidReloadDomain()
{
    if (m_ScriptBufferManager != nullptr)
        m_ScriptBufferManager->DidReloadDomain();
}

namespace
{
    // Plain functions, since the global callbacks carry no object. The manager is looked up when
    // the event fires, so registering does not depend on one being alive.
    void AudioManagerBeforeDomainUnload()
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->BeforeDomainUnload();
    }
    void AudioManagerDidReloadDomain()
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->DidReloadDomain();
    }
}

// Registered once for the class and not per manager; CleanupClass has to unregister the same two
// functions.
void AudioManager::InitializeClass()
{
    GlobalCallbacks::Get().scriptDomainWillUnload.Register(&AudioManagerBeforeDomainUnload);
    GlobalCallbacks::Get().scriptDomainReloaded.Register(&AudioManagerDidReloadDomain);
}

void AudioManager::CleanupClass()
{
    GlobalCallbacks::Get().scriptDomainWillUnload.Unregister(&AudioManagerBeforeDomainUnload);
    GlobalCallbacks::Get().scriptDomainReloaded.Unregister(&AudioManagerDidReloadDomain);
}

void AudioManager::AddAudioReverbZone(ListNode<AudioReverbZone>& node)
{
    // Adding a zone that is already listed changes nothing, so it keeps its place in the update
    // order.
    if (!node.IsInList())
        m_ReverbZones.push_back(node);
}

void AudioManager::AddAudioMixer(ListNode<AudioMixer>& node)
{
    m_AudioMixers.push_back(node);
}

void AudioManager::RemoveAudioMixer(ListNode<AudioMixer>& node)
{
    node.RemoveFromList();
}

size_t AudioManager::GetAudioMixerCount()
{
    return m_AudioMixers.size_slow();
}

// Mode 0 follows the game's time and slows or stops with the time scale; other modes use real
// time. At a time scale of 0.5, a real frame of 0.02 s advances a mode 0 mixer by 0.01 s. Without
// a time manager the step is 0.
void AudioManager::UpdateAudioMixers()
{
    TimeManager* time = GetTimeManagerPtr();
    const float delta = time != nullptr ? time->GetDeltaTime() : 0.0f;
    const float unscaled = time != nullptr ? static_cast<float>(time->GetUnscaledDeltaTime()) : 0.0f;
    for (List<ListNode<AudioMixer>>::iterator i = m_AudioMixers.begin(); i != m_AudioMixers.end();)
    {
        AudioMixer* mixer = i->GetData();
        ++i;
        mixer->Update(mixer->GetUpdateMode() == 0 ? delta : unscaled);
    }
}

// For a mixer whose groups are about to go: each mixer that outputs into one of its groups lets
// its kit objects go too. Only direct dependents are visited: if C outputs to B and B to A, a call
// for A cleans B and leaves C to its own call.
void AudioManager::CleanupDependentMixers(AudioMixer* mixer)
{
    // Only their kit objects go: a dependent keeps its own stored data and
    // routes to the manager's output at its next use.
    for (List<ListNode<AudioMixer>>::iterator i = m_AudioMixers.begin(); i != m_AudioMixers.end();)
    {
        AudioMixer* dependent = i->GetData();
        ++i;
        AudioMixerGroup* output = dependent->GetOutputAudioMixerGroup();
        if (dependent != mixer && output != nullptr && output->GetAudioMixer() == mixer)
            dependent->CleanupMemory();
    }
}

// Null means every listed source; otherwise only the sources whose output group belongs to the
// given mixer choose their kit groups again.
void AudioManager::RebindAudioSourcesToMixer(AudioMixer* mixer)
{
    for (List<ListNode<AudioSource>>::iterator i = m_Sources.begin(); i != m_Sources.end();)
    {
        AudioSource* source = i->GetData();
        ++i;
        AudioMixerGroup* group = source->GetOutputAudioMixerGroup();
        if (mixer == nullptr || (group != nullptr && group->GetAudioMixer() == mixer))
            source->ConfigureFMODGroups();
    }
}

namespace
{
    // Each registered mixer, stepping past it first: what is done to it may
    // take it out of the list.
    template<class Visit>
    void ForEachAudioMixer(List<ListNode<AudioMixer>>& mixers, Visit visit)
    {
        for (List<ListNode<AudioMixer>>::iterator i = mixers.begin(); i != mixers.end();)
        {
            AudioMixer* mixer = i->GetData();
            ++i;
            visit(*mixer);
        }
    }
}

// The mixers set up their groups first, because the sources are then connected to them.
void AudioManager::OnMixerChanged()
{
    ForEachAudioMixer(m_AudioMixers, [](AudioMixer& mixer) { mixer.SetupGroups(); });
    RebindAudioSourcesToMixer(nullptr);
}

void AudioManager::OnEnterPlayModePreStart()
{
    ForEachAudioMixer(m_AudioMixers, [](AudioMixer& mixer) { mixer.OnEnterPlayModePreStart(); });
}

void AudioManager::OnExitPlayMode()
{
    ForEachAudioMixer(m_AudioMixers, [](AudioMixer& mixer) { mixer.OnExitPlayMode(); });
}

// Covers the sources in the manager's list, which are the ones being updated.
void AudioManager::StopSources()
{
    // A stopped source leaves the list: step past it first.
    for (List<ListNode<AudioSource>>::iterator i = m_Sources.begin(); i != m_Sources.end();)
    {
        AudioSource* source = i->GetData();
        ++i;
        source->Stop(true);
    }
}

// Asks whether a registered mixer outputs into the group with this GUID; mixers without an output
// group are passed over.
bool AudioManager::GroupGUIDHasDependentMixers(const KorviGUID& guid)
{
    for (ListNode<AudioMixer>& node : m_AudioMixers)
    {
        AudioMixerGroup* output = node.GetData()->GetOutputAudioMixerGroup();
        if (output != nullptr && output->GetGroupID() == guid)
            return true;
    }
    return false;
}
