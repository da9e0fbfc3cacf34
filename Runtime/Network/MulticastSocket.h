#pragma once
// An IPv4 UDP socket that sends to one target (a multicast group or a
// broadcast address) and may join that group to receive.
#include "Runtime/Network/Sockets.h"

class MulticastSocket : protected Socket
{
public:
    MulticastSocket();

    bool Initialize(const char* ip, unsigned short port, bool block = false);
    // Binds once to any address on the target port, then joins the group.
    bool Join();
    bool Disband();
    bool SetTTL(unsigned char ttl);
    bool SetLoop(bool loop);
    bool SetBroadcast(bool broadcast);
    int Send(const void* data, unsigned size);
    int Recv(void* buffer, unsigned size, RecvUserData* from = nullptr) { return Socket::Recv(buffer, size, from); }
    using Socket::GetSocketDescriptor;
    const sockaddr_in& GetTarget() const { return m_MulticastAddress; }

private:
    bool m_Bound;
    sockaddr_in m_MulticastAddress;
};
