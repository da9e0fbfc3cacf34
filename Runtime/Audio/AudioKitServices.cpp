/*
 * Supplies the callbacks and checks that sit between the engine and the audio kit. Allocation
 * requests are mapped from the kit's memory type to an engine label, and file requests run through
 * a heap-allocated FileAccessor whose pointer serves as the kit's handle from open to close. The
 * master unit's callback advances the shared clock by each block's length and then passes the
 * audio through. Failures are logged or returned as kit result codes.
 */
#include "Runtime/Audio/AudioKitServices.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

AudioMasterDSPHost g_AudioMasterDSPInternal;
std::atomic<int> gOpenAudioFileCount{0};

namespace
{
    // Only the low 16 bits of the kit's type word name the kind of memory.
    const unsigned int kKitMemoryTypeMask = 0xFFFF;
    const size_t kKitMemoryAlignment = 16;

    const MemLabelId& LabelForKitMemory(FMOD_MEMORY_TYPE type)
    {
        // The cases match whole values after masking, not single bits: 0x00200004 masks to 4 and
        // gets the sample label, while 3, both stream bits together, falls to the general label.
        switch (type & kKitMemoryTypeMask)
        {
            case FMOD_MEMORY_STREAM_FILE:
            case FMOD_MEMORY_STREAM_DECODE:
                return kMemFMODStream;
            case FMOD_MEMORY_SAMPLEDATA:
                return kMemFMODSample;
            case FMOD_MEMORY_DSP_OUTPUTBUFFER:
                return kMemFMODExtraDSP;
            default:
                return kMemFMOD;
        }
    }
}

FMOD_RESULT _CheckFMODError(FMOD_RESULT result, const char* file, int line, const char* expression)
{
    if (result != FMOD_OK)
    {
        const std::string text = std::string(file) + "(" + std::to_string(line) + ") : Error executing " + expression + " (" +
                                 FMOD_ErrorString(result) + ")";
        DebugStringToFile(text.c_str(), 0, file, line, kError);
    }
    return result;
}

void __audio_mainthread_check_internal(const char* function)
{
    if (Thread::CurrentThreadIsMainThread())
        return;
    const std::string text = std::string("Function ") + function + " may only be called from main thread!";
    ErrorString(text.c_str());
}

KorviAudioEffectDefinition AudioMasterDSPDefinition()
{
    KorviAudioEffectDefinition master;
    // Zeroing first leaves every field not set below null or zero. It also terminates the name,
    // since strncpy writes at most all but the last byte.
    memset(&master, 0, sizeof(master));
    master.recordSize = sizeof(KorviAudioEffectDefinition);
    master.parameterRecordSize = sizeof(AudioEffectParameterDefinition);
    strncpy(master.name, "MasterDSP", sizeof(master.name) - 1);
    master.process = &AudioMasterDSPProcessCallback;
    return master;
}

int AudioMasterDSPProcessCallback(KorviAudioEffectState*, float* inBuffer, float* outBuffer, unsigned int length, int inChannels,
                                  int outChannels)
{
    // The one master unit runs on its system's mixer thread alone, and the
    // clock is set before the unit exists: one writer, so a plain relaxed
    // add-and-store (no locked read-modify-write on every block).
    std::atomic<uint64_t>& clock = g_AudioMasterDSPInternal.dspClock;
    clock.store(clock.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
    // The clock has already moved by this point, so a block without an output buffer still counts
    // as mixed time.
    if (outBuffer == nullptr || outChannels <= 0)
        return FMOD_OK;
    // Channels taken from the input. With 2 in and 6 out this is 2, so outputs 0 and 1 are copied
    // and 2 to 5 are silenced; a null input gives 0 and silences them all.
    const int copied = inBuffer != nullptr ? std::max(0, std::min(inChannels, outChannels)) : 0;
    const size_t frames = length;
    // A null input can't get in here: copied is then 0 while outChannels is at least 1.
    if (copied == inChannels && copied == outChannels)
    {
        // When the kit processes in place the block is already where it belongs, and memcpy must
        // not be given overlapping buffers.
        if (inBuffer != outBuffer)
            memcpy(outBuffer, inBuffer, frames * static_cast<size_t>(outChannels) * sizeof(float));
        return FMOD_OK;
    }
    // Channel counts differ: copying out-channels worth of the input would
    // read past a narrower input block.
    for (size_t frame = 0; frame < frames; frame++)
    {
        // Samples are interleaved, so frame 3 of a stereo input starts at float 6. The input and
        // output strides differ, hence the two separate offsets.
        const float* in = inBuffer != nullptr ? inBuffer + frame * static_cast<size_t>(std::max(inChannels, 0)) : nullptr;
        float* out = outBuffer + frame * static_cast<size_t>(outChannels);
        for (int c = 0; c < outChannels; c++)
            out[c] = c < copied ? in[c] : 0.0f;
    }
    return FMOD_OK;
}

void* FMODMemoryAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    // The audio manager becomes the allocation root only if the thread has none yet and the
    // manager exists. The result is kept so that the pop below runs only after a push that
    // reported success.
    const bool pushed = get_current_allocation_root_reference_internal() == nullptr && gAudioManager != nullptr &&
                        push_allocation_root(gAudioManager, nullptr, false) != 0;
    void* memory = malloc_internal(size, kKitMemoryAlignment, LabelForKitMemory(type), kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                                   __LINE__);
    if (pushed)
        pop_allocation_root();
    return memory;
}

void* FMODMemoryRealloc(void* pointer, unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    return realloc_internal(pointer, size, kKitMemoryAlignment, LabelForKitMemory(type), kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                            __LINE__);
}

void FMODMemoryFree(void* pointer, FMOD_MEMORY_TYPE type, const char*)
{
    // The label is worked out again from the type, so it agrees with the one used at allocation
    // only if the kit passes a type that maps the same way.
    free_alloc_internal(pointer, LabelForKitMemory(type));
}

// On success the handle owns the FileAccessor until FMOD_FILE_Close deletes it. On failure no
// handle is written and the open count is unchanged.
FMOD_RESULT FMOD_FILE_Open(const char* name, int, unsigned int* fileSize, void** handle, void**)
{
    if (name == nullptr || handle == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    FileAccessor* file = KORVI_NEW(FileAccessor, kMemAudio)();
    if (file == nullptr)
        return FMOD_ERR_MEMORY;
    const core::string path = PathToAbsolutePath(name);
    if (!file->Open(path.c_str(), kReadPermission))
    {
        KORVI_DELETE(file, kMemAudio);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    const uint64_t size = file->Size();
    // The kit takes a 32-bit size, so a file of 5 GiB is reported as 4294967295 bytes instead of
    // wrapping round to 1 GiB.
    if (fileSize != nullptr)
        *fileSize = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(size);
    *handle = file;
    // Counted only once the open has succeeded, which pairs it with the decrement in
    // FMOD_FILE_Close.
    gOpenAudioFileCount.fetch_add(1, std::memory_order_relaxed);
    return FMOD_OK;
}

FMOD_RESULT FMOD_FILE_Close(void* handle, void*)
{
    if (handle == nullptr)
        return FMOD_ERR_FILE_BAD;
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    // The accessor is deleted and the count lowered even when closing fails, so the handle is dead
    // after this call whatever the result.
    const bool closed = file->Close();
    KORVI_DELETE(file, kMemAudio);
    gOpenAudioFileCount.fetch_sub(1, std::memory_order_relaxed);
    return closed ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

FMOD_RESULT FMOD_FILE_Read(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void*)
{
    if (handle == nullptr)
        return FMOD_ERR_INTERNAL;
    uint64_t read = 0;
    if (!static_cast<FileAccessor*>(handle)->Read(size, buffer, &read))
        return FMOD_ERR_FILE_BAD;
    if (bytesRead != nullptr)
        *bytesRead = static_cast<unsigned int>(read);
    // A short read still delivers its bytes and count along with the end-of-file code: 1000 bytes
    // read of 4096 requested gives 1000 and FMOD_ERR_FILE_EOF. A request met in full gives
    // FMOD_OK, even if it ends exactly at the end of the file.
    return read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT FMOD_FILE_Seek(void* handle, unsigned int position, void*)
{
    if (handle == nullptr)
        return FMOD_ERR_INTERNAL;
    return static_cast<FileAccessor*>(handle)->Seek(position, kBeginning) ? FMOD_OK : FMOD_ERR_FILE_BAD;
}
