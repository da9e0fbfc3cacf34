// What a development tool sends the player, as the player reads it. First
// byte: 0 = a received TCP stream, 1 = the configuration file's text.
// Stream: the second byte sets the sizes of the pieces the bytes arrive in
// (split reads, headers cut anywhere); the bytes go over a loopback socket
// into a general connection's threaded stream, and each Poll dispatches what
// has arrived to handlers that read every payload byte. Oversized sizes must
// drop the connection without allocating; nothing may read past a payload.
#include <sys/socket.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    class FuzzConnection : public GeneralConnection
    {
    public:
        bool IsServer() const override { return true; }
    };

    volatile uint32_t s_Sink = 0;
    void TouchPayload(const void* data, unsigned size, unsigned guid)
    {
        uint32_t sum = guid;
        for (unsigned i = 0; i < size; i++)
            sum = sum * 31 + static_cast<const uint8_t*>(data)[i];
        s_Sink = sum;
    }

    FuzzConnection& Connection()
    {
        static FuzzConnection* s_Connection = nullptr;
        if (s_Connection == nullptr)
        {
            s_Connection = new FuzzConnection();
            for (int id : {32, 33, 40, 41, 42, 50, 51, 100, 101, 200, 203, 301})
                s_Connection->RegisterMessageHandler(static_cast<GeneralConnection::MessageID>(id), &TouchPayload);
        }
        return *s_Connection;
    }

    void FeedStream(const uint8_t* data, size_t size)
    {
        if (size == 0)
            return;
        const size_t piece = 1 + data[0] % 64;
        data++;
        size--;
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            return;
        FuzzConnection& connection = Connection();
        connection.RegisterConnection(1, ends[0]);
        for (size_t at = 0; at < size; at += piece)
        {
            const size_t n = size - at < piece ? size - at : piece;
            if (send(ends[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                break;
            connection.Poll();
        }
        close(ends[1]);
        // The peer has gone: what arrived is still delivered, then the
        // connection is dropped (bounded: a stalled payload waits for its timeout).
        for (int pass = 0; pass < 2000 && connection.GetConnection(1) != nullptr; pass++)
        {
            connection.Poll();
            usleep(100);
        }
        connection.DisconnectAll();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size == 0)
        return 0;
    if (data[0] == 0)
        FeedStream(data + 1, size - 1);
    else
    {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        PlayerConnectionConfig config;
        ParsePlayerConnectionConfig(text.c_str(), config);
        GeneralConnection::MulticastInfo info;
        info.Parse(text.c_str(), nullptr);
    }
    return 0;
}
