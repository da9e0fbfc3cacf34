#pragma once
// The hand-written bodies of KorviEngine.Shader's and KorviEngine.Material's
// native calls (rows of artifacts/generated/common/runtime/
// ShaderBindings.table): property names from script strings, the global
// keywords and properties of the shared pass context, the array setters,
// tags, SetPass and material creation. Each records its exception and
// returns; the thunk raises it. Main thread only (the thunks check).
#include <string>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

class ChannelAssigns;

// The shader whose pass Material.SetPass last set up (by instance ID) and
// the channels that set-up returned; the immediate-mode drawing calls read them.
extern int s_ScriptingCurrentShader;
extern const ChannelAssigns* s_ScriptingCurrentChannels;

namespace ShaderBindings
{
    // -1 for a null string, else the name's property identifier.
    int ScriptingStringToProperty(ICallString name);
    Prismel::FastPropertyName PropertyOf(ICallString name);
    // The identifier a script passes, as the property name it stands for.
    inline Prismel::FastPropertyName Name(int nameID)
    {
        Prismel::FastPropertyName name;
        name.index = nameID;
        return name;
    }
    // The elements of an array a material or property block takes: a null
    // array records ArgumentNullException ("values"), an empty one
    // ArgumentException "Zero-sized array is not allowed."; null then.
    template<class T>
    const T* CheckedScriptArray(ScriptingArrayPtr values, unsigned& count, ScriptingExceptionRecord& exception)
    {
        if (values == nullptr)
            return exception.ArgumentNull("values"), nullptr;
        count = static_cast<unsigned>(scripting_array_length(values));
        if (count == 0)
            return exception.Argument("Zero-sized array is not allowed."), nullptr;
        return static_cast<const T*>(scripting_array_element_ptr(values, 0, sizeof(T)));
    }
    ShaderPropertySheet& GlobalProperties();
    // Null and empty arrays change nothing.
    void SetGlobalArray(int nameID, ScriptingArrayPtr values, ShaderPropertySheet::PropertyType type, unsigned elementSize);

    ScriptingObjectPtr Find(ICallString name, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr FindBuiltin(ICallString name, ScriptingExceptionRecord& exception);
    void EnableGlobalKeyword(ICallString keyword, ScriptingExceptionRecord& exception);
    void DisableGlobalKeyword(ICallString keyword, ScriptingExceptionRecord& exception);
    bool IsGlobalKeywordEnabled(ICallString keyword, ScriptingExceptionRecord& exception);
    GfxShaderHardwareTier GetGlobalShaderHardwareTier();
    int GetRenderQueue(const Shader& shader);
    int GetDisableBatching(const Shader& shader);

    void GetTextureScaleAndOffset(ScriptingObjectOfType<Material> material, ICallString name, Vector4f& output, ScriptingExceptionRecord& exception);
    void SetTextureOffset(Material& self, ICallString name, Vector2f& offset, ScriptingExceptionRecord& exception);
    void SetTextureScale(Material& self, ICallString name, Vector2f& scale, ScriptingExceptionRecord& exception);
    void SetFloatArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetVectorArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetColorArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    void SetMatrixArray(Material& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetTag(Material& self, ICallString tag, bool searchFallbacks, ICallString defaultValue, ScriptingExceptionRecord& exception);
    void SetOverrideTag(Material& self, ICallString tag, ICallString value, ScriptingExceptionRecord& exception);
    void Lerp(Material& self, ScriptingObjectOfType<Material> start, ScriptingObjectOfType<Material> end, float t, ScriptingExceptionRecord& exception);
    bool SetPass(Material& self, int pass, ScriptingExceptionRecord& exception);
    void CreateWithString(ScriptingObjectOfType<Material> self, ICallString contents, ScriptingExceptionRecord& exception);
    void CreateWithShader(ScriptingObjectOfType<Material> self, ScriptingObjectOfType<Shader> shader, ScriptingExceptionRecord& exception);
    void CreateWithMaterial(ScriptingObjectOfType<Material> self, ScriptingObjectOfType<Material> source, ScriptingExceptionRecord& exception);
    void CopyPropertiesFromMaterial(Material& self, ScriptingObjectOfType<Material> other, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetShaderKeywords(Material& self, ScriptingExceptionRecord& exception);
    void SetShaderKeywords(Material& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception);
    // The keyword names of a script string array (none for null; a null
    // element is the empty name).
    std::vector<std::string> KeywordNamesFromScripting(ScriptingArrayPtr names);

    // The variant collection: Internal_Create makes and connects one for
    // its script object; the variant calls take a pass type and keyword names.
    void CreateShaderVariantCollection(ScriptingObjectOfType<ShaderVariantCollection> self, ScriptingExceptionRecord& exception);
    bool AddVariant(ShaderVariantCollection& self, ScriptingObjectOfType<Shader> shader, int passType, ScriptingArrayPtr keywords,
                    ScriptingExceptionRecord& exception);
    bool RemoveVariant(ShaderVariantCollection& self, ScriptingObjectOfType<Shader> shader, int passType, ScriptingArrayPtr keywords,
                       ScriptingExceptionRecord& exception);
    bool ContainsVariant(ShaderVariantCollection& self, ScriptingObjectOfType<Shader> shader, int passType, ScriptingArrayPtr keywords,
                         ScriptingExceptionRecord& exception);
}
