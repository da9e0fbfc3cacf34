// The cached reader over a file through the file cacher, with a damaged
// file: the range may reach past the file, and the file may shrink after
// the cacher learnt its length (its block reads then fail). Input layout:
//   byte 0      cache block size, 4 × (1 + byte % 64)
//   bytes 1-2   bit 15 set: the length the file is cut to (modulo its length + 1)
//   bytes 3-4   the range's start, bytes 5-6 its size (both may pass the end)
//   byte 7      the number of reader operations, each two bytes (kind, argument)
//   the rest    the file's bytes
// Every byte the reader hands out is the file's byte at that position, or
// zero once the reader has failed; nothing is read outside the cacher's blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Serialize/SerializationCaching/CachedReader.h"
#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    const char* FuzzFilePath()
    {
        static char s_Path[64] = "";
        if (s_Path[0] == '\0')
            snprintf(s_Path, sizeof(s_Path), "/tmp/korvi-fuzz-cacher-%d", static_cast<int>(getpid()));
        return s_Path;
    }

    // The reader's bytes for [position, position + size): the file's own, or
    // zeros from a failure on.
    void Check(const std::vector<uint8_t>& file, size_t position, const uint8_t* bytes, size_t size, bool failed)
    {
        for (size_t i = 0; i < size; i++)
        {
            const uint8_t expected = position + i < file.size() ? file[position + i] : 0;
            if (bytes[i] != expected && !(failed && bytes[i] == 0))
                __builtin_trap();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    static bool s_Initialized = false;
    if (!s_Initialized)
    {
        InitializeAsyncReadManager();
        s_Initialized = true;
    }
    if (size < 8)
        return 0;
    const size_t cacheSize = 4 * (1 + data[0] % 64);
    const unsigned cut = static_cast<unsigned>(data[1] << 8 | data[2]);
    const size_t opCount = data[7] % 32;
    if (size < 8 + 2 * opCount)
        return 0;
    const uint8_t* ops = data + 8;
    std::vector<uint8_t> file(data + 8 + 2 * opCount, data + size);
    const size_t rangeStart = static_cast<size_t>(data[3] << 8 | data[4]) % (file.size() + 8);
    const size_t rangeSize = static_cast<size_t>(data[5] << 8 | data[6]) % (file.size() + 16);

    FILE* out = fopen(FuzzFilePath(), "wb");
    if (out == nullptr)
        return 0;
    if (!file.empty())
        fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    {
        FileCacherRead cacher(core::string(FuzzFilePath()), cacheSize);
        if (cut & 0x8000)
        {
            const size_t length = (cut & 0x7FFF) % (file.size() + 1);
            if (truncate(FuzzFilePath(), static_cast<off_t>(length)) != 0)
                __builtin_trap();  // our own file: this cannot fail
            // Bytes past the cut no longer exist: reading them must fail.
            file.resize(length);
        }
        CachedReader reader;
        reader.InitRead(cacher, rangeStart, rangeSize);
        std::vector<uint8_t> buffer;
        for (size_t i = 0; i < opCount; i++)
        {
            const uint8_t kind = ops[2 * i] % 6;
            const size_t argument = ops[2 * i + 1];
            const size_t position = reader.GetPosition();
            switch (kind)
            {
                case 0:
                case 1:
                {
                    // Small reads take the fast path, large ones whole blocks.
                    const size_t count = kind == 0 ? argument % 9 : argument * 16;
                    buffer.assign(count, 0xEE);
                    reader.Read(buffer.data(), count);
                    Check(file, position, buffer.data(), count, reader.HasFailed());
                    break;
                }
                case 2:
                    reader.Skip(argument);
                    break;
                case 3:
                    reader.Align4Read();
                    break;
                case 4:
                    reader.SetPosition(rangeStart + argument);
                    break;
                case 5:
                {
                    uint32_t value = 0xEEEEEEEE;
                    const size_t at = rangeStart + argument;
                    reader.Read(value, at);
                    Check(file, at, reinterpret_cast<const uint8_t*>(&value), 4, reader.HasFailed());
                    break;
                }
            }
            // The position never leaves the range while the reader is sound.
            if (!reader.HasFailed() && (reader.GetPosition() < rangeStart || reader.GetPosition() > rangeStart + rangeSize))
                __builtin_trap();
        }
        reader.End();
    }
    unlink(FuzzFilePath());
    return 0;
}
