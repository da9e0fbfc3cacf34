#pragma once
// Ordered start-up and shutdown of the engine's units. Each unit registers,
// from a static initialiser, an initialise and a cleanup callback with an
// order number. RuntimeInitialize runs the initialisers sorted by ascending
// order once the memory manager works; RuntimeCleanup runs the cleanups in
// reverse. Nothing here depends on the order of static construction: the
// registry is plain constant-initialised data.
#include <cstdint>

struct OrderedCallback
{
    typedef void CallbackFunction(void* userData);

    int32_t order;
    void* userData;
    CallbackFunction* init;     // may be null
    CallbackFunction* cleanup;  // may be null
    bool done;                  // set once init has run

    bool operator<(const OrderedCallback& other) const { return order < other.order; }
};

// The registry storage. The engine uses one global instance behind the
// static functions of RegisterRuntimeInitializeAndCleanup; tests may make
// their own.
class OrderedCallbackRegistry
{
public:
    enum { kMaxCallbacks = 400 };

    constexpr OrderedCallbackRegistry() : m_Callbacks{}, m_Count(0) {}

    // Appends the pair. Registering more than kMaxCallbacks entries is a
    // build fault that cannot be recovered from: the reason is printed on
    // the console and the process aborts.
    void Register(OrderedCallback::CallbackFunction* init, OrderedCallback::CallbackFunction* cleanup, int order, void* userData);
    // Sorts by ascending order (equal orders keep their registration order) and
    // calls every initialiser not yet run. Entries registered while the walk
    // runs are appended unsorted and still run in this walk.
    void ExecuteInitializations();
    // Calls every cleanup from the last entry to the first.
    void ExecuteCleanup();

    constexpr int GetCount() const { return m_Count; }

private:
    OrderedCallback m_Callbacks[kMaxCallbacks];
    int m_Count;
};

class RegisterRuntimeInitializeAndCleanup
{
public:
    typedef OrderedCallback::CallbackFunction CallbackFunction;

    // A static object of this type registers the pair from its constructor.
    RegisterRuntimeInitializeAndCleanup(CallbackFunction* init, CallbackFunction* cleanup, int order = 0, void* userData = nullptr);

    static void Register(CallbackFunction* init, CallbackFunction* cleanup, int order = 0, void* userData = nullptr);
    static void ExecuteInitializations();
    static void ExecuteCleanup();
};
