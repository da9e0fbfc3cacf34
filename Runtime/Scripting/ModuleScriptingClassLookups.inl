// Included inside Fill<Module>ScriptingClassRows with KORVI_MODULE_TABLE
// naming the record, before its .def: each row becomes its lookup, in row
// order (ModuleScriptingClasses.h). ModuleScriptingClassRowsEnd.inl after.
#define MODULE_SCRIPTING_CLASS(field, kind, nameSpace, className) \
    KORVI_MODULE_TABLE.field = ModuleScriptingClassesDetail::LookUpType(ModuleScriptingClassesDetail::k##kind, nameSpace, className);
#define MODULE_SCRIPTING_METHOD(field, kind, nameSpace, className, methodName) \
    KORVI_MODULE_TABLE.field = \
        ModuleScriptingClassesDetail::LookUpMethod(ModuleScriptingClassesDetail::k##kind, nameSpace, className, methodName);
#define MODULE_SCRIPTING_GROUP(flag, classField) KORVI_MODULE_TABLE.flag = KORVI_MODULE_TABLE.classField != nullptr;
#define MODULE_SCRIPTING_FIELD_OFFSET(field, classField, name, nativeSize, flag) \
    KORVI_MODULE_TABLE.flag = KORVI_MODULE_TABLE.flag && \
        ModuleScriptingClassesDetail::FieldOffset(KORVI_MODULE_TABLE.classField, name, nativeSize, false, KORVI_MODULE_TABLE.field);
#define MODULE_SCRIPTING_ELEMENT_FIELD_OFFSET(field, classField, name, nativeSize, flag) \
    KORVI_MODULE_TABLE.flag = KORVI_MODULE_TABLE.flag && \
        ModuleScriptingClassesDetail::FieldOffset(KORVI_MODULE_TABLE.classField, name, nativeSize, true, KORVI_MODULE_TABLE.field);
#define MODULE_SCRIPTING_ELEMENT_SIZE(field, classField, flag) \
    KORVI_MODULE_TABLE.flag = KORVI_MODULE_TABLE.flag && \
        ModuleScriptingClassesDetail::ElementSize(KORVI_MODULE_TABLE.classField, KORVI_MODULE_TABLE.field);
#define MODULE_SCRIPTING_GROUP_END(flag, classField, message) \
    ModuleScriptingClassesDetail::ReportIncompleteGroup(KORVI_MODULE_TABLE.classField, KORVI_MODULE_TABLE.flag, message);
