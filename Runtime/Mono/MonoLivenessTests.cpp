// The liveness walk and the other runtime additions against the real
// runtime: statics (also through a struct), each object once, large arrays,
// several roots on one state, the managed forms, the case-insensitive class
// search, the host name and the log writer.
#include <gtest/gtest.h>
#include <cstdio>
#include <set>
#include <unistd.h>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoLiveness.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

namespace
{
    // All managed types of these tests are in one namespace, so the helpers pass only the class
    // name.
    MonoClass* LivenessClass(const char* name)
    {
        return MonoTest::Manager().GetMonoClass(name, "Korvi.Tests.Liveness");
    }

    MonoObject* CallRoots(const char* method)
    {
        ScriptingInvocation invocation(LivenessClass("Roots"), method);
        return invocation.Invoke();
    }

    struct Collected
    {
        // Raw pointers: they are good for comparing only while something keeps the objects from
        // moving.
        std::vector<MonoObject*> objects;
        std::vector<int> batches;
    };

    // The walk calls this once per batch. The objects are copied out and the batch size is kept
    // apart, so that a test can check both the total and how it was split.
    void Collect(ScriptingObjectPtr* objects, int count, void* userData)
    {
        Collected& collected = *static_cast<Collected*>(userData);
        collected.objects.insert(collected.objects.end(), objects, objects + count);
        collected.batches.push_back(count);
    }

    MonoObject* StaticValue(const char* field)
    {
        MonoClass* roots = LivenessClass("Roots");
        MonoObject* value = nullptr;
        // For a field of reference type the runtime writes the object pointer itself into value.
        mono_field_static_get_value(mono_class_vtable(mono_domain_get(), roots), mono_class_get_field_from_name(roots, field), &value);
        return value;
    }
}

TEST(MonoLiveness, AWalkFromTheStaticsReportsEachObjectOnceInBatches)
{
    CallRoots("Fill");
    MonoClass* target = LivenessClass("Target");
    Collected collected;
    // The 10 given as maxCount does not cut the report: 302 objects are expected below.
    LivenessState* state = mono_korvi_liveness_calculation_begin(target, 10, Collect, &collected);
    mono_korvi_liveness_calculation_from_statics(state);
    // Read before the end call, because the count belongs to the state.
    const size_t drains = mono_korvi_liveness_array_drain_count(state);
    mono_korvi_liveness_calculation_end(state);

    std::set<MonoObject*> unique(collected.objects.begin(), collected.objects.end());
    EXPECT_EQ(unique.size(), collected.objects.size()) << "each object once, though two statics reference one";
    EXPECT_EQ(collected.objects.size(), 302u) << "first, the one inside the static struct, and 300 through the array";
    EXPECT_TRUE(unique.count(StaticValue("first")));
    for (MonoObject* object : collected.objects)
        EXPECT_EQ(mono_object_get_class(object), target);
    // 302 objects make four batches of 64 and a last one of 46, so only the last may be short.
    // Writing i + 1 on the left keeps the unsigned bound from wrapping when there are no batches.
    for (size_t i = 0; i + 1 < collected.batches.size(); i++)
        EXPECT_EQ(collected.batches[i], kLivenessBatchSize);
    EXPECT_EQ(drains, 2u) << "the 300-element array drains at elements 127 and 255";
    CallRoots("Clear");
}

TEST(MonoLiveness, TwoRootsOnOneStateReportOnlyWhatIsNew)
{
    MonoObject* first = CallRoots("MakeChain");
    // The pin keeps the address in first good for all the calls below, since the collector can
    // move objects.
    uint32_t firstPin = mono_gchandle_new(first, true);
    Collected collected;
    LivenessState* state = mono_korvi_liveness_calculation_begin(nullptr, 0, Collect, &collected);
    mono_korvi_liveness_calculation_from_root(first, state);
    EXPECT_EQ(collected.objects.size(), 2u) << "the root itself is not reported";
    // Emptied so that the second walk from the same root shows only its own reports, which must be
    // none.
    collected.objects.clear();
    mono_korvi_liveness_calculation_from_root(first, state);
    EXPECT_TRUE(collected.objects.empty());
    mono_korvi_liveness_calculation_end(state);

    const uint32_t rootHandle = mono_gchandle_new(first, false);
    // The filter goes in as a handle of the System.Type object, not of the class.
    const uint32_t typeHandle = mono_gchandle_new(reinterpret_cast<MonoObject*>(mono_type_get_object(mono_domain_get(),
                                                  mono_class_get_type(LivenessClass("Target")))), false);
    const ScriptingGCHandle arrayHandle = mono_korvi_liveness_calculation_from_root_managed(rootHandle, typeHandle);
    MonoArray* array = reinterpret_cast<MonoArray*>(mono_gchandle_get_target(arrayHandle));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(mono_array_length(array), 2u);
    // The array must be typed Target[], not object[], so its class is compared and not just its
    // length.
    EXPECT_EQ(mono_object_get_class(reinterpret_cast<MonoObject*>(array)), mono_array_class_get(LivenessClass("Target"), 1));
    mono_gchandle_free(arrayHandle);
    mono_gchandle_free(typeHandle);
    mono_gchandle_free(rootHandle);
    mono_gchandle_free(firstPin);
}

TEST(MonoRuntimeAdditions, CaseInsensitiveClassSearchCountsAllAndStoresWhatFits)
{
    MonoImage* image = MonoTest::Manager().GetImage(2);
    ScriptingClassPtr classes[3] = {};
    // On entry count is the room offered. Three classes match and two fit: the call returns 3,
    // count stays 2 and the third slot, which is really there, must stay null.
    int count = 2;
    EXPECT_EQ(mono_korvi_get_all_classes_with_name_case(image, "casea", classes, &count), 3);
    EXPECT_EQ(count, 2);
    EXPECT_NE(classes[1], nullptr);
    EXPECT_EQ(classes[2], nullptr);
    // Starts above zero, so that the 0 afterwards proves it was written.
    count = 5;
    EXPECT_EQ(mono_korvi_get_all_classes_with_name_case(image, "nothing", classes, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(MonoRuntimeAdditions, TheLogWriterWritesPercentSignsUnchanged)
{
    // Text already buffered must go to the old target before descriptor 1 is switched to the
    // temporary file.
    fflush(stdout);
    char path[] = "/tmp/korvi-log-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    const int saved = dup(1);
    dup2(file, 1);
    ScriptingInvocation log(LivenessClass("Roots"), "Log");
    log.arguments.AddString("100% %s done\n");
    log.Invoke();
    // Without this flush the logged text could still sit in the buffer when descriptor 1 is
    // switched back.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    char buffer[64] = {};
    // The duplicated descriptors share one file position, which is now at the end, so the read
    // names offset 0. One byte is left out to keep the terminating zero.
    pread(file, buffer, sizeof(buffer) - 1, 0);
    close(file);
    remove(path);
    EXPECT_STREQ(buffer, "100% %s done\n");
    EXPECT_STREQ(mono_korvi_get_embeddinghostname(), "Korvi") << "set at start-up";
}
