#!/usr/bin/env python3
"""Tests of the binding generator over small tables in a throwaway source tree:
every refusal names its file and line and writes nothing; every form is
emitted under its native name, in the C# the way the runtime binds it (the
C# is compiled with mcs when it is on the machine), and in the manifest."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import generate_bindings  # noqa: E402

CORE_EXPORTS = """#pragma once
#define KORVI_CORE_BINDING_EXPORTS(X) \\
    X(Alpha) X(KorviEngineWidget) X(Alpha) X(Empty)

#define OTHER 1
"""

MODULE_EXPORTS = """#pragma once
#define KORVI_BINDING_EXPORTS_Physics(X) X(Dynamics)
#define KORVI_BINDING_EXPORTS_AI(X) \\
    X(NavMesh) X(NavMeshPath)
#define KORVI_BINDING_EXPORTS_ParticleSystem(X) X(ParticleSystem)
#define KORVI_UNCALLED_MODULE_BINDING_EXPORTS(X) X(MovieTexture)
#define KORVI_EMPTY_MODULE_BINDING_EXPORTS(X) X(MovieTexture)
"""

TYPES = """type Widget object Widget
type Knob handle KnobValue
type Vector3 struct Vector3f
type Mode enum int
"""

BODIES = """#pragma once
int WidgetCount(Widget& self, ScriptingExceptionRecord& exception);
void Spin(Widget& self, float speed, ScriptingExceptionRecord& exception);
"""

GOOD = """include Bodies.h
ExportKorviEngineWidgetBindings | KorviEngine.Widget | count | get | public int count | lenient | object | custom WidgetCount
ExportKorviEngineWidgetBindings | KorviEngine.Widget | speed | set | public float speed | strict | object | field m_Speed
ExportKorviEngineWidgetBindings | KorviEngine.Widget | speed | get | public float speed | strict | object | field m_Speed
ExportKorviEngineWidgetBindings | KorviEngine.Widget | position | structget | public Vector3 position | lenient | object | call self.GetPosition()
ExportKorviEngineWidgetBindings | KorviEngine.Widget | position | structset | public Vector3 position | lenient | object | call self.SetPosition(value)
ExportKorviEngineWidgetBindings | KorviEngine.Widget | Spin | method | public void Spin(float speed) | none | object | custom Spin
ExportKorviEngineWidgetBindings | KorviEngine.Widget | INTERNAL_CALL_Move | icall | static void INTERNAL_CALL_Move(Widget self, ref Vector3 delta, out Vector3 result) | lenient | static | noop
ExportKorviEngineWidgetBindings | KorviEngine.Widget/Part | IsOn | method | public static bool IsOn(Mode mode) | none | static | const true
ExportKorviEngineWidgetBindings | KorviEngine.Knob | turns | get | public int turns | lenient | intptr | field m_Turns
ExportKorviEngineWidgetBindings | KorviEngine.Widget | home | get | public Vector3 home | lenient | none | call Vector3f(1, 2, 3)
ExportKorviEngineWidgetBindings | KorviEngine.Widget | .ctor | ctor | public Widget() | none | none | noop
"""

# Hand-written managed side the generated C# completes.
MANAGED = """namespace KorviEngine
{
    public struct Vector3 { public float x, y, z; }
    public enum Mode { Off, On }
    public partial class Widget { public partial class Part {} }
    public sealed partial class Knob { internal System.IntPtr m_Ptr; }
}
"""


class GeneratorFixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvi-bindgen-")
        self.out = os.path.join(self.root, "out")
        self.tables = os.path.join(self.root, "artifacts/generated/common/runtime")
        os.makedirs(self.tables)
        self.write("artifacts/generated/common/runtime/CoreBindingExports.h", CORE_EXPORTS)
        self.write("Bodies.h", BODIES)
        self.write("Runtime/Modules/ModuleBindingExports.h", MODULE_EXPORTS)
        self.types = self.write("artifacts/generated/common/BindingTypes.table", TYPES)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def table(self, name, text):
        return self.write("artifacts/generated/common/runtime/%s.table" % name, text)

    def generate(self, *tables):
        return generate_bindings.generate(self.root, self.out, [self.types] + list(tables))

    def read(self, rel):
        with open(os.path.join(self.out, rel), encoding="utf-8") as f:
            return f.read()


class Refusals(GeneratorFixture):
    CASES = [
        # (what, table text, line, words of the message)
        ("unknown form", "ExportAlphaBindings | KorviEngine.Widget | count | getter | public int count | none | object | noop\n",
         1, "unknown form 'getter'"),
        ("unknown check", "\nExportAlphaBindings | KorviEngine.Widget | count | get | public int count | loose | object | noop\n",
         2, "unknown check 'loose'"),
        ("an unchecked row naming a check", "ExportAlphaBindings | KorviEngine.Widget | count | get | public int count | none as Count | object | noop\n",
         1, "'none' names none"),
        ("unknown receiver", "ExportAlphaBindings | KorviEngine.Widget | count | get | public int count | none | this | noop\n",
         1, "unknown receiver 'this'"),
        ("unknown body", "ExportAlphaBindings | KorviEngine.Widget | count | get | public int count | none | object | magic x\n",
         1, "unknown body kind 'magic'"),
        ("structure property without its structure",
         "ExportAlphaBindings | KorviEngine.Widget | size | structget | public Mode size | none | object | noop\n",
         1, "needs its structure type"),
        ("structure property of an undeclared type",
         "ExportAlphaBindings | KorviEngine.Widget | size | structget | public Size size | none | object | noop\n",
         1, "needs its structure type"),
        ("custom body declared nowhere",
         "include Bodies.h\nExportAlphaBindings | KorviEngine.Widget | count | get | public int count | none | object | custom Missing\n",
         2, "custom body 'Missing' is declared in none"),
        ("too few columns", "ExportAlphaBindings | KorviEngine.Widget | count | get | public int count | none | object\n",
         1, "8 columns"),
        ("unknown directive", "import Bodies.h\n", 1, "unknown directive"),
        ("receiver disagreeing with static",
         "ExportAlphaBindings | KorviEngine.Widget | Run | method | public static void Run() | none | object | noop\n",
         1, "does not agree"),
        ("signature naming another member",
         "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Walk() | none | object | noop\n",
         1, "signature names 'Walk'"),
        ("unknown parameter type",
         "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Run(Gadget g) | none | object | noop\n",
         1, "unknown managed type 'Gadget'"),
        ("structure by value",
         "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Run(Vector3 v) | none | object | noop\n",
         1, "crosses by ref or out only"),
        ("constructor of another class",
         "ExportAlphaBindings | KorviEngine.Widget | .ctor | ctor | public Gadget(int size) | none | none | noop\n",
         1, "a constructor's signature is '[modifiers] Widget(parameters)'"),
        ("constructor under another member name",
         "ExportAlphaBindings | KorviEngine.Widget | Make | ctor | public Widget() | none | none | noop\n",
         1, "a constructor's member is '.ctor'"),
        ("receiver of a class that is no engine object",
         "ExportAlphaBindings | KorviEngine.Mode | Run | method | public void Run() | none | object | noop\n",
         1, "needs 'type Mode object"),
    ]

    def test_each_refusal_names_file_and_line_and_writes_nothing(self):
        for what, text, line, words in self.CASES:
            with self.subTest(what):
                path = self.table("AlphaBindings", text)
                with self.assertRaises(generate_bindings.TableError) as caught:
                    self.generate(path)
                message = str(caught.exception)
                self.assertTrue(message.startswith("%s:%d: " % (path, line)), message)
                self.assertIn(words, message)
                self.assertFalse(os.path.exists(os.path.join(self.out, "BindingManifest.tsv")))

    def test_one_name_bound_to_two_functions_is_refused_across_tables(self):
        first = self.table("AlphaBindings", "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Run() | none | object | noop\n")
        # The same managed name through another class path gives another native function.
        second = self.table("EmptyBindings",
                            "ExportEmptyBindings | KorviEngine.Widget | Run | icall | public void Run() | none | object | noop\n")
        with self.assertRaises(generate_bindings.TableError):
            self.generate(first, second)

    def test_the_same_name_with_the_same_function_is_accepted_once(self):
        path = self.table("AlphaBindings",
                          "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Run() | none | object | noop\n"
                          "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Run() | none | object | noop\n")
        self.generate(path)
        cpp = self.read("common/runtime/AlphaBindings.gen.cpp")
        self.assertEqual(cpp.count("void Widget_CUSTOM_Run("), 1)
        self.assertEqual(self.read("Managed/AlphaBindings.gen.cs").count("extern void Run()"), 1)

    def test_a_script_cli_refusal_exits_with_status_1(self):
        path = self.table("AlphaBindings", "ExportAlphaBindings | KorviEngine.Widget | count | nope | public int count | none | object | noop\n")
        result = subprocess.run([sys.executable, generate_bindings.__file__, "--source-root", self.root, "--out", self.out,
                                 self.types, path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("%s:1: unknown form 'nope'" % path, result.stderr)


class Forms(GeneratorFixture):
    def setUp(self):
        super().setUp()
        self.generate(self.table("KorviEngineWidgetBindings", GOOD))
        self.cpp = self.read("common/runtime/KorviEngineWidgetBindings.gen.cpp")
        self.cs = self.read("Managed/KorviEngineWidgetBindings.gen.cs")

    def test_every_form_gets_its_native_name_in_row_order_in_the_manifest(self):
        lines = [l.split("\t") for l in self.read("BindingManifest.tsv").splitlines() if not l.startswith("#")]
        # The last column names the module of a module table's rows: none here.
        self.assertEqual({l[5] for l in lines}, {""})
        lines = [l[:5] for l in lines]
        self.assertEqual(lines, [
            ["ExportKorviEngineWidgetBindings", "0", "KorviEngine.Widget::get_count", "Widget_Get_Custom_PropCount", "lenient"],
            ["ExportKorviEngineWidgetBindings", "1", "KorviEngine.Widget::set_speed", "Widget_Set_Custom_PropSpeed", "strict"],
            ["ExportKorviEngineWidgetBindings", "2", "KorviEngine.Widget::get_speed", "Widget_Get_Custom_PropSpeed", "strict"],
            ["ExportKorviEngineWidgetBindings", "3", "KorviEngine.Widget::INTERNAL_get_position", "Widget_CUSTOM_INTERNAL_get_position", "lenient"],
            ["ExportKorviEngineWidgetBindings", "4", "KorviEngine.Widget::INTERNAL_set_position", "Widget_CUSTOM_INTERNAL_set_position", "lenient"],
            ["ExportKorviEngineWidgetBindings", "5", "KorviEngine.Widget::Spin", "Widget_CUSTOM_Spin", "none"],
            ["ExportKorviEngineWidgetBindings", "6", "KorviEngine.Widget::INTERNAL_CALL_Move", "Widget_CUSTOM_INTERNAL_CALL_Move", "lenient"],
            ["ExportKorviEngineWidgetBindings", "7", "KorviEngine.Widget/Part::IsOn", "Widget_Part_CUSTOM_IsOn", "none"],
            ["ExportKorviEngineWidgetBindings", "8", "KorviEngine.Knob::get_turns", "Knob_Get_Custom_PropTurns", "lenient"],
            ["ExportKorviEngineWidgetBindings", "9", "KorviEngine.Widget::get_home", "Widget_Get_Custom_PropHome", "lenient"],
            ["ExportKorviEngineWidgetBindings", "10", "KorviEngine.Widget::.ctor", "Widget_CUSTOM__ctor", "none"],
        ])

    def test_the_thunks_check_unwrap_and_raise_after_the_body(self):
        getter = self.cpp[self.cpp.index("int32_t Widget_Get_Custom_PropCount"):]
        getter = getter[:getter.index("\n}\n")]
        order = [getter.index(s) for s in ('ScriptingBindingCheck("get_count", false);',
                                          "Widget& self = ScriptingObjectOfType<Widget>(self_).GetReference();",
                                          "WidgetCount(self, exception)", "exception.RaiseIfSet();")]
        self.assertEqual(order, sorted(order))
        self.assertIn('ScriptingBindingCheck("set_speed", true);', self.cpp)
        self.assertIn("self.m_Speed = value;", self.cpp)
        self.assertIn("value = self.GetPosition();", self.cpp)
        self.assertIn("KnobValue& self = ScriptingObjectWithIntPtrField<KnobValue>(self_).GetReference();", self.cpp)
        spin = self.cpp[self.cpp.index("void Widget_CUSTOM_Spin"):]
        self.assertNotIn("ScriptingBindingCheck", spin[:spin.index("\n}\n")])
        self.assertIn("uint8_t Widget_Part_CUSTOM_IsOn(int32_t mode_)", self.cpp)
        self.assertIn("void Widget_CUSTOM_INTERNAL_CALL_Move(ScriptingObjectPtr self_, Vector3f* delta_, Vector3f* result_)", self.cpp)
        # An engine-object argument is class-checked as the thunk converts it.
        self.assertIn("auto&& self = ScriptingObjectOfType<Widget>::FromArgument(self_);", self.cpp)
        # A structure result comes back by value; an unused plain receiver is no warning.
        home = self.cpp[self.cpp.index("Vector3f Widget_Get_Custom_PropHome(ScriptingObjectPtr self_)"):]
        home = home[:home.index("\n}\n")]
        self.assertIn("(void)self;", home)
        self.assertIn("return Vector3f(1, 2, 3);", home)

    def test_the_registration_walks_a_null_terminated_table(self):
        self.assertIn('"KorviEngine.Widget::.ctor",\n    nullptr};', self.cpp)
        self.assertIn("void ExportKorviEngineWidgetBindings()", self.cpp)
        self.assertIn("scripting_add_internal_call(s_KorviEngineWidgetBindingsNames[i], s_KorviEngineWidgetBindingsFunctions[i]);", self.cpp)

    def test_the_unwritten_list_keeps_only_areas_without_rows_once_each(self):
        header = self.read("common/runtime/UnwrittenBindingExports.gen.h")
        self.assertIn("X(Alpha)", header)
        self.assertIn("X(Empty)", header)
        self.assertEqual(header.count("X(Alpha)"), 1)
        self.assertNotIn("KorviEngineWidget", header)

    def test_the_csharp_declares_every_form_as_the_runtime_binds_it(self):
        self.assertIn("public extern int count { [MethodImpl(MethodImplOptions.InternalCall)] get; }", self.cs)
        self.assertIn("public extern float speed { [MethodImpl(MethodImplOptions.InternalCall)] get; "
                      "[MethodImpl(MethodImplOptions.InternalCall)] set; }", self.cs)
        self.assertIn("private extern void INTERNAL_get_position(out Vector3 value);", self.cs)
        self.assertIn("private extern void INTERNAL_set_position(ref Vector3 value);", self.cs)
        # Both accessors ask to be inlined: the runtime inlines a wrapper of a
        # native call only then.
        self.assertIn("public Vector3 position { [MethodImpl(MethodImplOptions.AggressiveInlining)] get { Vector3 tmp; "
                      "INTERNAL_get_position(out tmp); return tmp; } "
                      "[MethodImpl(MethodImplOptions.AggressiveInlining)] set { INTERNAL_set_position(ref value); } }", self.cs)
        self.assertIn("static extern void INTERNAL_CALL_Move(Widget self, ref Vector3 delta, out Vector3 result);", self.cs)
        self.assertIn("partial class Part", self.cs)
        self.assertIn("public extern Vector3 home { [MethodImpl(MethodImplOptions.InternalCall)] get; }", self.cs)
        self.assertIn("public extern Widget();", self.cs)
        self.assertIn("void Widget_CUSTOM__ctor(ScriptingObjectPtr self_)", self.cpp)

    @unittest.skipUnless(shutil.which("mcs"), "mcs is not installed")
    def test_the_csharp_compiles_with_the_hand_written_part(self):
        managed = self.write("Managed.cs", MANAGED)
        result = subprocess.run(["mcs", "-nologo", "-target:library", "-out:" + os.path.join(self.root, "W.dll"), managed,
                                 os.path.join(self.out, "Managed/KorviEngineWidgetBindings.gen.cs")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


# A module table: the rules of module rows and the module body kinds.
MODULE_TYPES = """type NavMeshPath handle NavMeshPathNative
type Rigidbody object Rigidbody
type Transform object Transform
type ParticleSystem object ParticleSystem
type Vector2 struct Vector2fIcall
type MinMaxCurve struct MonoMinMaxCurve
type RaycastHit struct RaycastHitMirror
type Particle struct ParticleMirror
"""

MODULE_GOOD = """ExportNavMeshPathBindings | KorviEngine.NavMeshPath | .ctor | ctor | public NavMeshPath() | lenient | none | noop
ExportNavMeshPathBindings | KorviEngine.NavMeshPath | DestroyNavMeshPath | method | private void DestroyNavMeshPath() | none | intptr | noop
ExportNavMeshBindings | KorviEngine.Rigidbody | isKinematic | get | public bool isKinematic | lenient | object | field m_IsKinematic
ExportNavMeshBindings | KorviEngine.Rigidbody | isKinematic | set | public bool isKinematic | lenient | object | field m_IsKinematic
ExportNavMeshBindings | KorviEngine.Rigidbody | drag2 | get | public float drag2 | lenient | object | dead
ExportNavMeshBindings | KorviEngine.Rigidbody | drag2 | set | public float drag2 | lenient | object | dead
ExportNavMeshBindings | KorviEngine.Rigidbody | IsSleeping | method | public bool IsSleeping() | lenient | ptr | call self != nullptr && self->IsSleeping()
ExportNavMeshBindings | KorviEngine.Rigidbody | anchor | get | public Transform anchor | lenient | object | pptr-get m_Anchor
ExportNavMeshBindings | KorviEngine.Rigidbody | anchor | set | public Transform anchor | lenient | object | pptr-set m_Anchor
ExportNavMeshBindings | KorviEngine.Rigidbody | playing | get | public bool playing | lenient | object | synced self.IsPlaying()
"""

PARTICLE_GOOD = """ExportParticleSystemBindings | KorviEngine.ParticleSystem/VelocityOverLifetimeModule | GetEnabled | method | private static bool GetEnabled(ParticleSystem system) | lenient | static | module-get GetVelocityModule().enabled scalar
ExportParticleSystemBindings | KorviEngine.ParticleSystem/VelocityOverLifetimeModule | SetEnabled | method | private static void SetEnabled(ParticleSystem system, bool value) | lenient | static | module-set GetVelocityModule().enabled scalar
ExportParticleSystemBindings | KorviEngine.ParticleSystem/VelocityOverLifetimeModule | GetX | method | private static void GetX(ParticleSystem system, ref MinMaxCurve curve) | lenient | static | module-get GetVelocityModule().x curve
ExportParticleSystemBindings | KorviEngine.ParticleSystem/SizeBySpeedModule | INTERNAL_CALL_GetRange | icall | private static void INTERNAL_CALL_GetRange(ParticleSystem system, ref Vector2 range) | lenient | static | module-get GetSizeBySpeedModule().range range
ExportParticleSystemBindings | KorviEngine.ParticleSystem/TriggerModule | SetCollider | method | private static void SetCollider(ParticleSystem system, int index, Transform collider) | lenient | static | slot GetTriggerModule().collisionShapes 5
ExportParticleSystemBindings | KorviEngine.ParticleSystem/TriggerModule | GetCollider | method | private static Transform GetCollider(ParticleSystem system, int index) | lenient | static | slot GetTriggerModule().collisionShapes 5
"""


class ModuleTables(GeneratorFixture):
    def module_table(self, module, name, text):
        return self.write("artifacts/generated/common/modules/%s/%s.table" % (module, name), text)

    def thunk(self, cpp, signature):
        body = cpp[cpp.index(signature):]
        return body[:body.index("\n}\n")]

    def test_the_module_body_kinds_and_the_constructor_spelling(self):
        self.write("artifacts/generated/common/BindingTypes.table", TYPES + MODULE_TYPES)
        self.generate(self.module_table("AI", "NavMeshBindings", MODULE_GOOD),
                      self.module_table("ParticleSystem", "ParticleSystemBindings", PARTICLE_GOOD))
        cpp = self.read("common/modules/AI/NavMeshBindings.gen.cpp")
        manifest = self.read("BindingManifest.tsv")
        self.assertIn("ExportNavMeshPathBindings\t0\tKorviEngine.NavMeshPath::.ctor\tNavMeshPath_CUSTOM_NavMeshPath\tlenient\tAI", manifest)
        self.assertIn('#include "Runtime/Modules/ModuleBindingExports.h"', cpp)
        # dead: the check and nothing else, a zero result.
        dead = self.thunk(cpp, "float Rigidbody_Get_Custom_PropDrag2(ScriptingObjectPtr self_)")
        self.assertIn('ScriptingBindingCheck("get_drag2", false);', dead)
        self.assertNotIn("GetReference", dead)
        self.assertNotIn("GetPtr", dead)
        self.assertIn("return {};", dead)
        self.assertNotIn("GetReference", self.thunk(cpp, "void Rigidbody_Set_Custom_PropDrag2("))
        # field: a bool is read back as 0 or 1 and stored from the byte's truth.
        self.assertIn("return (self.m_IsKinematic) ? 1 : 0;", self.thunk(cpp, "uint8_t Rigidbody_Get_Custom_PropIsKinematic("))
        setter = self.thunk(cpp, "void Rigidbody_Set_Custom_PropIsKinematic(ScriptingObjectPtr self_, uint8_t value_)")
        self.assertIn("auto&& value = value_ != 0;", setter)
        self.assertIn("self.m_IsKinematic = value;", setter)
        # ptr: null allowed, nothing raised.
        ptr = self.thunk(cpp, "uint8_t Rigidbody_CUSTOM_IsSleeping(")
        self.assertIn("Rigidbody* self = ScriptingObjectOfType<Rigidbody>(self_).GetPtr();", ptr)
        self.assertNotIn("GetReference", ptr)
        # pptr: the instance ID in, the resolved wrapper out.
        self.assertIn("return Scripting::ScriptingWrapperFor(self.m_Anchor);", self.thunk(cpp, "ScriptingObjectPtr Rigidbody_Get_Custom_PropAnchor("))
        self.assertIn("self.m_Anchor = static_cast<PPtr<Transform>>(value);", self.thunk(cpp, "void Rigidbody_Set_Custom_PropAnchor("))
        # synced: check, the null-object exception, the sync, resolve again, call.
        synced = self.thunk(cpp, "uint8_t Rigidbody_Get_Custom_PropPlaying(")
        order = [synced.index(t) for t in ('ScriptingBindingCheck("get_playing", false);', "ScriptingObjectOfType<Rigidbody>(self_).GetReference();",
                                           "ParticleSystem::SyncJobs(true);", "Rigidbody& self = ScriptingObjectOfType<Rigidbody>(self_).GetReference();",
                                           "return (self.IsPlaying()) ? 1 : 0;")]
        self.assertEqual(order, sorted(order))
        # The unchecked member has no check at all.
        self.assertNotIn("ScriptingBindingCheck", self.thunk(cpp, "void NavMeshPath_CUSTOM_DestroyNavMeshPath("))

        particles = self.read("common/modules/ParticleSystem/ParticleSystemBindings.gen.cpp")
        get = self.thunk(particles, "uint8_t ParticleSystem_VelocityOverLifetimeModule_CUSTOM_GetEnabled(")
        self.assertIn("if (module_system == nullptr)\n        return 0;", get)
        self.assertNotIn("SyncJobs", get)
        setter = self.thunk(particles, "void ParticleSystem_VelocityOverLifetimeModule_CUSTOM_SetEnabled(")
        order = [setter.index(t) for t in ('Scripting::RaiseNullException("Do not create your own module instances, get them from a ParticleSystem instance");',
                                           "ParticleSystem::SyncJobs(true);", "module_system->GetVelocityModule().enabled = value;",
                                           "module_system->SetProceduralCheckStale();")]
        self.assertEqual(order, sorted(order))
        curve = self.thunk(particles, "void ParticleSystem_VelocityOverLifetimeModule_CUSTOM_GetX(")
        self.assertIn("Scripting::RaiseNullException(", curve)
        self.assertIn("MinMaxCurveToScript(module_system->GetVelocityModule().x, curve);", curve)
        self.assertIn("range = {};", self.thunk(particles, "void ParticleSystem_SizeBySpeedModule_CUSTOM_INTERNAL_CALL_GetRange("))
        slot_set = self.thunk(particles, "void ParticleSystem_TriggerModule_CUSTOM_SetCollider(")
        self.assertIn("const int slot_index = index < 0 ? 0 : (index > 5 ? 5 : index);", slot_set)
        order = [slot_set.index(t) for t in ("system.GetReference();", "ParticleSystem::SyncJobs(true);",
                                             "slot_system.GetTriggerModule().collisionShapes[slot_index] = static_cast<PPtr<Transform>>(collider);")]
        self.assertEqual(order, sorted(order))
        slot_get = self.thunk(particles, "ScriptingObjectPtr ParticleSystem_TriggerModule_CUSTOM_GetCollider(")
        self.assertNotIn("SyncJobs", slot_get)
        self.assertIn("return Scripting::ScriptingWrapperFor(slot_system.GetTriggerModule().collisionShapes[slot_index]);", slot_get)
        # The module export functions without rows are listed to be defined empty.
        unwritten = self.read("common/modules/UnwrittenModuleBindingExports.gen.h")
        self.assertIn("X(Dynamics)", unwritten)
        self.assertIn("X(MovieTexture)", unwritten)
        self.assertNotIn("X(NavMesh)", unwritten)
        self.assertNotIn("X(ParticleSystem)", unwritten)

    def test_a_nested_class_is_its_own_type_beside_another_tables_class_of_its_last_name(self):
        legacy = self.module_table("AI", "LegacyBindings",
                                   "type Particle struct LegacyParticle Runtime/Legacy/Particle.h\n"
                                   "ExportNavMeshBindings | KorviEngine.ParticleEmitter | Count | method | public static int Count(ref Particle p) | lenient | static | const 1\n")
        nested = self.module_table("ParticleSystem", "NestedBindings",
                                   "type ParticleSystem object ParticleSystem\n"
                                   "type ParticleSystem.Particle struct NestedParticle Runtime/Nested/Particle.h\n"
                                   "ExportParticleSystemBindings | KorviEngine.ParticleSystem/Particle | Size | method | private static float Size(ref ParticleSystem.Particle p) | lenient | static | const 2.0f\n")
        self.generate(legacy, nested)
        cpp = self.read("common/modules/ParticleSystem/NestedBindings.gen.cpp")
        self.assertIn('#include "Runtime/Nested/Particle.h"', cpp)
        self.assertNotIn("Runtime/Legacy/Particle.h", cpp)

    def test_a_handle_class_of_a_module_is_sequential_in_the_csharp(self):
        self.write("artifacts/generated/common/BindingTypes.table", TYPES + MODULE_TYPES)
        self.generate(self.module_table("AI", "NavMeshBindings", MODULE_GOOD))
        cs = self.read("Managed/NavMeshBindings.gen.cs")
        self.assertIn("using System.Runtime.InteropServices;", cs)
        self.assertIn("    [StructLayout(LayoutKind.Sequential)]\n    partial class NavMeshPath", cs)
        self.assertNotIn("[StructLayout(LayoutKind.Sequential)]\n    partial class Rigidbody", cs)

    REFUSALS = [
        # (what, module folder, table text, line, words of the message)
        ("a strict module row", "AI",
         "ExportNavMeshBindings | KorviEngine.Rigidbody | drag | get | public float drag | strict | object | field m_Drag\n",
         1, "module rows are lenient: 'KorviEngine.Rigidbody::get_drag' may not be strict"),
        ("an unchecked row outside the list", "AI",
         "\nExportNavMeshBindings | KorviEngine.Rigidbody | drag | get | public float drag | none | object | field m_Drag\n",
         2, "'KorviEngine.Rigidbody::get_drag' is not one of the module members that run unchecked"),
        ("another module's export", "AI",
         "ExportDynamicsBindings | KorviEngine.Rigidbody | drag | get | public float drag | lenient | object | field m_Drag\n",
         1, "ExportDynamicsBindings is no export function of the AI module"),
        ("a row of an export that stays empty", "AI",
         "ExportMovieTextureBindings | KorviEngine.Rigidbody | drag | get | public float drag | lenient | object | field m_Drag\n",
         1, "ExportMovieTextureBindings stays empty"),
        ("an unknown module folder", "Weather",
         "ExportNavMeshBindings | KorviEngine.Rigidbody | drag | get | public float drag | lenient | object | field m_Drag\n",
         1, "a module table lies in common/modules/<Module>/"),
        ("a field setter on a read-only receiver", "AI",
         "ExportNavMeshBindings | KorviEngine.Rigidbody | drag | set | public float drag | lenient | readonly | field m_Drag\n",
         1, "'readonly' cannot be written"),
        ("a module getter of an instance member", "ParticleSystem",
         "ExportParticleSystemBindings | KorviEngine.ParticleSystem | GetX | method | public bool GetX() | lenient | object | module-get x scalar\n",
         1, "a module-get body belongs to a static member"),
        ("an unknown module value kind", "ParticleSystem",
         "ExportParticleSystemBindings | KorviEngine.ParticleSystem | GetX | method | static bool GetX(ParticleSystem s) | lenient | static | module-get x vector\n",
         1, "unknown module value kind 'vector'"),
        ("a slot without its clamp", "ParticleSystem",
         "ExportParticleSystemBindings | KorviEngine.ParticleSystem | GetX | method | static Transform GetX(ParticleSystem s, int i) | lenient | static | slot x\n",
         1, "body 'slot' is 'slot <field> <clamp>'"),
        ("a record of no size", "AI", "record RaycastHit RaycastHitMirror 0\n", 1, "positive number of bytes"),
        ("a record with another last word", "AI", "record RaycastHit RaycastHitMirror 44 pointers\n", 1, "last word is 'refs'"),
        ("a module table in another assembly", "AI", "assembly KorviEngine.Navigation\n", 1, "belong to the engine assembly"),
    ]

    def test_each_module_refusal_names_file_and_line(self):
        self.write("artifacts/generated/common/BindingTypes.table", TYPES + MODULE_TYPES)
        for what, module, text, line, words in self.REFUSALS:
            with self.subTest(what):
                path = self.module_table(module, "CaseBindings", text)
                with self.assertRaises(generate_bindings.TableError) as caught:
                    self.generate(path)
                message = str(caught.exception)
                self.assertTrue(message.startswith("%s:%d: " % (path, line)), message)
                self.assertIn(words, message)
                os.remove(path)

    def test_a_table_naming_another_assembly_writes_its_csharp_there_and_only_there(self):
        other = self.table("RemoteBindings", "assembly KorviEngine.Remote\n"
                           "ExportAlphaBindings | KorviEngine.Remote.Link | Open | method | public static int Open(string host) | lenient | static | const 4\n")
        engine = self.table("LocalBindings", GOOD)
        self.generate(other, engine)
        cs = self.read("Managed/KorviEngine.Remote/RemoteBindings.gen.cs")
        self.assertIn("namespace KorviEngine.Remote", cs)
        self.assertIn("public static extern int Open(string host);", cs)
        self.assertFalse(os.path.exists(os.path.join(self.out, "Managed/RemoteBindings.gen.cs")))
        self.assertTrue(os.path.exists(os.path.join(self.out, "Managed/LocalBindings.gen.cs")))
        # The native side registers it as any other row.
        self.assertIn('"KorviEngine.Remote.Link::Open"', self.read("common/runtime/RemoteBindings.gen.cpp"))
        self.assertIn("\tKorviEngine.Remote.Link::Open\tLink_CUSTOM_Open\tlenient\t\tKorviEngine.Remote\n", self.read("BindingManifest.tsv"))

    def test_an_assembly_line_naming_the_engine_or_no_name_is_refused(self):
        for text in ("assembly KorviEngine\n", "assembly Korvi..Remote\n", "assembly\n"):
            with self.subTest(text):
                path = self.table("RemoteBindings", text)
                with self.assertRaises(generate_bindings.TableError) as caught:
                    self.generate(path)
                self.assertTrue(str(caught.exception).startswith("%s:1: " % path), str(caught.exception))

    def test_a_core_table_keeps_its_strict_and_unchecked_rows(self):
        # Outside the module folders the module rules do not apply.
        self.generate(self.table("AlphaBindings",
                                 "ExportAlphaBindings | KorviEngine.Widget | Run | method | public void Run() | strict | object | noop\n"
                                 "ExportAlphaBindings | KorviEngine.Widget | Go | method | public void Go() | none | object | noop\n"))
        self.assertIn("Widget_CUSTOM_Run", self.read("common/runtime/AlphaBindings.gen.cpp"))

    RECORDS = """record RaycastHit RaycastHitMirror 44 refs
record Particle ParticleMirror 12
record AnimationEvent AnimationEventMirror 8 refs
"""
    MIRRORS_RIGHT = """#include <cstdint>
struct RaycastHitMirror { float point[3]; float normal[3]; uint32_t face; float distance; float uv[2]; void* collider; };
struct ParticleMirror { float position[3]; };
struct AnimationEventMirror { float time; void* name; };
"""

    def record_asserts(self):
        self.write("artifacts/generated/common/BindingTypes.table", TYPES + MODULE_TYPES)
        self.generate(self.module_table("AI", "NavMeshBindings", self.RECORDS + MODULE_GOOD))
        cpp = self.read("common/modules/AI/NavMeshBindings.gen.cpp")
        start = cpp.index("static_assert(sizeof(RaycastHitMirror)") - len("#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4\n")
        return cpp, cpp[start:cpp.index("static const ManagedRecordCheck")]

    def compile(self, compiler, text):
        source = self.write("records.cpp", text)
        return subprocess.run([compiler, "-std=c++17", "-fsyntax-only", source], capture_output=True, text=True)

    def test_records_assert_their_size_and_register_for_the_start_up_check(self):
        cpp, asserts = self.record_asserts()
        self.assertIn('static_assert(sizeof(ParticleMirror) == 12, "the native mirror of Particle is 12 bytes on a 32-bit target");', asserts)
        # A record with references is held to its 32-bit size only where pointers are 4 bytes.
        self.assertIn("#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4\nstatic_assert(sizeof(RaycastHitMirror) == 44", asserts)
        self.assertIn('{"KorviEngine", "RaycastHit", sizeof(RaycastHitMirror), true},', cpp)
        self.assertIn('{"KorviEngine", "Particle", sizeof(ParticleMirror), false},', cpp)
        self.assertIn('#include "Runtime/Scripting/ManagedRecordCheck.h"', cpp)
        # The class record is sequential in the C#; the structures are already.
        cs = self.read("Managed/NavMeshBindings.gen.cs")
        self.assertIn("[StructLayout(LayoutKind.Sequential)]\n    partial class AnimationEvent {}", cs)
        self.assertNotIn("partial class Particle {}", cs)

    @unittest.skipUnless(shutil.which("g++"), "g++ is not installed")
    def test_a_mirror_of_the_wrong_size_fails_to_compile(self):
        _, asserts = self.record_asserts()
        self.assertEqual(self.compile("g++", self.MIRRORS_RIGHT + asserts).returncode, 0)
        wrong = self.MIRRORS_RIGHT.replace("float position[3];", "float position[3]; bool alive;")
        result = self.compile("g++", wrong + asserts)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the native mirror of Particle is 12 bytes on a 32-bit target", result.stderr)

    @unittest.skipUnless(shutil.which("arm-linux-gnueabihf-g++"), "the armhf cross compiler is not installed")
    def test_a_record_with_references_is_held_to_its_size_on_the_32_bit_target(self):
        _, asserts = self.record_asserts()
        self.assertEqual(self.compile("arm-linux-gnueabihf-g++", self.MIRRORS_RIGHT + asserts).returncode, 0)
        wrong = self.MIRRORS_RIGHT.replace("void* collider;", "void* collider; int extra;")
        result = self.compile("arm-linux-gnueabihf-g++", wrong + asserts)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the native mirror of RaycastHit is 44 bytes", result.stderr)
        # The 64-bit host takes the wider record.
        self.assertEqual(self.compile("g++", wrong + asserts).returncode, 0)


if __name__ == "__main__":
    unittest.main()
