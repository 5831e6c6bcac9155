// The service domain table: the base addresses of the nineteen web services and pages that
// every request builder appends its paths to. Compiled-in production defaults, replaced per
// environment by InitOxlaPLog on the UI thread before any other thread starts; read-only,
// and so readable from any thread, afterwards.
//
// Paths are appended to these texts as they stand: a path beginning with "/" after an address
// ending in "/" gives a double "/".
#pragma once

#include <array>
#include <cstddef>
#include <string>

extern std::string tongjiDomain;        // statistics service, ends in "/"
extern std::string bangDomain;          // shop pages, ends in "/"
extern std::string tupianDomain;        // picture and static-file host, no trailing "/"
extern std::string tkDomain;            // question-bank and homework-report pages
extern std::string ucDomain;            // read and kept; no request uses it
extern std::string mineDomain;          // learning-site pages of a class
extern std::string itemDomain;          // order-payment pages
extern std::string aiRoutingDomain;     // courseware download routing
extern std::string aiApiDomain;         // page-notification requests
extern std::string grVideoDomain;       // bare host name of the recording site
extern std::string apiCsslCloudDomain;  // the outside video cloud's API
extern std::wstring regsterURL;         // sign-on site's registration page ("web/register")
extern std::wstring forgetPwdURL;       // sign-on site's password page ("web/forget")
extern std::string ssoDomain;           // sign-on service
extern std::string ucApiDomain;         // user API
extern std::string ketangApiDomain;     // classroom API, plain http
extern std::string liveDomain;          // live lessons and replays
extern std::string websiteDomain;       // the service's web site
extern std::string resourceAPIDomain;   // resource API

// One row of the table. Exactly one of utf8 and wide is set (wide for the two page
// addresses); both point at the globals above.
struct ServiceDomainEntry {
    const wchar_t* key;           // key in the environment's section of "OxlaLogConf.ini"
    const char* compiledDefault;  // ASCII
    std::string* utf8;
    std::wstring* wide;
};

inline constexpr size_t kServiceDomainCount = 19;

// The rows in the order of the configuration keys, "tongjiDomain" to "resourceAPIDomain".
const std::array<ServiceDomainEntry, kServiceDomainCount>& ServiceDomainTable();

// For each row in order: the value of its key in `section` of `iniFile` (the compiled default
// when absent) replaces the address when it differs. An empty section name names no section,
// so every address gets its compiled default. UI thread, at start-up only.
void ApplyServiceDomainOverrides(const std::wstring& section, const std::wstring& iniFile);
