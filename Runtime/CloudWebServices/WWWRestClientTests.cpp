// The analytics REST client and JSON wrapper: the header-text parse by a
// table of answers (status lines, error texts, header names and values), the
// client against a server of the test's own on 127.0.0.1 (what is sent, and
// which answers complete and which abort the downloader), the file
// downloader, and the JSON wrapper's members, moves and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <fstream>
#include <sstream>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/CloudWebServices/JsonDocument.h"
#include "Runtime/CloudWebServices/RestDownloader.h"
#include "Runtime/CloudWebServices/WWWRestClient.h"
#include "Runtime/JSONSerialize/JSONDepthLimitedHandler.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Testing/LoopbackHttpServer.h"
#include "Testing/WaitUntil.h"

using namespace KorviEngine::CloudWebService;

namespace
{
    // Counts completions and aborts alike, so a test can tell one notification from none or from a
    // repeated one.
    struct CountingDownloaderListener : IRestDownloaderListener
    {
        int calls = 0;
        void OnRestDownloaderDone(RestDownloader&) override { calls++; }
    };

    // Runs the client's frames until its downloader has heard the end.
    bool PumpClient(WWWRestClient& client, RestDownloader& downloader)
    {
        // The predicate drives the client as well as checking it. The answer is handed to the
        // downloader only inside PlayerLoopHandler, so waiting on IsDone alone would not end.
        return WaitUntil([&] {
            client.PlayerLoopHandler();
            return downloader.IsDone();
        });
    }
}

TEST(CloudWebServicesRestClient, ParseHTTPHeaderStringTakesTheStatusFromTheFirstStatusLineOrTheErrorText)
{
    struct Case { const char* headers; const char* error; int status; };
    // A status that cannot be read falls back differently by source: "abc" in a status line leaves
    // the default 200, while an error text without a leading number gives 0. "500 Internal Server
    // Error" is read up to its digits and overrides the 200 of the status line.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n", nullptr, 404},
        {"HTTP/1.1 204 No Content\r\n", nullptr, 204},
        {"HTTP/1.1 200 OK\r\n", nullptr, 200},
        // No status line at all: taken as a success.
        {"Content-Type: text/plain\r\n", nullptr, 200},
        {"", nullptr, 200},
        // A status line after the first header is not one.
        {"X-A: 1\r\nHTTP/1.1 500 Oops\r\n", nullptr, 200},
        // Redirects: the first status line before any header decides, and
        // the request's error text overrides it.
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\nHTTP/1.1 404 Not Found\r\n", "404", 404},
        {"HTTP/1.1 200 OK\r\n", "500 Internal Server Error", 500},
        {"", "Couldn't connect to server", 0},
        {"HTTP/1.1\r\n", nullptr, 200},
        {"HTTP/1.1 abc\r\n", nullptr, 200},
    };
    for (const Case& c : cases)
    {
        // A fresh map for each row, so no header of an earlier row is carried over.
        WWWRestHeaderMap headers;
        EXPECT_EQ(c.status, WWWRestClient::ParseHTTPHeaderString(c.headers, c.error, headers)) << c.headers << " / " << (c.error ? c.error : "-");
    }
}

TEST(CloudWebServicesRestClient, HeaderNamesAreUpperCasedAndValuesKeepEverythingAfterTheFirstSeparator)
{
    WWWRestHeaderMap headers;
    // Of the five lines two entries remain: the status line is not stored, the second X-Note
    // replaces the first although its case differs, and the last line has a colon but no blank
    // after it, so it is dropped.
    WWWRestClient::ParseHTTPHeaderString("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Note: a: b: c\r\nx-note: later\r\nNoSeparator:x\r\n",
                                         nullptr, headers);
    EXPECT_EQ("text/plain", headers["CONTENT-TYPE"]);
    EXPECT_EQ("later", headers["X-NOTE"]);
    EXPECT_EQ(0u, headers.count("NOSEPARATOR:X"));
    // Checked after the lookups on purpose: operator[] inserts a missing name, so a header that
    // was not parsed would show up here too if the count were still 2 by other means.
    EXPECT_EQ(2u, headers.size());
    // With a value containing ": " the first separator splits.
    WWWRestHeaderMap colon;
    // The line ends in a bare "\n", which is accepted like "\r\n". Splitting at the last ": "
    // instead would give the name "X-TIME: 12" and the value "30".
    WWWRestClient::ParseHTTPHeaderString("X-Time: 12: 30\n", nullptr, colon);
    EXPECT_EQ("12: 30", colon["X-TIME"]);
}

// A running loopback server and one client joined to one downloader. m_Listener is declared before
// m_Downloader because the downloader is built with its address and must be destroyed first.
class CloudWebServicesRestServer : public testing::Test
{
protected:
    void SetUp() override
    {
        // Echoes the request body. The header value contains ": " itself, so the first-separator
        // rule is also exercised over a real connection.
        m_Server.AddRoute("/ok", [](const LoopbackHttpServer::Request& r, LoopbackHttpServer::Connection& c) {
            c.Respond(200, "OK", "got " + r.body, "X-Lower-Case: yes: really\r\n");
        });
        m_Server.AddRoute("/empty", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
            // Sent as raw text: the header block ends with the blank line and no body follows.
            c.Send("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        });
        m_Server.AddRoute("/missing", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
            c.Respond(404, "Not Found", "nothing");
        });
        m_Server.AddRoute("/broken", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
            c.Respond(500, "Internal Server Error", "oops");
        });
        // A failed assertion in SetUp keeps the test body from running, so no test talks to a
        // server that did not start; TearDown still runs.
        ASSERT_TRUE(m_Server.Start());
        m_Client.SetDownloader(m_Downloader);
    }
    void TearDown() override { m_Server.Stop(); }

    LoopbackHttpServer m_Server;
    WWWRestClient m_Client;
    CountingDownloaderListener m_Listener;
    RestDownloader m_Downloader{&m_Listener};
};

TEST_F(CloudWebServicesRestServer, APostSendsBodyAndHeadersAndASuccessCompletesTheDownloader)
{
    const std::string body = "{\"a\":1}";
    m_Client.SetUrl(m_Server.URL("/ok").c_str());
    m_Client.SetData(body.data(), static_cast<unsigned>(body.size()));
    m_Client.SetRequestHeader("Content-Type", "application/json");
    m_Client.SetRequestHeader("event_count", "2");
    ASSERT_NE(nullptr, m_Client.GetRequestHeader("event_count"));
    // Request header names are kept and looked up exactly as given, unlike response names, which
    // are stored upper-cased.
    EXPECT_EQ(nullptr, m_Client.GetRequestHeader("EVENT_COUNT"));
    // True means only that the request was started. The status and the response headers are read
    // after PumpClient has seen the end.
    ASSERT_TRUE(m_Client.PerformPost());
    ASSERT_TRUE(PumpClient(m_Client, m_Downloader));
    EXPECT_FALSE(m_Downloader.IsAborted());
    EXPECT_EQ(1, m_Listener.calls);
    EXPECT_EQ(200, m_Client.GetResponseStatus());
    EXPECT_EQ(WWWRestClient::kStatusSuccess, m_Client.GetStatusClass());
    // Asked for in lower case although the map holds X-LOWER-CASE: the lookup of a response header
    // does not depend on the caller's case.
    const std::string* lower = m_Client.GetResponseHeader("x-lower-case");
    ASSERT_NE(nullptr, lower);
    EXPECT_EQ("yes: really", *lower);
    EXPECT_EQ(nullptr, m_Client.GetResponseHeader("x-absent"));
    // The server's own record of the request, which shows what really travelled rather than what
    // the client was told to send.
    const LoopbackHttpServer::Request request = m_Server.LastRequest();
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ(body, request.body);
    EXPECT_EQ("application/json", request.Header("Content-Type"));
    EXPECT_EQ("2", request.Header("event_count"));
    // The finished request is given back at once; nothing more happens.
    m_Client.PlayerLoopHandler();
    EXPECT_EQ(1, m_Listener.calls);
}

TEST_F(CloudWebServicesRestServer, OnlyStatusesFrom200To204CompleteTheDownloader)
{
    struct Case { const char* path; int status; bool aborted; };
    // One client and one downloader serve all rows. "/ok" comes last, after two aborted requests,
    // so an abort that stuck to the downloader would show there.
    const Case cases[] = {{"/empty", 204, false}, {"/missing", 404, true}, {"/broken", 500, true}, {"/ok", 200, false}};
    const std::string body = "x";
    for (const Case& c : cases)
    {
        m_Client.SetUrl(m_Server.URL(c.path).c_str());
        m_Client.SetData(body.data(), 1);
        ASSERT_TRUE(m_Client.PerformPost());
        // Not a race with a fast server: no frame has run since PerformPost, and only a frame
        // hands the answer over.
        EXPECT_FALSE(m_Downloader.IsDone()) << "a new request clears the downloader";
        ASSERT_TRUE(PumpClient(m_Client, m_Downloader)) << c.path;
        EXPECT_EQ(c.aborted, m_Downloader.IsAborted()) << c.path;
        EXPECT_EQ(c.status, m_Client.GetResponseStatus()) << c.path;
    }
    // Four requests, one notification each, the two aborted ones included.
    EXPECT_EQ(4, m_Listener.calls);
}

TEST_F(CloudWebServicesRestServer, AnUnreachableServerAbortsWithStatusZero)
{
    // Starting and then stopping a server yields a well-formed local address on which it no longer
    // listens. The URL is taken while the server still runs.
    LoopbackHttpServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string url = closed.URL("/ok");
    closed.Stop();
    m_Client.SetUrl(url.c_str());
    ASSERT_TRUE(m_Client.PerformGet());
    ASSERT_TRUE(PumpClient(m_Client, m_Downloader));
    EXPECT_TRUE(m_Downloader.IsAborted());
    EXPECT_EQ(0, m_Client.GetResponseStatus());
    // Status 0 counts as a failure, not as kStatusUnknown, although that enumerator also has the
    // value 0.
    EXPECT_EQ(WWWRestClient::kStatusFailure, m_Client.GetStatusClass());
}

class CloudWebServicesFileDownloader : public TemporaryFolderTest
{
};

TEST_F(CloudWebServicesFileDownloader, WritesTheBytesIntoAFileBelowNewFolders)
{
    CountingDownloaderListener listener;
    RestFileDownloader downloader(&listener);
    // Neither "a" nor "a/b" exists yet; Initialize has to make both.
    const core::string path = Path("a/b/answer.bin");
    ASSERT_TRUE(downloader.Initialize(KorviStr(path.c_str())));
    downloader.OnReceiveContentLength(6);
    EXPECT_EQ(3u, downloader.OnReceiveData("abc", 3));
    EXPECT_EQ(3u, downloader.OnReceiveData("def", 3));
    downloader.OnCompleteContent();
    EXPECT_TRUE(downloader.IsDone());
    EXPECT_EQ(1, listener.calls);
    EXPECT_EQ(6u, downloader.GetBytesWritten());
    // Read through a separate stream while the downloader still exists, so the bytes must have
    // left its buffers by the end of OnCompleteContent.
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ("abcdef", content.str());
    // A second download into the same path starts the file anew.
    ASSERT_TRUE(downloader.Initialize(KorviStr(path.c_str())));
    EXPECT_EQ(1u, downloader.OnReceiveData("z", 1));
    downloader.OnAbort();
    EXPECT_TRUE(downloader.IsAborted());
    std::ifstream again(path.c_str(), std::ios::binary);
    std::stringstream second;
    second << again.rdbuf();
    // The six bytes of the first download are gone, and the abort leaves the partial file in place
    // instead of deleting it.
    EXPECT_EQ("z", second.str());
}

TEST_F(CloudWebServicesFileDownloader, APathThatCannotBeMadeTakesNothing)
{
    RestFileDownloader downloader;
    // The temporary stream closes at the end of the statement, so "plain" is a regular file on
    // disk before Initialize tries to use it as a folder.
    std::ofstream(Path("plain").c_str()) << "file";
    EXPECT_FALSE(downloader.Initialize(KorviStr(Path("plain/below").c_str())));
    EXPECT_EQ(0u, downloader.OnReceiveData("abc", 3));
}

TEST_F(CloudWebServicesFileDownloader, AnAnswerThatCouldNotBeStoredEndsAborted)
{
    struct Case
    {
        const char* what;
        bool initialize;
        bool removeBeforeOpen;
        const char* data;
    };
    const Case cases[] = {
        {"never initialised", false, false, "abc"},
        {"the file cannot be opened", true, true, "abc"},
        {"initialised, nothing received", true, false, nullptr},
        {"every byte stored", true, false, "abc"},
    };
    for (const Case& c : cases)
    {
        CountingDownloaderListener listener;
        RestFileDownloader downloader(&listener);
        const core::string path = Path("d/answer.bin");
        if (c.initialize)
            ASSERT_TRUE(downloader.Initialize(KorviStr(path.c_str()))) << c.what;
        // A folder where the file was: opening it for writing fails.
        if (c.removeBeforeOpen)
        {
            // The unlink succeeds only if Initialize has already created the file; the path is
            // then opened again for the first data, which is where the folder gets in the way.
            ASSERT_EQ(0, unlink(path.c_str()));
            ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        }
        if (c.data != nullptr)
            downloader.OnReceiveData(c.data, 3);
        downloader.OnCompleteContent();
        EXPECT_TRUE(downloader.IsDone()) << c.what;
        EXPECT_EQ(1, listener.calls) << c.what;
        // Receiving nothing still counts as stored: the third row ends as a completed, empty file.
        // The first two rows end aborted even though OnCompleteContent was called.
        const bool stored = c.initialize && !c.removeBeforeOpen;
        EXPECT_EQ(!stored, downloader.IsAborted()) << c.what;
        // The next row uses the same path, and Initialize could not create its file while the
        // folder stands there.
        if (c.removeBeforeOpen)
            rmdir(path.c_str());
    }
}

TEST(CloudWebServicesJson, ParseKeepsTheTextAndRefusesWhatIsNotOneValue)
{
    struct Case { const char* text; bool parsed; const char* written; };
    const Case cases[] = {
        {"{\"a\":1,\"b\":[true,null,\"x\"]}", true, "{\"a\":1,\"b\":[true,null,\"x\"]}"},
        {" [1, 2] ", true, "[1,2]"},
        {"\"s\\u0041\"", true, "\"sA\""},
        {"{\"a\":}", false, "null"},
        {"[1] 2", false, "null"},
        {"", false, "null"},
    };
    for (const Case& c : cases)
    {
        JsonDocument document;
        const KorviStr text(c.text);
        EXPECT_EQ(c.parsed, document.Parse(text)) << c.text;
        // Parsing must leave the caller's string untouched.
        EXPECT_EQ(KorviStr(c.text), text);
        KorviStr out;
        document.ToJsonString(out);
        EXPECT_EQ(std::string(c.written), std::string(out.c_str())) << c.text;
    }
}

TEST(CloudWebServicesJson, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    JsonDocument document;
    EXPECT_FALSE(document.Parse(KorviStr(std::string(200000, '['))));
    // Exactly the permitted depth, closed properly: the limit is inclusive. With a limit of 3 the
    // text would be "[[[]]]".
    const std::string allowed = std::string(kJSONMaxNestingDepth, '[') + std::string(kJSONMaxNestingDepth, ']');
    EXPECT_TRUE(document.Parse(KorviStr(allowed)));
}

TEST(CloudWebServicesJson, MembersAreAddedOnceMovedOutAndCounted)
{
    JsonDocument document;
    EXPECT_TRUE(document.IsEmpty());
    // The object is built on the document's allocator, so its value can be moved into the document
    // without a deep copy.
    JsonObject inner(document);
    inner.Value().AddMember("n", 5, document.Allocator());
    EXPECT_EQ(1u, inner.GetNumberOfMembers());
    EXPECT_TRUE(document.AddMember("inner", inner));
    EXPECT_TRUE(inner.Value().IsNull());
    JsonObject second(document);
    // A name already present is refused and the first value stays, as the text below shows with
    // "n" still 5.
    EXPECT_FALSE(document.AddMember("inner", second));
    // The strings are stored as character codes, not as text: "A" becomes 65 and the empty string
    // 0.
    EXPECT_TRUE(document.AddMember("codes", std::vector<KorviStr>{KorviStr("A"), KorviStr("")}));
    EXPECT_FALSE(document.IsEmpty());
    EXPECT_EQ(2u, document.GetNumberOfMembers());
    KorviStr text;
    document.ToJsonString(text);
    EXPECT_EQ("{\"inner\":{\"n\":5},\"codes\":[65,0]}", std::string(text.c_str()));

    JsonObject taken(document);
    ASSERT_TRUE(document.GetValue("inner", taken));
    EXPECT_EQ(1u, taken.GetNumberOfMembers());
    EXPECT_FALSE(document.GetValue("absent", taken));
    JsonObject codes(document);
    ASSERT_TRUE(document.GetValue("codes", codes));
    EXPECT_EQ(2u, codes.GetArraySize());
    EXPECT_TRUE(codes.IsArrayIndexInRange(1));
    EXPECT_FALSE(codes.IsArrayIndexInRange(2));
    // An array has no members: the count is 0 although it holds two elements.
    EXPECT_EQ(0u, codes.GetNumberOfMembers());
}

TEST(CloudWebServicesJson, TheAllocatorGivesAlignedBlocksOnTheCloudServiceLabel)
{
    CloudJSONAllocator allocator;
    const size_t before = GetMemoryManager().GetAllocatedMemory(kMemCloudService);
    void* block = allocator.Malloc(24);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
    // At least 24 more, not exactly 24, as the accounting may include overhead of the block.
    EXPECT_GE(GetMemoryManager().GetAllocatedMemory(kMemCloudService), before + 24);
    // The old pointer is replaced by the result, as growing from 24 to 1000 bytes may move the
    // block; the alignment must hold for the new address too.
    block = allocator.Realloc(block, 24, 1000);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
    CloudJSONAllocator::Free(block);
    // Back to the exact starting figure, so the resize neither leaked the first block nor counted
    // it twice.
    EXPECT_EQ(before, GetMemoryManager().GetAllocatedMemory(kMemCloudService));
    EXPECT_EQ(nullptr, allocator.Malloc(0));
}
