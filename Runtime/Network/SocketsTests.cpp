// The socket layer on 127.0.0.1: connection failures and their log
// identifiers, the address helpers (dual stack, mapped IPv4), the listening
// socket's refusals, the address services on a loopback-only machine and the
// ping child. Tests that need a fixed port or a machine without any other
// address run in a private network namespace ("...FreshProcessTest"); the
// others bind port 0.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "Runtime/Network/MulticastSocket.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Network/Ping.h"
#include "Runtime/Network/ServerSocket.h"
#include "Runtime/Network/Sockets.h"
#include "Runtime/Network/UdpSocket.h"
#include "Testing/LogCapture.h"
#include "Testing/PrivateNetworkNamespace.h"
#include "Testing/WaitUntil.h"

namespace
{
    // The console's view of errors: each logged line with its identifier, and
    // the identifiers whose errors were removed.
    struct ConsoleRecord
    {
        // Guards both vectors, since log callbacks may arrive from another thread. It is not
        // recursive: a test that holds it must not call anything that logs, or RecordLine would
        // block on it.
        std::mutex lock;
        std::vector<std::pair<std::string, int>> errors;
        std::vector<int> removed;
    };
    ConsoleRecord& Record()
    {
        static ConsoleRecord s_Record;
        return s_Record;
    }
    void RecordLine(const std::string& message, int, const char*, int, int, int, int identifier, LogCallback)
    {
        std::lock_guard<std::mutex> lock(Record().lock);
        // Keeps only the text before the first newline. Without a newline find() gives npos, and
        // substr() then keeps the whole message.
        Record().errors.emplace_back(message.substr(0, message.find('\n')), identifier);
    }
    void RecordRemoval(int identifier)
    {
        std::lock_guard<std::mutex> lock(Record().lock);
        Record().removed.push_back(identifier);
    }
    // Registers the two callbacks for the lifetime of a scope. All instances share the one record
    // and clear it on construction, so only one may be alive at a time.
    class ConsoleRecorder
    {
    public:
        ConsoleRecorder()
        {
            // Cleared before the callbacks are registered, so what the record holds afterwards was
            // logged during this recorder's life.
            Record().errors.clear();
            Record().removed.clear();
            RegisterLogToConsole(RecordLine);
            RegisterRemoveImportErrorFromConsole(RecordRemoval);
        }
        ~ConsoleRecorder()
        {
            UnregisterLogToConsole(RecordLine);
            RegisterRemoveImportErrorFromConsole(nullptr);
        }
    };

    // MakeIPv4Address wants the address in network order but the port in host order, hence htonl()
    // on the first only.
    sockaddr_in Loopback(uint16_t port) { return MakeIPv4Address(htonl(INADDR_LOOPBACK), port); }

    // A loopback port with nothing listening: bound once, then released.
    uint16_t UnusedLoopbackPort()
    {
        // Port 0 lets the kernel choose a free port, which is read while the probe still holds it.
        ServerSocket probe;
        EXPECT_TRUE(probe.StartListening("127.0.0.1", 0, true));
        return static_cast<uint16_t>(probe.GetPort());
    }

    const int kPeer54999Identifier = static_cast<int>(0x85A1516Eu);
}

TEST(SocketIdentifier, IsTheCrcOfTheAddressAndPortBytesAsStored)
{
    // Builds the structure only; no socket is opened, so the fixed port number cannot clash with
    // anything.
    const sockaddr_in peer = Loopback(54999);
    EXPECT_EQ(kPeer54999Identifier, ComputeIdentifier(reinterpret_cast<const sockaddr*>(&peer)));
    EXPECT_EQ(0, ComputeIdentifier(nullptr));
}

TEST(SocketConnect, AFailureIsLoggedTwiceWithThePeersIdentifierUnlessSilent)
{
    const uint16_t port = UnusedLoopbackPort();
    const sockaddr_in peer = Loopback(port);
    const int identifier = ComputeIdentifier(reinterpret_cast<const sockaddr*>(&peer));
    // The two flags combine as report and not silent, so only the first row logs: one line with
    // the reason and one plain line. The other rows must fail just the same, but without a line.
    const struct
    {
        bool silent;
        bool report;
        size_t lines;
    } cases[] = {{false, true, 2}, {true, true, 0}, {false, false, 0}};
    for (const auto& c : cases)
    {
        // A new recorder for each row empties the record, so the line counts do not add up across
        // rows.
        ConsoleRecorder recorder;
        LogCapture quiet;
        EXPECT_EQ(-1, Socket::Connect("127.0.0.1", port, 1000, c.silent, c.report));
        std::lock_guard<std::mutex> lock(Record().lock);
        ASSERT_EQ(c.lines, Record().errors.size()) << c.silent << c.report;
        if (c.lines == 2)
        {
            // Comparing find() with 0 requires the line to start with this text while allowing
            // more after it. 111 is ECONNREFUSED on Linux.
            EXPECT_EQ(0u, Record().errors[0].first.find("Socket: connect failed, error: Connection refused(111)")) << Record().errors[0].first;
            EXPECT_EQ("connect failed", Record().errors[1].first);
            EXPECT_EQ(identifier, Record().errors[0].second);
            EXPECT_EQ(identifier, Record().errors[1].second);
        }
        // Only a success removes errors from the console, so a failed attempt must leave the
        // removals empty.
        EXPECT_TRUE(Record().removed.empty());
    }
}

TEST(SocketConnect, ASuccessRemovesThePeersErrorsAndLeavesTheDescriptorNonBlocking)
{
    ServerSocket server;
    ASSERT_TRUE(server.StartListening("127.0.0.1", 0, true));
    const sockaddr_in peer = Loopback(static_cast<uint16_t>(server.GetPort()));
    // Created after the server has started, so only what Connect logs or removes is recorded.
    ConsoleRecorder recorder;
    const int descriptor = Socket::Connect("127.0.0.1", static_cast<unsigned short>(server.GetPort()), 2000);
    ASSERT_GE(descriptor, 0);
    {
        // The inner scope releases the lock before the calls below, which might log and would then
        // wait for it in RecordLine.
        std::lock_guard<std::mutex> lock(Record().lock);
        EXPECT_TRUE(Record().errors.empty());
        ASSERT_EQ(1u, Record().removed.size());
        EXPECT_EQ(ComputeIdentifier(reinterpret_cast<const sockaddr*>(&peer)), Record().removed[0]);
    }
    char byte;
    // The server has sent nothing. A blocking descriptor would hang here, while a non-blocking one
    // returns at once with EAGAIN.
    EXPECT_EQ(-1, recv(descriptor, &byte, 1, 0));
    EXPECT_EQ(EAGAIN, errno);
    // The kernel completes the handshake for a listening socket by itself, so Connect could
    // succeed before this call; accepting now just collects the waiting connection.
    const int accepted = server.Accept();
    EXPECT_GE(accepted, 0);
    close(accepted);
    close(descriptor);
}

TEST(SocketServer, ASecondStartListeningIsRefusedAndTheBoundPortIsReported)
{
    ServerSocket server;
    ASSERT_TRUE(server.StartListening("127.0.0.1", 0, false));
    EXPECT_GT(server.GetPort(), 0);
    LogCapture capture;
    // The first call has succeeded and the server is still listening, so this one must be refused
    // with a message, not replace the bound socket.
    EXPECT_FALSE(server.StartListening("127.0.0.1", 0, false));
    EXPECT_NE(std::string::npos, capture.Text().find("already listening")) << capture.Text();
    // Nothing pending on a non-blocking socket is not an error.
    EXPECT_EQ(-1, server.Accept());
    EXPECT_EQ(std::string::npos, capture.Text().find("accept failed")) << capture.Text();
}

TEST(SocketAddress, PortsAndBroadcastAddressesOfThisPlatform)
{
    const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(descriptor, 0);
    // Closed on purpose: getsockname() then fails on the old number, which is how GetSocketPort
    // comes to return 65535. Nothing may open a descriptor in between, or the number could be
    // valid again.
    close(descriptor);
    EXPECT_EQ(65535, GetSocketPort(descriptor));
    in_addr out[4];
    EXPECT_EQ(-1, GetHostBroadcastAddresses(out, 4));
    EXPECT_STREQ(strerror(ECONNREFUSED), GetSocketErrorMsg(ECONNREFUSED));
}

TEST(SocketUdp, OpenRefusesTheAllOnesAddressAndBindsLoopback)
{
    {
        UdpSocket socket(true);
        LogCapture capture;
        EXPECT_FALSE(socket.Open("255.255.255.255", 0));
        EXPECT_FALSE(socket.IsOpen());
        EXPECT_NE(std::string::npos, capture.Text().find("Wrong ip address {255.255.255.255}")) << capture.Text();
    }
    UdpSocket socket(true);
    ASSERT_TRUE(socket.Open("127.0.0.1", 0));
    EXPECT_TRUE(socket.IsOpen());
    // The socket was opened on port 0, so the port to send to has to be read back from it.
    const int port = GetSocketPort(socket.GetSocketDescriptor());
    UdpSocket sender;
    const sockaddr_in to = Loopback(static_cast<uint16_t>(port));
    ASSERT_EQ(5, sender.Send("hello", 5, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    // Waits for the datagram with a limit, so a lost one fails the test after five seconds instead
    // of hanging it.
    ASSERT_TRUE(socket.WaitForAvailableRecvData(5000));
    char buffer[16];
    sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    ASSERT_EQ(5, socket.Recv(buffer, sizeof(buffer), reinterpret_cast<sockaddr*>(&from), &fromLength));
    // Recv turns the buffer length into the length of the sender's address, which is a plain IPv4
    // one here.
    EXPECT_EQ(sizeof(sockaddr_in), fromLength);
    // The source port in the datagram must be that of the sender's own socket, which shows that
    // from was really filled in.
    EXPECT_EQ(GetSocketPort(sender.GetSocketDescriptor()), ntohs(from.sin_port));
}

TEST(SocketUdp, ANullHostGivesADualStackSocketThatHearsIPv4AsMappedAddresses)
{
    // Starts as a value that is no address family, so the check below proves that CreateUdpSocket
    // wrote it.
    int family = -1;
    const int descriptor = CreateUdpSocket(nullptr, 0, family);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(AF_INET6, family);
    const int port = GetSocketPort(descriptor);
    EXPECT_GT(port, 0);
    // 65535 is what GetSocketPort returns on failure, so it must not pass for a port here.
    EXPECT_LT(port, 65535);

    sockaddr_storage mapped;
    ASSERT_EQ(static_cast<int>(sizeof(sockaddr_in6)),
              PrepareUDPAddress("127.0.0.1", static_cast<unsigned short>(port), reinterpret_cast<sockaddr*>(&mapped), sizeof(mapped), AF_INET6));
    // The prefix comes back in lower case although PrepareUDPAddress writes "::FFFF:", because the
    // text is produced again from the binary address.
    EXPECT_EQ("::ffff:127.0.0.1:" + std::to_string(port), ConvertAddressToString(reinterpret_cast<sockaddr*>(&mapped), sizeof(sockaddr_in6)));

    UdpSocket sender;
    // Sent to the plain IPv4 address, not to the mapped one above, so its arrival shows that the
    // IPv6 socket accepts IPv4 traffic as well.
    const sockaddr_in to = Loopback(static_cast<uint16_t>(port));
    ASSERT_EQ(3, sender.Send("abc", 3, reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    UdpSocket receiver(descriptor);
    ASSERT_TRUE(receiver.WaitForAvailableRecvData(5000));
    char buffer[8];
    sockaddr_storage from;
    socklen_t fromLength = sizeof(from);
    ASSERT_EQ(3, receiver.Recv(buffer, sizeof(buffer), reinterpret_cast<sockaddr*>(&from), &fromLength));
    char host[64];
    int fromPort = 0;
    // Checks the returned port against the sender's; the host text is compared separately below
    // and must show the mapped form.
    EXPECT_EQ(GetSocketPort(sender.GetSocketDescriptor()), ExtractAddress(reinterpret_cast<sockaddr*>(&from), fromLength, host, sizeof(host), &fromPort));
    EXPECT_STREQ("::ffff:127.0.0.1", host);
}

TEST(SocketUdp, PrepareAddressRefusesWhatItCannotFill)
{
    sockaddr_storage out;
    LogCapture capture;
    // Each row gives the size offered for the result and the length expected back, with -1 for a
    // refusal. The last row offers 16 bytes for an IPv6 address that needs 28.
    const struct
    {
        const char* host;
        int family;
        unsigned size;
        int length;
    } cases[] = {
        {"127.0.0.1", AF_INET, sizeof(out), static_cast<int>(sizeof(sockaddr_in))},
        {"::1", AF_INET6, sizeof(out), static_cast<int>(sizeof(sockaddr_in6))},
        {nullptr, AF_INET, sizeof(out), -1},
        {"127.0.0.1", AF_UNIX, sizeof(out), -1},
        {"example.invalid", AF_INET, sizeof(out), -1},  // numeric only: never looked up
        {"::1", AF_INET6, sizeof(sockaddr_in), -1},     // does not fit the caller's buffer
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.length, PrepareUDPAddress(c.host, 9, reinterpret_cast<sockaddr*>(&out), c.size, c.family)) << (c.host ? c.host : "null");
    // Only the AF_UNIX row produces this message: the null host returns before anything is logged,
    // and the other refusals come after the family check. The 9 is the port passed in the loop.
    EXPECT_NE(std::string::npos, capture.Text().find("invalid address {127.0.0.1} or port {9}")) << capture.Text();
}

TEST(SocketMulticast, AnAnnouncementReachesALoopbackTarget)
{
    UdpSocket receiver(true);
    ASSERT_TRUE(receiver.Open("127.0.0.1", 0));
    MulticastSocket announcer;
    ASSERT_TRUE(announcer.Initialize("127.0.0.1", static_cast<unsigned short>(GetSocketPort(receiver.GetSocketDescriptor())), false));
    EXPECT_TRUE(announcer.SetTTL(31));
    EXPECT_TRUE(announcer.SetLoop(true));
    // Four bytes for three letters: the terminator travels along, so the received buffer can be
    // compared as a string.
    ASSERT_EQ(4, announcer.Send("ann", 4));
    ASSERT_TRUE(receiver.WaitForAvailableRecvData(5000));
    char buffer[8];
    EXPECT_EQ(4, receiver.Recv(buffer, sizeof(buffer), nullptr, nullptr));
    EXPECT_STREQ("ann", buffer);
}

TEST(SocketFixedPortFreshProcessTest, ConnectErrorsForPort54999CarryTheirIdentifierUntilASuccessRemovesThem)
{
    // In its own network namespace port 54999 cannot be in use by another program, so the first
    // attempt is sure to find nothing listening.
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    // Lives across both attempts, so the errors of the failure and the removal by the success land
    // in the same record.
    ConsoleRecorder recorder;
    {
        LogCapture quiet;
        EXPECT_EQ(-1, Socket::Connect("127.0.0.1", 54999, 1000));
    }
    ServerSocket tool;
    ASSERT_TRUE(tool.StartListening("127.0.0.1", 54999, false));
    const int descriptor = Socket::Connect("127.0.0.1", 54999, 2000);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    // Taken after the last socket call and released before the recorder goes away, as locals are
    // destroyed in reverse order.
    std::lock_guard<std::mutex> lock(Record().lock);
    ASSERT_EQ(2u, Record().errors.size());
    for (const auto& error : Record().errors)
        EXPECT_EQ(kPeer54999Identifier, error.second) << error.first;
    // Exactly one removal, from the successful attempt; its identifier matches that of both error
    // lines, which is what lets the console find them.
    EXPECT_EQ(std::vector<int>{kPeer54999Identifier}, Record().removed);
}

TEST(SocketLoopbackOnlyFreshProcessTest, AMachineWithOnlyLoopbackHasNoAddressesAndNoPublicOne)
{
    // The namespace gives the test a machine with no interface other than loopback, whatever the
    // host's own network looks like.
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    char addresses[kMaxIPs][kIPTextLength];
    EXPECT_EQ(0, GetIPs(addresses));
    LogCapture capture;
    // With no route out, the address look-up has to fail; the test expects the all-zero address as
    // the result and a logged reason instead of a crash or an empty string.
    EXPECT_EQ("0.0.0.0", GetLocalIP());
    EXPECT_NE(std::string::npos, capture.Text().find("GetLocalIP: Error during connect")) << capture.Text();
    EXPECT_FALSE(CheckForPublicAddress());
    EXPECT_EQ(2, GetInternetReachability());
}

namespace
{
    // Writes an executable script standing in for the ping program.
    std::string FakePingProgram(const char* name, const char* body)
    {
        // The process id in the name keeps test processes that run at the same time from
        // overwriting each other's script.
        const std::string path = testing::TempDir() + name + std::to_string(getpid());
        FILE* file = fopen(path.c_str(), "w");
        fprintf(file, "#!/bin/sh\n%s\n", body);
        // Closed before the script is run: this flushes the text, and Linux refuses to execute a
        // file that is still open for writing.
        fclose(file);
        // fopen() creates the file without execute permission, so it could not be started
        // otherwise.
        chmod(path.c_str(), 0755);
        return path;
    }

    struct PingRun
    {
        int time;
        bool done;
    };

    // Runs PingImpl directly on the calling thread, so the outcome is final when it returns and
    // the test needs no waiting of its own.
    PingRun RunOnePing(const char* address)
    {
        Ping* ping = new Ping(address);
        ping->Retain();  // the thread's reference, released by PingImpl
        PingImpl(ping);
        // Copied out while this function still holds its reference; after Release the object may
        // be gone.
        const PingRun run = {ping->GetTime(), ping->GetIsDone()};
        ping->Release();
        return run;
    }

    bool HasUnreapedChild()
    {
        int status = 0;
        // waitpid() gives 0 for a child still running and its id for one that ended without being
        // collected; both count as unreaped. Only -1 with ECHILD means that no child is left.
        return waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
    }
}

TEST(SocketPingFreshProcessTest, TheProgramsOutcomeBecomesTheTimeAndAHungProgramIsKilledAndReaped)
{
    KORVI_ENTER_PRIVATE_NETWORK_NAMESPACE_OR_SKIP();
    PingProgramSettings& settings = GetPingProgramSettings();
    // The settings are shared by reference, so a copy is kept to undo the changes made below.
    const PingProgramSettings saved = settings;
    settings.pollIntervalMs = 20;
    // The first script's 7.25 ms must come out as the whole number 7; the others must give -1. The
    // hung script uses exec so that sleep replaces the shell: killing the child then ends the
    // sleep itself and leaves no orphan behind.
    const struct
    {
        const char* name;
        const char* body;
        int time;
        const char* logged;
    } cases[] = {
        {"ping-ok", "echo 'rtt min/avg/max/mdev = 7.25/7.25/7.25/0.000 ms'", 7, nullptr},
        {"ping-fail", "echo 'unreachable here'; exit 1", -1, "unreachable here"},
        {"ping-garbled", "echo 'no summary'", -1, "Error parsing ping output!\nno summary"},
        {"ping-hung", "exec sleep 60", -1, nullptr},
    };
    for (const auto& c : cases)
    {
        settings.path = FakePingProgram(c.name, c.body);
        LogCapture capture;
        const PingRun run = RunOnePing("127.0.0.1");
        // A failed or killed program must still mark the ping as done, or whoever polls it would
        // wait forever.
        EXPECT_TRUE(run.done) << c.name;
        EXPECT_EQ(c.time, run.time) << c.name;
        if (c.logged != nullptr)
        {
            EXPECT_NE(std::string::npos, capture.Text().find(c.logged)) << c.name << ": " << capture.Text();
        }
        // Checked after each row, so a child left behind is reported under the script that caused
        // it.
        EXPECT_FALSE(HasUnreapedChild()) << c.name;
        unlink(settings.path.c_str());
    }
    settings = saved;
    // An address that would read as an option never reaches the program.
    settings.path = "/nonexistent/ping";
    LogCapture capture;
    EXPECT_EQ(-1, RunOnePing("-f").time);
    // With a path that does not exist, any attempt to start the program would log this text; its
    // absence shows that "-f" was turned down earlier.
    EXPECT_EQ(std::string::npos, capture.Text().find("Error spawning")) << capture.Text();
    settings = saved;

    // The scripted cases have already run by now, so a machine without the real program skips only
    // the last part.
    if (access(saved.path.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no ping program at " << saved.path;
    const PingRun real = RunOnePing("127.0.0.1");
    EXPECT_TRUE(real.done);
    // 0 is a valid result, since a loopback reply usually takes less than a millisecond; a failure
    // would be -1.
    EXPECT_GE(real.time, 0);
    EXPECT_LT(real.time, 1000);
}
