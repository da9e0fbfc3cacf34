/*
 * Collects tables of native record sizes during static initialisation and later compares them with
 * the sizes the runtime reports for the classes of the same name in an image. Registration only
 * stores a pointer and a count, and the check resolves the names and logs the mismatches.
 */
#include "Runtime/Scripting/ManagedRecordCheck.h"
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    struct ManagedRecordList
    {
        // Borrowed, not copied: the array must stay alive and in place until the last check.
        const ManagedRecordCheck* records;
        size_t count;
    };

    // Filled by static initialisers of the generated units, in any order.
    std::vector<ManagedRecordList>& RegisteredManagedRecordLists()
    {
        // A local static is constructed on first use, so a registration from another unit's
        // initialiser never meets an unbuilt vector.
        static std::vector<ManagedRecordList> s_Lists;
        return s_Lists;
    }
}

ManagedRecordCheckRegistration::ManagedRecordCheckRegistration(const ManagedRecordCheck* records, size_t count)
{
    RegisteredManagedRecordLists().push_back(ManagedRecordList{records, count});
}

size_t ManagedRecordDataSize(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return 0;
    if (mono_class_is_valuetype(klass))
    {
        uint32_t alignment = 0;
        return static_cast<size_t>(mono_class_value_size(klass, &alignment));
    }
    const int instance = mono_class_instance_size(klass);
    // With a 16-byte header, an instance size of 40 gives 24. The comparison comes first because
    // an unsigned subtraction would wrap for a size below the header's.
    return instance > static_cast<int>(sizeof(MonoObject)) ? static_cast<size_t>(instance) - sizeof(MonoObject) : 0;
}

int CheckManagedRecordSizes(ScriptingImagePtr image)
{
    if (image == nullptr)
        return 0;
    int disagreeing = 0;
    for (const ManagedRecordList& list : RegisteredManagedRecordLists())
    {
        for (size_t i = 0; i < list.count; i++)
        {
            const ManagedRecordCheck& record = list.records[i];
            MonoClass* klass = mono_class_from_name(image, record.nameSpace, record.className);
            if (klass == nullptr)
                continue;
            const size_t managed = ManagedRecordDataSize(klass);
            // A value type must match exactly, so 16 managed bytes against a mirror of 12
            // disagree; a class with those sizes agrees.
            const bool agrees = mono_class_is_valuetype(klass) ? managed == record.nativeSize : managed >= record.nativeSize;
            if (agrees)
                continue;
            disagreeing++;
            ErrorStringMsg("The managed record %s.%s holds %d bytes, but its native mirror %d: the engine would read or write past it.",
                           record.nameSpace, record.className, static_cast<int>(managed), static_cast<int>(record.nativeSize));
        }
    }
    return disagreeing;
}
