/*
 * Carries script calls on shaders, materials and variant collections over to the native objects.
 * Small helpers first turn script strings into property names, keywords or plain strings, and the
 * material creators end in Connect, which ties the new native material to the script object. Bad
 * arguments are answered in one of two ways: some calls record an exception and return, others log
 * an error and then return or fall back. Global keywords, global properties and SetPass work on
 * g_SharedPassContext, so that context must exist before they are called. SetPass also leaves its
 * results in two globals.
 */
#include "Runtime/Export/ShaderBindings.h"
#include <string>
#include <vector>
#include "Runtime/Camera/RenderHelpers.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kShaderBindingsSource[] = "artifacts/generated/common/runtime/ShaderBindings.gen";
}

namespace
{
    // A null string becomes the empty keyword name. Create registers a name it has not seen, so
    // even the query IsGlobalKeywordEnabled can add a keyword.
    ShaderKeyword KeywordOf(ICallString keyword) { return keywords::Create(keyword.IsNull() ? "" : keyword.AsUTF8().c_str()); }

    // Null and empty give the same result here; a caller that must tell them apart checks IsNull
    // itself, as PropertyOf does.
    std::string StringOf(ICallString text) { return text.IsNull() ? std::string() : text.AsUTF8().str(); }

    // Connects a new material to the script object that asked for it.
    void Connect(ScriptingObjectOfType<Material> self, Material* material)
    {
        // Without a material the script object stays unconnected, and nothing is reported from
        // here.
        if (material == nullptr)
            return;
        material->ApplyMaterialPropertyDrawers();
        Scripting::ConnectScriptingWrapperToObject(self.GetScriptingObject(), material);
    }
}

namespace ShaderBindings
{
    int ScriptingStringToProperty(ICallString name) { return PropertyOf(name).index; }

    Prismel::FastPropertyName PropertyOf(ICallString name)
    {
        Prismel::FastPropertyName property;
        // For null, Init is skipped and the name keeps its default index of -1. An empty string is
        // not null, so it does go through Init.
        if (!name.IsNull())
            property.Init(name.AsUTF8().c_str());
        return property;
    }

    ShaderPropertySheet& GlobalProperties() { return g_SharedPassContext->properties; }

    void SetGlobalArray(int nameID, ScriptingArrayPtr values, ShaderPropertySheet::PropertyType type, unsigned elementSize)
    {
        // The safe length call accepts a null array, so null and empty both leave through the
        // count check without an exception, unlike the material setters.
        const int count = scripting_array_length_safe(values);
        if (count <= 0)
            return;
        // Element 0 exists only once the count is known to be positive. elementSize is used both
        // to address the managed array and to tell the sheet the size of an element, so it must
        // match the array's real element type, for example 16 bytes for four floats.
        GlobalProperties().SetArrayProperty(Name(nameID), type, scripting_array_element_ptr(values, 0, static_cast<int>(elementSize)), elementSize,
                                            static_cast<unsigned>(count));
    }

    ScriptingObjectPtr Find(ICallString name, ScriptingExceptionRecord&)
    {
        // A name the mapper does not know comes back to the script as a null object, not as an
        // exception.
        return Scripting::ScriptingWrapperFor(GetScriptMapper().FindShader(StringOf(name)));
    }

    ScriptingObjectPtr FindBuiltin(ICallString name, ScriptingExceptionRecord&)
    {
        // Looks among the built-in resources for an object of the Shader class and does not
        // consult the script mapper that Find uses.
        return Scripting::ScriptingWrapperFor(GetBuiltinResourceManager().GetResource(Shader::GetClassIDStatic(), StringOf(name).c_str()));
    }

    // These three calls act on the keyword set of the shared pass context; the keywords of a
    // single material go through SetShaderKeywords.
    void EnableGlobalKeyword(ICallString keyword, ScriptingExceptionRecord&) { g_SharedPassContext->keywords.Enable(KeywordOf(keyword)); }
    void DisableGlobalKeyword(ICallString keyword, ScriptingExceptionRecord&) { g_SharedPassContext->keywords.Disable(KeywordOf(keyword)); }
    bool IsGlobalKeywordEnabled(ICallString keyword, ScriptingExceptionRecord&) { return g_SharedPassContext->keywords.IsEnabled(KeywordOf(keyword)); }

    GfxShaderHardwareTier GetGlobalShaderHardwareTier()
    {
        GetGfxDevice();
        return GetGraphicsCaps().shaderHardwareTier;
    }

    int GetRenderQueue(const Shader& shader)
    {
        const Prismel::IntShader* runtime = shader.GetRuntimeShader();
        // A shader may have no runtime shader, so the pointer is tested and the default queue
        // answers in its place.
        return runtime != nullptr ? runtime->GetRenderQueue() : Prismel::IntShader::kDefaultRenderQueue;
    }

    int GetDisableBatching(const Shader& shader)
    {
        const Prismel::IntShader* runtime = shader.GetRuntimeShader();
        return runtime != nullptr ? runtime->GetDisableBatching() : 0;
    }

    void GetTextureScaleAndOffset(ScriptingObjectOfType<Material> material, ICallString name, Vector4f& output, ScriptingExceptionRecord& exception)
    {
        Material* native = material.GetPtr();
        // This call receives the script wrapper instead of a Material&, so it makes its own null
        // check. On that path output is left as the caller set it.
        if (native == nullptr)
        {
            exception.NullObject();
            return;
        }
        output = native->GetTextureScaleAndOffset(PropertyOf(name));
    }

    void SetTextureOffset(Material& self, ICallString name, Vector2f& offset, ScriptingExceptionRecord&)
    {
        const Prismel::FastPropertyName property = PropertyOf(name);
        // Scale and offset are stored together, scale in x and y, offset in z and w. The current
        // value is read first so that the scale can be written back unchanged: with 2 2 0 0
        // stored, an offset of (0.5, 0) gives 2 2 0.5 0.
        const Vector4f current = self.GetTextureScaleAndOffset(property);
        self.SetTextureScaleAndOffset(property, Vector2f(current.x, current.y), offset);
    }

    void SetTextureScale(Material& self, ICallString name, Vector2f& scale, ScriptingExceptionRecord&)
    {
        const Prismel::FastPropertyName property = PropertyOf(name);
        const Vector4f current = self.GetTextureScaleAndOffset(property);
        // The mirror of SetTextureOffset: z and w carry the existing offset through while the
        // scale is replaced.
        self.SetTextureScaleAndOffset(property, scale, Vector2f(current.z, current.w));
    }

    void SetFloatArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        // A null pointer means the exception is already recorded, so the material is touched only
        // for a non-empty array. The data pointer leads straight into the managed array, so the
        // template type must have the layout of its elements. The other three array setters follow
        // the same pattern.
        if (const float* data = CheckedScriptArray<float>(values, count, exception))
            self.SetFloatArray(Name(nameID), data, count);
    }

    void SetVectorArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        if (const Vector4f* data = CheckedScriptArray<Vector4f>(values, count, exception))
            self.SetVectorArray(Name(nameID), data, count);
    }

    void SetColorArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        if (const ColorRGBAf* data = CheckedScriptArray<ColorRGBAf>(values, count, exception))
            self.SetColorArray(Name(nameID), data, count);
    }

    void SetMatrixArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        if (const Matrix4x4f* data = CheckedScriptArray<Matrix4x4f>(values, count, exception))
            self.SetMatrixArray(Name(nameID), data, count);
    }

    ScriptingStringPtr GetTag(Material& self, ICallString tag, bool searchFallbacks, ICallString defaultValue, ScriptingExceptionRecord&)
    {
        // The native call takes the flag in the opposite sense, hence the negation:
        // searchFallbacks true is passed as false.
        const std::string value = self.GetTag(StringOf(tag), !searchFallbacks, StringOf(defaultValue));
        return scripting_string_new(value.c_str(), static_cast<unsigned>(value.size()));
    }

    void SetOverrideTag(Material& self, ICallString tag, ICallString value, ScriptingExceptionRecord&)
    {
        self.SetOverrideTag(StringOf(tag), StringOf(value));
    }

    void Lerp(Material& self, ScriptingObjectOfType<Material> start, ScriptingObjectOfType<Material> end, float t, ScriptingExceptionRecord& exception)
    {
        Material* from = start.GetPtr();
        Material* to = end.GetPtr();
        // Both ends are checked before anything is written, so a missing one leaves self
        // unchanged.
        if (from == nullptr || to == nullptr)
        {
            exception.NullObject();
            return;
        }
        // Values outside 0 to 1 are pinned to the nearer end: -1 becomes 0 and gives start's
        // values, 2 becomes 1 and gives end's.
        const float clamped = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        self.LerpProperties(*from, *to, clamped);
    }

    bool SetPass(Material& self, int pass, ScriptingExceptionRecord&)
    {
        const int passCount = self.GetPassCount();
        // Valid passes run from 0 to passCount - 1. A refused index returns before either
        // scripting global is written, so the previously set pass stays recorded.
        if (pass < 0 || pass >= passCount)
        {
            KORVI_BINDING_ERROR(kShaderBindingsSource, "%s", Format("Trying to access pass %d, but material '%s' subshader (0) has only %d valid passes.", pass, self.GetName(), passCount).c_str());
            return false;
        }
        // A pass that should not be rendered is refused without a log entry, again with both
        // globals untouched.
        if (!CheckShouldRenderPass(pass, self))
            return false;
        // Written before the set-up runs, so the shader ID changes even when SetPassSlow then
        // returns no channels.
        s_ScriptingCurrentShader = self.GetShaderPPtr().GetInstanceID();
        // The pass of the sub-shader whose passes were counted: the one the
        // shader's level of detail chose, not necessarily the first.
        Shader* shader = self.GetShader();
        const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
        s_ScriptingCurrentChannels = self.SetPassSlow(pass, *g_SharedPassContext, subShader, true);
        // The result reflects the channels alone: false here means that the set-up gave none, and
        // the global now holds null.
        return s_ScriptingCurrentChannels != nullptr;
    }

    void CreateWithString(ScriptingObjectOfType<Material> self, ICallString, ScriptingExceptionRecord&)
    {
        // The string argument is ignored. After the error the script object still receives a
        // material, made on the default shader if there is one.
        KORVI_BINDING_ERROR(kShaderBindingsSource, "%s", "Trying to create a material from string - this is no longer supported.");
        if (Shader* shader = Shader::GetDefault())
            Connect(self, Material::CreateMaterial(*shader, 0));
    }

    void CreateWithShader(ScriptingObjectOfType<Material> self, ScriptingObjectOfType<Shader> shader, ScriptingExceptionRecord& exception)
    {
        Shader* native = shader.GetPtr();
        // Checked before the dereference below; on null no material is made and the script object
        // stays unconnected.
        if (native == nullptr)
        {
            exception.NullObject();
            return;
        }
        Connect(self, Material::CreateMaterial(*native, 0));
    }

    void CreateWithMaterial(ScriptingObjectOfType<Material> self, ScriptingObjectOfType<Material> source, ScriptingExceptionRecord& exception)
    {
        Material* native = source.GetPtr();
        if (native == nullptr)
        {
            exception.NullObject();
            return;
        }
        // Picks the CreateMaterial overload that takes a material, so the new one starts with the
        // source's name and property values.
        Connect(self, Material::CreateMaterial(*native, 0));
    }

    void CopyPropertiesFromMaterial(Material& self, ScriptingObjectOfType<Material> other, ScriptingExceptionRecord&)
    {
        Material* source = other.GetPtr();
        // A null source is logged and not raised as an exception, so the calling script carries on
        // with self unchanged.
        if (source == nullptr)
        {
            KORVI_BINDING_ERROR(kShaderBindingsSource, "%s", "Trying to copy properties from null material.");
            return;
        }
        self.CopyPropertiesFromMaterial(*source);
    }

    ScriptingArrayPtr GetShaderKeywords(Material& self, ScriptingExceptionRecord&)
    {
        std::vector<std::string> names;
        self.GetShaderKeywordNames(names);
        return StringVectorToScripting(names);
    }

    std::vector<std::string> KeywordNamesFromScripting(ScriptingArrayPtr value)
    {
        std::vector<std::string> names;
        const int count = scripting_array_length_safe(value);
        for (int i = 0; i < count; i++)
        {
            // Order and duplicates are kept, and a null element still takes its place as an empty
            // name, so the result has as many entries as the array.
            ScriptingStringPtr text = reinterpret_cast<ScriptingStringPtr>(GetScriptingArrayObjectElement(value, i));
            names.push_back(ICallString(text).IsNull() ? std::string() : ICallString(text).AsUTF8().str());
        }
        return names;
    }

    void SetShaderKeywords(Material& self, ScriptingArrayPtr value, ScriptingExceptionRecord&)
    {
        self.SetShaderKeywordNames(KeywordNamesFromScripting(value));
    }

    void CreateShaderVariantCollection(ScriptingObjectOfType<ShaderVariantCollection> self, ScriptingExceptionRecord&)
    {
        CreateObjectFromScript<ShaderVariantCollection>(self.GetScriptingObject(), kScriptCreatedResetThenAwake);
    }

    bool AddVariant(ShaderVariantCollection& self, ScriptingObjectOfType<Shader> shader, int passType, ScriptingArrayPtr keywords,
                    ScriptingExceptionRecord&)
    {
        // The shader pointer is handed on without a null check or an exception here, so the
        // collection itself decides the answer for a null shader. RemoveVariant and
        // ContainsVariant do the same.
        return self.AddVariant(shader.GetPtr(), passType, KeywordNamesFromScripting(keywords));
    }

    bool RemoveVariant(ShaderVariantCollection& self, ScriptingObjectOfType<Shader> shader, int passType, ScriptingArrayPtr keywords,
                       ScriptingExceptionRecord&)
    {
        return self.RemoveVariant(shader.GetPtr(), passType, KeywordNamesFromScripting(keywords));
    }

    bool ContainsVariant(ShaderVariantCollection& self, ScriptingObjectOfType<Shader> shader, int passType, ScriptingArrayPtr keywords,
                         ScriptingExceptionRecord&)
    {
        return self.ContainsVariant(shader.GetPtr(), passType, KeywordNamesFromScripting(keywords));
    }
}
