// Clips made while the game runs: script sounds read through their PCM
// callbacks, download sounds read through the web-stream file callbacks,
// and movie audio fed through the byte queue.
#include <atomic>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioKitServices.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioScriptBufferManager.h"
#include "Runtime/Audio/AudioScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"

// Builds clips whose samples come from script code, a download or a movie, and supplies the
// callbacks through which the audio kit fetches those samples. A creation call first ensures the
// clip has its LegacyData, records source and format there, and then has the sound made or loaded.
// From then on the kit drives: the PCM callbacks find their clip through the sound's user data,
// while the file callbacks carry a cursor over the stream's received bytes. Movie bytes pass
// through a queue, filled by QueueAudioData and drained by moviepcmread. The mutex is static, so
// the queues of all clips share one lock.
std::mutex AudioClip::LegacyData::m_AudioQueueMutex;

namespace
{
    const uint32_t kWWWQueueCapacity = 65536;

    bool LegacyAudioDisabled()
    {
        // With no audio manager the answer is false, so the callers carry on as if audio were
        // enabled.
        AudioManager* manager = GetAudioManagerPtr();
        return manager != nullptr && manager->IsAudioDisabled();
    }

    // The clip a kit sound belongs to, from the sound's user data.
    AudioClip* ClipOfSound(FMOD_SOUND* sound)
    {
        FMOD::Sound* kitSound = reinterpret_cast<FMOD::Sound*>(sound);
        void* data = nullptr;
        if (kitSound == nullptr || kitSound->getUserData(&data) != FMOD_OK || data == nullptr)
            return nullptr;
        // The user data is an untyped pointer, so the tag must match before the object may be
        // treated as a SoundHandle::Instance.
        const SoundUserDataGeneric* userData = static_cast<const SoundUserDataGeneric*>(data);
        if (userData->tag != SoundHandleInstanceUserDataTag() || userData->object == nullptr)
            return nullptr;
        // The parent is known only as a SampleClip here. The class check below must come before
        // the downcast, since a sound may belong to another kind of clip.
        SampleClip* clip = static_cast<SoundHandle::Instance*>(userData->object)->GetParentClip();
        if (clip == nullptr || !Object::IsDerivedFromClassID(clip->GetClassID(), AudioClip::GetClassIDStatic()))
            return nullptr;
        return static_cast<AudioClip*>(clip);
    }

    void NonLegacyError(const char* signature, const Object* clip)
    {
        // The signature is plain text given by each caller, and a test compares the logged message
        // word for word, so it has to be kept in step with the method by hand.
        KORVI_LOG_FORMATTED(kError, GetObjectInstanceID(clip), "Trying to call %s on non-legacy AudioClip!", signature);
    }

    // A web stream's read position, made by open and freed by close.
    struct WWWCursor
    {
        IWWWStream* stream;
        uint32_t position;
        // The size announced when the file was opened. It stays fixed while the stream's own
        // estimate may move, so that reads and seeks are judged by the size the sound was made
        // with.
        uint32_t fileSize;
    };

    bool IsTracker(FMOD_SOUND_TYPE type)
    {
        return type == FMOD_SOUND_TYPE_IT || type == FMOD_SOUND_TYPE_MOD || type == FMOD_SOUND_TYPE_S3M || type == FMOD_SOUND_TYPE_XM;
    }
}

// Guesses the full size of a download from the bytes received and the fraction done: 100 bytes at
// 0.5 give 200. The division is made in double so that a progress of zero yields infinity or NaN,
// which the two checks below turn into usable values.
unsigned EstimateStreamCapacity(unsigned partialSize, float progress)
{
    const double estimate = static_cast<double>(partialSize) / static_cast<double>(progress);
    // Written as a negated comparison so that NaN is caught too: 0 bytes at progress 0 is 0/0, and
    // every ordered comparison with NaN is false.
    if (!(estimate >= 0.0))
        return 0;
    // The clamp comes before the cast because converting a double beyond the unsigned range is
    // undefined. 10 bytes at progress 0 give infinity and end up as 0xFFFFFFFF.
    return estimate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned>(estimate);
}

// Makes the legacy data on first use and returns the same object afterwards, so the creation calls
// can be combined in any order without losing what an earlier one stored.
AudioClip::LegacyData& AudioClip::EnableLegacyMode()
{
    if (m_LegacyData == nullptr)
        m_LegacyData.reset(new LegacyData());
    return *m_LegacyData;
}

// Sets up a clip whose samples a script reader supplies as 32-bit floats. The result is false only
// when audio is disabled; whether the kit really made the sound shows in the sound handle, which
// callers have to check separately.
bool AudioClip::CreateUserSound(const core::string& name, uint32_t lengthFrames, int16_t channels, uint32_t frequency, bool stream)
{
    if (LegacyAudioDisabled())
        return false;
    // This reference is used again after Reset and Cleanup, so neither of them may replace
    // m_LegacyData.
    LegacyData& legacy = EnableLegacyMode();
    Reset();
    Cleanup();
    m_Channels = channels;
    m_Frequency = static_cast<int>(frequency);
    m_BitsPerSample = 32;
    legacy.userSound = true;
    legacy.userLength = lengthFrames;
    legacy.userStream = stream;
    legacy.soundFormat = FMOD_SOUND_FORMAT_PCMFLOAT;
    SetName(name.c_str());
    // The script methods are looked up before the sound is made, because the kit may ask for the
    // first samples while it is still creating the sound.
    CreateScriptCallback();
    m_Sound = CreateSound();
    return true;
}

void AudioClip::CreateScriptCallback()
{
    if (LegacyAudioDisabled())
        return;
    LegacyData& legacy = EnableLegacyMode();
    legacy.scriptDomain = scripting_domain_get();
    // Without a managed object there is nothing to call the methods on, so both are left as they
    // were. The read callback tests for the object again and gives silence.
    if (GetCachedScriptingObject() == nullptr)
        return;
    // The reads use the shared array from now on.
    if (AudioManager* manager = GetAudioManagerPtr())
        manager->GetScriptBufferManager();
    const AudioScriptingClasses& classes = GetAudioScriptingClasses();
    // Being function statics, the two flags are shared by all clips rather than kept per clip.
    static std::atomic<bool> s_ReaderReported(false);
    static std::atomic<bool> s_PositionReported(false);
    // A missing callback is not called (the clip's samples stay silent, its
    // position is not passed on).
    legacy.pcmReaderMethod = IsModuleScriptingMethodAvailable(classes.audioClipInvokePCMReaderCallback_Internal, s_ReaderReported,
                                                              "AudioClip.InvokePCMReaderCallback_Internal is missing: script-made clips play silence.")
                                 ? classes.audioClipInvokePCMReaderCallback_Internal
                                 : ScriptingMethodMono::Null;
    legacy.pcmPositionMethod = IsModuleScriptingMethodAvailable(classes.audioClipInvokePCMSetPositionCallback_Internal, s_PositionReported,
                                                                "AudioClip.InvokePCMSetPositionCallback_Internal is missing: script-made clips are not told their position.")
                                   ? classes.audioClipInvokePCMSetPositionCallback_Internal
                                   : ScriptingMethodMono::Null;
}

// Attaches a download, a movie or neither to the clip. Ownership of the stream passes to the clip
// only once the type checks have succeeded: after a false return the caller still has to delete
// it.
bool AudioClip::InitStream(IWWWStream* stream, const char* url, MoviePlayback* movie, bool realtimeStream, bool compressed,
                           FMOD_SOUND_TYPE type)
{
    LegacyData& legacy = EnableLegacyMode();
    if (stream != nullptr)
    {
        std::string extension;
        const std::string address = url != nullptr ? url : "";
        const size_t slash = address.find_last_of('/');
        const std::string file = slash == std::string::npos ? address : address.substr(slash + 1);
        const size_t query = file.find_first_of("?#");
        const std::string bare = query == std::string::npos ? file : file.substr(0, query);
        const size_t dot = bare.find_last_of('.');
        if (dot != std::string::npos)
            for (char c : bare.substr(dot + 1))
                extension += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // A type named by the caller wins over the URL, which lets an address without an extension
        // load.
        legacy.soundType = type != FMOD_SOUND_TYPE_UNKNOWN ? type : GetFormatFromExtension(core::string(extension.c_str()));
        if (legacy.soundType == FMOD_SOUND_TYPE_UNKNOWN)
        {
            ErrorStringMsg("Unable to determine the audio type from the URL (%s) . Please specify the type.", address.c_str());
            return false;
        }
        if (realtimeStream && IsTracker(legacy.soundType))
        {
            ErrorString("Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can play.");
            return false;
        }
        if (legacy.soundType == FMOD_SOUND_TYPE_OGGVORBIS)
        {
            ErrorStringMsg("Streaming of '%s' on this platform is not supported", extension.c_str());
            return false;
        }
        // From here the clip owns the stream, so no path below may return false, or a caller that
        // deletes on failure would free it twice.
        legacy.stream.reset(stream);
        legacy.externalSource = true;
        legacy.realtimeStream = realtimeStream;
        legacy.compressed = compressed;
        {
            // The lock is confined to this block. The mutex is not recursive, so holding it
            // through LoadSound would deadlock if loading reached one of the queue methods on this
            // thread.
            std::lock_guard<std::mutex> lock(LegacyData::m_AudioQueueMutex);
            if (legacy.audioQueue.capacity() < kWWWQueueCapacity)
                legacy.audioQueue.reserve(kWWWQueueCapacity);
        }
        LoadSound();
    }
    // Also runs for a plain download, where a null movie merely clears the pointer and leaves the
    // stream and its format alone. A real movie replaces the stream set above.
    SetMoviePlayback(movie);
    if (movie != nullptr)
    {
        legacy.externalSource = true;
        LoadSound();
    }
    return true;
}

// Turns the clip into a movie sound, or detaches the movie when given null. Detaching returns
// early, so format and queued bytes remain. The movie is stored as a bare pointer and must be
// detached before it dies.
void AudioClip::SetMoviePlayback(MoviePlayback* movie)
{
    if (LegacyAudioDisabled())
        return;
    LegacyData& legacy = EnableLegacyMode();
    legacy.movie = movie;
    if (movie == nullptr)
        return;
    legacy.externalSource = true;
    legacy.stream.reset();
    // Fixes the layout of the queued bytes: mono, 16 bits, 22050 frames a second, thus 44100 bytes
    // for each second of sound.
    m_Channels = 1;
    m_Frequency = 22050;
    m_BitsPerSample = 16;
    legacy.soundType = FMOD_SOUND_TYPE_RAW;
    legacy.soundFormat = FMOD_SOUND_FORMAT_PCM16;
    legacy.pendingCreation = 3;
}

MoviePlayback* AudioClip::GetMoviePlayback() const
{
    if (LegacyAudioDisabled())
        return nullptr;
    if (m_LegacyData == nullptr)
    {
        NonLegacyError("MoviePlayback* AudioClip::GetMoviePlayback() const", this);
        return nullptr;
    }
    return m_LegacyData->movie;
}

bool AudioClip::InitWSound(SoundHandle::Instance* sound)
{
    if (LegacyAudioDisabled())
        return false;
    LegacyData& legacy = EnableLegacyMode();
    // The clip's present sound is cleaned up before the new one is taken over. When the sound or
    // the sound manager is missing nothing is assigned, yet the call still returns true.
    Cleanup();
    CreateScriptCallback();
    SoundManager* manager = GetSoundManagerPtr();
    if (manager != nullptr && sound != nullptr)
        m_Sound = manager->GetHandleFromFMODSound(sound, 0, this);
    legacy.pendingCreation = 0;
    return true;
}

// Appends a block to the movie queue, whole or not at all. A block that would push the total over
// kMaxQueuedBytes is refused and leaves the queue unchanged, so the caller can offer it again
// after the kit has read some.
bool AudioClip::QueueAudioData(const void* bytes, uint32_t length)
{
    if (LegacyAudioDisabled())
        return false;
    if (m_LegacyData == nullptr)
    {
        NonLegacyError("bool AudioClip::QueueAudioData(const void*, unsigned int)", this);
        return false;
    }
    std::lock_guard<std::mutex> lock(LegacyData::m_AudioQueueMutex);
    std::vector<uint8_t>& queue = m_LegacyData->audioQueue;
    if (bytes == nullptr || queue.size() + static_cast<size_t>(length) > kMaxQueuedBytes)
        return false;
    const uint8_t* first = static_cast<const uint8_t*>(bytes);
    queue.insert(queue.end(), first, first + length);
    return true;
}

// Takes exactly length bytes from the front of the queue, in the order they were added, or takes
// nothing and returns false. The bytes go to the buffer that *destination already points to; the
// pointer itself is not changed.
bool AudioClip::GetQueuedAudioData(void** destination, uint32_t length)
{
    if (LegacyAudioDisabled())
        return false;
    if (m_LegacyData == nullptr)
    {
        NonLegacyError("bool AudioClip::GetQueuedAudioData(void**, unsigned int)", this);
        return false;
    }
    std::lock_guard<std::mutex> lock(LegacyData::m_AudioQueueMutex);
    std::vector<uint8_t>& queue = m_LegacyData->audioQueue;
    if (destination == nullptr || *destination == nullptr || queue.size() < length)
        return false;
    memcpy(*destination, queue.data(), length);
    // The rest moves to the front: of 100 queued bytes with 40 taken, bytes 40 to 99 become 0 to
    // 59. The copy above must therefore come first.
    queue.erase(queue.begin(), queue.begin() + length);
    return true;
}

void AudioClip::ClearQueue()
{
    if (LegacyAudioDisabled())
        return;
    if (m_LegacyData == nullptr)
    {
        NonLegacyError("void AudioClip::ClearQueue()", this);
        return;
    }
    std::lock_guard<std::mutex> lock(LegacyData::m_AudioQueueMutex);
    m_LegacyData->audioQueue.clear();
}

FMOD_RESULT AudioClip::ScriptPCMReadCallback(FMOD_SOUND* sound, void* data, unsigned int lengthBytes)
{
    AudioClip* clip = ClipOfSound(sound);
    if (clip == nullptr)
        return FMOD_ERR_FILE_EOF;
    LegacyData* legacy = clip->m_LegacyData.get();
    if (legacy == nullptr)
    {
        NonLegacyError("static FMOD_RESULT AudioClip::ScriptPCMReadCallback(FMOD_SOUND*, void*, unsigned int)", clip);
        return FMOD_ERR_FILE_EOF;
    }
    if (data == nullptr)
        return FMOD_OK;
    // The kit's block is served in calls of at most 4096 floats, one managed
    // call each, through the script buffer manager's array of that count;
    // whatever no call fills (a call that raises, no script object, no
    // arrays while the script domain reloads) is silence.
    float* out = static_cast<float*>(data);
    // Counts whole floats: 20000 bytes are 5000 samples, served as one managed call of 4096 and
    // one of 904.
    float* const end = out + lengthBytes / 4;
    ScriptingObjectPtr instance = clip->GetCachedScriptingObject();
    AudioManager* manager = GetAudioManagerPtr();
    AudioScriptBufferManager* buffers = manager != nullptr ? manager->GetScriptBufferManagerPtr() : nullptr;
    if (instance != nullptr && !legacy->pcmReaderMethod.IsNull() && buffers != nullptr)
    {
        // The kit may call from a thread the scripting runtime does not know, so the thread is
        // attached before any managed array or method is touched.
        AutoAttachScriptingThread attach;
        // Held over the whole loop because the array is shared by the clips: another reader could
        // otherwise overwrite the samples between the invocation and the copy.
        Mutex::AutoLock lock(buffers->GetPCMReadLock());
        while (out < end)
        {
            const uint32_t count = static_cast<uint32_t>(std::min<ptrdiff_t>(end - out, AudioScriptBufferManager::kPCMReadCapacity));
            ScriptingArrayPtr samples = nullptr;
            buffers->GetPCMReadArray(count, samples);
            if (samples == nullptr)
                break;
            float* managed = static_cast<float*>(scripting_array_element_ptr(samples, 0, sizeof(float)));
            // A reader that writes only part of the array leaves silence,
            // not the samples of the call before.
            std::fill(managed, managed + count, 0.0f);
            ScriptingInvocation invocation(instance, legacy->pcmReaderMethod);
            invocation.logInstanceID = clip->GetInstanceID();
            invocation.arguments.AddArray(samples);
            ScriptingExceptionPtr exception = nullptr;
            invocation.Invoke(&exception);
            if (exception == nullptr)
                memcpy(out, managed, count * sizeof(float));
            else
                std::fill(out, out + count, 0.0f);
            out += count;
        }
    }
    // Silences whatever the loop did not reach. After a complete loop out equals end and this does
    // nothing; without a reader it covers the entire block.
    std::fill(out, end, 0.0f);
    return FMOD_OK;
}

FMOD_RESULT AudioClip::ScriptPCMSetPositionCallback(FMOD_SOUND* sound, int, unsigned int position, FMOD_TIMEUNIT)
{
    AudioClip* clip = ClipOfSound(sound);
    if (clip == nullptr)
        return FMOD_ERR_FILE_COULDNOTSEEK;
    LegacyData* legacy = clip->m_LegacyData.get();
    if (legacy == nullptr)
    {
        NonLegacyError("static FMOD_RESULT AudioClip::ScriptPCMSetPositionCallback(FMOD_SOUND*, int, unsigned int, FMOD_TIMEUNIT)", clip);
        return FMOD_ERR_FILE_COULDNOTSEEK;
    }
    ScriptingObjectPtr instance = clip->GetCachedScriptingObject();
    if (instance == nullptr || legacy->pcmPositionMethod.IsNull())
        return FMOD_OK;
    AutoAttachScriptingThread attach;
    ScriptingInvocation invocation(instance, legacy->pcmPositionMethod);
    invocation.logInstanceID = clip->GetInstanceID();
    invocation.arguments.AddInt(static_cast<int>(position));
    ScriptingExceptionPtr exception = nullptr;
    // An exception from the script is received but not acted on, so a failing position callback
    // does not make the kit's seek fail.
    invocation.Invoke(&exception);
    return FMOD_OK;
}

FMOD_RESULT AudioClip::WWWOpen(const char* name, int, unsigned int* fileSize, void** handle, void** userData)
{
    if (name == nullptr || handle == nullptr || userData == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The name is not text but the stream's address, passed through the kit's file name parameter.
    // Reading it as a string would be wrong.
    IWWWStream* stream = reinterpret_cast<IWWWStream*>(const_cast<char*>(name));
    stream->LockPartialData();
    // An empty download has no size to estimate yet. Nothing has been allocated at this point, so
    // the open can simply be tried again.
    if (stream->GetPartialSize() == 0)
    {
        stream->UnlockPartialData();
        return FMOD_ERR_NOTREADY;
    }
    const unsigned capacity = stream->GetCapacity();
    if (fileSize != nullptr)
        *fileSize = capacity;
    *userData = new WWWCursor{stream, 0, capacity};
    *handle = stream;
    stream->UnlockPartialData();
    return FMOD_OK;
}

FMOD_RESULT AudioClip::WWWClose(void* handle, void* userData)
{
    if (handle == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // Frees only the cursor that open made; the stream belongs to whoever handed it to the sound.
    delete static_cast<WWWCursor*>(userData);
    return FMOD_OK;
}

// Copies what has arrived from the cursor onwards, up to sizeBytes. A short read still delivers
// its bytes, so bytesRead counts even when the result is an error: with 100 bytes received and the
// cursor at 64, a request for 64 copies 36 and returns FMOD_ERR_FILE_EOF.
FMOD_RESULT AudioClip::WWWRead(void* handle, void* buffer, unsigned int sizeBytes, unsigned int* bytesRead, void* userData)
{
    if (handle == nullptr || userData == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    WWWCursor* cursor = static_cast<WWWCursor*>(userData);
    IWWWStream* stream = cursor->stream;
    stream->LockPartialData();
    const unsigned char* partial = stream->GetPartialData();
    const unsigned size = stream->GetPartialSize();
    // A finished download gets no more bytes: one that ended short of the
    // size the sound was opened with (a dropped connection) is broken, not
    // still arriving, or its stream would wait for the rest for ever.
    const bool endedShort = stream->IsDone() && size < cursor->fileSize;
    // Guards the unsigned subtraction below, which would wrap to a huge count if the cursor stood
    // past the received bytes.
    if (cursor->position > size)
    {
        stream->UnlockPartialData();
        return endedShort ? FMOD_ERR_FILE_BAD : FMOD_ERR_NOTREADY;
    }
    const unsigned n = std::min<unsigned>(size - cursor->position, sizeBytes);
    if (n > 0 && buffer != nullptr && partial != nullptr)
        memcpy(buffer, partial + cursor->position, n);
    if (bytesRead != nullptr)
        *bytesRead = n;
    cursor->position += n;
    stream->UnlockPartialData();
    if (n < sizeBytes && endedShort)
        return FMOD_ERR_FILE_BAD;
    return n < sizeBytes ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT AudioClip::WWWSeek(void* handle, unsigned int position, void* userData)
{
    if (handle == nullptr || userData == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    WWWCursor* cursor = static_cast<WWWCursor*>(userData);
    IWWWStream* stream = cursor->stream;
    stream->LockPartialData();
    // A seek to exactly the end of the received bytes is allowed, and the next read then gets 0
    // bytes. A refused seek leaves the cursor where it was.
    const bool beyond = position > stream->GetPartialSize() || position > cursor->fileSize;
    if (!beyond)
        cursor->position = position;
    stream->UnlockPartialData();
    return beyond ? FMOD_ERR_FILE_COULDNOTSEEK : FMOD_OK;
}

FMOD_RESULT AudioClip::moviepcmread(FMOD_SOUND* sound, void* data, unsigned int lengthBytes)
{
    AudioClip* clip = ClipOfSound(sound);
    if (clip == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    if (clip->m_LegacyData == nullptr)
    {
        NonLegacyError("static FMOD_RESULT AudioClip::moviepcmread(FMOD_SOUND*, void*, unsigned int)", clip);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    // When fewer bytes are queued than asked for, none are removed, so they remain for a later
    // read once more movie data has come in.
    return clip->GetQueuedAudioData(&data, lengthBytes) ? FMOD_OK : FMOD_ERR_NOTREADY;
}
