// The download, hash, colour and asynchronous-operation calls of the script
// API over the real managed runtime. Downloads run against a server of the
// test's own on 127.0.0.1 (request headers, disposal, a download that
// stalls) and against a scripted download the test stores in a handle (the
// cached type and a refused cross-domain policy, which the HTTP client never
// reports itself). Colours and hashes are tables of script texts.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/ScriptingAsyncOperation.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"
#if !defined(KORVI_WITHOUT_WWW)
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioClipTestSupport.h"
#include "Runtime/Audio/AudioTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Testing/LoopbackHttpServer.h"
#endif

namespace
{
    // Passed as the first argument of the fixture's call helpers throughout these tests, so the
    // managed methods they name are all looked up under this one name.
    const char kUtilsScripts[] = "UtilsScripts";

    void* UtilsText(const char* text) { return mono_string_new(mono_domain_get(), text); }

    // Arguments follow the embedding convention of the Mono runtime: objects such as strings and
    // handles go in as themselves, value types as the address of a local, and a null pointer
    // stands for a null reference. The locals must therefore outlive the call.
    std::string CallUtils(const char* method, std::vector<void*> args)
    {
        return ScriptApiTest::CallScriptString(kUtilsScripts, method, std::move(args));
    }
}

// The script answers with yes or no and then the four channel bytes. A short form doubles each
// digit, so in #F0A8 the A becomes 0xAA = 170 and the 8 becomes 0x88 = 136, while a form without
// alpha gets 255. Lengths of 2, 7 and 9 digits, a missing # and a non-hex digit must all fail with
// white, not with a partly parsed colour.
TEST(UtilsBindings, HtmlColoursParseTheirFourHexFormsAndTheNamesAndAnythingElseIsWhite)
{
    MonoTest::Manager();
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"#F0A", "yes 255,0,170,255"},       {"#F0A8", "yes 255,0,170,136"},       {"#10ff20", "yes 16,255,32,255"},
        {"#10ff2040", "yes 16,255,32,64"},   {"red", "yes 255,0,0,255"},           {"MAGENTA", "yes 255,0,255,255"},
        {"#10ff204", "no 255,255,255,255"},  {"#10ff20401", "no 255,255,255,255"}, {"#12", "no 255,255,255,255"},
        {"10ff20", "no 255,255,255,255"},    {"#ggg", "no 255,255,255,255"},       {"", "no 255,255,255,255"},
        {"notacolour", "no 255,255,255,255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CallUtils("ParseColor", {UtilsText(c.text)})) << c.text;
    // The public form converts the bytes to a colour of 0..1 channels.
    EXPECT_EQ("yes 1,0,0,1", CallUtils("ParseColorPublic", {UtilsText("red")}));
    // A null text takes the same path as an unknown name: it reports failure and leaves white,
    // here as channels of 1, instead of raising an exception.
    EXPECT_EQ("no 1,1,1,1", CallUtils("ParseColorPublic", {nullptr}));
}

TEST(UtilsBindings, HashesRoundTripThroughTheirTextAndBadTextGivesTheZeroHash)
{
    MonoTest::Manager();
    // A hash of 128 bits is written with four bits to a digit, which makes 32 digits.
    const std::string zero(32, '0');
    const struct
    {
        const char* text;
        std::string expected;
    } cases[] = {
        {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
        {"", zero},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CallUtils("HashRoundTrip", {UtilsText(c.text)})) << c.text;
    // Null and the empty text must agree, so a script need not tell a missing hash from an empty
    // one.
    EXPECT_EQ(zero, CallUtils("HashRoundTrip", {nullptr}));
    uint32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(zero, CallUtils("HashOfWords", {&a, &b, &c, &d}));
    EXPECT_TRUE(ScriptApiTest::CallScriptValue<MonoBoolean>(kUtilsScripts, "EventQueueIsNull"));
}

namespace
{
    // An operation whose answers the test sets; it counts its references.
    class ScriptedOperation : public AsyncOperation
    {
    public:
        bool IsDone() override { return m_Done; }
        float GetProgress() override { return m_Progress; }
        int GetPriority() override { return m_Priority; }
        void SetPriority(int priority) override { m_Priority = priority; }
        bool GetAllowSceneActivation() override { return m_Allow; }
        void SetAllowSceneActivation(bool allow) override { m_Allow = allow; }

        bool m_Done = false;
        // One half is exact in binary floating point, so the script prints it as 0.5 with no
        // rounding digits to allow for.
        float m_Progress = 0.5f;
        int m_Priority = 3;
        bool m_Allow = true;
    };
}

// The handle must hold no copies of the operation's state: values changed on the native side show
// up in the next script query, and values set by the script are read back from the native object.
TEST(AsyncOperationBindings, QueriesReachTheOperationANegativePriorityIsZeroAndDestroyReleasesOnce)
{
    MonoTest::Manager();
    ScriptedOperation* operation = new ScriptedOperation();
    operation->AddRef();  // the test's own reference; the handle takes the first
    ScriptingObjectPtr handle = CreateScriptingAsyncOperation(operation);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ("False 0.5 3 True", CallUtils("OperationState", {handle}));
    // Changing this one field between two otherwise equal queries shows that the answer is fetched
    // anew, since just the first word of the text may differ.
    operation->m_Done = true;
    EXPECT_EQ("True 0.5 3 True", CallUtils("OperationState", {handle}));
    // A MonoBoolean is used because its address is passed to managed code, which reads a value of
    // exactly that size.
    MonoBoolean disallow = 0;
    EXPECT_EQ("False", CallUtils("SetAllow", {handle, &disallow}));
    {
        LogCapture capture;
        // The negative value is raised to 0 and logged, not rejected with an exception; 7 then
        // passes through unchanged, so the limit works on one side.
        int negative = -5;
        EXPECT_EQ("0", CallUtils("SetPriority", {handle, &negative}));
        EXPECT_NE(std::string::npos, capture.Text().find("Priority can't be set to negative value")) << capture.Text();
        int seven = 7;
        EXPECT_EQ("7", CallUtils("SetPriority", {handle, &seven}));
    }
    // Destroyed twice (a finalizer after an explicit release): one release only.
    EXPECT_EQ(2, operation->GetRefCount());
    EXPECT_EQ("NullReferenceException: GetRef", CallUtils("DestroyThenQuery", {handle}));
    // The count went from 2 to 1, which leaves the test's own reference. A second release by the
    // repeated destroy would have brought it to 0 and freed the operation before this line reads
    // it.
    EXPECT_EQ(1, operation->GetRefCount());
    operation->Release();
}

#if !defined(KORVI_WITHOUT_WWW)
namespace
{
    // A download whose state the test sets: the cached type and the
    // cross-domain refusal, which the HTTP client never answers itself.
    class ScriptedDownload : public WWW
    {
    public:
        // The base is told that no caching was asked for. Tests that need a cached download change
        // m_Type instead, because the bindings under test go by GetType.
        ScriptedDownload() : WWW(false, Hash128(), 0) {}
        const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(m_Data.data()); }
        const uint8_t* GetPartialData() const override { return reinterpret_cast<const uint8_t*>(m_Data.data()); }
        uint32_t GetSize() override { return static_cast<uint32_t>(m_Data.size()); }
        uint32_t GetPartialSize() const override { return static_cast<uint32_t>(m_Data.size()); }
        double GetETA() const override { return 0.0; }
        // The locks can be empty because no worker writes m_Data; the test sets it up before any
        // call reads it.
        void LockPartialData() override {}
        void UnlockPartialData() override {}
        void Cancel() override { m_Cancelled = true; }
        float GetProgress() const override { return m_Done ? 1.0f : 0.0f; }
        float GetUploadProgress() const override { return 1.0f; }
        const char* GetUrl() const override { return "scripted://download"; }
        bool HasDownloadedOrMayBlock() override { return m_Done; }
        void BlockUntilDone() override {}
        int GetSecurityPolicy() const override { return m_Policy; }
        int GetType() const override { return m_Type; }
        bool IsDownloadingDone() const override { return m_Done; }

        // These 14 characters are what the Size query reports as "14" further down, so changing
        // the text means changing that expectation too.
        std::string m_Data = "scripted bytes";
        bool m_Done = true;
        bool m_Cancelled = false;
        int m_Policy = 1;
        int m_Type = kTypeCurl;
    };

    // Wraps a native download in an empty managed handle without adding a reference: the one from
    // new passes to the handle, and Dispose gives it back. A test that wants to look at the
    // download after Dispose must call Retain first.
    ScriptingObjectPtr HandleFor(WWW* download)
    {
        ScriptingObjectPtr handle = ScriptApiTest::CallScript(kUtilsScripts, "EmptyHandle");
        Scripting::SetCachedPtrOnScriptingWrapper(handle, download);
        return handle;
    }

    class WWWBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            // The response body is the text of the request headers, so a test can read from the
            // download itself what was really sent.
            m_Server.AddRoute("/headers", [](const LoopbackHttpServer::Request& r, LoopbackHttpServer::Connection& c) {
                c.Respond(200, "OK", r.headerText, "X-Answer: 42\r\n");
            });
            m_Server.AddRoute("/ok", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", "hello"); });
            m_Server.AddRoute("/stall", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                // The reply announces 1000 bytes but carries 10, and the connection is then held
                // open. The download therefore has a valid response and some data, yet cannot
                // finish while the test looks at it.
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
                c.WaitWhileRunning(60.0);
            });
            // A fatal failure here keeps the test body from running, so no test waits on a server
            // that did not start.
            ASSERT_TRUE(m_Server.Start());
        }
        void TearDown() override { m_Server.Stop(); }

        // Polls through the script's own query and not the native object, so the binding is part
        // of what is waited for. A false result means the wait gave up, which callers turn into a
        // fatal failure.
        bool WaitDone(ScriptingObjectPtr www)
        {
            return WaitUntil([www] { return ScriptApiTest::CallScriptValue<MonoBoolean>(kUtilsScripts, "IsDone", {www}) != 0; });
        }
        ScriptingObjectPtr StartWithHeaders(const char* path, const std::vector<const char*>& headers)
        {
            // The script receives one flat array of key, value, key, value, and nothing here
            // checks that its length is even.
            MonoArray* array = mono_array_new(mono_domain_get(), mono_get_string_class(), headers.size());
            for (size_t i = 0; i < headers.size(); i++)
                mono_array_setref(array, i, mono_string_new(mono_domain_get(), headers[i]));
            return ScriptApiTest::CallScript(kUtilsScripts, "StartWithHeaders", {UtilsText(m_Server.URL(path).c_str()), array});
        }

        LoopbackHttpServer m_Server;
    };
}

TEST_F(WWWBindingsTest, HeaderPairsAreSentAnOddLastStringIsDroppedAndALaterPairReplacesAnEarlier)
{
    // Seven strings make three pairs and one leftover. The third pair has the key of the first, so
    // "again" must take the place of "1" and the header must not be sent twice.
    ScriptingObjectPtr www = StartWithHeaders("/headers", {"X-First", "1", "X-Second", "two", "X-First", "again", "X-Unpaired"});
    ASSERT_TRUE(WaitDone(www));
    const std::string seen = CallUtils("Text", {www});
    EXPECT_NE(std::string::npos, seen.find("X-First: again")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("X-First: 1")) << seen;
    EXPECT_NE(std::string::npos, seen.find("X-Second: two")) << seen;
    EXPECT_EQ(std::string::npos, seen.find("X-Unpaired")) << seen;
    // The server sent X-Answer, and the lookup in capitals must still find it: response header
    // names are matched without regard to case.
    EXPECT_EQ("42", CallUtils("Header", {www, UtilsText("X-ANSWER")}));
    EXPECT_EQ("<none>", CallUtils("Error", {www}));
    EXPECT_EQ(m_Server.URL("/headers"), CallUtils("Url", {www}));
    EXPECT_EQ("ok", CallUtils("Dispose", {www}));
}

TEST_F(WWWBindingsTest, ARunningDownloadGivesEmptyBytesAndADisposedOneRaisesOnEveryQueryButASecondDispose)
{
    ScriptingObjectPtr www = ScriptApiTest::CallScript(kUtilsScripts, "Start", {UtilsText(m_Server.URL("/stall").c_str())});
    // Zero is an empty array, not null, although some of the ten bytes may have arrived already:
    // partial data is not handed out as the result.
    EXPECT_EQ("0", CallUtils("BytesLength", {www}));
    EXPECT_EQ("ok", CallUtils("Dispose", {www}));
    const std::string disposed = "NullReferenceException: WWW class has already been disposed.";
    // The script runs five different queries and joins what each one raised, so a query that
    // forgets the disposed check shows up as a differing part of the text.
    EXPECT_EQ(disposed + " | " + disposed + " | " + disposed + " | " + disposed + " | " + disposed, CallUtils("AfterDispose", {www}));
    EXPECT_EQ(disposed, CallUtils("BytesLength", {www}));
    // Disposing again must be harmless, since a script may dispose explicitly and the object may
    // be cleaned up once more later.
    EXPECT_EQ("ok", CallUtils("Dispose", {www}));
}

TEST_F(WWWBindingsTest, GetURLWaitsForTheBodyAndGivesItAsText)
{
    EXPECT_EQ("hello", CallUtils("GetURL", {UtilsText(m_Server.URL("/ok").c_str())}));
    // Nothing listens there: the failed download gives the empty text.
    LogCapture capture;
    EXPECT_EQ("", CallUtils("GetURL", {UtilsText("http://127.0.0.1:1/")}));
}

TEST(WWWBindings, CachedDownloadsRefuseRawAccessAndARefusedPolicyRaisesTheSecurityError)
{
    MonoTest::Manager();
    ScriptedDownload* cached = new ScriptedDownload();
    cached->m_Type = WWW::kTypeCached;
    ScriptingObjectPtr cachedHandle = HandleFor(cached);
    {
        LogCapture capture;
        // A cached download gives null here, unlike the empty array of a running one. The script
        // can so tell a refusal from data that has not come yet.
        EXPECT_EQ("<null>", CallUtils("BytesLength", {cachedHandle}));
        EXPECT_EQ("True", CallUtils("TextureIsNull", {cachedHandle}));
        EXPECT_NE(std::string::npos, capture.Text().find("WWWCached data can only be accessed using the assetBundle property!"))
            << capture.Text();
    }
    EXPECT_EQ("ok", CallUtils("Dispose", {cachedHandle}));

    ScriptedDownload* refused = new ScriptedDownload();
    refused->m_Policy = 0;
    // With this extra reference the count is 2, and Dispose brings it down to 1. The object thus
    // survives for the checks of m_Cancelled and of the count, and the Release below ends it.
    refused->Retain();
    ScriptingObjectPtr refusedHandle = HandleFor(refused);
    EXPECT_EQ("SecurityException: No valid crossdomain policy available to allow access", CallUtils("BytesLength", {refusedHandle}));
    EXPECT_EQ("SecurityException: No valid crossdomain policy available to allow access", CallUtils("Text", {refusedHandle}));
    // The size is not covered by the policy check: it is answered where the bytes and the text
    // raise.
    EXPECT_EQ("14", CallUtils("Size", {refusedHandle}));
    EXPECT_EQ("ok", CallUtils("Dispose", {refusedHandle}));
    EXPECT_TRUE(refused->m_Cancelled);
    EXPECT_EQ(1, refused->GetRefCount());
    refused->Release();

    // The same scripted download with its default policy of 1 hands out its text, which shows that
    // the errors above came from the policy and not from the way the handle was made.
    ScriptedDownload* done = new ScriptedDownload();
    ScriptingObjectPtr doneHandle = HandleFor(done);
    EXPECT_EQ("scripted bytes", CallUtils("Text", {doneHandle}));
    EXPECT_EQ("ok", CallUtils("Dispose", {doneHandle}));
}

// A script asks a download for its sound: a sample or a stream of the same
// download, the kind from the extension or named; a cached download gives
// none with its error; a name the kit cannot read gives none. The audio
// manager needs the engine started, which starts its modules too: a process
// of its own, so the tests of the program that expect them unstarted are
// not disturbed.
class WWWAudioClipBindingsFreshProcessTest : public WWWBindingsTest
{
};

TEST_F(WWWAudioClipBindingsFreshProcessTest, ADownloadGivesItsSoundToTheScriptAndACachedOneGivesNone)
{
    AudioManagerOnPullKit kit;
    kit.Install(AudioKitLayer::Backend::Real, true);
    // The length is given explicitly because the sound bytes may contain zeros, at which a plain
    // character pointer would end the string. Temporaries returned by SineWav last until the end
    // of this declaration, long enough for the copy.
    const std::string wav(reinterpret_cast<const char*>(AudioClipTesting::SineWav(4800).data()), AudioClipTesting::SineWav(4800).size());
    m_Server.AddRoute("/tone.wav", [wav](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", wav); });
    m_Server.AddRoute("/tone", [wav](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", wav); });

    struct Case { const char* path; bool stream; int audioType; bool clip; };
    const Case cases[] = {
        {"/tone.wav", false, -1, true},   // the property: the extension names the kind
        {"/tone.wav", true, 0, true},
        {"/tone", false, 20, true},       // no extension, the kind named
        {"/tone", false, 0, false},       // no extension and no kind
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + (c.stream ? " stream" : "") + " type " + std::to_string(c.audioType));
        ScriptingObjectPtr www = ScriptApiTest::CallScript(kUtilsScripts, "Start", {UtilsText(m_Server.URL(c.path).c_str())});
        ASSERT_TRUE(WaitDone(www));
        // Opened after the download is done, so the captured text belongs to the clip request and
        // not to the transfer.
        LogCapture capture;
        // The script call takes untyped, non-const pointers, so the values of the const case are
        // copied into locals first.
        bool stream = c.stream;
        int audioType = c.audioType;
        const std::string seen = CallUtils("Clip", {www, &stream, &audioType});
        WWW* download = static_cast<WWW*>(Scripting::GetCachedPtrFromScriptingWrapper(www));
        ASSERT_NE(download, nullptr);
        if (c.clip)
        {
            ASSERT_NE(download->GetAudioClip(), nullptr);
            // Comparing the instance id proves that the script got the very clip stored on the
            // download, and not merely some clip.
            EXPECT_EQ("AudioClip " + std::to_string(download->GetAudioClip()->GetInstanceID()), seen);
        }
        else
        {
            EXPECT_EQ("<null>", seen);
            EXPECT_NE(std::string::npos, capture.Text().find("Unable to determine the audio type")) << capture.Text();
        }
        // Destroyed while the download is still held, so that no clip is left over for the next
        // case; the case without a clip skips this.
        if (AudioClip* clip = download->GetAudioClip())
            DestroySingleObject(clip);
        EXPECT_EQ("ok", CallUtils("Dispose", {www}));
    }

    ScriptedDownload* cached = new ScriptedDownload();
    cached->m_Type = WWW::kTypeCached;
    ScriptingObjectPtr cachedHandle = HandleFor(cached);
    {
        LogCapture capture;
        bool stream = false;
        // This is the kind that succeeded for "/tone" above, so the null answer is due to the
        // cached type and not to an unknown kind of sound.
        int audioType = 20;
        EXPECT_EQ("<null>", CallUtils("Clip", {cachedHandle, &stream, &audioType}));
        EXPECT_NE(std::string::npos, capture.Text().find("WWWCached data can only be accessed using the assetBundle property!"))
            << capture.Text();
    }
    EXPECT_EQ("ok", CallUtils("Dispose", {cachedHandle}));
    kit.Remove();
}

// A refused policy does not block the texture as it does bytes and text. The texture is made,
// hence "False" for being null, but the global permission to read the screen is withdrawn.
TEST(WWWBindings, ATextureFromADownloadWithoutTheGrantIsNotReadable)
{
    MonoTest::Manager();
    ScriptedDownload* refused = new ScriptedDownload();
    refused->m_Policy = 0;
    ScriptingObjectPtr handle = HandleFor(refused);
    // The flag is static and shared with other tests, so its value is saved here and put back
    // after the check. The checks between are non-fatal, so a failure does not skip the restoring
    // line.
    const bool screenBefore = Texture2D::s_ScreenReadAllowed;
    EXPECT_EQ("False", CallUtils("TextureIsNull", {handle}));
    EXPECT_FALSE(Texture2D::s_ScreenReadAllowed);
    Texture2D::s_ScreenReadAllowed = screenBefore;
    EXPECT_EQ("ok", CallUtils("Dispose", {handle}));
}
#endif
