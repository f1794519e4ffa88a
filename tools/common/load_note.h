// What the loader noted when it kept a module whose file ended early. Inline,
// so each tool takes the loader it is linked with (xmrender_O0 the
// unoptimised one).
#pragma once

#include <string>

#include "loader/xm_loader.h"
#include "tools/common/module_input.h"

namespace xm::cli {

// Where the file ended, as the loader says it, or "" when there is nothing
// to say or the module does not load.
inline std::string load_note(const ModuleInput& input) {
    if (input.block == nullptr) return "";
    LoadError error{};
    Module* module = load_from_image(input.image(), input.image_size, &error);
    if (module == nullptr) return "";
    module_free(module);
    return error.note;
}

}  // namespace xm::cli
