// The HTTP client against a server of the test's own on 127.0.0.1, plain and
// over TLS with a test CA: the request headers as the server sees them, the
// status rules (a 404 is an error whose body still arrives, a redirect to a
// 404 too), time-outs on a stalled server, a lying Content-Length, cancel,
// the capped preallocation, redirect limits, and the continuation of a done
// download. The URL and proxy text helpers are checked by tables.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Runtime/Export/WWW/WWWCurl.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHttpServer.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Waits for the worker, bounded so a fault fails the test instead of hanging it.
    bool WaitDone(WWW* www)
    {
        return WaitUntil([www] { return www->IsDone(); });
    }

    std::string Body(WWW* www)
    {
        return std::string(reinterpret_cast<const char*>(www->GetData()), www->GetSize());
    }

    class WWWServerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Previous = WWWCurl::GetLimits();
            m_Server.AddRoute("/ok", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", "hello"); });
            m_Server.AddRoute("/missing", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Respond(404, "Not Found", "no such page");
            });
            m_Server.AddRoute("/redirect-missing", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Respond(302, "Found", "moved", "Location: /missing\r\n");
            });
            m_Server.AddRoute("/redirect-ok", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Respond(302, "Found", "moved", "Location: /ok\r\n");
            });
            m_Server.AddRoute("/loop", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Respond(302, "Found", "", "Location: /loop\r\n");
            });
            m_Server.AddRoute("/echo", [](const LoopbackHttpServer::Request& r, LoopbackHttpServer::Connection& c) {
                c.Respond(200, "OK", r.method + " " + r.body);
            });
            // Announces 1000 bytes, sends 10 and then nothing until stopped.
            m_Server.AddRoute("/stall", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
                c.WaitWhileRunning(60.0);
            });
            // Announces 1000 bytes, sends 10 and closes.
            m_Server.AddRoute("/short", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
            });
            // Claims 10 GB; the peer's word must not size the buffer.
            m_Server.AddRoute("/huge-claim", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\nConnection: close\r\n\r\n0123456789");
            });
            // The headers first; the body once the test has looked at the buffer.
            m_Server.AddRoute("/slow-body", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
                while (!m_ReleaseBody.load() && c.WaitWhileRunning(0.005)) {}
                c.Send(std::string(1000, 'b'));
            });
            // A redirect announcing a large body of its own.
            m_Server.AddRoute("/big-redirect", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n");
            });
            // No length: the body ends with the connection.
            m_Server.AddRoute("/unsized", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                for (int i = 0; i < 20; i++)
                    c.Send(std::string(5000, static_cast<char>('a' + i)));
            });
            ASSERT_TRUE(m_Server.Start());
        }
        void TearDown() override
        {
            m_Server.Stop();
            WWWCurl::SetLimits(m_Previous);
        }

        LoopbackHttpServer m_Server;
        WWWCurl::Limits m_Previous;
        std::atomic<bool> m_ReleaseBody{false};
    };
}

TEST(WWW, TheEngineVersionHeaderGoesOnlyToHttpURLsAndReplacesTheCallersValue)
{
    struct Case { const char* url; bool versioned; };
    const Case cases[] = {
        {"http://127.0.0.1:1/x", true}, {"https://127.0.0.1:1/x", true}, {"HTTP://127.0.0.1:1/x", false},
        {"ftp://127.0.0.1:1/x", false}, {"htt", false}, {"http", true},
    };
    for (const Case& c : cases)
    {
        WWWHeaders headers;
        headers["X-Korvi-Version"] = "1.0";
        WWW* www = WWW::Create(c.url, nullptr, 0, headers);
        const WWWHeaders& sent = static_cast<WWWCurl*>(www)->GetRequestHeaders();
        EXPECT_EQ(c.versioned ? "5.4.5p5" : "1.0", sent.at("X-Korvi-Version")) << c.url;
        www->Release();
    }
}

TEST(WWW, RequestsThatCannotBeMadeAreDoneAtOnceWithTheirError)
{
    WWW* nullPost = WWW::Create("http://127.0.0.1:1/", nullptr, 4, WWWHeaders());
    EXPECT_TRUE(nullPost->IsDone());
    EXPECT_STREQ("Internal error when creating request. Post data is NULL but length is larger than 0", nullPost->GetError());
    EXPECT_FLOAT_EQ(1.0f, nullPost->GetProgress());
    nullPost->Release();
    WWW* emptyPost = WWW::Create("http://127.0.0.1:1/", "", 0, WWWHeaders());
    EXPECT_TRUE(emptyPost->IsDone());
    EXPECT_STREQ("Error when creating request. POST request with a zero-sized post buffer is not supported.", emptyPost->GetError());
    emptyPost->Release();
}

TEST(WWW, DecodeEscapedURLDecodesOnlyWholeEscapes)
{
    struct Case { const char* text; std::string decoded; };
    const Case cases[] = {
        {"a%41b", "aAb"}, {"%2f%2F", "//"}, {"ab%4", "ab%4"}, {"ab%", "ab%"}, {"%zz", "%zz"}, {"%4z", "%4z"},
        {"100%", "100%"}, {"%%41", "%A"}, {"", ""}, {"%00x", std::string("\0x", 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.decoded, DecodeEscapedURL(c.text)) << c.text;
}

TEST(WWW, ProxyValuesArePrintedWithoutTheirCredentials)
{
    struct Case { const char* value; const char* printed; };
    const Case cases[] = {
        {"http://user:secret@proxy.test:3128", "http://***@proxy.test:3128"},
        {"user:secret@proxy.test:3128", "***@proxy.test:3128"},
        {"proxy.test:3128", "proxy.test:3128"},
        {"http://proxy.test:3128/a@b", "http://proxy.test:3128/a@b"},
        {"socks5://u@p:1@proxy.test", "socks5://***@proxy.test"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.printed, RedactProxyCredentials(c.value)) << c.value;
}

TEST(WWW, TheArrivalEstimateIsInfiniteBeforeAnyByteAndZeroWhenNothingRemains)
{
    EXPECT_TRUE(std::isinf(WWWCurl::CalculateEta(0, 100, 0.0)));
    EXPECT_DOUBLE_EQ(0.0, WWWCurl::CalculateEta(100, 100, 0.0));
    EXPECT_GT(WWWCurl::CalculateEta(50, 100, 0.0), 0.0);
}

TEST_F(WWWServerTest, APostSendsItsLengthAnEmptyExpectAndTheHeadersInKeyOrder)
{
    WWWHeaders headers;
    headers["Zeta"] = "z";
    headers["Alpha"] = "a";
    WWW* www = WWW::Create(m_Server.URL("/echo").c_str(), "hello", 5, headers);
    ASSERT_TRUE(WaitDone(www));
    EXPECT_EQ(nullptr, www->GetError());
    EXPECT_EQ("POST hello", Body(www));
    const LoopbackHttpServer::Request request = m_Server.LastRequest();
    EXPECT_EQ("5", request.Header("Content-Length"));
    bool found = false;
    EXPECT_EQ("", request.Header("Expect", &found));
    EXPECT_TRUE(found) << "an empty Expect keeps libcurl's 100-continue away";
    EXPECT_EQ("5.4.5p5", request.Header("X-Korvi-Version"));
    EXPECT_LT(request.headerText.find("Alpha:"), request.headerText.find("Zeta:"));
    EXPECT_NE(std::string::npos, request.Header("User-Agent").find("KorviPlayer/5.4.5p5"));
    EXPECT_FLOAT_EQ(1.0f, www->GetUploadProgress());
    www->Release();
}

TEST_F(WWWServerTest, AGetCarriesNoBodyHeadersAndDeliversTheBodyAndResponseHeaders)
{
    WWW* www = WWW::Create(m_Server.URL("/echo").c_str(), nullptr, 0, WWWHeaders());
    EXPECT_EQ("GET ", Body(www));
    EXPECT_EQ(nullptr, www->GetError());
    bool found = true;
    m_Server.LastRequest().Header("Expect", &found);
    EXPECT_FALSE(found);
    const std::string headers = www->GetResponseHeaders();
    EXPECT_EQ(0u, headers.find("HTTP/1.1 200 OK\r\n\r\n")) << headers;
    EXPECT_DOUBLE_EQ(0.0, www->GetETA());
    EXPECT_FLOAT_EQ(1.0f, www->GetProgress());
    www->Release();
}

TEST_F(WWWServerTest, ErrorStatusesAreErrorsWhoseBodyStillArrivesAlsoAfterARedirect)
{
    struct Case { const char* path; const char* error; const char* body; };
    const Case cases[] = {
        {"/missing", "404 Not Found\r", "no such page"},
        {"/redirect-missing", "404 Not Found\r", "no such page"},
        {"/redirect-ok", nullptr, "hello"},
        {"/ok", nullptr, "hello"},
    };
    for (const Case& c : cases)
    {
        WWW* www = WWW::Create(m_Server.URL(c.path).c_str(), nullptr, 0, WWWHeaders());
        www->BlockUntilDone();
        if (c.error == nullptr)
            EXPECT_EQ(nullptr, www->GetError()) << c.path << ": " << www->GetError();
        else
            EXPECT_STREQ(c.error, www->GetError()) << c.path;
        EXPECT_EQ(c.body, std::string(reinterpret_cast<const char*>(www->GetPartialData()), www->GetPartialSize())) << c.path;
        {
            LogCapture log;
            EXPECT_EQ(c.error == nullptr, www->HasDownloadedOrMayBlock()) << c.path;
            if (c.error != nullptr)
            {
                EXPECT_NE(std::string::npos, CapturedConsole().find("had the following error when downloading.\n404 Not Found"));
            }
        }
        www->Release();
    }
}

TEST_F(WWWServerTest, RedirectsEndAfterTheirLimit)
{
    WWW* www = WWW::Create(m_Server.URL("/loop").c_str(), nullptr, 0, WWWHeaders());
    www->BlockUntilDone();
    ASSERT_NE(nullptr, www->GetError());
    EXPECT_NE(std::string::npos, std::string(www->GetError()).find("redirect")) << www->GetError();
    EXPECT_LE(m_Server.RequestCount(), 1 + WWWCurl::kMaxRedirects + 1);
    www->Release();
}

TEST_F(WWWServerTest, AStalledServerTimesOutInsteadOfBlockingForever)
{
    WWWCurl::Limits limits;
    limits.lowSpeedBytes = 1;
    limits.lowSpeedSeconds = 1;
    limits.overallSeconds = 30;
    WWWCurl::SetLimits(limits);
    WWW* www = WWW::Create(m_Server.URL("/stall").c_str(), nullptr, 0, WWWHeaders());
    EXPECT_FALSE(www->IsDone());
    www->BlockUntilDone();
    ASSERT_NE(nullptr, www->GetError());
    EXPECT_NE(std::string::npos, std::string(www->GetError()).find("too slow")) << www->GetError();
    EXPECT_EQ(10u, www->GetPartialSize());
    www->Release();

    // The overall limit holds even for a peer that keeps trickling.
    limits.lowSpeedSeconds = 60;
    limits.overallSeconds = 1;
    WWWCurl::SetLimits(limits);
    WWW* overall = WWW::Create(m_Server.URL("/stall").c_str(), nullptr, 0, WWWHeaders());
    overall->BlockUntilDone();
    ASSERT_NE(nullptr, overall->GetError());
    EXPECT_NE(std::string::npos, std::string(overall->GetError()).find("imed out")) << overall->GetError();
    overall->Release();
}

TEST_F(WWWServerTest, ABodyShorterThanItsLengthIsAnErrorAndAFalseClaimDoesNotSizeTheBuffer)
{
    WWW* shorter = WWW::Create(m_Server.URL("/short").c_str(), nullptr, 0, WWWHeaders());
    shorter->BlockUntilDone();
    EXPECT_NE(nullptr, shorter->GetError());
    EXPECT_EQ(10u, shorter->GetPartialSize());
    shorter->Release();

    WWWCurl* huge = static_cast<WWWCurl*>(WWW::Create(m_Server.URL("/huge-claim").c_str(), nullptr, 0, WWWHeaders()));
    huge->BlockUntilDone();
    EXPECT_NE(nullptr, huge->GetError());
    EXPECT_LE(huge->GetCapacity(), WWWCurl::kDefaultMaxPreallocation);
    EXPECT_EQ(10000000000ull, huge->GetEstimatedDownloadSize()) << "64-bit sizes are kept as announced";
    huge->Release();
}

// The whole body is held in one buffer: its size and what one announced
// length may reserve are settings, with defaults a 32-bit TV can hold, and a
// redirect's length reserves nothing.
TEST_F(WWWServerTest, TheBufferLimitsAreSettingsAndARedirectsLengthReservesNothing)
{
    EXPECT_LE(WWWCurl::kDefaultMaxBodyBytes, 512ull << 20);
    EXPECT_LE(WWWCurl::kDefaultMaxPreallocation, WWWCurl::kDefaultMaxBodyBytes);
    WWWCurl* redirected = static_cast<WWWCurl*>(WWW::Create(m_Server.URL("/big-redirect").c_str(), nullptr, 0, WWWHeaders()));
    redirected->BlockUntilDone();
    EXPECT_EQ(nullptr, redirected->GetError());
    EXPECT_EQ("hello", Body(redirected));
    EXPECT_EQ(5u, redirected->GetCapacity()) << "sized by the final response only";
    redirected->Release();

    WWWCurl::Limits limits = m_Previous;
    limits.maxBodyBytes = 60000;
    limits.maxPreallocationBytes = 500;
    WWWCurl::SetLimits(limits);
    // The capture starts before the request: the download thread may log at once.
    LogCapture log;
    WWWCurl* unsized = static_cast<WWWCurl*>(WWW::Create(m_Server.URL("/unsized").c_str(), nullptr, 0, WWWHeaders()));
    unsized->BlockUntilDone();
    EXPECT_NE(nullptr, unsized->GetError()) << "100000 bytes past a limit of 60000";
    EXPECT_LE(unsized->GetCapacity(), 60000u);
    EXPECT_NE(std::string::npos, log.Text().find("larger than 60000 bytes")) << log.Text();
    unsized->Release();
    WWWCurl* announced = static_cast<WWWCurl*>(WWW::Create(m_Server.URL("/slow-body").c_str(), nullptr, 0, WWWHeaders()));
    EXPECT_TRUE(WaitUntil([announced] { return announced->GetCapacity() != 0; }));
    EXPECT_EQ(500u, announced->GetCapacity()) << "1000 announced, 500 reserved";
    m_ReleaseBody = true;
    EXPECT_EQ(1000u, announced->GetSize());
    announced->Release();
}

TEST_F(WWWServerTest, AnAnnouncedLengthSizesTheBufferBeforeTheBodyArrives)
{
    WWWCurl* www = static_cast<WWWCurl*>(WWW::Create(m_Server.URL("/slow-body").c_str(), nullptr, 0, WWWHeaders()));
    EXPECT_TRUE(WaitUntil([www] { return www->GetCapacity() != 0; }));
    EXPECT_EQ(1000u, www->GetCapacity());
    EXPECT_EQ(0u, www->GetPartialSize());
    m_ReleaseBody = true;
    EXPECT_EQ(1000u, www->GetSize());
    EXPECT_EQ(1000u, www->GetCapacity()) << "no growth past the announced size";
    www->Release();

    // Without a length the buffer grows by half plus the piece: always big enough, never reallocated per byte.
    WWWCurl* unsized = static_cast<WWWCurl*>(WWW::Create(m_Server.URL("/unsized").c_str(), nullptr, 0, WWWHeaders()));
    const std::string body = Body(unsized);
    ASSERT_EQ(100000u, body.size());
    EXPECT_EQ(std::string(5000, 't'), body.substr(95000));
    EXPECT_GE(unsized->GetCapacity(), 100000u);
    unsized->Release();
}

TEST_F(WWWServerTest, CancelEndsARunningRequestAndAlwaysSetsItsError)
{
    WWW* www = WWW::Create(m_Server.URL("/stall").c_str(), nullptr, 0, WWWHeaders());
    ASSERT_TRUE(WaitUntil([www] { return www->GetPartialSize() != 0; }));
    www->Cancel();
    EXPECT_STREQ("WWW request was cancelled", www->GetError());
    ASSERT_TRUE(WaitDone(www)) << "the transfer ends at libcurl's next callback";
    www->Release();

    WWW* done = WWW::Create(m_Server.URL("/ok").c_str(), nullptr, 0, WWWHeaders());
    done->BlockUntilDone();
    EXPECT_EQ(nullptr, done->GetError());
    done->Cancel();
    EXPECT_STREQ("WWW request was cancelled", done->GetError());
    WWW::Destroy(done, false);

    // The last reference going while the worker runs stops the worker first.
    WWW* running = WWW::Create(m_Server.URL("/stall").c_str(), nullptr, 0, WWWHeaders());
    WWW::Destroy(running, true);
}

TEST_F(WWWServerTest, HasDownloadedOrMayBlockRefusesAnUnfinishedHttpDownload)
{
    WWW* www = WWW::Create(m_Server.URL("/stall").c_str(), nullptr, 0, WWWHeaders());
    {
        LogCapture log;
        EXPECT_FALSE(www->HasDownloadedOrMayBlock());
        EXPECT_NE(std::string::npos, CapturedConsole().find("has not completed the download yet"));
    }
    www->Cancel();
    www->Release();
}

TEST_F(WWWServerTest, TheContinuationRunsOnceTheDownloadIsDoneAndItsRecordGoes)
{
    bool registered = false;
    if (Object::ClassIDToRTTI(TextAsset::GetClassIDStatic()) == nullptr)
        TextAsset::RegisterClass(), registered = true;
    if (Object::ClassIDToRTTI(TimeManager::GetClassIDStatic()) == nullptr)
        TimeManager::RegisterClass(), registered = true;
    if (Object::ClassIDToRTTI(DelayedCallManager::GetClassIDStatic()) == nullptr)
        DelayedCallManager::RegisterClass(), registered = true;
    if (registered)
        Object::IsDerivedFromImpl::Init();
    ManagerContextInitializeClasses();
    TimeManager* time = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
    DelayedCallManager* calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kTimeManager, time);
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager, calls);
    Object* target = Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);

    struct Seen { int continued = 0; int cleaned = 0; Object* object = nullptr; };
    Seen seen;
    WWW* www = WWW::Create(m_Server.URL("/slow-body").c_str(), nullptr, 0, WWWHeaders());
    www->CallWhenDone(
        [](Object* object, void* data) {
            static_cast<Seen*>(data)->continued++;
            static_cast<Seen*>(data)->object = object;
            return kCallObjectStateNone;
        },
        target, &seen,
        [](void* data) {
            static_cast<Seen*>(data)->cleaned++;
            return kCallObjectStateFinished;
        });
    EXPECT_EQ(2, www->GetRefCount()) << "the pending call holds the download";
    const int mask = DelayedCallManager::kDelayedCallFrame | DelayedCallManager::kDelayedCallNextFrame;
    int frame = 0;
    auto runFrame = [&] {
        frame++;
        time->SetClocks(frame * 0.02, frame * 0.02, frame * 0.02, frame);
        calls->Update(mask);
    };
    runFrame();
    runFrame();
    EXPECT_EQ(0, seen.continued) << "not done yet";
    m_ReleaseBody = true;
    www->BlockUntilDone();
    runFrame();
    runFrame();
    EXPECT_EQ(1, seen.continued);
    EXPECT_EQ(target, seen.object);
    EXPECT_EQ(1, seen.cleaned);
    EXPECT_EQ(1, www->GetRefCount());
    EXPECT_EQ(0u, calls->GetQueuedCallCount());
    www->Release();

    DestroySingleObject(target);
    DestroySingleObject(calls);
    DestroySingleObject(time);
}

// ---- TLS ----

namespace
{
    class WWWTlsTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            m_PreviousCA = WWWCurl::GetCABundlePath();
            ASSERT_TRUE(LoopbackHttpServer::MakeTestCertificates(m_Root.c_str()));
            m_Plain.AddRoute("/ok", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", "plain"); });
            ASSERT_TRUE(m_Plain.Start());
            m_Tls.AddRoute("/ok", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", "secure"); });
            const std::string downgrade = "Location: " + m_Plain.URL("/ok") + "\r\n";
            m_Tls.AddRoute("/downgrade", [downgrade](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                c.Respond(302, "Found", "", downgrade);
            });
            ASSERT_TRUE(m_Tls.Start(Path("server.pem").c_str(), Path("server.key").c_str()));
        }
        void TearDown() override
        {
            m_Tls.Stop();
            m_Plain.Stop();
            WWWCurl::SetCABundlePath(m_PreviousCA);
            TemporaryFolderTest::TearDown();
        }

        LoopbackHttpServer m_Plain, m_Tls;
        std::string m_PreviousCA;
    };
}

TEST_F(WWWTlsTest, HttpsPeersAreCheckedAgainstTheCABundleAndRedirectsNeverLeaveTLS)
{
    WWWCurl::SetCABundlePath(Path("ca.pem").c_str());
    WWW* trusted = WWW::Create(m_Tls.URL("/ok").c_str(), nullptr, 0, WWWHeaders());
    EXPECT_EQ("secure", Body(trusted));
    EXPECT_EQ(nullptr, trusted->GetError()) << trusted->GetError();
    trusted->Release();

    WWW* downgrade = WWW::Create(m_Tls.URL("/downgrade").c_str(), nullptr, 0, WWWHeaders());
    downgrade->BlockUntilDone();
    EXPECT_NE(nullptr, downgrade->GetError());
    EXPECT_EQ(0, m_Plain.RequestCount()) << "https must not be redirected to http";
    downgrade->Release();

    // A CA bundle of another CA: the peer is refused.
    WWWCurl::SetCABundlePath(Path("other.pem").c_str());
    {
        LogCapture log;
        WWW* untrusted = WWW::Create(m_Tls.URL("/ok").c_str(), nullptr, 0, WWWHeaders());
        untrusted->BlockUntilDone();
        EXPECT_NE(nullptr, untrusted->GetError());
        EXPECT_EQ(0u, untrusted->GetPartialSize());
        untrusted->Release();
    }
}
