// The invariants every loaded module keeps, checked field by field.
#pragma once

#include <string>

#include "loader/module.h"

namespace xm::test {

// Orders name existing patterns, every pattern has rows and cells within the
// cell ranges, every instrument has 16 sample slots, and every sample with
// data is 16-bit with one loop mode and a loop inside it.
void expect_model_invariants(const Module& m, const std::string& name);

}  // namespace xm::test
