/*
 * Maps a transfer type and a field kind to the function that moves such a field, and instantiates
 * the object transfer code for six transfer types. The ScriptFieldFunctions specializations
 * inherit a shared selector template, so the transfer types differ in template argument, kind code
 * and references-only flag rather than in selection logic. Selection yields plain function
 * pointers, which suits building a command list once per class and running it later without
 * switching on the kind again. The specializations have to come before the cache and instantiation
 * code that follows them.
 */
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransferFunctions.h"
#include "Runtime/Interfaces/IIMGUI.h"

// T fixes the transfer type at compile time, while kKindCode carries the same choice as an integer
// for code that cannot be templated on T, such as the IMGUI interface. The two arguments must
// therefore describe the same transfer.
template<class T, int kKindCode>
struct BinaryScriptFieldFunctions
{
    // Picks the function for one value, or for a collection of such values when collection is
    // true. The result can be null, so callers must test it before storing or calling it.
    static SerializationCommandFunction* ForValue(FieldValueKind kind, bool collection)
    {
        using namespace ScriptFieldTransferImpl;
        // The macro relies on T and collection from the enclosing function. For example,
        // kKindSInt16 with collection true returns &TransferArray_Builtin<T, int16_t, true>, and
        // with false &Transfer_Builtin<T, int16_t, true>.
        #define KORVI_FIELD_KIND(KIND, TYPE, ALIGN) \
            case KIND: return collection ? &TransferArray_Builtin<T, TYPE, ALIGN> : &Transfer_Builtin<T, TYPE, ALIGN>;
        switch (kind)
        {
            // The last argument is true for the 8-bit and 16-bit types and false for the rest; a
            // new narrow kind should follow the same pattern. Bool goes through uint8_t, and char
            // through uint16_t because a managed char is a UTF-16 code unit.
            KORVI_FIELD_KIND(kKindBool, uint8_t, true)
            KORVI_FIELD_KIND(kKindChar, uint16_t, true)
            KORVI_FIELD_KIND(kKindSInt8, int8_t, true)
            KORVI_FIELD_KIND(kKindUInt8, uint8_t, true)
            KORVI_FIELD_KIND(kKindSInt16, int16_t, true)
            KORVI_FIELD_KIND(kKindUInt16, uint16_t, true)
            KORVI_FIELD_KIND(kKindSInt32, int32_t, false)
            KORVI_FIELD_KIND(kKindUInt32, uint32_t, false)
            KORVI_FIELD_KIND(kKindSInt64, int64_t, false)
            KORVI_FIELD_KIND(kKindUInt64, uint64_t, false)
            KORVI_FIELD_KIND(kKindFloat, float, false)
            KORVI_FIELD_KIND(kKindDouble, double, false)
            KORVI_FIELD_KIND(kKindVector3, Vector3f, false)
            KORVI_FIELD_KIND(kKindVector2, Vector2f, false)
            KORVI_FIELD_KIND(kKindVector4, Vector4f, false)
            KORVI_FIELD_KIND(kKindRect, Rectf, false)
            KORVI_FIELD_KIND(kKindQuaternion, Quaternionf, false)
            KORVI_FIELD_KIND(kKindMatrix4x4, Matrix4x4f, false)
            KORVI_FIELD_KIND(kKindBounds, AABB, false)
            KORVI_FIELD_KIND(kKindColor, ColorRGBAf, false)
            KORVI_FIELD_KIND(kKindColor32, ColorRGBA32, false)
            KORVI_FIELD_KIND(kKindLayerMask, BitField, false)
            case kKindString:
                return collection ? &TransferArray_String<T> : &Transfer_String<T>;
            case kKindEngineObject:
                return collection ? &TransferArray_KorviEngineObject<T> : &Transfer_KorviEngineObject<T>;
            // The next three kinds are native classes, so they share one template pair that takes
            // the class as an argument.
            case kKindAnimationCurve:
                return collection ? &TransferArray_NativeClass<T, AnimationCurve> : &Transfer_NativeClass<T, AnimationCurve>;
            case kKindGradient:
                return collection ? &TransferArray_NativeClass<T, GradientNEW> : &Transfer_NativeClass<T, GradientNEW>;
            case kKindRectOffset:
                return collection ? &TransferArray_NativeClass<T, RectOffset> : &Transfer_NativeClass<T, RectOffset>;
            case kKindGUIStyle:
            {
                // The GUI style function comes from an interface looked up at run time, so this
                // file needs no compile-time knowledge of the style type. Without that interface
                // the kind gives null, just as an unsupported kind does.
                IIMGUI* imgui = GetIIMGUI();
                return imgui != nullptr ? imgui->GetGUIStyleFieldFunction(kKindCode, collection) : nullptr;
            }
            default:
                return nullptr;
        }
        #undef KORVI_FIELD_KIND
    }
    // These three depend on T alone and, unlike ForValue, cannot return null.
    static SerializationCommandFunction* ManagedObject() { return &ScriptFieldTransferImpl::TransferField_ManagedObject<T>; }
    static SerializationCommandFunction* ArrayOfManagedObjects() { return &ScriptFieldTransferImpl::TransferField_ArrayOfManagedObjects<T>; }
    static SerializationCommandFunction* Callback() { return &ScriptFieldTransferImpl::Transfer_Callback<T>; }
};

template<>
struct ScriptFieldFunctions<StreamedBinaryRead<false> > : BinaryScriptFieldFunctions<StreamedBinaryRead<false>, kSerializationKindStreamedRead>
{
    // Repeats the code given to the base, whose template parameter is not reachable as a member;
    // keep both equal.
    enum { kKindCode = kSerializationKindStreamedRead, kReferencesOnly = 0 };
};
template<>
struct ScriptFieldFunctions<StreamedBinaryRead<true> > : BinaryScriptFieldFunctions<StreamedBinaryRead<true>, kSerializationKindStreamedReadSwapped>
{
    enum { kKindCode = kSerializationKindStreamedReadSwapped, kReferencesOnly = 0 };
};
template<>
struct ScriptFieldFunctions<StreamedBinaryWrite<false> > : BinaryScriptFieldFunctions<StreamedBinaryWrite<false>, kSerializationKindStreamedWrite>
{
    enum { kKindCode = kSerializationKindStreamedWrite, kReferencesOnly = 0 };
};
template<>
struct ScriptFieldFunctions<SafeBinaryRead> : BinaryScriptFieldFunctions<SafeBinaryRead, kSerializationKindSafeRead>
{
    enum { kKindCode = kSerializationKindSafeRead, kReferencesOnly = 0 };
};
template<>
struct ScriptFieldFunctions<ProxyTransfer> : BinaryScriptFieldFunctions<ProxyTransfer, kSerializationKindProxy>
{
    enum { kKindCode = kSerializationKindProxy, kReferencesOnly = 0 };
};
template<>
struct ScriptFieldFunctions<RemapPPtrTransfer> : BinaryScriptFieldFunctions<RemapPPtrTransfer, kSerializationKindRemap>
{
    // Remapping is the one transfer here with kReferencesOnly set to 1, although it inherits the
    // same full selector as the others.
    enum { kKindCode = kSerializationKindRemap, kReferencesOnly = 1 };
};

// Registers entries for one class under five transfer types, passing the same cache data and the
// caller's own depth error flag through each call.
void AddBuiltinSerializationCacheEntries(ScriptingClassPtr klass, CachedSerializationData& data, bool& depthErrorReported)
{
    AddSerializationCacheEntry<StreamedBinaryRead<false> >(klass, data, depthErrorReported);
    AddSerializationCacheEntry<StreamedBinaryWrite<false> >(klass, data, depthErrorReported);
    AddSerializationCacheEntry<ProxyTransfer>(klass, data, depthErrorReported);
    AddSerializationCacheEntry<RemapPPtrTransfer>(klass, data, depthErrorReported);
    AddSerializationCacheEntry<SafeBinaryRead>(klass, data, depthErrorReported);
}

// Explicit instantiation emits these bodies in this translation unit, so other code can link
// against them with just a declaration. A further transfer type used that way needs its own line
// here as well as a specialization above.
template void TransferScriptingObject<StreamedBinaryWrite<false> >(StreamedBinaryWrite<false>&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template void TransferScriptingObject<StreamedBinaryRead<false> >(StreamedBinaryRead<false>&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template void TransferScriptingObject<StreamedBinaryRead<true> >(StreamedBinaryRead<true>&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template void TransferScriptingObject<SafeBinaryRead>(SafeBinaryRead&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template void TransferScriptingObject<ProxyTransfer>(ProxyTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template void TransferScriptingObject<RemapPPtrTransfer>(RemapPPtrTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
