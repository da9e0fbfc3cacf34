/*
 * Draws random identifiers and converts them to and from text. Init uses the replacement source if
 * one is set, otherwise getrandom, which hands over to the random device when the kernel lacks the
 * call. The system readers log their own failures, and Init then leaves the identifier zero.
 * Parsing, hyphenating and comparing all follow the digit order of GUIDToString, so a change to
 * that order affects them together.
 */
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace KorviGUIDInternal
{
    // Atomic so that it can be swapped while another thread runs Init, which loads it once and
    // then tests and calls that same pointer.
    static std::atomic<RandomBytesSource> s_RandomBytesSource{nullptr};

    void SetRandomBytesSource(RandomBytesSource source)
    {
        s_RandomBytesSource.store(source);
    }

    // The device, for kernels without getrandom. Failed or empty reads are
    // retried a few times in a row before giving up.
    bool ReadRandomDevice(void* bufferBytes, size_t size)
    {
        uint8_t* buffer = static_cast<uint8_t*>(bufferBytes);
        // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            ErrorStringMsg("Cannot open /dev/urandom for a new GUID: %s", strerror(errno));
            return false;
        }
        size_t got = 0;
        int failuresInARow = 0;
        int lastError = 0;
        // Any successful read resets the count, so short reads may go on as long as needed and
        // only 17 failures in a row end the loop.
        while (got < size && failuresInARow < 17)
        {
            const ssize_t n = read(fd, buffer + got, size - got);
            if (n > 0)
            {
                got += static_cast<size_t>(n);
                failuresInARow = 0;
            }
            else
            {
                // Saved at once because close may overwrite errno; a read that returns 0 leaves no
                // error and is logged as "no data".
                lastError = n < 0 ? errno : 0;
                ++failuresInARow;
            }
        }
        close(fd);
        if (got < size)
        {
            ErrorStringMsg("Cannot read random bytes from /dev/urandom for a new GUID: %s",
                           lastError != 0 ? strerror(lastError) : "no data");
            return false;
        }
        return true;
    }

    bool ReadSystemRandomBytes(void* buffer, size_t size)
    {
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        size_t got = 0;
        while (got < size)
        {
            // The call may deliver fewer bytes than asked or be interrupted by a signal, so the
            // loop continues from what it has. If the device takes over, it fills only the
            // remaining part.
            const ssize_t n = getrandom(bytes + got, size - got, 0);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && errno == ENOSYS)
                return ReadRandomDevice(bytes + got, size - got);
            else
            {
                ErrorStringMsg("Cannot get random bytes for a new GUID: %s", n < 0 ? strerror(errno) : "no data");
                return false;
            }
        }
        return true;
    }
}

bool KorviGUID::Init()
{
    uint8_t bytes[16];
    KorviGUIDInternal::RandomBytesSource source = KorviGUIDInternal::s_RandomBytesSource.load();
    if (source == nullptr)
        source = KorviGUIDInternal::ReadSystemRandomBytes;
    if (!source(bytes, sizeof(bytes)))
    {
        // Also wipes an identifier held from before, so a failed Init cannot pass for valid.
        data[0] = data[1] = data[2] = data[3] = 0;
        return false;
    }
    // A random identifier of version 4, variant 1.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10 and the rest stay random: 0xFF turns into 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    memcpy(data, bytes, sizeof(data));
    return true;
}

void GUIDToString(const KorviGUID& guid, char* buffer)
{
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 8; ++j)
            buffer[i * 8 + j] = kHexDigits[(guid.data[i] >> (4 * j)) & 0xF];
    }
}

core::string GUIDToString(const KorviGUID& guid)
{
    char text[kGUIDStringLength];
    GUIDToString(guid, text);
    return core::string(text, kGUIDStringLength);
}

core::string GUIDToStringWithHyphens(const KorviGUID& guid)
{
    char text[kGUIDStringLength];
    GUIDToString(guid, text);
    // 8-4-4-4-12, the pieces joined as "%s-%s-%s-%s-%s".
    char hyphenated[kGUIDStringLength + 4];
    char* out = hyphenated;
    // The pieces add up to 32, and four hyphens make 36, exactly the size of the buffer.
    const int pieces[] = {8, 4, 4, 4, 12};
    const char* in = text;
    for (int p = 0; p < 5; ++p)
    {
        if (p != 0)
            *out++ = '-';
        memcpy(out, in, pieces[p]);
        out += pieces[p];
        in += pieces[p];
    }
    return core::string(hyphenated, sizeof(hyphenated));
}

KorviGUID StringToGUID(const char* text, size_t length)
{
    KorviGUID guid;
    if (text == nullptr || length != kGUIDStringLength)
        return KorviGUID();
    for (int i = 0; i < 4; ++i)
    {
        uint32_t word = 0;
        for (int j = 0; j < 8; ++j)
        {
            // A bad digit returns a fresh zero identifier, so the words already filled in never
            // reach the caller.
            const int digit = HexDigitValue(text[i * 8 + j]);
            if (digit < 0)
                return KorviGUID();
            // Undoes GUIDToString: character j supplies bits 4j to 4j + 3, so "87654321" gives
            // 0x12345678.
            word |= static_cast<uint32_t>(digit) << (4 * j);
        }
        guid.data[i] = word;
    }
    return guid;
}

KorviGUID StringToGUID(const core::string& text)
{
    return StringToGUID(text.c_str(), text.size());
}

// Comparing the words as numbers would give another order: 0x10 prints as "01000000" and 0x01 as
// "10000000", so 0x10 sorts first.
bool CompareGUIDStringLess(const KorviGUID& a, const KorviGUID& b)
{
    char textA[kGUIDStringLength];
    char textB[kGUIDStringLength];
    GUIDToString(a, textA);
    GUIDToString(b, textB);
    return memcmp(textA, textB, kGUIDStringLength) < 0;
}
