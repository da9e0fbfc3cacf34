/*
 * Stands in for the driver with static functions that have EGL's signatures and find their state
 * through one current-object pointer. Constructing a fake registers it, replaces the table's
 * entries and clears the layer's remembered probe state; destruction undoes this. A test then adds
 * configurations, sets failures and runs the EGL layer, whose calls land in the static functions.
 * These answer from the object's fields and record what they were asked, for the test to inspect.
 * Only one fake may live at a time, since a second would take over the pointer and its destructor
 * would clear it.
 */
#pragma once
// A scripted EGL for the EGL layer's tests: a list of configurations with
// their attributes, attributes the driver rejects, contexts that cannot be
// made, swaps that fail with a given error, and call counts. Install swaps
// it into the layer's EGL table; the destructor puts the system's back.
#include <map>
#include <string>
#include <vector>
#include "Runtime/GfxDevice/egl/ConfigEGL.h"

// The same underlying type as GLubyte, which gives GetString the shape of glGetString without a GL
// header.
typedef unsigned char GLubyteLike;

struct FakeEGL
{
    // An attribute missing from the map reads as 0.
    struct Config { std::map<EGLint, EGLint> attributes; };

    std::vector<Config> configs;
    std::vector<EGLint> rejected;
    std::string extensions;
    // What glGetString(GL_EXTENSIONS) answers in a probe context.
    std::string glExtensions;
    bool failContexts = false;
    // Stays in force until the test changes it, so every swap fails meanwhile.
    EGLint swapError = EGL_SUCCESS;
    EGLint lastError = EGL_SUCCESS;
    // Indexed by attribute number; 0x30E1 (12513), for example, fits the 16384 slots.
    int getAttribCalls[0x4000] = {};
    int contextsCreated = 0;
    int surfacesCreated = 0;
    EGLSurface currentSurface = EGL_NO_SURFACE;
    EGLContext currentContext = EGL_NO_CONTEXT;
    // The value -1 means that no interval has been set yet.
    int swapInterval = -1;
    // One list for each window surface created, in order, without the closing EGL_NONE.
    std::vector<std::vector<EGLint>> surfaceAttributes;

    static FakeEGL*& Current() { static FakeEGL* s = nullptr; return s; }

    // The pointer is set before the table is switched, because the installed functions dereference
    // it without a check.
    FakeEGL() { Current() = this; Install(); ResetConfigEGLProbeState(); }
    // The reverse order holds here: the system's functions go back first, so no installed function
    // can run with a null pointer.
    ~FakeEGL() { GetEGLApi() = GetSystemEGLApi(); Current() = nullptr; ResetConfigEGLProbeState(); }

    // Any value other than EGL_NO_DISPLAY would do; it is never dereferenced.
    EGLDisplay Display() const { return reinterpret_cast<EGLDisplay>(0x1); }
    // The handle is the address of the entry in configs. A later AddConfig may move the entries
    // and leave old handles dangling, so add every configuration before taking handles.
    EGLConfig ConfigAt(int i) { return reinterpret_cast<EGLConfig>(&configs[i]); }

    // A configuration with the usual attributes; renderable ES 2 and 3.
    void AddConfig(int r, int g, int b, int a, int depth, int stencil, int samples = 0, int renderable = EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT_KHR)
    {
        Config c;
        c.attributes[EGL_RED_SIZE] = r;
        c.attributes[EGL_GREEN_SIZE] = g;
        c.attributes[EGL_BLUE_SIZE] = b;
        c.attributes[EGL_ALPHA_SIZE] = a;
        // The sum of the colour bits, so 5, 6, 5, 0 gives 16. A test wanting padding bits must
        // overwrite it.
        c.attributes[EGL_BUFFER_SIZE] = r + g + b + a;
        c.attributes[EGL_DEPTH_SIZE] = depth;
        c.attributes[EGL_STENCIL_SIZE] = stencil;
        c.attributes[EGL_SAMPLES] = samples;
        c.attributes[EGL_RENDERABLE_TYPE] = renderable;
        // Numbered from 1 in the order added, which is why descriptions of the first one begin
        // with ID[1].
        c.attributes[EGL_CONFIG_ID] = static_cast<EGLint>(configs.size() + 1);
        c.attributes[EGL_MIN_SWAP_INTERVAL] = 1;
        c.attributes[EGL_MAX_SWAP_INTERVAL] = 4;
        configs.push_back(c);
    }

    static EGLint Error(EGLint e) { Current()->lastError = e; return e; }

    static EGLDisplay GetDisplay(EGLNativeDisplayType) { return Current()->Display(); }
    static EGLBoolean Initialize(EGLDisplay, EGLint*, EGLint*) { return EGL_TRUE; }
    // Reading clears the error, as with eglGetError, so each error is reported once.
    static EGLint GetError() { EGLint e = Current()->lastError; Current()->lastError = EGL_SUCCESS; return e; }
    static const char* QueryString(EGLDisplay, EGLint) { return Current()->extensions.c_str(); }
    // Filters by renderable type alone; every other requested attribute, such as sizes or surface
    // type, is ignored here.
    static EGLBoolean ChooseConfig(EGLDisplay, const EGLint* attributes, EGLConfig* out, EGLint size, EGLint* count)
    {
        FakeEGL& f = *Current();
        EGLint renderable = 0;
        // The list holds name and value pairs, hence the step of two. A null list leaves
        // renderable at 0, which every configuration satisfies.
        for (const EGLint* a = attributes; a != nullptr && *a != EGL_NONE; a += 2)
            if (a[0] == EGL_RENDERABLE_TYPE)
                renderable = a[1];
        std::vector<EGLConfig> found;
        for (size_t i = 0; i < f.configs.size(); i++)
            if ((f.configs[i].attributes[EGL_RENDERABLE_TYPE] & renderable) == renderable)
                found.push_back(f.ConfigAt(static_cast<int>(i)));
        *count = static_cast<EGLint>(found.size());
        // With a null out the caller gets the full count, to size its array. Otherwise the count
        // is clipped: 5 found with room for 3 writes and reports 3.
        if (out != nullptr)
        {
            *count = size < *count ? size : *count;
            for (EGLint i = 0; i < *count; i++)
                out[i] = found[i];
        }
        return EGL_TRUE;
    }
    static EGLBoolean GetConfigAttrib(EGLDisplay, EGLConfig config, EGLint attribute, EGLint* value)
    {
        FakeEGL& f = *Current();
        // Counted before the rejection test, so a refused query shows up as well. The range check
        // keeps odd attribute numbers out of the array.
        if (attribute >= 0 && attribute < 0x4000)
            f.getAttribCalls[attribute]++;
        for (EGLint r : f.rejected)
            if (r == attribute)
            {
                // The caller's value is left unwritten on this path.
                Error(EGL_BAD_ATTRIBUTE);
                return EGL_FALSE;
            }
        Config* c = reinterpret_cast<Config*>(config);
        // Uses find rather than the index operator, so a query doesn't add entries to the
        // configuration.
        auto it = c->attributes.find(attribute);
        *value = it != c->attributes.end() ? it->second : 0;
        return EGL_TRUE;
    }
    static EGLContext CreateContext(EGLDisplay, EGLConfig, EGLContext, const EGLint*)
    {
        FakeEGL& f = *Current();
        if (f.failContexts)
        {
            Error(EGL_BAD_MATCH);
            return EGL_NO_CONTEXT;
        }
        f.contextsCreated++;
        // Handles run 0x101, 0x102 and so on: distinct and never EGL_NO_CONTEXT.
        return reinterpret_cast<EGLContext>(static_cast<intptr_t>(0x100 + f.contextsCreated));
    }
    static EGLBoolean DestroyContext(EGLDisplay, EGLContext) { return EGL_TRUE; }
    static EGLSurface CreateWindowSurface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint* attributes)
    {
        FakeEGL& f = *Current();
        std::vector<EGLint> list;
        // Steps by one, unlike ChooseConfig, so names and values are both recorded in sequence.
        for (const EGLint* a = attributes; a != nullptr && *a != EGL_NONE; a++)
            list.push_back(*a);
        f.surfaceAttributes.push_back(list);
        f.surfacesCreated++;
        return reinterpret_cast<EGLSurface>(static_cast<intptr_t>(0x200 + f.surfacesCreated));
    }
    static EGLBoolean DestroySurface(EGLDisplay, EGLSurface) { return EGL_TRUE; }
    // Reports a fixed 1280 by 720 surface; any attribute other than EGL_WIDTH gets 720.
    static EGLBoolean QuerySurface(EGLDisplay, EGLSurface, EGLint attribute, EGLint* value)
    {
        *value = attribute == EGL_WIDTH ? 1280 : 720;
        return EGL_TRUE;
    }
    static EGLBoolean MakeCurrent(EGLDisplay, EGLSurface draw, EGLSurface, EGLContext context)
    {
        // Keeps the draw surface only. Passing the EGL_NO_ values therefore clears the state,
        // which lets a test see that nothing stayed current.
        Current()->currentSurface = draw;
        Current()->currentContext = context;
        return EGL_TRUE;
    }
    static EGLContext GetCurrentContext() { return Current()->currentContext; }
    static EGLSurface GetCurrentSurface(EGLint) { return Current()->currentSurface; }
    static EGLBoolean SwapBuffers(EGLDisplay, EGLSurface)
    {
        if (Current()->swapError == EGL_SUCCESS)
            return EGL_TRUE;
        Error(Current()->swapError);
        return EGL_FALSE;
    }
    static EGLBoolean SwapInterval(EGLDisplay, EGLint interval) { Current()->swapInterval = interval; return EGL_TRUE; }
    // A display is current only while a context is.
    static EGLDisplay GetCurrentDisplay() { return Current()->currentContext != EGL_NO_CONTEXT ? Current()->Display() : EGL_NO_DISPLAY; }
    static const GLubyteLike* GetString(unsigned int) { return reinterpret_cast<const GLubyteLike*>(Current()->glExtensions.c_str()); }
    static __eglMustCastToProperFunctionPointerType GetProcAddress(const char* name)
    {
        // Every other name gives null, as for a function the driver lacks.
        if (std::string(name) == "glGetString")
            return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&GetString);
        return nullptr;
    }

    void Install()
    {
        // Writes into the live table in place. Each entry is replaced; one added to EGLApi needs a
        // line here too, or its calls would go to the system's EGL with fake handles.
        EGLApi& api = GetEGLApi();
        api.GetDisplay = &GetDisplay;
        api.Initialize = &Initialize;
        api.GetError = &GetError;
        api.QueryString = &QueryString;
        api.ChooseConfig = &ChooseConfig;
        api.GetConfigAttrib = &GetConfigAttrib;
        api.CreateContext = &CreateContext;
        api.DestroyContext = &DestroyContext;
        api.CreateWindowSurface = &CreateWindowSurface;
        api.DestroySurface = &DestroySurface;
        api.QuerySurface = &QuerySurface;
        api.MakeCurrent = &MakeCurrent;
        api.GetCurrentContext = &GetCurrentContext;
        api.GetCurrentSurface = &GetCurrentSurface;
        api.SwapBuffers = &SwapBuffers;
        api.SwapInterval = &SwapInterval;
        api.GetCurrentDisplay = &GetCurrentDisplay;
        api.GetProcAddress = &GetProcAddress;
    }
};
