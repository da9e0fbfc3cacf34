// The asynchronous operation base: reference counting across threads, the
// coroutine hook (continuation only while its target lives, cleanup always,
// once) and the base defaults.
#include <thread>
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/PlayerTestSupport.h"

namespace
{
    // Filled in by the destructor and kept outside the operation, which can no longer be asked
    // once it is gone.
    int s_Destroyed = 0;
    std::thread::id s_DestroyedOn;

    // Overrides only what the base leaves pure, so priority and scene activation show the base's
    // own behaviour. The destructor stays protected, which leaves Release as the way to end an
    // operation.
    class TestOperation : public AsyncOperation
    {
    public:
        bool IsDone() override { return true; }
        float GetProgress() override { return 1.0f; }

    protected:
        ~TestOperation() override
        {
            s_Destroyed++;
            s_DestroyedOn = std::this_thread::get_id();
        }
    };

    // Passed as the user data; the two counters tell apart resuming, cleaning up and doing either
    // twice.
    struct Waiter
    {
        int continued = 0;
        int cleanedUp = 0;
        Object* target = nullptr;
    };

    CallObjectState Continue(Object* target, void* userData)
    {
        Waiter* waiter = static_cast<Waiter*>(userData);
        waiter->continued++;
        waiter->target = target;
        return kCallObjectStateNone;
    }

    CallObjectState Cleanup(void* userData)
    {
        static_cast<Waiter*>(userData)->cleanedUp++;
        return kCallObjectStateNone;
    }

    // The target has to be a real object, because the operation finds it again through its
    // instance ID.
    Object* NewTarget() { return Object::Produce(18, 0, kMemTempAlloc, kCreateObjectDefault); }
}

TEST(AsyncOperation, TheLastReleaseDestroysTheOperationOnItsThread)
{
    // Operations of other tests are counted too, so the counter starts again here.
    s_Destroyed = 0;
    TestOperation* operation = new TestOperation();
    // The creator holds the first reference: AddRef makes 2, Release brings it back to 1, and
    // nothing is destroyed yet.
    EXPECT_EQ(operation->GetRefCount(), 1);
    operation->AddRef();
    operation->Release();
    EXPECT_EQ(s_Destroyed, 0);
    std::thread loader([operation] { operation->Release(); });
    // Read before the join, since a joined std::thread no longer reports the ID of the thread it
    // ran.
    const std::thread::id loaderID = loader.get_id();
    // The join also makes the loader's writes to the two statics visible to the checks below.
    loader.join();
    EXPECT_EQ(s_Destroyed, 1);
    EXPECT_EQ(s_DestroyedOn, loaderID);
}

TEST(AsyncOperation, ContinuationRunsOnceWithItsTargetAndTheCleanupFollows)
{
    TestOperation* operation = new TestOperation();
    Object* target = NewTarget();
    Waiter waiter;
    operation->SetCoroutineCallback(&Continue, target, &waiter, &Cleanup);
    EXPECT_TRUE(operation->HasCoroutineCallback());
    operation->InvokeCoroutine();
    EXPECT_EQ(waiter.continued, 1);
    EXPECT_EQ(waiter.target, target);
    EXPECT_EQ(waiter.cleanedUp, 1);
    EXPECT_FALSE(operation->HasCoroutineCallback());
    // Both calls find the slot empty, so neither counter moves past 1.
    operation->InvokeCoroutine();
    operation->CleanupCoroutine();
    EXPECT_EQ(waiter.continued, 1);
    EXPECT_EQ(waiter.cleanedUp, 1);
    DestroySingleObject(target);
    operation->Release();
}

TEST(AsyncOperation, AGoneTargetSkipsTheContinuationButNotTheCleanup)
{
    TestOperation* operation = new TestOperation();
    Object* target = NewTarget();
    Waiter waiter;
    operation->SetCoroutineCallback(&Continue, target, &waiter, &Cleanup);
    // Destroyed between registering and invoking, so looking up the stored ID finds no object.
    DestroySingleObject(target);
    operation->InvokeCoroutine();
    EXPECT_EQ(waiter.continued, 0);
    // The cleanup gets only the user data, not the target, so it can still run and release what
    // the waiter holds.
    EXPECT_EQ(waiter.cleanedUp, 1);
    EXPECT_FALSE(operation->HasCoroutineCallback());
    operation->Release();
}

TEST(AsyncOperation, AnAbandonedOperationOnlyCleansUp)
{
    TestOperation* operation = new TestOperation();
    Object* target = NewTarget();
    Waiter waiter;
    operation->SetCoroutineCallback(&Continue, target, &waiter, &Cleanup);
    // The first call runs the cleanup and empties the slot. The second cleanup and the invocation
    // then do nothing, although the target is still alive.
    operation->CleanupCoroutine();
    operation->CleanupCoroutine();
    operation->InvokeCoroutine();
    EXPECT_EQ(waiter.continued, 0);
    EXPECT_EQ(waiter.cleanedUp, 1);
    DestroySingleObject(target);
    operation->Release();
}

TEST(AsyncOperation, BaseDefaults)
{
    TestOperation* operation = new TestOperation();
    // The base setters drop their argument: after 7 the priority still reads 0.
    operation->SetPriority(7);
    EXPECT_EQ(operation->GetPriority(), 0);
    operation->SetAllowSceneActivation(false);
    EXPECT_TRUE(operation->GetAllowSceneActivation());
    operation->Release();
}
