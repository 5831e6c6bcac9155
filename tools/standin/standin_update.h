// Stand-in routes of the client's update download: update packages of given sizes with the
// SHA-256 checksum published beside each ("<address>.sha256", in sha256sum's format), a package
// sent without a length, a package whose checksum names other bytes, and a missing package
// (404 with a short HTML page). The routes are stateless; any server thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "standin_server.h"

namespace oxla_standin {

struct UpdateRouteOptions {
    // One package route per size, "/update/<bytes>/oxla-update.pkg".
    std::vector<size_t> sizes = {10240, 10241, 65536};
};

// The bytes of a package of `size` bytes: a fixed pattern that is not text.
std::string UpdatePackageBytes(size_t size);
// The lower-case hexadecimal SHA-256 of `bytes`.
std::string Sha256Hex(const std::string& bytes);

// Installs, under "/update/":
//   <n>/oxla-update.pkg[.sha256]          n bytes with a Content-Length, and their checksum
//   no-length/oxla-update.pkg[.sha256]    65536 bytes sent chunked (no Content-Length)
//   bad-sum/oxla-update.pkg[.sha256]      65536 bytes; the checksum is that of other bytes
//   no-sum/oxla-update.pkg                65536 bytes; no checksum is published (404)
//   missing/oxla-update.pkg[.sha256]      404 with a short HTML page
// The no-length package's delivery is a path behaviour: Reset() forgets it (install again).
void InstallUpdateRoutes(StandinServer& server, const UpdateRouteOptions& options = {});

}  // namespace oxla_standin
