// Reading an audit class's chapter-list reply as the page does before it touches a control
// (parse, chapter and lesson records with the homework states merged, one row view per lesson),
// for the benchmark script: `oxla_myclass_audit_benchmark FILE REPEATS` reads the reply in FILE
// REPEATS times and prints the number of lesson rows built in all.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "course_records.h"
#include "lesson_rows.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: oxla_myclass_audit_benchmark FILE REPEATS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string reply = text.str();
    const long repeats = std::strtol(argv[2], nullptr, 10);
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
