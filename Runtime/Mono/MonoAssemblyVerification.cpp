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

    // The operand bytes of a one-byte opcode (-1: a switch, whose operand is
    // a count and that many targets; -2: no such opcode).
    int OperandBytes(uint8_t op)
    {
        if (op <= 0x0D)
            return op == 0x0E ? 1 : 0;
        if (op <= 0x13)
            return 1;                                    // ldarg.s .. stloc.s
        if (op <= 0x1E)
            return op == 0x1F ? 1 : 0;                   // ldnull .. ldc.i4.8
        switch (op)
        {
            case 0x1F: return 1;                         // ldc.i4.s
            case 0x20: return 4;                         // ldc.i4
            case 0x21: return 8;                         // ldc.i8
            case 0x22: return 4;                         // ldc.r4
            case 0x23: return 8;                         // ldc.r8
            case 0x25: case 0x26: return 0;              // dup, pop
            case 0x27: case 0x28: case 0x29: return 4;   // jmp, call, calli
            case 0x2A: return 0;                         // ret
            case 0x45: return -1;                        // switch
            default: break;
        }
        if (op >= 0x2B && op <= 0x37)
            return 1;                                    // short branches
        if (op >= 0x38 && op <= 0x44)
            return 4;                                    // branches
        if (op >= 0x46 && op <= 0x6E)
            return 0;                                    // indirect loads and stores, arithmetic, conversions
        if (op >= 0x6F && op <= 0x75)
            return op == 0x72 ? 4 : 4;                   // callvirt .. isinst, ldstr among them
        if (op >= 0x76 && op <= 0x78)
            return 0;
        if (op >= 0x79 && op <= 0x81)
            return op == 0x7A ? 0 : 4;                   // unbox .. stobj; throw has none
        if (op >= 0x82 && op <= 0x8B)
            return 0;                                    // conv.ovf.*.un
        if (op >= 0x8C && op <= 0x8D)
            return 4;                                    // box, newarr
        if (op == 0x8E)
            return 0;                                    // ldlen
        if (op == 0x8F)
            return 4;                                    // ldelema
        if (op >= 0x90 && op <= 0xA2)
            return 0;                                    // ldelem.* and stelem.*
        if (op >= 0xA3 && op <= 0xA5)
            return 4;                                    // ldelem, stelem, unbox.any
        if (op >= 0xB3 && op <= 0xBA)
            return 0;                                    // conv.ovf.*
        if (op == 0xC2 || op == 0xC6 || op == 0xD0)
            return 4;                                    // refanyval, mkrefany, ldtoken
        if (op == 0xC3 || (op >= 0xD1 && op <= 0xDC))
            return 0;                                    // ckfinite, conversions, arithmetic, endfinally
        if (op == 0xDD)
            return 4;                                    // leave
        if (op == 0xDE)
            return 1;                                    // leave.s
        if (op == 0xDF || op == 0xE0)
            return 0;                                    // stind.i, conv.u
        return -2;
    }

    // The operand bytes of a two-byte opcode 0xFE op (-2: no such opcode).
    int LongOperandBytes(uint8_t op)
    {
        switch (op)
        {
            case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: return 0;
            case 0x06: case 0x07: return 4;              // ldftn, ldvirtftn
            case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: return 2;
            case 0x0F: case 0x11: return 0;              // localloc, endfilter
            case 0x12: return 1;                         // unaligned.
            case 0x13: case 0x14: return 0;              // volatile., tail.
            case 0x15: case 0x16: return 4;              // initobj, constrained.
            case 0x17: case 0x18: return 0;              // cpblk, initblk
            case 0x19: return 1;                         // no.
            case 0x1A: return 0;                         // rethrow
            case 0x1C: return 4;                         // sizeof
            case 0x1D: case 0x1E: return 0;              // refanytype, readonly.
            default: return -2;
        }
    }

    // Whether member reference row (from 1, within the table) has a field's
    // signature.
    bool MemberRefIsField(MonoImage* image, uint32_t row)
    {
        const MonoTableInfo* table = mono_image_get_table_info(image, MONO_TABLE_MEMBERREF);
        uint32_t columns[MONO_MEMBERREF_SIZE] = {};
        mono_metadata_decode_row(table, int(row) - 1, columns, MONO_MEMBERREF_SIZE);
        const char* blob = mono_metadata_blob_heap(image, columns[MONO_MEMBERREF_SIGNATURE]);
        const char* signature = nullptr;
        mono_metadata_decode_blob_size(blob, &signature);
        return signature != nullptr && static_cast<uint8_t>(*signature) == 0x06;
    }

    // Whether every call of the method's code names a method and every
    // field access a field (by table, row and, for a member reference, its
    // signature): the runtime takes a call's member reference for a method
    // without looking, so a damaged token naming a field has it read a
    // signature that is not there and crash.
    bool CodeTokensResolve(MonoMethod* method, std::string* reason)
    {
        MonoMethodHeader* header = mono_method_get_header(method);
        if (header == nullptr)
            return true;
        uint32_t size = 0, maxStack = 0;
        const unsigned char* code = mono_method_header_get_code(header, &size, &maxStack);
        MonoImage* image = mono_class_get_image(mono_method_get_class(method));
        bool ok = code != nullptr || size == 0;
        for (uint32_t at = 0; ok && at < size;)
        {
            const uint8_t op = code[at++];
            int operand = 0;
            bool callLike = false, fieldLike = false;
            if (op == 0xFE)
            {
                if (at >= size)
                    break;
                const uint8_t second = code[at++];
                operand = LongOperandBytes(second);
                callLike = second == 0x06 || second == 0x07;
            }
            else
            {
                operand = OperandBytes(op);
                callLike = op == 0x27 || op == 0x28 || op == 0x6F || op == 0x73;
                fieldLike = op >= 0x7B && op <= 0x80;
            }
            if (operand == -1)
            {
                if (size - at < 4)
                    break;
                uint32_t count = 0;
                std::memcpy(&count, code + at, 4);
                if (count > (size - at - 4) / 4)
                    break;
                at += 4 + count * 4;
                continue;
            }
            if (operand == -2)
                break;
            if (size - at < uint32_t(operand))
                break;
            if (callLike || fieldLike)
            {
                uint32_t token = 0;
                std::memcpy(&token, code + at, 4);
                const uint32_t table = token >> 24;
                // A member reference is a field or a method by its
                // signature's first byte; the runtime describes (and crashes
                // on) a field it was asked for as a method, so the token's
                // table, row and kind are looked at before the verifier
                // resolves it (resolving it here would stop the process on
                // a reference the runtime cannot load).
                const uint32_t row = token & 0xFFFFFFu;
                const bool tableFits = callLike ? (table == MONO_TABLE_METHOD || table == MONO_TABLE_MEMBERREF || table == MONO_TABLE_METHODSPEC)
                                                : (table == MONO_TABLE_FIELD || table == MONO_TABLE_MEMBERREF);
                ok = tableFits && row >= 1 && row <= uint32_t(mono_image_get_table_rows(image, int(table))) &&
                     (table != MONO_TABLE_MEMBERREF || MemberRefIsField(image, row) == fieldLike);
                if (!ok)
                    *reason = std::string(callLike ? "a call" : "a field access") + " names no " + (callLike ? "method" : "field");
            }
            at += uint32_t(operand);
        }
        mono_metadata_free_mh(header);
        return ok;
    }

    // The first message of invalid code, or empty when the method is valid.
    std::string FirstInvalidCode(MonoMethod* method)
    {
        std::string unresolved;
        if (!CodeTokensResolve(method, &unresolved))
            return unresolved;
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
