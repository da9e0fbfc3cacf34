/*
 * Sends the one-byte detection request through the attached peer; the answer does not pass through
 * this code.
 */
#include "External/RakNet/NatTypeDetectionClient.h"

bool NatTypeDetectionClient::DetectNATType(const SystemAddress& serverAddress)
{
    if (m_Peer == nullptr)
        return false;
    const char request = static_cast<char>(ID_NAT_TYPE_DETECTION_REQUEST);
    return m_Peer->Send(&request, 1, HIGH_PRIORITY, RELIABLE, 0, serverAddress, false);
}
