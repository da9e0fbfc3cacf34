/*
 * Script-facing sprite calls are answered here from a native sprite's render data, which each body
 * fetches afresh, so nothing is cached between calls. The packing and rectangle queries all depend
 * on the same settings word, and refuse when its bits make the question meaningless. A refusal is
 * written into the exception record and the body still returns normally, with zero, null or an
 * untouched output. Vertices, triangles and UVs are copied into newly allocated managed arrays, so
 * scripts that change them do not touch the sprite; writing back goes through the geometry
 * override.
 */
#include "Runtime/Export/SpriteBindings.h"
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace
{
    // The generated source file this area's reports name.
    const char kSpriteBindingsSource[] = "artifacts/generated/common/runtime/SpritesBindings.gen";
}

namespace
{
    // True only when the packed bit is set and the rectangle bit is clear. An unpacked sprite
    // therefore gives false whatever its mode bit says, which is why its texture rectangle stays
    // readable.
    bool IsTightPacked(const Sprite& sprite)
    {
        const uint32_t settings = sprite.GetRenderData(false).settingsRaw;
        return (settings & SpriteSettings::kPacked) != 0 && (settings & SpriteSettings::kPackingModeRectangle) == 0;
    }

    ScriptingObjectPtr WrapTexture(const PPtr<Texture2D>& texture)
    {
        // The reference is turned into a pointer once, and a wrapper is requested only if that
        // gave a texture; a missing one reads as null in scripts.
        Texture2D* native = texture;
        return native != nullptr ? Scripting::ScriptingWrapperFor(native) : nullptr;
    }

    // Callers must test the result: on null the exception is already recorded, and they return
    // leaving their output value as it was.
    const Sprite* Unwrap(ScriptingObjectOfType<Sprite> sprite, ScriptingExceptionRecord& exception)
    {
        const Sprite* native = sprite.GetPtr();
        if (native == nullptr)
            exception.NullObject();
        return native;
    }
}

namespace SpriteBindings
{
    ScriptingObjectPtr Create(ScriptingObjectOfType<Texture2D> texture, Rectf& rect, Vector2f& pivot, float pixelsPerUnit, uint32_t extrude,
                              int meshType, Vector4f& border, ScriptingExceptionRecord& exception)
    {
        Texture2D* native = texture.GetPtr();
        if (native == nullptr)
            return nullptr;
        const int width = native->GetDataWidth(), height = native->GetDataHeight();
        // Only the far edges are compared, and touching them is allowed: on a 128 wide texture, x
        // 28 with width 100 ends at 128 and passes, while x 1 with width 128 ends at 129 and is
        // refused. The test comes before the object is produced, so a refused call leaves no
        // sprite behind.
        if (rect.x + rect.width > static_cast<float>(width) || rect.y + rect.height > static_cast<float>(height))
        {
            exception.Argument("Could not create sprite (%f, %f, %f, %f) from a %dx%d texture.", rect.x, rect.y, rect.width, rect.height, width, height);
            return nullptr;
        }
        Sprite* sprite = static_cast<Sprite*>(Object::Produce(Sprite::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        sprite->Reset();
        // The sprite is woken twice: here in its reset state, and again after Initialize, so that
        // the second wake sees the texture, rectangle and border just given.
        sprite->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        sprite->Initialize(native, rect, pivot, pixelsPerUnit, extrude, static_cast<SpriteMeshType>(meshType), border);
        sprite->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return Scripting::ScriptingWrapperFor(sprite);
    }

    AABB GetBounds(const Sprite& self) { return self.GetBounds(Vector2f(0.0f, 0.0f), false, false); }

    ScriptingObjectPtr GetTexture(const Sprite& self) { return WrapTexture(self.GetRenderData(false).texture); }

    ScriptingObjectPtr GetAlphaTexture(const Sprite& self) { return WrapTexture(self.GetRenderData(false).alphaTexture); }

    void GetTextureRect(const Sprite& self, Rectf& value, ScriptingExceptionRecord& exception)
    {
        // Exactly one of the two happens: the exception is recorded and the output is left alone,
        // or the rectangle is written.
        if (IsTightPacked(self))
            exception.Korvi("Sprite is not rectangle-packed. TextureRect is invalid.");
        else
            value = self.GetRenderData(false).textureRect;
    }

    void GetTextureRectOffset(const Sprite& self, Vector2f& value, ScriptingExceptionRecord& exception)
    {
        if (IsTightPacked(self))
            exception.Korvi("Sprite is not rectangle-packed. TextureRectOffset is invalid.");
        else
            value = self.GetRenderData(false).textureRectOffset;
    }

    bool GetPacked(const Sprite& self) { return self.GetRenderData(false).IsPacked(); }

    int GetPackingMode(const Sprite& self, ScriptingExceptionRecord& exception)
    {
        // The 0 returned with the exception is also the value for tight packing, so only the
        // recorded exception tells the two apart.
        if (!GetPacked(self))
            return exception.Korvi("Sprite is not packed."), 0;
        // 1 stands for rectangle packing and 0 for tight.
        return (self.GetRenderData(false).settingsRaw & SpriteSettings::kPackingModeRectangle) != 0 ? 1 : 0;
    }

    int GetPackingRotation(const Sprite& self, ScriptingExceptionRecord& exception)
    {
        // Rotation bits are decoded only for a packed sprite; otherwise the 0 merely accompanies
        // the exception.
        if (!GetPacked(self))
            return exception.Korvi("Sprite is not packed."), 0;
        return static_cast<int>(self.GetRenderData(false).GetPackingRotation());
    }

    // Adding half the rectangle's size moves the stored offset from a centre-based origin to a
    // corner-based one: a 100x50 sprite with offset (0, 0) has its pivot at (50, 25).
    Vector2f GetPivot(const Sprite& self)
    {
        return Vector2f(self.GetOffset().x + self.GetRect().width * 0.5f, self.GetOffset().y + self.GetRect().height * 0.5f);
    }

    // Each vertex keeps only x and y of its position, since the managed element type is a
    // two-component vector.
    ScriptingArrayPtr GetVertices(const Sprite& self, ScriptingExceptionRecord&)
    {
        const SharedSpriteRenderData& data = self.GetRenderData(false).GetSharedData();
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector2, sizeof(Vector2f), data.vertices.size());
        for (size_t i = 0; i < data.vertices.size(); i++)
            *static_cast<Vector2f*>(scripting_array_element_ptr(array, static_cast<int>(i), sizeof(Vector2f))) =
                Vector2f(data.vertices[i].position.x, data.vertices[i].position.y);
        return array;
    }

    ScriptingArrayPtr GetTriangles(const Sprite& self, ScriptingExceptionRecord&)
    {
        const SharedSpriteRenderData& data = self.GetRenderData(false).GetSharedData();
        ScriptingArrayPtr array = scripting_array_new(mono_get_uint16_class(), sizeof(uint16_t), data.indices.size());
        // Indices are 16-bit on both sides, so one block copy is enough. An empty list must skip
        // it, because an empty array has no element 0 to take the address of.
        if (!data.indices.empty())
            memcpy(scripting_array_element_ptr(array, 0, sizeof(uint16_t)), data.indices.data(), data.indices.size() * sizeof(uint16_t));
        return array;
    }

    // Takes a non-const sprite because the UVs may first have to be calculated into its render
    // data.
    ScriptingArrayPtr GetUV(Sprite& self, ScriptingExceptionRecord&)
    {
        SpriteRenderData& renderData = self.GetRenderData(false);
        // Must run before the vertices are read below, or the copied UVs could be ones not yet
        // calculated.
        renderData.CalculateUVsIfNeeded(false, self.GetPivot(), self.GetRect());
        const SharedSpriteRenderData& data = renderData.GetSharedData();
        ScriptingArrayPtr array = scripting_array_new(GetCoreScriptingClasses().vector2, sizeof(Vector2f), data.vertices.size());
        for (size_t i = 0; i < data.vertices.size(); i++)
            *static_cast<Vector2f*>(scripting_array_element_ptr(array, static_cast<int>(i), sizeof(Vector2f))) = data.vertices[i].uv;
        return array;
    }

    void OverrideGeometry(Sprite& self, ScriptingArrayPtr vertices, ScriptingArrayPtr triangles, ScriptingExceptionRecord&)
    {
        // A refusal is logged against the sprite and not raised, so the script carries on and the
        // geometry stays as it was.
        if (!self.CanAccessFromScript())
        {
            KORVI_BINDING_ERROR_OBJECT(kSpriteBindingsSource, &self, "%s", Format("Not allowed to override geometry on sprite '%s'", self.GetName()).c_str());
            return;
        }
        const int vertexCount = vertices != nullptr ? scripting_array_length(vertices) : 0;
        const int indexCount = triangles != nullptr ? scripting_array_length(triangles) : 0;
        // Null and empty arrays both become a null pointer with a count of 0, so element 0 is
        // never requested from an empty array. Otherwise the pointers lead straight into the
        // managed arrays; no copy is made here.
        const Vector2f* v = vertexCount > 0 ? static_cast<const Vector2f*>(scripting_array_element_ptr(vertices, 0, sizeof(Vector2f))) : nullptr;
        const uint16_t* t = indexCount > 0 ? static_cast<const uint16_t*>(scripting_array_element_ptr(triangles, 0, sizeof(uint16_t))) : nullptr;
        self.OverrideGeometry(v, static_cast<uint32_t>(vertexCount), t, static_cast<uint32_t>(indexCount));
    }

    ScriptingObjectPtr GetSprite(const SpriteRenderer& self)
    {
        Sprite* sprite = self.GetSprite();
        return sprite != nullptr ? Scripting::ScriptingWrapperFor(sprite) : nullptr;
    }

    void SetSprite(SpriteRenderer& self, ScriptingObjectPtr sprite)
    {
        PPtr<Sprite> reference;
        // The reference is built from the instance ID, so the sprite's native object need not be
        // looked up here.
        reference.SetInstanceID(Scripting::GetInstanceIDFor(sprite));
        self.SetSprite(reference);
    }

    void GetInnerUV(ScriptingObjectOfType<Sprite> sprite, Vector4f& value, ScriptingExceptionRecord& exception)
    {
        if (const Sprite* native = Unwrap(sprite, exception))
            value = native->GetInnerUVs(true);
    }

    void GetOuterUV(ScriptingObjectOfType<Sprite> sprite, Vector4f& value, ScriptingExceptionRecord& exception)
    {
        if (const Sprite* native = Unwrap(sprite, exception))
            value = native->GetOuterUVs(true);
    }

    void GetPadding(ScriptingObjectOfType<Sprite> sprite, Vector4f& value, ScriptingExceptionRecord& exception)
    {
        if (const Sprite* native = Unwrap(sprite, exception))
            value = native->GetPadding(true);
    }

    void GetMinSize(ScriptingObjectOfType<Sprite> sprite, Vector2f& value, ScriptingExceptionRecord& exception)
    {
        // Border components x and z are the horizontal pair, y and w the vertical one: a border of
        // (1, 2, 3, 4) gives a minimum size of (4, 6).
        if (const Sprite* native = Unwrap(sprite, exception))
            value = Vector2f(native->GetBorder().x + native->GetBorder().z, native->GetBorder().y + native->GetBorder().w);
    }
}
