// The video-course page's service requests, as plain builders over the class page's request
// record (address, body, "cs" header, time-out). Any thread.
#pragma once

#include <optional>
#include <string>

#include "pages/common/class_records.h"
#include "pages/common/class_requests.h"  // ClassRequest, ClassRequestPoster

// `ucApi` ends in "/". The student's classes: {"clientType":1,"courseType":null}.
ClassRequest BuildVideoClassListRequest(const std::string& ucApi);
// The course list of `info`'s sku under course-type `index`, with an empty body and the
// class's "cs" header; nullopt for an index that names no entry.
std::optional<ClassRequest> BuildVideoListRequest(const std::string& ucApi, int index,
                                                  const ClassInfo& info);
