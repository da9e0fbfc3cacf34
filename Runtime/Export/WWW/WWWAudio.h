#pragma once
// The audio module's view of a download whose bytes become a clip's sound:
// the download's received bytes, whether it is done, and the size expected
// from its progress. Holds one reference to the download; when it goes (the
// clip is destroyed, or making the clip failed) the download no longer names
// the clip. Allocated under the audio label.
#include <cstddef>
#include "Runtime/Audio/IWWWStream.h"

class WWW;

class WWWAudio final : public IWWWStream
{
public:
    explicit WWWAudio(WWW& download);
    ~WWWAudio() override;
    WWWAudio(const WWWAudio&) = delete;
    WWWAudio& operator=(const WWWAudio&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    bool IsDone() const override;
    void LockPartialData() override;
    void UnlockPartialData() override;
    // The received size divided by the progress, saturated (no progress yet:
    // 0 while nothing has arrived, the largest value once bytes have).
    unsigned GetCapacity() const override;
    const unsigned char* GetPartialData() const override;
    unsigned GetPartialSize() const override;

private:
    WWW& m_Download;
};

// Lets the audio module make clips of downloads (see IWWWAudio.h); done
// once, when the first download is made.
void InstallWWWAudioCalls();
