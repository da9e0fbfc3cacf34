/*
 * Supplies engine-side helpers through the public embedding API plus a few process-wide values
 * kept here: a table of words keyed by class, a host name, a socket switch, an output function and
 * a plug-in callback. Class and method queries are worked out from metadata on each call, and only
 * the word table takes a lock. Order matters twice: the allocator must be installed before the
 * runtime starts, and runtime text goes through the chosen output function only once
 * mono_korvi_set_vprintf_func has installed the handlers.
 */
#include "Runtime/Mono/MonoKorviAdditions.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

// Exported by the runtime but not declared in its headers.
extern "C" void* mono_method_get_generic_container(MonoMethod* method);

int g_MonoClassUserDataOffset = -1;

namespace
{
    const int kTypeAttributeInterface = 0x20;
    const int kTypeAttributeAbstract = 0x80;

    Mutex& UserDataMutex()
    {
        static Mutex mutex;
        return mutex;
    }

    // Built on first use, so a caller running during static initialisation still finds a
    // constructed table. Each access below holds UserDataMutex().
    std::unordered_map<MonoClass*, int32_t>& UserData()
    {
        static std::unordered_map<MonoClass*, int32_t> words;
        return words;
    }

    std::string& EmbeddingHostName()
    {
        static std::string name("mono");
        return name;
    }

    bool s_SocketSecurityEnabled = true;
}

int mono_class_get_userdata_offset()
{
    return -1;
}

int32_t mono_korvi_class_get_userdata(MonoClass* klass)
{
    Mutex::AutoLock lock(UserDataMutex());
    // find rather than operator[] keeps a read from adding an entry for a class that has no word.
    auto found = UserData().find(klass);
    return found != UserData().end() ? found->second : 0;
}

void mono_korvi_class_set_userdata(MonoClass* klass, int32_t word)
{
    Mutex::AutoLock lock(UserDataMutex());
    UserData()[klass] = word;
}

void mono_korvi_class_clear_all_userdata()
{
    Mutex::AutoLock lock(UserDataMutex());
    UserData().clear();
}

bool mono_korvi_class_is_abstract(MonoClass* klass)
{
    return (mono_class_get_flags(klass) & kTypeAttributeAbstract) != 0;
}

bool mono_korvi_class_is_interface(MonoClass* klass)
{
    if ((mono_class_get_flags(klass) & kTypeAttributeInterface) != 0)
        return true;
    // A type parameter of a class (VAR) or of a method (MVAR) also answers true, whatever its
    // flags say.
    const int type = mono_type_get_type(mono_class_get_type(klass));
    return type == MONO_TYPE_VAR || type == MONO_TYPE_MVAR;
}

bool korvi_mono_class_is_inflated(MonoClass* klass)
{
    return mono_type_get_type(mono_class_get_type(klass)) == MONO_TYPE_GENERICINST;
}

bool korvi_mono_class_is_generic(MonoClass* klass)
{
    // Metadata names carry the parameter count after a backtick, as in List`1. The bound List<int>
    // has that same name, so the inflated test is what separates the two.
    return strchr(mono_class_get_name(klass), '`') != nullptr && !korvi_mono_class_is_inflated(klass);
}

bool korvi_mono_method_is_generic(MonoMethod* method)
{
    return mono_method_get_generic_container(method) != nullptr;
}

bool korvi_mono_method_is_inflated(MonoMethod* method)
{
    // An inflated method shares its definition's token; looking the token up
    // gives the definition, a different record.
    MonoClass* klass = mono_method_get_class(method);
    // Checked first: a method of a bound class answers true even when it has no type arguments of
    // its own.
    if (korvi_mono_class_is_inflated(klass))
        return true;
    MonoMethod* definition = mono_get_method(mono_class_get_image(klass), mono_method_get_token(method), nullptr);
    return definition != nullptr && definition != method;
}

void mono_korvi_set_embeddinghostname(const char* name)
{
    EmbeddingHostName() = name != nullptr ? name : "";
}

const char* mono_korvi_get_embeddinghostname()
{
    // The pointer goes into the stored string and stays usable only until the next set call.
    return EmbeddingHostName().c_str();
}

void mono_korvi_socket_security_enabled_set(bool enabled) { s_SocketSecurityEnabled = enabled; }
bool mono_korvi_socket_security_enabled_get() { return s_SocketSecurityEnabled; }

namespace
{
    KorviVprintfFunction s_VprintfFunction = vprintf;
    FindPluginCallback s_FindPluginCallback = nullptr;

    void CallOutput(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        s_VprintfFunction(format, args);
        va_end(args);
    }

    void PrintHandler(const char* text, mono_bool)
    {
        // The text is an argument, not the format, so a percent sign in a runtime message prints
        // as it stands.
        CallOutput("%s", text);
    }
}

void mono_korvi_set_vprintf_func(KorviVprintfFunction function)
{
    // Null brings back vprintf; the handlers are installed either way.
    s_VprintfFunction = function != nullptr ? function : vprintf;
    mono_trace_set_print_handler(PrintHandler);
    mono_trace_set_printerr_handler(PrintHandler);
}

void mono_korvi_write_to_korvi_log(MonoString* text)
{
    if (text != nullptr)
    {
        char* utf8 = mono_string_to_utf8(text);
        if (utf8 != nullptr)
        {
            fputs(utf8, stdout);
            mono_free(utf8);
        }
    }
    fflush(stdout);
}

void korvi_mono_exit(int status)
{
    exit(status);
}

void mono_set_find_plugin_callback(FindPluginCallback callback) { s_FindPluginCallback = callback; }
FindPluginCallback mono_get_find_plugin_callback() { return s_FindPluginCallback; }

void mono_korvi_register_plugin_library(const char* libraryName, const char* path)
{
    // The null first argument makes the entry apply to every assembly, and the null function names
    // map the library as a whole.
    mono_dllmap_insert(nullptr, libraryName, nullptr, path, nullptr);
}

bool korvi_mono_install_memory_callbacks(const KorviMonoMemoryCallbacks& callbacks)
{
    if (IsMonoInitialized())
    {
        ErrorString("The managed runtime's allocator can only be replaced before the runtime starts.");
        return false;
    }
    // The runtime keeps the pointer: the table lives as long as the process.
    static MonoAllocatorVTable s_Table;
    s_Table.version = MONO_ALLOCATOR_VTABLE_VERSION;
    s_Table.malloc = callbacks.malloc;
    s_Table.realloc = callbacks.realloc;
    s_Table.free = callbacks.free;
    s_Table.calloc = callbacks.calloc;
    return mono_set_allocator_vtable(&s_Table) != 0;
}

void mono_korvi_thread_clear_domain_fields()
{
    if (mono_domain_get() == nullptr)
        return;
    MonoDomain* root = mono_get_root_domain();
    if (root != nullptr && mono_domain_get() != root)
        mono_domain_set(root, false);
}
