// Listener options through BSD sockets.
#include "platform/listener_socket.h"

#include <sys/socket.h>

namespace sable {

bool MakeListenerExclusive(std::uintptr_t socket) {
  int yes = 1;
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0;
}

}  // namespace sable
