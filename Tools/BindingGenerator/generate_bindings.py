#!/usr/bin/env python3
"""Generates the script API's native calls from the binding tables.

One table (a ``*Bindings.table`` file under ``artifacts/generated/common/``)
is the only place a native call of the engine assembly is declared. From
all tables this program writes, into the build folder:

  1. per table, ``<Stem>.gen.cpp``: a thunk per row (the thread check, the
     unwrapping of the receiver and arguments, the body, then the raise of
     what a custom body recorded), the null-terminated name table, the
     parallel function table and the export function that walks them into
     ``scripting_add_internal_call`` in row order;
  2. per table, ``Managed/<Stem>.gen.cs``: the partial C# classes of
     KorviEngine.dll with every ``extern`` member, the parameter types exactly
     as the native side unwraps them (a table whose ``assembly`` line names
     another managed assembly, one a module ships beside the engine's:
     ``Managed/<Assembly>/<Stem>.gen.cs``);
  3. ``BindingManifest.tsv``: one line per row (export function, row index,
     managed name, native function, check kind, module, the assembly when
     not the engine's), read by the tests;
  4. ``common/runtime/UnwrittenBindingExports.gen.h``: the core export
     functions (of CoreBindingExports.h) that no table has rows for yet, and
     ``common/modules/UnwrittenModuleBindingExports.gen.h``: the same for the
     module export functions (of Runtime/Modules/ModuleBindingExports.h).

A module's tables lie in its own folder, ``common/modules/<Module>/``; their
rows are held to the module rules (lenient checks, unchecked members only
from one fixed list, constructors named ``<Class>_CUSTOM_<Class>``). A
``record`` line of a table states a managed record that native code reads
or writes by position: the generated C++ asserts the native mirror's size,
and registers it for the start-up comparison with the runtime's own size.

A table that does not make sense is refused with "<file>:<line>: <reason>"
and exit status 1; nothing is written then.

The table format is described in artifacts/generated/common/README.md.
Run with --help for the arguments; CMake runs it (artifacts/generated/BindingTables.cmake).
"""

import argparse
import os
import re
import sys

FORMS = ("method", "get", "set", "structget", "structset", "icall", "ctor")
CHECKS = ("strict", "lenient", "none")
RECEIVERS = ("object", "readonly", "intptr", "ptr", "static", "none")
BODIES = ("field", "call", "const", "noop", "custom", "dead", "synced", "module-get", "module-set", "slot", "pptr-get", "pptr-set")
# The body kinds whose argument is more than one word, and how many.
BODY_WORDS = {"module-get": 2, "module-set": 2, "slot": 2}
MODULE_VALUE_KINDS = ("scalar", "range", "curve", "gradient")

# The modules whose tables lie in a folder of their own under common/modules.
MODULE_FOLDERS = ("Physics", "Physics2D", "AI", "Audio", "Animation", "Terrain", "TextRendering", "ParticleSystem", "UI",
                  "TerrainPhysics", "ParticlesLegacy")
# The only module members registered without the main-thread check: they
# run on any thread (finalizers, the audio clock, constant limits, a hash).
UNCHECKED_MODULE_MEMBERS = frozenset((
    "KorviEngine.Physics::INTERNAL_get_gravity",
    "KorviEngine.Physics2D::get_velocityIterations",
    "KorviEngine.NavMeshPath::DestroyNavMeshPath",
    "KorviEngine.AudioSettings::get_dspTime",
    "KorviEngine.AudioSource::get_timeSamples",
    "KorviEngine.AudioSource::set_timeSamples",
    "KorviEngine.Animator::StringToHash",
    "KorviEngine.Experimental.Director.AnimatorControllerPlayable::StringToHash",
    "KorviEngine.TerrainData::Internal_GetMaximumResolution",
    "KorviEngine.TerrainData::Internal_GetMinimumDetailResolutionPerPatch",
    "KorviEngine.TerrainData::Internal_GetMaximumDetailResolutionPerPatch",
    "KorviEngine.TerrainData::Internal_GetMaximumDetailPatchCount",
    "KorviEngine.TerrainData::Internal_GetMinimumAlphamapResolution",
    "KorviEngine.TerrainData::Internal_GetMaximumAlphamapResolution",
    "KorviEngine.TerrainData::Internal_GetMinimumBaseMapResolution",
    "KorviEngine.TerrainData::Internal_GetMaximumBaseMapResolution",
    "KorviEngine.TextGenerator::Dispose_cpp",
))
# The text a particle module member raises for a module struct a script
# made itself (no particle system behind it).
MODULE_NULL_SYSTEM_TEXT = "Do not create your own module instances, get them from a ParticleSystem instance"
TYPE_KINDS = ("object", "handle", "struct", "enum", "managed")
MODIFIERS = ("public", "private", "internal", "protected", "static", "new")

# C# built-in types and how they cross: (native ABI type, native body type).
PRIMITIVES = {
    "void": ("void", "void"),
    "bool": ("uint8_t", "bool"),
    "int": ("int32_t", "int32_t"),
    "uint": ("uint32_t", "uint32_t"),
    "short": ("int16_t", "int16_t"),
    "ushort": ("uint16_t", "uint16_t"),
    "byte": ("uint8_t", "uint8_t"),
    "sbyte": ("int8_t", "int8_t"),
    "char": ("uint16_t", "uint16_t"),
    "long": ("int64_t", "int64_t"),
    "ulong": ("uint64_t", "uint64_t"),
    "float": ("float", "float"),
    "double": ("double", "double"),
    "IntPtr": ("void*", "void*"),
    "System.IntPtr": ("void*", "void*"),
}
BUILTIN_MANAGED = ("object", "System.Object", "Type", "System.Type", "System.Collections.IEnumerator", "System.Delegate")


class TableError(Exception):
    pass


def fail(path, line, message):
    raise TableError("%s:%d: %s" % (path, line, message))


class TypeInfo:
    def __init__(self, name, kind, native, header, path, line):
        self.name, self.kind, self.native, self.header, self.path, self.line = name, kind, native, header, path, line


class Param:
    def __init__(self, direction, managed_type, name):
        self.direction, self.managed_type, self.name = direction, managed_type, name


class Row:
    pass


class Table:
    def __init__(self, path, rel):
        self.path, self.rel = path, rel
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.includes = []
        self.library = "Engine"
        self.csusings = []
        # The managed assembly whose externs the table declares: None for the
        # engine assembly; a module that ships an assembly of its own names it.
        self.assembly = None
        self.rows = []
        self.records = []
        # The module of a table in common/modules/<Module>/, else None.
        self.module = None


class Record:
    """A managed record native code reads by position: "record <Managed> <Native> <size32> [refs]"."""

    def __init__(self, managed, native, size32, refs, line):
        self.managed, self.native, self.size32, self.refs, self.line = managed, native, size32, refs, line


SIGNATURE_RE = re.compile(r"^(?P<head>[^()]*?)\s*\((?P<params>[^()]*)\)\s*$")
IDENT_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
CLASS_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_.]*\.[A-Za-z_][A-Za-z0-9_/]*$")


def split_modifiers(words):
    modifiers = []
    while words and words[0] in MODIFIERS:
        modifiers.append(words.pop(0))
    return modifiers, words


def parse_params(text, path, line):
    params = []
    text = text.strip()
    if text:
        # The commas of a rank (float[,]) separate no parameters.
        for part in re.split(r",(?![^\[]*\])", text):
            bits = part.split()
            direction = ""
            if bits and bits[0] in ("ref", "out"):
                direction = bits.pop(0)
            if len(bits) != 2 or not IDENT_RE.match(bits[1]):
                fail(path, line, "parameter '%s' is not '[ref|out] Type name'" % part.strip())
            params.append(Param(direction, bits[0], bits[1]))
    return params


def parse_signature(row, path, line):
    """Fills row.modifiers, row.managed_return, row.params from the signature column."""
    sig = row.signature
    if row.form == "ctor":
        # "[modifiers] ClassName()": the constructor the runtime calls on every
        # new instance of the class and its subclasses.
        m = SIGNATURE_RE.match(sig)
        words = m.group("head").split() if m else []
        modifiers, words = split_modifiers(words)
        cls = class_parts(row.klass)[1][-1]
        if not m or words != [cls]:
            fail(path, line, "a constructor's signature is '[modifiers] %s(parameters)'" % cls)
        if row.member != ".ctor":
            fail(path, line, "a constructor's member is '.ctor'")
        row.managed_return, row.params = "void", parse_params(m.group("params"), path, line)
    elif row.form in ("method", "icall"):
        m = SIGNATURE_RE.match(sig)
        if not m:
            fail(path, line, "signature '%s' is not '[modifiers] Type Name(parameters)'" % sig)
        words = m.group("head").split()
        modifiers, words = split_modifiers(words)
        if len(words) != 2:
            fail(path, line, "signature '%s' needs a return type and a name" % sig)
        row.managed_return, name = words
        if name != row.member:
            fail(path, line, "signature names '%s' but the member is '%s'" % (name, row.member))
        if row.form == "icall" and not name.startswith("INTERNAL_CALL_"):
            fail(path, line, "an icall member is named INTERNAL_CALL_<Method>")
        row.params = parse_params(m.group("params"), path, line)
    else:
        words = sig.split()
        modifiers, words = split_modifiers(words)
        if len(words) != 2:
            fail(path, line, "property signature '%s' is not '[modifiers] Type name'" % sig)
        ptype, name = words
        if name != row.member:
            fail(path, line, "signature names '%s' but the member is '%s'" % (name, row.member))
        row.property_type = ptype
        if row.form == "get":
            row.managed_return, row.params = ptype, []
        elif row.form == "set":
            row.managed_return, row.params = "void", [Param("", ptype, "value")]
        elif row.form == "structget":
            row.managed_return, row.params = "void", [Param("out", ptype, "value")]
        else:
            row.managed_return, row.params = "void", [Param("ref", ptype, "value")]
    row.modifiers = modifiers
    row.is_static = "static" in modifiers
    if row.is_static != (row.receiver == "static"):
        fail(path, line, "receiver '%s' does not agree with the signature's modifiers" % row.receiver)


def table_module(path, rel):
    """The module of a table by its folder: common/modules/<Module>/ names one."""
    parts = rel.replace(os.sep, "/").split("/")
    if len(parts) >= 3 and parts[0] == "common" and parts[1] == "modules":
        if len(parts) != 3 or parts[2] not in MODULE_FOLDERS:
            fail(path, 1, "a module table lies in common/modules/<Module>/, <Module> one of %s" % ", ".join(MODULE_FOLDERS))
        return parts[2]
    return None


def parse_table(path, rel, types):
    table = Table(path, rel)
    table.module = table_module(path, rel)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, raw in enumerate(lines, 1):
        text = raw.strip()
        if not text or text.startswith("#"):
            continue
        if "|" not in text:
            words = text.split()
            directive = words[0]
            if directive == "include" and len(words) == 2:
                table.includes.append((words[1], number))
            elif directive == "library" and len(words) == 2:
                table.library = words[1]
            elif directive == "csusing" and len(words) == 2:
                table.csusings.append(words[1])
            elif directive == "assembly" and len(words) == 2:
                if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*$", words[1]) or words[1] == "KorviEngine":
                    fail(path, number, "an assembly line names a managed assembly other than the engine's, not '%s'" % words[1])
                if table.module is not None:
                    fail(path, number, "a script-API module's rows belong to the engine assembly")
                table.assembly = words[1]
            elif directive == "record" and len(words) in (4, 5):
                # A nested record is named as the runtime finds it, "Outer/Inner".
                if not all(IDENT_RE.match(part) for part in words[1].split("/")) or not re.match(r"^[A-Za-z_][A-Za-z0-9_:]*$", words[2]):
                    fail(path, number, "a record line is 'record <Managed> <Native> <size32> [refs]'")
                if not words[3].isdigit() or int(words[3]) == 0:
                    fail(path, number, "a record's 32-bit size is a positive number of bytes, not '%s'" % words[3])
                if len(words) == 5 and words[4] != "refs":
                    fail(path, number, "a record's last word is 'refs' (it holds managed references), not '%s'" % words[4])
                table.records.append(Record(words[1], words[2], int(words[3]), len(words) == 5, number))
            elif directive == "type" and len(words) in (4, 5):
                name, kind, native = words[1], words[2], words[3]
                header = words[4] if len(words) == 5 else None
                if kind not in TYPE_KINDS:
                    fail(path, number, "unknown type kind '%s' (one of %s)" % (kind, ", ".join(TYPE_KINDS)))
                old = types.get(name)
                if old is not None and (old.kind, old.native) != (kind, native):
                    fail(path, number, "type '%s' is already %s %s (%s:%d)" % (name, old.kind, old.native, old.path, old.line))
                types[name] = TypeInfo(name, kind, native, header, path, number)
            else:
                fail(path, number, "unknown directive '%s'" % text)
            continue
        cells = [c.strip() for c in text.split("|")]
        if len(cells) != 8:
            fail(path, number, "a row has 8 columns separated by '|', this one has %d" % len(cells))
        row = Row()
        row.table, row.line = table, number
        (row.export, row.klass, row.member, row.form, row.signature, row.check, row.receiver, body) = cells
        if not re.match(r"^Export[A-Za-z0-9]+Bindings$", row.export):
            fail(path, number, "export function '%s' is not Export<Area>Bindings" % row.export)
        if not CLASS_RE.match(row.klass):
            fail(path, number, "class '%s' is not Namespace.Class (nested: Outer/Inner)" % row.klass)
        if row.form not in FORMS:
            fail(path, number, "unknown form '%s' (one of %s)" % (row.form, ", ".join(FORMS)))
        # "<check> as <Name>": the check's messages name Name, not the member.
        row.check, _, check_name = row.check.partition(" as ")
        row.check_name = check_name.strip() or None
        if row.check not in CHECKS:
            fail(path, number, "unknown check '%s' (one of %s)" % (row.check, ", ".join(CHECKS)))
        if row.check_name is not None and (row.check == "none" or not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", row.check_name)):
            fail(path, number, "a check names a member as '<check> as <Name>', and 'none' names none")
        if row.receiver not in RECEIVERS:
            fail(path, number, "unknown receiver '%s' (one of %s)" % (row.receiver, ", ".join(RECEIVERS)))
        kind, _, arg = body.partition(" ")
        if kind not in BODIES:
            fail(path, number, "unknown body kind '%s' (one of %s)" % (kind, ", ".join(BODIES)))
        row.body_kind, row.body_arg = kind, arg.strip()
        if kind in ("field", "call", "const", "custom", "synced", "pptr-get", "pptr-set") and not row.body_arg:
            fail(path, number, "body '%s' needs its argument" % kind)
        if kind in BODY_WORDS:
            words = row.body_arg.split()
            # A slot whose change takes the system off closed-form simulation.
            row.body_stale = kind == "slot" and len(words) == 3 and words[2] == "stale"
            if row.body_stale:
                words = words[:2]
            if len(words) != BODY_WORDS[kind]:
                fail(path, number, "body '%s' is '%s <field> <%s>'" % (kind, kind, "clamp" if kind == "slot" else "kind"))
            row.body_field, row.body_option = words
            if kind.startswith("module-") and row.body_option not in MODULE_VALUE_KINDS:
                fail(path, number, "unknown module value kind '%s' (one of %s)" % (row.body_option, ", ".join(MODULE_VALUE_KINDS)))
            if kind == "slot" and not row.body_option.isdigit():
                fail(path, number, "a slot's clamp is its highest index, not '%s'" % row.body_option)
        if row.form != "ctor" and not IDENT_RE.match(row.member):
            fail(path, number, "member '%s' is not a name" % row.member)
        parse_signature(row, path, number)
        table.rows.append(row)
    return table


def class_parts(klass):
    """'KorviEngine.SceneManagement.SceneManager' -> ('KorviEngine.SceneManagement', ['SceneManager'])."""
    namespace, _, path = klass.rpartition(".")
    return namespace, path.split("/")


def class_type_name(klass, types):
    """The type name a row's class is declared under: a nested class by its
    dotted path ('ParticleSystem.Particle') when a table declares that, so
    it is not taken for another table's class of the same last name."""
    nest = class_parts(klass)[1]
    dotted = ".".join(nest)
    return dotted if len(nest) > 1 and dotted in types else nest[-1]


def managed_name(row):
    if row.form == "get":
        member = "get_" + row.member
    elif row.form == "set":
        member = "set_" + row.member
    elif row.form == "structget":
        member = "INTERNAL_get_" + row.member
    elif row.form == "structset":
        member = "INTERNAL_set_" + row.member
    else:
        member = row.member
    row.short_name = member
    return "%s::%s" % (row.klass, member)


def native_name(row):
    cls = "_".join(class_parts(row.klass)[1])
    if row.form == "method":
        return "%s_CUSTOM_%s" % (cls, row.member)
    if row.form == "icall":
        return "%s_CUSTOM_%s" % (cls, row.member)
    if row.form == "ctor":
        # A module's constructor is named for its class (NavMeshPath_CUSTOM_NavMeshPath).
        if row.table.module is not None:
            return "%s_CUSTOM_%s" % (cls, class_parts(row.klass)[1][-1])
        return "%s_CUSTOM__ctor" % cls
    if row.form in ("get", "set"):
        return "%s_%s_Custom_Prop%s" % (cls, "Get" if row.form == "get" else "Set", row.member[0].upper() + row.member[1:])
    return "%s_CUSTOM_%s" % (cls, row.short_name)


class Crossing:
    """How one managed type crosses: the thunk's parameter type, the body's value expression."""

    def __init__(self, abi, body_type, convert):
        self.abi, self.body_type, self.convert = abi, body_type, convert


def crossing(row, managed_type, direction, types, is_return):
    path, line = row.table.path, row.line
    # Arrays of any rank (float[], float[,], float[,,]) cross as the array object.
    if re.search(r"\[,*\]$", managed_type):
        if direction == "out":
            # The body stores a new array into the caller's slot through the
            # runtime's barrier, as for an out string.
            return Crossing("ScriptingArrayPtr*", "ScriptingArrayPtr*", "%s")
        if direction:
            fail(path, line, "arrays cross by reference already: no %s" % direction)
        return Crossing("ScriptingArrayPtr", "ScriptingArrayPtr", "%s")
    if managed_type in PRIMITIVES:
        abi, body = PRIMITIVES[managed_type]
        if direction:
            return Crossing(abi + "*", body + "&", "*%s")
        if managed_type == "bool":
            return Crossing(abi, body, "%s != 0")
        return Crossing(abi, body, "%s")
    if managed_type in ("string", "System.String"):
        if direction:
            # The body stores a new string through the runtime's barrier
            # (the slot may be a field of a heap object).
            return Crossing("ScriptingStringPtr*", "ScriptingStringPtr*", "%s")
        if is_return:
            return Crossing("ScriptingStringPtr", "ScriptingStringPtr", "%s")
        return Crossing("ScriptingStringPtr", "ICallString", "ICallString(%s)")
    if managed_type in BUILTIN_MANAGED:
        if direction:
            fail(path, line, "'%s' does not cross by %s" % (managed_type, direction))
        return Crossing("ScriptingObjectPtr", "ScriptingObjectPtr", "%s")
    info = types.get(managed_type)
    if info is None:
        fail(path, line, "unknown managed type '%s' (declare it with 'type')" % managed_type)
    if info.kind == "struct":
        if is_return:
            # A result comes back by value, as the native function returns it.
            return Crossing(info.native, info.native, "%s")
        # By value the runtime's call wrapper converts the structure from its
        # own calling convention to C's, which costs more than the managed
        # method's copy that ref spares (bench/CullingGroupScriptBench.cpp and
        # ScriptBindingsBench.cpp measure both forms).
        if not direction:
            fail(path, line, "the structure '%s' crosses by ref or out only" % managed_type)
        return Crossing(info.native + "*", info.native + "&", "*%s")
    if info.kind == "enum":
        if direction:
            return Crossing("int32_t*", "int32_t&", "*%s")
        return Crossing("int32_t", info.native, "static_cast<%s>(%%s)" % info.native)
    if direction:
        fail(path, line, "'%s' does not cross by %s" % (managed_type, direction))
    if is_return or info.kind == "managed":
        return Crossing("ScriptingObjectPtr", "ScriptingObjectPtr", "%s")
    if info.kind == "object":
        # The class of the object behind the wrapper is checked here, before
        # the body runs and while nothing is owned: a wrapper can carry the
        # native pointer of another class's object.
        wrapper = "ScriptingObjectOfType<%s>" % info.native
        return Crossing("ScriptingObjectPtr", wrapper, wrapper + "::FromArgument(%s)")
    wrapper = "ScriptingObjectWithIntPtrField<%s>" % info.native
    return Crossing("ScriptingObjectPtr", wrapper, wrapper + "(%s)")


def receiver_type(row, types):
    cls = class_type_name(row.klass, types)
    info = types.get(cls)
    if row.receiver in ("object", "readonly", "ptr"):
        if info is None or info.kind != "object":
            fail(row.table.path, row.line, "receiver '%s' needs 'type %s object <NativeClass>'" % (row.receiver, cls))
    if row.receiver == "intptr":
        if info is None or info.kind != "handle":
            fail(row.table.path, row.line, "receiver 'intptr' needs 'type %s handle <NativeClass>'" % cls)
    return info


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def declared_functions(table, source_root):
    names = set()
    for header, line in table.includes:
        full = os.path.join(source_root, header)
        if not os.path.isfile(full):
            fail(table.path, line, "included header '%s' does not exist" % header)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        names.update(re.findall(r"\b([A-Za-z_][A-Za-z0-9_:]*)\s*\(", text))
    return names


def body_fail(row, message):
    fail(row.table.path, row.line, message)


def first_object_param(row, params, types, what):
    """The particle system argument of a module member: the first parameter, an engine object."""
    if row.receiver != "static" or not row.params:
        body_fail(row, "a %s body belongs to a static member whose first argument is the owning object" % what)
    info = types.get(row.params[0].managed_type)
    if info is None or info.kind != "object" or row.params[0].direction:
        body_fail(row, "a %s body's first argument is an engine object, not '%s'" % (what, row.params[0].managed_type))
    return row.params[0].name, info.native


def emit_thunk(row, types, out):
    rtype = receiver_type(row, types)
    ret = crossing(row, row.managed_return, "", types, True)
    params = [crossing(row, p.managed_type, p.direction, types, False) for p in row.params]
    abi_params = []
    if row.receiver != "static":
        abi_params.append("ScriptingObjectPtr self_")
    abi_params += ["%s %s_" % (c.abi, p.name) for c, p in zip(params, row.params)]
    out.append("%s %s(%s)" % (ret.abi, row.native, ", ".join(abi_params)))
    out.append("{")
    if row.check != "none":
        out.append("    ScriptingBindingCheck(%s, %s);" % (cpp_string(row.check_name or row.short_name), "true" if row.check == "strict" else "false"))
    returns = row.managed_return != "void"
    kind = row.body_kind

    if kind == "dead":
        # Checked, and nothing else: no unwrapping, so a null or destroyed
        # object raises nothing; a getter answers zero.
        if row.receiver != "static":
            out.append("    (void)self_;")
        for p in row.params:
            out.append("    (void)%s_;" % p.name)
        if returns:
            out.append("    return 0;" if row.managed_return == "bool" else "    return {};")
        out.append("}")
        out.append("")
        return

    # The receiver is unwrapped first, while nothing is owned: a dead one raises here.
    args = []
    if kind == "synced":
        if row.receiver not in ("object", "readonly"):
            body_fail(row, "a synced body needs an engine-object receiver")
        # The null-object exception comes before the update is finished.
        out.append("    ScriptingObjectOfType<%s>(self_).GetReference();" % rtype.native)
    elif row.receiver in ("object", "intptr"):
        wrapper = "ScriptingObjectOfType" if row.receiver == "object" else "ScriptingObjectWithIntPtrField"
        out.append("    %s& self = %s<%s>(self_).GetReference();" % (rtype.native, wrapper, rtype.native))
        args.append("self")
    elif row.receiver == "readonly":
        out.append("    const %s& self = ReadOnlyScriptingObjectOfType<%s>(self_).GetReference();" % (rtype.native, rtype.native))
        args.append("self")
    elif row.receiver == "ptr":
        # Null allowed: the body tests it.
        out.append("    %s* self = ScriptingObjectOfType<%s>(self_).GetPtr();" % (rtype.native, rtype.native))
        args.append("self")
    elif row.receiver == "none":
        out.append("    ScriptingObjectPtr self = self_;")
        args.append("self")
    for c, p in zip(params, row.params):
        out.append("    auto&& %s = %s;" % (p.name, c.convert % (p.name + "_")))
        args.append(p.name)
    if kind == "synced":
        # Finishing the update runs script messages, which may destroy the
        # object: it is resolved again afterwards.
        out.append("    ParticleSystem::SyncJobs(true);")
        out.append("    %s& self = ScriptingObjectOfType<%s>(self_).GetReference();" % (rtype.native, rtype.native))

    def result(expr):
        if not returns:
            out.append("    %s;" % expr)
        elif row.managed_return == "bool":
            out.append("    return (%s) ? 1 : 0;" % expr)
        elif ret.abi != ret.body_type or types.get(row.managed_return, None) is not None and types[row.managed_return].kind == "enum":
            out.append("    return static_cast<%s>(%s);" % (ret.abi, expr))
        else:
            out.append("    return %s;" % expr)

    if kind != "custom":
        if row.receiver != "static" and kind != "synced":
            out.append("    (void)self;")
        for p in row.params:
            out.append("    (void)%s;" % p.name)
    if kind == "custom":
        out.append("    ScriptingExceptionRecord exception;")
        call = "%s(%s)" % (row.body_arg, ", ".join(args + ["exception"]))
        if returns:
            out.append("    const auto result = %s;" % call)
            out.append("    exception.RaiseIfSet();")
            if row.managed_return == "bool":
                out.append("    return result ? 1 : 0;")
            else:
                out.append("    return static_cast<%s>(result);" % ret.abi)
        else:
            out.append("    %s;" % call)
            out.append("    exception.RaiseIfSet();")
    elif kind in ("call", "const", "synced") and row.form == "structget":
        out.append("    value = %s;" % row.body_arg)
    elif kind in ("call", "const", "synced"):
        result(row.body_arg)
    elif kind == "field":
        if row.receiver in ("static", "none", "ptr"):
            body_fail(row, "a field body needs an engine-object or handle receiver")
        if row.form in ("get", "structget"):
            if row.form == "get":
                result("self.%s" % row.body_arg)
            else:
                out.append("    value = self.%s;" % row.body_arg)
        elif row.form in ("set", "structset"):
            if row.receiver == "readonly":
                body_fail(row, "a field setter needs an 'object' receiver: 'readonly' cannot be written")
            # A bool arrives as a byte and is stored as 0 or 1.
            out.append("    self.%s = value;" % row.body_arg)
        else:
            body_fail(row, "a field body belongs to a property")
    elif kind in ("pptr-get", "pptr-set"):
        if row.receiver not in ("object", "readonly") or row.form != ("get" if kind == "pptr-get" else "set"):
            body_fail(row, "a %s body belongs to a property %s of an engine object" % (kind, "getter" if kind == "pptr-get" else "setter"))
        if kind == "pptr-get":
            # The stored instance ID, resolved: null for 0 or a missing object.
            out.append("    return Scripting::ScriptingWrapperFor(self.%s);" % row.body_arg)
        else:
            if row.receiver == "readonly":
                body_fail(row, "a pptr-set body needs an 'object' receiver: 'readonly' cannot be written")
            info = types.get(row.params[0].managed_type)
            if info is None or info.kind != "object":
                body_fail(row, "a pptr-set body stores an engine object, not '%s'" % row.params[0].managed_type)
            # The instance ID only: 0 for null or a destroyed object.
            out.append("    self.%s = static_cast<PPtr<%s>>(value);" % (row.body_arg, info.native))
    elif kind in ("module-get", "module-set"):
        system, native = first_object_param(row, params, types, kind)
        option = row.body_option
        value = row.params[1].name if len(row.params) > 1 else None
        text = cpp_string(MODULE_NULL_SYSTEM_TEXT)
        if kind == "module-get":
            if option == "scalar" and (not returns or len(row.params) != 1):
                body_fail(row, "a scalar module getter returns the value and takes only the system")
            if option != "scalar" and (returns or len(row.params) != 2 or row.params[1].direction != "ref"):
                body_fail(row, "a %s module getter writes into its second argument, passed by ref" % option)
            # A getter never finishes the update: module fields change on the main thread only.
            out.append("    %s* module_system = %s.GetPtr();" % (native, system))
            out.append("    if (module_system == nullptr)")
            if option == "scalar":
                out.append("        return 0;" if row.managed_return == "bool" else "        return {};")
            elif option == "range":
                out.append("    {")
                out.append("        %s = {};" % value)
                out.append("        return;")
                out.append("    }")
            else:
                out.append("        Scripting::RaiseNullException(%s);" % text)
            if option == "scalar":
                result("module_system->%s" % row.body_field)
            elif option == "range":
                out.append("    %s = module_system->%s;" % (value, row.body_field))
            elif option == "curve":
                out.append("    MinMaxCurveToScript(module_system->%s, %s);" % (row.body_field, value))
            else:
                out.append("    MinMaxGradientToScript(module_system->%s, %s);" % (row.body_field, value))
        else:
            if returns or len(row.params) != 2:
                body_fail(row, "a module setter takes the system and the value and returns nothing")
            out.append("    if (%s.GetPtr() == nullptr)" % system)
            out.append("        Scripting::RaiseNullException(%s);" % text)
            out.append("    ParticleSystem::SyncJobs(true);")
            out.append("    %s* module_system = %s.GetPtr();" % (native, system))
            out.append("    if (module_system == nullptr)")
            out.append("        Scripting::RaiseNullException(%s);" % text)
            if option in ("scalar", "range"):
                out.append("    module_system->%s = %s;" % (row.body_field, value))
            elif option == "curve":
                out.append("    ScriptToMinMaxCurve(%s, module_system->%s);" % (value, row.body_field))
            else:
                out.append("    ScriptToMinMaxGradient(%s, module_system->%s);" % (value, row.body_field))
            # A script change takes the system off closed-form evaluation until it next starts.
            out.append("    module_system->SetProceduralCheckStale();")
    elif kind == "slot":
        system, native = first_object_param(row, params, types, kind)
        if len(row.params) < 2 or row.params[1].managed_type != "int":
            body_fail(row, "a slot body's second argument is the int slot index")
        index, clamp = row.params[1].name, int(row.body_option)
        # Out-of-range indices are clamped without a word.
        out.append("    const int slot_index = %s < 0 ? 0 : (%s > %d ? %d : %s);" % (index, index, clamp, clamp, index))
        if returns:
            if len(row.params) != 2:
                body_fail(row, "a slot getter takes the system and the index")
            out.append("    %s& slot_system = %s.GetReference();" % (native, system))
            out.append("    return Scripting::ScriptingWrapperFor(slot_system.%s[slot_index]);" % row.body_field)
        else:
            if len(row.params) != 3:
                body_fail(row, "a slot setter takes the system, the index and the object")
            info = types.get(row.params[2].managed_type)
            if info is None or info.kind != "object":
                body_fail(row, "a slot stores an engine object, not '%s'" % row.params[2].managed_type)
            out.append("    %s.GetReference();" % system)
            out.append("    ParticleSystem::SyncJobs(true);")
            out.append("    %s& slot_system = %s.GetReference();" % (native, system))
            out.append("    slot_system.%s[slot_index] = static_cast<PPtr<%s>>(%s);" % (row.body_field, info.native, row.params[2].name))
            if row.body_stale:
                out.append("    slot_system.SetProceduralCheckStale();")
    elif returns:
        out.append("    return {};")
    out.append("}")
    out.append("")


def generate_cpp(table, types, exports, source_root):
    declared = declared_functions(table, source_root)
    out = ["// Generated from %s/%s.table by Tools/BindingGenerator; do not edit." % (table.rel, table.stem),
           "#include <cstdint>",
           '#include "Runtime/Scripting/ScriptingBackendApi.h"',
           '#include "Runtime/Scripting/ScriptingBindingFrame.h"']
    # Core export functions are declared once for all areas; a module's own
    # header (an include of its table) declares its export functions.
    if table.library == "Engine":
        out.append('#include "artifacts/generated/common/runtime/CoreBindingExports.h"')
    if table.module is not None:
        out.append('#include "Runtime/Modules/ModuleBindingExports.h"')
    if table.records:
        out.append('#include "Runtime/Scripting/ManagedRecordCheck.h"')
    if any(r.body_kind in ("pptr-get", "pptr-set", "slot") for r in table.rows):
        out.append('#include "Runtime/BaseClasses/PPtr.h"')
        out.append('#include "Runtime/Scripting/ScriptingObjectWrappers.h"')
    headers = []
    for row in table.rows:
        used = [p.managed_type for p in row.params] + [row.managed_return, class_type_name(row.klass, types)]
        for name in used:
            info = types.get(name)
            if info is not None and info.header and info.header not in headers:
                headers.append(info.header)
    for header, _ in table.includes:
        if header not in headers:
            headers.append(header)
    for header in headers:
        out.append('#include "%s"' % header)
    out.append("")
    out.append("namespace")
    out.append("{")
    emitted = set()
    for row in table.rows:
        plain = re.sub(r"<.*>$", "", row.body_arg)
        if row.body_kind == "custom" and plain not in declared and plain.split("::")[-1] not in declared:
            fail(table.path, row.line, "custom body '%s' is declared in none of the table's include headers" % row.body_arg)
        if row.native in emitted:
            continue
        emitted.add(row.native)
        emit_thunk(row, types, out)
    out.append("}")
    out.append("")
    emit_records(table, out)
    for export in exports:
        rows = [r for r in table.rows if r.export == export]
        base = export[len("Export"):]
        out.append("static const char* const s_%sNames[] = {" % base)
        for r in rows:
            out.append("    %s," % cpp_string(r.managed))
        out.append("    nullptr};")
        out.append("static const void* const s_%sFunctions[] = {" % base)
        for r in rows:
            out.append("    reinterpret_cast<const void*>(&%s)," % r.native)
        out.append("    nullptr};")
        out.append("")
        out.append("void %s()" % export)
        out.append("{")
        out.append("    for (int i = 0; s_%sNames[i] != nullptr; i++)" % base)
        out.append("        scripting_add_internal_call(s_%sNames[i], s_%sFunctions[i]);" % (base, base))
        out.append("}")
        out.append("")
    return "\n".join(out)


def emit_records(table, out):
    """The size checks of the table's records: at compile time against the
    32-bit size (a record holding references only where pointers are 4 bytes:
    elsewhere its references are wider), at start-up against the runtime."""
    if not table.records:
        return
    for record in table.records:
        check = 'static_assert(sizeof(%s) == %d, "the native mirror of %s is %d bytes on a 32-bit target");' % (
            record.native, record.size32, record.managed, record.size32)
        if record.refs:
            out.append("#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4")
            out.append(check)
            out.append("#endif")
        else:
            out.append(check)
    out.append("static const ManagedRecordCheck s_%sRecords[] = {" % table.stem)
    for record in table.records:
        out.append('    {"KorviEngine", %s, sizeof(%s), %s},' % (cpp_string(record.managed), record.native, "true" if record.refs else "false"))
    out.append("};")
    out.append("static const ManagedRecordCheckRegistration s_%sRecordRegistration(s_%sRecords, sizeof(s_%sRecords) / sizeof(s_%sRecords[0]));"
               % ((table.stem,) * 4))
    out.append("")


INLINE_ATTR = "[MethodImpl(MethodImplOptions.AggressiveInlining)]"


def cs_params(row):
    return ", ".join(("%s %s %s" % (p.direction, p.managed_type, p.name)).strip() for p in row.params)


def generate_cs(table, types):
    attr = "[MethodImpl(MethodImplOptions.InternalCall)]"
    by_class = {}
    order = []
    for row in table.rows:
        if row.klass not in by_class:
            by_class[row.klass] = []
            order.append(row.klass)
        by_class[row.klass].append(row)
    # The classes native code reads by position keep their fields in
    # declaration order: the runtime otherwise moves reference fields first,
    # ahead of an IntPtr the native side expects at the start. (Structures
    # are sequential already.) A module's handle classes and the table's
    # records that are classes.
    sequential = set()
    for record in table.records:
        info = types.get(record.managed.replace("/", "."))
        if info is None or info.kind != "struct":
            sequential.add(record.managed)
    if table.module is not None:
        for klass in order:
            info = types.get(class_type_name(klass, types))
            if info is not None and info.kind == "handle":
                sequential.add(class_parts(klass)[1][-1])
    out = ["// Generated from %s/%s.table by Tools/BindingGenerator; do not edit." % (table.rel, table.stem),
           "using System;", "using System.Runtime.CompilerServices;", "using KorviEngine;"]
    if sequential:
        out.append("using System.Runtime.InteropServices;")
    out += ["using %s;" % u for u in table.csusings]
    out.append("")
    sequential_attr = "[StructLayout(LayoutKind.Sequential)]"
    placed = set()
    for klass in order:
        namespace, nest = class_parts(klass)
        rows = by_class[klass]
        out.append("namespace %s" % namespace)
        out.append("{")
        indent = "    "
        for depth, name in enumerate(nest):
            # A value type declared as a structure (a scene handle) keeps its
            # kind; a nested one is declared by its dotted path.
            info = types.get(name) or types.get(".".join(nest[:depth + 1]))
            kind = "struct" if info is not None and info.kind == "struct" else "class"
            if kind == "class" and name in sequential and name not in placed:
                placed.add(name)
                out.append("%s%s" % (indent, sequential_attr))
            out.append("%spartial %s %s" % (indent, kind, name))
            out.append("%s{" % indent)
            indent += "    "
        seen = set()
        properties = {}
        for row in rows:
            if row.form in ("get", "set", "structget", "structset"):
                key = (row.member, row.form.startswith("struct"))
                if key not in properties:
                    properties[key] = []
                properties[key].append(row)
        for row in rows:
            if row.managed in seen:
                continue
            seen.add(row.managed)
            mods = "".join(m + " " for m in row.modifiers)
            if row.form == "ctor":
                out.append("%s%s" % (indent, attr))
                out.append("%s%sextern %s(%s);" % (indent, mods, nest[-1], cs_params(row)))
            elif row.form in ("method", "icall"):
                out.append("%s%s" % (indent, attr))
                out.append("%s%sextern %s %s(%s);" % (indent, mods, row.managed_return, row.member, cs_params(row)))
            elif row.form in ("get", "set"):
                group = properties.pop((row.member, False), None)
                if group is None:
                    continue
                accessors = " ".join("%s %s;" % (attr, r.form) for r in sorted(group, key=lambda r: r.form))
                out.append("%s%sextern %s %s { %s }" % (indent, mods, row.property_type, row.member, accessors))
            else:
                group = properties.pop((row.member, True), None)
                if group is None:
                    continue
                static = "static " if row.is_static else ""
                accessors = []
                for r in sorted(group, key=lambda r: r.form):
                    direction = "out" if r.form == "structget" else "ref"
                    out.append("%s%s" % (indent, attr))
                    out.append("%sprivate %sextern void %s(%s %s value);" % (indent, static, r.short_name, direction, r.property_type))
                    # The runtime inlines a method that calls a native call
                    # only when asked to: without it every access of the
                    # property costs a managed call and a structure copy more.
                    if r.form == "structget":
                        accessors.append("%s get { %s tmp; %s(out tmp); return tmp; }" % (INLINE_ATTR, r.property_type, r.short_name))
                    else:
                        accessors.append("%s set { %s(ref value); }" % (INLINE_ATTR, r.short_name))
                out.append("%s%s%s %s { %s }" % (indent, mods, row.property_type, row.member, " ".join(accessors)))
        for _ in nest:
            indent = indent[:-4]
            out.append("%s}" % indent)
        out.append("}")
        out.append("")
    for name in sorted(sequential - placed):
        out += ["namespace KorviEngine", "{", "    %s" % sequential_attr, "    partial class %s {}" % name, "}", ""]
    return "\n".join(out)


def cs_output(out_dir, table):
    """The generated C# of a table: Managed/<Stem>.gen.cs for the engine
    assembly, Managed/<Assembly>/<Stem>.gen.cs for another one."""
    if table.assembly is None:
        return os.path.join(out_dir, "Managed", table.stem + ".gen.cs")
    return os.path.join(out_dir, "Managed", table.assembly, table.stem + ".gen.cs")


def core_exports(source_root):
    path = os.path.join(source_root, "artifacts/generated/common/runtime/CoreBindingExports.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index("#define KORVI_CORE_BINDING_EXPORTS(X)")
    end = text.index("\n\n", start)
    return ["Export%sBindings" % m for m in re.findall(r"X\(([A-Za-z0-9]+)\)", text[start:end])]


MODULE_EXPORTS_HEADER = "Runtime/Modules/ModuleBindingExports.h"


def module_exports(source_root):
    """(called, empty): the module export functions by module, in the order
    the module's bindings callback calls them, and those that stay empty."""
    path = os.path.join(source_root, MODULE_EXPORTS_HEADER)
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\\\n", " ")
    called = {}
    for module, body in re.findall(r"#define KORVI_BINDING_EXPORTS_([A-Za-z0-9]+)\(X\)([^\n]*)", text):
        called[module] = ["Export%sBindings" % a for a in re.findall(r"X\(([A-Za-z0-9]+)\)", body)]
    def listed(macro):
        m = re.search(r"#define %s\(X\)([^\n]*)" % macro, text)
        return ["Export%sBindings" % a for a in re.findall(r"X\(([A-Za-z0-9]+)\)", m.group(1))] if m else []
    return called, listed("KORVI_UNCALLED_MODULE_BINDING_EXPORTS"), listed("KORVI_EMPTY_MODULE_BINDING_EXPORTS")


def check_module_row(table, row, called, empty):
    """The rules of a module's rows: lenient checks but for the fixed
    unchecked list, and export functions of the module's own callback."""
    if row.check == "strict":
        fail(table.path, row.line, "module rows are lenient: '%s' may not be strict" % row.managed)
    if row.check == "none" and row.managed not in UNCHECKED_MODULE_MEMBERS:
        fail(table.path, row.line, "'%s' is not one of the module members that run unchecked" % row.managed)
    if row.export in empty:
        fail(table.path, row.line, "%s stays empty: it registers nothing" % row.export)
    if row.export not in called.get(table.module, []):
        fail(table.path, row.line, "%s is no export function of the %s module (%s)" % (row.export, table.module, MODULE_EXPORTS_HEADER))


def generate(source_root, out_dir, table_paths):
    types = {}
    tables = []
    for path in table_paths:
        rel = os.path.relpath(os.path.dirname(os.path.abspath(path)), os.path.join(source_root, "artifacts/generated"))
        tables.append(parse_table(path, rel, types))
    by_name = {}
    written = {}
    core = core_exports(source_root)
    called, uncalled, empty = module_exports(source_root)
    outputs = {}
    manifest = ["# export\trow\tmanaged name\tnative function\tcheck\tmodule\tassembly"]
    for table in tables:
        exports = []
        for row in table.rows:
            if row.form in ("structget", "structset"):
                info = types.get(row.property_type)
                if info is None or info.kind != "struct":
                    fail(table.path, row.line, "structure property '%s' needs its structure type ('type %s struct <Native>')" % (row.member, row.property_type))
            row.managed = managed_name(row)
            row.native = native_name(row)
            old = by_name.get(row.managed)
            if old is not None and old.native != row.native:
                fail(table.path, row.line, "'%s' is already bound to %s (%s:%d)" % (row.managed, old.native, old.table.path, old.line))
            by_name[row.managed] = row
            if table.module is not None:
                check_module_row(table, row, called, empty)
            owner = written.get(row.export)
            if owner is not None and owner is not table:
                fail(table.path, row.line, "%s already has rows in %s" % (row.export, owner.path))
            written[row.export] = table
            if row.export not in exports:
                exports.append(row.export)
        for export in exports:
            for index, row in enumerate(r for r in table.rows if r.export == export):
                manifest.append("\t".join((export, str(index), row.managed, row.native, row.check, table.module or "", table.assembly or "")))
        outputs[os.path.join(out_dir, table.rel, table.stem + ".gen.cpp")] = generate_cpp(table, types, exports, source_root)
        outputs[cs_output(out_dir, table)] = generate_cs(table, types)
    outputs[os.path.join(out_dir, "BindingManifest.tsv")] = "\n".join(manifest) + "\n"
    unwritten = [e[len("Export"):-len("Bindings")] for e in core if e not in written]
    seen = []
    for e in unwritten:
        if e not in seen:
            seen.append(e)
    header = ["#pragma once", "// Generated by Tools/BindingGenerator: the core export functions no binding table has rows for yet.",
              "#define KORVI_UNWRITTEN_BINDING_EXPORTS(X) \\"]
    header += ["    X(%s) \\" % e for e in seen]
    header.append("")
    outputs[os.path.join(out_dir, "common/runtime/UnwrittenBindingExports.gen.h")] = "\n".join(header) + "\n"
    # The module export functions without rows (the always-empty ones among
    # them) are defined empty beside the modules' callbacks.
    module_all = [e for module in MODULE_FOLDERS for e in called.get(module, [])] + uncalled
    unwritten_modules = []
    for e in module_all:
        if e not in written and e not in unwritten_modules:
            unwritten_modules.append(e)
    header = ["#pragma once", "// Generated by Tools/BindingGenerator: the module export functions no binding table has rows for yet.",
              "#define KORVI_UNWRITTEN_MODULE_BINDING_EXPORTS(X) \\"]
    header += ["    X(%s) \\" % e[len("Export"):-len("Bindings")] for e in unwritten_modules]
    header.append("")
    outputs[os.path.join(out_dir, "common/modules/UnwrittenModuleBindingExports.gen.h")] = "\n".join(header) + "\n"
    for path, text in outputs.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return outputs


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--out", required=True, help="the build folder's artifacts/generated")
    parser.add_argument("tables", nargs="+")
    args = parser.parse_args(argv)
    try:
        generate(args.source_root, args.out, args.tables)
    except TableError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
