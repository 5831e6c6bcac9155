// Stand-in route of the audit choice: "user/classChapter/saveAuditRecord" takes a signed form
// of "classId" and "classTypeId". The path requires a valid signature (the server refuses a
// missing or wrong one before the route runs); the route then wants the "d_t" cookie and the
// "cs" header (code 401 without) and two whole numbers (code 400 otherwise), and answers code
// 200. Every request stays recorded by the server. Any server thread.
#pragma once

#include "standin_server.h"

namespace oxla_standin {

inline constexpr char kSaveAuditRecordPath[] = "/uc-api/user/classChapter/saveAuditRecord";

void InstallAuditChoiceRoutes(StandinServer& server);

}  // namespace oxla_standin
