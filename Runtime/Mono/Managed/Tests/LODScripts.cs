// Scripts that set and read the levels of a LOD group; each returns what
// it read back (or the exception it met) as text.
using System;
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class LODScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

        // The group's levels as "count: height fade renderers | ...", read
        // after a collection (the record's renderer arrays must survive it).
        public static string Levels(LODGroup group)
        {
            LOD[] lods = group.GetLODs();
            GC.Collect();
            GC.WaitForPendingFinalizers();
            string text = lods.Length + ":";
            for (int i = 0; i < lods.Length; i++)
            {
                string names = "";
                foreach (Renderer r in lods[i].renderers)
                    names += (r == null ? "null" : r.GetType().Name);
                text += (i > 0 ? " |" : "") + " " + F(lods[i].screenRelativeTransitionHeight) + " " + F(lods[i].fadeTransitionWidth) + " " + names;
            }
            return text;
        }

        // Levels of the given heights and fades (heights null: a null
        // array), each showing the renderer; then what the group holds.
        public static string SetLODs(LODGroup group, Renderer renderer, float[] heights, float[] fades)
        {
            return Outcome.Of(() => {
                LOD[] lods = null;
                if (heights != null)
                {
                    lods = new LOD[heights.Length];
                    for (int i = 0; i < heights.Length; i++)
                    {
                        lods[i] = new LOD(heights[i], new Renderer[] { renderer });
                        lods[i].fadeTransitionWidth = fades[i];
                    }
                }
                group.SetLODs(lods);
                return Levels(group);
            });
        }

        public static string CrossFade(float duration)
        {
            return Outcome.Of(() => {
                LODGroup.crossFadeAnimationDuration = duration;
                return F(LODGroup.crossFadeAnimationDuration);
            });
        }

        public static string Settings(LODGroup group, float size, int fadeMode, bool animate)
        {
            return Outcome.Of(() => {
                group.size = size;
                group.fadeMode = (LODFadeMode)fadeMode;
                group.animateCrossFading = animate;
                group.localReferencePoint = new Vector3(1, 2, 3);
                group.ForceLOD(1);
                return F(group.size) + " " + (int)group.fadeMode + " " + group.animateCrossFading + " " + F(group.localReferencePoint.y) + " " + group.lodCount;
            });
        }
    }
}
