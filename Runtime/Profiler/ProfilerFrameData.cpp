/*
 * Stores a profiled frame as flat per-thread lists and converts it to and from a stream of 32-bit
 * words. Samples form a tree written in pre-order, where child counts alone give the shape, so
 * walking it means skipping subtrees. Serialize and Deserialize must handle the same fields in the
 * same order; the KorviProfiler functions at the end add and check the header and trailer around
 * them. GPU timer queries held by a frame go back to a shared list when it is cleared, destroyed
 * or overwritten by a read.
 */
#include "Runtime/Profiler/ProfilerFrameData.h"
#include <cstring>
#include "Runtime/Profiler/KorviProfiler.h"

namespace
{
    // Markers whose encoding (presence word, name, packed word) fits this
    // many words are copied from their first encoding.
    enum { kEncodedMarkerWords = 32 };
}

// Returns the index just after the subtree at index. pending counts samples still owed: each one
// visited pays for itself and adds its children. With child counts 2, 1, 0, 0 from index 0 it goes
// 1, 2, 2, 1, 0 and the result is 4. Child counts may come from a stream, so the sum is 64 bits
// wide and count stops the walk when they promise too much. index must not be negative.
int SkipProfilerSampleSubtree(const ProfilerSample* samples, int count, int index)
{
    // Pre-order: a sample is followed by its children's subtrees.
    int64_t pending = 1;
    while (pending > 0 && index < count)
    {
        pending += static_cast<int64_t>(samples[index].nbChildren) - 1;
        ++index;
    }
    return index;
}

std::vector<GfxTimerQuery*>& ProfilerFrameData::UnusedQueries()
{
    // Never destroyed: frames may give queries back while statics end.
    static std::vector<GfxTimerQuery*>* queries = new std::vector<GfxTimerQuery*>();
    return *queries;
}

// Puts the query on the shared list and leaves the caller's pointer as it was. The caller must
// drop or null that pointer, or the same query would be listed twice.
void ProfilerFrameData::ReleaseTimerQuery(GfxTimerQuery* query)
{
    if (query != nullptr)
        UnusedQueries().push_back(query);
}

// Appends the direct children only, without clearing out. The first child follows its parent, and
// each next one starts where the previous subtree ends: child counts 2, 1, 0, 0 give 1 and 3 for
// index 0. An index out of range adds nothing.
void ProfilerFrameData::ThreadData::ExtractAllChildSamples(int index, std::vector<int>& out) const
{
    const int count = static_cast<int>(samples.size());
    if (index < 0 || index >= count)
        return;
    int child = index + 1;
    for (int i = 0; i < samples[index].nbChildren && child < count; ++i)
    {
        out.push_back(child);
        child = SkipProfilerSampleSubtree(samples.data(), count, child);
    }
}

int ProfilerFrameData::ThreadData::SkipSampleRecurse(int index) const
{
    return SkipProfilerSampleSubtree(samples.data(), static_cast<int>(samples.size()), index);
}

// Queries are given back before gpuTimes is emptied, since that list holds the pointers to them.
// The group and thread names stay, so the slot can be filled again for the same thread.
void ProfilerFrameData::ThreadData::Clear()
{
    for (ProfilerData::GPUTime& gpuTime : gpuTimes)
        ReleaseTimerQuery(gpuTime.timerQuery);
    samples.clear();
    gpuTimes.clear();
    instanceIDs.clear();
    gcAllocations.clear();
    warnings.clear();
}

ProfilerFrameData::ThreadData::~ThreadData()
{
    for (ProfilerData::GPUTime& gpuTime : gpuTimes)
        ReleaseTimerQuery(gpuTime.timerQuery);
}

// A negative thread count becomes zero here; converted to a size it would ask for a huge vector.
ProfilerFrameData::ProfilerFrameData(int threadCount, int index) : frameIndex(index), threads(threadCount > 0 ? threadCount : 0) {}

ProfilerFrameData::~ProfilerFrameData() {}

void ProfilerFrameData::ReleaseAllTimerQueries()
{
    for (ThreadData& thread : threads)
        for (ProfilerData::GPUTime& gpuTime : thread.gpuTimes)
        {
            ReleaseTimerQuery(gpuTime.timerQuery);
            // Nulled because the entries stay in the list, and the destructor would otherwise
            // release the same query again.
            gpuTime.timerQuery = nullptr;
        }
}

// Bit 0 is the warning, bits 8 to 15 the flags and bits 16 to 31 the group: group 1 with flags 1
// and no warning gives 65536 + 256 = 65792. Unsigned arithmetic keeps large groups from
// overflowing. RebuildMarker takes the word apart and must change with it.
int32_t ProfilerFrameData::PackMarkerWord(const ProfilerInformation& info)
{
    return static_cast<int32_t>(static_cast<uint32_t>(info.flags) * 256u + static_cast<uint32_t>(info.group) * 65536u + (info.isWarning ? 1u : 0u));
}

// Writes the name and the packed word only; the caller has already written the presence word that
// Deserialize expects before them.
void ProfilerFrameData::SerializeProfilerInformation(const ProfilerInformation* info, ProfilerWords& words)
{
    WriteString(words, info->name);
    words.push_back(PackMarkerWord(*info));
}

// Appends to words without clearing them. Only the low 32 bits of start times are written, and
// instance IDs and timer queries are left out.
void ProfilerFrameData::Serialize(ProfilerWords& words) const
{
    words.push_back(static_cast<int32_t>(static_cast<uint32_t>(startTimeUS)));
    words.push_back(frameTime);
    words.push_back(gpuTime);
    stats.Serialize(words);
    // Rounds down to whole records, so leftover words at the end of audioChannels are not sent.
    const size_t records = audioChannels.size() / kAudioInfoWords;
    words.push_back(static_cast<int32_t>(records));
    WriteIntArray(words, audioChannels.data(), records * kAudioInfoWords);
    // Only whole words of the name buffer travel.
    words.push_back(static_cast<int32_t>(audioNames.size()));
    const size_t nameWords = audioNames.size() / 4;
    const size_t at = words.size();
    words.resize(at + nameWords);
    // With no name words, at equals the size of the vector, and words[at] would not be a valid
    // element.
    if (nameWords != 0)
        memcpy(&words[at], audioNames.data(), nameWords * 4);
    words.push_back(static_cast<int32_t>(threads.size()));
    for (const ThreadData& thread : threads)
    {
        WriteString(words, thread.groupName.c_str());
        WriteString(words, thread.threadName.c_str());
        words.push_back(static_cast<int32_t>(thread.samples.size()));
        // Three words a sample, written in place: a frame holds up to millions.
        size_t at = words.size();
        words.resize(at + 3 * thread.samples.size());
        // Taken after the resize, which may move the storage; nothing may be appended to words
        // until the loop is done.
        int32_t* out = words.data() + at;
        // The order of the tests below matters: a NaN fails the first comparison and becomes 0,
        // and only then do the limits apply. So 3.9 is written as 3 and 3e9 as INT32_MAX.
        for (const ProfilerSample& sample : thread.samples)
        {
            // Truncated toward zero; durations beyond the int range saturate.
            const float us = sample.timeUS;
            *out++ = !(us > -2147483648.0f) ? (us != us ? 0 : INT32_MIN) : us >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(us);
            *out++ = static_cast<int32_t>(static_cast<uint32_t>(sample.startTimeUS));
            *out++ = sample.nbChildren;
        }
        words.push_back(static_cast<int32_t>(thread.gpuTimes.size()));
        for (const ProfilerData::GPUTime& gpuTime : thread.gpuTimes)
        {
            words.push_back(gpuTime.gpuTimeInMicroSec);
            words.push_back(gpuTime.relatedSampleIndex);
            words.push_back(gpuTime.gpuSection);
        }
        words.push_back(static_cast<int32_t>(thread.gcAllocations.size()));
        for (const ProfilerData::AllocatedGCMemory& allocation : thread.gcAllocations)
        {
            words.push_back(allocation.relatedSampleIndex);
            words.push_back(allocation.allocatedBytes);
        }
        // A frame repeats few markers many times: each marker of the last few
        // is encoded once into a small copy, and the whole run is sized once.
        struct Encoded
        {
            const ProfilerInformation* info;
            size_t count;
            int32_t words[kEncodedMarkerWords];
        };
        enum { kRecentMarkers = 16 };
        Encoded recent[kRecentMarkers];
        int recentCount = 0, recentNext = 0;
        // Finds the marker by address or encodes it into the next slot; null means that the name
        // does not fit. The pointer is good only until a later call reuses the slot, so the loop
        // copies the words out at once.
        auto encoded = [&](const ProfilerInformation* info) -> const Encoded* {
            for (int i = 0; i < recentCount; ++i)
                if (recent[i].info == info)
                    return &recent[i];
            // Counts the terminating zero, so a name of 4 characters takes 2 words. With the
            // presence and packed words added, names of up to 119 characters fit into 32 words.
            const size_t nameWords = strlen(info->name) / 4 + 1;
            if (nameWords + 2 > kEncodedMarkerWords)
                return nullptr;
            Encoded& entry = recent[recentNext];
            // Once all slots are filled, this points at the oldest entry, which is overwritten
            // next; a hit does not make an entry younger.
            recentNext = (recentNext + 1) % kRecentMarkers;
            if (recentCount < kRecentMarkers)
                recentCount++;
            entry.info = info;
            entry.count = nameWords + 2;
            entry.words[0] = 1;
            // Zeroed first, so that the terminator and the padding after the name are defined
            // bytes.
            memset(entry.words + 1, 0, nameWords * sizeof(int32_t));
            memcpy(entry.words + 1, info->name, strlen(info->name));
            entry.words[nameWords + 1] = PackMarkerWord(*info);
            return &entry;
        };
        for (const ProfilerSample& sample : thread.samples)
        {
            if (sample.information == nullptr)
            {
                words.push_back(0);
                continue;
            }
            const Encoded* entry = encoded(sample.information);
            if (entry == nullptr)
            {
                // A name too long for the small copy is written as it is.
                words.push_back(1);
                SerializeProfilerInformation(sample.information, words);
                continue;
            }
            const size_t start = words.size();
            // Reserving twice the need keeps reallocations rare; reserving the exact size could
            // mean one for each marker.
            if (words.capacity() < start + entry->count)
                words.reserve(2 * (start + entry->count));
            words.insert(words.end(), entry->words, entry->words + entry->count);
        }
        words.push_back(static_cast<int32_t>(thread.warnings.size()));
        for (uint32_t warning : thread.warnings)
            words.push_back(static_cast<int32_t>(warning));
    }
}

// Samples point at the marker and the marker at the stored name, so both containers must keep
// their elements in place while they grow. Each call makes a new marker, even for a repeated name,
// so markers read back must be compared by name, not by address. The constructor sets flags to 0,
// hence the assignment afterwards.
const ProfilerInformation* ProfilerFrameData::RebuildMarker(const char* name, int32_t packed)
{
    m_ReadNames.emplace_back(name);
    const uint32_t word = static_cast<uint32_t>(packed);
    m_ReadMarkers.emplace_back(m_ReadNames.back().c_str(), static_cast<uint16_t>(word >> 16), (word & 0xFF) != 0);
    m_ReadMarkers.back().flags = static_cast<uint8_t>((word >> 8) & 0xFF);
    return &m_ReadMarkers.back();
}

// Reads the fields in the order Serialize wrote them. On false the object is left partly filled,
// which is why DeserializeFrameData reads into a temporary one.
bool ProfilerFrameData::Deserialize(ProfilerWordReader& reader)
{
    int32_t start, frameWord, gpuWord;
    if (!reader.Read(start) || !reader.Read(frameWord) || !reader.Read(gpuWord))
        return false;
    startTimeUS = static_cast<uint64_t>(static_cast<int64_t>(start));
    frameTime = frameWord;
    gpuTime = gpuWord;
    if (!stats.Deserialize(reader))
        return false;
    uint32_t records;
    if (!reader.ReadCount(records, kAudioInfoWords))
        return false;
    audioChannels.resize(static_cast<size_t>(records) * kAudioInfoWords);
    if (!ReadIntArray(reader, audioChannels.data(), audioChannels.size()))
        return false;
    uint32_t nameBytes;
    // Checked before the buffer is sized, so a corrupt length cannot ask for far more memory than
    // the stream holds.
    if (!reader.ReadUnsigned(nameBytes) || nameBytes / 4 > reader.Remaining())
        return reader.Fail(), false;
    audioNames.assign(nameBytes, 0);
    // The caller has swapped every word, which reversed the characters in each group of four:
    // "abcd" became "dcba". Swapping again, in the caller's private copy, restores them.
    if (reader.SwapsStrings())
        for (uint32_t i = 0; i < nameBytes / 4; ++i)
            reader.Here()[i] = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(reader.Here()[i])));
    // A length of 10 copies 8 bytes; the last two keep the zeros from assign.
    if (nameBytes >= 4)
        memcpy(audioNames.data(), reader.Here(), (nameBytes / 4) * 4);
    if (!reader.Skip(nameBytes / 4))
        return false;
    // A thread slot is at least its two names and four counts.
    uint32_t threadCount;
    if (!reader.ReadCount(threadCount, 6))
        return false;
    threads.clear();
    threads.resize(threadCount);
    for (ThreadData& thread : threads)
    {
        const char* text;
        if (!reader.ReadString(text))
            return false;
        thread.groupName = text;
        if (!reader.ReadString(text))
            return false;
        thread.threadName = text;
        // Each sample: three words here and at least one marker word below.
        uint32_t sampleCount;
        if (!reader.ReadCount(sampleCount, 4))
            return false;
        thread.samples.resize(sampleCount);
        for (ProfilerSample& sample : thread.samples)
        {
            int32_t duration, startUS, children;
            if (!reader.Read(duration) || !reader.Read(startUS) || !reader.Read(children))
                return false;
            sample.timeUS = static_cast<float>(duration);
            sample.startTimeUS = static_cast<uint64_t>(static_cast<int64_t>(startUS));
            sample.nbChildren = children;
            // Markers come after the GPU and allocation lists, in a second pass over the samples.
            // A presence word of 0 there leaves this null.
            sample.information = nullptr;
        }
        uint32_t gpuCount;
        if (!reader.ReadCount(gpuCount, 3))
            return false;
        thread.gpuTimes.resize(gpuCount);
        for (ProfilerData::GPUTime& gpuTime : thread.gpuTimes)
        {
            // Queries do not travel, and the destructor would hand any other value here to the
            // shared list.
            gpuTime.timerQuery = nullptr;
            if (!reader.Read(gpuTime.gpuTimeInMicroSec) || !reader.Read(gpuTime.relatedSampleIndex) || !reader.Read(gpuTime.gpuSection))
                return false;
        }
        uint32_t allocationCount;
        if (!reader.ReadCount(allocationCount, 2))
            return false;
        thread.gcAllocations.resize(allocationCount);
        for (ProfilerData::AllocatedGCMemory& allocation : thread.gcAllocations)
            if (!reader.Read(allocation.relatedSampleIndex) || !reader.Read(allocation.allocatedBytes))
                return false;
        for (ProfilerSample& sample : thread.samples)
        {
            int32_t present;
            if (!reader.Read(present))
                return false;
            if (present == 0)
                continue;
            const char* name;
            int32_t packed;
            if (!reader.ReadString(name) || !reader.Read(packed))
                return false;
            sample.information = RebuildMarker(name, packed);
        }
        uint32_t warningCount;
        if (!reader.ReadCount(warningCount, 1))
            return false;
        thread.warnings.resize(warningCount);
        for (uint32_t& warning : thread.warnings)
            if (!reader.ReadUnsigned(warning))
                return false;
    }
    return true;
}

void KorviProfiler::SerializeFrameData(const ProfilerFrameData& frame, ProfilerWords& words)
{
    // Four header words, the frame, then the trailer. The two zero words are skipped by the reader
    // without a check.
    words.push_back(ProfilerFrameData::kByteOrderWord);
    words.push_back(static_cast<int32_t>(ProfilerFrameData::kVersion));
    words.push_back(0);
    words.push_back(0);
    frame.Serialize(words);
    words.push_back(static_cast<int32_t>(ProfilerFrameData::kTrailer));
}

// Replaces the contents of frame only if the whole stream is good; on false it is untouched.
// frameIndex is not in the stream and keeps its value. The minimum of 5 words is the header and
// the trailer, and up to three odd bytes at the end are ignored.
bool KorviProfiler::DeserializeFrameData(ProfilerFrameData& frame, const void* data, size_t byteSize)
{
    const size_t count = byteSize / sizeof(int32_t);
    if (data == nullptr || count < 5)
        return false;
    // One copy: aligned, and swappable in place.
    std::vector<int32_t> words(count);
    memcpy(words.data(), data, count * sizeof(int32_t));
    // A writer of the other byte order wrote its 1 as 00 00 00 01.
    const bool swapped = reinterpret_cast<const unsigned char*>(words.data())[0] == 0;
    // Starts at 1 because the first word has served its purpose once the byte order is known.
    if (swapped)
        for (size_t i = 1; i < count; ++i)
            words[i] = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(words[i])));
    if (static_cast<uint32_t>(words[1]) != ProfilerFrameData::kVersion || static_cast<uint32_t>(words[count - 1]) != ProfilerFrameData::kTrailer)
        return false;
    // Leaves out the four header words and the trailer. The frame must use up exactly what is
    // between them, so words left over are a failure too.
    ProfilerWordReader reader(words.data() + 4, count - 5, swapped);
    ProfilerFrameData read(0, frame.frameIndex);
    if (!read.Deserialize(reader) || reader.Remaining() != 0)
        return false;
    // Also nulls the pointers, so the old threads, which are swapped into read and destroyed with
    // it, do not release their queries a second time.
    frame.ReleaseAllTimerQueries();
    frame.stats = read.stats;
    frame.threads.swap(read.threads);
    frame.startTimeUS = read.startTimeUS;
    frame.frameTime = read.frameTime;
    frame.gpuTime = read.gpuTime;
    frame.audioChannels.swap(read.audioChannels);
    frame.audioNames.swap(read.audioNames);
    // Must move together with the threads, whose samples point into these two. The frame's earlier
    // markers end with read, so pointers to them must not be kept across this call.
    frame.m_ReadMarkers.swap(read.m_ReadMarkers);
    frame.m_ReadNames.swap(read.m_ReadNames);
    return true;
}
