#include "loader/memory_stream.h"

namespace xm {

// TODO(loader): implement.
MemoryStream stream_open(const void*) { return MemoryStream{}; }
void stream_read(void*, uint32_t, MemoryStream*) {}
void stream_seek(MemoryStream*, int32_t, int) {}

}  // namespace xm
