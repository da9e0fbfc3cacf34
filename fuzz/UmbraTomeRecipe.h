#pragma once
// A tome from a fuzz input's recipe, for the targets that start from
// well-formed tomes: bytes 1-4 give the object, cluster and gate counts and
// the builder's corruption, the bytes from 5 on (offset, value) patches.
#include <cstdint>
#include <vector>
#include "External/Umbra/TomeBuilder.h"

inline std::vector<uint8_t> UmbraTomeFromRecipe(const uint8_t* data, size_t size)
{
    Umbra::TomeBuilder builder;
    const int objects = size > 1 ? data[1] % 8 : 1;
    const int clusters = size > 2 ? data[2] % 5 : 2;
    const int gates = size > 3 ? data[3] % 6 : 1;
    const int corruption = size > 4 ? data[4] % Umbra::kCorruptionCount : 0;
    for (int i = 0; i < objects; ++i)
        builder.AddObject(uint32_t(i), { { float(i), 0, 0 } }, { { float(i) + 1, 1, 1 } });
    for (int i = 0; i < clusters; ++i)
        builder.AddCluster({ { float(i) * 4 - 8, -5, -5 } }, { { float(i) * 4 - 4, 5, 5 } });
    for (int i = 0; i < gates && clusters > 0; ++i)
        builder.AddGate(uint32_t(100 + i), { { -1, -1, -1 } }, { { 1, 1, 1 } }, uint32_t(i % clusters), uint32_t((i + 1) % clusters));
    std::vector<uint8_t> bytes = builder.Build(Umbra::TomeCorruption(corruption));
    for (size_t p = 5; p + 1 < size && !bytes.empty(); p += 2)
        bytes[data[p] % bytes.size()] = data[p + 1];
    return bytes;
}
