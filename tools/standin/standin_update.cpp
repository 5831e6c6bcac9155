// The update download's routes (see standin_update.h).
#include "standin_update.h"

#include <openssl/evp.h>

#include <memory>

namespace oxla_standin {

namespace {

// This size is used for the no-length, bad-sum and no-sum packages.
constexpr size_t kDefaultPackageBytes = 65536;
constexpr char kPackageName[] = "oxla-update.pkg";

ScriptedReply Binary(std::shared_ptr<const std::string> bytes) {
    ScriptedReply reply;
    // Each reply gets its own copy of the shared bytes. The shared_ptr only lets the route lambdas
    // share one buffer.
    reply.body = *bytes;
    reply.content_type = "application/octet-stream";
    return reply;
}

ScriptedReply Text(std::string text) {
    ScriptedReply reply;
    reply.body = std::move(text);
    reply.content_type = "text/plain; charset=utf-8";
    return reply;
}

ScriptedReply NotFound() {
    ScriptedReply reply;
    reply.status = 404;
    reply.body = "<html><body><h1>404 Not Found</h1></body></html>\n";
    reply.content_type = "text/html";
    return reply;
}

// The package and its checksum file under "/update/<folder>/"; `sum_of` is what the
// checksum is computed over (the package itself unless a mismatch is wanted).
void AddPackage(StandinServer& server, const std::string& folder,
                std::shared_ptr<const std::string> bytes, const std::string& sum_of) {
    const std::string path = "/update/" + folder + "/" + kPackageName;
    server.SetRoute(path, [bytes](const RecordedRequest&) { return Binary(bytes); });
    // This is sha256sum's line format: the hex digest, two spaces, the file name and a newline.
    const std::string sum = Sha256Hex(sum_of) + "  " + kPackageName + "\n";
    server.SetRoute(path + ".sha256", [sum](const RecordedRequest&) { return Text(sum); });
}

}  // namespace

std::string UpdatePackageBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Traced for i=2: 262 & 0xFF = 6. For i=251: 32881 + 1 = 32882, and 32882 & 0xFF = 114.
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A one-shot digest; length comes back as 32 bytes for SHA-256, giving 64 hex characters.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so the byte 0x1f becomes "1f".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

void InstallUpdateRoutes(StandinServer& server, const UpdateRouteOptions& options) {
    for (const size_t size : options.sizes) {
        auto bytes = std::make_shared<const std::string>(UpdatePackageBytes(size));
        // The folder is the decimal size, e.g. "/update/10240/oxla-update.pkg".
        AddPackage(server, std::to_string(size), bytes, *bytes);
    }
    auto bytes = std::make_shared<const std::string>(UpdatePackageBytes(kDefaultPackageBytes));
    AddPackage(server, "no-length", bytes, *bytes);
    PathBehaviour chunked;
    chunked.chunked = true;
    server.SetBehaviour(std::string("/update/no-length/") + kPackageName, chunked);

    // These are the same bytes, but the published checksum is of "other bytes", so the download
    // never matches it.
    AddPackage(server, "bad-sum", bytes, "other bytes");
    server.SetRoute(std::string("/update/no-sum/") + kPackageName,
                    [bytes](const RecordedRequest&) { return Binary(bytes); });
    server.SetRoute(std::string("/update/no-sum/") + kPackageName + ".sha256",
                    [](const RecordedRequest&) { return NotFound(); });

    // Both the package and its checksum answer 404.
    for (const char* name : {"", ".sha256"}) {
        server.SetRoute(std::string("/update/missing/") + kPackageName + name,
                        [](const RecordedRequest&) { return NotFound(); });
    }
}

}  // namespace oxla_standin
