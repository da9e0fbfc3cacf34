// korvi-netpeer [port] [seconds]: a legacy-multiplayer client written from
// the messages' byte layouts over the peer layer only (no part of the
// engine's own multiplayer code). It connects to 127.0.0.1 (port 25010),
// asks for its client initialisation (131) and reads the answer (129),
// reads the state messages (128, then 127, behind their timestamp) of the
// server's views observing a transform with delta compression and prints
// each new position, and once the ball has moved three times calls the
// view's "Hello" RPC for the server. It ends after two more moves, and
// exits 1 when the time runs out first.
//
// With --master-server it also runs an in-process master server on
// 127.0.0.1:23466 (the peer layer's fake) for the demo's host registration
// and query, and does not end before that master server has answered a
// host-list query.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/MasterServerService.h"
#include "External/RakNet/GetTime.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeer.h"
#include "External/RakNet/RakSleep.h"
#include "External/RakNet/StringCompressor.h"

namespace
{
    const uint8_t kStateUpdate = 127;
    const uint8_t kInitialState = 128;
    const uint8_t kClientInit = 129;
    const uint8_t kRequestClientInit = 131;

    // A view ID as it travels; only the short allocated form (bits 0 and 1,
    // then 14 bits of ID) is what the demo's server hands out.
    bool ReadAllocatedID(RakNet::BitStream& stream, uint32_t& id)
    {
        bool first = true, second = false;
        if (!stream.Read(first) || !stream.Read(second) || first || !second)
            return false;
        unsigned char bytes[2] = {0, 0};
        if (!stream.ReadBits(bytes, 14))
            return false;
        id = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
        return true;
    }

    void WriteAllocatedID(RakNet::BitStream& stream, uint32_t id)
    {
        stream.Write0();
        stream.Write1();
        const unsigned char bytes[2] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8)};
        stream.WriteBits(bytes, 14);
    }
}

int main(int argc, char** argv)
{
    std::unique_ptr<MasterServerService> masterServer;
    int positional[2] = {25010, 60};
    int positionals = 0;
    for (int i = 1; i < argc; i++)
    {
        if (strcmp(argv[i], "--master-server") == 0)
            masterServer.reset(new MasterServerService());
        else if (positionals < 2)
            positional[positionals++] = atoi(argv[i]);
    }
    const unsigned short port = static_cast<unsigned short>(positional[0]);
    const int seconds = positional[1];
    if (masterServer != nullptr && !masterServer->Start(23466))
    {
        printf("korvi-netpeer: the master server could not start on 127.0.0.1:23466\n");
        return 1;
    }
    // After the master server's first answer to a query, long enough for the
    // answer to go out.
    std::chrono::steady_clock::time_point queriedAt;
    const auto masterServerDone = [&] {
        if (masterServer == nullptr)
            return true;
        if (masterServer->GetRequestCount(75) == 0)
            return false;
        if (queriedAt == std::chrono::steady_clock::time_point())
            queriedAt = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - queriedAt > std::chrono::seconds(1);
    };
    RakNet::RakPeer peer;
    SocketDescriptor socket(0, "127.0.0.1");
    if (!peer.Startup(1, 1, &socket, 1) || !peer.Connect("127.0.0.1", port, nullptr, 0, 0, 60, 500))
    {
        printf("korvi-netpeer: could not start\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    SystemAddress server;
    uint32_t ballID = 0;
    bool haveBall = false;
    float lastX = 0;
    int moves = 0;
    bool saidHello = false;
    int movesAfterHello = 0;
    bool followed = false;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (masterServer != nullptr)
            masterServer->Update();
        if (followed)
        {
            if (masterServerDone())
            {
                printf("korvi-netpeer: master server answered %d host-list queries\n", masterServer != nullptr ? masterServer->GetRequestCount(75) : 0);
                return 0;
            }
            RakSleep(1);
            continue;
        }
        Packet* packet = peer.Receive();
        if (packet == nullptr)
        {
            RakSleep(1);
            continue;
        }
        RakNet::BitStream in(packet->data, packet->length);
        uint8_t identifier = 0;
        in.Read(identifier);
        if (identifier == ID_TIMESTAMP)
        {
            uint64_t time = 0;
            in.Read(time);
            in.Read(identifier);
        }
        if (identifier == ID_CONNECTION_REQUEST_ACCEPTED)
        {
            server = packet->systemAddress;
            RakNet::BitStream request;
            request.Write(kRequestClientInit);
            request.Write(static_cast<uint32_t>(1));
            peer.Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
        }
        else if (identifier == kClientInit)
        {
            uint32_t version = 0, batchSize = 0, batches = 0;
            int32_t serverID = 0, ownID = 0;
            if (in.Read(version) && in.Read(serverID) && in.Read(ownID) && in.Read(batchSize) && in.Read(batches))
                printf("korvi-netpeer: joined as player %d of server %d, %u batches of %u view IDs\n", ownID, serverID, batches, batchSize);
        }
        else if (identifier == kInitialState || identifier == kStateUpdate)
        {
            uint32_t id = 0;
            bool changed = false;
            float x = 0, y = 0, z = 0;
            // A transform's state starts with its position: a change bit and
            // three floats when it changed (always for a first state).
            if (ReadAllocatedID(in, id) && in.Read(changed) && changed && in.Read(x) && in.Read(y) && in.Read(z))
            {
                if (!haveBall || id == ballID)
                {
                    if (haveBall && x != lastX)
                    {
                        moves++;
                        if (saidHello)
                            movesAfterHello++;
                    }
                    haveBall = true;
                    ballID = id;
                    lastX = x;
                    printf("korvi-netpeer: NetBall (view %u) at %.2f %.2f %.2f (%s)\n", id, x, y, z,
                           identifier == kInitialState ? "initial state" : "update");
                }
            }
        }
        else if (identifier == ID_CONNECTION_ATTEMPT_FAILED || identifier == ID_DISCONNECTION_NOTIFICATION || identifier == ID_CONNECTION_LOST)
        {
            printf("korvi-netpeer: connection ended (%d)\n", identifier);
            peer.DeallocatePacket(packet);
            return 1;
        }
        peer.DeallocatePacket(packet);
        if (haveBall && moves >= 3 && !saidHello)
        {
            // The RPC's payload: the view ID, mode 0 (the server) in three
            // bits, then the text.
            RakNet::BitStream payload;
            WriteAllocatedID(payload, ballID);
            const unsigned char mode = 0;
            payload.WriteBits(&mode, 3);
            RakNet::StringCompressor::Instance()->EncodeString(std::string("from korvi-netpeer"), 4096, &payload);
            const RakNet::Time now = RakNet::GetTime();
            saidHello = peer.RPC("Hello", &payload, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false, &now);
            printf("korvi-netpeer: called Hello on view %u\n", ballID);
        }
        if (saidHello && movesAfterHello >= 2)
        {
            printf("korvi-netpeer: saw NetBall move %d times\n", moves);
            peer.Shutdown(100);
            followed = true;
            continue;
        }
    }
    if (followed)
        printf("korvi-netpeer: the master server had no host-list query before the time ran out\n");
    else
        printf("korvi-netpeer: saw NetBall move %d times before the time ran out\n", moves);
    return 1;
}
