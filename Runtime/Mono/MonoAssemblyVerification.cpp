#include "Runtime/Mono/MonoAssemblyVerification.h"
#include "Runtime/Mono/MonoIncludes.h"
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
        const std::string invalid = FirstInvalidCode(method);
        if (!invalid.empty())
        {
            *reason = DescribeMethod(method) + ": " + invalid;
            return false;
        }
    }
    return true;
}
