// The C# side of bench/CanvasTextScriptBench.cpp: a text generator laid out
// once, its vertices read into one list again and again, and that list
// split into six stream lists again and again; each loop answers the bytes
// the managed heap gave this thread meanwhile (0 once the lists hold their
// arrays).
using System;
using System.Collections.Generic;
using KorviEngine;

namespace Korvi.Tests
{
    public static class CanvasTextBench
    {
        static TextGenerator s_Generator;
        static List<UIVertex> s_Vertices;
        static List<Vector3> s_Positions, s_Normals;
        static List<Color32> s_Colors;
        static List<Vector2> s_Uv0, s_Uv1;
        static List<Vector4> s_Tangents;

        // characters - 1 letters, so 4 x characters vertices with the end's.
        public static int Prepare(Font font, int characters)
        {
            TextGenerationSettings s = new TextGenerationSettings();
            s.font = font;
            s.fontSize = 16;
            s.color = Color.white;
            s.lineSpacing = 1;
            s.scaleFactor = 1;
            s.horizontalOverflow = HorizontalWrapMode.Overflow;
            s.verticalOverflow = VerticalWrapMode.Overflow;
            s.generationExtents = new Vector2(100, 100);
            s_Generator = new TextGenerator(characters);
            s_Generator.Populate(new string('A', characters - 1), s);
            s_Vertices = new List<UIVertex>();
            s_Positions = new List<Vector3>();
            s_Normals = new List<Vector3>();
            s_Colors = new List<Color32>();
            s_Uv0 = new List<Vector2>();
            s_Uv1 = new List<Vector2>();
            s_Tangents = new List<Vector4>();
            s_Generator.GetVertices(s_Vertices);
            CanvasRenderer.AddUIVertexStream(s_Vertices, s_Positions, s_Colors, s_Uv0, s_Uv1, s_Normals, s_Tangents);
            return s_Vertices.Count;
        }

        public static long GetVertices(int count)
        {
            long before = GC.GetAllocatedBytesForCurrentThread();
            for (int i = 0; i < count; i++)
                s_Generator.GetVertices(s_Vertices);
            return GC.GetAllocatedBytesForCurrentThread() - before;
        }

        public static long Split(int count)
        {
            long before = GC.GetAllocatedBytesForCurrentThread();
            for (int i = 0; i < count; i++)
                CanvasRenderer.AddUIVertexStream(s_Vertices, s_Positions, s_Colors, s_Uv0, s_Uv1, s_Normals, s_Tangents);
            return GC.GetAllocatedBytesForCurrentThread() - before;
        }
    }
}
