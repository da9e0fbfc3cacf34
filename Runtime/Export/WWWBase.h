#pragma once
// The base of the download object (WWW, Runtime/Export/WWW): the part every
// waiter needs, the thread-safe reference count and the completion hook that
// resumes a coroutine waiting on the download. The download derives from it
// and answers IsDownloadingDone; the base knows nothing of the network, so
// the object model's coroutines stand below the transport.
//
// Lifetime: created with one reference; Retain and Release change the count
// atomically, and the Release that brings it to 0 destroys the object on
// that thread. CallWhenDone and the delayed call it registers are main-thread
// only (the delayed-call manager's passes).
#include <atomic>
#include <cstdint>
#include "Runtime/GameCode/CallDelayed.h"

class WWWBase
{
public:
    WWWBase() : m_RefCount(1) {}
    WWWBase(const WWWBase&) = delete;
    WWWBase& operator=(const WWWBase&) = delete;

    void Retain();
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_seq_cst); }

    // Whether the request has finished, with or without error.
    virtual bool IsDone() const { return IsDownloadingDone(); }
    // The transport's own answer: its work has ended.
    virtual bool IsDownloadingDone() const = 0;

    // Once the download is done, at the after-update pass of a frame after
    // this one (delayed-call mode 10, polled every frame): continuation(object,
    // userData), then cleanup(userData). Cancelling the delayed call (its
    // object destroyed, or CancelCallDelayed with WWWDelayCall::Callback) runs
    // only the cleanup. The request is retained until then. A null object
    // registers instance ID 0, which is never called.
    void CallWhenDone(DelayedCallManager::DelayedCall* continuation, Object* object, void* userData,
                      DelayedCallManager::CleanupUserData* cleanup);

protected:
    virtual ~WWWBase() {}

private:
    std::atomic<int32_t> m_RefCount;
};

// The record behind CallWhenDone: the request (one reference), the
// continuation with its object and user data, and the cleanup (may be null).
struct WWWDelayCall
{
    WWWBase* www;
    DelayedCallManager::DelayedCall* continuation;
    Object* object;
    void* userData;
    DelayedCallManager::CleanupUserData* cleanup;

    // The repeating delayed call and its cleanup; a caller cancels the
    // continuations waiting on downloads for an object with
    // CancelCallDelayed(object, &WWWDelayCall::Callback, nullptr, nullptr).
    static CallObjectState Callback(Object* object, void* record);
    static CallObjectState Cleanup(void* record);
};
