// Bytes handed to the profiler frame reader, as a saved binary log or a tool
// would give them, in the writer's byte order and swapped. The reader must
// never read past the bytes; a stream it accepts must write back to a stream
// it accepts again, with the same thread and sample counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/Profiler/KorviProfiler.h"

namespace
{
    void Check(const uint8_t* data, size_t size)
    {
        ProfilerFrameData frame(1, 0);
        if (!KorviProfiler::DeserializeFrameData(frame, data, size))
            return;
        ProfilerWords words;
        KorviProfiler::SerializeFrameData(frame, words);
        ProfilerFrameData again(0, 0);
        if (!KorviProfiler::DeserializeFrameData(again, words.data(), words.size() * 4))
            abort();
        if (again.threads.size() != frame.threads.size())
            abort();
        for (size_t i = 0; i < frame.threads.size(); ++i)
            if (again.threads[i].samples.size() != frame.threads[i].samples.size())
                abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Check(data, size);
    // The other byte order: every word swapped.
    std::vector<uint8_t> swapped(data, data + size);
    for (size_t i = 0; i + 4 <= size; i += 4)
        std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
    Check(swapped.data(), swapped.size());
    return 0;
}
