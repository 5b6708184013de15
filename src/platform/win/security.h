#pragma once
// Access rights for what we create, for the Windows implementations.
#include <windows.h>

#include <string>

namespace vyk::platform::win {

// The security attributes for a new file or folder, from a description in
// the system's SDDL where "{user}" stands for the current user's SID.
class SecurityAttributes {
public:
    SecurityAttributes() = default;
    ~SecurityAttributes();
    SecurityAttributes(const SecurityAttributes&) = delete;
    SecurityAttributes& operator=(const SecurityAttributes&) = delete;

    // False with the system's message.
    bool make(const std::wstring& sddl, std::string& error);
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Whether `handle`'s file is owned by the user who runs; false where that
// cannot be told.
bool ownedByCurrentUser(HANDLE handle);

// Full control for the current user and the system, nothing for anybody
// else, nothing inherited from the folder: a file that holds a secret.
inline constexpr wchar_t kOwnerOnlyFile[] = L"D:P(A;;FA;;;{user})(A;;FA;;;SY)";

}  // namespace vyk::platform::win
