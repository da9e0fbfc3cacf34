// The audio kit stand-in: a unit hands each block to its read callback with
// its user data, passes the input through while bypassed, and rejects
// missing buffers.
#include "External/FMOD/fmod.hpp"
#include <gtest/gtest.h>
#include <vector>

namespace
{
    struct ReadRecord
    {
        int calls = 0;
        unsigned int length = 0;
        int inChannels = 0;
    };

    FMOD_RESULT DoubleSamples(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inChannels, int)
    {
        void* data = nullptr;
        state->instance->getUserData(&data);
        ReadRecord* record = static_cast<ReadRecord*>(data);
        record->calls++;
        record->length = length;
        record->inChannels = inChannels;
        for (unsigned int i = 0; i < length * static_cast<unsigned int>(inChannels); i++)
            out[i] = in[i] * 2.0f;
        return FMOD_OK;
    }
}

TEST(FMODStandIn, AUnitReadsThroughItsCallbackUnlessBypassed)
{
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD::System_Create(&system), FMOD_OK);
    ReadRecord record;
    FMOD_DSP_DESCRIPTION description = {};
    description.read = &DoubleSamples;
    description.userdata = &record;
    FMOD::DSP* dsp = nullptr;
    ASSERT_EQ(system->createDSP(&description, &dsp), FMOD_OK);

    std::vector<float> in = {1, 2, 3, 4, 5, 6};
    std::vector<float> out(6, 0.0f);
    EXPECT_EQ(dsp->process(in.data(), out.data(), 3, 2, 2), FMOD_OK);
    EXPECT_EQ(out, std::vector<float>({2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.length, 3u);
    EXPECT_EQ(record.inChannels, 2);

    bool bypass = false;
    dsp->setBypass(true);
    dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    EXPECT_EQ(dsp->process(in.data(), out.data(), 3, 2, 2), FMOD_OK);
    EXPECT_EQ(out, in) << "a bypassed unit passes its input through";
    EXPECT_EQ(record.calls, 1);

    EXPECT_EQ(dsp->process(nullptr, out.data(), 3, 2, 2), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(system->createDSP(nullptr, &dsp), FMOD_ERR_INVALID_PARAM);
    dsp->release();
    system->release();
}
