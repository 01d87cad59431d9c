// Standard output sent to a file and read back, for tests of what the
// program writes there.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace stdout_capture {

// What the program writes, byte for byte, as the program's own binary
// standard output does.
#ifdef _WIN32
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string makeTempPath()
{
#ifdef _WIN32
    // A death test's child on Windows is a new run of the test, which must
    // come to the same name: the test's own.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    char folder[MAX_PATH + 1];
    GetTempPathA(sizeof folder, folder);
    const std::string name = std::string(folder) + "velmora-" + test->test_suite_name() + "-" + test->name() + ".txt";
    std::fclose(std::fopen(name.c_str(), "wb"));
    return name;
#else
    char name[] = "/tmp/velmora-trace-XXXXXX";
    close(mkstemp(name));
    return name;
#endif
}

// For a death test's child: what it writes to stdout from here on lands in path.
inline void sendStdoutTo(const std::string& path)
{
    std::fflush(stdout);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | kBinary);
    dup2(fd, 1);
    close(fd);
}

// Sends descriptor 1 to a file for the life of the object, so the trace can
// be read back and does not flood the test log.
class StdoutToFile {
public:
    StdoutToFile() : path_(makeTempPath())
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kBinary, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutToFile()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::remove(path_.c_str());
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

    std::string contents()
    {
        std::fflush(stdout);
        return readFile(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace stdout_capture
