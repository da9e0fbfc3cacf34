#pragma once
// The message layer of the link between the player and a development tool: a
// table of TCP connections by 32-bit id, each message framed by an 8-byte
// header (u16 magic 20111, u16 id, u32 payload size, little-endian, no gaps),
// handlers per message id, and handlers told when connections come and go.
//
// Peers are outside input: a header with another magic is skipped (8 bytes);
// a payload larger than kMaxIncomingPayload disconnects the peer before
// anything is allocated; a payload not complete kPayloadTimeoutMs after its
// header is dropped with its connection (the stream cannot be resynchronised),
// and a peer that closes within a header or a payload is dropped at once.
// Nothing received ever waits on the main thread.
//
// Threads: everything here runs on the main thread, handlers too (data valid
// only during the call), except SendMessage, which log forwarding reaches
// from any thread. Each connection's stream moves bytes on its own two
// threads; a connection's send mutex keeps one message's header and payload
// together.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <netinet/in.h>
#include "Runtime/Network/MulticastSocket.h"
#include "Runtime/Network/ThreadedSocketStream.h"
#include "Runtime/Threads/Mutex.h"

class GeneralConnection
{
public:
    enum MessageID
    {
        kProfileDataMessage = 32,
        kLogMessage = 100,
        kCleanLogMessage = 101,
        kFileTransferMessage = 200,
        kApplicationQuitMessage = 301,
    };
    enum : uint32_t
    {
        kMagicNumber = 20111,
        kRingSize = 8 * 1024 * 1024,
        // The largest message a tool sends is a few dozen bytes.
        kMaxIncomingPayload = 1024 * 1024,
        kPayloadTimeoutMs = 4000,
        kPollBudgetNs = 20000000,
        // WaitForFinish gives up after this long and disconnects everyone.
        kFinishTimeoutMs = 5000,
    };

#pragma pack(push, 1)
    struct NetworkMessage
    {
        void InitializeMessage() { m_MagicNumber = kMagicNumber; }
        bool CheckMessageValidity() const { return m_MagicNumber == kMagicNumber; }
        void SetID(MessageID id) { m_ID = static_cast<uint16_t>(id); }
        MessageID GetID() const { return static_cast<MessageID>(m_ID); }
        void SetDataSize(uint32_t size) { m_Size = size; }
        uint32_t GetDataSize() const { return m_Size; }

        uint16_t m_MagicNumber = 0;
        uint16_t m_ID = 0;
        uint32_t m_Size = 0;
    };
#pragma pack(pop)
    static_assert(sizeof(NetworkMessage) == 8, "the header is 8 bytes on the wire");

    // The parsed form of an announcement.
    struct MulticastInfo
    {
        // True when all eight fields convert; source (when given) replaces the
        // announced address.
        bool Parse(const char* text, const sockaddr_in* source);
        void Clear();

        std::string m_IP;
        uint32_t m_Port = 0;
        uint32_t m_Flags = 0;
        uint32_t m_Guid = 0;
        uint32_t m_EditorGuid = 0;
        std::string m_Identifier;
        bool m_IsSameVersion = false;
        bool m_IsLocalhost = false;
    };

    class Connection
    {
    public:
        explicit Connection(int descriptor);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        void SendMessage(const NetworkMessage& header, const void* data);
        // The payload of the next complete message (and its header), or null.
        const void* ReceiveMessage(NetworkMessage* header);
        void ReleaseReceivedMessage();
        bool IsConnected() const { return !m_IsBroken && m_Stream.IsConnected(); }
        bool HasBytesToSend() const { return m_Stream.GetSendBuffer().GetUsed() > 0; }
        ThreadedSocketStream& GetStream() { return m_Stream; }

    private:
        Mutex m_SendMutex;
        Mutex m_RecvMutex;
        NetworkMessage m_PendingMessage;
        bool m_HasPendingMessage = false;
        uint64_t m_PendingSince = 0;
        bool m_PendingTimed = false;
        const void* m_PendingData = nullptr;
        uint32_t m_PendingDataSize = 0;
        bool m_DataCopied = false;
        // A peer that broke the protocol: dropped by the next Poll.
        bool m_IsBroken = false;
        mutable ThreadedSocketStream m_Stream;
    };

    typedef void (*MessageHandler)(const void* data, unsigned size, unsigned guid);
    typedef void (*ConnectionChangedCallback)(unsigned guid);
    // Nanoseconds of a monotonic clock; tests inject their own.
    typedef uint64_t (*Clock)();

    GeneralConnection();
    virtual ~GeneralConnection();
    virtual void WaitForFinish();
    virtual bool IsServer() const = 0;
    virtual void OnDisconnected(unsigned guid) { (void)guid; }

    static void Initialize();
    static void Cleanup();

    uint32_t GetLocalGuid() const { return m_LocalGuid; }
    const std::string& GetLocalIP() const { return m_LocalIP; }
    Connection* GetConnection(unsigned guid);
    bool HasConnections() const;
    void RegisterConnection(unsigned guid, int descriptor);
    void Disconnect(unsigned guid);
    void DisconnectAll();

    void RegisterMessageHandler(MessageID id, MessageHandler handler);
    void UnregisterMessageHandler(MessageID id, MessageHandler handler);
    void RegisterConnectionHandler(ConnectionChangedCallback handler);
    void UnregisterConnectionHandler(ConnectionChangedCallback handler);
    void RegisterDisconnectionHandler(ConnectionChangedCallback handler);
    void UnregisterDisconnectionHandler(ConnectionChangedCallback handler);

    // To one connection, or to all (ascending id) when guid is 0.
    void SendMessage(unsigned guid, MessageID id, const void* data, unsigned size);
    void Poll();
    bool HasBytesToSend() const;
    // False while this thread sends a message (so what sending logs is not
    // sent again), or when switched off.
    bool IsLogForwardingEnabled() const;
    void SetLogForwardingEnabled(bool enabled) { m_LogEnabled.store(enabled); }

    // The first output of the engine's xorshift generator seeded with seed
    // (1 when that is 0).
    static uint32_t MakeLocalGuid(uint32_t seed);
    // The process's guid, drawn once (from the wall clock in nanoseconds).
    static uint32_t GetProcessLocalGuid();
    static void SetProcessLocalGuid(uint32_t guid);
    // A seed from the wall clock in nanoseconds, cut to 32 bits.
    static uint32_t TimeSeed();
    static uint64_t Now();
    static void SetClock(Clock clock);

    static constexpr int ms_Version = 1048832;
    static bool ms_RunningUnitTests;

protected:
    std::string m_LocalIP;
    MulticastSocket m_MulticastSocket;
    std::map<unsigned, std::unique_ptr<Connection>> m_Connections;
    std::map<MessageID, MessageHandler> m_HandlerMap;
    std::vector<ConnectionChangedCallback> m_ConnectionHandlers;
    std::vector<ConnectionChangedCallback> m_DisconnectionHandlers;
    uint32_t m_LocalGuid;
    std::atomic<bool> m_LogEnabled;
    // Log lines may be forwarded from any thread: the table is changed (main
    // thread) and sent to (any thread) under this lock; handlers run outside it.
    mutable Mutex m_ConnectionsMutex;
};
