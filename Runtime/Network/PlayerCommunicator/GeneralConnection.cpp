#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include <arpa/inet.h>
#include <sys/time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Network/NetworkUtility.h"
#include "Runtime/Utilities/LogAssert.h"

bool GeneralConnection::ms_RunningUnitTests = false;

namespace
{
    const uint64_t kNanosecondsPerMs = 1000000u;
    // WaitForFinish names its wait on the first pass and every 61st.
    const int kFinishMessageEvery = 61;
    const int kFinishPassSleepMs = 50;
    const unsigned kMessagesPerClockCheck = 16;

    uint64_t SteadyNanoseconds()
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count());
    }

    std::atomic<GeneralConnection::Clock> s_Clock(&SteadyNanoseconds);
    std::atomic<uint32_t> s_ProcessGuid(0);
    thread_local bool t_SendingOnThisThread = false;
}

bool GeneralConnection::IsLogForwardingEnabled() const { return m_LogEnabled.load() && !t_SendingOnThisThread; }

uint64_t GeneralConnection::Now() { return s_Clock.load()(); }
void GeneralConnection::SetClock(Clock clock) { s_Clock.store(clock != nullptr ? clock : &SteadyNanoseconds); }

uint32_t GeneralConnection::TimeSeed()
{
    timeval now;
    gettimeofday(&now, nullptr);
    // The seconds are widened to 64 bits first, since the product does not fit in 32. The final
    // cut keeps the fast-changing low part, which wraps about every 4.3 s.
    const uint64_t nanoseconds = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_usec) * 1000u;
    return static_cast<uint32_t>(nanoseconds);
}

uint32_t GeneralConnection::MakeLocalGuid(uint32_t seed)
{
    Rand random(seed);
    const uint32_t guid = random.Get();
    // 0 is reserved: it marks an unset process guid and addresses every connection in SendMessage.
    return guid != 0 ? guid : 1;
}

uint32_t GeneralConnection::GetProcessLocalGuid()
{
    uint32_t guid = s_ProcessGuid.load();
    if (guid == 0)
    {
        // If two threads get here together, the exchange succeeds for only one, and the reload
        // gives both the same guid.
        uint32_t expected = 0;
        s_ProcessGuid.compare_exchange_strong(expected, MakeLocalGuid(TimeSeed()));
        guid = s_ProcessGuid.load();
    }
    return guid;
}

void GeneralConnection::SetProcessLocalGuid(uint32_t guid) { s_ProcessGuid.store(guid); }

void GeneralConnection::Initialize() { NetworkInitialize(); }
void GeneralConnection::Cleanup() { NetworkCleanup(); }

GeneralConnection::GeneralConnection() : m_LocalGuid(GetProcessLocalGuid()), m_LogEnabled(true)
{
    char addresses[kMaxIPs][kIPTextLength];
    m_LocalIP = GetIPs(addresses) > 0 ? addresses[0] : "0.0.0.0";
}

GeneralConnection::~GeneralConnection()
{
    DisconnectAll();
}

bool GeneralConnection::HasConnections() const
{
    Mutex::AutoLock lock(m_ConnectionsMutex);
    return !m_Connections.empty();
}

GeneralConnection::Connection* GeneralConnection::GetConnection(unsigned guid)
{
    Mutex::AutoLock lock(m_ConnectionsMutex);
    auto found = m_Connections.find(guid);
    return found != m_Connections.end() ? found->second.get() : nullptr;
}

void GeneralConnection::RegisterConnection(unsigned guid, int descriptor)
{
    // A reused guid first goes through a full disconnect, so handlers see the old connection leave
    // before the new one arrives.
    if (GetConnection(guid) != nullptr)
        Disconnect(guid);
    {
        Mutex::AutoLock lock(m_ConnectionsMutex);
        m_Connections[guid].reset(new Connection(descriptor));
    }
    // A copy of the list is walked, so a handler may register or unregister handlers without
    // breaking the loop.
    for (ConnectionChangedCallback handler : std::vector<ConnectionChangedCallback>(m_ConnectionHandlers))
        handler(guid);
}

void GeneralConnection::Disconnect(unsigned guid)
{
    auto found = m_Connections.find(guid);
    if (found == m_Connections.end())
        return;
    // The handlers run while the connection is still in the table, so they can still look it up by
    // its guid.
    OnDisconnected(guid);
    for (ConnectionChangedCallback handler : std::vector<ConnectionChangedCallback>(m_DisconnectionHandlers))
        handler(guid);
    // A handler may have disconnected it already.
    std::unique_ptr<Connection> gone;
    {
        Mutex::AutoLock lock(m_ConnectionsMutex);
        found = m_Connections.find(guid);
        if (found == m_Connections.end())
            return;
        gone = std::move(found->second);
        m_Connections.erase(found);
    }
    // The stream's threads are joined outside the lock.
    gone.reset();
}

void GeneralConnection::DisconnectAll()
{
    // The guids are copied first because Disconnect erases from the map being walked.
    std::vector<unsigned> guids;
    for (const auto& entry : m_Connections)
        guids.push_back(entry.first);
    for (unsigned guid : guids)
        Disconnect(guid);
}

void GeneralConnection::RegisterMessageHandler(MessageID id, MessageHandler handler)
{
    if (m_HandlerMap.count(id) != 0)
        ErrorString("MessageHandler already registered");
    m_HandlerMap[id] = handler;
}

void GeneralConnection::UnregisterMessageHandler(MessageID id, MessageHandler)
{
    auto found = m_HandlerMap.find(id);
    if (found == m_HandlerMap.end())
    {
        ErrorString("MessageHandler not registered");
        return;
    }
    m_HandlerMap.erase(found);
}

// A handler registered late is called at once for each connection already open. The guids are
// copied because the handler may change the table.
void GeneralConnection::RegisterConnectionHandler(ConnectionChangedCallback handler)
{
    m_ConnectionHandlers.push_back(handler);
    std::vector<unsigned> guids;
    for (const auto& entry : m_Connections)
        guids.push_back(entry.first);
    for (unsigned guid : guids)
        handler(guid);
}

namespace
{
    // Takes out one entry only, so a handler added twice stays registered once. An absent handler
    // is ignored.
    void RemoveFirst(std::vector<GeneralConnection::ConnectionChangedCallback>& handlers, GeneralConnection::ConnectionChangedCallback handler)
    {
        auto found = std::find(handlers.begin(), handlers.end(), handler);
        if (found != handlers.end())
            handlers.erase(found);
    }
}

void GeneralConnection::UnregisterConnectionHandler(ConnectionChangedCallback handler) { RemoveFirst(m_ConnectionHandlers, handler); }

void GeneralConnection::RegisterDisconnectionHandler(ConnectionChangedCallback handler) { m_DisconnectionHandlers.push_back(handler); }

void GeneralConnection::UnregisterDisconnectionHandler(ConnectionChangedCallback handler)
{
    // Mirrors RegisterConnectionHandler: before it is removed, the handler is called for each open
    // connection as if that had just gone.
    std::vector<unsigned> guids;
    for (const auto& entry : m_Connections)
        guids.push_back(entry.first);
    for (unsigned guid : guids)
        handler(guid);
    RemoveFirst(m_DisconnectionHandlers, handler);
}

void GeneralConnection::SendMessage(unsigned guid, MessageID id, const void* data, unsigned size)
{
    NetworkMessage header;
    header.InitializeMessage();
    header.SetID(id);
    header.SetDataSize(size);
    // What sending logs on this thread is not forwarded in turn; other
    // threads' lines still are.
    const bool wasSending = t_SendingOnThisThread;
    // The earlier value is put back at the end, not false, so a nested send does not turn
    // forwarding on again for the outer one.
    t_SendingOnThisThread = true;
    // Held for the whole send, so Disconnect on another thread cannot remove the connection in
    // use. GetConnection takes the same mutex again, so Mutex has to allow relocking by its owner.
    Mutex::AutoLock lock(m_ConnectionsMutex);
    if (guid == 0)
    {
        for (auto& entry : m_Connections)
            entry.second->SendMessage(header, data);
    }
    else if (Connection* connection = GetConnection(guid))
        connection->SendMessage(header, data);
    t_SendingOnThisThread = wasSending;
}

void GeneralConnection::Poll()
{
    // One start time serves all connections, so the budget covers the whole pass. A connection
    // reached after it is spent handles no messages but is still checked for being connected.
    const uint64_t start = Now();
    std::vector<unsigned> dead;
    for (auto& entry : m_Connections)
    {
        Connection& connection = *entry.second;
        // The clock is read once per few messages: reading it costs more
        // than dispatching a small message.
        for (unsigned handled = 0; (handled % kMessagesPerClockCheck) != 0 || Now() - start < kPollBudgetNs; handled++)
        {
            NetworkMessage header;
            const void* data = connection.ReceiveMessage(&header);
            if (data == nullptr)
                break;
            auto handler = m_HandlerMap.find(header.GetID());
            // A message without a handler is still released below, so an unknown id does not block
            // the ones behind it. The data is valid only until that release, so a handler must
            // copy what it keeps.
            if (handler != m_HandlerMap.end() && handler->second != nullptr)
                handler->second(data, header.GetDataSize(), entry.first);
            connection.ReleaseReceivedMessage();
        }
        if (!connection.IsConnected())
            dead.push_back(entry.first);
    }
    for (unsigned guid : dead)
        Disconnect(guid);
}

bool GeneralConnection::HasBytesToSend() const
{
    Mutex::AutoLock lock(m_ConnectionsMutex);
    for (const auto& entry : m_Connections)
        if (entry.second->HasBytesToSend())
            return true;
    return false;
}

void GeneralConnection::WaitForFinish()
{
    const uint64_t start = Now();
    for (int pass = 0; HasBytesToSend(); pass++)
    {
        // A tool that stopped reading must not keep the player from quitting.
        if (Now() - start >= kFinishTimeoutMs * kNanosecondsPerMs)
        {
            DisconnectAll();
            return;
        }
        if (pass % kFinishMessageEvery == 0)
            printf_console("Waiting for finish\n");
        // Poll also disconnects dead streams, whose unsent bytes then stop counting, so they do
        // not hold the wait until the timeout.
        Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(kFinishPassSleepMs));
    }
}

GeneralConnection::Connection::Connection(int descriptor) : m_Stream(descriptor, kRingSize, kRingSize) {}

GeneralConnection::Connection::~Connection()
{
    ReleaseReceivedMessage();
}

void GeneralConnection::Connection::SendMessage(const NetworkMessage& header, const void* data)
{
    // Keeps the header and payload of one message together when several threads send.
    Mutex::AutoLock lock(m_SendMutex);
    const uint32_t size = header.GetDataSize();
    // Room for header and payload is checked together before anything is written. Dropping the
    // payload after its header went out would make the receiver read later bytes as that payload.
    if (header.GetID() == kProfileDataMessage && !m_Stream.CanSendNonblocking(size + sizeof(NetworkMessage)))
    {
        WarningString("Skipping profile frame. Receiver can not keep up with the amount of data sent");
        return;
    }
    if (!m_Stream.SendAll(&header, sizeof(header)))
    {
        WarningString("Sending message header failed");
        return;
    }
    if (size > 0 && !m_Stream.SendAll(data, size))
        WarningString("Sending message data failed");
}

const void* GeneralConnection::Connection::ReceiveMessage(NetworkMessage* header)
{
    Mutex::AutoLock lock(m_RecvMutex);
    if (m_IsBroken)
        return nullptr;
    // Read before the ring: once the socket is gone every byte it delivered
    // is in the ring, so what is not a whole message then never becomes one.
    const bool peerGone = m_Stream.IsArtificiallyConnected();
    NotifyingGrowingRingbuffer& ring = m_Stream.GetRecvBuffer();
    if (!m_HasPendingMessage && ring.GetUsed() >= sizeof(NetworkMessage))
    {
        NetworkMessage incoming;
        uint32_t contiguous = 0;
        const void* where = ring.ReadPtr(contiguous);
        if (contiguous >= sizeof(incoming))
        {
            memcpy(&incoming, where, sizeof(incoming));
            ring.ReadPtrUpdate(where, sizeof(incoming));
        }
        else if (!m_Stream.RecvAll(&incoming, sizeof(incoming)))
            return nullptr;
        if (incoming.CheckMessageValidity())
        {
            if (incoming.GetDataSize() > kMaxIncomingPayload)
            {
                // Refused before anything is allocated for it.
                m_IsBroken = true;
                return nullptr;
            }
            m_PendingMessage = incoming;
            m_HasPendingMessage = true;
            // Timed from when the payload is first found incomplete.
            m_PendingTimed = false;
        }
    }
    if (!m_HasPendingMessage)
    {
        // A peer that closed within a header: its connection goes now
        // instead of staying connected on bytes nobody will read.
        if (peerGone)
            m_IsBroken = true;
        return nullptr;
    }

    const uint32_t size = m_PendingMessage.GetDataSize();
    if (ring.GetUsed() < size)
    {
        if (peerGone)
        {
            m_HasPendingMessage = false;
            m_IsBroken = true;
            return nullptr;
        }
        // The rest is still on its way; a peer that stalls mid-payload is dropped.
        const uint64_t now = Now();
        if (!m_PendingTimed)
        {
            m_PendingSince = now;
            m_PendingTimed = true;
        }
        else if (now - m_PendingSince >= kPayloadTimeoutMs * kNanosecondsPerMs)
        {
            m_HasPendingMessage = false;
            m_IsBroken = true;
        }
        return nullptr;
    }
    uint32_t contiguous = 0;
    const void* inPlace = ring.ReadPtr(contiguous);
    static const char kEmpty = 0;
    if (size == 0)
    {
        m_PendingData = &kEmpty;
        m_DataCopied = false;
    }
    else if (contiguous >= size)
    {
        m_PendingData = inPlace;
        m_DataCopied = false;
    }
    else
    {
        // Wraps or spans blocks: copied (every byte is already in the ring).
        void* buffer = KORVI_MALLOC(kMemNetwork, size);
        if (!m_Stream.RecvAll(buffer, size))
        {
            KORVI_FREE(kMemNetwork, buffer);
            m_HasPendingMessage = false;
            m_IsBroken = true;
            return nullptr;
        }
        m_PendingData = buffer;
        m_DataCopied = true;
    }
    m_PendingDataSize = size;
    *header = m_PendingMessage;
    m_HasPendingMessage = false;
    return m_PendingData;
}

void GeneralConnection::Connection::ReleaseReceivedMessage()
{
    Mutex::AutoLock lock(m_RecvMutex);
    if (m_PendingData == nullptr)
        return;
    // RecvAll already consumed the ring bytes of a copied payload, so only the buffer is freed. A
    // payload left in place is consumed now, and an empty one has nothing to consume.
    if (m_DataCopied)
        KORVI_FREE(kMemNetwork, const_cast<void*>(m_PendingData));
    else if (m_PendingDataSize > 0)
    {
        NotifyingGrowingRingbuffer& ring = m_Stream.GetRecvBuffer();
        ring.ReadPtrUpdate(m_PendingData, m_PendingDataSize);
    }
    m_PendingData = nullptr;
    m_PendingDataSize = 0;
    m_DataCopied = false;
}

void GeneralConnection::MulticastInfo::Clear()
{
    *this = MulticastInfo();
}

bool GeneralConnection::MulticastInfo::Parse(const char* text, const sockaddr_in* source)
{
    char ip[64] = "";
    char identifier[256] = "";
    unsigned port = 0, flags = 0, guid = 0, editorGuid = 0;
    int version = 0, debug = 0;
    // All eight fields must convert, or the object is reset so that no earlier values remain. The
    // widths 63 and 255 leave a byte for the terminator. %s stops at white space, so the
    // identifier has to be free of spaces.
    if (text == nullptr ||
        sscanf(text, "[IP] %63s [Port] %u [Flags] %u [Guid] %u [EditorId] %u [Version] %d [Id] %255s [Debug] %d", ip, &port, &flags,
               &guid, &editorGuid, &version, identifier, &debug) != 8)
    {
        Clear();
        return false;
    }
    m_IP = ip;
    if (source != nullptr)
    {
        char sourceText[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &source->sin_addr, sourceText, sizeof(sourceText)) != nullptr)
            m_IP = sourceText;
    }
    m_Port = port;
    m_Flags = flags;
    m_Guid = guid;
    m_EditorGuid = editorGuid;
    m_Identifier = identifier;
    m_IsSameVersion = version == ms_Version;
    char addresses[kMaxIPs][kIPTextLength];
    const bool hasAddress = GetIPs(addresses) > 0;
    // Only the first local address is compared, and only if GetIPs found one, since the array is
    // not filled in otherwise.
    m_IsLocalhost = m_IP == "0.0.0.0" || m_IP == "127.0.0.1" || (hasAddress && m_IP == addresses[0]);
    return true;
}
