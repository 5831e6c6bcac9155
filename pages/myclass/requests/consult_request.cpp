// The consultation request (see consult_request.h).
#include "consult_request.h"

#include <algorithm>
#include <charconv>

#include "app/base_util.h"
#include "app/request_signing.h"

namespace {

std::string WithoutBlanks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return c == ' ' || c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

std::string OrMinusOne(const std::string& text) { return text.empty() ? "-1" : text; }

}  // namespace

std::string ConsultQueryText(const ConsultInput& in) {
    return "skuCode=" + Int64ToString(in.skuId) + "&appType=999&platform=997&channel=nomal" +
           "&scene=study_index&position=c_lbbjgqzx_studyconsult&action=econsult" +
           "&deviceId=OxlaClient_" + in.macAddress + "&serialNumber=OxlaClient_" + in.uuid +
           "&userId=" + in.userId + "&idfaOrImei=-1&debug=false&wx=-1&mobile=" +
           OrMinusOne(in.mobile);
}

std::string BuildConsultBody(const ConsultInput& in) {
    Json::Value params(Json::objectValue);
    params["skuCode"] = Json::Int64(in.skuId);
    params["appType"] = 999;
    params["platform"] = 997;
    params["channel"] = "nomal";
    params["scene"] = "study_index";
    params["position"] = "c_lbbjgqzx_studyconsult";
    params["action"] = "econsult";
    params["deviceId"] = "OxlaClient_" + in.macAddress;
    params["serialNumber"] = "OxlaClient_" + in.uuid;
    params["userId"] = in.userId;
    params["idfaOrImei"] = "-1";
    params["debug"] = false;
    params["wx"] = "-1";
    params["mobile"] = OrMinusOne(in.account);
    params["signature"] = ComputeRequestSignature(ConsultQueryText(in));
    Json::Value extend(Json::objectValue);
    extend["cType"] = 5;
    // The whole 64-bit id: a 32-bit read would change ids of 2^31 and above.
    int64_t userId = 0;
    std::from_chars(in.userId.data(), in.userId.data() + in.userId.size(), userId);
    extend["userId"] = Json::Int64(userId);
    extend["classId"] = Json::Int64(in.classId);
    extend["className"] = in.classTypeTitle + " " + in.classNo;
    extend["cAction"] = 1;
    params["extendParam"] = extend;
    std::string packed;
    Base64Encode(WithoutBlanks(CompactJson(params)), &packed);
    Json::Value outer(Json::objectValue);
    outer["track"] = packed;
    return WithoutBlanks(CompactJson(outer));
}

ClassRequest BuildConsultRequest(const std::string& aiApi, const ConsultInput& input) {
    ClassRequest request;
    request.url = aiApi + "track/v1/consultation";
    request.body = BuildConsultBody(input);
    request.timeoutMs = 20000;
    request.cookie = false;
    return request;
}
