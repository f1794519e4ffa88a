// The dialog program: one modal dialog that plays the built-in module while it
// is open and ends the process when it closes.
// commctrl.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdint>

#include "loader/memory_stream.h"
#include "platform/heap.h"
#include "player/player.h"
#include "resources/dialog.h"

namespace {

HINSTANCE instance = nullptr;
uint8_t* module_block = nullptr;

// Copies the module resource into a length-prefixed block: L in 4 bytes,
// little-endian, then the L bytes. A missing resource counts as 0 bytes.
// Null when the block cannot be allocated.
uint8_t* copy_module_resource() {
    HRSRC resource = FindResourceA(instance, MAKEINTRESOURCEA(IDR_MODULE), RT_RCDATA);
    uint32_t length = 0;
    const void* bytes = nullptr;
    if (resource != nullptr) {
        length = SizeofResource(instance, resource);
        bytes = LockResource(LoadResource(instance, resource));
        if (bytes == nullptr) length = 0;
    }
    return static_cast<uint8_t*>(xm::make_module_block(bytes, length));
}

// Starts the music and then runs the 1,060 one-byte no-operations that must
// directly follow the call. The call is made in the same assembly block so no
// compiler-placed instruction can come between the two. Without a block the
// player is called with null, which it treats as a stop: no music, and the
// call site keeps its shape. Always inlined, so the call and the run sit in
// main_dialog_proc itself.
[[gnu::always_inline]] inline void start_music(const void* block) {
    asm volatile(
        "pushl %0\n\t"
        "call %P1\n\t"
        ".fill 1060,1,0x90\n\t"
        "addl $4, %%esp"
        :
        : "r"(block), "i"(&xm::player_play)
        // Everything a cdecl callee may change.
        : "eax", "ecx", "edx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "st", "st(1)",
          "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory", "cc");
}

[[noreturn]] void close_sequence() {
    xm::player_stop();
    xm::platform_free(module_block);
    module_block = nullptr;
    ExitProcess(0);
}

INT_PTR CALLBACK main_dialog_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            module_block = copy_module_resource();
            start_music(module_block);
            return TRUE;
        case WM_CLOSE:
            close_sequence();
        case WM_COMMAND:
            if (lparam == 0) return TRUE;
            if (HIWORD(wparam) != BN_CLICKED) return TRUE;
            if (LOWORD(wparam) == IDC_CLOSE) close_sequence();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    InitCommonControls();
    instance = GetModuleHandleA(nullptr);
    INT_PTR result = DialogBoxParamA(instance, "tarvolin", nullptr, main_dialog_proc, 0);
    ExitProcess(static_cast<UINT>(result));
}
