/*
 * Packs values bit by bit into a byte buffer, highest bit first, and reads them back from a
 * separate read offset. The writes here all end in the single bit Write and the reads in ReadBit,
 * so values need not start on a byte boundary. Nothing in the stream marks types or lengths: the
 * reader must ask for the same types and sizes in the order they were written. A read that finds
 * too few bits returns false and leaves the offset where it was.
 */
#include "External/RakNet/BitStream.h"
#include <cstring>

namespace RakNet
{
    // Copies the input and counts all of it as written, so later writes append after it.
    BitStream::BitStream(const unsigned char* data, size_t lengthInBytes)
        : m_Data(data, data + lengthInBytes), m_BitsUsed(lengthInBytes * 8)
    {
    }

    void BitStream::Reset()
    {
        m_Data.clear();
        m_BitsUsed = 0;
        m_ReadOffset = 0;
    }

    // A zero byte is added at each byte boundary, so only 1 bits need storing. Bit 10, for
    // example, goes to byte 1 with mask 0x20.
    void BitStream::Write(bool value)
    {
        if ((m_BitsUsed & 7) == 0)
            m_Data.push_back(0);
        if (value)
            m_Data[m_BitsUsed >> 3] |= static_cast<unsigned char>(0x80u >> (m_BitsUsed & 7));
        m_BitsUsed++;
    }

    void BitStream::Write(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        Write(bits);
    }

    void BitStream::Write(double value)
    {
        uint64_t bits;
        memcpy(&bits, &value, sizeof(bits));
        Write(bits);
    }

    // Writes the low bytes of the value, highest first: 0x0102 with two bytes gives 01 then 02.
    void BitStream::WriteBigEndian(uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; i--)
        {
            const unsigned char byte = static_cast<unsigned char>(value >> (8 * i));
            WriteBits(&byte, 8);
        }
    }

    void BitStream::WriteBits(const unsigned char* input, size_t bitCount, bool rightAligned)
    {
        const size_t wholeBytes = bitCount / 8;
        for (size_t i = 0; i < wholeBytes; i++)
            for (int bit = 7; bit >= 0; bit--)
                Write(((input[i] >> bit) & 1) != 0);
        const int rest = static_cast<int>(bitCount % 8);
        if (rest == 0)
            return;
        const unsigned char last = input[wholeBytes];
        // Picks where the leftover bits sit in the last input byte: for three bits, 2 to 0 when
        // right aligned, otherwise 7 to 5.
        const int top = rightAligned ? rest - 1 : 7;
        for (int bit = top; bit > top - rest; bit--)
            Write(((last >> bit) & 1) != 0);
    }

    void BitStream::WriteBytes(const void* input, size_t byteCount)
    {
        WriteBits(static_cast<const unsigned char*>(input), byteCount * 8);
    }

    // Does no bounds check; callers make sure first that enough bits are left.
    bool BitStream::ReadBit()
    {
        const bool bit = (m_Data[m_ReadOffset >> 3] & (0x80u >> (m_ReadOffset & 7))) != 0;
        m_ReadOffset++;
        return bit;
    }

    bool BitStream::Read(bool& value)
    {
        if (GetNumberOfUnreadBits() < 1)
            return false;
        value = ReadBit();
        return true;
    }

    bool BitStream::ReadBigEndian(uint64_t& value, int bytes)
    {
        if (GetNumberOfUnreadBits() < static_cast<size_t>(bytes) * 8)
            return false;
        value = 0;
        for (int i = 0; i < bytes * 8; i++)
            value = (value << 1) | (ReadBit() ? 1u : 0u);
        return true;
    }

    bool BitStream::Read(uint64_t& value) { return ReadBigEndian(value, 8); }

    bool BitStream::Read(float& value)
    {
        uint32_t bits;
        if (!Read(bits))
            return false;
        memcpy(&value, &bits, sizeof(value));
        return true;
    }

    bool BitStream::Read(double& value)
    {
        uint64_t bits;
        if (!Read(bits))
            return false;
        memcpy(&value, &bits, sizeof(value));
        return true;
    }

    bool BitStream::ReadBits(unsigned char* output, size_t bitCount, bool rightAligned)
    {
        if (GetNumberOfUnreadBits() < bitCount)
            return false;
        const size_t wholeBytes = bitCount / 8;
        for (size_t i = 0; i < wholeBytes; i++)
        {
            unsigned char byte = 0;
            for (int bit = 0; bit < 8; bit++)
                byte = static_cast<unsigned char>((byte << 1) | (ReadBit() ? 1 : 0));
            output[i] = byte;
        }
        const int rest = static_cast<int>(bitCount % 8);
        if (rest == 0)
            return true;
        unsigned char last = 0;
        for (int bit = 0; bit < rest; bit++)
            last = static_cast<unsigned char>((last << 1) | (ReadBit() ? 1 : 0));
        // Mirrors WriteBits: leftover bits 101 come out as 0x05 right aligned or 0xA0 left
        // aligned, with the unused bits zero.
        output[wholeBytes] = rightAligned ? last : static_cast<unsigned char>(last << (8 - rest));
        return true;
    }

    bool BitStream::ReadBytes(void* output, size_t byteCount)
    {
        return ReadBits(static_cast<unsigned char*>(output), byteCount * 8);
    }

    // Appends the other stream from its first bit, whatever its read offset. Its last partial byte
    // is filled from the top, hence the left aligned write.
    void BitStream::Write(const BitStream& other)
    {
        const size_t wholeBytes = other.m_BitsUsed / 8;
        WriteBits(other.m_Data.data(), wholeBytes * 8);
        if (other.m_BitsUsed % 8 != 0)
            WriteBits(other.m_Data.data() + wholeBytes, other.m_BitsUsed % 8, false);
    }

    // Writes a 1 for each leading zero byte, at most three, then a 0 if the run stopped earlier,
    // then the remaining bytes. 0x1234 becomes 1, 1, 0, 12, 34, which is 19 bits; 5 becomes 1, 1,
    // 1, 05, which is 11 bits; a value with its top byte set takes 33.
    void BitStream::WriteCompressed(uint32_t value)
    {
        int byte = 3;
        for (; byte > 0; byte--)
        {
            if (((value >> (8 * byte)) & 0xFFu) != 0)
                break;
            Write1();
        }
        if (byte > 0)
            Write0();
        for (; byte >= 0; byte--)
            Write(static_cast<uint8_t>(value >> (8 * byte)));
    }

    bool BitStream::ReadCompressed(uint32_t& value)
    {
        // The prefix bits are consumed before the length is known, so a failure has to rewind to
        // here.
        const size_t start = m_ReadOffset;
        int byte = 3;
        // Leaves byte as the index of the highest stored byte, so byte + 1 bytes follow the
        // prefix.
        for (; byte > 0; byte--)
        {
            bool zero;
            if (!Read(zero))
                break;
            if (!zero)
                break;
        }
        uint64_t bits = 0;
        // A stream that ends inside the run fails as a short read does.
        if (GetNumberOfUnreadBits() < static_cast<size_t>(byte + 1) * 8 || !ReadBigEndian(bits, byte + 1))
        {
            m_ReadOffset = start;
            return false;
        }
        value = static_cast<uint32_t>(bits);
        return true;
    }

    bool BitStream::IgnoreBits(size_t bitCount)
    {
        if (GetNumberOfUnreadBits() < bitCount)
            return false;
        m_ReadOffset += bitCount;
        return true;
    }

    // Takes 48 bits: the four address bytes complemented, in memory order, then the port. Bytes
    // 127, 0, 0, 1 go out as 128, 255, 255, 254.
    void BitStream::Write(const SystemAddress& address)
    {
        unsigned char bytes[4];
        memcpy(bytes, &address.binaryAddress, sizeof(bytes));
        for (unsigned char byte : bytes)
            Write(static_cast<uint8_t>(~byte));
        Write(static_cast<uint16_t>(address.port));
    }

    bool BitStream::Read(SystemAddress& address)
    {
        // Checking the full size up front means the reads below cannot run short, so their results
        // are ignored and the address is never half filled.
        if (GetNumberOfUnreadBits() < 48)
            return false;
        unsigned char bytes[4];
        for (unsigned char& byte : bytes)
        {
            uint8_t value = 0;
            Read(value);
            byte = static_cast<unsigned char>(~value);
        }
        memcpy(&address.binaryAddress, bytes, sizeof(bytes));
        Read(address.port);
        return true;
    }
}
