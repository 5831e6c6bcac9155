// The consultation request of a class-state panel: the signed, Base64-packed body that asks the
// service to have a study planner contact the student. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "pages/common/class_requests.h"

struct ConsultInput {
    int64_t skuId = 0;
    int64_t classId = 0;
    std::string classTypeTitle;
    std::string classNo;
    std::string macAddress;  // the adapter address text
    std::string uuid;        // a fresh UUID for each request
    std::string userId;      // decimal text of the signed-in user's id
    std::string mobile;      // the user's mobile number; may be empty
    std::string account;     // the name the user signed in with; may be empty
};

// The text the signature is computed over: the parameters in their fixed order, not encoded.
std::string ConsultQueryText(const ConsultInput& input);
// {"track":"<Base64 of the compact parameter object>"}; blanks are removed from the inner
// text, values included, as the service reads it.
std::string BuildConsultBody(const ConsultInput& input);
// aiApiDomain + "track/v1/consultation": no "cs", no cookie, 20 s.
ClassRequest BuildConsultRequest(const std::string& aiApi, const ConsultInput& input);

inline constexpr char kResultConsult[] = "courseFissionConsult";
inline constexpr char kConsultSentText[] = "3小时内学习规划师会联系您";
