#pragma once
// The scripting layer's answers to the layers below it that cannot reach the
// managed runtime themselves: the game-object layer's rules for adding and
// removing script components (GameObjectUtility's ScriptComponentSupport)
// and the script execution order the awake-from-load queue sorts by. The
// runtime's start-up installs them and its cleanup takes them out again.
// Main thread only.

void InstallScriptingLayerSupport();
void RemoveScriptingLayerSupport();
