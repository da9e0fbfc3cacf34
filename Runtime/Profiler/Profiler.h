#pragma once
// Static named profiler markers. Without a running profiler the calls have no
// effect; the profiler itself hooks in behind them.
#include <cstdint>

// Marker groups the profiler can show apart.
enum { kLoadingProfilerGroup = 10 };

struct ProfilerInformation
{
    const char* name;
    uint16_t group;
    uint16_t flags;

    constexpr ProfilerInformation(const char* n, uint16_t g = 0, uint16_t f = 0) : name(n), group(g), flags(f) {}
};

// The marker record for a name known only at run time, one per name and
// group, made on the first request and kept for the process (so the pointer
// stays valid); later requests find it without allocating. Any thread.
const ProfilerInformation* profiler_get_info_for_name(const char* name, uint16_t group);

void profiler_begin_object(const ProfilerInformation* marker, const void* object);
void profiler_begin_instance_id(const ProfilerInformation* marker, int32_t instanceID);
void profiler_end();

// Opens a sample for the scope.
class ProfilerAutoObject
{
public:
    ProfilerAutoObject(const ProfilerInformation& marker, const void* object) { profiler_begin_object(&marker, object); }
    ~ProfilerAutoObject() { profiler_end(); }
};
#define KORVI_PROFILER_CONCAT2(a, b) a##b
#define KORVI_PROFILER_CONCAT(a, b) KORVI_PROFILER_CONCAT2(a, b)
#define PROFILER_AUTO(marker, object) ProfilerAutoObject KORVI_PROFILER_CONCAT(profilerAuto_, __LINE__)(marker, object)

// Time differences are already nanoseconds on this platform.
inline uint64_t TimeToNanoseconds(uint64_t ticks) { return ticks; }
