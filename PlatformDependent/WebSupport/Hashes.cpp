#include "PlatformDependent/WebSupport/Hashes.h"
#include <openssl/sha.h>
#include "Runtime/Utilities/Word.h"

std::string GenerateHash(const unsigned char* data, uint32_t size)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data, size, digest);
    return SHA1ToString(digest);
}
