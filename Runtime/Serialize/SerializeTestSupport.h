#pragma once
// Helpers of the serialization tests: a log capture and writing/reading
// values through the streamed transferers over byte arrays.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>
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

// The record T without the claim that its stored form is its memory image
// (and counted at the same stored size): arrays of it are read field by
// field, so that tests can hold that path against the one-block read.
template<class T>
struct FieldByField
{
    T value;
    static const char* GetTypeString() { return SerializeTraits<T>::GetTypeString(); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { SerializeTraits<T>::Transfer(value, transfer); }
};
template<class T>
struct SerializeTraits<FieldByField<T> > : SerializeTraits<FieldByField<T>, int>
{
    enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = sizeof(T) };
    static bool MightContainPPtr() { return false; }
};

// What reading an array left: its elements' memory, whether the reader
// failed, where it stopped and how many corruption lines it logged.
struct ArrayReadOutcome
{
    std::vector<uint8_t> memory;
    bool failed = false;
    size_t end = 0;
    size_t corruptionLines = 0;
    bool operator==(const ArrayReadOutcome& o) const
    {
        return memory == o.memory && failed == o.failed && end == o.end && corruptionLines == o.corruptionLines;
    }
};

// Reads bytes[position, position + size) as an array of Element into an
// array first holding three elements of 0xEE bytes.
template<bool kSwap, class Element>
ArrayReadOutcome ReadArrayOutcome(dynamic_array<uint8_t>& bytes, size_t position, size_t size)
{
    static_assert(std::is_trivially_copyable<Element>::value, "compared as bytes");
    dynamic_array<Element> values(kMemTempAlloc);
    values.resize_uninitialized(3);
    memset(static_cast<void*>(values.data()), 0xEE, 3 * sizeof(Element));
    SerializeLogCapture log;
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<kSwap> reader;
    CachedReader& cache = reader.Init(0);
    cache.InitRead(cacher, position, size);
    reader.Transfer(values, "Base");
    ArrayReadOutcome outcome;
    outcome.failed = cache.HasFailed();
    outcome.end = cache.End();
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(values.data());
    outcome.memory.assign(memory, memory + values.size() * sizeof(Element));
    outcome.corruptionLines = log.Count("is corrupted!");
    return outcome;
}

// The same bytes read as an array of T (in one block where T's stored form
// is its memory image, the words reversed in one pass for kSwap) and as an
// array of FieldByField<T>.
template<bool kSwap, class T>
bool BlockReadEqualsFieldByField(dynamic_array<uint8_t>& bytes, size_t position, size_t size)
{
    static_assert(sizeof(FieldByField<T>) == sizeof(T), "the same memory");
    return ReadArrayOutcome<kSwap, T>(bytes, position, size) == ReadArrayOutcome<kSwap, FieldByField<T> >(bytes, position, size);
}

// Damaged and truncated forms of a stored array of T (count, then elements,
// written in kSwap's byte order), each read both ways; returns the names of
// the forms whose readings differ (empty when all agree). The forms: intact;
// every cut of the bytes and of the reader's range, and of the bytes under
// the whole range; counts negative, huge,
// one more and one fewer than stored, zero; the array behind a one-byte
// prefix (an unaligned start).
// same(bytes, position, size): whether both readings of the form agree.
template<bool kSwap, class T, class Same>
std::vector<std::string> DamagedArrayFormDisagreements(const dynamic_array<T>& stored, Same same)
{
    std::vector<std::string> disagreements;
    dynamic_array<T> source(stored);
    const dynamic_array<uint8_t> intact = WriteToBytes<kSwap>(source);
    const auto check = [&](dynamic_array<uint8_t> bytes, size_t position, size_t size, const std::string& what) {
        if (!same(bytes, position, size))
            disagreements.push_back(what);
    };
    check(intact, 0, intact.size(), "intact");
    for (size_t cut = 0; cut < intact.size(); cut++)
    {
        dynamic_array<uint8_t> shorter(intact);
        shorter.resize_uninitialized(cut);
        check(shorter, 0, cut, "bytes cut at " + std::to_string(cut));
        check(intact, 0, cut, "range cut at " + std::to_string(cut));
        // A range claiming more than the source holds.
        check(shorter, 0, intact.size(), "source cut at " + std::to_string(cut));
    }
    const int32_t count = static_cast<int32_t>(stored.size());
    for (int32_t damaged : {-1, 0x7FFFFFFF, count + 1, count - 1, 0})
    {
        dynamic_array<uint8_t> bytes(intact);
        uint32_t word = static_cast<uint32_t>(damaged);
        if (kSwap)
            word = SwapEndianBytes32(word);
        memcpy(bytes.data(), &word, 4);
        check(bytes, 0, bytes.size(), "count " + std::to_string(damaged));
    }
    dynamic_array<uint8_t> prefixed = WriteToBytes<kSwap>(source, 1);
    check(prefixed, 1, prefixed.size() - 1, "one-byte prefix");
    return disagreements;
}

template<bool kSwap, class T>
std::vector<std::string> BlockAndFieldByFieldDisagreements(const dynamic_array<T>& stored)
{
    return DamagedArrayFormDisagreements<kSwap>(
        stored, [](dynamic_array<uint8_t>& bytes, size_t position, size_t size) { return BlockReadEqualsFieldByField<kSwap, T>(bytes, position, size); });
}
