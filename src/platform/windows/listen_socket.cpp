#include "platform/listen_socket.h"

namespace orvane::platform {

void prepare_listen_socket(socket_t sock) {
    // No other socket may bind the same port, not even with SO_REUSEADDR.
    BOOL yes = TRUE;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace orvane::platform
