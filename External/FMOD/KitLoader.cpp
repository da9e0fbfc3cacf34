// Non-blocking opens: createSound hands the sound back at once, opening, and
// the system's loader thread reads and decodes it, one sound at a time in
// the order asked. Opening takes no lock other threads wait on, so further
// creations go on meanwhile; a close lets the open under way end (its sound
// is then of an earlier generation, so stale) and fails the queued ones. The
// sound's open state says loading until then, ready or error after; its
// other fields are the loader's until the state leaves loading.
#include "External/FMOD/KitInternal.h"
#include <condition_variable>
#include <deque>

namespace AudioKit
{
    namespace
    {
        struct LoadJob
        {
            SoundImpl* sound = nullptr;
            // What createSound was given, kept for as long as the open takes:
            // a path and a copied memory block are the job's own; opaque
            // handles, user sounds and memory opened in place are passed on.
            enum class Kind { Passed, Path, Memory } kind = Kind::Passed;
            const char* passed = nullptr;
            KitString path;
            SampleBytes memory;
            const char* Name() const
            {
                switch (kind)
                {
                    case Kind::Path: return path.c_str();
                    case Kind::Memory: return reinterpret_cast<const char*>(memory.data());
                    default: return passed;
                }
            }
            bool hasInfo = false;
            FMOD_CREATESOUNDEXINFO info;
        };
    }

    class LoaderThread : public KitObject
    {
    public:
        explicit LoaderThread(SystemImpl* system) : m_System(system)
        {
            m_Thread.Start([this] { Run(); });
        }
        ~LoaderThread() { Stop(); }

        void Add(LoadJob job)
        {
            {
                std::lock_guard<std::mutex> l(m_Lock);
                m_Jobs.push_back(std::move(job));
            }
            m_Work.notify_all();
        }

        // After this the thread no longer touches the sound (a queued open of
        // it is dropped, one under way is waited for).
        void Cancel(SoundImpl* sound)
        {
            std::unique_lock<std::mutex> l(m_Lock);
            for (auto it = m_Jobs.begin(); it != m_Jobs.end();)
                it = it->sound == sound ? m_Jobs.erase(it) : it + 1;
            m_Done.wait(l, [&] { return m_Current != sound; });
        }

        // Lets the open under way finish, then fails the queued ones.
        void Stop()
        {
            {
                std::lock_guard<std::mutex> l(m_Lock);
                if (m_Stop)
                    return;
                m_Stop = true;
            }
            m_Work.notify_all();
            m_Thread.Join();
            KitDeque<LoadJob> left;
            {
                // Under the lock, so that a release (Cancel) of one of them
                // waits until its state is written.
                std::lock_guard<std::mutex> l(m_Lock);
                left.swap(m_Jobs);
                for (LoadJob& job : left)
                    SetState(job, FMOD_ERR_UNINITIALIZED);
            }
            for (LoadJob& job : left)
                Report(job, FMOD_ERR_UNINITIALIZED);
        }

    private:
        static void SetState(LoadJob& job, FMOD_RESULT result)
        {
            job.sound->openState.store(result == FMOD_OK ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_ERROR, std::memory_order_release);
        }
        static void Report(LoadJob& job, FMOD_RESULT result)
        {
            if (job.hasInfo && job.info.nonblockcallback != nullptr)
                job.info.nonblockcallback(reinterpret_cast<FMOD_SOUND*>(static_cast<FMOD::Sound*>(job.sound)), result);
        }

        void Run()
        {
            std::unique_lock<std::mutex> l(m_Lock);
            while (true)
            {
                m_Work.wait(l, [this] { return m_Stop || !m_Jobs.empty(); });
                if (m_Stop)
                    return;
                LoadJob job = std::move(m_Jobs.front());
                m_Jobs.pop_front();
                m_Current = job.sound;
                l.unlock();
                bool current;
                {
                    // A sound asked for before a close belongs to no system now.
                    std::lock_guard<std::mutex> create(m_System->createLock);
                    current = m_System->initialised && job.sound->generation == m_System->generation.load();
                }
                const FMOD_RESULT r =
                    current ? MakeSound(m_System, job.sound, job.Name(), job.hasInfo ? &job.info : nullptr) : FMOD_ERR_UNINITIALIZED;
                SetState(job, r);
                Report(job, r);
                l.lock();
                m_Current = nullptr;
                m_Done.notify_all();
            }
        }

        SystemImpl* m_System;
        std::mutex m_Lock;
        std::condition_variable m_Work, m_Done;
        KitDeque<LoadJob> m_Jobs;
        SoundImpl* m_Current = nullptr;
        bool m_Stop = false;
        KitThread m_Thread; // last: starts once the rest is made
    };

    void OpenInBackground(SystemImpl* s, SoundImpl* sound, const char* nameOrData, const FMOD_CREATESOUNDEXINFO* exinfo)
    {
        LoadJob job;
        job.sound = sound;
        job.passed = nameOrData;
        job.hasInfo = exinfo != nullptr;
        if (exinfo != nullptr)
            job.info = *exinfo;
        const FMOD_MODE mode = sound->mode;
        const bool opaque = (mode & (FMOD_OPENUSER | FMOD_OPENMEMORY_POINT)) != 0 || HasUserFileCallbacks(exinfo);
        if (nameOrData != nullptr && !opaque)
        {
            if ((mode & FMOD_OPENMEMORY) != 0)
            {
                if (exinfo != nullptr && exinfo->length != 0)
                {
                    job.memory.assign(nameOrData, nameOrData + exinfo->length);
                    job.kind = LoadJob::Kind::Memory;
                }
            }
            else
            {
                job.path = nameOrData;
                job.kind = LoadJob::Kind::Path;
            }
        }
        sound->openState.store(FMOD_OPENSTATE_LOADING, std::memory_order_release);
        std::lock_guard<std::mutex> l(s->loaderLock);
        if (s->loader == nullptr)
            s->loader = KitMakeShared<LoaderThread>(s);
        s->loader->Add(std::move(job));
    }

    void CancelBackgroundOpen(SystemImpl* s, SoundImpl* sound)
    {
        std::shared_ptr<LoaderThread> loader;
        {
            std::lock_guard<std::mutex> l(s->loaderLock);
            loader = s->loader;
        }
        if (loader != nullptr)
            loader->Cancel(sound);
    }

    void StopLoader(SystemImpl* s)
    {
        std::shared_ptr<LoaderThread> loader;
        {
            std::lock_guard<std::mutex> l(s->loaderLock);
            loader.swap(s->loader);
        }
        if (loader != nullptr)
            loader->Stop();
    }
}
