#pragma once
// The transport module as the profiler reaches it: the two statistics
// blocks of a frame. GetINetwork() is null while scripts have not started
// the transport, and the blocks then stay zero. Main thread only.
#include <cstdint>
#include "Runtime/Interfaces/ModuleInterfaces.h"

struct NetworkOperationStats
{
    int32_t words[19];
};

struct NetworkMessageStats
{
    int32_t words[20];
};

class INetwork
{
public:
    virtual void GetProfilerStats(NetworkOperationStats& stats) = 0;
    virtual void GetProfilerStats(NetworkMessageStats& stats) = 0;

protected:
    ~INetwork() {}
};
