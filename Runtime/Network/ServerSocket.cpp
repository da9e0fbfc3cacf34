/*
 * Turns a fresh socket into a listener. The two convenience overloads build an IPv4 address and
 * hand it to the sockaddr overload, which sets the blocking mode, binds and listens in that order.
 * The listening flag is raised only once all three have succeeded.
 */
#include "Runtime/Network/ServerSocket.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kListenBacklog = 5;
}

ServerSocket::ServerSocket(int domain, int type, int protocol) : Socket(domain, type, protocol), m_IsListening(false)
{
    SetReuseAddress(true);
}

bool ServerSocket::StartListening(const sockaddr* address, socklen_t length, bool block)
{
    if (m_IsListening)
    {
        ErrorString("already listening");
        return false;
    }
    if (!SetBlocking(block))
        return false;
    if (CheckError(bind(m_SocketHandle, address, length), "bind failed"))
        return false;
    if (CheckError(listen(m_SocketHandle, kListenBacklog), "listen failed"))
        return false;
    m_IsListening = true;
    return true;
}

bool ServerSocket::StartListening(const char* ip, unsigned short port, bool block)
{
    const sockaddr_in address = MakeIPv4Address(ip, port);
    return StartListening(reinterpret_cast<const sockaddr*>(&address), sizeof(address), block);
}

bool ServerSocket::StartListening(unsigned short port, bool block)
{
    const sockaddr_in address = MakeIPv4Address(htonl(INADDR_ANY), port);
    return StartListening(reinterpret_cast<const sockaddr*>(&address), sizeof(address), block);
}

int ServerSocket::GetPort() const
{
    // The port is read back from the socket, so a listener started on port 0 reports the one the
    // kernel picked.
    sockaddr_in address;
    socklen_t length = sizeof(address);
    if (getsockname(m_SocketHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

int ServerSocket::Accept(sockaddr* from, socklen_t* fromLength)
{
    const int descriptor = accept(m_SocketHandle, from, fromLength);
    // EAGAIN is passed as the tolerated code: a non-blocking listener with nothing pending still
    // returns -1, but that is ordinary.
    CheckError(descriptor, "accept failed", EAGAIN);
    return descriptor;
}
