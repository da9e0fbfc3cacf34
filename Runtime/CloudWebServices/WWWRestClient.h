#pragma once
// The REST client over the engine's web request (WWW). A request runs on the
// web request's worker; PlayerLoopHandler, called every frame, hands a
// finished answer to the downloader: its bytes and OnCompleteContent for a
// status of 200-204, OnAbort for anything else. The status comes from the
// answer's status line or, when the request failed, from its error text read
// as a number (0 when it is not one).
#include "Runtime/CloudWebServices/RestClient.h"

class WWW;

namespace KorviEngine { namespace CloudWebService {

class WWWRestClient : public RestClient<WWWRestHeaderMap>
{
public:
    enum StatusClass { kStatusUnknown = 0, kStatusSuccess = 1, kStatusFailure = 2 };

    WWWRestClient();
    ~WWWRestClient() override;
    WWWRestClient(const WWWRestClient&) = delete;
    WWWRestClient& operator=(const WWWRestClient&) = delete;

    void Cleanup() override;
    bool PerformGet() override;
    bool PerformPost() override;
    bool IsDone() const override;
    void Abort() override {}
    bool NeedsPolling() const override { return true; }
    void PlayerLoopHandler() override;
    int GetResponseStatus() override;

    WWWRestHeaderMap& GetEditableHeaders() override { return m_RequestHeaders; }
    const WWWRestHeaderMap& GetResponseHeaders() override;

    StatusClass GetStatusClass() const { return m_StatusClass; }

    // Parses raw response-header text (and the request's error text, null
    // for none) into headers (names upper-cased, later lines replacing
    // earlier ones); returns the status.
    static int ParseHTTPHeaderString(const std::string& headerText, const char* errorText, WWWRestHeaderMap& headers);

private:
    bool Perform();
    // Once per request, when it is done.
    void UpdateResponseInfo();

    WWW* m_Request;
    int m_Status;
    StatusClass m_StatusClass;
    WWWRestHeaderMap m_RequestHeaders;
    WWWRestHeaderMap m_ResponseHeaders;
};

}} // namespace KorviEngine::CloudWebService
