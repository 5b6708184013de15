// Shortcuts through the shell's link object.
#include "platform/shell_link.h"
#include "platform/win/com.h"
#include "platform/win/text.h"

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdexcept>

namespace vyk::platform {
namespace {

// Holds one COM reference and releases it at the end of its scope. Copying is barred because two
// holders would release the same reference twice.
template<typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
};

struct RegKey {
    HKEY h = nullptr;
    ~RegKey()
    {
        if (h)
            RegCloseKey(h);
    }
};

std::string classId(REFCLSID id)
{
    // A GUID in braces takes 38 characters and a terminator, so 64 is enough.
    wchar_t text[64] = {};
    StringFromGUID2(id, text, 64);
    return win::narrow(std::wstring(text));
}

}  // namespace

// Members are destroyed in reverse order, so both interfaces are released while the COM apartment
// still exists.
struct ShellLink::Impl {
    win::ComApartment com;  // first made, last gone
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
};

ShellLink::ShellLink() : impl_(std::make_unique<Impl>())
{
    const HRESULT created = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                             IID_IShellLinkW, reinterpret_cast<void**>(&impl_->link.p));
    if (FAILED(created))
        throw std::runtime_error(win::systemMessage(static_cast<DWORD>(created)) +
                                 ", ClassID: " + classId(CLSID_ShellLink));
    // Both pointers lead to the same object: what the setters put in through link is what save
    // writes through file.
    if (FAILED(impl_->link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&impl_->file.p))))
        throw std::runtime_error("Interface not supported");
}

ShellLink::~ShellLink() = default;

// The link object's own results are not looked at: a shortcut with a field
// it refused is still written, as the shell would.
void ShellLink::setTarget(const std::string& target)
{
    impl_->link.p->SetPath(win::widen(target).c_str());
}
void ShellLink::setArguments(const std::string& arguments)
{
    impl_->link.p->SetArguments(win::widen(arguments).c_str());
}
void ShellLink::setDescription(const std::string& description)
{
    impl_->link.p->SetDescription(win::widen(description).c_str());
}
void ShellLink::setWorkingDirectory(const std::string& directory)
{
    impl_->link.p->SetWorkingDirectory(win::widen(directory).c_str());
}
void ShellLink::setDisplayName(const std::string&)
{
}  // a .lnk is named by its file

bool ShellLink::save(const std::string& path, std::string* error)
{
    // With FALSE the path does not become the object's current file.
    const HRESULT saved = impl_->file.p->Save(win::widen(path).c_str(), FALSE);
    if (FAILED(saved) && error)
        *error = win::systemMessage(static_cast<DWORD>(saved));
    return SUCCEEDED(saved);
}

const char* shortcutExtension()
{
    return ".lnk";
}

// Location 0 is the desktop, asked of the shell; 1 and 2 are SendTo and the Start Menu, read from
// the user's registry. An empty string means that no folder was found, while a registry value that
// is not a string throws.
std::string shellFolder(int location)
{
    if (location == 0) {
        // The desktop as the shell knows it now, redirected (OneDrive's
        // backup, a roaming profile) or not.
        PWSTR path = nullptr;
        std::string desktop;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr, &path)) && path)
            desktop = win::narrow(std::wstring(path));
        // The path is to be freed whether or not the call succeeded; null is accepted.
        CoTaskMemFree(path);
        return desktop;
    }
    static const wchar_t* const names[] = {L"Desktop", L"SendTo", L"Start Menu"};
    if (location < 0 || location > 2)
        return {};
    // Read only; a missing key or value names no folder.
    RegKey shellFolders;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_QUERY_VALUE, &shellFolders.h) != ERROR_SUCCESS)
        return {};
    DWORD type = 0;
    DWORD bytes = 0;
    const wchar_t* name = names[location];
    // Without a buffer this reports only the type and the size in bytes.
    if (RegQueryValueExW(shellFolders.h, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw std::runtime_error("Invalid data type for '" + win::narrow(std::wstring(name)) + "'");
    // Registry strings may be stored without a terminator, so one zero character is added: 40
    // bytes give 20 + 1 characters.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(shellFolders.h, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
        ERROR_SUCCESS)
        return {};
    // Cuts at the first zero, which drops the terminator and the spare character.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return win::narrow(value);
}

}  // namespace vyk::platform
