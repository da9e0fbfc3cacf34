// Sprites as scripts make and read them, the renderer that draws one, and
// the values UI code reads for nine-sliced drawing.
using System;

namespace KorviEngine
{
    public enum SpriteMeshType
    {
        FullRect = 0,
        Tight = 1
    }

    public enum SpritePackingMode
    {
        Tight = 0,
        Rectangle = 1
    }

    public enum SpritePackingRotation
    {
        None = 0,
        FlipHorizontal = 1,
        FlipVertical = 2,
        Rotate180 = 3,
        Any = 15
    }

    public sealed partial class Sprite : Object
    {
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot)
        {
            return Create(texture, rect, pivot, 100, 0, SpriteMeshType.Tight, new Vector4());
        }
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot, float pixelsPerUnit)
        {
            return Create(texture, rect, pivot, pixelsPerUnit, 0, SpriteMeshType.Tight, new Vector4());
        }
        public static Sprite Create(Texture2D texture, Rect rect, Vector2 pivot, float pixelsPerUnit, uint extrude, SpriteMeshType meshType, Vector4 border)
        {
            return INTERNAL_CALL_Create(texture, ref rect, ref pivot, pixelsPerUnit, extrude, meshType, ref border);
        }

        public Vector2 textureRectOffset
        {
            get
            {
                Vector2 output;
                Internal_GetTextureRectOffset(out output);
                return output;
            }
        }
        public Vector2 pivot
        {
            get
            {
                Vector2 output;
                Internal_GetPivot(out output);
                return output;
            }
        }
    }

    public sealed partial class SpriteRenderer : Renderer
    {
        public Sprite sprite { get { return GetSprite_INTERNAL(); } set { SetSprite_INTERNAL(value); } }

        // The sprite's bounds with the renderer's flips (zero without a sprite).
        internal Bounds GetSpriteBounds()
        {
            Bounds value;
            INTERNAL_CALL_GetSpriteBounds(out value);
            return value;
        }
    }
}

namespace KorviEngine.Sprites
{
    public sealed partial class DataUtility
    {
        DataUtility() {}

        public static Vector4 GetInnerUV(Sprite sprite)
        {
            Vector4 value;
            INTERNAL_CALL_GetInnerUV(sprite, out value);
            return value;
        }
        public static Vector4 GetOuterUV(Sprite sprite)
        {
            Vector4 value;
            INTERNAL_CALL_GetOuterUV(sprite, out value);
            return value;
        }
        public static Vector4 GetPadding(Sprite sprite)
        {
            Vector4 value;
            INTERNAL_CALL_GetPadding(sprite, out value);
            return value;
        }
        public static Vector2 GetMinSize(Sprite sprite)
        {
            Vector2 output;
            Internal_GetMinSize(sprite, out output);
            return output;
        }
    }
}
