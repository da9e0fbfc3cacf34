/* The grammar of the shader-description language and what each rule does
 * to the parsed model (ParserShader.h). LALR(1) without error recovery: a
 * syntax error ends the parse with 1, stacks that would pass 10000 entries
 * with 2 ("memory exhausted"). Semantic values are a union of at least a
 * pointer's size; owned values carry destructors, so an abandoned parse
 * frees what it built. Generated at build time. */
%code requires {
#include <map>
#include <string>
#include <vector>
namespace Prismel
{
    struct ParserVectorValue;
    struct ParserBindChannels;
    struct ParserBasePass;
    struct ParserSubShader;
    struct ParserSetTexture;
    struct ParserProgram;
    struct ParserSubProgram;
    struct ParserTextureProperty;
    struct ParserProperty;
}
// A float that may name a property instead (-1: no name).
struct YYFloatRef
{
    float val;
    int ref;
};
typedef std::vector<std::string> YYStringList;
typedef std::map<int, int> YYTagMap;
typedef std::vector<Prismel::ParserProperty> YYPropertyList;
typedef std::vector<Prismel::ParserBasePass*> YYPassList;
typedef std::vector<Prismel::ParserSetTexture> YYStageList;
}

%code provides {
// Every value is pointer-sized or smaller: pointers are never narrowed.
static_assert(sizeof(YYSTYPE) >= sizeof(void*), "parser values hold a pointer");
void ParserDiscardPendingPrograms();
}

%code {
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/ShaderUtilities.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ParserStateStack.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserContext.h"

using namespace Prismel;

namespace
{
    // Material values are floats; integers taken from them saturate
    // (NaN gives 0) and truncate toward zero.
    int ToInt(float v) { return SaturatingFloatToInt<int>(v); }

    std::string Take(char* text)
    {
        std::string s = text != nullptr ? text : "";
        FreeParserString(text);
        return s;
    }

    ParserFloatValue Value(const YYFloatRef& v)
    {
        ParserFloatValue f(v.val);
        f.ref = v.ref;
        return f;
    }

    YYFloatRef Literal(float v)
    {
        YYFloatRef r = { v, -1 };
        return r;
    }

    YYFloatRef Reference(char* name)
    {
        YYFloatRef r = { 0.0F, FastPropertyName(name).index };
        FreeParserString(name);
        return r;
    }

    ParserShaderState& Top() { return *TopParserState(); }

    void PushCopy()
    {
        ParserShaderState* copy = new ParserShaderState(Top());
        PushParserState(copy);
    }

    void PopAndDelete()
    {
        delete PopParserState();
    }

    void Warn(const char* message)
    {
        GetParserErrors()->AddShaderError(message, GetParserLine(), true);
    }

    void Error(const std::string& message)
    {
        GetParserErrors()->AddShaderError(message, GetParserLine(), false);
    }

    std::string UpperCase(std::string s)
    {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    }

    // Pending programs of the pass being parsed, by stage.
    ParserProgram* s_PendingPrograms[kParserShaderStageCount];
    bool s_IgnoreSubProgram = false;
    // The parameter type named by the last Scalar/Vector/Matrix keyword.
    int s_ParamType = 0;

    void ClearPendingPrograms(bool destroy)
    {
        for (ParserProgram*& p : s_PendingPrograms)
        {
            if (destroy)
                delete p;
            p = nullptr;
        }
    }

    uint32_t Combiner(int scale, int a, int op, int b)
    {
        return (static_cast<uint32_t>(scale & 0xFF) << 24) | (static_cast<uint32_t>(a & 0xFF) << 16) | (static_cast<uint32_t>(op & 0xFF) << 8)
            | static_cast<uint32_t>(b & 0xFF);
    }


    void TextureMatrixWarning(char* name)
    {
        char message[512];
        snprintf(message, sizeof(message), "Fixed function texture matrix '%s' used; they don't do anything now", name);
        Warn(message);
        FreeParserString(name);
    }
}

// Destroys what any owned value holds when a syntax error abandons it.
void ParserDiscardPendingPrograms() { ClearPendingPrograms(true); s_IgnoreSubProgram = false; }
}

%union {
    int ival;
    float fval;
    char* str;
    YYFloatRef fref;
    Prismel::ParserVectorValue* vec;
    Prismel::ParserBindChannels* binds;
    YYStringList* strings;
    YYTagMap* tags;
    YYPropertyList* props;
    YYPassList* passes;
    Prismel::ParserBasePass* pass;
    Prismel::ParserSetTexture* stage;
    YYStageList* stages;
    Prismel::ParserProgram* program;
    Prismel::ParserSubProgram* subprogram;
    Prismel::ParserTextureProperty* texprop;
}

%token SHADER PROPERTIES SUBSHADER CATEGORY FALLBACK DEPENDENCY CUSTOMEDITOR TAGS LOD NAME
%token PASS GRABPASS USEPASS PROGRAM SUBPROGRAM GPUPROGRAMID RANGE BIND BINDCHANNELS ON OFF CULL
%token ZWRITE ALPHATOMASK ZTEST ALPHATEST BLEND BLENDOP COLORMASK OFFSET STENCIL FOG LIGHTING
%token SEPARATESPECULAR COLORMATERIAL MATERIAL AMBIENT DIFFUSE SPECULAR EMISSION SHININESS COLOR
%token SETTEXTURE FLOAT VECTOR MATRIX MATRIXHALF VECTORINT SCALARINT VECTORBOOL SCALARBOOL VECTORHALF
%token SCALARHALF VECTORSHORT SCALARSHORT KEYWORDS CONSTBUFFER BINDCB SETBUFFER GPUPROGRAMINDEX
%token CONSTANTCOLOR COMBINE ONE DOUBLE QUAD LERP DOT3 DOT3RGBA LIGHTMAPMODE TEXGEN MODE DENSITY
%token REF READMASK WRITEMASK COMP COMPFRONT COMPBACK STENCILPASS FAIL ZFAIL PASSFRONT FAILFRONT
%token ZFAILFRONT PASSBACK FAILBACK ZFAILBACK
%token <ival> CULLFACE BLENDFACTOR BLENDOPERATION TEXTUREDIMENSIONNAME COMBINERSOURCE TEXGENMODE FOGMODE
%token <ival> COMPAREFUNCTION STENCILOPERATION VERTEXCOMPONENTNAME COLORMASKVALUE COLORMATERIALMODE
%token <str> IDENTIFIER STRING PROPERTYREF
%token <fval> NUMBER

%type <fref> FloatOrRef BlendFactorOrRef BlendOpOrRef CompareOrRef StencilOpOrRef CullOrRef ColorMaskOrRef OnOffOrRef
%type <ival> OnOff CombinerArg CombinerScale CombinerOp CombinerExpr
%type <vec> ColorValue VectorLiteral
%type <binds> BindList
%type <strings> AttributeList KeywordList
%type <tags> TagList
%type <props> PropertiesBlock PropertyList
%type <passes> PassList
%type <pass> PassDecl GrabPassBody
%type <stages> TextureStages
%type <stage> TextureStage TextureStageCommands
%type <program> SubProgramList
%type <subprogram> SubProgramBody
%type <texprop> TextureOptions

%destructor { FreeParserString($$); } <str>
%destructor { delete $$; } <vec> <binds> <strings> <tags> <props> <pass> <stage> <stages> <program> <subprogram> <texprop>
%destructor { if ($$ != nullptr) { for (Prismel::ParserBasePass* p : *$$) delete p; delete $$; } } <passes>

%%

ShaderDecl
    : SHADER STRING
        {
            const std::string name = Take($2);
            $2 = nullptr;   // consumed: an abandoned parse must not free it again
            LastParsedShaderName().assign(name.c_str(), name.size());
            GetParserShader()->name = name;
        }
      '{' PropertiesBlock
        {
            if ($5 != nullptr)
            {
                GetParserShader()->properties.swap(*$5);
                delete $5;
                $5 = nullptr;
            }
        }
      ShaderItems '}'
    ;

ShaderItems
    : %empty
    | ShaderItems CategoryDecl
    | ShaderItems SUBSHADER '{' { PushCopy(); } PassList '}'
        {
            ParserSubShader* sub = new ParserSubShader();
            sub->passes.swap(*$5);
            delete $5;
            sub->tags = Top().tags;
            sub->lod = Top().lod;
            GetParserShader()->subShaders.push_back(sub);
            PopAndDelete();
        }
    | ShaderItems FallbackDecl
    | ShaderItems CUSTOMEDITOR STRING { GetParserShader()->customEditorName = Take($3); }
    ;

CategoryDecl
    : CATEGORY '{' { PushCopy(); } StateCommands ShaderItems '}' { PopAndDelete(); }
    ;

FallbackDecl
    : FALLBACK STRING { GetParserShader()->fallbackName = Take($2); }
    | FALLBACK STRING ',' NUMBER { GetParserShader()->fallbackName = Take($2); }
    | FALLBACK OFF { GetParserShader()->fallbackOff = true; }
    | DEPENDENCY STRING '=' STRING
        {
            std::string first = Take($2);
            GetParserShader()->dependencies.push_back(std::make_pair(first, Take($4)));
        }
    ;

PassList
    : StateCommands PassDecl { $$ = new YYPassList(); $$->push_back($2); }
    | PassList StateCommands PassDecl { $$ = $1; $$->push_back($3); }
    ;

PassDecl
    : PASS '{' { PushCopy(); ClearPendingPrograms(true); } StateCommands TextureStages '}'
        {
            ParserPass* pass = new ParserPass();
            pass->state = Top();
            pass->textureStages.swap(*$5);
            delete $5;
            for (int i = 0; i < kParserShaderStageCount; i++)
                pass->programs[i] = s_PendingPrograms[i];
            ClearPendingPrograms(false);
            PopAndDelete();
            $$ = pass;
        }
    | GRABPASS '{' GrabPassBody '}' { $$ = $3; }
    | USEPASS STRING
        {
            ParserUsePass* use = new ParserUsePass();
            use->name = Take($2);
            $$ = use;
        }
    ;

GrabPassBody
    : %empty { $$ = new ParserGrabPass(); }
    | GrabPassBody TAGS '{' TagList '}'
        {
            ParserGrabPass* grab = static_cast<ParserGrabPass*>($1);
            for (const auto& kv : *$4)
                grab->tags.insert(kv);
            delete $4;
            $$ = $1;
        }
    | GrabPassBody NAME STRING { static_cast<ParserGrabPass*>($1)->name = UpperCase(Take($3)); $$ = $1; }
    | GrabPassBody STRING { static_cast<ParserGrabPass*>($1)->textureName = Take($2); $$ = $1; }
    ;

PropertiesBlock
    : %empty { $$ = nullptr; }
    | PROPERTIES '{' PropertyList '}' { $$ = $3; }
    ;

PropertyList
    : %empty { $$ = new YYPropertyList(); }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' COLOR ')' '=' VectorLiteral
        {
            std::string name = Take($3), desc = Take($5);
            ParserProperties::AddColorProperty(*$1, name.c_str(), desc.c_str(), *$2, Vector4f($10->x.val, $10->y.val, $10->z.val, $10->w.val));
            delete $2; delete $10; $$ = $1;
        }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' FLOAT ')' '=' VectorLiteral
        {
            std::string name = Take($3), desc = Take($5);
            ParserProperties::AddVectorProperty(*$1, name.c_str(), desc.c_str(), *$2, Vector4f($10->x.val, $10->y.val, $10->z.val, $10->w.val));
            delete $2; delete $10; $$ = $1;
        }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' VECTOR ')' '=' VectorLiteral
        {
            std::string name = Take($3), desc = Take($5);
            ParserProperties::AddVectorProperty(*$1, name.c_str(), desc.c_str(), *$2, Vector4f($10->x.val, $10->y.val, $10->z.val, $10->w.val));
            delete $2; delete $10; $$ = $1;
        }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' FLOAT ')' '=' NUMBER
        {
            std::string name = Take($3), desc = Take($5);
            ParserProperties::AddFloatProperty(*$1, name.c_str(), desc.c_str(), *$2, $10);
            delete $2; $$ = $1;
        }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' RANGE '(' NUMBER ',' NUMBER ')' ')' '=' NUMBER
        {
            std::string name = Take($3), desc = Take($5);
            ParserProperties::AddRangeProperty(*$1, name.c_str(), desc.c_str(), *$2, $15, $9, $11);
            delete $2; $$ = $1;
        }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' TEXTUREDIMENSIONNAME ')' '=' STRING
        {
            std::string name = Take($3), desc = Take($5);
            ParserTextureProperty t;
            t.defaultTextureName = Take($10);
            t.dimension = $7;
            ParserProperties::AddTextureProperty(*$1, name.c_str(), desc.c_str(), *$2, t);
            delete $2; $$ = $1;
        }
    | PropertyList AttributeList IDENTIFIER '(' STRING ',' TEXTUREDIMENSIONNAME ')' '=' STRING '{' TextureOptions '}'
        {
            std::string name = Take($3), desc = Take($5);
            $12->defaultTextureName = Take($10);
            $12->dimension = $7;
            ParserProperties::AddTextureProperty(*$1, name.c_str(), desc.c_str(), *$2, *$12);
            delete $2; delete $12; $$ = $1;
        }
    ;

AttributeList
    : %empty { $$ = new YYStringList(); }
    | AttributeList PROPERTYREF { $$ = $1; $$->push_back(Take($2)); }
    ;

TextureOptions
    : %empty { $$ = new ParserTextureProperty(); }
    | TextureOptions TEXTUREDIMENSIONNAME { $$ = $1; $$->dimension = $2; }
    | TextureOptions TEXGEN TEXGENMODE { $$ = $1; Warn("Fixed function TexGen used; it doesn't do anything now"); }
    | TextureOptions MATRIX PROPERTYREF { $$ = $1; TextureMatrixWarning($3); }
    | TextureOptions LIGHTMAPMODE { $$ = $1; }
    ;

TagList
    : %empty { $$ = new YYTagMap(); }
    | TagList IDENTIFIER '=' IDENTIFIER
        {
            const std::string key = Take($2), value = Take($4);
            (*$1)[shadertag::GetShaderTagID(key.c_str())] = shadertag::GetShaderTagID(value.c_str());
            $$ = $1;
        }
    | TagList STRING '=' STRING
        {
            const std::string key = Take($2), value = Take($4);
            (*$1)[shadertag::GetShaderTagID(key.c_str())] = shadertag::GetShaderTagID(value.c_str());
            $$ = $1;
        }
    ;

BindList
    : BIND STRING ',' VERTEXCOMPONENTNAME
        {
            $$ = new ParserBindChannels();
            $$->Bind(GetShaderChannelFromName(Take($2)), $4, true, GetParserErrors());
        }
    | BindList BIND STRING ',' VERTEXCOMPONENTNAME
        {
            $$ = $1;
            $$->Bind(GetShaderChannelFromName(Take($3)), $5, true, GetParserErrors());
        }
    ;

StateCommands
    : %empty
    | StateCommands StateCommand
    ;

StateCommand
    : LOD NUMBER { Top().lod = ToInt($2); }
    | NAME STRING { Top().name = UpperCase(Take($2)); }
    | TAGS '{' TagList '}'
        {
            for (const auto& kv : *$3)
                Top().tags.insert(kv);
            delete $3;
        }
    | BINDCHANNELS '{' BindList '}' { Top().channels.MergeWith(*$3); delete $3; }
    | MATERIAL '{' { PushCopy(); } MaterialCommands '}'
        {
            ParserShaderState* inner = PopParserState();
            ParserShaderState& outer = Top();
            outer.diffuse = inner->diffuse;
            outer.ambient = inner->ambient;
            outer.specular = inner->specular;
            outer.emission = inner->emission;
            outer.shininess = inner->shininess;
            delete inner;
        }
    | FOG '{' { PushCopy(); } FogCommands '}'
        {
            ParserShaderState* inner = PopParserState();
            ParserShaderState& outer = Top();
            outer.fogColor = inner->fogColor;
            outer.fogMode = inner->fogMode;
            outer.fogDensity = inner->fogDensity;
            outer.fogStart = inner->fogStart;
            outer.fogEnd = inner->fogEnd;
            delete inner;
        }
    | STENCIL '{' { PushCopy(); } StencilCommands '}'
        {
            ParserShaderState* inner = PopParserState();
            ParserShaderState& outer = Top();
            for (int face = 0; face < 3; face++)
                for (int op = 0; op < 4; op++)
                    outer.stencilOp[face][op] = inner->stencilOp[face][op];
            outer.stencilReadMask = inner->stencilReadMask;
            outer.stencilWriteMask = inner->stencilWriteMask;
            outer.stencilRef = inner->stencilRef;
            delete inner;
        }
    | COLOR ColorValue { Top().constantColor = *$2; delete $2; }
    | LIGHTING OnOff { Top().lighting = $2 != 0; }
    | SEPARATESPECULAR OnOff { Top().separateSpecular = $2 != 0; }
    | ALPHATOMASK OnOffOrRef { Top().alphaToMask = Value($2); }
    | ZWRITE OnOffOrRef { Top().zWrite = Value($2); }
    | ZTEST CompareOrRef { Top().zTest = Value($2); }
    | ZTEST ON { Top().zTest = ParserFloatValue(4); }
    | ZTEST OFF { Top().zTest = ParserFloatValue(0); }
    | ALPHATEST CompareOrRef FloatOrRef { Top().alphaTestFunc = $2.ref != -1 ? 0 : ToInt($2.val); Top().alphaTestRef = Value($3); }
    | ALPHATEST ON FloatOrRef { Top().alphaTestFunc = 4; Top().alphaTestRef = Value($3); }
    | ALPHATEST OFF { Top().alphaTestFunc = 0; }
    | CULL CullOrRef { Top().culling = Value($2); }
    | CULL OFF { Top().culling = ParserFloatValue(0); }
    | COLORMASK ColorMaskOrRef { Top().colorMask = Value($2); }
    | COLORMATERIAL COLORMATERIALMODE { Top().colorMaterialMode = $2; }
    | BLEND BlendFactorOrRef BlendFactorOrRef ',' BlendFactorOrRef BlendFactorOrRef
        {
            Top().srcBlend = Value($2);
            Top().destBlend = Value($3);
            Top().srcBlendAlpha = Value($5);
            Top().destBlendAlpha = Value($6);
        }
    | BLEND BlendFactorOrRef BlendFactorOrRef
        {
            Top().srcBlend = Top().srcBlendAlpha = Value($2);
            Top().destBlend = Top().destBlendAlpha = Value($3);
        }
    | BLEND OFF
        {
            Top().srcBlend = Top().srcBlendAlpha = ParserFloatValue(1);
            Top().destBlend = Top().destBlendAlpha = ParserFloatValue(0);
        }
    | BLENDOP BlendOpOrRef ',' BlendOpOrRef { Top().blendOp = Value($2); Top().blendOpAlpha = Value($4); }
    | BLENDOP BlendOpOrRef { Top().blendOp = Top().blendOpAlpha = Value($2); }
    | OFFSET FloatOrRef ',' FloatOrRef { Top().offsetFactor = Value($2); Top().offsetUnits = Value($4); }
    | GPUPROGRAMID NUMBER { Top().gpuProgramID = ToInt($2); }
    | PROGRAM STRING '{' SubProgramList '}'
        {
            const std::string type = Take($2);
            int stage = 0;
            static const char* const kStages[kParserShaderStageCount] = { "", "vp", "fp", "gp", "hp", "dp" };
            for (int i = 1; i < kParserShaderStageCount; i++)
                if (type == kStages[i])
                    stage = i;
            if (stage == 0)
            {
                Error("Shader program had errors");
                delete $4;
            }
            else
            {
                if (s_PendingPrograms[stage] != nullptr)
                {
                    Error("Shader program of type '" + type + "' already exists");
                    delete s_PendingPrograms[stage];
                }
                s_PendingPrograms[stage] = $4;
            }
        }
    ;

MaterialCommands
    : %empty
    | MaterialCommands AMBIENT ColorValue { Top().ambient = *$3; delete $3; }
    | MaterialCommands DIFFUSE ColorValue { Top().diffuse = *$3; delete $3; }
    | MaterialCommands SPECULAR ColorValue { Top().specular = *$3; delete $3; }
    | MaterialCommands EMISSION ColorValue { Top().emission = *$3; delete $3; }
    | MaterialCommands SHININESS FloatOrRef { Top().shininess = Value($3); }
    ;

FogCommands
    : %empty
    | FogCommands COLOR ColorValue { Top().fogColor = *$3; delete $3; }
    | FogCommands MODE FOGMODE { Top().fogMode = $3; }
    | FogCommands DENSITY FloatOrRef { Top().fogDensity = Value($3); }
    | FogCommands RANGE FloatOrRef ',' FloatOrRef { Top().fogStart = Value($3); Top().fogEnd = Value($5); }
    ;

StencilCommands
    : %empty
    | StencilCommands REF FloatOrRef { Top().stencilRef = Value($3); }
    | StencilCommands READMASK FloatOrRef { Top().stencilReadMask = Value($3); }
    | StencilCommands WRITEMASK FloatOrRef { Top().stencilWriteMask = Value($3); }
    | StencilCommands COMP CompareOrRef { Top().stencilOp[0][3] = Value($3); }
    | StencilCommands COMPFRONT CompareOrRef { Top().stencilOp[1][3] = Value($3); }
    | StencilCommands COMPBACK CompareOrRef { Top().stencilOp[2][3] = Value($3); }
    | StencilCommands STENCILPASS StencilOpOrRef { Top().stencilOp[0][0] = Value($3); }
    | StencilCommands FAIL StencilOpOrRef { Top().stencilOp[0][1] = Value($3); }
    | StencilCommands ZFAIL StencilOpOrRef { Top().stencilOp[0][2] = Value($3); }
    | StencilCommands PASSFRONT StencilOpOrRef { Top().stencilOp[1][0] = Value($3); }
    | StencilCommands FAILFRONT StencilOpOrRef { Top().stencilOp[1][1] = Value($3); }
    | StencilCommands ZFAILFRONT StencilOpOrRef { Top().stencilOp[1][2] = Value($3); }
    | StencilCommands PASSBACK StencilOpOrRef { Top().stencilOp[2][0] = Value($3); }
    | StencilCommands FAILBACK StencilOpOrRef { Top().stencilOp[2][1] = Value($3); }
    | StencilCommands ZFAILBACK StencilOpOrRef { Top().stencilOp[2][2] = Value($3); }
    ;

TextureStages
    : %empty { $$ = new YYStageList(); }
    | TextureStages TextureStage { $$ = $1; $$->push_back(*$2); delete $2; }
    ;

TextureStage
    : SETTEXTURE PROPERTYREF
        {
            $$ = new ParserSetTexture();
            $$->texture = FastPropertyName($2).index;
            FreeParserString($2);
        }
    | SETTEXTURE PROPERTYREF '{' TextureStageCommands '}'
        {
            $$ = $4;
            $$->texture = FastPropertyName($2).index;
            FreeParserString($2);
        }
    ;

TextureStageCommands
    : %empty { $$ = new ParserSetTexture(); }
    | TextureStageCommands CONSTANTCOLOR ColorValue { $$ = $1; $$->constantColor = *$3; $$->hasConstantColor = true; delete $3; }
    | TextureStageCommands COMBINE CombinerExpr { $$ = $1; $$->colorCombiner = $$->alphaCombiner = static_cast<uint32_t>($3); }
    | TextureStageCommands COMBINE CombinerExpr ',' CombinerExpr
        {
            $$ = $1;
            $$->colorCombiner = static_cast<uint32_t>($3);
            $$->alphaCombiner = static_cast<uint32_t>($5) | 0x40004u;
        }
    | TextureStageCommands MATRIX PROPERTYREF
        {
            $$ = $1;
            if (strcmp($3, "korvi_LightmapMatrix") == 0)
            {
                $$->lightmapMatrix = true;
                FreeParserString($3);
            }
            else
                TextureMatrixWarning($3);
        }
    ;

CombinerExpr
    : CombinerArg CombinerOp CombinerArg CombinerScale { $$ = static_cast<int>(Combiner($4, $1, $2, $3)); }
    | CombinerArg CombinerScale { $$ = static_cast<int>(Combiner($2, $1, 0, 0)); }
    | CombinerArg '*' CombinerArg CombinerScale { $$ = static_cast<int>(Combiner($4, $1, 1, $3)); }
    | CombinerArg '*' CombinerArg '+' CombinerArg CombinerScale { $$ = static_cast<int>(Combiner($6, $1, 0xA0 + $3, $5)); }
    | CombinerArg '*' CombinerArg '+' '-' CombinerArg CombinerScale
        {
            Warn("Support for SetTexture combiner *+- has been removed");
            $$ = static_cast<int>(Combiner($7, $1, 0xA0 + $3, $6));
        }
    | CombinerArg '*' CombinerArg '-' CombinerArg CombinerScale
        {
            Warn("Support for SetTexture combiner *- has been removed");
            $$ = static_cast<int>(Combiner($6, $1, 0xA0 + $3, $5));
        }
    ;

CombinerArg
    : COMBINERSOURCE { $$ = $1; }
    | ONE '-' COMBINERSOURCE { $$ = $3 + 8; }
    ;

CombinerScale
    : %empty { $$ = 1; }
    | DOUBLE { $$ = 2; }
    | QUAD { $$ = 4; }
    ;

CombinerOp
    : '+' { $$ = 2; }
    | '+' '-' { Warn("Support for SetTexture combiner +- has been removed"); $$ = 2; }
    | '-' { $$ = 4; }
    | DOT3 { Warn("Support for SetTexture combiner dot3 has been removed"); $$ = 2; }
    | DOT3RGBA { Warn("Support for SetTexture combiner dot3rgba has been removed"); $$ = 2; }
    | LERP '(' COMBINERSOURCE ')' { $$ = 0x80 + $3; }
    ;

SubProgramList
    : %empty { $$ = new ParserProgram(); }
    | SubProgramList SUBPROGRAM STRING '{'
        {
            s_IgnoreSubProgram = ComputeIgnoreCurrentSubProgram(GetParserRenderer(), $3);
            FreeParserString($3);
            $3 = nullptr;
        }
      SubProgramBody '}'
        {
            $$ = $1;
            if ($6 != nullptr)
                $$->subPrograms.push_back($6);
            s_IgnoreSubProgram = false;
        }
    | SubProgramList SUBPROGRAM '{' SubProgramBody '}'
        {
            $$ = $1;
            if ($4 != nullptr)
                $$->subPrograms.push_back($4);
            s_IgnoreSubProgram = false;
        }
    ;

SubProgramBody
    : %empty { $$ = s_IgnoreSubProgram ? nullptr : new ParserSubProgram(); }
    | SubProgramBody STRING
        {
            $$ = $1;
            const size_t n = strlen($2);
            if ($$ != nullptr)
                $$->code.assign(reinterpret_cast<const uint8_t*>($2), reinterpret_cast<const uint8_t*>($2) + n);
            FreeParserString($2);
        }
    | SubProgramBody GPUPROGRAMINDEX NUMBER { $$ = $1; if ($$) $$->gpuProgramIndex = static_cast<int32_t>(SaturatingFloatToInt<uint32_t>($3)); }
    | SubProgramBody BIND STRING VERTEXCOMPONENTNAME
        {
            $$ = $1;
            const std::string channel = Take($3);
            if ($$)
                $$->channels.Bind(GetShaderChannelFromName(channel), $4, false, nullptr);
        }
    | SubProgramBody ScalarKind NUMBER PROPERTYREF
        {
            $$ = $1;
            if ($$) $$->AddVectorParam($4, ToInt($3), 0, s_ParamType, 1);
            FreeParserString($4);
        }
    | SubProgramBody VectorKind NUMBER PROPERTYREF
        {
            $$ = $1;
            if ($$) $$->AddVectorParam($4, ToInt($3), 0, s_ParamType, 4);
            FreeParserString($4);
        }
    | SubProgramBody VectorKind NUMBER PROPERTYREF NUMBER
        {
            $$ = $1;
            if ($$) $$->AddVectorParam($4, ToInt($3), 0, s_ParamType, ToInt($5));
            FreeParserString($4);
        }
    | SubProgramBody VectorKind NUMBER PROPERTYREF NUMBER NUMBER
        {
            $$ = $1;
            if ($$) $$->AddVectorParam($4, ToInt($3), ToInt($6), s_ParamType, ToInt($5));
            FreeParserString($4);
        }
    | SubProgramBody MatrixKind NUMBER PROPERTYREF
        {
            $$ = $1;
            if ($$) $$->AddMatrixParam($4, ToInt($3), 0, s_ParamType, 4);
            FreeParserString($4);
        }
    | SubProgramBody MatrixKind NUMBER PROPERTYREF NUMBER
        {
            $$ = $1;
            if ($$) $$->AddMatrixParam($4, ToInt($3), 0, s_ParamType, ToInt($5));
            FreeParserString($4);
        }
    | SubProgramBody MatrixKind NUMBER PROPERTYREF NUMBER NUMBER
        {
            $$ = $1;
            if ($$) $$->AddMatrixParam($4, ToInt($3), ToInt($6), s_ParamType, ToInt($5));
            FreeParserString($4);
        }
    | SubProgramBody SETTEXTURE NUMBER PROPERTYREF TEXTUREDIMENSIONNAME NUMBER
        {
            $$ = $1;
            if ($$) $$->AddTextureParam($4, ToInt($3), ToInt($6), $5);
            FreeParserString($4);
        }
    | SubProgramBody SETTEXTURE NUMBER PROPERTYREF TEXTUREDIMENSIONNAME
        {
            $$ = $1;
            if ($$) $$->AddTextureParam($4, ToInt($3), ToInt($3), $5);
            FreeParserString($4);
        }
    | SubProgramBody SETTEXTURE PROPERTYREF TEXTUREDIMENSIONNAME
        {
            $$ = $1;
            if ($$)
            {
                const int n = static_cast<int>($$->textureParams.size());
                $$->AddTextureParam($3, n, n, $4);
            }
            FreeParserString($3);
        }
    | SubProgramBody KEYWORDS '{' KeywordList '}' { $$ = $1; if ($$) $$->SetKeywords(*$4); delete $4; }
    | SubProgramBody CONSTBUFFER STRING NUMBER { $$ = $1; if ($$) $$->SetConstBuffer($3, ToInt($4)); FreeParserString($3); }
    | SubProgramBody BINDCB STRING NUMBER { $$ = $1; if ($$) $$->BindCB($3, ToInt($4)); FreeParserString($3); }
    | SubProgramBody SETBUFFER NUMBER PROPERTYREF { $$ = $1; if ($$) $$->AddBufferParam($4, ToInt($3)); FreeParserString($4); }
    ;

ScalarKind
    : FLOAT { s_ParamType = 0; }
    | SCALARINT { s_ParamType = 1; }
    | SCALARBOOL { s_ParamType = 2; }
    | SCALARHALF { s_ParamType = 3; }
    | SCALARSHORT { s_ParamType = 4; }
    ;

VectorKind
    : VECTOR { s_ParamType = 0; }
    | VECTORINT { s_ParamType = 1; }
    | VECTORBOOL { s_ParamType = 2; }
    | VECTORHALF { s_ParamType = 3; }
    | VECTORSHORT { s_ParamType = 4; }
    ;

MatrixKind
    : MATRIX { s_ParamType = 0; }
    | MATRIXHALF { s_ParamType = 3; }
    ;

KeywordList
    : %empty { $$ = new YYStringList(); }
    | KeywordList STRING { $$ = $1; $$->push_back(Take($2)); }
    ;

FloatOrRef
    : NUMBER { $$ = Literal($1); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

BlendFactorOrRef
    : BLENDFACTOR { $$ = Literal(static_cast<float>($1)); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

BlendOpOrRef
    : BLENDOPERATION { $$ = Literal(static_cast<float>($1)); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

CompareOrRef
    : COMPAREFUNCTION { $$ = Literal(static_cast<float>($1)); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

StencilOpOrRef
    : STENCILOPERATION { $$ = Literal(static_cast<float>($1)); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

CullOrRef
    : CULLFACE { $$ = Literal(static_cast<float>($1)); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

ColorMaskOrRef
    : COLORMASKVALUE { $$ = Literal(static_cast<float>($1)); }
    | OFF { $$ = Literal(0); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

OnOffOrRef
    : ON { $$ = Literal(1); }
    | OFF { $$ = Literal(0); }
    | PROPERTYREF { $$ = Reference($1); }
    ;

OnOff
    : ON { $$ = 1; }
    | OFF { $$ = 0; }
    ;

ColorValue
    : '(' FloatOrRef ',' FloatOrRef ',' FloatOrRef ',' FloatOrRef ')'
        {
            $$ = new ParserVectorValue();
            $$->x = Value($2); $$->y = Value($4); $$->z = Value($6); $$->w = Value($8);
        }
    | '(' FloatOrRef ',' FloatOrRef ',' FloatOrRef ')'
        {
            $$ = new ParserVectorValue();
            $$->x = Value($2); $$->y = Value($4); $$->z = Value($6); $$->w = ParserFloatValue(1);
        }
    | PROPERTYREF
        {
            $$ = new ParserVectorValue();
            $$->ref = FastPropertyName($1).index;
            FreeParserString($1);
        }
    ;

VectorLiteral
    : '(' NUMBER ',' NUMBER ',' NUMBER ',' NUMBER ')'
        {
            $$ = new ParserVectorValue();
            $$->x.val = $2; $$->y.val = $4; $$->z.val = $6; $$->w.val = $8;
        }
    | '(' NUMBER ',' NUMBER ',' NUMBER ')'
        {
            $$ = new ParserVectorValue();
            $$->x.val = $2; $$->y.val = $4; $$->z.val = $6; $$->w.val = 1.0F;
        }
    ;

%%
