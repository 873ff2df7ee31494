#include "core/curl_socket.hpp"

#include <sys/socket.h>

namespace corvane {

namespace {

// Created with the flag rather than given it afterwards: a fork on another
// thread in between would still inherit the socket.
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void open_sockets_close_on_exec(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec);
}

}  // namespace corvane
