#pragma once
// COM on the calling thread for as long as the object lives: a program
// without a window (the command line) has not started it, a window's thread
// has (then this costs nothing and ends nothing).
#include <objbase.h>

namespace vyk::platform::win {

struct ComApartment {
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ComApartment() = default;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(started))
            CoUninitialize();
    }
};

}  // namespace vyk::platform::win
