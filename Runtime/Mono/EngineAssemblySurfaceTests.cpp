// Every native call of the engine assembly is within a script's reach: an
// internal call is public itself, or the code of a public member calls it
// (directly or through the assembly's own non-public code). The calls no
// script reaches are exactly the ones the engine keeps to itself, each named
// below with why; a new native call without its public member fails here.
//
// Reach is read from the assembly's code as the runtime decodes it: the
// call, virtual call, object creation and function-pointer instructions of
// every method body. A class whose construction is reached has every one of
// its virtual methods reached too (an iterator's MoveNext, an override the
// runtime calls), and a type initializer and a finalizer count as reached.
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include <mono/metadata/opcodes.h>

namespace
{
    // Metadata flags (the common language infrastructure's encodings).
    enum
    {
        kMethodAccessMask = 0x0007, kMethodFamily = 4, kMethodFamilyOrAssembly = 5, kMethodPublic = 6,
        kMethodVirtual = 0x0040,
        kMethodImplInternalCall = 0x1000,
        kTypeVisibilityMask = 0x7, kTypePublic = 1, kTypeNestedPublic = 2, kTypeNestedFamily = 4, kTypeNestedFamilyOrAssembly = 7,
        kTokenMethodDef = 0x06000000, kTokenTableMask = 0xFF000000u
    };

    bool ClassVisible(MonoClass* klass)
    {
        for (; klass != nullptr; klass = mono_class_get_nesting_type(klass))
        {
            const uint32_t visibility = mono_class_get_flags(klass) & kTypeVisibilityMask;
            if (visibility != kTypePublic && visibility != kTypeNestedPublic && visibility != kTypeNestedFamily &&
                visibility != kTypeNestedFamilyOrAssembly)
                return false;
        }
        return true;
    }

    std::string NameOf(MonoMethod* method)
    {
        MonoClass* klass = mono_method_get_class(method);
        std::string name = mono_class_get_name(klass);
        for (MonoClass* outer = mono_class_get_nesting_type(klass); outer != nullptr; outer = mono_class_get_nesting_type(outer))
            name = std::string(mono_class_get_name(outer)) + "/" + name;
        const char* nameSpace = mono_class_get_namespace(klass);
        if (nameSpace != nullptr && nameSpace[0] != '\0')
            name = std::string(nameSpace) + "." + name;
        return name + "::" + mono_method_get_name(method);
    }

    struct MethodInfo
    {
        MonoMethod* method = nullptr;
        bool internalCall = false;
        bool root = false;
        std::vector<uint32_t> calls;  // method-definition rows
    };

    // The method-definition row of the image a method token names: a
    // definition itself, or a reference or instantiation (generic methods,
    // members of generic types) resolved to the definition; 0 for a method
    // of another image.
    uint32_t DefinitionRow(MonoImage* image, uint32_t token)
    {
        if ((token & kTokenTableMask) == kTokenMethodDef)
            return token & ~kTokenTableMask;
        static std::map<std::pair<MonoImage*, uint32_t>, uint32_t> s_Resolved;
        const auto key = std::make_pair(image, token);
        const auto found = s_Resolved.find(key);
        if (found != s_Resolved.end())
            return found->second;
        uint32_t row = 0;
        if (MonoMethod* callee = mono_get_method(image, token, nullptr))
        {
            const uint32_t definition = mono_method_get_token(callee);
            if (mono_class_get_image(mono_method_get_class(callee)) == image && (definition & kTokenTableMask) == kTokenMethodDef)
                row = definition & ~kTokenTableMask;
        }
        s_Resolved[key] = row;
        return row;
    }

    // The method-definition rows the body refers to as methods.
    std::vector<uint32_t> CalledRows(MonoImage* image, MonoMethod* method)
    {
        std::vector<uint32_t> rows;
        MonoMethodHeader* header = mono_method_get_header(method);
        if (header == nullptr)
            return rows;
        uint32_t size = 0, maxStack = 0;
        const unsigned char* code = mono_method_header_get_code(header, &size, &maxStack);
        const unsigned char* ip = code;
        const unsigned char* end = code + size;
        while (ip < end)
        {
            const int opcode = mono_opcode_value(&ip, end);
            if (opcode < 0 || opcode >= MONO_CEE_LAST)
                break;
            ip++;  // mono_opcode_value leaves ip on the opcode's last byte
            const MonoOpcode& info = mono_opcodes[opcode];
            uint32_t operandSize = 0;
            switch (info.argument)
            {
                case MonoInlineNone: break;
                case MonoShortInlineVar: case MonoShortInlineBrTarget: case MonoShortInlineI: operandSize = 1; break;
                case MonoInlineVar: operandSize = 2; break;
                case MonoInlineI8: case MonoInlineR: operandSize = 8; break;
                case MonoInlineSwitch:
                {
                    if (end - ip < 4)
                        return rows;
                    const uint32_t targets = static_cast<uint32_t>(ip[0]) | static_cast<uint32_t>(ip[1]) << 8 | static_cast<uint32_t>(ip[2]) << 16 |
                                             static_cast<uint32_t>(ip[3]) << 24;
                    operandSize = 4 + 4 * targets;
                    break;
                }
                default: operandSize = 4; break;
            }
            if (static_cast<uint32_t>(end - ip) < operandSize)
                break;
            if (info.argument == MonoInlineMethod)
            {
                const uint32_t token = static_cast<uint32_t>(ip[0]) | static_cast<uint32_t>(ip[1]) << 8 | static_cast<uint32_t>(ip[2]) << 16 |
                                       static_cast<uint32_t>(ip[3]) << 24;
                if (const uint32_t row = DefinitionRow(image, token))
                    rows.push_back(row);
            }
            ip += operandSize;
        }
        mono_metadata_free_mh(header);
        return rows;
    }

    // The internal calls of the image that no public member reaches.
    std::set<std::string> UnreachedInternalCalls(MonoImage* image)
    {
        const int count = mono_image_get_table_rows(image, MONO_TABLE_METHOD);
        std::vector<MethodInfo> methods(static_cast<size_t>(count) + 1);
        std::map<MonoClass*, std::vector<uint32_t> > virtualsOfClass;
        for (int row = 1; row <= count; row++)
        {
            MethodInfo& info = methods[static_cast<size_t>(row)];
            info.method = mono_get_method(image, kTokenMethodDef | static_cast<uint32_t>(row), nullptr);
            if (info.method == nullptr)
                continue;
            uint32_t implFlags = 0;
            const uint32_t flags = mono_method_get_flags(info.method, &implFlags);
            info.internalCall = (implFlags & kMethodImplInternalCall) != 0;
            const uint32_t access = flags & kMethodAccessMask;
            MonoClass* klass = mono_method_get_class(info.method);
            const std::string name = mono_method_get_name(info.method);
            info.root = (ClassVisible(klass) && (access == kMethodPublic || access == kMethodFamily || access == kMethodFamilyOrAssembly)) ||
                        name == ".cctor" || ((flags & kMethodVirtual) != 0 && name == "Finalize");
            if ((flags & kMethodVirtual) != 0)
                virtualsOfClass[klass].push_back(static_cast<uint32_t>(row));
            if (!info.internalCall)
                info.calls = CalledRows(image, info.method);
        }
        std::vector<bool> reached(methods.size(), false);
        std::set<MonoClass*> constructed;
        std::vector<uint32_t> work;
        for (int row = 1; row <= count; row++)
            if (methods[static_cast<size_t>(row)].root)
                work.push_back(static_cast<uint32_t>(row));
        while (!work.empty())
        {
            const uint32_t row = work.back();
            work.pop_back();
            if (row == 0 || row >= methods.size() || reached[row] || methods[row].method == nullptr)
                continue;
            reached[row] = true;
            const MethodInfo& info = methods[row];
            work.insert(work.end(), info.calls.begin(), info.calls.end());
            if (std::string(mono_method_get_name(info.method)) == ".ctor")
            {
                MonoClass* klass = mono_method_get_class(info.method);
                if (constructed.insert(klass).second)
                    for (MonoClass* c = klass; c != nullptr && mono_class_get_image(c) == image; c = mono_class_get_parent(c))
                        work.insert(work.end(), virtualsOfClass[c].begin(), virtualsOfClass[c].end());
            }
        }
        std::set<std::string> unreached;
        for (int row = 1; row <= count; row++)
            if (methods[static_cast<size_t>(row)].internalCall && !reached[static_cast<size_t>(row)])
                unreached.insert(NameOf(methods[static_cast<size_t>(row)].method));
        return unreached;
    }
}

TEST(EngineAssemblySurface, EveryNativeCallIsReachedFromAPublicMemberOrIsTheEnginesOwn)
{
    MonoImage* engine = MonoTest::Manager().GetImage(0);
    ASSERT_NE(nullptr, engine);
    // The engine's own: called by the engine's native code or its managed
    // plumbing only, never a script's business.
    const std::set<std::string> enginesOwn = {
        // Flags of the authoring tools and the engine's own test runs.
        "KorviEngine.Application::get_isHumanControllingUs",
        "KorviEngine.Application::get_isRunningUnitTests",
        "KorviEngine.Application::get_submitAnalytics",
        // The billboard renderer's and the asset preview's mesh and property builders.
        "KorviEngine.BillboardAsset::MakeMaterialProperties",
        "KorviEngine.BillboardAsset::MakePreviewMesh",
        "KorviEngine.BillboardAsset::MakeRenderMesh",
        // The scene view's and the inspector's camera queries.
        "KorviEngine.Camera::GetHDRWarnings",
        "KorviEngine.Camera::IsFiltered",
        "KorviEngine.Camera::get_PreviewCullingLayer",
        // The mouse-event dispatch's ray tests (Camera.RaycastTry, internal by design).
        "KorviEngine.Camera::INTERNAL_CALL_RaycastTry",
        "KorviEngine.Camera::INTERNAL_CALL_RaycastTry2D",
        // The console window of the authoring tools.
        "KorviEngine.Debug::OpenConsoleFile",
        // Undo recording of driven layout values: authoring tools only.
        "KorviEngine.DrivenRectTransformTracker::CanRecordModifications",
        "KorviEngine.RectTransform::get_drivenByObject",
        "KorviEngine.RectTransform::set_drivenByObject",
        "KorviEngine.RectTransform::get_drivenProperties",
        "KorviEngine.RectTransform::set_drivenProperties",
        // The playable graph's allocation tracker brackets, used by its own plumbing.
        "KorviEngine.Experimental.Director.Playables::BeginIgnoreAllocationTracker",
        "KorviEngine.Experimental.Director.Playables::EndIgnoreAllocationTracker",
        // Build-time batching decisions and the batch bookkeeping of renderers and shaders.
        "KorviEngine.GameObject::get_isStaticBatchable",
        "KorviEngine.Renderer::get_staticBatchIndex",
        "KorviEngine.Renderer::get_staticBatchRootTransform",
        "KorviEngine.Shader::get_disableBatching",
        // Object-model helpers the managed object keeps for itself (its
        // liveness is its cached pointer).
        "KorviEngine.Object::DoesObjectWithInstanceIDExist",
        "KorviEngine.Object::EnsureRunningOnMainThread",
        // The release of the engine's operation behind a script's handle:
        // its owner's to call (not every maker of a handle hands a reference
        // over, so a finalizer may not release it yet).
        "KorviEngine.AsyncOperation::InternalDestroy",
        // The built-in resources' own look-up.
        "KorviEngine.Shader::FindBuiltin",
        // The sprite editor's bounds (scripts read Renderer.bounds).
        "KorviEngine.SpriteRenderer::INTERNAL_CALL_GetSpriteBounds",
        // The GUI's master event, handed to the native GUI state by its own plumbing.
        "KorviEngine.Event::InitPtr",
        "KorviEngine.Event::Internal_SetNativeEvent",
        // The download's address rewriting and the web sandbox flag, for its own plumbing.
        "KorviEngine.WWW::GetURL",
        "KorviEngine.WWW::enforceWebSecurityRestrictions",
    };
    const std::set<std::string> unreached = UnreachedInternalCalls(engine);
    std::string missing, stale;
    for (const std::string& name : unreached)
        if (enginesOwn.count(name) == 0)
            missing += "  " + name + "\n";
    for (const std::string& name : enginesOwn)
        if (unreached.count(name) == 0)
            stale += "  " + name + "\n";
    EXPECT_TRUE(missing.empty()) << "native calls without the public member a script reaches them through:\n" << missing;
    EXPECT_TRUE(stale.empty()) << "listed as the engine's own but reached from a public member (or gone):\n" << stale;
}
