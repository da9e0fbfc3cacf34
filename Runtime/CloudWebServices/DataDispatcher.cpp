/*
 * Sends events in a loop of short steps joined by scheduled jobs. A search picks a container, a
 * block of its events is built into m_Body and posted, and the answer either arms a wait, after
 * which the same block is posted again, or schedules the step that purges the block and builds the
 * next. When a container has no events left, its folder is deleted and the search starts over,
 * until it finds nothing. m_Current, m_BlockCount and m_Body together describe the block being
 * sent. Initialize comes first, then Start, because building a block reads the configuration that
 * Start stores.
 */
#include "Runtime/CloudWebServices/DataDispatcher.h"
#include <cstdio>
#include <vector>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/CloudTime.h"
#include "Runtime/CloudWebServices/RestClient.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/VirtualFileSystem/FileEntryData.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

namespace KorviEngine { namespace CloudWebService {

namespace
{
    // A group key from a session folder goes into the request's path; it is
    // escaped so that it names one path segment and nothing else.
    void AppendPathSegment(KorviStr& url, const KorviStr& segment)
    {
        static const char kHex[] = "0123456789ABCDEF";
        for (char c : segment)
        {
            // The cast matters where char is signed: byte 0xC3 would be negative, and shifting it
            // would index before kHex. With it, 0xC3 becomes "%C3", and the key "a/b" becomes
            // "a%2Fb".
            const unsigned char u = static_cast<unsigned char>(c);
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~')
                url += c;
            else
            {
                url += '%';
                url += kHex[u >> 4];
                url += kHex[u & 15];
            }
        }
    }
}

DataDispatcher::DataDispatcher(IRestClient& client)
    : m_State(kStateNone), m_Config(nullptr), m_Scheduler(nullptr), m_Idle(true), m_RestoreBuffer(nullptr), m_RestoreBufferSize(0),
      m_BlockCount(0), m_RetryCount(0), m_RetryIndex(0), m_WaitStart(0), m_WaitSeconds(0), m_WaitPending(false), m_ContinuousRequests(0), m_DroppedExpired(0),
      m_SendingReport(false), m_Client(client), m_Downloader(this), m_Current(nullptr)
{
}

DataDispatcher::~DataDispatcher()
{
}

// Works only from kStateNone, so a second call needs Close first. The buffer and the scheduler are
// kept as pointers and must outlive their use here.
bool DataDispatcher::Initialize(const KorviStr& basePath, void* buffer, unsigned bufferSize, ICloudJobScheduler& scheduler)
{
    if (m_State != kStateNone)
        return false;
    m_RestoreBuffer = buffer;
    m_RestoreBufferSize = bufferSize;
    m_Scheduler = &scheduler;
    m_Current = nullptr;
    m_FillingFolder.clear();
    m_BasePath = basePath;
    m_Restored.SetBasePath(basePath);
    m_Client.SetDownloader(m_Downloader);
    m_State = kStateStopped;
    return true;
}

// The configuration is kept by address, not copied: it must outlive the dispatching, and a change
// to a field such as retryDelays is seen at its next use. Calling this while started does nothing.
bool DataDispatcher::Start(const CloudServiceConfig& config)
{
    if (m_State == kStateNone)
        return false;
    if (m_State == kStateStarted)
        return true;
    m_Config = &config;
    m_Client.SetUrl(config.url);
    m_Client.SetRequestHeader("Accept", "*/*");
    m_Client.SetRequestHeader("Content-Type", "application/json");
    m_State = kStateStarted;
    if (m_Current == nullptr)
        m_Scheduler->ScheduleJob(SetupSessionContainerToDispatchJob, this);
    return true;
}

bool DataDispatcher::Pause()
{
    if (m_State != kStateStarted)
        return false;
    m_State = kStatePaused;
    return true;
}

bool DataDispatcher::Stop()
{
    if (!IsStartedOrPaused())
        return false;
    m_State = kStateStopped;
    return true;
}

bool DataDispatcher::Close()
{
    if (m_State == kStateNone)
        return false;
    m_State = kStateNone;
    return true;
}

void DataDispatcher::PlayerLoopHandler()
{
    if (m_State != kStateStarted)
        return;
    if (m_Client.NeedsPolling())
        m_Client.PlayerLoopHandler();
    // Signed 64-bit arithmetic keeps a clock that was set back from ending the wait: one second
    // back gives -1, where uint32_t would give 4294967295 and pass the test.
    if (m_WaitPending && static_cast<int64_t>(CloudTimeNow()) - static_cast<int64_t>(m_WaitStart) >= m_WaitSeconds)
    {
        m_WaitPending = false;
        m_WaitSeconds = 0;
        m_Scheduler->ScheduleJob(PreformRetryWebDispatchJob, this);
    }
}

// Goes back to the first delay. A wait under way keeps its start time and only changes its length,
// so with a first delay of 5 and 8 seconds already waited the retry is due at the next frame.
void DataDispatcher::ResetNetworkRetryIndex()
{
    m_RetryIndex = 0;
    if (m_WaitPending && m_Config != nullptr && !m_Config->retryDelays.empty())
        m_WaitSeconds = m_Config->retryDelays[0];
}

void DataDispatcher::OnSessionContainerArchived(SessionContainer& container)
{
    m_FillingFolder = container.GetFolderName();
}

void DataDispatcher::OnSessionContainerArchivedAndReady(SessionContainer& container)
{
    m_FillingFolder.clear();
    // When busy, the container is left alone; its folder is on disk, where a later search finds
    // it.
    if (m_Idle)
        PrepareSessionContainerForDispatching(container);
}

// Makes the container the current one and starts its first block. False means that it was refused,
// or that it held nothing to send and has already been released.
bool DataDispatcher::PrepareSessionContainerForDispatching(SessionContainer& container)
{
    if (!IsStartedOrPaused() || !m_Idle)
        return false;
    m_Idle = false;
    container.SetInUse(true);
    container.SetBeingDispatched(true);
    m_Current = &container;
    if (PrepareDataBlock(container) == 0)
    {
        ReleaseDispatchSessionContainer(container, false);
        return false;
    }
    return true;
}

void DataDispatcher::SetNumberHeader(const char* name, unsigned long value)
{
    char text[24];
    snprintf(text, sizeof(text), "%lu", value);
    m_Client.SetRequestHeader(name, text);
}

// Builds the next block, starts its request and returns its number of events, or 0 when none are
// left. The events stay in the container until delivery, when m_BlockCount of them are purged, so
// that count must match the body.
unsigned DataDispatcher::PrepareDataBlock(SessionContainer& container)
{
    for (;;)
    {
        m_BlockCount = container.GetEventCount();
        if (m_Config->maxEventsPerBlock != 0 && m_BlockCount > m_Config->maxEventsPerBlock)
            m_BlockCount = m_Config->maxEventsPerBlock;
        if (m_BlockCount == 0)
            return 0;
        if (m_Config->eventsKey.empty())
        {
            // Built from the configured address each time, so that the group of the previous
            // container does not stay in it.
            KorviStr url = m_Config->url;
            if (!container.GetGroupHeader().IsEmpty())
            {
                url += '/';
                AppendPathSegment(url, container.GetGroupHeader().GetText());
            }
            m_Client.SetUrl(url);
            const CloudEventText& text = container.GetQueue().GetEvents()[0]->text;
            m_Body.assign(text.data(), text.size());
            m_BlockCount = 1;
        }
        else if (m_Config->eventsAsArray)
            container.GetJsonArrayDataBlock(m_BlockCount, m_Config->headerKey, m_Config->eventsKey, m_Body, nullptr);
        else
            container.GetJsonDataBlock(m_BlockCount, m_Config->headerKey, m_Body, nullptr);
        if (!m_Body.empty())
            break;
        // Events without text make no request (the web request refuses an
        // empty post, which would then be retried for ever): the block
        // counts as delivered.
        container.PurgeEvents(m_BlockCount);
    }
    SetupRequest();
    return m_BlockCount;
}

void DataDispatcher::SetupRequest()
{
    m_RetryCount = 0;
    m_Client.SetRequestHeader("Accept", "*/*");
    m_Client.SetRequestHeader("Content-Type", "application/json");
    SetNumberHeader("event_count", m_BlockCount);
    m_Client.SetData(m_Body.data(), static_cast<unsigned>(m_Body.size()));
    Hash128 id;
    // Hash128 reads these two words as seeds before it writes the result there. Left unset, they
    // would give equal bodies different ids.
    id.hashData.u64[0] = 0;
    id.hashData.u64[1] = 0;
    SpookyHash::Hash128(m_Body.data(), m_Body.size(), &id.hashData.u64[0], &id.hashData.u64[1]);
    const core::string idText = Hash128ToString(id);
    m_Client.SetRequestHeader("data_block_id", std::string(idText.c_str(), idText.size()));
    SetNumberHeader("expired_session_dropped", m_DroppedExpired);
    m_DroppedExpired = 0;
    m_ContinuousRequests++;
    if (m_Config->maxContinuousRequests != 0 && m_Config->continuousPauseSeconds != 0 &&
        m_ContinuousRequests > m_Config->maxContinuousRequests)
    {
        // The block is complete by now, so the pause borrows the retry wait and the retry job
        // posts it. With a maximum of 3 the fourth block waits, and it is the first of the new
        // run, hence the 1 below.
        m_WaitStart = CloudTimeNow();
        m_WaitSeconds = m_Config->continuousPauseSeconds;
        m_WaitPending = true;
        m_ContinuousRequests = 1;
        return;
    }
    PreformWebDispatch();
}

// Retries come through here as well: the first try carries data_retry_count 1 and the second 2,
// while continuous_request stays the same for the block.
void DataDispatcher::PreformWebDispatch()
{
    m_RetryCount++;
    SetNumberHeader("data_retry_count", m_RetryCount);
    SetNumberHeader("continuous_request", m_ContinuousRequests);
    m_Client.PerformPost();
}

void DataDispatcher::OnRestDownloaderDone(RestDownloader& downloader)
{
    if (!IsStartedOrPaused())
        return;
    const int status = m_Client.GetResponseStatus();
    if (downloader.IsAborted() && !(status >= 400 && status <= 499))
    {
        if (m_Config != nullptr)
        {
            const std::vector<uint32_t>& delays = m_Config->retryDelays;
            // The index moves before the delay is read: with 5, 10 and 30 the first failure waits
            // 10 seconds and later ones 30. A single delay is used each time, as the index cannot
            // pass the last entry.
            if (m_RetryIndex + 1 < delays.size())
                m_RetryIndex++;
            m_WaitStart = CloudTimeNow();
            m_WaitSeconds = delays.empty() ? static_cast<uint32_t>(kDefaultRetrySeconds) : delays[m_RetryIndex];
            m_WaitPending = true;
        }
        return;
    }
    m_WaitSeconds = 0;
    m_WaitPending = false;
    m_RetryIndex = 0;
    m_Scheduler->ScheduleJob(OnDataBlockConsumedJob, this);
}

void DataDispatcher::OnDataBlockConsumed()
{
    m_SendingReport = false;
    if (m_Current == nullptr)
    {
        SetupSessionContainerToDispatch();
        return;
    }
    SessionContainer& current = *m_Current;
    current.PurgeEvents(m_BlockCount);
    if (!IsStartedOrPaused())
    {
        // Stopped between the answer and this job: the events still unsent are written back,
        // without those just delivered.
        SaveDirtyDispatchSessionContainer(current);
        return;
    }
    // A false from the release means that a deletion report is under way; its delivery comes back
    // to this method and continues the search.
    if (PrepareDataBlock(current) == 0 && ReleaseDispatchSessionContainer(current, true))
        SetupSessionContainerToDispatch();
}

// A limit of 0 turns expiry off. A time of 0 or one in the future does not expire, which also
// keeps the unsigned subtraction from wrapping. With a limit of 100, a folder 150 seconds old has
// expired.
bool DataDispatcher::IsExpired(uint32_t seconds) const
{
    const uint32_t now = CloudTimeNow();
    return m_Config != nullptr && m_Config->archiveExpirySeconds != 0 && seconds != 0 && now >= seconds &&
           now - seconds >= m_Config->archiveExpirySeconds;
}

void DataDispatcher::PreformRetryWebDispatch()
{
    if (!IsStartedOrPaused())
        return;
    // A deletion report has no container; it is resent as it stands, and
    // the search of the disk goes on once it is delivered.
    if (m_Current == nullptr)
    {
        if (m_SendingReport)
            PreformWebDispatch();
        return;
    }
    if (IsExpired(m_Current->GetFirstEventTime()))
    {
        m_DroppedExpired++;
        if (ReleaseDispatchSessionContainer(*m_Current, true))
            SetupSessionContainerToDispatch();
        return;
    }
    PreformWebDispatch();
}

// Lets go of a finished container. True leaves the dispatcher free for the next search; false
// means that the folder could not be deleted and a report of it has been set up, so the caller
// must not start another request.
bool DataDispatcher::ReleaseDispatchSessionContainer(SessionContainer& container, bool reportFailure)
{
    const KorviStr folder = container.GetFolderName();
    const bool deleted = container.DeleteArchive(folder);
    if (deleted || !reportFailure)
    {
        // A folder left behind is deleted (or skipped) by the next search
        // instead of being restored and sent again.
        if (!deleted)
            m_FailedDeletes[folder.c_str()]++;
        container.ResetData();
        m_Current = nullptr;
        m_Idle = true;
        return true;
    }
    // The mark on disk outlasts this object, while m_FailedDeletes does not; either one keeps a
    // later search from sending the folder again.
    container.MarkAsDispatched(folder);
    m_FailedDeletes[folder.c_str()] = 1;
    m_SendingReport = true;
    container.GetDeleteErrorJsonDataBlock(m_Config->headerKey, m_Config->eventsKey, m_Body);
    m_BlockCount = 1;
    container.ResetData();
    m_Current = nullptr;
    m_Idle = true;
    m_Client.SetUrl(m_Config->url);
    SetupRequest();
    return false;
}

void DataDispatcher::SetupSessionContainerToDispatch()
{
    // A container with nothing to send is released inside the call below, which leaves m_Current
    // null and makes the loop try the next folder.
    while (m_Current == nullptr)
    {
        SessionContainer* found = IsStartedOrPaused() ? FindSessionContainerToDispatch() : nullptr;
        if (found == nullptr)
        {
            m_Idle = true;
            m_ContinuousRequests = 0;
            return;
        }
        PrepareSessionContainerForDispatching(*found);
    }
}

// Deletes on its way the folders that are expired, already sent or cannot be used. Restored
// folders share m_Restored, so the result holds only until the next search.
SessionContainer* DataDispatcher::FindSessionContainerToDispatch()
{
    for (int walk = 0; walk < 2; walk++)
    {
        std::vector<FileEntryInfo> entries;
        if (!GetFileSystem().Enumerate(m_BasePath.c_str(), entries, false, kEnumerateFolders) || entries.empty())
            return nullptr;
        for (const FileEntryInfo& entry : entries)
        {
            if (!IsStartedOrPaused())
                return nullptr;
            const char* name = FilenameOfPath(entry.path);
            // Only what this code made is read or deleted here.
            if (entry.isSymLink || !entry.isDirectory || !SessionContainer::IsSessionFolderName(name))
                continue;
            const KorviStr folder(name);
            if (folder == m_FillingFolder)
                return nullptr;
            if (m_FailedDeletes.find(name) == m_FailedDeletes.end())
            {
                uint32_t seconds = 0, counter = 0;
                SessionContainer::ConvertFromFolderTime(folder, seconds, counter);
                if (IsExpired(seconds))
                    m_DroppedExpired++;
                else if (!m_Restored.IsDispatched(folder))
                {
                    // Its texts go into the bodies as they are: a folder
                    // that is not JSON throughout is deleted unsent.
                    if (m_Restored.Restore(folder, m_RestoreBuffer, m_RestoreBufferSize) && m_Restored.HoldsJsonTexts())
                        return &m_Restored;
                    m_Restored.ResetData();
                }
            }
            if (m_Restored.DeleteArchive(folder))
                m_FailedDeletes.erase(name);
            else
                m_FailedDeletes[name]++;
        }
    }
    return nullptr;
}

void DataDispatcher::SaveDirtyDispatchSessionContainer(SessionContainer& container)
{
    if (!container.IsDirty())
        return;
    if (container.GetEventCount() > 0)
    {
        container.Archive();
        container.ResetData();
        m_Current = nullptr;
        m_Idle = true;
        return;
    }
    ReleaseDispatchSessionContainer(container, false);
}

// Jobs get the dispatcher as void*, so it must go in as a DataDispatcher*: with two base classes,
// a listener pointer could hold another address, which this cast would not correct.
void DataDispatcher::SetupSessionContainerToDispatchJob(void* dispatcher)
{
    static_cast<DataDispatcher*>(dispatcher)->SetupSessionContainerToDispatch();
}

void DataDispatcher::OnDataBlockConsumedJob(void* dispatcher)
{
    static_cast<DataDispatcher*>(dispatcher)->OnDataBlockConsumed();
}

void DataDispatcher::PreformRetryWebDispatchJob(void* dispatcher)
{
    static_cast<DataDispatcher*>(dispatcher)->PreformRetryWebDispatch();
}

}} // namespace KorviEngine::CloudWebService
