#pragma once
// The statistics every saved profiler frame carries, and how each block is
// written into the frame's word stream (ProfilerFrameData.h). Byte counts
// are kept in 64 bits (a large host, or a sanitizer's reservations, exceed
// 4 GiB) and become saturated 32-bit KB words only when written.
// Blocks other modules fill are kept as the words they write; a module that
// is absent leaves its block zero.
#include <cstdint>
#include <vector>
#include "Runtime/Profiler/AudioStats.h"
#include "Runtime/Profiler/Physics2DStats.h"
#include "Runtime/Profiler/PhysicsStats.h"

typedef std::vector<int32_t> ProfilerWords;

// Appends / reads a run of words. Read answers false when the run is not there.
void WriteIntArray(ProfilerWords& words, const int32_t* data, size_t count);
// Bytes, NUL, zero padding to a whole word: n / 4 + 1 words, no length.
void WriteString(ProfilerWords& words, const char* text);

// A bounds-checked reader of a word stream; every read past the end fails
// and leaves the cursor failed.
class ProfilerWordReader
{
public:
    // swapStrings: the words were byte-swapped, and strings are swapped back
    // in place as they are read (their characters keep the stream's order).
    ProfilerWordReader(int32_t* words, size_t count, bool swapStrings = false) : m_Words(words), m_Count(count), m_SwapStrings(swapStrings) {}
    bool Read(int32_t& out);
    bool ReadUnsigned(uint32_t& out);
    // A count that must leave at least count × wordsPerItem words unread.
    bool ReadCount(uint32_t& out, uint64_t wordsPerItem);
    bool ReadString(const char*& text);
    bool Skip(size_t count);
    int32_t* Here() const { return m_Words + m_Position; }
    bool SwapsStrings() const { return m_SwapStrings; }
    size_t Remaining() const { return m_Failed ? 0 : m_Count - m_Position; }
    bool Failed() const { return m_Failed; }
    void Fail() { m_Failed = true; }

private:
    int32_t* m_Words;
    size_t m_Count;
    bool m_SwapStrings;
    size_t m_Position = 0;
    bool m_Failed = false;
};
bool ReadIntArray(ProfilerWordReader& reader, int32_t* data, size_t count);

struct MemoryStats
{
    enum { kByteCounts = 13, kObjectWords = 14, kCounterBlockWords = 16 };
    // total, engine, managed heap, graphics driver, audio, profiler: used, then
    // reserved; then virtual memory in use.
    uint64_t totalUsed = 0, engineUsed = 0, managedUsed = 0, gfxUsed = 0, audioUsed = 0, profilerUsed = 0;
    uint64_t totalReserved = 0, engineReserved = 0, managedReserved = 0, gfxReserved = 0, audioReserved = 0, profilerReserved = 0;
    uint64_t virtualMemoryUsed = 0;
    int32_t textureCount = 0; uint64_t textureBytes = 0;
    int32_t meshCount = 0; uint64_t meshBytes = 0;
    int32_t materialCount = 0; uint64_t materialBytes = 0;
    int32_t animationClipCount = 0; uint64_t animationClipBytes = 0;
    int32_t audioClipCount = 0; uint64_t audioClipBytes = 0;
    int32_t assetCount = 0, sceneObjectCount = 0, gameObjectCount = 0, totalObjectCount = 0;
    // Counted per frame; not part of the stream.
    int32_t gcAllocationCount = 0;
    int64_t gcAllocatedBytes = 0;
    int32_t counterBlock[kCounterBlockWords] = {};
    std::vector<int32_t> classCounts;

    void Serialize(ProfilerWords& words) const;
    bool Deserialize(ProfilerWordReader& reader);
};

struct DrawStats
{
    enum { kWords = 52 };
    int32_t words[kWords] = {};
};

struct DebugStats
{
    enum { kHeldWords = 11, kWrittenWords = 3 };
    // Word 1: bytes of every registered thread's marker memory.
    int32_t words[kHeldWords] = {};
    void Serialize(ProfilerWords& out) const;
};

// The transport's blocks are zero words of their sizes until scripts start
// the transport. The 2D physics block is padded to its size.
struct AllProfilerStats
{
    enum
    {
        kPhysicsWords = 13,
        kPhysics2DWords = 28,
        kNetworkOperationWords = 19,
        kNetworkMessageWords = 20,
        kAudioWords = 43,
        kReservedWords = 15
    };
    MemoryStats memoryStats;
    DrawStats drawStats;
    PhysicsStats physicsStats;
    Physics2DStats physics2DStats;
    int32_t networkOperationStats[kNetworkOperationWords] = {};
    int32_t networkMessageStats[kNetworkMessageWords] = {};
    DebugStats debugStats;
    AudioStats audioStats;

    void Serialize(ProfilerWords& words) const;
    bool Deserialize(ProfilerWordReader& reader);
};

// Saturated KB of a byte count, the unit of the stream.
int32_t BytesToKBWord(uint64_t bytes);
