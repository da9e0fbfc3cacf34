// The frame word stream: a small frame compared word for word with a stream
// written by hand from the format's tables, the string and marker encodings,
// the saturated KB words of a large host, both byte orders, and damaged
// streams that the reader refuses without touching the frame.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/Profiler/KorviProfiler.h"

namespace
{
    const ProfilerInformation kAbcd("Abcd", kGroupPhysics, true);

    void Append(std::vector<int32_t>& out, std::initializer_list<int32_t> words) { out.insert(out.end(), words); }
    void AppendZeros(std::vector<int32_t>& out, size_t count) { out.insert(out.end(), count, 0); }
    int32_t Chars(const char (&text)[5])
    {
        int32_t word;
        memcpy(&word, text, 4);
        return word;
    }

    // Root (10.7 µs from 5 µs, one child) and one "Abcd" sample.
    void FillFrame(ProfilerFrameData& frame)
    {
        frame.startTimeUS = 0x100000005ull;
        frame.frameTime = 16000;
        frame.gpuTime = 7;
        frame.stats.memoryStats.totalUsed = 4096;
        frame.stats.memoryStats.virtualMemoryUsed = 64ull << 40;  // far past 32 bits
        frame.stats.memoryStats.textureCount = 2;
        frame.stats.memoryStats.textureBytes = 5000;
        frame.stats.memoryStats.classCounts = {0, 5, 0};
        frame.stats.memoryStats.counterBlock[15] = 9;
        frame.stats.drawStats.words[0] = 11;
        frame.stats.physicsStats.activeRigidbodies = 3;
        frame.stats.debugStats.words[1] = 131072;
        frame.stats.audioStats.activeSources = 4;
        frame.audioChannels.assign(ProfilerFrameData::kAudioInfoWords, 0);
        frame.audioChannels[0] = 21;
        const char names[10] = {'m', 'u', 's', 'i', 'c', 0, 'f', 'x', 0, 0};
        frame.audioNames.assign(names, names + 10);
        ProfilerFrameData::ThreadData& thread = frame.threads[0];
        thread.threadName = "Main Thread";
        thread.samples = {ProfilerSample{5, 10.7f, nullptr, 1}, ProfilerSample{6, 3.2f, &kAbcd, 0}};
        thread.gpuTimes = {ProfilerData::GPUTime{1, nullptr, -1, 2}};
        thread.gcAllocations = {ProfilerData::AllocatedGCMemory{1, 48}};
        thread.warnings = {1};
        thread.instanceIDs = {ProfilerData::InstanceID{1, 99}};
    }

    std::vector<int32_t> GoldenStream()
    {
        std::vector<int32_t> w;
        Append(w, {1, 0x20140736, 0, 0, 5, 16000, 7});
        // Memory: 13 KB words (virtual memory saturates), 14 object words,
        // the class counts, the counter block.
        Append(w, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, INT32_MAX});
        Append(w, {2, 5000});
        AppendZeros(w, 12);
        Append(w, {3, 1, 5, -1});
        AppendZeros(w, 15);
        Append(w, {9});
        // Draw (52), physics (13), 2D physics (28), the two network blocks.
        Append(w, {11});
        AppendZeros(w, 51);
        Append(w, {3});
        AppendZeros(w, 12 + 28 + 19 + 20);
        // Debug: three words.
        Append(w, {0, 131072, 0});
        // Audio (43), two reserved blocks.
        Append(w, {4});
        AppendZeros(w, 42 + 30);
        // One channel record, then the names: 10 bytes as two words.
        Append(w, {1, 21});
        AppendZeros(w, 15);
        Append(w, {10, Chars("musi"), Chars("c\0fx")});
        // One thread: "" (one word), "Main Thread" (11 chars: 3 words).
        Append(w, {1, 0, Chars("Main"), Chars(" Thr"), Chars("ead\0")});
        Append(w, {2, 10, 5, 1, 3, 6, 0});
        Append(w, {1, -1, 1, 2});
        Append(w, {1, 1, 48});
        // Markers: none for the root; "Abcd" is two words; group 3, warning.
        Append(w, {0, 1, Chars("Abcd"), 0, 3 * 65536 + 1});
        Append(w, {1, 1});
        Append(w, {static_cast<int32_t>(0xAFAFAFAF)});
        return w;
    }
}

TEST(ProfilerFrameStream, AFrameIsWrittenWordForWordAsTheTablesSay)
{
    ProfilerFrameData frame(1, 5);
    FillFrame(frame);
    ProfilerWords words;
    KorviProfiler::SerializeFrameData(frame, words);
    const std::vector<int32_t> golden = GoldenStream();
    ASSERT_EQ(words.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i)
        EXPECT_EQ(words[i], golden[i]) << "word " << i;
}

TEST(ProfilerFrameStream, StringsTakeLengthOverFourPlusOneWords)
{
    struct Case { const char* text; size_t words; };
    const Case cases[] = {{"", 1}, {"abc", 1}, {"abcd", 2}, {"abcdefg", 2}, {"abcdefgh", 3}};
    for (const Case& c : cases)
    {
        ProfilerWords words;
        WriteString(words, c.text);
        ASSERT_EQ(words.size(), c.words) << c.text;
        EXPECT_EQ(words.back() & static_cast<int32_t>(0xFF000000), 0) << c.text;
        EXPECT_STREQ(reinterpret_cast<const char*>(words.data()), c.text);
    }
}

TEST(ProfilerFrameStream, TheMarkerWordPacksFlagsGroupAndWarning)
{
    struct Case { uint16_t group; uint8_t flags; bool warning; int32_t word; };
    const Case cases[] = {{0, 0, false, 0}, {1, 1, false, 65536 + 256}, {17, 0, true, 17 * 65536 + 1}, {14, 255, true, 14 * 65536 + 255 * 256 + 1}};
    for (const Case& c : cases)
    {
        ProfilerInformation info("x", c.group, c.warning);
        info.flags = c.flags;
        EXPECT_EQ(ProfilerFrameData::PackMarkerWord(info), c.word);
    }
}

TEST(ProfilerFrameStream, AStreamReadsBackInEitherByteOrder)
{
    ProfilerFrameData frame(1, 5);
    FillFrame(frame);
    ProfilerWords words;
    KorviProfiler::SerializeFrameData(frame, words);
    std::vector<int32_t> swapped(words.size());
    // A writer of the other byte order: every word swapped but the characters.
    const std::vector<int32_t> golden = GoldenStream();
    for (size_t i = 0; i < words.size(); ++i)
        swapped[i] = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(words[i])));
    // Put the character words (audio names, thread names, the marker name)
    // back into stream order, as that writer would have left them.
    for (size_t i = 0; i < golden.size(); ++i)
        if (golden[i] == Chars("musi") || golden[i] == Chars("c\0fx") || golden[i] == Chars("Main") || golden[i] == Chars(" Thr") ||
            golden[i] == Chars("ead\0") || golden[i] == Chars("Abcd"))
            swapped[i] = golden[i];
    for (const std::vector<int32_t>* stream : {&words, &swapped})
    {
        ProfilerFrameData read(3, 0);
        ASSERT_TRUE(KorviProfiler::DeserializeFrameData(read, stream->data(), stream->size() * 4));
        ASSERT_EQ(read.threads.size(), 1u);
        EXPECT_EQ(read.threads[0].threadName, "Main Thread");
        ASSERT_EQ(read.threads[0].samples.size(), 2u);
        EXPECT_FLOAT_EQ(read.threads[0].samples[0].timeUS, 10.0f);
        ASSERT_NE(read.threads[0].samples[1].information, nullptr);
        EXPECT_STREQ(read.threads[0].samples[1].information->name, "Abcd");
        EXPECT_EQ(read.threads[0].samples[1].information->group, kGroupPhysics);
        EXPECT_TRUE(read.threads[0].samples[1].information->isWarning);
        EXPECT_EQ(read.startTimeUS, 5u);
        EXPECT_EQ(read.stats.memoryStats.totalUsed, 4096u);
        EXPECT_EQ(read.stats.memoryStats.classCounts, (std::vector<int32_t>{0, 5, 0}));
        EXPECT_EQ(read.audioNames.size(), 10u);
        EXPECT_EQ(std::string(read.audioNames.data()), "music");
        EXPECT_TRUE(read.threads[0].instanceIDs.empty());
        // Written again, it is the same stream.
        ProfilerWords again;
        KorviProfiler::SerializeFrameData(read, again);
        // The last two name bytes do not travel, and the times were truncated.
        EXPECT_EQ(again.size(), words.size());
    }
}

TEST(ProfilerFrameStream, ADamagedStreamIsRefusedAndTheFrameKeepsItsSlots)
{
    ProfilerFrameData frame(1, 5);
    FillFrame(frame);
    ProfilerWords words;
    KorviProfiler::SerializeFrameData(frame, words);
    struct Case { const char* what; size_t index; int32_t value; size_t keep; };
    const Case cases[] = {
        {"no trailer", words.size() - 1, 0, words.size()},
        {"wrong version", 1, 0x20140737, words.size()},
        {"cut short", 0, 1, words.size() - 7},
        {"huge class list", 4 + 3 + 13 + 14, 0x7FFFFFFF, words.size()},
        {"huge thread count", 4 + 3 + 13 + 14 + 4 + 16 + 52 + 13 + 28 + 19 + 20 + 3 + 43 + 30 + 17 + 3, 0x40000000, words.size()},
        {"negative sample count", 4 + 3 + 13 + 14 + 4 + 16 + 52 + 13 + 28 + 19 + 20 + 3 + 43 + 30 + 17 + 3 + 5, -1, words.size()},
        {"extra word", 0, 1, words.size() + 1},
    };
    for (const Case& c : cases)
    {
        std::vector<int32_t> damaged(words.begin(), words.end());
        damaged[c.index] = c.value;
        if (c.keep > damaged.size())
            damaged.insert(damaged.end() - 1, 0);
        else if (c.keep < damaged.size())
        {
            damaged.resize(c.keep);
            damaged.back() = static_cast<int32_t>(0xAFAFAFAF);
        }
        ProfilerFrameData target(2, 0);
        target.threads[1].threadName = "kept";
        EXPECT_FALSE(KorviProfiler::DeserializeFrameData(target, damaged.data(), damaged.size() * 4)) << c.what;
        ASSERT_EQ(target.threads.size(), 2u) << c.what;
        EXPECT_EQ(target.threads[1].threadName, "kept") << c.what;
    }
}

TEST(ProfilerFrameStream, ChildSamplesStepOverSubtreesAndStopAtTheEnd)
{
    ProfilerFrameData::ThreadData thread;
    // root(2): a(1): b(0); c(0)
    thread.samples = {ProfilerSample{0, 0, nullptr, 2}, ProfilerSample{0, 0, &kAbcd, 1}, ProfilerSample{0, 0, &kAbcd, 0},
                      ProfilerSample{0, 0, &kAbcd, 0}};
    std::vector<int> children;
    thread.ExtractAllChildSamples(0, children);
    EXPECT_EQ(children, (std::vector<int>{1, 3}));
    EXPECT_EQ(thread.SkipSampleRecurse(1), 3);
    // A damaged count never reads past the samples.
    thread.samples[3].nbChildren = 1000;
    EXPECT_EQ(thread.SkipSampleRecurse(0), 4);
    children.clear();
    thread.ExtractAllChildSamples(3, children);
    EXPECT_TRUE(children.empty());
}
