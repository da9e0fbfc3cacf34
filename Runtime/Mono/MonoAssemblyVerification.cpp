#include "Runtime/Mono/MonoAssemblyVerification.h"
#include <openssl/evp.h>
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/File/RegularFile.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

// The runtime's verifier entry points. Its header names a list type of the
// general utility library the runtime embeds; the list is a plain singly
// linked one (data, then next) of the runtime's own records.
namespace
{
    struct VerifierListNode
    {
        void* data;
        VerifierListNode* next;
    };
    struct VerifierRecord
    {
        char* message;
        int status;
    };
    // The verifier's statuses and level flags.
    enum
    {
        kVerifyStatusInvalid = 1,       // MONO_VERIFY_ERROR: code the runtime cannot run safely
        kVerifyLevelNonStrict = 32,     // MONO_VERIFY_NON_STRICT: the runtime's own acceptance, not the strict one
    };
    // Method flags: abstract, platform call; implementation flags: internal
    // call, and the code type (native or runtime-provided when not zero).
    enum
    {
        kMethodAbstract = 0x0400, kMethodPInvoke = 0x2000,
        kMethodImplInternalCall = 0x1000, kMethodImplCodeTypeMask = 0x0003,
    };
}

extern "C" VerifierListNode* mono_method_verify(MonoMethod* method, int level);
extern "C" void mono_free_verify_list(VerifierListNode* list);

namespace
{
    std::string DescribeMethod(MonoMethod* method)
    {
        MonoClass* klass = mono_method_get_class(method);
        std::string text;
        if (klass != nullptr)
        {
            const char* nameSpace = mono_class_get_namespace(klass);
            if (nameSpace != nullptr && nameSpace[0] != '\0')
                text = std::string(nameSpace) + ".";
            text += mono_class_get_name(klass);
            text += "::";
        }
        text += mono_method_get_name(method);
        return text;
    }

    // The first message of invalid code, or empty when the method is valid.
    std::string FirstInvalidCode(MonoMethod* method)
    {
        VerifierListNode* list = mono_method_verify(method, kVerifyLevelNonStrict);
        std::string found;
        for (VerifierListNode* node = list; node != nullptr && found.empty(); node = node->next)
        {
            const VerifierRecord* record = static_cast<const VerifierRecord*>(node->data);
            if (record != nullptr && record->status == kVerifyStatusInvalid)
                found = record->message != nullptr && record->message[0] != '\0' ? record->message : "invalid code";
        }
        mono_free_verify_list(list);
        return found;
    }
}

bool VerifyUserAssemblyImage(MonoImage* image, std::string* reason)
{
    if (image == nullptr)
    {
        *reason = "no image";
        return false;
    }
    // Row 1 of the type table is the module's own pseudo type.
    const int types = mono_image_get_table_rows(image, MONO_TABLE_TYPEDEF);
    for (int row = 2; row <= types; row++)
        if (mono_class_get(image, MONO_TOKEN_TYPE_DEF | static_cast<uint32_t>(row)) == nullptr)
        {
            *reason = "type definition " + std::to_string(row) + " does not load";
            return false;
        }
    const int methods = mono_image_get_table_rows(image, MONO_TABLE_METHOD);
    for (int row = 1; row <= methods; row++)
    {
        MonoMethod* method = mono_get_method(image, MONO_TOKEN_METHOD_DEF | static_cast<uint32_t>(row), nullptr);
        if (method == nullptr || mono_method_signature(method) == nullptr)
        {
            *reason = "method definition " + std::to_string(row) + " does not load";
            return false;
        }
        // Abstract, native and runtime-provided methods have no code to check.
        uint32_t implFlags = 0;
        const uint32_t flags = mono_method_get_flags(method, &implFlags);
        if ((flags & (kMethodAbstract | kMethodPInvoke)) != 0 || (implFlags & (kMethodImplInternalCall | kMethodImplCodeTypeMask)) != 0)
            continue;
        const std::string invalid = FirstInvalidCode(method);
        if (!invalid.empty())
        {
            *reason = DescribeMethod(method) + ": " + invalid;
            return false;
        }
    }
    return true;
}

const char* const kVerifiedAssemblyRecordName = "VerifiedScriptAssemblies";

namespace
{
    // The record: a magic of 8 bytes, then one 32-byte digest per pass,
    // oldest first.
    const char kRecordMagic[8] = {'K', 'V', 'S', 'A', 'R', 'E', 'C', '1'};
    const size_t kDigestBytes = 32;
    typedef std::string Digest;

    struct RecordState
    {
        Mutex lock;
        VerifiedAssemblyRecordFolderSource source = nullptr;
        bool folderKnown = false;
        std::string folder;
        std::vector<Digest> passes;  // as read from (and written to) the record
    };

    RecordState& State()
    {
        static RecordState* s_State = new RecordState();
        return *s_State;
    }

    std::string GuidOf(MonoImage* image)
    {
        const char* guid = image != nullptr ? mono_image_get_guid(image) : nullptr;
        return guid != nullptr ? guid : "";
    }

    const std::string& RuntimeBuild()
    {
        static const std::string s_Build = [] {
            char* info = mono_get_runtime_build_info();
            std::string text = info != nullptr ? info : "";
            mono_free(info);
            return text;
        }();
        return s_Build;
    }

    // The image's bytes and what its check depended on: the module IDs of
    // the assemblies its references resolve through first, and the runtime.
    bool ComputeDigest(const void* bytes, size_t size, MonoImage* engineImage, Digest& digest)
    {
        const std::string context = "engine " + GuidOf(engineImage) + "\ncorlib " + GuidOf(mono_get_corlib()) + "\nruntime " + RuntimeBuild();
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                        EVP_DigestUpdate(ctx, context.data(), context.size() + 1) == 1 && EVP_DigestUpdate(ctx, bytes, size) == 1 &&
                        EVP_DigestFinal_ex(ctx, out, &length) == 1 && length == kDigestBytes;
        EVP_MD_CTX_free(ctx);
        if (ok)
            digest.assign(reinterpret_cast<const char*>(out), kDigestBytes);
        return ok;
    }

    // Reads the record once per folder; a record of another form counts as empty.
    void LoadRecordLocked(RecordState& state)
    {
        if (state.folderKnown)
            return;
        state.folderKnown = true;
        state.folder = state.source != nullptr ? state.source() : std::string();
        state.passes.clear();
        std::string content;
        if (state.folder.empty() ||
            !ReadRegularFile(state.folder + "/" + kVerifiedAssemblyRecordName, sizeof(kRecordMagic) + kVerifiedAssemblyRecordEntries * kDigestBytes,
                             content))
            return;
        if (content.size() < sizeof(kRecordMagic) || memcmp(content.data(), kRecordMagic, sizeof(kRecordMagic)) != 0 ||
            (content.size() - sizeof(kRecordMagic)) % kDigestBytes != 0)
            return;
        for (size_t at = sizeof(kRecordMagic); at < content.size(); at += kDigestBytes)
            state.passes.push_back(content.substr(at, kDigestBytes));
    }

    void RecordPassLocked(RecordState& state, const Digest& digest)
    {
        if (state.folder.empty())
            return;
        state.passes.push_back(digest);
        if (state.passes.size() > kVerifiedAssemblyRecordEntries)
            state.passes.erase(state.passes.begin(), state.passes.end() - kVerifiedAssemblyRecordEntries);
        std::string content(kRecordMagic, sizeof(kRecordMagic));
        for (const Digest& pass : state.passes)
            content += pass;
        // A record that cannot be written costs the next start a check, nothing more.
        WriteFileAtomically(state.folder + "/" + kVerifiedAssemblyRecordName, content.data(), content.size());
    }
}

void SetVerifiedAssemblyRecordFolderSource(VerifiedAssemblyRecordFolderSource source)
{
    RecordState& state = State();
    Mutex::AutoLock lock(state.lock);
    state.source = source;
    state.folderKnown = false;
    state.folder.clear();
    state.passes.clear();
}

bool IsUserAssemblyRemembered(const void* bytes, size_t size, MonoImage* engineImage)
{
    RecordState& state = State();
    Mutex::AutoLock lock(state.lock);
    LoadRecordLocked(state);
    Digest digest;
    return !state.folder.empty() && ComputeDigest(bytes, size, engineImage, digest) &&
           std::find(state.passes.begin(), state.passes.end(), digest) != state.passes.end();
}

void RememberUserAssembly(const void* bytes, size_t size, MonoImage* engineImage)
{
    RecordState& state = State();
    Mutex::AutoLock lock(state.lock);
    LoadRecordLocked(state);
    Digest digest;
    if (!state.folder.empty() && ComputeDigest(bytes, size, engineImage, digest) &&
        std::find(state.passes.begin(), state.passes.end(), digest) == state.passes.end())
        RecordPassLocked(state, digest);
}

bool CheckUserAssembly(const void* bytes, size_t size, MonoImage* image, MonoImage* engineImage, std::string* reason)
{
    if (image != nullptr && IsUserAssemblyRemembered(bytes, size, engineImage))
        return true;
    if (!VerifyUserAssemblyImage(image, reason))
        return false;
    RememberUserAssembly(bytes, size, engineImage);
    return true;
}
