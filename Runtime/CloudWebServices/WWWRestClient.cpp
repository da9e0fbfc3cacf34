/*
 * Runs one HTTP request at a time and turns its outcome into a status, a status class and a header
 * map. Perform drops the previous request and starts the next. The owner then either polls IsDone
 * and asks for the status and headers, or calls PlayerLoopHandler regularly, which passes the
 * finished answer to an attached downloader and releases the request. Both ways parse the answer
 * once, through UpdateResponseInfo, and the result stays readable until the next Cleanup.
 */
#include "Runtime/CloudWebServices/WWWRestClient.h"
#include <cstdlib>
#include "Runtime/CloudWebServices/RestDownloader.h"
#include "Runtime/Export/WWW/WWW.h"

namespace KorviEngine { namespace CloudWebService {

namespace
{
    // Other 2xx codes, such as 206, count as failures.
    bool IsSuccessStatus(int status) { return status >= 200 && status <= 204; }

    // The number a text begins with, 0 when it begins with none.
    int LeadingNumber(const char* text)
    {
        char* end = nullptr;
        const long value = strtol(text, &end, 10);
        // "404 Not Found" gives 404; a number that does not fit an int gives 0.
        if (end == text || value > 0x7fffffff || value < -0x7fffffffL - 1)
            return 0;
        return static_cast<int>(value);
    }
}

WWWRestClient::WWWRestClient() : m_Request(nullptr), m_Status(0), m_StatusClass(kStatusUnknown)
{
}

WWWRestClient::~WWWRestClient()
{
    if (m_Request != nullptr)
        m_Request->Release();
}

void WWWRestClient::Cleanup()
{
    m_Status = 0;
    // The unknown class is what lets UpdateResponseInfo parse the next answer; it returns early
    // for any other class.
    m_StatusClass = kStatusUnknown;
    m_ResponseHeaders.clear();
    if (m_Request != nullptr)
        m_Request->Release();
    m_Request = nullptr;
    if (m_Downloader != nullptr)
        m_Downloader->ClearDone();
}

bool WWWRestClient::Perform()
{
    Cleanup();
    m_Request = WWW::Create(m_Url.c_str(), static_cast<const char*>(m_Data), m_Data != nullptr ? static_cast<int>(m_DataSize) : 0,
                            m_RequestHeaders);
    return m_Request != nullptr;
}

bool WWWRestClient::PerformGet()
{
    return Perform();
}

bool WWWRestClient::PerformPost()
{
    return Perform();
}

bool WWWRestClient::IsDone() const
{
    return m_Request != nullptr && m_Request->IsDone();
}

int WWWRestClient::ParseHTTPHeaderString(const std::string& headerText, const char* errorText, WWWRestHeaderMap& headers)
{
    int status = 0;
    bool headerSeen = false;
    size_t start = 0;
    while (start <= headerText.size())
    {
        size_t end = headerText.find('\n', start);
        if (end == std::string::npos)
            end = headerText.size();
        std::string line = headerText.substr(start, end - start);
        start = end + 1;
        // The transport keeps each line's carriage return; it is not part of a value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Status lines count only before the first header, and the last of them wins: "HTTP/1.1
        // 100 Continue" followed by "HTTP/1.1 200 OK" gives 200.
        if (!headerSeen && line.compare(0, 4, "HTTP") == 0)
        {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos)
            {
                const size_t word = line.find_first_not_of(' ', blank);
                if (word != std::string::npos)
                    status = LeadingNumber(line.c_str() + word);
            }
        }
        const size_t separator = line.find(": ");
        if (separator != std::string::npos)
        {
            headerSeen = true;
            std::string name = line.substr(0, separator);
            // Names are stored in upper case, so "Content-Type" is found as "CONTENT-TYPE". A
            // repeated header keeps its last value.
            for (char& c : name)
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            headers[name] = line.substr(separator + 2);
        }
    }
    // An error text overrides the status line, and one without a leading number gives 0, which
    // counts as a failure. With neither an error nor a status the answer is taken as 200.
    if (errorText != nullptr)
        status = LeadingNumber(errorText);
    else if (status == 0)
        status = 200;
    return status;
}

void WWWRestClient::UpdateResponseInfo()
{
    if (m_StatusClass != kStatusUnknown || m_Request == nullptr || !m_Request->IsDone())
        return;
    m_ResponseHeaders.clear();
    m_Status = ParseHTTPHeaderString(m_Request->GetResponseHeaders(), m_Request->GetError(), m_ResponseHeaders);
    m_StatusClass = IsSuccessStatus(m_Status) ? kStatusSuccess : kStatusFailure;
}

void WWWRestClient::PlayerLoopHandler()
{
    if (m_Downloader == nullptr || m_Request == nullptr)
        return;
    if (!m_Request->IsDone() && m_Request->GetError() == nullptr)
        return;
    // An error may be reported before the worker is done; the answer is
    // read from a finished request only.
    if (!m_Request->IsDone())
    {
        // Setting the class here also makes the UpdateResponseInfo call below return at once, so
        // the unfinished request is not parsed.
        m_Status = LeadingNumber(m_Request->GetError());
        m_StatusClass = kStatusFailure;
    }
    UpdateResponseInfo();
    const bool success = m_StatusClass == kStatusSuccess;
    // The data belongs to the request, so it is handed over before the release below.
    if (success)
        m_Downloader->OnReceiveData(m_Request->GetData(), m_Request->GetSize());
    // Released before the downloader hears of it: its listener may start the
    // next request on this client at once.
    WWW* finished = m_Request;
    m_Request = nullptr;
    finished->Release();
    if (success)
        m_Downloader->OnCompleteContent();
    else
        m_Downloader->OnAbort();
}

int WWWRestClient::GetResponseStatus()
{
    UpdateResponseInfo();
    return m_Status;
}

const WWWRestHeaderMap& WWWRestClient::GetResponseHeaders()
{
    UpdateResponseInfo();
    return m_ResponseHeaders;
}

}} // namespace KorviEngine::CloudWebService
