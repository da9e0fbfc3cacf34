#include "Runtime/Export/WWWBase.h"

namespace
{
    // Polled at the after-update pass, never in the frame that registered it.
    const int kWWWDelayCallMode = DelayedCallManager::kDelayedCallFrame | DelayedCallManager::kDelayedCallNextFrame;

    bool MatchWWWDelayCall(void* record, void* target)
    {
        return record == target;
    }
}

void WWWBase::Retain()
{
    m_RefCount.fetch_add(1, std::memory_order_seq_cst);
}

void WWWBase::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
        delete this;
}

void WWWBase::CallWhenDone(DelayedCallManager::DelayedCall* continuation, Object* object, void* userData,
                       DelayedCallManager::CleanupUserData* cleanup)
{
    Retain();
    WWWDelayCall* record = new WWWDelayCall{this, continuation, object, userData, cleanup};
    CallDelayed(&WWWDelayCall::Callback, PPtr<Object>(object), 0.0f, record, -1.0f, &WWWDelayCall::Cleanup, kWWWDelayCallMode);
}

CallObjectState WWWDelayCall::Callback(Object* object, void* data)
{
    WWWDelayCall* record = static_cast<WWWDelayCall*>(data);
    if (record->www != nullptr && !record->www->IsDone())
        return kCallObjectStateNone;
    // The record leaves the manager before the continuation runs: the
    // continuation may cancel this object's calls, or wait on another
    // download, and must find neither this record nor its address in use.
    DelayedCallManager::DelayedCall* continuation = record->continuation;
    DelayedCallManager::CleanupUserData* cleanup = record->cleanup;
    void* userData = record->userData;
    record->cleanup = nullptr;
    CancelCallDelayed(PPtr<Object>(object), &WWWDelayCall::Callback, &MatchWWWDelayCall, record);
    continuation(object, userData);
    if (cleanup != nullptr)
        cleanup(userData);
    return kCallObjectStateNone;
}

CallObjectState WWWDelayCall::Cleanup(void* data)
{
    WWWDelayCall* record = static_cast<WWWDelayCall*>(data);
    if (record->www != nullptr)
        record->www->Release();
    if (record->cleanup != nullptr)
        record->cleanup(record->userData);
    delete record;
    return kCallObjectStateFinished;
}
