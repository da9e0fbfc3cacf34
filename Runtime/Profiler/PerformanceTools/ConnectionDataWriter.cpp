/*
 * Puts numbers and text through a cached writer into the caller's array, which holds the whole
 * message only after CompleteWriting, and reads words from a payload with a length check first.
 */
#include "Runtime/Profiler/PerformanceTools/ConnectionDataWriter.h"

ConnectionDataWriter::ConnectionDataWriter(dynamic_array<uint8_t>& bytes) : m_Cache(bytes)
{
    m_Writer.InitWrite(m_Cache);
}

void ConnectionDataWriter::WriteString(const char* text, size_t length)
{
    m_Writer.Write(static_cast<int32_t>(length));
    if (length != 0)
        m_Writer.Write(text, length);
}

void ConnectionDataWriter::CompleteWriting()
{
    // The destructor calls this too, after an explicit call.
    if (m_Completed)
        return;
    m_Completed = true;
    m_Writer.CompleteWriting();
}

ConnectionDataReader::ConnectionDataReader(const void* data, size_t size) : m_Cache(data, size), m_Size(size)
{
    m_Reader.InitRead(m_Cache, 0, size);
}

bool ConnectionDataReader::ReadWord(void* value)
{
    if (GetRemaining() < 4)
        return false;
    m_Reader.Read(value, 4);
    return true;
}
