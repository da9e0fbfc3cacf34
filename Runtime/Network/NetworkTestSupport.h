#pragma once
// What the legacy multiplayer tests and the state fuzzer share: a stream's
// bits as text (and back), view identifiers of either kind, and a view's
// state of every kind of value the packer serializes.
#include <cstring>
#include <string>
#include "External/RakNet/BitStream.h"
#include "External/RakNet/BitStreamTestSupport.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/NetworkViewID.h"

namespace NetworkTest
{
    using RakNetTest::Bits;

    inline RakNet::BitStream StreamOfBits(const std::string& bits)
    {
        RakNet::BitStream stream;
        for (char c : bits)
            stream.Write(c == '1');
        return stream;
    }

    inline NetworkViewID SceneID(uint32_t id, uint32_t prefix)
    {
        NetworkViewID value;
        value.SetSceneID(id);
        value.ReplaceLevelPrefix(prefix);
        return value;
    }

    inline NetworkViewID AllocatedID(uint32_t id, uint32_t prefix = 0)
    {
        NetworkViewID value;
        value.SetAllocatedID(id);
        value.ReplaceLevelPrefix(prefix);
        return value;
    }

    // One value of each kind; Serialize(packer, kind) serializes one of
    // them (kinds 0 to kKinds - 1, in the order of the full Serialize).
    struct PackedState
    {
        enum { kKinds = 9 };

        bool flag = true;
        unsigned char byte = 0x42;
        short word = -2;
        unsigned int number = 0xDEADBEEFu;
        float value = 1.5f;
        Vector3f position = Vector3f(1, 2, 3);
        Quaternionf rotation = Quaternionf(0, 0, 0, 1);
        NetworkViewID id;
        std::string text = "hello";

        PackedState() { id.SetAllocatedID(77); }

        void Serialize(BitstreamPacker& packer, int kind, float maxDelta = 0.01f)
        {
            switch (kind)
            {
                case 0: packer.Serialize(flag); break;
                case 1: packer.Serialize(byte); break;
                case 2: packer.Serialize(word); break;
                case 3: packer.Serialize(number); break;
                case 4: packer.Serialize(value, maxDelta); break;
                case 5: packer.Serialize(position, maxDelta); break;
                case 6: packer.Serialize(rotation, maxDelta); break;
                case 7: packer.Serialize(id); break;
                default: packer.Serialize(text); break;
            }
        }
        void Serialize(BitstreamPacker& packer)
        {
            for (int kind = 0; kind < kKinds; kind++)
                Serialize(packer, kind);
        }
        // Every value the same, floats to the bit.
        bool SameBits(const PackedState& other) const
        {
            return flag == other.flag && byte == other.byte && word == other.word && number == other.number &&
                   memcmp(&value, &other.value, sizeof(value)) == 0 && memcmp(&position, &other.position, sizeof(position)) == 0 &&
                   memcmp(&rotation, &other.rotation, sizeof(rotation)) == 0 && id == other.id && text == other.text;
        }
    };
}
