// Log redaction: the secret values of JSON members, of JSON carried inside JSON strings at any
// depth, and of form pieces never survive; everything else is left as it stands.
#include "log_redaction.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <string_view>
#include <utility>

#include "jsonsafe/parse.h"
#include "request_signing.h"

namespace {

TEST(RedactForLogTest, SecretValuesNeverSurvive) {
    const std::pair<std::string, std::string> cases[] = {
        // JSON members, any value kind; other keys and look-alikes untouched.
        {R"({"p":"secret","u":"x"})", R"({"p":"***","u":"x"})"},
        {R"({"ticket" : "abc", "a":1})", R"({"ticket" : "***", "a":1})"},
        {R"({"token":12345,"b":2})", R"({"token":"***","b":2})"},
        {R"({"appKey":{"k":"v","n":[1,"}"]},"x":[1]})", R"({"appKey":"***","x":[1]})"},
        {R"({"smsCode":"1\"2","b":"c"})", R"({"smsCode":"***","b":"c"})"},
        {R"({"code":200,"result":{"ticket":"t","name":"n","signature":"s"}})",
         R"({"code":200,"result":{"ticket":"***","name":"n","signature":"***"}})"},
        {R"({"tickets":"x","pp":"y","Ticket":"z"})", R"({"tickets":"x","pp":"y","Ticket":"z"})"},
        // Forms, queries and cookies.
        {"u=a&p=secret&source=pc", "u=a&p=***&source=pc"},
        {"p=secret", "p=***"},
        {"app=1&sp=2&ticketx=3", "app=1&sp=2&ticketx=3"},
        {"a=1&smsCode=123456&signature=0a1b", "a=1&smsCode=***&signature=***"},
        {"https://h/x?token=abc&b=1#frag", "https://h/x?token=***&b=1#frag"},
        {"https://h/x?ticket=abc#frag", "https://h/x?ticket=***#frag"},
        {"d_t=tick; other=1", "d_t=***; other=1"},
        {"other=1; d_t=tick", "other=1; d_t=***"},
        // A form inside a JSON string.
        {R"({"url":"http://h/x?token=abc&b=1"})", R"({"url":"http://h/x?token=***&b=1"})"},
        // JSON carried inside a JSON string (a message's content).
        {R"({"msg":"{\"res\":\"logout\",\"logoutTicket\":\"LT-1\"}"})",
         R"({"msg":"{\"res\":\"logout\",\"logoutTicket\":\"***\"}"})"},
        {R"({"m":"{\"ticket\":{\"a\":1},\"token\":5,\"b\":2}"})",
         R"({"m":"{\"ticket\":\"***\",\"token\":\"***\",\"b\":2}"})"},
        // The page-opening address's ticket.
        {"https://sso/uc/pc-op-web?tc=T1&ud=42&rl=x", "https://sso/uc/pc-op-web?tc=***&ud=42&rl=x"},
        {"no secrets here", "no secrets here"},
        {"", ""},
        {R"({"p")", R"({"p")"},  // cut short: nothing to hide, nothing breaks
        {"p=", "p=***"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(RedactForLog(input), expected) << input;
    }
}

TEST(RedactForLogTest, PercentEncodedTextIsRedactedLikePlainText) {
    // Regression: an instant message's text that came percent-encoded kept its secrets.
    const char* leaking[] = {
        "msg=hello%26ticket%3DSECRET1",
        "%7B%22ticket%22%3A%22SECRET1%22%7D",
        "%257B%2522token%2522%253A%2522SECRET1%2522%257D",  // encoded twice
        "text=%7B%22m%22%3A%22%7B%5C%22p%5C%22%3A%5C%22SECRET1%5C%22%7D%22%7D",
        "a%20ticket%3dSECRET1%20b",  // lower-case escapes
        "x%25252526ticket%2525253DSECRET1",  // encoded four times
        // A quote decoded from the second layer ends the string that, one layer out, held
        // the form with the secret.
        "%2522x%22p\\%3DSECRET1",
    };
    for (const char* text : leaking) {
        const std::string logged = RedactForLog(text);
        EXPECT_EQ(logged.find("SECRET1"), std::string::npos) << text << " -> " << logged;
        EXPECT_NE(logged.find("***"), std::string::npos) << text;
    }
    // Without a secret the text stays as it came, escapes and all; control bytes are never
    // decoded into the log line.
    EXPECT_EQ(RedactForLog("q=a%20b%26c%3Dd"), "q=a%20b%26c%3Dd");
    EXPECT_EQ(RedactForLog("ticket%3DS%0Anext"), "ticket=***");  // the escape stays in the value
    EXPECT_EQ(RedactForLog("100%"), "100%");
    EXPECT_EQ(RedactForLog("%zz%4"), "%zz%4");
}

// Percent-encoding with a blank as "%20" (and "&", ";", "?", quotes, "=" encoded).
std::string Encoded(std::string_view text) {
    return UrlEncodePath(text);
}

// Regression: the text was decoded before it was redacted, so an escaped "&", ";", blank,
// quote or "?" inside a password became a boundary and the rest of the password was logged
// ("p=ab%26cdQZ9SECRET" gave "p=***&cdQZ9SECRET"). Each row is a password holding one of them,
// in the sign-on form body and in JSON, encoded once and twice: none of it reaches the log.
TEST(RedactForLogTest, APasswordHoldingABoundaryIsHiddenWhole) {
    for (const char boundary : std::string("&;\"'? ")) {
        const std::string password = std::string("ab") + boundary + "cdQZ9SECRET";
        const std::string form = "u=13800000001&p=" + Encoded(password) + "&source=pc";
        const std::string json = R"({"u":"13800000001","p":")" +
                                 (boundary == '"' ? std::string("ab\\\"cdQZ9SECRET") : password) +
                                 R"(","source":"pc"})";
        const std::string texts[] = {
            form,                                       // the body as sent
            "p=" + Encoded(Encoded(password)) + "&source=pc",  // the value encoded twice
            "https://h/login?body=" + Encoded(form),    // the body inside an address
            Encoded(Encoded(form)),                     // the whole body twice
            json,
            Encoded(json),
            Encoded(Encoded(json)),
            R"({"body":")" + form + R"("})",            // a form inside JSON
        };
        for (const std::string& text : texts) {
            const std::string logged = RedactForLog(text);
            EXPECT_EQ(logged.find("cd"), std::string::npos) << text << " -> " << logged;
            EXPECT_EQ(logged.find("SECRET"), std::string::npos) << text << " -> " << logged;
            EXPECT_NE(logged.find("***"), std::string::npos) << text;
            EXPECT_NE(logged.find("source"), std::string::npos)
                << "what follows the password stays: " << text << " -> " << logged;
        }
    }
    EXPECT_EQ(RedactForLog("p=ab%26cdQZ9SECRET"), "p=***");
    EXPECT_EQ(RedactForLog("u=1&p=ab%2526cd&source=pc"), "u=1&p=***&source=pc");
}

// Regression: JSON inside a JSON string was scanned by looking for the next escaped quote and
// counting every bracket, so an escaped quote inside an escaped string ended the value early,
// a bracket inside an escaped string closed an object early, and JSON two levels deep (quotes
// written \\\") was not recognised at all. Each row hides a secret that used to leak.
TEST(RedactForLogTest, JsonInsideJsonStringsIsScannedStringAware) {
    const std::pair<const char*, const char*> cases[] = {
        // An escaped quote inside the secret's escaped string.
        {R"({"msg":"{\"ticket\":\"a\\\"LEAK-1\",\"b\":1}"})",
         R"({"msg":"{\"ticket\":\"***\",\"b\":1}"})"},
        // A closing bracket inside an escaped string of the secret's object.
        {R"({"m":"{\"appKey\":{\"a\":\"}\",\"b\":\"LEAK-2\"},\"x\":1}"})",
         R"({"m":"{\"appKey\":\"***\",\"x\":1}"})"},
        // Two levels deep: the quotes of the innermost JSON are written \\\".
        {R"({"msg":"{\"content\":\"{\\\"logoutTicket\\\":\\\"LEAK-3\\\",\\\"res\\\":\\\"logout\\\"}\"}"})",
         R"({"msg":"{\"content\":\"{\\\"logoutTicket\\\":\\\"***\\\",\\\"res\\\":\\\"logout\\\"}\"}"})"},
        // A key spelled with a \u escape inside the carried JSON.
        {R"({"m":"{\"\\u0074oken\":\"LEAK-4\"}"})", R"({"m":"{\"\\u0074oken\":\"***\"}"})"},
        // A form inside carried JSON.
        {R"({"m":"{\"url\":\"x?tc=LEAK-5&b=1\"}"})", R"({"m":"{\"url\":\"x?tc=***&b=1\"}"})"},
        // Carried JSON cut short inside the secret's value: hidden up to the end.
        {R"({"m":"{\"p\":\"LEAK-6)", R"({"m":"{\"p\":\"***\")"},
        // A stray quote before the JSON shifts where strings begin; the member is still found.
        {R"(a="x&data={"ticket":"LEAK-7","b":1})", R"(a="x&data={"ticket":"***","b":1})"},
        // No secret: escaped text is copied byte for byte, odd escapes included.
        {R"({"m":"{\"a\":\"x\\/y\\u00e9\"}","n":"\t"})", R"({"m":"{\"a\":\"x\\/y\\u00e9\"}","n":"\t"})"},
    };
    for (const auto& [input, expected] : cases) {
        const std::string redacted = RedactForLog(input);
        EXPECT_EQ(redacted, expected) << input;
        EXPECT_EQ(redacted.find("LEAK"), std::string::npos) << input;
    }
}

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A message as the services nest them: the secret member sits `depth` JSON texts deep, each
// carried as the string "content" of the one around it.
TEST(RedactForLogTest, SecretsAtEveryStringDepthAreHiddenAndTheTextStaysJson) {
    for (int depth = 0; depth <= 5; ++depth) {
        Json::Value inner;
        inner["ticket"] = "LEAK-deep";
        inner["keep"] = "a \"quoted\" {bracket] \\ value";
        Json::Value value = inner;
        for (int level = 0; level < depth; ++level) {
            Json::Value outer;
            outer["content"] = Write(value);
            outer["level"] = level;
            value = outer;
        }
        const std::string redacted = RedactForLog(Write(value));
        EXPECT_EQ(redacted.find("LEAK"), std::string::npos) << depth << ": " << redacted;

        // Every level still parses, down to the redacted member.
        Json::Value parsed;
        ASSERT_TRUE(jsonsafe::Parse(redacted, &parsed)) << depth;
        for (int level = 0; level < depth; ++level) {
            const std::string carried = parsed["content"].asString();
            ASSERT_TRUE(jsonsafe::Parse(carried, &parsed)) << depth << " at " << level;
        }
        EXPECT_EQ(parsed["ticket"].asString(), "***") << depth;
        EXPECT_EQ(parsed["keep"].asString(), inner["keep"].asString()) << depth;
    }
}

}  // namespace
