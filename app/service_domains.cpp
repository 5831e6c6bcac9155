// The compiled-in production addresses and their per-environment replacement.

#include "service_domains.h"

#include "base_util.h"
#include "ini_read.h"

// The two page addresses are wide texts; each literal is written once for both forms.
#define OXLA_REGISTER_URL "https://sso.oxla.example/web/register"
#define OXLA_FORGET_PWD_URL "https://sso.oxla.example/web/forget"

std::string tongjiDomain = "https://tongji.oxla.example/";
std::string bangDomain = "https://bang.oxla.example/";
std::string tupianDomain = "https://tupian.oxla.example";
std::string tkDomain = "https://tk.oxla.example/";
std::string ucDomain = "https://uc.oxla.example/";
std::string mineDomain = "https://mine.oxla.example/";
std::string itemDomain = "https://item.oxla.example/";
std::string aiRoutingDomain = "https://airouting.oxla.example/";
std::string aiApiDomain = "https://aiapi.oxla.example/";
std::string grVideoDomain = "grvideo.oxla.example";
std::string apiCsslCloudDomain = "https://api.csslcloud.oxla.example/";
std::wstring regsterURL = L"" OXLA_REGISTER_URL;
std::wstring forgetPwdURL = L"" OXLA_FORGET_PWD_URL;
std::string ssoDomain = "https://sso.oxla.example/";
std::string ucApiDomain = "https://ucapi.oxla.example/";
std::string ketangApiDomain = "http://ketangapi.oxla.example/";
std::string liveDomain = "https://live.oxla.example/";
std::string websiteDomain = "https://www.oxla.example/";
std::string resourceAPIDomain = "https://resourceapi.oxla.example/";

const std::array<ServiceDomainEntry, kServiceDomainCount>& ServiceDomainTable() {
    static const std::array<ServiceDomainEntry, kServiceDomainCount> table = {{
        {L"tongjiDomain", "https://tongji.oxla.example/", &tongjiDomain, nullptr},
        {L"bangDomain", "https://bang.oxla.example/", &bangDomain, nullptr},
        {L"tupianDomain", "https://tupian.oxla.example", &tupianDomain, nullptr},
        {L"tkDomain", "https://tk.oxla.example/", &tkDomain, nullptr},
        {L"ucDomain", "https://uc.oxla.example/", &ucDomain, nullptr},
        {L"mineDomain", "https://mine.oxla.example/", &mineDomain, nullptr},
        {L"itemDomain", "https://item.oxla.example/", &itemDomain, nullptr},
        {L"aiRoutingDomain", "https://airouting.oxla.example/", &aiRoutingDomain, nullptr},
        {L"aiApiDomain", "https://aiapi.oxla.example/", &aiApiDomain, nullptr},
        {L"grVideoDomain", "grvideo.oxla.example", &grVideoDomain, nullptr},
        {L"apiCsslCloudDomain", "https://api.csslcloud.oxla.example/", &apiCsslCloudDomain,
         nullptr},
        {L"regsterURL", OXLA_REGISTER_URL, nullptr, &regsterURL},
        {L"forgetPwdURL", OXLA_FORGET_PWD_URL, nullptr, &forgetPwdURL},
        {L"ssoDomain", "https://sso.oxla.example/", &ssoDomain, nullptr},
        {L"ucApiDomain", "https://ucapi.oxla.example/", &ucApiDomain, nullptr},
        {L"ketangApiDomain", "http://ketangapi.oxla.example/", &ketangApiDomain, nullptr},
        {L"liveDomain", "https://live.oxla.example/", &liveDomain, nullptr},
        {L"websiteDomain", "https://www.oxla.example/", &websiteDomain, nullptr},
        {L"resourceAPIDomain", "https://resourceapi.oxla.example/", &resourceAPIDomain, nullptr},
    }};
    return table;
}

void ApplyServiceDomainOverrides(const std::wstring& section, const std::wstring& iniFile) {
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        const std::wstring value =
            ReadIniString(section, entry.key, UTF8ToUTF16(entry.compiledDefault), iniFile);
        if (entry.wide != nullptr) {
            if (value != *entry.wide) {
                *entry.wide = value;
            }
        } else if (value != UTF8ToUTF16(*entry.utf8)) {
            *entry.utf8 = UTF16ToUTF8(value);
        }
    }
}
