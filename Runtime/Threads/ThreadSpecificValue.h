#pragma once
// A per-thread slot holding a pointer-sized value (a pointer, an integer or a
// bool), backed by a POSIX key made at construction and deleted at
// destruction. Every thread starts with the zero value.
#include <pthread.h>
#include <cstdint>
#include <type_traits>

template<typename T>
class ThreadSpecificValue
{
    static_assert(sizeof(T) <= sizeof(void*) && (std::is_pointer<T>::value || std::is_integral<T>::value || std::is_enum<T>::value),
                  "a thread-specific value holds a pointer or an integral value");
public:
    ThreadSpecificValue() { pthread_key_create(&m_Key, nullptr); }
    ~ThreadSpecificValue() { pthread_key_delete(m_Key); }
    ThreadSpecificValue(const ThreadSpecificValue&) = delete;
    ThreadSpecificValue& operator=(const ThreadSpecificValue&) = delete;

    operator T() const { return FromSlot(pthread_getspecific(m_Key)); }
    ThreadSpecificValue& operator=(T value)
    {
        pthread_setspecific(m_Key, ToSlot(value));
        return *this;
    }

private:
    template<typename U = T>
    static typename std::enable_if<std::is_pointer<U>::value, U>::type FromSlot(void* slot) { return static_cast<U>(slot); }
    template<typename U = T>
    static typename std::enable_if<!std::is_pointer<U>::value, U>::type FromSlot(void* slot) { return (U)(intptr_t)slot; }
    template<typename U = T>
    static typename std::enable_if<std::is_pointer<U>::value, void*>::type ToSlot(U value) { return const_cast<void*>(static_cast<const volatile void*>(value)); }
    template<typename U = T>
    static typename std::enable_if<!std::is_pointer<U>::value, void*>::type ToSlot(U value) { return (void*)(intptr_t)value; }

    pthread_key_t m_Key;
};
