/*
 * Builds security descriptors for new files from SDDL text and tells whether an open file belongs
 * to the user who runs. Both paths rest on the SID in the process token, inserted or compared as
 * text. A SID that cannot be read comes back empty, and both treat that as a failure.
 */
#include "platform/win/security.h"
#include "platform/win/text.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <vector>

namespace vyk::platform::win {
namespace {

// The current user's SID as text ("S-1-5-21-..."); empty when it cannot be told.
std::wstring currentUserSid()
{
    Handle token(nullptr);
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h))
        return {};
    DWORD size = 0;
    // Without a buffer this call only reports the size needed; its own failure is expected, so the
    // size is tested instead.
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);  // aligned for TOKEN_USER
    LPWSTR sid = nullptr;
    if (!GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return {};
    std::wstring text = sid;
    LocalFree(sid);
    return text;
}

}  // namespace

bool ownedByCurrentUser(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const std::wstring user = currentUserSid();
    LPWSTR text = nullptr;
    // An empty SID never counts as a match, and text is read only once the conversion has filled
    // it.
    const bool same = !user.empty() && owner && ConvertSidToStringSidW(owner, &text) && user == text;
    LocalFree(text);
    // owner points into descriptor, so this must come after the comparison.
    LocalFree(descriptor);
    return same;
}

SecurityAttributes::~SecurityAttributes()
{
    LocalFree(descriptor_);
}

bool SecurityAttributes::make(const std::wstring& sddl, std::string& error)
{
    std::wstring text = sddl;
    if (const auto at = text.find(L"{user}"); at != std::wstring::npos) {
        const std::wstring sid = currentUserSid();
        if (sid.empty()) {
            error = "the current user cannot be told: " + systemMessage(GetLastError());
            return false;
        }
        // "{user}" is six characters long; the search goes on behind the inserted SID until no
        // placeholder is left.
        for (auto place = at; place != std::wstring::npos; place = text.find(L"{user}", place + sid.size()))
            text.replace(place, 6, sid);
    }
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        error = "the access rights cannot be set: " + systemMessage(GetLastError());
        return false;
    }
    attributes_.lpSecurityDescriptor = descriptor_;
    return true;
}

}  // namespace vyk::platform::win
