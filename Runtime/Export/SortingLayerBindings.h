#pragma once
// The hand-written bodies of KorviEngine.SortingLayer's layer list (a row of
// artifacts/generated/common/runtime/SortingLayerBindings.table) and the
// tag manager the layer and sorting-layer rows read. Main thread (the
// thunks check).
#include "Runtime/Scripting/ScriptingTypes.h"

class TagManager;

namespace SortingLayerBindings
{
    // The loaded tag manager; a game whose files hold none gets the names a
    // new one has (the "Default" layer and sorting layer), kept for the
    // process, instead of an abort in the middle of a script.
    const TagManager& GetTagManagerOrDefaults();

    // A new int array: the unique IDs of the tag manager's sorting layers, in order.
    ScriptingArrayPtr GetSortingLayerIDs();
}
