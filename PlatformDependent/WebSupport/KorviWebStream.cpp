/*
 * Feeds a downloaded asset bundle piece by piece into a load operation and turns it into a loaded
 * bundle on request. FeedDownloadData or AbortDownload ends the download by setting
 * m_DownloadComplete; UpdateProgress then marks a good stream ready and takes it off the global
 * list, and GetAssetBundleInstanceId integrates the operation. The flags are atomics, written with
 * release and read with acquire, while the list and reference counts are guarded by one mutex. A
 * stream starts listed with one reference, which UpdateProgress drops on unlisting, so a
 * longer-lived holder calls Retain.
 */
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include <algorithm>
#include <vector>
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The list and every stream's reference count share one recursive lock,
    // so a Release inside an update of the list is safe.
    Mutex& WebStreamListMutex()
    {
        static Mutex s_Mutex;
        return s_Mutex;
    }
    std::vector<KorviWebStream*>& WebStreamList()
    {
        static std::vector<KorviWebStream*> s_List;
        return s_List;
    }
    // Holds no reference; the destructor clears it when the current stream dies.
    KorviWebStream* g_CurrentKorviWebStream = nullptr;
}

KorviWebStream::KorviWebStream(const char* url, const Hash128& hash, uint32_t crc, bool useCache)
    : m_Listed(false), m_ReferenceCount(0), m_BytesFed(0), m_ReadyToPlay(false), m_DownloadComplete(false), m_Failed(false),
      m_Cached(false), m_Download(nullptr), m_Operation(nullptr), m_AssetBundleInstanceID(0)
{
    m_Operation = new AssetBundleLoadFromStreamAsyncOperation(url != nullptr ? url : "");
    if (useCache)
        m_Operation->SetCacheKeyPath(Cache::URLToPath(url != nullptr ? url : "", hash));
    m_Operation->SetExpectedCRC(crc);
    m_Operation->SetBlockingInput(true);
    Mutex::AutoLock lock(WebStreamListMutex());
    WebStreamList().push_back(this);
    m_Listed = true;
    m_ReferenceCount = 1;
}

KorviWebStream::~KorviWebStream()
{
    if (m_Operation != nullptr)
    {
        // Both of the operation's first references are the stream's: the
        // pending integration's and the creator's.
        m_Operation->Release();
        m_Operation->Release();
        m_Operation = nullptr;
    }
    if (m_Download != nullptr)
        m_Download->Release();
    if (g_CurrentKorviWebStream == this)
        g_CurrentKorviWebStream = nullptr;
}

void KorviWebStream::Retain()
{
    Mutex::AutoLock lock(WebStreamListMutex());
    m_ReferenceCount++;
}

void KorviWebStream::Release()
{
    {
        Mutex::AutoLock lock(WebStreamListMutex());
        // The count falls under the lock, but the delete comes after this scope, so this
        // function's own hold on the mutex has ended when the destructor runs.
        if (--m_ReferenceCount > 0)
            return;
        if (m_Listed)
            Unlist();
    }
    delete this;
}

// The caller holds the list mutex. The list's reference is not dropped here; that is left to the
// caller.
void KorviWebStream::Unlist()
{
    std::vector<KorviWebStream*>& list = WebStreamList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_Listed = false;
}

void KorviWebStream::RetainDownload(WWW* download)
{
    // The new download is retained before the old one is released, so passing the same one again
    // cannot free it in between.
    if (download != nullptr)
        download->Retain();
    if (m_Download != nullptr)
        m_Download->Release();
    m_Download = download;
}

void KorviWebStream::FeedDownloadData(const unsigned char* data, int size, bool isLast)
{
    if (m_Operation == nullptr || m_DownloadComplete.load(std::memory_order_acquire))
        return;
    if (!m_Failed.load(std::memory_order_acquire))
    {
        const uint32_t piece = size > 0 ? static_cast<uint32_t>(size) : 0;
        m_BytesFed.fetch_add(piece, std::memory_order_acq_rel);
        if (!m_Operation->FeedStream(data, piece))
        {
            // The error text is written before the release store of m_Failed, so a thread that
            // sees the flag can read the text.
            m_Error = m_Operation->GetResultStr().c_str();
            m_Failed.store(true, std::memory_order_release);
        }
    }
    // After a failure further data is dropped, but the last piece still completes the download;
    // otherwise WaitForThreadDecompression would never return.
    if (m_Failed.load(std::memory_order_acquire))
    {
        if (isLast)
            m_DownloadComplete.store(true, std::memory_order_release);
        return;
    }
    if (!isLast)
        return;
    if (m_Operation->FinalizeStream())
        m_Cached.store(m_Operation->IsStorageCached(), std::memory_order_release);
    else
    {
        m_Error = m_Operation->GetResultStr().c_str();
        m_Failed.store(true, std::memory_order_release);
    }
    // Set last, so whoever sees the download complete also sees the final failed and cached flags.
    m_DownloadComplete.store(true, std::memory_order_release);
}

void KorviWebStream::AbortDownload(const std::string& error)
{
    if (m_DownloadComplete.load(std::memory_order_acquire))
        return;
    // An earlier failure keeps its own error text.
    if (!m_Failed.load(std::memory_order_acquire))
    {
        m_Error = error;
        m_Failed.store(true, std::memory_order_release);
    }
    m_DownloadComplete.store(true, std::memory_order_release);
}

void KorviWebStream::UpdateProgress()
{
    if (m_Operation == nullptr || !m_DownloadComplete.load(std::memory_order_acquire))
        return;
    if (!m_Failed.load(std::memory_order_acquire))
        m_ReadyToPlay.store(true, std::memory_order_release);
    // A failed stream is finished too: nothing will update it again, so it
    // leaves the list instead of living there until shutdown.
    Mutex::AutoLock lock(WebStreamListMutex());
    // The check makes sure that the list's reference is dropped once, however often this is
    // called. Release may delete the stream, so no member may be used after it.
    if (m_Listed)
    {
        Unlist();
        Release();
    }
}

void KorviWebStream::UpdateAllKorviWebStreams()
{
    // Held over the whole loop: a Release on another thread has to wait, so the copied pointers
    // stay valid.
    Mutex::AutoLock lock(WebStreamListMutex());
    // A copy: an update may unlist (and free) its own stream, never another.
    std::vector<KorviWebStream*> streams = WebStreamList();
    for (KorviWebStream* stream : streams)
        stream->UpdateProgress();
}

void KorviWebStream::CleanupAllKorviWebStreams()
{
    Mutex::AutoLock lock(WebStreamListMutex());
    while (!WebStreamList().empty())
    {
        KorviWebStream* stream = WebStreamList().back();
        // Unlisting first makes the loop advance even when others still hold references; such a
        // stream lives on outside the list.
        stream->Unlist();
        stream->Release();
    }
}

size_t KorviWebStream::GetListedCount()
{
    Mutex::AutoLock lock(WebStreamListMutex());
    return WebStreamList().size();
}

float KorviWebStream::GetProgressForScene(int) const
{
    return GetProgressUntilLoadable();
}

float KorviWebStream::GetProgressUntilLoadable() const
{
    if (m_Operation != nullptr)
        return m_Operation->GetProgress();
    // The operation is gone once GetAssetBundleInstanceId has taken it, which happens after
    // completion, so the answer is then 1.
    return m_DownloadComplete.load(std::memory_order_acquire) ? 1.0f : 0.0f;
}

uint64_t KorviWebStream::GetEstimatedDownloadSize() const
{
    return m_Operation != nullptr ? m_Operation->GetExpectedStreamSize() : 0;
}

void KorviWebStream::WaitForThreadDecompression()
{
    // Ends only when another thread feeds the last piece or aborts. The caller needs its own
    // reference, since UpdateProgress drops the list's.
    while (!m_DownloadComplete.load(std::memory_order_acquire))
        Thread::Sleep(0.001);
    UpdateProgress();
}

void KorviWebStream::SetDecompressionPriority(ThreadPriority priority)
{
    if (m_Operation != nullptr)
        m_Operation->SetPriority(priority);
}

int KorviWebStream::GetAssetBundleInstanceId()
{
    // A bundle already integrated is returned again, and a failed stream gives 0.
    if (m_AssetBundleInstanceID != 0 || m_Failed.load(std::memory_order_acquire) || m_Operation == nullptr)
        return m_AssetBundleInstanceID;
    // Integration needs every byte converted.
    WaitForThreadDecompression();
    if (m_Failed.load(std::memory_order_acquire))
        return 0;
    AssetBundleLoadFromStreamAsyncOperation* operation = m_Operation;
    // Taken out of the member first, so the destructor does not release it again. A failed
    // integration is therefore not retried: later calls find no operation and return 0.
    m_Operation = nullptr;
    operation->IntegrateImmediately();
    if (operation->DidSucceed())
        m_AssetBundleInstanceID = operation->GetAssetBundleInstanceID();
    operation->Release();
    return m_AssetBundleInstanceID;
}

KorviWebStream* GetKorviWebStream()
{
    if (g_CurrentKorviWebStream == nullptr)
        printf_console("Web Stream is Null\n");
    return g_CurrentKorviWebStream;
}

void SetKorviWebStream(KorviWebStream* stream)
{
    // Null is allowed and leaves no current stream.
    g_CurrentKorviWebStream = stream;
}
