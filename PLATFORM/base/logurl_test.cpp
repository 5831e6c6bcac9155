// Addresses as the player's log writes them: no query, fragment or credentials.
#include "base/logurl.h"

#include <gtest/gtest.h>

namespace {

TEST(PlayerUrlForLogTest, QueriesFragmentsAndCredentialsAreDropped) {
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"http://rec.example/a/record.xml?ticket=T1&sign=S", "http://rec.example/a/record.xml"},
        {"http://rec.example/a/record.flv#t=10", "http://rec.example/a/record.flv"},
        {"https://u:secret@rec.example:8080/x?y=1", "https://rec.example:8080/x"},
        {"http://user@rec.example", "http://rec.example"},
        // An '@' in the path is no credential.
        {"http://rec.example/a@b/c", "http://rec.example/a@b/c"},
        {"http://rec.example/?", "http://rec.example/"},
        {"record.xml?x=1", "record.xml"},
        {"", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(UrlForLog(each.url), each.logged) << each.url;
    }
}

}  // namespace
