// The program-binary cache's file check: whatever the bytes of a cache file,
// a file it accepts hands the driver a binary that lies wholly inside the
// file, of the length the header states, with a matching checksum; a file
// built from an accepted one's view is accepted again with the same view.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    shadercache::ProgramFileView view;
    if (!shadercache::ParseProgramFile(bytes.data(), bytes.size(), view))
        return 0;
    if (view.binary < bytes.data() || view.binary + view.length != bytes.data() + bytes.size() || view.length == 0)
        abort();
    std::vector<uint8_t> again(kShaderCacheFileHeaderBytes + view.length);
    shadercache::MakeProgramFileHeader(view.format, view.binary, view.length, again.data());
    memcpy(again.data() + kShaderCacheFileHeaderBytes, view.binary, view.length);
    shadercache::ProgramFileView second;
    if (!shadercache::ParseProgramFile(again.data(), again.size(), second) || second.format != view.format || second.length != view.length
        || memcmp(again.data(), bytes.data(), again.size()) != 0)
        abort();
    return 0;
}
