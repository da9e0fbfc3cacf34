#pragma once
// The stream behind a download that carries an archive: every received piece
// goes to a streamed bundle operation, which converts the archive on its own
// thread (into the bundle cache for cached downloads) and, when asked, makes
// the asset bundle. Live streams are kept in one list that the player loop
// updates once per frame.
//
// Ownership: created with one reference, the list's; the download takes its
// own. A stream leaves the list (dropping the list's reference) at the first
// update after it completed, successfully or not.
//
// Threads: FeedDownloadData runs on the thread that receives the download;
// updates and queries run on the main thread. The state flags are published
// with release and read with acquire; the error text is written before
// `failed` is set and is not changed afterwards.
#include <atomic>
#include <string>
#include <vector>
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Hash128.h"

class AssetBundleLoadFromStreamAsyncOperation;
class WWW;

class KorviWebStream
{
public:
    KorviWebStream(const char* url, const Hash128& hash, uint32_t crc, bool useCache);

    void Retain();
    void Release();
    void RetainDownload(WWW* download);

    void FeedDownloadData(const unsigned char* data, int size, bool isLast);
    // The download ended without its last piece (an error or a cancel): the
    // stream fails with that text, so that its waiters end.
    void AbortDownload(const std::string& error);
    void UpdateProgress();
    static void UpdateAllKorviWebStreams();
    // Releases every listed stream (engine shutdown).
    static void CleanupAllKorviWebStreams();
    static size_t GetListedCount();

    bool IsReadyToPlay() const { return m_DownloadComplete.load(std::memory_order_acquire) && m_ReadyToPlay.load(std::memory_order_acquire); }
    bool IsFinished() const { return m_Failed.load(std::memory_order_acquire) || IsReadyToPlay(); }
    bool IsCached() const { return m_Cached.load(std::memory_order_acquire); }
    bool HasFailed() const { return m_Failed.load(std::memory_order_acquire); }
    bool IsDownloadComplete() const { return m_DownloadComplete.load(std::memory_order_acquire); }
    // Valid once HasFailed answers true.
    const std::string& GetErrorText() const { return m_Error; }
    uint64_t GetBytesFed() const { return m_BytesFed.load(std::memory_order_acquire); }

    float GetProgressForScene(int scene) const;
    float GetProgressUntilLoadable() const;
    int GetTotalBytesUntilLoadable() const { return -1; }
    uint64_t GetEstimatedDownloadSize() const;
    bool CanSceneBeLoaded(int) const { return IsReadyToPlay(); }
    void WaitForThreadDecompression();
    void SetDecompressionPriority(ThreadPriority priority);
    // Main thread: integrates the operation once and answers the bundle's
    // instance ID (0 when there is none).
    int GetAssetBundleInstanceId();

private:
    ~KorviWebStream();
    void Unlist();

    bool m_Listed;
    int m_ReferenceCount;
    std::atomic<uint64_t> m_BytesFed;
    std::atomic<bool> m_ReadyToPlay;
    std::atomic<bool> m_DownloadComplete;
    std::atomic<bool> m_Failed;
    std::atomic<bool> m_Cached;
    std::string m_Error;
    WWW* m_Download;
    AssetBundleLoadFromStreamAsyncOperation* m_Operation;
    int m_AssetBundleInstanceID;
};

// The current stream (null: prints "Web Stream is Null\n").
KorviWebStream* GetKorviWebStream();
void SetKorviWebStream(KorviWebStream* stream);
