#pragma once
// The transport kit's bit stream: values packed bit by bit, unaligned,
// most significant bit first; numbers wider than a byte in network byte
// order (big-endian). A stream writes at its end and reads from its read
// offset; every read checks that enough bits are left and fails (false,
// the value untouched) instead of reading past the end, so a stream made
// from a received message can be read without trusting its length fields.
//
// Bit fields: WriteBits takes the field's bytes as they lie in memory
// (lowest byte first) and writes every whole byte, most significant bit
// first, then the remaining bits; right-aligned, those are the low bits of
// the last byte (a 14-bit 0x1234 goes out as 0x34 and then the low 6 bits
// of 0x12). ReadBits reverses it.
//
// The compressed 32-bit form is this layer's own (peers of this player
// agree on it; the kit's own peers would not read it): for each of the
// three high bytes, most significant first, a 1 bit while that byte is 0;
// the first non-zero high byte ends the run with a 0 bit, and it and every
// lower byte follow whole. The low byte always follows whole. So 0 takes
// 11 bits, 0x1234 takes 19 and a value with a non-zero top byte 33.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "External/RakNet/RakNetTypes.h"

namespace RakNet
{
    class BitStream
    {
    public:
        BitStream() = default;
        // A stream to read from: a copy of the bytes, all their bits unread.
        BitStream(const unsigned char* data, size_t lengthInBytes);

        void Write(bool value);
        void Write0() { Write(false); }
        void Write1() { Write(true); }
        void Write(uint8_t value) { WriteBigEndian(value, 1); }
        void Write(int16_t value) { WriteBigEndian(static_cast<uint16_t>(value), 2); }
        void Write(uint16_t value) { WriteBigEndian(value, 2); }
        void Write(int32_t value) { WriteBigEndian(static_cast<uint32_t>(value), 4); }
        void Write(uint32_t value) { WriteBigEndian(value, 4); }
        void Write(uint64_t value) { WriteBigEndian(value, 8); }
        void Write(float value);
        void Write(double value);
        void WriteBits(const unsigned char* input, size_t bitCount, bool rightAligned = true);
        // Whole bytes, each as 8 bits at the current (unaligned) position.
        void WriteBytes(const void* input, size_t byteCount);
        // Every written bit of another stream (its read offset is ignored).
        void Write(const BitStream& other);
        void WriteCompressed(uint32_t value);
        // An address on the wire: the complement of each of its four bytes
        // in network order (a.b.c.d as ~a ~b ~c ~d), then the port,
        // big-endian: 48 bits.
        void Write(const SystemAddress& address);

        bool Read(bool& value);
        bool Read(uint8_t& value) { return ReadInteger(value); }
        bool Read(int16_t& value) { return ReadInteger(value); }
        bool Read(uint16_t& value) { return ReadInteger(value); }
        bool Read(int32_t& value) { return ReadInteger(value); }
        bool Read(uint32_t& value) { return ReadInteger(value); }
        bool Read(uint64_t& value);
        bool Read(float& value);
        bool Read(double& value);
        // Fills (bitCount + 7) / 8 bytes of output; a short stream fails
        // before anything is read.
        bool ReadBits(unsigned char* output, size_t bitCount, bool rightAligned = true);
        bool ReadBytes(void* output, size_t byteCount);
        bool ReadCompressed(uint32_t& value);
        bool Read(SystemAddress& address);
        // Moves the read offset on; fails, unmoved, past the end.
        bool IgnoreBits(size_t bitCount);

        size_t GetNumberOfBitsUsed() const { return m_BitsUsed; }
        size_t GetNumberOfBytesUsed() const { return (m_BitsUsed + 7) / 8; }
        size_t GetNumberOfUnreadBits() const { return m_BitsUsed - m_ReadOffset; }
        size_t GetReadOffset() const { return m_ReadOffset; }
        // Offsets beyond the written bits stop at its end.
        void SetReadOffset(size_t bitOffset) { m_ReadOffset = bitOffset < m_BitsUsed ? bitOffset : m_BitsUsed; }
        void ResetReadPointer() { m_ReadOffset = 0; }
        // Empties the stream.
        void Reset();
        const unsigned char* GetData() const { return m_Data.data(); }

    private:
        void WriteBigEndian(uint64_t value, int bytes);
        bool ReadBigEndian(uint64_t& value, int bytes);
        // A signed value is the two's complement of its unsigned bits.
        template<class T>
        bool ReadInteger(T& value)
        {
            uint64_t bits;
            if (!ReadBigEndian(bits, static_cast<int>(sizeof(T))))
                return false;
            value = static_cast<T>(bits);
            return true;
        }
        bool ReadBit();

        std::vector<unsigned char> m_Data;
        size_t m_BitsUsed = 0;
        size_t m_ReadOffset = 0;
    };
}
