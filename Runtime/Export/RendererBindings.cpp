/*
 * Carries script calls on renderers and on property blocks over to the native objects. Material
 * slots are read either as the materials they name or as instances made for this renderer, and
 * writers size the slot list before filling it. A property block is a reference-counted sheet
 * whose pointer sits in a field of the script object: InitBlock puts it there, the setters and
 * getters work on the sheet, and DestroyBlock takes it out again. SetPropertyBlock and
 * GetPropertyBlock move values between such a sheet and a renderer.
 */
#include "Runtime/Export/RendererBindings.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/Scripting/ScriptHandleField.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/Geometry/GameObjectBounds.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kRendererBindingsSource[] = "artifacts/generated/common/runtime/GraphicsBindings.gen";
}

namespace
{
    enum { kMaterialClassID = 21 };

    // As a PPtr dereference: an asset the renderer names may still be on
    // disk (a scene's materials load when first used), and a script asking
    // for it gets it loaded rather than null.
    template<class T>
    T* ResolveAs(int instanceID)
    {
        Object* object = InstanceIDToObject(instanceID);
        // The static cast is valid only after the class test, which lets derived classes through
        // as well.
        return object != nullptr && object->IsDerivedFrom(T::GetClassIDStatic()) ? static_cast<T*>(object) : nullptr;
    }

    // The elements are references to script wrappers, hence the pointer-sized element. Callers
    // fill the array slot by slot.
    ScriptingArrayPtr NewMaterialArray(size_t length)
    {
        return scripting_array_new(GetScriptingManager().ClassIDToScriptingClass(kMaterialClassID), sizeof(ScriptingObjectPtr), length);
    }

    // The result points into the sheet's own storage, so it must not be kept across a change to
    // the sheet; the getters below read it at once. A negative offset means the sheet has no
    // property of that name and type, and gives null.
    template<class T>
    const T* Find(const ShaderPropertySheet& sheet, int nameID, ShaderPropertySheet::PropertyType type)
    {
        const int offset = sheet.FindPropertyOffset(ShaderBindings::Name(nameID), type);
        return offset >= 0 ? &sheet.GetValueAt<T>(offset) : nullptr;
    }
}

namespace RendererBindings
{
    Transform* ResolveTransform(PPtr<Transform> reference) { return ResolveAs<Transform>(reference.GetInstanceID()); }
    GameObject* ResolveGameObject(PPtr<GameObject> reference) { return ResolveAs<GameObject>(reference.GetInstanceID()); }

    Material* GetAndAssignInstantiatedMaterial(Renderer& self, int index) { return self.GetAndAssignInstantiatedMaterial(index, false); }

    void SetFirstMaterial(Renderer& self, Material* material)
    {
        // Slot 0 has to exist before it is written. A renderer with no slots gets one, while one
        // with three keeps all three and only the first changes.
        self.SetMaterialCount(std::max(1, self.GetMaterialCount()));
        self.SetMaterial(PPtr<Material>(material), 0);
    }

    ScriptingObjectPtr GetSharedMaterial(Renderer& self)
    {
        // With no slots there is no slot 0 to read.
        if (self.GetMaterialCount() == 0)
            return nullptr;
        // Makes no instance: the script gets the very material the slot names, so a change to it
        // shows wherever else that material is used.
        return Scripting::ScriptingWrapperFor(ResolveAs<Material>(self.GetMaterial(0).GetInstanceID()));
    }

    // Reading this array changes the renderer: each slot goes through
    // GetAndAssignInstantiatedMaterial, so afterwards the slots hold the renderer's own instances.
    // Use GetSharedMaterials to look without that effect.
    ScriptingArrayPtr GetMaterials(Renderer& self, ScriptingExceptionRecord&)
    {
        const int count = self.GetMaterialCount();
        ScriptingArrayPtr array = NewMaterialArray(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            SetScriptingArrayObjectElement(array, i, Scripting::ScriptingWrapperFor(GetAndAssignInstantiatedMaterial(self, i)));
        return array;
    }

    ScriptingArrayPtr GetSharedMaterials(Renderer& self, ScriptingExceptionRecord&)
    {
        const int count = self.GetMaterialCount();
        ScriptingArrayPtr array = NewMaterialArray(static_cast<size_t>(count));
        // The array keeps one element per slot, so indices match the slots; a slot whose reference
        // does not resolve to a material still takes its place.
        for (int i = 0; i < count; i++)
            SetScriptingArrayObjectElement(array, i, Scripting::ScriptingWrapperFor(ResolveAs<Material>(self.GetMaterial(i).GetInstanceID())));
        return array;
    }

    void SetMaterials(Renderer& self, ScriptingArrayPtr value, ScriptingExceptionRecord& exception)
    {
        // Checked before the slots are touched, so a null array leaves the renderer as it was.
        if (value == nullptr)
        {
            exception.Null("material array is null");
            return;
        }
        const int count = scripting_array_length(value);
        // The slot count becomes exactly the array's length, so it can shrink as well as grow: two
        // elements given to a renderer with five slots leave two, and an empty array leaves none.
        self.SetMaterialCount(count);
        // A null element is not an error; it leaves its slot without a material.
        for (int i = 0; i < count; i++)
            self.SetMaterial(PPtr<Material>(ScriptingObjectOfType<Material>(GetScriptingArrayObjectElement(value, i)).GetPtr()), i);
    }

    void SetSubsetIndex(Renderer& self, int index, int subset)
    {
        // Only ever grows the list: index 4 on a renderer with two slots makes five, while index 1
        // on one with three leaves three.
        self.SetMaterialCount(std::max(self.GetMaterialCount(), index + 1));
        self.SetSubsetIndex(index, subset);
    }

    // Computed from the game object on each call rather than read from a box kept here; the
    // reflection probe query below uses the same bounds.
    AABB GetBounds(Renderer& self) { return CalculateWorldAABB(self.GetGameObject()); }

    void SetLightmapScaleOffset(Renderer& self, const Vector4f& value)
    {
        // Having subset indices is what marks the renderer as part of a static batch here. The
        // message is only a warning: the value is still stored below.
        if (!self.GetSubsetIndices().empty())
            DebugStringToFile(Format("The renderer %s is a part of a static batch. Setting the lightmap scale and offset will not affect the rendering. The "
                                     "scale and offset is already burnt into the lightmapping UVs in the static batch.",
                                     self.GetName())
                                  .c_str(),
                              0, kRendererBindingsSource, __LINE__, kScriptingWarning, self.GetInstanceID());
        self.SetLightmapST(value, kStaticLightmap);
    }

    void SetPropertyBlock(Renderer& self, ShaderPropertySheet* properties)
    {
        // A null block is the way to remove the renderer's custom properties, not an error.
        if (properties == nullptr)
        {
            self.ClearCustomProperties();
            return;
        }
        // None of the block setters below calls ComputeHash, so the hash is computed here, before
        // the renderer takes the properties.
        properties->ComputeHash();
        self.CopyCustomPropertiesFrom(*properties);
    }

    void GetPropertyBlock(Renderer& self, ScriptingObjectWithIntPtrField<ShaderPropertySheet> dest, ScriptingExceptionRecord& exception)
    {
        ShaderPropertySheet* sheet = dest.GetPtr();
        if (sheet == nullptr)
        {
            exception.Null("dest property block is null");
            return;
        }
        // The destination is overwritten in both cases. A renderer without properties of its own
        // clears it, so a block reused for several renderers does not keep values from the one
        // before.
        if (const ShaderPropertySheet* own = self.GetCustomProperties())
            sheet->CopyFrom(*own);
        else
            sheet->Clear(true);
    }

    ScriptingStringPtr GetSortingLayerName(Renderer& self)
    {
        // Held in a local so the characters stay alive until the script string has been made from
        // them.
        const std::string name = self.GetSortingLayerName();
        return scripting_string_new(name.c_str(), static_cast<unsigned>(name.size()));
    }
}

namespace
{
    // A block's sheet is counted under the shader label (its arrays under
    // the renderer's). The sheet frees itself with its last reference
    // through its virtual destructor, and a class's own operator delete is
    // the one that frees it, so the allocation and the free keep the label.
    class PropertyBlockSheet : public ShaderPropertySheet
    {
    public:
        PropertyBlockSheet() : ShaderPropertySheet(kMemRenderer) {}

        // The alignment is at least 16: a type that needs 8 gets 16, one that needs 32 keeps 32.
        static void* operator new(size_t size) { return KORVI_MALLOC_ALIGNED(kMemShader, size, alignof(PropertyBlockSheet) < 16 ? 16 : alignof(PropertyBlockSheet)); }
        static void operator delete(void* pointer) { KORVI_FREE(kMemShader, pointer); }
    };
}

namespace PropertyBlockBindings
{
    void InitBlock(ScriptingObjectPtr self, ScriptingExceptionRecord& exception)
    {
        if (self == nullptr)
        {
            exception.NullObject();
            return;
        }
        ShaderPropertySheet* sheet = new PropertyBlockSheet();
        // The new sheet goes in before the old one is released, so the field does not point at a
        // released sheet in between. The field holds one reference, which DestroyBlock gives back.
        void* previous = ExchangeScriptHandlePointer(self, static_cast<void*>(sheet));
        if (previous != nullptr)
            static_cast<ShaderPropertySheet*>(previous)->Release();
    }

    void DestroyBlock(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        // Quiet on null, where InitBlock raises.
        if (self == nullptr)
            return;
        // Whoever gets the pointer out of the exchange owns its release; a null means that another
        // call took it first or that no sheet was ever set.
        void* sheet = ExchangeScriptHandlePointer(self, nullptr);
        if (sheet != nullptr)
            static_cast<ShaderPropertySheet*>(sheet)->Release();
    }

    void SetTexture(ShaderPropertySheet& self, int nameID, ScriptingObjectOfType<Texture> value, ScriptingExceptionRecord& exception)
    {
        Texture* texture = value.GetPtr();
        // Null is refused rather than taken as a wish to clear, and a texture set earlier under
        // this name stays.
        if (texture == nullptr)
        {
            exception.Argument("texture is null");
            return;
        }
        self.SetTextureWithNoScaleAndOffset(ShaderBindings::Name(nameID), texture);
    }

    void SetFloatArray(ShaderPropertySheet& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        // A null result means there is nothing to store, and the sheet stays unchanged; the
        // exception record is passed along for the check to fill. The vector and matrix versions
        // follow the same path.
        if (const float* data = ShaderBindings::CheckedScriptArray<float>(values, count, exception))
            self.SetArrayProperty(ShaderBindings::Name(nameID), ShaderPropertySheet::kPropertyFloat, data, sizeof(float), count);
    }

    void SetVectorArray(ShaderPropertySheet& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        // The type, the element size and the property kind must agree, since the sheet receives
        // the data without its C++ type.
        if (const Vector4f* data = ShaderBindings::CheckedScriptArray<Vector4f>(values, count, exception))
            self.SetArrayProperty(ShaderBindings::Name(nameID), ShaderPropertySheet::kPropertyVector, data, sizeof(Vector4f), count);
    }

    void SetMatrixArray(ShaderPropertySheet& self, int nameID, ScriptingArrayPtr values, ScriptingExceptionRecord& exception)
    {
        unsigned count = 0;
        if (const Matrix4x4f* data = ShaderBindings::CheckedScriptArray<Matrix4x4f>(values, count, exception))
            self.SetArrayProperty(ShaderBindings::Name(nameID), ShaderPropertySheet::kPropertyMatrix, data, sizeof(Matrix4x4f), count);
    }

    float GetFloat(const ShaderPropertySheet& self, int nameID)
    {
        const float* value = Find<float>(self, nameID, ShaderPropertySheet::kPropertyFloat);
        // A stored 0 and a missing property look the same to the caller.
        return value != nullptr ? *value : 0.0f;
    }

    Vector4f GetVector(const ShaderPropertySheet& self, int nameID)
    {
        const Vector4f* value = Find<Vector4f>(self, nameID, ShaderPropertySheet::kPropertyVector);
        return value != nullptr ? *value : Vector4f(0, 0, 0, 0);
    }

    Matrix4x4f GetMatrix(const ShaderPropertySheet& self, int nameID)
    {
        const Matrix4x4f* value = Find<Matrix4x4f>(self, nameID, ShaderPropertySheet::kPropertyMatrix);
        // The identity, unlike zeros, leaves points where they are when a caller multiplies by a
        // matrix that was never set.
        return value != nullptr ? *value : Matrix4x4f::identity;
    }

    ScriptingObjectPtr GetTexture(const ShaderPropertySheet& self, int nameID)
    {
        const ShaderPropertySheet::TextureProperty* value = Find<ShaderPropertySheet::TextureProperty>(self, nameID, ShaderPropertySheet::kPropertyTexture);
        // The sheet stores a texture ID, not a pointer, and an ID of 0 stands for no texture.
        if (value == nullptr || value->texEnv.textureID.m_ID == 0)
            return nullptr;
        // The ID is turned into a texture at the time of the call, not when it was stored.
        return Scripting::ScriptingWrapperFor(Texture::FindTextureByID(value->texEnv.textureID));
    }
}

void RendererBindings::GetClosestReflectionProbesInternal(Renderer& self, ScriptingObjectPtr result, ScriptingExceptionRecord& exception)
{
    // The anchor goes through ResolveTransform, so a reference that is unset or names another
    // class is passed on as null. The helper fills the script list and records any exception
    // itself.
    WriteClosestReflectionProbesToScriptingList(result, GetBounds(self), ResolveTransform(self.GetProbeAnchor()),
                                                self.GetFlags().GetReflectionProbeUsage(), exception);
}
