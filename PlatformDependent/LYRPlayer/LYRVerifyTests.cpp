// Code trust: file digests, detached signatures made with keys generated
// here (good, altered, missing, made with another key, checked with the wrong
// key kind), the key setting refusing what is no usable key, and the HTTPS
// certificate check with the TV clock unset: an expired chain must fail
// however the certificate's own dates read, and the one-day helper keeps its
// calendar arithmetic.
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include <gtest/gtest.h>
#include <limits>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include "Testing/LogCapture.h"
#include "Testing/TestSigningKey.h"

namespace
{
    // Replaces any earlier content. The stream closes when the function returns, so the bytes are
    // in the file before a check reads it.
    void WriteFile(const std::string& path, const std::string& data)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }

    // Gives each test a new temporary directory, and resets the process-wide keys, digest, floor
    // and clock afterwards.
    class LYRVerifyTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char pattern[] = "/tmp/korvi-verify-XXXXXX";
            // mkdtemp overwrites the X characters in place, so pattern must be a writable array
            // and holds the real path afterwards.
            ASSERT_NE(nullptr, mkdtemp(pattern));
            m_Dir = pattern;
        }
        void TearDown() override
        {
            // The settings outlive the fixture; without this, one test's keys or fake clock would
            // still apply in the next.
            LYRVerify::RestoreDefaults();
            std::string command = "rm -rf '" + m_Dir + "'";
            ASSERT_EQ(0, system(command.c_str()));
        }
        std::string Path(const char* name) const { return m_Dir + "/" + name; }
        std::string m_Dir;
    };
}

TEST_F(LYRVerifyTest, FileDigestIsTheSHA1OfTheWholeFileInHex)
{
    WriteFile(Path("abc"), "abc");
    // The published SHA-1 test vector for "abc", so the result is checked against the standard and
    // not against this code.
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", LYRVerify::GetFileSha1(Path("abc").c_str()));
    // Long enough to cover the chunked loop: 1000000 bytes are 976 pieces of 1024 and a last one
    // of 576.
    WriteFile(Path("big"), std::string(1000000, 'a'));
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", LYRVerify::GetFileSha1(Path("big").c_str()));
    EXPECT_EQ("", LYRVerify::GetFileSha1(Path("missing").c_str()));

    // The built-in digest is that of this build's engine assembly: other files do not match it.
    EXPECT_FALSE(LYRVerify::VerifyKorviEngineSha1(Path("abc").c_str()));
    // The same digest in upper case, to show that the setting is brought to lower case before
    // comparing.
    LYRVerify::SetExpectedEngineSha1("A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_TRUE(LYRVerify::VerifyKorviEngineSha1(Path("abc").c_str()));
    EXPECT_FALSE(LYRVerify::VerifyKorviEngineSha1(Path("big").c_str()));
    // An unreadable file has an empty digest, which must not match the one set above.
    EXPECT_FALSE(LYRVerify::VerifyKorviEngineSha1(Path("missing").c_str()));
}

TEST_F(LYRVerifyTest, SignaturesVerifyOnlyWithTheirKeyAndUnchangedBytes)
{
    TestSigningKey pluginKey;
    TestSigningKey engineKey;
    TestSigningKey strangerKey;
    ASSERT_TRUE(pluginKey.IsValid() && engineKey.IsValid() && strangerKey.IsValid());
    const std::vector<unsigned char> pluginBlob = pluginKey.PublicBlob();
    const std::vector<unsigned char> engineBlob = engineKey.PublicBlob();
    // Both keys are replaced, so a row that asks for the wrong kind is checked against a real,
    // usable key and not against a default.
    ASSERT_TRUE(LYRVerify::SetPublicKey(false, pluginBlob.data(), pluginBlob.size()));
    ASSERT_TRUE(LYRVerify::SetPublicKey(true, engineBlob.data(), engineBlob.size()));

    const std::string content = "native code \x01\x02\x03";
    WriteFile(Path("lib.so"), content);
    WriteFile(Path("good.signature"), pluginKey.Sign(content));
    WriteFile(Path("engine.signature"), engineKey.Sign(content));
    WriteFile(Path("stranger.signature"), strangerKey.Sign(content));
    std::string altered = pluginKey.Sign(content);
    // Flips one bit and keeps the length, so the signature has to fail on its value and not on its
    // size.
    altered[altered.size() / 2] ^= 0x40;
    WriteFile(Path("altered.signature"), altered);
    WriteFile(Path("empty.signature"), "");

    // The signature file to use, whether to check it with the engine key, and the expected answer.
    struct Row { const char* signature; bool engine; bool verified; };
    const Row rows[] = {
        { "good.signature", false, true },
        { "good.signature", true, false },
        { "engine.signature", true, true },
        { "engine.signature", false, false },
        { "stranger.signature", false, false },
        { "altered.signature", false, false },
        { "empty.signature", false, false },
        { "missing.signature", false, false },
    };
    for (const Row& row : rows)
    {
        // A new capture for each row, so a message from one row is not counted for the next.
        LogCapture capture;
        EXPECT_EQ(row.verified, LYRVerify::VerifyTelvoraFile(Path("lib.so").c_str(), Path(row.signature).c_str(), row.engine))
            << row.signature << " engine " << row.engine;
        // A missing signature file makes the check return before it logs, so that row expects
        // false and no message; the empty file is readable and does expect one.
        const bool readable = std::string(row.signature) != "missing.signature";
        const bool logged = capture.Text().find("File failed verification: " + Path("lib.so")) != std::string::npos;
        EXPECT_EQ(readable && !row.verified, logged) << row.signature << ": " << capture.Text();
    }

    // The same bytes changed after signing fail.
    WriteFile(Path("lib.so"), content + "!");
    // Keeps the expected failure messages of the remaining checks in a capture of their own.
    LogCapture capture;
    EXPECT_FALSE(LYRVerify::VerifyTelvoraFile(Path("lib.so").c_str(), Path("good.signature").c_str(), false));

    // The built-in defaults have no private half here: nothing verifies after a reset.
    LYRVerify::RestoreDefaults();
    // Puts the signed bytes back, so the reset key is the only reason left for the check to fail.
    WriteFile(Path("lib.so"), content);
    EXPECT_FALSE(LYRVerify::VerifyTelvoraFile(Path("lib.so").c_str(), Path("good.signature").c_str(), false));
}

TEST_F(LYRVerifyTest, KeySettingRefusesWhatIsNoUsableKey)
{
    // 512 bits lies below the 1024-bit minimum, so this blob is refused for its size alone.
    TestSigningKey weak(512);
    TestSigningKey key;
    const std::vector<unsigned char> good = key.PublicBlob();
    // A good key has to be in place first; the last check of this test shows that the refusals
    // left it there.
    ASSERT_TRUE(LYRVerify::SetPublicKey(false, good.data(), good.size()));
    const std::string content = "payload";
    const std::string signature = key.Sign(content);

    std::vector<std::vector<unsigned char>> bad;
    bad.push_back(weak.PublicBlob());
    // One byte short: the header still announces the full modulus, so the exact length test
    // refuses it.
    bad.push_back(std::vector<unsigned char>(good.begin(), good.end() - 1));
    std::vector<unsigned char> wrongMagic = good;
    // Offset 8 is where the "RSA1" magic begins.
    wrongMagic[8] = 'X';
    bad.push_back(wrongMagic);
    // An empty vector may hand over a null pointer with length 0, which must be refused without
    // being read.
    bad.push_back(std::vector<unsigned char>());
    for (const std::vector<unsigned char>& blob : bad)
    {
        LogCapture capture;
        EXPECT_FALSE(LYRVerify::SetPublicKey(false, blob.data(), blob.size()));
    }
    // The previous key stayed.
    EXPECT_TRUE(LYRVerify::VerifySignature(content.data(), content.size(), signature.data(), signature.size(), false));
}

namespace
{
    // The keys are borrowed from the test key pool; only the certificates
    // are made (and freed) here.
    struct Certificates
    {
        EVP_PKEY* caKey = nullptr;
        X509* ca = nullptr;
        EVP_PKEY* leafKey = nullptr;
        X509* leaf = nullptr;
        // Frees the certificates only, since the keys belong to the TestSigningKey objects.
        // X509_free accepts null, so a partly filled struct is fine.
        ~Certificates()
        {
            X509_free(leaf);
            X509_free(ca);
        }
    };

    // Makes a signed certificate that the caller must free. With a null issuer it is self-signed:
    // its own subject becomes the issuer name, and the caller passes the same key twice.
    X509* MakeCertificate(EVP_PKEY* key, EVP_PKEY* issuerKey, X509* issuer, const char* name, time_t notBefore, time_t notAfter, bool isCA)
    {
        X509* certificate = X509_new();
        // The field is zero-based, so 2 means X.509 version 3, the version that allows the
        // extensions added below.
        X509_set_version(certificate, 2);
        // Two certificates from one issuer need different serial numbers: the CA gets 1 and the
        // leaf 2.
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), isCA ? 1 : 2);
        ASN1_TIME_set(X509_getm_notBefore(certificate), notBefore);
        ASN1_TIME_set(X509_getm_notAfter(certificate), notAfter);
        X509_set_pubkey(certificate, key);
        X509_NAME* subject = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
        // OpenSSL finds a certificate's issuer by name, so this must equal the CA's subject or no
        // chain can be built.
        X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* constraints = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, isCA ? "critical,CA:TRUE" : "CA:FALSE");
        // X509_add_ext adds a copy, which is why the extension is freed right after.
        X509_add_ext(certificate, constraints, -1);
        X509_EXTENSION_free(constraints);
        if (isCA)
        {
            // Once a CA certificate carries a key usage extension, it must include keyCertSign, or
            // OpenSSL rejects it as an issuer.
            X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
            X509_add_ext(certificate, usage, -1);
            X509_EXTENSION_free(usage);
        }
        // Signing comes last because the signature covers all the fields and extensions above; a
        // later change would invalidate it.
        X509_sign(certificate, issuerKey, EVP_sha256());
        return certificate;
    }

    const time_t kDay = 24 * 60 * 60;
    // SetClock takes a plain function pointer, which cannot carry state, so FakeClock returns this
    // variable and tests change it between checks.
    time_t s_FakeNow = 0;
    time_t FakeClock() { return s_FakeNow; }

    // Runs the callback over a chain whose leaf is valid from now + from to now + to (days).
    int VerifyLeaf(const Certificates& certs)
    {
        X509_STORE* store = X509_STORE_new();
        // Makes the test CA the only trust anchor. The store takes its own reference, so
        // Certificates still frees its own.
        X509_STORE_add_cert(store, certs.ca);
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        // No intermediate certificates are passed: the leaf is signed directly by the CA in the
        // store.
        X509_STORE_CTX_init(context, store, certs.leaf, nullptr);
        // Calls the callback directly, as OpenSSL would during a handshake, so no connection is
        // needed.
        const int result = verifyCertCallback(context, nullptr);
        X509_STORE_CTX_free(context);
        X509_STORE_free(store);
        return result;
    }
}

TEST_F(LYRVerifyTest, CertificateTimeComesFromTheFloorNeverFromTheCertificate)
{
    const time_t now = time(nullptr);
    // from and to are days relative to now; expected is the callback's return value, 1 for
    // accepted and 0 for refused.
    struct Row { const char* what; int from; int to; bool clockUnset; int expected; };
    const Row rows[] = {
        { "valid, clock set", -10, 10, false, 1 },
        { "expired, clock set", -10, -1, false, 0 },
        { "valid, clock unset", -10, 10, true, 1 },
        // Checking as of the certificate's own start would pass this one.
        { "expired, clock unset", -10, -1, true, 0 },
        // Issued after the floor: the real time is later, so it may be valid.
        { "issued after the floor, clock unset", 5, 20, true, 1 },
        { "not yet valid, clock set", 5, 20, false, 0 },
    };
    TestSigningKey caKey;
    TestSigningKey leafKey;
    ASSERT_TRUE(caKey.IsValid() && leafKey.IsValid());
    for (const Row& row : rows)
    {
        Certificates certs;
        certs.caKey = caKey.Get();
        certs.leafKey = leafKey.Get();
        // The CA is valid for 100 days either side of now, so only the leaf's dates can decide a
        // row.
        certs.ca = MakeCertificate(certs.caKey, certs.caKey, nullptr, "Test CA", now - 100 * kDay, now + 100 * kDay, true);
        certs.leaf = MakeCertificate(certs.leafKey, certs.caKey, certs.ca, "127.0.0.1", now + row.from * kDay, now + row.to * kDay, false);
        // 18000 seconds after the epoch, which is still 1970 in local time for zones up to five
        // hours behind UTC.
        s_FakeNow = row.clockUnset ? 3600 * 5 : now;
        LYRVerify::SetClock(FakeClock);
        // The floor equals the real time, so a row's day offsets mean the same whether the clock
        // is set or not.
        LYRVerify::SetCertificateTimeFloor(now);
        LogCapture capture;
        EXPECT_EQ(row.expected, VerifyLeaf(certs)) << row.what << ": " << capture.Text();
        // Each refusal must be logged and an accepted chain must log no error, so this mirrors the
        // expected result.
        const bool reported = capture.Text().find("Verification error: ") != std::string::npos;
        EXPECT_EQ(row.expected == 0, reported) << row.what;
    }

    // A missing store context fails with its own message.
    s_FakeNow = 3600 * 5;
    LogCapture capture;
    EXPECT_EQ(0, verifyCertCallback(nullptr, nullptr));
    EXPECT_EQ("returning 0 because store ctx was null\n", capture.Text());
}

// Also covers the default time floor: this test sets none, and TearDown has cleared what earlier
// tests set.
TEST_F(LYRVerifyTest, TlsContextHookNeedsHandleAndContext)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // The hook only compares the handle with null, so the address of any variable will do.
    int handle = 0;
    {
        LogCapture capture;
        EXPECT_EQ(79, sslCtxCallback(nullptr, context, nullptr));
        EXPECT_EQ(79, sslCtxCallback(&handle, nullptr, nullptr));
        EXPECT_EQ("Returning error because either ssl context or curl is null\n"
                  "Returning error because either ssl context or curl is null\n", capture.Text());
    }
    EXPECT_EQ(0, sslCtxCallback(&handle, context, nullptr));
    SSL_CTX_free(context);
    // Without a set floor the build date serves; it lies after this code was written.
    EXPECT_GT(LYRVerify::GetCertificateTimeFloor(), time_t(1765000000) - 400 * kDay);
}

TEST_F(LYRVerifyTest, CertificateTimePlusOneDayCarriesIntoTheNextMonth)
{
    // The certificate text and its ASN.1 type, then the local date expected one day later.
    struct Row { const char* text; int type; int year; int month; int day; };
    // Covers a plain step, a month end, two year ends and the leap day of 2024. For "691231" the
    // year becomes 169 and the day 32, which mktime turns into 1 January 2070.
    const Row rows[] = {
        { "150601120000Z", V_ASN1_UTCTIME, 2015, 6, 2 },
        { "150131120000Z", V_ASN1_UTCTIME, 2015, 2, 1 },
        { "691231120000Z", V_ASN1_UTCTIME, 2070, 1, 1 },
        { "991231120000Z", V_ASN1_UTCTIME, 2000, 1, 1 },
        { "20240228120000Z", V_ASN1_GENERALIZEDTIME, 2024, 2, 29 },
    };
    for (const Row& row : rows)
    {
        ASN1_TIME* time = ASN1_TIME_new();
        ASSERT_EQ(1, ASN1_STRING_set(time, row.text, -1));
        // ASN1_STRING_set stores only the bytes, so the type is set by hand; it decides whether
        // two or four digits are read as the year.
        time->type = row.type;
        const time_t result = ASN1_GetTime_plus_oneday(time);
        // Where time_t has 32 bits, a year from 2038 on cannot be held, and the function returns
        // the largest value instead.
        if (sizeof(time_t) < 8 && row.year >= 2038)
        {
            // Beyond a 32-bit clock: the latest time it can hold.
            EXPECT_EQ(std::numeric_limits<time_t>::max(), result) << row.text;
            ASN1_TIME_free(time);
            continue;
        }
        struct tm local;
        // Converting back in the same local zone undoes mktime, so the expected dates and the hour
        // 12 hold in whatever zone the test runs.
        ASSERT_NE(nullptr, localtime_r(&result, &local));
        EXPECT_EQ(row.year, local.tm_year + 1900) << row.text;
        EXPECT_EQ(row.month, local.tm_mon + 1) << row.text;
        EXPECT_EQ(row.day, local.tm_mday) << row.text;
        EXPECT_EQ(12, local.tm_hour) << row.text;
        ASN1_TIME_free(time);
    }
    ASN1_TIME* other = ASN1_TIME_new();
    ASN1_STRING_set(other, "junk", -1);
    // Neither of the two supported time types, so the function gives -1 without reading the text.
    other->type = V_ASN1_OCTET_STRING;
    EXPECT_EQ(-1, ASN1_GetTime_plus_oneday(other));
    ASN1_TIME_free(other);
    EXPECT_EQ(-1, ASN1_GetTime_plus_oneday(nullptr));
}

TEST_F(LYRVerifyTest, EngineAssemblyIsTrustedByDigestOrByEngineSignature)
{
    TestSigningKey engineKey;
    TestSigningKey pluginKey;
    const std::vector<unsigned char> engineBlob = engineKey.PublicBlob();
    const std::vector<unsigned char> pluginBlob = pluginKey.PublicBlob();
    ASSERT_TRUE(LYRVerify::SetPublicKey(true, engineBlob.data(), engineBlob.size()));
    ASSERT_TRUE(LYRVerify::SetPublicKey(false, pluginBlob.data(), pluginBlob.size()));
    const std::string assembly = Path("KorviEngine.dll");
    WriteFile(assembly, "managed engine");

    // The digest is taken from the file itself and no signature exists yet, so the next check can
    // pass only through the digest.
    LYRVerify::SetExpectedEngineSha1(LYRVerify::GetFileSha1(assembly.c_str()));
    EXPECT_TRUE(LYRVerify::VerifyEngineAssembly(assembly.c_str()));

    // Replaced: neither the digest nor a missing signature lets it through.
    WriteFile(assembly, "managed engine, replaced");
    // Collects the expected failure messages from here to the end of the test.
    LogCapture capture;
    EXPECT_FALSE(LYRVerify::VerifyEngineAssembly(assembly.c_str()));
    // A correct signature over the new bytes but made with the plug-in key, so the key is the only
    // thing wrong.
    WriteFile(assembly + ".signature", pluginKey.Sign("managed engine, replaced"));
    EXPECT_FALSE(LYRVerify::VerifyEngineAssembly(assembly.c_str())) << "the plug-in key does not sign the engine";
    // The digest still belongs to the first content, so this time the file passes through the
    // engine signature alone.
    WriteFile(assembly + ".signature", engineKey.Sign("managed engine, replaced"));
    EXPECT_TRUE(LYRVerify::VerifyEngineAssembly(assembly.c_str()));
}
