// Stands in for the product's programs in the end-to-end run: writes
// "<own file name>.started" with its working folder, its arguments and, last,
// its own path, and ends. The mark goes into its working folder, or into the
// folder that VYK_MARK_FOLDER names (a setup's private folder goes away as
// soon as the setup ends).
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t marks[MAX_PATH] = {};
    const std::wstring into =
        GetEnvironmentVariableW(L"VYK_MARK_FOLDER", marks, MAX_PATH) > 0 ? std::wstring(marks) + L"\\" : L"";
    std::wstring name = self;
    name = into + name.substr(name.find_last_of(L"\\/") + 1);
    FILE* out = _wfopen((name + L".tmp").c_str(), L"w, ccs=UTF-8");
    if (!out)
        return 1;
    fwprintf(out, L"%ls\n", folder);
    for (int i = 1; i < argc; ++i)
        fwprintf(out, L"[%ls]\n", argv[i]);
    fwprintf(out, L"%ls\n", self);
    fclose(out);
    MoveFileW((name + L".tmp").c_str(), (name + L".started").c_str());
    return 0;
}
