#pragma once
// A tools-link connection table with one or more fake tools on the other
// ends of real loopback connections (ports the system picks), for the tests
// of what talks over the link.
#include <gtest/gtest.h>
#include "Runtime/Network/PlayerCommunicator/GeneralConnection.h"
#include "Runtime/Network/ServerSocket.h"
#include "Runtime/Network/Sockets.h"
#include "Testing/FakeEditorPeer.h"

class LoopbackToolConnection : public GeneralConnection
{
public:
    bool IsServer() const override { return true; }

    // A connection under guid whose other end the tool holds.
    void ConnectTool(unsigned guid, FakeEditorPeer& tool)
    {
        ServerSocket server;
        ASSERT_TRUE(server.StartListening("127.0.0.1", 0, true));
        const int ours = Socket::Connect("127.0.0.1", static_cast<unsigned short>(server.GetPort()), 5000);
        ASSERT_GE(ours, 0);
        tool.Adopt(server.Accept());
        RegisterConnection(guid, ours);
    }
};
