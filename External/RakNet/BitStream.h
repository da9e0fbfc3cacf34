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
#include <cstddef>
#include <cstdint>
#include <vector>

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
