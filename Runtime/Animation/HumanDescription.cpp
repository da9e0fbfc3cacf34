/*
 * Copies human descriptions between the native structs and the raw storage of the scripts'
 * structs, looking up each managed field by name at run time. Going out, the description's two
 * lists become managed arrays whose elements are filled in place by the per-element converters;
 * coming in, the arrays are walked the same way into vectors. Both directions rest on the same
 * small helpers, which skip a field the class does not have. The class table of the animation
 * module must be loaded first, or the top-level conversions return false.
 */
#include "Runtime/Animation/HumanDescription.h"
#include <cstring>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"


namespace
{
    // Where a field lies inside a value of the struct class: the runtime's
    // offset counts the object header a boxed value would have.
    char* ValueField(void* value, ScriptingClassPtr klass, const char* name)
    {
        // A null class, an unknown field name or null storage all give null, which the helpers
        // below take as "skip this field". On a 64-bit runtime with a 16-byte header, a field at
        // offset 24 lies at byte 8 of the value.
        MonoClassField* field = klass != nullptr ? mono_class_get_field_from_name(klass, name) : nullptr;
        if (field == nullptr || value == nullptr)
            return nullptr;
        return static_cast<char*>(value) + (mono_field_get_offset(field) - sizeof(MonoObject));
    }
    const char* ValueField(const void* value, ScriptingClassPtr klass, const char* name)
    {
        // The cast picks the non-const overload; without it this function would call itself.
        return ValueField(const_cast<void*>(value), klass, name);
    }
    ScriptingClassPtr FieldClass(ScriptingClassPtr klass, const char* name)
    {
        // Gives the class of a nested struct field. A null result passes through ValueField, so a
        // conversion of the nested struct then skips all its fields.
        MonoClassField* field = klass != nullptr ? mono_class_get_field_from_name(klass, name) : nullptr;
        return field != nullptr ? mono_class_from_mono_type(mono_field_get_type(field)) : nullptr;
    }

    template<class T>
    void Put(void* value, ScriptingClassPtr klass, const char* name, const T& v)
    {
        // The width copied is that of the native argument, so T must be exactly as wide as the
        // managed field. That is why callers turn a bool into int32_t or MonoBoolean before the
        // call.
        if (char* at = ValueField(value, klass, name))
            std::memcpy(at, &v, sizeof(T));
    }
    template<class T>
    void Take(const void* value, ScriptingClassPtr klass, const char* name, T& v)
    {
        // When the field is not found v keeps its value, so whatever the caller put there
        // beforehand serves as the default.
        if (const char* at = ValueField(value, klass, name))
            std::memcpy(&v, at, sizeof(T));
    }
    // Vector3 and Quaternion are sequential floats on both sides.
    void PutVector(void* value, ScriptingClassPtr klass, const char* name, const Vector3f& v)
    {
        // Going through a plain array fixes the lane order without relying on the layout of
        // Vector3f.
        const float f[3] = {v.x, v.y, v.z};
        if (char* at = ValueField(value, klass, name))
            std::memcpy(at, f, sizeof(f));
    }
    void TakeVector(const void* value, ScriptingClassPtr klass, const char* name, Vector3f& v)
    {
        float f[3];
        if (const char* at = ValueField(value, klass, name))
        {
            std::memcpy(f, at, sizeof(f));
            v = Vector3f(f[0], f[1], f[2]);
        }
    }
    void PutReference(void* value, ScriptingClassPtr klass, const char* name, MonoObject* reference)
    {
        // A plain memory copy would hide the reference from a generational collector, which could
        // then free a young object that only this field keeps alive.
        if (char* at = ValueField(value, klass, name))
            mono_gc_wbarrier_generic_store(at, reference);
    }
    KorviStr TakeString(const void* value, ScriptingClassPtr klass, const char* name)
    {
        // Only the reference is copied out; it stays null when the field is null or absent, and
        // both cases give an empty string.
        MonoString* text = nullptr;
        Take(value, klass, name, text);
        return text != nullptr ? KorviStr(scripting_cpp_string_for(text).c_str()) : KorviStr();
    }

    // The seven tuning values, in the layouts' shared order.
    struct TuningField
    {
        const char* field;
        float HumanDescription::*member;
    };
    // Both conversions walk this table, so a tuning value added here is carried in both
    // directions.
    const TuningField kTuningFields[] = {
        {"m_ArmTwist", &HumanDescription::armTwist},     {"m_ForeArmTwist", &HumanDescription::foreArmTwist},
        {"m_UpperLegTwist", &HumanDescription::upperLegTwist}, {"m_LegTwist", &HumanDescription::legTwist},
        {"m_ArmStretch", &HumanDescription::armStretch}, {"m_LegStretch", &HumanDescription::legStretch},
        {"m_FeetSpacing", &HumanDescription::feetSpacing},
    };

    template<class T>
    MonoArray* VectorToArray(const std::vector<T>& list, ScriptingClassPtr elementClass,
                             void (*convert)(const T&, void*, ScriptingClassPtr))
    {
        // The length is fixed at creation and the elements start zeroed. A failed allocation
        // returns null, which the caller stores and which reads back as an empty list.
        MonoArray* array = mono_array_new(mono_domain_get(), elementClass, uintptr_t(list.size()));
        if (array == nullptr)
            return nullptr;
        // Struct elements lie inline in the array, so the stride is asked of the runtime and each
        // converter writes straight into its element without boxing.
        const int size = mono_array_element_size(mono_object_get_class(reinterpret_cast<MonoObject*>(array)));
        for (size_t i = 0; i < list.size(); i++)
            convert(list[i], mono_array_addr_with_size(array, size, uintptr_t(i)), elementClass);
        return array;
    }
}

void HumanLimitToMono(const SkeletonBoneLimit& native, void* script, ScriptingClassPtr klass)
{
    PutVector(script, klass, "m_Min", native.min);
    PutVector(script, klass, "m_Max", native.max);
    PutVector(script, klass, "m_Center", native.value);
    Put(script, klass, "m_AxisLength", native.length);
    // The script flag has the opposite sense of the native one: modified limits go out as 0,
    // default limits as 1.
    const int32_t useDefaults = native.modified ? 0 : 1;
    Put(script, klass, "m_UseDefaultValues", useDefaults);
}

void HumanLimitFromMono(const void* script, ScriptingClassPtr klass, SkeletonBoneLimit& native)
{
    TakeVector(script, klass, "m_Min", native.min);
    TakeVector(script, klass, "m_Max", native.max);
    TakeVector(script, klass, "m_Center", native.value);
    Take(script, klass, "m_AxisLength", native.length);
    // Starting from 1 makes a missing field read as "defaults". Only exactly 1 means unmodified;
    // 0, 2 or -1 all set modified.
    int32_t useDefaults = 1;
    Take(script, klass, "m_UseDefaultValues", useDefaults);
    native.modified = useDefaults != 1;
}

void HumanBoneToMono(const HumanBone& native, void* script, ScriptingClassPtr klass)
{
    PutReference(script, klass, "m_BoneName", reinterpret_cast<MonoObject*>(scripting_string_new(native.boneName.c_str())));
    PutReference(script, klass, "m_HumanName", reinterpret_cast<MonoObject*>(scripting_string_new(native.humanName.c_str())));
    // The limit is a struct embedded in the bone, so its address inside the bone's storage is
    // passed on together with its own class.
    HumanLimitToMono(native.limit, ValueField(script, klass, "limit"), FieldClass(klass, "limit"));
}

void HumanBoneFromMono(const void* script, ScriptingClassPtr klass, HumanBone& native)
{
    native.boneName = TakeString(script, klass, "m_BoneName");
    native.humanName = TakeString(script, klass, "m_HumanName");
    HumanLimitFromMono(ValueField(script, klass, "limit"), FieldClass(klass, "limit"), native.limit);
}

void SkeletonBoneToMono(const SkeletonBone& native, void* script, ScriptingClassPtr klass)
{
    PutReference(script, klass, "name", reinterpret_cast<MonoObject*>(scripting_string_new(native.name.c_str())));
    PutVector(script, klass, "position", native.position);
    // Lanes go out as x, y, z, w, the order in which SkeletonBoneFromMono reads them back.
    const float rotation[4] = {native.rotation.x, native.rotation.y, native.rotation.z, native.rotation.w};
    if (char* at = ValueField(script, klass, "rotation"))
        std::memcpy(at, rotation, sizeof(rotation));
    PutVector(script, klass, "scale", native.scale);
    const int32_t modified = native.transformModified ? 1 : 0;
    Put(script, klass, "transformModified", modified);
}

void SkeletonBoneFromMono(const void* script, ScriptingClassPtr klass, SkeletonBone& native)
{
    native.name = TakeString(script, klass, "name");
    TakeVector(script, klass, "position", native.position);
    float rotation[4];
    // Without the field the bone keeps the rotation it came with, which is identity for a freshly
    // built SkeletonBone.
    if (const char* at = ValueField(script, klass, "rotation"))
    {
        std::memcpy(rotation, at, sizeof(rotation));
        native.rotation = Quaternionf(rotation[0], rotation[1], rotation[2], rotation[3]);
    }
    TakeVector(script, klass, "scale", native.scale);
    // Here any nonzero value means true, unlike the use-default-values flag, where only 1 counts.
    int32_t modified = 0;
    Take(script, klass, "transformModified", modified);
    native.transformModified = modified != 0;
}

template<class T>
void ScriptingStructArrayToVector(ScriptingArrayPtr array, std::vector<T>& list, void (*convert)(const void*, ScriptingClassPtr, T&))
{
    // Clearing before the null check is what makes a null array give an empty list. It also means
    // resize builds fresh default entries, so a field that a converter skips cannot keep an
    // earlier value.
    list.clear();
    if (array == nullptr)
        return;
    MonoClass* arrayClass = mono_object_get_class(reinterpret_cast<MonoObject*>(array));
    // The element class comes from the array itself, so reading needs no entry for it in the class
    // table.
    MonoClass* elementClass = mono_class_get_element_class(arrayClass);
    const int size = mono_array_element_size(arrayClass);
    list.resize(mono_array_length(array));
    for (size_t i = 0; i < list.size(); i++)
        convert(mono_array_addr_with_size(array, size, uintptr_t(i)), elementClass, list[i]);
}
// The header only declares this template, so each element type used elsewhere needs an explicit
// instantiation here, or its callers fail to link.
template void ScriptingStructArrayToVector<HumanBone>(ScriptingArrayPtr, std::vector<HumanBone>&,
                                                      void (*)(const void*, ScriptingClassPtr, HumanBone&));
template void ScriptingStructArrayToVector<SkeletonBone>(ScriptingArrayPtr, std::vector<SkeletonBone>&,
                                                         void (*)(const void*, ScriptingClassPtr, SkeletonBone&));

bool HumanDescriptionToMono(const HumanDescription& native, void* script)
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    // All three classes are checked before the first write, so a false return leaves the script's
    // storage untouched.
    if (classes == nullptr || classes->humanDescription == nullptr || classes->humanBone == nullptr || classes->skeletonBone == nullptr)
        return false;
    ScriptingClassPtr klass = classes->humanDescription;
    MonoArray* skeleton = VectorToArray(native.skeleton, classes->skeletonBone, &SkeletonBoneToMono);
    // Stored before the human array is allocated, so a collection during that allocation can find
    // the skeleton through the description.
    PutReference(script, klass, "skeleton", reinterpret_cast<MonoObject*>(skeleton));
    MonoArray* human = VectorToArray(native.human, classes->humanBone, &HumanBoneToMono);
    PutReference(script, klass, "human", reinterpret_cast<MonoObject*>(human));
    for (const TuningField& f : kTuningFields)
        Put(script, klass, f.field, native.*f.member);
    // This flag is a one-byte MonoBoolean, while the flags in the bone structs are 32-bit
    // integers.
    const MonoBoolean hasTDoF = native.hasTranslationDoF ? 1 : 0;
    Put(script, klass, "m_HasTranslationDoF", hasTDoF);
    return true;
}

bool HumanDescriptionFromMono(const void* script, HumanDescription& native)
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    // On false, native is left as it was.
    if (classes == nullptr || classes->humanDescription == nullptr || script == nullptr)
        return false;
    ScriptingClassPtr klass = classes->humanDescription;
    // Starts null so that an absent field is treated like a null array and empties the list.
    MonoArray* skeleton = nullptr;
    Take(script, klass, "skeleton", skeleton);
    ScriptingStructArrayToVector(skeleton, native.skeleton, &SkeletonBoneFromMono);
    MonoArray* human = nullptr;
    Take(script, klass, "human", human);
    ScriptingStructArrayToVector(human, native.human, &HumanBoneFromMono);
    for (const TuningField& f : kTuningFields)
        Take(script, klass, f.field, native.*f.member);
    MonoBoolean hasTDoF = 0;
    Take(script, klass, "m_HasTranslationDoF", hasTDoF);
    native.hasTranslationDoF = hasTDoF != 0;
    return true;
}
