#include "Runtime/Audio/AudioCustomFilter.h"
#include <algorithm>
#include <cstring>
#include <thread>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"

AudioCustomFilter::AudioCustomFilter(DozuZerorarod* behaviour)
    : m_DSP(nullptr), m_Behaviour(behaviour), m_InScriptCallback(false), m_SavedBypassState(true), m_HasSavedBypassState(false), m_PlayingSource(nullptr),
      m_Listener(nullptr)
{
    Init();
}

AudioCustomFilter::~AudioCustomFilter()
{
    Cleanup();
}

void AudioCustomFilter::Init()
{
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager != nullptr && !manager->IsAudioDisabled() ? manager->GetFMODSystem() : nullptr;
    if (system == nullptr)
        return;
    if (m_DSP == nullptr)
    {
        FMOD_DSP_DESCRIPTION dspdesc;
        memset(&dspdesc, 0, sizeof(dspdesc));
        dspdesc.read = &AudioCustomFilter::readCallback;
        dspdesc.userdata = this;
        AutoScopeRoot root(GetAudioCustomFilterRoot());
        if (_CheckFMODError(system->createDSP(&dspdesc, &m_DSP), __FILE__, __LINE__, "GetAudioManager().GetFMODSystem()->createDSP(&dspdesc, &m_DSP)") !=
            FMOD_OK)
            m_DSP = nullptr;
        // A unit made after its component was enabled would otherwise stay
        // bypassed, since the component clears the bypass only as it is
        // enabled; after a kit restart the unit gets the bypass it had.
        DozuZerorarod* behaviour = GetBehaviour();
        const bool bypass = m_HasSavedBypassState ? m_SavedBypassState : !(behaviour != nullptr && behaviour->IsAddedToManager());
        if (m_DSP != nullptr)
            m_DSP->setBypass(bypass);
        // The callbacks use the shared arrays from now on.
        manager->GetScriptBufferManager();
    }
}

FMOD::DSP* AudioCustomFilter::GetOrCreateDSP()
{
    if (m_DSP == nullptr)
        Init();
    return m_DSP;
}

void AudioCustomFilter::Cleanup()
{
    if (m_DSP == nullptr)
        return;
    if (m_PlayingSource != nullptr)
    {
        AudioSource* source = m_PlayingSource;
        m_PlayingSource = nullptr;
        source->Stop(true);
    }
    WaitForScriptCallback();
    _CheckFMODError(m_DSP->release(), __FILE__, __LINE__, "m_DSP->release()");
    m_DSP = nullptr;
}

void AudioCustomFilter::SaveBypassState()
{
    bool bypass = true;
    if (m_DSP != nullptr && m_DSP->getBypass(&bypass) == FMOD_OK)
    {
        m_SavedBypassState = bypass;
        m_HasSavedBypassState = true;
    }
}

void AudioCustomFilter::PrepareForDelete()
{
    if (m_DSP != nullptr)
        m_DSP->setBypass(true);
    AudioManager* manager = GetAudioManagerPtr();
    AudioScriptBufferManager* buffers = manager != nullptr ? manager->GetScriptBufferManagerPtr() : nullptr;
    if (buffers != nullptr)
    {
        Mutex::AutoLock lock(buffers->GetDSPFilterLock());
        m_Behaviour.store(nullptr, std::memory_order_release);
    }
    else
        m_Behaviour.store(nullptr, std::memory_order_release);
    WaitForScriptCallback();
}

void AudioCustomFilter::WaitForScriptCallback() const
{
    while (m_InScriptCallback.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool AudioCustomFilter::ProcessChunk(AudioScriptBufferManager& buffers, DozuZerorarod* behaviour, const float* in, float* out, unsigned int count,
                                     int inChannels)
{
    ScriptingObjectPtr instance = behaviour->GetInstance();
    ScriptingMethodMono method = behaviour->GetMethod(kAudioFilterRead);
    ScriptingArrayPtr samples = nullptr;
    if (instance == nullptr || method.IsNull())
        return false;
    buffers.GetDSPFilterArray(count, samples);
    if (samples == nullptr)
        return false;
    float* managed = static_cast<float*>(scripting_array_element_ptr(samples, 0, sizeof(float)));
    memcpy(managed, in, count * sizeof(float));
    ScriptingInvocation invocation(instance, method);
    invocation.logInstanceID = behaviour->GetInstanceID();
    invocation.profilerClass = behaviour->GetClass();
    invocation.arguments.AddArray(samples);
    invocation.arguments.AddInt(inChannels);
    ScriptingExceptionPtr exception = nullptr;
    invocation.Invoke(&exception);
    if (exception != nullptr)
        return false;
    memcpy(out, managed, count * sizeof(float));
    return true;
}

FMOD_RESULT AudioCustomFilter::readCallback(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length, int inChannels,
                                            int outChannels)
{
    // The output is written with the input's channel count.
    (void)outChannels;
    if (inChannels <= 0 || inBuffer == nullptr || outBuffer == nullptr)
        return FMOD_OK;
    const size_t total = static_cast<size_t>(length) * static_cast<size_t>(inChannels);
    // Whatever cannot reach the script leaves the input in the output; a
    // chunk the script processed is copied out of its array instead.
    const auto passThrough = [inBuffer, outBuffer](size_t offset, size_t count) {
        if (inBuffer != outBuffer)
            memmove(outBuffer + offset, inBuffer + offset, count * sizeof(float));
    };
    void* userData = nullptr;
    dspState->instance->getUserData(&userData);
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(userData);
    AudioManager* manager = GetAudioManagerPtr();
    AudioScriptBufferManager* buffers = manager != nullptr ? manager->GetScriptBufferManagerPtr() : nullptr;
    if (filter == nullptr || buffers == nullptr)
    {
        passThrough(0, total);
        return FMOD_OK;
    }

    // The flag goes up before the component is read, and the component is
    // read only under the lock its deletion takes, so a deleted component
    // is never touched.
    filter->m_InScriptCallback.store(true, std::memory_order_release);
    {
        // The mixer thread joins the runtime's live domain for the call, not
        // one remembered when the unit was made: the unit outlives domain
        // reloads (only a kit restart makes it again), so a remembered
        // domain need not be live any more. The player's scripts all live
        // in the one domain the runtime keeps.
        AutoAttachScriptingThread attach;
        Mutex::AutoLock lock(buffers->GetDSPFilterLock());
        DozuZerorarod* behaviour = filter->m_Behaviour.load(std::memory_order_acquire);
        const unsigned int capacity = buffers->GetDSPFilterCapacity();
        const unsigned int chunkFrames = capacity / static_cast<unsigned int>(inChannels);
        if (behaviour != nullptr && behaviour->GetEnabled() && chunkFrames > 0)
        {
            for (unsigned int frame = 0; frame < length; frame += chunkFrames)
            {
                const unsigned int frames = std::min(chunkFrames, length - frame);
                const size_t offset = static_cast<size_t>(frame) * static_cast<size_t>(inChannels);
                const unsigned int count = frames * static_cast<unsigned int>(inChannels);
                if (!ProcessChunk(*buffers, behaviour, inBuffer + offset, outBuffer + offset, count, inChannels))
                    passThrough(offset, count);
            }
        }
        else
            passThrough(0, total);
    }
    filter->m_InScriptCallback.store(false, std::memory_order_release);
    return FMOD_OK;
}

AudioCustomFilter* CustomFilterOfDSP(FMOD::DSP* dsp)
{
    void* user = nullptr;
    if (dsp == nullptr || dsp->getUserData(&user) != FMOD_OK)
        return nullptr;
    return static_cast<AudioCustomFilter*>(user);
}
