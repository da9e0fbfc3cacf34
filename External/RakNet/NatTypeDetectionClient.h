#pragma once
// The peer's NAT-type detection: asks a connection-tester service that
// this peer is connected to which kind of NAT it sees this peer behind.
// The service answers with ID_NAT_TYPE_DETECTION_RESULT (108) and the type
// in the second byte (0 none, 1 full cone, 2 address restricted, 3 port
// restricted, 4 symmetric), handed up like any message.
//
// The request is this layer's own: the one byte
// ID_NAT_TYPE_DETECTION_REQUEST, reliable, on channel 0. Services of the
// kit itself would not understand it.
#include "External/RakNet/RakPeerInterface.h"

class NatTypeDetectionClient : public PluginInterface
{
public:
    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface*) override { m_Peer = nullptr; }
    // False when not attached or the request could not be queued.
    bool DetectNATType(const SystemAddress& serverAddress);

private:
    RakPeerInterface* m_Peer = nullptr;
};
