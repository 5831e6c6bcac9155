// Test-only, internal to compat/imsdk: certificates for TLS tests (the stand-in's throw-away
// authority and server certificate, plus one signed by the same authority that names
// 127.0.0.1 only in its common name), and a scripted IM endpoint on 127.0.0.1, plain or TLS, that
// answers each connection's first line with lines a test chooses. The test thread owns the
// objects; the endpoint's thread is joined by Stop() or the destructor.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/test_certificates.h"

namespace imsdk::test {

struct TlsFiles {
    oxla_standin::TestCertificates good;  // server certificate with subjectAltName 127.0.0.1
    std::string common_name_only_cert;    // same authority, CN=127.0.0.1, no subjectAltName
    std::string common_name_only_key;
};

inline bool RunOpensslForTest(const std::string& arguments, std::string* error) {
    const std::string command = std::string(IMSDK_OPENSSL) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *error = "cannot run " + command;
        return false;
    }
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = command + "\n" + output;
        return false;
    }
    return true;
}

// Writes the files into the existing folder `dir`.
inline bool MakeTlsFiles(const std::string& dir, TlsFiles* files, std::string* error) {
    if (!oxla_standin::GenerateTestCertificates(dir, &files->good, error)) {
        return false;
    }
    files->common_name_only_cert = dir + "/cn_only.pem";
    files->common_name_only_key = dir + "/cn_only.key";
    const std::string extensions = dir + "/cn_only.ext";
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return RunOpensslForTest("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                                 files->common_name_only_key + " -out " + dir +
                                 "/cn_only.csr -subj /CN=127.0.0.1",
                             error) &&
           RunOpensslForTest("x509 -req -in " + dir + "/cn_only.csr -CA " + files->good.ca_file +
                                 " -CAkey " + dir + "/ca.key -CAcreateserial -days 2 -out " +
                                 files->common_name_only_cert + " -extfile " + extensions,
                             error);
}

// One connection at a time: (TLS handshake,) read the first line, record it, send `replies`,
// then read until the client closes.
class ScriptedEndpoint {
public:
    // Empty certificate and key: plain TCP.
    ScriptedEndpoint(std::vector<std::string> replies, const std::string& cert_file = "",
                     const std::string& key_file = "")
        : m_replies(std::move(replies)) {
        if (!cert_file.empty()) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_file(m_tls, cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_tls, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
                return;
            }
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            // A TLS write to a client that gave up (an alert after a refused handshake) raises
            // SIGPIPE; blocked on this thread it becomes a failed write instead.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            Serve();
        });
    }
    ~ScriptedEndpoint() {
        Stop();
        SSL_CTX_free(m_tls);
    }

    int Port() const { return m_port; }  // 0 when it could not start
    std::string Address() const {
        return std::string(m_tls != nullptr ? "tls://" : "") + "127.0.0.1:" + std::to_string(m_port);
    }
    // The first line of each connection that got that far (a failed handshake gives none).
    std::vector<std::string> FirstLines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_first_lines;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            if (m_connection >= 0) {
                ::shutdown(m_connection, SHUT_RDWR);
            }
        }
        if (m_listen >= 0) {
            ::shutdown(m_listen, SHUT_RDWR);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_listen >= 0) {
            ::close(m_listen);
            m_listen = -1;
        }
    }

private:
    void Serve() {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) {
                    ::close(fd);
                    return;
                }
                m_connection = fd;
            }
            SSL* ssl = nullptr;
            if (m_tls != nullptr) {
                ssl = SSL_new(m_tls);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1) {
                    ERR_clear_error();
                    SSL_free(ssl);
                    ssl = nullptr;
                    Close(fd);
                    continue;
                }
            }
            Converse(fd, ssl);
            SSL_free(ssl);
            Close(fd);
        }
    }

    void Converse(int fd, SSL* ssl) {
        auto receive = [&](char* buffer, int size) {
            return ssl != nullptr ? SSL_read(ssl, buffer, size)
                                  : static_cast<int>(::recv(fd, buffer, size, 0));
        };
        auto send_all = [&](const std::string& bytes) {
            size_t done = 0;
            while (done < bytes.size()) {
                const int sent =
                    ssl != nullptr
                        ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                        : static_cast<int>(
                              ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
                if (sent <= 0) {
                    return;
                }
                done += static_cast<size_t>(sent);
            }
        };
        std::string pending;
        char buffer[4096];
        bool answered = false;
        for (;;) {
            const int got = receive(buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            pending.append(buffer, static_cast<size_t>(got));
            const size_t newline = pending.find('\n');
            if (answered || newline == std::string::npos) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_first_lines.push_back(pending.substr(0, newline));
            }
            answered = true;
            for (const std::string& reply : m_replies) {
                send_all(reply + "\n");
            }
        }
    }

    void Close(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connection = -1;
        ::close(fd);
    }

    const std::vector<std::string> m_replies;
    SSL_CTX* m_tls = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    // Guarded by m_mutex:
    std::vector<std::string> m_first_lines;
    int m_connection = -1;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace imsdk::test
