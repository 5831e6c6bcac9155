// Certificates for https tests, made by the openssl program.

#include "test_certificates.h"

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>

#ifndef OXLA_STANDIN_OPENSSL_PROGRAM
#define OXLA_STANDIN_OPENSSL_PROGRAM "openssl"
#endif

namespace oxla_standin {

namespace {

// Runs the openssl program with `arguments` (no shell quoting is needed: paths come from the
// caller's temporary folder); its output goes to `error` on failure.
bool RunOpenssl(const std::string& arguments, std::string* error) {
    const std::string command =
        std::string(OXLA_STANDIN_OPENSSL_PROGRAM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *error = "cannot run: " + command;
        return false;
    }
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = command + "\n" + output;
        return false;
    }
    return true;
}

}  // namespace

bool GenerateTestCertificates(const std::string& dir, TestCertificates* certificates,
                              std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    const TestCertificates made{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    const std::string ca_key = dir + "/ca.key";
    const std::string request = dir + "/server.csr";
    const std::string extensions = dir + "/server.ext";
    {
        std::ofstream out(extensions, std::ios::binary | std::ios::trunc);
        out << "basicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        if (!out.flush()) {
            message = "cannot write " + extensions;
            return false;
        }
    }
    const std::string new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    if (!RunOpenssl("req -x509 " + new_key + "-keyout " + ca_key + " -out " + made.ca_file +
                        " -days 2 -subj /CN=OxlaStandinTestCA"
                        " -addext basicConstraints=critical,CA:TRUE"
                        " -addext keyUsage=critical,keyCertSign,cRLSign",
                    &message) ||
        !RunOpenssl("req " + new_key + "-keyout " + made.key_file + " -out " + request +
                        " -subj /CN=127.0.0.1",
                    &message) ||
        !RunOpenssl("x509 -req -in " + request + " -CA " + made.ca_file + " -CAkey " + ca_key +
                        " -CAcreateserial -out " + made.cert_file + " -days 2 -extfile " +
                        extensions,
                    &message)) {
        return false;
    }
    *certificates = made;
    return true;
}

}  // namespace oxla_standin
