// The legacy multiplayer calls of the script API over the real managed
// runtime: settings and addresses as scripts set and read them, the
// connect forms and what a player without a transport answers, view
// identifiers and network views, the BitStream calls over a packer the test
// hands to a script BitStream (and one without a packer), and the host list
// as new HostData objects. Nothing here leaves the machine: no address is
// looked up, and peers bind and connect on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "Runtime/Network/NetworkTestSupport.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Testing/LogCapture.h"


namespace
{
    // Puts back every setting the scripts change, and disconnects.
    class NetworkingBindingsTest : public ScriptObjectsTest
    {
    protected:
        // CallString, CallValue and Call below name just a method, so they run on the script class
        // this fixture hands to its base; scripts of other classes are called through
        // ScriptApiTest::CallScript, which takes the class name first.
        NetworkingBindingsTest() : ScriptObjectsTest("NetworkScripts") {}

        // The managers outlive a test, so a setting changed by a script would reach the next one.
        // Each value is copied here and written back in TearDown; a test that makes scripts change
        // a further setting needs a line in both. The listen address is not among them, so tests
        // that set it on this manager put it back themselves.
        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            NetworkManager& manager = GetNetworkManager();
            m_SendRate = manager.m_Sendrate;
            m_DebugLevel = manager.GetDebugLevel();
            m_MinimumViewIDs = manager.GetMinimumAllocatableViewIDs();
            m_UseNat = manager.GetUseNat();
            m_MaxConnections = manager.GetMaxConnections();
            m_ProxyAddress = manager.m_ProxyAddress;
            m_UseProxy = manager.m_UseProxy;
            m_ProxyPassword = manager.m_ProxyPassword;
            // The getter returns a reference into the manager, which TearDown assigns through. The
            // member takes a copy, so what a script sets later does not change the saved address.
            m_Facilitator = manager.GetFacilitatorAddress(false);
            m_ConnTester = manager.GetConnTesterAddress();
            MasterServerInterface& masterServer = GetMasterServerInterface();
            m_MasterServerAddress = masterServer.m_MasterServerAddress;
            m_UpdateRate = masterServer.m_UpdateRate;
            m_Dedicated = masterServer.m_IsDedicatedServer;
        }
        void TearDown() override
        {
            NetworkManager& manager = GetNetworkManager();
            // The connection is closed before the settings return, so a server or client still
            // running when a test stopped early at a failed assertion is not carried into the next
            // test.
            manager.Disconnect(0, true);
            // AllocateAndOwn expects an allocation to fail for want of a batch, so view IDs
            // obtained in one test must not stay available to the next.
            NetworkManagerTestAccess::ForgetViewIDBatches(manager);
            manager.m_Sendrate = m_SendRate;
            manager.SetDebugLevel(m_DebugLevel);
            manager.SetMinimumAllocatableViewIDs(m_MinimumViewIDs);
            manager.SetUseNat(m_UseNat);
            manager.SetMaxConnections(m_MaxConnections);
            manager.m_ProxyAddress = m_ProxyAddress;
            manager.m_UseProxy = m_UseProxy;
            manager.m_ProxyPassword = m_ProxyPassword;
            manager.GetFacilitatorAddress(false) = m_Facilitator;
            manager.SetConnTesterAddress(m_ConnTester);
            MasterServerInterface& masterServer = GetMasterServerInterface();
            masterServer.m_MasterServerAddress = m_MasterServerAddress;
            masterServer.m_UpdateRate = m_UpdateRate;
            masterServer.m_IsDedicatedServer = m_Dedicated;
            // The host list test writes straight into the master server's list and starts by
            // expecting it to be empty.
            masterServer.ClearHostList();
            ScriptObjectsTest::TearDown();
        }

        // A script BitStream over the packer (what a view hands to
        // OnSerializeNetworkView); null packer: a BitStream without one.
        static MonoObject* ScriptBitStream(BitstreamPacker* packer)
        {
            MonoClass* klass = mono_class_from_name(MonoTest::Manager().GetEngineImage(), "KorviEngine", "BitStream");
            // mono_object_new only allocates the object; its constructor runs in the separate
            // mono_runtime_object_init call, which must come before the pointer is stored, or
            // field initialisers could overwrite it.
            MonoObject* stream = mono_object_new(mono_domain_get(), klass);
            mono_runtime_object_init(stream);
            // The wrapper holds a bare address and owns nothing. The packer and the stream beneath
            // it are locals of the test and have to outlive the script calls made with this
            // object.
            Scripting::SetCachedPtrOnScriptingWrapper(stream, packer);
            return stream;
        }

    private:
        // These initial values are never written back: SetUp fills each field before a test body
        // runs.
        float m_SendRate = 0;
        int m_DebugLevel = 0;
        int m_MinimumViewIDs = 0;
        bool m_UseNat = false;
        int m_MaxConnections = 0;
        SystemAddress m_ProxyAddress;
        bool m_UseProxy = false;
        std::string m_ProxyPassword;
        SystemAddress m_Facilitator;
        SystemAddress m_ConnTester;
        SystemAddress m_MasterServerAddress;
        int m_UpdateRate = 0;
        bool m_Dedicated = false;
    };
}

TEST_F(NetworkingBindingsTest, SettingsWrittenByScriptsReachTheManagerAndReadBack)
{
    EXPECT_EQ("7.5 Full 250 True 12 False secret True 10.0.0.9 4000 through", CallString("Settings", {}));
    NetworkManager& manager = GetNetworkManager();
    EXPECT_EQ(7.5f, manager.m_Sendrate);
    EXPECT_EQ(3, manager.GetDebugLevel());
    EXPECT_EQ(250, manager.GetMinimumAllocatableViewIDs());
    EXPECT_EQ("10.0.0.9:4000", manager.m_ProxyAddress.ToString(true));
}

TEST_F(NetworkingBindingsTest, AddressesKeepTheirOtherHalfWhenTheIPOrThePortIsSet)
{
    EXPECT_EQ("10.1.1.1:50010 50010 10.2.2.2 10800 10.3.3.3 23470 30 True", CallString("Addresses", {}));
    // The tester's port was set after its IP: the IP stayed.
    EXPECT_EQ("10.2.2.2:10800", GetNetworkManager().GetConnTesterAddress().ToString(true));
    EXPECT_EQ("10.3.3.3:23470", GetMasterServerInterface().m_MasterServerAddress.ToString(true));
}

TEST_F(NetworkingBindingsTest, AnAddressTextThatDoesNotParseBecomesTheNoneAddressAndIsNeverLookedUp)
{
    // A host name typed into a script is not resolved: it does not parse.
    for (const char* text : {"example.com", "1.2.3", "300.1.1.1", ""})
        EXPECT_EQ("255.255.255.255", CallString("SetAddressText", {String(text)})) << text;
    // A valid text after the refused ones shows that the setter does store addresses and that an
    // earlier failure does not stick.
    EXPECT_EQ("192.168.1.20", CallString("SetAddressText", {String("192.168.1.20")}));
}

TEST_F(NetworkingBindingsTest, ADisconnectedPlayerAnswersWithNoConnectionsAndUnassignedAddresses)
{
    EXPECT_EQ("Disconnected False False -1 0 NetworkPlayer[] -1 -1 0 255.255.255.255 65535", CallString("Disconnected", {}));
    // Player -1 is this player while disconnected: its address is the local
    // one, its GUID its peer's own (made with the peer, kept across starts).
    int self = -1;
    // Without this check the next one could pass with the unassigned GUID on both sides.
    EXPECT_NE(UNASSIGNED_RAKNET_GUID.ToString(), GetNetworkManager().GetGUID());
    // The local IP and the GUID differ between machines and runs, so the expected text is put
    // together from the native values. The 0 in the middle is the port, as nothing has been
    // started.
    EXPECT_EQ("[" + GetLocalIP() + "] 0 " + GetNetworkManager().GetGUID(), CallString("UnknownPlayer", {&self}));
    EXPECT_EQ(GetLocalIP(), CallString("LocalAddress", {}));
    // Unlike -1, an index that matches no player gives an empty IP, port 0 and GUID 0, and raises
    // nothing.
    for (int index : {0, 3})
        EXPECT_EQ("[] 0 0", CallString("UnknownPlayer", {&index})) << index;
    // Whether the machine has a public address depends on where the test runs, so the expectation
    // comes from the same native check that the script call is compared with.
    EXPECT_EQ(std::string(CheckForPublicAddress() ? "True" : "False") + " True", CallString("PublicAddressAndTime", {}));
}

TEST_F(NetworkingBindingsTest, EveryConnectFormReturnsItsCodeAndOnlyAServerStartsAsOne)
{
    // Servers listen on any free port; clients send their connect to a port
    // no one listens on. The facilitator's default host is not set, so the
    // GUID form cannot start.
    const struct
    {
        // Picks the connect or server call that the script's Start makes.
        int form;
        // The name of the returned code, followed for some forms by further values the script
        // appends.
        const char* result;
        const char* log;
        // The state straight after the call, read before the loop disconnects.
        int peerType;
    } cases[] = {
        {0, "NoError True 8", "Failed to connect to NAT facilitator\n", kServer},
        {1, "NoError False 6", "", kServer},
        {2, "NoError", "", kDisconnected},
        {3, "EmptyConnectTarget", "Empty host IP list given in Connect", kDisconnected},
        {4, "EmptyConnectTarget", "Empty host IP list given in Connect", kDisconnected},
        {5, "NoError", "", kDisconnected},
        {6, "CreateSocketOrThreadFailure True", "Failed to connect to NAT facilitator at 0.0.0.0:50005", kDisconnected},
        {7, "CreateSocketOrThreadFailure True", "Failed to connect to NAT facilitator at 0.0.0.0:50005", kDisconnected},
    };
    // Set before the loop because a server binds its socket when it starts; from here on the
    // servers listen on the loopback address.
    GetNetworkManager().SetListenAddress("127.0.0.1");
    for (const auto& c : cases)
    {
        LogCapture capture;
        // Value arguments are passed as untyped pointers, so the constant from the table is copied
        // into a variable whose address can be handed over.
        int form = c.form;
        EXPECT_EQ(c.result, CallString("Start", {&form})) << c.form;
        // The captured log has to contain the case's text; other messages may stand beside it.
        EXPECT_NE(std::string::npos, capture.Text().find(c.log)) << c.form << ": " << capture.Text();
        // NoError from a client form only says that the attempt began. Forms 2 and 5 return it
        // while the peer type is still kDisconnected, because no server has answered; a test that
        // needs a connection has to pump updates until the manager says it is a client.
        EXPECT_EQ(c.peerType, GetNetworkManager().GetPeerType()) << c.form;
        // Ends the round's server or attempt, so that the next form starts from a disconnected
        // player and its peer type is its own doing.
        GetNetworkManager().Disconnect(0, true);
    }
    // The fixture does not save this setting.
    GetNetworkManager().SetListenAddress("");
}

TEST_F(NetworkingBindingsTest, DisconnectClearsThePasswordPrefixAndPausedQueue)
{
    EXPECT_EQ("[] True -1", CallString("DisconnectResets", {}));
    // The prefix is read from the manager itself, independently of what the script reports.
    EXPECT_EQ(0, GetNetworkManager().GetLevelPrefix());
}

TEST_F(NetworkingBindingsTest, AConnectionTestIsCachedUntilForced)
{
    // No tester host is set: a machine with a public address that runs no
    // server is told so at once (and that is kept); the NAT test has no
    // tester to connect to and fails, and a failed test is kept for a
    // minute even when forced.
    LogCapture capture;
    EXPECT_EQ(CheckForPublicAddress() ? "PublicIPNoServerStarted PublicIPNoServerStarted Error" : "Error Error Error",
              CallString("Tests", {}));
    // Expected on both kinds of machine: with a public address the third result comes from the NAT
    // test, and without one the first result already does.
    EXPECT_NE(std::string::npos, capture.Text().find("Failed to connect to connection tester during NAT test.")) << capture.Text();
}

TEST_F(NetworkingBindingsTest, ViewIDsPrintTheirKindCompareByAllFieldsAndHaveNoOwnerWhenUnknown)
{
    // The level prefix is printed for scene IDs only: allocated ID 7 is made with prefix 3 and the
    // 3 does not show. The unassigned ID prints as an allocated one with the number 0.
    const struct
    {
        NetworkViewID id;
        const char* text;
    } cases[] = {
        {NetworkTest::SceneID(5, 2), "SceneID: 5 Level Prefix: 2"},
        {NetworkTest::AllocatedID(7, 3), "AllocatedID: 7"},
        {NetworkViewID::GetUnassigned(), "AllocatedID: 0"},
    };
    for (const auto& c : cases)
    {
        NetworkViewID id = c.id;
        EXPECT_EQ(c.text, CallString("IDText", {&id}));
    }
    // The struct is returned by value with the managed layout, which has to match the 12 bytes of
    // the native NetworkViewID.
    NetworkViewID unassigned = CallValue<NetworkViewID>("Unassigned", {});
    NetworkViewID zero;
    // A default-constructed native ID and the script's unassigned ID are the same value, so code
    // on either side may use its own.
    EXPECT_TRUE(CallValue<MonoBoolean>("SameID", {&unassigned, &zero}));
    // All three have the number 5. The first two differ in the prefix alone (2 and 3), the first
    // and the third in the kind alone, so a comparison that skipped either field would call one of
    // these pairs equal.
    NetworkViewID a = NetworkTest::SceneID(5, 2), b = NetworkTest::SceneID(5, 3), c = NetworkTest::AllocatedID(5, 2);
    EXPECT_FALSE(CallValue<MonoBoolean>("SameID", {&a, &b}));
    EXPECT_FALSE(CallValue<MonoBoolean>("SameID", {&a, &c}));
    // Without a server no batch of IDs arrives; an ID nobody allocated has no
    // owner, which is also the player number of a disconnected player.
    LogCapture capture;
    // The capture has to exist before the call, since the failed allocation shows up as a log
    // message and not as an exception in the script.
    EXPECT_EQ("True -1 True", CallString("AllocateAndOwn", {&c}));
    EXPECT_NE(std::string::npos, capture.Text().find("Failed to allocate view id")) << capture.Text();
}

TEST_F(NetworkingBindingsTest, ANetworkViewObservesItsTransportAndForwardsItsProperties)
{
    GameObject& gameObject = Make("Viewed");
    // The script adds the component and returns the managed object, which is kept past the native
    // object's destruction for the last check.
    MonoObject* view = Call("AddView", {Wrap(&gameObject)});
    ASSERT_NE(nullptr, view);
    NetworkViewID id = NetworkTest::AllocatedID(9);
    LogCapture capture;
    // Group 32 is out of range and leaves group 5.
    EXPECT_EQ("True 5 Unreliable True AllocatedID: 9 True", CallString("ViewProperties", {view, &id}));
    // A remote call without a connection is refused with a log message and returns normally to the
    // script, which therefore reports "ok".
    EXPECT_EQ("False ok ok", CallString("ViewCalls", {view}));
    EXPECT_NE(std::string::npos, capture.Text().find("Can't send RPC function since no connection was started.")) << capture.Text();
    // Destroying by ID is delayed to the end of the frame, as scripts' Destroy is.
    EXPECT_EQ("ok False", CallString("DestroyByID", {&id}));
    // No frame ends within this test, so the delayed destroy has not happened yet and the object
    // is destroyed directly. The managed view outlives its native half, and the four calls made on
    // it must raise an exception instead of reaching the destroyed component.
    DestroyObjectHighLevel(&gameObject, true);
    EXPECT_EQ("NullReferenceException:  NullReferenceException:  NullReferenceException:  NullReferenceException: ", CallString("DeadView", {view}));
}

TEST_F(NetworkingBindingsTest, ObjectCallsOfADisconnectedPlayerFailWithTheirMessages)
{
    GameObject& prefab = Make("Prefab");
    // One capture spans the three script calls, so the loop at the end shows that each message was
    // logged but not by which call.
    LogCapture capture;
    EXPECT_EQ("True NullReferenceException:  ok ok ok", CallString("Objects", {Wrap(&prefab)}));
    EXPECT_EQ("ok", CallString("Groups", {}));
    EXPECT_EQ("True", CallString("NullMessageView", {}));
    for (const char* text : {"Failed Network.Instantiate because we are not connected.", "No objects for the given player ID were deleted 3",
                             "Couldn't close connection because the player is not connected.",
                             "SetSendingEnabled failed because the player is not connected.",
                             "SetReceivingEnabled failed because the player is not connected."})
        EXPECT_NE(std::string::npos, capture.Text().find(text)) << text;
}

TEST_F(NetworkingBindingsTest, AScriptWritesAndReadsEveryKindOfValueThroughThePacker)
{
    // Both packers work on this one stream. RakNet keeps the read position apart from the write
    // position, so the reader starts at the first bit without a rewind.
    RakNet::BitStream stream;
    BitstreamPacker writer(stream, false);
    // The first two words are the script's isReading and isWriting: False True for a packer made
    // with false, True False for the one made with true. The remaining values have to come out
    // identically on both sides.
    EXPECT_EQ("False True True K -300 -123456 2.25 0.5 0.5 -2 hello, peer", CallString("WriteAll", {ScriptBitStream(&writer)}));
    BitstreamPacker reader(stream, true);
    // An empty stream leaves this script method's values at zero, as a test further down shows, so
    // the numbers here can only have come from the stream.
    EXPECT_EQ("True False True K -300 -123456 2.25 0.5 0.5 -2 hello, peer", CallString("ReadAll", {ScriptBitStream(&reader)}));
    EXPECT_TRUE(reader.HasReadOK());
}

TEST_F(NetworkingBindingsTest, CharactersAndFlagsCrossAsSingleBytes)
{
    RakNet::BitStream stream;
    stream.Write(static_cast<unsigned char>(0x42));
    BitstreamPacker reader(stream, true);
    // A character takes one byte in the stream, and the read replaces only the low byte of the
    // script's value. From 0x4100 and the stream's 0x42 comes 0x4142: the high byte 0x41 is still
    // the script's own.
    int initial = 0x4100;
    EXPECT_EQ(0x4142, CallValue<int>("ReadChar", {ScriptBitStream(&reader), &initial}));

    RakNet::BitStream written;
    BitstreamPacker writer(written, false);
    // The flag call takes a 32-bit integer, so a value other than 0 and 1 can reach it. The 5 is
    // sent as a single 1 bit, and the script gets 1 back instead of its 5, so writer and reader
    // end up with the same value.
    int five = 5;
    EXPECT_EQ(1, CallValue<int>("WriteFlagAsInt", {ScriptBitStream(&writer), &five}));
    EXPECT_EQ("1", NetworkTest::Bits(written));

    RakNet::BitStream ids;
    BitstreamPacker idWriter(ids, false);
    NetworkViewID id = NetworkTest::SceneID(5, 2);
    EXPECT_EQ("SceneID: 5 Level Prefix: 2", CallString("SerializeViewID", {ScriptBitStream(&idWriter), &id}));
    BitstreamPacker idReader(ids, true);
    // The reading call starts from an unassigned ID, so the number, the kind and the prefix in the
    // text must all have crossed in the stream.
    NetworkViewID unassigned;
    EXPECT_EQ("SceneID: 5 Level Prefix: 2", CallString("SerializeViewID", {ScriptBitStream(&idReader), &unassigned}));
}

TEST_F(NetworkingBindingsTest, AShortStreamLeavesTheScriptsValuesAsTheyWere)
{
    RakNet::BitStream empty;
    BitstreamPacker reader(empty, true);
    // Running out of data raises nothing in the script: the method runs to its end with the values
    // it began with.
    EXPECT_EQ("True False False   0 0 0 0 0 0 ", CallString("ReadAll", {ScriptBitStream(&reader)}));
    // The failure is recorded in the packer, and this is where native code learns that the values
    // were not received.
    EXPECT_FALSE(reader.HasReadOK());
}

TEST_F(NetworkingBindingsTest, ABitStreamWithoutAPackerRaisesCheckPtr)
{
    // The message tells this case from a script object whose native half was destroyed: that
    // raises the same exception type, but DeadView's results have no text after the colon.
    EXPECT_EQ("NullReferenceException: CHECK_PTR | NullReferenceException: CHECK_PTR | NullReferenceException: CHECK_PTR | "
              "NullReferenceException: CHECK_PTR | NullReferenceException: CHECK_PTR",
              CallString("WithoutPacker", {ScriptBitStream(nullptr)}));
}

TEST_F(NetworkingBindingsTest, HostRegistrationAndQueriesRefuseWhatTheMasterServerWouldRefuse)
{
    const struct
    {
        int form;
        const char* log;
    } cases[] = {
        {0, "Empty game type given during host registration, aborting"},
        {1, "Empty game name given during host registration, aborting"},
        {2, "It's not possible to register a host until it is running."},
        {3, "Empty game type given in QueryHostList(), aborting query."},
        // No master-server host is set and none is looked up.
        {4, "Cannot resolve the master server's address"},
    };
    for (const auto& c : cases)
    {
        LogCapture capture;
        int form = c.form;
        // Each refusal is reported through the log alone, so the script call returns normally for
        // every form.
        EXPECT_EQ("ok", CallString("Registration", {&form}));
        EXPECT_NE(std::string::npos, capture.Text().find(c.log)) << c.form << ": " << capture.Text();
    }
}

TEST_F(NetworkingBindingsTest, TheHostListBecomesNewHostDataObjectsInOrder)
{
    EXPECT_EQ("0", CallString("Hosts", {}));
    // A reference to the master server's own list. Assigning to it stands in for a host list
    // received from the network.
    std::vector<HostData>& hosts = MasterServerInterfaceTestAccess::Hosts(GetMasterServerInterface());
    HostData first;
    first.useNat = 1;
    first.gameType = "race";
    first.gameName = "Night run";
    first.connectedPlayers = 3;
    first.playerLimit = 8;
    // One host may have several addresses; the script prints them joined by a comma, so the order
    // in the array is checked too.
    first.IP = {"10.0.0.2", "192.168.1.5"};
    first.port = 25000;
    first.passwordProtected = true;
    first.comment = "fast";
    first.guid = "1234";
    // Just the type and the name are set, to show what untouched fields turn into: False, 0 and an
    // empty address array "[]" that the script can walk without a null check.
    HostData second;
    second.gameType = "race";
    second.gameName = "Empty";
    // Replaces the whole list, so the order of the two elements is the order expected from the
    // script.
    hosts = {first, second};
    // A collection runs between making the objects and reading them.
    EXPECT_EQ("2 | True race Night run 3 8 [10.0.0.2,192.168.1.5] 25000 True fast 1234 | False race Empty 0 0 [] 0 False  ",
              CallString("Hosts", {}));
    EXPECT_EQ(0, CallValue<int>("ClearedHostCount", {}));
}

TEST_F(NetworkingBindingsTest, AServerSendsEveryEnabledViewAndAClientOnlyTheViewsItOwns)
{
    NetworkManager& manager = GetNetworkManager();
    manager.SetListenAddress("127.0.0.1");
    // Port 0 lets the system choose a free port, so tests do not collide over a fixed one.
    ASSERT_EQ(kConnectionOK, manager.InitializeServer(4, 0, false));
    GameObject& gameObject = Make("Synced");
    NetworkView* view = static_cast<NetworkView*>(AddComponent(gameObject, "NetworkView"));
    ASSERT_NE(nullptr, view);
    // The manager is shared with other tests and its counter keeps running, so the checks compare
    // against this starting value.
    const int base = manager.GetStateSendCount();
    for (int i = 0; i < 20; i++)
    {
        // Makes the next NetworkUpdate a send tick, without waiting for the interval that the send
        // rate asks for.
        NetworkManagerTestAccess::SendTimeHasCome(manager);
        manager.NetworkUpdate();
    }
    EXPECT_EQ(base, manager.GetStateSendCount()) << "no players, nothing sent";

    // The player is an entry put straight into the table: nothing has to listen at this address
    // for the server to count it as someone to send to. The bytes 7F 00 00 01, lowest first, are
    // 127.0.0.1.
    NetworkManagerTestAccess::AddPlayer(manager, 1, SystemAddress(0x0100007Fu, 4001));
    NetworkManagerTestAccess::SendTimeHasCome(manager);
    manager.NetworkUpdate();
    EXPECT_EQ(base + 1, manager.GetStateSendCount()) << "a server sends its view";
    // The view was left in group 0. Closing that group keeps the count at base + 1, and it is
    // opened again below so that the ownership checks are not decided by the group.
    manager.SetSendingGroupEnabled(0, false);
    NetworkManagerTestAccess::SendTimeHasCome(manager);
    manager.NetworkUpdate();
    EXPECT_EQ(base + 1, manager.GetStateSendCount()) << "its group may not send";
    manager.SetSendingGroupEnabled(0, true);

    // Only the role is switched; no server is joined. With the player entry and the view
    // unchanged, the ownership rule is the one thing that differs from the server's ticks.
    NetworkManagerTestAccess::SetPeerType(manager, kClient);
    view->ClearInitStateAndOwner();
    NetworkManagerTestAccess::SendTimeHasCome(manager);
    manager.NetworkUpdate();
    EXPECT_EQ(base + 1, manager.GetStateSendCount()) << "a client never sends a view whose owner address is 0";
    // An allocated ID gives the view an owner. This player is taken as the one who allocated it,
    // so the owner address becomes its own and the following tick raises the count to base + 2.
    view->SetViewID(NetworkTest::AllocatedID(9));
    EXPECT_EQ(manager.GetPlayerAddress(), view->GetOwnerAddress()) << "an ID this player allocated";
    NetworkManagerTestAccess::SendTimeHasCome(manager);
    manager.NetworkUpdate();
    EXPECT_EQ(base + 2, manager.GetStateSendCount()) << "a client sends the views it owns";
    // Returns to the role that was really started, before TearDown disconnects the manager.
    NetworkManagerTestAccess::SetPeerType(manager, kServer);
    DestroyObjectHighLevel(&gameObject, true);
    manager.SetListenAddress("");
}

// A script that switches its view off while it writes its state takes the
// view out of the synchronised list in the middle of the send tick: the
// tick goes on with the views after it, and the view is not sent again.
TEST_F(NetworkingBindingsTest, AViewSwitchedOffByItsScriptWhileSendingLeavesTheTickToTheOthers)
{
    NetworkManager& manager = GetNetworkManager();
    manager.SetListenAddress("127.0.0.1");
    ASSERT_EQ(kConnectionOK, manager.InitializeServer(4, 0, false));
    GameObject& leaving = Make("Leaving");
    GameObject& staying = Make("Staying");
    // The script has to exist before the view is pointed at it; it is the component the first view
    // observes, so it runs while that view's state is being written.
    MonoObject* script = ScriptApiTest::CallScript("LeavingState", "Add", {Wrap(&leaving)});
    ASSERT_NE(nullptr, script);
    NetworkView* first = static_cast<NetworkView*>(AddComponent(leaving, "NetworkView"));
    NetworkView* second = static_cast<NetworkView*>(AddComponent(staying, "NetworkView"));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    first->SetObserved(static_cast<Korvi::Component*>(Scripting::GetCachedPtrFromScriptingWrapper(script)));
    first->SetViewID(NetworkTest::AllocatedID(1));
    second->SetViewID(NetworkTest::AllocatedID(2));
    NetworkManagerTestAccess::AddPlayer(manager, 1, SystemAddress(0x0100007Fu, 4001));
    // The init index is the player's place in every view's record of who has received its initial
    // state. A valid one is given here so that the second view's record can be read after the
    // tick.
    NetworkManagerTestAccess::SetInitIndex(manager, 1, manager.GetValidInitIndex());
    const int base = manager.GetStateSendCount();
    NetworkManagerTestAccess::SendTimeHasCome(manager);
    manager.NetworkUpdate();
    // The first view still counts: its script switched it off while its state was already being
    // written. With the second view that makes base + 2.
    EXPECT_EQ(base + 2, manager.GetStateSendCount()) << "both views of the tick";
    // Shows that the script did run within this tick, without which the counts would say nothing
    // about removal from the list.
    EXPECT_FALSE(first->GetEnabled());
    // The second view was reached after the list had lost an entry: its initial state is recorded
    // as sent to this player.
    EXPECT_TRUE(second->GetInitStateStatus(static_cast<unsigned>(manager.GetPlayerEntry(1)->initIndex)));
    NetworkManagerTestAccess::SendTimeHasCome(manager);
    manager.NetworkUpdate();
    EXPECT_EQ(base + 3, manager.GetStateSendCount()) << "only the view that stayed";
    manager.SetListenAddress("");
}

TEST_F(NetworkingBindingsTest, SceneViewIDsAreHandedOutInTurnAndADuplicateIsFixed)
{
    const bool playing = IsWorldPlaying();
    // Scene IDs are set up here with the world not playing; the earlier state is put back at the
    // end because it is global.
    SetIsWorldPlaying(false);
    NetworkManager& manager = GetNetworkManager();
    GameObject& first = Make("First");
    GameObject& second = Make("Second");
    NetworkView* a = static_cast<NetworkView*>(AddComponent(first, "NetworkView"));
    NetworkView* b = static_cast<NetworkView*>(AddComponent(second, "NetworkView"));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // The setup calls are made one after the other because each takes the ID after the largest
    // scene ID in use, so their order decides which view gets the lower number.
    a->SetupSceneViewID();
    b->SetupSceneViewID();
    ASSERT_TRUE(a->GetViewID().IsSceneID());
    EXPECT_EQ(a->GetViewID().GetIDValue() + 1, b->GetViewID().GetIDValue());
    const NetworkViewID taken = a->GetViewID();
    // Gives the second view the first one's ID, the state that a duplicated object would be in.
    b->SetViewID(taken);
    {
        LogCapture capture;
        b->SetupSceneViewID();
        EXPECT_EQ(1u, capture.Count("Fixing invalid scene view ID " + taken.ToString())) << capture.Text();
    }
    // Say the first view has ID 1 and the second had 2. Forcing the second to 1 makes 1 the
    // largest ID in use, so the repair hands out 1 + 1 = 2 again.
    EXPECT_EQ(taken.GetIDValue() + 1, b->GetViewID().GetIDValue()) << "the largest scene ID left is the taken one";
    // The repair moves the view that was being set up and leaves the earlier holder alone, so the
    // contested ID still finds the first view.
    EXPECT_EQ(a, manager.ViewIDToNetworkView(taken));
    {
        LogCapture capture;
        // An unknown ID gives null and one log message, so callers have to check the result.
        EXPECT_EQ(nullptr, manager.ViewIDToNetworkView(NetworkTest::AllocatedID(777)));
        EXPECT_EQ(1u, capture.Count("View ID AllocatedID: 777 not found during lookup. Strange behaviour may occur")) << capture.Text();
    }
    EXPECT_EQ(NetworkViewID::GetUnassigned(), manager.NetworkViewToViewID(nullptr));

    // The record is kept per index: setting index 3 leaves index 2 unset, and clearing the view's
    // state forgets index 3 as well.
    a->SetInitState(3, false);
    EXPECT_FALSE(a->GetInitStateStatus(3));
    a->SetInitState(3, true);
    EXPECT_TRUE(a->GetInitStateStatus(3));
    EXPECT_FALSE(a->GetInitStateStatus(2));
    a->ClearInitStateAndOwner();
    EXPECT_FALSE(a->GetInitStateStatus(3));
    DestroyObjectHighLevel(&first, true);
    DestroyObjectHighLevel(&second, true);
    SetIsWorldPlaying(playing);
}

TEST_F(NetworkingBindingsTest, QuittingPutsTheServicesAndLimitsBack)
{
    // The network manager learns from the input manager whether the player is quitting, so one
    // made for this test takes the place in the context. The previous entry, which may be null, is
    // put back at the end.
    Object* previous = GetManagerPtrFromContext(ManagerContext::kInputManager);
    InputManager* input = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    input->Reset();
    SetManagerPtrInContext(ManagerContext::kInputManager, input);
    NetworkManager& manager = GetNetworkManager();
    // Differs in both IP and port from what is expected after the reset, so a setting that was
    // missed shows up.
    const SystemAddress set(0x04030201u, 1);
    manager.GetFacilitatorAddress(false) = set;
    manager.SetConnTesterAddress(set);
    manager.m_ProxyAddress = set;
    manager.m_UseProxy = true;
    manager.m_ProxyPassword = "secret";
    manager.SetMinimumAllocatableViewIDs(7);
    manager.SetMaxConnections(5);
    manager.SetUseNat(true);
    // Called before a quit was requested: the settings must survive, as the next check confirms
    // for the facilitator.
    manager.NetworkOnApplicationQuit();
    EXPECT_EQ(set, manager.GetFacilitatorAddress(false)) << "only a quitting player resets";
    input->QuitApplication();
    manager.NetworkOnApplicationQuit();
    // The quit request is withdrawn as soon as the call has seen it.
    input->CancelQuitApplication();
    EXPECT_EQ(SystemAddress(0, 50005), manager.GetFacilitatorAddress(false));
    EXPECT_EQ(SystemAddress(0, 10737), manager.GetConnTesterAddress());
    EXPECT_EQ(SystemAddress(0, 10746), manager.m_ProxyAddress);
    EXPECT_FALSE(manager.m_UseProxy);
    EXPECT_EQ("", manager.m_ProxyPassword);
    EXPECT_EQ(100, manager.GetMinimumAllocatableViewIDs());
    EXPECT_EQ(0, manager.GetMaxConnections());
    EXPECT_FALSE(manager.GetUseNat());
    // The context lets go of the test's input manager before that is destroyed, so it never points
    // at a destroyed object.
    SetManagerPtrInContext(ManagerContext::kInputManager, previous);
    DestroySingleObject(input);
}

TEST_F(NetworkingBindingsTest, AScriptPacksItsStateInOnSerializeNetworkViewAndAnotherReadsIt)
{
    GameObject& source = Make("Source");
    GameObject& target = Make("Target");
    // The two scripts start with different values, so if the target ends with the source's, they
    // came through the packet.
    int count = 7, none = 0;
    float speed = 1.5f, still = 0;
    MonoObject* sent = ScriptApiTest::CallScript("SynchronisedState", "Add",
                                                 {Wrap(&source), &count, &speed, mono_string_new(mono_domain_get(), "ball")});
    MonoObject* got = ScriptApiTest::CallScript("SynchronisedState", "Add", {Wrap(&target), &none, &still, mono_string_new(mono_domain_get(), "")});
    ASSERT_NE(nullptr, sent);
    ASSERT_NE(nullptr, got);
    NetworkView* views[2] = {};
    MonoObject* scripts[2] = {sent, got};
    GameObject* objects[2] = {&source, &target};
    for (int i = 0; i < 2; i++)
    {
        views[i] = static_cast<NetworkView*>(AddComponent(*objects[i], "NetworkView"));
        ASSERT_NE(nullptr, views[i]);
        views[i]->SetObserved(static_cast<Korvi::Component*>(Scripting::GetCachedPtrFromScriptingWrapper(scripts[i])));
        // In this mode a view compares its new state with the last one sent, which the second half
        // of the test relies on.
        views[i]->SetStateSynchronization(NetworkView::kReliableDeltaCompressed);
    }
    RakNet::BitStream stream;
    std::vector<char> base;
    // With no previous state to compare against, the whole state is written. The bytes the next
    // update will be compared with are left in base.
    ASSERT_TRUE(views[0]->Pack(stream, &base, nullptr, 0, kInitialState));
    uint8_t timestamp = 0, identifier = 0;
    uint64_t time = 0;
    NetworkViewID id;
    // Unpack expects the stream at the state itself, so the header is taken off first in the order
    // it was written: a byte, the 64-bit time, the message identifier and the view ID. The &&
    // chain keeps that order and stops at the first short read.
    ASSERT_TRUE(stream.Read(timestamp) && stream.Read(time) && stream.Read(identifier) && id.Read(stream));
    NetworkMessageInfo info;
    info.timestamp = 2.5;
    info.sender = 3;
    views[1]->Unpack(stream, info, identifier);
    // In the brackets stand whether the script was writing, then the time and the sender it was
    // told. The receiver saw the 2.5 and 3 set above; the sending script saw -1 for both.
    EXPECT_EQ("7 1.5 1 ball (False 2.5 3)", ScriptApiTest::CallScriptString("SynchronisedState", "Values", {got}));
    EXPECT_EQ("7 1.5 1 ball (True -1 -1)", ScriptApiTest::CallScriptString("SynchronisedState", "Values", {sent}));

    // A drift within the script's own threshold (0.5) sends nothing; the
    // script's BitStream is empty once the call is over.
    float drifted = 1.75f;
    ScriptApiTest::CallScript("SynchronisedState", "SetSpeed", {sent, &drifted});
    std::vector<char> next;
    // The speed went from 1.5 to 1.75, a change of 0.25 and so below 0.5. Pack returns false and
    // hands on the old bytes as the base, so a later drift is still measured from 1.5 and small
    // steps add up until they pass the threshold.
    EXPECT_FALSE(views[0]->Pack(stream, &next, base.data(), static_cast<int>(base.size()), kStateUpdate));
    EXPECT_EQ(next, base);
}

namespace
{
    // Players in one process: each manager has its own peer on 127.0.0.1,
    // and each player's objects are made, and its messages processed, while
    // its manager stands in the manager context (where views and scripts
    // find theirs).
    class MultiplayerScriptRPCTest : public NetworkingBindingsTest
    {
    protected:
        // Managers are engine objects and are released through DestroySingleObject, so the
        // unique_ptr must not fall back to delete.
        struct DestroyManager
        {
            void operator()(NetworkManager* manager) const { DestroySingleObject(manager); }
        };
        typedef std::unique_ptr<NetworkManager, DestroyManager> ManagerPtr;

        struct Player
        {
            ManagerPtr manager;
            // Not owned by this struct's destructor: TearDown destroys the ball explicitly, before
            // the manager it was made under.
            GameObject* ball = nullptr;
            MonoObject* view = nullptr;
        };

        void SetUp() override
        {
            NetworkingBindingsTest::SetUp();
            // The process's usual manager, which the base fixture's TearDown reads through the
            // context and which therefore has to be put back before that runs.
            m_Context = GetNetworkManagerPtr();
        }
        // The order matters. Each player disconnects with its own manager in place while all the
        // managers still exist, then the usual manager returns to the context, and then the balls
        // and their managers go. The base runs last because it restores settings through
        // GetNetworkManager.
        void TearDown() override
        {
            for (Player& player : m_Players)
            {
                As(player);
                player.manager->Disconnect(0, true);
            }
            SetManagerPtrInContext(ManagerContext::kNetworkManager, m_Context);
            for (Player& player : m_Players)
            {
                if (player.ball != nullptr)
                    DestroyObjectHighLevel(player.ball, true);
                player.manager.reset();
            }
            NetworkingBindingsTest::TearDown();
        }
        // Has to precede script calls, view lookups and object creation meant for a player.
        // PumpUntil leaves the last added player in place, so it is needed again after each wait.
        void As(Player& player) { SetManagerPtrInContext(ManagerContext::kNetworkManager, player.manager.get()); }

        // A player whose ball (a view with scene ID 1 and the RPC script)
        // is made under its own manager.
        Player& AddPlayer(const char* name)
        {
            m_Players.emplace_back();
            Player& player = m_Players.back();
            player.manager.reset(static_cast<NetworkManager*>(CreateGameManager(NetworkManager::GetClassIDStatic())));
            player.manager->SetListenAddress("127.0.0.1");
            // Comes before the objects are made, because a view joins the manager found in the
            // context.
            As(player);
            player.ball = &CreateGameObject(name, "Transform", nullptr);
            NetworkView* view = static_cast<NetworkView*>(AddComponent(*player.ball, "NetworkView"));
            // The ball serves remote calls alone; without state synchronisation it adds no state
            // messages to a test's traffic.
            view->SetStateSynchronization(NetworkView::kNoStateSynch);
            NetworkViewID id;
            // The same scene ID on every player, so a call sent for one player's ball finds the
            // matching ball on the others.
            id.SetSceneID(1);
            view->SetViewID(id);
            player.view = Scripting::ScriptingWrapperFor(view);
            ScriptApiTest::CallScript("RPCReceiver", "Add", {Wrap(player.ball)});
            return player;
        }

        // Updates every player in turn on this one thread, then tests the condition. Gives up with
        // false after 20 seconds, so a lost message fails the test instead of hanging it. The
        // condition runs with the last player's manager in the context and has to call As itself
        // if it needs another.
        bool PumpUntil(const std::function<bool()>& condition)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline)
            {
                for (Player& player : m_Players)
                {
                    As(player);
                    player.manager->NetworkUpdate();
                }
                if (condition())
                    return true;
                // Gives the peers' network threads a chance to deliver before the next round.
                std::this_thread::yield();
            }
            return false;
        }

        // Each player's own copy of one prefab, a root view and two
        // children's, in its prefab map; the copies in player order.
        std::vector<GameObject*> MakePrefabOfThreeViews()
        {
            // The values have no meaning beyond being the same key for every player: a message
            // naming this asset finds each player's own copy.
            KorviGUID asset;
            asset.data[0] = 7;
            asset.data[3] = 9;
            std::vector<GameObject*> prefabs;
            for (Player& player : m_Players)
            {
                As(player);
                GameObject& root = CreateGameObject("Prefab", "Transform", "NetworkView", nullptr);
                // The order of the children counts: the view IDs of an instantiated copy go to the
                // root, then "First", then "Second".
                for (const char* name : {"First", "Second"})
                {
                    GameObject& child = CreateGameObject(name, "Transform", "NetworkView", nullptr);
                    child.GetComponentTransform().SetParent(&root.GetComponentTransform(), Transform::kLocalPositionStays);
                }
                prefabs.push_back(&root);
                NetworkManager::AssetToPrefab map;
                map[asset] = PPtr<GameObject>(&root);
                player.manager->SetAssetToPrefab(map);
            }
            return prefabs;
        }

        // The first player starts its server and the others join it.
        bool StartServerWith(std::initializer_list<Player*> clients)
        {
            // The first player added is the server here and in Join, so AddPlayer has to be called
            // for it before the clients.
            As(m_Players.front());
            if (m_Players.front().manager->InitializeServer(8, 0, false) != kConnectionOK)
                return false;
            // Each client is fully connected before the next one tries, so the player numbers
            // follow the order of the list: 1, then 2.
            for (Player* client : clients)
                if (!Join(*client))
                    return false;
            return true;
        }

        // Connects the player to the first one, the server, and waits for
        // its initialisation.
        bool Join(Player& player)
        {
            As(player);
            // The server was started on port 0, so the port it really got is asked for. A good
            // return code only means that the attempt began; the wait below is what establishes
            // the connection.
            if (player.manager->Connect("127.0.0.1", m_Players.front().manager->GetPort(), 0, "") != kConnectionOK)
                return false;
            return PumpUntil([&] { return player.manager->IsClient(); });
        }

        // Reading also empties the script's log, which the receivers of all players share. A bare
        // call discards what came before, and two reads never return the same entry.
        std::string Log() { return ScriptApiTest::CallScriptString("RPCReceiver", "Log", {}); }
        // Searches only the text gathered so far; entries still in the script's log are not seen
        // until GathersUntil has fetched them.
        bool LogHas(const std::string& text) { return m_Log.find(text) != std::string::npos; }
        bool GathersUntil(const std::function<bool()>& condition)
        {
            return PumpUntil([&] {
                // The log is fetched before the condition is tested, so entries made in the same
                // round already count. The text grows across waits until a test clears it.
                m_Log += Log();
                return condition();
            });
        }

        // An int argument that lives as long as the test.
        void* I(int value)
        {
            // A list does not move its elements when it grows, so the addresses handed out earlier
            // stay valid, also when several arguments of one call are made this way.
            m_Ints.push_back(value);
            return &m_Ints.back();
        }

        // A list for the same reason: tests hold references to players while adding more, and one
        // keys a map by their addresses.
        std::list<Player> m_Players;
        std::list<int> m_Ints;
        std::string m_Log;
        NetworkManager* m_Context = nullptr;
    };
}

TEST_F(MultiplayerScriptRPCTest, CallsReachTheirAudienceThroughTheServerAndBufferedOnesReachLaterPlayers)
{
    Player& server = AddPlayer("S");
    Player& a = AddPlayer("A");
    Player& b = AddPlayer("B");
    ASSERT_TRUE(StartServerWith({&a, &b}));
    EXPECT_EQ(server.manager->GetConnectionCount(), 2);
    EXPECT_EQ(a.manager->GetPlayerID(), 1);
    EXPECT_EQ(b.manager->GetPlayerID(), 2);
    Log();

    // Others from a client: the server and the other client, not the caller;
    // a relayed call names the server, which it came from, as its sender.
    As(a);
    // An entry reads receiver, text, then the sender's number. The caller is player 1, so the
    // server logs "S:one@1;". The server then passes the call on, and the other client sees it
    // coming from 0.
    ScriptApiTest::CallScript("RPCReceiver", "CallHello", {a.view, I(1), mono_string_new(mono_domain_get(), "one")});
    ASSERT_TRUE(GathersUntil([&] { return LogHas("S:one@1;") && LogHas("B:one@0;"); })) << m_Log;
    // All from a client runs at once on the caller.
    int all = 2;
    As(a);
    ScriptApiTest::CallScript("RPCReceiver", "CallHello", {a.view, &all, mono_string_new(mono_domain_get(), "two")});
    // Checked before any update has run, so the call must have been carried out locally within
    // CallHello, with the caller's own number as its sender.
    EXPECT_EQ(Log(), "A:two@1;");
    ASSERT_TRUE(GathersUntil([&] { return LogHas("S:two@1;") && LogHas("B:two@0;"); })) << m_Log;
    EXPECT_FALSE(LogHas("A:one")) << m_Log;
    // Mode server from the server still goes to every client (not to itself).
    m_Log.clear();
    int toServer = 0;
    As(server);
    ScriptApiTest::CallScript("RPCReceiver", "CallHello", {server.view, &toServer, mono_string_new(mono_domain_get(), "three")});
    ASSERT_TRUE(GathersUntil([&] { return LogHas("A:three@0;") && LogHas("B:three@0;"); })) << m_Log;
    EXPECT_FALSE(LogHas("S:three")) << m_Log;
    // Every argument kind of the table arrives as it was sent.
    m_Log.clear();
    As(server);
    ScriptApiTest::CallScript("RPCReceiver", "CallValues", {server.view});
    ASSERT_TRUE(GathersUntil([&] { return LogHas("A:True 2.5 3 300 0 3 5;") && LogHas("B:True 2.5 3 300 0 3 5;"); })) << m_Log;
    // A call to one player through the server.
    m_Log.clear();
    As(a);
    // The 2 is the target's player number. The server passes the call on without running it, which
    // the check for a missing "S:direct" confirms.
    ScriptApiTest::CallScript("RPCReceiver", "CallTarget", {a.view, I(2), mono_string_new(mono_domain_get(), "direct")});
    ASSERT_TRUE(GathersUntil([&] { return LogHas("B:direct@0;"); })) << m_Log;
    EXPECT_FALSE(LogHas("S:direct")) << m_Log;

    // Buffered on the server: a later player gets it; after RemoveRPCs
    // with any player, any view and every group, the next one does not.
    int allBuffered = 6;
    As(server);
    ScriptApiTest::CallScript("RPCReceiver", "CallHello", {server.view, &allBuffered, mono_string_new(mono_domain_get(), "kept")});
    // The call is kept once, however many players have already received it.
    EXPECT_EQ(server.manager->GetRPCBufferSize(), 1u);
    Player& c = AddPlayer("C");
    ASSERT_TRUE(Join(c));
    ASSERT_TRUE(GathersUntil([&] { return LogHas("C:kept@0;"); })) << m_Log;
    As(server);
    server.manager->RemoveRPCs(-1, NetworkViewID::GetUnassigned(), 0xFFFFFFFFu);
    EXPECT_EQ(server.manager->GetRPCBufferSize(), 0u);
    Player& d = AddPlayer("D");
    ASSERT_TRUE(Join(d));
    // The hello D sends itself after joining arrives after anything buffered.
    m_Log.clear();
    As(d);
    ScriptApiTest::CallScript("RPCReceiver", "CallHello", {d.view, I(1), mono_string_new(mono_domain_get(), "late")});
    ASSERT_TRUE(GathersUntil([&] { return LogHas("C:late@0;"); })) << m_Log;
    // That something did not arrive cannot be waited for, so the test first waits for a message
    // known to come later and looks for the unwanted one afterwards.
    EXPECT_FALSE(LogHas("D:kept")) << m_Log;
}

TEST_F(MultiplayerScriptRPCTest, ACallIsCheckedAgainstTheDeclarationBeforeAnythingIsSent)
{
    Player& server = AddPlayer("S");
    As(server);
    ASSERT_EQ(server.manager->InitializeServer(8, 0, false), kConnectionOK);
    Log();
    // The method 'Count' declares an integer and a trailing NetworkMessageInfo. One integer is
    // enough, as the info is filled in. Two fit the number of parameters, but the second is an
    // Int32 where the info belongs, so parameter 1 is named. Three exceed the two declared and are
    // refused by number.
    const struct
    {
        const char* what;
        std::function<void()> call;
        const char* text;
        const char* logged;
    } cases[] = {
        {"one int and the message info", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallCounts", {server.view, I(1)}); }, nullptr, "S:1;"},
        {"two ints", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallCounts", {server.view, I(2)}); },
         "Sending RPC failed because 'Count' parameter 1 didn't match the RPC declaration. Expected 'NetworkMessageInfo' but got 'Int32'", ""},
        {"three ints", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallCounts", {server.view, I(3)}); },
         "Sending RPC 'Count' failed because the number of supplied parameters doesn't match the rpc declaration. Expected 2 but got 3 parameters.", ""},
        {"no attribute", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallPlain", {server.view}); },
         "RPC call failed because the function 'Plain' in 'RPCReceiver' does not have the RPC attribute. You need to add the RPC attribute in front of the function declaration", ""},
        {"no such method", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallMissing", {server.view}); },
         "RPC call failed because the function 'Nowhere' does not exist in the any script attached to'S'", ""},
        {"a null argument", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallNull", {server.view}); },
         "Sending RPC failed because 'Hello' parameter 0 was null", ""},
        {"an unknown target", [&] { ScriptApiTest::CallScript("RPCReceiver", "CallTarget", {server.view, I(7), mono_string_new(mono_domain_get(), "x")}); },
         "Can't send RPC function because the target is not connected to the server.", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        c.call();
        // The accepted call has no message to look for; its proof is the entry in the script's
        // log.
        if (c.text != nullptr)
            EXPECT_EQ(capture.Count(c.text), 1u) << capture.Text();
        // Reading empties the log, so each case is compared with its own entries: a refused call
        // must not have run anything locally.
        EXPECT_EQ(Log(), c.logged);
    }
    EXPECT_EQ(server.manager->GetRPCBufferSize(), 0u);
}

TEST_F(MultiplayerScriptRPCTest, ANetworkInstantiatedPrefabTakesOneViewIDPerViewRootFirstOnEveryPlayer)
{
    Player& server = AddPlayer("S");
    Player& a = AddPlayer("A");
    // Made before the players connect, so that both managers can already resolve the asset when
    // the instantiation is sent.
    const std::vector<GameObject*> prefabs = MakePrefabOfThreeViews();
    As(server);
    ASSERT_EQ(server.manager->InitializeServer(8, 0, false), kConnectionOK);
    ASSERT_TRUE(Join(a));
    As(server);
    Object* clone = server.manager->Instantiate(*prefabs[0], Vector3f(1, 2, 3), Quaternionf::identity(), 0);
    ASSERT_NE(nullptr, clone);
    GameObject& made = *static_cast<GameObject*>(clone);
    EXPECT_EQ(made.GetComponentTransform().GetPosition(), Vector3f(1, 2, 3));
    const char* names[] = {"AllocatedID: 1", "AllocatedID: 2", "AllocatedID: 3"};
    EXPECT_EQ(made.QueryComponent<NetworkView>()->GetViewID().ToString(), names[0]);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(made.GetComponentTransform().GetChild(i).GetGameObjectPtr()->QueryComponent<NetworkView>()->GetViewID().ToString(), names[i + 1]);
    // One message stands for the whole object, not one for each of its three views.
    EXPECT_EQ(server.manager->GetRPCBufferSize(), 1u) << "kept for later players";
    // The ID expected on the first child. Finding it by this number on the client shows that the
    // IDs were given out there in the same order as on the server.
    NetworkViewID second;
    second.SetAllocatedID(2);
    ASSERT_TRUE(PumpUntil([&] {
        As(a);
        // A lookup that finds nothing logs a message, and this one is repeated until the object
        // arrives; the capture takes those messages in.
        LogCapture quiet;
        return a.manager->ViewIDToNetworkView(second) != nullptr;
    }));
    As(a);
    NetworkView* arrived = a.manager->ViewIDToNetworkView(second);
    EXPECT_STREQ(arrived->GetGameObjectPtr()->GetName(), "First");
    Transform* parent = arrived->GetGameObjectPtr()->GetComponentTransform().GetParent();
    ASSERT_NE(nullptr, parent);
    // The position belongs to the root, so it is read from the parent of the child that was found.
    EXPECT_EQ(parent->GetPosition(), Vector3f(1, 2, 3));
    // Both players' copies live in this process and neither belongs to a fixture member, so the
    // test destroys them itself.
    for (Object* object : {static_cast<Object*>(&made), static_cast<Object*>(parent->GetGameObjectPtr())})
        DestroyObjectHighLevel(object, true);
    for (GameObject* prefab : prefabs)
        DestroyObjectHighLevel(prefab, true);
}

// A client's network instantiation is buffered on the server under its first
// view ID, as the server's own are: removing the RPCs of that view (what a
// script does before Network.Destroy) takes it out of the buffer, so a
// player who joins later does not make the destroyed object again.
TEST_F(MultiplayerScriptRPCTest, AClientsBufferedInstantiationIsRemovedWithTheRPCsOfItsView)
{
    Player& server = AddPlayer("S");
    Player& a = AddPlayer("A");
    const std::vector<GameObject*> prefabs = MakePrefabOfThreeViews();
    ASSERT_TRUE(StartServerWith({&a}));
    As(a);
    // The client has to use its own copy of the prefab: the copies are in player order, so index 1
    // is the second player's.
    Object* clone = a.manager->Instantiate(*prefabs[1], Vector3f(1, 2, 3), Quaternionf::identity(), 0);
    ASSERT_NE(nullptr, clone);
    const NetworkViewID root = static_cast<GameObject*>(clone)->QueryComponent<NetworkView>()->GetViewID();
    ASSERT_TRUE(PumpUntil([&] { return server.manager->GetRPCBufferSize() == 1; }));
    As(a);
    // The buffer is the server's, so the client's request has to travel there; the size is waited
    // for and not read at once.
    a.manager->RemoveRPCs(-1, root, 0xFFFFFFFFu);
    EXPECT_TRUE(PumpUntil([&] { return server.manager->GetRPCBufferSize() == 0; }));
    As(server);
    // Emptying the buffer changes what later players receive, not what exists: the server's copy
    // is still there and is looked up under its own manager to be destroyed.
    NetworkView* made = server.manager->ViewIDToNetworkView(root);
    ASSERT_NE(nullptr, made);
    DestroyObjectHighLevel(made->GetGameObjectPtr(), true);
    As(a);
    DestroyObjectHighLevel(clone, true);
    for (GameObject* prefab : prefabs)
        DestroyObjectHighLevel(prefab, true);
}

TEST_F(MultiplayerScriptRPCTest, APlayerWhoLeavesIsStillInTheTableWhenScriptsHearOfIt)
{
    Player& server = AddPlayer("S");
    Player& a = AddPlayer("A");
    As(server);
    ASSERT_EQ(server.manager->InitializeServer(8, 0, false), kConnectionOK);
    ASSERT_TRUE(Join(a));
    Log();
    As(a);
    a.manager->Disconnect(0, true);
    // The log is gathered before the count is tested, so the entry made while the player was being
    // removed is in the text by the time the count is seen to be 0.
    ASSERT_TRUE(GathersUntil([&] { return server.manager->GetConnectionCount() == 0; })) << m_Log;
    // Every object of the process hears it; the server's scripts ran with
    // the server's manager in place.
    EXPECT_TRUE(LogHas("S:gone 1 of 1;")) << m_Log;
}

TEST_F(MultiplayerScriptRPCTest, AnRPCMethodReturningAnEnumeratorRunsOnAsACoroutine)
{
    // Coroutines are resumed by the delayed calls, on the time manager's
    // clock.
    TimeManager* time = GetTimeManagerPtr();
    // Set only if this test had to make the time manager, which tells the clean-up whether there
    // is one to remove.
    TimeManager* ownTime = nullptr;
    if (time == nullptr)
    {
        time = ownTime = static_cast<TimeManager*>(Object::Produce(5, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kTimeManager, ownTime);
    }
    DelayedCallManager* calls = static_cast<DelayedCallManager*>(Object::Produce(98, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager, calls);
    // The clean-up is a destructor so that it also runs when an ASSERT leaves the test early. Each
    // manager is taken out of the context before it is destroyed, and a time manager that was
    // there beforehand stays untouched.
    struct Restore
    {
        TimeManager* time;
        DelayedCallManager* calls;
        ~Restore()
        {
            SetManagerPtrInContext(ManagerContext::kDelayedCallManager, nullptr);
            DestroySingleObject(calls);
            if (time != nullptr)
            {
                SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
                DestroySingleObject(time);
            }
        }
    } restore{ownTime, calls};
    Player& server = AddPlayer("S");
    Player& a = AddPlayer("A");
    ASSERT_TRUE(StartServerWith({&a}));
    Log();
    As(a);
    ScriptApiTest::CallScript("RPCReceiver", "CallLater", {a.view, mono_string_new(mono_domain_get(), "x")});
    // An iterator's body runs only when stepped: its first part ran, so
    // the coroutine was started, and it waits at its yield.
    ASSERT_TRUE(GathersUntil([&] { return LogHas("S:before x;"); })) << m_Log;
    EXPECT_FALSE(LogHas("S:after x;")) << m_Log;
    DozuZerorarod* script = server.ball->QueryComponent<DozuZerorarod>();
    ASSERT_NE(script, nullptr);
    // The coroutine waits on the server's script, the one that received the call.
    EXPECT_EQ(script->GetCoroutineCount(), 1u);
    // The next frame it runs to its end.
    time->SetClocks(1.0, 1.0, 1.0, 2);
    // The clocks were moved on by hand to a second frame; this runs the delayed calls that have
    // come due, which steps the coroutine past its yield.
    calls->Update(DelayedCallManager::kDelayedCallFrame);
    EXPECT_EQ(Log(), "S:after x;");
    EXPECT_EQ(script->GetCoroutineCount(), 0u);
}

namespace
{
    // A synchronised view of one player's copy of the scene.
    NetworkView& MakeSynchronised(const char* name, int kind, const NetworkViewID& id)
    {
        // The view joins whichever manager is in the context, so As has to be called first. The
        // caller destroys the object.
        GameObject& object = CreateGameObject(name, "Transform", "NetworkView", nullptr);
        NetworkView& view = *object.QueryComponent<NetworkView>();
        view.SetStateSynchronization(kind);
        view.SetObserved(object.QueryComponentTransform());
        view.SetViewID(id);
        // The kind chooses the manager's list when the view joins it.
        view.RemoveFromManager();
        view.AddToManager();
        return view;
    }

    Vector3f PositionOf(NetworkView& view) { return view.GetGameObjectPtr()->GetComponentTransform().GetLocalPosition(); }
}

TEST_F(MultiplayerScriptRPCTest, EveryPlayersViewsFollowTheirOwnersAndALatePlayerCatchesUp)
{
    Player& server = AddPlayer("S");
    Player& a = AddPlayer("A");
    Player& b = AddPlayer("B");
    ASSERT_TRUE(StartServerWith({&a, &b}));
    As(a);
    // Allocated by the client after joining, from numbers the server gave it, which is how the
    // server can tell whose view this is.
    const NetworkViewID owned = a.manager->AllocateViewID();
    NetworkViewID reliableID, unreliableID;
    // Scene ID 1 already belongs to the balls.
    reliableID.SetSceneID(2);
    unreliableID.SetSceneID(3);
    struct Views
    {
        NetworkView* reliable;
        NetworkView* unreliable;
        NetworkView* owned;
    };
    std::map<Player*, Views> views;
    std::vector<GameObject*> objects;
    auto makeViews = [&](Player& player) {
        As(player);
        Views v = {&MakeSynchronised("Reliable", NetworkView::kReliableDeltaCompressed, reliableID),
                   &MakeSynchronised("Unreliable", NetworkView::kUnreliableBruteForce, unreliableID),
                   &MakeSynchronised("Owned", NetworkView::kReliableDeltaCompressed, owned)};
        views[&player] = v;
        for (NetworkView* view : {v.reliable, v.unreliable, v.owned})
            objects.push_back(view->GetGameObjectPtr());
    };
    for (Player* player : {&server, &a, &b})
        makeViews(*player);
    EXPECT_EQ(views[&server].owned->GetOwnerAddress(), server.manager->GetSystemAddressFromIndex(1)) << "the server knows A owns it";

    // Each object is moved only where its owner is: the first two on the server, the third on the
    // client. The y values 1, 2 and 3 keep the views apart, so state applied to the wrong view
    // cannot match.
    auto move = [&](float x) {
        As(server);
        views[&server].reliable->GetGameObjectPtr()->GetComponentTransform().SetLocalPosition(Vector3f(x, 1, 0));
        views[&server].unreliable->GetGameObjectPtr()->GetComponentTransform().SetLocalPosition(Vector3f(x, 2, 0));
        As(a);
        views[&a].owned->GetGameObjectPtr()->GetComponentTransform().SetLocalPosition(Vector3f(x, 3, 0));
    };
    // Exact comparison works because the x values used can be represented exactly as floats.
    auto allMatch = [&](float x) {
        for (auto& entry : views)
        {
            if (PositionOf(*entry.second.reliable) != Vector3f(x, 1, 0) || PositionOf(*entry.second.unreliable) != Vector3f(x, 2, 0) ||
                PositionOf(*entry.second.owned) != Vector3f(x, 3, 0))
                return false;
        }
        return true;
    };
    auto tickUntil = [&](float x) {
        // The condition runs after the round's updates, so the send time set here takes effect in
        // the next round. One round may send and a later one receive, and this repeats until the
        // positions agree.
        return PumpUntil([&] {
            for (Player& player : m_Players)
                NetworkManagerTestAccess::SendTimeHasCome(*player.manager);
            return allMatch(x);
        });
    };
    // The repeated 2.5 is a step in which nothing changes: the views have to hold their positions.
    for (float x : {1.0f, 2.5f, 2.5f, 4.0f})
    {
        SCOPED_TRACE(x);
        move(x);
        ASSERT_TRUE(tickUntil(x));
    }
    // B leaves; C joins late and gets every view's state.
    As(b);
    b.manager->Disconnect(0, true);
    ASSERT_TRUE(PumpUntil([&] { return server.manager->GetConnectionCount() == 1; }));
    // The player who left no longer receives updates, so waiting for its views would never end.
    // Its objects stay in the list and are destroyed with the others.
    views.erase(&b);
    Player& c = AddPlayer("C");
    // The late player's views exist before it joins, so that arriving state finds a view with a
    // matching ID.
    makeViews(c);
    ASSERT_TRUE(Join(c));
    move(5.0f);
    ASSERT_TRUE(tickUntil(5.0f));
    for (GameObject* object : objects)
        DestroyObjectHighLevel(object, true);
}
