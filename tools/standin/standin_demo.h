// The demo account's classroom as the oxla-standin program serves it: one class whose chapters
// hold a lesson in each state the my-classes page shows (replay from the video cloud, replay as
// a recorded lesson, live now, not yet begun, replay expired, not bought, class data), with
// dates, times and courseware, and the files behind them: the recorded lesson on the recording
// site, the cloud lesson's package, the courseware and the class data files. The recording is
// made at build time (demo/make_demo_recording.cpp) into a folder this reads at start.
#pragma once

#include <string>

#include "standin_classroom.h"
#include "standin_server.h"
#include "standin_videos.h"

namespace oxla_standin {

// The recorded lesson's id on the recording site and the cloud lesson's record id.
inline constexpr char kDemoRecordingId[] = "demo-rec-102";
inline constexpr char kDemoCloudRecordId[] = "vid-101";

// The class list and chapters of the demo.
ClassroomRouteOptions DemoClassroomOptions();

// The video page's course lists of the demo (demo/demo_courses.h), whose covers
// InstallDemoFiles serves.
VideoCourseRouteOptions DemoVideoCourseOptions();

// Serves the demo's files on a started `server`: "record.xml" and "record.flv" of
// `recording_folder` as the recorded lesson (index and sign-in reply of the recording site),
// "vid-101.zip" of the folder as the cloud lesson's package under "/files/cloud/", and the
// courseware, the class data files and the video courses' covers ("cover-<id>.png" of the
// folder, each with its course's title) under "/tupian/". False, with `error`, when a file of the
// folder cannot be read.
bool InstallDemoFiles(StandinServer& server, const std::string& recording_folder,
                      std::string* error);

// What the demo holds, for --help.
extern const char kDemoDescription[];

}  // namespace oxla_standin
