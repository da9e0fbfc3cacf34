/*
 * Builds the managed frame struct a script callback takes, without a compiled-in layout. The
 * constructor asks LayoutFor for the field offsets of the method's first parameter, then Put
 * copies four values of the frame data to those places in the zeroed buffer. A method without a
 * value-type first parameter gives an empty layout, and nothing is copied.
 */
#include "Runtime/Director/Core/PlayableScriptFrame.h"
#include <cstring>
#include "Runtime/Mono/MonoIncludes.h"

namespace
{
    // Offset of a field inside the unboxed value; the runtime counts value
    // fields from the start of the boxed object.
    int ValueFieldOffset(MonoClass* klass, const char* name)
    {
        MonoClassField* field = mono_class_get_field_from_name(klass, name);
        if (field == nullptr)
            return -1;
        // With a 16-byte object header, as on 64-bit platforms, a field reported at 24 lies at 8
        // in the unboxed value.
        return static_cast<int>(mono_field_get_offset(field)) - static_cast<int>(sizeof(MonoObject));
    }

    template<class T>
    void Put(unsigned char* data, int offset, int size, T value)
    {
        // Skips an absent field (-1) and one that would cross the end: 8 bytes at offset 16 need a
        // size of at least 24. The width written is that of the native type, so it has to match
        // the managed field.
        if (offset >= 0 && offset + static_cast<int>(sizeof(T)) <= size)
            memcpy(data + offset, &value, sizeof(T));
    }
}

PlayableScriptFrame::Layout PlayableScriptFrame::LayoutFor(ScriptingMethodMono method)
{
    // The last class looked up is kept: callbacks of one graph share it, and
    // a reloaded domain brings a new class pointer.
    static MonoClass* s_Class = nullptr;
    static Layout s_Layout;
    Layout none;
    if (method.method == nullptr)
        return none;
    MonoMethodSignature* signature = mono_method_signature(method.method);
    void* iterator = nullptr;
    MonoType* first = signature != nullptr ? mono_signature_get_params(signature, &iterator) : nullptr;
    MonoClass* klass = first != nullptr ? mono_class_from_mono_type(first) : nullptr;
    if (klass == nullptr || !mono_class_is_valuetype(klass))
        return none;
    if (klass == s_Class)
        return s_Layout;
    Layout layout;
    uint32_t alignment = 0;
    layout.size = mono_class_value_size(klass, &alignment);
    if (layout.size <= 0 || layout.size > kMaxSize)
        return none;
    layout.frameId = ValueFieldOffset(klass, "m_FrameID");
    layout.time = ValueFieldOffset(klass, "m_Time");
    layout.lastTime = ValueFieldOffset(klass, "m_LastTime");
    layout.timeScale = ValueFieldOffset(klass, "m_TimeScale");
    // Class and layout are stored together, and only after the size check, so a hit above cannot
    // return a rejected layout.
    s_Class = klass;
    s_Layout = layout;
    return layout;
}

PlayableScriptFrame::PlayableScriptFrame(ScriptingMethodMono method, const FrameData& frameData)
{
    memset(m_Data, 0, sizeof(m_Data));
    const Layout layout = LayoutFor(method);
    Put(m_Data, layout.frameId, layout.size, frameData.frameId);
    Put(m_Data, layout.time, layout.size, frameData.currentTime.time);
    Put(m_Data, layout.lastTime, layout.size, frameData.previousTime.time);
    Put(m_Data, layout.timeScale, layout.size, frameData.timeScale);
}
