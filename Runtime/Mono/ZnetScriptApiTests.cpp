// The transport's script calls on the real runtime, through the transport's
// own managed assembly as a game ships it: loaded beside the engine's, with
// scripts (NetworkingTests/ZnetScripts.cs) that use it as games do. The
// configuration wrappers, the library's lifetime, the calls' exceptions and
// two hosts on 127.0.0.1 talking through the simulator.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Networking/NetworkingV1/ZNETConfig.h"
#include "Runtime/Networking/NetworkingV1/ZNETManager.h"
#include "Runtime/Scripting/InternalCallRegistry.h"
#include "Runtime/Utilities/dynamic_bitset.h"
#include "Testing/LogCapture.h"

namespace
{
    // Both names serve as file names for the copies and as entries in the assembly list, so the
    // two uses have to stay the same.
    const char* const kNetworkingAssembly = "KorviEngine.Networking.dll";
    const char* const kScriptsAssembly = "NetworkingTestScripts.dll";

    // Overwrites the target. Inserting a stream buffer that yields no characters sets the fail
    // bit, so an empty source file counts as a failed copy, just like one that cannot be opened.
    bool CopyInto(const std::string& from, const std::string& to)
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        if (!in || !out)
            return false;
        out << in.rdbuf();
        return static_cast<bool>(out);
    }

    // A free UDP port on 127.0.0.1 at the time of asking (the kernel's pick).
    int FreeLoopbackPort()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int port = -1;
        // The port was left at 0 by the zeroed address, which asks the kernel to choose one;
        // getsockname then writes the choice back into address in network byte order. If a step
        // fails, port stays -1, which the tests check for.
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        // The socket must be closed before returning so that the transport can bind the port
        // itself.
        if (fd >= 0)
            close(fd);
        return port;
    }

    // The assemblies are copied and loaded once for the whole suite, into a second manager shared
    // through static members; each test only checks that this worked and starts with the network
    // library shut down.
    class ZnetBindings : public testing::Test
    {
    protected:
        // Failures are kept in the static flags and not asserted here; SetUp turns them into a
        // failure of each test.
        static void SetUpTestSuite()
        {
            MonoTest::Manager();
            const std::string user = MonoTest::ManagedFolder() + "/User/";
            s_Copied = CopyInto(std::string(KORVI_MANAGED_BUILD_DIR) + "/" + kNetworkingAssembly, user + kNetworkingAssembly) &&
                       CopyInto(std::string(KORVI_MANAGED_BUILD_DIR) + "/Tests/" + kScriptsAssembly, user + kScriptsAssembly);
            if (!s_Copied)
                return;
            // A game that ships the transport lists its assembly among its own.
            s_Second.reset(new MonoTest::SecondManager());
            MonoManager& manager = s_Second->Get();
            // The position in this list is the image index: 2 is the transport and 3 the test
            // scripts. The mask bits below and the calls to Image(2) and Image(3) depend on this
            // order.
            manager.SetAssemblyNames({"KorviEngine.dll", "", kNetworkingAssembly, kScriptsAssembly});
            dynamic_bitset mask(4, kMemTempAlloc);
            mask.set_(2);
            mask.set_(3);
            // A true result means that loading failed.
            s_LoadFailed = manager.LoadAssemblies(mask);
        }
        // Drops the second manager when the suite ends and does not leave it to static destruction
        // at process exit.
        static void TearDownTestSuite() { s_Second.reset(); }

        void SetUp() override
        {
            // This check has to come first: when copying failed, s_Second was never made, and
            // Scripts() would go through a null pointer.
            ASSERT_TRUE(s_Copied);
            ASSERT_FALSE(s_LoadFailed);
            ASSERT_NE(nullptr, Scripts());
            // Run before and after each test, so a library left started by a failed test cannot
            // reach the next one.
            ZNETManager::Cleanup();
        }
        void TearDown() override { ZNETManager::Cleanup(); }

        static MonoImage* Image(int index) { return s_Second->Get().GetImage(index); }
        static MonoClass* Scripts() { return mono_class_from_name(Image(3), "Korvi.NetworkingTests", "ZnetScripts"); }

        // ZnetScripts.<method>(arguments); "<Exception>" for what it raised.
        static MonoObject* Invoke(const char* method, void** arguments, int count, std::string* raised = nullptr)
        {
            // The argument count is part of the lookup, so it must equal the number of parameters
            // the script method declares.
            MonoMethod* target = mono_class_get_method_from_name(Scripts(), method, count);
            EXPECT_NE(nullptr, target) << method;
            if (target == nullptr)
                return nullptr;
            MonoObject* exception = nullptr;
            MonoObject* result = mono_runtime_invoke(target, nullptr, arguments, &exception);
            // raised is written only when something was thrown, so a caller passes in an empty
            // string and tests whether it is still empty.
            if (exception != nullptr && raised != nullptr)
                *raised = "<" + std::string(mono_class_get_name(mono_object_get_class(exception))) + ">";
            return exception != nullptr ? nullptr : result;
        }
        // Folds the three outcomes into one string, so a test can compare once: the returned text,
        // the exception's class name in angle brackets, or "<null>".
        static std::string Text(const char* method, void** arguments = nullptr, int count = 0)
        {
            std::string raised;
            MonoObject* result = Invoke(method, arguments, count, &raised);
            if (!raised.empty())
                return raised;
            return result != nullptr ? MonoStringToCpp(reinterpret_cast<MonoString*>(result)) : std::string("<null>");
        }

        static bool s_Copied;
        static bool s_LoadFailed;
        static std::unique_ptr<MonoTest::SecondManager> s_Second;
    };
    // Both flags start on the failing side, so a set-up that stops early makes the tests fail and
    // not run without their assemblies.
    bool ZnetBindings::s_Copied = false;
    bool ZnetBindings::s_LoadFailed = true;
    std::unique_ptr<MonoTest::SecondManager> ZnetBindings::s_Second;
}

TEST_F(ZnetBindings, EveryRowIsRegisteredAndDeclaredByTheTransportsAssemblyAlone)
{
    // The 85 calls as the module's callback registered them at start-up.
    std::set<std::string> registered;
    // 23 is the length of the prefix with its closing dot; with the dot, longer names that merely
    // begin with the same letters are left out.
    for (const std::string& name : GetRegisteredInternalCalls())
        if (name.compare(0, 23, "KorviEngine.Networking.") == 0)
            registered.insert(name);
    // Registrations are compared only when the cross-check is compiled in; the declarations
    // further down are checked either way, since they are read from the assembly.
    if (kInternalCallCrossCheck)
    {
        EXPECT_EQ(85u, registered.size());
        // Compares in both directions, so a call that is declared but not registered shows up as
        // well as the reverse.
        const InternalCallDifferences differences = CompareInternalCalls(Image(2), GetRegisteredInternalCalls(), "KorviEngine.Networking.");
        EXPECT_TRUE(differences.Empty()) << ::testing::PrintToString(differences.declaredWithoutRegistration) << " / "
                                         << ::testing::PrintToString(differences.registeredWithoutDeclaration);
        // The engine assembly declares none of them, and its check leaves them alone.
        EXPECT_TRUE(CompareInternalCalls(MonoTest::Manager().GetEngineImage(), std::vector<std::string>(registered.begin(), registered.end()),
                                         "KorviEngine")
                        .registeredWithoutDeclaration.empty());
        EXPECT_EQ(std::string::npos, MonoTest::StartupConsole().find("KorviEngine.Networking.")) << MonoTest::StartupConsole();
    }
    const std::vector<std::string> declared = CollectDeclaredInternalCalls(Image(2));
    EXPECT_EQ(85u, declared.size());
    // The count alone would not notice one name replaced by another. These samples pin the
    // spelling too, including a property getter and a constructor.
    for (const char* name : {"KorviEngine.Networking.NetworkTransport::Receive", "KorviEngine.Networking.ConnectionConfigInternal::get_ChannelSize",
                             "KorviEngine.Networking.ConnectionSimulatorConfig::.ctor", "KorviEngine.Networking.GlobalConfigInternal::InitMaxPacketSize",
                             "KorviEngine.Networking.HostTopologyInternal::AddSpecialConnectionConfigWrapper"})
        EXPECT_NE(declared.end(), std::find(declared.begin(), declared.end(), name)) << name;
    // The player's per-frame hook names a method the assembly has.
    MonoClass* identity = mono_class_from_name(Image(2), kZNetNameSpace, "NetworkIdentity");
    ASSERT_NE(nullptr, identity);
    EXPECT_NE(nullptr, mono_class_get_method_from_name(identity, "ZNetStaticUpdate", 0));
}

TEST_F(ZnetBindings, TheWrappersChannelsSceneIdsAndAssetIds)
{
    // The scripts put exception types and messages into their own text. An exception that escaped
    // one would come back from Text as a bare class name in angle brackets and match none of
    // these.
    struct { const char* method; const char* expected; } cases[] = {
        {"Channels", "id=0 size=1 ch0=ReliableSequenced ch1=IndexOutOfRangeException:requested channel greater than channel size"},
        // After AddSceneId at the counter, the next id is one past it; a lower id changes nothing.
        {"SceneIds", "2 3"},
        {"Disposed", "add=NullReferenceException:GetRef size=NullReferenceException:GetRef again=none special=NullReferenceException:GetRef "
                     "host=NullReferenceException:GetRef"},
        {"BeforeInit", "started=False max=NullReferenceException:Before using the library you should call Init() and do not forget to call "
                       "Shutdown() afterwards send=NullReferenceException:Before using the library you should call Init() and do not forget to "
                       "call Shutdown() afterwards asset=''"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Text(c.method)) << c.method;
}

TEST_F(ZnetBindings, ARefusedPacketSizeRaisesAndLeavesTheRecordAsItWas)
{
    LogCapture capture;
    // No string is passed for an exception, because the script is expected to catch the refusal
    // itself and leave its text in the static field "refused", read next.
    MonoObject* config = Invoke("RefusedPacketSize", nullptr, 0);
    ASSERT_NE(nullptr, config);
    MonoClassField* field = mono_class_get_field_from_name(Scripts(), "refused");
    // The field is static, so no object is given to read it from.
    MonoObject* refused = mono_field_get_value_object(mono_domain_get(), field, nullptr);
    EXPECT_EQ("IndexOutOfRangeException:PacketSize is too small", MonoStringToCpp(reinterpret_cast<MonoString*>(refused)));
    // m_Ptr holds the native record behind the managed wrapper. Reading it directly shows what the
    // calls stored without relying on managed getters.
    const ZNETConnectionConfig* record = MonoTest::FieldOf<ZNETConnectionConfig*>(config, "m_Ptr");
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1500, record->PacketSize);
    // The other calls stored their fields in the same record.
    EXPECT_EQ(400, record->FragmentSize);
    EXPECT_EQ(1, record->IsAcksLong);
    EXPECT_EQ(77, record->MaxSentMessageQueueSize);
    ASSERT_EQ(1, record->GetChannelSize());
    EXPECT_EQ(8, record->GetChannel(0));
}

TEST_F(ZnetBindings, SendSizesAreBoundedByTheScriptsArrayAndPortsByTheirRange)
{
    int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    void* arguments[] = {&port};
    LogCapture capture;
    // 0 bytes: error 5; a size past the array's end is the array's (the
    // missing connection answers, not a too-long message); ports out of
    // range are refused, not wrapped onto another.
    EXPECT_EQ("host=0 empty=False,BadMessage overstated=WrongConnection connect=0,BadMessage wrongPort=-1", Text("Sizes", arguments, 1))
        << capture.Text();
    EXPECT_NE(std::string::npos, capture.Text().find("port {-1} is out of range")) << capture.Text();
    // 70000 cut to 16 bits would be 4464, a valid port, so the message shows that the number was
    // refused before any such narrowing.
    EXPECT_NE(std::string::npos, capture.Text().find("port {70000} is out of range")) << capture.Text();
    // Checked before TearDown runs its own cleanup, so it is the script that must have shut the
    // library down.
    EXPECT_FALSE(ZNETManager::IsStarted());
}

TEST_F(ZnetBindings, TwoHostsThroughTheSimulatorDeliverInOrderNoSoonerThanTheDelay)
{
    int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    int delay = 40;
    // Addresses of the values, in the order of the script method's parameters.
    void* arguments[] = {&port, &delay};
    const std::string text = Text("ThroughTheSimulator", arguments, 2);
    // Comparing the whole text also checks order and number: a message lost, doubled or swapped
    // would change it.
    EXPECT_EQ("hosts=0,1 connect=Ok got=m0@server,m1@server,m2@server,m3@server,m4@server early=0", text);
    EXPECT_FALSE(ZNETManager::IsStarted());
}
