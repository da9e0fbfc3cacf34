#pragma once
// The layer's own objects behind the kit-shaped classes of fmod.hpp. Each
// public class is the base of one implementation record here; the methods
// cast `this` down. Everything the mixer reads is guarded by the system's
// mixer lock (mixLock); the 3D snapshot is the one lock-free exchange.
#include "External/FMOD/fmod.hpp"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define KORVI_KIT_RESTRICT __restrict
#else
#define KORVI_KIT_RESTRICT
#endif

namespace AudioKit
{
    constexpr double kPi = 3.14159265358979323846;

    // A hold of a system's mixer lock (mixLock).
    typedef std::lock_guard<std::recursive_mutex> MixGuard;

    struct SystemImpl;
    struct UnitImpl;
    struct GroupImpl;
    struct ChannelImpl;
    struct SoundImpl;

    // Every block the layer itself allocates (its objects, their containers,
    // its buffers) goes through the callbacks given to FMOD_Memory_Initialize,
    // with the kit's memory type; without callbacks, through the system heap.
    // A block remembers where it came from and goes back there, whatever is
    // installed when it is freed. The callbacks are installed while no
    // system exists. Null when the allocator refuses.
    void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type);
    void KitFree(void* pointer);
    // The bytes of the layer's live blocks (as asked of the allocator).
    size_t KitLiveBytes();
    // Where the allocator refuses, the layer stops as the engine's own
    // allocator does on exhaustion (the engine has no exceptions).
    [[noreturn]] void KitOutOfMemory();

    // The base of the layer's heap objects: `new` and `delete` of its
    // records go through KitAlloc.
    struct KitObject
    {
        static void* operator new(size_t size)
        {
            void* p = KitAlloc(size, FMOD_MEMORY_NORMAL);
            if (p == nullptr)
                KitOutOfMemory();
            return p;
        }
        static void* operator new(size_t, void* where) noexcept { return where; }
        static void operator delete(void* p) { KitFree(p); }
        static void operator delete(void*, void*) noexcept {}
    };

    template <class T, FMOD_MEMORY_TYPE Type = FMOD_MEMORY_NORMAL>
    struct KitAllocator
    {
        typedef T value_type;
        KitAllocator() = default;
        template <class U> KitAllocator(const KitAllocator<U, Type>&) {}
        template <class U> struct rebind { typedef KitAllocator<U, Type> other; };
        T* allocate(size_t n)
        {
            void* p = n <= SIZE_MAX / sizeof(T) ? KitAlloc(n * sizeof(T), Type) : nullptr;
            if (p == nullptr)
                KitOutOfMemory();
            return static_cast<T*>(p);
        }
        void deallocate(T* p, size_t) { KitFree(p); }
        bool operator==(const KitAllocator&) const { return true; }
        bool operator!=(const KitAllocator&) const { return false; }
    };
    typedef std::vector<float, KitAllocator<float, FMOD_MEMORY_DSP_OUTPUTBUFFER>> DSPBuffer;
    typedef std::vector<uint8_t, KitAllocator<uint8_t, FMOD_MEMORY_SAMPLEDATA>> SampleBytes;
    typedef std::vector<uint8_t, KitAllocator<uint8_t, FMOD_MEMORY_STREAM_DECODE>> StreamBytes;
    // The layer's own containers.
    template <class T> using KitVector = std::vector<T, KitAllocator<T>>;
    template <class T> using KitDeque = std::deque<T, KitAllocator<T>>;
    template <class K, class V> using KitMap = std::map<K, V, std::less<K>, KitAllocator<std::pair<const K, V>>>;
    typedef std::basic_string<char, std::char_traits<char>, KitAllocator<char>> KitString;
    typedef std::basic_ostringstream<char, std::char_traits<char>, KitAllocator<char>> KitStringStream;
    // A shared record whose object and count live in one layer block.
    template <class T, class... Args> std::shared_ptr<T> KitMakeShared(Args&&... args)
    {
        return std::allocate_shared<T>(KitAllocator<T>(), std::forward<Args>(args)...);
    }

    // A thread of the layer's own: its start record is a layer block (a
    // std::thread's comes from the global heap).
    class KitThread
    {
    public:
        KitThread() = default;
        KitThread(const KitThread&) = delete;
        KitThread& operator=(const KitThread&) = delete;
        ~KitThread();
        // Runs `body` on a new thread; stops the program when none can be
        // made, as std::thread does without exceptions.
        template <class Body> void Start(Body body)
        {
            struct Record : KitObject
            {
                explicit Record(Body b) : body(std::move(b)) {}
                Body body;
                static void* Run(void* record)
                {
                    Record* r = static_cast<Record*>(record);
                    r->body();
                    delete r;
                    return nullptr;
                }
            };
            Launch(&Record::Run, new Record(std::move(body)), [](void* r) { delete static_cast<Record*>(r); });
        }
        bool Joinable() const { return m_Started; }
        void Join();

    private:
        void Launch(void* (*run)(void*), void* record, void (*discard)(void*));
        pthread_t m_Thread = {};
        bool m_Started = false;
    };

    // The recording fake's log and scripted results (one per system).
    struct Recorder : KitObject
    {
        std::mutex lock;
        KitVector<KitString> log;
        KitMap<KitString, KitDeque<FMOD_RESULT>> scripted;
    };

    // A name the log shows in quotes (kept as a pointer, so that a call the
    // fake does not record makes no string of it).
    struct QuotedName
    {
        const char* text;
    };
    inline void AppendArg(KitStringStream& s, const char* v) { s << (v != nullptr ? "ptr" : "null"); }
    inline void AppendArg(KitStringStream& s, QuotedName v) { s << '"' << v.text << '"'; }
    inline void AppendArg(KitStringStream& s, bool v) { s << (v ? "true" : "false"); }
    template <class T> void AppendArg(KitStringStream& s, T* v) { s << (v != nullptr ? "ptr" : "null"); }
    // A create-info shows the sound type it suggests.
    inline void AppendArg(KitStringStream& s, FMOD_CREATESOUNDEXINFO* v)
    {
        if (v == nullptr)
            s << "null";
        else
            s << "info(type " << static_cast<int>(v->suggestedsoundtype) << ")";
    }
    template <class T> void AppendArg(KitStringStream& s, const T& v) { s << v; }

    // Logs the call and returns true with the scripted result when one is queued.
    bool RecordCall(SystemImpl* system, const char* name, const KitString& args, FMOD_RESULT* result);
    template <class... Args>
    bool Record(SystemImpl* system, const char* name, FMOD_RESULT* result, const Args&... args)
    {
        extern bool g_AnyRecorder;
        if (!g_AnyRecorder)
            return false;
        KitStringStream s;
        int n = 0;
        ((s << (n++ ? ", " : ""), AppendArg(s, args)), ...);
        return RecordCall(system, name, s.str(), result);
    }
#define KIT_RECORD(system, name, ...)                                                     \
    do                                                                                    \
    {                                                                                     \
        FMOD_RESULT kitScripted_ = FMOD_OK;                                               \
        if (::AudioKit::Record((system), (name), &kitScripted_, ##__VA_ARGS__))           \
            return kitScripted_;                                                          \
    } while (0)

    // Formats, shared by decoders, sounds and the mixer.
    int BytesPerSample(FMOD_SOUND_FORMAT format);
    float SampleToFloat(const uint8_t* p, FMOD_SOUND_FORMAT format);
    // Damaged data plays as silence: non-finite float samples become 0.
    // Applied where float samples enter a sound (decoding, unlock), so that
    // the mixer's tight loop reads them unchecked.
    void MakeFloatSamplesFinite(uint8_t* samples, size_t bytes);
    // 8-bit samples are signed in a sound, as the kit's format says; a WAV
    // file stores them unsigned (offset by 128), turned round where a WAV
    // decoder hands them over.
    void WavSamplesToSigned(FMOD_SOUND_TYPE type, FMOD_SOUND_FORMAT format, uint8_t* samples, size_t bytes);

    // A reader of one encoded sound. Read gives frames in the decoder's native
    // format (PCM for codecs, the file's own format for WAV and raw); 0
    // frames with FMOD_OK is the end. FMOD_ERR_NOTREADY is a stream starving:
    // the frames read so far are given and the rest has not arrived yet.
    struct Decoder : KitObject
    {
        virtual ~Decoder() {}
        FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
        FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
        int channels = 0;
        int rate = 0;
        uint64_t frames = 0; // 0 = unknown
        // frames is what reading gives (computed from the content, not a
        // header's claim the data may not bear out).
        bool framesKnown = false;
        int musicChannels = 0;
        virtual FMOD_RESULT Read(uint8_t* destination, uint32_t frames, uint32_t* framesRead) = 0;
        virtual FMOD_RESULT Seek(uint64_t frame) = 0;
        int FrameBytes() const { return BytesPerSample(format) * channels; }
    };
    // A view of bytes an encoded sound lives in; kept alive by its sound.
    struct ByteSpan
    {
        const uint8_t* data;
        size_t size;
    };
    // A read position in a ByteSpan, for the decoders' reader callbacks.
    struct SpanReader
    {
        ByteSpan bytes;
        size_t at = 0;
        size_t Read(void* out, size_t count)
        {
            const size_t n = std::min(count, bytes.size - at);
            memcpy(out, bytes.data + at, n);
            at += n;
            return n;
        }
        // -1 for a place outside the span.
        int64_t Seek(int64_t offset, int whence)
        {
            const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(at) : static_cast<int64_t>(bytes.size);
            const int64_t to = base + offset;
            if (to < 0 || to > static_cast<int64_t>(bytes.size))
                return -1;
            at = static_cast<size_t>(to);
            return to;
        }
    };
    // Makes a codec's decoder over the bytes and hands it out once its Open
    // (given `openArgs`) has read the stream's header.
    template <class CodecDecoder, class... OpenArgs>
    FMOD_RESULT OpenCodecDecoder(ByteSpan bytes, std::unique_ptr<Decoder>* decoder, OpenArgs... openArgs)
    {
        std::unique_ptr<CodecDecoder> d(new CodecDecoder(bytes));
        const FMOD_RESULT r = d->Open(openArgs...);
        if (r == FMOD_OK)
            *decoder = std::move(d);
        return r;
    }
    FMOD_RESULT OpenWavDecoder(ByteSpan bytes, std::unique_ptr<Decoder>* decoder);
    // Where a WAV file's samples lie, from its header.
    struct WavLayout
    {
        FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
        int channels = 0;
        int rate = 0;
        size_t dataOffset = 0;    // first sample byte
        uint64_t dataClaimed = 0; // the data chunk's own size
        size_t dataPresent = 0;   // of those, the bytes in the span
    };
    // 25 for a damaged header, 22 when the bytes end before the data chunk.
    FMOD_RESULT ParseWavLayout(ByteSpan bytes, WavLayout* layout);
    FMOD_RESULT OpenRawDecoder(ByteSpan bytes, FMOD_SOUND_FORMAT format, int channels, int rate, std::unique_ptr<Decoder>* decoder);
    FMOD_RESULT OpenVorbisDecoder(ByteSpan bytes, std::unique_ptr<Decoder>* decoder);
    FMOD_RESULT OpenMpegDecoder(ByteSpan bytes, FMOD_MODE mode, std::unique_ptr<Decoder>* decoder);
    // it, xm, s3m and mod; `type` is the one the bytes announced.
    FMOD_RESULT OpenTrackerDecoder(ByteSpan bytes, FMOD_SOUND_TYPE type, std::unique_ptr<Decoder>* decoder);
    // The type the bytes announce, or FMOD_SOUND_TYPE_UNKNOWN.
    FMOD_SOUND_TYPE SniffSoundType(ByteSpan bytes);
    // Our own bank of sub-sounds: "KVBK", u32 count, count x (u32 offset, u32 length).
    extern const char kBankMagic[4];
    bool ReadBankTable(ByteSpan bytes, KitVector<ByteSpan>* entries);

    // A named file a stream reads through the file callbacks as its bytes
    // arrive (a download, say): the stream's decoders read what has come and
    // report starving past it, and the bytes are asked for again later.
    struct ArrivingFile;
    typedef std::shared_ptr<ArrivingFile> ArrivingFilePtr;
    // Opens the stream's file region and reads its header as far as it has
    // arrived. FMOD_OK with a WAV, raw or MPEG stream ready to play what arrives;
    // FMOD_ERR_UNSUPPORTED when the bytes need a codec (the caller reads the
    // whole file instead); 54 or 22 while the header has not arrived.
    FMOD_RESULT OpenArrivingStream(SoundImpl* sound, FMOD_FILE_OPENCALLBACK open, FMOD_FILE_CLOSECALLBACK close,
                                   FMOD_FILE_READCALLBACK read, FMOD_FILE_SEEKCALLBACK seek, const char* name,
                                   const FMOD_CREATESOUNDEXINFO* exinfo);
    std::unique_ptr<Decoder> NewArrivingDecoder(SoundImpl* sound);
    // What getOpenState reports of an arriving stream.
    void ArrivingState(const SoundImpl* sound, unsigned int* percentBuffered, bool* starving);

    struct ConnectionImpl : FMOD::DSPConnection, KitObject
    {
        UnitImpl* input = nullptr;
        UnitImpl* output = nullptr;
        float mix = 1.0f;
    };

    // A built-in unit's processing state.
    struct Effect : KitObject
    {
        virtual ~Effect() {}
        virtual int NumParameters() const = 0;
        virtual void SetParameter(int index, float value) = 0;
        virtual float GetParameter(int index) const = 0;
        virtual void Reset() = 0;
        virtual void Process(const float* in, float* out, unsigned int frames, int channels, int rate) = 0;
        // Reverb zones (SFX reverb only).
        virtual void SetZone(const FMOD_REVERB_PROPERTIES*, float) {}
    };
    std::unique_ptr<Effect> MakeEffect(FMOD_DSP_TYPE type);

    // A sound's frames from and to a time unit (PCM, ms or PCM bytes).
    FMOD_RESULT FrameOf(const SoundImpl* sound, unsigned int value, FMOD_TIMEUNIT unit, uint64_t* frame);
    FMOD_RESULT ValueOf(const SoundImpl* sound, uint64_t frame, FMOD_TIMEUNIT unit, unsigned int* value);

    enum class UnitKind { User, Head, Effect, Output };

    struct UnitImpl : FMOD::DSP, KitObject
    {
        SystemImpl* system = nullptr;
        UnitKind kind = UnitKind::User;
        FMOD_DSP_TYPE type = FMOD_DSP_TYPE_UNKNOWN;
        FMOD_DSP_DESCRIPTION description = {};
        FMOD_DSP_STATE state = {};
        void* userData = nullptr;
        bool bypass = false;
        bool active = true;
        KitVector<ConnectionImpl*> inputs;
        KitVector<ConnectionImpl*> outputs;
        std::unique_ptr<Effect> effect;
        GroupImpl* tailOf = nullptr; // the group whose channels this unit mixes
        DSPBuffer in, out;
        uint64_t renderedBlock = ~0ull;
        DSPBuffer* sendInput = nullptr; // the reverb's send bus (last block's sends)
    };

    struct GroupImpl : FMOD::ChannelGroup, KitObject
    {
        SystemImpl* system = nullptr;
        KitString name;
        float volume = 1.0f, pitch = 1.0f, audibilityFactor = 1.0f;
        bool mute = false, paused = false;
        GroupImpl* parent = nullptr;
        KitVector<GroupImpl*> children;
        KitVector<ChannelImpl*> channels;
        UnitImpl* head = nullptr;
        UnitImpl* tail = nullptr;
        // The head's last frames, per speaker, for getWaveData and
        // getSpectrum: kept (16384 frames) only for a group that is read so
        // (set by the first read, and for the master group from the start),
        // as most groups of a mixer never are.
        KitVector<float> wave;
        size_t waveWrite = 0;
        bool keepsWave = false;
        // This block's sum of the group's audible channels, which its tail
        // unit takes (valid when channelSumBlock is the system's block).
        DSPBuffer channelSum;
        uint64_t channelSumBlock = ~0ull;
    };

    // Per-channel 3D result, written by update (main thread), read by the mixer.
    struct Snapshot3D
    {
        std::atomic<float> gain{1.0f};
        std::atomic<float> pan{0.0f};
    };

    struct ChannelImpl : FMOD::Channel, KitObject
    {
        SystemImpl* system = nullptr;
        int index = 0;
        bool inUse = false;    // handed out by playSound, not reclaimed yet
        bool playing = false;  // false once stopped or ended
        SoundImpl* sound = nullptr;
        UnitImpl* unit = nullptr; // playDSP
        GroupImpl* group = nullptr;
        FMOD_MODE mode = 0;
        float volume = 1.0f, frequency = 0.0f, pan = 0.0f;
        bool mute = false, paused = false;
        int priority = 128;
        bool isVirtual = false;
        double position = 0.0;  // frames of the sound
        int direction = 1;      // bidi loops
        uint64_t delayStart = 0, delayEnd = 0, delayPause = 0;
        FMOD_CHANNEL_CALLBACK callback = nullptr;
        void* userData = nullptr;
        FMOD_REVERB_CHANNELPROPERTIES reverb = {0, 0, 0, nullptr};
        // 3D inputs (main thread only).
        FMOD_VECTOR pos3D = {0, 0, 0}, vel3D = {0, 0, 0}, cone = {0, 0, 1};
        float minDistance = 1.0f, maxDistance = 10000.0f, panLevel = 1.0f, spread = 0.0f, dopplerLevel = 1.0f;
        float coneInside = 360.0f, coneOutside = 360.0f, coneOutsideVolume = 1.0f;
        Snapshot3D snapshot[2];
        // A stream or compressed sample decodes per voice into a window.
        std::unique_ptr<Decoder> decoder;
        StreamBytes window;
        uint64_t windowStart = 0;
        uint32_t windowFrames = 0;
        bool decoderFailed = false;
        bool starving = false; // the last fetch found the stream's data not arrived yet
        float audibility = 0.0f;
        // The mixer's pan gains and send level, and what they were made from.
        struct GainCache
        {
            bool panMade = false, sendMade = false;
            float pan = 0.0f;
            int sourceChannels = 0;
            float left = 0.0f, right = 0.0f;
            int room = 0;
            float sendLevel = 0.0f;
        } gainCache;
    };

    struct SoundImpl : FMOD::Sound, KitObject
    {
        SystemImpl* system = nullptr;
        uint32_t generation = 0;
        FMOD_SOUND_TYPE type = FMOD_SOUND_TYPE_UNKNOWN;
        FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
        FMOD_MODE mode = 0;
        int channels = 0;
        int rate = 0;
        uint64_t frames = 0;
        int musicChannels = 0;
        float defaultFrequency = 0.0f, defaultVolume = 1.0f, defaultPan = 0.0f;
        int defaultPriority = 128;
        uint32_t loopStart = 0, loopEnd = 0; // frames, inclusive end
        void* userData = nullptr;
        // Loading while the loader thread opens it (non-blocking); the
        // fields below are the loader's until this leaves loading.
        std::atomic<FMOD_OPENSTATE> openState{FMOD_OPENSTATE_READY};
        // Decoded at creation (sample) ...
        SampleBytes pcm;
        // ... or kept encoded (stream, compressed sample).
        bool decodesPerVoice = false;
        SampleBytes encoded;          // own copy
        ByteSpan encodedView = {nullptr, 0}; // what decoders read (own copy or the caller's block)
        FMOD_SOUND_FORMAT rawFormat = FMOD_SOUND_FORMAT_NONE;
        // A stream read as its file arrives, and where its samples begin.
        ArrivingFilePtr arriving;
        uint64_t arrivingDataOffset = 0;
        // User sounds.
        FMOD_SOUND_PCMREADCALLBACK pcmRead = nullptr;
        FMOD_SOUND_PCMSETPOSCALLBACK pcmSetPos = nullptr;
        unsigned int decodeBufferFrames = 0;
        SoundImpl* parent = nullptr;
        KitVector<SoundImpl*> subSounds;
        KitVector<uint8_t> lockScratch;
        std::unique_ptr<Decoder> NewDecoder(FMOD_RESULT* result);
    };

    struct ReverbImpl : FMOD::Reverb, KitObject
    {
        SystemImpl* system = nullptr;
        bool active = true;
        FMOD_VECTOR position = {0, 0, 0};
        float minDistance = 0.0f, maxDistance = 0.0f;
        FMOD_REVERB_PROPERTIES properties = {};
    };

    class Output;
    // The system's loader thread (KitLoader.cpp), made with its first non-blocking open.
    class LoaderThread;
    // The system's stream thread (KitStream.cpp), made with its first stream voice.
    class StreamThread;
    struct StreamThreadDeleter
    {
        void operator()(StreamThread* thread) const;
    };
    // A stream voice's decoder: `source` runs on the stream thread, ahead of
    // the mixer, into a ring of the system's stream buffer size (mixLock held).
    std::unique_ptr<Decoder> MakeStreamFeed(SystemImpl* system, std::unique_ptr<Decoder> source);

#if defined(KORVI_KIT_HAVE_MPG123)
}
struct mpg123_handle_struct;
typedef struct mpg123_handle_struct mpg123_handle;
namespace AudioKit
{
    // A decoder handle of the MPEG library set up as every MPEG reader of the
    // layer uses it (quiet, resynchronising only with MPEG search, the rates
    // the kit plays as signed 16-bit); null with *result saying why.
    mpg123_handle* NewMpegHandle(FMOD_MODE mode, FMOD_RESULT* result);
#endif

    // Whether the create info names any file callback of the caller's (the
    // name or data passed is then the caller's opaque handle).
    inline bool HasUserFileCallbacks(const FMOD_CREATESOUNDEXINFO* exinfo)
    {
        return exinfo != nullptr &&
               (exinfo->useropen != nullptr || exinfo->userclose != nullptr || exinfo->userread != nullptr || exinfo->userseek != nullptr);
    }

    // Opens the sound (read, decode or set up for decoding per voice),
    // raising the creation callback around it.
    FMOD_RESULT MakeSound(SystemImpl* system, SoundImpl* sound, const char* nameOrData, const FMOD_CREATESOUNDEXINFO* exinfo);
    // Queues a non-blocking open on the loader thread; the sound is loading
    // until it is done.
    void OpenInBackground(SystemImpl* system, SoundImpl* sound, const char* nameOrData, const FMOD_CREATESOUNDEXINFO* exinfo);
    // After this the loader no longer touches the sound.
    void CancelBackgroundOpen(SystemImpl* system, SoundImpl* sound);
    // Finishes the open under way and fails the queued ones.
    void StopLoader(SystemImpl* system);

    struct ChannelEvent
    {
        ChannelImpl* channel;
        FMOD_CHANNEL_CALLBACKTYPE type;
        bool toVirtual;
    };

    struct SystemImpl : FMOD::System, KitObject
    {
        // Set-up.
        FMOD_OUTPUTTYPE outputType = FMOD_OUTPUTTYPE_AUTODETECT;
        int driver = 0;
        int rate = 48000;
        FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
        int maxInputChannels = 8;
        FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
        unsigned int blockLength = 1024;
        int numBuffers = 4;
        int softwareChannels = 32;
        FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
        unsigned int streamBufferBytes = 16384;
        FMOD_FILE_OPENCALLBACK fileOpen = nullptr;
        FMOD_FILE_CLOSECALLBACK fileClose = nullptr;
        FMOD_FILE_READCALLBACK fileRead = nullptr;
        FMOD_FILE_SEEKCALLBACK fileSeek = nullptr;
        FMOD_SYSTEM_CALLBACK callback = nullptr;
        FMOD_3D_ROLLOFFCALLBACK rolloff = nullptr;
        float dopplerScale = 1.0f, distanceFactor = 1.0f, rolloffScale = 1.0f;
        FMOD_VECTOR listenerPos = {0, 0, 0}, listenerVel = {0, 0, 0}, listenerForward = {0, 0, 1}, listenerUp = {0, 1, 0};
        void* userData = nullptr;
        bool recording = false;
        // The recording fake's output drivers (none unless a test gives some).
        KitVector<FMOD_GUID> recordingDrivers;
        std::unique_ptr<Recorder> recorder;

        // Life cycle: createSound and close share this lock; sounds carry the
        // generation they were made in.
        std::mutex createLock;
        std::atomic<uint32_t> generation{1};
        // Taken after createLock when both are, never the other way round.
        std::mutex loaderLock;
        std::shared_ptr<LoaderThread> loader; // guarded by loaderLock
        bool initialised = false;
        bool released = false; // by the caller; deleted with its last unit or sound
        int liveSounds = 0;    // guarded by mixLock
        std::unique_ptr<Output> output;

        // The mixer (guarded by mixLock).
        std::recursive_mutex mixLock;
        int speakers = 2;
        uint64_t clock = 0;
        uint64_t blocks = 0;
        GroupImpl* master = nullptr;
        UnitImpl* outputUnit = nullptr;
        // Before the channels: their stream decoders leave it as they go.
        std::unique_ptr<StreamThread, StreamThreadDeleter> streamThread;
        UnitImpl* reverbUnit = nullptr;
        DSPBuffer sendAccumulate, sendInput;
        KitVector<std::unique_ptr<ChannelImpl>> channels;
        KitVector<GroupImpl*> groups;
        KitVector<UnitImpl*> units;
        KitVector<ReverbImpl*> reverbs;
        KitVector<ChannelEvent> events;
        KitVector<ChannelImpl*> voiceOrder;
        std::atomic<int> snapshotFront{0};
        DSPBuffer block; // the last mixed block
        std::atomic<float> dspUsage{0.0f}; // percent of the last block's period spent mixing it

        // Renders one block into `destination` (blockLength x speakers floats; may be null).
        void RenderBlock(float* destination);
        UnitImpl* NewUnit(UnitKind kind);
        GroupImpl* NewGroup(const char* name);
        void DestroyGraph();
        bool Recording() const { return recording; }
    };

    inline SystemImpl* Impl(FMOD::System* s) { return static_cast<SystemImpl*>(s); }
    inline SoundImpl* Impl(FMOD::Sound* s) { return static_cast<SoundImpl*>(s); }
    inline ChannelImpl* Impl(FMOD::Channel* c) { return static_cast<ChannelImpl*>(c); }
    inline GroupImpl* Impl(FMOD::ChannelGroup* g) { return static_cast<GroupImpl*>(g); }
    inline UnitImpl* Impl(FMOD::DSP* d) { return static_cast<UnitImpl*>(d); }
    inline ConnectionImpl* Impl(FMOD::DSPConnection* c) { return static_cast<ConnectionImpl*>(c); }
    inline ReverbImpl* Impl(FMOD::Reverb* r) { return static_cast<ReverbImpl*>(r); }

    // One unit's output for this block (mixLock held; pulled once per block).
    float* RenderUnit(SystemImpl* system, UnitImpl* unit, unsigned int frames);
    // The unit's own processing of one block whose output already holds the
    // input (and stays so when the unit is bypassed); `in` and `out` are
    // separate buffers. The user unit's read result is returned.
    FMOD_RESULT ProcessUnitBlock(UnitImpl* unit, float* in, float* out, unsigned int frames, int inChannels, int outChannels);
    // Ends a voice on the mixer's side; its end callback follows in update.
    void EndVoice(SystemImpl* system, ChannelImpl* channel);
    // The SFX reverb's zone properties (null: its own parameters), by weight.
    void SetReverbZone(Effect* reverb, const FMOD_REVERB_PROPERTIES* properties, float weight);

    // Graph edits (mixLock held).
    ConnectionImpl* Connect(UnitImpl* output, UnitImpl* input);
    void Disconnect(ConnectionImpl* connection);

    // Outputs: the mixer's driver.
    class Output : public KitObject
    {
    public:
        virtual ~Output() {}
        virtual FMOD_RESULT Start(SystemImpl* system) = 0;
        virtual void Stop() = 0;
    };
    std::unique_ptr<Output> MakeNoSoundOutput();
    std::unique_ptr<Output> MakeSDLOutput();
    bool SDLDeviceAvailable();
    // The WAV tee of the final mix (opened when the environment asks for it).
    void WavTeeOpen(SystemImpl* system);
    void WavTeeWrite(const float* block, unsigned int frames, int speakers);
    void WavTeeClose();

    int SpeakerCount(FMOD_SPEAKERMODE mode);
    uint64_t ClockFrom(unsigned int hi, unsigned int lo);
}
