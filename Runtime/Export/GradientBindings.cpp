/*
 * Moves gradient keys and colours between script arrays and the native gradient. Setting copies
 * the script's keys into fixed local arrays and hands them to the gradient only when the whole
 * conversion succeeded, which is why a refusal changes nothing. Reading goes the other way: the
 * stored bytes and 16-bit times are turned back into floats and copied into a new script array.
 */
#include "Runtime/Export/GradientBindings.h"
#include <cstring>
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kGradientBindingsSource[] = "artifacts/generated/common/runtime/GradientBindings.gen";
}

namespace
{
    // Keys are copied as raw bytes in both directions, so these sizes must match the script
    // records or the keys after the first would be read from the wrong place.
    static_assert(sizeof(GradientNEW::ColorKey) == 20, "the script's colour key is 20 bytes");
    static_assert(sizeof(GradientNEW::AlphaKey) == 8, "the script's alpha key is 8 bytes");

    // Copies the script's keys into out; false (logged) for a null array or
    // more keys than the gradient holds.
    template<class Key>
    bool ConvertKeys(ScriptingArrayPtr keys, Key (&out)[GradientNEW::kMaxKeyCount], int& count, const char* nullText, const char* tooManyFormat)
    {
        if (keys == nullptr)
        {
            KORVI_BINDING_ERROR(kGradientBindingsSource, "%s", nullText);
            return false;
        }
        const int length = scripting_array_length(keys);
        // The length is tested before the copy because out has room for kMaxKeyCount keys and no
        // more; nine keys against a limit of eight are refused whole, not cut to eight.
        if (length > GradientNEW::kMaxKeyCount)
        {
            KORVI_BINDING_ERROR(kGradientBindingsSource, tooManyFormat, int(GradientNEW::kMaxKeyCount), length);
            return false;
        }
        // An empty array is accepted with a count of 0, and the address of its first element is
        // not asked for.
        if (length > 0)
            memcpy(out, scripting_array_element_ptr(keys, 0, sizeof(Key)), size_t(length) * sizeof(Key));
        count = length;
        return true;
    }

    bool ConvertColorKeys(ScriptingArrayPtr keys, GradientNEW::ColorKey (&out)[GradientNEW::kMaxKeyCount], int& count)
    {
        return ConvertKeys(keys, out, count, "SetKeys: Invalid input ColorKey array", "Max number of color keys is %d (given %d)");
    }

    bool ConvertAlphaKeys(ScriptingArrayPtr keys, GradientNEW::AlphaKey (&out)[GradientNEW::kMaxKeyCount], int& count)
    {
        return ConvertKeys(keys, out, count, "SetKeys: Invalid input AlphaKey array", "Max number of alpha keys is %d (given %d)");
    }

    // The stored time 32768 gives 32768 / 65535 = 0.5000076, so a time set as 0.5 does not come
    // back exactly; the largest stored time gives exactly 1.
    float FromTime(uint16_t time) { return float(time) / float(GradientNEW::kMaxTime); }
    float FromByte(uint8_t value) { return float(value) / 255.0f; }
}

namespace GradientBindings
{
    void Evaluate(GradientNEW& self, float time, ColorRGBAf& value, ScriptingExceptionRecord&)
    {
        const float t = time < 0.0f ? 0.0f : (time > 1.0f ? 1.0f : time);
        // The gradient blends in bytes, so the result has at most 256 levels per channel, however
        // finely the time is chosen.
        const ColorRGBA32 color = self.Evaluate(t);
        value = ColorRGBAf(FromByte(color.r), FromByte(color.g), FromByte(color.b), FromByte(color.a));
    }

    ScriptingArrayPtr GetColorKeys(GradientNEW& self, ScriptingExceptionRecord&)
    {
        const int count = self.GetNumColorKeys();
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().gradientColorKey, sizeof(GradientNEW::ColorKey), size_t(count));
        for (int i = 0; i < count; i++)
        {
            // Colour key i and alpha key i share one stored entry, the colour in its r, g and b
            // and the alpha in its a. The entry's alpha therefore belongs to the alpha keys, and 1
            // is reported here instead.
            const ColorRGBA32& key = self.GetKey(i);
            const GradientNEW::ColorKey converted(ColorRGBAf(FromByte(key.r), FromByte(key.g), FromByte(key.b), 1.0f), FromTime(self.GetColorTime(i)));
            memcpy(scripting_array_element_ptr(array, i, sizeof(converted)), &converted, sizeof(converted));
        }
        return array;
    }

    ScriptingArrayPtr GetAlphaKeys(GradientNEW& self, ScriptingExceptionRecord&)
    {
        const int count = self.GetNumAlphaKeys();
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().gradientAlphaKey, sizeof(GradientNEW::AlphaKey), size_t(count));
        for (int i = 0; i < count; i++)
        {
            // Only the alpha byte is taken from the shared entry, paired with the alpha key's own
            // time, which may differ from the colour time at the same index.
            const GradientNEW::AlphaKey converted(FromByte(self.GetKey(i).a), FromTime(self.GetAlphaTime(i)));
            memcpy(scripting_array_element_ptr(array, i, sizeof(converted)), &converted, sizeof(converted));
        }
        return array;
    }

    void SetColorKeys(GradientNEW& self, ScriptingArrayPtr keys, ScriptingExceptionRecord&)
    {
        GradientNEW::ColorKey converted[GradientNEW::kMaxKeyCount];
        int count = 0;
        // The count stays 0 and the array is not used when the conversion fails; the reason has
        // been logged by then.
        if (ConvertColorKeys(keys, converted, count))
            self.SetColorKeys(converted, count);
    }

    void SetAlphaKeys(GradientNEW& self, ScriptingArrayPtr keys, ScriptingExceptionRecord&)
    {
        GradientNEW::AlphaKey converted[GradientNEW::kMaxKeyCount];
        int count = 0;
        if (ConvertAlphaKeys(keys, converted, count))
            self.SetAlphaKeys(converted, count);
    }

    void SetKeys(GradientNEW& self, ScriptingArrayPtr colorKeys, ScriptingArrayPtr alphaKeys, ScriptingExceptionRecord&)
    {
        GradientNEW::ColorKey colors[GradientNEW::kMaxKeyCount];
        GradientNEW::AlphaKey alphas[GradientNEW::kMaxKeyCount];
        int colorCount = 0, alphaCount = 0;
        // The test stops at the first refusal, so two bad arrays give one message, the one about
        // the colours.
        if (!ConvertColorKeys(colorKeys, colors, colorCount) || !ConvertAlphaKeys(alphaKeys, alphas, alphaCount))
            return;
        self.SetKeys(colors, colorCount, alphas, alphaCount);
    }
}
