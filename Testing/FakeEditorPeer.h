#pragma once
// A development tool as the player's tests (and the korvi-toolpeer program)
// see it: it listens on or connects to 127.0.0.1, speaks the tools link's
// 8-byte framing (u16 magic 20111, u16 id, u32 size, little-endian), and
// hears announcements on a loopback UDP port. Every receive has a deadline,
// so a player that never sends fails a test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <string>

class FakeEditorPeer
{
public:
    struct Message
    {
        uint16_t id = 0;
        std::string payload;
    };
    enum : uint16_t { kMagic = 20111 };

    FakeEditorPeer() {}
    ~FakeEditorPeer()
    {
        Close();
        if (m_Listener >= 0)
            close(m_Listener);
    }
    FakeEditorPeer(const FakeEditorPeer&) = delete;
    FakeEditorPeer& operator=(const FakeEditorPeer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port).
    bool Listen(uint16_t port)
    {
        m_Listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = Loopback(port);
        return m_Listener >= 0 && bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(m_Listener, 5) == 0;
    }
    uint16_t GetListenPort() const
    {
        sockaddr_in address;
        socklen_t length = sizeof(address);
        getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool Accept(int timeoutMs)
    {
        if (!WaitReadable(m_Listener, timeoutMs))
            return false;
        Close();
        m_Peer = accept(m_Listener, nullptr, nullptr);
        return m_Peer >= 0;
    }
    bool Connect(uint16_t port)
    {
        Close();
        m_Peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(port);
        return m_Peer >= 0 && connect(m_Peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Takes over one end of a connection made elsewhere.
    void Adopt(int descriptor)
    {
        Close();
        m_Peer = descriptor;
    }
    void Close()
    {
        if (m_Peer >= 0)
            close(m_Peer);
        m_Peer = -1;
    }
    bool IsConnected() const { return m_Peer >= 0; }
    // Bytes from the player are waiting (within the time).
    bool IsReadable(int timeoutMs) const { return m_Peer >= 0 && WaitReadable(m_Peer, timeoutMs); }

    bool SendRaw(const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            const ssize_t sent = send(m_Peer, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes += sent;
            size -= static_cast<size_t>(sent);
        }
        return true;
    }
    static std::string Header(uint16_t id, uint32_t size, uint16_t magic = kMagic)
    {
        unsigned char header[8] = {static_cast<unsigned char>(magic), static_cast<unsigned char>(magic >> 8), static_cast<unsigned char>(id),
                                   static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
        return std::string(reinterpret_cast<char*>(header), 8);
    }
    bool SendMessage(uint16_t id, const std::string& payload)
    {
        const std::string framed = Header(id, static_cast<uint32_t>(payload.size())) + payload;
        return SendRaw(framed.data(), framed.size());
    }

    // The next whole message (false on a timeout, a close or a bad magic).
    bool Receive(Message& message, int timeoutMs)
    {
        unsigned char header[8];
        if (!ReceiveExactly(header, 8, timeoutMs))
            return false;
        const uint16_t magic = static_cast<uint16_t>(header[0] | header[1] << 8);
        message.id = static_cast<uint16_t>(header[2] | header[3] << 8);
        const uint32_t size = static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 | static_cast<uint32_t>(header[6]) << 16 |
                              static_cast<uint32_t>(header[7]) << 24;
        if (magic != kMagic || size > (64u << 20))
            return false;
        message.payload.assign(size, '\0');
        return size == 0 || ReceiveExactly(&message.payload[0], size, timeoutMs);
    }
    // Skips other messages until one with the id comes.
    bool ReceiveId(uint16_t id, Message& message, int timeoutMs)
    {
        while (Receive(message, timeoutMs))
            if (message.id == id)
                return true;
        return false;
    }
    // True when the player closed the connection (within the time).
    bool WaitForClose(int timeoutMs)
    {
        char byte;
        while (WaitReadable(m_Peer, timeoutMs))
        {
            const ssize_t got = recv(m_Peer, &byte, 1, 0);
            if (got <= 0)
                return true;
        }
        return false;
    }

    static bool WaitReadable(int descriptor, int timeoutMs)
    {
        pollfd entry = {descriptor, POLLIN, 0};
        return poll(&entry, 1, timeoutMs) == 1;
    }
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

private:
    bool ReceiveExactly(void* buffer, size_t size, int timeoutMs)
    {
        char* bytes = static_cast<char*>(buffer);
        while (size > 0)
        {
            if (!WaitReadable(m_Peer, timeoutMs))
                return false;
            const ssize_t got = recv(m_Peer, bytes, size, 0);
            if (got <= 0)
                return false;
            bytes += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }

    int m_Listener = -1;
    int m_Peer = -1;
};

// Hears the player's announcements on 127.0.0.1:port.
class FakeAnnouncementReceiver
{
public:
    ~FakeAnnouncementReceiver()
    {
        if (m_Socket >= 0)
            close(m_Socket);
    }
    bool Open(uint16_t port)
    {
        m_Socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = FakeEditorPeer::Loopback(port);
        return m_Socket >= 0 && bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    // One datagram, its bytes as sent (the terminating NUL included).
    bool Receive(std::string& datagram, int timeoutMs)
    {
        if (!FakeEditorPeer::WaitReadable(m_Socket, timeoutMs))
            return false;
        char buffer[2048];
        const ssize_t got = recv(m_Socket, buffer, sizeof(buffer), 0);
        if (got < 0)
            return false;
        datagram.assign(buffer, static_cast<size_t>(got));
        return true;
    }

private:
    int m_Socket = -1;
};
