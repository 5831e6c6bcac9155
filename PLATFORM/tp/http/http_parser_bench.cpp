// Request parsing alone, for scripts/bench-http-parser: small pipelined GET requests (the heads a
// browser or curl sends, 1000 different targets) arrive in 16 KiB blocks as a socket hands them
// on, and every request is parsed and its target and Host read. "ours" runs the server
// connection's parser (CHttpParserT over a request header manager, reset after each message);
// "peer" runs http_parser 2.9.4 from the Debian package with a header list of name and value
// strings, as a server built on it keeps. Not a test: built with OXLA_BUILD_BENCHMARKS only.
//   player_http_parser_bench ours|peer PASSES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tp/http/httpparser.h"

#if OXLA_HAVE_HTTP_PARSER
#include <http_parser.h>
#endif

namespace {

constexpr size_t kBlock = 16 * 1024;
constexpr int kRequests = 1000;

std::string MakeInput() {
    std::string input;
    char line[128];
    for (int i = 0; i < kRequests; ++i) {
        std::snprintf(line, sizeof line, "GET /media/part-%05d.flv?start=%d HTTP/1.1\r\n", i,
                      i * 40);
        input += line;
        input +=
            "Host: 127.0.0.1:18080\r\n"
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
            "Accept: */*\r\n"
            "Accept-Encoding: identity\r\n"
            "Connection: keep-alive\r\n"
            "\r\n";
    }
    return input;
}

class Ours : public IHttpParserOwner {
public:
    Ours() : m_parser(&m_headers, this, CHttpParserBase::OpenLength::kEmpty) {}
    void OnContentComplete() override { m_complete = true; }

    // The server connection's receive loop over one block.
    bool Feed(char* bytes, size_t size) {
        CDataPackage data(static_cast<uint32_t>(size), bytes, CDataPackage::DONT_DELETE,
                          static_cast<uint32_t>(size));
        while (data.GetPackageLength() > 0) {
            if (m_complete) {
                m_complete = false;
                m_parser.Reset();
            }
            if (!m_parser.HaveAllHeaders()) {
                if (m_parser.ParseHead(data) != QV_OK) {
                    return false;
                }
                if (!m_parser.HaveAllHeaders()) {
                    return true;
                }
            }
            if (m_parser.HandleContent(data) != QV_OK) {
                return false;
            }
            CStringWrapper host;
            m_headers.GetHeader(HttpAtoms::Host, host);
            m_sum += m_headers.GetRequestUri().size() + host.str().size();
            ++m_messages;
        }
        return true;
    }

    uint64_t m_sum = 0;
    uint64_t m_messages = 0;

private:
    CHttpRequestHeaderMgr m_headers;
    CHttpParserT<CHttpRequestHeaderMgr> m_parser;
    bool m_complete = false;
};

#if OXLA_HAVE_HTTP_PARSER
// http_parser's callbacks with the request kept as strings: the target and a list of
// (name, value) pairs, each possibly given in several pieces across blocks.
class Peer {
public:
    Peer() {
        http_parser_settings_init(&m_settings);
        m_settings.on_message_begin = [](http_parser* p) {
            Peer& self = *static_cast<Peer*>(p->data);
            self.m_url.clear();
            self.m_headers.clear();
            self.m_inValue = false;
            return 0;
        };
        m_settings.on_url = [](http_parser* p, const char* at, size_t length) {
            static_cast<Peer*>(p->data)->m_url.append(at, length);
            return 0;
        };
        m_settings.on_header_field = [](http_parser* p, const char* at, size_t length) {
            Peer& self = *static_cast<Peer*>(p->data);
            if (self.m_inValue || self.m_headers.empty()) {
                self.m_headers.emplace_back();
                self.m_inValue = false;
            }
            self.m_headers.back().first.append(at, length);
            return 0;
        };
        m_settings.on_header_value = [](http_parser* p, const char* at, size_t length) {
            Peer& self = *static_cast<Peer*>(p->data);
            self.m_inValue = true;
            self.m_headers.back().second.append(at, length);
            return 0;
        };
        m_settings.on_message_complete = [](http_parser* p) {
            Peer& self = *static_cast<Peer*>(p->data);
            for (const auto& [name, value] : self.m_headers) {
                if (strcasecmp(name.c_str(), "Host") == 0) {
                    self.m_sum += value.size();
                    break;
                }
            }
            self.m_sum += self.m_url.size();
            ++self.m_messages;
            return 0;
        };
        http_parser_init(&m_parser, HTTP_REQUEST);
        m_parser.data = this;
    }

    bool Feed(char* bytes, size_t size) {
        return http_parser_execute(&m_parser, &m_settings, bytes, size) == size &&
               HTTP_PARSER_ERRNO(&m_parser) == HPE_OK;
    }

    uint64_t m_sum = 0;
    uint64_t m_messages = 0;

private:
    http_parser m_parser;
    http_parser_settings m_settings;
    std::string m_url;
    std::vector<std::pair<std::string, std::string>> m_headers;
    bool m_inValue = false;
};
#endif

template <class Parser>
int Run(int passes) {
    std::string input = MakeInput();
    Parser parser;
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t at = 0; at < input.size(); at += kBlock) {
            if (!parser.Feed(input.data() + at, std::min(kBlock, input.size() - at))) {
                std::fprintf(stderr, "parse failed in pass %d at %zu\n", pass, at);
                return 1;
            }
        }
    }
    if (parser.m_messages != static_cast<uint64_t>(passes) * kRequests) {
        std::fprintf(stderr, "parsed %llu messages\n",
                     static_cast<unsigned long long>(parser.m_messages));
        return 1;
    }
    std::printf("%llu requests, check %llu\n", static_cast<unsigned long long>(parser.m_messages),
                static_cast<unsigned long long>(parser.m_sum));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc == 3 ? std::atoi(argv[2]) : 0;
    if (passes <= 0) {
        std::fprintf(stderr, "usage: %s ours|peer PASSES\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "ours") == 0) {
        return Run<Ours>(passes);
    }
#if OXLA_HAVE_HTTP_PARSER
    if (std::strcmp(argv[1], "peer") == 0) {
        return Run<Peer>(passes);
    }
#endif
    std::fprintf(stderr, "unknown parser %s\n", argv[1]);
    return 2;
}
