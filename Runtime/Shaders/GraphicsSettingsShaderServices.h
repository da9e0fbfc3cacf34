#pragma once
// Hands the graphics settings the shader, material and variant-collection
// operations they need (GraphicsSettings.h): installed at engine graphics
// start-up, removed at its shutdown.
void InstallGraphicsSettingsShaderServices();
void RemoveGraphicsSettingsShaderServices();
