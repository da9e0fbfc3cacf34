#pragma once
// How the audio module turns a download into a clip's byte stream. The
// download class lives in an area above the audio module's (and is left out
// where there is no HTTP client), so the download area installs these calls
// when its first download is made; while none are installed there is no
// download to make a clip of. Main thread only.
class AudioClip;
class IWWWStream;
class WWW;

struct WWWAudioCalls
{
    // A new stream over the download, holding one reference to it; deleting
    // the stream clears the download's clip and drops that reference.
    IWWWStream* (*createStream)(WWW& download);
    const char* (*getUrl)(WWW& download);
    void (*setAudioClip)(WWW& download, AudioClip* clip);
};

void SetWWWAudioCalls(const WWWAudioCalls* calls);
const WWWAudioCalls* GetWWWAudioCalls();
