/*
 * Decides whether a file's bytes match an expected SHA-1 or carry a valid detached RSA signature,
 * and runs the certificate chain check for HTTPS. The file checks take their keys and expected
 * digest from one mutex-guarded settings object, which fills itself with defaults on first use;
 * they copy what they need under the lock and do the file and RSA work after releasing it. The
 * certificate path uses no lock: the TLS hook installs a verify callback, which reads an atomic
 * clock pointer and, when the clock stands in 1970, an atomic time floor. Replacement keys and
 * digests have to be set before the checks that should use them.
 */
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include <openssl/core_names.h>
#include <limits>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/ssl.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>
#include "PlatformDependent/WebSupport/SHA1.h"
#include "Runtime/File/File.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"
#if __has_include("KorviEngineDigest.h")
#include "KorviEngineDigest.h"
#else
#define KORVI_ENGINE_ASSEMBLY_SHA1 ""
#endif

namespace
{
    // Defaults of the two key settings. Their private halves are not kept
    // anywhere: until a platform sets its own keys, nothing verifies.
    const unsigned char kDefaultEngineKey[] = {
        0x06, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x52, 0x53, 0x41, 0x31, 0x00, 0x04, 0x00, 0x00,
        0x01, 0x00, 0x01, 0x00, 0xcb, 0x1e, 0xa1, 0x78, 0x4d, 0x16, 0x6e, 0x98, 0x06, 0x78, 0x3d, 0x4f,
        0xba, 0x94, 0xb5, 0xee, 0xaa, 0x32, 0x2d, 0xd7, 0x3a, 0x2b, 0x9a, 0x5a, 0x3a, 0x67, 0xb3, 0x82,
        0xb2, 0x9f, 0x45, 0xe4, 0x28, 0x6c, 0x37, 0x9d, 0xf4, 0xaf, 0x8c, 0x24, 0x32, 0xb0, 0x5c, 0xa9,
        0xe5, 0x1e, 0x91, 0x35, 0x3a, 0x9f, 0x9a, 0x38, 0x3c, 0x1d, 0x89, 0xed, 0x98, 0xca, 0xb6, 0x98,
        0xe4, 0x5f, 0x18, 0x55, 0x7e, 0xac, 0xd9, 0x1a, 0xfd, 0x02, 0xe4, 0xa4, 0x12, 0x13, 0x9d, 0x2d,
        0xcd, 0x75, 0xbc, 0x42, 0xfc, 0x82, 0x06, 0xc6, 0xa4, 0xc6, 0xb7, 0x9c, 0xfb, 0xb1, 0x43, 0xa7,
        0xa6, 0x2e, 0x95, 0x19, 0xc7, 0x71, 0x18, 0xf3, 0xa2, 0x25, 0xd8, 0xf8, 0x0c, 0xa6, 0xbb, 0xe5,
        0x8c, 0x41, 0x01, 0xa5, 0x14, 0xad, 0x4b, 0x63, 0x10, 0xd5, 0x53, 0x6f, 0x50, 0xba, 0xc5, 0x7f,
        0xea, 0x73, 0x42, 0xab,
    };
    const unsigned char kDefaultPluginKey[] = {
        0x06, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x52, 0x53, 0x41, 0x31, 0x00, 0x04, 0x00, 0x00,
        0x01, 0x00, 0x01, 0x00, 0x05, 0x3a, 0xbb, 0xfa, 0x41, 0x08, 0xd3, 0xb5, 0x4b, 0x22, 0x3d, 0x34,
        0x7f, 0xf0, 0xcb, 0xf1, 0x9f, 0x2c, 0xae, 0x62, 0xe2, 0x22, 0x18, 0x60, 0x1b, 0xd7, 0x70, 0xd1,
        0x34, 0x20, 0x95, 0x00, 0xa5, 0x56, 0xe3, 0x64, 0xff, 0x7e, 0xa4, 0x40, 0xae, 0x96, 0x18, 0xc1,
        0x0f, 0x3a, 0x4d, 0xd2, 0x63, 0x0a, 0x3f, 0x98, 0x88, 0xf6, 0x0a, 0xaa, 0x8f, 0x6f, 0x4f, 0x6b,
        0xa8, 0x5b, 0xe8, 0xbc, 0xc4, 0x8b, 0x01, 0x37, 0x27, 0x3b, 0x94, 0x7c, 0xa2, 0x85, 0x80, 0xbb,
        0x25, 0xf6, 0xba, 0xbe, 0xf5, 0x89, 0x36, 0x0f, 0x59, 0xa5, 0xac, 0xae, 0xd3, 0x82, 0x22, 0x4a,
        0x1e, 0x33, 0x1c, 0x39, 0x83, 0x64, 0xd1, 0x5c, 0xcc, 0x08, 0x0b, 0x09, 0x27, 0xc5, 0x74, 0x89,
        0x7a, 0xdc, 0xbd, 0x87, 0x9d, 0x69, 0x5b, 0x71, 0x46, 0xb7, 0x72, 0x57, 0xfe, 0x19, 0xba, 0xa3,
        0x52, 0x60, 0x00, 0xc6,
    };
    // The digest of the engine assembly this player ships with, written by
    // the build that compiles both; without one, the engine assembly is
    // trusted only through its signature.
    const char kDefaultEngineSha1[] = KORVI_ENGINE_ASSEMBLY_SHA1;

    const size_t kDigestBlockSize = 1024;
    // An 8-byte blob header, then the 4-byte magic, the bit count at offset 12 and the public
    // exponent at offset 16; the modulus starts at offset 20.
    const size_t kKeyBlobHeaderSize = 20;
    const uint32_t kMinimumKeyBits = 1024;
    const uint32_t kMaximumKeyBits = 16384;
    const int kCurlSSLCertProblem = 79;

    struct TrustSettings
    {
        // Both keys are kept as raw blobs and turned into an OpenSSL key on each verification.
        std::vector<unsigned char> engineKey;
        std::vector<unsigned char> pluginKey;
        // Kept in lower case, because it is compared with the computed digest as plain text.
        std::string engineSha1;
        // While false, the next Settings() call overwrites the three values above with the
        // defaults.
        bool initialised = false;
    };

    // Guards s_Settings. Settings() does not take it, so a caller must hold it for as long as it
    // uses the returned reference.
    std::mutex s_SettingsMutex;
    TrustSettings s_Settings;

    TrustSettings& Settings()
    {
        if (!s_Settings.initialised)
        {
            s_Settings.engineKey.assign(kDefaultEngineKey, kDefaultEngineKey + sizeof(kDefaultEngineKey));
            s_Settings.pluginKey.assign(kDefaultPluginKey, kDefaultPluginKey + sizeof(kDefaultPluginKey));
            s_Settings.engineSha1 = kDefaultEngineSha1;
            s_Settings.initialised = true;
        }
        return s_Settings;
    }

    // Puts the lowest byte first whatever the host's byte order: 00 08 00 00 gives 0x0800, which
    // is 2048.
    uint32_t ReadLittleEndian32(const unsigned char* p)
    {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }

    // Checks the blob's shape and returns its modulus size in bits, 0 when it
    // is no RSA public-key blob this player accepts.
    uint32_t ValidKeyBits(const unsigned char* blob, size_t length)
    {
        const unsigned char kPublicKeyBlob = 0x06;
        const unsigned char kBlobVersion = 0x02;
        // The length is tested before any byte is read, so the header reads here and below stay
        // inside the blob.
        if (blob == nullptr || length < kKeyBlobHeaderSize || blob[0] != kPublicKeyBlob || blob[1] != kBlobVersion)
            return 0;
        if (memcmp(blob + 8, "RSA1", 4) != 0)
            return 0;
        const uint32_t bits = ReadLittleEndian32(blob + 12);
        // The length must match exactly: a 2048-bit key takes 20 + 256 = 276 bytes, and one byte
        // more or less is refused. Limiting the bit count also keeps the later cast to int in
        // range.
        if (bits < kMinimumKeyBits || bits > kMaximumKeyBits || bits % 8 != 0 || length != kKeyBlobHeaderSize + bits / 8)
            return 0;
        return bits;
    }

    // Builds an OpenSSL public key from the blob's modulus and exponent, or gives null when the
    // blob is malformed or a step fails. The caller owns the result and must free it.
    EVP_PKEY* KeyFromBlob(const std::vector<unsigned char>& blob)
    {
        const uint32_t bits = ValidKeyBits(blob.data(), blob.size());
        if (bits == 0)
            return nullptr;
        // The blob stores the modulus little-endian, hence the "le" variant; the usual BN_bin2bn
        // would read the bytes in reverse.
        BIGNUM* n = BN_lebin2bn(blob.data() + kKeyBlobHeaderSize, static_cast<int>(bits / 8), nullptr);
        BIGNUM* e = BN_new();
        EVP_PKEY* key = nullptr;
        OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
        OSSL_PARAM* params = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        // The steps run in order and stop at the first failure, so params is still null if the
        // builder never got as far as producing it.
        if (n != nullptr && e != nullptr && builder != nullptr && context != nullptr
            && BN_set_word(e, ReadLittleEndian32(blob.data() + 16)) == 1
            && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1
            && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1
            && (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr
            && EVP_PKEY_fromdata_init(context) == 1)
        {
            if (EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
                key = nullptr;
        }
        // Success and failure both end up here. The OpenSSL free functions accept null, so a
        // partly finished setup needs no separate path.
        EVP_PKEY_CTX_free(context);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(builder);
        BN_free(e);
        BN_free(n);
        return key;
    }

    // Read by the HTTP client's worker threads.
    std::atomic<time_t (*)()> s_Clock(nullptr);
    // Zero means no floor has been set yet; GetCertificateTimeFloor then fills in the build date.
    std::atomic<time_t> s_CertificateTimeFloor(0);

    // The compile date: the player cannot be running before it was built.
    time_t BuildDate()
    {
        static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const char* date = __DATE__;  // "Mmm dd yyyy"
        struct tm t = {};
        const char* month = strstr(kMonths, std::string(date, 3).c_str());
        // Each month name takes three letters, so the offset divided by three is the zero-based
        // month: "Mar" is found at 6 and gives 2.
        t.tm_mon = month != nullptr ? static_cast<int>((month - kMonths) / 3) : 0;
        // The compiler pads a one-digit day with a space, which atoi skips.
        t.tm_mday = atoi(date + 4);
        t.tm_year = atoi(date + 7) - 1900;
        // Lets mktime work out whether daylight saving applied; the result is local midnight at
        // the start of the build day.
        t.tm_isdst = -1;
        return mktime(&t);
    }

    time_t Now()
    {
        time_t (*clock)() = s_Clock.load();
        return clock != nullptr ? clock() : time(nullptr);
    }

    // Takes any moment of the local year 1970 as unset, so a clock that started near zero and has
    // been running for days still counts.
    bool ClockIsUnset(time_t now)
    {
        struct tm local;
        return localtime_r(&now, &local) != nullptr && local.tm_year + 1900 == 1970;
    }

    // With the clock unset, a chain that is only "not yet valid" as of the
    // floor passes: the real time lies somewhere after the floor.
    int ForgiveNotYetValid(int ok, X509_STORE_CTX* context)
    {
        if (!ok && X509_STORE_CTX_get_error(context) == X509_V_ERR_CERT_NOT_YET_VALID)
        {
            // Returning 1 makes OpenSSL go on with its remaining checks, so a chain that has
            // another fault still fails on that one. Other errors, such as an expired certificate,
            // keep the ok value they came with.
            X509_STORE_CTX_set_error(context, X509_V_OK);
            return 1;
        }
        return ok;
    }
}

namespace LYRVerify
{
    // Loads the whole file and feeds it to the hash in pieces: 2500 bytes go in as 1024, 1024 and
    // 452. An empty file skips the loop and still gets a digest, unlike an unreadable one.
    std::string GetFileSha1(const core::string& path)
    {
        core::string bytes;
        if (!ReadStringFromFile(&bytes, path))
            return std::string();
        SHA1_CTX context;
        SHA1_Init(&context);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
        for (size_t at = 0; at < bytes.size(); at += kDigestBlockSize)
            SHA1_Update(&context, data + at, static_cast<uint32_t>(std::min(kDigestBlockSize, bytes.size() - at)));
        unsigned char digest[20];
        SHA1_Final(&context, digest);
        return SHA1ToString(digest);
    }

    bool VerifyKorviEngineSha1(const core::string& path)
    {
        std::string expected;
        {
            std::lock_guard<std::mutex> lock(s_SettingsMutex);
            // Copied so that the lock is not held while the file is read and hashed.
            expected = Settings().engineSha1;
        }
        // No expected digest means no file matches it.
        if (expected.empty())
            return false;
        // An unreadable file gives an empty digest; without the test above, it would equal an
        // empty expected value and pass.
        return GetFileSha1(path) == expected;
    }

    bool VerifyEngineAssembly(const core::string& path)
    {
        // A matching digest settles it, so the signature file is read only when this check fails.
        if (VerifyKorviEngineSha1(path))
            return true;
        return VerifyTelvoraFile(path, AppendPathNameExtension(path, "signature"), true);
    }

    bool VerifySignature(const void* data, size_t size, const void* signature, size_t signatureSize, bool engineKey)
    {
        std::vector<unsigned char> blob;
        {
            std::lock_guard<std::mutex> lock(s_SettingsMutex);
            // A private copy, so a concurrent SetPublicKey cannot change the bytes while the key
            // is being built.
            blob = engineKey ? Settings().engineKey : Settings().pluginKey;
        }
        if (signature == nullptr || signatureSize == 0)
            return false;
        EVP_PKEY* key = KeyFromBlob(blob);
        if (key == nullptr)
            return false;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        bool verified = false;
        // With no padding set, OpenSSL uses its RSA default, PKCS#1 v1.5, which is the signature
        // format the header describes.
        if (context != nullptr && EVP_DigestVerifyInit(context, nullptr, EVP_sha1(), nullptr, key) == 1)
        {
            // Stands in for data when size is 0, so an empty buffer with a null pointer still
            // reaches OpenSSL as a valid address.
            static const unsigned char kNothing = 0;
            // Compared with 1 because a mismatch gives 0 and other failures may give a negative
            // value, which would count as true in a plain boolean test.
            verified = EVP_DigestVerify(context, static_cast<const unsigned char*>(signature), signatureSize,
                size > 0 ? static_cast<const unsigned char*>(data) : &kNothing, size) == 1;
        }
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        // Failed steps leave entries in this thread's OpenSSL error queue, where a later,
        // unrelated OpenSSL call could mistake them for its own.
        ERR_clear_error();
        return verified;
    }

    // Returns false without a log line when either file cannot be read; the message appears only
    // when both were read and the signature did not match.
    bool VerifyTelvoraFile(const core::string& filePath, const core::string& signaturePath, bool engineKey)
    {
        core::string file;
        core::string signature;
        if (!ReadStringFromFile(&file, filePath) || !ReadStringFromFile(&signature, signaturePath))
            return false;
        const bool verified = VerifySignature(file.data(), file.size(), signature.data(), signature.size(), engineKey);
        if (!verified)
            ErrorStringMsg("File failed verification: %s\n", filePath.c_str());
        return verified;
    }

    bool SetPublicKey(bool engineKey, const void* blob, size_t length)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(blob);
        // Checked before the settings are touched, so a refused blob, including a null one, leaves
        // the current key in place.
        if (ValidKeyBits(bytes, length) == 0)
        {
            ErrorString("The public key is no RSA key blob of at least 1024 bits; the previous key stays");
            return false;
        }
        std::lock_guard<std::mutex> lock(s_SettingsMutex);
        (engineKey ? Settings().engineKey : Settings().pluginKey).assign(bytes, bytes + length);
        return true;
    }

    void SetExpectedEngineSha1(const std::string& digest)
    {
        std::lock_guard<std::mutex> lock(s_SettingsMutex);
        // Digest text may arrive in upper case, while the comparison is exact. The unsigned char
        // cast below keeps tolower within its allowed range for bytes above 127.
        std::string lower = digest;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        Settings().engineSha1 = lower;
    }

    void RestoreDefaults()
    {
        std::lock_guard<std::mutex> lock(s_SettingsMutex);
        // Clearing the flag makes the Settings() call below reload both keys and the digest
        // together, under the lock already held.
        s_Settings.initialised = false;
        Settings();
        s_CertificateTimeFloor = 0;
        s_Clock = nullptr;
    }

    // Passing 0 amounts to unsetting the floor: the next read works out the build date again.
    void SetCertificateTimeFloor(time_t floor) { s_CertificateTimeFloor = floor; }

    time_t GetCertificateTimeFloor()
    {
        time_t floor = s_CertificateTimeFloor.load();
        if (floor != 0)
            return floor;
        // Worked out by whichever thread asks first; all agree on the value.
        time_t unset = 0;
        // Stores the build date only if the floor is still 0, so a value set since the load above
        // wins. The reload below returns whichever value was kept.
        s_CertificateTimeFloor.compare_exchange_strong(unset, BuildDate());
        return s_CertificateTimeFloor.load();
    }

    void SetClock(time_t (*clock)()) { s_Clock = clock; }
}

int sslCtxCallback(void* curl, void* sslContext, void* userData)
{
    if (curl == nullptr || sslContext == nullptr)
    {
        printf_console("Returning error because either ssl context or curl is null\n");
        return kCurlSSLCertProblem;
    }
    // Replaces OpenSSL's own chain verification for connections made from this context; userData
    // is handed to verifyCertCallback as its second argument.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyCertCallback, userData);
    return 0;
}

// Picks the time at which the chain is judged, then leaves the check itself to OpenSSL. With the
// clock set, that time is Now() and a certificate that is not yet valid fails like any other
// error.
int verifyCertCallback(X509_STORE_CTX* context, void* userData)
{
    (void)userData;
    time_t t = Now();
    if (ClockIsUnset(t))
    {
        if (context == nullptr)
        {
            printf_console("returning 0 because store ctx was null\n");
            return 0;
        }
        X509* certificate = X509_STORE_CTX_get0_cert(context);
        if (certificate == nullptr || X509_get0_notBefore(certificate) == nullptr)
        {
            printf_console("returning 0 because validity was null\n");
            return 0;
        }
        t = LYRVerify::GetCertificateTimeFloor();
        // Installed only in this branch, so the leniency never applies while the clock reads a
        // year other than 1970.
        X509_STORE_CTX_set_verify_cb(context, ForgiveNotYetValid);
    }
    else if (context == nullptr)
        return 0;
    // Has to come before X509_verify_cert; otherwise OpenSSL would judge the dates by the system
    // time and ignore both the floor and a clock set through SetClock.
    X509_STORE_CTX_set_time(context, 0, t);
    const int result = X509_verify_cert(context);
    if (result <= 0)
        printf_console("Verification error: %s\n", X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)));
    // X509_verify_cert may return a negative value on an internal error; that becomes 0 here, so
    // it counts as a refusal.
    return result > 0 ? 1 : 0;
}

// Reads the date fields as text and lets mktime turn them into a time. The zone suffix is not
// read: the fields are taken as local time.
time_t ASN1_GetTime_plus_oneday(const ASN1_TIME* time)
{
    if (time == nullptr || time->data == nullptr)
        return -1;
    const char* text = reinterpret_cast<const char*>(time->data);
    // Reads count decimal digits from offset at. Positions past the end and characters that are no
    // digits count as 0, so it never reads outside the string.
    auto digits = [&](int at, int count) {
        int value = 0;
        for (int i = 0; i < count; i++)
        {
            const char c = at + i < time->length ? text[at + i] : '0';
            value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        }
        return value;
    };
    struct tm t = {};
    int at;
    if (time->type == V_ASN1_UTCTIME && time->length >= 12)
    {
        const int year = digits(0, 2);
        // tm_year counts from 1900: "24" becomes 124 for 2024, while "99" stays 99 for 1999.
        t.tm_year = year < 70 ? year + 100 : year;
        at = 2;
    }
    else if (time->type == V_ASN1_GENERALIZEDTIME && time->length >= 14)
    {
        t.tm_year = digits(0, 4) - 1900;
        at = 4;
    }
    else
        return -1;
    // From here both formats share one layout, with at pointing to the month: offset 2 after a
    // two-digit year, 4 after a four-digit one.
    t.tm_mon = digits(at, 2) - 1;
    // The day may run past the end of the month; mktime carries it over, so January 32 becomes
    // February 1.
    t.tm_mday = digits(at + 2, 2) + 1;
    t.tm_hour = digits(at + 4, 2);
    t.tm_min = digits(at + 6, 2);
    t.tm_sec = digits(at + 8, 2);
    t.tm_isdst = -1;
    // Saved first because mktime may rewrite the fields of t, and the overflow test below needs
    // the year as it was parsed; 138 stands for 2038.
    const int year = t.tm_year;
    const time_t result = mktime(&t);
    // A 32-bit clock ends in 2038: a later date is as late as it can tell,
    // not the error value (which reads as 1969).
    if (result == static_cast<time_t>(-1) && year >= 138)
        return std::numeric_limits<time_t>::max();
    return result;
}
