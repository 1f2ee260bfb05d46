#pragma once
#include <httplib.h>

namespace orvane::platform {

// Options for the server's listening socket: one listener per address and
// port, so a second copy of Orvane fails to bind instead of sharing the port
// (or taking it over) with the first. `socket_t` is the library's socket type.
void prepare_listen_socket(socket_t sock);

}  // namespace orvane::platform
