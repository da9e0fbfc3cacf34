/*
 * Presents a download to the audio module as a stream of bytes, and installs the table of calls
 * through which that module makes such streams. Each WWWAudio holds a reference to its download,
 * so the download outlives it.
 */
#include "Runtime/Export/WWW/WWWAudio.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Runtime/Interfaces/IWWWAudio.h"

WWWAudio::WWWAudio(WWW& download) : m_Download(download)
{
    m_Download.Retain();
}

WWWAudio::~WWWAudio()
{
    // The clip pointer is cleared before the reference is given back, since Release may destroy
    // the download.
    m_Download.SetAudioClip(nullptr);
    m_Download.Release();
}

void* WWWAudio::operator new(size_t size)
{
    return KORVI_MALLOC(kMemAudio, size);
}

void WWWAudio::operator delete(void* pointer)
{
    KORVI_FREE(kMemAudio, pointer);
}

bool WWWAudio::IsDone() const
{
    return m_Download.IsDone();
}

void WWWAudio::LockPartialData()
{
    m_Download.LockPartialData();
}

void WWWAudio::UnlockPartialData()
{
    m_Download.UnlockPartialData();
}

unsigned WWWAudio::GetCapacity() const
{
    return EstimateStreamCapacity(m_Download.GetPartialSize(), m_Download.GetProgress());
}

const unsigned char* WWWAudio::GetPartialData() const
{
    return m_Download.GetPartialData();
}

unsigned WWWAudio::GetPartialSize() const
{
    return m_Download.GetPartialSize();
}

namespace
{
    IWWWStream* CreateStream(WWW& download) { return new WWWAudio(download); }
    const char* GetUrl(WWW& download) { return download.GetUrl(); }
    void SetAudioClip(WWW& download, AudioClip* clip) { download.SetAudioClip(clip); }

    const WWWAudioCalls kCalls = {&CreateStream, &GetUrl, &SetAudioClip};
}

void InstallWWWAudioCalls()
{
    // The static local makes the installation run once, however many downloads are constructed and
    // on whichever threads.
    static const bool s_Installed = (SetWWWAudioCalls(&kCalls), true);
    (void)s_Installed;
}
