// Sends the dialog the WM_COMMAND messages that must do nothing and checks
// after each that the dialog is still open. Exit code 0 when it stayed open
// through all of them, 1 when it closed, 2 when no dialog was found.
#include <windows.h>

#include <cstdio>

namespace {

constexpr int kCloseId = 3002;

bool still_open(HWND dialog) {
    Sleep(300);
    return IsWindow(dialog) != FALSE;
}

}  // namespace

int main() {
    HWND dialog = nullptr;
    for (int tries = 0; tries < 300 && dialog == nullptr; ++tries) {
        dialog = FindWindowA(nullptr, "Tarvolin #2 - By Morvent");
        if (dialog == nullptr) Sleep(100);
    }
    if (dialog == nullptr) {
        std::printf("no dialog\n");
        return 2;
    }
    HWND button = GetDlgItem(dialog, kCloseId);
    struct Case {
        const char* what;
        WPARAM wparam;
        LPARAM lparam;
    };
    const Case cases[] = {
        {"id 3002, BN_CLICKED, no control window", MAKEWPARAM(kCloseId, BN_CLICKED), 0},
        {"id 3002, a notification other than BN_CLICKED", MAKEWPARAM(kCloseId, BN_DOUBLECLICKED),
         reinterpret_cast<LPARAM>(button)},
        {"id IDCANCEL, BN_CLICKED, from the button", MAKEWPARAM(IDCANCEL, BN_CLICKED),
         reinterpret_cast<LPARAM>(button)},
        {"id IDOK, BN_CLICKED, no control window", MAKEWPARAM(IDOK, BN_CLICKED), 0},
    };
    for (const Case& c : cases) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(dialog, WM_COMMAND, c.wparam, c.lparam, SMTO_NORMAL, 5000, &result);
        if (!still_open(dialog)) {
            std::printf("closed by WM_COMMAND %s\n", c.what);
            return 1;
        }
        std::printf("still open after WM_COMMAND %s\n", c.what);
    }
    return 0;
}
