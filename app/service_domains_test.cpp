// The service addresses: the table of keys, compiled defaults and the section that replaces them.
#include "service_domains.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base_util.h"
#include "client_config.h"
#include "win32/testing/temp_dir.h"

namespace {

using win32::test::TempDir;

std::string DefaultOf(const std::wstring& key) {
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        if (key == entry.key) {
            return entry.compiledDefault;
        }
    }
    return "";
}

// The addresses are the process's: each test starts from and leaves the compiled defaults.
class ServiceDomainsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetClientConfigForTesting(); }
    void TearDown() override { ResetClientConfigForTesting(); }
};

// The keys are the configuration file's: their order is the order of the reads.
TEST_F(ServiceDomainsTest, TableHoldsTheNineteenKeysInOrder) {
    const std::vector<std::wstring> keys = {
        L"tongjiDomain", L"bangDomain",    L"tupianDomain",       L"tkDomain",
        L"ucDomain",     L"mineDomain",    L"itemDomain",         L"aiRoutingDomain",
        L"aiApiDomain",  L"grVideoDomain", L"apiCsslCloudDomain", L"regsterURL",
        L"forgetPwdURL", L"ssoDomain",     L"ucApiDomain",        L"ketangApiDomain",
        L"liveDomain",   L"websiteDomain", L"resourceAPIDomain"};
    ASSERT_EQ(ServiceDomainTable().size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const ServiceDomainEntry& entry = ServiceDomainTable()[i];
        EXPECT_EQ(entry.key, keys[i]);
        EXPECT_NE(entry.utf8 == nullptr, entry.wide == nullptr) << i;
        EXPECT_EQ(entry.wide != nullptr, i == 11 || i == 12) << i;
    }
}

// Before any configuration the globals hold the compiled defaults, each of its row's form.
TEST_F(ServiceDomainsTest, CompiledDefaultsHaveTheirForm) {
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        const std::string value = entry.wide ? UTF16ToUTF8(*entry.wide) : *entry.utf8;
        EXPECT_EQ(value, entry.compiledDefault);
        EXPECT_NE(value.find("oxla.example"), std::string::npos) << value;
    }
    for (const std::string* https :
         {&tongjiDomain, &bangDomain, &tkDomain, &ucDomain, &mineDomain, &itemDomain,
          &aiRoutingDomain, &aiApiDomain, &apiCsslCloudDomain, &ssoDomain, &ucApiDomain,
          &liveDomain, &websiteDomain, &resourceAPIDomain}) {
        EXPECT_EQ(https->rfind("https://", 0), 0u) << *https;
        EXPECT_EQ(https->back(), '/') << *https;
    }
    EXPECT_EQ(tupianDomain.rfind("https://", 0), 0u);
    EXPECT_NE(tupianDomain.back(), '/');
    EXPECT_EQ(grVideoDomain.find_first_of(":/"), std::string::npos);
    EXPECT_EQ(ketangApiDomain.rfind("http://", 0), 0u);
    EXPECT_EQ(ketangApiDomain.back(), '/');
    EXPECT_EQ(regsterURL.rfind(L"https://", 0), 0u);
    EXPECT_EQ(regsterURL.substr(regsterURL.size() - 13), L"/web/register");
    EXPECT_EQ(forgetPwdURL.rfind(L"https://", 0), 0u);
    EXPECT_EQ(forgetPwdURL.substr(forgetPwdURL.size() - 11), L"/web/forget");
}

TEST_F(ServiceDomainsTest, SectionValuesReplaceAddressesWideRowsStayWide) {
    TempDir dir("oxla_service_domains");
    std::ofstream(dir.Path("OxlaLogConf.ini"), std::ios::binary)
        << "[rd]\n"
           "ucApiDomain=https://ucapi.rd.oxla.example/\xE8\xAF\xBE/\n"
           "regsterURL=https://sso.rd.oxla.example/web/register?from=\xE5\xAE\xA2\n"
           "tupianDomain="
        << DefaultOf(L"tupianDomain")
        << "\n"
           "[pro]\n"
           "liveDomain=https://live.other.oxla.example/\n";
    ApplyServiceDomainOverrides(L"rd", dir.WidePath("OxlaLogConf.ini"));

    EXPECT_EQ(ucApiDomain, "https://ucapi.rd.oxla.example/\xE8\xAF\xBE/");
    EXPECT_EQ(regsterURL, L"https://sso.rd.oxla.example/web/register?from=\u5BA2");
    EXPECT_EQ(tupianDomain, DefaultOf(L"tupianDomain"));
    EXPECT_EQ(liveDomain, DefaultOf(L"liveDomain"));
    EXPECT_EQ(forgetPwdURL, UTF8ToUTF16(DefaultOf(L"forgetPwdURL")));
}

// No environment: nothing in the file applies, even a section with an empty-looking name.
TEST_F(ServiceDomainsTest, EmptySectionNameKeepsDefaults) {
    TempDir dir("oxla_service_domains");
    std::ofstream(dir.Path("OxlaLogConf.ini"), std::ios::binary)
        << "ucApiDomain=https://before.any.section.oxla.example/\n"
           "[pro]\nucApiDomain=https://pro.oxla.example/\n";
    ApplyServiceDomainOverrides(L"", dir.WidePath("OxlaLogConf.ini"));
    EXPECT_EQ(ucApiDomain, DefaultOf(L"ucApiDomain"));
}

}  // namespace
