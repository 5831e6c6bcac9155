// The keys and secrets the client carries: each is a setting whose default is the value
// compiled into the program. LoadClientSecrets runs once on the UI thread at start-up;
// GetClientSecret may be called from any thread. Secrets are never logged: not their values,
// not parts of them.
//
// Where a value comes from, first match wins:
//   (1) the environment variable of the secret (e.g. OXLA_IM_APP_KEY), when set and not empty;
//   (2) the key of the secret in section "secrets" of "OxlaLogConf.ini", when not empty;
//   (3) the compiled default.
// Values are taken as they are (UTF-8); their form is not checked, since the services decide
// what a valid key is.
#pragma once

#include <cstddef>
#include <string>

enum class ClientSecret {
    kStringCipherKey,     // 3-key DES string cipher, 32 lower-case hex characters
    kAccountsCipherKey,   // remembered-accounts AES cipher, 22 characters
    kCloudAccountId,      // outside video cloud's account id, 16 upper-case hex characters
    kCloudApiKey,         // outside video cloud's query signing key, 32 characters
    kImAppKey,            // instant-messaging SDK's application key, 32 lower-case hex
    kRequestSigningSalt,  // salt of the signed requests, 19 printable ASCII characters
    kDatabaseKey,         // password of the per-user database
};
inline constexpr size_t kClientSecretCount = 7;

struct ClientSecretInfo {
    const char* iniKey;   // key in section "secrets"
    const char* envName;  // environment variable
    const char* compiledDefault;
};

// The names and the compiled default of a secret. Any thread.
const ClientSecretInfo& GetClientSecretInfo(ClientSecret secret);

// Reads the overrides from the environment and from `iniFile` (a missing file gives none) and
// hands the string-cipher key to the string cipher. A later call reads them again.
void LoadClientSecrets(const std::wstring& iniFile);

// The value in force: the compiled default until LoadClientSecrets. Any thread.
std::string GetClientSecret(ClientSecret secret);
