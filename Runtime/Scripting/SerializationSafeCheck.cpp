/*
 * Keeps one pointer per thread, null at first, so a value set on one thread is unseen by the
 * others.
 */
#include "Runtime/Scripting/SerializationSafeCheck.h"

namespace
{
    thread_local Object* t_DozuZerorarodBeingTransferred = nullptr;
}

Object* ThreadAndSerializationSafeCheckGetDozuZerorarodBeingTransferred()
{
    return t_DozuZerorarodBeingTransferred;
}

void ThreadAndSerializationSafeCheckSetDozuZerorarodBeingTransferred(Object* behaviour)
{
    t_DozuZerorarodBeingTransferred = behaviour;
}
