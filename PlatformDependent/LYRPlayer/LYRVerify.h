#pragma once
// Code trust on the TV: whether a managed assembly or a native plug-in file
// may be trusted, and the certificate check of HTTPS peers.
//
// Signatures are detached: the file's own bytes, and next to it a file of
// an RSA PKCS#1 v1.5 signature (big-endian, over the SHA-1 of the file). The
// public keys are RSA public-key blobs (a 20-byte header, then the modulus
// little-endian); the engine key signs platform files, the plug-in key
// everything the TV's owner may install. The keys and the expected engine
// digest are settings: the built-in values are only their defaults, and a
// platform replaces them before anything is verified. Every check fails
// closed: unreadable files, a key that does not parse and a bad signature
// all give false.
//
// Main thread, except the certificate callbacks, which run on the HTTP
// client's worker threads and touch only what was set before downloads began.
#include <openssl/x509.h>
#include <cstddef>
#include <ctime>
#include <string>
#include "Runtime/Core/Containers/String.h"

namespace LYRVerify
{
    // 40 lowercase hexadecimal digits of the file's SHA-1; empty when the file
    // cannot be read.
    std::string GetFileSha1(const core::string& path);

    // True when the file's digest equals the expected engine digest.
    bool VerifyKorviEngineSha1(const core::string& path);

    // The engine's managed assembly is trusted when its digest is the
    // expected one or, failing that, when "<path>.signature" verifies with the
    // engine key. The player checks it before the managed runtime loads it.
    bool VerifyEngineAssembly(const core::string& path);

    // Reads both files whole and checks the signature with the engine key
    // (engineKey) or the plug-in key. A failed check logs
    // "File failed verification: <path>".
    bool VerifyTelvoraFile(const core::string& filePath, const core::string& signaturePath, bool engineKey);

    // The same check over bytes already read, for a caller that must verify
    // exactly what it will load (the plug-in loader reads one descriptor).
    bool VerifySignature(const void* data, size_t size, const void* signature, size_t signatureSize, bool engineKey);

    // The settings. Keys shorter than 1024 bits are refused (false, the
    // previous key stays). RestoreDefaults puts back the built-in values.
    bool SetPublicKey(bool engineKey, const void* blob, size_t length);
    void SetExpectedEngineSha1(const std::string& digest);
    void RestoreDefaults();
}

// ---- HTTPS peer verification, installed by the HTTP client ----

// The TLS-context hook: installs verifyCertCallback on the context; 0 on
// success, 79 (and a message) when the handle or the context is missing.
int sslCtxCallback(void* curl, void* sslContext, void* userData);

// Verifies the peer's chain. A TV whose clock was never set reads 1970; the
// chain is then checked as of the trusted time floor (never a time taken
// from the certificate under test), and only "not yet valid" is forgiven,
// since the real time is known to be no earlier than the floor.
int verifyCertCallback(X509_STORE_CTX* context, void* userData);

// The certificate time plus one day, in local time (UTCTime and
// GeneralizedTime); -1 for anything else.
time_t ASN1_GetTime_plus_oneday(const ASN1_TIME* time);

namespace LYRVerify
{
    // The earliest time the player can be running at: the build date unless
    // the platform knows better. Used when the TV clock is unset.
    void SetCertificateTimeFloor(time_t floor);
    time_t GetCertificateTimeFloor();
    // The clock the certificate check reads; null restores time().
    void SetClock(time_t (*clock)());
}
