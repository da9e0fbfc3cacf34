// Shader variants a game wants ready before it draws them: a variant is a
// shader, a pass type and keyword names; warming a collection up draws
// each variant once.
using KorviEngine.Rendering;

namespace KorviEngine.Rendering
{
    // The light mode of a pass, numbered as the shader's pass tags are.
    public enum PassType
    {
        Normal = 0,
        Vertex = 1,
        VertexLM = 2,
        VertexLMRGBM = 3,
        ForwardBase = 4,
        ForwardAdd = 5,
        LightPrePassBase = 6,
        LightPrePassFinal = 7,
        ShadowCaster = 8,
        Deferred = 10,
        Meta = 11,
        MotionVectors = 12
    }
}

namespace KorviEngine
{
    public sealed partial class ShaderVariantCollection : Object
    {
        public partial struct ShaderVariant
        {
            public Shader shader;
            public PassType passType;
            public string[] keywords;

            public ShaderVariant(Shader shader, PassType passType, params string[] keywords)
            {
                this.shader = shader;
                this.passType = passType;
                this.keywords = keywords;
                Internal_CheckVariant(shader, passType, keywords);
            }
        }

        public ShaderVariantCollection() { Internal_Create(this); }

        public bool Add(ShaderVariant variant) { return AddInternal(variant.shader, variant.passType, variant.keywords); }
        public bool Remove(ShaderVariant variant) { return RemoveInternal(variant.shader, variant.passType, variant.keywords); }
        public bool Contains(ShaderVariant variant) { return ContainsInternal(variant.shader, variant.passType, variant.keywords); }
    }

    // Procedural materials are not supported by this player.
    public sealed partial class ProceduralMaterial : Material
    {
        ProceduralMaterial() {}
    }
}
