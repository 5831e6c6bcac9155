// The signature check against digests made by the md5sum program over the texts the client
// signs: sorted raw pieces joined with "&", followed by the salt.

#include "form_signature.h"

#include <gtest/gtest.h>

#include <vector>

#include "standin_defaults.h"
#include "standin_test_util.h"

namespace oxla_standin {
namespace {

using test::Md5ByTool;

const std::string kSalt = kDefaultRequestSigningSalt;

TEST(FormDecodeTest, DecodesFormTextAndKeepsBrokenEscapes) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"a+b%2fc", "a b/c"},
        {"x+y%2Bz", "x y+z"},
        {"%E8%AF%BE", "\xE8\xAF\xBE"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormDecode(c.input), c.expected) << c.input;
    }
}

TEST(FormSignatureTest, Md5MatchesTheMd5sumProgram) {
    for (const std::string& text :
         std::vector<std::string>{"", "a=1&b=2" + kSalt, std::string("\xE8\xAF\xBE\x00z", 5)}) {
        EXPECT_EQ(Md5LowerHex(text), Md5ByTool(text));
    }
}

// Each case: the text the client digests, and the pieces it sends before "&signature=".
TEST(FormSignatureTest, VerdictsForSignedBodies) {
    const struct {
        const char* name;
        std::string digested;  // what the signer digested (before the salt)
        std::string sent;      // the body without its signature piece
        std::string salt;
        bool upper_case;
        SignatureVerdict expected;
    } cases[] = {
        {"sorted pieces", "a=1&b=2", "a=1&b=2", kSalt, false, SignatureVerdict::kValid},
        {"pieces sent unsorted", "a=1&b=2", "b=2&a=1", kSalt, false, SignatureVerdict::kValid},
        {"blank and plus encoded", "m=abc&p=x y+z&source=pc", "m=abc&p=x+y%2Bz&source=pc", kSalt,
         false, SignatureVerdict::kValid},
        {"UTF-8 value", "n=\xE8\xAF\xBE\xE7\xA8\x8B&u=1", "n=%E8%AF%BE%E7%A8%8B&u=1", kSalt, false,
         SignatureVerdict::kValid},
        {"empty first piece", "&a=1", "&a=1", kSalt, false, SignatureVerdict::kValid},
        {"one piece", "a=1", "a=1", kSalt, false, SignatureVerdict::kValid},
        // A course name "a&b" splits before encoding: "b" is a piece of its own.
        {"name split at &", "b&pptName=a&source=PC", "pptName=a&b&source=PC", kSalt, false,
         SignatureVerdict::kValid},
        {"value with =", "k=a=b", "k=a%3Db", kSalt, false, SignatureVerdict::kValid},
        {"digest of the encoded text", "p=x+y", "p=x+y", kSalt, false, SignatureVerdict::kInvalid},
        {"upper-case digest", "a=1&b=2", "a=1&b=2", kSalt, true, SignatureVerdict::kInvalid},
        {"changed value", "a=1&b=2", "a=1&b=3", kSalt, false, SignatureVerdict::kInvalid},
        {"other salt", "a=1&b=2", "a=1&b=2", "another-salt-value!", false,
         SignatureVerdict::kInvalid},
    };
    for (const auto& c : cases) {
        std::string digest = Md5ByTool(c.digested + c.salt);
        if (c.upper_case) {
            for (char& ch : digest) {
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            }
        }
        const SignatureCheck check = VerifySignedForm(c.sent + "&signature=" + digest, kSalt);
        EXPECT_EQ(check.verdict, c.expected) << c.name;
        EXPECT_EQ(check.layers, c.expected == SignatureVerdict::kValid ? 1 : 0) << c.name;
    }
}

TEST(FormSignatureTest, TextWithoutSignatureIsNotSigned) {
    for (const char* text : {"", "a=1&b=2", "signature", "x=signature=1"}) {
        EXPECT_EQ(VerifySignedForm(text, kSalt).verdict, SignatureVerdict::kNotSigned) << text;
    }
}

// A statistics post: the pages sign the body once, and the user manager signs the result
// (first signature included) again.
TEST(FormSignatureTest, DoubleSignedStatisticsBody) {
    const std::string inner_pieces = "appType=0&platform=3&source=PC&userId=7";
    const std::string inner = Md5ByTool(inner_pieces + kSalt);
    const auto outer_body = [&](const std::string& inner_digest) {
        const std::string pieces =
            "appType=0&platform=3&signature=" + inner_digest + "&source=PC&userId=7";
        return pieces + "&signature=" + Md5ByTool(pieces + kSalt);
    };

    const SignatureCheck good = VerifySignedForm(outer_body(inner), kSalt);
    EXPECT_EQ(good.verdict, SignatureVerdict::kValid);
    EXPECT_EQ(good.layers, 2);

    // The outer signature is right over a wrong inner one.
    const std::string wrong_inner = Md5ByTool("appType=0&platform=3&source=PC&userId=8" + kSalt);
    const SignatureCheck bad_inner = VerifySignedForm(outer_body(wrong_inner), kSalt);
    EXPECT_EQ(bad_inner.verdict, SignatureVerdict::kInvalid);
    EXPECT_EQ(bad_inner.layers, 1);

    // Only the inner signature is right.
    const SignatureCheck bad_outer = VerifySignedForm(
        "appType=0&platform=3&signature=" + inner + "&source=PC&userId=7&signature=" + inner,
        kSalt);
    EXPECT_EQ(bad_outer.verdict, SignatureVerdict::kInvalid);
    EXPECT_EQ(bad_outer.layers, 0);
}

// The page-opening address signs "rl=<raw address>&tc=<ticket>&ud=<user id>" and carries the
// address encoded, in another order.
TEST(FormSignatureTest, PageOpeningQuery) {
    const std::string raw = "http://127.0.0.1/a?b=1&c=2";
    const std::string digest = Md5ByTool("rl=" + raw + "&tc=T1&ud=42" + kSalt);
    const std::string query =
        "tc=T1&ud=42&rl=http%3A%2F%2F127.0.0.1%2Fa%3Fb%3D1%26c%3D2&signature=" + digest;
    EXPECT_EQ(VerifySignedForm(query, kSalt).verdict, SignatureVerdict::kValid);
    EXPECT_EQ(VerifySignedForm("tc=T2&ud=42&rl=x&signature=" + digest, kSalt).verdict,
              SignatureVerdict::kInvalid);
}

}  // namespace
}  // namespace oxla_standin
