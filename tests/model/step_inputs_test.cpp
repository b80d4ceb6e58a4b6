/*
 * Tests loading a step-inputs document, caching it, and laying its series onto a time window of
 * SimulationInputs. LoadStepInputsDocument takes either a path or JSON text, validates it, and
 * returns a StepInputsDocument with its inputs and duration. CachedStepInputsDocument hands out
 * one shared copy per source until ClearStepInputsCache is called. AddStepInputs shifts the series
 * by a window's start and appends a StepInputs entry, which Get consults while the time lies
 * inside the window. Failures are runtime_error messages that name a file source's path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/simulation_inputs.h"
#include "model/step_inputs_cache.h"
#include "model/step_inputs_document.h"

namespace KestravaBase {
namespace {

// Returns an empty string on success, so a valid document is listed in the table with an empty
// message.
std::string LoadError(const std::string& document) {
  try {
    LoadStepInputsDocument(document);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// mkstemp creates the file and its descriptor is closed at once. The content is then written
// through ofstream, and the file is removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/kestrava-step-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    Write(text);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Text is treated as JSON only when it starts with a brace. A leading space or an empty argument
// is taken as a path and fails to read, with the argument quoted in the message. Messages for JSON
// text name no source. x values must not decrease and must not be negative; -0.5 is refused too.
TEST(LoadStepInputsDocument, FailsWithTheLabelOfItsSource) {
  const std::string missing = "/nonexistent/steps.json";
  const struct {
    std::string document;
    std::string message;
  } cases[] = {
      {"{\"inputs\": [{\"label\": \"a\", \"x\": [0], \"y\": [1]}]}", ""},
      {" {\"inputs\": []}", "step inputs  {\"inputs\": []}: cannot read the file"},
      {"", "step inputs : cannot read the file"},
      {missing, "step inputs " + missing + ": cannot read the file"},
      {"{\"inputs\": 1}", "step inputs: \"inputs\" must be a list of {\"label\", \"x\", \"y\"}"},
      {"{\"inputs\": [{\"label\": \"a\", \"x\": [1, 0], \"y\": [1, 2]}]}",
       "step inputs: input \"a\" has x values out of order"},
      {"{\"parameters\": []}", "step inputs: \"parameters\" must be an object of name: value"},
      {"{,}", "step inputs: not a JSON object like {\"inputs\": [...], \"parameters\": {...}}"},
      {"{\"inputs\": [{\"label\": \"ok\", \"x\": [0], \"y\": [1]}, "
       "{\"label\": \"back\", \"x\": [-2, 5], \"y\": [1, 2]}]}",
       "step inputs: input \"back\" has a negative x; x counts from the step's start"},
      {"{\"inputs\": [{\"label\": \"f\", \"x\": [-0.5], \"y\": [1]}]}",
       "step inputs: input \"f\" has a negative x; x counts from the step's start"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.document), c.message) << c.document;

  // With a file source, its path follows "step inputs" in the message.
  TempFile file("{\"inputs\": [{\"label\": \"a\", \"x\": [-1], \"y\": [1]}]}");
  EXPECT_EQ(LoadError(file.path()),
            "step inputs " + file.path() +
                ": input \"a\" has a negative x; x counts from the step's start");
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kestrava-step-dir-XXXXXX";
    // path_ stays empty if the folder could not be made, which the test below asserts on.
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string CannotRead(const std::string& path) {
  return "step inputs " + path + ": cannot read the file";
}

// Only regular files within the size bound are read. A folder, with or without a trailing slash,
// /dev/null, and a file one byte over the bound all get the same cannot-read message.
TEST(LoadStepInputsDocument, ReadsOnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A sparse file one byte past the bound costs no disk and is refused unread.
  const std::string huge = dir.path() + "/huge.json";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // 256 shifted left by 20 is 268435456 bytes, so the file is 268435457 bytes long.
  ASSERT_EQ(::ftruncate(fd, (off_t{256} << 20) + 1), 0);
  ::close(fd);
  for (const std::string& path : {dir.path(), dir.path() + "/", std::string("/dev/null"), huge}) {
    EXPECT_EQ(LoadError(path), CannotRead(path));
  }
}

// Opening a FIFO for reading can block until a writer appears. Running the load on another thread
// lets the ten-second wait detect that instead of hanging the test.
TEST(LoadStepInputsDocument, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir.path() + "/steps.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto load = std::async(std::launch::async, [&fifo] { return LoadError(fifo); });
  if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the load waits for a writer";
    // Release it: a writer that closes at once ends the read.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  // The message must be cannot-read whether the FIFO was refused at once or released by the
  // writer.
  EXPECT_EQ(load.get(), CannotRead(fifo));
}

// duration_ms is the largest final x among the inputs, cut to whole milliseconds, so 999.9 gives
// 999. A document without inputs has duration 0 and an empty inputs array.
TEST(LoadStepInputsDocument, DurationIsTheLargestLastX) {
  EXPECT_EQ(
      LoadStepInputsDocument("{\"inputs\": [{\"label\": \"a\", \"x\": [0, 500], \"y\": [1, 2]},"
                             " {\"label\": \"b\", \"x\": [0, 1200], \"y\": [1, 2]}]}")
          .duration_ms,
      1200u);
  EXPECT_EQ(LoadStepInputsDocument(
                "{\"inputs\": [{\"label\": \"a\", \"x\": [0.5, 999.9], \"y\": [1, 2]}]}")
                .duration_ms,
            999u);
  const StepInputsDocument empty = LoadStepInputsDocument("{}");
  EXPECT_EQ(empty.duration_ms, 0u);
  EXPECT_EQ(empty.inputs, json::array());
}

// Parameters in a step document are dropped, with one stderr line listing their names sorted.
// Names with the prefix the program reserves for itself are left out. A document whose parameters
// all carry that prefix prints nothing, so the capture holds a single line.
TEST(LoadStepInputsDocument, WarnsOnceAboutParametersItIgnores) {
  testing::internal::CaptureStderr();
  LoadStepInputsDocument(
      "{\"parameters\": {\"gain\": 1, \"alpha\": 2, \"Kestrava.SimulationTime\": 3}}");
  LoadStepInputsDocument("{\"parameters\": {\"Kestrava.A\": 1, \"Kestrava.B\": 2}}");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Kestrava: step inputs: parameters ignored (alpha, gain); a run's parameters are "
            "constant, so pass them with --inputs.\n");

  TempFile file("{\"parameters\": {\"k\": 1}}");
  testing::internal::CaptureStderr();
  LoadStepInputsDocument(file.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Kestrava: step inputs " + file.path() +
                ": parameters ignored (k); a run's parameters are constant, so pass them with "
                "--inputs.\n");
}

// The second call returns the same document even though the file has changed, and it prints no
// second warning. Only after a clear is the file read again. The handle returned earlier still
// sees its own document.
TEST(StepInputsCache, LoadsADocumentOncePerRun) {
  TempFile file(
      "{\"parameters\": {\"k\": 1}, \"inputs\": [{\"label\": \"a\", \"x\": [0, 10], \"y\": [1, "
      "2]}]}");
  ClearStepInputsCache();
  testing::internal::CaptureStderr();
  const auto first = CachedStepInputsDocument(file.path());
  file.Write("{\"inputs\": [{\"label\": \"a\", \"x\": [0, 99], \"y\": [1, 2]}]}");
  const auto second = CachedStepInputsDocument(file.path());
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->duration_ms, 10u);  // the changed file is read only after a clear
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1);

  ClearStepInputsCache();
  EXPECT_EQ(CachedStepInputsDocument(file.path())->duration_ms, 99u);
  EXPECT_EQ(first->duration_ms, 10u);  // a holder keeps its document across the clear
}

// A load that throws leaves no entry behind, so the next call reads the repaired file afresh.
TEST(StepInputsCache, AFailedLoadCachesNothing) {
  TempFile file("{");
  ClearStepInputsCache();
  EXPECT_THROW(CachedStepInputsDocument(file.path()), std::runtime_error);
  file.Write("{\"inputs\": []}");
  EXPECT_EQ(CachedStepInputsDocument(file.path())->duration_ms, 0u);
}

// Each iteration lays the document onto a window from 100 to 200, so x 0 and 5 become 100 and 105.
// A clear racing with a lookup must never leave the returned document unusable.
TEST(StepInputsCache, DocumentsSurviveAClearOnAnotherThread) {
  // A run starting on another thread clears the cache while this one still
  // lays out its window.
  const std::string text = "{\"inputs\": [{\"label\": \"a\", \"x\": [0, 5], \"y\": [1, 2]}]}";
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop) ClearStepInputsCache();
  });
  for (int i = 0; i < 2000; ++i) {
    const auto document = CachedStepInputsDocument(text);
    SimulationInputs inputs;
    inputs.AddStepInputs(*document, 100, 200);
    ASSERT_EQ(inputs.step_inputs.at(0).series.at("a"), (Series{{100, 1}, {105, 2}}));
  }
  stop = true;
  clearer.join();
}

// x is shifted by the window start and cut to whole milliseconds: 0 becomes 1000, 500 becomes
// 1500, and 1500.7 becomes 2500. Get answers only while the time lies inside the window. At 1700
// it gives 3, from the sample at 1500. At 2000, the end, it falls back to the default, so the end
// is excluded.
TEST(AddStepInputs, LaysTheSeriesOntoTheWindow) {
  SimulationInputs inputs;
  inputs.AddStepInputs(
      LoadStepInputsDocument("{\"inputs\": [{\"label\": \"a\", \"x\": [0, 500], \"y\": [1, 2]},"
                             " {\"label\": \"a\", \"x\": [500, 1500.7], \"y\": [3, \"late\"]}]}"),
      1000, 2000);
  ASSERT_EQ(inputs.step_inputs.size(), 1u);
  const StepInputs& window = inputs.step_inputs[0];
  EXPECT_EQ(window.start_ms, 1000u);
  EXPECT_EQ(window.end_ms, 2000u);
  // Same label shares one entry; later samples replace; samples past the end stay.
  EXPECT_EQ(window.series.at("a"), (Series{{1000, 1}, {1500, 3}, {2500, "late"}}));

  EXPECT_EQ(inputs.Get("a", 0.0), 0.0);  // now_ms 0 lies outside the window
  inputs.RunCyclic(1700);
  EXPECT_EQ(inputs.Get("a", 0.0), 3);
  inputs.RunCyclic(2000);
  EXPECT_EQ(inputs.Get("a", 0.0), 0.0);

  // A window whose end comes before its start is still appended.
  inputs.AddStepInputs(LoadStepInputsDocument("{}"), 5, 1);  // appended even without inputs
  EXPECT_EQ(inputs.step_inputs.size(), 2u);
}

// A start near the 64-bit maximum plus x 10 would wrap around; the time is held at the maximum
// instead.
TEST(AddStepInputs, TimesFarOutSaturate) {
  SimulationInputs inputs;
  inputs.AddStepInputs(
      LoadStepInputsDocument("{\"inputs\": [{\"label\": \"a\", \"x\": [10], \"y\": [1]}]}"),
      UINT64_MAX - 5, UINT64_MAX);
  EXPECT_EQ(inputs.step_inputs[0].series.at("a"), (Series{{UINT64_MAX, 1}}));
}

}  // namespace
}  // namespace KestravaBase
