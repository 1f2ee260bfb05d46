#include "platform/listen_socket.h"

#include <sys/socket.h>

namespace orvane::platform {

void prepare_listen_socket(socket_t sock) {
    // SO_REUSEADDR only allows binding past TIME_WAIT; SO_REUSEPORT (the
    // library's default) would let two servers listen on one port.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace orvane::platform
