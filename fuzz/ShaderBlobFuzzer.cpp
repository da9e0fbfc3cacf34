// One GPU program record of a built shader's blob through the record reader.
// Nothing may be read outside the bytes; a record that loads has its
// bindings inside the 28 vertex components.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>
#include "Runtime/Shaders/GpuProgramBlob.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    // An exact-size copy, so a read one past the end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char* begin = bytes.empty() ? nullptr : bytes.data();
    GetGpuProgramTypeFromData(begin, begin + bytes.size());
    std::unique_ptr<Prismel::ParserSubProgram> sub(LoadGpuProgramFromData(begin, begin + bytes.size()));
    if (sub != nullptr)
        for (int c = 0; c < Prismel::kVertexCompCount; c++)
            if ((sub->channels.targetMask & (1u << c)) != 0 && (sub->channels.sources[c] < -1 || sub->channels.sources[c] > 31))
                abort();
    return 0;
}
