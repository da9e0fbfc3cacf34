#pragma once
// Our stand-in for the audio kit, with the calls the engine makes so far:
// a system that makes DSP units from a description, and the units with
// their user data, bypass and read callback. The stand-in's mixer step for
// one unit is DSP::process: it hands the block to the read callback unless
// the unit is bypassed (a bypassed unit passes its input through). Units are
// used by one thread at a time; the kit's own mixer thread is the caller of
// process.
#include <cstddef>

typedef int FMOD_RESULT;
enum
{
    FMOD_OK = 0,
    FMOD_ERR_INVALID_PARAM = 37
};

namespace FMOD { class DSP; class System; }

struct FMOD_DSP_STATE
{
    FMOD::DSP* instance;
    void* plugindata;
};

typedef FMOD_RESULT (*FMOD_DSP_READCALLBACK)(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length,
                                              int inChannels, int outChannels);

struct FMOD_DSP_DESCRIPTION
{
    char name[32];
    unsigned int version;
    int channels;
    FMOD_DSP_READCALLBACK read;
    void* userdata;
};

namespace FMOD
{
    class DSP
    {
    public:
        FMOD_RESULT release();
        FMOD_RESULT setBypass(bool bypass);
        FMOD_RESULT getBypass(bool* bypass);
        FMOD_RESULT getUserData(void** userData);
        // One block of length frames of inChannels interleaved samples.
        FMOD_RESULT process(float* inBuffer, float* outBuffer, unsigned int length, int inChannels, int outChannels);

    private:
        friend class System;
        explicit DSP(const FMOD_DSP_DESCRIPTION& description);
        ~DSP() {}

        FMOD_DSP_DESCRIPTION m_Description;
        FMOD_DSP_STATE m_State;
        bool m_Bypass;
    };

    class System
    {
    public:
        FMOD_RESULT createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp);
        FMOD_RESULT release();
        // The mixer's block length and buffer count.
        FMOD_RESULT getDSPBufferSize(unsigned int* length, int* numBuffers);

    private:
        friend FMOD_RESULT System_Create(System** system);
        System() {}
        ~System() {}
    };

    FMOD_RESULT System_Create(System** system);
}
