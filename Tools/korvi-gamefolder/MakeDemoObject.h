#pragma once
// Makes one object of class T for a file the writer builds. Not the
// temporary label: a game object and its components may be destroyed on the
// deletion thread, which cannot free into this thread's temporary stack.
#include "Runtime/BaseClasses/BaseObject.h"

template<class T>
T* MakeDemoObject()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}
