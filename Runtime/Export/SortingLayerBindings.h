#pragma once
// The hand-written body of KorviEngine.SortingLayer's layer list (a row of
// artifacts/generated/common/runtime/SortingLayerBindings.table). Main
// thread (the thunk checks).
#include "Runtime/Scripting/ScriptingTypes.h"

namespace SortingLayerBindings
{
    // A new int array: the unique IDs of the tag manager's sorting layers, in order.
    ScriptingArrayPtr GetSortingLayerIDs();
}
