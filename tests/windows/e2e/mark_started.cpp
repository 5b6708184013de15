// Stands in for the product's programs in the end-to-end run: writes
// "<own file name>.started" into its working folder, with that folder and its
// arguments, and ends.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring name = self;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    FILE* out = _wfopen((name + L".tmp").c_str(), L"w, ccs=UTF-8");
    if (!out)
        return 1;
    fwprintf(out, L"%ls\n", folder);
    for (int i = 1; i < argc; ++i)
        fwprintf(out, L"[%ls]\n", argv[i]);
    fclose(out);
    MoveFileW((name + L".tmp").c_str(), (name + L".started").c_str());
    return 0;
}
