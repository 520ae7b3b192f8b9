// karvelin-join [OPTIONS] OUTPUT CHUNK... | karvelin-join --check [OPTIONS] CHUNK...:
// the chunks of a capture rendered in pieces (RUVON_CAPTURE_FRAMES) checked
// against the run they are to make and put together into one video file with
// the music.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/interrupt.h"
#include "capture/join.h"
#include "capture/process.h"

namespace {

// Printed to stdout ahead of the help text, and to stderr whenever the arguments are wrong.
const char* const usage
    = "usage: karvelin-join [--range A-B] [--size WxH] [--fps RATE] [--start SECONDS] [--allow-mixed]\n"
      "                     OUTPUT.mkv|OUTPUT.mp4 CHUNK.mkv...\n"
      "       karvelin-join --check [the same options] CHUNK.mkv...\n";

const char* const help
    = "Joins the chunks of a capture made with RUVON_CAPTURE_FRAMES, in any order, into one file with the\n"
      "music, which it reads where the capture did (data/ in the working folder, or beside the folder\n"
      "karvelin-join is in). Every chunk is checked against the run asked for (data/ as it is now, and the\n"
      "settings given) and against the others; the chunks must hold every frame of the run, or exactly\n"
      "the frames of --range. Anything wrong is named, all of it, and nothing is written.\n"
      "  --range A-B      join frames A to B (both included) only\n"
      "  --size WxH       the run's frame size (by default: as the chunks agree)\n"
      "  --fps RATE       the run's frame rate, 60 or 30000/1001 (by default: as the chunks agree)\n"
      "  --start SECONDS  where the run started in the music (by default: as the chunks agree)\n"
      "  --allow-mixed    join chunks of different builds or OpenGL renderers\n"
      "  --check          write nothing: print every problem and, last, the chunks of an i/N split to\n"
      "                   render again (missing or unusable) as \"missing: 3,7,12-14\"; exit 1 if any\n";

// Takes positive sizes up to 65536 each way. The numbers may already be stored in width and height
// when it returns false, so callers should use them only after true.
bool parseSize(const char* text, int& width, int& height)
{
    // The extra %c catches trailing text: "1280x720" converts two items and passes, "1280x720p"
    // converts three and is refused.
    char end = 0;
    return sscanf(text, "%dx%d%c", &width, &height, &end) == 2 && width > 0 && height > 0 && width <= 65536
        && height <= 65536;
}

// Must not return: parseOptions goes on to use the value it has just checked, such as
// range->first. Status 2 means wrong arguments, while 1 means problems with the chunks.
[[noreturn]] void badUsage(const std::string& why)
{
    fprintf(stderr, "karvelin-join: %s\n%s", why.c_str(), usage);
    exit(2);
}

// The options into `request`; returns the first argument that is no option.
int parseOptions(int argc, char** argv, capture::JoinRequest& request, bool& check)
{
    // Stops at the first argument that doesn't start with "--", so options have to come before the
    // output and the chunks. An option given twice keeps its last value.
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--check") {
            check = true;
            continue;
        }
        if (option == "--allow-mixed") {
            request.run.allowMixed = true;
            continue;
        }
        if (i + 1 >= argc)
            badUsage(option + " needs a value");
        const char* value = argv[++i];
        std::string error;
        if (option == "--range") {
            // The parser also accepts selections that carry a share; those are refused here,
            // because --range passes on only a first and a last frame.
            std::optional<capture::FrameSelection> range = capture::parseFrameSelection(value, error);
            if (!range || range->share)
                badUsage("bad --range \"" + std::string(value) + "\": expected A-B, frames from 0, A <= B");
            request.run.range = capture::FrameRange{range->first, range->last};
        } else if (option == "--size") {
            int width = 0;
            int height = 0;
            if (!parseSize(value, width, height))
                badUsage("bad --size \"" + std::string(value) + "\": expected WIDTHxHEIGHT");
            request.run.width = width;
            request.run.height = height;
        } else if (option == "--fps") {
            request.run.rate = capture::parseRate(value);
            if (!request.run.rate)
                badUsage("bad --fps \"" + std::string(value) + "\": expected 1 to 1000, whole or a fraction");
        } else if (option == "--start") {
            char* end = nullptr;
            // strtod sets errno on a range error but never clears it, so an old value would look
            // like a failure.
            errno = 0;
            double seconds = strtod(value, &end);
            // Text without a number leaves end at value, and "12.5s" leaves it at the "s"; both
            // are refused. The test is written as !(seconds >= 0) so that NaN fails too, which
            // seconds < 0 would let through.
            if (end == value || *end || errno || !(seconds >= 0) || seconds > 1e7)
                badUsage("bad --start \"" + std::string(value) + "\": expected seconds, 0 or more");
            request.startSeconds = seconds;
        } else {
            badUsage("unknown option " + option);
        }
    }
    return i;
}

} // namespace

int main(int argc, char** argv)
{
    // Help that was asked for goes to stdout with status 0; the usage shown after a mistake goes
    // to stderr with status 2.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s%s", usage, help);
        return 0;
    }
    capture::JoinRequest request;
    bool check = false;
    int first = parseOptions(argc, argv, request, check);
    // A check needs one chunk, a join needs an output and one chunk. For "--check a.mkv" argc is 3
    // and first is 2, which leaves 1 and is enough.
    if (argc - first < (check ? 1 : 2)) {
        fputs(usage, stderr);
        return 2;
    }
    // Steps past the output, so that the chunk list below starts at the argument after it.
    if (!check)
        request.output = argv[first++];
    request.chunks.assign(argv + first, argv + argc);
    capture::ignoreBrokenPipe();
    capture::endOnInterrupt("karvelin-join");
    // build/karvelin-join and a release's bin/karvelin-join find data/ one
    // folder up, wherever they are started.
    std::error_code error;
    // For /opt/demo/bin/karvelin-join the first parent_path gives /opt/demo/bin and the second
    // /opt/demo, which becomes a data root. If the path can't be made absolute, this root is left
    // out and the join goes on.
    std::filesystem::path program = std::filesystem::absolute(argv[0], error);
    if (!error)
        request.dataRoots.push_back(program.parent_path().parent_path().string());
    // Copied now, because request is moved into join and the failure messages below still need the
    // name.
    std::string output = request.output;
    try {
        capture::join(std::move(request));
    } catch (const capture::JoinError& failure) {
        const std::vector<std::string>& problems = failure.problems;
        // Empty when no chunk has to be rendered again, even though there may be other problems;
        // the "missing:" line is then left out.
        std::string missing = capture::indexList(failure.retake);
        // A check prints its problems to stderr and the "missing:" line to stdout, so a script can
        // capture that line alone. The status is 1 even when nothing is listed as missing.
        if (check) {
            for (const std::string& problem : problems)
                fprintf(stderr, "karvelin-join: %s\n", problem.c_str());
            if (!missing.empty())
                printf("missing: %s\n", missing.c_str());
            return 1;
        }
        // A single problem fits into the FATAL line itself; several are listed first and the FATAL
        // line, coming after them, gives their number.
        if (problems.size() == 1) {
            fprintf(stderr, "FATAL: karvelin-join: %s; %s was not written\n", problems[0].c_str(), output.c_str());
        } else {
            for (const std::string& problem : problems)
                fprintf(stderr, "karvelin-join: %s\n", problem.c_str());
            fprintf(stderr, "FATAL: karvelin-join: %zu problems with the chunks (above); %s was not written\n",
                    problems.size(), output.c_str());
        }
        if (!missing.empty())
            fprintf(stderr, "missing: %s\n", missing.c_str());
        return 1;
    }
    return 0;
}
