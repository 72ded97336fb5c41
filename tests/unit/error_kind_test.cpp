// The kind a failure carries on the main paths, beside the text it always had, and the watcher's
// vanished-file check that reads either.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/http.hpp"
#include "engine/pipeline.hpp"
#include "engine/watcher.hpp"
#include "support/test_support.hpp"

namespace qorv_vantora {
namespace {

using testing::TempDir;

// A success where a failure was due is recorded without ending the test, and the placeholder error
// lets the caller's comparisons go on.
template <class T>
Error failure_of(const Result<T>& result) {
  if (result) {
    ADD_FAILURE() << "succeeded";
    return Error("succeeded");
  }
  return result.error();
}

Result<http::Response> send(const std::string& url, std::stop_token stop) {
  return http::Client(http::Config{}).send({.method = "GET", .url = url}, stop);
}

TEST(ErrorKind, MainPathsGiveTheirKindAndCode) {
  const TempDir dir;
  const auto missing = dir / "missing.mp4";
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Stopped before the request is made, so the outcome does not depend on whether anything listens
  // on the port.
  std::stop_source stopped;
  stopped.request_stop();
  const std::string not_http = "ftp://127.0.0.1/video.mp4";
  // `run` is deferred so that each failure is produced inside the loop, under its own trace name.
  // The lambdas hold references to the locals above, which therefore have to be declared before
  // the table.
  struct Case {
    const char* name;
    std::function<Error()> run;
    Error::Kind kind;
    int code;
    std::string message;
  };
  // The FIFO has no writer, so an open that waited for one would hang here; ESPIPE has to come
  // back instead. The folder case expects EISDIR, the system's answer to reading a directory.
  const Case cases[] = {
      {"open of a missing file", [&] { return failure_of(file_io::read_whole_file(missing)); }, Error::Kind::os,
       ENOENT, file_io::os_error_text(ENOENT)},
      {"read of a folder", [&] { return failure_of(file_io::read_whole_file(dir.path())); }, Error::Kind::os,
       EISDIR, file_io::os_error_text(EISDIR)},
      {"open of a FIFO", [&] { return failure_of(file_io::open_for_reading(fifo)); }, Error::Kind::os, ESPIPE,
       file_io::os_error_text(ESPIPE)},
      {"replace in a missing folder",
       [&] { return failure_of(file_io::replace_file(dir / "none" / "f", dir / "none" / "f.tmp", "x")); },
       Error::Kind::os, ENOENT, file_io::os_error_text(ENOENT)},
      {"look at a vanished file", [&] { return failure_of(watcher::mtime_ms(missing, nullptr)); }, Error::Kind::os,
       ENOENT, file_io::os_error_text(ENOENT)},
      {"a stop", [&] { return failure_of(send("http://127.0.0.1:1/", stopped.get_token())); },
       Error::Kind::stopped, 0, "stopped"},
      {"a transfer libcurl refuses", [&] { return failure_of(send(not_http, {})); }, Error::Kind::curl,
       CURLE_UNSUPPORTED_PROTOCOL, http::send_error_text(not_http)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = c.run();
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.code(), c.code);
    // os_errno() gives the code for the os kind alone and 0 otherwise, so a libcurl code can't be
    // taken for an errno of the same number.
    EXPECT_EQ(e.os_errno(), c.kind == Error::Kind::os ? c.code : 0);
    EXPECT_EQ(e.is_stopped(), c.kind == Error::Kind::stopped);
    EXPECT_EQ(e.message(), c.message);
  }
}

// ENOENT and CURLE_FAILED_INIT are both 2, so the number alone does not decide: the kind has to be
// os. An Error built from text alone has no errno to look at and is matched by the exact system
// text for ENOENT.
TEST(ErrorKind, AVanishedFileIsToldByItsErrnoOrByItsText) {
  struct Case {
    const char* name;
    Error error;
    bool vanished;
  } const cases[] = {
      {"ENOENT whatever the text", Error::os(ENOENT, "cannot read the video"), true},
      {"the text of a failure passed on without its kind", Error(file_io::os_error_text(ENOENT)), true},
      {"another errno", Error::os(EACCES, file_io::os_error_text(EACCES)), false},
      {"libcurl's code of the same number", Error::curl(CURLE_FAILED_INIT, "error sending request for url (u)"),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(watcher::is_vanished_file(c.error), c.vanished) << c.name;
}

}  // namespace
}  // namespace qorv_vantora
