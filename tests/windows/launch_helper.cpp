// Started by the launch test: writes its working folder and arguments to
// launched.txt in that folder.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    FILE* out = _wfopen(L"launched.tmp", L"w, ccs=UTF-8");
    if (!out)
        return 1;
    fwprintf(out, L"%ls\n", folder);
    for (int i = 1; i < argc; ++i)
        fwprintf(out, L"[%ls]\n", argv[i]);
    fclose(out);
    MoveFileW(L"launched.tmp", L"launched.txt");
    return 0;
}
