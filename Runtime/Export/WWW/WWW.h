#pragma once
// A download: one GET (or a POST when post data is given) to one URL, run to
// completion on a worker thread, whose received bytes, response headers,
// progress, time of arrival and error text the main thread may read at any
// time. WWWCurl is the transport; WWWCached (Runtime/Misc) loads a bundle
// from the bundle cache or downloads it into the cache.
//
// Ownership: reference-counted; Create returns one reference, and the last
// Release (on whichever thread) destroys the object, first stopping its
// worker. A download whose first bytes are an archive also feeds a
// KorviWebStream, through which it then answers done, cached and error.
//
// Threads: the main thread creates, polls and cancels; the worker writes the
// data, the headers and the progress values. Partial data is read between
// LockPartialData and UnlockPartialData. Errors are texts: null means none.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include "Runtime/Export/WWWBase.h"
#include "Runtime/GameCode/CallObjectState.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Hash128.h"

class AssetBundle;
class AudioClip;
class KorviWebStream;
class Object;

// The request headers, in key order (byte order, case-sensitive).
typedef std::map<std::string, std::string> WWWHeaders;

class WWW : public WWWBase
{
public:
    enum Type { kTypeCurl = 0, kTypeCached = 2 };
    // The engine version every http(s) request names in "X-Korvi-Version".
    static const char* const kEngineVersion;

    // postData null: a GET. A negative postLength with post data is a GET too.
    static WWW* Create(const char* url, const char* postData, int postLength, const WWWHeaders& headers, bool cached = false,
                       const Hash128& hash = Hash128(), uint32_t crc = 0);
    // What the script object's finaliser calls.
    static void Destroy(WWW* www, bool cancel);

    virtual const uint8_t* GetData() = 0;
    virtual const uint8_t* GetPartialData() const = 0;
    virtual uint32_t GetSize() = 0;
    virtual uint32_t GetPartialSize() const = 0;
    virtual double GetETA() const = 0;
    virtual void LockPartialData() = 0;
    virtual void UnlockPartialData() = 0;
    virtual void Cancel() = 0;
    bool IsDone() const override;
    virtual float GetProgress() const = 0;
    virtual float GetUploadProgress() const = 0;
    virtual const char* GetError();
    virtual void SetError(const std::string& error);
    virtual const char* GetUrl() const = 0;
    virtual std::string GetResponseHeaders();
    virtual bool HasDownloadedOrMayBlock() = 0;
    virtual void BlockUntilDone() = 0;
    // 1: access allowed (the script API raises its cross-domain error otherwise).
    virtual int GetSecurityPolicy() const { return 1; }
    virtual int GetType() const = 0;
    virtual KorviWebStream* GetKorviWebStream() const { return m_KorviWebStream.load(std::memory_order_acquire); }
    virtual bool IsCached() const;
    // Whether the download was asked to go through the bundle cache.
    bool IsCacheRequested() const { return m_Cached; }
    virtual ThreadPriority GetThreadPriority() const { return m_ThreadPriority; }
    virtual void SetThreadPriority(ThreadPriority priority);
    virtual AudioClip* GetAudioClip() const { return m_AudioClip; }
    virtual void SetAudioClip(AudioClip* clip) { m_AudioClip = clip; }

    // The announced size of the body, or the web stream's estimate, or 0.
    uint64_t GetEstimatedDownloadSize() const;

    // (Retain, Release, IsDownloadingDone and CallWhenDone are the base's.)

protected:
    WWW(bool cached, const Hash128& hash, uint32_t crc);
    ~WWW() override;

    // The error text, or the failed web stream's error followed by " URL: "
    // and the URL; null when there is none.
    const char* GetCachedErrorString();
    // The first call tests whether the bytes so far are an archive and makes
    // the web stream when they are; every call hands it the new bytes.
    void FeedKorviWebStream(bool final);

    // Made on the worker at the first bytes, read on the main thread.
    std::atomic<KorviWebStream*> m_KorviWebStream;
    bool m_ArchiveTestDone;
    uint64_t m_BytesFed;
    AudioClip* m_AudioClip;
    std::string m_Error;
    Mutex m_ErrorMutex;
    bool m_Cached;
    Hash128 m_Hash;
    uint32_t m_CRC;
    // Set on the main thread, read by the worker when it makes the web stream.
    std::atomic<ThreadPriority> m_ThreadPriority;
    std::string m_ResponseHeaders;
};

// Copies text, replacing each "%" followed by two hexadecimal digits with the
// byte they name. Anything else after a "%" (not two digits, or the end of
// the text) is not an escape and is kept as it stands.
std::string DecodeEscapedURL(const std::string& text);

// The asset bundle of a finished download (of its web stream, or of a cached
// download), or null when it failed, is not finished and cannot block, or
// carried no bundle.
AssetBundle* ExtractAssetBundle(WWW& download);
