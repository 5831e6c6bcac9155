// The sign-in routes of the stand-in: the sign-on form ("/sso/pc/pc-lg") checks the account and
// the exact password and hands out that account's ticket and IM credentials; the user API's
// "user/detail" and "user/getUserMemberLevel" answer only for a ticket handed out ("d_t"),
// else code 300; the sign-in statistic ("/tongji/trackLogin/add") takes only a known user id.
// Installed with InstallPasswordSignInRoutes; the object behind them is shared by the routes and lives as
// long as the server keeps them. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin_server.h"

namespace oxla_standin {

struct SignInAccount {
    std::string mobile;    // the account typed ("m")
    std::string password;  // compared exactly with the decoded "p"
    std::string ticket;
    int64_t userId = 0;
    std::string userName;
    std::string imAccount;
    std::string imToken;
    std::string imAppKey;
    // Empty: the right password gets the ticket. "201" (an SMS code) or "202" (a mobile bound):
    // the right password gets that status and the session of the code routes instead.
    std::string asksFirst;
};

// 13800000001 with the password "Oxla#10001", the fixtures' ticket and IM credentials.
std::vector<SignInAccount> DefaultSignInAccounts();

void InstallPasswordSignInRoutes(StandinServer& server,
                     std::vector<SignInAccount> accounts = DefaultSignInAccounts());

}  // namespace oxla_standin
