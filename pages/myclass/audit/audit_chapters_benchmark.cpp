// Reading an audit class's chapter-list reply as the page does before it touches a control
// (parse, chapter and lesson records with the homework states merged, one row view per lesson),
// for the benchmark script: `oxla_myclass_audit_benchmark FILE REPEATS` reads the reply in FILE
// REPEATS times and prints the number of lesson rows built in all.
#include <cstdio>
#include <cstdlib>

#include "oxla_testing/bench_input.h"
#include "pages/common/course_records.h"
#include "pages/common/lesson_rows.h"

int main(int argc, char** argv) {
    std::string reply;
    long repeats = 0;
    int status = 0;
    if (!oxla_testing::ReadBenchInput(argc, argv, &reply, &repeats, &status)) return status;
    AuditRecord audit;
    audit.classId = 601;
    audit.uuid = "audit-uuid";
    ClassInfo current;
    current.cs = "cs";
    HomeWorkTable homework;
    for (int64_t id = 0; id < 2000; id += 2) homework[id].testPaperId = "tp";
    LessonRowContext context;
    context.currentCs = current.cs;
    context.mineDomain = "https://mine/";
    context.tupianDomain = "https://img";
    context.attend = true;
    context.audit = audit;
    size_t rows = 0;
    for (long i = 0; i < repeats; ++i) {
        const AuditChapterListOutcome out = ParseAuditChapterList(reply, audit, current, homework);
        for (const ChapterRows& chapter : out.chapters) {
            for (const CourseInfo& course : chapter.courses) {
                rows += BuildLessonRow(course, context).buttonsVisible ? 1 : 0;
            }
        }
    }
    std::printf("%zu\n", rows);
    return 0;
}
