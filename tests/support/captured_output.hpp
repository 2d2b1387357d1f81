/*
 * Redirects a file descriptor into a fresh temporary file while a CapturedOutput lives; text()
 * reads back what was written, and the destructor restores the descriptor and deletes the file.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Sends a standard stream (1 or 2) to a temporary file for the life of this object.
class CapturedOutput {
 public:
  explicit CapturedOutput(int fd) : fd_(fd) {
    // Flushing first keeps output buffered before the capture out of the file.
    std::fflush(nullptr);
    char name[] = "/tmp/snipfold-output-XXXXXX";
    file_fd_ = ::mkstemp(name);
    path_ = name;
    saved_fd_ = ::dup(fd_);
    ::dup2(file_fd_, fd_);
  }
  ~CapturedOutput() {
    std::fflush(nullptr);
    ::dup2(saved_fd_, fd_);
    ::close(saved_fd_);
    ::close(file_fd_);
    ::unlink(path_.c_str());
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  int fd_;
  int file_fd_;
  int saved_fd_;
  std::string path_;
};

}  // namespace testing_support
