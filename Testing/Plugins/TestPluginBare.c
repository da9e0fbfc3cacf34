/* A native plug-in without any engine entry point: only a function a script
   would import. */
__attribute__((visibility("default"))) int TestPluginBareAnswer(void) { return 7; }
