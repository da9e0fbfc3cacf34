#pragma once
// The REST client the analytics dispatcher talks HTTP through. A request is
// set up (URL, body, headers, downloader), started with PerformGet or
// PerformPost, and polled: a client that NeedsPolling has its
// PlayerLoopHandler called every frame until its downloader is done. The
// body is not copied: the caller keeps the bytes alive until the request has
// ended. One thread uses a client.
#include <map>
#include <string>
#include "Runtime/Containers/KorviStr.h"

namespace KorviEngine { namespace CloudWebService {

class RestDownloader;

class IRestClient
{
public:
    virtual void SetUrl(const KorviStr& url) = 0;
    virtual void SetData(const void* data, unsigned size) = 0;
    virtual void Cleanup() = 0;
    virtual bool PerformGet() = 0;
    virtual bool PerformPost() = 0;
    virtual bool IsDone() const = 0;
    virtual void Abort() = 0;
    virtual bool NeedsPolling() const = 0;
    virtual void PlayerLoopHandler() = 0;
    virtual int GetResponseStatus() = 0;
    virtual void SetDownloader(RestDownloader& downloader) = 0;
    virtual void SetRequestHeader(const std::string& name, const std::string& value) = 0;
    // Null when the header is not set.
    virtual const std::string* GetRequestHeader(const std::string& name) const = 0;
    // Null when the answer has no such header.
    virtual const std::string* GetResponseHeader(const std::string& name) = 0;
    virtual ~IRestClient() {}
};

// Header name to value text, in name order.
typedef std::map<std::string, std::string> WWWRestHeaderMap;

template <class HeaderMap>
class RestClient : public IRestClient
{
public:
    RestClient() : m_Data(nullptr), m_DataSize(0), m_Downloader(nullptr) {}

    void SetUrl(const KorviStr& url) override { m_Url = url; }
    void SetData(const void* data, unsigned size) override
    {
        m_Data = data;
        m_DataSize = size;
    }
    void SetDownloader(RestDownloader& downloader) override { m_Downloader = &downloader; }
    void SetRequestHeader(const std::string& name, const std::string& value) override { GetEditableHeaders()[name] = value; }
    const std::string* GetRequestHeader(const std::string& name) const override
    {
        // The headers are only read here; the accessor is the writable one.
        const HeaderMap& headers = const_cast<RestClient*>(this)->GetEditableHeaders();
        typename HeaderMap::const_iterator found = headers.find(name);
        return found != headers.end() ? &found->second : nullptr;
    }
    // Looked up as given, then in upper case (the form answers are stored in).
    const std::string* GetResponseHeader(const std::string& name) override
    {
        const HeaderMap& headers = GetResponseHeaders();
        typename HeaderMap::const_iterator found = headers.find(name);
        if (found == headers.end())
        {
            std::string upper(name);
            for (char& c : upper)
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            found = headers.find(upper);
        }
        return found != headers.end() ? &found->second : nullptr;
    }
    bool NeedsPolling() const override { return false; }
    void PlayerLoopHandler() override {}

    virtual HeaderMap& GetEditableHeaders() = 0;
    virtual const HeaderMap& GetResponseHeaders() = 0;

    const KorviStr& GetUrl() const { return m_Url; }

protected:
    KorviStr m_Url;
    const void* m_Data;
    unsigned m_DataSize;
    RestDownloader* m_Downloader;
};

}} // namespace KorviEngine::CloudWebService
