// Included inside a module table's struct, before its .def: each row becomes
// a member (ModuleScriptingClasses.h). ModuleScriptingClassRowsEnd.inl after.
#define MODULE_SCRIPTING_CLASS(field, kind, nameSpace, className) ScriptingClassPtr field;
#define MODULE_SCRIPTING_METHOD(field, kind, nameSpace, className, methodName) ScriptingMethodMono field;
#define MODULE_SCRIPTING_GROUP(flag, classField) bool flag;
#define MODULE_SCRIPTING_FIELD_OFFSET(field, classField, name, nativeSize, flag) size_t field;
#define MODULE_SCRIPTING_ELEMENT_FIELD_OFFSET(field, classField, name, nativeSize, flag) size_t field;
#define MODULE_SCRIPTING_ELEMENT_SIZE(field, classField, flag) int field;
#define MODULE_SCRIPTING_GROUP_END(flag, classField, message)
