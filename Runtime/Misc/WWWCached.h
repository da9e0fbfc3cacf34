#pragma once
// The download behind a cached bundle request: the bundle of a URL and
// version hash is taken from the bundle cache when it is stored there;
// otherwise it is downloaded into the cache (while it arrives) and loaded
// back from the cache. With caching off it is downloaded and extracted from
// the download's data. Raw data cannot be read.
//
// The state moves only inside IsDownloadingDone (IsDoneImpl), on the main
// thread: looking up (cache load) -> hit; or -> download -> reloading (cache
// load) -> bundle; or -> error. A cached stream that failed is downloaded
// once more without the cache.
//
// Main thread only. The blocking waits pump the preload manager, unless they
// are reached from inside a pump (a continuation run by it), which they must
// not re-enter.
#include <string>
#include "Runtime/Export/WWW/WWW.h"

class AssetBundleLoadFromCacheAsyncOperation;

class WWWCached : public WWW
{
public:
    WWWCached(const char* url, const Hash128& hash, uint32_t crc);

    AssetBundle* GetAssetBundle();

    const uint8_t* GetData() override;
    const uint8_t* GetPartialData() const override;
    uint32_t GetSize() override;
    uint32_t GetPartialSize() const override;
    double GetETA() const override;
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override;
    float GetProgress() const override;
    float GetUploadProgress() const override { return 0.0f; }
    const char* GetError() override;
    const char* GetUrl() const override { return m_Url.c_str(); }
    bool HasDownloadedOrMayBlock() override;
    void BlockUntilDone() override;
    int GetType() const override { return kTypeCached; }
    void SetThreadPriority(ThreadPriority priority) override;
    bool IsDownloadingDone() const override { return const_cast<WWWCached*>(this)->IsDoneImpl(); }

    // For tests: which stage the object is in.
    WWW* GetDownload() const { return m_Download; }
    AssetBundleLoadFromCacheAsyncOperation* GetCacheLoad() const { return m_CacheLoad; }
    bool IsLoadingFromCache() const { return m_LoadingFromCache; }

protected:
    ~WWWCached() override;

private:
    bool IsDoneImpl();
    void StartDownload(bool cached);
    void StartCacheLoad();
    void DropDownload();
    void DropCacheLoad();
    // One pass of the waits: the preload manager, unless already inside it.
    static void PumpPreloading();

    std::string m_Url;
    bool m_LoadingFromCache;
    bool m_Done;
    WWW* m_Download;
    AssetBundleLoadFromCacheAsyncOperation* m_CacheLoad;
    bool m_BundleTaken;
};
