// The no-sound output (a paced thread of its own that mixes and discards,
// so the DSP clock still advances) and the WAV tee of the final mix.
#include "External/FMOD/AudioKitLayer.h"
#include "External/FMOD/KitInternal.h"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

namespace AudioKit
{
    namespace
    {
        // Start launches a thread that mixes one block per period until Stop raises m_Stop and
        // wakes it. The flag is shared under m_Lock; m_System is set before the thread exists and
        // not changed while it runs.
        class NoSoundOutput : public Output
        {
        public:
            FMOD_RESULT Start(SystemImpl* system) override
            {
                m_System = system;
                // Cleared before the thread starts, so an output that was stopped can be started
                // again.
                m_Stop = false;
                m_Thread.Start([this] { Run(); });
                return FMOD_OK;
            }
            void Stop() override
            {
                {
                    // Set under the lock, so the change cannot fall between Run's test of the flag
                    // and its sleep, where the wake-up would be lost.
                    std::lock_guard<std::mutex> lock(m_Lock);
                    m_Stop = true;
                }
                m_Wake.notify_all();
                // Waits for a block being mixed to finish, so the caller must not hold a lock that
                // RenderBlock needs.
                m_Thread.Join();
            }
            // The thread uses m_Lock and m_Wake, which are destroyed before m_Thread, so it has to
            // be joined before the members go.
            ~NoSoundOutput() override { Stop(); }

        private:
            void Run()
            {
                // Paced by the block period, as a device would be.
                const auto period = std::chrono::microseconds(static_cast<int64_t>(m_System->blockLength) * 1000000 / m_System->rate);
                // The period is truncated to whole microseconds: 512 frames at 48000 Hz give
                // 10666.
                auto next = std::chrono::steady_clock::now();
                std::unique_lock<std::mutex> lock(m_Lock);
                while (!m_Stop)
                {
                    // Unlocked while mixing, so Stop can set the flag without waiting for the
                    // block.
                    lock.unlock();
                    m_System->RenderBlock(nullptr);
                    lock.lock();
                    // Counted from the last deadline and not from now, so mixing time does not
                    // stretch the period; after a late block the wait returns at once and the
                    // thread catches up.
                    next += period;
                    m_Wake.wait_until(lock, next, [this] { return m_Stop; });
                }
            }
            SystemImpl* m_System = nullptr;
            KitThread m_Thread;
            std::mutex m_Lock;
            std::condition_variable m_Wake;
            bool m_Stop = false;
        };

        // One tee at a time (the first system that opens it), written by the mixer.
        struct WavTee
        {
            // Guards the fields below, which the opening or closing thread and the mixer share.
            std::mutex lock;
            FILE* file = nullptr;
            SystemImpl* owner = nullptr;
            uint64_t dataBytes = 0;
            int speakers = 2;
            int rate = 48000;
        };
        WavTee s_Tee;

        // Shifts give little-endian order on any host: 48000 (0xBB80) becomes 80 BB 00 00.
        void Put32(uint8_t* p, uint32_t v)
        {
            for (int i = 0; i < 4; i++)
                p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
        void Put16(uint8_t* p, uint16_t v)
        {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }

        // Written twice: at open with no data, to reserve the 44 bytes, and at close with the real
        // count. It leaves the file position right behind the header, where the samples start.
        void WriteHeader(FILE* f, int speakers, int rate, uint64_t dataBytes)
        {
            uint8_t h[44];
            // Clamped so that 36 + data still fits the 32-bit RIFF size; a longer recording gets
            // the largest size that fits.
            const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataBytes, 0xFFFFFFFFu - 36));
            memcpy(h, "RIFF", 4);
            Put32(h + 4, 36 + data);
            memcpy(h + 8, "WAVEfmt ", 8);
            Put32(h + 16, 16);
            Put16(h + 20, 3); // 32-bit float
            Put16(h + 22, static_cast<uint16_t>(speakers));
            Put32(h + 24, static_cast<uint32_t>(rate));
            // Bytes per second: 48000 Hz with 2 speakers gives 384000, and the frame size on the
            // next line is then 8.
            Put32(h + 28, static_cast<uint32_t>(rate * speakers * 4));
            Put16(h + 32, static_cast<uint16_t>(speakers * 4));
            Put16(h + 34, 32);
            memcpy(h + 36, "data", 4);
            Put32(h + 40, data);
            fseek(f, 0, SEEK_SET);
            fwrite(h, 1, sizeof(h), f);
        }
    }

    std::unique_ptr<Output> MakeNoSoundOutput() { return std::unique_ptr<Output>(new NoSoundOutput()); }

    void WavTeeOpen(SystemImpl* system)
    {
        const char* path = getenv(AudioKitLayer::kWavTeeVariable);
        if (path == nullptr || path[0] == '\0')
            return;
        std::lock_guard<std::mutex> lock(s_Tee.lock);
        // A tee already open stays with its first system; a later one goes unrecorded.
        if (s_Tee.file != nullptr)
            return;
        s_Tee.file = fopen(path, "w+b");
        if (s_Tee.file == nullptr)
        {
            // Not fatal: the file stays null, so later writes and the close do nothing.
            fprintf(stderr, "audio: cannot write the mix to %s\n", path);
            return;
        }
        s_Tee.owner = system;
        s_Tee.speakers = system->speakers;
        s_Tee.rate = system->rate;
        s_Tee.dataBytes = 0;
        WriteHeader(s_Tee.file, s_Tee.speakers, s_Tee.rate, 0);
    }

    void WavTeeWrite(const float* block, unsigned int frames, int speakers)
    {
        std::lock_guard<std::mutex> lock(s_Tee.lock);
        // The header names one speaker count for the whole file, so a block of another layout is
        // dropped.
        if (s_Tee.file == nullptr || speakers != s_Tee.speakers)
            return;
        // Counted in floats, as fwrite's result is, so a short write adds only the samples that
        // reached the file.
        const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(speakers);
        // Little-endian floats, as the header says.
        s_Tee.dataBytes += fwrite(block, sizeof(float), n, s_Tee.file) * sizeof(float);
    }

    void WavTeeClose()
    {
        std::lock_guard<std::mutex> lock(s_Tee.lock);
        if (s_Tee.file == nullptr)
            return;
        // The sizes are known only now; this must come before fclose. Clearing the file afterwards
        // makes a second close harmless and lets another system open the tee.
        WriteHeader(s_Tee.file, s_Tee.speakers, s_Tee.rate, s_Tee.dataBytes);
        fclose(s_Tee.file);
        s_Tee.file = nullptr;
        s_Tee.owner = nullptr;
    }
}
