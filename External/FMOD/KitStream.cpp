// Streams decode ahead on one stream thread per system: each playing stream
// voice has a ring of the stream buffer's size that the thread keeps filled
// from the voice's decoder, and the mixer takes its frames from the ring.
// The voice's decoder (and a user sound's PCM callbacks) run on the stream
// thread only, so a sound's reader never runs on two threads.
#include "External/FMOD/KitInternal.h"
#include <chrono>
#include <condition_variable>

namespace AudioKit
{
    namespace
    {
        // Frames decoded per visit of the stream thread.
        const uint32_t kStreamChunkFrames = 4096;
        // The smallest ring, whatever the stream buffer size.
        const uint32_t kMinRingFrames = 1024;
        // How soon a starving stream asks its file again (the file callbacks
        // cannot say when more has come).
        const std::chrono::milliseconds kStarvingRetry(5);
    }

    // A voice's decoded frames, ahead of the mixer. Guarded by the stream
    // thread's lock, except `source`, which only the stream thread uses
    // (`busy` says it is doing so outside the lock).
    struct StreamFeed
    {
        std::unique_ptr<Decoder> source;
        StreamBytes ring;
        size_t frameBytes = 0;
        uint32_t capacity = 0; // frames
        uint32_t head = 0;     // first held frame in the ring
        uint32_t count = 0;    // frames held
        bool seekPending = false;
        uint64_t seekTo = 0;
        uint32_t serial = 0; // raised by every seek: frames decoded before it are dropped
        bool ended = false, failed = false, busy = false;
        // The source ran out of arrived bytes: the mixer plays silence once
        // the ring is empty instead of waiting, and the thread leaves the
        // feed alone until `retryAt`.
        bool starving = false, holdOff = false;
        std::chrono::steady_clock::time_point retryAt;
        // Nothing is decoded before the mixer first asks (its first fetch
        // seeks to where the voice starts).
        bool idle = true;
    };

    class StreamThread : public KitObject
    {
    public:
        StreamThread() { m_Thread.Start([this] { Run(); }); }
        ~StreamThread()
        {
            {
                std::lock_guard<std::mutex> l(lock);
                m_Stop = true;
            }
            work.notify_all();
            m_Thread.Join();
        }
        void Add(StreamFeed* feed)
        {
            {
                std::lock_guard<std::mutex> l(lock);
                m_Feeds.push_back(feed);
            }
            work.notify_all();
        }
        // After this the thread no longer touches the feed.
        void Remove(StreamFeed* feed)
        {
            std::unique_lock<std::mutex> l(lock);
            m_Feeds.erase(std::remove(m_Feeds.begin(), m_Feeds.end(), feed), m_Feeds.end());
            filled.wait(l, [feed] { return !feed->busy; });
        }

        std::mutex lock;
        std::condition_variable work;   // a feed wants frames or a seek
        std::condition_variable filled; // a feed got frames, ended, failed or went idle

    private:
        static bool WantsWork(const StreamFeed* f)
        {
            return f->seekPending || (!f->idle && !f->ended && !f->failed && !f->holdOff && f->count < f->capacity);
        }

        void Run()
        {
            std::unique_lock<std::mutex> l(lock);
            size_t next = 0;
            while (!m_Stop)
            {
                // Round the feeds, a seek first, so one stream cannot starve the others.
                StreamFeed* feed = nullptr;
                const size_t n = m_Feeds.size();
                for (size_t i = 0; i < n && feed == nullptr; i++)
                    if (m_Feeds[(next + i) % n]->seekPending)
                        feed = m_Feeds[(next + i) % n];
                for (size_t i = 0; i < n && feed == nullptr; i++)
                    if (WantsWork(m_Feeds[(next + i) % n]))
                    {
                        feed = m_Feeds[(next + i) % n];
                        next = (next + i + 1) % n;
                    }
                if (feed == nullptr)
                {
                    // Starving feeds are tried again when their time comes.
                    bool held = false;
                    std::chrono::steady_clock::time_point wake = std::chrono::steady_clock::time_point::max();
                    const auto now = std::chrono::steady_clock::now();
                    for (StreamFeed* f : m_Feeds)
                        if (f->holdOff)
                        {
                            if (now >= f->retryAt)
                                f->holdOff = false;
                            else
                                wake = std::min(wake, f->retryAt);
                            held = true;
                        }
                    if (!held)
                        work.wait(l);
                    else if (wake != std::chrono::steady_clock::time_point::max())
                        work.wait_until(l, wake);
                    continue;
                }
                feed->busy = true;
                const bool seek = feed->seekPending;
                const uint64_t to = feed->seekTo;
                const uint32_t serial = feed->serial;
                feed->seekPending = false;
                const uint32_t want = std::min(kStreamChunkFrames, feed->capacity - (seek ? 0 : feed->count));
                if (m_Scratch.size() < want * feed->frameBytes)
                    m_Scratch.resize(want * feed->frameBytes);
                l.unlock();
                FMOD_RESULT r = seek ? feed->source->Seek(to) : FMOD_OK;
                uint32_t got = 0;
                if (r == FMOD_OK)
                {
                    // Silence, never stale bytes, for what a reader leaves unwritten.
                    memset(m_Scratch.data(), 0, want * feed->frameBytes);
                    r = feed->source->Read(m_Scratch.data(), want, &got);
                }
                l.lock();
                feed->busy = false;
                if (feed->serial == serial && !feed->seekPending)
                {
                    const bool starving = r == FMOD_ERR_NOTREADY;
                    if (r != FMOD_OK && !starving)
                        feed->failed = true;
                    else if (got == 0 && !starving)
                        feed->ended = true;
                    if (starving)
                    {
                        feed->holdOff = true;
                        feed->retryAt = std::chrono::steady_clock::now() + kStarvingRetry;
                    }
                    feed->starving = starving;
                    for (uint32_t done = 0; done < got;)
                    {
                        const uint32_t at = (feed->head + feed->count) % feed->capacity;
                        const uint32_t n = std::min(got - done, feed->capacity - at);
                        memcpy(feed->ring.data() + at * feed->frameBytes, m_Scratch.data() + done * feed->frameBytes, n * feed->frameBytes);
                        feed->count += n;
                        done += n;
                    }
                }
                filled.notify_all();
            }
        }

        KitVector<StreamFeed*> m_Feeds;
        StreamBytes m_Scratch;
        bool m_Stop = false;
        KitThread m_Thread; // last: starts once the rest is made
    };

    void StreamThreadDeleter::operator()(StreamThread* thread) const { delete thread; }

    namespace
    {
        // The voice's decoder as the mixer sees it: reads take the ring's
        // frames (waiting for the stream thread when it is empty), seeks drop
        // them and ask the thread to decode from the new place.
        class FeedDecoder : public Decoder
        {
        public:
            FeedDecoder(StreamThread* thread, std::unique_ptr<Decoder> source, unsigned int bufferBytes) : m_Thread(thread)
            {
                type = source->type;
                format = source->format;
                channels = source->channels;
                rate = source->rate;
                frames = source->frames;
                musicChannels = source->musicChannels;
                m_Feed.frameBytes = static_cast<size_t>(source->FrameBytes());
                m_Feed.capacity = std::max<uint32_t>(kMinRingFrames, static_cast<uint32_t>(bufferBytes / m_Feed.frameBytes));
                m_Feed.ring.resize(m_Feed.capacity * m_Feed.frameBytes);
                m_Feed.source = std::move(source);
                m_Thread->Add(&m_Feed);
            }
            ~FeedDecoder() override { m_Thread->Remove(&m_Feed); }
            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                std::unique_lock<std::mutex> l(m_Thread->lock);
                StreamFeed& f = m_Feed;
                if (f.idle)
                {
                    f.idle = false;
                    m_Thread->work.notify_all();
                }
                m_Thread->filled.wait(l, [&f] { return f.count > 0 || f.failed || ((f.ended || f.starving) && !f.seekPending); });
                uint32_t got = 0;
                while (got < count && f.count > 0)
                {
                    const uint32_t n = std::min({count - got, f.count, f.capacity - f.head});
                    memcpy(destination + got * f.frameBytes, f.ring.data() + f.head * f.frameBytes, n * f.frameBytes);
                    f.head = (f.head + n) % f.capacity;
                    f.count -= n;
                    got += n;
                }
                *framesRead = got;
                const bool failed = got == 0 && f.failed;
                const bool starving = got == 0 && !failed && f.starving;
                l.unlock();
                m_Thread->work.notify_all();
                return failed ? FMOD_ERR_FILE_BAD : starving ? FMOD_ERR_NOTREADY : FMOD_OK;
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                {
                    std::lock_guard<std::mutex> l(m_Thread->lock);
                    m_Feed.head = m_Feed.count = 0;
                    m_Feed.ended = m_Feed.failed = m_Feed.idle = false;
                    m_Feed.starving = m_Feed.holdOff = false;
                    m_Feed.seekPending = true;
                    m_Feed.seekTo = frame;
                    m_Feed.serial++;
                }
                m_Thread->work.notify_all();
                return FMOD_OK;
            }

        private:
            StreamThread* m_Thread;
            StreamFeed m_Feed;
        };
    }

    std::unique_ptr<Decoder> MakeStreamFeed(SystemImpl* s, std::unique_ptr<Decoder> source)
    {
        if (s->streamThread == nullptr)
            s->streamThread.reset(new StreamThread());
        return std::unique_ptr<Decoder>(new FeedDecoder(s->streamThread.get(), std::move(source), s->streamBufferBytes));
    }
}
