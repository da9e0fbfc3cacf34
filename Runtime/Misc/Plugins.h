#pragma once
// The player's side of native plug-ins: their render-event entry points and
// the device events they are told about. Main thread.
typedef void (*PluginRenderEventFunc)(int eventId);

// Calls every loaded plug-in's render-event entry with eventId.
void PluginsRenderMarker(int eventId);
// Registers a loaded plug-in's render-event entry (once per entry).
void PluginsAddRenderEventFunc(PluginRenderEventFunc func);
void PluginsRemoveRenderEventFunc(PluginRenderEventFunc func);

// Tells the engine's graphics table and its callbacks about a device event
// (0 initialised, 1 shutting down); event 0 records the renderer id.
void PluginsSetGraphicsDevice(void* device, int renderer, int eventType);
