// One lesson row's view (see lesson_rows.h).
#include "lesson_rows.h"

#include "app/base_util.h"
#include "lesson_file_names.h"
#include "app/request_signing.h"

namespace {

// A shared lesson that is still locked until the student shares it. The same test holds for
// every button, homework included.
bool ShareLocked(const CourseInfo& e, const ClassInfo& cl) {
    return e.shareUnlockStatus == 1 && cl.classCourseType == 8 && e.courseUnlock == 1;
}

void Disable(ButtonView& button, const char* tooltip) {
    button.enabled = false;
    button.tooltip = tooltip;
}

std::string AudioAddress(const CourseInfo& e, const ClassInfo& cl, const LessonRowContext& ctx) {
    std::string url = ctx.mineDomain + "details?cs=" + UrlEncodeForm(ctx.currentCs) +
                      "&audioId=" + Int64ToString(e.noteId) +
                      "&courseId=" + Int64ToString(e.courseId) +
                      "&chapterId=" + Int64ToString(e.chapterId) +
                      "&classStudentId=" + Int64ToString(cl.classStudentId) + "&appType=997";
    if (!ctx.attend) {
        url += "&isAttend=0";
    } else {
        url += "&isAttend=1";
        if (ctx.audit) {
            url += "&attendUuid=" + UrlEncodeForm(ctx.audit->uuid) +
                   "&isAttendClass=" + Int64ToString(ctx.audit->classId) +
                   "&attendIsStandardClass=" + Int64ToString(ctx.audit->baseClassScheduleId) +
                   "&attendScheduleId=" + Int64ToString(ctx.audit->classScheduleId) +
                   "&attendClassId=" + Int64ToString(ctx.audit->classId);
        }
    }
    return url + "#/course";
}

void SetUpPlay(const CourseInfo& e, const ClassInfo& cl, const LessonRowContext& ctx,
               LessonRowView& row) {
    row.play.tooltip = "观看回放";
    row.playAudio = {false, true, "播放音频", {}, false, false, {}};
    if (e.type == 95) {
        row.play.visible = false;
        row.playAudio.visible = true;
        row.playAudio.userData = AudioAddress(e, cl, ctx);
        return;
    }
    if (cl.classCourseType == 10) {
        row.play.visible = false;
        return;
    }
    if (ShareLocked(e, cl)) {
        Disable(row.play, "分享解锁课程后可查看");
        return;
    }
    row.liveTag = LiveInfo{e.playType, e.courseStatus, DownloadUid("lve", e.courseId), e.type,
                           cl.classStudentId, e.courseId, ctx.attend, e.classId};
    // The face follows the tip: 视频 for a video lesson, 进入 for a live one's classroom (also
    // before it opens), the skin's 回放 for a replay.
    if (e.playType != 1) {
        row.play.tooltip = "观看视频";
        row.play.face = kPlayFaceVideo;
    } else if (e.courseStatus == 1) {
        Disable(row.play, "还没到上课时间呢");
        row.play.face = kPlayFaceEnter;
    } else if (e.courseStatus == 2) {
        row.play.tooltip = "进入教室";
        row.play.face = kPlayFaceEnter;
    } else if (e.courseStatus == 3) {
        if (e.hasReplayCourseVideo) {
            row.play.tooltip = "观看回放";
        } else {
            Disable(row.play, "暂无回放");
        }
    }
}

RowDownload Lookup(const LessonRowContext& ctx, const std::string& uid) {
    return ctx.downloads ? ctx.downloads(uid) : RowDownload{};
}

void SetUpCourseware(const CourseInfo& e, const ClassInfo& cl, const LessonRowContext& ctx,
                     LessonRowView& row) {
    row.ppt.tooltip = "下载课件";
    if (cl.classCourseType == 10) {
        row.ppt.visible = false;
        return;
    }
    if (!e.hasPdf && !e.hasBigClassData) {
        Disable(row.ppt, "暂无课件下载");
        return;
    }
    if (ShareLocked(e, cl)) {
        Disable(row.ppt, "分享解锁课程后下载课件");
        return;
    }
    const std::string uid = DownloadUid("ppt", e.courseId);
    const RowDownload record = Lookup(ctx, uid);
    if (record.known && record.fileComplete) {
        row.ppt.completed = true;
        row.ppt.tooltip = "打开课件";
    }
    row.downloadUids.push_back(uid);
    DownParameter p;
    p.uid = uid;
    p.isAttend = ctx.attend;
    p.courseId = Int64ToString(e.courseId);
    p.classId = Int64ToString(e.classId);
    p.scheduleSerialNum = ctx.attend ? e.chapter.attendClass.uuid : cl.uuid;
    p.lectureSerialNum = e.courseUUID;
    p.currentScheduleId = e.currentScheduleId;
    p.isStandardClass = cl.isStandardClass;
    p.hasPdf = e.hasPdf;
    p.pdfClassDataFilename = e.pdfClassDataFilename;
    p.pdfUrl = e.pdfUrl;
    p.hasBigClassData = e.hasBigClassData;
    p.bigClassDataList = e.bigClassDataList;
    p.skuId = e.skuId;
    p.fileUrl = CoursewareUrl(ctx.tupianDomain, e.pdfUrl);
    std::string name = e.pdfClassDataFilename.empty() ? e.courseName : e.pdfClassDataFilename;
    SanitizeFileName(name);
    p.cs = ctx.currentCs;
    // The extension of the address's file, not of its query or of a folder with a dot.
    p.fileName = name + "--课件" + UrlFileExtension(e.pdfUrl);
    row.pptTag = std::move(p);
}

void SetUpHomework(const CourseInfo& e, const ClassInfo& cl, const LessonRowContext& ctx,
                   LessonRowView& row) {
    row.homework.tooltip = "家庭作业";
    if (e.aiStatus != 1 && e.testPaperId.empty()) {
        Disable(row.homework, "暂无家庭作业");
        return;
    }
    if (ShareLocked(e, cl)) {
        Disable(row.homework, "分享解锁课程后查看家庭作业");
        return;
    }
    HomeWorkParam h;
    h.skuId = e.skuId;
    h.classStudentId = cl.classStudentId;
    h.cs = cl.cs;
    h.homeworkTime = e.homeworkTime;
    h.playType = e.playType;
    h.courseStatus = e.courseStatus;
    h.courseType = cl.courseType;
    h.courseIsBuy = e.courseIsBuy;
    h.aiStatus = e.aiStatus;
    h.homeworkStatus = e.homeworkStatus;
    h.testPaperId = e.testPaperId;
    h.doTestPaperId = e.doTestPaperId;
    h.doTestPaperStatus = e.doTestPaperStatus;
    h.classId = e.classId;
    h.chapterId = e.chapterId;
    h.chapterName = e.chapterName;
    h.courseId = e.courseId;
    h.courseName = e.courseName;
    h.examPoints = e.examPoints;
    h.isStandardClass = cl.isStandardClass;
    if (ctx.attend) {
        h.attendType = 2;
        h.attendClassId = e.classId;
        h.attendIsStandardClass = cl.isStandardClass;
    }
    row.homeworkTag = std::move(h);
}

void SetUpReplayDownload(const CourseInfo& e, const ClassInfo& cl, const LessonRowContext& ctx,
                         LessonRowView& row) {
    row.down.tooltip = "下载回放";
    if (e.type == 95 || (!e.extraAbsent && e.videoStatus == 0) || cl.classCourseType == 10) {
        row.down.visible = false;
        return;
    }
    if (!((e.type == 1 || e.type == 2) && !e.courseVideoId.empty())) {
        Disable(row.down, "暂无回放下载");
        return;
    }
    if (cl.classCourseType == 8 || e.type == 96 || e.type == 97 || cl.downloadInterval == 99999) {
        Disable(row.down, "暂不支持下载");
        return;
    }
    const std::string uid = DownloadUid("lve", e.courseId);
    const RowDownload record = Lookup(ctx, uid);
    if (record.known && record.fileComplete) {
        row.down.completed = true;
        row.down.tooltip = "打开回放";
    } else if (record.known && (record.taskState == 0 || record.taskState == 2)) {
        row.down.visible = false;
        row.down.animating = true;
    }
    row.downloadUids.push_back(uid);
    DownParameter p;
    p.uid = uid;
    p.isAttend = ctx.attend;
    p.classId = Int64ToString(e.classId);
    p.courseId = Int64ToString(e.courseId);
    p.type = e.type;
    p.courseVideoId = e.courseVideoId;
    p.ccRoomId = e.ccRoomId;
    std::string name = e.courseName;
    SanitizeFileName(name);
    StringTrim(name);
    p.fileName = name + "--回放" + (e.type == 2 ? ".gr" : ".ccr");
    p.cs = ctx.currentCs;
    row.downTag = std::move(p);
}

}  // namespace

std::string DownloadUid(const char* prefix, int64_t courseId) {
    return prefix + Int64ToString(courseId);
}

std::string CoursewareUrl(const std::string& tupianDomain, std::string path) {
    for (const char* run : {"///", "//"}) {
        for (size_t at = path.find(run); at != std::string::npos; at = path.find(run, at)) {
            // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
            // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            path.replace(at, std::char_traits<char>::length(run), "/");
#pragma GCC diagnostic pop
        }
    }
    return tupianDomain + (!path.empty() && path[0] == '/' ? "" : "/") + path;
}

LessonRowView BuildLessonRow(const CourseInfo& e, const LessonRowContext& ctx) {
    const ClassInfo& cl = e.chapter.classInfo;
    LessonRowView row;
    row.name = e.courseName;
    row.time = e.courseDate + " " + e.courseStartTime + "-" + e.courseEndTime;
    row.live = e.courseStatus == 2;
    row.shareLocked = ShareLocked(e, cl);
    row.upgradeVisible = !e.courseIsBuy;
    row.upgradeEnabled = !ctx.attend;
    if (cl.type == 6 || cl.close == 1) {
        row.serviceTag = 2;
        const auto day = [&](int64_t ms) { return ctx.formatDay ? ctx.formatDay(ms) : ""; };
        row.auditUserData = "服务期开课班级 (" + day(cl.classStartTime) + "-" +
                            day(cl.classStopTime) + ")";
    }
    if (!e.courseIsBuy) {
        return row;
    }
    row.buttonsVisible = true;
    SetUpPlay(e, cl, ctx, row);
    SetUpCourseware(e, cl, ctx, row);
    SetUpHomework(e, cl, ctx, row);
    SetUpReplayDownload(e, cl, ctx, row);
    return row;
}
