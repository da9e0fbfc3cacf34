// Empty lists of the element types the canvas vertex-stream and text calls
// fill, with the capacity a fuzz target asks for (it then writes their
// arrays and sizes itself).
using System.Collections.Generic;
using KorviEngine;

namespace Korvi.Tests
{
    public static class CanvasTextFuzzLists
    {
        // 0 UIVertex, 1 Vector3, 2 Color32, 3 Vector2, 4 Vector4, 5 int,
        // 6 UICharInfo, 7 UILineInfo.
        public static object NewList(int kind, int capacity)
        {
            switch (kind)
            {
                case 0: return new List<UIVertex>(capacity);
                case 1: return new List<Vector3>(capacity);
                case 2: return new List<Color32>(capacity);
                case 3: return new List<Vector2>(capacity);
                case 4: return new List<Vector4>(capacity);
                case 5: return new List<int>(capacity);
                case 6: return new List<UICharInfo>(capacity);
                default: return new List<UILineInfo>(capacity);
            }
        }

        public static CharacterInfo[] NewCharacterInfos(int length) { return new CharacterInfo[length]; }
    }
}
