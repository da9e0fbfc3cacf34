/*
 * Sends a punch-through request and later turns the facilitator's answer into an outcome message
 * for the layer above. OpenNAT stores whom it asked and for which target, and OnReceive compares
 * an answer marked as asked for with that state. One request is tracked at a time, so a newer one
 * replaces it.
 */
#include "External/RakNet/NatPunchthroughClient.h"

bool NatPunchthroughClient::OpenNAT(const RakNetGUID& destination, const SystemAddress& facilitator)
{
    if (m_Peer == nullptr || !m_Peer->IsConnected(facilitator))
        return false;
    RakNet::BitStream request;
    request.Write(static_cast<uint8_t>(ID_NAT_PUNCHTHROUGH_REQUEST));
    request.Write(destination.g);
    if (!m_Peer->Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, facilitator, false))
        return false;
    // Stored only after the send succeeded, so a failed call leaves an earlier pending request in
    // force.
    m_Facilitator = facilitator;
    m_Target = destination;
    m_Pending = true;
    return true;
}

void NatPunchthroughClient::OnDetach(RakPeerInterface* peer)
{
    if (peer != m_Peer)
        return;
    m_Peer = nullptr;
    m_Pending = false;
}

bool NatPunchthroughClient::OnReceive(RakPeerInterface*, Packet* packet)
{
    if (packet->length == 0 || (packet->data[0] != ID_NAT_INTRODUCTION && packet->data[0] != ID_NAT_INTRODUCTION_REFUSED))
        return false;
    const bool introduced = packet->data[0] == ID_NAT_INTRODUCTION;
    RakNet::BitStream in(packet->data, packet->length);
    uint8_t identifier = 0, asked = 0;
    uint64_t other = 0;
    SystemAddress address;
    // Returning true consumes the message, so one that is cut short is not handed up.
    if (!in.Read(identifier) || !in.Read(other) || !in.Read(address) || !in.Read(asked))
        return true;
    if (asked != 0)
    {
        // Only the answer to this peer's own request.
        if (!m_Pending || packet->systemAddress != m_Facilitator || RakNetGUID(other) != m_Target)
            return true;
        // Cleared so that a repeated answer is dropped.
        m_Pending = false;
    }
    // The outcome is handed up in place of the facilitator's message (it is
    // shorter), from the other side.
    RakNet::BitStream out;
    out.Write(static_cast<uint8_t>(introduced ? ID_NAT_PUNCHTHROUGH_SUCCEEDED : ID_NAT_PUNCHTHROUGH_FAILED));
    if (introduced)
        out.Write(static_cast<uint8_t>(asked != 0 ? 1 : 0));
    else
        out.Write(asked != 0);
    // Success takes 16 bits and failure 8 + 1 = 9, so both fill 2 bytes and fit in the received
    // buffer. The fields were copied to locals before it is overwritten.
    packet->length = static_cast<unsigned int>(out.GetNumberOfBytesUsed());
    packet->bitSize = static_cast<unsigned int>(out.GetNumberOfBitsUsed());
    for (unsigned int i = 0; i < packet->length; i++)
        packet->data[i] = out.GetData()[i];
    packet->systemAddress = address;
    packet->guid = RakNetGUID(other);
    return false;
}
