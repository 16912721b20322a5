// The event command: the owner's command runs for every log event with the
// TOLLAN_* variables, without a terminal, one at a time per camera, and one that
// runs past its limit is killed and logged once without holding up the others.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/app/event_commands.h"
#include "recorder/app/log_thread.h"
#include "recorder/camera/events.h"
#include "tests/recorder/net/worker_test_support.h"
#include "tests/test_support.h"

using namespace recorder;
using worker_test::WaitFor;

namespace {

// A log thread whose events go on to a command thread, and the log lines seen.
class CommandFixture {
 public:
  explicit CommandFixture(app::CommandTiming timing = {}) {
    log_ = platform::MessageThread::CreateSuspended(std::make_unique<app::CLogThread>(
        "/nonexistent/Logfile.txt", 0, [this](const std::string& line, platform::ThreadId) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line);
        }));
    platform::MessageThread::Resume(log_);
    commands_ = platform::MessageThread::CreateSuspended(std::make_unique<app::EventCommandThread>(log_->Id(), timing));
    platform::MessageThread::Resume(commands_);
    platform::Post<camera::to_log::LogForwardTo>(log_->Id(), commands_->Id());
  }
  ~CommandFixture() {
    platform::Post<app::to_commands::ThreadStop>(commands_->Id());
    EXPECT_TRUE(commands_->Wait(10000));
    platform::Post<camera::to_log::ThreadStop>(log_->Id());
    EXPECT_TRUE(log_->Wait(5000));
  }
  void Setup(const std::string& command, std::vector<app::CameraTag> cameras) {
    platform::Post<app::to_commands::SetCommand>(commands_->Id(), 0, 0, command);
    platform::Post<app::to_commands::SetCameras>(commands_->Id(), 0, 0, std::move(cameras));
  }
  void Log(int32_t code, const std::string& argument, platform::ThreadId source) {
    camera::PostLogEvent(log_->Id(), code, argument, source);
  }
  size_t LinesWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  platform::ThreadHandlePtr log_, commands_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = test_support::ReadFile(path);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

TEST(EventCommand, GetsTheEventsVariablesWithoutATerminal) {
  test_support::ScopedTempDir dir{"oncmd"};
  const std::string out = dir.Path("vars.txt");
  // A variable of the recorder's own environment never leaks into an event. Set
  // before any thread starts and taken away after they end, so no thread reads
  // the environment while it changes.
  setenv("TOLLAN_NAME", "inherited", 1);
  auto fixture = std::make_unique<CommandFixture>();
  CommandFixture& f = *fixture;
  f.Setup("printf '%s|%s|%s|%s|%s\\n' \"$TOLLAN_CAMERA\" \"$TOLLAN_NAME\" \"$TOLLAN_EVENT\" \"$TOLLAN_DETAIL\" "
          "\"$(readlink /proc/$$/fd/0)\" >> '" +
              out + "'",
          {{1001, 0, "front door"}, {1002, 3, ""}});
  struct Case {
    int32_t code;
    std::string argument;
    platform::ThreadId source;
    std::string line;  // without the time
  } cases[] = {
      {camera::kEventSocketThreadStarted, "http://127.0.0.1:8080/video.mjpg", 1001,
       "0|front door|Socket thread started, URL:|http://127.0.0.1:8080/video.mjpg|/dev/null"},
      {camera::kEventRecordingRemoved, "/rec/Mon/video.mjpg", 1002,
       "3||Recording removed to stay within limits, file:|/rec/Mon/video.mjpg|/dev/null"},
      {camera::kEventConnectFailed, "http://admin:secret@127.0.0.1:1/x", 1002,
       "3||Socket connect failed, will retry every 10sec, Server:|http://admin:***@127.0.0.1:1/x|/dev/null"},
      {camera::kEventLogfileStarted, "", 0, "||Logfile started...||/dev/null"},  // no camera
  };
  for (const Case& c : cases) f.Log(c.code, c.argument, c.source);
  ASSERT_TRUE(WaitFor([&] { return Lines(out).size() >= std::size(cases); }, 10000));
  std::vector<std::string> lines = Lines(out);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.line);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  fixture.reset();
  unsetenv("TOLLAN_NAME");
}

TEST(EventCommand, RunsOneAtATimePerCameraAndKillsAHangingOneOnce) {
  test_support::ScopedTempDir dir{"oncmd"};
  const std::string out = dir.Path("runs.txt");
  app::CommandTiming timing;
  timing.limitMs = 1500;
  CommandFixture f(timing);
  f.Setup(
      "echo \"start $TOLLAN_CAMERA $TOLLAN_DETAIL\" >> '" + out +
          "'; if [ \"$TOLLAN_DETAIL\" = hang ]; then sleep 60; fi; echo \"end $TOLLAN_CAMERA $TOLLAN_DETAIL\" >> '" +
          out + "'",
      {{2001, 0, ""}, {2002, 1, ""}});
  const auto start = std::chrono::steady_clock::now();
  f.Log(camera::kEventFrameDropped, "hang", 2001);
  f.Log(camera::kEventFrameDropped, "after", 2001);
  f.Log(camera::kEventFrameDropped, "quick", 2002);
  // The other camera's command is not held up by the hanging one.
  ASSERT_TRUE(WaitFor([&] { return Lines(out).size() >= 3; }, 5000));
  const auto quickDone = std::chrono::steady_clock::now() - start;
  EXPECT_LT(quickDone, std::chrono::milliseconds(timing.limitMs));
  // The same camera's next command waits for the hanging one, which goes at its limit.
  ASSERT_TRUE(WaitFor([&] { return Lines(out).size() >= 5; }, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timing.limitMs));
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> camera0([&] {
    std::vector<std::string> l;
    for (const std::string& s : lines)
      if (s.find(" 0 ") != std::string::npos) l.push_back(s);
    return l;
  }());
  EXPECT_EQ(camera0, (std::vector<std::string>{"start 0 hang", "start 0 after", "end 0 after"}));
  ASSERT_TRUE(WaitFor([&] { return f.LinesWith("Event command killed") == 1; }, 5000));
  EXPECT_EQ(f.LinesWith("Event command killed after its time limit, event: Frame was dropped, file: hang"), 1u);
  // The kill is logged once, and its own event runs no command.
  usleep(300 * 1000);
  EXPECT_EQ(Lines(out).size(), 5u);
}

}  // namespace
