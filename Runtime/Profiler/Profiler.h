#pragma once
// Static named profiler markers and the calls that bracket measured work.
//
// Every call here is safe on any thread at any time, before the profiler
// exists and after it is gone. A call reaches the calling thread's recorder
// (KorviProfiler.h) through one thread-local word; a thread that never
// registered, or whose recorder is not active, returns after that word and
// one byte test, so callers never test whether profiling is on. Callers keep
// begin and end nested on one thread; PROFILER_AUTO ends on every path.
#include <cstdint>

// What the tools group samples by. 16 is not used by this player.
enum ProfilerGroup
{
    kGroupRendering = 0,
    kGroupScripts = 1,
    kGroupGUI = 2,
    kGroupPhysics = 3,
    kGroupAnimation = 4,
    kGroupNavigation = 5,
    kGroupAudio = 6,
    kGroupParticles = 7,
    kGroupLighting = 8,
    kGroupNetwork = 9,
    kGroupLoading = 10,
    kGroupOther = 11,
    kGroupGarbageCollection = 12,
    kGroupFrameWait = 13,
    kGroupProfilerOverhead = 14,
    kGroupPlayerLoop = 15,
    kGroupVR = 17
};
// The name the loading code has always used for its group.
enum { kLoadingProfilerGroup = kGroupLoading };

// What a frame records (bits); the requested mode starts as kModePlaying.
enum ProfilerMode
{
    kModeEnabled = 1,
    kModePlaying = 2,
    kModeDeepScripts = 4,
    kModeNotPlaying = 8,
    kModeGPU = 16
};

// A marker: static storage, its address is its identity for the life of the
// process, the name is never copied. flags: 0 for static markers, 1 for the
// markers of managed methods, the stored value for markers read back from a
// stream. A warning marker's samples are also listed as the frame's warnings.
struct ProfilerInformation
{
    enum { kFlagsStatic = 0, kFlagsScriptMethod = 1 };

    const char* name;
    uint16_t group;
    uint8_t flags;
    bool isWarning;

    constexpr ProfilerInformation(const char* markerName, uint16_t markerGroup = kGroupRendering, bool warning = false)
        : name(markerName), group(markerGroup), flags(kFlagsStatic), isWarning(warning) {}
};

// An engine Object the sample concerns, or null; only its instance ID is kept.
typedef const void* ProfilerID;
// The object model tells the profiler how to read an Object's instance ID
// (the profiler stands below it).
typedef int32_t (*ProfilerInstanceIDOf)(ProfilerID object);
void profiler_set_instance_id_reader(ProfilerInstanceIDOf reader);

// What every call tests first: the calling thread's recorder (null on a
// thread the profiler does not know) and whether it records now. One word of
// the default TLS model, hidden so that no lookup goes through the library's
// symbol table; the recorder itself is KorviProfilerPerThread.
struct ProfilerThreadState
{
    bool m_Active = false;
};
extern __thread ProfilerThreadState* t_ProfilerThread __attribute__((visibility("hidden")));

// The recording halves of the calls below, for an active recorder.
void profiler_begin_active(ProfilerThreadState* recorder, const ProfilerInformation* marker, int32_t instanceID);
void profiler_begin_object_active(ProfilerThreadState* recorder, const ProfilerInformation* marker, ProfilerID object);
void profiler_end_active(ProfilerThreadState* recorder);

inline void profiler_begin_object(const ProfilerInformation* marker, ProfilerID object)
{
    ProfilerThreadState* recorder = t_ProfilerThread;
    if (recorder != nullptr && recorder->m_Active)
        profiler_begin_object_active(recorder, marker, object);
}
// instanceID 0: the sample concerns no object.
inline void profiler_begin_instance_id(const ProfilerInformation* marker, int32_t instanceID)
{
    ProfilerThreadState* recorder = t_ProfilerThread;
    if (recorder != nullptr && recorder->m_Active)
        profiler_begin_active(recorder, marker, instanceID);
}
inline void profiler_end()
{
    ProfilerThreadState* recorder = t_ProfilerThread;
    if (recorder != nullptr && recorder->m_Active)
        profiler_end_active(recorder);
}

// The calling thread's marker of that name, made on first use in the given
// group (flags 0, no warning). It lives while the thread stays registered
// and for the two frames after. A thread without a recorder gets the one
// shared "<Unknown dynamic sample>" marker (group 11).
const ProfilerInformation* profiler_get_info_for_name(const char* name, uint16_t group);

// Registers the calling thread with the profiler / unregisters it before it
// ends. Names are not copied: they must outlive the registration.
void profiler_initialize_thread(const char* groupName, const char* threadName);
void profiler_cleanup_thread();
// A registered thread other than the main one records its own frames; these
// do nothing unless the profiler records the main thread's current frame.
void profiler_begin_frame_separate_thread(ProfilerMode mode);
void profiler_end_frame_separate_thread(int frameIndex);
void profiler_set_active_separate_thread(bool active);
// Main-thread work recorded only when the frame's mode shares a bit (nestable).
void profiler_start_mode(ProfilerMode mode);
void profiler_end_mode(ProfilerMode mode);
// Profiling from the next frame on; nothing without a profiler.
void profiler_set_enabled(bool enabled);
// A GPU timestamp for the current main-thread sample (when GPU timing runs).
void gpu_time_sample();
// The profiler's own frame begin and end, straight through.
void profiler_begin_frame();
void profiler_end_frame();

class Object;
// The object a scoped sample concerns: an engine object, whose instance ID
// the sample records, or none (0 or nullptr). Anything else fails to
// compile: the recorder reads the pointer as an engine object.
inline ProfilerID ProfilerSampleObject(const Object* object) { return object; }

// Opens a sample for the scope.
class ProfilerAutoObject
{
public:
    ProfilerAutoObject(const ProfilerInformation& marker, ProfilerID object) { profiler_begin_object(&marker, object); }
    ~ProfilerAutoObject() { profiler_end(); }
    ProfilerAutoObject(const ProfilerAutoObject&) = delete;
    ProfilerAutoObject& operator=(const ProfilerAutoObject&) = delete;
};
#define KORVI_PROFILER_CONCAT2(a, b) a##b
#define KORVI_PROFILER_CONCAT(a, b) KORVI_PROFILER_CONCAT2(a, b)
#define PROFILER_AUTO(marker, object) ProfilerAutoObject KORVI_PROFILER_CONCAT(profilerAuto_, __LINE__)(marker, ProfilerSampleObject(object))

// Time differences are already nanoseconds on this platform.
inline uint64_t TimeToNanoseconds(uint64_t ticks) { return ticks; }
