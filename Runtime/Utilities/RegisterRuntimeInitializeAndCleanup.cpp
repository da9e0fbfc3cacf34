#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/LogAssert.h"
#include <algorithm>
#include <cstdlib>

// Registrations come from static constructors in any order: the registry
// must need no constructor run.
static_assert(OrderedCallbackRegistry().GetCount() == 0, "the registry is constant-initialised");

namespace
{
    // Constant-initialised, so registrations from any static constructor
    // find it ready.
    OrderedCallbackRegistry s_Registry;
}

void OrderedCallbackRegistry::Register(OrderedCallback::CallbackFunction* init, OrderedCallback::CallbackFunction* cleanup, int order, void* userData)
{
    if (m_Count >= kMaxCallbacks)
    {
        // A silent exit here would leave no clue why the player vanished.
        printf_console("Too many start-up and cleanup callbacks registered (the limit is %d); increase kMaxCallbacks.\n", (int)kMaxCallbacks);
        abort();
    }
    OrderedCallback& entry = m_Callbacks[m_Count++];
    entry.order = order;
    entry.userData = userData;
    entry.init = init;
    entry.cleanup = cleanup;
    entry.done = false;
}

void OrderedCallbackRegistry::ExecuteInitializations()
{
    // Stable: units of one order start in the order they registered, the
    // same in every run of a build, and clean up in the reverse.
    std::stable_sort(m_Callbacks, m_Callbacks + m_Count);
    // m_Count is re-read every step: an initialiser may register more entries.
    for (int i = 0; i < m_Count; i++)
    {
        OrderedCallback& entry = m_Callbacks[i];
        if (entry.init != nullptr && !entry.done)
        {
            entry.done = true;
            entry.init(entry.userData);
        }
    }
}

void OrderedCallbackRegistry::ExecuteCleanup()
{
    for (int i = m_Count - 1; i >= 0; i--)
    {
        if (m_Callbacks[i].cleanup != nullptr)
            m_Callbacks[i].cleanup(m_Callbacks[i].userData);
    }
}

RegisterRuntimeInitializeAndCleanup::RegisterRuntimeInitializeAndCleanup(CallbackFunction* init, CallbackFunction* cleanup, int order, void* userData)
{
    Register(init, cleanup, order, userData);
}

void RegisterRuntimeInitializeAndCleanup::Register(CallbackFunction* init, CallbackFunction* cleanup, int order, void* userData)
{
    s_Registry.Register(init, cleanup, order, userData);
}

void RegisterRuntimeInitializeAndCleanup::ExecuteInitializations() { s_Registry.ExecuteInitializations(); }
void RegisterRuntimeInitializeAndCleanup::ExecuteCleanup() { s_Registry.ExecuteCleanup(); }
