// Helpers for tests that start the child program of platform_process_child.cpp.
#pragma once

#include "support/testenv.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

// The child program's host path, set by the build.
inline const char* TestChildPath() {
    return FW_TEST_CHILD;
}

// Sends this process's descriptor `fd` (1 or 2) to a file while it lives, so
// that what an inheriting child writes there can be read back.
class CapturedFd {
  public:
    explicit CapturedFd(int fd) : fd_(fd) {
        static int serial = 0;
        path_ = TestWorkDir() + "/captured." + std::to_string(fd) + "." + std::to_string(++serial);
        fflush(fd == 1 ? stdout : stderr);
        saved_ = dup(fd);
        int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(file, fd);
        close(file);
    }
    ~CapturedFd() { Restore(); }
    // Stops capturing and returns what was written.
    std::string Finish() {
        Restore();
        return TestReadFile(path_);
    }

  private:
    void Restore() {
        if (saved_ < 0) return;
        fflush(fd_ == 1 ? stdout : stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    int saved_ = -1;
    std::string path_;
};
