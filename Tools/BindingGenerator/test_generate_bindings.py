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


if __name__ == "__main__":
    unittest.main()
