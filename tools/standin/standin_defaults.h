// Values the stand-in shares with the client it plays against. Header only, any thread.
// The salt must equal the client's compiled default (client_secrets.cpp); the stand-in's
// client-side test checks that they stay the same.
#pragma once

namespace oxla_standin {

// Default of the request-signing salt: 19 printable ASCII characters. Overridden like the
// client's: the environment variable, then section "secrets" of an "OxlaLogConf.ini".
inline constexpr char kDefaultRequestSigningSalt[] = "oxla#Sign$2019!pcQz";
inline constexpr char kSigningSaltEnvironmentVariable[] = "OXLA_REQUEST_SIGNING_SALT";
inline constexpr char kSigningSaltIniSection[] = "secrets";
inline constexpr char kSigningSaltIniKey[] = "requestSigningSalt";

// Path prefix of the stand-in's own control routes; no service address uses it.
inline constexpr char kAdminPrefix[] = "/__standin/";

}  // namespace oxla_standin
