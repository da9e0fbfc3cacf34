#pragma once
// The managed records native code reads or writes by position, each with its
// native mirror's size: the binding tables' `record` lines register them
// (the generated code holds one static registration per table). Once the
// engine assembly is loaded, every registered value type's size in the
// runtime is compared with its mirror's, and every difference is logged as
// an error: a mirror that disagrees would read or write past the record.
// A class's fields are compared against its instance size less the object
// header, which may only be larger (padding at the end).
//
// Registration runs before main (static initialisation); the check on the
// main thread after the assembly loaded.
#include <cstddef>
#include "Runtime/Scripting/ScriptingTypes.h"

struct ManagedRecordCheck
{
    const char* nameSpace;
    const char* className;
    size_t nativeSize;
    // It holds managed references, so its size follows the word size.
    bool holdsReferences;
};

class ManagedRecordCheckRegistration
{
public:
    ManagedRecordCheckRegistration(const ManagedRecordCheck* records, size_t count);
};

// Compares every registered record found in the image with its mirror and
// logs each one that disagrees (a record the image lacks is not checked);
// answers how many disagreed.
int CheckManagedRecordSizes(ScriptingImagePtr image);
// The size the runtime gives the record's data: a value type's value size,
// or a class's instance size less its header; 0 when the class is missing.
size_t ManagedRecordDataSize(ScriptingClassPtr klass);
