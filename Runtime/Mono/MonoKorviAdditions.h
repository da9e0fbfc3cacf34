#pragma once
// Functions the engine expects of its managed runtime that Debian's runtime
// does not have, built on the runtime's public API under the names the
// engine calls.
//
// The per-class user word lives in a table of our own (the runtime's class
// record has no spare word), so g_MonoClassUserDataOffset is -1 and readers
// go through mono_korvi_class_get_userdata. The table is guarded; any
// attached thread may read it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "Runtime/Scripting/ScriptingTypes.h"

// -1: the word is not inside the runtime's class record.
extern int g_MonoClassUserDataOffset;
int mono_class_get_userdata_offset();

int32_t mono_korvi_class_get_userdata(MonoClass* klass);  // 0 when never set
void mono_korvi_class_set_userdata(MonoClass* klass, int32_t word);
// Forgets every word (the class records die with a domain).
void mono_korvi_class_clear_all_userdata();

bool mono_korvi_class_is_abstract(MonoClass* klass);
bool mono_korvi_class_is_interface(MonoClass* klass);
// A generic class definition (its own type parameters, not bound) and an
// instance bound to arguments.
bool korvi_mono_class_is_generic(MonoClass* klass);
bool korvi_mono_class_is_inflated(MonoClass* klass);
// A generic method definition, and a method bound to type arguments (or a
// method of an inflated class).
bool korvi_mono_method_is_generic(MonoMethod* method);
bool korvi_mono_method_is_inflated(MonoMethod* method);

// The name the runtime gives its embedding host ("mono" until set).
void mono_korvi_set_embeddinghostname(const char* name);
const char* mono_korvi_get_embeddinghostname();
// The runtime's socket security switch (kept; nothing in this runtime reads it).
void mono_korvi_socket_security_enabled_set(bool enabled);
bool mono_korvi_socket_security_enabled_get();

// The function through which the runtime's own printing leaves it (the C
// library's vprintf until replaced); installed as the runtime's print and
// error-print handlers.
typedef int (*KorviVprintfFunction)(const char* format, va_list args);
void mono_korvi_set_vprintf_func(KorviVprintfFunction function);
// Writes the text unchanged (never as a format), then flushes standard output.
void mono_korvi_write_to_korvi_log(MonoString* text);
void korvi_mono_exit(int status) __attribute__((noreturn));

// Where a native plug-in library of the game lies: the callback gets the
// library name and gives a file name or null. This runtime asks no callback
// while it binds, so the verified plug-in paths are entered into its library
// map before the game's assemblies load.
typedef const char* (*FindPluginCallback)(const char* libraryName);
void mono_set_find_plugin_callback(FindPluginCallback callback);
FindPluginCallback mono_get_find_plugin_callback();
void mono_korvi_register_plugin_library(const char* libraryName, const char* path);
// The allocator of the runtime's support library. Only before the runtime
// starts: memory it allocated with one allocator must not be freed by
// another, so a later call is refused (false, one error line).
struct KorviMonoMemoryCallbacks
{
    void* (*malloc)(size_t size);
    void* (*realloc)(void* memory, size_t size);
    void (*free)(void* memory);
    void* (*calloc)(size_t count, size_t size);
};
bool korvi_mono_install_memory_callbacks(const KorviMonoMemoryCallbacks& callbacks);
// The calling thread's reference to domain-specific state: its current
// domain goes back to the root domain (nothing else of a thread's domain
// state is reachable from outside this runtime). Nothing for an unattached
// thread.
void mono_korvi_thread_clear_domain_fields();
