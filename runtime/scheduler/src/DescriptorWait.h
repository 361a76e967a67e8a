#pragma once
// poll-based waits on kernel descriptors (no descriptor-number limit).

#include <cstdint>
#include <string>

#include <poll.h>

namespace vy::scheduler {

// poll with EINTR retried. A failure, or a descriptor that is not open,
// raises std::runtime_error(failText + system text).
void pollDescriptors(pollfd* fds, nfds_t count, int timeoutMs, const char* failText);

// Readable in the sense of select: data, end of file, hang-up or error.
inline bool readableLikeSelect(const pollfd& fd) { return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

// "<prefix><system text for errno>"
std::string withErrnoText(const char* prefix);

}  // namespace vy::scheduler
