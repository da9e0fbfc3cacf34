/* A native plug-in for the loader's tests: every engine entry point, each
   recording its calls where the test can read them (TestPluginState). */
#include <stddef.h>

/* Nothing here resets these fields, so counts add up for as long as the library stays loaded. */
struct TestPluginState
{
    int loads;
    int unloads;
    int deviceEvents;
    int lastRenderer;
    int lastEvent;
    int renderEvents[8];
    int renderEventCount;
    /* The pointer from the latest load, stored but never dereferenced here. */
    void* interfaces;
};

static struct TestPluginState s_State;
static int s_Definition = 42;
/* Both entries point at the same int, so a caller can compare addresses but must not read them as
   effect definitions. */
static void* s_Definitions[2] = { &s_Definition, &s_Definition };

__attribute__((visibility("default"))) struct TestPluginState* TestPluginState(void) { return &s_State; }

__attribute__((visibility("default"))) void KorviPluginLoad(void* interfaces)
{
    s_State.loads++;
    s_State.interfaces = interfaces;
}

__attribute__((visibility("default"))) void KorviPluginUnload(void) { s_State.unloads++; }

__attribute__((visibility("default"))) void KorviSetGraphicsDevice(void* device, int rendererType, int eventType)
{
    (void)device;
    s_State.deviceEvents++;
    s_State.lastRenderer = rendererType;
    s_State.lastEvent = eventType;
}

__attribute__((visibility("default"))) void KorviRenderEvent(int eventId)
{
    /* Keeps the first eight ids in call order; a ninth is dropped and the count stays at 8. */
    if (s_State.renderEventCount < 8)
        s_State.renderEvents[s_State.renderEventCount++] = eventId;
}

__attribute__((visibility("default"))) int KorviGetAudioEffectDefinitions(void*** definitions)
{
    *definitions = s_Definitions;
    /* Must match the length of s_Definitions. */
    return 2;
}
