#pragma once
// The run-time type record every registered class has, one static instance
// per class. The derivation info makes "does class A derive from B" one
// subtraction and one unsigned comparison.
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/BaseClasses/ObjectDefines.h"

class Object;

struct RTTI
{
    typedef Object* FactoryFunction(const MemLabelId& label, ObjectCreationMode mode);

    enum { kUndefinedTypeIndex = static_cast<int32_t>(0x80000000u) };

    struct DerivedFromInfo
    {
        uint32_t typeIndex;        // position in the depth-first walk of the class tree
        uint32_t descendantCount;  // the class itself and everything below it
    };

    const RTTI* base;              // null only for Object
    FactoryFunction* factory;      // null for Object and for classes not built in this player
    const char* className;
    ClassIDType classID;
    int size;
    DerivedFromInfo derivedFromInfo;
    bool isAbstract;
    bool isSealed;
    bool isDeprecated;
};

// The static record of a class.
template<class T>
struct TypeInfoContainer
{
    static RTTI rtti;
};
template<class T> RTTI TypeInfoContainer<T>::rtti = {};
