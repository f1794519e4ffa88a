// The built-in module (resources/tarvolin.xm), linked into the program as
// bytes; the Windows program carries the same file as its RCDATA 500.
#pragma once

namespace xm {

extern const unsigned char builtin_module[];
extern const unsigned builtin_module_size;

}  // namespace xm
