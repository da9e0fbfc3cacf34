#pragma once
// The player's end of the link to a development tool. It either listens for
// a tool on a TCP port and announces itself on the local network, or
// connects to the tools written in "PlayerConnectionConfigFile" in the data
// folder. Once connected it forwards the log, sends files, and carries the
// profiler's traffic. One instance per process, created at start-up.
//
// Only development builds have the link: the start-up creates it when the
// build settings say so (PlayerConnectionSettings::enabled), never in a
// release player. Where it listens and where it announces are settings
// (loopback in tests); the wire format, ports and texts are the tools'.
//
// Threads: everything runs on the main thread, except log forwarding, which
// any logging thread may reach; the connection table is locked for that.
#include <cstdarg>
#include <cstdint>
#include <string>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/ServerSocket.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/dynamic_array.h"

extern const char* const kPlayerConnectionConfigFile;

// Settings of the link. A data folder may hold "PlayerConnectionNetwork" with
// lines "listen <ip>", "announce <ip>" and "group <ip>" (the start-up reads
// it through ReadPlayerConnectionNetworkFile).
struct PlayerConnectionSettings
{
    bool enabled = false;
    std::string listenAddress = "0.0.0.0";
    // Empty: the multicast group, or the broadcast address for link-local hosts.
    std::string announcementTarget;
    std::string multicastGroup = "225.0.0.222";
    std::string broadcastAddress = "169.254.255.255";
};
PlayerConnectionSettings& GetPlayerConnectionSettings();
bool ReadPlayerConnectionNetworkFile(const std::string& dataPath, PlayerConnectionSettings& settings);

// What the configuration file says.
struct PlayerConnectionConfig
{
    enum { kMaxConnectAddresses = 10, kAddressTextSize = 16 };
    int mode = 0;  // PlayerConnection::kModeListen
    uint32_t editorId = 0xFFFFFFFFu;
    int debug = 0;
    bool waitForConnection = false;
    int connectCount = 0;
    char connectAddresses[kMaxConnectAddresses][kAddressTextSize] = {};
};
// False (and the defaults) for anything but "listen %u %d %d" or "connect"
// with one to ten words of at most 15 characters.
bool ParsePlayerConnectionConfig(const char* text, PlayerConnectionConfig& config);

class PlayerConnection : public GeneralConnection
{
public:
    enum Mode { kModeListen = 0, kModeConnect = 1 };
    enum : uint16_t { kAnnouncePort = 54997, kDirectConnectPort = 54999, kListenPortBase = 55000 };
    enum : uint32_t
    {
        kListenPortRange = 511,
        kAnnounceTimeToLive = 31,
        kAnnounceIntervalMs = 1000,
        kWaitingAnnounceIntervalMs = 10,
        kStartupWaitMs = 5000,
        kConnectTimeoutMs = 4000,
        kStartupPollSleepMs = 50,
    };
    typedef void (*QuitRequest)();

    PlayerConnection(const std::string& dataPath, unsigned short announcePort, bool debug);
    ~PlayerConnection() override;

    // Creates the instance (only prints when one exists, or nothing when the
    // build has no link).
    static void Initialize(const std::string& dataPath, bool debug);
    static PlayerConnection* Get();
    static void Cleanup();
    // Called when no configured tool could be reached at start-up.
    static void SetQuitRequest(QuitRequest request);

    bool IsServer() const override { return true; }
    void Poll();
    bool ReadConfigFile(const std::string& dataPath);
    void CreateListenSocket();
    bool InitializeListenSocket(ServerSocket& socket, const std::string& ip, int port);
    void InitializeMulticastAddress(unsigned short port);
    std::string ConstructWhoamiString();
    void PollListenMode();
    void PollConnectMode();
    void CreateAndReportConnection(int descriptor);

    Mode GetMode() const { return static_cast<Mode>(m_Config.mode); }
    const PlayerConnectionConfig& GetConfig() const { return m_Config; }
    unsigned short GetListenPort() const { return m_ListenPort; }
    const std::string& GetWhoamiString() const { return m_WhoamiString; }
    bool AllowDebugging() const { return m_Config.debug != 0; }
    bool IsEnabled() const { return m_IsEnabled; }

    // The listen port's draw and the seed it comes from; tests fix the seed.
    typedef uint32_t (*SeedSource)();
    static void SetListenPortSeedSource(SeedSource source);
    static unsigned short ListenPortForSeed(uint32_t seed);

    // The script debugger's permission, asked before the connection exists:
    // the host's wish and a configuration that explicitly allows it ("listen
    // <id> 1 <wait>" in the data folder, or the setter for tests). A release
    // build never allows it.
    static void InitializeScriptDebugging(const std::string& dataPath, bool enableDebugging);
    static bool ScriptDebuggingAllowed();
    static void SetScriptDebuggingAllowedByConfiguration(bool allowed);

private:
    // One step of the current direct connection attempt (waiting at most
    // waitMs); true while it is still in progress.
    bool StepDirectConnect(long waitMs);
    void FailDirectConnect();

    bool m_IsEnabled;
    PlayerConnectionConfig m_Config;
    unsigned short m_ListenPort;
    std::string m_HostName;
    std::string m_WhoamiString;
    ServerSocket m_ListenSocket;
    std::string m_ConnectAddress;
    uint64_t m_LastAnnounceTime;
    int m_PendingConnect;
    uint64_t m_PendingConnectSince;

    static PlayerConnection* ms_Instance;
};

void InstallPlayerConnectionLogging(bool install);
bool PlainLogToPlayerConnection(LogType logType, const char* format, va_list args);
bool CleanLogToPlayerConnection(LogType logType, const char* format, va_list args);
void LogToPlayerConnectionMessage(LogType logType, GeneralConnection::MessageID id, const char* format, va_list args);
// Sends a file (id 200: u32 path length, path, u32 extra + data length, extra,
// data) to every connected tool; in connect mode waits (at most 5 s) until it left.
void TransferFileOverPlayerConnection(const std::string& path, const void* data, unsigned dataSize, const void* extra, unsigned extraSize);
// The payload of that message.
void BuildFileTransferPayload(const std::string& path, const void* data, unsigned dataSize, const void* extra, unsigned extraSize,
                              dynamic_array<uint8_t>& payload);
