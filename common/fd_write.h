// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

namespace orvo {

// Writes all `size` bytes, resuming after short writes and EINTR. False with
// errno set on failure (EIO when the descriptor takes no more bytes).
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace orvo
