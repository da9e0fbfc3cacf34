/*
 * Drives one bundle request through a cache load, a download, or one after the other, and hands
 * out the resulting bundle. IsDoneImpl is the state machine: each poll looks at the current stage
 * and may replace it with the next, so callers have to keep polling until it returns true. Between
 * calls at most one of m_Download and m_CacheLoad is set, and which one it is tells the stage.
 * GetAssetBundle and BlockUntilDone wait by repeating those polls, while Cancel ends the sequence
 * by setting m_Done.
 */
#include "Runtime/Misc/WWWCached.h"
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Pause between polling passes in BlockUntilDone and Cancel.
    const double kWWWCachedWaitSeconds = 0.05;
}

WWWCached::WWWCached(const char* url, const Hash128& hash, uint32_t crc)
    : WWW(false, hash, crc), m_Url(url != nullptr ? url : ""), m_LoadingFromCache(false), m_Done(false), m_Download(nullptr),
      m_CacheLoad(nullptr), m_BundleTaken(false)
{
    if (GetCachingManager().GetEnabled())
        StartCacheLoad();
    else
        StartDownload(false);
}

WWWCached::~WWWCached()
{
    DropCacheLoad();
    DropDownload();
}

void WWWCached::StartCacheLoad()
{
    // Does not release an earlier load, unlike StartDownload; both callers get here with
    // m_CacheLoad null.
    m_CacheLoad = new AssetBundleLoadFromCacheAsyncOperation(m_Url.c_str(), m_Hash, m_CRC);
    m_CacheLoad->SetPriority(m_ThreadPriority);
    m_CacheLoad->Execute();
}

void WWWCached::StartDownload(bool cached)
{
    // Releases the previous attempt first, so a retry from IsDoneImpl can call this while the
    // failed download is still held.
    DropDownload();
    printf_console("starting www download: %s\n", m_Url.c_str());
    m_Download = WWW::Create(m_Url.c_str(), nullptr, 0, WWWHeaders(), cached, m_Hash, m_CRC);
    m_Download->SetThreadPriority(m_ThreadPriority);
}

void WWWCached::DropDownload()
{
    if (m_Download != nullptr)
        m_Download->Release();
    m_Download = nullptr;
}

void WWWCached::DropCacheLoad()
{
    if (m_CacheLoad != nullptr)
        m_CacheLoad->Release();
    m_CacheLoad = nullptr;
}

bool WWWCached::IsDoneImpl()
{
    // Set after a final error or a Cancel; from then on no further stage is started.
    if (m_Done)
        return true;
    if (m_Download != nullptr)
    {
        if (!m_Download->IsDone())
            return false;
        const char* error = m_Download->GetError();
        if (error == nullptr)
        {
            // The download stays held, because GetAssetBundle extracts the bundle from it. m_Done
            // stays false, so later polls come through here again and give the same answer.
            if (!m_Download->IsCached())
                return true;  // the bundle is extracted from the download's data
            // Remembers that the bundle has already been downloaded into the cache. If the reload
            // then fails, the branch below downloads without the cache, which keeps the request
            // from circling between storing and reloading.
            m_LoadingFromCache = true;
            printf_console("loading from cache: %s\n", m_Url.c_str());
            DropDownload();
            StartCacheLoad();
            return false;
        }
        // A stream that failed to store the bundle in the cache is no longer
        // "cached" itself, so the request's own flag tells a cached download:
        // it is repeated once without the cache, and that outcome counts.
        KorviWebStream* stream = m_Download->GetKorviWebStream();
        if (m_Download->IsCacheRequested() && stream != nullptr && stream->HasFailed() && !stream->GetErrorText().empty())
        {
            StartDownload(false);
            return false;
        }
        // The text was obtained from the download, so it is handed to SetError before DropDownload
        // releases its source. This poll still returns false; the next one sees m_Done and returns
        // true.
        SetError(error);
        m_Done = true;
        DropDownload();
        return false;
    }
    if (m_CacheLoad != nullptr && m_CacheLoad->IsDone())
    {
        if (m_CacheLoad->DidSucceed())
        {
            AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(m_CacheLoad->GetAssetBundleInstanceID()));
            // The load succeeded but its instance ID no longer yields a bundle. The request still
            // counts as done, and GetAssetBundle then returns null through the same lookup.
            if (bundle == nullptr)
                return true;
            core::string error;
            if (!TestAssetBundleCompatibility(*bundle, m_Url.c_str(), error))
            {
                SetError(error.c_str());
                m_Done = true;
                return false;
            }
            return true;
        }
        const AssetBundleLoadResult result = m_CacheLoad->GetResult();
        // These two results end the request with an error. Any other failure, such as a miss in
        // the first lookup, leads to a download instead.
        if (result == kAssetBundleLoadIncompatible || result == kAssetBundleLoadAlreadyLoaded)
        {
            SetError(m_CacheLoad->GetResultStr().c_str());
            m_Done = true;
        }
        else if (m_LoadingFromCache)
            StartDownload(false);
        else
        {
            // First lookup failed: the download goes through the cache only if there is a current
            // cache and it is ready; otherwise the bundle is extracted from the downloaded data.
            Cache* cache = GetCachingManager().GetCurrentCache();
            StartDownload(cache != nullptr && cache->GetIsReady());
        }
        // Comes last because the result text above is read from this load. After it either the new
        // download is the only stage, or none is left and m_Done is set.
        DropCacheLoad();
        return false;
    }
    return false;
}

void WWWCached::PumpPreloading()
{
    PreloadManager& preload = GetPreloadManager();
    // From inside an integration call the queue cannot move; pumping it
    // there would re-enter integration.
    if (!preload.IsIntegrating())
        preload.UpdatePreloading();
}

AssetBundle* WWWCached::GetAssetBundle()
{
    BlockUntilDone();
    // A download still held after the wait is one that did not go into the cache, as a cached one
    // is replaced by a cache load in IsDoneImpl.
    if (m_Download != nullptr)
        return ExtractAssetBundle(*m_Download);
    if (m_CacheLoad != nullptr)
    {
        // The caller has the bundle from here on, so a later Cancel must not unload it.
        m_BundleTaken = true;
        return dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(m_CacheLoad->GetAssetBundleInstanceID()));
    }
    return nullptr;
}

const uint8_t* WWWCached::GetData()
{
    ErrorString("WWWCached data can only be accessed using the assetBundle property!");
    return nullptr;
}

const uint8_t* WWWCached::GetPartialData() const
{
    ErrorString("WWWCached data can only be accessed using the assetBundle property!");
    return nullptr;
}

uint32_t WWWCached::GetSize()
{
    ErrorString("WWWCached data can only be accessed using the assetBundle property!");
    return 0;
}

uint32_t WWWCached::GetPartialSize() const
{
    ErrorString("WWWCached data can only be accessed using the assetBundle property!");
    return 0;
}

float WWWCached::GetProgress() const
{
    // A first lookup that has not succeeded reports 0, as there is no download yet; a hit or a
    // reload after a download reports 1.
    if (m_LoadingFromCache || (m_CacheLoad != nullptr && m_CacheLoad->DidSucceed()))
        return 1.0f;
    return m_Download != nullptr ? m_Download->GetProgress() : 0.0f;
}

double WWWCached::GetETA() const
{
    if (m_LoadingFromCache || (m_CacheLoad != nullptr && m_CacheLoad->DidSucceed()))
        return 0.0;
    return m_Download != nullptr ? m_Download->GetETA() : 0.0;
}

const char* WWWCached::GetError()
{
    {
        // The request's own error takes precedence; without one, the current download's error is
        // reported. The lock covers the check of m_Error only, not the call into the download.
        Mutex::AutoLock lock(m_ErrorMutex);
        if (!m_Error.empty())
            return m_Error.c_str();
    }
    return m_Download != nullptr ? m_Download->GetError() : nullptr;
}

bool WWWCached::HasDownloadedOrMayBlock()
{
    if (const char* error = GetError())
    {
        ErrorStringMsg("You are trying to load data from a www stream which had the following error when downloading.\n%s", error);
        return false;
    }
    // Without a download the answer is true, since a cache load can be waited for in
    // GetAssetBundle.
    return m_Download != nullptr ? m_Download->HasDownloadedOrMayBlock() : true;
}

void WWWCached::BlockUntilDone()
{
    // One pass may finish only one stage: a miss goes through lookup, download and reload, each
    // started by a poll.
    while (!IsDone())
    {
        // PumpPreloading does nothing during integration, so the load could not advance and this
        // loop would not end.
        if (m_CacheLoad != nullptr && !m_CacheLoad->IsDone() && GetPreloadManager().IsIntegrating())
        {
            ErrorString("WWWCached: cannot wait for a cache load from inside the loading integration");
            return;
        }
        if (m_Download != nullptr)
            m_Download->BlockUntilDone();
        if (m_CacheLoad != nullptr)
            PumpPreloading();
        if (!IsDone())
            Thread::Sleep(kWWWCachedWaitSeconds);
    }
}

void WWWCached::SetThreadPriority(ThreadPriority priority)
{
    // Stored as well as passed on, because StartCacheLoad and StartDownload apply it to stages
    // that begin later.
    m_ThreadPriority = priority;
    if (m_CacheLoad != nullptr)
        m_CacheLoad->SetPriority(priority);
    if (m_Download != nullptr)
        m_Download->SetThreadPriority(priority);
}

void WWWCached::Cancel()
{
    if (m_Download != nullptr)
        m_Download->Cancel();
    if (m_CacheLoad != nullptr && !m_BundleTaken)
    {
        // A bundle nobody has taken must finish loading before it can be unloaded. During
        // integration the wait is skipped, since pumping could not move the load.
        while (!m_CacheLoad->IsDone() && !GetPreloadManager().IsIntegrating())
        {
            PumpPreloading();
            if (!m_CacheLoad->IsDone())
                Thread::Sleep(kWWWCachedWaitSeconds);
        }
        if (m_CacheLoad->DidSucceed())
        {
            // Makes a second Cancel skip this block, so the bundle is not unloaded twice.
            m_BundleTaken = true;
            if (AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(m_CacheLoad->GetAssetBundleInstanceID())))
                UnloadAssetBundle(*bundle, true);
        }
    }
    m_Done = true;
}
