#pragma once
// One UDP socket: made here (IPv4, open at once or after Open binds it) or
// adopted (switched to non-blocking).
#include "Runtime/Network/Sockets.h"

class UdpSocket : protected Socket
{
public:
    UdpSocket();
    // Created but not open until Open binds it.
    explicit UdpSocket(bool deferOpen);
    explicit UdpSocket(int descriptor);

    // Binds to ip (null: any address) and port, non-blocking.
    bool Open(const char* ip, int port);
    void Close();
    bool IsOpen() const { return m_Open; }
    int Send(const void* data, unsigned size, const sockaddr* to, socklen_t toLength);
    // *fromLength: the buffer size on entry, the address length on return.
    int Recv(void* buffer, unsigned size, sockaddr* from, socklen_t* fromLength);
    using Socket::WaitForAvailableRecvData;
    using Socket::GetSocketDescriptor;
    bool SetBroadcast();
    int GetFamily() const { return m_Family; }

private:
    bool m_Open;
    SendUserData m_SendData;
    RecvUserData m_RecvData;
    int m_Family;
};
