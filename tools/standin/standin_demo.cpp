// The demo account's classroom and files (see standin_demo.h).
#include "standin_demo.h"

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "demo/demo_courses.h"
#include "standin_vodsite.h"

namespace oxla_standin {

namespace {

// A one-page PDF that says what it is, for the courseware and class data rows.
std::string SmallPdf(const std::string& line) {
    // The page's single content stream draws `line` in /F1 at 24 points from position 72,720, near
    // the top of the 612 by 792 page set in MediaBox.
    const std::string stream = "BT /F1 24 Tf 72 720 Td (" + line + ") Tj ET";
    // Objects are numbered by their position from 1: catalog, page tree, page, content stream,
    // font; every "N 0 R" reference depends on this order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    // offsets records where each "N 0 obj" begins, for the cross-reference table.
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table holds objects.size() + 1 entries: entry 0 is the free head with generation 65535,
    // then one entry per object.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // Each entry is exactly 20 bytes: a ten-digit offset, a space, "00000", a space, 'n', a
        // space and a newline; 21 leaves room for snprintf's terminator.
        char line[21];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // startxref gives the byte offset of the "xref" keyword, saved before the table was written.
    return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Binary read of the whole file; a stream that is bad after the read and a file with no bytes both
// fail, with one message naming the path.
bool ReadWhole(const std::string& path, std::string* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) {
        *error = "cannot read the demo file " + path;
        return false;
    }
    *out = text.str();
    return true;
}

}  // namespace

const char kDemoDescription[] =
    "The demo (every start): class \"初二数学 暑期班\" (A01) and \"初二物理 秋季班\"; chapter\n"
    "\"第一章 实数\" holds 第1课 (replay from the video cloud: package\n"
    "/files/cloud/vid-101.zip, courseware PDF), 第2课 (replay as a recorded lesson\n"
    "\"demo-rec-102\" on the recording site: record.xml and a 3 MB record.flv; homework to\n"
    "do), 第3课 (live now), 第4课 (not yet begun); chapter \"第二章 二次根式\" holds 第5课\n"
    "(replay expired), 第6课 (not bought) and 第7课 (class data list: two PDFs). Every class\n"
    "the 旁听 windows offer has a chapter whose 第1课 replays like 第1课 above. The video\n"
    "page lists three courses whose covers carry their titles.\n";

// The options are literal JSON whose ids tie together: class 501 with skuId 77 appears on each of
// its lessons, and the chapters' courseCount values 4 and 3 add up to the class's courseCount of
// 7.
ClassroomRouteOptions DemoClassroomOptions() {
    ClassroomRouteOptions o;
    o.classes =
        R"([{"classStudentId":3001,"classId":501,"classNo":"A01","classTypeTitle":"初二数学 暑期班",)"
        R"("classTypeId":41,"isShow":0,"courseType":0,"classOpenNoticeStatus":1,"skuId":77,)"
        R"("courseCount":7,"process":2},)"
        R"({"classStudentId":3002,"classId":502,"classNo":"B02","classTypeTitle":"初二物理 秋季班",)"
        R"("classTypeId":42,"isShow":0,"courseType":0,"classOpenNoticeStatus":1,"courseCount":7}])";
    // Each lesson names its chapter, as the service's lessons do: the homework button asks
    // for the chapter's fresh course list by it and finds the lesson there.
    const std::string lesson =
        R"("courseIsBuy":true,"playType":1,"classId":501,"skuId":77,"chapterId":11,)"
        R"("chapterName":"第一章 实数",)";
    // The same fields as `lesson`, but for chapter 12 and its name.
    const std::string lesson12 =
        R"("courseIsBuy":true,"playType":1,"classId":501,"skuId":77,"chapterId":12,)"
        R"("chapterName":"第二章 二次根式",)";
    // Checked against kDemoDescription: courseStatus 3 marks the replays, 2 the live 第3课 and 1 the
    // lessons not yet begun; type 1 with courseVideoId vid-101 is the cloud replay and type 2 with
    // demo-rec-102 the recorded one. 105 has no replay video and a video status of 0 in its extra,
    // and 106 skips `lesson` and sets courseIsBuy false. The pdfUrl and url paths are served under
    // "/tupian" by InstallDemoFiles.
    o.chapters =
        R"([{"chapterId":11,"chapterName":"第一章 实数","courseCount":4,"courseList":[)"
        R"({"courseId":101,"courseName":"第1课 平方根",)" + lesson +
        R"("courseDate":"2026-07-06","courseStartTime":"19:00","courseEndTime":"20:30",)"
        R"("courseStatus":3,"hasReplayCourseVideo":true,"type":1,"courseVideoId":"vid-101",)"
        R"("hasPdf":true,"pdfUrl":"/doc/101.pdf","pdfClassDataFilename":"第1课 讲义"},)"
        R"({"courseId":102,"courseName":"第2课 立方根",)" + lesson +
        R"("courseDate":"2026-07-08","courseStartTime":"19:00","courseEndTime":"20:30",)"
        R"("courseStatus":3,"hasReplayCourseVideo":true,"type":2,)"
        R"("courseVideoId":"demo-rec-102","aiStatus":1},)"
        R"({"courseId":103,"courseName":"第3课 实数的运算",)" + lesson +
        R"("courseDate":"2026-07-10","courseStartTime":"19:00","courseEndTime":"20:30",)"
        R"("courseStatus":2,"type":2},)"
        R"({"courseId":104,"courseName":"第4课 实数与数轴",)" + lesson +
        R"("courseDate":"2026-07-13","courseStartTime":"19:00","courseEndTime":"20:30",)"
        R"("courseStatus":1,"type":2}]},)"
        R"({"chapterId":12,"chapterName":"第二章 二次根式","courseCount":3,"courseList":[)"
        R"({"courseId":105,"courseName":"第5课 二次根式的性质",)" + lesson12 +
        R"("courseDate":"2026-06-01","courseStartTime":"19:00","courseEndTime":"20:30",)"
        R"("courseStatus":3,"hasReplayCourseVideo":false,"type":2,"courseVideoId":"demo-rec-105",)"
        R"("extra":"{\"video\":{\"status\":0}}"},)"
        R"({"courseId":106,"courseName":"第6课 二次根式的乘除","courseIsBuy":false,"playType":1,)"
        R"("chapterId":12,)"
        R"("classId":501,"courseDate":"2026-07-15","courseStartTime":"19:00",)"
        R"("courseEndTime":"20:30","courseStatus":1},)"
        R"({"courseId":107,"courseName":"第7课 复习课",)" + lesson12 +
        R"("courseDate":"2026-07-17","courseStartTime":"19:00","courseEndTime":"20:30",)"
        R"("courseStatus":1,"type":2,"hasBigClassData":true,"bigClassDataList":[)"
        R"({"filename":"复习提纲.pdf","dataType":1,"id":700000000001,"filetype":1,)"
        R"("filesize":"1KB","url":"/classdata/107/outline.pdf"},)"
        R"({"filename":"练习题.pdf","dataType":1,"id":700000000002,"filetype":1,)"
        R"("filesize":"1KB","url":"/classdata/107/exercises.pdf"}]}]}])";
    // The audit windows offer classes 101 and 102 (history), 201 (running) and 301 (ended):
    // each has a chapter whose first lesson replays the video-cloud package of 第1课.
    const auto audit = [](int64_t classId, const std::string& name) {
        // Ids are made by appending digits to the class id: for 101 the chapter is 1011 and its
        // lessons are 10101 and 10102, so no audit class shares an id with another or with the
        // main class.
        const std::string id = std::to_string(classId);
        return R"([{"chapterId":)" + id + R"(1,"chapterName":")" + name + R"(","courseList":[)"
               R"({"courseId":)" + id + R"(01,"courseName":")" + name + R"( 第1课",)"
               R"("courseIsBuy":true,"playType":1,"chapterId":)" + id + "1," +
               R"("classId":)" + id + "," +
               R"("courseDate":"2026-07-06","courseStartTime":"19:00","courseEndTime":"20:30",)"
               R"("courseStatus":3,"hasReplayCourseVideo":true,"type":1,"courseVideoId":"vid-101"},)"
               R"({"courseId":)" + id + R"(02,"courseName":")" + name + R"( 第2课",)"
               R"("courseIsBuy":true,"playType":1,"chapterId":)" + id + "1," +
               R"("classId":)" + id + "," +
               R"("courseDate":"2026-07-20","courseStartTime":"19:00","courseEndTime":"20:30",)"
               R"("courseStatus":1,"type":2}]}])";
    };
    // Keyed by class id; each value is that class's chapter list.
    o.audit_chapters = {{101, audit(101, "旁听 初二数学 AC-101")},
                        {102, audit(102, "旁听 初二数学 AC-102")},
                        {201, audit(201, "旁听 初二数学 AC-201")},
                        {301, audit(301, "旁听 初二数学 AC-301")}};
    // Only lesson 102 has homework, listed under its chapter 11, which is how the homework
    // button's chapter lookup finds it.
    o.homework =
        R"([{"chapterId":11,"homeWorkList":[{"courseId":102,"homeworkStatus":1,)"
        R"("testPaperId":"tp-102","examPoints":"立方根"}]}])";
    return o;
}

VideoCourseRouteOptions DemoVideoCourseOptions() {
    VideoCourseRouteOptions o;
    // byType gathers each type's courses and `all` gathers every course, both as comma-joined JSON
    // objects.
    std::map<int, std::string> byType;
    std::string all;
    for (const DemoVideoCourse& c : kDemoVideoCourses) {
        const std::string id = std::to_string(c.id);
        const std::string course =
            R"({"id":)" + id + R"(,"title":")" + c.title + R"(","type":)" +
            std::to_string(c.type) + R"(,"partNum":)" + std::to_string(c.partNum) +
            R"(,"watchPartNum":)" + std::to_string(c.watchPartNum) + R"(,"firstLectureId":)" +
            id + R"(1,"officialCoverUrl":"group1/cover/)" + id + R"(.png"})";
        // The comma goes in only once the string already holds a course.
        all += (all.empty() ? "" : ",") + course;
        std::string& typed = byType[c.type];
        typed += (typed.empty() ? "" : ",") + course;
    }
    // "3" is the list of every course, "0", "1" and "2" each type's own list, and "recent" reuses
    // type 1's; byType[n] creates an empty entry, so a type with no course gives "[]".
    o.lists = {{"3", "[" + all + "]"},
               {"0", "[" + byType[0] + "]"},
               {"1", "[" + byType[1] + "]"},
               {"2", "[" + byType[2] + "]"},
               {"recent", "[" + byType[1] + "]"}};
    // The covers are the demo folder's pictures (InstallDemoFiles), not the routes' blank ones.
    for (std::string& cover : o.covers) cover.clear();
    return o;
}

bool InstallDemoFiles(StandinServer& server, const std::string& recording_folder,
                      std::string* error) {
    // The three main files are read before anything is added to the server, so a failure here
    // leaves it unchanged.
    std::string xml, flv, package;
    if (!ReadWhole(recording_folder + "/record.xml", &xml, error) ||
        !ReadWhole(recording_folder + "/record.flv", &flv, error) ||
        !ReadWhole(recording_folder + "/" + kDemoCloudRecordId + ".zip", &package, error)) {
        return false;
    }
    for (const DemoVideoCourse& course : kDemoVideoCourses) {
        const std::string id = std::to_string(course.id);
        std::string cover;
        // A cover that cannot be read stops the install here, but the covers before it are already
        // being served.
        if (!ReadWhole(recording_folder + "/" + kDemoCoverPrefix + id + ".png", &cover, error))
            return false;
        server.AddFile(kDemoCoverServerFolder + id + ".png", std::move(cover), "image/png");
    }
    // The publish returns the recording's index, which the sign-in reply then carries, so the
    // publish has to come first.
    const std::string index = PublishVodRecording(
        server, kDemoRecordingId, {{"record.xml", std::move(xml)}, {"record.flv", std::move(flv)}});
    SetVodSignInReply(server, VodSignInAccepted(index));
    // Served under the name that 第1课 and every audit class's first lesson use as courseVideoId.
    server.AddFile(std::string("/files/cloud/") + kDemoCloudRecordId + ".zip", std::move(package),
                   "application/zip");
    // These paths are the chapters' pdfUrl and class-data url values with "/tupian" in front.
    server.AddFile("/tupian/doc/101.pdf", SmallPdf("Lesson 1 notes"), "application/pdf");
    server.AddFile("/tupian/classdata/107/outline.pdf", SmallPdf("Review outline"),
                   "application/pdf");
    server.AddFile("/tupian/classdata/107/exercises.pdf", SmallPdf("Exercises"),
                   "application/pdf");
    return true;
}

}  // namespace oxla_standin
