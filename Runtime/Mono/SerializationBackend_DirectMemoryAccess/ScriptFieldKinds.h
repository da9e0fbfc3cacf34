#pragma once
// As which native value a script field (or one element of a collection
// field) is transferred, decided from its type code and class while a
// command queue is compiled; running a queue never asks again.
#include <string>
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Scripting/ScriptingTypes.h"

enum FieldValueKind
{
    kKindNone, kKindBool, kKindChar, kKindSInt8, kKindUInt8, kKindSInt16, kKindUInt16, kKindSInt32, kKindUInt32,
    kKindSInt64, kKindUInt64, kKindFloat, kKindDouble, kKindString,
    kKindVector3, kKindVector2, kKindVector4, kKindRect, kKindQuaternion, kKindMatrix4x4, kKindBounds, kKindColor,
    kKindColor32, kKindLayerMask, kKindEngineObject, kKindUnsupportedEnum,
    kKindAnimationCurve, kKindGradient, kKindRectOffset, kKindGUIStyle
};

// Meta flags the element kind adds to its command: a bool is shown as a
// check box, a char as its character.
enum { kScriptFieldBoolMetaFlags = 0x100, kScriptFieldCharMetaFlags = 0x2000000 };

// The kind of a value of that type code and class (kKindNone: no value
// kind; the caller goes on with the nested-object test). Enums based on
// Byte or Int32 are those values; other enums give kKindUnsupportedEnum.
FieldValueKind ClassifyScriptFieldValue(int typeCode, ScriptingClassPtr klass, const CoreScriptingClasses& core);
// Only engine object references and styles (which hold font and texture
// references) can meet references.
bool ScriptFieldKindMayHoldReferences(FieldValueKind kind);
// The meta flags the kind adds.
int ScriptFieldKindMetaFlags(FieldValueKind kind);

// "PPtr<$" + class name + ">": the node type of a reference field. The text
// lives for the whole run (one copy per class name).
const char* ScriptReferenceTypeString(ScriptingClassPtr klass);
