// Scripts that make sprites from textures and show them the way game code
// does; each returns what it read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;
using KorviEngine.Sprites;

namespace Korvi.Tests
{
    public static class SpriteScripts
    {
        static string F(float value) { return (value + 0f).ToString("0.###", CultureInfo.InvariantCulture); }

        public static string Create(Texture2D texture, float x, float y, float width, float height)
        {
            return Outcome.Of(() => {
                Sprite sprite = Sprite.Create(texture, new Rect { x = x, y = y, width = width, height = height }, new Vector2(0.5f, 0.5f));
                return sprite == null ? "null" : F(sprite.rect.width) + "x" + F(sprite.rect.height);
            });
        }

        public static Sprite Make(Texture2D texture, float width, float height, int meshType)
        {
            return Sprite.Create(texture, new Rect { width = width, height = height }, new Vector2(0.5f, 0.5f), 100, 0, (SpriteMeshType)meshType,
                                 new Vector4 { x = 1, y = 2, z = 3, w = 4 });
        }

        public static string Read(Sprite sprite, string call)
        {
            return Outcome.Of(() => {
                switch (call)
                {
                case "pivot": return F(sprite.pivot.x) + "," + F(sprite.pivot.y);
                case "minSize": Vector2 size = DataUtility.GetMinSize(sprite); return F(size.x) + "," + F(size.y);
                case "border": return F(sprite.border.x) + "," + F(sprite.border.w);
                case "packed": return sprite.packed.ToString();
                case "packingMode": return sprite.packingMode.ToString();
                case "packingRotation": return sprite.packingRotation.ToString();
                case "textureRect": return F(sprite.textureRect.width) + "x" + F(sprite.textureRect.height);
                case "textureRectOffset": return F(sprite.textureRectOffset.x);
                case "geometry": return sprite.vertices.Length + " " + sprite.triangles.Length + " " + sprite.uv.Length;
                case "texture": return (sprite.texture != null) + " " + (sprite.associatedAlphaSplitTexture == null);
                case "bounds": return F(sprite.bounds.extents.x) + "," + F(sprite.bounds.extents.y) + " " + F(sprite.pixelsPerUnit);
                case "override":
                    sprite.OverrideGeometry(new Vector2[] { new Vector2(0, 0), new Vector2(10, 0), new Vector2(0, 10) }, new ushort[] { 0, 1, 2 });
                    return sprite.vertices.Length + " " + sprite.triangles.Length;
                case "outerUV": Vector4 uv = DataUtility.GetOuterUV(sprite); return F(uv.z) + "," + F(uv.w);
                }
                return "unknown call " + call;
            });
        }

        public static string Renderer(SpriteRenderer renderer, Sprite sprite)
        {
            return Outcome.Of(() => {
                System.Reflection.MethodInfo bounds = typeof(SpriteRenderer).GetMethod("GetSpriteBounds", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);
                Bounds empty = (Bounds)bounds.Invoke(renderer, null);
                string text = V(empty.center) + " " + V(empty.extents) + " " + (renderer.sprite == null);
                renderer.sprite = sprite;
                renderer.color = new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 };
                renderer.flipX = true;
                text += " " + (renderer.sprite == sprite) + " " + F(renderer.color.g) + " " + renderer.flipX + " " + renderer.flipY;
                renderer.sprite = null;
                return text + " " + (renderer.sprite == null);
            });
        }

        static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
    }
}
