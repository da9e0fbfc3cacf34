#include "Runtime/Profiler/Profiler.h"

// No profiler runs in this player yet: samples are accepted and dropped.
void profiler_begin_object(const ProfilerInformation*, const void*) {}
void profiler_begin_instance_id(const ProfilerInformation*, int32_t) {}
void profiler_end() {}
