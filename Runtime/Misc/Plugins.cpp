#include "Runtime/Misc/Plugins.h"
#include "Runtime/PluginInterface/PluginInterface.h"
#include <algorithm>
#include <vector>

namespace
{
    std::vector<PluginRenderEventFunc>& RenderEventFuncs()
    {
        static std::vector<PluginRenderEventFunc> s_Funcs;
        return s_Funcs;
    }
}

void PluginsRenderMarker(int eventId)
{
    for (PluginRenderEventFunc func : RenderEventFuncs())
        func(eventId);
}

void PluginsAddRenderEventFunc(PluginRenderEventFunc func)
{
    std::vector<PluginRenderEventFunc>& funcs = RenderEventFuncs();
    if (func != nullptr && std::find(funcs.begin(), funcs.end(), func) == funcs.end())
        funcs.push_back(func);
}

void PluginsRemoveRenderEventFunc(PluginRenderEventFunc func)
{
    std::vector<PluginRenderEventFunc>& funcs = RenderEventFuncs();
    funcs.erase(std::remove(funcs.begin(), funcs.end(), func), funcs.end());
}

void PluginsSetGraphicsDevice(void* device, int renderer, int eventType)
{
    // No loaded plug-in has a device-event entry of its own yet; the
    // registry's callbacks hear about the event.
    (void)device;
    DeliverKorviGfxDeviceEvent(renderer, eventType);
}
