// Internal to compat/imsdk: TLS as the SDK uses it, with verification always on: a client
// context trusting the configured authorities (or the system's), a connection bound to the host
// it must name, and a rule that a server certificate names its host in a subjectAltName (the
// common name alone is not accepted), for the IM connection and for libcurl's downloads.
// Plain functions; any thread. The caller owns the contexts and connections made here.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace imsdk::internal {

// A client context (TLS 1.2 or later) that verifies the peer against `ca_file` (PEM), or the
// system's store when it is empty. Null, with `error` set, when the authorities cannot be read.
SSL_CTX* NewTlsClientContext(const std::string& ca_file, std::string* error);

// A connection over the connected socket `fd` that verifies its peer as `host` (a name, or an
// IPv4 or IPv6 literal): a name through a DNS entry of the certificate's subjectAltName, an
// address through an IP entry of it; never through the common name. Null on failure.
SSL* NewTlsConnection(SSL_CTX* context, int fd, const std::string& host);

// A verification callback that also refuses a server certificate without a subjectAltName (some
// clients, libcurl among them, fall back to the common name when it has none).
int VerifyRequiringSubjectAltName(int preverified, X509_STORE_CTX* store);

// What went wrong in the last TLS call of this thread, for the log (no secrets in it).
std::string TlsErrorText(SSL* ssl);

}  // namespace imsdk::internal
