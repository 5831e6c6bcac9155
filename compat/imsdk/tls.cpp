// TLS contexts and connections with verification on; see tls.h.
#include "tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace imsdk::internal {
namespace {

bool IsAddressLiteral(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

bool HasSubjectAltName(X509* certificate) {
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    const bool any = names != nullptr && sk_GENERAL_NAME_num(names) > 0;
    GENERAL_NAMES_free(names);
    return any;
}

}  // namespace

SSL_CTX* NewTlsClientContext(const std::string& ca_file, std::string* error) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        *error = "SSL_CTX_new failed";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &VerifyRequiringSubjectAltName);
    const int loaded = ca_file.empty()
                           ? SSL_CTX_set_default_verify_paths(context)
                           : SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr);
    if (loaded != 1) {
        *error = "cannot read the trusted authorities" +
                 (ca_file.empty() ? std::string() : " of " + ca_file) + ": " + TlsErrorText(nullptr);
        SSL_CTX_free(context);
        return nullptr;
    }
    // The send buffer grows while a write waits for the socket: the retry passes the same
    // bytes from a buffer that may have moved.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The endpoint closes after a kick-out or a logout answer without a close_notify; that is
    // the end of the stream, as it is over plain TCP.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return context;
}

SSL* NewTlsConnection(SSL_CTX* context, int fd, const std::string& host) {
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) {
        return nullptr;
    }
    bool ok = SSL_set_fd(ssl, fd) == 1;
    if (IsAddressLiteral(host)) {
        ok = ok && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                   X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = ok && SSL_set1_host(ssl, host.c_str()) == 1 &&
             SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    }
    if (!ok) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_connect_state(ssl);
    return ssl;
}

int VerifyRequiringSubjectAltName(int preverified, X509_STORE_CTX* store) {
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) {
        return preverified;
    }
    if (!HasSubjectAltName(X509_STORE_CTX_get_current_cert(store))) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

std::string TlsErrorText(SSL* ssl) {
    std::string text;
    if (ssl != nullptr) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            text = X509_verify_cert_error_string(verified);
        }
    }
    char buffer[256];
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof(buffer));
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text.empty() ? "no detail" : text;
}

}  // namespace imsdk::internal
