// The XM writer lives with the tools so the composer can link it too.
#pragma once

#include "tools/xmwriter/xm_writer.h"
