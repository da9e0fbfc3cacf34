/*
 * Turns the profiler's statistics into a flat run of 32-bit words and back. Writers append to a
 * word vector; readers pull from a ProfilerWordReader, whose failure flag is sticky, so after one
 * short or invalid read the later ones fail too. The stream carries no field names or block tags,
 * so each Serialize and its reading counterpart must agree on order and word counts. Reads fill
 * the target as they go, which leaves it partly overwritten when a later block fails.
 */
#include "Runtime/Profiler/ProfilerStats.h"
#include <cstring>

namespace
{
    // A damaged stream must not make the reader allocate more than any class
    // registry of this engine could need.
    const uint32_t kMaxClassCountLength = 1u << 20;

    // Keeps the stream's block size fixed at wordCount whatever the size of T: a shorter struct is
    // followed by zeros, a longer one loses its tail. N is sizeof(T) / 4, so the assertion rejects
    // a struct that isn't a whole number of words.
    template<class T, size_t N>
    void WriteWordsPadded(ProfilerWords& words, const T& block, size_t wordCount)
    {
        static_assert(sizeof(T) == N * sizeof(int32_t), "a block of whole words");
        int32_t data[N];
        memcpy(data, &block, sizeof(T));
        const size_t written = wordCount < N ? wordCount : N;
        WriteIntArray(words, data, written);
        words.insert(words.end(), wordCount - written, 0);
    }

    template<class T, size_t N>
    bool ReadWordsPadded(ProfilerWordReader& reader, T& block, size_t wordCount)
    {
        int32_t data[N];
        const size_t kept = wordCount < N ? wordCount : N;
        if (!ReadIntArray(reader, data, kept) || !reader.Skip(wordCount - kept))
            return false;
        // Resetting first gives default values to fields past the words kept. A failed read
        // returns earlier and leaves the block as it was.
        block = T();
        memcpy(static_cast<void*>(&block), data, kept * sizeof(int32_t));
        return true;
    }

    // Clamps instead of wrapping: 64 TB is 2^36 KB, which is written as INT32_MAX.
    int32_t Saturated(uint64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }
    // Going through uint32_t prevents sign extension, and the product is 64-bit. The remainder
    // below 1 KB is lost on the way out, so 5000 bytes come back as 4096.
    uint64_t FromKB(int32_t word) { return static_cast<uint64_t>(static_cast<uint32_t>(word)) * 1024u; }
}

void WriteIntArray(ProfilerWords& words, const int32_t* data, size_t count)
{
    words.insert(words.end(), data, data + count);
}

void WriteString(ProfilerWords& words, const char* text)
{
    const size_t length = text != nullptr ? strlen(text) : 0;
    // The extra word guarantees a terminating zero: "abc" takes one word, "abcd" two. A null text
    // is written like an empty one, as a single zero word.
    const size_t count = length / 4 + 1;
    const size_t at = words.size();
    words.resize(at + count, 0);
    if (length != 0)
        memcpy(&words[at], text, length);
}

int32_t BytesToKBWord(uint64_t bytes) { return Saturated(bytes >> 10); }

bool ProfilerWordReader::Read(int32_t& out)
{
    if (m_Failed || m_Position >= m_Count)
        return m_Failed = true, false;
    out = m_Words[m_Position++];
    return true;
}

bool ProfilerWordReader::ReadUnsigned(uint32_t& out)
{
    int32_t word;
    if (!Read(word))
        return false;
    out = static_cast<uint32_t>(word);
    return true;
}

// Reads an item count and checks that this many items of wordsPerItem words can still follow, so a
// caller may size a container from it. With 10 words left, 3 items of 4 words are refused.
bool ProfilerWordReader::ReadCount(uint32_t& out, uint64_t wordsPerItem)
{
    int32_t word;
    if (!Read(word))
        return false;
    if (word < 0 || static_cast<uint64_t>(word) * wordsPerItem > m_Count - m_Position)
        return m_Failed = true, false;
    out = static_cast<uint32_t>(word);
    return true;
}

bool ProfilerWordReader::Skip(size_t count)
{
    // Comparing with the remainder, rather than adding to the position, keeps a huge count from
    // wrapping around.
    if (m_Failed || count > m_Count - m_Position)
        return m_Failed = true, false;
    m_Position += count;
    return true;
}

// On success text points into the reader's own words, so it lives only as long as they do.
bool ProfilerWordReader::ReadString(const char*& text)
{
    // The string ends in the first word holding a zero byte.
    const size_t start = m_Position;
    while (!m_Failed && m_Position < m_Count)
    {
        int32_t* word = m_Words + m_Position++;
        // The swap happens in place and must precede the zero test and the use of the text.
        // Reading the same string twice would swap it back.
        if (m_SwapStrings)
            *word = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(*word)));
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(word);
        if (bytes[0] == 0 || bytes[1] == 0 || bytes[2] == 0 || bytes[3] == 0)
        {
            text = reinterpret_cast<const char*>(m_Words + start);
            return true;
        }
    }
    m_Failed = true;
    return false;
}

bool ReadIntArray(ProfilerWordReader& reader, int32_t* data, size_t count)
{
    if (reader.Remaining() < count)
        return reader.Fail(), false;
    if (count != 0)
        memcpy(data, reader.Here(), count * sizeof(int32_t));
    // Besides advancing, Skip returns false if the reader had already failed.
    return reader.Skip(count);
}

void MemoryStats::Serialize(ProfilerWords& words) const
{
    // This order must match the pointer table in Deserialize.
    const uint64_t bytes[kByteCounts] = {totalUsed, engineUsed, managedUsed, gfxUsed, audioUsed, profilerUsed,
                                         totalReserved, engineReserved, managedReserved, gfxReserved, audioReserved, profilerReserved,
                                         virtualMemoryUsed};
    for (uint64_t count : bytes)
        words.push_back(BytesToKBWord(count));
    // Sizes here are saturated bytes, not KB.
    const int32_t objects[kObjectWords] = {textureCount, Saturated(textureBytes), meshCount, Saturated(meshBytes),
                                           materialCount, Saturated(materialBytes), animationClipCount, Saturated(animationClipBytes),
                                           audioClipCount, Saturated(audioClipBytes), assetCount, sceneObjectCount, gameObjectCount,
                                           totalObjectCount};
    WriteIntArray(words, objects, kObjectWords);
    // The class counts are sparse: the full length, then an id and count for each nonzero entry,
    // then -1. {0, 5, 0} becomes 3, 1, 5, -1.
    words.push_back(static_cast<int32_t>(classCounts.size()));
    for (size_t id = 0; id < classCounts.size(); ++id)
        if (classCounts[id] != 0)
        {
            words.push_back(static_cast<int32_t>(id));
            words.push_back(classCounts[id]);
        }
    words.push_back(-1);
    WriteIntArray(words, counterBlock, kCounterBlockWords);
}

bool MemoryStats::Deserialize(ProfilerWordReader& reader)
{
    int32_t kb[kByteCounts];
    int32_t objects[kObjectWords];
    if (!ReadIntArray(reader, kb, kByteCounts) || !ReadIntArray(reader, objects, kObjectWords))
        return false;
    uint64_t* const bytes[kByteCounts] = {&totalUsed, &engineUsed, &managedUsed, &gfxUsed, &audioUsed, &profilerUsed,
                                          &totalReserved, &engineReserved, &managedReserved, &gfxReserved, &audioReserved,
                                          &profilerReserved, &virtualMemoryUsed};
    for (int i = 0; i < kByteCounts; ++i)
        *bytes[i] = FromKB(kb[i]);
    textureCount = objects[0]; textureBytes = static_cast<uint32_t>(objects[1]);
    meshCount = objects[2]; meshBytes = static_cast<uint32_t>(objects[3]);
    materialCount = objects[4]; materialBytes = static_cast<uint32_t>(objects[5]);
    animationClipCount = objects[6]; animationClipBytes = static_cast<uint32_t>(objects[7]);
    audioClipCount = objects[8]; audioClipBytes = static_cast<uint32_t>(objects[9]);
    assetCount = objects[10]; sceneObjectCount = objects[11]; gameObjectCount = objects[12]; totalObjectCount = objects[13];
    uint32_t length;
    // ReadCount wouldn't fit here, since the length may exceed the words that follow when most
    // counts are zero. A negative word turns into a large unsigned value and is refused by the
    // limit.
    if (!reader.ReadUnsigned(length) || length > kMaxClassCountLength)
        return reader.Fail(), false;
    classCounts.assign(length, 0);
    for (;;)
    {
        int32_t id;
        if (!reader.Read(id))
            return false;
        if (id == -1)
            break;
        int32_t count;
        // The id is checked before it is used as an index. Should an id repeat, the last count
        // wins.
        if (id < 0 || static_cast<uint32_t>(id) >= length || !reader.Read(count))
            return reader.Fail(), false;
        classCounts[id] = count;
    }
    return ReadIntArray(reader, counterBlock, kCounterBlockWords);
}

void DebugStats::Serialize(ProfilerWords& out) const
{
    WriteIntArray(out, words, kWrittenWords);
}

// The block order and sizes are the format; changing one shifts everything behind it.
void AllProfilerStats::Serialize(ProfilerWords& words) const
{
    memoryStats.Serialize(words);
    WriteIntArray(words, drawStats.words, DrawStats::kWords);
    WriteWordsPadded<PhysicsStats, sizeof(PhysicsStats) / 4>(words, physicsStats, kPhysicsWords);
    WriteWordsPadded<Physics2DStats, sizeof(Physics2DStats) / 4>(words, physics2DStats, kPhysics2DWords);
    WriteIntArray(words, networkOperationStats, kNetworkOperationWords);
    WriteIntArray(words, networkMessageStats, kNetworkMessageWords);
    debugStats.Serialize(words);
    WriteWordsPadded<AudioStats, sizeof(AudioStats) / 4>(words, audioStats, kAudioWords);
    words.insert(words.end(), 2 * kReservedWords, 0);
}

bool AllProfilerStats::Deserialize(ProfilerWordReader& reader)
{
    // The && chain evaluates left to right, which gives the stream order, and stops at the first
    // failure. The reserved words are skipped without looking at their values.
    return memoryStats.Deserialize(reader)
        && ReadIntArray(reader, drawStats.words, DrawStats::kWords)
        && ReadWordsPadded<PhysicsStats, sizeof(PhysicsStats) / 4>(reader, physicsStats, kPhysicsWords)
        && ReadWordsPadded<Physics2DStats, sizeof(Physics2DStats) / 4>(reader, physics2DStats, kPhysics2DWords)
        && ReadIntArray(reader, networkOperationStats, kNetworkOperationWords)
        && ReadIntArray(reader, networkMessageStats, kNetworkMessageWords)
        && ReadIntArray(reader, debugStats.words, DebugStats::kWrittenWords)
        && ReadWordsPadded<AudioStats, sizeof(AudioStats) / 4>(reader, audioStats, kAudioWords)
        && reader.Skip(2 * kReservedWords);
}
