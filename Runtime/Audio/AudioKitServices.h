#pragma once
// What the audio code needs around every audio kit call: the error check
// that logs and lets the caller go on, the main-thread check of the sound
// layer, the engine's memory and file callbacks handed to the kit, and the
// master clock unit's host record and process callback.
//
// Threads: the checks run anywhere; the memory callbacks on any kit thread;
// the file callbacks on the kit's file and stream threads;
// AudioMasterDSPProcessCallback on the kit's mixer thread, the only writer
// of the host record's clock. The main thread writes the record's flags and
// rate; every field is atomic, so a reader on another thread never sees a
// torn value.
#include <atomic>
#include <cstdint>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Audio/AudioPluginInterface.h"

// Logs "<file>(<line>) : Error executing <expression> (<kit text>)" when the
// result is not success; returns the result unchanged.
FMOD_RESULT _CheckFMODError(FMOD_RESULT result, const char* file, int line, const char* expression);
// Success, which nearly every per-frame kit call gives, is answered inline.
inline FMOD_RESULT CheckFMODResult(FMOD_RESULT result, const char* file, int line, const char* expression)
{
    return result == FMOD_OK ? result : _CheckFMODError(result, file, line, expression);
}
#define FMOD_CHECK(expression) CheckFMODResult((expression), __FILE__, __LINE__, #expression)

// Off the main thread: logs "Function <signature> may only be called from
// main thread!" and returns; the call then goes on as usual.
void __audio_mainthread_check_internal(const char* function);

// The host record every native effect state and the master clock unit see.
struct AudioMasterDSPHost
{
    enum { kFlagPlaying = 1u << 0, kFlagPaused = 1u << 1 };
    std::atomic<uint64_t> dspClock{0};     // sample frames mixed
    std::atomic<uint32_t> flags{0};
    std::atomic<uint32_t> sampleRate{0};
    std::atomic<uint32_t> dspBufferLength{0};
};
extern AudioMasterDSPHost g_AudioMasterDSPInternal;

// Adds length to the host clock and passes the block through: the input's
// channels that the output has are copied, any further output channels are
// silenced.
// It is the process callback of the engine-built "MasterDSP" native effect.
int AudioMasterDSPProcessCallback(KorviAudioEffectState* state, float* inBuffer, float* outBuffer, unsigned int length, int inChannels,
                                  int outChannels);
// The definition of that effect: its name and process callback only.
KorviAudioEffectDefinition AudioMasterDSPDefinition();

// Kit memory, 16-byte aligned, under the label of the kit's memory type
// (low 16 bits, exact values: 1 and 2 stream, 4 sample data, 8 DSP
// buffers, anything else general kit memory).
void* FMODMemoryAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char* source);
void* FMODMemoryRealloc(void* pointer, unsigned int size, FMOD_MEMORY_TYPE type, const char* source);
void FMODMemoryFree(void* pointer, FMOD_MEMORY_TYPE type, const char* source);

// The kit's file access through the engine's virtual file system.
FMOD_RESULT FMOD_FILE_Open(const char* name, int unicode, unsigned int* fileSize, void** handle, void** userData);
FMOD_RESULT FMOD_FILE_Close(void* handle, void* userData);
FMOD_RESULT FMOD_FILE_Read(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void* userData);
FMOD_RESULT FMOD_FILE_Seek(void* handle, unsigned int position, void* userData);
// Files the kit holds open (the profiler reads it).
extern std::atomic<int> gOpenAudioFileCount;
