#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    const uint8_t kRelayVersion[4] = {0x00, 0x01, 0x01, 0x00};
    const uint8_t LibraryVersion::kBytes[4] = {0x01, 0x00, 0x01, 0x00};

    // Indexed directly by the channel kind, so the rows must stay in the order of ZNETQosType.
    static const QosDescriptor kQosTable[kZNETQosTypeCount] = {
        {kZNETUnreliable, 0, 3},
        {kZNETUnreliableFragmented, kQosFragmented, 6},
        {kZNETUnreliableSequenced, kQosSequenced, 4},
        {kZNETReliable, kQosReliable, 5},
        {kZNETReliableFragmented, kQosReliable | kQosFragmented, 8},
        {kZNETReliableSequenced, kQosReliable | kQosSequenced, 6},
        {kZNETStateUpdate, kQosStateUpdate, 4},
        {kZNETReliableStateUpdate, kQosReliable | kQosStateUpdate, 6},
        {kZNETAllCostDelivery, kQosReliable | kQosAllCost, 5},
    };

    QosDescriptor GetQosDescriptor(uint8_t qos)
    {
        if (qos >= kZNETQosTypeCount)
        {
            printf_console("Error: wrong qos type: {%d} Unreliable will use instead", int(qos));
            return kQosTable[kZNETUnreliable];
        }
        return kQosTable[qos];
    }

    bool IsReliableQos(uint8_t qos)
    {
        return qos < kZNETQosTypeCount && kQosTable[qos].IsReliable();
    }

    bool ReplayProtector::IsPacketReplayed(uint16_t id, int& lost)
    {
        lost = 0;
        if (!m_Enabled)
            return false;
        const uint16_t d = static_cast<uint16_t>(id - m_Newest);
        if (d == 0)
            return true;
        if (d <= 0x7FFE)
        {
            // Ahead: the ids between were missed. A gap longer than the mask
            // clears it; the window moves on either way, or every later
            // packet would stay "far ahead" of a stale newest, repeats would
            // pass and the loss counters would be fed a negative count.
            lost = d - 1;
            m_Mask = d >= 32 ? 0 : (m_Mask << d);
            m_Mask |= 1;
            m_Newest = id;
            return false;
        }
        const uint16_t e = static_cast<uint16_t>(m_Newest - id);
        if (e <= 31)
        {
            // A late packet is recorded, so that its copy is caught as well.
            if ((m_Mask >> e) & 1)
                return true;
            m_Mask |= 1u << e;
        }
        return false;
    }

    ReliableWindow::Result ReliableWindow::Check(uint16_t id, bool record, bool& ackReset)
    {
        ackReset = false;
        const uint16_t d = static_cast<uint16_t>(newest - id);
        if (d <= 0x7FFE)
        {
            if (d >= width)
            {
                printf_console("Warning: receive reliable message older then window size\n");
                return kTooOld;
            }
            // Set before the duplicate test, so a repeated id also makes an acknowledgement due.
            ackReset = true;
            if ((mask >> d) & 1)
                return kAlreadyReceived;
            if (record)
                mask |= 1ull << d;
            return kAccepted;
        }
        const uint16_t e = static_cast<uint16_t>(id - newest);
        if (e > width)
        {
            printf_console("Warning: receive reliable message younger than window size last was {%d} incoming is {%d}\n",
                           int(newest), int(id));
            return kTooYoung;
        }
        ackReset = true;
        // The e oldest bits leave the window: each must have been received.
        const uint64_t leaving = (e >= 64 ? ~0ull : (((1ull << e) - 1) << (width - e))) & WidthMask();
        // With width 32 and e = 4, bits 28 to 31 leave. A mask of 0xEFFFFFFF lacks bit 28, so
        // newest + 4 is refused, while newest + 3 is accepted.
        if ((mask & leaving) != leaving)
        {
            printf_console("Warning: not all old messages was acknowledged\n");
            return kOldNotAcknowledged;
        }
        if (record)
        {
            // A full-width jump empties the mask, which also avoids an undefined shift by 64.
            // Otherwise 0xFFFFFFF0 with e = 4 becomes 0xFFFFFF00, and bit 0 is then added for id
            // itself.
            mask = e >= width ? 0 : ((mask << e) & WidthMask());
            mask |= 1;
            newest = id;
        }
        return kAccepted;
    }
}
