#pragma once
// The HTTP library as the bridge's files include it. Every file of the bridge
// includes it through here, so the library's inline code is the same in each.
//
// On Windows the bridge's worker pool cannot list the process's sockets to
// find the connection a task serves (there is no /proc there), so the
// library's accept goes through a hook that keeps the socket it answered,
// per thread, for the pool to take. And listening again does not widen a
// listening queue there: the queue is made wide when the socket starts to
// listen.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#ifndef CPPHTTPLIB_LISTEN_BACKLOG
#define CPPHTTPLIB_LISTEN_BACKLOG SOMAXCONN
#endif

// Accepts as accept() does and keeps the socket for the worker pool
// (connection_deadline.cpp), which the same thread hands the connection to.
SOCKET qm4_bridge_accept(SOCKET listening, sockaddr* address, int* size);
#define accept qm4_bridge_accept
#include <httplib.h>
#undef accept
#else
#include <httplib.h>
#endif
