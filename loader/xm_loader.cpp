#include "loader/xm_loader.h"

namespace xm {

// TODO(loader): implement.
Module* load_from_memory(const void*, LoadError*) { return nullptr; }
int module_load(Module*, MemoryStream*, LoadError*) { return 0; }
bool module_free(Module*) { return false; }

}  // namespace xm
