// A throw-away certificate authority and a server certificate for 127.0.0.1 and "localhost",
// made with the openssl program, so that https to the stand-in is tested with verification
// on. For tests and local runs; any thread; the caller owns the folder and the files.
#pragma once

#include <string>

namespace oxla_standin {

struct TestCertificates {
    std::string ca_file;    // the CA certificate (PEM) a client must trust
    std::string cert_file;  // the server certificate (PEM), signed by the CA
    std::string key_file;   // the server's private key (PEM, unencrypted)
};

// Writes ca.pem, ca.key, server.pem, server.key into the existing folder `dir`. False, with
// `error` holding the openssl program's output, when a step fails.
bool GenerateTestCertificates(const std::string& dir, TestCertificates* certificates,
                              std::string* error);

}  // namespace oxla_standin
