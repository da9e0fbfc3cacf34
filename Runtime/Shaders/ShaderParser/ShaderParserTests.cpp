// Whole parses: results and messages with their lines, the byte-order mark,
// state inheritance through nesting, tags, properties, texture stages and
// combiners, programs and sub-programs, the defaults of the model, and the
// parsed model of complete shaders checked field by field. Also the corpus
// the fuzz target is seeded with, so both read the same texts.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ParserStateStack.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserTestCorpus.h"

using namespace Prismel;

namespace
{
    // The default renderer for Parse. IgnoredSubProgramsByRendererAndTier writes the same value as
    // a bare 8.
    const int kRendererGLES2 = 8;

    // Everything one parse leaves behind. The unique_ptr takes over the model PreParseShader
    // returns, so pointers got through PassAt are valid only while this object lives.
    struct Parsed
    {
        std::unique_ptr<ParserShader> shader;
        ShaderErrors errors;
        // A value PreParseShader does not report, so a result that was not filled in cannot pass
        // for success.
        int result = -1;
        bool HasMessage(const std::string& text, int line) const
        {
            // The text must match in full, including the "Parse error: " prefix that yyerror adds.
            // A negative line accepts the message on any line.
            for (const ShaderErrors::ShaderError& e : errors.GetErrors())
                if (e.message == text && (line < 0 || e.line == line))
                    return true;
            return false;
        }
        std::string Messages() const
        {
            std::string all;
            for (const ShaderErrors::ShaderError& e : errors.GetErrors())
                all += e.message + " @" + std::to_string(e.line) + "\n";
            return all;
        }
    };

    // Every parse in these tests goes through here, so the stack check covers failed parses as
    // well as good ones. The result is read straight after the parse because the next one
    // overwrites it.
    Parsed Parse(const std::string& text, int renderer = kRendererGLES2)
    {
        Parsed p;
        p.shader.reset(PreParseShader(text.data(), text.size(), renderer, p.errors));
        p.result = GetLastShaderParseResult();
        EXPECT_EQ(ParserStateStackSize(), 0);
        return p;
    }

    ParserPass* PassAt(const Parsed& p, size_t sub, size_t pass)
    {
        // The cast does not check the pass kind, so use this only for plain Pass blocks. The model
        // must exist, which is why callers assert a result of 0 first; a bad index throws from
        // at().
        return static_cast<ParserPass*>(p.shader->subShaders.at(sub)->passes.at(pass));
    }

    std::string Wrap(const std::string& passBody)
    {
        // Puts the body in sub-shader 0, pass 0, where PassAt(p, 0, 0) finds it.
        return "Shader \"T\" { SubShader { Pass { " + passBody + " } } }";
    }

    // The index a parsed value stores in ref when the text names a property in brackets. A literal
    // value has a ref of -1.
    int Name(const char* text) { return FastPropertyName(text).index; }
}

TEST(ShaderParser, ResultsAndSyntaxErrorLines)
{
    const struct
    {
        std::string text;
        int result;
        const char* message;
        int line;
    } cases[] = {
        { "Shader \"A\" { }", 0, nullptr, 0 },
        { "Shader \"A\" { }   // trailing comment", 0, nullptr, 0 },
        { "Shader \"A\" {", 1, "Parse error: syntax error", 1 },
        { "", 1, "Parse error: syntax error", 1 },
        { "\xEF\xBB\xBF", 1, "Parse error: syntax error", 1 },
        { "Shader \"A\" {\n\n Bogus }", 1, "Parse error: syntax error", 3 },
        { "Shader \"A\" {\n /* never closed", 1, "Parse error: Block comment not closed (EOF in comment)", 2 },
        { "Shader \"A\" {\n#warning\n }", 1, "Parse error: #warning not terminated", 2 },
        { "Shader \"A\" {\n#error", 1, "Parse error: #error not terminated", 2 },
        { "Shader \"A\" { SubShader { } }", 1, "Parse error: syntax error", 1 },
    };
    for (const auto& c : cases)
    {
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, c.result) << c.text;
        // The model must be there exactly when the result is 0; a failed parse may not hand out a
        // partial one.
        EXPECT_EQ(p.shader != nullptr, c.result == 0) << c.text;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(p.HasMessage(c.message, c.line)) << c.text << "\n" << p.Messages();
        }
    }
}

TEST(ShaderParser, ByteOrderMarkParsesLikePlainText)
{
    Parsed plain = Parse("Shader \"Bom\" { Fallback \"X\" }");
    Parsed bom = Parse("\xEF\xBB\xBFShader \"Bom\" { Fallback \"X\" }");
    ASSERT_EQ(bom.result, 0);
    EXPECT_EQ(bom.shader->name, "Bom");
    EXPECT_EQ(bom.shader->fallbackName, plain.shader->fallbackName);
    // The last name outlives the parse, although the current shader and errors pointers are reset.
    EXPECT_EQ(std::string(LastParsedShaderName().c_str()), "Bom");
}

TEST(ShaderParser, DirectivesRecordMessagesAndTheParseGoesOn)
{
    // #error adds an error without stopping the grammar, so the result is 0 while HasErrors() is
    // true. The \r\n after "broken" must not end up in the message, since HasMessage compares the
    // whole text.
    Parsed p = Parse("Shader \"D\" {\n#warning look here\n#error broken\r\n SubShader { Pass { } } }");
    ASSERT_EQ(p.result, 0) << p.Messages();
    EXPECT_TRUE(p.HasMessage("look here", 2));
    // The break that ends a directive is not counted: the next line keeps its number.
    EXPECT_TRUE(p.HasMessage("broken", 2)) << p.Messages();
    EXPECT_TRUE(p.errors.HasErrors());
    ASSERT_EQ(p.shader->subShaders.size(), 1u);
}

TEST(ShaderParser, PassesInheritTheirBlocksButNotTheirSiblings)
{
    // The third pass is the important one. The category sets 0 and the second pass overrides it
    // with 1; reading 0 again afterwards shows that each pass works on its own copy of the
    // enclosing state.
    Parsed p = Parse("Shader \"S\" { Category { ZWrite Off SubShader { Pass { } Pass { ZWrite On } Pass { } } } }");
    ASSERT_EQ(p.result, 0) << p.Messages();
    EXPECT_EQ(PassAt(p, 0, 0)->state.zWrite.val, 0.0F);
    EXPECT_EQ(PassAt(p, 0, 1)->state.zWrite.val, 1.0F);
    EXPECT_EQ(PassAt(p, 0, 2)->state.zWrite.val, 0.0F);
}

TEST(ShaderParser, OuterTagsWinAndSubShaderLodIsReadAtItsEnd)
{
    // Queue is set at both levels and the category's Transparent beats the sub-shader's Geometry;
    // RenderType is set only inside and is kept.
    Parsed p = Parse(
        "Shader \"S\" { Category { Tags { \"Queue\"=\"Transparent\" } SubShader { Tags { \"Queue\"=\"Geometry\" \"RenderType\"=\"Opaque\" } "
        "Pass { } LOD 300 Pass { } } } }");
    ASSERT_EQ(p.result, 0) << p.Messages();
    const ParserSubShader* sub = p.shader->subShaders[0];
    EXPECT_EQ(sub->tags.at(shadertag::kQueue), shadertag::GetShaderTagID("Transparent"));
    EXPECT_EQ(sub->tags.at(shadertag::GetShaderTagID("RenderType")), shadertag::GetShaderTagID("Opaque"));
    EXPECT_EQ(sub->lod, 300);
    // LOD 300 comes after this pass in the text, so the pass still holds 0 while the sub-shader
    // ends up with 300.
    EXPECT_EQ(PassAt(p, 0, 0)->state.lod, 0);
}

TEST(ShaderParser, DefaultStateOfAPass)
{
    Parsed p = Parse(Wrap(""));
    ASSERT_EQ(p.result, 0);
    const ParserShaderState& s = PassAt(p, 0, 0)->state;
    EXPECT_EQ(s.zTest.val, 4.0F);
    EXPECT_EQ(s.zWrite.val, 1.0F);
    EXPECT_EQ(s.culling.val, 2.0F);
    // All four channels. The mask adds one bit per channel: RB gives 10 and RGB gives 14 in the
    // tests below, which leaves 1 for alpha.
    EXPECT_EQ(s.colorMask.val, 15.0F);
    // The same pair of values that an explicit One Zero gives.
    EXPECT_EQ(s.srcBlend.val, 1.0F);
    EXPECT_EQ(s.destBlend.val, 0.0F);
    // An untouched colour keeps 1.1 here, whereas a three-part Color sets w to 1, so the two cases
    // can be told apart.
    EXPECT_EQ(s.constantColor.w.val, 1.1F);
    EXPECT_EQ(s.diffuse.w.val, 1.0F);
    // The first index picks the side: 0 for the plain words, 1 for Front, 2 for Back. In the
    // second, 0 is Pass, 1 is Fail and 3 is Comp, as the Stencil block in
    // StateCommandsSetTheirFields shows.
    EXPECT_EQ(s.stencilOp[1][3].val, 8.0F);
    EXPECT_EQ(s.stencilReadMask.val, 255.0F);
    // Fog defaults are references to named properties, not numbers, so they are checked through
    // ref.
    EXPECT_EQ(s.fogStart.ref, Name("korvi_FogStart"));
    EXPECT_EQ(s.fogEnd.ref, Name("korvi_FogEnd"));
    EXPECT_EQ(s.fogDensity.ref, Name("korvi_FogDensity"));
    EXPECT_EQ(s.fogColor.ref, Name("korvi_FogColor"));
    EXPECT_EQ(s.fogMode, -1);
    EXPECT_EQ(s.gpuProgramID, -1);
    EXPECT_EQ(s.zTest.ref, -1);
}

TEST(ShaderParser, StateCommandsSetTheirFields)
{
    Parsed p = Parse(Wrap(
        "Name \"base\" ZTest Greater AlphaTest GEqual [_Cutoff] Cull [_CullMode] ColorMask RB Blend SrcAlpha OneMinusSrcAlpha, One Zero "
        "BlendOp Sub, Max Offset -1, [_Units] Lighting On SeparateSpecular Off AlphaToMask On GpuProgramID 12 Color (1, 0.5, 0.25) "
        "ColorMaterial Emission Material { Diffuse (1,2,3,4) Shininess [_Shine] } Fog { Mode Linear Range 1, 10 Density 0.5 } "
        "Stencil { Ref [_Ref] Comp Equal CompBack Less PassFront Replace Fail Zero ReadMask 7 }"));
    ASSERT_EQ(p.result, 0) << p.Messages();
    const ParserShaderState& s = PassAt(p, 0, 0)->state;
    // Pass names are stored in upper case, whatever the text uses.
    EXPECT_EQ(s.name, "BASE");
    EXPECT_EQ(s.zTest.val, 5.0F);
    EXPECT_EQ(s.alphaTestFunc, 7);
    EXPECT_EQ(s.alphaTestRef.ref, Name("_Cutoff"));
    EXPECT_EQ(s.culling.ref, Name("_CullMode"));
    EXPECT_EQ(s.colorMask.val, 10.0F);
    EXPECT_EQ(s.srcBlend.val, 5.0F);
    EXPECT_EQ(s.destBlend.val, 10.0F);
    // The pair after the comma goes to the alpha fields, so One Zero is read apart from the colour
    // pair before it.
    EXPECT_EQ(s.srcBlendAlpha.val, 1.0F);
    EXPECT_EQ(s.destBlendAlpha.val, 0.0F);
    EXPECT_EQ(s.blendOp.val, 1.0F);
    EXPECT_EQ(s.blendOpAlpha.val, 4.0F);
    EXPECT_EQ(s.offsetFactor.val, -1.0F);
    EXPECT_EQ(s.offsetUnits.ref, Name("_Units"));
    EXPECT_TRUE(s.lighting);
    EXPECT_FALSE(s.separateSpecular);
    EXPECT_EQ(s.alphaToMask.val, 1.0F);
    EXPECT_EQ(s.gpuProgramID, 12);
    EXPECT_EQ(s.constantColor.z.val, 0.25F);
    // Color was given three parts; the missing fourth becomes 1.
    EXPECT_EQ(s.constantColor.w.val, 1.0F);
    EXPECT_EQ(s.colorMaterialMode, 1);
    EXPECT_EQ(s.diffuse.w.val, 4.0F);
    EXPECT_EQ(s.shininess.ref, Name("_Shine"));
    EXPECT_EQ(s.fogMode, 1);
    EXPECT_EQ(s.fogStart.val, 1.0F);
    // A literal has to clear the default reference to korvi_FogStart too, or the property would
    // still be bound beside the number.
    EXPECT_EQ(s.fogStart.ref, -1);
    EXPECT_EQ(s.fogEnd.val, 10.0F);
    EXPECT_EQ(s.fogDensity.val, 0.5F);
    EXPECT_EQ(s.stencilRef.ref, Name("_Ref"));
    // Comp goes into the plain row 0, while CompBack and PassFront fill only their own side's row.
    EXPECT_EQ(s.stencilOp[0][3].val, 3.0F);
    EXPECT_EQ(s.stencilOp[2][3].val, 2.0F);
    EXPECT_EQ(s.stencilOp[1][0].val, 2.0F);
    EXPECT_EQ(s.stencilOp[0][1].val, 1.0F);
    EXPECT_EQ(s.stencilReadMask.val, 7.0F);

    // Off is a value of its own for these commands. AlphaTest On takes just a reference value and
    // selects function 4.
    Parsed off = Parse(Wrap("ZTest Off Cull Off Blend Off AlphaTest On 0.5 ColorMask Off"));
    ASSERT_EQ(off.result, 0) << off.Messages();
    const ParserShaderState& o = PassAt(off, 0, 0)->state;
    EXPECT_EQ(o.zTest.val, 0.0F);
    EXPECT_EQ(o.culling.val, 0.0F);
    EXPECT_EQ(o.alphaTestFunc, 4);
    EXPECT_EQ(o.alphaTestRef.val, 0.5F);
    EXPECT_EQ(o.colorMask.val, 0.0F);
}

TEST(ShaderParser, PropertiesWithTypesDefaultsAndFlags)
{
    Parsed p = Parse(
        "Shader \"P\" { Properties {\n"
        " _Color (\"Main\", Color) = (1,0.5,0,1)\n"
        " _Vec (\"V\", Float) = (1,0,0,1)\n"
        " _F (\"F\", Float) = 0.25\n"
        " [HideInInspector] [srgb] [Toggle] _R (\"R\", Range(0, 2)) = 1.5\n"
        " _MainTex (\"Tex\", 2D) = \"white\" {}\n"
        " _Cube (\"Cube\", Cube) = \"\" { TexGen CubeNormal }\n"
        "} }");
    ASSERT_EQ(p.result, 0) << p.Messages();
    const std::vector<ParserProperty>& props = p.shader->properties;
    ASSERT_EQ(props.size(), 6u);
    EXPECT_EQ(props[0].type, ParserProperty::kColor);
    EXPECT_EQ(props[0].description, "Main");
    EXPECT_EQ(props[0].defaultValue[1], 0.5F);
    // Declared as Float, but the four-part default makes it a vector: the form of the default
    // decides here.
    EXPECT_EQ(props[1].type, ParserProperty::kVector);
    EXPECT_EQ(props[2].type, ParserProperty::kFloat);
    EXPECT_EQ(props[2].defaultValue[0], 0.25F);
    EXPECT_EQ(props[3].type, ParserProperty::kRange);
    EXPECT_EQ(props[3].defaultValue[0], 1.5F);
    // Slot 0 holds the default value and slot 2 the upper limit of Range(0, 2).
    EXPECT_EQ(props[3].defaultValue[2], 2.0F);
    // HideInInspector and srgb turn into flag bits and leave the attribute list, so only Toggle
    // remains in it.
    EXPECT_EQ(props[3].flags, static_cast<uint32_t>(ParserProperty::kFlagHideInInspector | ParserProperty::kFlagGamma));
    ASSERT_EQ(props[3].attributes.size(), 1u);
    EXPECT_EQ(props[3].attributes[0], "Toggle");
    EXPECT_EQ(props[4].type, ParserProperty::kTexture);
    EXPECT_EQ(props[4].textureDefault.defaultTextureName, "white");
    EXPECT_EQ(props[4].textureDefault.dimension, 2);
    EXPECT_EQ(props[5].textureDefault.dimension, 4);
    // TexGen is still accepted and merely reported. The line is 7 because _Cube follows six line
    // breaks.
    EXPECT_TRUE(p.HasMessage("Fixed function TexGen used; it doesn't do anything now", 7));
}

TEST(ShaderParser, ChannelBindingsAreCheckedInBindChannels)
{
    Parsed p = Parse(Wrap("BindChannels { Bind \"texcoord0\", texcoord0 Bind \"texcoord\", texcoord0 Bind \"normal\", color }"));
    ASSERT_EQ(p.result, 0) << p.Messages();
    EXPECT_TRUE(p.HasMessage("Invalid channel binding (-1 to 4)", 0)) << p.Messages();
    EXPECT_TRUE(p.HasMessage("Invalid channel binding (1 to 1)", 0)) << p.Messages();
    const ParserBindChannels& b = PassAt(p, 0, 0)->state.channels;
    EXPECT_EQ(b.sources[4], 3);
    // A refused binding must leave no trace: the mask has only bit 4, value 16, and source 1 stays
    // at -1.
    EXPECT_EQ(b.targetMask, 1u << 4);
    EXPECT_EQ(b.sources[1], -1);

    ParserBindChannels merged;
    ParserBindChannels unchecked;
    // The 1 to 1 pair refused above is accepted when the third argument is false, and MergeWith
    // then carries it over.
    unchecked.Bind(1, 1, false, nullptr);
    merged.MergeWith(unchecked);
    EXPECT_EQ(merged.sources[1], 1);
}

TEST(ShaderParser, TextureStagesAndCombinerWords)
{
    // In each Combine the part before the comma sets the colour combiner and the part after it the
    // alpha combiner. The last SetTexture has no block at all, which the grammar allows.
    Parsed p = Parse(Wrap(
        "SetTexture [_MainTex] { Combine texture * primary, texture } "
        "SetTexture [_Second] { ConstantColor (1,1,1,0.5) Combine previous + one - constant Double, previous lerp(texture) texture Quad "
        "Matrix [korvi_LightmapMatrix] } "
        "SetTexture [_Third] { Combine texture * previous + constant } SetTexture [_Fourth] { Combine texture dot3 previous Matrix [_M] }"
        "SetTexture [_Fifth]"));
    ASSERT_EQ(p.result, 0) << p.Messages();
    const std::vector<ParserSetTexture>& stages = PassAt(p, 0, 0)->textureStages;
    ASSERT_EQ(stages.size(), 5u);
    EXPECT_EQ(stages[0].texture, Name("_MainTex"));
    EXPECT_EQ(stages[0].colorCombiner, 0x01010103u);
    EXPECT_EQ(stages[0].alphaCombiner, 0x01050004u);   // texture alpha, previous alpha
    EXPECT_EQ(stages[1].colorCombiner, 0x0200020Au);
    // Written as two parts; together they make 0x04048105.
    EXPECT_EQ(stages[1].alphaCombiner, (0x04008101u | 0x40004u));
    EXPECT_TRUE(stages[1].hasConstantColor);
    EXPECT_EQ(stages[1].constantColor.w.val, 0.5F);
    // korvi_LightmapMatrix is recognised by name and sets this flag. The other matrix, _M, only
    // leaves a message.
    EXPECT_TRUE(stages[1].lightmapMatrix);
    EXPECT_EQ(stages[2].colorCombiner, 0x0101A002u);
    EXPECT_TRUE(p.HasMessage("Support for SetTexture combiner dot3 has been removed", -1));
    EXPECT_TRUE(p.HasMessage("Fixed function texture matrix '_M' used; they don't do anything now", -1));
    // A stage without a Combine keeps both default combiners.
    EXPECT_EQ(stages[4].colorCombiner, ParserSetTexture::kDefaultColorCombiner);
    EXPECT_EQ(stages[4].alphaCombiner, ParserSetTexture::kDefaultAlphaCombiner);
}

TEST(ShaderParser, ProgramsPerStageAndTheirSubPrograms)
{
    const char* gles = "gles ";
    // The tag table decides which named sub-programs are kept for this renderer. With "gles " as
    // its only entry, the "d3d9 " block is parsed but not stored.
    GetGraphicsCaps().gles.shaderRendererTags[0] = gles;
    GetGraphicsCaps().gles.shaderRendererTagCount = 1;
    Parsed p = Parse(Wrap(
        "Program \"vp\" { SubProgram \"gles \" { Keywords { \"FOG_EXP2\" \"PARSER_TEST_KEYWORD\" } Bind \"vertex\" Vertex "
        "Vector 0 [_Color] Matrix 4 [_Mat] 3 ConstBuffer \"Globals\" 96 Float 8 [_Cut] VectorHalf 2 [_V] 3 2 BindCB \"Globals\" 1 "
        "SetTexture 0 [_MainTex] 2D 1 SetTexture [_Other] Cube SetBuffer 3 [_Buf] GpuProgramIndex 7 \"code text\" } "
        "SubProgram \"d3d9 \" { Vector 0 [_Skipped] } } "
        "Program \"fp\" { SubProgram { } } Program \"fp\" { } Program \"xx\" { }"));
    // Restored before the first ASSERT, which would leave the function on failure and let the
    // changed global caps reach later tests.
    GetGraphicsCaps().gles.shaderRendererTags[0] = nullptr;
    GetGraphicsCaps().gles.shaderRendererTagCount = 0;
    ASSERT_EQ(p.result, 0) << p.Messages();
    EXPECT_TRUE(p.HasMessage("Shader program of type 'fp' already exists", -1));
    EXPECT_TRUE(p.HasMessage("Shader program had errors", -1));
    const ParserPass* pass = PassAt(p, 0, 0);
    // Slot 1 holds the "vp" program and slot 2 the "fp" program.
    ASSERT_NE(pass->programs[1], nullptr);
    ASSERT_NE(pass->programs[2], nullptr);
    EXPECT_TRUE(pass->programs[2]->subPrograms.empty());   // the second "fp" replaced the first
    ASSERT_EQ(pass->programs[1]->subPrograms.size(), 1u);  // the d3d9 variant is not built here
    const ParserSubProgram& sp = *pass->programs[1]->subPrograms[0];
    EXPECT_TRUE(sp.keywords.IsEnabled(19));
    EXPECT_TRUE(sp.keywords.IsEnabled(keywords::Create("PARSER_TEST_KEYWORD")));
    EXPECT_EQ(sp.channels.sources[0], 0);
    // Only _Color lands here. Parameters that follow a ConstBuffer line belong to that buffer, so
    // _Cut and _V are looked for there.
    ASSERT_EQ(sp.vectorParams.size(), 1u);
    EXPECT_EQ(sp.vectorParams[0].name, "_Color");
    // Vector without a size has four components; Matrix 4 [_Mat] 3 below gives its size
    // explicitly.
    EXPECT_EQ(sp.vectorParams[0].dim, 4);
    ASSERT_EQ(sp.matrixParams.size(), 1u);
    EXPECT_EQ(sp.matrixParams[0].dim, 3);
    ASSERT_EQ(sp.constBuffers.size(), 1u);
    EXPECT_EQ(sp.constBuffers[0].size, 96);
    ASSERT_EQ(sp.constBuffers[0].vectorParams.size(), 2u);
    // A Float is stored as a vector parameter with one component.
    EXPECT_EQ(sp.constBuffers[0].vectorParams[0].dim, 1);
    EXPECT_EQ(sp.constBuffers[0].vectorParams[1].type, 3);
    // In "VectorHalf 2 [_V] 3 2" the numbers are the index, then 3 components, then an array of 2.
    EXPECT_EQ(sp.constBuffers[0].vectorParams[1].dim, 3);
    EXPECT_EQ(sp.constBuffers[0].vectorParams[1].arraySize, 2);
    ASSERT_EQ(sp.textureParams.size(), 2u);
    EXPECT_EQ(sp.textureParams[0].samplerIndex, 1);
    // This SetTexture gives no index and gets 1, the one after _MainTex's 0.
    EXPECT_EQ(sp.textureParams[1].index, 1);
    EXPECT_EQ(sp.textureParams[1].dim, 4);
    ASSERT_EQ(sp.cbBindings.size(), 1u);
    ASSERT_EQ(sp.bufferParams.size(), 1u);
    EXPECT_EQ(sp.gpuProgramIndex, 7);
    // Built from the whole range, so a stored terminating NUL would make the comparison fail.
    EXPECT_EQ(std::string(sp.code.begin(), sp.code.end()), "code text");
}

TEST(ShaderParser, TheTextureBlockBindQuirkFailsTheParse)
{
    // The same two commands in both orders: Bind before SetTexture parses, Bind after it is a
    // syntax error. Generated texts therefore have to put their bindings first.
    Parsed before = Parse(Wrap("Program \"vp\" { SubProgram { Bind \"vertex\" Vertex SetTexture 0 [_T] 2D } }"));
    EXPECT_EQ(before.result, 0) << before.Messages();
    Parsed after = Parse(Wrap("Program \"vp\" { SubProgram { SetTexture 0 [_T] 2D Bind \"vertex\" Vertex } }"));
    EXPECT_EQ(after.result, 1);
}

TEST(ShaderParser, IgnoredSubProgramsByRendererAndTier)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const char* gles = "gles ";
    caps.gles.shaderRendererTags[0] = gles;
    caps.gles.shaderRendererTagCount = 1;
    // The caps are global, so the tier is saved here and put back at the end. The checks between
    // use EXPECT, which carries on after a failure, so the restore is still reached.
    const int tier = caps.shaderHardwareTier;
    caps.shaderHardwareTier = 0;
    // The tier in the name counts from 1 and the caps from 0: at tier 0 hw_tier01 is kept and
    // hw_tier02 ignored, and at tier 1 hw_tier02 is kept.
    EXPECT_TRUE(ComputeIgnoreCurrentSubProgram(8, "gles hw_tier02"));
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(8, "gles hw_tier01"));
    EXPECT_TRUE(ComputeIgnoreCurrentSubProgram(8, "d3d11"));
    caps.shaderHardwareTier = 1;
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(8, "gles hw_tier02"));
    // A sub-program without a name is kept, which is why unnamed SubProgram blocks parse in tests
    // that set no tags.
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(8, nullptr));
    EXPECT_TRUE(ComputeIgnoreCurrentSubProgram(2, "gles"));
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(2, "d3d11"));
    EXPECT_FALSE(ComputeIgnoreCurrentSubProgram(4, "anything"));
    caps.shaderHardwareTier = tier;
    caps.gles.shaderRendererTags[0] = nullptr;
    caps.gles.shaderRendererTagCount = 0;
}

TEST(ShaderParser, PassKindsGrabAndUsePassAndFallbacks)
{
    // Passes keep the order of the text, whatever their kind: UsePass is 0, GrabPass is 1 and Pass
    // is 2.
    Parsed p = Parse(
        "Shader \"Top/K\" { SubShader { UsePass \"Other/Base/SHADOWCASTER\" GrabPass { \"_Grabbed\" Name \"grab\" Tags { \"LightMode\"=\"Always\" } } "
        "Pass { Name \"p\" } } Dependency \"A\" = \"B\" Fallback \"Diffuse\", 1 CustomEditor \"Ed\" }");
    ASSERT_EQ(p.result, 0) << p.Messages();
    const ParserSubShader* sub = p.shader->subShaders[0];
    ASSERT_EQ(sub->passes.size(), 3u);
    EXPECT_EQ(sub->passes[0]->kind, ParserBasePass::kUsePass);
    EXPECT_EQ(static_cast<ParserUsePass*>(sub->passes[0])->name, "Other/Base/SHADOWCASTER");
    // Asserted because the static_cast below is valid only for this kind.
    ASSERT_EQ(sub->passes[1]->kind, ParserBasePass::kGrabPass);
    const ParserGrabPass* grab = static_cast<ParserGrabPass*>(sub->passes[1]);
    EXPECT_EQ(grab->textureName, "_Grabbed");
    // A grab pass's own name goes to upper case like a pass name; the path of a UsePass is kept as
    // written.
    EXPECT_EQ(grab->name, "GRAB");
    EXPECT_EQ(grab->tags.at(shadertag::kLightMode), shadertag::GetShaderTagID("Always"));
    EXPECT_EQ(p.shader->fallbackName, "Diffuse");
    EXPECT_EQ(p.shader->customEditorName, "Ed");
    ASSERT_EQ(p.shader->dependencies.size(), 1u);
    EXPECT_EQ(p.shader->dependencies[0].second, "B");
    EXPECT_FALSE(p.shader->fallbackOff);
    // Off is stored as a flag, not as a fallback name. A shader without any sub-shader is still
    // valid.
    Parsed off = Parse("Shader \"O\" { Fallback Off }");
    EXPECT_TRUE(off.shader->fallbackOff);
}

TEST(ShaderParser, DeepNestingExhaustsTheStacksWithResult2)
{
    std::string text = "Shader \"Deep\" { ";
    // The braces are not closed, but the parser runs out of stack first, so the result is 2 and
    // not the 1 of a syntax error. Parse also checks that the nested states left on the stack are
    // cleaned up.
    for (int i = 0; i < 10000; i++)
        text += "Category { ";
    Parsed p = Parse(text);
    EXPECT_EQ(p.result, 2);
    EXPECT_EQ(p.shader, nullptr);
    EXPECT_TRUE(p.HasMessage("Parse error: memory exhausted", -1)) << p.Messages().substr(0, 200);

    // Modest nesting must stay within the limit: twenty categories are opened and closed around
    // one pass.
    std::string ok = "Shader \"Nest\" { ";
    for (int i = 0; i < 20; i++)
        ok += "Category { ";
    ok += "SubShader { Pass { } } ";
    for (int i = 0; i < 20; i++)
        ok += "} ";
    ok += "}";
    EXPECT_EQ(Parse(ok).result, 0);
}

TEST(ShaderParser, ScannerFailureFailsTheParseInsteadOfEndingTheProcess)
{
    SetShaderScannerAllocationFailure(true);
    Parsed p = Parse("Shader \"A\" { }");
    // Cleared before any check, so a failing assertion cannot leave the switch on for the tests
    // that follow.
    SetShaderScannerAllocationFailure(false);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.shader, nullptr);
    ASSERT_FALSE(p.errors.GetErrors().empty());
    // rfind with position 0 tests for a prefix, leaving the rest of the message open; HasMessage
    // would need the full text.
    EXPECT_EQ(p.errors.GetErrors().begin()->message.rfind("Parse error: out of dynamic memory in ", 0), 0u) << p.Messages();
    // The next parse starts clean.
    EXPECT_EQ(Parse("Shader \"A\" { }").result, 0);
}

TEST(ShaderParser, EveryCorpusTextParsesAsRecorded)
{
    for (const ShaderCorpusEntry& entry : GetShaderParserCorpus())
    {
        Parsed p = Parse(entry.text);
        // EXPECT lets the loop go on, so one run reports every entry that differs.
        EXPECT_EQ(p.result, entry.result) << entry.name << "\n" << p.Messages();
    }
}

TEST(ShaderParser, CompleteShaderModelFieldByField)
{
    // Tied to the first corpus entry by position; a new entry placed before it would break the
    // checks below.
    Parsed p = Parse(GetShaderParserCorpus()[0].text);
    ASSERT_EQ(p.result, 0) << p.Messages();
    const ParserShader& s = *p.shader;
    EXPECT_EQ(s.name, "Legacy Shaders/Transparent/Diffuse");
    ASSERT_EQ(s.properties.size(), 2u);
    EXPECT_EQ(s.properties[1].name, "_MainTex");
    ASSERT_EQ(s.subShaders.size(), 1u);
    const ParserSubShader& sub = *s.subShaders[0];
    EXPECT_EQ(sub.lod, 200);
    EXPECT_EQ(sub.tags.at(shadertag::kQueue), shadertag::GetShaderTagID("Transparent"));
    ASSERT_EQ(sub.passes.size(), 1u);
    const ParserPass& pass = *static_cast<ParserPass*>(sub.passes[0]);
    EXPECT_EQ(pass.state.name, "FORWARD");
    EXPECT_EQ(pass.state.tags.at(shadertag::kLightMode), shadertag::GetShaderTagID("ForwardBase"));
    EXPECT_EQ(pass.state.zWrite.val, 0.0F);
    EXPECT_EQ(pass.state.srcBlend.val, 5.0F);
    EXPECT_EQ(pass.state.destBlend.val, 10.0F);
    EXPECT_EQ(pass.state.colorMask.val, 14.0F);
    ASSERT_NE(pass.programs[1], nullptr);
    ASSERT_NE(pass.programs[2], nullptr);
    EXPECT_EQ(pass.programs[1]->subPrograms.size(), 2u);
    // The second variant lists only DIRECTIONAL; the first has an empty Keywords block.
    EXPECT_EQ(pass.programs[1]->subPrograms[1]->keywords.CountEnabled(), 1);
    EXPECT_EQ(s.fallbackName, "Legacy Shaders/Transparent/VertexLit");
}
