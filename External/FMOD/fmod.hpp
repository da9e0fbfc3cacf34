#pragma once
// Our audio kit layer, shaped as the engine calls the kit: a system that owns
// a float mixer running at the software-format rate, channel groups in a tree,
// a DSP graph (every group has a head unit; an output unit at the top mixes
// the master group's head and the system's "SFX Reverb" unit), channels that
// play sounds or units, and sounds decoded from files, memory or callbacks.
//
// Conventions:
// - Every call returns an FMOD_RESULT; out-parameters are written only on
//   FMOD_OK. A null object out-parameter is FMOD_ERR_INVALID_PARAM.
// - Threads: any call may be made from the main thread or the loading thread;
//   the mixer (the output's thread, or the caller of a pull render) takes the
//   system's mixer lock around each block, and so does every call that
//   changes what the mixer reads. DSP read callbacks run on the mixer thread
//   with that lock held: they may call DSP::getUserData and other calls of
//   this layer, but must not wait for the main thread.
// - Callbacks to the engine: channel callbacks (end, virtual/real) and the 3D
//   rolloff callback run inside System::update on the caller's thread (the
//   main thread), never on the mixer thread. System callback type 7 is raised
//   on the creating thread around every createSound (for a non-blocking one,
//   on the loader thread around its open).
// - Non-blocking opens (FMOD_NONBLOCKING): createSound checks its arguments,
//   hands back the sound at once and opens it on the system's loader thread,
//   one at a time in the order asked; getOpenState says loading, then ready
//   or error (the nonblockcallback gets the open's result on that thread).
//   Until it leaves loading the sound answers FMOD_ERR_NOTREADY to
//   everything but getOpenState, user data and release; a release waits for
//   an open under way. A path or copied memory block is kept by the layer;
//   memory opened in place and the caller's file handles must stay valid
//   until the open is done. A close lets the open under way end and fails
//   the queued ones.
// - Streams through the caller's own file callbacks (createSound's exinfo,
//   as a download is): a WAV or raw stream keeps the file open and reads it
//   as it plays. A short read before the size the open reported means the
//   rest has not arrived: the stream starves (getOpenState's `starving`),
//   its channel is silent at the frame it reached instead of ending, and the
//   layer asks again every few milliseconds on its stream thread, never on
//   the mixer's. Other formats are read whole at creation.
// - Pan law (constant power): with pan p in [-1, 1] and t = (p + 1) * pi / 4,
//   a mono channel goes to the left with gain cos(t) and to the right with
//   sin(t); a stereo channel keeps its sides, scaled by sqrt(2) cos(t) and
//   sqrt(2) sin(t). Channels of more than two speakers fold to the left
//   (even index) and right (odd index). The channel's gain is its volume
//   times every enclosing group's volume (zero when it or a group is muted)
//   times its 3D gain; its frequency is multiplied by every group's pitch.
// - 3D: in update, for each 3D channel, distance d to the listener gives the
//   gain of the rolloff callback when one is set, otherwise inverse rolloff
//   min / (min + rolloffScale * (c - min)) with c = d held to [min, max]; a
//   cone (angle a between the cone's orientation and the direction to the
//   listener, in whole-cone degrees 2a) scales it by 1 inside the inside
//   angle, by the outside volume beyond the outside angle and linearly
//   between; the 3D pan is the listener-relative side (dot of the direction
//   with the listener's right vector) times cos(spread / 2); pan level blends
//   2D (0) and 3D (1). Doppler is not modelled.
// - Outside data (files, memory blocks, bank tables): an unknown or damaged
//   format is FMOD_ERR_FORMAT, short reads FMOD_ERR_FILE_BAD or
//   FMOD_ERR_FILE_EOF; header counts are capped by the bytes present.
#include <cstddef>
#include <cstdint>

typedef int FMOD_RESULT;
enum
{
    FMOD_OK = 0,
    FMOD_ERR_CHANNEL_ALLOC = 10,
    FMOD_ERR_FILE_BAD = 19,
    FMOD_ERR_FILE_COULDNOTSEEK = 20,
    FMOD_ERR_FILE_EOF = 22,
    FMOD_ERR_FILE_NOTFOUND = 23,
    FMOD_ERR_FORMAT = 25,
    FMOD_ERR_INTERNAL = 33,
    FMOD_ERR_INVALID_FLOAT = 35,
    FMOD_ERR_INVALID_HANDLE = 36,
    FMOD_ERR_INVALID_PARAM = 37,
    FMOD_ERR_MEMORY = 43,
    FMOD_ERR_NOTREADY = 54,
    FMOD_ERR_OUTPUT_INIT = 60,
    FMOD_ERR_UNINITIALIZED = 79,
    FMOD_ERR_UNSUPPORTED = 80
};

typedef unsigned int FMOD_MODE;
enum : unsigned int
{
    FMOD_DEFAULT = 0x0,
    FMOD_LOOP_OFF = 0x1,
    FMOD_LOOP_NORMAL = 0x2,
    FMOD_LOOP_BIDI = 0x4,
    FMOD_2D = 0x8,
    FMOD_3D = 0x10,
    FMOD_HARDWARE = 0x20,
    FMOD_SOFTWARE = 0x40,
    FMOD_CREATESTREAM = 0x80,
    FMOD_CREATESAMPLE = 0x100,
    FMOD_CREATECOMPRESSEDSAMPLE = 0x200,
    FMOD_OPENUSER = 0x400,
    FMOD_OPENMEMORY = 0x800,
    FMOD_OPENRAW = 0x1000,
    FMOD_ACCURATETIME = 0x4000,
    FMOD_MPEGSEARCH = 0x8000,
    FMOD_NONBLOCKING = 0x10000,
    FMOD_IGNORETAGS = 0x2000000,
    FMOD_OPENMEMORY_POINT = 0x10000000
};

typedef int FMOD_SOUND_TYPE;
enum
{
    FMOD_SOUND_TYPE_UNKNOWN = 0,
    FMOD_SOUND_TYPE_FSB = 8,
    FMOD_SOUND_TYPE_IT = 10,
    FMOD_SOUND_TYPE_MOD = 12,
    FMOD_SOUND_TYPE_MPEG = 13,
    FMOD_SOUND_TYPE_OGGVORBIS = 14,
    FMOD_SOUND_TYPE_RAW = 16,
    FMOD_SOUND_TYPE_S3M = 17,
    FMOD_SOUND_TYPE_USER = 19,
    FMOD_SOUND_TYPE_WAV = 20,
    FMOD_SOUND_TYPE_XM = 21
};

typedef int FMOD_SOUND_FORMAT;
enum
{
    FMOD_SOUND_FORMAT_NONE = 0,
    FMOD_SOUND_FORMAT_PCM8 = 1,
    FMOD_SOUND_FORMAT_PCM16 = 2,
    FMOD_SOUND_FORMAT_PCM24 = 3,
    FMOD_SOUND_FORMAT_PCMFLOAT = 5
};

typedef int FMOD_DSP_TYPE;
enum
{
    FMOD_DSP_TYPE_UNKNOWN = 0,
    FMOD_DSP_TYPE_LOWPASS = 3,
    FMOD_DSP_TYPE_HIGHPASS = 5,
    FMOD_DSP_TYPE_ECHO = 6,
    FMOD_DSP_TYPE_DISTORTION = 8,
    FMOD_DSP_TYPE_CHORUS = 12,
    FMOD_DSP_TYPE_SFXREVERB = 17
};

typedef int FMOD_OUTPUTTYPE;
enum
{
    FMOD_OUTPUTTYPE_AUTODETECT = 0,
    FMOD_OUTPUTTYPE_NOSOUND = 2
};

typedef int FMOD_SPEAKERMODE;
enum
{
    FMOD_SPEAKERMODE_RAW = 0,
    FMOD_SPEAKERMODE_MONO = 1,
    FMOD_SPEAKERMODE_STEREO = 2,
    FMOD_SPEAKERMODE_QUAD = 3,
    FMOD_SPEAKERMODE_SURROUND = 4,
    FMOD_SPEAKERMODE_5POINT1 = 5,
    FMOD_SPEAKERMODE_7POINT1 = 6,
    FMOD_SPEAKERMODE_PROLOGIC = 7
};

typedef int FMOD_DSP_RESAMPLER;
enum
{
    FMOD_DSP_RESAMPLER_NOINTERP = 0,
    FMOD_DSP_RESAMPLER_LINEAR = 1,
    FMOD_DSP_RESAMPLER_CUBIC = 2,
    FMOD_DSP_RESAMPLER_SPLINE = 3 // 4-point Hermite
};

typedef int FMOD_DELAYTYPE;
enum
{
    FMOD_DELAYTYPE_DSPCLOCK_START = 1,
    FMOD_DELAYTYPE_DSPCLOCK_END = 2,
    FMOD_DELAYTYPE_DSPCLOCK_PAUSE = 3
};

typedef unsigned int FMOD_TIMEUNIT;
enum : unsigned int
{
    FMOD_TIMEUNIT_MS = 0x1,
    FMOD_TIMEUNIT_PCM = 0x2,
    FMOD_TIMEUNIT_PCMBYTES = 0x4
};

typedef int FMOD_CHANNELINDEX;
enum
{
    FMOD_CHANNEL_FREE = -1,
    FMOD_CHANNEL_REUSE = -2
};

typedef int FMOD_CHANNEL_CALLBACKTYPE;
enum
{
    FMOD_CHANNEL_CALLBACKTYPE_END = 0,
    FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE = 1
};

typedef int FMOD_SYSTEM_CALLBACKTYPE;
enum
{
    FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED = 0,
    FMOD_SYSTEM_CALLBACKTYPE_THREADCREATED = 7 // raised around sound creation
};

typedef int FMOD_OPENSTATE;
enum
{
    FMOD_OPENSTATE_READY = 0,
    FMOD_OPENSTATE_LOADING = 1,
    FMOD_OPENSTATE_ERROR = 2
};

typedef int FMOD_DSP_FFT_WINDOW;
enum
{
    FMOD_DSP_FFT_WINDOW_RECT = 0,
    FMOD_DSP_FFT_WINDOW_TRIANGLE = 1,
    FMOD_DSP_FFT_WINDOW_HAMMING = 2,
    FMOD_DSP_FFT_WINDOW_HANNING = 3,
    FMOD_DSP_FFT_WINDOW_BLACKMAN = 4,
    FMOD_DSP_FFT_WINDOW_BLACKMANHARRIS = 5
};

typedef unsigned int FMOD_MEMORY_TYPE;
enum : unsigned int
{
    FMOD_MEMORY_NORMAL = 0x0,
    FMOD_MEMORY_STREAM_FILE = 0x1,
    FMOD_MEMORY_STREAM_DECODE = 0x2,
    FMOD_MEMORY_SAMPLEDATA = 0x4,
    FMOD_MEMORY_DSP_OUTPUTBUFFER = 0x8
};

typedef unsigned int FMOD_INITFLAGS;
typedef unsigned int FMOD_CAPS;
typedef unsigned int FMOD_DEBUGLEVEL;

// Opaque handles the callbacks receive; each is the matching FMOD:: object.
struct FMOD_SYSTEM;
struct FMOD_SOUND;
struct FMOD_CHANNEL;
struct FMOD_DSP;

namespace FMOD { class System; class Sound; class Channel; class ChannelGroup; class DSP; class DSPConnection; class Reverb; }

struct FMOD_VECTOR
{
    float x, y, z;
};

struct FMOD_GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

typedef void* (*FMOD_MEMORY_ALLOCCALLBACK)(unsigned int size, FMOD_MEMORY_TYPE type, const char* sourceString);
typedef void* (*FMOD_MEMORY_REALLOCCALLBACK)(void* ptr, unsigned int size, FMOD_MEMORY_TYPE type, const char* sourceString);
typedef void (*FMOD_MEMORY_FREECALLBACK)(void* ptr, FMOD_MEMORY_TYPE type, const char* sourceString);

typedef FMOD_RESULT (*FMOD_FILE_OPENCALLBACK)(const char* name, int unicode, unsigned int* fileSize, void** handle, void** userData);
typedef FMOD_RESULT (*FMOD_FILE_CLOSECALLBACK)(void* handle, void* userData);
typedef FMOD_RESULT (*FMOD_FILE_READCALLBACK)(void* handle, void* buffer, unsigned int sizeBytes, unsigned int* bytesRead, void* userData);
typedef FMOD_RESULT (*FMOD_FILE_SEEKCALLBACK)(void* handle, unsigned int position, void* userData);
typedef FMOD_RESULT (*FMOD_FILE_ASYNCREADCALLBACK)(void* info, void* userData);
typedef FMOD_RESULT (*FMOD_FILE_ASYNCCANCELCALLBACK)(void* handle, void* userData);

typedef FMOD_RESULT (*FMOD_SYSTEM_CALLBACK)(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void* data1, void* data2);
typedef FMOD_RESULT (*FMOD_CHANNEL_CALLBACK)(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void* data1, void* data2);
typedef float (*FMOD_3D_ROLLOFFCALLBACK)(FMOD_CHANNEL* channel, float distance);

typedef FMOD_RESULT (*FMOD_SOUND_PCMREADCALLBACK)(FMOD_SOUND* sound, void* data, unsigned int dataLength);
typedef FMOD_RESULT (*FMOD_SOUND_PCMSETPOSCALLBACK)(FMOD_SOUND* sound, int subSound, unsigned int position, FMOD_TIMEUNIT positionType);
typedef FMOD_RESULT (*FMOD_SOUND_NONBLOCKCALLBACK)(FMOD_SOUND* sound, FMOD_RESULT result);

// What createSound reads besides the name or data. cbsize is the caller's
// record size; the layer reads the fields by name, never by that size.
struct FMOD_CREATESOUNDEXINFO
{
    int cbsize;
    unsigned int length;            // bytes of the memory block or of the file region; user sounds: PCM bytes
    unsigned int fileoffset;        // start of the sound inside the file
    int numchannels;                // raw and user sounds
    int defaultfrequency;           // raw and user sounds
    FMOD_SOUND_FORMAT format;       // raw and user sounds
    unsigned int decodebuffersize;  // user streams: frames per read callback
    int initialsubsound;
    int numsubsounds;
    FMOD_SOUND_PCMREADCALLBACK pcmreadcallback;
    FMOD_SOUND_PCMSETPOSCALLBACK pcmsetposcallback;
    FMOD_SOUND_NONBLOCKCALLBACK nonblockcallback;
    void* userdata;                 // the sound's user data from creation on
    FMOD_SOUND_TYPE suggestedsoundtype;
    FMOD_FILE_OPENCALLBACK useropen;
    FMOD_FILE_CLOSECALLBACK userclose;
    FMOD_FILE_READCALLBACK userread;
    FMOD_FILE_SEEKCALLBACK userseek;
    unsigned int initialseekposition;
    FMOD_TIMEUNIT initialseekpostype;
};

struct FMOD_REVERB_PROPERTIES
{
    int Instance;
    int Environment;
    float EnvDiffusion;
    int Room;             // mB
    int RoomHF;           // mB
    int RoomLF;           // mB
    float DecayTime;      // s
    float DecayHFRatio;
    float DecayLFRatio;
    int Reflections;      // mB
    float ReflectionsDelay; // s
    int Reverb;           // mB
    float ReverbDelay;    // s
    float ModulationTime;
    float ModulationDepth;
    float HFReference;    // Hz
    float LFReference;    // Hz
    float Diffusion;      // %
    float Density;        // %
    unsigned int Flags;
};

struct FMOD_REVERB_CHANNELPROPERTIES
{
    int Direct;   // mB
    int Room;     // mB: the channel's send level into the reverb
    unsigned int Flags;
    FMOD::DSP* ConnectionPoint;
};

struct FMOD_MEMORY_USAGE_DETAILS
{
    unsigned int other, string, system, plugins, output, channel, channelgroup, codec, file, sound, secondaryram, soundgroup,
        streambuffer, dspconnection, dsp, dspcodec, profile, recordbuffer, reverb, reverbchannelprops, geometry, syncpoint,
        eventsystem, musicsystem, fev, memoryfsb, eventproject, eventgroupi, soundbankclass, soundbanklist, streaminstance,
        sounddefclass, sounddefdefclass, sounddefpool, reverbdef, eventreverb, userproperty, eventinstance, eventinstance_complex,
        eventinstance_simple, eventinstance_layer, eventinstance_sound, eventenvelope, eventenvelopedef, eventparameter,
        eventcategory, eventenvelopepoint, eventinstancepool;
};

struct FMOD_DSP_STATE
{
    FMOD::DSP* instance;
    void* plugindata;
};

struct FMOD_DSP_PARAMETERDESC
{
    float min;
    float max;
    float defaultval;
    char name[16];
    char label[16];
    const char* description;
};

typedef FMOD_RESULT (*FMOD_DSP_CREATECALLBACK)(FMOD_DSP_STATE* dspState);
typedef FMOD_RESULT (*FMOD_DSP_RELEASECALLBACK)(FMOD_DSP_STATE* dspState);
typedef FMOD_RESULT (*FMOD_DSP_RESETCALLBACK)(FMOD_DSP_STATE* dspState);
typedef FMOD_RESULT (*FMOD_DSP_READCALLBACK)(FMOD_DSP_STATE* dspState, float* inBuffer, float* outBuffer, unsigned int length,
                                              int inChannels, int outChannels);
typedef FMOD_RESULT (*FMOD_DSP_SETPOSITIONCALLBACK)(FMOD_DSP_STATE* dspState, unsigned int position);
typedef FMOD_RESULT (*FMOD_DSP_SETPARAMCALLBACK)(FMOD_DSP_STATE* dspState, int index, float value);
typedef FMOD_RESULT (*FMOD_DSP_GETPARAMCALLBACK)(FMOD_DSP_STATE* dspState, int index, float* value, char* valueString);

// A unit written by the engine. Before read is called the output block
// already holds the input, so a read that writes nothing passes it through.
struct FMOD_DSP_DESCRIPTION
{
    char name[32];
    unsigned int version;
    int channels;
    FMOD_DSP_CREATECALLBACK create;
    FMOD_DSP_RELEASECALLBACK release;
    FMOD_DSP_RESETCALLBACK reset;
    FMOD_DSP_READCALLBACK read;
    FMOD_DSP_SETPOSITIONCALLBACK setposition;
    int numparameters;
    FMOD_DSP_PARAMETERDESC* paramdesc;
    FMOD_DSP_SETPARAMCALLBACK setparameter;
    FMOD_DSP_GETPARAMCALLBACK getparameter;
    void* userdata;
};

// Every block the layer allocates itself (objects, their containers, buffers)
// comes from userAlloc with its memory type (FMOD_MEMORY_NORMAL for objects)
// and goes back to the userFree it was made with, even when other callbacks
// (or none) are installed by then; without callbacks, the system heap. Call it
// while no system exists. No pool (poolMemory null, poolLength 0); the layer
// never resizes a block, so userRealloc is not called. The codec libraries
// behind it allocate on their own: none of them takes allocation hooks.
// System::getMemoryInfo reports the bytes of all the layer's live blocks.
FMOD_RESULT FMOD_Memory_Initialize(void* poolMemory, int poolLength, FMOD_MEMORY_ALLOCCALLBACK userAlloc,
                                   FMOD_MEMORY_REALLOCCALLBACK userRealloc, FMOD_MEMORY_FREECALLBACK userFree,
                                   FMOD_MEMORY_TYPE memTypeFlags);
FMOD_RESULT FMOD_System_Create(FMOD::System** system);
FMOD_RESULT FMOD_Debug_SetLevel(FMOD_DEBUGLEVEL level);
// Our own texts for the codes 0..95 ("No errors." for FMOD_OK; each failure
// text ends in one blank), "Unknown error." for any other code.
const char* FMOD_ErrorString(FMOD_RESULT result);

namespace FMOD
{
    inline FMOD_RESULT System_Create(System** system) { return FMOD_System_Create(system); }
    inline FMOD_RESULT Memory_Initialize(void* pool, int length, FMOD_MEMORY_ALLOCCALLBACK a, FMOD_MEMORY_REALLOCCALLBACK r,
                                         FMOD_MEMORY_FREECALLBACK f, FMOD_MEMORY_TYPE types)
    {
        return FMOD_Memory_Initialize(pool, length, a, r, f, types);
    }

    // Objects are made by the system and released through it or their own
    // release(); none can be constructed or copied by the caller.
    class System
    {
    public:
        FMOD_RESULT release();
        // Set-up (before init).
        FMOD_RESULT setOutput(FMOD_OUTPUTTYPE output);
        FMOD_RESULT getOutput(FMOD_OUTPUTTYPE* output);
        FMOD_RESULT getNumDrivers(int* numDrivers);
        FMOD_RESULT getDriverInfo(int id, char* name, int nameLength, FMOD_GUID* guid);
        FMOD_RESULT getDriverCaps(int id, FMOD_CAPS* caps, int* controlPanelOutputRate, FMOD_SPEAKERMODE* speakerMode);
        FMOD_RESULT setDriver(int driver);
        FMOD_RESULT getDriver(int* driver);
        FMOD_RESULT setSoftwareChannels(int numSoftwareChannels);
        FMOD_RESULT getSoftwareChannels(int* numSoftwareChannels);
        FMOD_RESULT setSoftwareFormat(int sampleRate, FMOD_SOUND_FORMAT format, int numOutputChannels, int maxInputChannels,
                                      FMOD_DSP_RESAMPLER resampleMethod);
        // numOutputChannels: the speakers the output mixes to (set at init).
        FMOD_RESULT getSoftwareFormat(int* sampleRate, FMOD_SOUND_FORMAT* format, int* numOutputChannels, int* maxInputChannels,
                                      FMOD_DSP_RESAMPLER* resampleMethod, int* bits);
        FMOD_RESULT setDSPBufferSize(unsigned int bufferLength, int numBuffers);
        FMOD_RESULT getDSPBufferSize(unsigned int* bufferLength, int* numBuffers);
        FMOD_RESULT setFileSystem(FMOD_FILE_OPENCALLBACK userOpen, FMOD_FILE_CLOSECALLBACK userClose, FMOD_FILE_READCALLBACK userRead,
                                  FMOD_FILE_SEEKCALLBACK userSeek, FMOD_FILE_ASYNCREADCALLBACK userAsyncRead,
                                  FMOD_FILE_ASYNCCANCELCALLBACK userAsyncCancel, int blockAlign);
        FMOD_RESULT setSpeakerMode(FMOD_SPEAKERMODE speakerMode);
        FMOD_RESULT getSpeakerMode(FMOD_SPEAKERMODE* speakerMode);
        FMOD_RESULT setCallback(FMOD_SYSTEM_CALLBACK callback);
        FMOD_RESULT setStreamBufferSize(unsigned int fileBufferSize, FMOD_TIMEUNIT fileBufferSizeType);
        FMOD_RESULT getVersion(unsigned int* version);

        FMOD_RESULT init(int maxChannels, FMOD_INITFLAGS flags, void* extraDriverData);
        FMOD_RESULT close();
        FMOD_RESULT update();

        FMOD_RESULT set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale);
        FMOD_RESULT set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback);
        FMOD_RESULT set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel, const FMOD_VECTOR* forward,
                                            const FMOD_VECTOR* up);
        FMOD_RESULT get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward, FMOD_VECTOR* up);

        // nameOrData: a path (read through setFileSystem's callbacks), a
        // memory block (FMOD_OPENMEMORY / FMOD_OPENMEMORY_POINT, exinfo->length
        // bytes), or, with FMOD_OPENUSER, an opaque caller handle that is never
        // read (the sound is made from exinfo's format and PCM callbacks).
        FMOD_RESULT createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound);
        FMOD_RESULT createStream(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound);
        FMOD_RESULT createChannelGroup(const char* name, ChannelGroup** channelGroup);
        FMOD_RESULT createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp);
        // The six built-in types; any other is FMOD_ERR_UNSUPPORTED.
        FMOD_RESULT createDSPByType(FMOD_DSP_TYPE type, DSP** dsp);
        FMOD_RESULT createReverb(Reverb** reverb);
        FMOD_RESULT playSound(FMOD_CHANNELINDEX channelId, Sound* sound, bool paused, Channel** channel);
        FMOD_RESULT playDSP(FMOD_CHANNELINDEX channelId, DSP* dsp, bool paused, Channel** channel);
        FMOD_RESULT getMasterChannelGroup(ChannelGroup** channelGroup);
        FMOD_RESULT getChannelsPlaying(int* channels);
        // The mixer's clock in frames, as two 32-bit halves.
        FMOD_RESULT getDSPClock(unsigned int* hi, unsigned int* lo);
        FMOD_RESULT getCPUUsage(float* dsp, float* stream, float* geometry, float* update, float* total);
        FMOD_RESULT getMemoryInfo(unsigned int memoryBits, unsigned int eventMemoryBits, unsigned int* memoryUsed,
                                  FMOD_MEMORY_USAGE_DETAILS* details);
        FMOD_RESULT setUserData(void* userData);
        FMOD_RESULT getUserData(void** userData);

    protected:
        System() = default;
        ~System() = default;
        System(const System&) = delete;
        System& operator=(const System&) = delete;
    };

    class Sound
    {
    public:
        FMOD_RESULT release();
        FMOD_RESULT getOpenState(FMOD_OPENSTATE* openState, unsigned int* percentBuffered, bool* starving, bool* diskBusy);
        FMOD_RESULT getNumSubSounds(int* numSubSounds);
        FMOD_RESULT getSubSound(int index, Sound** subSound);
        FMOD_RESULT setUserData(void* userData);
        FMOD_RESULT getUserData(void** userData);
        FMOD_RESULT setLoopPoints(unsigned int loopStart, FMOD_TIMEUNIT startType, unsigned int loopEnd, FMOD_TIMEUNIT endType);
        FMOD_RESULT getLoopPoints(unsigned int* loopStart, FMOD_TIMEUNIT startType, unsigned int* loopEnd, FMOD_TIMEUNIT endType);
        FMOD_RESULT setMode(FMOD_MODE mode);
        FMOD_RESULT getMode(FMOD_MODE* mode);
        FMOD_RESULT getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits);
        FMOD_RESULT getLength(unsigned int* length, FMOD_TIMEUNIT lengthType);
        FMOD_RESULT getDefaults(float* frequency, float* volume, float* pan, int* priority);
        FMOD_RESULT setDefaults(float frequency, float volume, float pan, int priority);
        // Two-part: when the range passes the end, the rest comes from the start.
        FMOD_RESULT lock(unsigned int offset, unsigned int length, void** ptr1, void** ptr2, unsigned int* len1, unsigned int* len2);
        FMOD_RESULT unlock(void* ptr1, void* ptr2, unsigned int len1, unsigned int len2);
        FMOD_RESULT getMusicNumChannels(int* numChannels);
        FMOD_RESULT getMemoryInfo(unsigned int memoryBits, unsigned int eventMemoryBits, unsigned int* memoryUsed,
                                  FMOD_MEMORY_USAGE_DETAILS* details);
        FMOD_RESULT getSystemObject(System** system);

    protected:
        Sound() = default;
        ~Sound() = default;
        Sound(const Sound&) = delete;
        Sound& operator=(const Sound&) = delete;
    };

    // A channel stays valid while it plays; once stopped or ended its calls
    // return FMOD_ERR_INVALID_HANDLE until playSound hands it out again.
    class Channel
    {
    public:
        FMOD_RESULT stop();
        FMOD_RESULT setPaused(bool paused);
        FMOD_RESULT getPaused(bool* paused);
        FMOD_RESULT setVolume(float volume);
        FMOD_RESULT getVolume(float* volume);
        FMOD_RESULT setFrequency(float frequency);
        FMOD_RESULT getFrequency(float* frequency);
        FMOD_RESULT setPan(float pan);
        FMOD_RESULT getPan(float* pan);
        FMOD_RESULT setMute(bool mute);
        FMOD_RESULT getMute(bool* mute);
        FMOD_RESULT setPriority(int priority);
        FMOD_RESULT getPriority(int* priority);
        FMOD_RESULT setMode(FMOD_MODE mode);
        FMOD_RESULT getMode(FMOD_MODE* mode);
        FMOD_RESULT setPosition(unsigned int position, FMOD_TIMEUNIT positionType);
        FMOD_RESULT getPosition(unsigned int* position, FMOD_TIMEUNIT positionType);
        // Frames of the DSP clock: the channel starts at START, stops at END
        // and pauses at PAUSE, each on that exact frame (0 = none).
        FMOD_RESULT setDelay(FMOD_DELAYTYPE delayType, unsigned int delayHi, unsigned int delayLo);
        FMOD_RESULT getDelay(FMOD_DELAYTYPE delayType, unsigned int* delayHi, unsigned int* delayLo);
        FMOD_RESULT isPlaying(bool* isPlaying);
        FMOD_RESULT isVirtual(bool* isVirtual);
        FMOD_RESULT getAudibility(float* audibility);
        FMOD_RESULT getCurrentSound(Sound** sound);
        FMOD_RESULT setChannelGroup(ChannelGroup* channelGroup);
        FMOD_RESULT getChannelGroup(ChannelGroup** channelGroup);
        FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
        FMOD_RESULT setUserData(void* userData);
        FMOD_RESULT getUserData(void** userData);
        FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties);
        FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties);
        FMOD_RESULT set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel);
        FMOD_RESULT get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel);
        FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance);
        FMOD_RESULT get3DMinMaxDistance(float* minDistance, float* maxDistance);
        FMOD_RESULT set3DConeOrientation(FMOD_VECTOR* orientation);
        FMOD_RESULT get3DConeOrientation(FMOD_VECTOR* orientation);
        FMOD_RESULT set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume);
        FMOD_RESULT set3DDopplerLevel(float level);
        FMOD_RESULT set3DPanLevel(float level);
        FMOD_RESULT get3DPanLevel(float* level);
        FMOD_RESULT set3DSpread(float angle);
        FMOD_RESULT getSystemObject(System** system);

    protected:
        Channel() = default;
        ~Channel() = default;
        Channel(const Channel&) = delete;
        Channel& operator=(const Channel&) = delete;
    };

    class ChannelGroup
    {
    public:
        FMOD_RESULT release();
        FMOD_RESULT setVolume(float volume);
        FMOD_RESULT getVolume(float* volume);
        FMOD_RESULT setPitch(float pitch);
        FMOD_RESULT getPitch(float* pitch);
        FMOD_RESULT setMute(bool mute);
        FMOD_RESULT getMute(bool* mute);
        FMOD_RESULT setPaused(bool paused);
        FMOD_RESULT getPaused(bool* paused);
        FMOD_RESULT setAudibilityFactor(float factor);
        // Inserts the unit right after the group's head.
        FMOD_RESULT addDSP(DSP* dsp, DSPConnection** connection);
        FMOD_RESULT getDSPHead(DSP** dsp);
        FMOD_RESULT addGroup(ChannelGroup* group);
        FMOD_RESULT getNumGroups(int* numGroups);
        FMOD_RESULT getGroup(int index, ChannelGroup** group);
        FMOD_RESULT getParentGroup(ChannelGroup** group);
        FMOD_RESULT getNumChannels(int* numChannels);
        FMOD_RESULT getChannel(int index, Channel** channel);
        FMOD_RESULT getName(char* name, int nameLength);
        // The last numValues frames of the group's mix, one speaker.
        FMOD_RESULT getWaveData(float* waveArray, int numValues, int channelOffset);
        // Magnitudes of numValues bins (a power of two, 64..8192) of the last mix.
        FMOD_RESULT getSpectrum(float* spectrumArray, int numValues, int channelOffset, FMOD_DSP_FFT_WINDOW windowType);
        FMOD_RESULT getSystemObject(System** system);

    protected:
        ChannelGroup() = default;
        ~ChannelGroup() = default;
        ChannelGroup(const ChannelGroup&) = delete;
        ChannelGroup& operator=(const ChannelGroup&) = delete;
    };

    class DSP
    {
    public:
        FMOD_RESULT release();
        FMOD_RESULT setBypass(bool bypass);
        FMOD_RESULT getBypass(bool* bypass);
        FMOD_RESULT setActive(bool active);
        FMOD_RESULT getActive(bool* active);
        FMOD_RESULT setUserData(void* userData);
        FMOD_RESULT getUserData(void** userData);
        // Takes the unit out of its chain, joining its inputs to its outputs.
        FMOD_RESULT remove();
        FMOD_RESULT disconnectAll(bool inputs, bool outputs);
        FMOD_RESULT addInput(DSP* target, DSPConnection** connection);
        FMOD_RESULT disconnectFrom(DSP* target);
        FMOD_RESULT getNumInputs(int* numInputs);
        FMOD_RESULT getNumOutputs(int* numOutputs);
        FMOD_RESULT getInput(int index, DSP** input, DSPConnection** inputConnection);
        FMOD_RESULT getOutput(int index, DSP** output, DSPConnection** outputConnection);
        FMOD_RESULT getInfo(char* name, unsigned int* version, int* channels, int* configWidth, int* configHeight);
        FMOD_RESULT getType(FMOD_DSP_TYPE* type);
        FMOD_RESULT getNumParameters(int* numParams);
        FMOD_RESULT setParameter(int index, float value);
        FMOD_RESULT getParameter(int index, float* value, char* valueString, int valueStringLength);
        FMOD_RESULT reset();
        FMOD_RESULT getSystemObject(System** system);

    protected:
        DSP() = default;
        ~DSP() = default;
        DSP(const DSP&) = delete;
        DSP& operator=(const DSP&) = delete;
    };

    class DSPConnection
    {
    public:
        FMOD_RESULT setMix(float volume);
        FMOD_RESULT getMix(float* volume);
        FMOD_RESULT getInput(DSP** input);
        FMOD_RESULT getOutput(DSP** output);

    protected:
        DSPConnection() = default;
        ~DSPConnection() = default;
        DSPConnection(const DSPConnection&) = delete;
        DSPConnection& operator=(const DSPConnection&) = delete;
    };

    // A reverb zone: its properties blend into the system's SFX reverb by
    // the listener's distance (full inside min, none beyond max).
    class Reverb
    {
    public:
        FMOD_RESULT release();
        FMOD_RESULT setActive(bool active);
        FMOD_RESULT getActive(bool* active);
        FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, float minDistance, float maxDistance);
        FMOD_RESULT get3DAttributes(FMOD_VECTOR* position, float* minDistance, float* maxDistance);
        FMOD_RESULT setProperties(const FMOD_REVERB_PROPERTIES* properties);
        FMOD_RESULT getProperties(FMOD_REVERB_PROPERTIES* properties);

    protected:
        Reverb() = default;
        ~Reverb() = default;
        Reverb(const Reverb&) = delete;
        Reverb& operator=(const Reverb&) = delete;
    };
}
