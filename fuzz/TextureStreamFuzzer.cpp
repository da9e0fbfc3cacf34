// A stored 2D texture that keeps its pixels in a resource file, whose bytes
// come from the input too, streamed as a built game's loader does: the
// instruction made on the loading thread's call, then the main thread's wait
// for the upload to the recording null device. Input: byte 0 picks the
// reader (bit 0: the safe reader against the texture's tree) and the device's
// non-power-of-two support (bits 1-2); bytes 1-2 (little-endian) are the
// length of the stored object that follows; the rest is the resource file.
// The texture's own stream path is replaced by that file's name (offset and
// size stay as stored). Nothing may read or write outside the ring or the
// buffers, whatever the stored sizes and the stream claim.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"
#include "Testing/ManagedTestFolder.h"

namespace
{
    // The harness keeps its rings small: the manager itself accepts far more.
    const uint64_t kMaxFuzzBytes = 16u << 20;
    const char* const kResourceName = "fuzz.resS";

    // A data folder of the process's own, current from the first input on;
    // it goes when the run ends.
    const std::string& FuzzDataFolder()
    {
        static std::string s_Folder;
        if (s_Folder.empty())
        {
            s_Folder = TemporaryFolderUntilExit("korvi-streamfuzz");
            if (s_Folder.empty())
                abort();
            LocalFileSystemHandler::SetCurrentDirectory(core::string(s_Folder.c_str()));
        }
        return s_Folder;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GfxDeviceNull* device = FuzzStartEngineOnce(kFuzzQuietNullDevice);
    if (size < 3 || device == nullptr || GetAsyncUploadManagerPtr() == nullptr)
        return 0;
    const std::string file = FuzzDataFolder() + "/" + kResourceName;
    const NPOTCaps npot = static_cast<NPOTCaps>(((data[0] >> 1) & 3) % 3);
    GetGraphicsCaps().npot = npot;
    GetGraphicsCaps().compressedTexturesNeedPOT = npot != kNPOTFull;
    const size_t objectSize = std::min<size_t>(size - 3, size_t(data[1]) | (size_t(data[2]) << 8));
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        abort();
    std::fwrite(data + 3 + objectSize, 1, size - 3 - objectSize, out);
    std::fclose(out);

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 3, data + 3 + objectSize);
    Texture2D* texture = NewFuzzObject<Texture2D>();
    FuzzReadObject(*texture, bytes, FuzzObjectTree<Texture2D>(), (data[0] & 1) != 0, false);
    const SharedTextureData* stored = texture->GetTextureData();
    if (!texture->GetStreamData().path.empty() && stored != nullptr && stored->GetDataSize() <= kMaxFuzzBytes)
    {
        StreamingInfo info = texture->GetStreamData();
        info.path = kResourceName;
        texture->SetStreamData(info);
        texture->AwakeFromLoadThreaded();
        texture->AwakeFromLoad(kDidLoadFromDisk);
        const AsyncFence fence = texture->GetAsyncFence();
        if (!fence.IsNull() && !AsyncUploadManager::HasCompleted(fence))
            abort();
    }
    DestroySingleObject(texture);
    // An idle slice: the ring goes, so the next input starts without one.
    GetAsyncUploadManager().AsyncResourceUpload(device, 2, 4, TextureID());
    return 0;
}
