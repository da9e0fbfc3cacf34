// The scanner on its own: caseless keywords, words that are keywords only in
// their state, longest match with the first rule on ties, the two-word
// combiner sources, colour masks, property references, numbers, comments,
// directives and line counting. Each case lists the expected tokens with
// their values.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/Shaders/ShaderParser/ShaderParserContext.h"
#include "ShaderGrammar.tab.hpp"

namespace
{
    // One scanned token in comparable form. Fields that a kind does not use stay empty or 0, so
    // the whole-token comparison also works for plain keywords. Values are compared exactly, which
    // suits the small numbers used in the cases.
    struct Token
    {
        int kind;
        std::string text;   // identifiers, strings, property references
        float value;        // numbers and value classes
        bool operator==(const Token& o) const { return kind == o.kind && text == o.text && value == o.value; }
    };

    // Lets a failed comparison print readable tokens.
    std::ostream& operator<<(std::ostream& out, const Token& t) { return out << "{" << t.kind << " '" << t.text << "' " << t.value << "}"; }

    // For these kinds the scanner returns an allocated string, which Scan has to free.
    bool CarriesText(int kind) { return kind == IDENTIFIER || kind == STRING || kind == PROPERTYREF; }
    // Kinds whose value arrives in yylval.ival. A new value class has to be listed here, or Scan
    // would report 0 for each of its tokens.
    bool CarriesInt(int kind)
    {
        switch (kind)
        {
            case CULLFACE: case BLENDFACTOR: case BLENDOPERATION: case TEXTUREDIMENSIONNAME: case COMBINERSOURCE: case TEXGENMODE:
            case FOGMODE: case COMPAREFUNCTION: case STENCILOPERATION: case VERTEXCOMPONENTNAME: case COLORMASKVALUE: case COLORMATERIALMODE:
                return true;
            default:
                return false;
        }
    }

    // Runs the scanner over the text until yylex returns 0 for the end. Each value is read
    // straight after its token, because yylval is shared and the next call may overwrite it. If
    // lastLine is given, it receives the line reached at the end of the text.
    std::vector<Token> Scan(const std::string& text, int* lastLine = nullptr)
    {
        std::vector<Token> tokens;
        SetupLexer(text.data(), text.size());
        for (int kind; (kind = yylex()) != 0;)
        {
            Token t = { kind, "", 0.0F };
            if (CarriesText(kind))
            {
                // The text is copied before the scanner's string is given back.
                t.text = yylval.str;
                Prismel::FreeParserString(yylval.str);
            }
            else if (CarriesInt(kind))
                t.value = static_cast<float>(yylval.ival);
            else if (kind == NUMBER)
                t.value = yylval.fval;
            tokens.push_back(t);
        }
        // The line is read while the lexer is still set up, before the teardown.
        if (lastLine != nullptr)
            *lastLine = Prismel::GetParserLine();
        TearDownLexer();
        return tokens;
    }

    // Shorthand for expected tokens: T for keywords and numeric values, Text for kinds that carry
    // a string, C for single characters.
    Token T(int kind, float value = 0.0F) { return Token{ kind, "", value }; }
    Token Text(int kind, const char* text) { return Token{ kind, text, 0.0F }; }
    // A single character is its own token kind. The cast keeps the kind non-negative where char is
    // signed.
    Token C(char c) { return Token{ static_cast<unsigned char>(c), "", 0.0F }; }
}

TEST(ShaderLexer, TokensOfEachStateWithTheirValues)
{
    // Several cases come in pairs that show where a state begins or ends. "Less" is a comparison
    // after ZTest but an identifier alone, and a property reference in between does not end the
    // state. "Pass" is an identifier inside Fog, STENCILPASS inside Stencil and PASS after the
    // closing brace. "Previous Alpha" with one space is a single source of value 4; with two
    // spaces it is source 0 followed by an identifier.
    const struct
    {
        const char* text;
        // Colour masks add up: RGB gives 14 and A gives 1, so RGBA gives 15. One letter too many,
        // as in "RGBAX", makes the whole word an identifier, because the longest match wins.
        std::vector<Token> tokens;
    } cases[] = {
        { "SUBSHADER SubShader subshader", { T(SUBSHADER), T(SUBSHADER), T(SUBSHADER) } },
        { "SubShaderX", { Text(IDENTIFIER, "SubShaderX") } },
        { "ZTest Less", { T(ZTEST), T(COMPAREFUNCTION, 2) } },
        { "Less", { Text(IDENTIFIER, "Less") } },
        { "ZTest [_ZT] Less", { T(ZTEST), Text(PROPERTYREF, "_ZT"), T(COMPAREFUNCTION, 2) } },
        { "Bind \"vertex\", texcoord0", { T(BIND), Text(STRING, "vertex"), C(','), T(VERTEXCOMPONENTNAME, 4) } },
        { "Bind \"c\", color Bind \"n\", Attr15", { T(BIND), Text(STRING, "c"), C(','), T(VERTEXCOMPONENTNAME, 1), T(BIND), Text(STRING, "n"), C(','), T(VERTEXCOMPONENTNAME, 27) } },
        { "ColorMask RGB", { T(COLORMASK), T(COLORMASKVALUE, 14) } },
        { "ColorMask 0", { T(COLORMASK), T(COLORMASKVALUE, 0) } },
        { "ColorMask rgba", { T(COLORMASK), T(COLORMASKVALUE, 15) } },
        { "ColorMask RGBAX", { T(COLORMASK), Text(IDENTIFIER, "RGBAX") } },
        { "ColorMask [_Mask] A", { T(COLORMASK), Text(PROPERTYREF, "_Mask"), T(COLORMASKVALUE, 1) } },
        { "[_Color (RGB)]", { Text(PROPERTYREF, "_Color (RGB)") } },
        { "[ _Color]", { C('['), Text(IDENTIFIER, "_Color"), C(']') } },
        { "[#x.y,z]", { Text(PROPERTYREF, "#x.y,z") } },
        { "-.5 +1 1e3 2.", { T(NUMBER, -0.5F), C('+'), T(NUMBER, 1), T(NUMBER, 1), Text(IDENTIFIER, "e3"), T(NUMBER, 2) } },
        { "/* a /* b */ c */ x", { Text(IDENTIFIER, "x") } },
        { "/**/ y /***/ z", { Text(IDENTIFIER, "y"), Text(IDENTIFIER, "z") } },
        { "a // comment\nb", { Text(IDENTIFIER, "a"), Text(IDENTIFIER, "b") } },
        { "Blend SrcAlpha OneMinusSrcAlpha", { T(BLEND), T(BLENDFACTOR, 5), T(BLENDFACTOR, 10) } },
        { "Blend ConstantColor OneMinusConstantAlpha", { T(BLEND), T(BLENDFACTOR, 1), T(BLENDFACTOR, 0) } },
        { "BlendOp HSLLuminosity LogicalOrInverted", { T(BLENDOP), T(BLENDOPERATION, 35), T(BLENDOPERATION, 20) } },
        { "Cull Front Back Off True", { T(CULL), T(CULLFACE, 1), T(CULLFACE, 2), T(OFF), T(ON) } },
        { "SetTexture [_T] { Combine Previous Alpha * Texture Double }",
            { T(SETTEXTURE), Text(PROPERTYREF, "_T"), C('{'), T(COMBINE), T(COMBINERSOURCE, 4), C('*'), T(COMBINERSOURCE, 1), T(DOUBLE), C('}') } },
        { "SetTexture [_T] { Combine Previous  Alpha }",
            { T(SETTEXTURE), Text(PROPERTYREF, "_T"), C('{'), T(COMBINE), T(COMBINERSOURCE, 0), Text(IDENTIFIER, "Alpha"), C('}') } },
        { "SetTexture [_T] { ConstantColor (1,1,1,1) One - Primary Alpha TexGen CubeNormal Lerp }",
            { T(SETTEXTURE), Text(PROPERTYREF, "_T"), C('{'), T(CONSTANTCOLOR), C('('), T(NUMBER, 1), C(','), T(NUMBER, 1), C(','), T(NUMBER, 1),
              C(','), T(NUMBER, 1), C(')'), T(ONE), C('-'), T(COMBINERSOURCE, 7), T(TEXGEN), T(TEXGENMODE, 0), T(LERP), C('}') } },
        { "2D 3D Cube 2DArray Rect Any", { T(TEXTUREDIMENSIONNAME, 2), T(TEXTUREDIMENSIONNAME, 3), T(TEXTUREDIMENSIONNAME, 4), T(TEXTUREDIMENSIONNAME, 5),
                                           T(TEXTUREDIMENSIONNAME, 2), T(TEXTUREDIMENSIONNAME, 6) } },
        { "Fog { Mode Exp2 Color (1,0,0) Off Global Pass }",
            { T(FOG), C('{'), T(MODE), T(FOGMODE, 3), T(COLOR), C('('), T(NUMBER, 1), C(','), T(NUMBER, 0), C(','), T(NUMBER, 0), C(')'),
              T(FOGMODE, 0), T(FOGMODE, -1), Text(IDENTIFIER, "Pass"), C('}') } },
        { "Stencil { Ref 2 Comp NotEqual Pass Replace ZFailBack DecrWrap } Pass",
            { T(STENCIL), C('{'), T(REF), T(NUMBER, 2), T(COMP), T(COMPAREFUNCTION, 6), T(STENCILPASS), T(STENCILOPERATION, 2), T(ZFAILBACK),
              T(STENCILOPERATION, 7), C('}'), T(PASS) } },
        { "ColorMaterial ZWrite { \n AmbientAndDiffuse Emission", { T(COLORMATERIAL), T(COLORMATERIALMODE, 2), T(EMISSION) } },
        { "Float Int Vector MatrixHalf ScalarShort Keywords ConstBuffer BindCB SetBuffer GpuProgramIndex",
            { T(FLOAT), T(FLOAT), T(VECTOR), T(MATRIXHALF), T(SCALARSHORT), T(KEYWORDS), T(CONSTBUFFER), T(BINDCB), T(SETBUFFER), T(GPUPROGRAMINDEX) } },
        { "\"unclosed words", { C('"'), Text(IDENTIFIER, "unclosed"), Text(IDENTIFIER, "words") } },
        { "#line10 #errors", { Text(IDENTIFIER, "#line10"), Text(IDENTIFIER, "#errors") } },
        // Directives that run into the end of the text end the tokens there.
        { "a #line\n#line", { Text(IDENTIFIER, "a") } },
        { "b #line 12", { Text(IDENTIFIER, "b") } },
        { "c /* open", { Text(IDENTIFIER, "c") } },
    };
    // The input is added to the failure message, since all cases share this one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

// Contrast with the Bind cases above, where the word after the comma is a VERTEXCOMPONENTNAME.
TEST(ShaderLexer, TextureBlockBindDoesNotEnterBindState)
{
    // After a texture dimension the scanner is in the texture-block state:
    // Bind stays there and the component name is an ordinary identifier.
    EXPECT_EQ(Scan("SetTexture 0 [_T] 2D Bind \"vertex\" vertex"),
        (std::vector<Token>{ T(SETTEXTURE), T(NUMBER, 0), Text(PROPERTYREF, "_T"), T(TEXTUREDIMENSIONNAME, 2), T(BIND), Text(STRING, "vertex"),
                             Text(IDENTIFIER, "vertex") }));
}

TEST(ShaderLexer, LinesCountEveryBreakFormAndLineDirectivesSetThem)
{
    const struct
    {
        const char* text;
        int line;
    } cases[] = {
        { "a\nb\r\nc\n\rd\re", 5 },
        { "\"two\nlines\"", 2 },
        { "/* a\n b\r\r c */", 4 },
        { "#line 40\nx", 40 },
        { "#line\t7 x\ny", 8 },
        { "#line 99999999999999999999 x", 2147483647 },
        { "ColorMaterial \n\n\n Emission", 1 },
    };
    for (const auto& c : cases)
    {
        // No case expects 0, so a scan that failed to store the line would show up. The tokens
        // themselves are ignored here.
        int line = 0;
        Scan(c.text, &line);
        EXPECT_EQ(line, c.line) << c.text;
    }
}
