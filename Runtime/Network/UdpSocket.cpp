/*
 * Keeps one datagram socket from creation or adoption until close. Open binds it and marks it
 * open; if a step after the handle check fails, the socket is closed for good, because nothing
 * here creates a second one. Send and Recv pass the peer's address to the base class through
 * members, so two Sends, or two Recvs, on one object must not overlap.
 */
#include "Runtime/Network/UdpSocket.h"
#include <arpa/inet.h>
#include <cstring>
#include "Runtime/Utilities/LogAssert.h"

UdpSocket::UdpSocket() : Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), m_Open(true), m_Family(AF_INET) {}

UdpSocket::UdpSocket(bool) : Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), m_Open(false), m_Family(AF_INET) {}

// Takes ownership: if the switch to non-blocking fails, the descriptor is closed. A descriptor of
// -1 just gives an object that is not open. The family is not looked up, so GetFamily returns 0.
UdpSocket::UdpSocket(int descriptor) : Socket(descriptor), m_Open(descriptor != -1), m_Family(0)
{
    if (m_Open && !Socket::SetBlocking(descriptor, false))
    {
        Socket::Close(m_SocketHandle);
        m_SocketHandle = -1;
        printf_console("Error: cannot set socket in non block mode\n");
        m_Open = false;
    }
}

bool UdpSocket::Open(const char* ip, int port)
{
    if (m_SocketHandle == -1)
    {
        ErrorString("Socket doesn't exist");
        m_Open = false;
        return false;
    }
    // Port 0 lets the system choose a free port at bind.
    sockaddr_in address = MakeIPv4Address(htonl(INADDR_ANY), static_cast<unsigned short>(port));
    if (ip != nullptr)
    {
        // inet_addr cannot tell 255.255.255.255 from its error value.
        address.sin_addr.s_addr = inet_addr(ip);
        if (address.sin_addr.s_addr == INADDR_NONE)
        {
            ErrorStringMsg("Wrong ip address {%s}", ip);
            Close();
            return false;
        }
    }
    if (!Socket::SetBlocking(m_SocketHandle, false))
    {
        ErrorString("Cannot switch socket to unblock mode");
        Close();
        return false;
    }
    if (bind(m_SocketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        Close();
        return false;
    }
    m_Open = true;
    return true;
}

void UdpSocket::Close()
{
    if (m_SocketHandle != -1)
        Socket::Close(m_SocketHandle);
    // With the handle at -1 a second Close skips the descriptor and a later Open refuses.
    m_SocketHandle = -1;
    m_Open = false;
}

int UdpSocket::Send(const void* data, unsigned size, const sockaddr* to, socklen_t toLength)
{
    m_SendData.dstAddr = to;
    m_SendData.dstLen = toLength;
    return Socket::Send(data, size, &m_SendData);
}

int UdpSocket::Recv(void* buffer, unsigned size, sockaddr* from, socklen_t* fromLength)
{
    m_RecvData.srcAddr = from;
    m_RecvData.srcLen = fromLength != nullptr ? *fromLength : 0;
    // Without from, the base gets no address record and *fromLength comes back unchanged.
    const int got = Socket::Recv(buffer, size, from != nullptr ? &m_RecvData : nullptr);
    if (fromLength != nullptr)
        *fromLength = m_RecvData.srcLen;
    return got;
}

bool UdpSocket::SetBroadcast() { return SetSocketOption(SOL_SOCKET, SO_BROADCAST, true) == 0; }
