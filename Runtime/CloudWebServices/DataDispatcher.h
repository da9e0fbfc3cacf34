#pragma once
// Sends archived session containers to the analytics endpoint, one block of
// events per POST through a REST client, one request at a time. It takes a
// completed container straight from the session manager when it is idle;
// otherwise it walks the session folders below its base path, restores one
// at a time, sends it block by block and deletes it when sent. Network
// failures and 5xx answers are retried after the configured delays; a 4xx
// answer counts as delivered. Expired folders are dropped unsent and
// counted; a folder that cannot be deleted is marked sent ("d") and
// reported once with a "delete_failed" event.
//
// Only entries named as this code names session folders are considered;
// anything else below the base path (other data, symbolic links) is left
// alone. Nothing in the player creates a dispatcher; an owner does, and calls
// PlayerLoopHandler once per frame. All work runs on that thread.
#include <map>
#include <string>
#include "Runtime/CloudWebServices/CloudServiceConfig.h"
#include "Runtime/CloudWebServices/RestDownloader.h"
#include "Runtime/CloudWebServices/SessionEventManager.h"

namespace KorviEngine { namespace CloudWebService {

class ICloudJobScheduler;
class IRestClient;

class DataDispatcher : public IDataProducerListener, public IRestDownloaderListener
{
public:
    enum State { kStateNone = 0, kStateStarted = 1, kStatePaused = 2, kStateStopped = 3 };
    // The wait after a failure when the configuration names no delays.
    enum { kDefaultRetrySeconds = 60 };

    explicit DataDispatcher(IRestClient& client);
    ~DataDispatcher() override;
    DataDispatcher(const DataDispatcher&) = delete;
    DataDispatcher& operator=(const DataDispatcher&) = delete;

    // buffer: where event files are read, in pieces of bufferSize bytes.
    bool Initialize(const KorviStr& basePath, void* buffer, unsigned bufferSize, ICloudJobScheduler& scheduler);
    bool Start(const CloudServiceConfig& config);
    bool Pause();
    bool Stop();
    bool Close();
    void PlayerLoopHandler();
    bool IsStartedOrPaused() const { return m_State == kStateStarted || m_State == kStatePaused; }
    void ResetNetworkRetryIndex();

    void OnSessionContainerArchived(SessionContainer& container) override;
    void OnSessionContainerArchivedAndReady(SessionContainer& container) override;
    void OnRestDownloaderDone(RestDownloader& downloader) override;

    State GetState() const { return m_State; }
    bool IsIdle() const { return m_Idle; }
    // The pending retry or pause, in seconds; 0 when none.
    uint32_t GetWaitSeconds() const { return m_WaitSeconds; }
    const KorviStr& GetBody() const { return m_Body; }

private:
    bool PrepareSessionContainerForDispatching(SessionContainer& container);
    unsigned PrepareDataBlock(SessionContainer& container);
    // Headers of the block in m_Body, then sent now or after a pause.
    void SetupRequest();
    void PreformWebDispatch();
    void OnDataBlockConsumed();
    void PreformRetryWebDispatch();
    bool ReleaseDispatchSessionContainer(SessionContainer& container, bool reportFailure);
    void SetupSessionContainerToDispatch();
    SessionContainer* FindSessionContainerToDispatch();
    void SaveDirtyDispatchSessionContainer(SessionContainer& container);
    void SetNumberHeader(const char* name, unsigned long value);
    bool IsExpired(uint32_t seconds) const;

    static void SetupSessionContainerToDispatchJob(void* dispatcher);
    static void OnDataBlockConsumedJob(void* dispatcher);
    static void PreformRetryWebDispatchJob(void* dispatcher);

    State m_State;
    const CloudServiceConfig* m_Config;
    KorviStr m_BasePath;
    ICloudJobScheduler* m_Scheduler;
    KorviStr m_FillingFolder;
    bool m_Idle;
    void* m_RestoreBuffer;
    unsigned m_RestoreBufferSize;
    unsigned m_BlockCount;
    unsigned m_RetryCount;
    unsigned m_RetryIndex;
    uint32_t m_WaitStart;
    uint32_t m_WaitSeconds;
    // A retry or pause is due at m_WaitStart + m_WaitSeconds (a delay of 0
    // is a retry at the next frame, so the length alone cannot say it).
    bool m_WaitPending;
    unsigned m_ContinuousRequests;
    unsigned m_DroppedExpired;
    // The request in flight is a deletion report (no container).
    bool m_SendingReport;
    IRestClient& m_Client;
    RestDownloader m_Downloader;
    KorviStr m_Body;
    SessionContainer* m_Current;
    SessionContainer m_Restored;
    std::map<std::string, unsigned> m_FailedDeletes;
};

}} // namespace KorviEngine::CloudWebService
