// A received state or call of the legacy multiplayer layer, read as a view
// reads it: a bit stream of any bytes, read value by value by the packer
// (in full, or delta-compressed against a base of any bytes) in an order
// the input picks, view identifiers, texts through the string compressor.
//
// Input: byte 0 picks delta mode (bit 0); byte 1 the number of reads (low
// 5 bits), followed by one byte per read naming its kind; then one byte
// with the delta base's length and the base; the rest is the stream.
//
// With bit 7 of byte 0 set the rest is instead a stored network manager
// (bit 6: the other byte order), read through the safe reader against its
// type tree: afterwards its debug level is 0-2 and its send rate a
// positive finite number, and every prefab entry is backed by the input.
//
// No read may pass the stream's or the base's end; a read that fails
// leaves a full read's value untouched (a text empty); a text never exceeds the packer's
// limit; and what a full read accepted, written again and read back, is
// the same bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/StringCompressor.h"
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/NetworkManager.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"
#include "Runtime/Network/NetworkTestSupport.h"
#include "Runtime/Network/NetworkViewID.h"

namespace
{
    using Values = NetworkTest::PackedState;
    const float kMaxDelta = 0.001f;

    void Run(BitstreamPacker& packer, Values& values, int kind) { values.Serialize(packer, kind, kMaxDelta); }
}

namespace
{
    void ReadStoredManager(const uint8_t* data, size_t size, bool swap)
    {
        FuzzStartEngineOnce();
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.assign(data, data + size);
        NetworkManager* manager =
            static_cast<NetworkManager*>(Object::Produce(NetworkManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        FuzzReadObject(*manager, bytes, FuzzObjectTree<NetworkManager>(), true, swap);
        manager->AwakeFromLoad(kDidLoadFromDisk);
        const float rate = manager->GetSendRate();
        if (manager->GetDebugLevel() < 0 || manager->GetDebugLevel() > 2 || !(rate > 0.0f) || !std::isfinite(rate))
            abort();
        // Each entry takes at least 16 bytes of key and 8 of reference.
        if (manager->GetAssetToPrefab().size() * 24 > size)
            abort();
        DestroySingleObject(manager);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 1 && (data[0] & 0x80) != 0)
    {
        ReadStoredManager(data + 1, size - 1, (data[0] & 0x40) != 0);
        return 0;
    }
    if (size < 3)
        return 0;
    const bool delta = (data[0] & 1) != 0;
    size_t offset = 1;
    const size_t reads = data[offset++] & 31;
    if (size < offset + reads + 1)
        return 0;
    std::vector<int> kinds;
    for (size_t i = 0; i < reads; i++)
        kinds.push_back(data[offset++] % Values::kKinds);
    const size_t baseSize = data[offset++];
    if (size < offset + baseSize)
        return 0;
    // Copied, so reading past the base's end is seen by the sanitizer.
    const std::vector<char> base(data + offset, data + offset + baseSize);
    offset += baseSize;
    RakNet::BitStream stream(data + offset, size - offset);

    Values values;
    std::vector<char> newState;
    BitstreamPacker reader(stream, delta ? &newState : nullptr, base.empty() ? nullptr : base.data(), static_cast<int>(base.size()),
                           true);
    for (int kind : kinds)
    {
        Values before = values;
        Run(reader, values, kind);
        if (!reader.HasReadOK())
        {
            // A text that does not decode is read as empty.
            if (kind == Values::kKinds - 1)
                before.text.clear();
            if (!delta && !before.SameBits(values))
                abort();
            break;
        }
        if (values.text.size() >= static_cast<size_t>(BitstreamPacker::kMaxStringLength))
            abort();
    }
    if (stream.GetReadOffset() > stream.GetNumberOfBitsUsed())
        abort();

    // What a full read accepted goes out and comes back unchanged.
    if (!delta && reader.HasReadOK())
    {
        Values written = values;
        RakNet::BitStream out;
        BitstreamPacker writer(out, false);
        for (int kind : kinds)
            Run(writer, written, kind);
        Values echoed;
        BitstreamPacker echo(out, true);
        for (int kind : kinds)
            Run(echo, echoed, kind);
        // Kinds read more than once hold their last value in both.
        if (!echo.HasReadOK() || !values.SameBits(echoed))
            abort();
    }

    // The same bytes as a text and as a view identifier on their own.
    RakNet::BitStream textStream(data, size);
    std::string text;
    if (RakNet::StringCompressor::Instance()->DecodeString(&text, BitstreamPacker::kMaxStringLength, &textStream) &&
        text.size() >= static_cast<size_t>(BitstreamPacker::kMaxStringLength))
        abort();
    RakNet::BitStream idStream(data, size);
    NetworkViewID id;
    if (id.Read(idStream))
    {
        RakNet::BitStream idOut;
        id.Write(idOut);
        NetworkViewID again;
        if (!again.Read(idOut) || !(again == id))
            abort();
    }
    return 0;
}
