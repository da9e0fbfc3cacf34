#include "Runtime/Profiler/Profiler.h"
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include "Runtime/Threads/Mutex.h"

namespace
{
    // Keyed by group and name; the transparent comparison finds a name
    // given as characters without making a string of it.
    struct NamedMarkerLess
    {
        using is_transparent = void;
        template<class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            if (a.first != b.first)
                return a.first < b.first;
            return std::string_view(a.second) < std::string_view(b.second);
        }
    };
    // A marker's name is its key's string, which the map never moves.
    typedef std::map<std::pair<uint16_t, std::string>, ProfilerInformation, NamedMarkerLess> NamedMarkers;

    Mutex& NamedMarkersMutex()
    {
        static Mutex mutex;
        return mutex;
    }
    // Never destroyed: markers may be asked for while other statics end.
    NamedMarkers& GetNamedMarkers()
    {
        static NamedMarkers* markers = new NamedMarkers();
        return *markers;
    }
}

const ProfilerInformation* profiler_get_info_for_name(const char* name, uint16_t group)
{
    if (name == nullptr)
        name = "";
    Mutex::AutoLock lock(NamedMarkersMutex());
    NamedMarkers& markers = GetNamedMarkers();
    NamedMarkers::iterator found = markers.find(std::pair<uint16_t, const char*>(group, name));
    if (found == markers.end())
    {
        found = markers.emplace(std::make_pair(group, std::string(name)), ProfilerInformation("", group)).first;
        found->second.name = found->first.second.c_str();
    }
    return &found->second;
}

// No profiler runs in this player yet: samples are accepted and dropped.
void profiler_begin_object(const ProfilerInformation*, const void*) {}
void profiler_begin_instance_id(const ProfilerInformation*, int32_t) {}
void profiler_end() {}
