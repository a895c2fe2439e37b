// Listener options through Winsock.
#include "platform/listener_socket.h"

#include <winsock2.h>

namespace sable {

// Keeps other sockets from binding the same address and port; it must be called before the socket
// is bound.
bool MakeListenerExclusive(std::uintptr_t socket) {
  BOOL yes = TRUE;
  return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                      sizeof(yes)) == 0;
}

}  // namespace sable
