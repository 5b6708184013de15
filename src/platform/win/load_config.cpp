// The image's load configuration, linked into each program that ships: the
// DLLs that the program imports and that are not among the system's known
// DLLs (version.dll, uxtheme.dll, dwmapi.dll ...) are loaded from System32
// only, never from the program's own folder (a Downloads folder, a stick,
// a shared folder), where anybody may have left a DLL of that name.
//
// The linker does not point the image's directory at this structure: the
// build does it after linking (cmake/pe_load_config.py).
#include <windows.h>

extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
__attribute__((used)) const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = [] {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64);
    // The field after CSDVersion is the image's DependentLoadFlags (this
    // header still calls it Reserved1): the search flags of its imports.
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}();
}
