/*
 * Holds a fixed table of shader texts, each paired with the parse result it must give.
 * GetShaderParserCorpus builds the table on its first call and hands out the same read-only vector
 * from then on. The parser tests walk all of it, parse each text and compare the result, and one
 * test also takes the entry at index 0 and checks the model built from it field by field. That
 * makes the position and content of the first entry part of the contract, while the order of the
 * others does not matter to these tests.
 */
#pragma once
// Shader texts that between them use every keyword in every scanner state,
// with the parse result each must give. The parser tests run them; the fuzz
// target's seed folder holds the same texts (fuzz/ShaderParserFuzzer_seeds).
#include <vector>

// Both pointers refer to string literals, which live as long as the program, so entries can be
// copied freely and nothing has to be released.
struct ShaderCorpusEntry
{
    // Only printed when a result differs, so that the failing text can be found; the tests do not
    // look entries up by it.
    const char* name;
    // The tests turn this into a std::string, so the text ends at its first NUL. A NUL inside a
    // literal would silently cut off the rest.
    const char* text;
    // Compared with GetLastShaderParseResult: 0 for a text that must parse, 1 for a syntax or
    // scanner error. Stack exhaustion, result 2, is not covered by an entry;
    // DeepNestingExhaustsTheStacksWithResult2 builds its own text for that.
    int result;
};

// Being inline, the function and its static table exist once in the program even when several
// source files include this header. The language also makes the first-call construction safe
// against two threads arriving together.
inline const std::vector<ShaderCorpusEntry>& GetShaderParserCorpus()
{
    // Neighbouring literals are joined into one text, so line numbers come from the \n escapes and
    // not from the layout here. A hex escape runs on through every hex digit that follows:
    // "\xBFShader" works because S is not one, but a text starting with C, as in "\xBFCategory",
    // would need the literal split after the mark. The last three entries must fail: a comment
    // that is not closed, three opening braces with two closing ones, and a word the grammar does
    // not know. The directives entry also pins nested block comments and keywords in any letter
    // case.
    static const std::vector<ShaderCorpusEntry> s_Corpus = {
        { "transparent-diffuse",
          "Shader \"Legacy Shaders/Transparent/Diffuse\" {\n"
          "Properties {\n"
          "  _Color (\"Main Color\", Color) = (1,1,1,1)\n"
          "  _MainTex (\"Base (RGB) Trans (A)\", 2D) = \"white\" {}\n"
          "}\n"
          "SubShader {\n"
          "  Tags { \"Queue\"=\"Transparent\" \"IgnoreProjector\"=\"True\" \"RenderType\"=\"Transparent\" }\n"
          "  LOD 200\n"
          "  Pass {\n"
          "    Name \"FORWARD\"\n"
          "    Tags { \"LightMode\" = \"ForwardBase\" }\n"
          "    ZWrite Off Blend SrcAlpha OneMinusSrcAlpha ColorMask RGB\n"
          "    GpuProgramID 1234\n"
          "    Program \"vp\" {\n"
          "      SubProgram { Keywords { } \"#version 100\" }\n"
          "      SubProgram { Keywords { \"DIRECTIONAL\" } Bind \"vertex\" Vertex Bind \"texcoord\" TexCoord0 Vector 4 [_MainTex_ST] Matrix 0 [korvi_ObjectToWorld] \"main\" }\n"
          "    }\n"
          "    Program \"fp\" {\n"
          "      SubProgram { Vector 0 [_Color] SetTexture 0 [_MainTex] 2D 0 }\n"
          "    }\n"
          "  }\n"
          "}\n"
          "Fallback \"Legacy Shaders/Transparent/VertexLit\"\n"
          "}\n",
          0 },
        { "fixed-function",
          "Shader \"FF\" { Properties { _Shine (\"S\", Range(0.01, 1)) = 0.7 _Tex (\"T\", Any) = \"\" { Matrix [_M] LightmapMode 3D TexGen EyeLinear }\n"
          " _T1 (\"1\", 2D) = \"\" { TexGen SphereMap } _T2 (\"2\", Cube) = \"\" { TexGen CubeReflect } _T3 (\"3\", 2DArray) = \"\" { TexGen CubeNormal }\n"
          " _T4 (\"4\", Rect) = \"\" { TexGen ObjectLinear } }\n"
          "SubShader { Pass {\n"
          " Material { Ambient (1,1,1) Diffuse [_Color] Specular (0,0,0,1) Emission (0.1,0.1,0.1,0) Shininess [_Shine] }\n"
          " Lighting On SeparateSpecular On ColorMaterial AmbientAndDiffuse\n"
          " Fog { Color (0,0,0,0) Mode Exp Density 0.2 Range 0, 100 } Fog { Mode Off } Fog { Mode Exp2 } Fog { Mode Linear } Fog { Mode Global }\n"
          " AlphaTest Greater [_Cutoff] AlphaToMask Off Cull Back Offset 1, 1 Color [_Tint]\n"
          " BindChannels { Bind \"Vertex\", vertex Bind \"normal\", normal Bind \"Color\", color Bind \"texcoord1\", texcoord1 Bind \"tangent\", attr3 }\n"
          " SetTexture [_MainTex] { ConstantColor [_Tint] combine texture * primary double, texture * constant }\n"
          " SetTexture [_Detail] { combine previous * texture quad Matrix [korvi_LightmapMatrix] }\n"
          " SetTexture [_A] { combine one - previous alpha + constant alpha, primary alpha lerp(constant) previous }\n"
          " SetTexture [_B] { combine texture +- previous, texture dot3rgba previous }\n"
          " SetTexture [_C] { combine texture * previous +- constant, one - texture * previous - primary }\n"
          " SetTexture [_D] { combine previous - texture }\n"
          "} } }\n",
          0 },
        { "blend-all",
          "Shader \"Blends\" { SubShader {\n"
          " Pass { Blend Zero One, DstColor SrcColor } Pass { Blend OneMinusDstColor SrcAlpha, OneMinusSrcColor DstAlpha }\n"
          " Pass { Blend OneMinusDstAlpha SrcAlphaSaturate, OneMinusSrcAlpha ConstantColor }\n"
          " Pass { Blend OneMinusConstantColor ConstantAlpha, OneMinusConstantAlpha [_Dst] } Pass { Blend Off }\n"
          " Pass { BlendOp Add, Sub } Pass { BlendOp RevSub, Min } Pass { BlendOp Max, LogicalClear } Pass { BlendOp LogicalSet, LogicalCopy }\n"
          " Pass { BlendOp LogicalCopyInverted, LogicalNoop } Pass { BlendOp LogicalInvert, LogicalAnd } Pass { BlendOp LogicalNand, LogicalOr }\n"
          " Pass { BlendOp LogicalNor, LogicalXor } Pass { BlendOp LogicalEquiv, LogicalAndReverse } Pass { BlendOp LogicalAndInverted, LogicalOrReverse }\n"
          " Pass { BlendOp LogicalOrInverted, Multiply } Pass { BlendOp Screen, Overlay } Pass { BlendOp Darken, Lighten }\n"
          " Pass { BlendOp ColorDodge, ColorBurn } Pass { BlendOp HardLight, SoftLight } Pass { BlendOp Difference, Exclusion }\n"
          " Pass { BlendOp HSLHue, HSLSaturation } Pass { BlendOp HSLColor, HSLLuminosity } Pass { BlendOp [_Op] }\n"
          "} }\n",
          0 },
        { "compare-and-stencil",
          "Shader \"Compare\" { SubShader {\n"
          " Pass { ZTest Never } Pass { ZTest Less } Pass { ZTest Equal } Pass { ZTest LEqual } Pass { ZTest Greater }\n"
          " Pass { ZTest NotEqual } Pass { ZTest GEqual } Pass { ZTest Always } Pass { ZTest On } Pass { ZTest Off } Pass { ZTest [_ZTest] }\n"
          " Pass { AlphaTest Off } Pass { AlphaTest On 0.5 } Pass { ZWrite [_ZWrite] Cull [_Cull] ColorMask [_Mask] Cull Front Cull Off }\n"
          " Pass { Stencil { Ref 1 ReadMask 255 WriteMask [_WM] Comp Always CompFront Never CompBack [_CB] Pass Keep Fail Zero ZFail Replace\n"
          "   PassFront IncrSat FailFront DecrSat ZFailFront Invert PassBack IncrWrap FailBack DecrWrap ZFailBack [_ZF]\n"
          "   Comp Less Comp Equal Comp LEqual Comp Greater Comp NotEqual Comp GEqual } }\n"
          "} }\n",
          0 },
        { "subprograms",
          "Shader \"Programs\" { SubShader { Pass {\n"
          " Program \"vp\" { SubProgram \"gles \" { Keywords { \"A_KW\" \"B_KW\" } GpuProgramIndex 3\n"
          "   Bind \"vertex\" Vertex Bind \"color\" Color0 Bind \"normal\" Normal Bind \"texcoord\" TexCoord Bind \"texcoord1\" TexCoord1\n"
          "   Bind \"texcoord2\" TexCoord2 Bind \"texcoord3\" TexCoord3 Bind \"texcoord4\" TexCoord4 Bind \"texcoord5\" TexCoord5 Bind \"texcoord6\" TexCoord6\n"
          "   Bind \"texcoord7\" TexCoord7 Bind \"tangent\" Attr0 Bind \"tangent\" Attr9 Bind \"tangent\" Attr10 Bind \"color\" Color\n"
          "   Float 0 [_F] Int 1 [_I] ScalarInt 2 [_SI] ScalarBool 3 [_SB] ScalarHalf 4 [_SH] ScalarShort 5 [_SS]\n"
          "   Vector 6 [_V] Vector 7 [_V3] 3 VectorInt 8 [_VI] 2 VectorBool 9 [_VB] 4 2 VectorHalf 10 [_VH] 3 VectorShort 11 [_VS] 4\n"
          "   Matrix 12 [_M] MatrixHalf 13 [_MH] 3 Matrix 14 [_MA] 4 2\n"
          "   ConstBuffer \"$Globals\" 256 Vector 0 [_InCB] BindCB \"$Globals\" 0 SetBuffer 1 [_Buf]\n"
          "   SetTexture 0 [_T0] 2D 1 SetTexture 1 [_T1] 3D SetTexture [_T2] Cube SetTexture [_T3] 2DArray SetTexture [_T4] Any SetTexture [_T5] Rect\n"
          "   \"void main() {}\" }\n"
          "  SubProgram \"d3d11 hw_tier02 \" { Vector 0 [_Ignored] } }\n"
          " Program \"gp\" { } Program \"hp\" { } Program \"dp\" { }\n"
          "} } }\n",
          0 },
        { "grab-usepass-category",
          "\xEF\xBB\xBFShader \"Passes\" { Category { Tags { \"Queue\"=\"Overlay+1\" } Lighting Off\n"
          " SubShader { UsePass \"Legacy Shaders/VertexLit/SHADOWCASTER\" GrabPass { } GrabPass { \"_Tex\" Name \"g\" Tags { LightMode = Always } } LOD 100 Pass { } }\n"
          " Category { SubShader { Pass { } } }\n"
          "} CustomEditor \"Ed\" Dependency \"BaseMapShader\" = \"Diffuse\" Fallback Off }\n",
          0 },
        { "comments-and-directives",
          "// leading comment\n"
          "/* block /* nested */ still comment */\n"
          "#line 100\n"
          "Shader \"Directives\" {\n"
          "#warning something to see\n"
          "SUBSHADER { PASS { zwrite OFF } }\n"
          "}\n",
          0 },
        { "unclosed-comment", "Shader \"X\" { /* no end\n\n", 1 },
        { "missing-brace", "Shader \"X\" { SubShader { Pass { } }", 1 },
        { "unknown-word", "Shader \"X\" { SubShader { Pass { Frobnicate On } } }", 1 },
    };
    // The reference stays valid until the program's static objects are destroyed, so callers may
    // keep pointers into the entries.
    return s_Corpus;
}
