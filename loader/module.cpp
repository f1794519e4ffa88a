#include "loader/module.h"

namespace xm {

Instrument empty_instrument{};
Sample empty_sample{};

}  // namespace xm
