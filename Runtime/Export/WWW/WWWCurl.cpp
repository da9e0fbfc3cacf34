/*
 * Each download runs one libcurl transfer on its own worker thread while the main thread polls
 * atomics or joins the worker. The constructor checks and copies the request, then starts the
 * worker; GetURL sets up the handle and blocks in curl_easy_perform, whose callbacks fill the
 * buffer, gather the headers, send the post data and publish progress. m_DataMutex guards the
 * buffer's address and the response headers, and m_Abort is the one signal to the worker: the
 * callbacks test it and make libcurl give up. When the transfer ends, the worker completes or
 * fails the web stream, so the worker must be joined before the buffer is freed.
 */
#include "Runtime/Export/WWW/WWWCurl.h"
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const char* const kWWWUserAgent = "KorviPlayer/5.4.5p5 (https://korvi.example)";

    // Guards both the limits and the CA bundle path. The references the two functions below return
    // may be used only while it is held. As function-local statics all three are built at first
    // use, whatever the order of static initialisation.
    std::mutex& WWWSettingsMutex()
    {
        static std::mutex s_Mutex;
        return s_Mutex;
    }
    WWWCurl::Limits& WWWLimitsSetting()
    {
        static WWWCurl::Limits s_Limits;
        return s_Limits;
    }
    std::string& WWWCABundleSetting()
    {
        static std::string s_Path = "/etc/ssl/certs/ca-certificates.crt";
        return s_Path;
    }

    bool WWWBeginsWithFileScheme(const char* url)
    {
        return strncasecmp(url, "file://", 7) == 0;
    }

    // A large body is written once, page by page, as it arrives: faulting it
    // in as huge pages instead of 4 KiB ones takes most of the kernel's work
    // per received byte off the transfer. The kernel may ignore the advice;
    // the buffer works either way.
    const size_t kWWWHugePageSize = 2u << 20;
    void WWWAdviseHugePages(uint8_t* buffer, size_t size)
    {
#if defined(MADV_HUGEPAGE)
        // Any range of 4 MiB holds at least one whole aligned 2 MiB page; a shorter one might hold
        // none.
        if (size < 2 * kWWWHugePageSize)
            return;
        const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        // madvise needs a page-aligned start, and the advice should touch only pages that lie
        // wholly in the buffer, so the start is rounded up and the end down. With 4 KiB pages a
        // buffer at 0x7010 is advised from 0x8000.
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + pageSize - 1) & ~(pageSize - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(pageSize - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
        (void)buffer;
        (void)size;
#endif
    }

    // libcurl's TLS-context hook in its own signature, over the platform's.
    CURLcode WWWSslContextCallback(CURL* curl, void* sslContext, void* userData)
    {
        return static_cast<CURLcode>(sslCtxCallback(curl, sslContext, userData));
    }
}

// GetURL copies the limits once as its transfer begins, so a change reaches only transfers that
// begin later.
void WWWCurl::SetLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(WWWSettingsMutex());
    WWWLimitsSetting() = limits;
}

WWWCurl::Limits WWWCurl::GetLimits()
{
    std::lock_guard<std::mutex> lock(WWWSettingsMutex());
    return WWWLimitsSetting();
}

void WWWCurl::SetCABundlePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(WWWSettingsMutex());
    WWWCABundleSetting() = path;
}

std::string WWWCurl::GetCABundlePath()
{
    std::lock_guard<std::mutex> lock(WWWSettingsMutex());
    return WWWCABundleSetting();
}

// libcurl's global state must exist before the first handle, and downloads may be made on several
// threads. A failure is logged once and not tried again, because the flag is set either way.
void CurlGlobalInit()
{
    static std::once_flag s_Once;
    std::call_once(s_Once, [] {
        if (curl_global_init(CURL_GLOBAL_SSL) != 0)
            ErrorString("Unable to initialize curl");
    });
}

std::string RedactProxyCredentials(const char* value)
{
    if (value == nullptr)
        return std::string();
    std::string text = value;
    const size_t scheme = text.find("://");
    const size_t authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    // The search runs backwards from the end of the host part, so an "@" in a path is not taken,
    // and a password that itself holds an "@" is replaced up to the last one.
    const size_t at = text.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at == std::string::npos || at < authorityStart)
        return text;
    return text.substr(0, authorityStart) + "***" + text.substr(at);
}

// The body starts the worker, so every member the worker reads has to be initialised before it. A
// post length of -1 means there is no body to send.
WWWCurl::WWWCurl(const char* url, const char* postData, int postLength, const WWWHeaders& headers, bool cached, const Hash128& hash,
                 uint32_t crc)
    : WWW(cached, hash, crc), m_Capacity(0), m_HeaderList(nullptr), m_Received(0), m_Buffer(nullptr), m_Abort(false),
      m_Progress(0.0f), m_UploadProgress(0.0f), m_TotalSize(0), m_ETA(std::numeric_limits<double>::infinity()), m_StartTime(0.0),
      m_PostLength(-1), m_PostPosition(0), m_Url(url != nullptr ? url : "")
{
    CurlGlobalInit();
    DoInit(postData, postLength, headers);
}

// Null data with a length above zero, and data with length zero, are refused: the error is set,
// the progress goes to 1 and no worker starts. Null data with length zero, or data with a negative
// length, goes on as a GET.
void WWWCurl::DoInit(const char* postData, int postLength, const WWWHeaders& headers)
{
    memset(m_ErrorBuffer, 0, sizeof(m_ErrorBuffer));
    m_StartTime = GetTimeSinceStartup();
    if (postData == nullptr && postLength > 0)
    {
        SetError("Internal error when creating request. Post data is NULL but length is larger than 0");
        m_Progress.store(1.0f, std::memory_order_release);
        return;
    }
    if (postData != nullptr && postLength == 0)
    {
        SetError("Error when creating request. POST request with a zero-sized post buffer is not supported.");
        m_Progress.store(1.0f, std::memory_order_release);
        return;
    }
    m_RequestHeaders = headers;
    if (postData != nullptr && postLength >= 0)
    {
        // The bytes are copied by length, so zero bytes inside them survive and the caller's
        // buffer is not needed after the constructor returns.
        m_PostData.assign(postData, static_cast<size_t>(postLength));
        m_PostLength = postLength;
        m_RequestHeaders["Content-Length"] = std::to_string(postLength);
        // An empty value stops libcurl from sending its own "Expect: 100-continue".
        m_RequestHeaders["Expect"] = "";
    }
    // The worker reads the headers and post data without a lock, so nothing may change them from
    // Run onwards.
    m_Thread.SetName("WWWCurl");
    m_Thread.SetPriority(m_ThreadPriority);
    if (m_Thread.Run(ThreadEntryPoint, this) != 0)
    {
        SetError("WWW: the download thread could not be started");
        m_Progress.store(1.0f, std::memory_order_release);
    }
}

// The order matters: the flag makes the next callback stop the transfer, the join waits for that,
// and only then can the buffer and header list go, since libcurl and the callbacks use both until
// the worker ends.
WWWCurl::~WWWCurl()
{
    m_Abort.store(true, std::memory_order_release);
    m_Thread.WaitForExit(true);
    free(m_Buffer);
    if (m_HeaderList != nullptr)
        curl_slist_free_all(m_HeaderList);
}

void* WWWCurl::ThreadEntryPoint(void* self)
{
    WWWCurl* www = static_cast<WWWCurl*>(self);
    www->GetURL();
    // A transfer can fail in three ways: it was told to stop, an error text was set (a status of
    // 400 or more, or a cancel), or libcurl left a message in its own buffer.
    const bool failed = www->m_Abort.load(std::memory_order_acquire) || www->GetCachedErrorString() != nullptr ||
                        www->m_ErrorBuffer[0] != '\0';
    if (!failed)
        www->FeedKorviWebStream(true);
    else if (KorviWebStream* stream = www->GetKorviWebStream())
    {
        // The stream will get no more bytes: it ends now, as failed, or a
        // waiter on it would wait forever.
        const char* error = www->GetCachedErrorString();
        // After Cancel the text is its own message, set before the flag; libcurl's message serves
        // when no text was set.
        stream->AbortDownload(error != nullptr ? error : www->m_ErrorBuffer);
    }
    return nullptr;
}

// libcurl keeps the pointer and does not copy the list, so the list lives in a member until the
// destructor or the next call. An entry "A" with value "1" becomes the line "A: 1".
curl_slist* WWWCurl::GetHeaderSList()
{
    if (m_HeaderList != nullptr)
        curl_slist_free_all(m_HeaderList);
    m_HeaderList = nullptr;
    for (const auto& header : m_RequestHeaders)
    {
        // "Key;" is libcurl's form of a header sent with an empty value.
        const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
        // On failure curl_slist_append returns null and leaves the old list intact. The separate
        // variable keeps that list, so the headers gathered so far are still sent and freed.
        curl_slist* list = curl_slist_append(m_HeaderList, line.c_str());
        if (list == nullptr)
            break;
        m_HeaderList = list;
    }
    return m_HeaderList;
}

// With neither variable set, libcurl's own proxy variables, such as http_proxy, still apply.
void WWWCurl::SetupProxyFromEnvironment(CURL* curl)
{
    if (WWWBeginsWithFileScheme(m_Url.c_str()))
        return;
    if (const char* noProxy = getenv("KORVI_NOPROXY"))
    {
        printf_console("Setting up noproxy from KORVI_NOPROXY environment variable. Setting to: %s\n", noProxy);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy);
    }
    if (const char* proxy = getenv("KORVI_PROXYSERVER"))
    {
        // The value may carry user and password: they stay out of the log.
        printf_console("Setting up proxyserver from KORVI_PROXYSERVER environment variable. Setting to: %s\n",
                       RedactProxyCredentials(proxy).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
    }
}

void WWWCurl::GetURL()
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        m_Progress.store(1.0f, std::memory_order_release);
        m_UploadProgress.store(1.0f, std::memory_order_release);
        m_ETA.store(0.0, std::memory_order_release);
        return;
    }
    // One copy serves the whole transfer, so the caps cannot change between two callbacks. The
    // preallocation is held to the body cap: 1 GB allowed ahead with a body cap of 100 MB gives
    // 100 MB.
    const Limits limits = GetLimits();
    m_MaxBodyBytes = std::min<uint64_t>(limits.maxBodyBytes, kMaxDownloadSize);
    m_MaxPreallocation = std::min<uint64_t>(limits.maxPreallocationBytes, m_MaxBodyBytes);
    const std::string caBundle = GetCABundlePath();
    curl_easy_setopt(curl, CURLOPT_URL, m_Url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    // Larger pieces: fewer callbacks (and web-stream feeds) per megabyte.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferSize));
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, WWWSslContextCallback);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str());
    // The first option asks for a certificate chain that leads to the CA bundle, the second, with
    // the value 2, for a certificate that names the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl's timeouts may otherwise use signals, which do not work well in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Asks for the body without compression, so the announced length counts the same bytes that
    // are stored.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    if (m_PostLength >= 0)
    {
        m_PostPosition = 0;
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // With a size and no CURLOPT_POSTFIELDS, libcurl fetches the body through the read
        // callback.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_PostLength));
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadCallback);
    }
    if (curl_slist* headers = GetHeaderSList())
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Zero switches the progress callback on. libcurl also calls it while no data moves, which is
    // how a stalled transfer notices m_Abort.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect may not leave TLS, nor lead anywhere but http(s), nor loop.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, strncasecmp(m_Url.c_str(), "https:", 6) == 0 ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_ErrorBuffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kWWWUserAgent);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeoutSeconds));
    // A stalled or endless transfer fails instead of holding its waiters.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    // Together with the line above: the transfer fails when it stays below lowSpeedBytes per
    // second for lowSpeedSeconds. A zero in either switches this check off, and a zero in
    // overallSeconds means no overall limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.overallSeconds);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback);
    SetupProxyFromEnvironment(curl);

    const CURLcode result = curl_easy_perform(curl);
    // libcurl does not fill the error buffer for every failure; without this text ThreadEntryPoint
    // and GetError would see none.
    if (result != CURLE_OK && m_ErrorBuffer[0] == '\0')
        snprintf(m_ErrorBuffer, sizeof(m_ErrorBuffer), "%s", curl_easy_strerror(result));
    // The final response decides: a redirect to an error page is an error.
    long status = 0;
    if (result == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400 &&
        GetCachedErrorString() == nullptr)
        SetError(std::to_string(status));
    curl_easy_cleanup(curl);
    // These values mean finished, not successful: they are stored after a failure as well.
    m_Progress.store(1.0f, std::memory_order_release);
    m_UploadProgress.store(1.0f, std::memory_order_release);
    m_ETA.store(0.0, std::memory_order_release);
}

// The caller holds m_DataMutex, because realloc may move the bytes while another thread reads
// them. On failure the old block, its size and its contents stay valid.
bool WWWCurl::Reserve(uint64_t capacity)
{
    void* grown = realloc(m_Buffer, static_cast<size_t>(capacity));
    if (grown == nullptr)
        return false;
    m_Buffer = static_cast<uint8_t*>(grown);
    WWWAdviseHugePages(m_Buffer, static_cast<size_t>(capacity));
    m_Capacity.store(capacity, std::memory_order_release);
    return true;
}

// Returns the number of bytes taken. For a piece that is not empty, 0 differs from what libcurl
// offered, and it ends the transfer with a write error.
size_t WWWCurl::AppendBytes(const void* data, size_t size)
{
    const uint64_t received = m_Received.load(std::memory_order_relaxed);
    // Compares with the room left so that no sum can overflow: with a cap of 100 and 90 received,
    // a piece of 11 is refused because only 10 fit.
    if (received > m_MaxBodyBytes || size > m_MaxBodyBytes - received)
    {
        ErrorStringMsg("WWW: the download is larger than %llu bytes", static_cast<unsigned long long>(m_MaxBodyBytes));
        return 0;
    }
    const uint64_t capacity = m_Capacity.load(std::memory_order_relaxed);
    if (received + size > capacity)
    {
        Mutex::AutoLock lock(m_DataMutex);
        const uint64_t estimate = std::min<uint64_t>(GetEstimatedDownloadSize(), m_MaxPreallocation);
        // Goes straight to the estimate when that has room, else grows by half plus the new piece,
        // so that few copies are needed. From a capacity of 1000 and a piece of 200, an estimate
        // of 5000 gives 5000 and no estimate gives 1700.
        uint64_t grown = capacity + size <= estimate ? estimate : size + static_cast<uint64_t>(static_cast<double>(capacity) * 1.5);
        // The check at the top has shown that received plus size is within the cap, so clamping to
        // the cap still leaves room for the piece.
        grown = std::min<uint64_t>(std::max<uint64_t>(grown, received + size), m_MaxBodyBytes);
        if (!Reserve(grown))
        {
            ErrorString("WWW: out of memory");
            return 0;
        }
    }
    if (data == nullptr)
        return 0;
    // Only this thread writes the buffer; the new size is published after the bytes.
    memcpy(m_Buffer + received, data, size);
    m_Received.store(received + size, std::memory_order_release);
    return size;
}

size_t WWWCurl::WriteCallback(char* data, size_t size, size_t count, void* self)
{
    WWWCurl* www = static_cast<WWWCurl*>(self);
    // No piece has this size, so libcurl takes the answer as an error and ends the transfer.
    if (www->m_Abort.load(std::memory_order_acquire))
        return static_cast<size_t>(-1);
    const size_t appended = www->AppendBytes(data, size * count);
    // Comes after the append, because the web stream is fed from the bytes already published.
    www->FeedKorviWebStream(false);
    return appended;
}

// A line without a blank, or without a number after it, is passed over. The example below sets the
// error "404 Not Found" with its carriage return.
void WWWCurl::SetErrorFromStatusLine(const std::string& line)
{
    // "HTTP/1.1 404 Not Found\r\n": the text after the first blank, its
    // carriage return kept, when the code is 400 or more.
    std::string status = line.substr(0, line.find('\n'));
    const size_t blank = status.find(' ');
    if (blank == std::string::npos)
        return;
    status = status.substr(blank + 1);
    int code = 0;
    if (sscanf(status.c_str(), "%d", &code) == 1 && code >= 400)
        SetError(status);
}

size_t WWWCurl::HeaderCallback(char* line, size_t size, size_t count, void* self)
{
    WWWCurl* www = static_cast<WWWCurl*>(self);
    if (www->m_Abort.load(std::memory_order_acquire))
        return static_cast<size_t>(-1);
    const size_t length = size * count;
    // libcurl passes one header line per call without a terminating zero, so it is copied before
    // the text functions read it.
    const std::string text(line, length);
    if (text.compare(0, 4, "HTTP") == 0)
    {
        const size_t blank = text.find(' ');
        // Kept in a member because the lines that follow arrive in later calls and are judged by
        // this status: after "HTTP/1.1 302 Found" it is 302, and a Content-Length is then ignored.
        www->m_ResponseStatus = blank != std::string::npos ? atoi(text.c_str() + blank + 1) : 0;
    }
    // A redirect's length is not the body's: only the final response sizes the buffer.
    const bool redirect = www->m_ResponseStatus >= 300 && www->m_ResponseStatus < 400;
    unsigned long long announced = 0;
    if (!redirect && sscanf(text.c_str(), "Content-Length:%llu", &announced) == 1 && announced > www->m_Capacity.load(std::memory_order_relaxed))
    {
        // Reserve may move the buffer under a reader. An announced 10 GB is stored as the total,
        // while the buffer gets no more than m_MaxPreallocation and AppendBytes grows it from
        // there.
        Mutex::AutoLock lock(www->m_DataMutex);
        www->m_TotalSize.store(announced, std::memory_order_release);
        // The header is the peer's claim: it sizes the buffer only up to the cap.
        const uint64_t capacity = std::min<uint64_t>(announced, www->m_MaxPreallocation);
        if (capacity > www->m_Capacity.load(std::memory_order_relaxed) && !www->Reserve(capacity))
        {
            ErrorString("WWW: out of memory");
            return 0;
        }
    }
    {
        // GetResponseHeaders copies this text under the same lock. The lines of redirects are
        // gathered along with those of the final response.
        Mutex::AutoLock lock(www->m_DataMutex);
        www->m_ResponseHeaders += text;
        www->m_ResponseHeaders += "\r\n";
    }
    // Every status line counts (the headers of a redirect come first), so
    // the error follows the response that is finally delivered.
    if (text.compare(0, 4, "HTTP") == 0)
        www->SetErrorFromStatusLine(text);
    return length;
}

// Hands out the body in order: 10 bytes through a buffer of 4 go as 4, 4 and 2, and a further call
// would give 0. m_PostLength must not be negative here, since -1 would turn into a huge remainder;
// GetURL installs the read callback only when it is not.
size_t WWWCurl::PostBytes(void* buffer, size_t size)
{
    const uint64_t remaining = static_cast<uint64_t>(m_PostLength) - m_PostPosition;
    const size_t copied = static_cast<size_t>(std::min<uint64_t>(size, remaining));
    memcpy(buffer, m_PostData.data() + m_PostPosition, copied);
    m_PostPosition += copied;
    return copied;
}

size_t WWWCurl::ReadCallback(char* buffer, size_t size, size_t count, void* self)
{
    WWWCurl* www = static_cast<WWWCurl*>(self);
    // A 0 would tell libcurl that the body has ended, so stopping needs this special value.
    if (www->m_Abort.load(std::memory_order_acquire))
        return CURL_READFUNC_ABORT;
    return www->PostBytes(buffer, size * count);
}

int WWWCurl::ProgressCallback(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    WWWCurl* www = static_cast<WWWCurl*>(self);
    // Any value other than 0 makes libcurl end the transfer.
    if (www->m_Abort.load(std::memory_order_acquire))
        return -1;
    // The total is 0 until libcurl knows the body's size, and the download values then keep what
    // they had. Once it is known, the upload counts as complete.
    if (downloadTotal > 0)
    {
        www->m_Progress.store(static_cast<float>(static_cast<double>(downloaded) / static_cast<double>(downloadTotal)),
                              std::memory_order_release);
        www->m_TotalSize.store(static_cast<uint64_t>(downloadTotal), std::memory_order_release);
        www->m_ETA.store(CalculateEta(static_cast<uint64_t>(downloaded), static_cast<uint64_t>(downloadTotal), www->m_StartTime),
                         std::memory_order_release);
        www->m_UploadProgress.store(1.0f, std::memory_order_release);
    }
    else if (uploadTotal > 0)
        www->m_UploadProgress.store(static_cast<float>(static_cast<double>(uploaded) / static_cast<double>(uploadTotal)),
                                    std::memory_order_release);
    return 0;
}

// Assumes the average rate since the start goes on: 100 of 400 bytes in 2 seconds is 50 per
// second, so the other 300 take 6 more. With nothing received the answer is infinity, or not a
// number when nothing is expected either.
double WWWCurl::CalculateEta(uint64_t received, uint64_t total, double startTime)
{
    // The floor of 0.1 seconds keeps the division below away from zero and from wild rates at the
    // very start.
    const double elapsed = std::max(GetTimeSinceStartup() - startTime, 0.1);
    const double rate = static_cast<double>(received) / elapsed;
    const double remaining = total > received ? static_cast<double>(total - received) : 0.0;
    if (received == 0)
        return remaining > 0.0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    return remaining / rate;
}

// Once the worker has ended nothing moves the buffer, so no lock is needed. The pointer is the
// download's own memory and goes with it; it is null when no room was ever reserved.
const uint8_t* WWWCurl::GetData()
{
    BlockUntilDone();
    return m_Buffer;
}

uint32_t WWWCurl::GetSize()
{
    BlockUntilDone();
    // The narrowing keeps the value only while kMaxDownloadSize, which bounds the body, fits in 32
    // bits.
    return static_cast<uint32_t>(m_Received.load(std::memory_order_acquire));
}

double WWWCurl::GetETA() const
{
    return IsDone() ? 0.0 : m_ETA.load(std::memory_order_acquire);
}

// Does not wait: the worker stops at its next callback. The text is set before the flag so that a
// worker that sees the flag finds it for the web stream.
void WWWCurl::Cancel()
{
    SetError("WWW request was cancelled");
    if (m_Thread.IsRunning())
        m_Abort.store(true, std::memory_order_release);
}

// A text that was set comes before libcurl's own, so a cancelled download reports the cancel and
// not an aborted callback.
const char* WWWCurl::GetError()
{
    if (const char* error = GetCachedErrorString())
        return error;
    // libcurl writes its message on the worker: it is read once that ended.
    if (IsDownloadingDone() && m_ErrorBuffer[0] != '\0')
        return m_ErrorBuffer;
    return nullptr;
}

std::string WWWCurl::GetResponseHeaders()
{
    Mutex::AutoLock lock(m_DataMutex);
    return m_ResponseHeaders;
}

// An error gives false even for a finished download. An unfinished one gives true only for a file
// URL, where the caller may then block in GetData or GetSize; both refusals are logged.
bool WWWCurl::HasDownloadedOrMayBlock()
{
    if (const char* error = GetError())
    {
        ErrorStringMsg("You are trying to load data from a www stream which had the following error when downloading.\n%s", error);
        return false;
    }
    if (IsDone())
        return true;
    if (WWWBeginsWithFileScheme(m_Url.c_str()))
        return true;
    ErrorString("You are trying to load data from a www stream which has not completed the download yet.\nYou need to yield the "
                "download or wait until isDone returns true.");
    return false;
}

void WWWCurl::BlockUntilDone()
{
    // The join comes first because the worker makes the web stream and gives it its last bytes or
    // its failure; before that the pointer may still be null and the stream may still be waiting
    // for data.
    m_Thread.WaitForExit(true);
    if (KorviWebStream* stream = GetKorviWebStream())
        stream->WaitForThreadDecompression();
}

void WWWCurl::SetThreadPriority(ThreadPriority priority)
{
    WWW::SetThreadPriority(priority);
    m_Thread.SetPriority(priority);
}

// A total of 0 means that no size has been announced yet, and the base's estimate is used.
// AppendBytes calls this on the worker to choose how far to grow.
uint64_t WWWCurl::GetEstimatedDownloadSize() const
{
    const uint64_t total = m_TotalSize.load(std::memory_order_acquire);
    return total != 0 ? total : WWW::GetEstimatedDownloadSize();
}
