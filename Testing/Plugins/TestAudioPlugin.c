/* A native audio plug-in for the native effect tests: an effect with two
   parameters ("Test Gain": out = in x gain + offset), a spatializer ("Test
   Spatializer": out = in x its distance attenuation, with an attenuation
   callback) and an effect without callbacks whose name fills its field.
   Each callback records what it saw in TestAudioPluginControl(), where the
   test also chooses which definitions are exported and what the callbacks
   return. */
#include <stddef.h>
#include <string.h>
#include "Runtime/Audio/AudioPluginInterface.h"

#define EXPORT __attribute__((visibility("default")))

struct TestAudioPluginControl
{
    /* Chosen by the test. */
    int exportMask;    /* bit 0 gain, bit 1 spatializer, bit 2 bare */
    int createResult;  /* returned by the create callbacks */
    int processResult; /* returned by the process callbacks */
    /* Seen by the callbacks. */
    int creates, releases, resets, processes, positions, sets, gets;
    unsigned int lastPosition;
    KorviAudioEffectState lastState; /* copied at the last create or process */
    KorviAudioSpatializerData createdSpatializerData; /* as the spatializer's create found it */
    float* lastSideChain;
    float sideChainSeen; /* the first side-chain sample the last process saw */
};

static struct TestAudioPluginControl s_Control = { .exportMask = 7 };

struct GainData
{
    float gain, offset;
};

EXPORT struct TestAudioPluginControl* TestAudioPluginControl(void) { return &s_Control; }

static int GainCreate(KorviAudioEffectState* state)
{
    static struct GainData data[8];
    s_Control.creates++;
    s_Control.lastState = *state;
    if (s_Control.createResult != 0)
        return s_Control.createResult;
    data[s_Control.creates % 8].gain = 1.0f;
    data[s_Control.creates % 8].offset = 0.0f;
    state->effectData = &data[s_Control.creates % 8];
    return 0;
}

static int GainRelease(KorviAudioEffectState* state)
{
    (void)state;
    s_Control.releases++;
    return 0;
}

static int GainReset(KorviAudioEffectState* state)
{
    struct GainData* data = (struct GainData*)state->effectData;
    s_Control.resets++;
    data->gain = 1.0f;
    data->offset = 0.0f;
    return 0;
}

static int GainProcess(KorviAudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels)
{
    const struct GainData* data = (const struct GainData*)state->effectData;
    unsigned int frame;
    int c;
    s_Control.processes++;
    s_Control.lastState = *state;
    s_Control.lastSideChain = state->sideChainBuffer;
    s_Control.sideChainSeen = state->sideChainBuffer != NULL ? state->sideChainBuffer[0] : 0.0f;
    if (state->sideChainBuffer != NULL)
        state->sideChainBuffer[0] = 99.0f; /* a sender would leave data here */
    for (frame = 0; frame < length; frame++)
        for (c = 0; c < outChannels; c++)
            out[frame * outChannels + c] = (c < inChannels ? in[frame * inChannels + c] : 0.0f) * data->gain + data->offset;
    return s_Control.processResult;
}

static int GainSetPosition(KorviAudioEffectState* state, unsigned int position)
{
    (void)state;
    s_Control.positions++;
    s_Control.lastPosition = position;
    return 0;
}

static int GainSetParameter(KorviAudioEffectState* state, int index, float value)
{
    struct GainData* data = (struct GainData*)state->effectData;
    s_Control.sets++;
    if (index == 0)
        data->gain = value;
    else if (index == 1)
        data->offset = value;
    else
        return 1;
    return 0;
}

static int GainGetParameter(KorviAudioEffectState* state, int index, float* value, char* valueText)
{
    const struct GainData* data = (const struct GainData*)state->effectData;
    s_Control.gets++;
    if (index < 0 || index > 1)
        return 1;
    if (value != NULL)
        *value = index == 0 ? data->gain : data->offset;
    if (valueText != NULL)
        strcpy(valueText, index == 0 ? "gain" : "offset");
    return 0;
}

static int SpatializerAttenuation(KorviAudioEffectState* state, float distance, float hostAttenuation, float* attenuationOut)
{
    (void)state;
    (void)hostAttenuation;
    *attenuationOut = 1.0f / (1.0f + distance);
    return 0;
}

static int SpatializerCreate(KorviAudioEffectState* state)
{
    s_Control.creates++;
    s_Control.lastState = *state;
    if (state->spatializerData != NULL)
    {
        s_Control.createdSpatializerData = *state->spatializerData;
        state->spatializerData->distanceAttenuationCallback = SpatializerAttenuation;
    }
    return s_Control.createResult;
}

static int SpatializerProcess(KorviAudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels)
{
    float gain = 1.0f;
    unsigned int i;
    s_Control.processes++;
    s_Control.lastState = *state;
    if (state->spatializerData != NULL && inChannels == outChannels)
        state->spatializerData->distanceAttenuationCallback(state, state->spatializerData->spread, 1.0f, &gain);
    for (i = 0; i < length * (unsigned int)outChannels; i++)
        out[i] = in[i] * gain;
    return s_Control.processResult;
}

static AudioEffectParameterDefinition s_GainParameters[2] = {
    /* A name that fills its field: the host reads no further than 16 bytes. */
    { { 'G', 'a', 'i', 'n', 'G', 'a', 'i', 'n', 'G', 'a', 'i', 'n', 'G', 'a', 'i', 'n' }, "x", "Linear gain", 0.0f, 4.0f, 1.0f, 1.0f, 1.0f },
    { "Offset", "", NULL, -1.0f, 1.0f, 0.0f, 1.0f, 1.0f },
};

static KorviAudioEffectDefinition s_Gain = {
    sizeof(KorviAudioEffectDefinition), sizeof(AudioEffectParameterDefinition), { 1, 2, 3 }, 2,
    kKorviAudioEffectDefinitionFlagIsSideChainTarget, "Test Gain",
    GainCreate, GainRelease, GainReset, GainProcess, GainSetPosition, s_GainParameters, GainSetParameter, GainGetParameter, NULL,
};

static KorviAudioEffectDefinition s_Spatializer = {
    sizeof(KorviAudioEffectDefinition), sizeof(AudioEffectParameterDefinition), { 0, 0, 0 }, 0,
    kKorviAudioEffectDefinitionFlagIsSpatializer, "Test Spatializer",
    SpatializerCreate, GainRelease, NULL, SpatializerProcess, NULL, NULL, NULL, NULL, NULL,
};

/* A name filling all 32 bytes, no terminating zero; no callbacks at all. */
static KorviAudioEffectDefinition s_Bare = {
    sizeof(KorviAudioEffectDefinition), sizeof(AudioEffectParameterDefinition), { 0, 0, 0 }, 0, 0,
    { 'B', 'a', 'r', 'e', 'B', 'a', 'r', 'e', 'B', 'a', 'r', 'e', 'B', 'a', 'r', 'e',
      'B', 'a', 'r', 'e', 'B', 'a', 'r', 'e', 'B', 'a', 'r', 'e', 'B', 'a', 'r', 'e' },
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
};

EXPORT int KorviGetAudioEffectDefinitions(void*** definitions)
{
    static void* s_List[3];
    int n = 0;
    if (s_Control.exportMask & 1)
        s_List[n++] = &s_Gain;
    if (s_Control.exportMask & 2)
        s_List[n++] = &s_Spatializer;
    if (s_Control.exportMask & 4)
        s_List[n++] = &s_Bare;
    *definitions = s_List;
    return n;
}
