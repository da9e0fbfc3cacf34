#pragma once
// The byte writer and reader of the frame debugger's messages: numbers of 4
// bytes little-endian, bytes and booleans of one, strings as a 32-bit length
// and their bytes, alignment to 4 with zeros. The reader reads a received
// payload in place and refuses any read the payload does not hold (a peer's
// short message must never be read past its end).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Utilities/dynamic_array.h"

class ConnectionDataWriter
{
public:
    explicit ConnectionDataWriter(dynamic_array<uint8_t>& bytes);
    ~ConnectionDataWriter() { CompleteWriting(); }
    ConnectionDataWriter(const ConnectionDataWriter&) = delete;
    ConnectionDataWriter& operator=(const ConnectionDataWriter&) = delete;

    void Write(int value) { m_Writer.Write(static_cast<int32_t>(value)); }
    void Write(unsigned value) { m_Writer.Write(static_cast<uint32_t>(value)); }
    void Write(float value) { m_Writer.Write(value); }
    void Write(unsigned char value) { m_Writer.Write(value); }
    void Write(bool value) { Write(static_cast<unsigned char>(value ? 1 : 0)); }
    void WriteString(const char* text, size_t length);
    void WriteString(const std::string& text) { WriteString(text.data(), text.size()); }
    void WriteString(const char* text) { WriteString(text, strlen(text)); }
    void Align() { m_Writer.Align4Write(); }
    // Flushes into the array, once.
    void CompleteWriting();
    size_t GetPosition() const { return m_Writer.GetPosition(); }

private:
    MemoryCacheWriter m_Cache;
    CachedWriter m_Writer;
    bool m_Completed = false;
};

class ConnectionDataReader
{
public:
    ConnectionDataReader(const void* data, size_t size);
    ~ConnectionDataReader() { m_Reader.End(); }
    ConnectionDataReader(const ConnectionDataReader&) = delete;
    ConnectionDataReader& operator=(const ConnectionDataReader&) = delete;

    // False (value untouched) when fewer than 4 bytes are left.
    bool Read(int& value) { return ReadWord(&value); }
    bool Read(float& value) { return ReadWord(&value); }
    size_t GetRemaining() const { return m_Size - m_Reader.GetPosition(); }

private:
    bool ReadWord(void* value);

    MemoryCacheReader m_Cache;
    CachedReader m_Reader;
    size_t m_Size;
};
