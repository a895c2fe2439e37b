// The options of a listening TCP socket that a host's server sets before it binds.
#ifndef SABLE_PLATFORM_LISTENER_SOCKET_H
#define SABLE_PLATFORM_LISTENER_SOCKET_H

#include <cstdint>

namespace sable {

// Keeps the listener's port to it alone while still allowing a quick restart: on POSIX, address
// reuse (for a port in TIME_WAIT), but no port sharing; on Windows, exclusive use, since there
// address reuse would let another socket take over a port that is listening. socket is the
// system's socket (an int or a SOCKET). False when the system refuses.
bool MakeListenerExclusive(std::uintptr_t socket);

}  // namespace sable

#endif  // SABLE_PLATFORM_LISTENER_SOCKET_H
