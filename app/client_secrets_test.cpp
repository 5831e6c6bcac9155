// The client's secrets: compiled defaults, the environment, the file, and none in the log.
#include "client_secrets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "client_config.h"
#include "client_log.h"
#include "string_cipher.h"
#include "win32/testing/temp_dir.h"

namespace {

using win32::test::ReadFile;
using win32::test::TempDir;

constexpr ClientSecret kAll[] = {ClientSecret::kStringCipherKey, ClientSecret::kAccountsCipherKey,
                                 ClientSecret::kCloudAccountId,  ClientSecret::kCloudApiKey,
                                 ClientSecret::kImAppKey,        ClientSecret::kRequestSigningSalt,
                                 ClientSecret::kDatabaseKey};

class ClientSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        ForgetOverrides();
    }
    void TearDown() override { ForgetOverrides(); }
    // The values in force are the process's: back to the compiled defaults.
    void ForgetOverrides() {
        for (ClientSecret secret : kAll) {
            unsetenv(GetClientSecretInfo(secret).envName);
        }
        LoadClientSecrets(m_dir.WidePath("missing.ini"));
    }
    void WriteIni(const std::string& text) {
        std::ofstream(m_dir.Path("OxlaLogConf.ini"), std::ios::binary) << text;
    }
    std::wstring Ini() const { return m_dir.WidePath("OxlaLogConf.ini"); }

    TempDir m_dir{"oxla_client_secrets"};

    oxla_testing::ScopedEnvironment m_env;  // HOME and XDG_CONFIG_HOME
};

TEST_F(ClientSecretsTest, CompiledDefaultsHaveTheirForm) {
    const std::regex forms[] = {std::regex("[0-9a-f]{32}"), std::regex(".{22}"),
                                std::regex("[0-9A-F]{16}"), std::regex(".{32}"),
                                std::regex("[0-9a-f]{32}"), std::regex("[\\x21-\\x7E]{19}"),
                                std::regex("[a-z_]+")};
    for (size_t i = 0; i < std::size(kAll); ++i) {
        const std::string value = GetClientSecret(kAll[i]);
        EXPECT_EQ(value, GetClientSecretInfo(kAll[i]).compiledDefault);
        EXPECT_TRUE(std::regex_match(value, forms[i])) << GetClientSecretInfo(kAll[i]).iniKey;
    }
    EXPECT_EQ(GetClientSecret(ClientSecret::kImAppKey), "0d72c9e4b15a38f6e2c07b94d8a136e5");
    EXPECT_EQ(GetClientSecret(ClientSecret::kAccountsCipherKey), "KVEL5736_&%*?&kvel.qzx");
    EXPECT_EQ(GetClientSecret(ClientSecret::kStringCipherKey), kDefaultStringCipherKey);
    EXPECT_EQ(GetClientSecret(ClientSecret::kDatabaseKey), "vrom_kt");
}

TEST_F(ClientSecretsTest, MissingFileKeepsDefaults) {
    LoadClientSecrets(m_dir.WidePath("missing.ini"));
    for (ClientSecret secret : kAll) {
        EXPECT_EQ(GetClientSecret(secret), GetClientSecretInfo(secret).compiledDefault);
    }
    EXPECT_EQ(StringCipherKey(), kDefaultStringCipherKey);
}

// The environment beats the file, the file beats the compiled value; empty values count as
// absent.
TEST_F(ClientSecretsTest, EnvironmentThenFileThenDefault) {
    WriteIni(
        "[secrets]\n"
        "imAppKey=1111111111111111aaaaaaaaaaaaaaaa\n"
        "cloudApiKey=fromTheFile\n"
        "stringCipherKey=00112233445566778899aabbccddeeff\n"
        "requestSigningSalt=\n");
    ASSERT_TRUE(m_env.Set("OXLA_CLOUD_API_KEY", "fromTheEnvironment"));
    ASSERT_TRUE(m_env.Set("OXLA_CLOUD_ACCOUNT_ID", ""));
    LoadClientSecrets(Ini());

    EXPECT_EQ(GetClientSecret(ClientSecret::kImAppKey), "1111111111111111aaaaaaaaaaaaaaaa");
    EXPECT_EQ(GetClientSecret(ClientSecret::kCloudApiKey), "fromTheEnvironment");
    EXPECT_EQ(GetClientSecret(ClientSecret::kCloudAccountId),
              GetClientSecretInfo(ClientSecret::kCloudAccountId).compiledDefault);
    EXPECT_EQ(GetClientSecret(ClientSecret::kRequestSigningSalt),
              GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault);
    EXPECT_EQ(GetClientSecret(ClientSecret::kStringCipherKey), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(StringCipherKey(), "00112233445566778899aabbccddeeff");
}

// The start-up reads the secrets from its configuration file and logs none of them.
TEST_F(ClientSecretsTest, StartUpLoadsSecretsAndLogsNone) {
    WriteIni(
        "[global]\ndefault_loglevel=6\n"
        "[secrets]\nimAppKey=2222222222222222bbbbbbbbbbbbbbbb\n");
    SetProgramFolderForTesting(m_dir.WidePath());
    std::vector<std::string> messages;
    oxla_log::SetRecordObserverForTesting(
        [&](const oxla_log::RecordForTesting& record) { messages.push_back(record.message); });
    InitOxlaPLog();
    oxla_log::SetRecordObserverForTesting(nullptr);

    EXPECT_EQ(GetClientSecret(ClientSecret::kImAppKey), "2222222222222222bbbbbbbbbbbbbbbb");
    const std::optional<std::string> log = ReadFile(m_dir.Path("Log/OxlaClientChat.log"));
    ASSERT_TRUE(log.has_value());
    EXPECT_FALSE(messages.empty());
    for (ClientSecret secret : kAll) {
        const std::string value = GetClientSecret(secret);
        EXPECT_EQ(log->find(value), std::string::npos) << GetClientSecretInfo(secret).iniKey;
        for (const std::string& message : messages) {
            EXPECT_EQ(message.find(value), std::string::npos);
        }
    }
}

}  // namespace
