#pragma once
// The audio part of a saved profiler frame: a record for every kit channel
// group and channel in the tree under the master group, and the table of
// the names they refer to. The per-source groups and the manager's four
// routing groups are left out: what is under them is attached to their
// parent. IDs are numbered per capture (the low four bits say group 1 or
// channel 2), as addresses do not fit the 32-bit field on 64-bit; a 32-bit
// build keeps the address form. Main thread.
#include <unordered_map>
#include "External/FMOD/fmod.hpp"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Profiler/AudioStats.h"
#include "Runtime/Utilities/dynamic_array.h"

class AudioProfiler
{
public:
    struct CaptureChannelGroupContext
    {
        AudioProfilerInfoArray* infos;
        dynamic_array<char>* names;
        FMOD_VECTOR listenerPosition;
        std::unordered_map<const void*, int> ids;
        int nextId;
    };

    static void CaptureFrame(AudioProfilerInfoArray& infos, dynamic_array<char>& names);
    static int CaptureChannelGroup(FMOD::ChannelGroup* group, CaptureChannelGroupContext& context, int parentID);
};
