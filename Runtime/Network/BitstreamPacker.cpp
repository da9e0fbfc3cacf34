/*
 * Moves values through a RakNet bit stream, with the same Serialize calls for writing and reading
 * and the direction fixed at construction. Plain mode puts the value itself in the stream. Delta
 * mode compares each value with the one at the same place in an earlier state, sends a changed bit
 * with the value only if needed, and appends the outcome to a new state. Nothing in the stream
 * names types or fields, so both ends must make the same calls in the same order, and in delta
 * mode start from the same base. m_WriteValid tells whether anything worth sending was written;
 * m_ReadOK is cleared when a read fails.
 */
#include "Runtime/Network/BitstreamPacker.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include "External/RakNet/StringCompressor.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

namespace
{
    // One overload per type lets the templates below write any supported value. The casts to sized
    // integers fix the width in the stream, and each overload has a StreamRead partner that must
    // take the same fields in the same order.
    void StreamWrite(RakNet::BitStream& stream, bool value) { stream.Write(value); }
    void StreamWrite(RakNet::BitStream& stream, unsigned char value) { stream.Write(static_cast<uint8_t>(value)); }
    void StreamWrite(RakNet::BitStream& stream, short value) { stream.Write(static_cast<int16_t>(value)); }
    void StreamWrite(RakNet::BitStream& stream, unsigned int value) { stream.Write(static_cast<uint32_t>(value)); }
    void StreamWrite(RakNet::BitStream& stream, float value) { stream.Write(value); }
    void StreamWrite(RakNet::BitStream& stream, const Vector3f& value)
    {
        stream.Write(value.x);
        stream.Write(value.y);
        stream.Write(value.z);
    }
    void StreamWrite(RakNet::BitStream& stream, const Quaternionf& value)
    {
        stream.Write(value.x);
        stream.Write(value.y);
        stream.Write(value.z);
        stream.Write(value.w);
    }
    void StreamWrite(RakNet::BitStream& stream, const NetworkViewID& value) { value.Write(stream); }
    void StreamWrite(RakNet::BitStream& stream, const std::string& value)
    {
        // The same length limit is given to DecodeString below; the two have to stay equal.
        RakNet::StringCompressor::Instance()->EncodeString(value, BitstreamPacker::kMaxStringLength, &stream);
    }

    // Each read fills value only when the whole value was there.
    bool StreamRead(RakNet::BitStream& stream, bool& value) { return stream.Read(value); }
    bool StreamRead(RakNet::BitStream& stream, unsigned char& value)
    {
        // Read into a local first, so a failed read leaves the caller's value alone.
        uint8_t v;
        if (!stream.Read(v))
            return false;
        value = v;
        return true;
    }
    bool StreamRead(RakNet::BitStream& stream, short& value)
    {
        int16_t v;
        if (!stream.Read(v))
            return false;
        value = v;
        return true;
    }
    bool StreamRead(RakNet::BitStream& stream, unsigned int& value)
    {
        uint32_t v;
        if (!stream.Read(v))
            return false;
        value = v;
        return true;
    }
    bool StreamRead(RakNet::BitStream& stream, float& value) { return stream.Read(value); }
    bool StreamRead(RakNet::BitStream& stream, Vector3f& value)
    {
        // Checks for all 96 bits up front. Otherwise a stream that ended after x would leave value
        // half overwritten.
        if (stream.GetNumberOfUnreadBits() < 3 * 32)
            return false;
        return stream.Read(value.x) && stream.Read(value.y) && stream.Read(value.z);
    }
    bool StreamRead(RakNet::BitStream& stream, Quaternionf& value)
    {
        if (stream.GetNumberOfUnreadBits() < 4 * 32)
            return false;
        return stream.Read(value.x) && stream.Read(value.y) && stream.Read(value.z) && stream.Read(value.w);
    }
    bool StreamRead(RakNet::BitStream& stream, NetworkViewID& value) { return value.Read(stream); }
    bool StreamRead(RakNet::BitStream& stream, std::string& value)
    {
        return RakNet::StringCompressor::Instance()->DecodeString(&value, BitstreamPacker::kMaxStringLength, &stream);
    }

    // A difference of exactly maxDelta still counts as the same.
    bool Differs(float a, float b, float maxDelta) { return std::fabs(a - b) > maxDelta; }

    struct SameValue
    {
        template<class T>
        bool operator()(const T& a, const T& b) const { return a == b; }
    };

    // Each component is compared on its own, not the length of the change: with maxDelta 0.1, a
    // move of 0.09 on all three axes is still the same. Quaternions are compared as four numbers
    // too, so q and -q differ although they are one rotation.
    struct SameWithin
    {
        float maxDelta;
        bool operator()(float a, float b) const { return !Differs(a, b, maxDelta); }
        bool operator()(const Vector3f& a, const Vector3f& b) const
        {
            return !Differs(a.x, b.x, maxDelta) && !Differs(a.y, b.y, maxDelta) && !Differs(a.z, b.z, maxDelta);
        }
        bool operator()(const Quaternionf& a, const Quaternionf& b) const
        {
            return !Differs(a.x, b.x, maxDelta) && !Differs(a.y, b.y, maxDelta) && !Differs(a.z, b.z, maxDelta) &&
                   !Differs(a.w, b.w, maxDelta);
        }
    };

    // Size of the uint32_t length that AppendNewState puts before a string.
    const int kLengthBytes = 4;
}

BitstreamPacker::BitstreamPacker(RakNet::BitStream& stream, bool reading) : m_BitStream(stream), m_IsReading(reading)
{
}

// The base and the new state are kept as pointers and not copied, so both must outlive the packer.
// A null base or a size of zero or less becomes size 0, and every value is then compared with its
// type's default.
BitstreamPacker::BitstreamPacker(RakNet::BitStream& stream, std::vector<char>* newState, const char* deltaBase, int deltaBaseSize,
                                 bool reading)
    : m_BitStream(stream), m_DeltaBase(deltaBase), m_DeltaBaseSize(deltaBase != nullptr && deltaBaseSize > 0 ? deltaBaseSize : 0),
      m_NewState(newState), m_IsReading(reading)
{
}

template<class T>
T BitstreamPacker::ReadDeltaBase()
{
    // Value-initialised: zero, false or the unassigned view ID.
    T value = T();
    // memcpy is used because values are packed without padding, so a float after a bool starts at
    // an odd offset.
    if (m_ReadPosition >= 0 && m_ReadPosition + static_cast<int>(sizeof(T)) <= m_DeltaBaseSize)
        memcpy(&value, m_DeltaBase + m_ReadPosition, sizeof(T));
    // Moves on even when nothing was read. With a base of 6 bytes, a second float at offset 4
    // would need 8, so it reads as zero and the position becomes 8.
    m_ReadPosition += static_cast<int>(sizeof(T));
    return value;
}

template<>
std::string BitstreamPacker::ReadDeltaBase<std::string>()
{
    std::string value;
    if (m_ReadPosition + kLengthBytes > m_DeltaBaseSize)
    {
        m_ReadPosition += kLengthBytes;
        return value;
    }
    uint32_t length;
    memcpy(&length, m_DeltaBase + m_ReadPosition, kLengthBytes);
    m_ReadPosition += kLengthBytes;
    // A length beyond the remaining bytes makes the rest of the base unusable; moving to its end
    // makes all later reads give defaults. The subtraction cannot go below zero, because the check
    // above left the position within the base.
    if (length > static_cast<uint32_t>(m_DeltaBaseSize - m_ReadPosition))
    {
        m_ReadPosition = m_DeltaBaseSize;
        return value;
    }
    value.assign(m_DeltaBase + m_ReadPosition, length);
    m_ReadPosition += static_cast<int>(length);
    return value;
}

template<>
bool BitstreamPacker::ReadDeltaBase<bool>()
{
    // Stored as one byte and compared with 0, because copying a byte other than 0 or 1 straight
    // into a bool would be undefined.
    return ReadDeltaBase<unsigned char>() != 0;
}

// Appends the raw bytes of the value, the layout ReadDeltaBase takes for the same type. T must
// therefore be trivially copyable.
template<class T>
void BitstreamPacker::AppendNewState(const T& value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    m_NewState->insert(m_NewState->end(), bytes, bytes + sizeof(T));
    m_WritePosition += static_cast<int>(sizeof(T));
}

template<>
void BitstreamPacker::AppendNewState<std::string>(const std::string& value)
{
    const uint32_t length = static_cast<uint32_t>(value.size());
    // This call already counts the 4 length bytes, so only the characters are added below: "abc"
    // takes 7 bytes in all.
    AppendNewState(length);
    m_NewState->insert(m_NewState->end(), value.begin(), value.end());
    m_WritePosition += static_cast<int>(value.size());
}

template<>
void BitstreamPacker::AppendNewState<bool>(const bool& value)
{
    AppendNewState(static_cast<unsigned char>(value ? 1 : 0));
}

template<class T>
void BitstreamPacker::SerializeValue(T& value)
{
    if (!m_IsReading)
    {
        StreamWrite(m_BitStream, value);
        m_WriteValid = true;
        return;
    }
    // Starts from the current value and is copied back only on success, so a failed read leaves
    // the caller's variable as it was.
    T read = value;
    if (StreamRead(m_BitStream, read))
        value = read;
    else
        m_ReadOK = false;
}

template<class T, class Same>
void BitstreamPacker::SerializeDelta(T& value, Same same)
{
    // Taken before the direction is looked at, so the read position advances the same way when
    // writing and when reading.
    const T previous = ReadDeltaBase<T>();
    if (!m_IsReading)
    {
        if (same(previous, value))
        {
            m_BitStream.Write0();
            // Stores the old value, not the new one, because that is what the reader keeps. It
            // also stops slow drift from being lost: with maxDelta 0.1 and base 1.0, 1.05 is not
            // sent and 1.0 stays, so a later 1.12 differs by 0.12 and is sent.
            AppendNewState(previous);
            return;
        }
        m_BitStream.Write1();
        StreamWrite(m_BitStream, value);
        AppendNewState(value);
        // Not set for an unchanged value, although its 0 bit was written; a state with no changes
        // therefore leaves the flag as it was.
        m_WriteValid = true;
        return;
    }
    bool changed = false;
    T read = previous;
    if (!m_BitStream.Read(changed))
        m_ReadOK = false;
    else if (changed && !StreamRead(m_BitStream, read))
    {
        m_ReadOK = false;
        // A failed read may have left a partial value, so the base value is used instead. The
        // state is still appended below, which keeps later values at their places.
        read = previous;
    }
    value = read;
    AppendNewState(value);
}

void BitstreamPacker::Serialize(bool& value)
{
    if (!IsDelta())
    {
        SerializeValue(value);
        return;
    }
    // Has its own path because a bool is a single bit: a changed flag would cost as much as the
    // value, so the value is sent each time.
    const bool previous = ReadDeltaBase<bool>();
    if (m_IsReading)
    {
        bool read = previous;
        if (!m_BitStream.Read(read))
            m_ReadOK = false;
        value = read;
    }
    else
    {
        m_BitStream.Write(value);
        // The bit is written either way, but only a change makes the output worth sending.
        if (value != previous)
            m_WriteValid = true;
    }
    AppendNewState(value);
}

void BitstreamPacker::Serialize(unsigned char& value)
{
    if (IsDelta())
        SerializeDelta(value, SameValue());
    else
        SerializeValue(value);
}

void BitstreamPacker::Serialize(short& value)
{
    if (IsDelta())
        SerializeDelta(value, SameValue());
    else
        SerializeValue(value);
}

void BitstreamPacker::Serialize(unsigned int& value)
{
    if (IsDelta())
        SerializeDelta(value, SameValue());
    else
        SerializeValue(value);
}

// maxDelta matters only when writing in delta mode; plain mode sends the value as it is, and a
// reader follows the changed bit.
void BitstreamPacker::Serialize(float& value, float maxDelta)
{
    if (IsDelta())
        SerializeDelta(value, SameWithin{maxDelta});
    else
        SerializeValue(value);
}

void BitstreamPacker::Serialize(Vector3f& value, float maxDelta)
{
    if (IsDelta())
        SerializeDelta(value, SameWithin{maxDelta});
    else
        SerializeValue(value);
}

void BitstreamPacker::Serialize(Quaternionf& value, float maxDelta)
{
    if (IsDelta())
        SerializeDelta(value, SameWithin{maxDelta});
    else
        SerializeValue(value);
}

void BitstreamPacker::Serialize(NetworkViewID& value)
{
    if (IsDelta())
        SerializeDelta(value, SameValue());
    else
        SerializeValue(value);
}

void BitstreamPacker::Serialize(std::string& value)
{
    if (IsDelta())
    {
        SerializeDelta(value, SameValue());
        return;
    }
    // Plain reading does not go through SerializeValue, which would keep the caller's old text
    // after a failed read; here it is replaced in either case.
    if (!m_IsReading)
    {
        SerializeValue(value);
        return;
    }
    // A text that does not decode reads as empty.
    std::string read;
    if (!StreamRead(m_BitStream, read))
        m_ReadOK = false;
    value = read;
}

// The length is not put in the stream, so the reader must pass the same one as the writer. The
// bytes are sent whole even in delta mode, without comparing them to the base.
void BitstreamPacker::Serialize(char* bytes, int& length)
{
    // Leaves stream, flags and new state untouched.
    if (length <= 0 || bytes == nullptr)
        return;
    const size_t count = static_cast<size_t>(length);
    if (!m_IsReading)
    {
        m_BitStream.WriteBytes(bytes, count);
        m_WriteValid = true;
    }
    else if (m_BitStream.GetNumberOfUnreadBits() < count * 8 || !m_BitStream.ReadBytes(bytes, count))
        m_ReadOK = false;
    if (IsDelta())
    {
        AppendNewState(static_cast<uint32_t>(length));
        m_NewState->insert(m_NewState->end(), bytes, bytes + count);
        m_WritePosition += length;
    }
}
