// Reading course-list replies as the page does (parse, typed getters, records), for the
// benchmark script: `oxla_videos_benchmark FILE REPEATS` reads the reply in FILE REPEATS times
// and prints the number of courses read in all.
#include <cstdio>
#include <cstdlib>

#include "oxla_testing/bench_input.h"
#include "video_logic.h"

int main(int argc, char** argv) {
    std::string reply;
    long repeats = 0;
    int status = 0;
    if (!oxla_testing::ReadBenchInput(argc, argv, &reply, &repeats, &status)) return status;
    size_t courses = 0;
    for (long i = 0; i < repeats; ++i) {
        const VideoListOutcome out = ReadVideoList(reply, 0, "cs", "https://mine/");
        courses += out.courses.size();
    }
    std::printf("%zu\n", courses);
    return 0;
}
