#pragma once
// The plug-in that opens a way to a peer behind a NAT: it asks a
// facilitator both sides are connected to for the other side's public
// address, and hands up the outcome as the kit's messages, with the other
// side as sender:
//   74, then a byte: 1 on the side that asked (it connects next), 0 on the
//       side that was asked for;
//   73, then a bit: 1 on the side that asked, 0 on the other;
//   69 and 71, then the 64-bit target GUID, come from the facilitator as
//       they are.
//
// Limit: this layer's peers talk to each other on one socket each and
// nothing stands between them on the machines it serves, so there is no
// hole to punch: the facilitator's introduction is the outcome. Only this
// layer's facilitator (messages 64-66 below) understands
// the request.
//
// The facilitator's messages (internal to the plug-in, never handed up):
//   64 open request, peer → facilitator: u64 target GUID;
//   65 introduction, facilitator → both: u64 GUID of the other side, the
//      other side's SystemAddress, u8 1 to the side that asked;
//   66 refusal, facilitator → both: the same fields as 65.
// An introduction or refusal to the asking side counts only from the
// facilitator it asked and for the target it asked for, so a connected
// stranger cannot send this peer elsewhere.
#include "External/RakNet/RakPeerInterface.h"

class NatPunchthroughClient : public PluginInterface
{
public:
    // Sends the open request; false when not attached, not connected to
    // the facilitator or the send failed.
    bool OpenNAT(const RakNetGUID& destination, const SystemAddress& facilitator);

    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override;
    bool OnReceive(RakPeerInterface* peer, Packet* packet) override;

private:
    RakPeerInterface* m_Peer = nullptr;
    SystemAddress m_Facilitator;
    RakNetGUID m_Target;
    bool m_Pending = false;
};
