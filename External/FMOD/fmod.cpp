/*
 * Makes systems and DSP units on the heap and runs a unit's audio through its read callback.
 * System_Create hands out a System, whose createDSP wraps a copy of the caller's description in a
 * DSP; process then calls that description's read, or copies the input through. The system keeps
 * no record of its units, so each is freed by its own release().
 */
#include "External/FMOD/fmod.hpp"
#include <cstring>

namespace
{
    const unsigned int kStandInDSPBufferLength = 1024;
    const int kStandInDSPBufferCount = 4;
}

namespace FMOD
{
    DSP::DSP(const FMOD_DSP_DESCRIPTION& description) : m_Description(description), m_Bypass(false)
    {
        // The read callback receives only this state, so instance is its way back to the unit and,
        // through getUserData, to the description's userdata.
        m_State.instance = this;
        m_State.plugindata = nullptr;
    }

    FMOD_RESULT DSP::release()
    {
        // Valid only for units made with new, as createDSP does; the pointer is dead afterwards.
        delete this;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::setBypass(bool bypass)
    {
        m_Bypass = bypass;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getBypass(bool* bypass)
    {
        if (bypass == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *bypass = m_Bypass;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::getUserData(void** userData)
    {
        if (userData == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *userData = m_Description.userdata;
        return FMOD_OK;
    }

    FMOD_RESULT DSP::process(float* inBuffer, float* outBuffer, unsigned int length, int inChannels, int outChannels)
    {
        if (inBuffer == nullptr || outBuffer == nullptr || inChannels <= 0)
            return FMOD_ERR_INVALID_PARAM;
        if (m_Bypass || m_Description.read == nullptr)
        {
            // In-place calls need no copy. Otherwise the size follows inChannels: 1024 frames of 2
            // channels move 2048 floats, which outBuffer must have room for.
            if (outBuffer != inBuffer)
                memmove(outBuffer, inBuffer, sizeof(float) * static_cast<size_t>(length) * static_cast<size_t>(inChannels));
            return FMOD_OK;
        }
        return m_Description.read(&m_State, inBuffer, outBuffer, length, inChannels, outChannels);
    }

    FMOD_RESULT System::createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp)
    {
        if (description == nullptr || dsp == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *dsp = new DSP(*description);
        return FMOD_OK;
    }

    FMOD_RESULT System::release()
    {
        delete this;
        return FMOD_OK;
    }

    FMOD_RESULT System::getDSPBufferSize(unsigned int* length, int* numBuffers)
    {
        if (length != nullptr)
            *length = kStandInDSPBufferLength;
        if (numBuffers != nullptr)
            *numBuffers = kStandInDSPBufferCount;
        return FMOD_OK;
    }

    FMOD_RESULT System_Create(System** system)
    {
        if (system == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *system = new System();
        return FMOD_OK;
    }
}
