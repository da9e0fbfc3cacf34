#pragma once
// The hand-written bodies of the native calls of KorviEngine.Sprite,
// KorviEngine.SpriteRenderer and KorviEngine.Sprites.DataUtility (rows of
// artifacts/generated/common/runtime/SpritesBindings.table): sprites made
// from a texture rectangle the texture must hold, the packing state read
// from the render data's settings word, the geometry copied out and
// overridden. Main thread only (the thunks check); bodies record their
// exception, the thunk raises it.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/Sprites/Sprite.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace SpriteBindings
{
    // Null for a null texture; a rectangle reaching past the texture raises.
    ScriptingObjectPtr Create(ScriptingObjectOfType<Texture2D> texture, Rectf& rect, Vector2f& pivot, float pixelsPerUnit, uint32_t extrude,
                              int meshType, Vector4f& border, ScriptingExceptionRecord& exception);
    AABB GetBounds(const Sprite& self);
    ScriptingObjectPtr GetTexture(const Sprite& self);
    ScriptingObjectPtr GetAlphaTexture(const Sprite& self);
    // Tight-packed sprites have no texture rectangle.
    void GetTextureRect(const Sprite& self, Rectf& value, ScriptingExceptionRecord& exception);
    void GetTextureRectOffset(const Sprite& self, Vector2f& value, ScriptingExceptionRecord& exception);
    bool GetPacked(const Sprite& self);
    int GetPackingMode(const Sprite& self, ScriptingExceptionRecord& exception);
    int GetPackingRotation(const Sprite& self, ScriptingExceptionRecord& exception);
    Vector2f GetPivot(const Sprite& self);
    ScriptingArrayPtr GetVertices(const Sprite& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetTriangles(const Sprite& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetUV(Sprite& self, ScriptingExceptionRecord& exception);
    void OverrideGeometry(Sprite& self, ScriptingArrayPtr vertices, ScriptingArrayPtr triangles, ScriptingExceptionRecord& exception);

    ScriptingObjectPtr GetSprite(const SpriteRenderer& self);
    void SetSprite(SpriteRenderer& self, ScriptingObjectPtr sprite);

    // DataUtility: the sprite unwrapped (null raises), then its values.
    void GetInnerUV(ScriptingObjectOfType<Sprite> sprite, Vector4f& value, ScriptingExceptionRecord& exception);
    void GetOuterUV(ScriptingObjectOfType<Sprite> sprite, Vector4f& value, ScriptingExceptionRecord& exception);
    void GetPadding(ScriptingObjectOfType<Sprite> sprite, Vector4f& value, ScriptingExceptionRecord& exception);
    // Left plus right, bottom plus top of the border.
    void GetMinSize(ScriptingObjectOfType<Sprite> sprite, Vector2f& value, ScriptingExceptionRecord& exception);
}
