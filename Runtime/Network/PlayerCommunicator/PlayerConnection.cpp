/*
 * Runs the player's side of the tool link in one of two modes, chosen from the configuration text
 * when the single instance is built. In listen mode the constructor opens a TCP port and builds an
 * announcement text, which Poll sends repeatedly while it also accepts tools. In connect mode the
 * constructor dials the configured addresses in turn, and Poll later redials the last one used.
 * Both modes end in CreateAndReportConnection, after which log lines and files leave through
 * SendMessage. The settings must be filled in before Initialize, because the sockets are set up
 * from them in the constructor.
 */
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include "Runtime/File/File.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/PathNameUtility.h"

const char* const kPlayerConnectionConfigFile = "PlayerConnectionConfigFile";

// Assigned only after the constructor has returned, so whatever runs during the first start-up,
// the quit request included, still gets null from Get().
PlayerConnection* PlayerConnection::ms_Instance = nullptr;

namespace
{
    const char kNetworkSettingsFile[] = "PlayerConnectionNetwork";
    const char kListenFormat[] = "listen <guid> <debugging> <waitonstartup>";
    const char kConnectFormat[] = "connect <ip>";
    const uint64_t kPlayerNanosecondsPerMs = 1000000u;
    const int kFileTransferSleepMs = 5;

    std::atomic<unsigned> s_ConnectionCounter(0);
    std::atomic<PlayerConnection::QuitRequest> s_QuitRequest(nullptr);
    std::atomic<PlayerConnection::SeedSource> s_ListenPortSeed(&GeneralConnection::TimeSeed);
    std::atomic<bool> s_ScriptDebuggingAllowedByConfiguration(false);
    std::atomic<bool> s_ScriptDebuggingRequested(false);
    // Set while this thread formats or sends a forwarded line, so what that
    // logs is never forwarded in turn.
    thread_local bool t_ForwardingLog = false;

    const ProfilerInformation& PollMarker()
    {
        static ProfilerInformation s_Marker("ProfilerConnection Poll", kGroupNetwork);
        return s_Marker;
    }

    // Leaves text untouched and returns false both when the file is missing and when it cannot be
    // read, so callers treat the two alike.
    bool ReadText(const std::string& path, std::string& text)
    {
        core::string contents;
        if (!IsFileCreated(core::string(path.c_str())) || !ReadStringFromFile(&contents, core::string(path.c_str())))
            return false;
        text.assign(contents.c_str(), contents.size());
        return true;
    }

    std::string DataFile(const std::string& dataPath, const char* name)
    {
        // The joined path is a temporary; the conversion to std::string copies its characters
        // before it is destroyed.
        return AppendPathName(core::string(dataPath.c_str()), core::string(name)).c_str();
    }

    // Strictly more: with ms = 1000, a difference of exactly 1,000,000,000 ns is still false. The
    // subtraction is unsigned, so since must not lie ahead of the clock.
    bool ElapsedMoreThan(uint64_t since, uint64_t ms)
    {
        return GeneralConnection::Now() - since > ms * kPlayerNanosecondsPerMs;
    }

}

PlayerConnectionSettings& GetPlayerConnectionSettings()
{
    static PlayerConnectionSettings s_Settings;
    return s_Settings;
}

// Overwrites just the settings that a line names with a valid address; the others keep what the
// caller put in. True means that the file was read, even if no line in it was usable.
bool ReadPlayerConnectionNetworkFile(const std::string& dataPath, PlayerConnectionSettings& settings)
{
    std::string text;
    if (!ReadText(DataFile(dataPath, kNetworkSettingsFile), text))
        return false;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        char key[16] = "";
        char value[16] = "";
        // Only numeric IPv4 addresses: a setting never names a host to look up.
        in_addr parsed;
        // Both words must be present. Fifteen characters plus the terminator is just enough for
        // the longest dotted address, 255.255.255.255. A line that fails is skipped, and the loop
        // goes on with the next one.
        if (sscanf(text.substr(at, end - at).c_str(), "%15s %15s", key, value) == 2 && inet_pton(AF_INET, value, &parsed) == 1)
        {
            if (strcmp(key, "listen") == 0)
                settings.listenAddress = value;
            else if (strcmp(key, "announce") == 0)
                settings.announcementTarget = value;
            else if (strcmp(key, "group") == 0)
                settings.multicastGroup = value;
        }
        at = end + 1;
    }
    return true;
}

bool ParsePlayerConnectionConfig(const char* text, PlayerConnectionConfig& config)
{
    config = PlayerConnectionConfig();
    unsigned editorId = 0;
    int debug = 0, wait = 0;
    // The values go through locals because sscanf can fill some of them before it stops: "listen
    // 123 1" stores two and returns 2, and the config must then keep its default editor id.
    if (sscanf(text, "listen %u %d %d", &editorId, &debug, &wait) == 3)
    {
        config.mode = PlayerConnection::kModeListen;
        config.editorId = editorId;
        config.debug = debug;
        config.waitForConnection = wait != 0;
        return true;
    }
    // Each word is read into its 16-byte field with a width; a word longer
    // than the field is a malformed file, not a cut address.
    char words[PlayerConnectionConfig::kMaxConnectAddresses][17] = {};
    // The width is 16 although 15 characters are the limit: a 16-character word is then read whole
    // and recognised as too long, where a width of 15 would split it into two words that both
    // pass. Words after the tenth are not read.
    const int count = sscanf(text, "connect %16s %16s %16s %16s %16s %16s %16s %16s %16s %16s", words[0], words[1], words[2],
                             words[3], words[4], words[5], words[6], words[7], words[8], words[9]);
    bool fits = count >= 1;
    for (int i = 0; i < count && fits; i++)
        fits = strlen(words[i]) < PlayerConnectionConfig::kAddressTextSize;
    if (fits)
    {
        config.mode = PlayerConnection::kModeConnect;
        config.connectCount = count;
        for (int i = 0; i < count; i++)
            memcpy(config.connectAddresses[i], words[i], strlen(words[i]) + 1);
        return true;
    }
    config = PlayerConnectionConfig();
    ErrorStringMsg("PlayerConnection config should be in the format: \"%s\" or \"%s\"", kListenFormat, kConnectFormat);
    return false;
}

unsigned short PlayerConnection::ListenPortForSeed(uint32_t seed)
{
    // The range is used as a bit mask, so it must stay one less than a power of two. It keeps the
    // low nine bits of the draw, giving ports 55000 to 55511; seed 0 gives 278 and so 55278.
    Rand random(seed);
    return static_cast<unsigned short>(kListenPortBase + (random.Get() & kListenPortRange));
}

// Null restores the time seed, so CreateListenSocket can call the stored pointer without a check.
void PlayerConnection::SetListenPortSeedSource(SeedSource source) { s_ListenPortSeed.store(source != nullptr ? source : &GeneralConnection::TimeSeed); }
void PlayerConnection::SetQuitRequest(QuitRequest request) { s_QuitRequest.store(request); }

PlayerConnection::PlayerConnection(const std::string& dataPath, unsigned short announcePort, bool debug)
    : m_IsEnabled(false), m_ListenPort(0), m_LastAnnounceTime(0), m_PendingConnect(-1), m_PendingConnectSince(0)
{
    // With a valid file the debug flag comes from the file alone and the argument is ignored. With
    // a missing or malformed one the config holds its defaults, which means listen mode without
    // waiting.
    if (!ReadConfigFile(dataPath))
        m_Config.debug = debug ? 1 : 0;
    // Must be set before the waiting loop below, because PollListenMode returns at once while it
    // is false.
    m_IsEnabled = true;

    if (m_Config.mode == kModeConnect)
    {
        // m_ConnectAddress keeps the last address tried, and that is the one PollConnectMode goes
        // on dialling, whether it was reached or was simply the last in the list.
        for (int i = 0; i < m_Config.connectCount && !HasConnections(); i++)
        {
            m_ConnectAddress = m_Config.connectAddresses[i];
            printf_console("Connecting directly to [%s]...\n", m_ConnectAddress.c_str());
            // Start-up may wait: each address gets its full connect timeout.
            while (!HasConnections() && StepDirectConnect(kStartupPollSleepMs))
            {
            }
        }
        if (!HasConnections())
        {
            ErrorString("Connecting to host failed, aborting playback");
            if (QuitRequest request = s_QuitRequest.load())
                request();
        }
        return;
    }

    // The order matters: the announcement text needs the port and the host name, and the multicast
    // set-up prints that text.
    CreateListenSocket();
    m_HostName = GetHostName();
    // The announcement separates its fields with spaces, so the host name must not bring in more
    // of them.
    std::replace(m_HostName.begin(), m_HostName.end(), ' ', '_');
    m_WhoamiString = ConstructWhoamiString();
    InitializeMulticastAddress(announcePort);
    if (m_Config.waitForConnection)
    {
        printf_console("Waiting for connection from host on [%s:%i]...\n", m_LocalIP.c_str(), static_cast<int>(m_ListenPort));
        const uint64_t start = Now();
        // Poll announces as well as accepts, so tools can learn the port while this loop waits.
        while (!HasConnections() && !ElapsedMoreThan(start, kStartupWaitMs))
        {
            Poll();
            if (!HasConnections())
                std::this_thread::sleep_for(std::chrono::milliseconds(kStartupPollSleepMs));
        }
        if (!HasConnections())
            printf_console("Timed out. Continuing without host connection.\n");
    }
}

PlayerConnection::~PlayerConnection()
{
    // The descriptor is owned here only while the attempt is pending. StepDirectConnect resets the
    // member to -1 before handing the descriptor on, so a registered connection is not closed
    // here.
    if (m_PendingConnect >= 0)
        Socket::Close(m_PendingConnect);
}

void PlayerConnection::Initialize(const std::string& dataPath, bool debug)
{
    if (ms_Instance != nullptr)
    {
        if (!ms_Instance->m_IsEnabled)
            printf_console("PlayerConnection already initialized, but disabled\n");
        else if (ms_Instance->m_Config.mode == kModeListen)
            printf_console("PlayerConnection already initialized - listening to [%s:%i]\n", ms_Instance->m_LocalIP.c_str(),
                           static_cast<int>(ms_Instance->m_ListenPort));
        else if (ms_Instance->m_Config.mode == kModeConnect)
            printf_console("PlayerConnection already initialized - connecting to [%s:%i]\n", ms_Instance->m_ConnectAddress.c_str(),
                           static_cast<int>(kDirectConnectPort));
        else
            printf_console("PlayerConnection already initialized - unknown mode\n");
        return;
    }
    // A release player has no tools link at all.
    if (!GetPlayerConnectionSettings().enabled)
        return;
    printf_console("PlayerConnection initialized from %s (debug = %i)\n", dataPath.c_str(), debug ? 1 : 0);
    // The base class is set up first, since the constructor may already register a connection with
    // it.
    GeneralConnection::Initialize();
    ms_Instance = new PlayerConnection(dataPath, kAnnouncePort, debug);
}

PlayerConnection* PlayerConnection::Get() { return ms_Instance; }

void PlayerConnection::Cleanup()
{
    delete ms_Instance;
    ms_Instance = nullptr;
    GeneralConnection::Cleanup();
}

bool PlayerConnection::ReadConfigFile(const std::string& dataPath)
{
    m_Config = PlayerConnectionConfig();
    std::string text;
    if (!ReadText(DataFile(dataPath, kPlayerConnectionConfigFile), text))
        return false;
    return ParsePlayerConnectionConfig(text.c_str(), m_Config);
}

void PlayerConnection::CreateListenSocket()
{
    m_ListenPort = ListenPortForSeed(s_ListenPortSeed.load()());
    const std::string& address = GetPlayerConnectionSettings().listenAddress;
    printf_console("PlayerConnection initialized network socket : %s %i\n", address.c_str(), static_cast<int>(m_ListenPort));
    InitializeListenSocket(m_ListenSocket, address, m_ListenPort);
}

bool PlayerConnection::InitializeListenSocket(ServerSocket& socket, const std::string& ip, int port)
{
    // A failure is reported by the socket layer; the announcement still names the port.
    return socket.StartListening(ip.c_str(), static_cast<unsigned short>(port), false);
}

void PlayerConnection::InitializeMulticastAddress(unsigned short port)
{
    const PlayerConnectionSettings& settings = GetPlayerConnectionSettings();
    const bool linkLocal = m_LocalIP.compare(0, 7, "169.254") == 0;
    std::string target = settings.announcementTarget;
    if (target.empty())
        target = linkLocal ? settings.broadcastAddress : settings.multicastGroup;
    if (!m_MulticastSocket.Initialize(target.c_str(), port, false))
        ErrorString("Unable to setup multicast socket for player connection.");
    if (linkLocal)
    {
        if (!m_MulticastSocket.SetBroadcast(true))
            ErrorString("Unable to set broadcast mode for player connection socket.");
        printf_console("Broadcasting \"%s\" to [%s:%i]...\n", m_WhoamiString.c_str(), target.c_str(), static_cast<int>(port));
    }
    else
    {
        printf_console("Multi-casting \"%s\" to [%s:%i]...\n", m_WhoamiString.c_str(), target.c_str(), static_cast<int>(port));
        m_MulticastSocket.SetTTL(kAnnounceTimeToLive);
        m_MulticastSocket.SetLoop(true);
    }
}

std::string PlayerConnection::ConstructWhoamiString()
{
    // A fixed 2, plus 1 when the player waits at start-up or unit tests run: "listen 123 1 1"
    // gives 3, and "listen 5 0 0" gives 2 outside unit tests.
    const unsigned flags = ((m_Config.waitForConnection || ms_RunningUnitTests) ? 1u : 0u) | 2u;
    char identifier[512];
    snprintf(identifier, sizeof(identifier), "%s(%s)", systeminfo::GetRuntimePlatformString(), m_HostName.c_str());
    char text[1024];
    snprintf(text, sizeof(text), "[IP] %s [Port] %u [Flags] %u [Guid] %u [EditorId] %u [Version] %d [Id] %s [Debug] %d",
             m_LocalIP.c_str(), static_cast<unsigned>(m_ListenPort), flags, m_LocalGuid, m_Config.editorId, ms_Version, identifier,
             m_Config.debug);
    return text;
}

void PlayerConnection::Poll()
{
    PROFILER_AUTO(PollMarker(), nullptr);
    GeneralConnection::Poll();
    if (m_Config.mode == kModeListen)
        PollListenMode();
    else if (m_Config.mode == kModeConnect)
        PollConnectMode();
}

// Accepts at most one tool per call and repeats the announcement. Without a connection each call
// tries to accept; with one, the early return holds back both accepting and announcing until the
// interval has passed.
void PlayerConnection::PollListenMode()
{
    if (!m_IsEnabled)
        return;
    if (HasConnections() && !ElapsedMoreThan(m_LastAnnounceTime, kAnnounceIntervalMs))
        return;
    if (m_ListenSocket.IsListening())
    {
        sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        const int descriptor = m_ListenSocket.Accept(reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (descriptor >= 0)
        {
            printf_console("PlayerConnection accepted from [%s] handle:0x%x\n", InAddrToIP(from).c_str(), static_cast<unsigned>(descriptor));
            CreateAndReportConnection(descriptor);
        }
    }
    // Worked out after the accept, so a tool taken in this call already switches a waiting player
    // from the 10 ms interval to the 1000 ms one.
    const uint64_t interval = HasConnections() ? kAnnounceIntervalMs
                              : (m_Config.waitForConnection || ms_RunningUnitTests) ? kWaitingAnnounceIntervalMs
                                                                                      : kAnnounceIntervalMs;
    if (ElapsedMoreThan(m_LastAnnounceTime, interval))
    {
        m_LastAnnounceTime = Now();
        // The extra byte sends the terminating NUL along with the text.
        m_MulticastSocket.Send(m_WhoamiString.c_str(), static_cast<unsigned>(m_WhoamiString.size() + 1));
    }
}

void PlayerConnection::PollConnectMode()
{
    // Never waits: the attempt is polled once per frame and given up after
    // the connect timeout, then started again.
    if (m_IsEnabled && !HasConnections())
        StepDirectConnect(0);
}

// Starts an attempt when none is pending, otherwise continues it. False means that the attempt is
// over, for better or worse; callers tell the two apart with HasConnections.
bool PlayerConnection::StepDirectConnect(long waitMs)
{
    const sockaddr_in address = MakeIPv4Address(m_ConnectAddress.c_str(), kDirectConnectPort);
    const sockaddr* peer = reinterpret_cast<const sockaddr*>(&address);
    if (m_PendingConnect < 0)
    {
        m_PendingConnect = Socket::BeginConnect(peer, sizeof(address));
        m_PendingConnectSince = Now();
        if (m_PendingConnect < 0)
        {
            FailDirectConnect();
            return false;
        }
    }
    // At exactly 4000 ms the attempt may still go on; at 4001 ms FinishConnect is told to give up.
    const bool giveUp = ElapsedMoreThan(m_PendingConnectSince, kConnectTimeoutMs);
    const int state = Socket::FinishConnect(m_PendingConnect, peer, waitMs, giveUp);
    if (state == 0)
        return true;
    // State 1 is an established connection and any other nonzero state a failure. The member is
    // cleared in both cases, so that the next step begins a new attempt.
    const int descriptor = m_PendingConnect;
    m_PendingConnect = -1;
    if (state == 1)
        CreateAndReportConnection(descriptor);
    else
        FailDirectConnect();
    return false;
}

void PlayerConnection::FailDirectConnect()
{
    ErrorStringMsg("Connect failed for direct socket. Ip=%s, port=%d", m_ConnectAddress.c_str(), static_cast<int>(kDirectConnectPort));
}

void PlayerConnection::CreateAndReportConnection(int descriptor)
{
    // The first id is 1, which keeps it apart from the 0 that SendMessage is given below to reach
    // every tool. Cleanup does not reset the counter, so a later instance continues the numbering.
    const unsigned guid = ++s_ConnectionCounter;
    RegisterConnection(guid, descriptor);
}

// Reads the file itself, as no instance need exist yet. The configuration flag is only raised
// here, never lowered, so a value stored through the setter stays. The connect form leaves debug
// at 0 and cannot raise it.
void PlayerConnection::InitializeScriptDebugging(const std::string& dataPath, bool enableDebugging)
{
    std::string text;
    PlayerConnectionConfig config;
    if (ReadText(DataFile(dataPath, kPlayerConnectionConfigFile), text) && ParsePlayerConnectionConfig(text.c_str(), config) && config.debug != 0)
        s_ScriptDebuggingAllowedByConfiguration.store(true);
    s_ScriptDebuggingRequested.store(enableDebugging);
}

bool PlayerConnection::ScriptDebuggingAllowed()
{
#if defined(NDEBUG)
    // A release player never lets a debugger in.
    return false;
#else
    return s_ScriptDebuggingRequested.load() && s_ScriptDebuggingAllowedByConfiguration.load();
#endif
}

void PlayerConnection::SetScriptDebuggingAllowedByConfiguration(bool allowed) { s_ScriptDebuggingAllowedByConfiguration.store(allowed); }

void LogToPlayerConnectionMessage(LogType, GeneralConnection::MessageID id, const char* format, va_list args)
{
    PlayerConnection* connection = PlayerConnection::Get();
    if (connection == nullptr || t_ForwardingLog || !connection->HasConnections() || !connection->IsLogForwardingEnabled())
        return;
    t_ForwardingLog = true;
    // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
    // reused after vsnprintf has consumed it. Each pass takes its own copy.
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty line or a formatting error sends nothing. Otherwise the buffer has one byte more
    // for the terminator, which the message leaves out.
    if (length > 0)
    {
        dynamic_array<char> text(kMemTempAlloc);
        text.resize_uninitialized(static_cast<size_t>(length) + 1);
        va_copy(copy, args);
        vsnprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        connection->SendMessage(0, id, text.data(), static_cast<unsigned>(length));
    }
    t_ForwardingLog = false;
}

bool PlainLogToPlayerConnection(LogType logType, const char* format, va_list args)
{
    LogToPlayerConnectionMessage(logType, GeneralConnection::kLogMessage, format, args);
    return true;
}

bool CleanLogToPlayerConnection(LogType logType, const char* format, va_list args)
{
    LogToPlayerConnectionMessage(logType, GeneralConnection::kCleanLogMessage, format, args);
    return true;
}

void InstallPlayerConnectionLogging(bool install)
{
    if (install)
    {
        SetLogEntryHandler(&PlainLogToPlayerConnection);
        AddCleanLogEntryHandler(&CleanLogToPlayerConnection);
    }
    else
    {
        SetLogEntryHandler(nullptr);
        RemoveCleanLogEntryHandler(&CleanLogToPlayerConnection);
    }
}

// Extra goes before data, although the parameters come the other way round. Path "shot.png", extra
// "X" and data "DATA" give 4 + 8 + 4 + 5 = 21 bytes with a content length of 5. The two sizes are
// added in 32 bits, so a direct caller must keep their sum in range.
void BuildFileTransferPayload(const std::string& path, const void* data, unsigned dataSize, const void* extra, unsigned extraSize,
                              dynamic_array<uint8_t>& payload)
{
    MemoryCacheWriter memory(payload);
    CachedWriter writer;
    writer.InitWrite(memory);
    const uint32_t pathLength = static_cast<uint32_t>(path.size());
    writer.Write(pathLength);
    writer.Write(path.data(), pathLength);
    const uint32_t contentLength = extraSize + dataSize;
    writer.Write(contentLength);
    if (extraSize > 0)
        writer.Write(extra, extraSize);
    if (dataSize > 0)
        writer.Write(data, dataSize);
    writer.CompleteWriting();
}

void TransferFileOverPlayerConnection(const std::string& path, const void* data, unsigned dataSize, const void* extra, unsigned extraSize)
{
    printf_console("about to send file over playerconnection %s  with length %d\n", path.c_str(), static_cast<int>(dataSize));
    PlayerConnection* connection = PlayerConnection::Get();
    if (connection == nullptr)
        return;
    // The lengths are 32-bit fields of the message: a sum that does not fit is refused, never wrapped.
    if (static_cast<uint64_t>(path.size()) + extraSize + dataSize + 8 > 0xFFFFFFFFu)
    {
        ErrorStringMsg("The file %s is too large to send over the player connection", path.c_str());
        return;
    }
    dynamic_array<uint8_t> payload(kMemNetwork);
    BuildFileTransferPayload(path, data, dataSize, extra, extraSize, payload);
    connection->SendMessage(0, GeneralConnection::kFileTransferMessage, payload.data(), static_cast<unsigned>(payload.size()));
    // Listen mode returns without waiting. In connect mode the loop has to call Poll itself,
    // because it holds up the thread that would otherwise do so.
    if (connection->GetMode() != PlayerConnection::kModeConnect)
        return;
    const uint64_t start = GeneralConnection::Now();
    while (connection->HasBytesToSend())
    {
        // Running out of time drops every connection, so a tool that stops reading cannot hold up
        // the player beyond this limit.
        if (GeneralConnection::Now() - start >= GeneralConnection::kFinishTimeoutMs * kPlayerNanosecondsPerMs)
        {
            connection->DisconnectAll();
            return;
        }
        connection->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(kFileTransferSleepMs));
    }
}
