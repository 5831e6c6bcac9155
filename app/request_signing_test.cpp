// Request signing: the MD5 against an independent digest, parameter order, encoding and the salt.
#include "request_signing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client_secrets.h"
#include "oxla_testing/scoped_environment.h"
#include "app/testing/requests_test_support.h"

namespace {

using requests_test::IndependentMd5;
using requests_test::VerifySignedBody;

std::string Salt() {
    return GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
}

TEST(RequestSigningTest, Md5MatchesAnIndependentDigest) {
    for (const std::string text : {"", "abc", "a=1&b=2oxla", "课程 x\x01\xff"}) {
        EXPECT_EQ(GetStringMd5(text), IndependentMd5(text)) << text;
        EXPECT_EQ(GetStringMd5Copy(text), GetStringMd5(text));
    }
    EXPECT_EQ(GetStringMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321
}

TEST(RequestSigningTest, SignRequestParamsSortsEncodesAndSigns) {
    struct Case {
        const char* params;
        const char* joined;  // the text digested before the salt
        const char* body;    // the result without its signature
    };
    const Case cases[] = {
        {"b=2&a=1", "a=1&b=2", "a=1&b=2&"},
        {"a=1", "a=1", "a=1&"},  // no "&": signed whole, value not re-encoded
        {"a=x y", "a=x y", "a=x y&"},
        {"a=1&", "a=1", "a=1&"},    // the empty last piece is dropped
        {"&a=1", "&a=1", "&a=1&"},  // the empty first piece counts and sorts first
        {"p=x y&m=abc&source=pc", "m=abc&p=x y&source=pc", "m=abc&p=x+y&source=pc&"},
        {"v=x y+z&k=1", "k=1&v=x y+z", "k=1&v=x+y%2Bz&"},
        {"n=课&k=a=b", "k=a=b&n=课", "k=a%3Db&n=%E8%AF%BE&"},        // only the first "=" splits
        {"b=1&B=2&a=2&a=1", "B=2&a=1&a=2&b=1", "B=2&a=1&a=2&b=1&"},  // byte order, values too
        {"x&y=1", "x&y=1", "x&y=1&"},  // a piece without "=" is all value
    };
    for (const Case& c : cases) {
        const std::string digest = IndependentMd5(std::string(c.joined) + Salt());
        EXPECT_EQ(SignRequestParams(c.params), std::string(c.body) + "signature=" + digest)
            << c.params;
        EXPECT_EQ(ComputeRequestSignature(c.params), digest) << c.params;
    }
    EXPECT_EQ(SignRequestParams(""), "");
    EXPECT_EQ(SignRequestParams("&"), "");  // one empty piece: nothing to sign
    EXPECT_EQ(ComputeRequestSignature(""), "");
}

TEST(RequestSigningTest, SignedBodiesVerifyAsTheServiceChecksThem) {
    const std::string body =
        SignRequestParams("userId=42&classId=7&pptName=第 1 课+讲义&courseId=9&source=PC");
    std::string joined;
    EXPECT_TRUE(VerifySignedBody(body, Salt(), &joined)) << body;
    EXPECT_EQ(joined, "classId=7&courseId=9&pptName=第 1 课+讲义&source=PC&userId=42");
    EXPECT_FALSE(VerifySignedBody(body, "another salt"));
}

TEST(RequestSigningTest, SignLoginParamsSortsTheCallersPieces) {
    std::vector<std::string> pieces = {"u=stu dent", "p=pa&ss", "source=pc", "c=1"};
    const std::string body = SignLoginParams(pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"c=1", "p=pa&ss", "source=pc", "u=stu dent"}));
    EXPECT_EQ(body, "c=1&p=pa%26ss&source=pc&u=stu+dent&signature=" +
                        IndependentMd5("c=1&p=pa&ss&source=pc&u=stu dent" + Salt()));
    std::vector<std::string> none;
    EXPECT_EQ(SignLoginParams(none), "");
}

TEST(RequestSigningTest, TheSaltIsTheSetting) {
    // The secrets in force are the process's: loaded again once the setting is put back.
    struct ReloadSecretsAfterwards {
        ~ReloadSecretsAfterwards() { LoadClientSecrets(L"/nonexistent/OxlaLogConf.ini"); }
    } reload;
    oxla_testing::ScopedEnvironment env;  // goes first: the reload sees the setting as it was
    ASSERT_TRUE(env.Set("OXLA_REQUEST_SIGNING_SALT", "another-salt"));
    LoadClientSecrets(L"/nonexistent/OxlaLogConf.ini");
    EXPECT_EQ(RequestSigningSalt(), "another-salt");
    EXPECT_EQ(SignRequestParams("a=1&b=2"),
              "a=1&b=2&signature=" + IndependentMd5("a=1&b=2another-salt"));
}

TEST(RequestSigningTest, EncoderTable) {
    struct Case {
        std::string (*encode)(std::string_view);
        const char* name;
        std::string input;
        const char* expected;
    };
    const std::string allBytes = "\x01\x1f !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7f\x80\xff";
    const Case cases[] = {
        {UrlEncodeKeepReserved, "keep", "x:/a b?c=1", "x:/a%20b%3Fc=1"},
        {UrlEncodePath, "path", "x:/a b?c=1", "x:/a%20b%3Fc%3D1"},
        {UrlEncodeForm, "form", "x y+z", "x+y%2Bz"},
        {UrlEncodeForm, "form", "课", "%E8%AF%BE"},
        {UrlEncodeKeepReserved, "keep", allBytes,
         "%01%1F%20%21%22%23%24%&%27%28%29%2A%2B%2C-./:%3B%3C=%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%"
         "7E%7F%80%FF"},
        {UrlEncodePath, "path", allBytes,
         "%01%1F%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-./:%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%"
         "7C%7D%7E%7F%80%FF"},
        {UrlEncodeForm, "form", allBytes,
         "%01%1F+%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%"
         "7B%7C%7D~%7F%80%FF"},
        {UrlEncodeForm, "form", "AZaz09", "AZaz09"},
        {EncodeDownloadUrl, "download", "http://h/课 件/a&b=1%20.pdf",
         "http://h/%E8%AF%BE%20%E4%BB%B6/a&b=1%20.pdf"},
        // The whole target is encoded, so nothing of it joins the outer query.
        {EncodeUrlTail, "tail", "x:/a/课程?x=1", "x:/a/%E8%AF%BE%E7%A8%8B%3Fx%3D1"},
        {EncodeUrlTail, "tail", "x:/a?b=1", "x:/a%3Fb%3D1"},
        {EncodeUrlTail, "tail", "https://h/课?a=1&tc=x#frag",
         "https://h/%E8%AF%BE%3Fa%3D1%26tc%3Dx%23frag"},
        // "?", "&" and "#" before the first non-ASCII byte: kept verbatim they would end the
        // page-opening address's "rl" value and add parameters or a fragment of their own.
        {EncodeUrlTail, "tail", "https://h/p?a=1/课", "https://h/p%3Fa%3D1/%E8%AF%BE"},
        {EncodeUrlTail, "tail", "https://h/p%3Fx&tc=evil/课",
         "https://h/p%253Fx%26tc%3Devil/%E8%AF%BE"},
        {EncodeUrlTail, "tail", "https://h/p#top/课", "https://h/p%23top/%E8%AF%BE"},
        {UrlEncodePath, "path", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encode(c.input), c.expected) << c.name << " " << c.input;
    }
}

TEST(RequestSigningTest, UrlDecodeTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%2fc", "a b/c"},
        {"%E8%AF%BE", "课"},
        {"%e8%af%be", "课"},
        {"100%", "100%"},    // too short: copied
        {"%4", "%4"},        // too short: copied
        {"%zz%41", "%zzA"},  // not hexadecimal: copied
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(UrlDecode(input), expected) << input;
    }
    EXPECT_EQ(UrlDecode(UrlEncodeForm("a b+c&d=课")), "a b+c&d=课");
}

}  // namespace
