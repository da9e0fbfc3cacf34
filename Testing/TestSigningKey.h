#pragma once
// A key pair for one test: its public half as the RSA key blob the
// code-trust check reads, and detached signatures (PKCS#1 v1.5 over SHA-1)
// of any bytes. Nothing of it outlives the test process.
//
// Making an RSA key is the dearest thing these tests do (seconds each under
// an emulator), so keys come from a pool kept for the process: a key is
// lent to one live TestSigningKey at a time, so keys alive together always
// differ, and the next test borrows it again instead of making a new one.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TestSigningKey
{
public:
    explicit TestSigningKey(unsigned bits = 2048) : m_Key(Borrow(bits)) {}
    ~TestSigningKey() { GiveBack(m_Key); }
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    bool IsValid() const { return m_Key != nullptr; }

    std::vector<unsigned char> PublicBlob() const
    {
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(m_Key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(m_Key, OSSL_PKEY_PARAM_RSA_E, &e);
        const int bytes = BN_num_bytes(n);
        std::vector<unsigned char> blob = { 0x06, 0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 'R', 'S', 'A', '1' };
        AppendLittleEndian32(blob, static_cast<uint32_t>(bytes * 8));
        AppendLittleEndian32(blob, static_cast<uint32_t>(BN_get_word(e)));
        const size_t at = blob.size();
        blob.resize(at + bytes);
        BN_bn2lebinpad(n, blob.data() + at, bytes);
        BN_free(n);
        BN_free(e);
        return blob;
    }

    std::string Sign(const std::string& data) const
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t length = 0;
        std::string signature;
        if (EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, m_Key) == 1
            && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1)
        {
            signature.resize(length);
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                reinterpret_cast<const unsigned char*>(data.data()), data.size());
            signature.resize(length);
        }
        EVP_MD_CTX_free(context);
        return signature;
    }

    // Writes path + ".signature" for the file at path.
    bool SignFile(const std::string& path, const std::string& signaturePath) const
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(signaturePath, std::ios::binary | std::ios::trunc);
        out << Sign(data);
        return static_cast<bool>(out);
    }

    EVP_PKEY* Get() const { return m_Key; }

private:
    struct PooledKey
    {
        EVP_PKEY* key;
        unsigned bits;
        bool lent;
    };
    struct Pool
    {
        std::vector<PooledKey> keys;
        ~Pool()
        {
            for (PooledKey& pooled : keys)
                EVP_PKEY_free(pooled.key);
        }
    };
    static Pool& ThePool()
    {
        static Pool pool;
        return pool;
    }
    // Tests make keys on their own thread, one at a time; no lock needed.
    static EVP_PKEY* Borrow(unsigned bits)
    {
        for (PooledKey& pooled : ThePool().keys)
        {
            if (!pooled.lent && pooled.bits == bits)
            {
                pooled.lent = true;
                return pooled.key;
            }
        }
        EVP_PKEY* key = EVP_RSA_gen(bits);
        if (key != nullptr)
            ThePool().keys.push_back(PooledKey{ key, bits, true });
        return key;
    }
    static void GiveBack(EVP_PKEY* key)
    {
        for (PooledKey& pooled : ThePool().keys)
        {
            if (pooled.key == key)
                pooled.lent = false;
        }
    }

    static void AppendLittleEndian32(std::vector<unsigned char>& out, uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }

    EVP_PKEY* m_Key;
};
