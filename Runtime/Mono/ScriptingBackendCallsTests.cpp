// The less common scripting_* calls against the real runtime: arrays of
// rank 2 and 3 and the element slots of reference arrays, engine-object
// wrappers made and connected in one call, constructors run two ways,
// type names and field types, reflection method objects, profiler hooks
// seeing collections, the liveness walk through the layer, and the
// runtime additions for its allocator and a thread's domain.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Testing/LogCapture.h"

using MonoTest::TestClass;

TEST(MonoBackendCalls, ArraysOfHigherRankAndReferenceSlots)
{
    MonoClass* intClass = mono_get_int32_class();
    // The lengths follow the element size, one per dimension. The runtime counts elements over all
    // dimensions, so 3 by 5 gives 15 here and 2 by 3 by 4 gives 24 for the cube below.
    MonoArray* grid = scripting_array_new_2d(intClass, 4, 3, 5);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(mono_class_get_rank(mono_object_get_class(reinterpret_cast<MonoObject*>(grid))), 2);
    EXPECT_EQ(mono_array_length(grid), 15u);
    MonoArray* cube = scripting_array_new_3d(intClass, 4, 2, 3, 4);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(mono_class_get_rank(mono_object_get_class(reinterpret_cast<MonoObject*>(cube))), 3);
    EXPECT_EQ(mono_array_length(cube), 24u);
    EXPECT_EQ(scripting_array_element_size(mono_object_get_class(reinterpret_cast<MonoObject*>(cube))), 4);

    MonoArray* strings = scripting_array_new(mono_get_string_class(), sizeof(MonoString*), 2);
    MonoString* text = MonoStringNew("slot");
    Scripting::SetScriptingArrayStringElementImpl(strings, 1, text);
    EXPECT_EQ(Scripting::GetScriptingArrayStringElementNoRefImpl(strings, 1), text);
    // The start pointer is the address of slot 0, so one step further must be the address the
    // element accessor gives for slot 1. The NoRef accessors return the slot's value instead of
    // its address.
    EXPECT_EQ(Scripting::GetScriptingArrayStringStartImpl(strings) + 1, Scripting::GetScriptingArrayStringElementImpl(strings, 1));
    // Slot 0 was not written, and a new reference array starts out with null in its slots.
    EXPECT_EQ(Scripting::GetScriptingArrayStringElementNoRefImpl(strings, 0), nullptr);

    MonoArray* objects = scripting_array_new(mono_get_object_class(), sizeof(MonoObject*), 2);
    MonoObject* type = scripting_class_get_system_type_object(intClass);
    Scripting::SetScriptingArrayTypeElementImpl(objects, 0, type);
    Scripting::SetScriptingArrayObjectElementImpl(objects, 1, reinterpret_cast<MonoObject*>(text));
    EXPECT_EQ(Scripting::GetScriptingArrayTypeElementNoRefImpl(objects, 0), type);
    EXPECT_EQ(*Scripting::GetScriptingArrayObjectStartImpl(objects), type);
    EXPECT_EQ(Scripting::GetScriptingArrayObjectElementNoRefImpl(objects, 1), reinterpret_cast<MonoObject*>(text));
    EXPECT_EQ(scripting_cast_object_to_array(reinterpret_cast<MonoObject*>(objects)), objects);
}

TEST(MonoBackendCalls, AnEngineObjectWrapperIsMadeConnectedAndTheFirstOneWins)
{
    TextAsset* asset = static_cast<TextAsset*>(Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    MonoClass* wrapperClass = MonoTest::Manager().GetBuiltinMonoClass("TextAsset");
    ScriptingObjectPtr wrapper = scripting_korvi_engine_object_new(wrapperClass, asset);
    ASSERT_NE(wrapper, nullptr);
    // The connection has two halves, the native pointer stored in the wrapper and the wrapper
    // remembered by the asset. Both are checked, since either could be missing on its own.
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(wrapper), asset);
    EXPECT_EQ(asset->GetCachedScriptingObject(), wrapper);
    ScriptingExceptionPtr exception = nullptr;
    EXPECT_EQ(scripting_korvi_engine_object_new_and_invoke_default_constructor(wrapperClass, asset, &exception), wrapper)
        << "the wrapper already connected is the answer";
    EXPECT_EQ(exception, nullptr);

    // An empty layout, used further down to take the native pointer out of the second wrapper
    // again.
    KorviEngineObjectMemoryLayout layout = {nullptr};
    ScriptingObjectPtr loose = scripting_object_new(wrapperClass);
    SetReferenceDataOnScriptingWrapper(loose, KorviEngineObjectMemoryLayout{asset});
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(loose), asset);
    SetReferenceDataOnScriptingWrapper(loose, layout);
    EXPECT_EQ(Scripting::GetCachedPtrFromScriptingWrapper(loose), nullptr);

    // The pinned handle keeps the wrapper from being collected or moved while its asset is
    // destroyed, so it is freed only after that.
    uint32_t keep = mono_gchandle_new(wrapper, true);
    DestroySingleObject(asset);
    mono_gchandle_free(keep);
}

TEST(MonoBackendCalls, ConstructorsMethodsTypesAndFieldsThroughTheLayer)
{
    MonoClass* constructed = TestClass("Constructed");
    ASSERT_NE(constructed, nullptr);
    MonoClassField* value = scripting_class_get_field_from_name(constructed, "Value");
    MonoClassField* hidden = scripting_class_get_field_from_name(constructed, "m_Hidden");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(hidden, nullptr);

    // Allocation and construction are separate steps here: a new object has zeroed fields, so
    // Value reads 0, and scripting_object_init then runs the constructor that sets it to 7.
    MonoObject* object = scripting_object_new(constructed);
    int read = 0;
    mono_field_get_value(object, value, &read);
    EXPECT_EQ(read, 0) << "no constructor has run yet";
    scripting_object_init(object);
    mono_field_get_value(object, value, &read);
    EXPECT_EQ(read, 7);

    ScriptingExceptionPtr exception = nullptr;
    MonoObject* result = scripting_method_invoke_no_args(scripting_class_get_method_from_name(constructed, "Hidden", 0), object, &exception);
    EXPECT_EQ(exception, nullptr);
    ASSERT_NE(result, nullptr);
    // The int comes back boxed in an object, which is why the result can be tested for null before
    // it is unboxed.
    EXPECT_EQ(*static_cast<int*>(mono_object_unbox(result)), 1);

    EXPECT_EQ(FieldTypeOf(value), mono_get_int32_class());
    EXPECT_TRUE(Scripting::IsFieldFlagsPublic(scripting_field_get_flags(value)));
    // m_Hidden was found by name although it is not public, so the lookup does not filter by
    // access and a caller has to look at the flags.
    EXPECT_FALSE(Scripting::IsFieldFlagsPublic(scripting_field_get_flags(hidden)));
    char* name = scripting_type_get_name(scripting_class_get_type(constructed));
    EXPECT_STREQ(name, "Korvi.Tests.Constructed");
    // The name is a buffer handed to the caller, who gives it back through scripting_free once it
    // has been compared.
    scripting_free(name);
    EXPECT_EQ(Scripting::ScriptingObjectNULL(constructed), nullptr);

    MonoMethod* hiddenMethod = mono_class_get_method_from_name(constructed, "Hidden", 0);
    MonoReflectionMethod* reflection = mono_method_get_object(mono_domain_get(), hiddenMethod, constructed);
    // A round trip: the method is wrapped in its reflection object, and unwrapping must give the
    // same MonoMethod pointer, not an equal copy.
    EXPECT_EQ(mono_reflection_method_get_method(reinterpret_cast<MonoObject*>(reflection)), hiddenMethod);
    EXPECT_EQ(ResolveMonoMethodPointer(mono_domain_get(), hiddenMethod), hiddenMethod);
}

TEST(MonoBackendCalls, TheFirstNonGenericParentStopsAtTheGivenAncestor)
{
    MonoClass* closed = TestClass("ClosedGeneric");
    // ClosedGeneric is an ordinary class whose parent is a generic class with its type argument
    // filled in. The walk therefore returns it at once, but has to climb past the parent, unless
    // that parent is itself the stop class.
    MonoClass* inflated = scripting_class_get_parent(closed);
    EXPECT_EQ(Scripting::GetFirstNonGenericParentClass(closed, mono_get_object_class()), closed);
    EXPECT_EQ(Scripting::GetFirstNonGenericParentClass(inflated, mono_get_object_class()), mono_get_object_class());
    EXPECT_EQ(Scripting::GetFirstNonGenericParentClass(inflated, inflated), inflated) << "never past the stop class";
}

namespace
{
    int s_GCEvents = 0;
    void CountGCEvent(MonoProfiler*, int, int) { s_GCEvents++; }
    // The runtime's own threads report too, from their own threads.
    std::mutex s_ThreadsLock;
    std::vector<uintptr_t> s_ThreadsStarted, s_ThreadsStopped;
    void ThreadStarted(MonoProfiler*, uintptr_t id)
    {
        std::lock_guard<std::mutex> lock(s_ThreadsLock);
        s_ThreadsStarted.push_back(id);
    }
    void ThreadStopped(MonoProfiler*, uintptr_t id)
    {
        std::lock_guard<std::mutex> lock(s_ThreadsLock);
        s_ThreadsStopped.push_back(id);
    }
    // Takes the lock itself, so a caller must not hold s_ThreadsLock already: std::mutex cannot be
    // locked twice by one thread.
    bool Contains(const std::vector<uintptr_t>& ids, uintptr_t id)
    {
        std::lock_guard<std::mutex> lock(s_ThreadsLock);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
}

TEST(MonoBackendCalls, ProfilerHooksSeeCollectionsAndAttachedThreadsOnlyWhileTheirEventsAreOn)
{
    // Mono attaches the collection and thread hooks to the profiler installed last, so this
    // registration has to come before the two below.
    scripting_profiler_install(nullptr, nullptr);
    scripting_profiler_install_gc(CountGCEvent, nullptr);
    scripting_profiler_install_thread(ThreadStarted, ThreadStopped);

    s_GCEvents = 0;
    // The hooks are in place but their events are masked out. A collection that leaves the counter
    // at 0 shows that the mask, not the installation, decides whether they are called.
    scripting_profiler_set_events(0);
    scripting_gc_collect(0);
    EXPECT_EQ(s_GCEvents, 0) << "events off";

    scripting_profiler_set_events(kScriptingProfileGC | kScriptingProfileThreads);
    scripting_gc_collect_unsafe(0);
    EXPECT_GT(s_GCEvents, 0);

    uintptr_t attached = 0;
    // Attaching and detaching concern the calling thread, so both happen inside the worker. It
    // also notes its own pthread id, which is the id the hooks receive, and the join makes that
    // value readable here.
    std::thread([&attached] {
        attached = static_cast<uintptr_t>(pthread_self());
        MonoThread* thread = scripting_thread_attach(mono_get_root_domain());
        scripting_thread_detach(thread);
    }).join();
    EXPECT_TRUE(Contains(s_ThreadsStarted, attached));
    EXPECT_TRUE(Contains(s_ThreadsStopped, attached));
    // The hooks stay installed after this test, so the events are switched off to keep them quiet
    // in the tests that follow.
    scripting_profiler_set_events(0);
}

namespace
{
    std::vector<MonoObject*> s_Reported;
    // Objects arrive as an array with a count, so the whole batch is appended.
    void Report(ScriptingObjectPtr* objects, int count, void*) { s_Reported.insert(s_Reported.end(), objects, objects + count); }
}

TEST(MonoBackendCalls, TheLivenessWalkThroughTheLayerReportsWhatARootReaches)
{
    MonoArray* root = scripting_array_new(mono_get_object_class(), sizeof(MonoObject*), 2);
    // Pins the array for the length of the walk. The text needs no handle of its own once slot 0
    // refers to it.
    uint32_t keep = mono_gchandle_new(reinterpret_cast<MonoObject*>(root), true);
    MonoString* text = MonoStringNew("reached");
    SetScriptingArrayObjectElement(root, 0, reinterpret_cast<MonoObject*>(text));
    s_Reported.clear();
    // The string class acts as the filter. The root is an object array and its slot 1 is empty, so
    // the text in slot 0 is the one object to be reported.
    LivenessState* state = scripting_liveness_calculation_begin(mono_get_string_class(), 100, Report, nullptr, nullptr, nullptr);
    scripting_liveness_calculation_from_root(reinterpret_cast<MonoObject*>(root), state);
    scripting_liveness_calculation_end(state);
    ASSERT_EQ(s_Reported.size(), 1u);
    EXPECT_EQ(s_Reported[0], reinterpret_cast<MonoObject*>(text));
    mono_gchandle_free(keep);
}

TEST(MonoBackendCalls, TheRuntimesAllocatorCannotBeReplacedOnceItRuns)
{
    LogCapture log;
    const KorviMonoMemoryCallbacks callbacks = {malloc, realloc, free, calloc};
    // The running runtime already holds memory from its present allocator. Swapping the functions
    // now would pass such blocks to a free that did not allocate them, so the call has to refuse.
    EXPECT_FALSE(korvi_mono_install_memory_callbacks(callbacks));
    EXPECT_NE(log.Text().find("can only be replaced before the runtime starts"), std::string::npos);
}

TEST(MonoBackendCalls, ClearingAThreadsDomainFieldsReturnsItToTheRootDomain)
{
    MonoDomain* root = mono_get_root_domain();
    EXPECT_EQ(mono_domain_get(), root);
    // This thread is in the root domain already, so the domain must read the same before and
    // after. A null domain here would break later calls that pass mono_domain_get().
    mono_korvi_thread_clear_domain_fields();
    EXPECT_EQ(mono_domain_get(), root);
    std::thread([] { mono_korvi_thread_clear_domain_fields(); }).join();   // unattached: nothing to clear
}
