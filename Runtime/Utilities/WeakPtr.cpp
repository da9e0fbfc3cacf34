/*
 * Counts live shared blocks across threads: each constructor adds one, each destructor takes one
 * away.
 */
#include "Runtime/Utilities/WeakPtr.h"

std::atomic<int32_t> WeakPtrSharedData::s_GlobalCountBase(0);

WeakPtrSharedData::WeakPtrSharedData(const MemLabelId& label) : m_MemLabel(label)
{
    s_GlobalCountBase.fetch_add(1, std::memory_order_relaxed);
}

WeakPtrSharedData::~WeakPtrSharedData()
{
    s_GlobalCountBase.fetch_sub(1, std::memory_order_relaxed);
}
