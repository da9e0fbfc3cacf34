// The layer's own memory: with callbacks given to FMOD_Memory_Initialize,
// every block the layer makes (its objects, their containers, its threads'
// records, its buffers) goes through them and back; without callbacks, the
// system heap; a block goes back to whichever made it.
//
// This program counts every global operator new, so a stretch of kit calls
// that itself allocates nothing shows whether the layer went past the
// callbacks (the codec libraries allocate on their own: the C ones with
// malloc, which this does not count; the tracker library with operator new,
// so no tracker sound is made in such a stretch). The over-aligned forms are
// left to the runtime: the layer makes no over-aligned objects.
#include "External/FMOD/KitTestSupport.h"
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace
{
    std::atomic<uint64_t> g_GlobalNews{0};

    void* CountedNew(size_t size)
    {
        g_GlobalNews.fetch_add(1, std::memory_order_relaxed);
        return malloc(size != 0 ? size : 1);
    }
}

void* operator new(size_t size)
{
    void* p = CountedNew(size);
    if (p == nullptr)
        abort();
    return p;
}
void* operator new[](size_t size)
{
    void* p = CountedNew(size);
    if (p == nullptr)
        abort();
    return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

using namespace KitTest;

namespace
{
    // Counting memory callbacks that use no heap of their own. Their blocks
    // start 16 bytes into what malloc gave, so one freed past them (with
    // free) is an invalid free the sanitizer stops on; a block handed to
    // Free that they did not make is counted and left alone.
    struct Ledger
    {
        static const size_t kSlots = 1 << 15;
        static std::mutex s_Lock;
        static void* s_Live[kSlots];
        static unsigned int s_Size[kSlots];
        static int64_t s_Blocks, s_Bytes;
        static int s_Made[16];
        static int s_Foreign, s_TypeChanged;
        static FMOD_MEMORY_TYPE s_Type[kSlots];

        static size_t SlotOf(void* p)
        {
            size_t i = (reinterpret_cast<uintptr_t>(p) >> 4) % kSlots;
            while (s_Live[i] != nullptr && s_Live[i] != p)
                i = (i + 1) % kSlots;
            return i;
        }
        static void* Alloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
        {
            uint8_t* raw = static_cast<uint8_t*>(malloc(size + 16u));
            if (raw == nullptr)
                return nullptr;
            void* p = raw + 16;
            std::lock_guard<std::mutex> l(s_Lock);
            if (s_Blocks + 1 >= static_cast<int64_t>(kSlots / 2))
                abort(); // the table is sized far past what the tests make
            const size_t i = SlotOf(p);
            s_Live[i] = p;
            s_Size[i] = size;
            s_Type[i] = type;
            s_Blocks++;
            s_Bytes += size;
            s_Made[type < 16 ? type : 15]++;
            return p;
        }
        static void Free(void* p, FMOD_MEMORY_TYPE type, const char*)
        {
            std::lock_guard<std::mutex> l(s_Lock);
            const size_t i = SlotOf(p);
            if (s_Live[i] == nullptr)
            {
                s_Foreign++;
                return;
            }
            s_TypeChanged += s_Type[i] != type ? 1 : 0;
            s_Blocks--;
            s_Bytes -= s_Size[i];
            s_Live[i] = nullptr;
            // Re-seat the entries after the hole, so that probing finds them.
            for (size_t j = (i + 1) % kSlots; s_Live[j] != nullptr; j = (j + 1) % kSlots)
            {
                void* q = s_Live[j];
                const unsigned int size = s_Size[j];
                const FMOD_MEMORY_TYPE t = s_Type[j];
                s_Live[j] = nullptr;
                const size_t k = SlotOf(q);
                s_Live[k] = q;
                s_Size[k] = size;
                s_Type[k] = t;
            }
            free(static_cast<uint8_t*>(p) - 16);
        }
        static void Install() { ASSERT_EQ(FMOD_Memory_Initialize(nullptr, 0, &Alloc, nullptr, &Free, 0xFFFFFFFFu), FMOD_OK); }
        static void Remove() { ASSERT_EQ(FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0), FMOD_OK); }
        static int64_t Bytes()
        {
            std::lock_guard<std::mutex> l(s_Lock);
            return s_Bytes;
        }
        static int64_t Blocks()
        {
            std::lock_guard<std::mutex> l(s_Lock);
            return s_Blocks;
        }
    };
    std::mutex Ledger::s_Lock;
    void* Ledger::s_Live[Ledger::kSlots];
    unsigned int Ledger::s_Size[Ledger::kSlots];
    FMOD_MEMORY_TYPE Ledger::s_Type[Ledger::kSlots];
    int64_t Ledger::s_Blocks, Ledger::s_Bytes;
    int Ledger::s_Made[16];
    int Ledger::s_Foreign, Ledger::s_TypeChanged;

    // Starts from an empty ledger and leaves the layer without callbacks.
    class FMODMemory : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            std::lock_guard<std::mutex> l(Ledger::s_Lock);
            // Blocks of an earlier test that failed stay its own.
            for (void*& p : Ledger::s_Live)
                p = nullptr;
            Ledger::s_Blocks = Ledger::s_Bytes = 0;
            for (int& m : Ledger::s_Made)
                m = 0;
            Ledger::s_Foreign = Ledger::s_TypeChanged = 0;
        }
        void TearDown() override { Ledger::Remove(); }
    };

    // A mono 16-bit WAV of a ramp.
    std::vector<uint8_t> MakeWav(size_t frames)
    {
        std::vector<uint8_t> b;
        PutTag(b, "RIFF");
        Put(b, 36 + frames * 2, 4);
        PutTag(b, "WAVE");
        PutTag(b, "fmt ");
        Put(b, 16, 4);
        Put(b, 1, 2);
        Put(b, 1, 2);
        Put(b, 48000, 4);
        Put(b, 96000, 4);
        Put(b, 2, 2);
        Put(b, 16, 2);
        PutTag(b, "data");
        Put(b, frames * 2, 4);
        for (size_t i = 0; i < frames; i++)
            Put(b, static_cast<uint16_t>(static_cast<int16_t>(1000 + (i % 200) * 50)), 2);
        return b;
    }

    // Named files over one in-memory file, positions in a fixed table.
    struct MemoryFiles
    {
        static const std::vector<uint8_t>* s_Bytes;
        static size_t s_At[8];
        static std::atomic<int> s_Next;
        static FMOD_RESULT Open(const char*, int, unsigned int* size, void** handle, void**)
        {
            size_t* at = &s_At[s_Next++ % 8];
            *at = 0;
            *size = static_cast<unsigned int>(s_Bytes->size());
            *handle = at;
            return FMOD_OK;
        }
        static FMOD_RESULT Close(void*, void*) { return FMOD_OK; }
        static FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
        {
            size_t& at = *static_cast<size_t*>(handle);
            const size_t n = std::min<size_t>(size, at < s_Bytes->size() ? s_Bytes->size() - at : 0);
            memcpy(buffer, s_Bytes->data() + at, n);
            at += n;
            *read = static_cast<unsigned int>(n);
            return n < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
        }
        static FMOD_RESULT Seek(void* handle, unsigned int position, void*)
        {
            *static_cast<size_t*>(handle) = position;
            return FMOD_OK;
        }
    };
    const std::vector<uint8_t>* MemoryFiles::s_Bytes = nullptr;
    size_t MemoryFiles::s_At[8];
    std::atomic<int> MemoryFiles::s_Next{0};

    FMOD_RESULT Ramp(FMOD_SOUND*, void* data, unsigned int bytes)
    {
        float* f = static_cast<float*>(data);
        for (unsigned int i = 0; i < bytes / 4; i++)
            f[i] = 0.25f;
        return FMOD_OK;
    }

    FMOD_RESULT Halve(FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int inChannels, int outChannels)
    {
        for (unsigned int i = 0; i < length * static_cast<unsigned int>(outChannels); i++)
            out[i] = inChannels == outChannels ? in[i] * 0.5f : 0.0f;
        return FMOD_OK;
    }

    // Results of calls made where the test itself must not allocate, checked after.
    struct Results
    {
        FMOD_RESULT r[160];
        int lines[160];
        int n = 0;
        void Add(FMOD_RESULT result, int line)
        {
            if (n < 160)
            {
                r[n] = result;
                lines[n++] = line;
            }
        }
        void ExpectAllOk() const
        {
            for (int i = 0; i < n; i++)
                EXPECT_EQ(r[i], FMOD_OK) << "the call on line " << lines[i];
            EXPECT_LT(n, 160) << "more calls than the record holds";
        }
    };
#define KIT_CALL(results, call) (results).Add((call), __LINE__)

    // A system on the pull output with sounds of every kind, groups, units,
    // a reverb and playing channels; mixes, takes wave data and a spectrum,
    // then releases it all. `live` receives the layer's reported use while
    // all of it exists. Allocates nothing itself.
    void MakeAndReleaseEverything(Results& res, const std::vector<uint8_t>& wav, const std::vector<float>& raw, unsigned int* live,
                                  std::vector<float>* mix, AudioKitLayer::Backend backend)
    {
        FMOD::System* system = nullptr;
        AudioKitLayer::SetNextSystem(backend, AudioKitLayer::OutputOverride::Pull);
        KIT_CALL(res, FMOD_System_Create(&system));
        AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
        if (system == nullptr)
            return;
        KIT_CALL(res, system->setDSPBufferSize(256, 4));
        KIT_CALL(res, system->setSoftwareChannels(4));
        KIT_CALL(res, system->setStreamBufferSize(8192, FMOD_TIMEUNIT_PCMBYTES));
        KIT_CALL(res, system->setFileSystem(&MemoryFiles::Open, &MemoryFiles::Close, &MemoryFiles::Read, &MemoryFiles::Seek, nullptr, nullptr, -1));
        KIT_CALL(res, system->init(16, 0, nullptr));

        FMOD_CREATESOUNDEXINFO memoryInfo = SoundInfo(wav.size());
        FMOD_CREATESOUNDEXINFO rawInfo = SoundInfo(raw.size() * sizeof(float), 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
        FMOD_CREATESOUNDEXINFO userInfo = SoundInfo(48000 * 4, 1, 48000, FMOD_SOUND_FORMAT_PCMFLOAT);
        userInfo.pcmreadcallback = &Ramp;
        userInfo.decodebuffersize = 1024;
        const char* data = reinterpret_cast<const char*>(wav.data());
        FMOD::Sound* sounds[8] = {};
        const FMOD_MODE software = FMOD_SOFTWARE | FMOD_2D;
        KIT_CALL(res, system->createSound(data, FMOD_OPENMEMORY | FMOD_CREATESAMPLE | software, &memoryInfo, &sounds[0]));
        KIT_CALL(res, system->createSound(data, FMOD_OPENMEMORY | FMOD_CREATECOMPRESSEDSAMPLE | software, &memoryInfo, &sounds[1]));
        KIT_CALL(res, system->createSound(data, FMOD_OPENMEMORY_POINT | FMOD_CREATESTREAM | FMOD_LOOP_NORMAL | software, &memoryInfo, &sounds[2]));
        KIT_CALL(res, system->createSound(reinterpret_cast<const char*>(raw.data()), FMOD_OPENMEMORY | FMOD_OPENRAW | software, &rawInfo,
                                          &sounds[3]));
        KIT_CALL(res, system->createSound("user", FMOD_OPENUSER | FMOD_CREATESTREAM | software, &userInfo, &sounds[4]));
        KIT_CALL(res, system->createSound("clip.wav", FMOD_CREATESTREAM | software, nullptr, &sounds[5]));
        KIT_CALL(res, system->createSound("clip.wav", FMOD_CREATESAMPLE | FMOD_NONBLOCKING | software, nullptr, &sounds[6]));
        KIT_CALL(res, system->createSound(data, FMOD_OPENMEMORY | FMOD_CREATESAMPLE | FMOD_NONBLOCKING | software, &memoryInfo, &sounds[7]));
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        for (FMOD::Sound* s : {sounds[6], sounds[7]})
            while (s != nullptr && s->getOpenState(&state, nullptr, nullptr, nullptr) == FMOD_OK && state == FMOD_OPENSTATE_LOADING)
                system->update(); // the loader thread finishes on its own; nothing to wait on but its state
        void* lockA = nullptr;
        void* lockB = nullptr;
        unsigned int lengthA = 0, lengthB = 0;
        if (sounds[0] != nullptr)
        {
            KIT_CALL(res, sounds[0]->lock(0, 512, &lockA, &lockB, &lengthA, &lengthB));
            KIT_CALL(res, sounds[0]->unlock(lockA, lockB, lengthA, lengthB));
        }

        FMOD::ChannelGroup* groups[2] = {};
        FMOD::ChannelGroup* master = nullptr;
        KIT_CALL(res, system->createChannelGroup("a group whose name is longer than a short string", &groups[0]));
        KIT_CALL(res, system->createChannelGroup("child", &groups[1]));
        KIT_CALL(res, system->getMasterChannelGroup(&master));
        if (groups[0] != nullptr && groups[1] != nullptr)
            KIT_CALL(res, groups[0]->addGroup(groups[1]));

        const FMOD_DSP_TYPE types[] = {FMOD_DSP_TYPE_LOWPASS, FMOD_DSP_TYPE_HIGHPASS, FMOD_DSP_TYPE_ECHO,
                                       FMOD_DSP_TYPE_DISTORTION, FMOD_DSP_TYPE_CHORUS, FMOD_DSP_TYPE_SFXREVERB};
        FMOD::DSP* units[7] = {};
        for (int i = 0; i < 6; i++)
        {
            KIT_CALL(res, system->createDSPByType(types[i], &units[i]));
            if (units[i] != nullptr && groups[i % 2] != nullptr)
                KIT_CALL(res, groups[i % 2]->addDSP(units[i], nullptr));
        }
        FMOD_DSP_DESCRIPTION description;
        memset(&description, 0, sizeof(description));
        snprintf(description.name, sizeof(description.name), "%s", "halve");
        description.read = &Halve;
        KIT_CALL(res, system->createDSP(&description, &units[6]));
        FMOD::Channel* dspChannel = nullptr;
        if (units[6] != nullptr)
            KIT_CALL(res, system->playDSP(FMOD_CHANNEL_FREE, units[6], false, &dspChannel));
        FMOD::Reverb* reverb = nullptr;
        KIT_CALL(res, system->createReverb(&reverb));
        const FMOD_VECTOR at = {0, 0, 0};
        if (reverb != nullptr)
            KIT_CALL(res, reverb->set3DAttributes(&at, 1.0f, 10.0f));

        // More voices than real ones, so some go virtual.
        FMOD::Channel* channels[8] = {};
        for (int i = 0; i < 8; i++)
        {
            if (sounds[i] == nullptr)
                continue;
            KIT_CALL(res, system->playSound(FMOD_CHANNEL_FREE, sounds[i], false, &channels[i]));
            if (channels[i] != nullptr && groups[i % 2] != nullptr)
                KIT_CALL(res, channels[i]->setChannelGroup(groups[i % 2]));
        }
        KIT_CALL(res, system->update());
        KIT_CALL(res, AudioKitLayer::RenderBlocks(system, 8, mix));
        KIT_CALL(res, system->update());
        float wave[64], spectrum[64];
        if (master != nullptr)
        {
            KIT_CALL(res, master->getWaveData(wave, 64, 0));
            KIT_CALL(res, master->getSpectrum(spectrum, 64, 0, FMOD_DSP_FFT_WINDOW_HANNING));
        }
        KIT_CALL(res, system->getMemoryInfo(0xFFFFFFFFu, 0, live, nullptr));

        // A playing stream and channels stopped by release, groups and units
        // released while in the graph.
        if (channels[1] != nullptr)
            KIT_CALL(res, channels[1]->stop());
        for (FMOD::Sound* s : sounds)
            if (s != nullptr)
                KIT_CALL(res, s->release());
        for (FMOD::DSP* u : units)
            if (u != nullptr)
                KIT_CALL(res, u->release());
        if (reverb != nullptr)
            KIT_CALL(res, reverb->release());
        if (groups[1] != nullptr)
            KIT_CALL(res, groups[1]->release());
        KIT_CALL(res, system->close());
        KIT_CALL(res, system->release());
    }
}

TEST_F(FMODMemory, EveryBlockTheLayerMakesGoesThroughTheCallbacksAndComesBackThroughThem)
{
    const std::vector<uint8_t> wav = MakeWav(6000);
    const std::vector<float> raw = Sine(3000, 40.0);
    MemoryFiles::s_Bytes = &wav;
    std::vector<float> mix;
    mix.reserve(8 * 256 * 2);
    struct Case
    {
        const char* name;
        AudioKitLayer::Backend backend;
    };
    // The recording fake keeps its log in the layer too.
    for (const Case& c : {Case{"real", AudioKitLayer::Backend::Real}, Case{"recording", AudioKitLayer::Backend::Recording}})
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Ledger::Install();
        Results results;
        unsigned int reported = 0;
        const uint64_t newsBefore = g_GlobalNews.load();
        MakeAndReleaseEverything(results, wav, raw, &reported, c.backend == AudioKitLayer::Backend::Real ? &mix : nullptr, c.backend);
        const uint64_t newsDuring = g_GlobalNews.load() - newsBefore;
        results.ExpectAllOk();
        EXPECT_EQ(newsDuring, 0u) << "blocks the layer took from the global heap";
        std::lock_guard<std::mutex> l(Ledger::s_Lock);
        EXPECT_EQ(Ledger::s_Blocks, 0) << "blocks made through the callbacks and never freed";
        EXPECT_EQ(Ledger::s_Bytes, 0);
        EXPECT_EQ(Ledger::s_Foreign, 0) << "blocks freed through the callbacks that they did not make";
        EXPECT_EQ(Ledger::s_TypeChanged, 0) << "blocks freed with another memory type than they were made with";
        EXPECT_GT(Ledger::s_Made[FMOD_MEMORY_NORMAL], 0);
        if (c.backend == AudioKitLayer::Backend::Real)
        {
            EXPECT_GT(Ledger::s_Made[FMOD_MEMORY_SAMPLEDATA], 0);
            EXPECT_GT(Ledger::s_Made[FMOD_MEMORY_STREAM_DECODE], 0);
            EXPECT_GT(Ledger::s_Made[FMOD_MEMORY_DSP_OUTPUTBUFFER], 0);
            float peak = 0.0f;
            for (float f : mix)
                peak = std::max(peak, std::fabs(f));
            EXPECT_GT(peak, 0.01f) << "the mix was silent";
        }
        EXPECT_GT(reported, 0u);
    }
}

TEST_F(FMODMemory, TheReportedUseIsWhatTheCallbacksHoldForTheLayer)
{
    const std::vector<uint8_t> wav = MakeWav(6000);
    Ledger::Install();
    PullSystem pull(256);
    FMOD_CREATESOUNDEXINFO info = SoundInfo(wav.size());
    FMOD::Sound* sound = nullptr;
    ASSERT_EQ(pull.system->createSound(reinterpret_cast<const char*>(wav.data()), FMOD_OPENMEMORY | FMOD_CREATESAMPLE, &info, &sound), FMOD_OK);
    Play(pull.system, sound);
    pull.Render(2);
    unsigned int reported = 0;
    ASSERT_EQ(pull.system->getMemoryInfo(0xFFFFFFFFu, 0, &reported, nullptr), FMOD_OK);
    EXPECT_EQ(static_cast<int64_t>(reported), Ledger::Bytes());
    // The sample's decoded frames alone are 12000 bytes.
    EXPECT_GT(reported, 12000u);
    const unsigned int withSound = reported;
    sound->release();
    ASSERT_EQ(pull.system->getMemoryInfo(0xFFFFFFFFu, 0, &reported, nullptr), FMOD_OK);
    EXPECT_EQ(static_cast<int64_t>(reported), Ledger::Bytes());
    EXPECT_LE(reported + 12000u, withSound);
}

TEST_F(FMODMemory, BlocksGoBackToWhereTheyCameFromWhenTheCallbacksChange)
{
    const std::vector<float> tone = Sine(4800, 48.0);
    // Made on the system heap, with no callbacks: the layer works as before.
    PullSystem pull(256);
    FMOD::Sound* before = FloatSound(pull.system, tone, 1, 48000, FMOD_LOOP_NORMAL);
    Play(pull.system, before);
    const std::vector<float> out = pull.Render(2);
    float peak = 0.0f;
    for (float f : out)
        peak = std::max(peak, std::fabs(f));
    EXPECT_GT(peak, 0.1f);
    unsigned int reported = 0;
    ASSERT_EQ(pull.system->getMemoryInfo(0xFFFFFFFFu, 0, &reported, nullptr), FMOD_OK);
    EXPECT_GT(reported, tone.size() * sizeof(float));

    // Callbacks installed mid-life: what came from the heap goes back there.
    Ledger::Install();
    FMOD::Sound* during = FloatSound(pull.system, tone, 1, 48000, FMOD_LOOP_NORMAL);
    FMOD::ChannelGroup* group = nullptr;
    ASSERT_EQ(pull.system->createChannelGroup("late", &group), FMOD_OK);
    FMOD::Channel* channel = Play(pull.system, during);
    ASSERT_NE(channel, nullptr);
    channel->setChannelGroup(group);
    pull.Render(2);
    EXPECT_GT(Ledger::Blocks(), 0);
    before->release();

    // Callbacks removed: what they made still goes back through them.
    Ledger::Remove();
    during->release();
    group->release();
    pull.system->release();
    pull.system = nullptr;
    std::lock_guard<std::mutex> l(Ledger::s_Lock);
    EXPECT_EQ(Ledger::s_Blocks, 0);
    EXPECT_EQ(Ledger::s_Bytes, 0);
    EXPECT_EQ(Ledger::s_Foreign, 0);
}
