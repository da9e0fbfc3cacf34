// The master-server interface against an in-process master server on
// 127.0.0.1 (port 0; the default port 23466 only in a private network
// namespace): registration, the host list, updates and removal, the
// requests byte for byte with their tag, the player counts, the one-second
// guard, and host-list replies and master-server messages that are short,
// damaged or lying about their sizes (each from a copy of its own, so a
// read past its end shows under the sanitizer).
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include "External/RakNet/DS_Table.h"
#include "External/RakNet/LightweightDatabaseClient.h"
#include "External/RakNet/MasterServerService.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/StringCompressor.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerContextLoading.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Testing/PrivateNetworkNamespace.h"

using DataStructures::Table;

namespace
{
    // The interface reads this instead of the system time, so the one-second guard and the update
    // interval can be crossed by assigning a number rather than by waiting. SetUp puts it back to
    // 10000 because the later tests count their seconds from there.
    time_t g_MasterNow = 10000;
    time_t MasterClock() { return g_MasterNow; }

    // Lets unique_ptr own an engine object: what CreateGameManager made is given back through
    // DestroySingleObject, not through a plain delete.
    struct DestroyMasterObject
    {
        void operator()(Object* object) const { DestroySingleObject(object); }
    };

    // Copies the bytes in use, the last of which may be only partly filled. Two streams therefore
    // compare equal when they hold the same bits in the same order, which is what the
    // byte-for-byte checks rest on.
    std::vector<unsigned char> MasterBytes(const RakNet::BitStream& stream)
    {
        return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    }

    // The limit takes part in the encoding call, so an expected request has to use the one the
    // interface uses for that field: 32 for a game type, 64 for a column name and 65535 for a text
    // value.
    void WriteMasterText(RakNet::BitStream& out, const std::string& text, int limit)
    {
        RakNet::StringCompressor::Instance()->EncodeString(text, limit, &out);
    }

    // Holds both ends of the conversation in one thread: the service, the network manager and the
    // interface. Nothing is sent or received between them unless a test pumps them, so a test
    // decides how far an exchange has got before it looks at the result. Deliver goes round the
    // sockets altogether.
    class MasterServerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            StartObjectSystemForTests();
            g_MasterNow = 10000;
            m_Network.reset(static_cast<NetworkManager*>(CreateGameManager(NetworkManager::GetClassIDStatic())));
            m_Network->SetListenAddress("127.0.0.1");
            // At level 2 both NetworkInfo and NetworkLog write their text. The tests count log
            // lines to see what happened, so a lower level would make some of them vanish; tests
            // that need fewer lines set the level themselves.
            m_Network->SetDebugLevel(2);
            m_Master.reset(static_cast<MasterServerInterface*>(CreateGameManager(MasterServerInterface::GetClassIDStatic())));
            ASSERT_NE(m_Master, nullptr);
            m_Master->SetNetworkManager(m_Network.get());
            m_Master->SetClock(&MasterClock);
            // The network manager hands on what comes from the master
            // server's address to the manager of slot 14.
            m_PreviousSlot = GetManagerPtrFromContext(ManagerContext::kMasterServerInterface);
            SetManagerPtrInContext(ManagerContext::kMasterServerInterface, m_Master.get());
        }
        void TearDown() override
        {
            // Runs before the members are destroyed, so the slot stops naming this interface while
            // it still exists. NetworkManager::Disconnect and NetworkUpdate both look the slot up
            // and would otherwise reach a destroyed object.
            SetManagerPtrInContext(ManagerContext::kMasterServerInterface, m_PreviousSlot);
        }

        // With port 0 the real port is known only after the service has started, so the address is
        // taken from the running service and not put together from the argument.
        bool StartService(unsigned short port)
        {
            if (!m_Service.Start(port))
                return false;
            m_Master->m_MasterServerAddress = m_Service.GetAddress();
            return true;
        }

        // Runs whole rounds of service, network manager and interface until the condition holds,
        // testing it after each round. The 20 seconds come from the steady clock, not from
        // g_MasterNow, so a test that has frozen the interface's time still ends. False means the
        // time ran out; callers assert on it.
        bool PumpUntil(const std::function<bool()>& condition)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline)
            {
                m_Service.Update();
                m_Network->NetworkUpdate();
                m_Master->NetworkUpdate();
                if (condition())
                    return true;
                std::this_thread::yield();
            }
            return false;
        }
        // Enough frames for anything in flight on loopback to arrive.
        void PumpFrames(int frames)
        {
            for (int i = 0; i < frames; i++)
            {
                m_Service.Update();
                m_Network->NetworkUpdate();
                m_Master->NetworkUpdate();
                std::this_thread::yield();
            }
        }

        // Hands a message straight to ProcessPacket as if the master server had sent it, with no
        // service or connection needed. The vector is copied because the packet wants writable
        // data, and the copy is exactly as long as the message, so its end is the end of the
        // allocation.
        void Deliver(const std::vector<unsigned char>& message)
        {
            std::vector<unsigned char> bytes = message;
            Packet packet;
            packet.systemAddress = m_Master->m_MasterServerAddress;
            packet.data = bytes.data();
            packet.length = static_cast<unsigned>(bytes.size());
            m_Master->ProcessPacket(packet);
        }

        // Leaves the fixture with a running server whose row is known to the service. The logged
        // "1, 9" follows from InitializeServer(8, ...): no client has joined, and the server
        // counts itself both as a player (0 + 1) and in the limit (8 + 1).
        void RegisterAndWaitForTheRow()
        {
            ASSERT_EQ(m_Network->InitializeServer(8, 0, false), kConnectionOK);
            LogCapture capture;
            m_Master->RegisterHost("KorviTest", "Game one", "a comment");
            EXPECT_TRUE(m_Master->IsRegistrationPending());
            // A row ID of -1 means that the master server has not answered yet. The answer carries
            // the identifier that later updates and the removal name.
            ASSERT_TRUE(PumpUntil([&] { return m_Master->GetRowID() != -1; })) << capture.Text();
            EXPECT_TRUE(m_Master->IsRegistered());
            EXPECT_EQ(capture.Count("Sent host registration to master server, registering a non-NAT assisted game as\n \"Game one\", 1, 9, "
                                    "not password protected, \"a comment\""),
                      1u)
                << capture.Text();
        }

        // Members are destroyed from the last to the first: the service, then the interface, then
        // the network manager. The interface holds a plain pointer to the network manager, so it
        // has to go first.
        std::unique_ptr<NetworkManager, DestroyMasterObject> m_Network;
        std::unique_ptr<MasterServerInterface, DestroyMasterObject> m_Master;
        MasterServerService m_Service;
        Object* m_PreviousSlot = nullptr;
    };

    // A reply 78 of one row: the service's four cells, the eight host
    // cells and the GUID, each as given.
    struct ReplyRow
    {
        bool name = true;
        std::string addresses = std::string("127.0.0.1\0\0\0\0\0\0\0", 16);
        double port = 25000;
        bool guid = true;
        // Leaves the GUID column out of the whole table, so the row has twelve cells instead of
        // thirteen. HostListReply heeds it only when the reply has exactly one row.
        bool shortRow = false;
    };

    // Builds the reply as a table, so that damaged rows still arrive in a well-formed message.
    // Cells that are never set (the first four and the comment) stay empty in every row, which the
    // reader has to accept in a good host.
    std::vector<unsigned char> HostListReply(const std::vector<ReplyRow>& rows)
    {
        Table table;
        const char* names[] = {"a", "b", "c", "d", "NAT", "Game name", "Connected players", "Player limit", "Password protected",
                               "IP address", "Port", "Comment", "GUID"};
        const Table::ColumnType types[] = {Table::STRING, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC,
                                           Table::STRING, Table::NUMERIC, Table::NUMERIC, Table::NUMERIC, Table::BINARY,
                                           Table::NUMERIC, Table::STRING, Table::STRING};
        const size_t columns = rows.size() == 1 && rows[0].shortRow ? 12 : 13;
        for (size_t i = 0; i < columns; i++)
            table.AddColumn(names[i], types[i]);
        uint32_t id = 1;
        for (const ReplyRow& r : rows)
        {
            Table::Row& row = table.AddRow(id++);
            row.cells[4].Set(1.0);
            if (r.name)
                row.cells[5].Set(std::string("Game"));
            row.cells[6].Set(2.0);
            // Far beyond what an int can hold. Every reply built here carries it, so each accepted
            // host also shows that the limit is checked before it is converted; the test expects
            // 0.
            row.cells[7].Set(1e300);
            row.cells[8].Set(1.0);
            // Pointer and length are passed so that the zeros between and after the addresses stay
            // part of the cell. An empty string gives a cell of no bytes, which is the "no
            // address" case.
            row.cells[9].Set(r.addresses.data(), r.addresses.size());
            row.cells[10].Set(r.port);
            if (columns > 12 && r.guid)
                row.cells[12].Set(std::string("12345"));
        }
        RakNet::BitStream out;
        out.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
        TableSerializer::SerializeTable(table, &out);
        return MasterBytes(out);
    }
}

// The whole round: a server registers (over its own peer, once the
// connection is made), a query (over the interface's peer) lists it with
// the cells it registered, and removing the row empties the type.
TEST_F(MasterServerTest, ARegisteredHostIsListedAndRemovedWithTheRequestsLaidOutByteForByte)
{
    ASSERT_TRUE(StartService(0));
    RegisterAndWaitForTheRow();
    const int port = m_Network->GetPort();

    // The expected request is put together by hand rather than with the interface's own code, so a
    // change to the layout on the sending side shows up as a difference here.
    RakNet::BitStream update;
    update.Write(static_cast<uint8_t>(76));
    // The length is passed because the literal contains zero bytes, at which a string function
    // would stop.
    update.WriteBytes("\x02\x00\x00", 3);
    WriteMasterText(update, "KorviTest", 32);
    update.Write0();                        // no password
    update.Write(static_cast<uint8_t>(1));  // update mode
    update.Write0();                        // no row identifier yet
    // The number of cells that follow: NAT, game name, connected players, player limit, password
    // protected, IP address, port and comment. Their order is part of what is compared.
    update.Write(static_cast<uint8_t>(8));
    // A numeric cell is its column name, type byte 0, a 0 bit and then the value as a double,
    // whole numbers and flags included.
    const auto numeric = [&](const char* name, double value) {
        WriteMasterText(update, name, 64);
        update.Write(static_cast<uint8_t>(0));
        update.Write0();
        update.Write(value);
    };
    // A text cell differs from a numeric one in its type byte, 1, and in having its value encoded
    // like the names, but with the larger limit of 65535.
    const auto text = [&](const char* name, const std::string& value) {
        WriteMasterText(update, name, 64);
        update.Write(static_cast<uint8_t>(1));
        update.Write0();
        WriteMasterText(update, value, 65535);
    };
    numeric("NAT", 0);
    text("Game name", "Game one");
    numeric("Connected players", 1);
    numeric("Player limit", 9);
    numeric("Password protected", 0);
    WriteMasterText(update, "IP address", 64);
    update.Write(static_cast<uint8_t>(2));
    update.Write0();
    // A binary cell gives its length in bytes first. Single bits and encoded texts have left the
    // stream somewhere inside a byte by now, so zero bits fill it up and the sixteen address bytes
    // start on a byte boundary.
    update.Write(static_cast<uint32_t>(16));
    while (update.GetNumberOfBitsUsed() % 8 != 0)
        update.Write0();
    update.WriteBytes("127.0.0.1\0\0\0\0\0\0\0", 16);
    numeric("Port", port);
    text("Comment", "a comment");
    EXPECT_EQ(m_Service.LastRequest(76), MasterBytes(update));

    // Made after the registration, so the counts below cover the query and what follows and not
    // the lines the registration wrote.
    LogCapture capture;
    m_Master->QueryHostList("KorviTest");
    EXPECT_TRUE(m_Master->IsQueryPending());
    ASSERT_TRUE(PumpUntil([&] { return !m_Master->PollHostList().empty(); })) << capture.Text();
    RakNet::BitStream query;
    query.Write(static_cast<uint8_t>(75));
    query.WriteBytes("\x02\x00\x00", 3);
    WriteMasterText(query, "KorviTest", 32);
    query.Write0();
    query.Write(static_cast<uint8_t>(0));
    query.Write(static_cast<uint8_t>(0));
    query.Write(static_cast<uint8_t>(0));
    EXPECT_EQ(m_Service.LastRequest(75), MasterBytes(query));

    // The host comes back through the service's table, so these checks cover writing and reading
    // together. The address is compared without its zero padding, and the GUID has to be that of
    // the server's own peer.
    const std::vector<HostData> hosts = m_Master->PollHostList();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].gameType, "KorviTest");
    EXPECT_EQ(hosts[0].gameName, "Game one");
    EXPECT_EQ(hosts[0].comment, "a comment");
    EXPECT_EQ(hosts[0].IP, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(hosts[0].port, port);
    EXPECT_EQ(hosts[0].connectedPlayers, 1);
    EXPECT_EQ(hosts[0].playerLimit, 9);
    EXPECT_EQ(hosts[0].useNat, 0);
    EXPECT_FALSE(hosts[0].passwordProtected);
    EXPECT_EQ(hosts[0].guid, m_Network->GetGUID());
    EXPECT_EQ(capture.Count("Incoming host list query response from master server."), 1u);

    // Taken before UnregisterHost, which sets the row ID back to -1 at once; the removal request
    // that is compared below still has to name the old row.
    const int row = m_Master->GetRowID();
    m_Master->UnregisterHost();
    EXPECT_EQ(m_Master->GetRowID(), -1);
    EXPECT_FALSE(m_Master->IsRegistered());
    ASSERT_TRUE(PumpUntil([&] { return m_Service.GetRequestCount(77) == 1; }));
    RakNet::BitStream removal;
    removal.Write(static_cast<uint8_t>(77));
    WriteMasterText(removal, "KorviTest", 32);
    removal.Write0();
    removal.Write(static_cast<uint32_t>(row));
    EXPECT_EQ(m_Service.LastRequest(77), MasterBytes(removal));
    // The service drops a game type's table along with its last row. That is why the next query is
    // answered with "Unkown game type" rather than with an empty list; the spelling is that of the
    // log text and has to match it.
    EXPECT_EQ(m_Service.GetTable("KorviTest"), nullptr);

    m_Master->QueryHostList("KorviTest");
    ASSERT_TRUE(PumpUntil([&] { return capture.Count("Unkown game type") == 1; })) << capture.Text();
}

// Registering again within the second is ignored; host updates go out
// every update-rate seconds, and only when a cell changed.
TEST_F(MasterServerTest, ASecondRegistrationWithinTheSecondIsIgnoredAndUpdatesGoOnlyWhenSomethingChanged)
{
    ASSERT_TRUE(StartService(0));
    RegisterAndWaitForTheRow();
    const int updates = m_Service.GetRequestCount(76);
    ASSERT_EQ(updates, 1);
    // The registration was made at 10000. Both a repeat in the same second and one at 10001 have
    // to be ignored, so a difference of exactly one second still counts as too early.
    for (time_t later : {0, 1})
    {
        g_MasterNow = 10000 + later;
        m_Master->RegisterHost("KorviTest", "Game two", "");
        // A request that should not have been sent needs time to arrive, otherwise the count would
        // be right only because it was read too soon.
        PumpFrames(20);
        EXPECT_EQ(m_Service.GetRequestCount(76), 1) << later;
    }

    LogCapture capture;
    // Eleven seconds after the registration an update would be due, but all cells still hold what
    // was sent. The count staying at 1 shows that time alone causes no traffic.
    g_MasterNow = 10000 + 11;
    PumpFrames(20);
    EXPECT_EQ(m_Service.GetRequestCount(76), 1) << "nothing changed";
    NetworkManagerTestAccess::AddPlayer(*m_Network, 7, SystemAddress(0x0100007Fu, 4000));
    // Twelve seconds after the previous step, so that another interval has passed since the
    // interface last looked and the changed count may go out.
    g_MasterNow = 10000 + 23;
    ASSERT_TRUE(PumpUntil([&] { return m_Service.GetRequestCount(76) == 2; }));
    EXPECT_EQ(capture.Count("Sent host update to master server with identifier " + std::to_string(m_Master->GetRowID())), 1u)
        << capture.Text();
    const Table* table = m_Service.GetTable("KorviTest");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetRows().size(), 1u) << "the update names its row";
    // Column 6 is "Connected players" in the service's table, behind its own four columns: one
    // added player and the server itself make 2.
    EXPECT_EQ(table->GetRows()[0].cells[6].i, 2.0);
}

// With three players and 8 allowed connections, a dedicated server reports 3 of 8, and one that
// also plays reports 3 + 1 of 8 + 1. PopulateUpdate returns true only when a cell changed, so the
// second call in each round has to return false.
TEST_F(MasterServerTest, ThePlayerCountsCountTheServerUnlessItIsDedicated)
{
    const struct
    {
        bool dedicated;
        double players;
        double limit;
    } cases[] = {{true, 3, 8}, {false, 4, 9}};
    // The ports 4000, 4001 and 4002 keep the addresses apart, since the manager looks players up
    // by address as well as by index.
    for (int i = 0; i < 3; i++)
        NetworkManagerTestAccess::AddPlayer(*m_Network, i + 1, SystemAddress(0x0100007Fu, static_cast<uint16_t>(4000 + i)));
    m_Network->SetMaxConnections(8);
    for (const auto& c : cases)
    {
        m_Master->m_IsDedicatedServer = c.dedicated;
        EXPECT_TRUE(m_Master->PopulateUpdate());
        EXPECT_FALSE(m_Master->PopulateUpdate()) << "nothing changed since";
        // These are the eight host cells alone, so the player count is at index 2 here and at
        // column 6 in the service's table, where four more columns come first.
        const DatabaseCellUpdate* cells = m_Master->GetHostCells();
        EXPECT_EQ(cells[2].columnName, "Connected players");
        EXPECT_EQ(cells[2].cellValue.i, c.players) << c.dedicated;
        EXPECT_EQ(cells[3].columnName, "Player limit");
        EXPECT_EQ(cells[3].cellValue.i, c.limit) << c.dedicated;
    }
}

// Checks the refusal from both ends: the interface's own peer is not even started, and after some
// frames the service has counted no query. Looking only at the log would not prove that nothing
// was sent.
TEST_F(MasterServerTest, AnEmptyGameTypeIsRefusedWithoutAnyTraffic)
{
    ASSERT_TRUE(StartService(0));
    LogCapture capture;
    m_Master->QueryHostList("");
    EXPECT_EQ(capture.Count("Empty game type given in QueryHostList(), aborting query."), 1u) << capture.Text();
    EXPECT_FALSE(m_Master->IsQueryPending());
    EXPECT_FALSE(m_Master->GetPeer()->IsActive());
    PumpFrames(20);
    EXPECT_EQ(m_Service.GetRequestCount(75), 0);
}

TEST_F(MasterServerTest, HostListRepliesKeepOnlyWholeHostsAndNeverReadPastTheirCells)
{
    ReplyRow good;
    ReplyRow twenty;
    // Twenty bytes are no multiple of the sixteen-byte entry. The host is still listed but without
    // any address, and the odd size is logged.
    twenty.addresses = std::string(20, '1');
    ReplyRow full;
    // Three entries in 48 bytes. The first fills all sixteen bytes and so has no terminating zero:
    // a reader treating it as a C string would run on into the second. The third is all zeros and
    // must not become an empty address in the list.
    full.addresses = std::string(16, '1') + std::string("10.0.0.1\0\0\0\0\0\0\0\0", 16) + std::string(16, '\0');
    ReplyRow noName;
    noName.name = false;
    ReplyRow noAddress;
    noAddress.addresses.clear();
    ReplyRow noPort;
    noPort.port = 0;
    ReplyRow nanPort;
    // Every ordered comparison with NaN is false, so a check of the form "refuse when below 1 or
    // above 65535" would let it through to the conversion.
    nanPort.port = std::nan("");
    ReplyRow noGuid;
    noGuid.guid = false;
    ReplyRow shortRow;
    shortRow.shortRow = true;
    const char* malformed = "Received malformed data in the host list from the master server\n";
    // The outer list in addresses has one entry for each host expected to survive, so {} means
    // that none does and {{}} means one host without addresses. A null text means that the log is
    // not looked at.
    const struct
    {
        const char* what;
        std::vector<ReplyRow> rows;
        std::vector<std::vector<std::string>> addresses;
        const char* text;
    } cases[] = {
        {"one good host", {good}, {{"127.0.0.1"}}, nullptr},
        {"a 20-byte address cell", {twenty}, {{}}, "Malformed data inside IP information packet. Size was 20.000000"},
        {"a full 16-byte entry, then an empty one", {full}, {{"1111111111111111", "10.0.0.1"}}, nullptr},
        {"no game name", {noName, good}, {{"127.0.0.1"}}, malformed},
        {"no address", {noAddress}, {}, malformed},
        {"port 0", {noPort}, {}, malformed},
        {"a port that is not a number", {nanPort}, {}, malformed},
        {"no GUID", {noGuid}, {}, malformed},
        {"a row of twelve cells", {shortRow}, {}, malformed},
    };
    for (const auto& c : cases)
    {
        // Without this the hosts of the previous case would still be in the list and be counted
        // with this one's.
        m_Master->ClearHostList();
        LogCapture capture;
        Deliver(HostListReply(c.rows));
        const std::vector<HostData> hosts = m_Master->PollHostList();
        ASSERT_EQ(hosts.size(), c.addresses.size()) << c.what << ": " << capture.Text();
        for (size_t i = 0; i < hosts.size(); i++)
        {
            EXPECT_EQ(hosts[i].IP, c.addresses[i]) << c.what;
            EXPECT_EQ(hosts[i].playerLimit, 0) << c.what << ": a limit out of range reads as 0";
            EXPECT_EQ(hosts[i].guid, "12345") << c.what;
        }
        if (c.text != nullptr)
        {
            EXPECT_EQ(capture.Count(c.text), 1u) << c.what << ": " << capture.Text();
        }
    }

    // A reply cut anywhere, or one claiming more rows than it holds, is an
    // empty list.
    const std::vector<unsigned char> whole = HostListReply({good, good});
    // Cuts the reply at 1, 4, 7 bytes and so on, always short of its full length. The cut falls in
    // the column names, the row count or the cells in turn, and none of them may leave a half-read
    // host behind.
    for (size_t length = 1; length < whole.size(); length += 3)
    {
        LogCapture capture;
        Deliver(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(length)));
        EXPECT_TRUE(m_Master->PollHostList().empty()) << length;
    }
    // No columns, 4294967295 rows and then nothing. Reserving memory by the claimed count, or
    // looping that often, would be the failure here.
    RakNet::BitStream lying;
    lying.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
    lying.Write(static_cast<uint8_t>(0));
    lying.Write(static_cast<uint32_t>(0xFFFFFFFFu));
    Deliver(MasterBytes(lying));
    EXPECT_TRUE(m_Master->PollHostList().empty());

    // Empty cells take a bit each on the wire and a whole cell in memory:
    // a table of more cells than the reader keeps is refused whole, before
    // its rows are made.
    RakNet::BitStream empties;
    empties.Write(static_cast<uint8_t>(ID_DATABASE_QUERY_REPLY));
    empties.Write(static_cast<uint8_t>(255));
    for (int i = 0; i < 255; i++)
    {
        WriteMasterText(empties, "", 64);
        empties.Write(static_cast<uint8_t>(Table::NUMERIC));
    }
    // Dividing and adding one gives the smallest row count whose cells exceed the limit. With a
    // limit of 1000, for example, it would be 3 + 1 = 4 rows, hence 1020 cells.
    const uint32_t rows = Table::kMaxReadCells / 255 + 1;
    empties.Write(rows);
    for (uint32_t r = 0; r < rows; r++)
    {
        empties.Write(r);
        for (int i = 0; i < 255; i++)
            empties.Write1();
    }
    LogCapture capture;
    Deliver(MasterBytes(empties));
    EXPECT_TRUE(m_Master->PollHostList().empty());
    // The malformed-data text is written for rows that were read and found wanting. Its absence
    // shows that the table was refused before any row was looked at.
    EXPECT_EQ(capture.Count("Received malformed data in the host list from the master server\n"), 0u);
}

TEST_F(MasterServerTest, MessagesOfTheMasterServerAreReadWithinTheirLength)
{
    // Identifier, a 32-bit number, then the body. The number is a text's length in message 202 and
    // the row identifier in message 200, so one helper serves both, and the length can differ from
    // the body on purpose.
    const auto withLength = [](uint8_t identifier, uint32_t length, const std::string& body) {
        RakNet::BitStream out;
        out.Write(identifier);
        out.Write(length);
        out.WriteBytes(body.data(), body.size());
        return MasterBytes(out);
    };
    // An empty text means that the message must leave no trace in the log at all, which is
    // stricter than a missing line. The row ID is checked in every case, so a damaged message may
    // not set one either.
    const struct
    {
        const char* what;
        std::vector<unsigned char> message;
        const char* text;
        int rowID;
    } cases[] = {
        {"unknown table", {79}, "Unkown game type", -1},
        {"wrong password", {80}, "Incorrect master server password", -1},
        {"a text", withLength(202, 5, "hello"), "Message from master server: hello", -1},
        {"a text longer than the message", withLength(202, 1000, "hello"), "", -1},
        {"a text of length 0", withLength(202, 0, ""), "", -1},
        {"a text without its length", {202, 0, 0}, "", -1},
        {"a row identifier", withLength(200, 42, ""), "Received identifier 42 from master server", 42},
        {"a row identifier cut short", {200, 0, 0, 1}, "", -1},
        {"a redirect cut short", {201, 1, 2, 3}, "", -1},
        {"something else", {99}, "Unknown message from master server (", -1},
    };
    // Level 1 leaves NetworkInfo on and NetworkLog off, so that the cases expecting silence are
    // not disturbed by the more detailed lines.
    m_Network->SetDebugLevel(1);
    for (const auto& c : cases)
    {
        // The good row message stores 42, which the cases after it would otherwise still find and
        // take for their own result.
        MasterServerInterfaceTestAccess::SetRowID(*m_Master, -1);
        LogCapture capture;
        Deliver(c.message);
        if (*c.text == 0)
            EXPECT_EQ(capture.Text(), "") << c.what;
        else
            EXPECT_EQ(capture.Count(c.text), 1u) << c.what << ": " << capture.Text();
        EXPECT_EQ(m_Master->GetRowID(), c.rowID) << c.what;
    }
}

// The default port, on every interface of a namespace where only
// 127.0.0.1 exists.
TEST(MasterServerFreshProcessTest, TheDefaultPortTakesARegistrationAndListsIt)
{
    // The port is fixed in this test, so it needs a network of its own: on the shared one another
    // process could hold 23466. Where no such namespace can be made, the test is skipped.
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    StartObjectSystemForTests();
    std::unique_ptr<NetworkManager, DestroyMasterObject> network(
        static_cast<NetworkManager*>(CreateGameManager(NetworkManager::GetClassIDStatic())));
    network->SetListenAddress("127.0.0.1");
    // This is the shared interface, not one owned by the test, and so it outlives the local
    // network manager.
    MasterServerInterface& master = GetMasterServerInterface();
    master.SetNetworkManager(network.get());
    MasterServerService service;
    ASSERT_TRUE(service.Start(23466));
    // Sets the address part alone. The port has to be the interface's default, which the next
    // check confirms before anything is sent.
    master.m_MasterServerAddress.SetBinaryAddress("127.0.0.1");
    EXPECT_EQ(master.m_MasterServerAddress.port, 23466);
    ASSERT_EQ(network->InitializeServer(4, 0, false), kConnectionOK);
    LogCapture capture;
    master.RegisterHost("KorviDemo", "Demo", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool queried = false;
    while (std::chrono::steady_clock::now() < deadline && master.PollHostList().empty())
    {
        service.Update();
        network->NetworkUpdate();
        master.NetworkUpdate();
        // The query waits for the row ID: sent earlier, it could reach the service before the game
        // type exists. The flag keeps it to a single query while the loop goes on waiting for the
        // list.
        if (!queried && master.GetRowID() != -1)
        {
            master.QueryHostList("KorviDemo");
            queried = true;
        }
        std::this_thread::yield();
    }
    ASSERT_EQ(master.PollHostList().size(), 1u) << capture.Text();
    EXPECT_EQ(master.PollHostList()[0].gameName, "Demo");
    EXPECT_EQ(master.PollHostList()[0].port, network->GetPort());
    // The network manager is destroyed at the end of this scope while the interface lives on, so
    // the pointer to it has to be taken back first.
    master.SetNetworkManager(nullptr);
}

// A redirect moves host-list queries (a client) or host updates (a server)
// to the new master server and the network manager to the new facilitator.
TEST_F(MasterServerTest, ARedirectMovesToTheNewMasterServerAndFacilitator)
{
    SystemAddress masterServer, facilitator;
    masterServer.SetBinaryAddress("127.0.0.2");
    masterServer.port = 23500;
    facilitator.SetBinaryAddress("127.0.0.3");
    facilitator.port = 50010;
    // Identifier 201 is followed by the new master server and then the facilitator, each with
    // address and port. Swapping the two would send each kind of traffic to the wrong service.
    RakNet::BitStream redirect;
    redirect.Write(static_cast<uint8_t>(201));
    redirect.Write(masterServer);
    redirect.Write(facilitator);
    // No service runs in this test, so the old address is set by hand; Deliver uses it as the
    // sender of the redirect.
    m_Master->m_MasterServerAddress.SetBinaryAddress("127.0.0.1");
    m_Network->SetDebugLevel(1);
    LogCapture capture;
    Deliver(MasterBytes(redirect));
    EXPECT_EQ(m_Master->m_MasterServerAddress, masterServer);
    // False reads the stored address without resolving a default host, so the check sees exactly
    // what the redirect put there.
    EXPECT_EQ(m_Network->GetFacilitatorAddress(false), facilitator);
    // The wording is that for a client, because no server was started here; a running server would
    // have its host updates moved instead.
    EXPECT_EQ(capture.Count("Redirecting master server host list queries to 127.0.0.2:23500"), 1u) << capture.Text();
    EXPECT_EQ(capture.Count("Changing facilitator location to 127.0.0.3:50010"), 1u) << capture.Text();
}
