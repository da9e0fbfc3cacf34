#include "Runtime/Audio/AudioCustomFilter.h"
#include <cstring>
#include <thread>
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"

AudioCustomFilter::AudioCustomFilter(DozuZerorarod* behaviour)
    : m_DSP(nullptr), m_Behaviour(behaviour), m_InScriptCallback(false), m_SampleArray(0), m_SampleArrayLength(0)
{
    Init();
}

AudioCustomFilter::~AudioCustomFilter()
{
    Cleanup();
    ReleaseSampleArray();
}

void AudioCustomFilter::Init()
{
    FMOD::System* system = GetAudioKitSystem();
    if (system == nullptr || m_DSP != nullptr)
        return;
    FMOD_DSP_DESCRIPTION description;
    memset(&description, 0, sizeof(description));
    description.read = &AudioCustomFilter::readCallback;
    description.userdata = this;
    if (system->createDSP(&description, &m_DSP) != FMOD_OK)
    {
        ErrorString("GetAudioManager().GetFMODSystem()->createDSP(&dspdesc, &m_DSP)");
        m_DSP = nullptr;
        return;
    }
    m_DSP->setBypass(true);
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
    WaitForScriptCallback();
    if (m_DSP->release() != FMOD_OK)
        ErrorString("m_DSP->release()");
    m_DSP = nullptr;
}

void AudioCustomFilter::WaitForScriptCallback() const
{
    while (m_InScriptCallback.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ScriptingArrayPtr AudioCustomFilter::GetSampleArray(size_t count)
{
    if (m_SampleArray != 0 && m_SampleArrayLength == count)
        return reinterpret_cast<ScriptingArrayPtr>(scripting_gchandle_get_target(m_SampleArray));
    ReleaseSampleArray();
    ScriptingManager* scripting = GetScriptingManagerPtr();
    ScriptingClassPtr single = scripting != nullptr ? scripting->GetCommonClasses().systemSingle : nullptr;
    if (single == nullptr)
        return nullptr;
    ScriptingArrayPtr array = scripting_array_new(single, sizeof(float), count);
    if (array == nullptr)
        return nullptr;
    m_SampleArray = scripting_gchandle_new(reinterpret_cast<ScriptingObjectPtr>(array));
    m_SampleArrayLength = count;
    return array;
}

void AudioCustomFilter::ReleaseSampleArray()
{
    if (m_SampleArray != 0)
        scripting_gchandle_free(m_SampleArray);
    m_SampleArray = 0;
    m_SampleArrayLength = 0;
}

FMOD_RESULT AudioCustomFilter::readCallback(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length,
                                            int inChannels, int outChannels)
{
    // The output is written with the input's channel count.
    (void)outChannels;
    void* userData = nullptr;
    dspState->instance->getUserData(&userData);
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(userData);
    DozuZerorarod* behaviour = filter != nullptr ? filter->m_Behaviour : nullptr;
    if (behaviour == nullptr || !behaviour->GetEnabled() || inChannels <= 0)
        return FMOD_OK;

    filter->m_InScriptCallback.store(true, std::memory_order_release);
    {
        AutoAttachScriptingThread attach;
        const size_t count = static_cast<size_t>(length) * static_cast<size_t>(inChannels);
        ScriptingObjectPtr instance = behaviour->GetInstance();
        ScriptingMethodMono method = behaviour->GetMethod(kAudioFilterRead);
        ScriptingArrayPtr samples = instance != nullptr && !method.IsNull() ? filter->GetSampleArray(count) : nullptr;
        if (samples != nullptr)
        {
            float* managed = static_cast<float*>(scripting_array_element_ptr(samples, 0, sizeof(float)));
            memcpy(managed, inBuffer, count * sizeof(float));
            ScriptingInvocation invocation(instance, method);
            invocation.logInstanceID = behaviour->GetInstanceID();
            invocation.profilerClass = behaviour->GetClass();
            invocation.arguments.AddArray(samples);
            invocation.arguments.AddInt(inChannels);
            ScriptingExceptionPtr exception = nullptr;
            invocation.Invoke(&exception);
            if (exception == nullptr)
                memcpy(outBuffer, managed, count * sizeof(float));
        }
    }
    filter->m_InScriptCallback.store(false, std::memory_order_release);
    return FMOD_OK;
}
