#pragma once
// The per-class boilerplate of engine object classes: class ID, name, flags,
// factory and registration. In a class body:
//     REGISTER_DERIVED_CLASS(NamedObject, EditorExtension, 130, true, false)
// then, in the class's .cpp, a RegisterClass_<Name>() that hands
// <Name>::RegisterClass (and any class hooks) to RegisterInitializeClassCallback.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Profiler/MemoryProfiler.h"

// Instances are allocated with 16-byte alignment as allocation roots of the
// area "Objects"; the factory of an abstract class makes nothing.
template<class T, bool kIsAbstract>
struct ObjectProducer
{
    static Object* Produce(const MemLabelId& label, ObjectCreationMode mode)
    {
        bool rootPushed = MemoryProfiler::s_MemoryProfiler != nullptr;
        void* memory = operator new(sizeof(T), label, 16, "Objects", T::GetClassStringStatic(), __FILE__, __LINE__);
        T* object = ::new (memory) T(label, mode);
        if (rootPushed)
            pop_allocation_root();
        return object;
    }
};

template<class T>
struct ObjectProducer<T, true>
{
    static Object* Produce(const MemLabelId&, ObjectCreationMode) { return nullptr; }
};

// Registers the base first when it is not registered yet, so any order works.
template<class T>
void RegisterObjectClass()
{
    typedef typename T::Super Base;
    if (Object::ClassIDToRTTI(Base::GetClassIDStatic()) == nullptr)
        Base::RegisterClass();
    Object::RegisterClass(T::GetClassIDStatic(), &TypeInfoContainer<T>::rtti, &TypeInfoContainer<Base>::rtti,
                          T::GetClassStringStatic(), static_cast<int>(sizeof(T)), &T::PRODUCE,
                          T::IsAbstractStatic(), T::IsSealedStatic());
}

#define REGISTER_DERIVED_CLASS(TYPE, BASE, CLASS_ID, IS_ABSTRACT, IS_SEALED) \
    REGISTER_DERIVED_CLASS_NAMED(TYPE, #TYPE, BASE, CLASS_ID, IS_ABSTRACT, IS_SEALED)

// The same for a class whose registered name is not its C++ name (a class in
// a namespace registers its bare name).
#define REGISTER_DERIVED_CLASS_NAMED(TYPE, NAME, BASE, CLASS_ID, IS_ABSTRACT, IS_SEALED) \
public: \
    typedef TYPE ThisType; \
    typedef BASE Super; \
    static ClassIDType GetClassIDStatic() { return CLASS_ID; } \
    static const char* GetClassStringStatic() { return NAME; } \
    static bool IsAbstractStatic() { return IS_ABSTRACT; } \
    static bool IsSealedStatic() { return IS_SEALED; } \
    int GetClassIDVirtualInternal() const override { return CLASS_ID; } \
    static Object* PRODUCE(const MemLabelId& label, ObjectCreationMode mode) { return ObjectProducer<TYPE, IS_ABSTRACT>::Produce(label, mode); } \
    static void RegisterClass() { RegisterObjectClass<TYPE>(); } \
private:
