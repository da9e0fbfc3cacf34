#pragma once
// The download over libcurl's easy interface, on a thread named "WWWCurl".
//
// The body goes into one C-heap buffer: sized once from an announced
// Content-Length of the final response (up to the preallocation limit, so a
// lying header cannot claim the memory), otherwise grown by half its size plus the new piece. Success
// is judged on the final response: a status of 400 or more is an error whose
// text is the status line after its code ("404 Not Found\r"), and the body
// is still delivered. Redirects are followed at most kMaxRedirects times and
// never from https to another scheme. A transfer slower than the low-speed
// limit for its time, or longer than the overall limit, fails, so that
// BlockUntilDone cannot wait forever on a stalled server.
//
// The worker publishes the received size (release) after copying the bytes;
// readers take it with acquire. The buffer is reallocated only under the
// data mutex, which LockPartialData takes.
#include <curl/curl.h>
#include <atomic>
#include <string>
#include "Runtime/Export/WWW/WWW.h"

class WWWCurl : public WWW
{
public:
    enum
    {
        kConnectTimeoutSeconds = 30,
        kMaxRedirects = 10,
        kErrorBufferSize = 256,
        kReceiveBufferSize = 256 * 1024
    };
    // GetSize is 32-bit: a larger body fails the transfer whatever the setting.
    static constexpr uint64_t kMaxDownloadSize = 0xFFFFFFFFull;
    // Defaults of the buffer limits below, fit for a 32-bit TV: the whole
    // body is held in one buffer, and an announced Content-Length is only
    // the peer's word.
    static constexpr uint64_t kDefaultMaxBodyBytes = 256ull << 20;
    static constexpr uint64_t kDefaultMaxPreallocation = 32ull << 20;

    // The transfer limits every new request takes. Low speed: less than
    // lowSpeedBytes per second for lowSpeedSeconds fails the transfer. A body
    // larger than maxBodyBytes fails it; an announced length reserves at most
    // maxPreallocationBytes at once (and a redirect's none).
    struct Limits
    {
        long lowSpeedBytes = 1;
        long lowSpeedSeconds = 60;
        long overallSeconds = 3600;
        uint64_t maxBodyBytes = kDefaultMaxBodyBytes;
        uint64_t maxPreallocationBytes = kDefaultMaxPreallocation;
    };
    static void SetLimits(const Limits& limits);
    static Limits GetLimits();
    // The CA certificate bundle (PEM) HTTPS peers are checked against; a
    // platform setting.
    static void SetCABundlePath(const std::string& path);
    static std::string GetCABundlePath();

    WWWCurl(const char* url, const char* postData, int postLength, const WWWHeaders& headers, bool cached, const Hash128& hash,
            uint32_t crc);

    const uint8_t* GetData() override;
    const uint8_t* GetPartialData() const override { return m_Buffer; }
    uint32_t GetSize() override;
    uint32_t GetPartialSize() const override { return static_cast<uint32_t>(m_Received.load(std::memory_order_acquire)); }
    double GetETA() const override;
    void LockPartialData() override { m_DataMutex.Lock(); }
    void UnlockPartialData() override { m_DataMutex.Unlock(); }
    void Cancel() override;
    float GetProgress() const override { return m_Progress.load(std::memory_order_acquire); }
    float GetUploadProgress() const override { return m_UploadProgress.load(std::memory_order_acquire); }
    const char* GetError() override;
    const char* GetUrl() const override { return m_Url.c_str(); }
    std::string GetResponseHeaders() override;
    bool HasDownloadedOrMayBlock() override;
    void BlockUntilDone() override;
    int GetType() const override { return kTypeCurl; }
    void SetThreadPriority(ThreadPriority priority) override;
    bool IsDownloadingDone() const override { return !m_Thread.IsRunning(); }

    uint64_t GetEstimatedDownloadSize() const;
    uint64_t GetCapacity() const { return m_Capacity.load(std::memory_order_acquire); }
    // The request headers as sent (after the POST rules); for tests.
    const WWWHeaders& GetRequestHeaders() const { return m_RequestHeaders; }

    // Seconds until total bytes are in, at the rate since startTime; +inf
    // when nothing arrived yet.
    static double CalculateEta(uint64_t received, uint64_t total, double startTime);

protected:
    ~WWWCurl() override;

private:
    void DoInit(const char* postData, int postLength, const WWWHeaders& headers);
    static void* ThreadEntryPoint(void* self);
    void GetURL();
    curl_slist* GetHeaderSList();
    void SetupProxyFromEnvironment(CURL* curl);
    size_t AppendBytes(const void* data, size_t size);
    size_t PostBytes(void* buffer, size_t size);
    bool Reserve(uint64_t capacity);
    void SetErrorFromStatusLine(const std::string& line);

    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static size_t HeaderCallback(char* line, size_t size, size_t count, void* self);
    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* self);
    static int ProgressCallback(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                                curl_off_t uploaded);

    std::atomic<uint64_t> m_Capacity;
    curl_slist* m_HeaderList;
    Mutex m_DataMutex;
    std::atomic<uint64_t> m_Received;
    uint8_t* m_Buffer;
    std::atomic<bool> m_Abort;
    std::atomic<float> m_Progress;
    std::atomic<float> m_UploadProgress;
    std::atomic<uint64_t> m_TotalSize;
    // Worker thread only: the status of the response whose headers arrive,
    // and the buffer limits taken when the transfer started.
    int m_ResponseStatus = 0;
    uint64_t m_MaxBodyBytes = kDefaultMaxBodyBytes;
    uint64_t m_MaxPreallocation = kDefaultMaxPreallocation;
    std::atomic<double> m_ETA;
    double m_StartTime;
    std::string m_PostData;
    int m_PostLength;
    uint64_t m_PostPosition;
    WWWHeaders m_RequestHeaders;
    Thread m_Thread;
    std::string m_Url;
    char m_ErrorBuffer[kErrorBufferSize];
};

// Proxy values as they may be printed: the user and password of a
// "user:password@host" form replaced by "***".
std::string RedactProxyCredentials(const char* value);
// On its first call only: libcurl's global start (with TLS). A failure logs
// "Unable to initialize curl"; requests still go on.
void CurlGlobalInit();
