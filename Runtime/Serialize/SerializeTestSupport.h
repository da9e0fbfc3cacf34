#pragma once
// Helpers of the serialization tests: a log capture and writing/reading
// values through the streamed transferers over byte arrays.
#include <cstring>
#include <string>
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Testing/LogCapture.h"

// Collects the console lines while alive, with counts of a text.
class SerializeLogCapture : public LogCapture
{
public:
    std::string Get() const { return Text(); }
};

// A stored boolean, an array of them and a value after them, for the readers'
// tests of damaged boolean bytes.
struct StoredFlags
{
    DECLARE_SERIALIZE(StoredFlags)
    bool flag = true;
    dynamic_array<bool> flags{kMemTempAlloc};
    int32_t after = 0x0A0B0C0D;
};
template<class TransferFunction>
void StoredFlags::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(flag, "flag");
    transfer.Align();
    transfer.Transfer(flags, "flags");
    transfer.Align();
    transfer.Transfer(after, "after");
}

// The byte in memory behind a bool: 0 or 1 for every value the type may hold.
inline uint8_t ByteInMemoryOfBool(const bool& value)
{
    uint8_t byte;
    memcpy(&byte, &value, 1);
    return byte;
}

// Writes prefix bytes of 0xAB and then value; returns the bytes.
template<bool kSwap, class T>
dynamic_array<uint8_t> WriteToBytes(T& value, size_t prefix = 0, int flags = 0)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<kSwap> writer;
    CachedWriter& cache = writer.Init(flags, BuildTargetSelection::RunningPlayer());
    cache.InitWrite(cacher);
    for (size_t i = 0; i < prefix; i++)
        cache.Write(uint8_t(0xAB));
    writer.Transfer(value, "Base");
    cache.CompleteWriting();
    return bytes;
}

// Reads value from position on to the end of the bytes; returns the end position.
template<bool kSwap, class T>
size_t ReadFromBytes(dynamic_array<uint8_t>& bytes, T& value, size_t position = 0, int flags = 0)
{
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<kSwap> reader;
    CachedReader& cache = reader.Init(flags);
    cache.InitRead(cacher, position, bytes.size() - position);
    reader.Transfer(value, "Base");
    return cache.End();
}
