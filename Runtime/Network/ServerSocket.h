#pragma once
// A listening TCP socket (SO_REUSEADDR set). Listening lasts from a
// successful StartListening until destruction; a second one fails.
#include "Runtime/Network/Sockets.h"

class ServerSocket : protected Socket
{
public:
    ServerSocket(int domain = AF_INET, int type = SOCK_STREAM, int protocol = IPPROTO_TCP);

    bool StartListening(const sockaddr* address, socklen_t length, bool block);
    bool StartListening(const char* ip, unsigned short port, bool block);
    bool StartListening(unsigned short port, bool block);
    bool IsListening() const { return m_IsListening; }
    // The bound port in host order, -1 when unknown.
    int GetPort() const;
    // The new descriptor or -1 (nothing pending is not an error).
    int Accept(sockaddr* from, socklen_t* fromLength);
    int Accept() { return Accept(nullptr, nullptr); }

    using Socket::GetSocketDescriptor;

private:
    bool m_IsListening;
};
