/*
 * Rebuilds messages on the receiving side, in two independent ways. The assembler collects the
 * fragments of one message at a time in a context it does not own, holding packet buffers until
 * Read has copied them out or Discard drops them. The combined reader walks a single block of
 * length-prefixed pieces without owning or releasing it.
 */
#include "Runtime/Networking/NetworkingV1/ZNETAssembly.h"
#include <cstring>
#include "Runtime/Networking/NetworkingV1/ZNETProtocol.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ZNET
{
    // Clears every entry, not just the first expected ones, and returns each held buffer to the
    // bus. The data pointers go with the buffers, so nothing may use them afterwards. An
    // assemblingId of 0 means that no message is in assembly.
    void FragmentAssembler::Discard()
    {
        for (FragmentedMessageContext::Entry& entry : m_Context.entries)
        {
            if (entry.buffer != nullptr)
                m_Bus.ConsumerRelease(entry.buffer);
            entry = FragmentedMessageContext::Entry();
        }
        m_Context.assemblingId = 0;
        m_Context.received = 0;
        m_Context.expected = 0;
    }

    FragmentAssembler::AddResult FragmentAssembler::Add(uint8_t messageId, uint8_t index, uint8_t count, ZnetMemoryBuffer* buffer,
                                                        const uint8_t* data, uint16_t length)
    {
        // Index and count come from the wire: the context holds 128 entries,
        // and a count of 0 would never complete.
        const bool sameMessage = m_Context.assemblingId != 0 && messageId == m_Context.assemblingId;
        if (!IsFragmentTripleValid(index, count) || (sameMessage && count != m_Context.expected))
        {
            printf_console("Warning: received fragment with wrong index {%d} or count {%d}\n", int(index), int(count));
            if (buffer != nullptr)
                m_Bus.ConsumerRelease(buffer);
            return kDropped;
        }
        // Ids are compared with wraparound: while 7 is in assembly 6 is dropped as older, but 1
        // counts as newer than 254 and replaces it below.
        if (m_Context.assemblingId != 0 && ZnetGtrThen8(m_Context.assemblingId, messageId))
        {
            if (buffer != nullptr)
                m_Bus.ConsumerRelease(buffer);
            return kDropped;
        }
        if (!sameMessage)
        {
            Discard();
            m_Context.assemblingId = messageId;
            m_Context.expected = count;
        }
        FragmentedMessageContext::Entry& entry = m_Context.entries[index];
        // A non-null data pointer marks the slot as taken, so even a fragment of length 0 needs
        // one. Without this test a repeated fragment would be counted twice and complete the
        // message too early.
        if (entry.data != nullptr)
        {
            if (buffer != nullptr)
                m_Bus.ConsumerRelease(buffer);
            return kDropped;
        }
        entry.buffer = buffer;
        entry.data = data;
        entry.length = length;
        m_Context.received++;
        return m_Context.received == m_Context.expected ? kComplete : kStored;
    }

    // Call it after Add returned kComplete: received is not checked here, and an absent fragment
    // would count as 0 bytes.
    TransportError FragmentAssembler::Read(uint8_t* out, uint32_t size, uint32_t& length)
    {
        uint32_t total = 0;
        for (uint8_t i = 0; i < m_Context.expected; i++)
            total += m_Context.entries[i].length;
        // Set before the size test, so a caller told kMessageTooLong knows how large a buffer to
        // bring.
        length = total;
        if (total > size)
            return kMessageTooLong;
        uint32_t at = 0;
        for (uint8_t i = 0; i < m_Context.expected; i++)
        {
            const FragmentedMessageContext::Entry& entry = m_Context.entries[i];
            if (entry.length != 0)
                memcpy(out + at, entry.data, entry.length);
            at += entry.length;
        }
        Discard();
        return kOk;
    }

    CombinedMessageReader::Result CombinedMessageReader::Next(uint8_t* out, uint16_t size, uint16_t& got)
    {
        got = 0;
        if (m_Left == 0 || m_Left < m_Prefix)
        {
            m_Left = 0;
            return kEnd;
        }
        const uint16_t piece = m_Prefix == 1 ? m_Data[0] : ReadU16BE(m_Data);
        // The test above ensures that m_Left covers the prefix, so the difference is not negative.
        // With the bytes 2 a b 5 c and a 1-byte prefix, the first piece leaves 2 bytes; the next
        // claims 5 where 1 remains, and reading ends.
        if (piece > m_Left - m_Prefix)
        {
            // A piece that claims more than the message holds ends it.
            m_Left = 0;
            return kEnd;
        }
        // Reported even for kTooLong, where m_Data and m_Left stay put so that the next call meets
        // the same piece.
        got = piece;
        if (piece > size)
            return kTooLong;
        if (piece != 0)
            memcpy(out, m_Data + m_Prefix, piece);
        m_Data += m_Prefix + piece;
        m_Left = uint16_t(m_Left - m_Prefix - piece);
        return kPiece;
    }
}
