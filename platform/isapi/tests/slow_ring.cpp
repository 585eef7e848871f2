// Linked into a kep-httpd for the tests: whenever a thread of a loop takes the ring that woke
// it, the loop is rung again at that moment, as when a worker hands back an answer or the
// acceptor a new connection just then.
#include "platform/isapi/http_server_internal.h"

extern "C" void kepHttpdTakingRing(platform::isapi::HttpServer::Lane& lane) {
    platform::isapi::wakeLane(lane);
}
