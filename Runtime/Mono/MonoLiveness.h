#pragma once
// The object-liveness walk: every managed object reachable from the static
// fields of the game's and the engine's classes, or from one root, reported
// in batches of at most 64 when it is of the filter class (or every object
// without a filter). Several walks on one state report only what each newly
// reached.
//
// This runtime cannot stop the collector's world from outside, so the walk
// marks nothing in object headers: visited objects are kept in a set of our
// own, and each recorded object is pinned by a GC handle until the state
// ends, so that the moving collector cannot invalidate what was recorded.
// Main thread only, while no other managed thread runs script code.
#include <cstddef>
#include "Runtime/Scripting/ScriptingTypes.h"

struct LivenessState;
typedef void (*LivenessReportCallback)(ScriptingObjectPtr* objects, int count, void* userData);

// Objects per report batch, and the stride at which large arrays drain the
// stack of objects still to follow.
const int kLivenessBatchSize = 64;
const int kLivenessArrayDrainStride = 128;

LivenessState* mono_korvi_liveness_calculation_begin(ScriptingClassPtr filterClass, int maxCount, LivenessReportCallback callback, void* userData);
void mono_korvi_liveness_calculation_from_statics(LivenessState* state);
void mono_korvi_liveness_calculation_from_root(ScriptingObjectPtr root, LivenessState* state);
void mono_korvi_liveness_calculation_end(LivenessState* state);
// The managed forms: a GC handle (not pinned) of an array of every object
// found, typed by the filter class (System.Object without a filter). Every
// object is returned; nothing is cut at a fixed count.
ScriptingGCHandle mono_korvi_liveness_calculation_from_statics_managed(ScriptingGCHandle filterTypeHandle);
ScriptingGCHandle mono_korvi_liveness_calculation_from_root_managed(ScriptingGCHandle rootHandle, ScriptingGCHandle filterTypeHandle);
// How often the walk drained its stack inside arrays (tests).
size_t mono_korvi_liveness_array_drain_count(const LivenessState* state);

// Type definitions of the image (except the first row) whose name equals
// name ignoring case: all are counted; at most *count are stored, and *count
// becomes the number stored.
int mono_korvi_get_all_classes_with_name_case(MonoImage* image, const char* name, ScriptingClassPtr* classes, int* count);
