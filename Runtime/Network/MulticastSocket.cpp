/*
 * Sends datagrams to one fixed target and, after joining, receives what is sent to that group.
 * Initialize has to come first, because Join, Disband and Send all take the target it stores.
 * Sending needs no Join; binding is put off until then.
 */
#include "Runtime/Network/MulticastSocket.h"
#include <arpa/inet.h>
#include <cstring>

MulticastSocket::MulticastSocket() : Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), m_Bound(false)
{
    memset(&m_MulticastAddress, 0, sizeof(m_MulticastAddress));
    // Has to be set before bind, which Join does later; it lets several sockets on one machine
    // share the group's port.
    SetReuseAddress(true);
}

bool MulticastSocket::Initialize(const char* ip, unsigned short port, bool block)
{
    if (!SetBlocking(block))
        return false;
    m_MulticastAddress = MakeIPv4Address(ip, port);
    return true;
}

bool MulticastSocket::Join()
{
    if (!m_Bound)
    {
        // The stored port is in network byte order, so it is turned back into host order before
        // the new address is built from it.
        const sockaddr_in any = MakeIPv4Address(htonl(INADDR_ANY), ntohs(m_MulticastAddress.sin_port));
        if (CheckError(bind(m_SocketHandle, reinterpret_cast<const sockaddr*>(&any), sizeof(any)), "bind failed"))
            return false;
        m_Bound = true;
    }
    ip_mreq request;
    request.imr_multiaddr = m_MulticastAddress.sin_addr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return !CheckError(SetSocketOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)), "unable to join multicast group");
}

bool MulticastSocket::Disband()
{
    // Leaving has to name the same group and interface as joining did.
    ip_mreq request;
    request.imr_multiaddr = m_MulticastAddress.sin_addr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return !CheckError(SetSocketOption(IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request)), "unable to disband multicast group");
}

bool MulticastSocket::SetTTL(unsigned char ttl)
{
    return !CheckError(SetSocketOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)), "failed to set TTL");
}

bool MulticastSocket::SetLoop(bool loop)
{
    unsigned char value = loop ? 1 : 0;
    return !CheckError(SetSocketOption(IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)), "failed to set loop mode");
}

bool MulticastSocket::SetBroadcast(bool broadcast)
{
    return !CheckError(SetSocketOption(SOL_SOCKET, SO_BROADCAST, broadcast), "failed to set broadcast mode");
}

int MulticastSocket::Send(const void* data, unsigned size)
{
    SendUserData to;
    to.dstAddr = reinterpret_cast<const sockaddr*>(&m_MulticastAddress);
    to.dstLen = sizeof(m_MulticastAddress);
    return Socket::Send(data, size, &to);
}
