/*
 * Keeps a list of registered native function names and compares it with the internal calls found
 * in an image's metadata. Registrations are appended in call order. The check walks the image's
 * type table, writes each internal call in the same "Namespace.Outer/Inner::method" form and takes
 * the set difference both ways. Namespaces set aside for separate assemblies must be registered
 * before the comparison, which reads that list to decide which registered names to skip. Both
 * lists are process-wide and unlocked.
 */
#include "Runtime/Scripting/InternalCallRegistry.h"
#include <algorithm>
#include <set>
#include <mono/metadata/attrdefs.h>
#include <mono/metadata/tokentype.h>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    std::vector<std::string>& Registered()
    {
        static std::vector<std::string> s_Registered;
        return s_Registered;
    }

    // "Namespace.Outer/Inner" of a class, as registration names write it.
    std::string RegistrationClassName(MonoClass* klass)
    {
        // Recursion stops at the outermost class, the one that carries the namespace in metadata;
        // a class C nested in B, nested in N.A, becomes "N.A/B/C".
        MonoClass* outer = mono_class_get_nesting_type(klass);
        if (outer != nullptr)
            return RegistrationClassName(outer) + "/" + mono_class_get_name(klass);
        const char* nameSpace = mono_class_get_namespace(klass);
        if (nameSpace == nullptr || nameSpace[0] == '\0')
            return mono_class_get_name(klass);
        return std::string(nameSpace) + "." + mono_class_get_name(klass);
    }
}

void RecordRegisteredInternalCall(const char* name)
{
    if (kInternalCallCrossCheck && name != nullptr)
        Registered().push_back(name);
}

const std::vector<std::string>& GetRegisteredInternalCalls() { return Registered(); }
void ForgetRegisteredInternalCallsAfter(size_t count)
{
    // Only ever shrinks: with 10 names recorded, a count of 7 drops the last three, while 12
    // changes nothing. Without the test, resize would append empty names.
    if (count < Registered().size())
        Registered().resize(count);
}

std::vector<std::string> CollectDeclaredInternalCalls(ScriptingImagePtr image)
{
    std::vector<std::string> names;
    if (image == nullptr)
        return names;
    const MonoTableInfo* types = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
    const int rows = mono_table_info_get_rows(types);
    // Row 0 is the module's pseudo class, which declares nothing.
    for (int row = 1; row < rows; row++)
    {
        // Metadata tokens count rows from 1 while the loop counts from 0, so row 1 is token
        // 0x02000002.
        MonoClass* klass = mono_class_get(image, MONO_TOKEN_TYPE_DEF | static_cast<uint32_t>(row + 1));
        if (klass == nullptr)
            continue;
        // The iterator must start as null for each class; the runtime keeps its position there and
        // returns null after the last method.
        void* iterator = nullptr;
        while (MonoMethod* method = mono_class_get_methods(klass, &iterator))
        {
            uint32_t implementationFlags = 0;
            mono_method_get_flags(method, &implementationFlags);
            if ((implementationFlags & MONO_METHOD_IMPL_ATTR_INTERNAL_CALL) != 0)
                names.push_back(RegistrationClassName(klass) + "::" + mono_method_get_name(method));
        }
    }
    // Names carry no signature, so overloads yield the same string. Sorting comes first because
    // unique removes only adjacent duplicates.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

namespace
{
    std::vector<std::string>& SeparateAssemblyNamespaces()
    {
        static std::vector<std::string> prefixes;
        return prefixes;
    }

    // A text shorter than the prefix compares unequal, and an empty prefix matches any text.
    bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
}

void RegisterSeparateAssemblyNamespace(const char* nameSpacePrefix)
{
    std::vector<std::string>& prefixes = SeparateAssemblyNamespaces();
    if (std::find(prefixes.begin(), prefixes.end(), nameSpacePrefix) == prefixes.end())
        prefixes.push_back(nameSpacePrefix);
}

InternalCallDifferences CompareInternalCalls(ScriptingImagePtr image, const std::vector<std::string>& registered, const char* namePrefix)
{
    InternalCallDifferences differences;
    const std::vector<std::string> declared = CollectDeclaredInternalCalls(image);
    const std::set<std::string> declaredSet(declared.begin(), declared.end());
    std::set<std::string> registeredSet;
    // A null prefix becomes the empty one, which lets through registered names of any namespace.
    const std::string prefix = namePrefix != nullptr ? namePrefix : "";
    std::vector<std::string> others;
    // With "KorviEngine.Networking." set aside, the prefix "KorviEngine" puts it in others and its
    // names are skipped below; the prefix "KorviEngine.Networking." starts with it, so its names
    // stay in the comparison.
    for (const std::string& separate : SeparateAssemblyNamespaces())
        if (!StartsWith(prefix, separate))
            others.push_back(separate);
    for (const std::string& name : registered)
    {
        if (!StartsWith(name, prefix))
            continue;
        bool elsewhere = false;
        for (const std::string& other : others)
            elsewhere = elsewhere || StartsWith(name, other);
        if (!elsewhere)
            registeredSet.insert(name);
    }
    // Declared names are not filtered by prefix, only the registered ones are. Both results come
    // out sorted and free of duplicates, since one loop walks the sorted list and the other a set.
    for (const std::string& name : declared)
        if (registeredSet.count(name) == 0)
            differences.declaredWithoutRegistration.push_back(name);
    for (const std::string& name : registeredSet)
        if (declaredSet.count(name) == 0)
            differences.registeredWithoutDeclaration.push_back(name);
    return differences;
}

InternalCallDifferences CrossCheckInternalCalls(ScriptingImagePtr image, const char* namePrefix)
{
    // A null image has to stop here: it would yield no declared calls, and each registered name
    // that passed the filter would be logged as an error.
    if (!kInternalCallCrossCheck || image == nullptr)
        return InternalCallDifferences();
    InternalCallDifferences differences = CompareInternalCalls(image, GetRegisteredInternalCalls(), namePrefix);
    for (const std::string& name : differences.declaredWithoutRegistration)
    {
        const std::string text = "The internal call " + name + " of " + mono_image_get_name(image) + " has no registered native function.";
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLogModeError);
    }
    for (const std::string& name : differences.registeredWithoutDeclaration)
    {
        const std::string text = "The native function registered as " + name + " has no internal call in " + mono_image_get_name(image) + ".";
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLogModeError);
    }
    return differences;
}
