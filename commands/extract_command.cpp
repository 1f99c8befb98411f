#include "commands/extract_command.h"

#include <cstdio>

#include "commands/replace_file.h"
#include "commands/shell.h"
#include "core/extract.h"
#include "image/d88_image.h"
#include "platform/platform.h"

namespace {

const Program kD88extract = {"d88extract", "[d88file] [-d]",
                             "       -d : not make FILES directory\n"};

// d88extract's side of an extraction: the listing on standard output,
// problems on standard error (each after the listing line of its entry),
// entry files in `directory` ("" for the current one).
class CommandSink : public ExtractSink {
  public:
    explicit CommandSink(const FileIdentity& image) : image_(image) {}
    void writeInto(const char* directory) { directory_ = directory; }

    void listing(const char* text) override { out_.write(text); }
    void problem(const char* line) override {
        out_.flush();  // the line belongs under its entry's listing line
        std::fputs(line, stderr);
        // MinGW's fputs leaves standard error buffered until exit when it is
        // not a console, which would move every problem after the listing.
        std::fflush(stderr);
    }
    FileResult put(const char* name, const std::uint8_t* data, std::size_t size) override {
        char path[64];
        std::snprintf(path, sizeof path, "%s%s%s", directory_, *directory_ != '\0' ? "/" : "",
                      name);
        return replaceFile(path, data, size, image_);
    }
    bool finishListing() { return out_.finish("d88extract", "listing", /*cut=*/true); }

  private:
    const FileIdentity& image_;
    const char* directory_ = "";
    StandardOutput out_;
};

}  // namespace

int runCommand(int argc, char** argv, D88Image& image) {
    const int answered = answerShellArguments(kD88extract, argc, argv, argc == 2 || argc == 3);
    if (answered >= 0) return answered;
    const char* path = argv[1];
    const bool useFilesDirectory = !(argc == 3 && isNoDirectorySwitch(argv[2]));

    if (!image.open(path)) {
        reportOpenFailure(image, path);
        return kExitUsage;
    }
    // Problems with the table come before the listing and the line about
    // FILES.
    CommandSink sink(image.fileIdentity());
    const std::uint8_t* table = readSetTable(image, path, sink);
    if (useFilesDirectory) {
        const int error = makeDirectory(kFilesDirectory);
        if (error == 0) {
            sink.writeInto(kFilesDirectory);
        } else {
            std::fprintf(stderr,
                         "%s: cannot create or enter this directory (%s); "
                         "writing the files to the current directory\n",
                         kFilesDirectory, errorText(error));
        }
    }
    bool outputLost = !extractEntries(image, table, sink);
    if (!sink.finishListing()) outputLost = true;
    return outputLost ? kExitOutputLost : kExitSuccess;
}
