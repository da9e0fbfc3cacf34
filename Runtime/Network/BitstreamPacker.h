#pragma once
// Reads or writes the synchronised state of one network view on a bit
// stream, value by value, optionally delta-compressed against the state
// last sent or received.
//
// Without delta state every value goes onto the stream in full (and sets
// the written flag) or is read in full. With a new-state buffer the packer
// is in delta mode: each value is compared with the previous one taken from
// the delta base (values beyond the base's end count as zero, false, the
// unassigned view ID or the empty text); a changed value is written as bit
// 1 and the value, an unchanged one as bit 0, and the new state receives
// the value the receiver will hold (the previous one when unchanged, so a
// float drifting by less than its maximum delta per send keeps its base).
// Bools are one bit in both modes, without a change bit.
//
// The delta state is each value's bytes in serialization order: bool and
// byte 1, short 2, unsigned int and float 4 (a vector 3 floats, a
// quaternion x, y, z, w), view ID 12 (prefix, ID, kind), a text as a 32-bit
// length and its bytes.
//
// A read that runs out of stream clears the ok flag and leaves the value as
// it was (a delta read takes the previous value); texts longer than 4,095
// bytes are cut when written and refused (read as empty) when received.
// Main thread.
#include <cstddef>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "Runtime/Network/NetworkViewID.h"

struct Vector3f;
struct Quaternionf;

class BitstreamPacker
{
public:
    BitstreamPacker(RakNet::BitStream& stream, bool reading);
    // newState may be null (no delta); deltaBase may be null with size 0.
    BitstreamPacker(RakNet::BitStream& stream, std::vector<char>* newState, const char* deltaBase, int deltaBaseSize, bool reading);

    void Serialize(bool& value);
    void Serialize(unsigned char& value);
    void Serialize(short& value);
    void Serialize(unsigned int& value);
    void Serialize(float& value, float maxDelta);
    void Serialize(Vector3f& value, float maxDelta);
    void Serialize(Quaternionf& value, float maxDelta);
    void Serialize(NetworkViewID& value);
    void Serialize(std::string& value);
    // A block of raw bytes whose length both sides know (no change bit:
    // blocks are written and read in full). A negative length is nothing.
    void Serialize(char* bytes, int& length);

    bool IsReading() const { return m_IsReading; }
    bool IsWriting() const { return !m_IsReading; }
    bool HasWrittenData() const { return m_WriteValid; }
    bool HasReadOK() const { return m_ReadOK; }
    RakNet::BitStream& GetBitStream() { return m_BitStream; }

    // The longest text a value may have, terminator included.
    static const int kMaxStringLength = 4096;

private:
    template<class T>
    void SerializeValue(T& value);
    template<class T, class Same>
    void SerializeDelta(T& value, Same same);

    template<class T>
    T ReadDeltaBase();
    template<class T>
    void AppendNewState(const T& value);

    bool IsDelta() const { return m_NewState != nullptr; }

    RakNet::BitStream& m_BitStream;
    int m_ReadPosition = 0;
    const char* m_DeltaBase = nullptr;
    int m_DeltaBaseSize = 0;
    std::vector<char>* m_NewState = nullptr;
    int m_WritePosition = 0;
    bool m_WriteValid = false;
    bool m_IsReading = false;
    bool m_ReadOK = true;
};
