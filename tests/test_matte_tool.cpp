// Runs the built softedge-matte program as a user would and checks what it
// promises: a missing output folder is created with its parents, bad option
// values and unusable output folders are refused before any work, every
// failure is one line on standard error with a non-zero status, and the
// written PNGs read back. Skipped when the tools are not built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef SOFTEDGE_MATTE_TOOL
#include "png_io.h"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

#ifdef SOFTEDGE_MATTE_TOOL

struct ToolRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the tool with `args`, standard output and error going to files in `dir`.
ToolRun run_tool(const fs::path& dir, const std::vector<std::string>& args) {
  const std::string outPath = (dir / "tool.stdout").string(), errPath = (dir / "tool.stderr").string();
  std::vector<std::string> argStore = {SOFTEDGE_MATTE_TOOL};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ToolRun r;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return r;
  }
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = read_file(outPath);
  r.err = read_file(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

// A failure: non-zero status and exactly one line on standard error.
void expect_one_line_failure(const ToolRun& r) {
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, -1) << "the tool did not exit normally";
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("softedge-matte: ", 0), 0u) << r.err;
  EXPECT_FALSE(r.err.empty() || r.err.back() != '\n') << r.err;
}

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool write_plane(const fs::path& p, int w, int h, int channels, unsigned char value) {
  softedge_tools::PngImage img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.pixels.assign(static_cast<size_t>(w) * h * channels, value);
  std::string err;
  return softedge_tools::write_png(p.string(), img, softedge_tools::kPngLevelFastest, err);
}

const std::vector<std::string> kOutputs = {"composite.png", "foreground.png", "matte.png"};

// A temporary folder for the suite, and one run on the bundled sample into a
// missing nested folder, made on first use by the tests that look at written
// files.
class MatteTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::path(testing::TempDir()) / "softedge-matte-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    sample_out_ = root_ / "runs" / "a" / "b";
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static const ToolRun& sample_run() {
    static const ToolRun run = run_tool(root_, {"--out", sample_out_.string()});
    return run;
  }

  // A fresh folder of the test's own below the suite's root.
  fs::path scratch(const std::string& name) {
    const fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }

  static fs::path root_, sample_out_;
};

fs::path MatteTool::root_, MatteTool::sample_out_;

TEST_F(MatteTool, CreatesAMissingNestedOutputFolderAndWritesReadableResults) {
  const ToolRun& run = sample_run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The three results and nothing else: the writability probe is gone.
  EXPECT_EQ(folder_entries(sample_out_), kOutputs);

  softedge_tools::PngImage photo, matte, fg, comp;
  std::string err;
  ASSERT_TRUE(softedge_tools::read_png(SOFTEDGE_SOURCE_DIR "/samples/lemur.png", 3, photo, err)) << err;
  ASSERT_TRUE(softedge_tools::read_png((sample_out_ / "matte.png").string(), 1, matte, err)) << err;
  ASSERT_TRUE(softedge_tools::read_png((sample_out_ / "foreground.png").string(), 3, fg, err)) << err;
  ASSERT_TRUE(softedge_tools::read_png((sample_out_ / "composite.png").string(), 3, comp, err)) << err;
  for (const softedge_tools::PngImage* img : {&matte, &fg, &comp}) {
    EXPECT_EQ(img->width, photo.width);
    EXPECT_EQ(img->height, photo.height);
  }
  // A matte: both layers and a soft edge between them.
  const auto has = [&](auto pred) { return std::any_of(matte.pixels.begin(), matte.pixels.end(), pred); };
  EXPECT_TRUE(has([](unsigned char v) { return v == 0; }));
  EXPECT_TRUE(has([](unsigned char v) { return v == 255; }));
  EXPECT_TRUE(has([](unsigned char v) { return v > 0 && v < 255; }));
}

TEST_F(MatteTool, HigherPngLevelWritesTheSamePixelsInSmallerFiles) {
  ASSERT_EQ(sample_run().status, 0) << sample_run().err;
  const fs::path out = scratch("level9");
  const ToolRun r = run_tool(root_, {"--out", out.string(), "--png-level", "9"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : kOutputs) {
    SCOPED_TRACE(name);
    EXPECT_LT(fs::file_size(out / name), fs::file_size(sample_out_ / name));
    softedge_tools::PngImage fast, small;
    std::string err;
    ASSERT_TRUE(softedge_tools::read_png((sample_out_ / name).string(), 3, fast, err)) << err;
    ASSERT_TRUE(softedge_tools::read_png((out / name).string(), 3, small, err)) << err;
    EXPECT_EQ(fast.pixels, small.pixels);
  }
}

struct BadValue {
  const char* option;
  const char* value;
};

// Values that are not numbers, or numbers out of the option's range.
const BadValue kBadValues[] = {
    {"--max-size", "abc"}, {"--max-size", "3"},       {"--max-size", "800px"},      {"--max-size", ""},
    {"--max-size", " 8"},  {"--max-size", "1e3"},     {"--max-size", "99999999999"}, {"--max-r", "-1"},
    {"--max-r", "12.5"},   {"--band-factor", "x"},    {"--band-factor", "nan"},     {"--band-factor", "inf"},
    {"--band-factor", "-0.1"}, {"--band-factor", "1.5"}, {"--smooth", "0"},          {"--smooth", "256"},
    {"--keep", "-1"},      {"--keep", "one"},         {"--png-level", "10"},        {"--png-level", "-1"},
    {"--png-level", "fast"},
};

TEST_F(MatteTool, RefusesBadNumbersNamingTheOptionAndTheValueBeforeAnyWork) {
  for (const BadValue& c : kBadValues) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    const fs::path out = root_ / "never-created";
    const ToolRun r = run_tool(root_, {"--out", out.string(), c.option, c.value});
    expect_one_line_failure(r);
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string(c.value)), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no stage ran
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(MatteTool, RefusesAnUnusableOutputFolderBeforeAnyWork) {
  const fs::path dir = scratch("unusable");
  const fs::path file = dir / "a-file";
  std::ofstream(file) << "not a folder\n";
  const fs::path readOnly = dir / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);

  struct Case {
    const char* what;
    fs::path out;
  };
  std::vector<Case> cases = {{"a file", file}, {"a folder below a file", file / "sub" / "dir"},
                             // /proc refuses new files even to root.
                             {"a folder of /proc", "/proc/self"}};
  if (geteuid() != 0) cases.push_back({"a read-only folder", readOnly});  // root writes there anyway

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun r = run_tool(root_, {"--out", c.out.string()});
    expect_one_line_failure(r);
    EXPECT_NE(r.err.find(c.out.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // nothing was read or computed
  }
  EXPECT_TRUE(fs::is_empty(readOnly));
  EXPECT_EQ(read_file(file), "not a folder\n");
  fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(MatteTool, EveryOtherFailureIsOneLineAndANonZeroStatus) {
  const fs::path dir = scratch("failures");
  const fs::path out = dir / "out";
  const std::string photo = SOFTEDGE_SOURCE_DIR "/samples/lemur.png";
  const fs::path text = dir / "text.png", tiny = dir / "tiny.png", thin = dir / "thin.png";
  std::ofstream(text) << "no PNG here\n";
  ASSERT_TRUE(write_plane(tiny, 3, 3, 3, 90));
  ASSERT_TRUE(write_plane(thin, 400, 8, 3, 90));
  // A folder where the matte file should go makes the first write fail,
  // after all the work.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "matte.png");

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"unknown option", {"--colour", "red"}},
      {"option without its value", {"--out", out.string(), "--smooth"}},
      {"missing photograph", {"--out", out.string(), "--image", (dir / "none.png").string()}},
      {"photograph that is no PNG", {"--out", out.string(), "--image", text.string()}},
      {"missing segmentation", {"--out", out.string(), "--seg", (dir / "none.png").string()}},
      {"segmentation of another size", {"--out", out.string(), "--seg", tiny.string()}},
      {"trimap of another size", {"--out", out.string(), "--trimap", thin.string()}},
      {"image below 4 x 3", {"--out", out.string(), "--image", tiny.string(), "--seg", tiny.string()}},
      {"working size below 4 x 3",
       {"--out", out.string(), "--image", thin.string(), "--seg", thin.string(), "--max-size", "5"}},
      {"output file that cannot be written", {"--out", blocked.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_one_line_failure(run_tool(root_, c.args));
  }
}

#else

TEST(MatteTool, NotBuilt) { GTEST_SKIP() << "the tools are not built"; }

#endif

}  // namespace
