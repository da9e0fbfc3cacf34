#pragma once
/* The records a native audio effect plug-in and the engine exchange. A
   plug-in exports KorviGetAudioEffectDefinitions (see Runtime/Misc/Plugins.h),
   which hands out pointers to KorviAudioEffectDefinition records; the engine
   fills a KorviAudioEffectState for every unit it makes from one and passes
   it to each callback. Every callback returns 0 on success.

   The records are plain C structs with their natural layout, so a plug-in
   built for the same machine agrees on it. On the 32-bit target the sizes
   are the ones plug-ins are written against (checked below). Samples are
   32-bit floats interleaved by channel.

   Plug-in data is outside data: the engine reads names only up to their
   field sizes and never relies on a terminating zero. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version the host writes into every state record. */
#define KORVI_AUDIO_HOST_VERSION 0x010300u

enum
{
    /* Definition flags. */
    kKorviAudioEffectDefinitionFlagIsSideChainTarget = 1,
    kKorviAudioEffectDefinitionFlagIsSpatializer = 2
};

enum
{
    /* State flags: running and paused are refreshed from the host before
       every create and process call; muted is set by the mixer; the
       side-chain bit is copied from the definition at creation. */
    kKorviAudioEffectStateFlagIsPlaying = 1,
    kKorviAudioEffectStateFlagIsPaused = 2,
    kKorviAudioEffectStateFlagIsMuted = 4,
    kKorviAudioEffectStateFlagIsSideChainTarget = 8
};

typedef struct KorviAudioEffectState KorviAudioEffectState;

typedef int (*KorviAudioEffectCreateCallback)(KorviAudioEffectState* state);
typedef int (*KorviAudioEffectReleaseCallback)(KorviAudioEffectState* state);
typedef int (*KorviAudioEffectResetCallback)(KorviAudioEffectState* state);
typedef int (*KorviAudioEffectProcessCallback)(KorviAudioEffectState* state, float* inBuffer, float* outBuffer, unsigned int length,
                                               int inChannels, int outChannels);
typedef int (*KorviAudioEffectSetPositionCallback)(KorviAudioEffectState* state, unsigned int position);
typedef int (*KorviAudioEffectSetFloatParameterCallback)(KorviAudioEffectState* state, int index, float value);
typedef int (*KorviAudioEffectGetFloatParameterCallback)(KorviAudioEffectState* state, int index, float* value, char* valueText);
typedef int (*KorviAudioEffectGetFloatBufferCallback)(KorviAudioEffectState* state, const char* name, float* buffer, int numSamples);
/* 0 means: use *attenuationOut instead of the host's attenuation. */
typedef int (*KorviAudioEffectDistanceAttenuationCallback)(KorviAudioEffectState* state, float distance, float hostAttenuation,
                                                           float* attenuationOut);

/* One float parameter of an effect. */
typedef struct AudioEffectParameterDefinition
{
    char name[16];
    char unit[16];
    const char* description; /* zero-terminated, or null */
    float minimum;
    float maximum;
    float defaultValue;
    float displayScale;    /* carried, not used by the host */
    float displayExponent; /* carried, not used by the host */
} AudioEffectParameterDefinition;

typedef struct KorviAudioEffectDefinition
{
    uint32_t recordSize;          /* sizeof(KorviAudioEffectDefinition) */
    uint32_t parameterRecordSize; /* sizeof(AudioEffectParameterDefinition) */
    uint32_t pluginFields[3];     /* copied by the host, never read */
    uint32_t numParameters;
    uint64_t flags;
    char name[32]; /* definitions are matched by this name */
    KorviAudioEffectCreateCallback create;
    KorviAudioEffectReleaseCallback release;
    KorviAudioEffectResetCallback reset;
    KorviAudioEffectProcessCallback process;
    KorviAudioEffectSetPositionCallback setPosition;
    AudioEffectParameterDefinition* parameters;
    KorviAudioEffectSetFloatParameterCallback setFloatParameter;
    KorviAudioEffectGetFloatParameterCallback getFloatParameter;
    KorviAudioEffectGetFloatBufferCallback getFloatBuffer;
} KorviAudioEffectDefinition;

/* The spatializer's per-unit data, which the audio source fills every frame. */
typedef struct KorviAudioSpatializerData
{
    float listenerMatrix[16];
    float sourceMatrix[16];
    float spatialBlend;
    float reverbZoneMix;
    float spread; /* degrees */
    float stereoPan;
    KorviAudioEffectDistanceAttenuationCallback distanceAttenuationCallback; /* set by the plug-in */
} KorviAudioSpatializerData;

struct KorviAudioEffectState
{
    uint32_t recordSize; /* sizeof(KorviAudioEffectState) */
    uint32_t sampleRate;
    uint64_t dspClock;         /* frames mixed before the current block */
    uint64_t previousDspClock; /* the clock of the previous processed block */
    float* sideChainBuffer;    /* or null */
    void* effectData;          /* the host's; a create callback may replace it */
    uint32_t flags;
    void* hostInternal;
    KorviAudioSpatializerData* spatializerData; /* spatializers only */
    uint32_t dspBufferLength;
    uint32_t hostVersion; /* KORVI_AUDIO_HOST_VERSION */
    uint8_t reserved[28];
};

#if defined(__arm__) && __SIZEOF_POINTER__ == 4 /* the 32-bit target (ARM EABI aligns 64-bit fields to 8) */
#ifdef __cplusplus
#define KORVI_AUDIO_RECORD_CHECK static_assert
#else
#define KORVI_AUDIO_RECORD_CHECK _Static_assert
#endif
KORVI_AUDIO_RECORD_CHECK(sizeof(AudioEffectParameterDefinition) == 56, "plug-in parameter record");
KORVI_AUDIO_RECORD_CHECK(sizeof(KorviAudioEffectDefinition) == 104, "plug-in definition record");
KORVI_AUDIO_RECORD_CHECK(sizeof(KorviAudioSpatializerData) == 148, "plug-in spatializer record");
KORVI_AUDIO_RECORD_CHECK(sizeof(KorviAudioEffectState) == 80, "plug-in state record");
KORVI_AUDIO_RECORD_CHECK(__builtin_offsetof(KorviAudioEffectDefinition, create) == 64, "plug-in definition record");
KORVI_AUDIO_RECORD_CHECK(__builtin_offsetof(KorviAudioEffectDefinition, getFloatBuffer) == 96, "plug-in definition record");
KORVI_AUDIO_RECORD_CHECK(__builtin_offsetof(KorviAudioEffectState, sideChainBuffer) == 24, "plug-in state record");
KORVI_AUDIO_RECORD_CHECK(__builtin_offsetof(KorviAudioEffectState, hostVersion) == 48, "plug-in state record");
KORVI_AUDIO_RECORD_CHECK(__builtin_offsetof(KorviAudioSpatializerData, distanceAttenuationCallback) == 144, "plug-in spatializer record");
#endif

#ifdef __cplusplus
}
#endif
