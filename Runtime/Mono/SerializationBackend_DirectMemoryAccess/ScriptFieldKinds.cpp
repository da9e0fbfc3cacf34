/*
 * Sorts the type of a script field into a value kind and answers what follows from that kind. The
 * type code settles primitives and strings, and the class settles the rest, with a separate result
 * for enums whose base type isn't handled. From the kind come the meta flags and whether the value
 * may hold references. Type names for references are kept in a shared set under a mutex, so the
 * returned pointers stay valid.
 */
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldKinds.h"
#include <set>
#include "Runtime/Interfaces/IIMGUI.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/SerializationCommandQueue.h"
#include "Runtime/Threads/Mutex.h"

FieldValueKind ClassifyScriptFieldValue(int typeCode, ScriptingClassPtr klass, const CoreScriptingClasses& core)
{
    switch (typeCode)
    {
        case kScriptingTypeString: return kKindString;
        case kScriptingTypeChar: return kKindChar;
        case kScriptingTypeI1: return kKindSInt8;
        case kScriptingTypeU1: return kKindUInt8;
        case kScriptingTypeI2: return kKindSInt16;
        case kScriptingTypeU2: return kKindUInt16;
        case kScriptingTypeI4: return kKindSInt32;
        case kScriptingTypeU4: return kKindUInt32;
        case kScriptingTypeI8: return kKindSInt64;
        case kScriptingTypeU8: return kKindUInt64;
        case kScriptingTypeR4: return kKindFloat;
        case kScriptingTypeR8: return kKindDouble;
        case kScriptingTypeBoolean: return kKindBool;
        default: break;
    }
    // Codes that reach this point can be told apart by class alone, so without a class there is no
    // kind.
    if (klass == nullptr)
        return kKindNone;
    const ScriptingClassPtr values[] = {core.vector3, core.vector2, core.vector4, core.rect, core.quaternion, core.matrix4x4,
                                        core.bounds, core.color, core.color32, core.layerMask};
    // Matched to values by index, so both lists have to change together: rect is fourth in each.
    // Classes that weren't found are null and get skipped.
    const FieldValueKind kinds[] = {kKindVector3, kKindVector2, kKindVector4, kKindRect, kKindQuaternion, kKindMatrix4x4,
                                    kKindBounds, kKindColor, kKindColor32, kKindLayerMask};
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); i++)
        if (values[i] != nullptr && klass == values[i])
            return kinds[i];
    // Enums are stored as their base type: a byte enum becomes kKindUInt8 and an int enum
    // kKindSInt32. One based on short gets kKindUnsupportedEnum, which callers can tell apart from
    // kKindNone.
    if (scripting_class_is_enum(klass))
    {
        const int base = scripting_type_get_type(scripting_class_enum_basetype(klass));
        if (base == kScriptingTypeU1)
            return kKindUInt8;
        if (base == kScriptingTypeI4)
            return kKindSInt32;
        return kKindUnsupportedEnum;
    }
    if (core.animationCurve != nullptr && klass == core.animationCurve)
        return kKindAnimationCurve;
    if (core.gradient != nullptr && klass == core.gradient)
        return kKindGradient;
    if (core.rectOffset != nullptr && klass == core.rectOffset)
        return kKindRectOffset;
    // Styles belong to the immediate-mode GUI module, when it is present.
    if (IIMGUI* imgui = GetIIMGUI())
        if (ScriptingClassPtr style = imgui->GetGUIStyleScriptingClass())
            if (klass == style)
                return kKindGUIStyle;
    // The type code has to be a plain class as well, so a field with another code isn't taken for
    // an engine object.
    if (typeCode == kScriptingTypeClass && core.object != nullptr && scripting_class_is_subclass_of(klass, core.object))
        return kKindEngineObject;
    return kKindNone;
}

bool ScriptFieldKindMayHoldReferences(FieldValueKind kind)
{
    return kind == kKindEngineObject || kind == kKindGUIStyle;
}

int ScriptFieldKindMetaFlags(FieldValueKind kind)
{
    if (kind == kKindBool)
        return kScriptFieldBoolMetaFlags;
    if (kind == kKindChar)
        return kScriptFieldCharMetaFlags;
    return 0;
}

const char* ScriptReferenceTypeString(ScriptingClassPtr klass)
{
    static Mutex s_Mutex;
    // Allocated once and not freed, so names handed out earlier remain usable even during
    // shutdown.
    static std::set<std::string>* s_Names = new std::set<std::string>();
    // Built from the class name without its namespace, so equal names share one string; a null
    // class gives "PPtr<$>".
    const std::string name = std::string("PPtr<$") + (klass != nullptr ? scripting_class_get_name(klass) : "") + ">";
    Mutex::AutoLock lock(s_Mutex);
    // Inserting a name that is already there returns the existing entry. Set elements don't move
    // when others are added, so earlier pointers survive later inserts.
    return s_Names->insert(name).first->c_str();
}
